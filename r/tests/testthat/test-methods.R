# The S3 methods of "tavrix" fits against what glm, lm and plain computations
# report for the same small models.

tight <- list(control = tavrix.control(gtol = 1e-10, relgtol = 1e-13))
glm_tight <- glm.control(epsilon = 1e-13, maxit = 200)

fit_both <- function(formula, data, family, ...) {
  list(t = do.call(tavrix, c(list(formula, data = data, family = family), tight, list(...))),
       g = glm(formula, data = data, family = family, control = glm_tight))
}

test_that("formula fits: coefficients, fitted values, residuals and likelihoods match glm", {
  cases <- list(
    list(breaks ~ wool * tension, warpbreaks, poisson()),
    list(am ~ wt + hp, mtcars, binomial()),
    list(mpg ~ wt + factor(cyl), mtcars, gaussian()),
    list(mpg ~ wt + hp, mtcars, Gamma(link = "log"))
  )
  for (case in cases) {
    both <- fit_both(case[[1]], case[[2]], case[[3]])
    f <- both$t
    g <- both$g
    label <- paste(case[[3]]$family, deparse(case[[1]]))
    expect_equal(coef(f), coef(g), tolerance = 1e-8, label = label)
    expect_equal(fitted(f), fitted(g), tolerance = 1e-8, label = label)
    for (type in c("deviance", "pearson", "working", "response")) {
      expect_equal(residuals(f, type = type), residuals(g, type = type), tolerance = 1e-7,
                   label = paste(label, type))
    }
    expect_equal(deviance(f), deviance(g), tolerance = 1e-9, label = label)
    expect_equal(logLik(f), logLik(g), tolerance = 1e-9, label = label)
    expect_equal(AIC(f), AIC(g), tolerance = 1e-9, label = label)
    expect_equal(BIC(f), BIC(g), tolerance = 1e-9, label = label)
    expect_identical(nobs(f), nobs(g))
    expect_identical(df.residual(f), df.residual(g))
  }
})

test_that("predict on new data agrees with predict.glm, with standard errors", {
  both <- fit_both(breaks ~ wool + tension, warpbreaks, poisson())
  newdata <- data.frame(wool = c("B", "A", "A"), tension = c("L", "H", "M"))
  for (type in c("link", "response")) {
    mine <- predict(both$t, newdata, type = type, se.fit = TRUE)
    reference <- predict(both$g, newdata, type = type, se.fit = TRUE)
    expect_equal(unname(mine$fit), unname(reference$fit), tolerance = 1e-8)
    expect_equal(unname(mine$se.fit), unname(reference$se.fit), tolerance = 1e-6)
  }
  expect_equal(predict(both$t), predict(both$g), tolerance = 1e-8)
  expect_equal(predict(both$t, type = "response"), fitted(both$g), tolerance = 1e-8)
  expect_equal(predict(both$t, se.fit = TRUE)$se.fit, predict(both$g, se.fit = TRUE)$se.fit,
               tolerance = 1e-6)

  sparse <- do.call(tavrix, c(list(breaks ~ wool + tension, data = warpbreaks,
                                   family = "poisson", sparse = TRUE), tight))
  expect_equal(coef(sparse), coef(both$t), tolerance = 1e-10)
  expect_equal(unname(predict(sparse, newdata)), unname(predict(both$t, newdata)),
               tolerance = 1e-10)
})

test_that("matrix fits predict for dense and sparse new designs", {
  d <- simulate_family(3L, n = 100, p = 3)
  f <- tavrix.fit(d$x, d$y, family = "poisson")
  newx <- matrix(c(0.5, -1, 2, 0, 0.3, 1.5), 2)
  expected <- drop(cbind(1, newx) %*% coef(f))
  expect_equal(unname(predict(f, newx = newx)), expected, tolerance = 1e-12)
  expect_equal(unname(predict(f, newx = as_sparse(newx))), expected, tolerance = 1e-12)
  expect_equal(unname(predict(f, newx = newx, type = "response")), exp(expected),
               tolerance = 1e-12)
  expect_equal(unname(predict(f)), drop(cbind(1, d$x) %*% coef(f)), tolerance = 1e-12)
  expect_error(predict(f, newdata = data.frame(x1 = 1)), "give newx")
  expect_error(predict(f, newx = newx[, 1:2]), "new design has 2 columns, the fit has 3")
})

