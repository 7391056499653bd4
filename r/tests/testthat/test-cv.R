# cv.tavrix(): curves against cv.glmnet with the same folds and converted
# lambdas, Gaussian folds and leave-one-out against refits written here in
# closed form, the picks, coef/predict at them, and bad arguments; the default
# settings (predicted starts, the gap rule) against a tightly converged curve;
# the folds fitted together against the serial loop, bit for bit.

tight <- list(gtol = 1e-11, relgtol = 1e-300, maxiter = 500)

cv_data <- function(family, n = 120, p = 4, seed = 1) {
  set.seed(seed)
  x <- matrix(rnorm(n * p), n, p)
  colnames(x) <- paste0("v", seq_len(p))
  eta <- drop(x %*% seq(0.8, -0.5, length.out = p)) - 0.2
  y <- switch(family,
    gaussian = eta + rnorm(n),
    binomial = rbinom(n, 1, plogis(eta)),
    poisson = rpois(n, exp(eta)))
  list(x = x, y = y, n = n)
}

run_cv <- function(...) do.call(cv.tavrix, c(list(...), tight))

# The ridge fit on rows `rows` at ridge r, intercept unpenalised, solved directly.
ridge_solve <- function(x, y, w, r, rows, intercept = TRUE) {
  x1 <- if (intercept) cbind(1, x) else x
  penalty <- diag(c(if (intercept) 0, rep(1, ncol(x))), ncol(x1))
  xs <- x1[rows, , drop = FALSE]
  ws <- w[rows]
  solve(crossprod(xs, ws * xs) + r * penalty, crossprod(xs, ws * y[rows]))
}

test_that("curves and picks equal cv.glmnet's for binomial and Poisson measures", {
  skip_if_not_installed("glmnet")
  cases <- list(
    list(family = "binomial", measure = "deviance", folds = 5),
    list(family = "binomial", measure = "class", folds = 4),
    list(family = "binomial", measure = "auc", folds = 4),
    list(family = "binomial", measure = "mse", folds = 5),
    list(family = "poisson", measure = "deviance", folds = 5),
    list(family = "poisson", measure = "mae", folds = 3))
  for (case in cases) {
    d <- cv_data(case$family, seed = 20 + case$folds)
    foldid <- rep(seq_len(case$folds), length.out = d$n)
    ridges <- exp(seq(log(2000), log(0.5), length.out = 12))
    ours <- run_cv(d$x, d$y, family = case$family, ridge = ridges, foldid = foldid,
                   type.measure = case$measure)
    theirs <- glmnet::cv.glmnet(d$x, d$y, family = case$family, alpha = 0,
                                lambda = ridges / d$n, foldid = foldid,
                                type.measure = case$measure, standardize = FALSE,
                                thresh = 1e-24, maxit = 1e7)
    label <- paste(case$family, case$measure)
    expect_equal(ours$cvm, theirs$cvm, tolerance = 1e-5, label = label)
    expect_equal(ours$cvsd, theirs$cvsd, tolerance = 1e-5, label = label)
    expect_equal(ours$ridge.min / d$n, theirs$lambda.min, tolerance = 1e-12, label = label)
    expect_equal(ours$ridge.1se / d$n, theirs$lambda.1se, tolerance = 1e-12, label = label)
    expect_equal(ours$cvup, ours$cvm + ours$cvsd)
  }
})

