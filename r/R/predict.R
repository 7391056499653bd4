# predict(): linear predictor, mean or term contributions, for the fitted
# data, for new data through the formula's terms (offsets included), or for a
# new design matrix.

# Design (without the intercept column) and formula offsets of new data.
.new_design <- function(object, newdata, newx) {
  if (!is.null(newx)) {
    if (!is.null(newdata)) stop("give newdata or newx, not both", call. = FALSE)
    return(list(x = .as_design(newx), offset = NULL, full = NULL))
  }
  if (is.null(object$terms)) {
    stop("this fit was made from a matrix: give newx", call. = FALSE)
  }
  terms <- stats::delete.response(object$terms)
  frame <- stats::model.frame(terms, newdata, na.action = stats::na.pass,
                              xlev = object$xlevels)
  full <- .model_matrix(terms, frame, object$sparse, object$contrasts)
  offset <- stats::model.offset(frame)
  list(x = .drop_intercept_column(full, object$intercept), offset = offset, full = full)
}

# The offset of new data: the formula's offset terms plus the fit's offset
# argument evaluated in the new data, or the offset given to predict().
.new_offset <- function(object, newdata, formula_offset, offset, n) {
  total <- if (is.null(formula_offset)) rep(0, n) else as.numeric(formula_offset)
  if (!is.null(offset)) {
    total <- total + .check_observation_vector(offset, n, "offset")
  } else if (!is.null(newdata) && !is.null(object$call$offset)) {
    env <- environment(object$terms)
    if (is.null(env)) env <- parent.frame(2L)
    total <- total + .check_observation_vector(eval(object$call$offset, newdata, env), n,
                                               "offset")
  } else if (is.null(newdata) && !is.null(object$offset)) {
    stop("the fit has an offset: give offset = for the rows of newx", call. = FALSE)
  }
  total
}

# Each term's share of the linear predictor, centred at the fitted data's
# column means when there is an intercept, as predict.glm(type = "terms").
.term_contributions <- function(object, full) {
  assign <- attr(full, "assign")
  beta <- object$coefficients
  labels <- attr(object$terms, "term.labels")
  columns <- colnames(full)
  if (object$intercept) {
    fitted_design <- stats::model.matrix(object)
    centre <- Matrix::colMeans(fitted_design)
  } else {
    centre <- rep(0, ncol(full))
  }
  names(centre) <- columns
  out <- matrix(0, nrow(full), length(labels), dimnames = list(rownames(full), labels))
  for (j in seq_along(labels)) {
    cols <- columns[assign == j]
    block <- as.matrix(full[, cols, drop = FALSE])
    block <- sweep(block, 2L, centre[cols])
    out[, j] <- block %*% beta[cols]
  }
  keep <- columns != "(Intercept)"
  attr(out, "constant") <- if (object$intercept) {
    beta[["(Intercept)"]] + sum(centre[keep] * beta[columns[keep]])
  } else {
    0
  }
  out
}

predict.tavrix <- function(object, newdata = NULL, newx = NULL,
                           type = c("link", "response", "terms"), se.fit = FALSE,
                           offset = NULL, na.action = na.pass, ...) {
  type <- match.arg(type)
  fitted_rows <- is.null(newdata) && is.null(newx)
  if (type == "terms") {
    if (se.fit) stop("se.fit is not available for type = \"terms\"", call. = FALSE)
    .require_formula_fit(object, "predict(type = \"terms\")")
    full <- if (fitted_rows) stats::model.matrix(object) else
      .new_design(object, newdata, newx)$full
    out <- .term_contributions(object, full)
    if (fitted_rows) out <- stats::napredict(object$na.action, out)
    return(out)
  }
  if (fitted_rows && is.null(offset)) {
    eta <- object$linear.predictors
    x <- if (se.fit) .new_design(object, object$model, NULL)$x else NULL
  } else {
    design <- if (fitted_rows) .new_design(object, object$model, NULL) else
      .new_design(object, newdata, newx)
    x <- design$x
    expected <- length(object$coefficients) - object$intercept
    if (ncol(x) != expected) {
      stop(sprintf("new design has %d columns, the fit has %d", ncol(x), expected),
           call. = FALSE)
    }
    eta <- .linear_predictor(x, object$coefficients, object$intercept) +
      .new_offset(object, newdata, design$offset, offset, nrow(x))
    names(eta) <- rownames(x)
  }
  fit <- if (type == "link") eta else .linkinv(object$family, eta)
  if (fitted_rows) fit <- stats::napredict(object$na.action, fit)
  if (!se.fit) return(fit)
  covariance <- vcov(object)
  if (object$intercept) x <- cbind(1, x)
  se <- sqrt(pmax(rowSums(as.matrix(x %*% covariance) * as.matrix(x)), 0))
  if (type == "response") se <- se * abs(.mu_eta(object$family, eta))
  if (fitted_rows) se <- stats::napredict(object$na.action, se)
  names(se) <- names(fit)
  list(fit = fit, se.fit = se, residual.scale = sqrt(object$inference$dispersion))
}
