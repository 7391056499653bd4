# Every registered routine under gctorture(): a collection at each allocation
# frees any object the bridge forgot to protect, so a missing PROTECT shows
# as a crash or as a result that differs from the same call without it.
# The inputs are built beforehand; only the call itself runs tortured.

# Runs a registered routine on prepared arguments with a collection at every
# allocation. The byte-code compiler is off meanwhile: compiling a closure
# allocates thousands of times and would dominate the run.
tortured <- function(routine, args) {
  jit <- compiler::enableJIT(0)
  on.exit(compiler::enableJIT(jit))
  gctorture(TRUE)
  value <- tryCatch(do.call(.Call, c(list(routine), args)),
                    error = function(e) list(error = conditionMessage(e)),
                    finally = gctorture(FALSE))
  value
}

# The same call without torture, for comparison.
untortured <- function(routine, args) {
  tryCatch(do.call(.Call, c(list(routine), args)),
           error = function(e) list(error = conditionMessage(e)))
}

routine <- function(name) getNativeSymbolInfo(name, "Tavrix")

# Argument lists of the three fit routines, defaults overridden by name; the
# path routine takes the fit's first twelve arguments, weights, offsets and ridges.
fit_args <- function(...) bridge_call(..., observed = TRUE)

bridge_args <- function(...) bridge_call(..., observed = FALSE)

path_args <- function(...) {
  args <- override_args(c(bridge_defaults()[c(1:12, 18:19)], list(ridges = c(4, 1, 0.25))),
                        list(...))
  list(routine = "_Tavrix_tvx_path_bridge", args = unname(args))
}

scales_args <- function(x) list(routine = "_Tavrix_tvx_column_scales", args = list(x))

# TAVRIX_GCTORTURE=0 skips this file (scripts/valgrind-r.sh sets it unless told
# otherwise); =1 adds the slow run of the R functions around the routines.
torture_level <- function() Sys.getenv("TAVRIX_GCTORTURE", "")

