# tidy(), glance() and augment() for the generics package (and so broom),
# with the columns broom gives glm fits.

.as_tidy_frame <- function(frame) {
  if (requireNamespace("tibble", quietly = TRUE)) tibble::as_tibble(frame) else frame
}

tidy.tavrix <- function(x, conf.int = FALSE, conf.level = 0.95, exponentiate = FALSE, ...) {
  estimates <- x$coefficients
  ok <- identical(x$inference$status, "ok")
  table <- summary(x)$coefficients
  missing_column <- rep(NA_real_, length(estimates))
  out <- data.frame(term = names(estimates), estimate = unname(estimates),
                    std.error = if (ok) unname(table[, 2L]) else missing_column,
                    statistic = if (ok) unname(table[, 3L]) else missing_column,
                    p.value = if (ok) unname(table[, 4L]) else missing_column,
                    stringsAsFactors = FALSE)
  if (conf.int) {
    interval <- if (ok) unname(stats::confint(x, level = conf.level)) else
      cbind(missing_column, missing_column)
    out$conf.low <- interval[, 1L]
    out$conf.high <- interval[, 2L]
  }
  if (exponentiate) {
    for (column in intersect(c("estimate", "conf.low", "conf.high"), names(out))) {
      out[[column]] <- exp(out[[column]])
    }
  }
  .as_tidy_frame(out)
}

glance.tavrix <- function(x, ...) {
  ll <- stats::logLik(x)
  .as_tidy_frame(data.frame(
    null.deviance = x$null.deviance, df.null = x$df.null, logLik = as.numeric(ll),
    AIC = stats::AIC(x), BIC = stats::BIC(x), deviance = x$deviance,
    df.residual = x$df.residual, nobs = x$nobs))
}

# Leverages, leave-one-out scales, standardised residuals and Cook's
# distances from the weighted (and penalised) Gram of the design.
.influence <- function(x, type_residuals) {
  design <- as.matrix(stats::model.matrix(x))
  ww <- x$weights
  keep <- x$prior.weights > 0
  gram <- crossprod(design * sqrt(ww))
  penalty <- rep(x$ridge, ncol(design))
  if (x$intercept && !x$settings$penalize_intercept) penalty[1L] <- 0
  solved <- solve(gram + diag(penalty, ncol(design)), t(design))
  hat <- ww * colSums(t(design) * solved)
  hat[!keep] <- 0
  dispersion <- .fit_dispersion(x)
  deviance_residuals <- .residuals(x, "deviance")
  pearson_residuals <- .residuals(x, "pearson")
  chosen <- if (type_residuals == "deviance") deviance_residuals else pearson_residuals
  standardised <- chosen / sqrt(dispersion * (1 - hat))
  standardised[is.infinite(standardised)] <- NaN
  e <- deviance_residuals[keep]
  m <- length(e)
  sigma <- rep(NA_real_, length(hat))
  sigma[keep] <- sqrt((sum(e^2) - e^2 / (1 - hat[keep])) / (m - x$edf - 1))
  cooks <- (pearson_residuals / (1 - hat))^2 * hat / (dispersion * x$edf)
  list(hat = hat, sigma = sigma, std = standardised, cooks = cooks)
}

augment.tavrix <- function(x, data = NULL, newdata = NULL,
                           type.predict = c("link", "response"),
                           type.residuals = c("deviance", "pearson"), se_fit = FALSE, ...) {
  type.predict <- match.arg(type.predict)
  type.residuals <- match.arg(type.residuals)
  formula_fit <- !is.null(x$terms)
  if (is.null(newdata)) {
    if (is.null(data)) {
      data <- if (formula_fit) stats::model.frame(x) else
        data.frame(.row = seq_along(x$fitted.values))[, 0L, drop = FALSE]
    }
    frame <- as.data.frame(data)
    if (nrow(frame) == 0L && ncol(frame) == 0L) frame <- data.frame(row.names = seq_along(x$y))
  } else {
    frame <- as.data.frame(newdata)
  }
  rows <- rownames(frame)
  plain_rows <- identical(rows, as.character(seq_len(nrow(frame))))
  out <- frame
  if (!plain_rows) out <- cbind(data.frame(.rownames = rows, stringsAsFactors = FALSE), out)
  prediction <- predict(x, newdata = newdata, type = type.predict, se.fit = se_fit)
  if (se_fit) {
    out$.fitted <- unname(prediction$fit)
    out$.se.fit <- unname(prediction$se.fit)
  } else {
    out$.fitted <- unname(prediction)
  }
  if (is.null(newdata)) {
    out$.resid <- unname(residuals(x, type = type.residuals))
    if (formula_fit) {
      influence <- .influence(x, type.residuals)
      fill <- function(v) unname(stats::naresid(x$na.action, v))
      out$.std.resid <- fill(influence$std)
      out$.hat <- fill(influence$hat)
      out$.sigma <- fill(influence$sigma)
      out$.cooksd <- fill(influence$cooks)
    }
  }
  rownames(out) <- NULL
  .as_tidy_frame(out)
}
