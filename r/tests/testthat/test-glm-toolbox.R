# Prior weights, offsets, proportions, quasi families and glm's family names,
# against glm() (and sandwich::vcovHC for the robust covariance) on real data.

skip_if_not_installed("MASS")
tight_control <- tavrix.control(gtol = 1e-10, relgtol = 1e-13)
glm_tight <- glm.control(epsilon = 1e-15, maxit = 200)

esoph_prop <- transform(esoph, p = ncases / (ncases + ncontrols), n = ncases + ncontrols)
quine_w <- transform(MASS::quine, w = rep(c(1, 2, 3), length.out = nrow(MASS::quine)))
cars_w <- transform(mtcars, w = rep(c(1, 2, 0.5, 3), 8))
breaks_w <- transform(warpbreaks, w = rep(1:3, 18))

# label, formula, data, family, weights column, dispersion glm's summary should use
agreement_cases <- list(
  list("Poisson with offset", Claims ~ District + Group + Age + offset(log(Holders)),
       MASS::Insurance, poisson(), NULL, NULL),
  list("binomial counts", cbind(ncases, ncontrols) ~ agegp + tobgp, esoph, binomial(),
       NULL, NULL),
  list("binomial proportions", p ~ agegp + tobgp, esoph_prop, binomial(), "n", NULL),
  list("weighted Gaussian", mpg ~ wt + hp, cars_w, gaussian(), "w", NULL),
  list("weighted Gamma", mpg ~ wt + hp, cars_w, Gamma(), "w", NULL),
  list("weighted negative binomial", Days ~ Eth + Sex + Age + Lrn, quine_w,
       MASS::negative.binomial(1.5), "w", 1),
  list("weighted quasipoisson", breaks ~ wool + tension, breaks_w, quasipoisson(), "w", NULL),
  list("quasibinomial counts", cbind(ncases, ncontrols) ~ agegp + alcgp, esoph,
       quasibinomial(), NULL, NULL)
)

fit_pair <- function(case, ...) {
  data <- case[[3]]
  data$.w <- if (is.null(case[[5]])) 1 else data[[case[[5]]]]
  list(t = tavrix(case[[2]], data = data, family = case[[4]], weights = .w,
                  control = tight_control, ...),
       g = glm(case[[2]], data = data, family = case[[4]], weights = .w, control = glm_tight))
}

test_that("weighted and offset fits agree with glm in every reported quantity", {
  for (case in agreement_cases) {
    both <- fit_pair(case)
    f <- both$t
    g <- both$g
    label <- case[[1]]
    expect_equal(coef(f), coef(g), tolerance = 1e-7, label = label)
    expect_equal(sqrt(diag(vcov(f))), sqrt(diag(vcov(g, dispersion = case[[6]]))),
                 tolerance = 1e-6, label = label)
    expect_equal(summary(f)$coefficients, summary(g, dispersion = case[[6]])$coefficients,
                 tolerance = 1e-6, label = label)
    expect_equal(deviance(f), deviance(g), tolerance = 1e-8, label = label)
    expect_equal(f$null.deviance, g$null.deviance, tolerance = 1e-8, label = label)
    expect_equal(logLik(f), logLik(g), tolerance = 1e-8, label = label)
    expect_equal(AIC(f), AIC(g), tolerance = 1e-8, label = label)
    expect_equal(df.residual(f), df.residual(g), label = label)
    expect_identical(nobs(f), nobs(g), label = label)
    expect_equal(fitted(f), fitted(g), tolerance = 1e-7, label = label)
    expect_equal(weights(f), weights(g), tolerance = 1e-12, label = label)
    expect_equal(weights(f, "working"), weights(g, "working"), tolerance = 1e-6, label = label)
    for (type in c("deviance", "pearson", "working", "response")) {
      expect_equal(residuals(f, type), residuals(g, type), tolerance = 1e-6,
                   label = paste(label, type))
    }
  }
})

test_that("robust covariance with weights and offsets matches vcovHC(type = 'HC1')", {
  skip_if_not_installed("sandwich")
  # vcovHC scales glm's negative binomial and quasi fits by an estimated
  # dispersion that their score does not carry; those are left out.
  for (case in agreement_cases[1:5]) {
    both <- fit_pair(case, cov_type = "sandwich")
    expect_equal(vcov(both$t), sandwich::vcovHC(both$g, type = "HC1"), tolerance = 1e-6,
                 label = case[[1]])
  }
})

