# Ridge fits against glmnet with alpha = 0. glmnet minimises the mean loss
# plus lambda/2 |beta|^2 with the intercept unpenalised, so lambda = ridge / n;
# for the Gaussian family it also rescales y by its standard deviation s_y
# (divisor n), which turns the same problem into lambda = ridge * s_y / n.

test_that("ridge coefficients agree with glmnet for Gaussian, logistic and Poisson fits", {
  skip_if_not_installed("glmnet")
  ridge <- 15
  for (id in c(0L, 1L, 3L)) {
    d <- simulate_family(id, n = 300, p = 6, seed = 70 + id)
    n <- length(d$y)
    name <- c(`0` = "gaussian", `1` = "binomial", `3` = "poisson")[[as.character(id)]]
    lambda <- if (id == 0L) {
      ridge * sqrt(mean((d$y - mean(d$y))^2)) / n
    } else {
      ridge / n
    }
    for (design in list(d$x, as_sparse(d$x))) {
      reference <- glmnet::glmnet(design, d$y, family = name, alpha = 0, lambda = lambda,
                                  standardize = FALSE, thresh = 1e-20, maxit = 1e7)
      expected <- as.vector(stats::coef(reference))
      f <- tavrix.fit(design, d$y, family = name, ridge = ridge,
                      control = tavrix.control(gtol = 1e-10, relgtol = 1e-13))
      label <- paste(name, class(design)[1])
      expect_true(f$info$gradient_converged, label = label)
      expect_equal(unname(coef(f)), expected, tolerance = 1e-6, label = label)
      expect_identical(f$inference$status, "unavailable")
    }
  }
})

test_that("a penalised intercept matches the closed-form ridge solution", {
  d <- simulate_family(0L, n = 50, p = 3, seed = 9)
  x1 <- cbind(1, d$x)
  for (penalize in c(FALSE, TRUE)) {
    mask <- diag(c(if (penalize) 1 else 0, 1, 1, 1))
    expected <- solve(crossprod(x1) + 4 * mask, crossprod(x1, d$y))
    f <- tavrix.fit(d$x, d$y, ridge = 4, penalize_intercept = penalize,
                    control = tavrix.control(gtol = 1e-12, relgtol = 1e-14))
    expect_equal(unname(coef(f)), as.vector(expected), tolerance = 1e-10)
  }
})
