# Unit deviances and log-likelihoods, written to agree with what glm reports
# for the same family and prior weights, so that deviance(), logLik() and
# AIC() compare. Responses are on glm's scale (proportions for binomial
# counts, whose trials are part of the prior weights); rows of weight zero
# contribute nothing.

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
# trials are glm's binomial sizes (1 for 0/1 and proportion responses). One
# compiled pass over the rows of positive weight with R's own densities:
# Gaussian and Gaussian-log, binomial (as glm: counts out of the trials when
# any exceed one, else the weights are the trials), Poisson and negative
# binomial (whole counts only), Gamma (dispersion the mean unit deviance) and
# Student t.
.log_likelihood <- function(fam, y, mu, pw, trials) {
  if (isTRUE(fam$quasi)) return(list(value = NA_real_, extra = 0))
  v <- fam$values
  param <- function(key) if (is.null(v[[key]])) NA_real_ else as.numeric(v[[key]])
  value <- tvx_log_likelihood(fam$id, as.numeric(y), as.numeric(mu), as.numeric(pw),
                              if (is.null(trials)) NULL else as.numeric(trials),
                              param("theta"), param("nu"), param("sigma"))
  list(value = value, extra = if (fam$id %in% c(0L, 4L, 10L, 11L)) 1 else 0)
}
