# Analysis of deviance for one fit (terms added in turn, each model refitted
# with the fit's own settings) or for a sequence of nested fits, and single
# term deletions, laid out as glm's tables so that step() can use them.

# Refits the model on some columns of its design (with the intercept column
# when there is one) with the same family, weights, offset and settings.
.refit <- function(object, x) {
  a <- object$fit_args
  intercept <- "(Intercept)" %in% colnames(x)
  x <- .drop_intercept_column(x, intercept)
  tavrix.fit(x, object$native$y, family = a$family, intercept = intercept, ridge = a$ridge,
             penalize_intercept = a$penalize_intercept, trials = object$native$trials,
             solver = a$solver, weights = object$native$weights, offset = object$offset,
             inference = FALSE, cov_type = a$cov_type, dispersion = a$dispersion,
             control = a$control)
}

.require_deviance <- function(object, what) {
  if (is.na(object$deviance)) {
    stop(sprintf("%s needs a family with a deviance; %s has none", what,
                 object$family$family), call. = FALSE)
  }
}

# The dispersion the tests scale deviances by: 1 for binomial, Poisson and
# negative binomial fits, a fixed one when given, else Pearson's estimate.
.fit_dispersion <- function(object) {
  fam <- object$family
  if (.is_unit_dispersion(fam)) return(1)
  fixed <- object$settings$dispersion
  if (!is.null(fixed) && !is.na(fixed)) return(fixed)
  .pearson_dispersion(fam, object$y, object$fitted.values, object$prior.weights,
                      object$df.residual)
}

.deviance_tests <- c("Chisq", "LRT", "F", "Cp")

.check_test <- function(test) {
  if (is.null(test) || identical(test, FALSE)) return(NULL)
  if (identical(test, "Rao")) stop("the Rao score test is not available", call. = FALSE)
  match.arg(test, .deviance_tests)
}

# Adds the test columns to an analysis of deviance table.
.add_tests <- function(table, test, scale, df_scale, n) {
  dfs <- table[["Df"]]
  if (test %in% c("Chisq", "LRT")) {
    statistic <- table[["Deviance"]] / scale * sign(dfs)
    statistic[dfs %in% 0] <- NA
    statistic[!is.na(statistic) & statistic < 0] <- NA
    table[["Pr(>Chi)"]] <- stats::pchisq(statistic, abs(dfs), lower.tail = FALSE)
  } else if (test == "F") {
    f <- (table[["Deviance"]] / dfs) / scale
    f[dfs %in% 0] <- NA
    f[!is.na(f) & f < 0] <- NA
    table[["F"]] <- f
    table[["Pr(>F)"]] <- stats::pf(f, abs(dfs), df_scale, lower.tail = FALSE)
  } else {
    table[["Cp"]] <- table[["Resid. Dev"]] + 2 * scale * (n - table[["Resid. Df"]])
  }
  table
}

.warn_f_test <- function(test, df_scale, fam) {
  if (identical(test, "F") && df_scale == Inf) {
    if (.is_binomial(fam) || fam$id == 3L) {
      warning(sprintf("using F test with a '%s' family is inappropriate", fam$family),
              call. = FALSE)
    } else {
      warning("using F test with a fixed dispersion is inappropriate", call. = FALSE)
    }
  }
}

anova.tavrix <- function(object, ..., dispersion = NULL, test = NULL) {
  others <- list(...)
  fits <- vapply(others, inherits, TRUE, "tavrix")
  if (length(others) && any(fits)) {
    return(.anova_fits(c(list(object), others[fits]), dispersion, test))
  }
  test <- .check_test(test)
  .require_formula_fit(object, "anova() of one fit")
  .require_deviance(object, "anova()")
  x <- stats::model.matrix(object)
  assign <- attr(x, "assign")
  labels <- attr(object$terms, "term.labels")
  steps <- length(labels)
  resdev <- c(object$null.deviance, numeric(steps))
  resdf <- c(object$df.null, numeric(steps))
  for (i in seq_len(steps)) {
    if (i == steps) {
      fit <- object
    } else {
      fit <- .refit(object, x[, assign <= i, drop = FALSE])
    }
    resdev[i + 1L] <- fit$deviance
    resdf[i + 1L] <- fit$df.residual
  }
  table <- data.frame(c(NA, -diff(resdf)), c(NA, pmax(0, -diff(resdev))), resdf, resdev,
                      check.names = FALSE)
  dimnames(table) <- list(c("NULL", labels), c("Df", "Deviance", "Resid. Df", "Resid. Dev"))
  response <- deparse(attr(object$terms, "variables")[[2L]])
  heading <- paste0("Analysis of Deviance Table\n\nModel: ", object$family$family,
                    ", link: ", object$family$link, "\n\nResponse: ", response,
                    "\n\nTerms added sequentially (first to last)\n\n")
  if (!is.null(test)) {
    df_scale <- Inf
    if (is.null(dispersion)) {
      dispersion <- .fit_dispersion(object)
      df_scale <- if (dispersion == 1) Inf else object$df.residual
    }
    .warn_f_test(test, df_scale, object$family)
    table <- .add_tests(table, test, dispersion, df_scale, length(object$residuals))
  }
  structure(table, heading = heading, class = c("anova", "data.frame"))
}

