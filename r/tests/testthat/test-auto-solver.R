# solver = "auto": the library's rule picks the inner solver (Cholesky for
# dense designs with at most 2000 coefficients, Jacobi CG with relative
# tolerance 0.1 otherwise); the fit records what ran and matches the named
# solver bit for bit.

quick <- list(inference = FALSE, control = tavrix.control(trace = FALSE))

test_that("auto picks the solver the rule gives for each shape", {
  set.seed(3)
  # rows, columns, intercept, sparse, expected solver
  shapes <- list(
    list(60, 3, TRUE, FALSE, "cholesky"),
    list(60, 3, FALSE, FALSE, "cholesky"),
    list(8, 1999, TRUE, FALSE, "cholesky"),
    list(8, 2000, FALSE, FALSE, "cholesky"),
    list(8, 2000, TRUE, FALSE, "cg"),
    list(8, 2500, FALSE, FALSE, "cg"),
    list(60, 3, TRUE, TRUE, "cg"),
    list(8, 2000, FALSE, TRUE, "cg")
  )
  for (shape in shapes) {
    x <- matrix(rnorm(shape[[1]] * shape[[2]]), shape[[1]], shape[[2]])
    if (shape[[4]]) x <- as_sparse(x)
    y <- rnorm(shape[[1]])
    f <- do.call(tavrix.fit, c(list(x, y, intercept = shape[[3]], ridge = 1), quick))
    label <- paste(shape[1:4], collapse = " ")
    expect_identical(f$solver, shape[[5]], label = label)
    expect_true(f$solver_automatic, label = label)
    expect_identical(f$settings$solver, "auto", label = label)
  }
})

test_that("a named solver is recorded as such and runs as before", {
  d <- simulate_family(1L, n = 120, p = 3, seed = 4)
  for (solver in c("spectral", "cg", "cholesky", "lsqr", "nystrom")) {
    f <- do.call(tavrix.fit, c(list(d$x, d$y, family = "binomial", solver = solver), quick))
    expect_identical(f$solver, solver)
    expect_false(f$solver_automatic)
  }
  # "spectral" is the run without a Krylov record: Lanczos builds happen.
  f <- do.call(tavrix.fit, c(list(d$x, d$y, family = "binomial", solver = "spectral"), quick))
  expect_gt(f$info$restarts, 0)
})

test_that("auto gives bit for bit the coefficients of the solver it picked", {
  # family, dense?, ridge, intercept
  cases <- list(
    list(1L, "binomial", TRUE, 0, TRUE),
    list(3L, "poisson", TRUE, 2, FALSE),
    list(0L, "gaussian", TRUE, 0.5, TRUE),
    list(1L, "binomial", FALSE, 0, TRUE),
    list(3L, "poisson", FALSE, 2, TRUE),
    list(0L, "gaussian", FALSE, 0, FALSE)
  )
  for (case in cases) {
    d <- simulate_family(case[[1]], n = 200, p = 4, seed = 30 + case[[1]])
    x <- if (case[[3]]) d$x else as_sparse(d$x)
    args <- c(list(x, d$y, family = case[[2]], ridge = case[[4]], intercept = case[[5]]), quick)
    auto <- do.call(tavrix.fit, args)
    named <- if (auto$solver == "cg") {
      do.call(tavrix.fit, c(args[names(args) != "control"],
                            list(solver = "cg",
                                 control = tavrix.control(trace = FALSE, krylov_rtol = 0.1))))
    } else {
      do.call(tavrix.fit, c(args, list(solver = auto$solver)))
    }
    label <- paste(case[[2]], class(x)[1])
    expect_identical(auto$solver, if (case[[3]]) "cholesky" else "cg", label = label)
    expect_identical(coef(auto), coef(named), label = label)
    expect_identical(auto$info$iterations, named$info$iterations, label = label)
  }
})

test_that("tolerances and extrapolation given explicitly override the rule's", {
  d <- simulate_family(1L, n = 200, p = 4, seed = 8)
  x <- as_sparse(d$x)
  auto <- tavrix.fit(x, d$y, family = "binomial",
                     control = tavrix.control(krylov_rtol = 1e-6, nesterov = FALSE))
  named <- tavrix.fit(x, d$y, family = "binomial", solver = "cg",
                      control = tavrix.control(krylov_rtol = 1e-6, nesterov = FALSE))
  expect_identical(coef(auto), coef(named))
  loose <- tavrix.fit(x, d$y, family = "binomial", solver = "cg",
                      control = tavrix.control(krylov_rtol = 0.1, nesterov = FALSE))
  expect_false(identical(coef(auto), coef(loose)))
})

test_that("auto agrees with glm on dense and sparse designs", {
  tight <- list(control = tavrix.control(gtol = 1e-10, relgtol = 1e-13))
  for (case in list(list(1L, "binomial", binomial()), list(3L, "poisson", poisson()))) {
    d <- simulate_family(case[[1]], n = 300, p = 3, seed = 50 + case[[1]])
    g <- suppressWarnings(glm(d$y ~ d$x, family = case[[3]],
                              control = glm.control(epsilon = 1e-15, maxit = 200)))
    for (design in list(d$x, as_sparse(d$x))) {
      f <- do.call(tavrix.fit, c(list(design, d$y, family = case[[2]]), tight))
      label <- paste(case[[2]], f$solver)
      expect_true(f$info$gradient_converged, label = label)
      expect_equal(unname(coef(f)), unname(coef(g)), tolerance = 1e-8, label = label)
      expect_equal(unname(vcov(f)), unname(vcov(g)), tolerance = 1e-6, label = label)
    }
  }
})

test_that("print and summary name the solver and how it was chosen", {
  d <- simulate_family(0L, n = 50, p = 2, seed = 5)
  f <- tavrix.fit(d$x, d$y)
  expect_true(any(grepl("^Inner solver: cholesky \\(chosen automatically\\)$",
                        capture.output(print(f)))))
  expect_true(any(grepl("^Inner solver: cholesky \\(chosen automatically\\)$",
                        capture.output(print(summary(f))))))
  g <- tavrix.fit(d$x, d$y, solver = "spectral")
  expect_true(any(grepl("^Inner solver: spectral$", capture.output(print(g)))))
})
