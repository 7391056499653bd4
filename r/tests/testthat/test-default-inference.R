# With the package's defaults, ordinary fits on real data end by the gradient
# test, so that standard errors are reported, and agree with glm's.

test_that("real data sets reach the gradient criterion and get standard errors by default", {
  skip_if_not_installed("MASS")
  skip_if_not_installed("statmod")
  birthwt <- MASS::birthwt
  birthwt$race <- factor(birthwt$race)
  birthwt$kg <- birthwt$bwt / 1000
  pima <- rbind(MASS::Pima.tr, MASS::Pima.te)
  quine <- MASS::quine
  insurance <- MASS::Insurance
  insurance$Age <- factor(insurance$Age, ordered = FALSE)
  insurance$Group <- factor(insurance$Group, ordered = FALSE)
  boston <- MASS::Boston

  cases <- list(
    list(low ~ age + lwt + race + smoke + ptl + ht + ui, birthwt, binomial()),
    list(type ~ (npreg + glu + bp + skin + bmi + ped + age)^2, pima,
         binomial(link = "probit")),
    list(kg ~ age + lwt + race + smoke + ht + ui, birthwt, Gamma(link = "log")),
    list(medv ~ ., boston, Gamma(link = "log")),
    list(Days ~ Eth * Age + Sex * Lrn, quine, MASS::negative.binomial(1.3)),
    list(Claims ~ District + Group + Age + log(Holders), insurance, poisson()),
    list(Claims ~ (District + Group + Age)^2 + log(Holders), insurance,
         MASS::negative.binomial(5)),
    list(Days ~ Eth * Age + Sex * Lrn, quine, statmod::tweedie(1.5, link.power = 0)),
    list(medv ~ . + I(lstat^2) + I(rm^2) + tax:ptratio, boston,
         statmod::tweedie(1.7, link.power = 0))
  )
  for (case in cases) {
    f <- tavrix(case[[1]], data = case[[2]], family = case[[3]])
    label <- paste(case[[3]]$family, case[[3]]$link, deparse(case[[1]], nlines = 1L))
    expect_true(f$info$gradient_converged, label = label)
    expect_identical(f$inference$status, "ok", label = label)
    g <- suppressWarnings(glm(case[[1]], data = case[[2]], family = case[[3]],
                              control = glm.control(epsilon = 1e-13, maxit = 200)))
    dispersion <- if (grepl("Negative Binomial", case[[3]]$family)) 1 else NULL
    se <- sqrt(diag(vcov(f)))
    expect_equal(se, sqrt(diag(vcov(g, dispersion = dispersion))), tolerance = 1e-4,
                 label = label)
  }
})

test_that("the library's own stop rules can end a fit before the gradient test passes", {
  skip_if_not_installed("MASS")
  pima <- rbind(MASS::Pima.tr, MASS::Pima.te)
  f <- tavrix(type ~ (npreg + glu + bp + skin + bmi + ped + age)^2, data = pima,
              family = binomial(link = "probit"), solver = "spectral",
              control = tavrix.control(accept_negligible = TRUE, accept_stalled = TRUE))
  skip_if(f$info$gradient_converged, "the stop rules did not fire on this build")
  expect_true(f$info$converged)
  expect_identical(f$inference$reason, "fit did not satisfy the gradient convergence criterion")
  text <- capture.output(print(summary(f)))
  expect_true(any(grepl("fit did not satisfy the gradient convergence criterion", text,
                        fixed = TRUE)))
})
