# cv.tavrix(): K-fold cross-validation over a ridge path. Every fold fits the
# whole path on its training rows, with each ridge scaled by the share of
# rows it keeps, so the penalty per row is that of the fit on all data.

.cv_measure_names <- c(deviance = "Deviance", mse = "Mean-squared error",
                       mae = "Mean absolute error", class = "Misclassification error",
                       auc = "AUC")

# Held-out loss of each row at each ridge (rows x values) and the weight of
# each row in the fold means. Binomial measures count both classes, as
# cv.glmnet does; probabilities are clipped at 1e-5 for the deviance.
.cv_raw <- function(problem, eta, measure) {
  fam <- problem$family
  w <- if (is.null(problem$weights)) rep(1, problem$n) else problem$weights
  y <- problem$y
  binomial <- fam$id %in% c(1L, 2L, 13L)
  if (fam$id == 13L) {
    w <- w * problem$trials
    y <- y / problem$trials
  }
  mu <- .path_mean(fam, eta)
  raw <- switch(measure,
    deviance = {
      if (binomial) {
        p <- pmin(pmax(mu, 1e-5), 1 - 1e-5)
        if (all(y == 0 | y == 1)) {
          # One class per row: -2 log of the probability of the observed one
          # (|1 - y - p| is p or 1 - p exactly), a third of the passes over
          # the rows x values matrix the general form takes.
          -2 * log(abs((1 - y) - p))
        } else {
          2 * (.xlogy_ratio(y, p) + .xlogy_ratio(1 - y, 1 - p))
        }
      } else {
        .path_unit_deviance(fam, y, mu, problem$trials)
      }
    },
    mse = (if (binomial) 2 else 1) * (y - mu)^2,
    mae = (if (binomial) 2 else 1) * abs(y - mu),
    class = (1 - y) * (mu > 0.5) + y * (mu <= 0.5))
  if (!is.matrix(raw)) raw <- matrix(raw, nrow = problem$n)
  list(raw = raw, weights = w)
}

# Area under the ROC curve with weights; a tie between a positive and a
# negative row counts one half.
.weighted_auc <- function(y, score, w) {
  pos <- w * y
  neg <- w * (1 - y)
  groups <- split(seq_along(score), factor(score))
  pos_g <- vapply(groups, function(i) sum(pos[i]), 0)
  neg_g <- vapply(groups, function(i) sum(neg[i]), 0)
  below <- cumsum(neg_g) - neg_g
  total <- sum(pos) * sum(neg)
  sum(pos_g * (below + 0.5 * neg_g)) / total
}

.check_measure <- function(type.measure, fam) {
  measure <- match.arg(type.measure, names(.cv_measure_names))
  if (measure %in% c("class", "auc") && !(fam$id %in% c(1L, 2L))) {
    stop(sprintf("type.measure = \"%s\" needs a binary (binomial) response", measure),
         call. = FALSE)
  }
  if (measure == "deviance" && .is_residual_model(fam)) {
    stop("the family has no deviance: use type.measure = \"mse\" or \"mae\"", call. = FALSE)
  }
  measure
}

.check_foldid <- function(foldid, nfolds, n) {
  if (is.null(foldid)) {
    if (!is.numeric(nfolds) || length(nfolds) != 1L || is.na(nfolds) ||
        nfolds != round(nfolds) || nfolds < 3 || nfolds > n) {
      stop("nfolds must be a whole number between 3 and the number of rows", call. = FALSE)
    }
    return(sample(rep(seq_len(nfolds), length.out = n)))
  }
  if (!is.numeric(foldid) || length(foldid) != n || anyNA(foldid) ||
      any(foldid != round(foldid))) {
    stop("foldid must give a whole fold number for every row", call. = FALSE)
  }
  ids <- sort(unique(foldid))
  if (length(ids) < 3L || !identical(as.numeric(ids), as.numeric(seq_along(ids)))) {
    stop("foldid must number at least 3 folds as 1, 2, ..., K", call. = FALSE)
  }
  as.integer(foldid)
}

