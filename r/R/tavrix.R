# tavrix(): the formula interface, built on model frames like glm().

tavrix <- function(formula, data, family = "gaussian", subset, na.action,
                   sparse = FALSE, model = TRUE, contrasts = NULL, ...) {
  call <- match.call()
  if (missing(data)) data <- environment(formula)
  frame_call <- match.call(expand.dots = FALSE)
  keep <- match(c("formula", "data", "subset", "na.action"), names(frame_call), 0L)
  frame_call <- frame_call[c(1L, keep)]
  frame_call$drop.unused.levels <- TRUE
  frame_call[[1L]] <- quote(stats::model.frame)
  frame <- eval(frame_call, parent.frame())
  terms <- attr(frame, "terms")
  if (!is.null(stats::model.offset(frame))) {
    stop("offsets are not supported", call. = FALSE)
  }
  y <- stats::model.response(frame, "any")
  if (is.null(y)) stop("the formula needs a response", call. = FALSE)
  x <- .model_matrix(terms, frame, sparse, contrasts)
  intercept <- attr(terms, "intercept") == 1L
  fit <- tavrix.fit(.drop_intercept_column(x, intercept), y, family = family,
                    intercept = intercept, ...)
  fit$call <- call
  fit$formula <- formula
  fit$terms <- terms
  fit$xlevels <- stats::.getXlevels(terms, frame)
  fit$contrasts <- attr(x, "contrasts")
  fit$na.action <- attr(frame, "na.action")
  if (model) fit$model <- frame
  names(fit$linear.predictors) <- names(fit$fitted.values) <- names(fit$y) <-
    rownames(frame)
  fit
}

.model_matrix <- function(terms, frame, sparse, contrasts = NULL) {
  if (sparse) {
    Matrix::sparse.model.matrix(terms, frame, contrasts.arg = contrasts)
  } else {
    stats::model.matrix(terms, frame, contrasts.arg = contrasts)
  }
}

# The library adds the intercept itself (and leaves it out of the penalty).
.drop_intercept_column <- function(x, intercept) {
  if (!intercept) return(x)
  keep <- colnames(x) != "(Intercept)"
  x[, keep, drop = FALSE]
}
