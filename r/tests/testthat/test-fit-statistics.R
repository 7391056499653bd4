# The compiled statistics of a fitted model (linear predictor, effective
# degrees of freedom, deviance, log-likelihood, column scales) against plain R
# computations of the same quantities: R's products and densities, a Gram
# formed in R, and sums over the rows of positive weight.

# Plain R references, written the way the package computed them before.
ylogy_r <- function(y, mu) ifelse(y > 0, y * log(y / mu), 0)
unit_deviance_r <- function(id, y, mu, theta = 1, power = 1.5) {
  switch(as.character(id),
    `0` = , `10` = (y - mu)^2,
    `1` = , `2` = , `13` = 2 * (ylogy_r(y, mu) + ylogy_r(1 - y, 1 - mu)),
    `3` = 2 * (ylogy_r(y, mu) - (y - mu)),
    `4` = , `11` = -2 * (log(ifelse(y == 0, 1, y / mu)) - (y - mu) / mu),
    `5` = 2 * (ylogy_r(y, mu) - (y + theta) * log((y + theta) / (mu + theta))),
    `12` = if (abs(power - 1) < 1e-12) {
      2 * (ylogy_r(y, mu) - (y - mu))
    } else if (abs(power - 2) < 1e-12) {
      -2 * (log(ifelse(y == 0, 1, y / mu)) - (y - mu) / mu)
    } else {
      2 * (pmax(y, 0)^(2 - power) / ((1 - power) * (2 - power)) -
             y * mu^(1 - power) / (1 - power) + mu^(2 - power) / (2 - power))
    })
}
whole_r <- function(x) all(abs(x - round(x)) <= 1e-7 * pmax(1, abs(x)))
log_likelihood_r <- function(id, y, mu, pw, trials = NULL, theta = 1, nu = 4, sigma = 1) {
  keep <- pw > 0
  size <- if (is.null(trials)) rep(1, length(y)) else rep_len(trials, length(y))
  y <- y[keep]; mu <- mu[keep]; pw <- pw[keep]; size <- size[keep]
  switch(as.character(id),
    `0` = , `10` = {
      n <- length(y)
      -(n * (log(2 * pi * sum(pw * (y - mu)^2) / n) + 1) - sum(log(pw))) / 2
    },
    `1` = , `2` = , `13` = {
      m <- if (any(size > 1)) size else pw
      if (!whole_r(m * y) || !whole_r(m)) return(NA_real_)
      sum(pw / m * dbinom(round(m * y), round(m), mu, log = TRUE))
    },
    `3` = if (whole_r(y)) sum(pw * dpois(round(y), mu, log = TRUE)) else NA_real_,
    `5` = if (whole_r(y)) sum(pw * dnbinom(round(y), size = theta, mu = mu, log = TRUE)) else
      NA_real_,
    `4` = , `11` = {
      disp <- sum(pw * unit_deviance_r(id, y, mu)) / sum(pw)
      sum(pw * dgamma(y, 1 / disp, scale = mu * disp, log = TRUE))
    },
    `9` = sum(pw * (dt((y - mu) / sigma, nu, log = TRUE) - log(sigma))),
    NA_real_)
}
edf_r <- function(x, w, ridge, intercept, penalize_intercept) {
  x1 <- if (intercept) cbind(1, as.matrix(x)) else as.matrix(x)
  gram <- crossprod(sqrt(w) * x1)
  penalty <- rep(ridge, ncol(x1))
  if (intercept && !penalize_intercept) penalty[1L] <- 0
  sum(diag(solve(gram + diag(penalty, ncol(x1)), gram)))
}

# Responses and means of one family on glm's scale, n rows.
family_data <- function(id, n, power = 1.5) {
  eta <- seq(-1.2, 1.5, length.out = n)
  switch(as.character(id),
    `0` = , `9` = list(y = eta + sin(7 * seq_len(n)), mu = eta),
    `10` = list(y = exp(eta) + 0.3 * cos(seq_len(n)), mu = exp(eta)),
    `1` = , `2` = list(y = as.numeric(sin(5 * seq_len(n)) > 0), mu = plogis(eta)),
    `13` = list(y = (seq_len(n) %% 4) / 3, mu = plogis(eta), trials = 3),
    `3` = , `5` = , `12` = list(y = as.numeric(seq_len(n) %% 5), mu = exp(eta)),
    `4` = , `11` = list(y = exp(eta + 0.4 * sin(3 * seq_len(n))), mu = exp(eta)))
}

