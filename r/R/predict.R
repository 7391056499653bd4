# predict(): linear predictor or mean, for the fitted data, for new data
# through the formula's terms, or for a new design matrix.

.new_design <- function(object, newdata, newx) {
  if (!is.null(newx)) {
    if (!is.null(newdata)) stop("give newdata or newx, not both", call. = FALSE)
    return(.as_design(newx))
  }
  if (is.null(object$terms)) {
    stop("this fit was made from a matrix: give newx", call. = FALSE)
  }
  terms <- stats::delete.response(object$terms)
  frame <- stats::model.frame(terms, newdata, na.action = stats::na.pass,
                              xlev = object$xlevels)
  x <- .model_matrix(terms, frame, object$sparse, object$contrasts)
  .drop_intercept_column(x, object$intercept)
}

predict.tavrix <- function(object, newdata = NULL, newx = NULL,
                           type = c("link", "response"), se.fit = FALSE, ...) {
  type <- match.arg(type)
  if (is.null(newdata) && is.null(newx)) {
    eta <- object$linear.predictors
    x <- if (se.fit) .new_design(object, object$model, NULL) else NULL
  } else {
    x <- .new_design(object, newdata, newx)
    expected <- length(object$coefficients) - object$intercept
    if (ncol(x) != expected) {
      stop(sprintf("new design has %d columns, the fit has %d", ncol(x), expected),
           call. = FALSE)
    }
    eta <- .linear_predictor(x, object$coefficients, object$intercept)
    names(eta) <- rownames(x)
  }
  fit <- if (type == "link") eta else .linkinv(object$family, eta)
  if (!se.fit) return(fit)
  covariance <- vcov(object)
  if (object$intercept) x <- cbind(1, x)
  se <- sqrt(pmax(rowSums(as.matrix(x %*% covariance) * as.matrix(x)), 0))
  if (type == "response") se <- se * abs(.mu_eta(object$family, eta))
  names(se) <- names(fit)
  list(fit = fit, se.fit = se)
}