.anova_fits <- function(fits, dispersion, test) {
  test <- .check_test(test)
  for (f in fits) .require_deviance(f, "anova()")
  sizes <- vapply(fits, function(f) length(f$residuals), 1)
  if (any(sizes != sizes[1L])) {
    stop("models were not all fitted to the same size of dataset", call. = FALSE)
  }
  resdf <- vapply(fits, function(f) f$df.residual, 1)
  resdev <- vapply(fits, function(f) f$deviance, 1)
  table <- data.frame(resdf, resdev, c(NA, -diff(resdf)), c(NA, -diff(resdev)),
                      check.names = FALSE)
  models <- vapply(fits, function(f) {
    if (is.null(f$terms)) paste(deparse(f$call), collapse = "\n")
    else paste(deparse(stats::formula(f)), collapse = "\n")
  }, "")
  dimnames(table) <- list(seq_along(fits), c("Resid. Df", "Resid. Dev", "Df", "Deviance"))
  heading <- c("Analysis of Deviance Table\n",
               paste0("Model ", format(seq_along(fits)), ": ", models, collapse = "\n"))
  if (!is.null(test)) {
    largest <- fits[[order(resdf)[1L]]]
    df_scale <- Inf
    if (is.null(dispersion)) {
      dispersion <- .fit_dispersion(largest)
      df_scale <- if (dispersion == 1) Inf else min(resdf)
    }
    .warn_f_test(test, df_scale, largest$family)
    table <- .add_tests(table, test, dispersion, df_scale, sizes[1L])
  }
  structure(table, heading = heading, class = c("anova", "data.frame"))
}

drop1.tavrix <- function(object, scope, scale = 0, test = c("none", "Rao", "LRT", "Chisq", "F"),
                         k = 2, ...) {
  test <- match.arg(test)
  if (test == "Rao") stop("the Rao score test is not available", call. = FALSE)
  if (test == "Chisq") test <- "LRT"
  .require_formula_fit(object, "drop1()")
  .require_deviance(object, "drop1()")
  x <- stats::model.matrix(object)
  n <- nrow(x)
  assign <- attr(x, "assign")
  labels <- attr(object$terms, "term.labels")
  if (missing(scope)) {
    scope <- stats::drop.scope(object)
  } else {
    if (!is.character(scope)) {
      scope <- attr(stats::terms(stats::update.formula(object, scope)), "term.labels")
    }
    if (!all(match(scope, labels, 0L) > 0L)) stop("scope is not a subset of term labels")
  }
  dropped <- match(scope, labels)
  dfs <- dev <- numeric(length(scope))
  for (i in seq_along(scope)) {
    fit <- .refit(object, x[, assign != dropped[i], drop = FALSE])
    dfs[i] <- fit$edf
    dev[i] <- fit$deviance
  }
  dfs <- c(object$edf, dfs)
  dev <- c(object$deviance, dev)
  dispersion <- if (is.null(scale) || scale == 0) .fit_dispersion(object) else scale
  # Minus twice the log-likelihood up to a constant: profiled over the
  # variance for Gaussian fits, the scaled deviance otherwise.
  loglik <- if (object$family$family == "gaussian") {
    if (scale > 0) dev / scale - n else n * log(dev / n)
  } else {
    dev / dispersion
  }
  aic <- loglik + k * dfs
  aic <- aic + (stats::extractAIC(object, k = k)[2L] - aic[1L])
  dfs <- dfs[1L] - dfs
  dfs[1L] <- NA
  table <- data.frame(Df = dfs, Deviance = dev, AIC = aic, row.names = c("<none>", scope),
                      check.names = FALSE)
  if (all(is.na(aic))) table <- table[, -3L]
  if (test == "LRT") {
    change <- pmax(0, loglik - loglik[1L])
    change[1L] <- NA
    column <- if (dispersion == 1) "LRT" else "scaled dev."
    table[[column]] <- change
    table[["Pr(>Chi)"]] <- stats::pchisq(change, table$Df, lower.tail = FALSE)
  } else if (test == "F") {
    if (.is_binomial(object$family) || object$family$id == 3L) {
      warning(sprintf("F test assumes 'quasi%s' family", object$family$family), call. = FALSE)
    }
    rms <- dev[1L] / object$df.residual
    change <- pmax(0, dev - dev[1L])
    f <- (change / table$Df) / rms
    f[table$Df < 1e-4] <- NA
    table[["F value"]] <- f
    table[["Pr(>F)"]] <- stats::pf(f, table$Df, object$df.residual, lower.tail = FALSE)
  }
  heading <- c("Single term deletions", "\nModel:", deparse(stats::formula(object)),
               if (!is.null(scale) && scale > 0) paste("\nscale: ", format(scale), "\n"))
  structure(table, heading = heading, class = c("anova", "data.frame"))
}