# Held-out linear predictors of every row at every ridge (rows x values),
# one fold after another. rows = "weights" keeps X whole and gives the
# held-out rows zero weight (cv.tavrix fits these through .cv_batch);
# rows = "subset" copies each fold's training rows.
.cv_predictions <- function(problem, ridges, foldid, rows) {
  n <- problem$n
  converged <- logical(max(foldid))
  w <- if (is.null(problem$weights)) rep(1, n) else problem$weights
  coefs <- vector("list", max(foldid))
  for (k in seq_len(max(foldid))) {
    held <- foldid == k
    fold_ridges <- ridges * sum(!held) / n
    if (rows == "weights") {
      fit <- .path_run(problem, fold_ridges, weights = w * !held)
    } else {
      train <- which(!held)
      fam_options <- problem$family_options
      if (length(fam_options$trials) == n) fam_options$trials <- fam_options$trials[train]
      fit <- .path_run(problem, fold_ridges, x = problem$x[train, , drop = FALSE],
                       y = problem$y[train], weights = w[train],
                       offset = problem$offset[train], family_options = fam_options)
    }
    converged[k] <- all(fit$converged)
    coefs[[k]] <- fit$coef
  }
  # The arithmetic of .cv_batch's held-out predictors, so both give the same bits.
  eta <- tvx_held_out_eta(problem$x, coefs, foldid, problem$intercept, problem$offset, 0L)
  list(eta = eta, converged = converged)
}

# The full-data path and every fold's path in one native call, the folds as
# .cv_predictions(rows = "weights") fits them one by one (held-out rows
# weighted zero, ridges scaled by the rows kept), up to `threads` at once.
# Each fit gives the bits of its own call. Returns the full path's fit and
# the held-out linear predictors (computed natively: the folds' coefficients
# never reach R).
.cv_batch <- function(problem, ridges, foldid, threads) {
  n <- problem$n
  K <- max(foldid)
  w <- if (is.null(problem$weights)) rep(1, n) else problem$weights
  fold_weights <- vector("list", K + 1L)
  ridge_matrix <- matrix(ridges, length(ridges), K + 1L)
  for (k in seq_len(K)) {
    held <- foldid == k
    fold_weights[[k + 1L]] <- w * !held
    ridge_matrix[, k + 1L] <- ridges * sum(!held) / n
  }
  result <- tvx_cv_batch_bridge(
    problem$x, problem$y, problem$family$id, problem$options, problem$family_options,
    .path_solver_codes[[problem$solver]], problem$jacobi, problem$krylov_rtol,
    problem$krylov_atol, problem$intercept, FALSE, problem$weights, problem$offset,
    fold_weights, ridge_matrix, threads, foldid)
  if (isTRUE(result$interrupted)) .signal_interrupted()
  full <- list(coef = result$coef)
  for (key in c("converged", "gradient_converged", "termination", "iterations",
                "inner_iterations", "loss", "gradnorm", "relgradnorm")) {
    full[[key]] <- result[[key]][, 1L]
  }
  full$solver <- result$solver
  converged <- as.vector(colSums(!result$converged[, -1L, drop = FALSE]) == 0)
  list(full = full, eta = result$eta, converged = converged)
}

# NULL: as many threads as OpenMP would use (0 for the library).
.check_threads <- function(threads) {
  if (is.null(threads)) return(0L)
  if (!is.numeric(threads) || length(threads) != 1L || is.na(threads) || threads < 1 ||
      threads != round(threads) || threads > .Machine$integer.max) {
    stop("threads must be NULL or a whole number >= 1", call. = FALSE)
  }
  as.integer(threads)
}