test_that("Gaussian folds equal refits on the training rows at the scaled ridge", {
  d <- cv_data("gaussian", n = 60, seed = 3)
  ridges <- c(300, 30, 3, 0.3)
  foldid <- rep(1:5, length.out = d$n)[order(sin(1:60))]
  w <- rep(c(1, 2, 0.5), length.out = d$n)
  for (weighted in c(FALSE, TRUE)) {
    wt <- if (weighted) w else rep(1, d$n)
    held <- matrix(NA, d$n, length(ridges))
    for (k in 1:5) {
      train <- foldid != k
      for (l in seq_along(ridges)) {
        b <- ridge_solve(d$x, d$y, wt, ridges[l] * sum(train) / d$n, train)
        held[!train, l] <- cbind(1, d$x[!train, ]) %*% b
      }
    }
    err <- (d$y - held)^2
    fold_w <- tapply(wt, foldid, sum)
    fold_mean <- rowsum(wt * err, foldid) / as.vector(fold_w)
    cvm <- colSums(as.vector(fold_w) * fold_mean) / sum(wt)
    cvsd <- sqrt(colSums(as.vector(fold_w) * sweep(fold_mean, 2, cvm)^2) / sum(wt) / 4)
    for (rows in c("weights", "subset")) {
      ours <- Tavrix:::.cv_tavrix(d$x, d$y, "gaussian", ridges, 10, foldid, "mse",
                                  if (weighted) w else NULL, NULL, FALSE, 50, 1e-4, TRUE,
                                  NULL, NULL, tight, rows = rows)
      label <- paste(rows, weighted)
      expect_equal(ours$cvm, unname(cvm), tolerance = 1e-9, label = label)
      expect_equal(ours$cvsd, unname(cvsd), tolerance = 1e-9, label = label)
      expect_equal(ours$fit.preval, held, tolerance = 1e-9, label = label)
    }
  }
})

test_that("exact leave-one-out equals n refits at ridge (n-1)/n, and GCV its formula", {
  d <- cv_data("gaussian", n = 40, p = 3, seed = 9)
  ridges <- c(50, 5, 0.5, 0)
  cases <- list(
    list(name = "plain", w = NULL, off = NULL, intercept = TRUE),
    list(name = "weights and offset", w = rep(c(0.5, 1.5), 20), off = cos(1:40),
         intercept = TRUE),
    list(name = "no intercept", w = NULL, off = NULL, intercept = FALSE))
  for (case in cases) {
    w <- if (is.null(case$w)) rep(1, d$n) else case$w
    off <- if (is.null(case$off)) rep(0, d$n) else case$off
    z <- d$y - off
    x1 <- if (case$intercept) cbind(1, d$x) else d$x
    loo <- matrix(NA, d$n, length(ridges))
    gcv <- numeric(length(ridges))
    for (l in seq_along(ridges)) {
      for (i in seq_len(d$n)) {
        b <- ridge_solve(d$x, z, w, ridges[l] * (d$n - 1) / d$n, -i, case$intercept)
        loo[i, l] <- off[i] + sum(x1[i, ] * b)
      }
      penalty <- diag(c(if (case$intercept) 0, rep(1, 3)), ncol(x1))
      hat <- x1 %*% solve(crossprod(x1, w * x1) + ridges[l] * penalty, t(w * x1))
      res <- z - hat %*% z
      gcv[l] <- sum(w * res^2) / d$n / (1 - sum(diag(hat)) / d$n)^2
    }
    err <- (d$y - loo)^2
    cvm <- colSums(w * err) / sum(w)
    cvsd <- sqrt(colSums(w * sweep(err, 2, cvm)^2) / sum(w) / (d$n - 1))
    ours <- run_cv(d$x, d$y, ridge = ridges, loo = TRUE, type.measure = "mse",
                   weights = case$w, offset = case$off, intercept = case$intercept)
    expect_true(ours$loo)
    expect_equal(ours$fit.preval, loo, tolerance = 1e-9, label = case$name)
    expect_equal(ours$cvm, cvm, tolerance = 1e-9, label = case$name)
    expect_equal(ours$cvsd, cvsd, tolerance = 1e-9, label = case$name)
    expect_equal(ours$gcv, gcv, tolerance = 1e-9, label = case$name)
    # One fold per row takes the same exact route.
    by_folds <- run_cv(d$x, d$y, ridge = ridges, foldid = seq_len(d$n),
                       weights = case$w, offset = case$off, intercept = case$intercept)
    expect_identical(by_folds$cvm, ours$cvm)
  }
})

