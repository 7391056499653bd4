# Analysis of deviance, term deletions, step(), update() and the model
# accessors, against glm's on MASS::birthwt and a weighted Gaussian model.

skip_if_not_installed("MASS")
tight_control <- tavrix.control(gtol = 1e-10, relgtol = 1e-13)
glm_tight <- glm.control(epsilon = 1e-15, maxit = 200)

birth <- within(MASS::birthwt, {
  race <- factor(race, labels = c("white", "black", "other"))
  ptd <- factor(ptl > 0)
  ftv <- factor(pmin(ftv, 2))
})
birth_formula <- low ~ age + lwt + race + smoke + ptd + ht + ui + ftv
cars_w <- transform(mtcars, w = rep(c(1, 2, 0.5, 3), 8))

# label, tavrix fit, glm fit, tests to compare
model_pairs <- function() {
  list(
    list("binomial birthwt",
         tavrix(birth_formula, data = birth, family = binomial, control = tight_control),
         glm(birth_formula, data = birth, family = binomial, control = glm_tight),
         c("Chisq", "LRT", "Cp")),
    list("weighted Gaussian",
         tavrix(mpg ~ wt + hp + factor(cyl) + qsec, data = cars_w, weights = w,
                control = tight_control),
         glm(mpg ~ wt + hp + factor(cyl) + qsec, data = cars_w, weights = w,
             control = glm_tight),
         c("Chisq", "F", "Cp")),
    list("Poisson with offset",
         tavrix(Claims ~ District + Group + Age + offset(log(Holders)), data = MASS::Insurance,
                family = poisson, control = tight_control),
         glm(Claims ~ District + Group + Age + offset(log(Holders)), data = MASS::Insurance,
             family = poisson, control = glm_tight),
         c("Chisq", "Cp"))
  )
}

# Two anova tables with the same rows, columns and values.
expect_same_table <- function(mine, reference, label) {
  expect_identical(dimnames(mine), dimnames(reference), label = label)
  expect_equal(as.matrix(as.data.frame(mine)), as.matrix(as.data.frame(reference)),
               tolerance = 1e-6, label = label)
}

test_that("sequential analysis of deviance matches anova.glm for every test", {
  for (pair in model_pairs()) {
    expect_same_table(anova(pair[[2]]), anova(pair[[3]]), pair[[1]])
    for (test in pair[[4]]) {
      expect_same_table(anova(pair[[2]], test = test), anova(pair[[3]], test = test),
                        paste(pair[[1]], test))
    }
  }
  pair <- model_pairs()[[1]]
  expect_warning(anova(pair[[2]], test = "F"), "inappropriate")
  expect_error(anova(pair[[2]], test = "Rao"), "not available")
})

test_that("nested fits compare as in anova.glm", {
  for (pair in model_pairs()) {
    smaller_t <- update(pair[[2]], . ~ . - wt - lwt - District)
    smaller_g <- update(pair[[3]], . ~ . - wt - lwt - District)
    expect_equal(coef(smaller_t), coef(smaller_g), tolerance = 1e-7, label = pair[[1]])
    for (test in pair[[4]]) {
      expect_same_table(anova(smaller_t, pair[[2]], test = test),
                        anova(smaller_g, pair[[3]], test = test), paste(pair[[1]], test))
    }
  }
  small <- tavrix(low ~ age, data = birth[-1, ], family = binomial)
  expect_error(anova(small, model_pairs()[[1]][[2]]), "same size")
})

test_that("drop1 matches drop1.glm and step() ends on glm's model", {
  for (pair in model_pairs()) {
    for (test in c("none", "Chisq", "F")) {
      mine <- suppressWarnings(drop1(pair[[2]], test = test))
      reference <- suppressWarnings(drop1(pair[[3]], test = test))
      expect_same_table(mine, reference, paste(pair[[1]], test))
    }
    for (k in c(2, log(nobs(pair[[3]])))) {
      chosen_t <- step(pair[[2]], trace = 0, k = k)
      chosen_g <- step(pair[[3]], trace = 0, k = k)
      expect_identical(attr(terms(chosen_t), "term.labels"),
                       attr(terms(chosen_g), "term.labels"), label = pair[[1]])
      expect_equal(AIC(chosen_t), AIC(chosen_g), tolerance = 1e-8, label = pair[[1]])
    }
  }
  # Forward selection goes through add1() and update().
  start_t <- tavrix(low ~ 1, data = birth, family = binomial, control = tight_control)
  start_g <- glm(low ~ 1, data = birth, family = binomial, control = glm_tight)
  forward_t <- step(start_t, scope = birth_formula, direction = "forward", trace = 0)
  forward_g <- step(start_g, scope = birth_formula, direction = "forward", trace = 0)
  expect_identical(attr(terms(forward_t), "term.labels"),
                   attr(terms(forward_g), "term.labels"))
})

test_that("update, model.matrix, model.frame, formula, terms and extractAIC follow glm", {
  for (pair in model_pairs()) {
    f <- pair[[2]]
    g <- pair[[3]]
    label <- pair[[1]]
    expect_equal(model.matrix(f), model.matrix(g), label = label)
    expect_equal(model.frame(f), model.frame(g), label = label)
    expect_identical(formula(f), formula(g), label = label)
    expect_identical(terms(f), terms(g), label = label)
    expect_equal(extractAIC(f), extractAIC(g), tolerance = 1e-8, label = label)
    expect_equal(extractAIC(f, k = 5), extractAIC(g, k = 5), tolerance = 1e-8, label = label)
    refit <- update(f, . ~ .)
    expect_equal(coef(refit), coef(f), tolerance = 1e-12, label = label)
  }
  # The model frame is rebuilt from the call when it was not kept.
  lean <- tavrix(birth_formula, data = birth, family = binomial, model = FALSE)
  expect_equal(model.matrix(lean), model.matrix(model_pairs()[[1]][[3]]))
  # update() evaluates the call where it is called, as for glm.
  shrink <- function() {
    private <- birth
    fit <- tavrix(low ~ age + smoke, data = private, family = binomial)
    update(fit, . ~ . - age)
  }
  expect_identical(names(coef(shrink())), c("(Intercept)", "smoke"))
  matrix_fit <- tavrix.fit(as.matrix(mtcars[, 1:2]), mtcars$disp)
  expect_error(model.matrix(matrix_fit), "formula")
})