test_that("the registered routines give the same results and errors under gctorture", {
  skip_on_cran()
  skip_if(torture_level() == "0", "TAVRIX_GCTORTURE=0")
  set.seed(7)
  n <- 20
  x <- matrix(rnorm(n * 3), n, 3)
  x[abs(x) < 0.6] <- 0
  sparse <- as_sparse(x)
  eta <- drop(x %*% c(0.5, -0.4, 0.3))
  gaussian_y <- eta + rnorm(n)
  counts <- rpois(n, exp(eta))
  binary <- rbinom(n, 1, plogis(eta))
  trials <- sample(2:5, n, replace = TRUE)
  successes <- rbinom(n, trials, plogis(eta))
  weights <- runif(n, 0.5, 2)
  offset <- runif(n, -0.2, 0.2)
  bad_p <- sparse
  bad_p@p <- bad_p@p[-1L]

  cases <- list(
    # The original seventeen-argument routine: dense, sparse, trace, start,
    # and an integer response the bridge coerces.
    dense = bridge_args(X = x, y = gaussian_y),
    sparse_trace = bridge_args(X = sparse, y = counts, family = 3L, trace = TRUE),
    start_integer_y = bridge_args(X = x, y = as.integer(counts), family = 3L,
                                  beta0 = c(0.1, 0, 0, 0)),
    sandwich = bridge_args(X = x, y = binary, family = 1L, cov_type = 2L),
    # The observed routine: weights, offsets, inference kinds, Krylov solvers,
    # the automatic choice, integer trials coerced.
    weighted = fit_args(X = x, y = counts, family = 3L, weights = weights, offset = offset,
                        trace = TRUE),
    sparse_weighted = fit_args(X = sparse, y = gaussian_y, weights = weights, solver = 2L,
                               inference = 2L),
    auto_solver = fit_args(X = sparse, y = binary, family = 1L, solver = -2L,
                           krylov_rtol = NaN, krylov_atol = NaN, options = list(nesterov = 1)),
    trials = fit_args(X = x, y = successes, family = 13L,
                      family_options = list(trials = as.integer(trials))),
    ridge_refused = fit_args(X = x, y = gaussian_y, options = list(ridge = 0.5)),
    # A fit that stops at its iteration limit and refuses inference.
    not_converged = fit_args(X = x, y = counts, family = 3L, trace = TRUE,
                             options = list(maxiter = 1)),
    # Failures: from the bridge's own checks and from the native library.
    bad_csc = fit_args(X = bad_p, y = gaussian_y),
    bad_option = bridge_args(options = list(nonsense = 1)),
    bad_family_option = bridge_args(family_options = list(theta = 2)),
    bad_weights = fit_args(weights = letters[1:8]),
    native_error = fit_args(y = replace(small_y(), 3, NaN)),
    native_start = bridge_args(beta0 = c(0, NA, 0)),
    # The path routine.
    path_dense = path_args(X = x, y = counts, family = 3L, weights = weights, offset = offset),
    path_sparse = path_args(X = sparse, y = binary, family = 1L, solver = -2L,
                            krylov_rtol = NaN, krylov_atol = NaN),
    path_not_converged = path_args(X = x, y = counts, family = 3L,
                                   options = list(maxiter = 1)),
    path_error = path_args(ridges = numeric()),
    # Column scales of dense (double and integer) and sparse designs.
    scales_dense = scales_args(x),
    scales_integer = scales_args(matrix(-3:2, 3)),
    scales_sparse = scales_args(sparse),
    # The statistics of a fitted model: predictor, effective df, deviance.
    predictor_dense = list(routine = "_Tavrix_tvx_linear_predictor",
                           args = list(x, c(0.2, 1, -1, 0.5), TRUE, offset)),
    predictor_sparse = list(routine = "_Tavrix_tvx_linear_predictor",
                            args = list(sparse, c(1, -1, 0.5), FALSE, NULL)),
    predictor_error = list(routine = "_Tavrix_tvx_linear_predictor",
                           args = list(x, c(1, 2), TRUE, NULL)),
    edf_dense = list(routine = "_Tavrix_tvx_effective_df",
                     args = list(x, weights, 2, TRUE, FALSE)),
    edf_sparse = list(routine = "_Tavrix_tvx_effective_df",
                      args = list(sparse, weights, 2, TRUE, TRUE)),
    edf_error = list(routine = "_Tavrix_tvx_effective_df",
                     args = list(bad_p, weights, 2, TRUE, FALSE)),
    deviance = list(routine = "_Tavrix_tvx_deviance",
                    args = list(3L, counts, exp(eta), weights, NA_real_, NA_real_)),
    log_likelihood = list(routine = "_Tavrix_tvx_log_likelihood",
                          args = list(13L, successes / trials, plogis(eta), weights * trials,
                                      as.numeric(trials), NA_real_, NA_real_, NA_real_)),
    log_likelihood_error = list(routine = "_Tavrix_tvx_log_likelihood",
                                args = list(1L, binary, plogis(eta), weights, numeric(),
                                            NA_real_, NA_real_, NA_real_)),
    deviance_error = list(routine = "_Tavrix_tvx_deviance",
                          args = list(3L, counts, exp(eta), weights[-1L], NA_real_, NA_real_)),
    # Held-out predictors of two folds' coefficients (4 x 2 with the intercept).
    held_out_dense = list(routine = "_Tavrix_tvx_held_out_eta",
                          args = list(x, list(matrix(1:8 / 4, 4), matrix(-(1:8) / 8, 4)),
                                      rep(1:2, n / 2), TRUE, offset, 2L)),
    held_out_sparse = list(routine = "_Tavrix_tvx_held_out_eta",
                           args = list(sparse, list(matrix(1:6 / 4, 3), matrix(-(1:6) / 8, 3)),
                                       rep(1:2, n / 2), FALSE, NULL, 1L)),
    held_out_error = list(routine = "_Tavrix_tvx_held_out_eta",
                          args = list(x, list(matrix(0, 4, 2)), rep(1:2, n / 2), TRUE, NULL,
                                      1L))
  )
  for (name in names(cases)) {
    call <- cases[[name]]
    symbol <- routine(call$routine)
    plain <- untortured(symbol, call$args)
    expect_identical(tortured(symbol, call$args), plain, label = name)
  }
})

test_that("tavrix.fit, tavrix.path and a three-fold cv.tavrix run under gctorture", {
  skip_on_cran()
  skip_if(torture_level() != "1", "set TAVRIX_GCTORTURE=1 for the slow run")
  set.seed(11)
  n <- 20
  x <- matrix(rnorm(n * 3), n, 3)
  y <- rpois(n, exp(drop(x %*% c(0.4, -0.3, 0.2))))
  weights <- runif(n, 0.5, 2)
  control <- tavrix.control(gtol = 1e-9)
  cases <- list(
    fit = function() tavrix.fit(x, y, family = "poisson", weights = weights,
                                cov_type = "sandwich", control = control)[
                                  c("coefficients", "inference", "info", "trace")],
    path = function() tavrix.path(as_sparse(x), y, family = "poisson", nridge = 4)[
                        c("ridge", "coefficients", "converged")],
    # The fewest folds cv.tavrix takes.
    cv = function() cv.tavrix(x, y, family = "poisson", nfolds = 3, nridge = 3,
                              foldid = rep(1:3, length.out = n))[
                                c("ridge", "cvm", "cvsd", "fit.preval")]
  )
  jit <- compiler::enableJIT(0)
  on.exit(compiler::enableJIT(jit))
  for (name in names(cases)) {
    plain <- cases[[name]]()
    gctorture(TRUE)
    tortured_value <- tryCatch(cases[[name]](), finally = gctorture(FALSE))
    expect_identical(tortured_value, plain, label = name)
  }
})