test_that("coef and predict at the picks are the full path's at those ridges", {
  d <- cv_data("binomial", seed = 5)
  cv <- run_cv(d$x, d$y, family = "binomial", nridge = 15, foldid = rep(1:4, 30))
  expect_s3_class(cv$tavrix.fit, "tavrix.path")
  expect_gte(cv$ridge.1se, cv$ridge.min)
  expect_equal(coef(cv, s = "ridge.min"), coef(cv$tavrix.fit, ridge = cv$ridge.min))
  expect_equal(coef(cv), coef(cv$tavrix.fit, ridge = cv$ridge.1se))
  expect_equal(predict(cv, d$x[1:4, ], s = "ridge.min", type = "response"),
               plogis(cbind(1, d$x[1:4, ]) %*% coef(cv, s = "ridge.min")))
  expect_equal(coef(cv, s = 3), coef(cv$tavrix.fit, ridge = 3))
  expect_output(print(cv), "1se")
  pdf(NULL)
  on.exit(dev.off())
  expect_invisible(plot(cv))
})

test_that("the formula form gives the matrix form's curve", {
  set.seed(12)
  data <- data.frame(a = rnorm(60), b = rnorm(60))
  data$y <- rbinom(60, 1, plogis(data$a - data$b))
  foldid <- rep(1:3, 20)
  by_formula <- cv.tavrix(y ~ a + b, data = data, family = "binomial", ridge = c(10, 1),
                          foldid = foldid)
  by_matrix <- cv.tavrix(as.matrix(data[, c("a", "b")]), data$y, family = "binomial",
                         ridge = c(10, 1), foldid = foldid)
  expect_equal(by_formula$cvm, by_matrix$cvm, tolerance = 1e-12)
})

test_that("the default settings give the tightly converged curve", {
  set.seed(7)
  n <- 600
  p <- 80
  dense <- matrix(rnorm(n * p) * (runif(n * p) < 0.15), n, p)
  y <- rbinom(n, 1, plogis(drop(dense %*% rnorm(p, sd = 0.4))))
  x <- as_sparse(dense)
  foldid <- rep(1:5, length.out = n)
  fast <- cv.tavrix(x, y, family = "binomial", foldid = foldid, nridge = 30)
  reference <- run_cv(x, y, family = "binomial", foldid = foldid, ridge = fast$ridge,
                      solver = "cholesky")
  expect_equal(fast$cvm, reference$cvm, tolerance = 1e-6)
  expect_equal(fast$ridge.min, reference$ridge.min)
  again <- cv.tavrix(x, y, family = "binomial", foldid = foldid, nridge = 30)
  expect_identical(again$cvm, fast$cvm)
  expect_identical(again$fit.preval, fast$fit.preval)
})

test_that("folds fitted at once give the serial loop's bits for any thread count", {
  set.seed(31)
  n <- 400
  p <- 30
  dense <- matrix(rnorm(n * p) * (runif(n * p) < 0.3), n, p)
  eta <- drop(dense %*% rnorm(p, sd = 0.3))
  cases <- list(
    list(name = "binomial dense, weights", family = "binomial", x = dense,
         y = rbinom(n, 1, plogis(eta)), w = rep(c(1, 0.5, 2, 0), length.out = n), off = NULL),
    list(name = "poisson sparse, offset", family = "poisson", x = as_sparse(dense),
         y = rpois(n, exp(eta + 0.3)), w = NULL, off = 0.2 * sin(seq_len(n))),
    list(name = "gaussian sparse, cholesky", family = "gaussian", x = as_sparse(dense),
         y = eta + rnorm(n), w = NULL, off = NULL, dots = list(solver = "cholesky")))
  foldid <- rep(1:5, length.out = n)[order(cos(seq_len(n)))]
  for (case in cases) {
    run <- function(threads) {
      do.call(cv.tavrix, c(list(case$x, case$y, family = case$family, foldid = foldid,
                                nridge = 8, weights = case$w, offset = case$off,
                                threads = threads), case$dots))
    }
    together <- run(NULL)
    problem <- Tavrix:::.path_problem(case$x, case$y, case$family, case$w, case$off, TRUE,
                                      NULL, NULL, as.list(case$dots))
    serial <- Tavrix:::.cv_predictions(problem, together$ridge, foldid, "weights")
    expect_identical(together$fit.preval, serial$eta, label = case$name)
    expect_identical(together$cvm,
                     Tavrix:::.cv_summary(problem, serial$eta, foldid, "deviance")$cvm,
                     label = case$name)
    alone <- do.call(tavrix.path, c(list(case$x, case$y, family = case$family,
                                         ridge = together$ridge, weights = case$w,
                                         offset = case$off), case$dots))
    expect_identical(together$tavrix.fit$coefficients, alone$coefficients, label = case$name)
    expect_identical(together$tavrix.fit$info, alone$info, label = case$name)
    for (threads in c(1, 2, 7)) {
      other <- run(threads)
      expect_identical(other$fit.preval, together$fit.preval, label = case$name)
      expect_identical(other$cvm, together$cvm, label = case$name)
      expect_identical(other$tavrix.fit$coefficients, together$tavrix.fit$coefficients)
    }
  }
})