# Fold means, then their weighted mean and spread across folds, the way
# cv.glmnet summarises them.
.cv_summary <- function(problem, eta, foldid, measure) {
  K <- max(foldid)
  L <- ncol(eta)
  if (measure == "auc") {
    w <- if (is.null(problem$weights)) rep(1, problem$n) else problem$weights
    folds <- matrix(NA_real_, K, L)
    for (k in seq_len(K)) {
      i <- foldid == k
      for (l in seq_len(L)) {
        folds[k, l] <- .weighted_auc(problem$y[i], eta[i, l], w[i])
      }
    }
    fold_weights <- as.vector(tapply(w, foldid, sum))
  } else {
    raw <- .cv_raw(problem, eta, measure)
    fold_weights <- as.vector(tapply(raw$weights, foldid, sum))
    # Unit weights multiply nothing: skip the pass.
    weighted <- if (all(raw$weights == 1)) raw$raw else raw$weights * raw$raw
    folds <- rowsum(weighted, foldid, reorder = TRUE) / fold_weights
  }
  used <- fold_weights > 0
  folds <- folds[used, , drop = FALSE]
  fold_weights <- fold_weights[used]
  cvm <- colSums(fold_weights * folds) / sum(fold_weights)
  spread <- colSums(fold_weights * sweep(folds, 2L, cvm)^2) / sum(fold_weights)
  cvsd <- sqrt(spread / (nrow(folds) - 1))
  list(cvm = unname(cvm), cvsd = unname(cvsd))
}

# The largest ridge with the best mean, and the largest ridge within one
# standard error of it.
.cv_picks <- function(ridges, cvm, cvsd, measure) {
  score <- if (measure == "auc") -cvm else cvm
  best <- min(score, na.rm = TRUE)
  ridge_min <- max(ridges[score <= best], na.rm = TRUE)
  i_min <- match(ridge_min, ridges)
  bound <- (score + cvsd)[i_min]
  ridge_1se <- max(ridges[score <= bound], na.rm = TRUE)
  list(ridge.min = ridge_min, ridge.1se = ridge_1se,
       index = c(min = i_min, `1se` = match(ridge_1se, ridges)))
}

cv.tavrix <- function(x, ...) UseMethod("cv.tavrix")

cv.tavrix.default <- function(x, y, family = "gaussian", ridge = NULL, nfolds = 10,
                              foldid = NULL,
                              type.measure = c("deviance", "mse", "mae", "class", "auc"),
                              weights = NULL, offset = NULL, loo = FALSE, nridge = 50,
                              ridge_min_ratio = 1e-4, intercept = TRUE, trials = NULL,
                              control = NULL, threads = NULL, ...) {
  object <- .cv_tavrix(x, y, family, ridge, nfolds, foldid, type.measure, weights, offset,
                       loo, nridge, ridge_min_ratio, intercept, trials, control, list(...),
                       rows = "weights", threads = threads)
  object$call <- match.call()
  object
}

.cv_tavrix <- function(x, y, family, ridge, nfolds, foldid, type.measure, weights, offset,
                       loo, nridge, ridge_min_ratio, intercept, trials, control, dots,
                       rows, threads = NULL) {
  threads <- .check_threads(threads)
  problem <- .path_problem(x, y, family, weights, offset, intercept, trials, control, dots)
  measure <- .check_measure(type.measure[1L], problem$family)
  n <- problem$n
  if (!is.logical(loo) || length(loo) != 1L || is.na(loo)) {
    stop("loo must be TRUE or FALSE", call. = FALSE)
  }
  if (loo) {
    foldid <- seq_len(n)
  } else {
    foldid <- .check_foldid(foldid, nfolds, n)
  }
  # One fold per row of a Gaussian model: the closed form replaces n refits.
  shortcut <- max(foldid) == n && problem$family$id == 0L && measure != "auc"
  if (loo && !shortcut) {
    stop("loo = TRUE needs the gaussian family and type.measure \"mse\", \"deviance\" or \"mae\"",
         call. = FALSE)
  }
  if (measure == "auc" && n / max(foldid) < 10) {
    stop("type.measure = \"auc\" needs at least 10 rows per fold", call. = FALSE)
  }
  eta0 <- .null_eta(problem)
  ridges <- .ridge_sequence(ridge, nridge, ridge_min_ratio, problem, eta0)
  gcv <- NULL
  if (shortcut) {
    full <- .new_path(problem, ridges, .path_run(problem, ridges), eta0)
    exact <- .gaussian_loo(problem, ridges)
    held <- exact$eta
    gcv <- exact$gcv
    converged <- TRUE
  } else if (rows == "weights") {
    # The full path rides in the same call: it runs beside the folds.
    batch <- .cv_batch(problem, ridges, foldid, threads)
    full <- .new_path(problem, ridges, batch$full, eta0)
    held <- batch$eta
    converged <- batch$converged
  } else {
    full <- .new_path(problem, ridges, .path_run(problem, ridges), eta0)
    predictions <- .cv_predictions(problem, ridges, foldid, rows)
    held <- predictions$eta
    converged <- predictions$converged
  }
  if (!all(converged)) {
    warning(sprintf("%d fold fit(s) stopped before convergence at some ridge value",
                    sum(!converged)), call. = FALSE)
  }
  summary <- .cv_summary(problem, held, foldid, measure)
  picks <- .cv_picks(ridges, summary$cvm, summary$cvsd, measure)
  structure(list(
    ridge = ridges, cvm = summary$cvm, cvsd = summary$cvsd,
    cvup = summary$cvm + summary$cvsd, cvlo = summary$cvm - summary$cvsd,
    name = .cv_measure_names[[measure]], type.measure = measure,
    ridge.min = picks$ridge.min, ridge.1se = picks$ridge.1se, index = picks$index,
    gcv = gcv, loo = shortcut, foldid = foldid, fit.preval = held, tavrix.fit = full
  ), class = "cv.tavrix")
}

