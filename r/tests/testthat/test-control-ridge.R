# tavrix.control() and the settings it took over, the effective degrees of
# freedom of ridge fits, and the condition an interrupted fit raises.

test_that("settings given the old way still work, with one warning per setting", {
  rm(list = ls(Tavrix:::.warned_settings), envir = Tavrix:::.warned_settings)
  x <- as.matrix(mtcars[, c("wt", "hp")])
  reference <- tavrix.fit(x, mtcars$mpg, control = tavrix.control(gtol = 1e-11, maxiter = 50))
  expect_warning(old <- tavrix.fit(x, mtcars$mpg, gtol = 1e-11, maxiter = 50),
                 "control = tavrix.control\\(gtol = ..., maxiter = ...\\)")
  expect_identical(coef(old), coef(reference))
  expect_no_warning(tavrix.fit(x, mtcars$mpg, gtol = 1e-11))
  expect_warning(tavrix(mpg ~ wt, data = mtcars, relgtol = 1e-12), "relgtol")
  expect_identical(tavrix(mpg ~ wt, data = mtcars, ridge = 2)$ridge, 2)
})

test_that("bad settings get clear errors", {
  x <- as.matrix(mtcars[, c("wt", "hp")])
  cases <- list(
    list(quote(tavrix.control(maxiter = 0)), "'maxiter' must be a single whole number"),
    list(quote(tavrix.control(gtol = -1)), "'gtol' must be"),
    list(quote(tavrix.control(rank = 1.5)), "'rank' must be"),
    list(quote(tavrix.control(nesterov = NA)), "'nesterov' must be TRUE or FALSE"),
    list(quote(tavrix.fit(x, mtcars$mpg, tolerance = 1)), "unused argument tolerance"),
    list(quote(tavrix.fit(x, mtcars$mpg, control = list(speed = 1))),
         "unknown control setting: speed"),
    list(quote(tavrix.fit(x, mtcars$mpg, control = 3)), "tavrix.control")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]]))
})

# Trace of the ridge hat matrix through the centred design's singular values
# (an unpenalised intercept is the mean) or the explicit n x n hat matrix.
edf_by_svd <- function(x, ridge) {
  d <- svd(scale(x, scale = FALSE))$d
  1 + sum(d^2 / (d^2 + ridge))
}
edf_by_hat <- function(x, w, ridge, penalize_intercept) {
  x1 <- cbind(1, x)
  penalty <- diag(c(if (penalize_intercept) ridge else 0, rep(ridge, ncol(x))))
  hat <- sqrt(w) * x1 %*% solve(crossprod(sqrt(w) * x1) + penalty, t(sqrt(w) * x1))
  sum(diag(hat))
}

test_that("ridge fits count effective degrees of freedom in df and AIC", {
  x <- scale(as.matrix(mtcars[, c("wt", "hp", "disp", "drat", "qsec")]))
  control <- tavrix.control(gtol = 1e-11, relgtol = 1e-14)
  for (ridge in c(0.5, 5, 50)) {
    f <- tavrix.fit(x, mtcars$mpg, ridge = ridge, control = control)
    expect_equal(f$edf, edf_by_svd(x, ridge), tolerance = 1e-10)
    expect_equal(df.residual(f), 32 - edf_by_svd(x, ridge), tolerance = 1e-10)
    dev <- deviance(f)
    expect_equal(AIC(f), 32 * (log(2 * pi * dev / 32) + 1) + 2 * (f$edf + 1), tolerance = 1e-10)
    sparse <- tavrix.fit(Matrix::Matrix(x, sparse = TRUE), mtcars$mpg, ridge = ridge,
                         control = control)
    expect_equal(sparse$edf, f$edf, tolerance = 1e-8)
  }
  w <- rep(c(1, 2, 0.5, 0), 8)
  for (penalize_intercept in c(FALSE, TRUE)) {
    f <- tavrix.fit(x, mtcars$carb, family = "poisson", ridge = 3, weights = w,
                    penalize_intercept = penalize_intercept, control = control)
    expected <- edf_by_hat(x, f$weights, 3, penalize_intercept)
    expect_equal(f$edf, expected, tolerance = 1e-10)
    # The weighted Gram summed over row blocks of any size.
    for (design in list(x, Matrix::Matrix(x, sparse = TRUE))) {
      expect_equal(Tavrix:::.effective_df(design, f$weights, 3, TRUE, penalize_intercept,
                                          block = 7L), expected, tolerance = 1e-10)
    }
    expect_equal(df.residual(f), 24 - expected, tolerance = 1e-10)
    expect_equal(AIC(f), -2 * sum(w * dpois(mtcars$carb, fitted(f), log = TRUE)) + 2 * expected,
                 tolerance = 1e-10)
  }
  expect_output(print(summary(tavrix(mpg ~ wt + hp, data = mtcars, ridge = 5))),
                "Effective degrees of freedom")
  # Beyond inference_max_p the trace is not formed.
  big <- tavrix.fit(x, mtcars$mpg, ridge = 1, control = tavrix.control(inference_max_p = 3))
  expect_true(is.na(big$edf) && is.na(AIC(big)))
})

test_that("an interrupted fit raises an interrupt condition", {
  caught <- tryCatch(Tavrix:::.signal_interrupted(), interrupt = function(c) c)
  expect_s3_class(caught, c("tavrix_interrupted", "interrupt", "condition"), exact = TRUE)
  expect_identical(conditionMessage(caught), "interrupted")
})