test_that("a failing fold stops the call with its own message", {
  d <- cv_data("binomial", n = 60, seed = 4)
  foldid <- rep(1:3, 20)
  # Only fold 2's rows carry weight: fold 2's training part has none.
  w <- as.numeric(foldid == 2)
  expect_error(cv.tavrix(d$x, d$y, family = "binomial", ridge = c(5, 1), foldid = foldid,
                         weights = w, threads = 2),
               "weights must not all be zero", fixed = TRUE)
})

test_that("the batch routines give the same results under gctorture", {
  skip_on_cran()
  d <- cv_data("poisson", n = 40, seed = 6)
  x <- as_sparse(d$x)
  fold_weights <- list(NULL, rep(c(0, 1), 20), rep(c(1, 0), 20))
  ridges <- cbind(c(4, 1), c(2, 0.5), c(2, 0.5))
  foldid <- rep(1:2, 20)
  # The path batch, and the cross-validation batch that also takes the folds.
  routines <- list(path = list("_Tavrix_tvx_path_batch_bridge"),
                   cv = list("_Tavrix_tvx_cv_batch_bridge", foldid))
  results <- lapply(routines, function(routine) {
    tvx <- getNativeSymbolInfo(routine[[1]], "Tavrix")
    call <- function() {
      do.call(.Call, c(list(tvx, x, d$y, 3L, list(maxiter = 50), list(), -1L, FALSE, 1e-6, 0,
                            TRUE, FALSE, NULL, cos(1:40), fold_weights, ridges, 2L),
                       routine[-1]))
    }
    plain <- call()
    gctorture(TRUE)
    tortured <- call()
    gctorture(FALSE)
    expect_identical(tortured, plain, label = routine[[1]])
    plain
  })
  batch <- results$path
  expect_identical(dim(batch$coef), c(5L, 2L, 3L))
  expect_identical(dim(batch$loss), c(2L, 3L))
  # The cross-validation batch: the full path's coefficients and the folds' summaries
  # of the path batch, with the held-out predictors of the folds' coefficients.
  cv <- results$cv
  expect_identical(cv$coef, batch$coef[, , 1])
  expect_identical(cv[names(batch)[-1]], batch[-1])
  expect_identical(cv$eta, Tavrix:::tvx_held_out_eta(x, list(batch$coef[, , 2],
                                                             batch$coef[, , 3]),
                                                     foldid, TRUE, cos(1:40), 1L))
})

