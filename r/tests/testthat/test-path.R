# tavrix.path(): every value of the path against glmnet (alpha = 0,
# standardize = FALSE) at the converted lambda, the default sequence, the
# interpolation of coef() and predict(), the formula form and bad arguments;
# the default settings (predicted starts, the gap rule) against a tightly
# converged path.
# glmnet minimises the weighted mean loss plus lambda/2 |beta|^2, so
# lambda = ridge / sum(w) (ridge / n without weights); for the Gaussian
# family it also rescales y by its sd s_y (divisor n): lambda = ridge * s_y / n.

tight <- list(gtol = 1e-11, relgtol = 1e-300, maxiter = 500)

path_data <- function(family, n = 150, p = 5, seed = 1) {
  set.seed(seed)
  x <- matrix(rnorm(n * p), n, p)
  colnames(x) <- paste0("v", seq_len(p))
  eta <- drop(x %*% seq(0.6, -0.4, length.out = p)) + 0.2
  y <- switch(family,
    gaussian = 2 * eta + rnorm(n),
    binomial = rbinom(n, 1, plogis(eta)),
    poisson = rpois(n, exp(eta)))
  list(x = x, y = y, n = n)
}

run_path <- function(...) do.call(tavrix.path, c(list(...), tight))

test_that("every value of the path equals glmnet at the converted lambda", {
  skip_if_not_installed("glmnet")
  cases <- list(
    list(family = "binomial", sparse = FALSE, weighted = FALSE),
    list(family = "binomial", sparse = TRUE, weighted = TRUE),
    list(family = "poisson", sparse = FALSE, weighted = TRUE),
    list(family = "poisson", sparse = TRUE, weighted = FALSE),
    list(family = "gaussian", sparse = FALSE, weighted = FALSE),
    list(family = "gaussian", sparse = TRUE, weighted = FALSE))
  for (case in cases) {
    d <- path_data(case$family, seed = nchar(case$family))
    x <- if (case$sparse) as_sparse(d$x) else d$x
    w <- if (case$weighted) rep(c(0.5, 1, 2.5), length.out = d$n) else NULL
    off <- if (case$weighted) 0.3 * sin(seq_len(d$n)) else NULL
    path <- run_path(x, d$y, family = case$family, nridge = 8, weights = w, offset = off)
    total <- if (is.null(w)) d$n else sum(w)
    lambda <- if (case$family == "gaussian") {
      path$ridge * sqrt(mean((d$y - mean(d$y))^2)) / d$n
    } else {
      path$ridge / total
    }
    reference <- glmnet::glmnet(x, d$y, family = case$family, alpha = 0, lambda = lambda,
                                standardize = FALSE, thresh = 1e-24, maxit = 1e7,
                                weights = if (is.null(w)) rep(1, d$n) else w, offset = off)
    label <- paste(case$family, if (case$sparse) "sparse" else "dense",
                   if (case$weighted) "weighted" else "")
    expect_true(all(path$converged), label = label)
    expect_equal(unname(path$coefficients), unname(as.matrix(coef(reference))),
                 tolerance = 1e-6, label = label)
    expect_equal(path$dev.ratio, reference$dev.ratio, tolerance = 1e-6, label = label)
    expect_identical(rownames(path$coefficients), c("(Intercept)", colnames(d$x)))
  }
})

test_that("the default sequence starts with slopes near zero and is log-spaced", {
  for (family in c("gaussian", "binomial", "poisson")) {
    d <- path_data(family, seed = 4)
    path <- run_path(d$x, d$y, family = family, nridge = 12, ridge_min_ratio = 1e-3)
    r <- path$ridge
    expect_length(r, 12)
    expect_equal(r[12] / r[1], 1e-3, tolerance = 1e-12)
    expect_equal(diff(log(r)), rep(log(1e-3) / 11, 11), tolerance = 1e-10)
    # The top is 1000 times the largest slope gradient at the intercept-only
    # fit, so no slope there exceeds about 1e-3.
    top_slopes <- abs(path$coefficients[-1L, 1L])
    expect_lt(max(top_slopes), 1.01e-3, label = family)
    expect_gt(max(top_slopes), 1e-5, label = family)
    # glm's intercept-only fit gives the first intercept almost exactly.
    null_fit <- glm(d$y ~ 1, family = family)
    expect_equal(path$coefficients[1L, 1L], unname(coef(null_fit)), tolerance = 0.05)
    expect_equal(path$null.deviance, null_fit$deviance, tolerance = 1e-8, label = family)
  }
})

