# Ridge path and cross-validation timings on the text-like sparse logistic
# problem of bench/peers (make it first: /usr/bin/python3 bench/peers/gen.py
# --size small, or --size full). Not part of the tests.
#
#   R_LIBS=<library with Tavrix> Rscript bench/path_cv.R [small|full] [nridge] [nfolds] [peers]
#                                                        [threads] [profile]
#
# Reports processor and wall seconds of: one fit at the smallest ridge (with
# the gap rule, and with the gradient tests alone as tavrix() fits); the
# whole path of nridge values with predicted starts and the gap rule (the
# default); cv.tavrix with held-out rows given zero weight, once per entry of
# threads (default "1,2,default"; "default" is threads = NULL, OpenMP's
# count), checking that every count gives the same curve. peers (default
# "all") adds, for "all" or "glmnet", cv.glmnet (alpha = 0) with the same
# folds and lambdas (lambda = ridge / n), and for "all" or "tight" the path
# without prediction and gap rule (each value from the previous one's
# coefficients, gradient tests only) and the accuracy checks: each path
# value's relative gap to a tightly converged path and the CV curve against
# a tightly converged one (11 tight paths take a while at full size; "none"
# skips all of these); "check" runs the accuracy checks without the old-way
# path. profile 1 adds one cv.tavrix at the default thread count under Rprof
# and prints the processor time spent outside the native batch routine with
# the R functions that take it. With PATH_CV_RESULTS=<file> in the environment
# every figure is also written there as "key<TAB>value" lines
# (bench/peers/path_cv.py reads them).

args <- commandArgs(trailingOnly = TRUE)
size <- if (length(args) >= 1) args[1] else "small"
nridge <- if (length(args) >= 2) as.integer(args[2]) else 50L
nfolds <- if (length(args) >= 3) as.integer(args[3]) else 10L
peers <- if (length(args) >= 4) args[4] else "all"
thread_counts <- strsplit(if (length(args) >= 5) args[5] else "1,2,default", ",")[[1]]
profile <- length(args) >= 6 && args[6] == "1"

here <- tryCatch(dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(),
                                                                 value = TRUE)))),
                 error = function(e) "bench")
library(Matrix)
library(Tavrix)
source(file.path(here, "peers", "read_data.R"))
data_root <- Sys.getenv("PEERS_DATA", file.path(here, "peers", "data"))
dir <- file.path(data_root, size, "sparse_text")
x <- read_design(dir)
y <- read_response(dir)
n <- nrow(x)
cat(sprintf("sparse_text (%s): n = %d, p = %d, nnz = %d; %d ridge values, %d folds\n",
            size, n, ncol(x), length(x@x), nridge, nfolds))
load_average <- function() tryCatch(readLines("/proc/loadavg"), error = function(e) "unknown")
commit <- tryCatch(system2("git", c("-C", here, "rev-parse", "--short", "HEAD"), stdout = TRUE,
                           stderr = FALSE), error = function(e) "unknown", warning = function(w) "unknown")
cat(sprintf("%s UTC, commit %s, %d cores (nproc), OMP_NUM_THREADS %s, OPENBLAS_NUM_THREADS %s\n",
            format(Sys.time(), tz = "UTC"), paste(commit, collapse = ""),
            parallel::detectCores(), Sys.getenv("OMP_NUM_THREADS", "unset"),
            Sys.getenv("OPENBLAS_NUM_THREADS", "unset")))
cat(sprintf("load average at start: %s\n", load_average()))

results_file <- Sys.getenv("PATH_CV_RESULTS", "")
if (nzchar(results_file)) cat("", file = results_file)
record <- function(key, value) {
  if (nzchar(results_file)) {
    cat(sprintf("%s\t%s\n", key, format(value, digits = 17)), file = results_file, append = TRUE)
  }
}
record("commit", paste(commit, collapse = ""))
record("load_start", load_average())
record("n", n)
record("p", ncol(x))
record("nnz", length(x@x))
record("nridge", nridge)
record("nfolds", nfolds)

# key names the figure in the results file.
timed <- function(label, key, expr) {
  gc()
  t <- system.time(value <- force(expr))
  cpu <- t[["user.self"]] + t[["sys.self"]]
  cat(sprintf("%-48s %8.2f s cpu %8.2f s wall\n", label, cpu, t[["elapsed"]]))
  record(paste0(key, "_cpu"), cpu)
  record(paste0(key, "_wall"), t[["elapsed"]])
  invisible(value)
}
counts <- function(path) {
  sprintf("%d of %d values converged, %g outer / %g inner iterations",
          sum(path$converged), length(path$ridge), sum(path$info$iterations),
          sum(path$info$inner_iterations))
}
tight <- list(gtol = 1e-9, relgtol = 1e-300, maxiter = 500, solver = "cg", krylov_rtol = 1e-10,
              gap_reltol = 0)