test_that("zero weights drop a row from the fit and from the residual degrees of freedom", {
  dropped <- c(3, 8, 20)
  for (family in list(gaussian(), Gamma(link = "log"), poisson())) {
    data <- transform(mtcars, w = ifelse(seq_len(32) %in% dropped, 0, rep(c(1, 2), 16)))
    f <- tavrix(carb ~ wt + hp, data = data, weights = w, family = family,
                control = tight_control)
    g <- glm(carb ~ wt + hp, data = data[-dropped, ], weights = w, family = family,
             control = glm_tight)
    label <- family$family
    expect_equal(coef(f), coef(g), tolerance = 1e-7, label = label)
    expect_equal(vcov(f), vcov(g), tolerance = 1e-6, label = label)
    expect_equal(c(deviance(f), AIC(f)), c(deviance(g), AIC(g)), tolerance = 1e-8,
                 label = label)
    expect_equal(c(df.residual(f), nobs(f)), c(df.residual(g), nobs(g)))
    expect_equal(unname(residuals(f, "pearson")[dropped]), c(0, 0, 0))
    expect_equal(unname(residuals(f, "deviance")[dropped]), c(0, 0, 0))
    # The dropped rows are still predicted.
    expect_equal(unname(fitted(f)[dropped]),
                 unname(predict(g, data[dropped, ], type = "response")), tolerance = 1e-7)
  }
})

test_that("predictions on new data evaluate formula offsets and offset arguments", {
  ins <- MASS::Insurance
  fresh <- ins[c(2, 9, 40), ]
  fresh$Holders <- fresh$Holders * c(2, 0.5, 3)
  cases <- list(
    list(Claims ~ District + Group + offset(log(Holders)), NULL),
    list(Claims ~ District + Group, quote(log(Holders)))
  )
  for (case in cases) {
    f <- eval(bquote(tavrix(.(case[[1]]), data = ins, family = "poisson",
                            offset = .(case[[2]]), control = tight_control)))
    g <- eval(bquote(glm(.(case[[1]]), data = ins, family = poisson, offset = .(case[[2]]),
                         control = glm_tight)))
    expect_equal(coef(f), coef(g), tolerance = 1e-7)
    for (type in c("link", "response")) {
      mine <- predict(f, fresh, type = type, se.fit = TRUE)
      reference <- predict(g, fresh, type = type, se.fit = TRUE)
      expect_equal(mine$fit, reference$fit, tolerance = 1e-7)
      expect_equal(mine$se.fit, reference$se.fit, tolerance = 1e-6)
    }
  }
  # An offset given to predict() replaces the fit's offset argument.
  f <- tavrix(Claims ~ District, data = ins, family = "poisson", offset = log(Holders),
              control = tight_control)
  expect_equal(predict(f, fresh, offset = rep(0, 3)) + log(fresh$Holders),
               predict(f, fresh), tolerance = 1e-12)
})

test_that("matrix fits take weights and offsets, and predict needs the new rows' offset", {
  ins <- MASS::Insurance
  x <- model.matrix(~ District + Group, ins)[, -1]
  w <- rep(c(1, 0.5, 2), length.out = nrow(ins))
  f <- tavrix.fit(x, ins$Claims, family = "poisson", weights = w, offset = log(ins$Holders),
                  control = tight_control)
  g <- glm.fit(cbind(1, x), ins$Claims, weights = w, offset = log(ins$Holders),
               family = poisson(), control = glm_tight)
  expect_equal(unname(coef(f)), unname(coef(g)), tolerance = 1e-7)
  expect_equal(deviance(f), g$deviance, tolerance = 1e-8)
  expect_equal(unname(predict(f, newx = x[1:4, ], offset = log(ins$Holders[1:4]))),
               unname(g$linear.predictors[1:4]), tolerance = 1e-7)
  expect_error(predict(f, newx = x[1:4, ]), "offset")
  for (bad in list(list(weights = -w, "nonnegative"), list(weights = w[-1], "one value"),
                   list(offset = c(NA, log(ins$Holders[-1])), "finite"),
                   list(weights = rep(0, nrow(ins)), "positive"))) {
    args <- c(list(x, ins$Claims, family = "poisson"), bad[-length(bad)])
    expect_error(do.call(tavrix.fit, args), bad[[length(bad)]])
  }
})