test_that("zero weights remove rows exactly and repeated paths are bit-identical", {
  d <- path_data("binomial", seed = 8)
  w <- rep(1, d$n)
  w[seq(1, d$n, by = 4)] <- 0
  keep <- w > 0
  r <- c(40, 10, 2.5, 0.5)
  by_weight <- run_path(d$x, d$y, family = "binomial", ridge = r, weights = w)
  by_subset <- run_path(d$x[keep, ], d$y[keep], family = "binomial", ridge = r)
  expect_equal(by_weight$coefficients, by_subset$coefficients, tolerance = 1e-9)
  again <- run_path(d$x, d$y, family = "binomial", ridge = r, weights = w)
  expect_identical(again$coefficients, by_weight$coefficients)
  # The native path reads the caller's arrays in place and never writes them.
  xs <- as_sparse(d$x)
  before <- list(x = d$x + 0, xs = xs@x + 0, y = d$y + 0L, w = w + 0, r = r + 0)
  off <- seq(-1, 1, length.out = d$n)
  off_before <- off + 0
  run_path(d$x, d$y, family = "binomial", ridge = r, weights = w, offset = off)
  run_path(xs, d$y, family = "binomial", ridge = r, weights = w)
  expect_identical(list(x = d$x, xs = xs@x, y = d$y, w = w, r = r), before)
  expect_identical(off, off_before)
})

test_that("with the default gap rule every value is within 1e-8 of its optimum", {
  cases <- list(
    list(family = "binomial", sparse = TRUE, weighted = FALSE, solver = "auto"),
    list(family = "binomial", sparse = FALSE, weighted = TRUE, solver = "auto"),
    list(family = "poisson", sparse = TRUE, weighted = TRUE, solver = "cg"),
    list(family = "gaussian", sparse = FALSE, weighted = FALSE, solver = "spectral"))
  for (case in cases) {
    set.seed(11)
    n <- 400
    p <- 60
    x <- matrix(rnorm(n * p) * (runif(n * p) < 0.2), n, p)
    eta <- drop(x %*% rnorm(p, sd = 0.3))
    y <- switch(case$family, gaussian = eta + rnorm(n), binomial = rbinom(n, 1, plogis(eta)),
                poisson = rpois(n, exp(eta)))
    if (case$sparse) x <- as_sparse(x)
    w <- if (case$weighted) rep(c(0, 1, 2.5), length.out = n) else NULL
    label <- paste(case$family, case$solver, if (case$sparse) "sparse" else "dense")
    fast <- tavrix.path(x, y, family = case$family, weights = w, solver = case$solver)
    reference <- tavrix.path(x, y, family = case$family, weights = w, ridge = fast$ridge,
                             gtol = 1e-11, relgtol = 1e-300, maxiter = 500, solver = "cholesky")
    expect_true(all(fast$converged), label = label)
    expect_true(all(reference$info$termination != 6), label = label)
    gap <- (fast$info$loss - reference$info$loss) / abs(reference$info$loss)
    expect_lte(max(gap), 1e-8, label = label)
    again <- tavrix.path(x, y, family = case$family, weights = w, solver = case$solver)
    expect_identical(again$coefficients, fast$coefficients, label = label)
  }
  expect_error(tavrix.path(x, y, family = "gaussian", nridge = 3, gap_reltol = -1), "gap_reltol")
  expect_error(tavrix.path(x, y, family = "gaussian", nridge = 3, predictor = 2), "predictor")
})

