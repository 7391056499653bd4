# Coefficients and covariances against stats::glm (fitted to convergence, as
# its default test stops early for non-canonical links) and sandwich::vcovHC,
# on dense and sparse designs.

tight <- list(control = tavrix.control(gtol = 1e-10, relgtol = 1e-13))
glm_tight <- glm.control(epsilon = 1e-15, maxit = 200)

# family id, tavrix family argument, glm family, extra glm arguments
glm_cases <- function() {
  cases <- list(
    list(0L, "gaussian", gaussian()),
    list(1L, "binomial", binomial()),
    list(2L, binomial(link = "probit"), binomial(link = "probit")),
    list(3L, poisson(), poisson()),
    list(4L, Gamma(link = "log"), Gamma(link = "log")),
    list(10L, gaussian(link = "log"), gaussian(link = "log")),
    list(11L, Gamma(), Gamma())
  )
  if (requireNamespace("MASS", quietly = TRUE)) {
    cases <- c(cases, list(list(5L, MASS::negative.binomial(2), MASS::negative.binomial(2))))
  }
  if (requireNamespace("statmod", quietly = TRUE)) {
    cases <- c(cases, list(list(12L, statmod::tweedie(1.5, link.power = 0),
                                statmod::tweedie(1.5, link.power = 0))))
  }
  cases
}

fit_glm <- function(x, y, family) {
  # Start non-canonical fits from the same place glm would reach anyway.
  start <- if (family$link %in% c("log", "inverse")) {
    c(family$linkfun(mean(y)), rep(0, ncol(x)))
  }
  suppressWarnings(glm(y ~ x, family = family, control = glm_tight, start = start))
}

test_that("coefficients and model covariance agree with glm for every family with a counterpart", {
  for (case in glm_cases()) {
    d <- simulate_family(case[[1]], n = 300, p = 3, seed = 20 + case[[1]])
    g <- fit_glm(d$x, d$y, case[[3]])
    expect_true(g$converged)
    # glm estimates a dispersion for every family but binomial and Poisson;
    # the negative binomial here has a known theta and none.
    reference_cov <- if (case[[1]] == 5L) vcov(g, dispersion = 1) else vcov(g)
    for (design in list(d$x, as_sparse(d$x))) {
      f <- do.call(tavrix.fit, c(list(design, d$y, family = case[[2]]), tight))
      label <- paste("family", case[[1]], class(design)[1])
      expect_identical(f$family_id, case[[1]], label = label)
      expect_true(f$info$gradient_converged, label = label)
      expect_equal(unname(coef(f)), unname(coef(g)), tolerance = 1e-8, label = label)
      expect_equal(unname(vcov(f)), unname(reference_cov), tolerance = 1e-6, label = label)
    }
  }
})

test_that("binomial counts with trials agree with glm on a two-column response", {
  set.seed(5)
  x <- matrix(rnorm(240), 80)
  trials <- sample(1:12, 80, replace = TRUE)
  successes <- rbinom(80, trials, plogis(0.2 + x %*% c(0.5, -0.4, 0.1)))
  response <- cbind(successes, trials - successes)
  g <- glm(response ~ x, family = binomial, control = glm_tight)
  for (design in list(x, as_sparse(x))) {
    f <- do.call(tavrix.fit, c(list(design, response, family = "binomial"), tight))
    expect_identical(f$family_id, 13L)
    expect_equal(unname(coef(f)), unname(coef(g)), tolerance = 1e-8)
    expect_equal(unname(vcov(f)), unname(vcov(g)), tolerance = 1e-6)
    robust <- do.call(tavrix.fit, c(list(design, response, family = "binomial",
                                          cov_type = "sandwich"), tight))
    expect_equal(unname(vcov(robust)), unname(sandwich::vcovHC(g, type = "HC1")),
                 tolerance = 1e-6)
  }
  same <- do.call(tavrix.fit, c(list(x, successes, family = "binomial", trials = trials), tight))
  expect_equal(coef(same), coef(do.call(tavrix.fit, c(list(x, response, family = "binomial"),
                                                      tight))))
})

test_that("sandwich covariance agrees with vcovHC(type = 'HC1') for canonical families", {
  skip_if_not_installed("sandwich")
  for (id in c(0L, 1L, 3L)) {
    d <- simulate_family(id, n = 250, p = 3, seed = 40 + id)
    family <- list(`0` = gaussian(), `1` = binomial(), `3` = poisson())[[as.character(id)]]
    g <- fit_glm(d$x, d$y, family)
    reference <- sandwich::vcovHC(g, type = "HC1")
    for (design in list(d$x, as_sparse(d$x))) {
      f <- do.call(tavrix.fit, c(list(design, d$y, family = family, cov_type = "sandwich"),
                                 tight))
      expect_identical(f$inference$cov_type, "sandwich")
      expect_equal(unname(vcov(f)), unname(reference), tolerance = 1e-6,
                   label = paste("family", id, class(design)[1]))
    }
  }
})
