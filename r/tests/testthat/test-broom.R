# tidy(), glance() and augment() against broom's methods for the same glm fits.

skip_if_not_installed("broom")
skip_if_not_installed("MASS")
tight_control <- tavrix.control(gtol = 1e-10, relgtol = 1e-13)
glm_tight <- glm.control(epsilon = 1e-15, maxit = 200)

broom_pairs <- function() {
  birth <- transform(MASS::birthwt, race = factor(race))
  cars_w <- transform(mtcars, w = rep(c(1, 2, 0.5, 3), 8))
  list(
    list(tavrix(low ~ age + lwt + race + smoke, data = birth, family = binomial,
                control = tight_control),
         glm(low ~ age + lwt + race + smoke, data = birth, family = binomial,
             control = glm_tight)),
    list(tavrix(mpg ~ wt + hp, data = cars_w, weights = w, family = Gamma,
                control = tight_control),
         glm(mpg ~ wt + hp, data = cars_w, weights = w, family = Gamma, control = glm_tight))
  )
}

expect_same_columns <- function(mine, reference, columns, tolerance) {
  for (column in columns) {
    expect_equal(as.numeric(mine[[column]]), as.numeric(reference[[column]]),
                 tolerance = tolerance, label = column)
  }
}

test_that("tidy gives broom's columns and values, with Wald intervals", {
  for (pair in broom_pairs()) {
    for (exponentiate in c(FALSE, TRUE)) {
      mine <- broom::tidy(pair[[1]], conf.int = TRUE, conf.level = 0.9,
                          exponentiate = exponentiate)
      reference <- broom::tidy(pair[[2]], exponentiate = exponentiate)
      expect_identical(names(mine), c(names(reference), "conf.low", "conf.high"))
      expect_identical(mine$term, reference$term)
      expect_same_columns(mine, reference, c("estimate", "std.error", "statistic", "p.value"),
                          1e-6)
      wald <- confint.default(pair[[2]], level = 0.9)
      if (pair[[2]]$family$family != "binomial") {
        half <- qt(0.95, df.residual(pair[[2]])) * sqrt(diag(vcov(pair[[2]])))
        wald <- cbind(coef(pair[[2]]) - half, coef(pair[[2]]) + half)
      }
      if (exponentiate) wald <- exp(wald)
      expect_equal(cbind(mine$conf.low, mine$conf.high), unname(wald), tolerance = 1e-6)
    }
  }
  ridge <- broom::tidy(tavrix(mpg ~ wt + hp, data = mtcars, ridge = 1), conf.int = TRUE)
  expect_true(all(is.na(ridge$std.error)) && all(is.na(ridge$conf.low)))
})

test_that("glance and augment match broom's glm methods", {
  for (pair in broom_pairs()) {
    mine <- broom::glance(pair[[1]])
    reference <- broom::glance(pair[[2]])
    expect_identical(names(mine), names(reference))
    expect_same_columns(mine, reference, names(reference), 1e-8)
    for (type in c("deviance", "pearson")) {
      mine <- broom::augment(pair[[1]], type.residuals = type, type.predict = "response",
                             se_fit = TRUE)
      reference <- broom::augment(pair[[2]], type.residuals = type, type.predict = "response",
                                  se_fit = TRUE)
      expect_identical(names(mine), names(reference))
      expect_same_columns(mine, reference, c(".fitted", ".se.fit", ".resid", ".hat", ".sigma",
                                             ".cooksd"), 1e-6)
      # broom standardises deviance residuals whatever the type; this is
      # rstandard() of the chosen type.
      expect_equal(mine$.std.resid, unname(rstandard(pair[[2]], type = type)),
                   tolerance = 1e-6)
    }
    fresh <- pair[[2]]$model[1:5, ]
    expect_same_columns(broom::augment(pair[[1]], newdata = fresh),
                        broom::augment(pair[[2]], newdata = fresh), ".fitted", 1e-7)
  }
})