test_that("bad arguments give clear errors", {
  d <- cv_data("gaussian", n = 30, seed = 1)
  cases <- list(
    list(args = list(nfolds = 2), message = "nfolds"),
    list(args = list(foldid = rep(1:2, 15)), message = "at least 3 folds"),
    list(args = list(foldid = rep(c(1, 2, 4), 10)), message = "1, 2, ..., K"),
    list(args = list(foldid = 1:29), message = "every row"),
    list(args = list(type.measure = "class"), message = "binary"),
    list(args = list(type.measure = "auc"), message = "binary"),
    list(args = list(type.measure = "nope"), message = "should be one of"),
    list(args = list(loo = NA), message = "loo must be"),
    list(args = list(loo = TRUE, family = "poisson", y = rpois(30, 2)),
         message = "loo = TRUE needs"),
    list(args = list(family = "quantile", type.measure = "deviance"), message = "no deviance"))
  for (case in cases) {
    args <- c(list(x = d$x, y = d$y), case$args)
    args <- args[!duplicated(names(args), fromLast = TRUE)]
    expect_error(do.call(cv.tavrix, args), case$message, fixed = TRUE)
  }
  for (threads in list(0, -1, 1.5, "2", c(1, 2), NA)) {
    expect_error(cv.tavrix(d$x, d$y, threads = threads), "threads must be NULL or a whole",
                 fixed = TRUE)
  }
  yb <- rbinom(30, 1, 0.5)
  expect_error(cv.tavrix(d$x, yb, family = "binomial", type.measure = "auc", nfolds = 5),
               "10 rows per fold")
})

# Held-out predictors the plain way: each fold's rows times its coefficients,
# then the intercept and the offset.
plain_held_out <- function(x, coefs, foldid, intercept, offset) {
  eta <- matrix(NA_real_, nrow(x), ncol(coefs[[1]]))
  for (k in seq_along(coefs)) {
    held <- foldid == k
    beta <- if (intercept) coefs[[k]][-1L, , drop = FALSE] else coefs[[k]]
    e <- as.matrix(x[held, , drop = FALSE] %*% beta)
    if (intercept) e <- sweep(e, 2L, coefs[[k]][1L, ], "+")
    if (!is.null(offset)) e <- e + offset[held]
    eta[held, ] <- e
  }
  eta
}

test_that("native held-out predictors equal the plain product, bit for bit across threads", {
  set.seed(41)
  n <- 301
  p <- 9
  dense <- matrix(rnorm(n * p) * (runif(n * p) < 0.4), n, p)
  dense[, 4] <- 0
  dense[17, ] <- 0
  # Fold 3 holds one row; the others share the rest unevenly.
  foldid <- rep(c(1L, 2L, 4L, 5L), length.out = n)[order(sin(seq_len(n)))]
  foldid[123] <- 3L
  sparse <- as_sparse(dense)
  stored_zero <- sparse
  stored_zero@x[c(2, 50, 200)] <- 0
  cases <- list(
    list(name = "dense, intercept, offset", x = dense, intercept = TRUE, off = cos(1:n), L = 7),
    list(name = "sparse, intercept, offset", x = sparse, intercept = TRUE, off = cos(1:n), L = 7),
    list(name = "sparse, no intercept", x = sparse, intercept = FALSE, off = NULL, L = 3),
    list(name = "dense, one value", x = dense, intercept = TRUE, off = NULL, L = 1),
    list(name = "sparse, many values", x = sparse, intercept = FALSE, off = sin(1:n), L = 60))
  for (case in cases) {
    coefs <- lapply(1:5, function(k) {
      matrix(rnorm((p + case$intercept) * case$L), p + case$intercept, case$L)
    })
    # A deep copy: R would share the inputs' memory with a plain list, and an in-place
    # write through the native pointers would then change both alike.
    kept <- unserialize(serialize(list(x = case$x, coefs = coefs, foldid = foldid,
                                       off = case$off), NULL))
    runs <- lapply(c(1L, 2L, 7L, 0L), function(threads) {
      Tavrix:::tvx_held_out_eta(case$x, coefs, foldid, case$intercept, case$off, threads)
    })
    expect_identical(list(x = case$x, coefs = coefs, foldid = foldid, off = case$off), kept,
                     label = case$name)
    for (run in runs[-1]) expect_identical(run, runs[[1]], label = case$name)
    expect_equal(runs[[1]], plain_held_out(case$x, coefs, foldid, case$intercept, case$off),
                 tolerance = 1e-14, label = case$name)
    if (inherits(case$x, "dgCMatrix")) {
      # Stored zeros and the dense copy of X change no bit.
      expect_identical(Tavrix:::tvx_held_out_eta(dense, coefs, foldid, case$intercept,
                                                 case$off, 2L), runs[[1]], label = case$name)
      expect_identical(Tavrix:::tvx_held_out_eta(stored_zero, coefs, foldid, case$intercept,
                                                 case$off, 3L),
                       Tavrix:::tvx_held_out_eta(as.matrix(stored_zero), coefs, foldid,
                                                 case$intercept, case$off, 1L),
                       label = case$name)
    }
  }
})

