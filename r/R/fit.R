# tavrix.fit: the matrix interface. Prepares x and y, maps the R arguments onto
# the library's option keys and codes, runs the registered routine and wraps
# its result in a "tavrix" object.

# "auto" (-2) asks the library's rule (tvx_auto_solver) for the inner solver.
.solver_codes <- c(auto = -2L, spectral = -1L, accelerated = 6L, cg = 0L, cgls = 1L, cr = 2L,
                   lsqr = 3L, lsmr = 4L, cholesky = 5L, nystrom = 7L)
.cov_codes <- c(auto = 0L, model = 1L, sandwich = 2L)

# A numeric matrix or dgCMatrix the routine can borrow as it is.
.as_design <- function(x) {
  # Matrix's conversions and the library trust the slots: an invalid object
  # (index out of range, unsorted rows) is refused before anything reads them.
  if (inherits(x, "Matrix")) {
    problem <- tryCatch({
      methods::validObject(x)
      NULL
    }, error = function(e) conditionMessage(e))
    if (!is.null(problem)) stop("x is not a valid sparse matrix: ", problem, call. = FALSE)
  }
  if (inherits(x, "dgCMatrix")) return(x)
  if (inherits(x, "Matrix")) {
    if (methods::is(x, "sparseMatrix")) {
      x <- methods::as(x, "CsparseMatrix")
      x <- methods::as(x, "generalMatrix")
      return(methods::as(x, "dMatrix"))
    }
    return(as.matrix(x))
  }
  if (is.data.frame(x)) {
    stop("x must be a numeric matrix or a dgCMatrix; use tavrix() with a formula for data frames",
         call. = FALSE)
  }
  if (!is.matrix(x)) stop("x must be a numeric matrix or a dgCMatrix", call. = FALSE)
  if (is.logical(x) || is.integer(x)) storage.mode(x) <- "double"
  if (!is.double(x)) stop("x must be a numeric matrix or a dgCMatrix", call. = FALSE)
  x
}

# Splits a two-column (successes, failures) response and codes a factor or
# logical binary response as 0/1.
.prepare_response <- function(y, trials) {
  if (is.matrix(y) && ncol(y) == 2L) {
    if (!is.null(trials)) stop("give trials either as a two-column response or as trials, not both",
                               call. = FALSE)
    trials <- as.vector(y[, 1] + y[, 2])
    y <- as.vector(y[, 1])
  } else if (is.matrix(y) && ncol(y) != 1L) {
    stop("y must be a vector or a two-column (successes, failures) matrix", call. = FALSE)
  }
  is_factor <- is.factor(y)
  if (is_factor) y <- as.numeric(y != levels(y)[1L])
  if (is.logical(y)) y <- as.numeric(y)
  if (!is.numeric(y)) stop("y must be numeric", call. = FALSE)
  if (!is.null(trials)) trials <- as.numeric(trials)
  list(y = as.vector(y), trials = trials, factor = is_factor)
}

# A factor codes classes, which only a binomial family models (as in glm()).
.check_factor_response <- function(response, fam) {
  if (isTRUE(response$factor) && !fam$id %in% c(1L, 2L, 13L)) {
    stop("a factor response needs a binomial family", call. = FALSE)
  }
}

