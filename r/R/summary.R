# summary(): the coefficient table with Wald tests when inference ran, and the
# reason otherwise; dispersion, deviance and how the fit ended.

summary.tavrix <- function(object, ...) {
  estimates <- object$coefficients
  inference <- object$inference
  ok <- identical(inference$status, "ok")
  if (ok) {
    se <- sqrt(diag(inference$covariance))
    statistic <- estimates / se
    if (inference$estimated_dispersion) {
      p <- 2 * stats::pt(-abs(statistic), inference$df_resid)
      labels <- c("t value", "Pr(>|t|)")
    } else {
      p <- 2 * stats::pnorm(-abs(statistic))
      labels <- c("z value", "Pr(>|z|)")
    }
    table <- cbind(estimates, se, statistic, p)
    dimnames(table) <- list(names(estimates), c("Estimate", "Std. Error", labels))
  } else {
    table <- cbind(Estimate = estimates)
  }
  structure(list(
    call = object$call, family = object$family, coefficients = table,
    inference = inference, ridge = object$ridge, info = object$info,
    convergence = .convergence_line(object),
    deviance = object$deviance, df.residual = object$df.residual,
    null.deviance = object$null.deviance, df.null = object$df.null,
    aic = object$aic, edf = object$edf, nobs = object$nobs,
    dispersion = if (ok) inference$dispersion else NA_real_,
    na.action = object$na.action
  ), class = "summary.tavrix")
}

print.summary.tavrix <- function(x, digits = max(3L, getOption("digits") - 3L),
                                 signif.stars = getOption("show.signif.stars"), ...) {
  cat("\nCall:\n", paste(deparse(x$call), sep = "\n", collapse = "\n"), "\n\n", sep = "")
  cat("Family:", .format_family(x$family), "\n")
  if (x$ridge > 0) cat("Ridge penalty:", format(x$ridge, digits = digits), "\n")
  cat("\nCoefficients:\n")
  inference <- x$inference
  if (identical(inference$status, "ok")) {
    stats::printCoefmat(x$coefficients, digits = digits, signif.stars = signif.stars,
                        na.print = "NA", ...)
    type <- if (inference$cov_type == "model") "model-based" else "sandwich (robust)"
    cat("\nCovariance: ", type, "\n", sep = "")
    if (inference$cov_type == "model") {
      how <- if (inference$estimated_dispersion) "estimated as" else "taken to be"
      cat("Dispersion parameter ", how, " ", format(inference$dispersion, digits = digits),
          "\n", sep = "")
    }
  } else {
    print.default(format(x$coefficients, digits = digits), quote = FALSE)
    cat("\nNo standard errors (", inference$status, "): ", inference$reason, "\n", sep = "")
  }
  if (!is.na(x$deviance)) {
    cat(.deviance_lines(x, digits), sep = "")
  }
  if (x$ridge > 0 && !is.na(x$edf)) {
    cat("Effective degrees of freedom: ", format(x$edf, digits = max(5L, digits + 1L)),
        "\n", sep = "")
  }
  if (length(x$na.action)) cat("  (", stats::naprint(x$na.action), ")\n", sep = "")
  if (!is.na(x$aic)) cat("AIC: ", format(x$aic, digits = max(4L, digits + 1L)), "\n", sep = "")
  cat("\n", x$convergence, "\n\n", sep = "")
  invisible(x)
}

# Null and residual deviance lines; ridge fits count effective degrees of
# freedom, which need not be whole.
.deviance_lines <- function(x, digits) {
  df <- function(v) format(v, digits = max(5L, digits + 1L))
  dev <- function(v) format(v, digits = max(5L, digits + 1L))
  c(if (!is.na(x$null.deviance)) {
      sprintf("    Null deviance: %s  on %s  degrees of freedom\n", dev(x$null.deviance),
              df(x$df.null))
    },
    sprintf("Residual deviance: %s  on %s  degrees of freedom\n", dev(x$deviance),
            df(x$df.residual)))
}