test_that("weights of one are the unweighted fit, and weighted fits are deterministic", {
  x <- as.matrix(mtcars[, c("wt", "hp")])
  plain <- tavrix.fit(x, mtcars$carb, family = "poisson", control = tight_control)
  ones <- tavrix.fit(x, mtcars$carb, family = "poisson", weights = rep(1, 32),
                     control = tight_control)
  expect_equal(coef(ones), coef(plain), tolerance = 1e-10)
  expect_equal(vcov(ones), vcov(plain), tolerance = 1e-8)
  w <- rep(c(0.3, 2), 16)
  first <- tavrix.fit(x, mtcars$carb, family = "poisson", weights = w, offset = w / 10)
  again <- tavrix.fit(x, mtcars$carb, family = "poisson", weights = w, offset = w / 10)
  first$call <- again$call <- NULL
  expect_identical(first, again)
})

test_that("na.exclude pads residuals, fitted values and predictions as glm does", {
  f <- tavrix(Ozone ~ Solar.R + Wind, data = airquality, family = "poisson",
              na.action = na.exclude, control = tight_control)
  g <- glm(Ozone ~ Solar.R + Wind, data = airquality, family = poisson,
           na.action = na.exclude, control = glm_tight)
  expect_equal(fitted(f), fitted(g), tolerance = 1e-7)
  expect_equal(predict(f), predict(g), tolerance = 1e-7)
  expect_equal(predict(f, se.fit = TRUE)$se.fit, predict(g, se.fit = TRUE)$se.fit,
               tolerance = 1e-6)
  for (type in c("deviance", "pearson", "working", "response")) {
    expect_equal(residuals(f, type), residuals(g, type), tolerance = 1e-6)
  }
  expect_equal(weights(f, "working"), weights(g, "working"), tolerance = 1e-6)
  expect_length(residuals(f), nrow(airquality))
})

test_that("partial residuals and term predictions match glm", {
  both <- fit_pair(agreement_cases[[4]])
  expect_equal(predict(both$t, type = "terms"), predict(both$g, type = "terms"),
               tolerance = 1e-7)
  expect_equal(residuals(both$t, "partial"), residuals(both$g, "partial"), tolerance = 1e-6)
})

test_that("family names mean what glm means by them", {
  data <- transform(mtcars, count = carb, binary = am, share = (gear - 2) / 3)
  # name, formula, glm family
  cases <- list(
    list("gaussian", mpg ~ wt, gaussian()),
    list("binomial", binary ~ wt, binomial()),
    list("poisson", count ~ wt, poisson()),
    list("Gamma", mpg ~ wt, Gamma()),
    list("quasipoisson", count ~ wt, quasipoisson()),
    list("quasibinomial", share ~ wt, quasibinomial())
  )
  for (case in cases) {
    f <- suppressWarnings(tavrix(case[[2]], data = data, family = case[[1]],
                                 control = tight_control))
    g <- suppressWarnings(glm(case[[2]], data = data, family = case[[1]], control = glm_tight))
    expect_identical(c(f$family$family, f$family$link), c(g$family$family, g$family$link),
                     label = case[[1]])
    expect_equal(coef(f), coef(g), tolerance = 1e-7, label = case[[1]])
    expect_equal(vcov(f), vcov(g), tolerance = 1e-6, label = case[[1]])
  }
  expect_identical(tavrix(mpg ~ wt, data = mtcars, family = "gamma")$family$link, "log")
  for (name in c("inverse.gaussian", "quasi")) {
    expect_error(tavrix(mpg ~ wt, data = mtcars, family = name), "no counterpart")
  }
  expect_error(tavrix(share ~ wt, data = data, family = binomial(link = "probit")),
               "proportions")
})

test_that("quasi families report no likelihood and t tests", {
  both <- fit_pair(agreement_cases[[7]])
  expect_true(is.na(AIC(both$t)))
  expect_true(is.na(logLik(both$t)))
  expect_identical(colnames(summary(both$t)$coefficients)[3:4], c("t value", "Pr(>|t|)"))
  expect_equal(summary(both$t)$dispersion, summary(both$g)$dispersion, tolerance = 1e-8)
  se <- sqrt(diag(vcov(both$g)))
  half <- qt(0.975, df.residual(both$g)) * se
  expect_equal(unname(confint(both$t)), unname(cbind(coef(both$g) - half, coef(both$g) + half)),
               tolerance = 1e-6)
})