# The same terms summed in the same order in long double, as sum() does: bit
# for bit the R result.
test_that("summed deviances and log-likelihoods agree with R's terms for every family", {
  # 37 rows: not a multiple of any unrolling; 70001: terms computed over threads.
  for (n in c(37L, 70001L)) {
  pw <- rep(c(1, 2.5, 0, 0.5), length.out = n)
  cases <- list(
    list(id = 0L), list(id = 10L), list(id = 1L), list(id = 2L), list(id = 13L),
    list(id = 3L), list(id = 5L, theta = 2.5), list(id = 4L), list(id = 11L),
    list(id = 12L, power = 1.5), list(id = 12L, power = 1), list(id = 12L, power = 2),
    list(id = 9L, nu = 3, sigma = 1.7))
  for (case in cases) {
    id <- case$id
    theta <- if (is.null(case$theta)) 1 else case$theta
    power <- if (is.null(case$power)) 1.5 else case$power
    d <- family_data(id, n, power)
    label <- sprintf("family %d (power %g)", id, power)
    weights <- if (id == 13L) pw * d$trials else pw
    if (id != 9L) {
      keep <- weights > 0
      expected <- sum(weights[keep] * unit_deviance_r(id, d$y, d$mu, theta, power)[keep])
      expect_identical(Tavrix:::tvx_deviance(id, d$y, d$mu, weights, theta, power), expected,
                       label = label)
    }
    trials <- d$trials
    expect_identical(
      Tavrix:::tvx_log_likelihood(id, d$y, d$mu, weights, trials, theta,
                                  if (is.null(case$nu)) NA_real_ else case$nu,
                                  if (is.null(case$sigma)) NA_real_ else case$sigma),
      log_likelihood_r(id, d$y, d$mu, weights, trials, theta,
                       if (is.null(case$nu)) 4 else case$nu,
                       if (is.null(case$sigma)) 1 else case$sigma),
      label = label)
  }
  }
  n <- 37L
  pw <- rep(c(1, 2.5, 0, 0.5), length.out = n)
  # One mean for every row (the null model) is the same as the mean repeated.
  d <- family_data(3L, n)
  expect_identical(Tavrix:::tvx_deviance(3L, d$y, 2.1, pw, NA_real_, NA_real_),
                   Tavrix:::tvx_deviance(3L, d$y, rep(2.1, n), pw, NA_real_, NA_real_))
  # No deviance for the residual models; no likelihood for counts that are not whole.
  expect_identical(Tavrix:::tvx_deviance(6L, d$y, d$mu, pw, NA_real_, NA_real_), NA_real_)
  expect_identical(Tavrix:::tvx_log_likelihood(3L, d$y + 0.5, d$mu, pw, NULL, 1, NA, NA),
                   NA_real_)
  # A row of weight zero does not count, whatever its response.
  odd <- replace(d$y, 3, 0.5)
  expect_false(is.na(Tavrix:::tvx_log_likelihood(3L, odd, d$mu, pw, NULL, 1, NA, NA)))
  b <- family_data(1L, n)
  expect_identical(Tavrix:::tvx_log_likelihood(1L, b$y, b$mu, pw, NULL, NA, NA, NA),
                   NA_real_)  # weights 2.5 are not whole trials
  expect_error(Tavrix:::tvx_deviance(3L, d$y, d$mu[-1], pw, NA_real_, NA_real_),
               "same length")
})

test_that("fitted means and slopes are R's inverse links and their derivatives", {
  # Far tails, zero, NaN and a linear predictor long enough to be split over threads.
  eta <- c(-800, -40, -1e-300, -0, 0, 3e-8, 36.5, 701, 800, NaN,
           seq(-30, 30, length.out = 70001))
  logit <- Tavrix:::tvx_mean_and_slope(eta, 1L)
  expect_identical(logit, list(mean = plogis(eta), slope = dlogis(eta)))
  probit <- Tavrix:::tvx_mean_and_slope(eta, 2L)
  expect_identical(probit, list(mean = pnorm(eta), slope = dnorm(eta)))
  log_link <- Tavrix:::tvx_mean_and_slope(eta, 3L)
  expect_identical(log_link, list(mean = exp(pmin(eta, 700)), slope = exp(pmin(eta, 700))))
  expect_error(Tavrix:::tvx_mean_and_slope(eta, 4L), "link must be")
  # The family helper gives .linkinv and .mu_eta for every link.
  for (fam in list(Tavrix:::tavrix_family("binomial"),
                   Tavrix:::tavrix_family(binomial("probit")),
                   Tavrix:::tavrix_family("poisson"), Tavrix:::tavrix_family("gaussian"),
                   Tavrix:::tavrix_family(Gamma("inverse")))) {
    both <- Tavrix:::.mean_and_slope(fam, eta[-(1:10)])
    expect_identical(both, list(mean = Tavrix:::.linkinv(fam, eta[-(1:10)]),
                                slope = Tavrix:::.mu_eta(fam, eta[-(1:10)])),
                     label = fam$link)
  }
})

