# Unit deviances and log-likelihoods, written to agree with what glm reports
# for the same family and prior weights, so that deviance(), logLik() and
# AIC() compare. Responses are on glm's scale (proportions for binomial
# counts, whose trials are part of the prior weights); rows of weight zero
# contribute nothing.

.is_whole <- function(x) all(abs(x - round(x)) <= 1e-7 * pmax(1, abs(x)))

.ylogy <- function(y, mu) ifelse(y > 0, y * log(y / mu), 0)

# Unit deviance of every observation (before the prior weight); NULL for the
# residual models.
.unit_deviance <- function(fam, y, mu) {
  v <- fam$values
  switch(as.character(fam$id),
    `0` = , `10` = (y - mu)^2,
    `1` = , `2` = , `13` = 2 * (.ylogy(y, mu) + .ylogy(1 - y, 1 - mu)),
    `3` = 2 * (.ylogy(y, mu) - (y - mu)),
    `4` = , `11` = -2 * (log(ifelse(y == 0, 1, y / mu)) - (y - mu) / mu),
    `5` = 2 * (.ylogy(y, mu) - (y + v$theta) * log((y + v$theta) / (mu + v$theta))),
    `12` = {
      p <- v$power
      if (abs(p - 1) < 1e-12) {
        2 * (.ylogy(y, mu) - (y - mu))
      } else if (abs(p - 2) < 1e-12) {
        -2 * (log(ifelse(y == 0, 1, y / mu)) - (y - mu) / mu)
      } else {
        2 * (pmax(y, 0)^(2 - p) / ((1 - p) * (2 - p)) - y * mu^(1 - p) / (1 - p) +
               mu^(2 - p) / (2 - p))
      }
    },
    NULL)
}

# Summed weighted deviance over the rows of positive weight, or NA for the
# residual models: .unit_deviance's terms in one compiled pass (mu may be a
# single mean for every row).
.deviance_of <- function(fam, y, mu, pw) {
  v <- fam$values
  tvx_deviance(fam$id, as.numeric(y), as.numeric(mu), as.numeric(pw),
               if (is.null(v$theta)) NA_real_ else as.numeric(v$theta),
               if (is.null(v$power)) NA_real_ else as.numeric(v$power))
}

# Log-likelihood at the fitted means and the number of its parameters beyond
# the coefficients (the dispersion of Gaussian and Gamma fits), or NA where the
# family defines none, the data do not allow one, or the family is quasi.
# trials are glm's binomial sizes (1 for 0/1 and proportion responses).
.log_likelihood <- function(fam, y, mu, pw, trials) {
  v <- fam$values
  na <- list(value = NA_real_, extra = 0)
  if (isTRUE(fam$quasi)) return(na)
  keep <- pw > 0
  y <- y[keep]
  mu <- mu[keep]
  pw <- pw[keep]
  id <- fam$id
  if (id %in% c(3L, 5L) && !.is_whole(y)) return(na)
  switch(as.character(id),
    `0` = , `10` = {
      n <- length(y)
      dev <- sum(pw * (y - mu)^2)
      list(value = -(n * (log(2 * pi * dev / n) + 1) - sum(log(pw))) / 2, extra = 1)
    },
    `1` = , `2` = , `13` = {
      size <- if (is.null(trials)) rep(1, length(keep)) else rep_len(trials, length(keep))
      size <- size[keep]
      # As glm: counts out of the trials when any exceed one, else the
      # weights are the trials.
      m <- if (any(size > 1)) size else pw
      if (!.is_whole(m * y) || !.is_whole(m)) return(na)
      list(value = sum(pw / m * stats::dbinom(round(m * y), round(m), mu, log = TRUE)),
           extra = 0)
    },
    `3` = list(value = sum(pw * stats::dpois(round(y), mu, log = TRUE)), extra = 0),
    `4` = , `11` = {
      disp <- sum(pw * .unit_deviance(fam, y, mu)) / sum(pw)
      list(value = sum(pw * stats::dgamma(y, 1 / disp, scale = mu * disp, log = TRUE)),
           extra = 1)
    },
    `5` = list(value = sum(pw * stats::dnbinom(round(y), size = v$theta, mu = mu, log = TRUE)),
               extra = 0),
    `9` = list(value = sum(pw * (stats::dt((y - mu) / v$sigma, v$nu, log = TRUE) -
                                   log(v$sigma))),
               extra = 0),
    na)
}