test_that("coef and predict interpolate on the log-ridge scale or refit exactly", {
  skip_if_not_installed("glmnet")
  d <- path_data("binomial", seed = 11)
  path <- run_path(d$x, d$y, family = "binomial", ridge = c(100, 10, 1))
  B <- path$coefficients
  cases <- list(
    list(at = 10, expected = B[, 2]),
    list(at = sqrt(100 * 10), expected = (B[, 1] + B[, 2]) / 2),
    list(at = 10^(1 - 0.25), expected = 0.75 * B[, 2] + 0.25 * B[, 3]),
    list(at = 1e4, expected = B[, 1]),
    list(at = 0.01, expected = B[, 3]))
  for (case in cases) {
    expect_equal(coef(path, ridge = case$at)[, 1], case$expected, tolerance = 1e-14,
                 label = format(case$at))
  }
  got <- coef(path, ridge = c(1, 100, 10))
  expect_equal(unname(got), unname(B[, c(3, 1, 2)]))

  # exact = TRUE is a fit at that very ridge, which glmnet confirms.
  exact <- coef(path, ridge = 3, exact = TRUE)[, 1]
  reference <- glmnet::glmnet(d$x, d$y, family = "binomial", alpha = 0, lambda = 3 / d$n,
                              standardize = FALSE, thresh = 1e-24, maxit = 1e7)
  expect_equal(unname(exact), as.vector(coef(reference)), tolerance = 1e-6)
  expect_gt(max(abs(exact - coef(path, ridge = 3)[, 1])), 1e-4)

  newx <- d$x[1:7, ]
  link <- predict(path, newx, ridge = c(30, 2))
  expect_equal(unname(link), unname(cbind(1, newx) %*% coef(path, ridge = c(30, 2))))
  response <- predict(path, newx, ridge = c(30, 2), type = "response")
  expect_equal(response, plogis(link))
})

test_that("the formula form builds the same design, with weights and offsets from data", {
  set.seed(3)
  data <- data.frame(a = rnorm(80), g = factor(sample(c("p", "q", "r"), 80, TRUE)),
                     w = runif(80, 0.5, 2), o = rnorm(80, sd = 0.2))
  data$y <- rpois(80, exp(0.3 + 0.4 * data$a + data$o))
  by_formula <- tavrix.path(y ~ a + g + offset(o), data = data, family = "poisson",
                            weights = w, ridge = c(20, 2), gtol = 1e-11, relgtol = 1e-300)
  x <- model.matrix(~ a + g, data)[, -1]
  by_matrix <- run_path(x, data$y, family = "poisson", ridge = c(20, 2), weights = data$w,
                        offset = data$o)
  expect_equal(by_formula$coefficients, by_matrix$coefficients, tolerance = 1e-12)
  fresh <- data[1:5, ]
  expect_equal(predict(by_formula, newdata = fresh, ridge = 2, type = "response"),
               predict(by_matrix, x[1:5, ], ridge = 2, type = "response", newoffset = fresh$o),
               tolerance = 1e-12)
})

test_that("print and plot draw the path", {
  d <- path_data("gaussian", seed = 2)
  path <- tavrix.path(d$x, d$y, nridge = 5)
  expect_output(print(path), "%Dev")
  pdf(NULL)
  on.exit(dev.off())
  expect_invisible(plot(path))
})

test_that("bad arguments give clear errors", {
  d <- path_data("gaussian", n = 30, seed = 5)
  cases <- list(
    list(args = list(ridge = c(1, -1)), message = "ridge must be"),
    list(args = list(ridge = c(1, NA)), message = "ridge must be"),
    list(args = list(nridge = 0), message = "nridge"),
    list(args = list(ridge_min_ratio = 1.5), message = "ridge_min_ratio"),
    list(args = list(weights = rep(-1, 30)), message = "weights must be >= 0"),
    list(args = list(weights = rep(1, 29)), message = "weights must be"),
    list(args = list(offset = rep(NA_real_, 30)), message = "offset must be"),
    list(args = list(solver = "nope"), message = "solver must be"),
    list(args = list(bogus = 1), message = "unknown argument"),
    list(args = list(family = "nosuch"), message = "unknown family"))
  for (case in cases) {
    expect_error(do.call(tavrix.path, c(list(d$x, d$y), case$args)), case$message)
  }
  expect_error(tavrix.path(d$x, d$y[-1]), "one value per row")
  path <- tavrix.path(d$x, d$y, nridge = 3)
  expect_error(predict(path, d$x[, -1]), "columns")
  expect_error(coef(path, ridge = -2), "ridge must be")
  with_offset <- tavrix.path(d$x, d$y, nridge = 3, offset = rep(1, 30))
  expect_error(predict(with_offset, d$x), "newoffset")
})
