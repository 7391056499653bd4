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
  if (!is.na(x$deviance)) {
    cat("\nDegrees of freedom: ", format(x$df.null), " total (i.e. null); ",
        format(x$df.residual, digits = max(5L, digits + 1L)), " residual\n", sep = "")
    cat(.deviance_lines(x, digits), sep = "")
    cat("AIC: ", format(x$aic, digits = max(4L, digits + 1L)), "\n", sep = "")
  }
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

residuals.tavrix <- function(object,
                             type = c("deviance", "pearson", "working", "response", "partial"),
                             ...) {
  type <- match.arg(type)
  if (type == "partial") {
    # Working residuals plus each term's contribution, as glm.
    return(stats::naresid(object$na.action, object$residuals) + predict(object, type = "terms"))
  }
  stats::naresid(object$na.action, .residuals(object, type))
}

# Residuals of the rows the fit used.
.residuals <- function(object, type) {
  fam <- object$family
  y <- object$y
  mu <- object$fitted.values
  pw <- object$prior.weights
  residual_model <- .is_residual_model(fam)
  r <- switch(type,
    response = y - mu,
    working = object$residuals,
    pearson = if (residual_model) (y - mu) * sqrt(pw) else
      (y - mu) * sqrt(pw) / sqrt(.variance(fam, mu)),
    deviance = {
      unit <- .unit_deviance(fam, y, mu)
      if (is.null(unit)) {
        (y - mu) * sqrt(pw)
      } else {
        d <- sqrt(pmax(pw * unit, 0))
        ifelse(y > mu, d, -d)
      }
    })
  names(r) <- names(y)
  r
}

deviance.tavrix <- function(object, ...) object$deviance

logLik.tavrix <- function(object, ...) {
  ll <- .log_likelihood(object$family, object$y, object$fitted.values,
                        object$prior.weights, object$trials)
  structure(ll$value, df = object$edf + ll$extra, nobs = object$nobs, class = "logLik")
}

weights.tavrix <- function(object, type = c("prior", "working"), ...) {
  type <- match.arg(type)
  w <- if (type == "prior") object$prior.weights else object$weights
  stats::naresid(object$na.action, w)
}

extractAIC.tavrix <- function(fit, scale = 0, k = 2, ...) {
  edf <- fit$edf
  c(edf, fit$aic + (k - 2) * edf)
}

.require_formula_fit <- function(object, what) {
  if (is.null(object$terms)) {
    stop(sprintf("%s needs a fit made by tavrix() from a formula", what), call. = FALSE)
  }
}

formula.tavrix <- function(x, ...) {
  .require_formula_fit(x, "formula()")
  form <- stats::formula(x$terms)
  if (!is.null(x$formula)) environment(form) <- environment(x$formula)
  form
}

# The stored model frame, or the one the call builds again (also with other
# data, subset or na.action) in the formula's environment.
model.frame.tavrix <- function(formula, ...) {
  object <- formula
  .require_formula_fit(object, "model.frame()")
  dots <- list(...)
  given <- dots[match(c("data", "na.action", "subset"), names(dots), 0L)]
  if (!length(given) && !is.null(object$model)) return(object$model)
  frame_call <- object$call
  keep <- match(c("formula", "data", "subset", "weights", "na.action", "offset"),
                names(frame_call), 0L)
  frame_call <- frame_call[c(1L, keep)]
  frame_call$formula <- stats::formula(object)
  frame_call$drop.unused.levels <- TRUE
  frame_call[[1L]] <- quote(stats::model.frame)
  frame_call[names(given)] <- given
  env <- environment(object$terms)
  if (is.null(env)) env <- parent.frame()
  eval(frame_call, env)
}

model.matrix.tavrix <- function(object, ...) {
  .require_formula_fit(object, "model.matrix()")
  .model_matrix(object$terms, stats::model.frame(object), object$sparse, object$contrasts)
}
