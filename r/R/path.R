# tavrix.path(): fits a decreasing sequence of ridge values in one native call
# (warm starts, the inner solver's state carried from value to value), with
# coef(), predict(), print() and plot() methods.

# Inner solver codes of the bridge; "auto" asks the library's shape rule.
.path_solver_codes <- c(auto = -2L, spectral = -1L, accelerated = 6L, cg = 0L, cgls = 1L,
                        cr = 2L, lsqr = 3L, lsmr = 4L, cholesky = 5L,
                        nystrom = 7L)

# Numerical settings a path accepts, with their defaults.
.path_setting_defaults <- list(
  solver = "auto", maxiter = 200, gtol = 1e-7, relgtol = 1e-8,
  accept_negligible = FALSE, accept_stalled = FALSE, negligible_step_tol = 1e-14,
  step_reltol = 2^-26, stalled_relgtol = 1e-4, rank = 0, krylovdim = 0,
  inner_maxiter = 100, nesterov = TRUE, floor = 1e-6, eta_max = 1e-3,
  correction_tol = 0.01, resid_tol = 0.5, jacobi = TRUE, krylov_rtol = 1e-6,
  krylov_atol = 0, predictor = TRUE, gap_reltol = 1e-8)

.path_family_keys <- c("theta", "tau", "smoothing", "delta", "nu", "sigma", "power")

# Slopes at the top of the default sequence are about 1/1000 of the gradient
# ratio, i.e. near zero on the scale of the data.
.ridge_max_factor <- 1000

# Everything a path fit needs, checked once: the design, the response, the
# family, the per-row inputs and the solver settings.
.path_problem <- function(x, y, family, weights, offset, intercept, trials, control, dots) {
  x <- .as_design(x)
  n <- nrow(x)
  response <- .prepare_response(y, trials)
  if (length(response$y) != n) stop("y must have one value per row of x", call. = FALSE)
  if (anyNA(response$y) || any(!is.finite(response$y))) {
    stop("y must be finite", call. = FALSE)
  }
  unknown <- setdiff(names(dots), c(names(.path_setting_defaults), .path_family_keys))
  if (length(dots) && (is.null(names(dots)) || any(names(dots) == ""))) {
    stop("extra arguments must be named", call. = FALSE)
  }
  if (length(unknown)) {
    stop(sprintf("unknown argument(s): %s", paste(unknown, collapse = ", ")), call. = FALSE)
  }
  settings <- .path_setting_defaults
  if (!is.null(control)) {
    if (!is.list(control)) stop("control must be a list", call. = FALSE)
    for (key in intersect(names(control), names(settings))) settings[[key]] <- control[[key]]
  }
  for (key in intersect(names(dots), names(settings))) settings[[key]] <- dots[[key]]
  solver <- settings$solver
  if (!is.character(solver) || length(solver) != 1L || !(solver %in% names(.path_solver_codes))) {
    stop(sprintf("solver must be one of %s", paste(names(.path_solver_codes), collapse = ", ")),
         call. = FALSE)
  }
  parameters <- dots[intersect(names(dots), .path_family_keys)]
  fam <- tavrix_family(family, parameters, trials = !is.null(response$trials))
  .check_factor_response(response, fam)
  family_options <- fam$parameters
  if (fam$id == 13L) family_options$trials <- response$trials
  weights <- .path_row_vector(weights, n, "weights")
  if (!is.null(weights) && any(weights < 0)) stop("weights must be >= 0", call. = FALSE)
  offset <- .path_row_vector(offset, n, "offset")
  options <- settings[setdiff(names(settings), c("solver", "jacobi", "krylov_rtol",
                                                 "krylov_atol"))]
  options <- lapply(options, as.numeric)
  krylov_rtol <- as.numeric(settings$krylov_rtol)
  krylov_atol <- as.numeric(settings$krylov_atol)
  # With "auto" the rule sets what the caller left alone (a tavrix.control()
  # list records which settings were chosen).
  chosen <- names(dots)
  if (!is.null(control)) {
    given <- attr(control, "given")
    chosen <- c(chosen, if (is.null(given)) names(control) else given)
  }
  # A value ends once its objective is predicted within gap_reltol of its
  # optimum, unless the caller asked for a gradient tolerance and no gap.
  if (!("gap_reltol" %in% chosen) && any(c("gtol", "relgtol") %in% chosen)) {
    options$gap_reltol <- 0
  }
  if (solver == "auto") {
    if (!("nesterov" %in% chosen)) options$nesterov <- NULL
    if (!("krylov_rtol" %in% chosen)) krylov_rtol <- NaN
    if (!("krylov_atol" %in% chosen)) krylov_atol <- NaN
  }
  list(x = x, y = response$y, trials = response$trials, n = n, family = fam,
       family_options = family_options, weights = weights, offset = offset,
       intercept = isTRUE(intercept), options = options, solver = solver,
       jacobi = isTRUE(settings$jacobi), krylov_rtol = krylov_rtol, krylov_atol = krylov_atol,
       names = .coefficient_names(x, isTRUE(intercept)))
}