test_that("a binomial response is taken as proportions exactly when the plain test says so", {
  plain <- function(y) all(y >= 0 & y <= 1) && any(y != 0 & y != 1)
  cases <- list(c(0, 1, 1, 0), c(0, 0.5, 1), c(0.25, 0.75), c(-0.1, 0.5), c(0, 1.5),
                c(1, 1), c(0, 0), 1L, c(0L, 1L), c(0, 1e-300), c(1 - 1e-16, 1), 2)
  for (y in cases) {
    expect_identical(Tavrix:::.is_proportion(y), plain(y), label = deparse(y))
  }
})

test_that("effective degrees of freedom from the library's Gram match a Gram formed in R", {
  set.seed(11)
  n <- 60
  x <- matrix(rnorm(n * 4) * c(0.5, 1, 3, 10), n, 4, byrow = TRUE)
  x[abs(x) < 0.4] <- 0
  sparse <- Matrix::Matrix(x, sparse = TRUE)
  w <- runif(n, 0.1, 2)
  w[c(2, 9, 30)] <- 0
  for (intercept in c(TRUE, FALSE)) {
    for (penalize in c(FALSE, TRUE)) {
      for (ridge in c(0.01, 1, 100)) {
        expected <- edf_r(x, w, ridge, intercept, penalize)
        label <- sprintf("intercept %s, penalised %s, ridge %g", intercept, penalize, ridge)
        expect_equal(Tavrix:::.effective_df(x, w, ridge, intercept, penalize), expected,
                     tolerance = 1e-11, label = label)
        expect_equal(Tavrix:::.effective_df(sparse, w, ridge, intercept, penalize), expected,
                     tolerance = 1e-11, label = paste("sparse,", label))
      }
    }
  }
  # Equal weights take the library's unscaled rank update.
  expect_equal(Tavrix:::.effective_df(x, rep(2, n), 1, TRUE, FALSE),
               edf_r(x, rep(2, n), 1, TRUE, FALSE), tolerance = 1e-11)
  expect_equal(Tavrix:::.effective_df(x, w, 0, TRUE, FALSE), 5)
  expect_error(Tavrix:::tvx_effective_df(x, w[-1], 1, TRUE, FALSE), "length n")
})

test_that("the linear predictor is R's product plus intercept and offset", {
  set.seed(3)
  x <- matrix(rnorm(45), 15, 3)
  x[abs(x) < 0.5] <- 0
  sparse <- Matrix::Matrix(x, sparse = TRUE)
  beta <- c(0.7, -1, 2, 0.25)
  offset <- seq(-1, 1, length.out = 15)
  expected <- drop(x %*% beta[-1]) + beta[1]
  for (design in list(x, sparse)) {
    expect_equal(Tavrix:::tvx_linear_predictor(design, beta, TRUE, NULL), expected,
                 tolerance = 1e-15)
    expect_equal(Tavrix:::tvx_linear_predictor(design, beta, TRUE, offset), expected + offset,
                 tolerance = 1e-15)
    expect_equal(Tavrix:::tvx_linear_predictor(design, beta[-1], FALSE, NULL),
                 drop(x %*% beta[-1]), tolerance = 1e-15)
  }
  # An intercept-only design and the checks of the arguments.
  expect_identical(Tavrix:::tvx_linear_predictor(matrix(0, 4, 0), 1.5, TRUE, NULL), rep(1.5, 4))
  expect_error(Tavrix:::tvx_linear_predictor(x, beta[-1], TRUE, NULL), "one value per column")
  expect_error(Tavrix:::tvx_linear_predictor(x, beta, TRUE, offset[-1]), "length n")
})

test_that("the column scan finds the largest entry, NaN and Inf in every column", {
  reference <- function(x) {
    x <- as.matrix(x)
    apply(x, 2, function(v) if (anyNA(v)) NaN else if (length(v)) max(abs(v)) else 0)
  }
  set.seed(5)
  # Large enough to split its columns over threads; 1027 rows leave a remainder.
  big <- matrix(rnorm(1027 * 1100), 1027, 1100)
  big[5, 7] <- NaN
  big[1027, 8] <- -Inf
  big[1026, 9] <- NA
  big[3, 10] <- Inf
  big[4, 10] <- NaN
  big[1027, 11] <- -50
  scales <- Tavrix:::tvx_column_scales(big)
  expect_identical(scales, reference(big))
  expect_identical(scales[7:11], c(NaN, Inf, NaN, NaN, 50))
  small <- cbind(c(-3, 1, 2), c(0, 0, 0), c(1, NaN, 2))
  expect_identical(Tavrix:::tvx_column_scales(small), c(3, 0, NaN))
  sparse <- Matrix::Matrix(cbind(small[, 1:2], c(0, -7, 0)), sparse = TRUE)
  expect_identical(Tavrix:::tvx_column_scales(sparse), c(3, 0, 7))
})

