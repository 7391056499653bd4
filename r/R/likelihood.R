# Unit deviances and log-likelihoods, written to agree with what glm reports
# for the same family, so that deviance(), logLik() and AIC() compare.

.is_whole <- function(x) all(abs(x - round(x)) <= 1e-7 * pmax(1, abs(x)))

.ylogy <- function(y, mu) ifelse(y > 0, y * log(y / mu), 0)

# Unit deviance of every observation; NULL for the residual models.
.unit_deviance <- function(fam, y, mu, trials) {
  v <- fam$values
  switch(as.character(fam$id),
    `0` = , `10` = (y - mu)^2,
    `1` = , `2` = -2 * ifelse(y > 0, log(mu), log1p(-mu)),
    `13` = {
      p <- y / trials
      2 * trials * (.ylogy(p, mu) + .ylogy(1 - p, 1 - mu))
    },
    `3` = 2 * (.ylogy(y, mu) - (y - mu)),
    `4` = , `11` = 2 * (-log(y / mu) + (y - mu) / mu),
    `5` = 2 * (.ylogy(y, mu) - (y + v$theta) * log((y + v$theta) / (mu + v$theta))),
    `12` = {
      p <- v$power
      if (abs(p - 1) < 1e-12) {
        2 * (.ylogy(y, mu) - (y - mu))
      } else if (abs(p - 2) < 1e-12) {
        2 * (-log(y / mu) + (y - mu) / mu)
      } else {
        2 * (pmax(y, 0)^(2 - p) / ((1 - p) * (2 - p)) - y * mu^(1 - p) / (1 - p) +
               mu^(2 - p) / (2 - p))
      }
    },
    NULL)
}

# Log-likelihood at the fitted means with its degrees of freedom, or NA where
# the family defines none or the data do not allow one.
.log_likelihood <- function(fam, y, mu, trials, k) {
  v <- fam$values
  n <- length(y)
  na <- list(value = NA_real_, df = k)
  id <- fam$id
  if (id %in% c(1L, 2L, 3L, 5L, 13L) && !.is_whole(y)) return(na)
  if (id == 13L && !.is_whole(trials)) return(na)
  switch(as.character(id),
    `0` = , `10` = {
      s2 <- sum((y - mu)^2) / n
      list(value = -n / 2 * (log(2 * pi * s2) + 1), df = k + 1)
    },
    `1` = , `2` = list(value = sum(stats::dbinom(y, 1, mu, log = TRUE)), df = k),
    `13` = list(value = sum(stats::dbinom(round(y), round(trials), mu, log = TRUE)), df = k),
    `3` = list(value = sum(stats::dpois(round(y), mu, log = TRUE)), df = k),
    `4` = , `11` = {
      disp <- sum(.unit_deviance(fam, y, mu, trials)) / n
      list(value = sum(stats::dgamma(y, 1 / disp, scale = mu * disp, log = TRUE)), df = k + 1)
    },
    `5` = list(value = sum(stats::dnbinom(round(y), size = v$theta, mu = mu, log = TRUE)),
               df = k),
    `9` = list(value = sum(stats::dt((y - mu) / v$sigma, v$nu, log = TRUE) - log(v$sigma)),
               df = k),
    na)
}
