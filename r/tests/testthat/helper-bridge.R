# The arguments of the registered fit routines, in order, and the defaults
# the bridge tests start from.
bridge_defaults <- function() {
  list(X = small_x(), y = small_y(), family = 0L, options = list(),
       family_options = list(), beta0 = NULL, solver = -1L, jacobi = FALSE,
       krylov_rtol = 0.5, krylov_atol = 0, intercept = TRUE,
       penalize_intercept = FALSE, inference = 1L, inference_max_p = 100L,
       cov_type = 0L, dispersion = NA_real_, trace = FALSE, weights = NULL,
       offset = NULL)
}

# args with the entries named in given replaced; given may name no other.
override_args <- function(args, given) {
  stopifnot(all(names(given) %in% names(args)))
  args[names(given)] <- given
  args
}

# The routine and arguments of a fit call, defaults overridden by name: the
# original seventeen-argument routine, or the observed one (nineteen
# arguments) when observed is TRUE or, left NA, when weights or offsets are given.
bridge_call <- function(..., observed = NA) {
  args <- override_args(bridge_defaults(), list(...))
  if (is.na(observed)) observed <- !is.null(args$weights) || !is.null(args$offset)
  if (!observed) args <- args[1:17]
  list(routine = if (observed) "_Tavrix_tvx_fit_observed_bridge" else "_Tavrix_tvx_fit_bridge",
       args = unname(args))
}

# Calls a registered fit routine as bridge_call describes it.
call_bridge <- function(...) {
  call <- bridge_call(...)
  do.call(.Call, c(list(getNativeSymbolInfo(call$routine, "Tavrix")), call$args))
}

# The message of the error a call raises, or NA when it succeeds.
error_message <- function(expr) {
  tryCatch({
    force(expr)
    NA_character_
  }, error = conditionMessage)
}

# A well-conditioned Gaussian problem with 8 rows and 2 columns.
small_x <- function() {
  cbind(c(-1.5, -1, -0.4, 0, 0.3, 0.9, 1.2, 2),
        c(0.2, -0.7, 1.1, -0.3, 0.8, -1.2, 0.5, 0.1))
}
small_y <- function() c(-2.1, -1.3, 0.2, 0.4, 1.1, 0.9, 2.2, 3.1)

# A reproducible data set for one family: n rows, p columns, dense.
simulate_family <- function(id, n = 200, p = 3, seed = 1) {
  set.seed(seed)
  x <- matrix(rnorm(n * p), n, p)
  colnames(x) <- paste0("x", seq_len(p))
  eta <- drop(x %*% seq(0.4, -0.3, length.out = p)) + 0.3
  y <- switch(as.character(id),
    `0` = eta + rnorm(n),
    `1` = rbinom(n, 1, plogis(eta)),
    `2` = rbinom(n, 1, pnorm(eta)),
    `3` = rpois(n, exp(eta)),
    `4` = rgamma(n, shape = 3, scale = exp(eta) / 3),
    `5` = rnbinom(n, size = 2, mu = exp(eta)),
    `10` = pmax(exp(eta) + rnorm(n, sd = 0.3), 0.05),
    `11` = rgamma(n, shape = 3, scale = 1 / (2 + 0.3 * eta) / 3),
    `12` = rpois(n, exp(eta)) * rgamma(n, shape = 2, scale = 0.5),
    stop("no simulator"))
  list(x = x, y = y)
}

as_sparse <- function(x) {
  x <- methods::as(Matrix::Matrix(x, sparse = TRUE), "generalMatrix")
  stopifnot(inherits(x, "dgCMatrix"))
  x
}