# Values the fit can handle: finite, and columns whose squares neither
# overflow nor underflow. A column far below the absolute gradient tolerance
# gtol contributes too little to the gradient for the stopping test to see
# it, so its coefficient could stay at the start and be called converged.
.check_design_values <- function(x, gtol) {
  if (!length(x)) return(invisible())
  scales <- .column_scales(x)
  if (anyNA(scales)) stop("x must not contain NA or NaN", call. = FALSE)
  extent <- max(scales)
  if (!is.finite(extent)) stop("x must be finite (it contains Inf)", call. = FALSE)
  # Cross products sum n * p squared entries: they must stay below the largest double.
  limit <- sqrt(.Machine$double.xmax / max(1, as.numeric(nrow(x)) * ncol(x)))
  if (extent > limit) {
    stop(sprintf(paste("x has entries up to %g; sums of products of entries that large",
                       "overflow (keep |x| below %g here, e.g. by rescaling the columns)"),
                 extent, limit), call. = FALSE)
  }
  used <- scales > 0
  tiny <- which(used & scales < sqrt(.Machine$double.xmin))
  if (length(tiny)) {
    stop(sprintf(paste("column%s %s of x %s entries so small (below %g) that their",
                       "products underflow; rescale them"),
                 if (length(tiny) > 1L) "s" else "", paste(tiny, collapse = ", "),
                 if (length(tiny) > 1L) "have" else "has", sqrt(.Machine$double.xmin)),
         call. = FALSE)
  }
  small <- which(used & scales < gtol)
  if (length(small)) {
    warning(sprintf(paste("column%s %s of x %s entries all below gtol (%g): the gradient",
                          "test may stop before %s coefficient%s move; rescale x or",
                          "lower gtol"),
                    if (length(small) > 1L) "s" else "", paste(small, collapse = ", "),
                    if (length(small) > 1L) "have" else "has", gtol,
                    if (length(small) > 1L) "their" else "its",
                    if (length(small) > 1L) "s" else ""),
            call. = FALSE)
  }
  invisible()
}

# The largest absolute entry of each column (NaN where a column holds NA or
# NaN), one pass over x in compiled code without a copy.
.column_scales <- function(x) {
  if (!inherits(x, "dgCMatrix") && storage.mode(x) != "double") storage.mode(x) <- "double"
  tvx_column_scales(x)
}

.check_single_ridge <- function(ridge) {
  if (!is.numeric(ridge) || length(ridge) != 1L || !is.finite(ridge) || ridge < 0) {
    stop(paste("ridge must be a single nonnegative number; cv.tavrix() and",
               "tavrix.path() fit a sequence of ridges"), call. = FALSE)
  }
  as.numeric(ridge)
}

.inference_code <- function(inference) {
  if (identical(inference, "always")) return(2L)
  if (isTRUE(inference)) return(1L)
  if (isFALSE(inference)) return(0L)
  stop("inference must be TRUE, FALSE or \"always\"", call. = FALSE)
}