cv.tavrix.formula <- function(x, data, family = "gaussian", ..., weights, offset, subset,
                              na.action, sparse = FALSE) {
  call <- match.call()
  names(call)[2L] <- "formula"
  if (missing(data)) call$data <- environment(x)
  d <- .path_formula_data(call, parent.frame(), sparse)
  object <- cv.tavrix.default(d$x, d$y, family = family, weights = d$weights,
                              offset = d$offset, intercept = d$intercept, ...)
  object$call <- match.call()
  object$tavrix.fit$terms <- d$terms
  object$tavrix.fit$xlevels <- d$xlevels
  object
}

# s: a ridge value, or "ridge.min" / "ridge.1se".
.cv_ridge <- function(object, s) {
  if (is.character(s)) {
    s <- match.arg(s, c("ridge.1se", "ridge.min"))
    return(object[[s]])
  }
  s
}

coef.cv.tavrix <- function(object, s = c("ridge.1se", "ridge.min"), ...) {
  coef(object$tavrix.fit, ridge = .cv_ridge(object, s), ...)
}

predict.cv.tavrix <- function(object, newx = NULL, s = c("ridge.1se", "ridge.min"), ...) {
  predict(object$tavrix.fit, newx = newx, ridge = .cv_ridge(object, s), ...)
}

print.cv.tavrix <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("\nCall: ", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  cat(sprintf("Measure: %s%s\n\n", x$name,
              if (x$loo) " (exact leave-one-out)" else ""))
  i <- x$index
  table <- data.frame(Ridge = signif(x$ridge[i], digits), Index = i,
                      Measure = signif(x$cvm[i], digits), SE = signif(x$cvsd[i], digits),
                      row.names = c("min", "1se"))
  print(table)
  invisible(x)
}

plot.cv.tavrix <- function(x, xlab = "log(ridge)", ylab = x$name, ...) {
  keep <- x$ridge > 0
  lr <- log(x$ridge[keep])
  graphics::plot(lr, x$cvm[keep], ylim = range(x$cvup[keep], x$cvlo[keep], na.rm = TRUE),
                 xlab = xlab, ylab = ylab, type = "n", ...)
  graphics::segments(lr, x$cvlo[keep], lr, x$cvup[keep], col = "darkgrey")
  width <- 0.01 * diff(range(lr))
  graphics::segments(lr - width, x$cvlo[keep], lr + width, x$cvlo[keep], col = "darkgrey")
  graphics::segments(lr - width, x$cvup[keep], lr + width, x$cvup[keep], col = "darkgrey")
  graphics::points(lr, x$cvm[keep], pch = 20, col = "red")
  picks <- c(x$ridge.min, x$ridge.1se)
  graphics::abline(v = log(picks[picks > 0]), lty = 3)
  invisible(x)
}
