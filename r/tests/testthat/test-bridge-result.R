# The list the registered routine returns: names, order, R types, the trace
# frame, and the rules that decide whether inference runs.

info_names <- c("gradient_converged", "termination_reason", "converged", "termination",
                "iterations", "inner_iterations", "restarts", "corrections", "loss",
                "gradnorm", "relgradnorm", "eigresidual")
trace_names <- c("iteration", "inner_iterations", "restarts", "corrections", "inner",
                 "objective", "loglikelihood", "loss", "gradnorm", "relgradnorm",
                 "inner_residual", "eigresidual", "step", "spectrum")

test_that("result elements, summary list and trace frame have their names and types", {
  plain <- call_bridge()
  expect_named(plain, c("coef", "family_id", "info", "inference"))
  # The observed routine returns the same list plus the solver that ran.
  observed <- call_bridge(weights = rep(1, 8))
  expect_named(observed, c("coef", "family_id", "info", "inference", "solver"))
  expect_identical(observed$solver, -1L)
  expect_identical(observed$coef, plain$coef)
  expect_type(plain$coef, "double")
  expect_length(plain$coef, 3L)
  expect_identical(plain$family_id, 0L)
  expect_named(plain$info, info_names)
  types <- vapply(plain$info, typeof, "")
  expect_identical(unname(types), c("logical", "character", "logical", "integer",
                                    rep("double", 8)))
  expect_true(all(lengths(plain$info) == 1L))

  traced <- call_bridge(trace = TRUE)
  expect_named(traced, c("coef", "family_id", "info", "trace", "inference"))
  frame <- traced$trace
  expect_s3_class(frame, "data.frame")
  expect_named(frame, trace_names)
  expect_identical(unname(vapply(frame, typeof, "")), c(rep("double", 13), "character"))
  # The trace does not change the fit.
  expect_identical(traced$coef, plain$coef)
  expect_identical(traced$info, plain$info)
})

test_that("the trace agrees with the summary and with closed forms", {
  ridge <- 0.7
  r <- call_bridge(trace = TRUE, options = list(ridge = ridge), inference = 0L)
  frame <- r$trace
  last <- frame[nrow(frame), ]
  expect_equal(last$iteration, r$info$iterations)
  expect_equal(last$gradnorm, r$info$gradnorm)
  expect_equal(last$loss, r$info$loss)
  expect_identical(frame$inner[1], -1)
  expect_true(is.nan(frame$step[1]))
  expect_identical(frame$spectrum[1], "initial")
  # Loss = unpenalised objective + ridge term (intercept unpenalised).
  beta <- r$coef
  expect_equal(last$loss - last$objective, ridge / 2 * sum(beta[-1]^2), tolerance = 1e-10)
  resid <- small_y() - drop(cbind(1, small_x()) %*% beta)
  expect_equal(last$objective, sum(resid^2) / 2, tolerance = 1e-10)
  # Gaussian log-likelihood with the variance estimated as RSS / n.
  n <- length(resid)
  s2 <- sum(resid^2) / n
  expect_equal(last$loglikelihood, -n / 2 * log(2 * pi * s2) - sum(resid^2) / (2 * s2),
               tolerance = 1e-10)
})

test_that("the logistic trace log-likelihood matches glm at the optimum", {
  d <- simulate_family(1L, n = 150)
  r <- call_bridge(X = d$x, y = d$y, family = 1L, trace = TRUE,
                   options = list(relgtol = 1e-13, gtol = 1e-12))
  g <- glm(d$y ~ d$x, family = binomial, control = glm.control(epsilon = 1e-14))
  frame <- r$trace
  expect_equal(frame$loglikelihood[nrow(frame)], as.numeric(logLik(g)), tolerance = 1e-10)
  expect_equal(frame$objective, -frame$loglikelihood, tolerance = 1e-12)
})

test_that("inference runs or is refused by its rules, in order", {
  d <- simulate_family(0L, n = 40, p = 5)
  y01 <- c(0, 0, 0, 1, 1, 1)
  separable <- cbind(c(-3, -2, -1, 1, 2, 3), c(0.5, 0.1, -0.2, 0.3, -0.1, 0.4))
  twin <- cbind(small_x(), small_x()[, 1])
  stalled <- list(accept_stalled = 1, step_reltol = 1e6, stalled_relgtol = 1e6)
  ridge_msg <- "ordinary Wald inference is unavailable for ridge-penalized fits"
  gradient_msg <- "fit did not satisfy the gradient convergence criterion"
  cases <- list(
    list(list(inference = 0L), "disabled", "inference=FALSE"),
    list(list(inference = 0L, options = list(ridge = 1)), "disabled", "inference=FALSE"),
    list(list(X = d$x, y = d$y, inference = 1L, inference_max_p = 5L), "skipped",
         "parameter count exceeds inference_max_p"),
    list(list(X = d$x, y = d$y, inference = 1L, inference_max_p = 6L), "ok", ""),
    list(list(X = d$x, y = d$y, inference = 2L, inference_max_p = 1L), "ok", ""),
    list(list(X = d$x, y = d$y, inference = -7L, inference_max_p = -1L), "ok", ""),
    list(list(options = list(ridge = 1), inference = 2L), "unavailable", ridge_msg),
    list(list(options = list(ridge = 1e-300)), "unavailable", ridge_msg),
    list(list(options = list(maxiter = 1), X = separable, y = y01, family = 1L),
         "unavailable", gradient_msg),
    list(list(options = stalled, X = separable, y = y01, family = 1L), "unavailable",
         gradient_msg),
    list(list(X = small_x()[1:3, ], y = c(1, 2, 4)), "unavailable",
         "inference requires n > number of parameters"),
    list(list(X = separable, y = y01, family = 1L, options = list(gtol = 1e-3)),
         "unavailable", "separation detected; ordinary Wald inference is not reliable"),
    list(list(X = twin), "unavailable",
         "information matrix is singular or not positive definite"),
    list(list(cov_type = 3L), "unavailable", "invalid covariance type"),
    list(list(cov_type = 1L, family = 6L), "unavailable",
         "residual models require sandwich covariance")
  )
  for (case in cases) {
    r <- do.call(call_bridge, case[[1]])
    label <- deparse(case[[1]], nlines = 1L)
    if (case[[2]] == "ok") {
      expect_identical(r$inference$status, "ok", label = label)
    } else {
      expect_identical(r$inference, list(status = case[[2]], reason = case[[3]]), label = label)
    }
  }
  # A fit stopped by the stalled-step rule counts as converged, yet not by gradient.
  r <- call_bridge(options = stalled, X = separable, y = y01, family = 1L)
  expect_identical(r$info[c("gradient_converged", "termination_reason", "converged")],
                   list(gradient_converged = FALSE, termination_reason = "stalled_step",
                        converged = TRUE))
})