tavrix.fit <- function(x, y, family = "gaussian", intercept = TRUE, ridge = 0,
                       penalize_intercept = FALSE,
                       theta = NULL, tau = NULL, smoothing = NULL, delta = NULL,
                       nu = NULL, sigma = NULL, power = NULL, trials = NULL,
                       start = NULL,
                       solver = c("auto", "spectral", "accelerated", "cg", "cgls", "cr",
                                  "lsqr", "lsmr", "cholesky", "nystrom"),
                       weights = NULL, offset = NULL,
                       inference = TRUE, cov_type = c("auto", "model", "sandwich"),
                       dispersion = NA, control = tavrix.control(), ...) {
  control <- .merge_control(control, list(...), "tavrix.fit")
  solver <- match.arg(solver)
  cov_type <- match.arg(cov_type)
  ridge <- .check_single_ridge(ridge)
  x <- .as_design(x)
  if (nrow(x) == 0L) stop("x has no rows: there is nothing to fit", call. = FALSE)
  .check_design_values(x, control$gtol)
  response <- .prepare_response(y, trials)
  n <- length(response$y)
  if (n != nrow(x)) {
    stop(sprintf("y must have one value per row of x (%d), not %d", nrow(x), n), call. = FALSE)
  }
  if (!all(is.finite(response$y))) stop("y must be finite (no NA, NaN or Inf)", call. = FALSE)
  if (!is.null(response$trials) && !all(is.finite(response$trials))) {
    stop("trials must be finite", call. = FALSE)
  }
  weights <- .check_weights(weights, n)
  offset <- .check_observation_vector(offset, n, "offset")
  if (ridge == 0 && ncol(x) + isTRUE(intercept) > n) {
    # Without a penalty the minimiser is not unique; the fit returns one of them.
    warning(sprintf(paste("%d coefficients but %d observations and no ridge: the",
                          "coefficients are not identified; give ridge > 0"),
                    ncol(x) + isTRUE(intercept), n), call. = FALSE)
  }
  parameters <- list(theta = theta, tau = tau, smoothing = smoothing, delta = delta,
                     nu = nu, sigma = sigma, power = power)
  parameters <- parameters[!vapply(parameters, is.null, TRUE)]
  fam <- tavrix_family(family, parameters, trials = !is.null(response$trials))
  .check_factor_response(response, fam)
  if (fam$id %in% c(1L, 2L) && .is_proportion(response$y)) {
    # Proportions (with the trials as weights) are counts out of one trial.
    if (fam$id == 2L) {
      stop("a binomial response given as proportions needs the logit link", call. = FALSE)
    }
    response$trials <- 1
    fam <- tavrix_family(fam, trials = TRUE)
  }
  family_options <- fam$parameters
  if (fam$id == 13L) family_options$trials <- response$trials

  options <- c(control[c("maxiter", "gtol", "relgtol")], list(ridge = ridge),
               control[c("accept_negligible", "accept_stalled", "negligible_step_tol",
                         "step_reltol", "stalled_relgtol", "rank", "krylovdim",
                         "inner_maxiter", "nesterov", "floor", "eta_max",
                         "correction_tol", "resid_tol")])
  # With "auto" the rule sets the Krylov tolerances (and may set the
  # extrapolation); settings given explicitly still win.
  automatic <- solver == "auto"
  chosen <- attr(control, "given")
  krylov_rtol <- as.numeric(control$krylov_rtol)
  krylov_atol <- as.numeric(control$krylov_atol)
  if (automatic && !"nesterov" %in% chosen) options$nesterov <- NULL
  if (automatic && !"krylov_rtol" %in% chosen) krylov_rtol <- NaN
  if (automatic && !"krylov_atol" %in% chosen) krylov_atol <- NaN
  if (!is.null(start)) {
    if (!is.numeric(start) || !all(is.finite(start))) {
      stop("start must be a vector of finite numbers", call. = FALSE)
    }
    k <- ncol(x) + isTRUE(intercept)
    if (length(start) != k) {
      stop(sprintf("start must have one value per coefficient (%d), not %d", k, length(start)),
           call. = FALSE)
    }
    start <- as.numeric(start)
  }
  if (length(dispersion) != 1L || !(is.na(dispersion) || is.numeric(dispersion))) {
    stop("dispersion must be a single number or NA", call. = FALSE)
  }

  result <- tvx_fit_observed_bridge(
    x, response$y, fam$id, options, family_options, start,
    .solver_codes[[solver]], isTRUE(control$jacobi), krylov_rtol, krylov_atol,
    isTRUE(intercept), isTRUE(penalize_intercept),
    .inference_code(inference),
    as.integer(min(control$inference_max_p, .Machine$integer.max)),
    .cov_codes[[cov_type]], as.numeric(dispersion), isTRUE(control$trace),
    weights, offset)
  if (isTRUE(result$interrupted)) .signal_interrupted()

  fit <- .new_tavrix(result, x, response, fam, isTRUE(intercept),
                     settings = c(options, list(solver = solver, cov_type = cov_type,
                                                penalize_intercept = isTRUE(penalize_intercept),
                                                dispersion = as.numeric(dispersion))),
                     weights = weights, offset = offset, control = control)
  fit$solver <- names(.solver_codes)[match(result$solver, .solver_codes)]
  fit$solver_automatic <- automatic
  fit$fit_args <- list(family = fam, ridge = ridge,
                       penalize_intercept = isTRUE(penalize_intercept), solver = solver,
                       inference = inference, cov_type = cov_type,
                       dispersion = as.numeric(dispersion), control = control)
  fit
}

