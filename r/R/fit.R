# tavrix.fit: the matrix interface. Prepares x and y, maps the R arguments onto
# the library's option keys and codes, runs the registered routine and wraps
# its result in a "tavrix" object.

# "auto" (-2) asks the library's rule (tvx_auto_solver) for the inner solver.
.solver_codes <- c(auto = -2L, spectral = -1L, accelerated = 6L, cg = 0L, cgls = 1L, cr = 2L,
                   lsqr = 3L, lsmr = 4L, cholesky = 5L)
.cov_codes <- c(auto = 0L, model = 1L, sandwich = 2L)

# A numeric matrix or dgCMatrix the routine can borrow as it is.
.as_design <- function(x) {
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
  if (is.factor(y)) y <- as.numeric(y != levels(y)[1L])
  if (is.logical(y)) y <- as.numeric(y)
  if (!is.numeric(y)) stop("y must be numeric", call. = FALSE)
  if (!is.null(trials)) trials <- as.numeric(trials)
  list(y = as.vector(y), trials = trials)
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
                                  "lsqr", "lsmr", "cholesky"),
                       maxiter = 200, gtol = 1e-7, relgtol = 1e-8,
                       accept_negligible = FALSE, accept_stalled = FALSE,
                       negligible_step_tol = 1e-14, step_reltol = 2^-26,
                       stalled_relgtol = 1e-4,
                       rank = 0, krylovdim = 0, inner_maxiter = 100, nesterov = TRUE,
                       floor = 1e-6, eta_max = 1e-3, correction_tol = 0.01,
                       resid_tol = 0.5,
                       jacobi = TRUE, krylov_rtol = 1e-6, krylov_atol = 0,
                       inference = TRUE, inference_max_p = 1000,
                       cov_type = c("auto", "model", "sandwich"),
                       dispersion = NA, trace = TRUE) {
  solver <- match.arg(solver)
  cov_type <- match.arg(cov_type)
  x <- .as_design(x)
  response <- .prepare_response(y, trials)
  parameters <- list(theta = theta, tau = tau, smoothing = smoothing, delta = delta,
                     nu = nu, sigma = sigma, power = power)
  parameters <- parameters[!vapply(parameters, is.null, TRUE)]
  fam <- tavrix_family(family, parameters, trials = !is.null(response$trials))
  family_options <- fam$parameters
  if (fam$id == 13L) family_options$trials <- response$trials

  automatic <- solver == "auto"
  options <- list(
    maxiter = maxiter, gtol = gtol, relgtol = relgtol, ridge = ridge,
    accept_negligible = accept_negligible, accept_stalled = accept_stalled,
    negligible_step_tol = negligible_step_tol, step_reltol = step_reltol,
    stalled_relgtol = stalled_relgtol, rank = rank, krylovdim = krylovdim,
    inner_maxiter = inner_maxiter, nesterov = nesterov, floor = floor,
    eta_max = eta_max, correction_tol = correction_tol, resid_tol = resid_tol)
  # With "auto" the rule sets the Krylov tolerances (and may set the
  # extrapolation); arguments given explicitly still win.
  if (automatic && missing(nesterov)) options$nesterov <- NULL
  if (automatic && missing(krylov_rtol)) krylov_rtol <- NaN
  if (automatic && missing(krylov_atol)) krylov_atol <- NaN
  if (!is.null(start)) start <- as.numeric(start)
  if (length(dispersion) != 1L || !(is.na(dispersion) || is.numeric(dispersion))) {
    stop("dispersion must be a single number or NA", call. = FALSE)
  }

  result <- tvx_fit_bridge(
    x, response$y, fam$id, options, family_options, start,
    .solver_codes[[solver]], isTRUE(jacobi), as.numeric(krylov_rtol),
    as.numeric(krylov_atol), isTRUE(intercept), isTRUE(penalize_intercept),
    .inference_code(inference), as.integer(min(inference_max_p, .Machine$integer.max)),
    .cov_codes[[cov_type]], as.numeric(dispersion), isTRUE(trace))

  fit <- .new_tavrix(result, x, response, fam, isTRUE(intercept),
                     settings = c(options, list(solver = solver, cov_type = cov_type,
                                                penalize_intercept = isTRUE(penalize_intercept),
                                                dispersion = as.numeric(dispersion))))
  fit$solver <- names(.solver_codes)[match(result$solver, .solver_codes)]
  fit$solver_automatic <- automatic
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

.new_tavrix <- function(result, x, response, fam, intercept, settings) {
  coefficients <- result$coef
  names(coefficients) <- .coefficient_names(x, intercept)
  eta <- .linear_predictor(x, coefficients, intercept)
  mu <- .linkinv(fam, eta)
  observations <- rownames(x)
  names(eta) <- names(mu) <- observations
  inference <- result$inference
  if (identical(inference$status, "ok")) {
    dimnames(inference$covariance) <- list(names(coefficients), names(coefficients))
  }
  k <- length(coefficients)
  structure(list(
    coefficients = coefficients,
    linear.predictors = eta,
    fitted.values = mu,
    y = if (is.null(observations)) response$y else stats::setNames(response$y, observations),
    trials = response$trials,
    family = fam,
    family_id = result$family_id,
    info = result$info,
    trace = result$trace,
    inference = inference,
    converged = result$info$converged,
    iter = result$info$iterations,
    rank = k,
    nobs = length(response$y),
    df.residual = length(response$y) - k,
    intercept = intercept,
    ridge = settings$ridge,
    sparse = inherits(x, "dgCMatrix"),
    settings = settings,
    call = sys.call(-1L)
  ), class = "tavrix")
}