.path_row_vector <- function(v, n, what) {
  if (is.null(v)) return(NULL)
  if (!is.numeric(v) || length(v) != n || anyNA(v) || any(!is.finite(v))) {
    stop(sprintf("%s must be a finite numeric vector with one value per row of x", what),
         call. = FALSE)
  }
  as.numeric(v)
}

# One native path call on a problem; x, weights and offset may be replaced
# (a fold's rows or weights) without touching the rest.
.path_run <- function(problem, ridges, x = problem$x, y = problem$y, weights = problem$weights,
                      offset = problem$offset, family_options = problem$family_options) {
  result <- tvx_path_bridge(
    x, y, problem$family$id, problem$options, family_options, NULL,
    .path_solver_codes[[problem$solver]], problem$jacobi, problem$krylov_rtol,
    problem$krylov_atol, problem$intercept, FALSE, weights, offset, as.numeric(ridges))
  if (isTRUE(result$interrupted)) .signal_interrupted()
  result
}

# Means on the response scale (probabilities for binomial with trials).
.path_mean <- function(fam, eta) .linkinv(fam, eta)

.xlogy_ratio <- function(y, mu) {
  y <- rep_len(y, max(length(y), length(mu)))
  out <- y * log(y / mu)
  out[y == 0] <- 0
  out
}

# Unit deviance of each row, NA where the family has no deviance (the
# residual models); trials turn binomial counts into proportions.
.path_unit_deviance <- function(fam, y, mu, trials = NULL) {
  v <- fam$values
  switch(as.character(fam$id),
    `0` = , `10` = (y - mu)^2,
    `1` = , `2` = 2 * (.xlogy_ratio(y, mu) + .xlogy_ratio(1 - y, 1 - mu)),
    `13` = 2 * (.xlogy_ratio(y, trials * mu) + .xlogy_ratio(trials - y, trials * (1 - mu))),
    `3` = 2 * (.xlogy_ratio(y, mu) - (y - mu)),
    `4` = , `11` = 2 * (-log(y / mu) + (y - mu) / mu),
    `5` = 2 * (.xlogy_ratio(y, mu) - (y + v$theta) * log((y + v$theta) / (mu + v$theta))),
    `12` = {
      p <- v$power
      if (abs(p - 1) < 1e-12) {
        2 * (.xlogy_ratio(y, mu) - (y - mu))
      } else if (abs(p - 2) < 1e-12) {
        2 * (-log(y / mu) + (y - mu) / mu)
      } else {
        2 * (pmax(y, 0)^(2 - p) / ((1 - p) * (2 - p)) - y * mu^(1 - p) / (1 - p) +
               mu^(2 - p) / (2 - p))
      }
    },
    rep(NA_real_, length(y)))
}

.path_deviance <- function(problem, eta) {
  w <- if (is.null(problem$weights)) 1 else problem$weights
  mu <- .path_mean(problem$family, eta)
  colSums(w * matrix(.path_unit_deviance(problem$family, problem$y, mu, problem$trials),
                     nrow = length(problem$y)))
}

# Linear predictors of rows of x at the columns of a coefficient matrix.
.path_eta <- function(x, coef, intercept, offset = NULL) {
  beta <- if (intercept) coef[-1L, , drop = FALSE] else coef
  eta <- as.matrix(x %*% beta)
  if (intercept) eta <- sweep(eta, 2L, coef[1L, ], "+")
  if (!is.null(offset)) eta <- eta + offset
  eta
}

