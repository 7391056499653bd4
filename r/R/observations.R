# Prior weights and offsets, and the glm quantities that follow from them:
# prior and working weights, null deviance, residual degrees of freedom,
# effective degrees of freedom of ridge fits and the quasi dispersion.

.check_observation_vector <- function(v, n, what) {
  if (is.null(v)) return(NULL)
  if (is.logical(v) && all(is.na(v))) v <- as.numeric(v)
  if (!is.numeric(v)) stop(sprintf("%s must be numeric", what), call. = FALSE)
  v <- as.numeric(v)
  if (length(v) == 1L && n != 1L) v <- rep(v, n)
  if (length(v) != n) {
    stop(sprintf("%s must have one value per observation (%d), not %d", what, n, length(v)),
         call. = FALSE)
  }
  if (!all(is.finite(v))) stop(sprintf("%s must be finite", what), call. = FALSE)
  v
}

.check_weights <- function(weights, n) {
  weights <- .check_observation_vector(weights, n, "weights")
  if (!is.null(weights)) {
    if (any(weights < 0)) stop("weights must be nonnegative", call. = FALSE)
    if (!any(weights > 0)) stop("at least one weight must be positive", call. = FALSE)
  }
  weights
}

# A binomial response given as proportions with the trials as weights, as
# glm() takes it: fitted as counts out of one trial, weighted.
.is_proportion <- function(y) {
  # range() makes no vector and two counts make two (y is finite here): some
  # value in [0, 1] is neither 0 nor 1.
  bounds <- range(y)
  bounds[1L] >= 0 && bounds[2L] <= 1 && sum(y == 0) + sum(y == 1) != length(y)
}

.linkfun <- function(fam, mu) {
  switch(fam$link,
         identity = mu,
         logit = stats::qlogis(mu),
         probit = stats::qnorm(mu),
         log = log(mu),
         inverse = 1 / mu)
}

# glm's prior weights: the caller's weights times the binomial trials.
.prior_weights <- function(weights, trials, n) {
  w <- if (is.null(weights)) rep(1, n) else weights
  if (!is.null(trials)) w <- w * rep_len(trials, n)
  w
}

# Deviance of the model with only an intercept (or nothing) beside the
# offset: the weighted mean without an offset; with one, the intercept in
# closed form where its score equation allows (Gaussian, Poisson and Gamma
# with the log link) and a scalar Fisher scoring otherwise.
.null_deviance <- function(fam, y, pw, offset, intercept) {
  if (.is_residual_model(fam)) return(NA_real_)
  if (!intercept) {
    eta <- if (is.null(offset)) 0 else offset
    return(.deviance_of(fam, y, .linkinv(fam, eta), pw))
  }
  # Rows of weight zero add exact zeros (y is finite), so the sums need no subset.
  mean_y <- sum(pw * y) / sum(pw)
  if (is.null(offset) || all(offset == 0)) {
    return(.deviance_of(fam, y, mean_y, pw))
  }
  keep <- pw > 0
  y <- y[keep]
  pw <- pw[keep]
  offset <- offset[keep]
  b <- switch(as.character(fam$id),
    `0` = sum(pw * (y - offset)) / sum(pw),
    # Poisson: sum pw (y - mu) = 0; without a positive count the mean tends to zero.
    `3` = if (sum(pw * y) > 0) log(sum(pw * y) / sum(pw * exp(offset))) else NA_real_,
    # Gamma, log link: sum pw (y / mu - 1) = 0.
    `4` = log(sum(pw * y * exp(-offset)) / sum(pw)),
    NA_real_)
  if (is.finite(b) && all(offset + b <= 700)) {
    return(.deviance_of(fam, y, .linkinv(fam, offset + b), pw))
  }
  .null_deviance_scoring(fam, y, pw, offset, mean_y)
}

# The null model's deviance by scalar Fisher scoring on the intercept beside
# the offset, from the link of the weighted mean; rows of positive weight only.
.null_deviance_scoring <- function(fam, y, pw, offset, mean_y) {
  b <- .linkfun(fam, mean_y) - sum(pw * offset) / sum(pw)
  deviance_at <- function(b) .deviance_of(fam, y, .linkinv(fam, offset + b), pw)
  current <- deviance_at(b)
  for (iteration in seq_len(100L)) {
    eta <- offset + b
    mu <- .linkinv(fam, eta)
    d <- .mu_eta(fam, eta)
    v <- .variance(fam, mu)
    step <- sum(pw * (y - mu) * d / v) / sum(pw * d^2 / v)
    if (!is.finite(step)) break
    halvings <- 0L
    repeat {
      trial <- deviance_at(b + step)
      if (is.finite(trial) && trial <= current + 1e-12 * abs(current)) break
      step <- step / 2
      halvings <- halvings + 1L
      if (halvings > 30L) break
    }
    b <- b + step
    converged <- abs(current - trial) <= 1e-14 * (abs(trial) + 1) && abs(step) < 1e-10
    current <- trial
    if (converged) break
  }
  current
}

# Working weights of the fitted means: prior weight times the Fisher weight
# of the family; NULL for the residual models. slope is d mu / d eta when the
# caller has it already.
.working_weights <- function(fam, eta, mu, pw, slope = .mu_eta(fam, eta)) {
  if (.is_residual_model(fam)) return(NULL)
  pw * slope^2 / .variance(fam, mu)
}

# Trace of the ridge fit's hat matrix, X~ (X~'W X~ + ridge Pi)^-1 X~'W; Pi
# leaves an unpenalised intercept out. The library forms the weighted Gram of
# X~ in one pass (a symmetric rank update on dense storage) and the trace is
# taken from its Cholesky factor; `block` is kept for callers that once chose
# the row blocks of the R computation (the library picks its own).
.effective_df <- function(x, ww, ridge, intercept, penalize_intercept, block = NULL) {
  k <- ncol(x) + intercept
  if (ridge == 0) return(k)
  tvx_effective_df(x, as.numeric(ww), as.numeric(ridge), isTRUE(intercept),
                   isTRUE(penalize_intercept))
}

# Pearson's statistic over the residual degrees of freedom.
.pearson_dispersion <- function(fam, y, mu, pw, df_residual) {
  keep <- pw > 0
  sum(pw[keep] * (y[keep] - mu[keep])^2 / .variance(fam, mu[keep])) / df_residual
}

# Model covariances with a dispersion the library does not estimate (quasi
# families) or estimates without the prior weights' zeros in mind: rescaled
# to Pearson's estimate over the residual degrees of freedom, as glm.
.adjust_dispersion <- function(inference, fam, y, mu, pw, df_residual, weighted, fixed) {
  if (!identical(inference$status, "ok") || inference$cov_type != "model") return(inference)
  if (!is.na(fixed)) return(inference)
  quasi <- isTRUE(fam$quasi)
  if (!quasi && !(weighted && inference$estimated_dispersion)) return(inference)
  dispersion <- .pearson_dispersion(fam, y, mu, pw, df_residual)
  inference$covariance <- inference$covariance * (dispersion / inference$dispersion)
  inference$dispersion <- dispersion
  inference$estimated_dispersion <- TRUE
  inference$df_resid <- df_residual
  inference
}