set.seed(1)
foldid <- sample(rep(seq_len(nfolds), length.out = n))
path <- timed("tavrix.path, whole path", "path",
              tavrix.path(x, y, "binomial", nridge = nridge))
ridges <- path$ridge
cat("  ", counts(path), "\n", sep = "")
record("path_outer", sum(path$info$iterations))
record("path_inner", sum(path$info$inner_iterations))
record("path_converged", sum(path$converged))
one <- timed("one fit at the smallest ridge", "one_gap",
             tavrix.path(x, y, "binomial", ridge = min(ridges)))
cat("  ", counts(one), "\n", sep = "")
one_plain <- timed("the same, gradient tests only", "one_plain",
                   tavrix.path(x, y, "binomial", ridge = min(ridges), gap_reltol = 0))
cat("  ", counts(one_plain), "\n", sep = "")
# What a user fitting that one ridge would call.
invisible(timed("tavrix.fit() at the smallest ridge", "one_fit",
                tavrix.fit(x, y, family = "binomial", ridge = min(ridges))))
checks <- peers %in% c("all", "tight", "check")
if (peers %in% c("all", "tight")) {
  plain <- timed("tavrix.path, no prediction, gradient tests only", "plain",
                 tavrix.path(x, y, "binomial", ridge = ridges, predictor = FALSE, gap_reltol = 0))
  cat("  ", counts(plain), "\n", sep = "")
}
if (checks) {
  ref <- do.call(tavrix.path, c(list(x, y, "binomial", ridge = ridges), tight))
  gap <- (path$info$loss - ref$info$loss) / abs(ref$info$loss)
  cat(sprintf("  largest relative gap to a tight path: %.1e (reference %s)\n", max(gap),
              counts(ref)))
  record("path_gap_max", max(gap))
}
cv <- NULL
for (count in thread_counts) {
  threads <- if (count == "default") NULL else as.integer(count)
  this <- timed(sprintf("cv.tavrix, held-out rows weighted zero, threads %s", count),
                paste0("cv_threads_", count), cv.tavrix(x, y, "binomial", ridge = ridges, foldid = foldid, threads = threads))
  if (is.null(cv)) {
    cv <- this
  } else if (!identical(this$cvm, cv$cvm) || !identical(this$fit.preval, cv$fit.preval)) {
    cat("  DIFFERENT curve from the first thread count\n")
    record("cv_thread_difference", count)
  }
}
cat(sprintf("load average after cv.tavrix: %s\n", load_average()))
record("load_after_cv", load_average())
if (profile) {
  # Rprof samples the process's processor time, the batch's threads included:
  # what is not under the native routine is R's serial part.
  out <- tempfile()
  gc()
  Rprof(out, interval = 0.01)
  cv.tavrix(x, y, "binomial", ridge = ridges, foldid = foldid)
  Rprof(NULL)
  prof <- summaryRprof(out)
  native <- grepl("batch_bridge", rownames(prof$by.total))
  total <- prof$sampling.time
  inside <- max(c(0, prof$by.total$total.time[native]))
  cat(sprintf("  Rprof: %.2f s sampled, %.2f s under the native batch, %.2f s outside\n",
              total, inside, total - inside))
  self <- prof$by.self[!grepl("batch_bridge|^\"\\.Call\"$", rownames(prof$by.self)), ]
  print(head(self[, c("self.time", "total.time")], 12))
}
if (checks) {
  cv_ref <- do.call(cv.tavrix, c(list(x, y, "binomial", ridge = ridges, foldid = foldid), tight))
  cat(sprintf("  cvm against a tightly converged cv.tavrix: largest relative difference %.1e\n",
              max(abs(cv$cvm / cv_ref$cvm - 1))))
  record("cv_tight_max", max(abs(cv$cvm / cv_ref$cvm - 1)))
}
if (peers %in% c("all", "glmnet") && requireNamespace("glmnet", quietly = TRUE)) {
  cg <- timed("cv.glmnet(alpha = 0), same folds and lambdas", "cv_glmnet",
              glmnet::cv.glmnet(x, y, family = "binomial", alpha = 0, lambda = ridges / n,
                                foldid = foldid, standardize = FALSE))
  cat(sprintf("  cvm against cv.glmnet: largest relative difference %.1e; ridge.min %g vs %g\n",
              max(abs(cv$cvm / cg$cvm - 1)), cv$ridge.min, cg$lambda.min * n))
  record("cv_glmnet_max", max(abs(cv$cvm / cg$cvm - 1)))
  record("ridge_min_same", cv$ridge.min == cg$lambda.min * n ||
                           abs(cv$ridge.min / (cg$lambda.min * n) - 1) < 1e-12)
  record("glmnet_version", as.character(packageVersion("glmnet")))
}
record("load_end", load_average())