test_that("a fit's reported statistics equal the plain R computations", {
  set.seed(21)
  n <- 80
  x <- matrix(rnorm(n * 3), n, 3)
  w <- rep(c(1, 2, 0, 1.5), length.out = n)
  offset <- rnorm(n, sd = 0.2)
  y <- rpois(n, exp(0.3 + x %*% c(0.4, -0.2, 0.1) + offset))
  f <- tavrix.fit(x, y, family = "poisson", ridge = 2, weights = w, offset = offset,
                  control = tavrix.control(relgtol = 1e-12))
  eta <- drop(x %*% f$coefficients[-1]) + f$coefficients[1] + offset
  expect_equal(unname(f$linear.predictors), eta, tolerance = 1e-14)
  keep <- w > 0
  expect_equal(f$deviance, sum(w[keep] * unit_deviance_r(3, y, exp(eta))[keep]),
               tolerance = 1e-13)
  expect_equal(f$edf, edf_r(x, f$weights, 2, TRUE, FALSE), tolerance = 1e-11)
  expect_equal(as.numeric(logLik(f)), log_likelihood_r(3, y, exp(eta), w), tolerance = 1e-13)
  # The working residuals and weights share d mu / d eta.
  expect_equal(unname(f$residuals), (y - exp(eta)) / exp(eta), tolerance = 1e-14)
  expect_equal(unname(f$weights), w * exp(eta), tolerance = 1e-14)
})

test_that("the statistics read x, y, weights and offsets in place and leave them untouched", {
  set.seed(8)
  x <- matrix(rnorm(120), 40, 3)
  sparse <- Matrix::Matrix(x * (abs(x) > 0.5), sparse = TRUE)
  y <- as.numeric(rpois(40, 2))
  w <- rep(c(0, 1, 2.5), length.out = 40)
  offset <- seq(-0.3, 0.3, length.out = 40)
  snapshot <- unserialize(serialize(list(x, sparse, y, w, offset), NULL))
  if (capabilities("profmem")) {
    tracemem(x)
    tracemem(y)
    on.exit({
      untracemem(x)
      untracemem(y)
    })
  }
  copies <- capture.output({
    f <- tavrix.fit(x, y, family = "poisson", ridge = 2, weights = w, offset = offset)
    g <- tavrix.fit(sparse, y, family = "poisson", ridge = 2, weights = w, offset = offset)
  })
  expect_false(any(grepl("tracemem", copies)))
  expect_false(is.na(f$edf) || is.na(g$edf))
  expect_identical(list(x, sparse, y, w, offset), snapshot)
})

test_that("the null deviance beside an offset in closed form equals Fisher scoring", {
  set.seed(4)
  n <- 50
  offset <- rnorm(n, sd = 0.5)
  pw <- rep(c(1, 0, 2, 0.5), length.out = n)
  keep <- pw > 0
  mu <- exp(0.3 + offset)
  cases <- list(
    gaussian = list(fam = Tavrix:::tavrix_family("gaussian"), y = 0.3 + offset + rnorm(n)),
    poisson = list(fam = Tavrix:::tavrix_family("poisson"), y = as.numeric(rpois(n, mu))),
    gamma_log = list(fam = Tavrix:::tavrix_family("gamma"), y = rgamma(n, 2, scale = mu / 2)))
  for (name in names(cases)) {
    fam <- cases[[name]]$fam
    y <- cases[[name]]$y
    mean_y <- sum(pw * y) / sum(pw)
    scoring <- Tavrix:::.null_deviance_scoring(fam, y[keep], pw[keep], offset[keep], mean_y)
    expect_equal(Tavrix:::.null_deviance(fam, y, pw, offset, TRUE), scoring,
                 tolerance = 1e-12, label = name)
    # A fit with only the intercept beside the offset reaches the same deviance.
    f <- tavrix.fit(matrix(0, n, 0), y, family = fam, weights = pw, offset = offset,
                    control = tavrix.control(relgtol = 1e-13, gtol = 1e-12))
    expect_equal(f$null.deviance, f$deviance, tolerance = 1e-9, label = name)
  }
  # No positive count: the Poisson mean tends to zero, left to the scoring.
  zero <- Tavrix:::.null_deviance(Tavrix:::tavrix_family("poisson"), rep(0, n), pw, offset, TRUE)
  expect_true(is.finite(zero) && zero >= 0 && zero < 1e-6)
})