test_that("vcov and confint: Wald intervals with z or t quantiles", {
  both <- fit_both(breaks ~ wool + tension, warpbreaks, poisson())
  expect_equal(confint(both$t), confint.default(both$g), tolerance = 1e-6)
  expect_equal(confint(both$t, "woolB", level = 0.9),
               confint.default(both$g, "woolB", level = 0.9), tolerance = 1e-6)
  expect_identical(dimnames(vcov(both$t)), list(names(coef(both$g)), names(coef(both$g))))

  linear <- do.call(tavrix, c(list(mpg ~ wt + hp, data = mtcars), tight))
  expect_equal(confint(linear), confint(lm(mpg ~ wt + hp, data = mtcars)), tolerance = 1e-6)
  expect_equal(confint(linear, 2:3), confint(lm(mpg ~ wt + hp, data = mtcars), 2:3),
               tolerance = 1e-6)
})

test_that("summary shows the coefficient table or says why it cannot", {
  poisson_fit <- tavrix(breaks ~ wool + tension, data = warpbreaks, family = "poisson")
  text <- capture.output(print(summary(poisson_fit)))
  expect_true(any(grepl("Std. Error", text, fixed = TRUE)))
  expect_true(any(grepl("Pr(>|z|)", text, fixed = TRUE)))
  expect_true(any(grepl("Dispersion parameter taken to be 1", text, fixed = TRUE)))
  expect_true(any(grepl("^Termination: gradient after [0-9]+ iterations", text)))
  table <- summary(poisson_fit)$coefficients
  g <- glm(breaks ~ wool + tension, data = warpbreaks, family = poisson)
  expect_equal(table, coef(summary(g)), tolerance = 1e-5)

  linear <- summary(tavrix(mpg ~ wt, data = mtcars))
  expect_identical(colnames(linear$coefficients)[3:4], c("t value", "Pr(>|t|)"))
  expect_equal(linear$coefficients, coef(summary(lm(mpg ~ wt, data = mtcars))),
               tolerance = 1e-6)

  reasons <- list(
    list(list(ridge = 1), "ordinary Wald inference is unavailable for ridge-penalized fits"),
    list(list(inference = FALSE), "inference=FALSE"),
    list(list(control = tavrix.control(maxiter = 1)),
         "fit did not satisfy the gradient convergence criterion")
  )
  for (case in reasons) {
    fit <- do.call(tavrix, c(list(breaks ~ wool + tension, data = warpbreaks,
                                  family = "poisson"), case[[1]]))
    text <- c(capture.output(print(summary(fit))), capture.output(print(fit)))
    expect_true(any(grepl(case[[2]], text, fixed = TRUE)), label = case[[2]])
    expect_false(any(grepl("Std. Error", text, fixed = TRUE)))
    expect_error(vcov(fit), case[[2]], fixed = TRUE)
  }
})

test_that("plot draws the convergence trace and needs one", {
  fit <- tavrix(breaks ~ wool + tension, data = warpbreaks, family = "poisson")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(fit), fit)
  untraced <- tavrix(breaks ~ wool + tension, data = warpbreaks, family = "poisson",
                     control = tavrix.control(trace = FALSE))
  expect_null(untraced$trace)
  expect_error(plot(untraced), "refit with control = tavrix.control(trace = TRUE)",
               fixed = TRUE)
})

test_that("responses: factors, logicals, missing rows and binomial counts", {
  numeric <- tavrix(am ~ wt, data = mtcars, family = "binomial")
  as_factor <- tavrix(factor(am, labels = c("manual", "auto")) ~ wt, data = mtcars,
                      family = "binomial")
  as_logical <- tavrix(am == 1 ~ wt, data = mtcars, family = "binomial")
  expect_identical(coef(as_factor), coef(numeric))
  expect_identical(coef(as_logical), coef(numeric))

  holes <- mtcars
  holes$wt[c(3, 9)] <- NA
  f <- tavrix(mpg ~ wt, data = holes)
  expect_identical(nobs(f), 30L)
  expect_false(any(c("Datsun 710", "Merc 230") %in% names(fitted(f))))

  counts <- data.frame(successes = c(3, 5, 8, 2, 9, 4), trials = c(10, 10, 12, 8, 12, 9),
                       dose = c(0.1, 0.5, 1, 0.2, 1.4, 0.6))
  f <- do.call(tavrix, c(list(cbind(successes, trials - successes) ~ dose, data = counts,
                              family = "binomial"), tight))
  g <- glm(cbind(successes, trials - successes) ~ dose, data = counts, family = binomial,
           control = glm_tight)
  expect_equal(fitted(f), fitted(g), tolerance = 1e-8)
  for (type in c("deviance", "pearson", "working", "response")) {
    expect_equal(residuals(f, type = type), residuals(g, type = type), tolerance = 1e-7)
  }
  expect_equal(logLik(f), logLik(g), tolerance = 1e-9)
})