test_that("cv.tavrix's held-out predictors are the fold fits' plain products", {
  set.seed(42)
  n <- 150
  p <- 6
  dense <- matrix(rnorm(n * p) * (runif(n * p) < 0.5), n, p)
  eta <- drop(dense %*% rnorm(p, sd = 0.4))
  y <- rbinom(n, 1, plogis(eta))
  w <- rep(c(1, 0.5, 2), length.out = n)
  off <- 0.3 * cos(seq_len(n))
  foldid <- rep(c(1L, 2L, 4L), length.out = n)
  foldid[77] <- 3L
  ridges <- c(20, 4, 1, 0.2)
  for (x in list(dense, as_sparse(dense))) {
    cv <- run_cv(x, y, family = "binomial", ridge = ridges, foldid = foldid, weights = w,
                 offset = off, threads = 2)
    problem <- Tavrix:::.path_problem(x, y, "binomial", w, off, TRUE, NULL, NULL, tight)
    coefs <- lapply(1:4, function(k) {
      Tavrix:::.path_run(problem, ridges * sum(foldid != k) / n,
                         weights = w * (foldid != k))$coef
    })
    expect_equal(cv$fit.preval, plain_held_out(x, coefs, foldid, TRUE, off),
                 tolerance = 1e-14)
  }
})

test_that("the binomial deviance of 0/1 rows is -2 log of the clipped class probability", {
  eta <- matrix(c(-40, -3, 0, 0.5, 2, 40), 3, 2)
  cases <- list(list(y = c(0, 1, 1), w = NULL), list(y = c(1, 0, 0), w = c(2, 0.5, 1)))
  for (case in cases) {
    problem <- list(family = Tavrix:::tavrix_family("binomial"), y = case$y, n = 3L,
                    weights = case$w, trials = NULL)
    p <- pmin(pmax(1 / (1 + exp(-eta)), 1e-5), 1 - 1e-5)
    expected <- -2 * (case$y * log(p) + (1 - case$y) * log(1 - p))
    expect_equal(Tavrix:::.cv_raw(problem, eta, "deviance")$raw, expected, tolerance = 1e-15)
  }
})

test_that("the held-out predictor routine refuses mismatched folds and coefficients", {
  x <- matrix(rnorm(12), 6, 2)
  good <- list(matrix(0, 3, 2), matrix(0, 3, 2))
  f <- Tavrix:::tvx_held_out_eta
  cases <- list(
    list(coefs = good, foldid = c(1L, 2L, 3L, 1L, 2L, 1L), message = "foldid must number"),
    list(coefs = good, foldid = c(1L, 2L, NA, 1L, 2L, 1L), message = "foldid must number"),
    list(coefs = good, foldid = 1:2, message = "foldid must have length n"),
    list(coefs = list(matrix(0, 2, 2), matrix(0, 2, 2)), foldid = rep(1:2, 3),
         message = "coefficients must be"),
    list(coefs = list(matrix(0, 3, 2), matrix(0, 3, 1)), foldid = rep(1:2, 3),
         message = "coefficients must be"),
    list(coefs = list(), foldid = rep(1:2, 3), message = "at least one"))
  for (case in cases) {
    expect_error(f(x, case$coefs, case$foldid, TRUE, NULL, 1L), case$message, fixed = TRUE)
  }
  expect_error(f(x, good, rep(1:2, 3), TRUE, 1:3 + 0, 1L), "offset", fixed = TRUE)
})
