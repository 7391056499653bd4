# The routine borrows the caller's X, y, beta0, trials, weights and offsets:
# their contents must
# be exactly as before. Deep copies are taken first, since comparing an object
# with itself would prove nothing under copy-on-modify.

deep_copy <- function(x) unserialize(serialize(x, NULL))

test_that("dense and sparse inputs, starting values, trials, weights and offsets are left untouched", {
  set.seed(11)
  x <- matrix(rnorm(400), 100)
  colnames(x) <- paste0("c", 1:4)
  sparse <- as_sparse(x * (abs(x) > 0.6))
  y <- rpois(100, exp(0.3 * x[, 1]))
  trials <- as.numeric(y + rpois(100, 2) + 1)
  beta0 <- c(0.1, 0.2, -0.1, 0.05, 0)
  w <- rep(c(0, 1.5, 2), length.out = 100)
  whole_w <- rep(1:2, 50)
  offset <- seq(-0.2, 0.2, length.out = 100)
  originals <- list(x = deep_copy(x), sparse = deep_copy(sparse), y = deep_copy(y),
                    trials = deep_copy(trials), beta0 = deep_copy(beta0), w = deep_copy(w),
                    whole_w = deep_copy(whole_w), offset = deep_copy(offset))

  for (design in list(x, sparse)) {
    for (family in c(3L, 13L)) {
      family_options <- if (family == 13L) list(trials = trials) else list()
      r <- call_bridge(X = design, y = y, family = family, family_options = family_options,
                       beta0 = beta0, trace = TRUE, inference = 2L)
      expect_identical(r$inference$status, "ok")
    }
  }
  tavrix.fit(sparse, y, family = "poisson", start = beta0)
  tavrix.fit(x, cbind(y, trials - y), family = "binomial")
  for (weights in list(w, whole_w)) {
    r <- call_bridge(X = sparse, y = y, family = 3L, weights = weights, offset = offset,
                     inference = 2L)
    expect_identical(r$inference$status, "ok")
    tavrix.fit(x, y, family = "poisson", weights = weights, offset = offset)
  }
  expect_identical(w, originals$w)
  expect_identical(whole_w, originals$whole_w)
  expect_identical(offset, originals$offset)

  expect_identical(x, originals$x)
  expect_identical(sparse, originals$sparse)
  for (slot in c("i", "p", "x", "Dim")) {
    expect_identical(methods::slot(sparse, slot), methods::slot(originals$sparse, slot))
  }
  expect_identical(y, originals$y)
  expect_identical(trials, originals$trials)
  expect_identical(beta0, originals$beta0)
})

test_that("a double X and y are handed over without an R-level duplicate", {
  skip_if_not(capabilities("profmem"))
  x <- small_x()
  y <- small_y()
  tracemem(x)
  tracemem(y)
  on.exit({
    untracemem(x)
    untracemem(y)
  })
  copies <- c(capture.output(invisible(call_bridge(X = x, y = y))),
              capture.output(invisible(tavrix.fit(x, y))))
  expect_false(any(grepl("tracemem", copies)))
})
