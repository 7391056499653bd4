# tavrix(): the formula interface, built on model frames like glm().

tavrix <- function(formula, data, family = "gaussian", weights, subset, na.action,
                   offset, sparse = FALSE, model = TRUE, contrasts = NULL,
                   control = tavrix.control(), ...) {
  call <- match.call()
  if (missing(data)) data <- environment(formula)
  frame_call <- match.call(expand.dots = FALSE)
  keep <- match(c("formula", "data", "subset", "weights", "na.action", "offset"),
                names(frame_call), 0L)
  frame_call <- frame_call[c(1L, keep)]
  frame_call$drop.unused.levels <- TRUE
  frame_call[[1L]] <- quote(stats::model.frame)
  frame <- eval(frame_call, parent.frame())
  terms <- attr(frame, "terms")
  y <- stats::model.response(frame, "any")
  if (is.null(y)) stop("the formula needs a response", call. = FALSE)
  # model.offset() sums the formula's offset terms and the offset argument.
  offset <- stats::model.offset(frame)
  if (!is.null(offset)) offset <- as.vector(offset)
  weights <- stats::model.weights(frame)
  if (!is.null(weights)) weights <- as.vector(weights)
  extra <- list(...)
  settings <- names(extra) %in% names(.control_defaults)
  control <- .merge_control(control, extra[settings], "tavrix")
  x <- .model_matrix(terms, frame, sparse, contrasts)
  intercept <- attr(terms, "intercept") == 1L
  design <- .drop_intercept_column(x, intercept)
  # The design and response go in by name, not as values spliced into the call.
  fit <- do.call(tavrix.fit, c(list(quote(design), quote(y), family = family,
                                    intercept = intercept, weights = quote(weights),
                                    offset = quote(offset), control = control),
                               extra[!settings]))
  fit$call <- call
  fit$formula <- formula
  fit$terms <- terms
  fit$xlevels <- stats::.getXlevels(terms, frame)
  fit$contrasts <- attr(x, "contrasts")
  fit$na.action <- attr(frame, "na.action")
  if (model) fit$model <- frame
  rows <- rownames(frame)
  for (field in c("linear.predictors", "fitted.values", "y", "residuals", "prior.weights",
                  "weights", "offset")) {
    if (!is.null(fit[[field]])) names(fit[[field]]) <- rows
  }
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