# The intercept-only fit (one zero column under a unit ridge carries the
# intercept through the same native path with the same weights and offset);
# returns its linear predictor.
.null_eta <- function(problem) {
  n <- problem$n
  base <- if (is.null(problem$offset)) rep(0, n) else problem$offset
  if (!problem$intercept) return(base)
  fit <- .path_run(problem, 1, x = matrix(0, n, 1L))
  base + fit$coef[1L, 1L]
}

# Derivative of each row's log-likelihood with respect to its linear
# predictor, times its prior weight.
.score_residual <- function(problem, eta) {
  fam <- problem$family
  mu <- .path_mean(fam, eta)
  w <- if (is.null(problem$weights)) 1 else problem$weights
  y <- problem$y
  r <- switch(as.character(fam$id),
    `0` = , `1` = , `3` = y - mu,
    `13` = y - problem$trials * mu,
    `6` = , `7` = , `8` = , `9` = y - mu,
    (y - mu) * .mu_eta(fam, eta) / .variance(fam, mu))
  w * r
}

# Top of the default sequence: the factor times the largest slope gradient
# at the intercept-only fit.
.ridge_max <- function(problem, eta0) {
  g <- abs(as.vector(as.matrix(Matrix::crossprod(problem$x, .score_residual(problem, eta0)))))
  top <- if (length(g)) max(g) else 0
  if (!is.finite(top) || top <= 0) top <- 1
  .ridge_max_factor * top
}

.check_ridge <- function(ridge) {
  if (!is.numeric(ridge) || !length(ridge) || anyNA(ridge) || any(!is.finite(ridge)) ||
      any(ridge < 0)) {
    stop("ridge must be a vector of finite values >= 0", call. = FALSE)
  }
  sort(as.numeric(ridge), decreasing = TRUE)
}

.ridge_sequence <- function(ridge, nridge, ridge_min_ratio, problem, eta0) {
  if (!is.null(ridge)) return(.check_ridge(ridge))
  if (!is.numeric(nridge) || length(nridge) != 1L || is.na(nridge) || nridge < 1 ||
      nridge != round(nridge)) {
    stop("nridge must be a whole number >= 1", call. = FALSE)
  }
  if (!is.numeric(ridge_min_ratio) || length(ridge_min_ratio) != 1L ||
      is.na(ridge_min_ratio) || ridge_min_ratio <= 0 || ridge_min_ratio >= 1) {
    stop("ridge_min_ratio must be a number in (0, 1)", call. = FALSE)
  }
  top <- .ridge_max(problem, eta0)
  if (nridge == 1) return(top)
  exp(seq(log(top), log(top * ridge_min_ratio), length.out = nridge))
}

tavrix.path <- function(x, ...) UseMethod("tavrix.path")

tavrix.path.default <- function(x, y, family = "gaussian", ridge = NULL, nridge = 50,
                                ridge_min_ratio = 1e-4, weights = NULL, offset = NULL,
                                intercept = TRUE, trials = NULL, control = NULL, ...) {
  problem <- .path_problem(x, y, family, weights, offset, intercept, trials, control,
                           list(...))
  eta0 <- .null_eta(problem)
  ridges <- .ridge_sequence(ridge, nridge, ridge_min_ratio, problem, eta0)
  fit <- .path_run(problem, ridges)
  object <- .new_path(problem, ridges, fit, eta0)
  object$call <- match.call()
  object
}

# Deviance at every value. The objective the library reports is the weighted
# negative log-likelihood plus the penalty, so objective - penalty - deviance/2
# is one constant along the path: measured at the first and last values (two
# products with x instead of one per value), it gives the others; when the two
# measurements disagree (a family whose objective is not that likelihood)
# every value is computed directly.
.path_deviances <- function(problem, coef, ridges, loss) {
  L <- ncol(coef)
  direct <- function(cols) {
    .path_deviance(problem, .path_eta(problem$x, coef[, cols, drop = FALSE],
                                      problem$intercept, problem$offset))
  }
  if (L < 3L) return(direct(seq_len(L)))
  slopes <- if (problem$intercept) coef[-1L, , drop = FALSE] else coef
  penalty <- ridges / 2 * colSums(slopes^2)
  ends <- direct(c(1L, L))
  constant <- loss[c(1L, L)] - penalty[c(1L, L)] - ends / 2
  if (!all(is.finite(constant)) ||
      abs(constant[1L] - constant[2L]) > 1e-10 * max(abs(loss[c(1L, L)]), 1)) {
    return(direct(seq_len(L)))
  }
  deviance <- 2 * (loss - penalty - constant[2L])
  deviance[c(1L, L)] <- ends
  deviance
}

