# Many consecutive small tavrix.fit calls (with inference) in one R process,
# with the resident memory read from /proc/self/statm before the first call,
# after a warm-up and at the end. Families, solvers and matrix kinds rotate;
# every 10th call must fail with an R error. Exits with status 1 when a call
# ends other than expected or the resident size grows by more than 16 MiB
# after the warm-up (R's own heap included, after a full garbage collection).
#
#   Rscript scripts/long-run-r.R [rounds]     (default 10000)
suppressPackageStartupMessages({
  library(Tavrix)
  library(Matrix)
})

args <- commandArgs(trailingOnly = TRUE)
rounds <- if (length(args) > 0) as.integer(args[1]) else 10000L
warmup <- 100L
page_kib <- as.numeric(system("getconf PAGESIZE", intern = TRUE)) / 1024

resident_kib <- function() {
  invisible(gc(full = TRUE))
  scan("/proc/self/statm", quiet = TRUE)[2] * page_kib
}

set.seed(20261215)
n <- 40L
p <- 4L
families <- list(gaussian = "gaussian", binomial = "binomial", poisson = "poisson",
                 Gamma = Gamma(link = "log"))
solvers <- c("spectral", "accelerated", "cg", "cgls", "cr", "lsqr", "lsmr", "cholesky")

response_of <- function(family, eta) {
  switch(family,
         gaussian = eta + rnorm(length(eta)),
         binomial = as.numeric(runif(length(eta)) < plogis(eta)),
         poisson = rpois(length(eta), exp(eta)),
         Gamma = rgamma(length(eta), shape = 2, rate = 2 / exp(eta)))
}

start_kib <- resident_kib()
warm_kib <- start_kib
unexpected <- 0L
fitted <- 0L
refused <- 0L
for (round in seq_len(rounds)) {
  if (round == warmup + 1L) warm_kib <- resident_kib()
  k <- (round - 1L) %% length(families) + 1L
  family <- families[[k]]
  solver <- solvers[(round - 1L) %% length(solvers) + 1L]
  x <- matrix(rnorm(n * p) * (runif(n * p) > 0.3), n, p)
  if (round %% 2L == 0L) x <- as(x, "CsparseMatrix")
  y <- response_of(names(families)[k], drop(as.matrix(x) %*% c(0.5, -0.5, 0.3, 0)) + 0.2)
  if (round %% 10L == 0L) {
    # A call that must be refused: a non-finite response.
    y[1] <- NaN
    outcome <- tryCatch({
      tavrix.fit(x, y, family = family, solver = solver)
      "no error"
    }, error = function(e) "error")
    if (outcome == "error") refused <- refused + 1L else unexpected <- unexpected + 1L
    next
  }
  fit <- tryCatch(tavrix.fit(x, y, family = family, solver = solver),
                  error = function(e) e)
  if (inherits(fit, "error")) {
    message("round ", round, ": ", conditionMessage(fit))
    unexpected <- unexpected + 1L
  } else {
    fitted <- fitted + 1L
  }
}
end_kib <- resident_kib()

cat(sprintf("rounds %d: fits %d, refused %d, unexpected %d\n", rounds, fitted, refused,
            unexpected))
cat(sprintf("resident KiB: start %.0f, after %d rounds %.0f, end %.0f (growth after warm-up %.0f)\n",
            start_kib, warmup, warm_kib, end_kib, end_kib - warm_kib))
if (unexpected > 0L || (rounds > warmup && end_kib - warm_kib > 16384)) quit(status = 1)