test_that("a successful inference block matches the closed-form Gaussian covariance", {
  d <- simulate_family(0L, n = 30, p = 3)
  r <- call_bridge(X = d$x, y = d$y)
  block <- r$inference
  expect_named(block, c("status", "reason", "covariance", "cov_type", "estimated_dispersion",
                        "df_resid", "dispersion", "rcond"))
  expect_identical(block[c("status", "reason", "cov_type", "estimated_dispersion", "df_resid")],
                   list(status = "ok", reason = "", cov_type = "model",
                        estimated_dispersion = TRUE, df_resid = 26))
  x1 <- cbind(1, d$x)
  fit <- lm.fit(x1, d$y)
  phi <- sum(fit$residuals^2) / 26
  expect_equal(block$dispersion, phi, tolerance = 1e-9)
  expect_true(is.matrix(block$covariance) && is.double(block$covariance))
  expect_equal(block$covariance, unname(phi * solve(crossprod(x1))), tolerance = 1e-8)
  expect_true(block$rcond > 0 && block$rcond <= 1)

  fixed <- call_bridge(X = d$x, y = d$y, dispersion = 2)$inference
  expect_identical(fixed[c("estimated_dispersion", "dispersion")],
                   list(estimated_dispersion = FALSE, dispersion = 2))
  robust <- call_bridge(X = d$x, y = d$y, family = 6L)$inference
  expect_identical(robust$cov_type, "sandwich")
  expect_identical(robust$dispersion, 1)
})

test_that("option lists: empty, NULL, vectors, repeated keys and logical flags", {
  reference <- call_bridge(trace = TRUE)
  expect_identical(call_bridge(options = NULL, family_options = NULL, trace = TRUE), reference)
  short <- call_bridge(options = list(maxiter = 1), trace = TRUE)
  expect_identical(call_bridge(options = c(maxiter = 1), trace = TRUE), short)
  expect_identical(call_bridge(options = list(maxiter = 200, maxiter = 1), trace = TRUE), short)
  expect_identical(call_bridge(options = list(maxiter = 1, maxiter = 200), trace = TRUE),
                   reference)
  expect_identical(nrow(short$trace), 2L)
  expect_identical(call_bridge(options = list(accept_stalled = TRUE, nesterov = 1L)),
                   call_bridge(options = list(accept_stalled = 1, nesterov = 1)))
  # Without a Krylov record its three settings are never looked at.
  expect_identical(call_bridge(jacobi = TRUE, krylov_rtol = 5, krylov_atol = -1), call_bridge())
})

test_that("sparse input, subclasses of dgCMatrix and repeated calls", {
  d <- simulate_family(3L, n = 120, p = 4)
  sparse <- as_sparse(d$x)
  dense_fit <- call_bridge(X = d$x, y = d$y, family = 3L, trace = TRUE)
  sparse_fit <- call_bridge(X = sparse, y = d$y, family = 3L, trace = TRUE)
  expect_equal(sparse_fit$coef, dense_fit$coef, tolerance = 1e-9)
  expect_identical(call_bridge(X = d$x, y = d$y, family = 3L, trace = TRUE), dense_fit)
  expect_identical(call_bridge(X = sparse, y = d$y, family = 3L, trace = TRUE), sparse_fit)

  where <- new.env()
  methods::setClass("TaggedCsc", contains = "dgCMatrix", where = where)
  on.exit(methods::removeClass("TaggedCsc", where = where))
  tagged <- methods::new("TaggedCsc", sparse)
  expect_identical(call_bridge(X = tagged, y = d$y, family = 3L, trace = TRUE), sparse_fit)
})

test_that("trials travel as a vector of any numeric type", {
  set.seed(3)
  x <- matrix(rnorm(60), 30)
  trials <- sample(1:6, 30, replace = TRUE)
  y <- rbinom(30, trials, 0.4)
  as_double <- call_bridge(X = x, y = y, family = 13L,
                           family_options = list(trials = as.numeric(trials)))
  expect_identical(call_bridge(X = x, y = y, family = 13L,
                               family_options = list(trials = trials)), as_double)
  shared <- call_bridge(X = x, y = pmin(y, 2), family = 13L, family_options = list(trials = 6L))
  expect_identical(call_bridge(X = x, y = pmin(y, 2), family = 13L,
                               family_options = list(trials = rep(6, 30))), shared)
})