.new_path <- function(problem, ridges, fit, eta0) {
  coef <- fit$coef
  dimnames(coef) <- list(problem$names, sprintf("r%d", seq_along(ridges)))
  deviance <- .path_deviances(problem, coef, ridges, fit$loss)
  null_deviance <- .path_deviance(problem, matrix(eta0, ncol = 1L))
  structure(list(
    ridge = ridges,
    coefficients = coef,
    deviance = unname(deviance),
    null.deviance = unname(null_deviance),
    dev.ratio = unname(1 - deviance / null_deviance),
    converged = fit$converged,
    iterations = fit$iterations,
    info = data.frame(ridge = ridges, converged = fit$converged,
                      gradient_converged = fit$gradient_converged,
                      termination = fit$termination, iterations = fit$iterations,
                      inner_iterations = fit$inner_iterations, loss = fit$loss,
                      gradnorm = fit$gradnorm, relgradnorm = fit$relgradnorm),
    family = problem$family,
    intercept = problem$intercept,
    nobs = problem$n,
    solver = names(.path_solver_codes)[match(fit$solver, .path_solver_codes)],
    problem = problem
  ), class = "tavrix.path")
}

# Builds x, y, weights and offset from a formula the way tavrix() does.
.path_formula_data <- function(call, env, sparse) {
  frame_call <- call
  keep <- match(c("formula", "data", "subset", "na.action", "weights", "offset"),
                names(frame_call), 0L)
  frame_call <- frame_call[c(1L, keep)]
  frame_call$drop.unused.levels <- TRUE
  frame_call[[1L]] <- quote(stats::model.frame)
  frame <- eval(frame_call, env)
  terms <- attr(frame, "terms")
  y <- stats::model.response(frame, "any")
  if (is.null(y)) stop("the formula needs a response", call. = FALSE)
  x <- .model_matrix(terms, frame, sparse)
  intercept <- attr(terms, "intercept") == 1L
  list(x = .drop_intercept_column(x, intercept), y = y, intercept = intercept,
       weights = stats::model.weights(frame), offset = stats::model.offset(frame),
       terms = terms, xlevels = stats::.getXlevels(terms, frame))
}

tavrix.path.formula <- function(x, data, family = "gaussian", ..., weights, offset, subset,
                                na.action, sparse = FALSE) {
  call <- match.call()
  names(call)[2L] <- "formula"
  if (missing(data)) call$data <- environment(x)
  d <- .path_formula_data(call, parent.frame(), sparse)
  object <- tavrix.path.default(d$x, d$y, family = family, weights = d$weights,
                                offset = d$offset, intercept = d$intercept, ...)
  object$call <- match.call()
  object$terms <- d$terms
  object$xlevels <- d$xlevels
  object
}

# Coefficients at arbitrary ridge values: linear interpolation between the
# neighbouring fitted values on the log-ridge scale (on the ridge scale for
# a segment that ends at 0), clamped to the fitted range.
.interpolate_path <- function(coef, ridges, at) {
  out <- matrix(0, nrow(coef), length(at), dimnames = list(rownames(coef), NULL))
  L <- length(ridges)
  for (k in seq_along(at)) {
    r <- min(max(at[k], ridges[L]), ridges[1L])
    hit <- which(ridges == r)
    if (length(hit)) {
      out[, k] <- coef[, hit[1L]]
      next
    }
    left <- max(which(ridges > r))
    right <- left + 1L
    if (ridges[right] > 0) {
      frac <- (log(ridges[left]) - log(r)) / (log(ridges[left]) - log(ridges[right]))
    } else {
      frac <- (ridges[left] - r) / ridges[left]
    }
    out[, k] <- (1 - frac) * coef[, left] + frac * coef[, right]
  }
  out
}

