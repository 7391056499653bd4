# Accessors of "tavrix" fits, shaped like their glm counterparts.

print.tavrix <- function(x, digits = max(3L, getOption("digits") - 3L), max_print = 50L, ...) {
  cat("\nCall:  ", paste(deparse(x$call), sep = "\n", collapse = "\n"), "\n\n", sep = "")
  cat("Family:", .format_family(x$family), "\n")
  if (x$ridge > 0) cat("Ridge penalty:", format(x$ridge, digits = digits), "\n")
  cat("\nCoefficients:\n")
  shown <- x$coefficients[seq_len(min(length(x$coefficients), max_print))]
  print.default(format(shown, digits = digits), print.gap = 2L, quote = FALSE)
  hidden <- length(x$coefficients) - length(shown)
  if (hidden > 0L) cat("... and", hidden, "more coefficients\n")
  cat("\n", .convergence_line(x), "\n", sep = "")
  if (!identical(x$inference$status, "ok")) {
    cat("Standard errors unavailable: ", x$inference$reason, "\n", sep = "")
  }
  cat("\n")
  invisible(x)
}

.convergence_line <- function(x) {
  info <- x$info
  ending <- sprintf(paste0("Termination: %s after %d iterations (%d inner, %d Lanczos builds); ",
                           "gradient norm %s, relative %s%s"),
                    info$termination_reason, as.integer(info$iterations),
                    as.integer(info$inner_iterations), as.integer(info$restarts),
                    format(info$gradnorm, digits = 3), format(info$relgradnorm, digits = 3),
                    if (info$gradient_converged) "" else " (gradient tolerance not met)")
  paste(c(ending, .solver_line(x)), collapse = "\n")
}

vcov.tavrix <- function(object, ...) {
  inference <- object$inference
  if (!identical(inference$status, "ok")) {
    stop("no covariance matrix: ", inference$reason, call. = FALSE)
  }
  inference$covariance
}

confint.tavrix <- function(object, parm, level = 0.95, ...) {
  estimates <- object$coefficients
  se <- sqrt(diag(vcov(object)))
  if (missing(parm)) parm <- names(estimates)
  else if (is.numeric(parm)) parm <- names(estimates)[parm]
  alpha <- (1 - level) / 2
  probs <- c(alpha, 1 - alpha)
  quantile <- if (object$inference$estimated_dispersion) {
    stats::qt(1 - alpha, object$inference$df_resid)
  } else {
    stats::qnorm(1 - alpha)
  }
  labels <- paste(format(100 * probs, trim = TRUE, scientific = FALSE, digits = 3), "%")
  ci <- cbind(estimates[parm] - quantile * se[parm], estimates[parm] + quantile * se[parm])
  dimnames(ci) <- list(parm, labels)
  ci
}

nobs.tavrix <- function(object, ...) object$nobs

family.tavrix <- function(object, ...) object$family

df.residual.tavrix <- function(object, ...) object$df.residual

# Response, trials and fitted mean on the scale of the residuals: proportions
# for binomial with trials, as glm reports them.
.response_scale <- function(object) {
  y <- object$y
  if (object$family$id == 13L) y <- y / object$trials
  y
}

residuals.tavrix <- function(object, type = c("deviance", "pearson", "working", "response"),
                             ...) {
  type <- match.arg(type)
  fam <- object$family
  y <- object$y
  mu <- object$fitted.values
  eta <- object$linear.predictors
  trials <- if (fam$id == 13L) object$trials else 1
  r <- switch(type,
    response = .response_scale(object) - mu,
    working = (.response_scale(object) - mu) / .mu_eta(fam, eta),
    pearson = (.response_scale(object) - mu) * sqrt(trials) / sqrt(.variance(fam, mu)),
    deviance = {
      unit <- .unit_deviance(fam, y, mu, object$trials)
      if (is.null(unit)) .response_scale(object) - mu
      else sign(.response_scale(object) - mu) * sqrt(pmax(unit, 0))
    })
  names(r) <- names(object$y)
  r
}

deviance.tavrix <- function(object, ...) {
  unit <- .unit_deviance(object$family, object$y, object$fitted.values, object$trials)
  if (is.null(unit)) NA_real_ else sum(unit)
}

logLik.tavrix <- function(object, ...) {
  ll <- .log_likelihood(object$family, object$y, object$fitted.values, object$trials,
                        object$rank)
  structure(ll$value, df = ll$df, nobs = object$nobs, class = "logLik")
}