test_that("families without a counterpart are refused with a clear error", {
  x <- small_x()
  y <- abs(small_y()) + 0.1
  cases <- list(
    list(inverse.gaussian(), "family 'inverse.gaussian' with link '1/mu^2' has no counterpart"),
    list(quasipoisson(link = "identity"),
         "family 'quasipoisson' with link 'identity' has no counterpart"),
    list(binomial(link = "cloglog"), "family 'binomial' with link 'cloglog' has no counterpart"),
    list(poisson(link = "identity"), "family 'poisson' with link 'identity' has no counterpart"),
    list(Gamma(link = "identity"), "family 'Gamma' with link 'identity' has no counterpart"),
    list("inverse.gaussian", "family 'inverse.gaussian' has no counterpart"),
    list("Poisson", "unknown family 'Poisson'"),
    list(42, "family must be a family name")
  )
  if (requireNamespace("statmod", quietly = TRUE)) {
    cases <- c(cases, list(list(statmod::tweedie(1.5, link.power = 1),
                                "family 'Tweedie' with link 'mu^1' has no counterpart")))
  }
  for (case in cases) {
    expect_error(tavrix.fit(x, y, family = case[[1]]), case[[2]], fixed = TRUE)
  }
  expect_error(tavrix.fit(x, cbind(c(1, 0, 1, 1, 0, 1, 0, 1), 1), family = binomial("probit")),
               "need the binomial family with logit link", fixed = TRUE)
  expect_error(tavrix.fit(x, y, family = "gaussian", theta = 2),
               "unknown parameter for family: theta", fixed = TRUE)
  if (requireNamespace("MASS", quietly = TRUE)) {
    expect_error(tavrix.fit(x, round(y), family = MASS::negative.binomial(2), theta = 3),
                 "'theta' is given both by the family and as an argument", fixed = TRUE)
  }
})

test_that("family parameters given as arguments reach the fit", {
  d <- simulate_family(5L, n = 150, p = 2)
  by_name <- tavrix.fit(d$x, d$y, family = "negative.binomial", theta = 2)
  expect_identical(coef(by_name),
                   coef(tavrix.fit(d$x, d$y, family = MASS::negative.binomial(2))))
  expect_false(isTRUE(all.equal(coef(by_name),
                                coef(tavrix.fit(d$x, d$y, family = "negative.binomial")))))
  expect_identical(Tavrix:::.format_family(by_name$family),
                   "negative.binomial (link: log, theta = 2)")
  median_fit <- tavrix.fit(d$x, d$y, family = "quantile", tau = 0.5, smoothing = 0.01)
  expect_identical(median_fit$inference$cov_type, "sandwich")
})

test_that("intercept-only and no-intercept formulas", {
  only <- tavrix(mpg ~ 1, data = mtcars)
  expect_named(coef(only), "(Intercept)")
  expect_equal(unname(coef(only)), mean(mtcars$mpg), tolerance = 1e-10)
  expect_equal(unname(vcov(only)[1, 1]), var(mtcars$mpg) / 32, tolerance = 1e-8)
  expect_equal(unname(predict(only, data.frame(row = 1:2))), rep(mean(mtcars$mpg), 2),
               tolerance = 1e-10)
  through_origin <- tavrix(mpg ~ 0 + wt + hp, data = mtcars,
                           control = tavrix.control(gtol = 1e-10, relgtol = 1e-14))
  reference <- lm(mpg ~ 0 + wt + hp, data = mtcars)
  expect_equal(coef(through_origin), coef(reference), tolerance = 1e-9)
  expect_equal(vcov(through_origin), vcov(reference), tolerance = 1e-7)
})