.path_coef <- function(object, ridge, exact) {
  if (is.null(ridge)) return(object$coefficients)
  if (!is.numeric(ridge) || !length(ridge) || anyNA(ridge) || any(!is.finite(ridge)) ||
      any(ridge < 0)) {
    stop("ridge must be a vector of finite values >= 0", call. = FALSE)
  }
  if (isTRUE(exact)) {
    order_desc <- order(ridge, decreasing = TRUE)
    fit <- .path_run(object$problem, ridge[order_desc])
    out <- fit$coef[, order(order_desc), drop = FALSE]
    rownames(out) <- rownames(object$coefficients)
  } else {
    out <- .interpolate_path(object$coefficients, object$ridge, ridge)
  }
  colnames(out) <- format(ridge, digits = 6)
  out
}

coef.tavrix.path <- function(object, ridge = NULL, exact = FALSE, ...) {
  .path_coef(object, ridge, exact)
}

# The design of new rows: newx as given, or newdata through the formula.
.path_newx <- function(object, newx, newdata) {
  if (!is.null(newx)) return(.as_design(newx))
  if (is.null(newdata)) stop("give newx (or newdata for a formula fit)", call. = FALSE)
  if (is.null(object$terms)) stop("newdata needs a fit made from a formula", call. = FALSE)
  tt <- stats::delete.response(object$terms)
  frame <- stats::model.frame(tt, newdata, xlev = object$xlevels)
  sparse <- inherits(object$problem$x, "dgCMatrix")
  x <- .drop_intercept_column(.model_matrix(tt, frame, sparse), object$intercept)
  attr(x, "offset") <- stats::model.offset(frame)
  x
}

.path_predict <- function(object, newx, newdata, ridge, type, newoffset, exact) {
  type <- match.arg(type, c("link", "response"))
  x <- .path_newx(object, newx, newdata)
  if (is.null(newoffset)) newoffset <- attr(x, "offset")
  if (!is.null(object$problem$offset) && is.null(newoffset)) {
    stop("the fit used an offset: give newoffset", call. = FALSE)
  }
  p <- length(object$problem$names) - object$intercept
  if (ncol(x) != p) stop(sprintf("newx must have %d columns", p), call. = FALSE)
  if (!is.null(newoffset) && length(newoffset) != nrow(x)) {
    stop("newoffset must have one value per row of newx", call. = FALSE)
  }
  coef <- .path_coef(object, ridge, exact)
  eta <- .path_eta(x, coef, object$intercept, newoffset)
  colnames(eta) <- colnames(coef)
  if (type == "response") eta[] <- .path_mean(object$family, eta)
  eta
}

predict.tavrix.path <- function(object, newx = NULL, ridge = NULL,
                                type = c("link", "response"), newoffset = NULL,
                                exact = FALSE, newdata = NULL, ...) {
  .path_predict(object, newx, newdata, ridge, type, newoffset, exact)
}

print.tavrix.path <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("\nCall: ", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  cat(sprintf("Family: %s; %d ridge values, inner solver %s\n\n",
              .format_family(x$family), length(x$ridge), x$solver))
  table <- data.frame(Ridge = signif(x$ridge, digits),
                      `%Dev` = round(100 * x$dev.ratio, 2),
                      Converged = x$converged, Iterations = x$iterations,
                      check.names = FALSE)
  print(table, row.names = FALSE)
  if (!all(x$converged)) {
    cat(sprintf("\n%d value(s) stopped before convergence\n", sum(!x$converged)))
  }
  invisible(x)
}

plot.tavrix.path <- function(x, xlab = "log(ridge)", ylab = "Coefficients", ...) {
  keep <- x$ridge > 0
  beta <- x$coefficients
  if (x$intercept) beta <- beta[-1L, , drop = FALSE]
  if (!any(keep) || !nrow(beta)) stop("nothing to plot", call. = FALSE)
  graphics::matplot(log(x$ridge[keep]), t(beta[, keep, drop = FALSE]), type = "l", lty = 1,
                    xlab = xlab, ylab = ylab, ...)
  graphics::abline(h = 0, lty = 3, col = "grey")
  invisible(x)
}