# The inner solver that ran, for print() and summary().
.solver_line <- function(x) {
  if (is.null(x$solver)) return(character())
  sprintf("Inner solver: %s%s", x$solver,
          if (isTRUE(x$solver_automatic)) " (chosen automatically)" else "")
}

.coefficient_names <- function(x, intercept) {
  columns <- colnames(x)
  if (is.null(columns)) columns <- sprintf("x%d", seq_len(ncol(x)))
  c(if (intercept) "(Intercept)", columns)
}

.linear_predictor <- function(x, coefficients, intercept) {
  beta <- if (intercept) coefficients[-1L] else coefficients
  eta <- as.vector(x %*% beta)
  if (intercept) eta <- eta + coefficients[[1L]]
  eta
}

.new_tavrix <- function(result, x, response, fam, intercept, settings, weights = NULL,
                        offset = NULL, control = tavrix.control()) {
  coefficients <- result$coef
  names(coefficients) <- .coefficient_names(x, intercept)
  # One compiled product (X~ beta + offset) without R's pre-pass over x for NaN.
  eta <- tvx_linear_predictor(x, coefficients, intercept, offset)
  residual_model <- .is_residual_model(fam)
  # d mu / d eta, once for the working weights and the working residuals.
  fitted <- .mean_and_slope(fam, eta, slope = !residual_model)
  mu <- fitted$mean
  observations <- rownames(x)
  n <- length(response$y)
  # glm's view: proportions and prior weights that carry the binomial trials.
  size <- if (fam$id == 13L) rep_len(as.numeric(response$trials), n) else NULL
  y <- if (is.null(size)) response$y else response$y / size
  # The compiled statistics read doubles: an integer response is converted once.
  y_double <- as.numeric(y)
  pw <- .prior_weights(weights, size, n)
  slope <- if (residual_model) NULL else fitted$slope
  working <- .working_weights(fam, eta, mu, pw, slope)
  k <- length(coefficients)
  ridge <- settings$ridge
  edf <- if (ridge == 0) {
    k
  } else if (!is.null(working) && k <= control$inference_max_p) {
    .effective_df(x, working, ridge, intercept, settings$penalize_intercept)
  } else {
    NA_real_
  }
  n_obs <- sum(pw > 0)
  df_residual <- n_obs - edf
  ll <- .log_likelihood(fam, y_double, mu, pw, size)
  inference <- .adjust_dispersion(result$inference, fam, y, mu, pw, df_residual,
                                  weighted = !is.null(weights), fixed = settings$dispersion)
  if (identical(inference$status, "ok")) {
    dimnames(inference$covariance) <- list(names(coefficients), names(coefficients))
  }
  # Only names that exist are set: a NULL would duplicate the caller's vector.
  named <- function(v) {
    if (!is.null(v) && !is.null(observations)) names(v) <- observations
    v
  }
  structure(list(
    coefficients = coefficients,
    residuals = named(if (residual_model) y - mu else (y - mu) / slope),
    fitted.values = named(mu),
    linear.predictors = named(eta),
    y = named(y),
    prior.weights = named(pw),
    weights = named(working),
    offset = named(offset),
    trials = size,
    family = fam,
    family_id = result$family_id,
    deviance = .deviance_of(fam, y_double, mu, pw),
    null.deviance = .null_deviance(fam, y_double, pw, offset, intercept),
    aic = -2 * ll$value + 2 * (edf + ll$extra),
    df.residual = df_residual,
    df.null = n_obs - intercept,
    edf = edf,
    rank = k,
    nobs = n_obs,
    info = result$info,
    trace = result$trace,
    inference = inference,
    converged = result$info$converged,
    iter = result$info$iterations,
    intercept = intercept,
    ridge = ridge,
    sparse = inherits(x, "dgCMatrix"),
    settings = settings,
    control = control,
    native = list(y = response$y, trials = response$trials, weights = weights),
    call = sys.call(-1L)
  ), class = "tavrix")
}
