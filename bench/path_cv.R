# Ridge path and cross-validation timings on the text-like sparse logistic
# problem of bench/peers (make it first: /usr/bin/python3 bench/peers/gen.py
# --size small, or --size full). Not part of the tests.
#
#   R_LIBS=<library with Tavrix> Rscript bench/path_cv.R [small|full] [nridge] [nfolds]
#
# Reports processor and wall seconds of: one fit at the smallest ridge; the
# whole path of nridge values; cv.tavrix with held-out rows given zero weight
# and with each fold's training rows copied; cv.glmnet (alpha = 0) with the
# same folds and lambdas (lambda = ridge / n).

args <- commandArgs(trailingOnly = TRUE)
size <- if (length(args) >= 1) args[1] else "small"
nridge <- if (length(args) >= 2) as.integer(args[2]) else 50L
nfolds <- if (length(args) >= 3) as.integer(args[3]) else 10L

here <- tryCatch(dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(),
                                                                 value = TRUE)))),
                 error = function(e) "bench")
library(Matrix)
library(Tavrix)
source(file.path(here, "peers", "read_data.R"))
dir <- file.path(here, "peers", "data", size, "sparse_text")
x <- read_design(dir)
y <- read_response(dir)
n <- nrow(x)
cat(sprintf("sparse_text (%s): n = %d, p = %d, nnz = %d; %d ridge values, %d folds\n",
            size, n, ncol(x), length(x@x), nridge, nfolds))

timed <- function(label, expr) {
  gc()
  t <- system.time(value <- force(expr))
  cat(sprintf("%-44s %8.2f s cpu %8.2f s wall\n", label, t[["user.self"]] + t[["sys.self"]],
              t[["elapsed"]]))
  invisible(value)
}

set.seed(1)
foldid <- sample(rep(seq_len(nfolds), length.out = n))
path <- timed("tavrix.path, whole path", tavrix.path(x, y, "binomial", nridge = nridge))
ridges <- path$ridge
timed("one fit at the smallest ridge", tavrix.path(x, y, "binomial", ridge = min(ridges)))
cat(sprintf("  path: %d of %d values converged, %g outer iterations in all\n",
            sum(path$converged), length(ridges), sum(path$iterations)))
cv_w <- timed("cv.tavrix, held-out rows weighted zero",
              Tavrix:::.cv_tavrix(x, y, "binomial", ridges, nfolds, foldid, "deviance", NULL,
                                  NULL, FALSE, nridge, 1e-4, TRUE, NULL, NULL, list(),
                                  rows = "weights"))
cv_s <- timed("cv.tavrix, training rows copied per fold",
              Tavrix:::.cv_tavrix(x, y, "binomial", ridges, nfolds, foldid, "deviance", NULL,
                                  NULL, FALSE, nridge, 1e-4, TRUE, NULL, NULL, list(),
                                  rows = "subset"))
cat(sprintf("  the two fold layouts: largest relative cvm difference %.1e\n",
            max(abs(cv_w$cvm / cv_s$cvm - 1))))
if (requireNamespace("glmnet", quietly = TRUE)) {
  cg <- timed("cv.glmnet(alpha = 0), same folds and lambdas",
              glmnet::cv.glmnet(x, y, family = "binomial", alpha = 0, lambda = ridges / n,
                                foldid = foldid, standardize = FALSE))
  cat(sprintf("  cvm against cv.glmnet: largest relative difference %.1e; ridge.min %g vs %g\n",
              max(abs(cv_w$cvm / cg$cvm - 1)), cv_w$ridge.min, cg$lambda.min * n))
}
