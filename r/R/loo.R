# Exact leave-one-out for the Gaussian family from one eigendecomposition.
#
# A leave-one-out fit keeps n - 1 rows, so by the fold rule it uses the
# ridge r' = r (n - 1) / n. All n such fits share that penalty, and dropping
# row i from the weighted least-squares problem at r' moves its prediction to
# y_i - e_i / (1 - h_ii), where e_i and h_ii are the residual and hat
# diagonal of the fit on all n rows at r' (not at r). With the intercept
# unpenalised, the slopes act on columns centred by their weighted means;
# the eigendecomposition G = V diag(lambda) V' of the centred cross-product
# gives every ridge value at O(n P) cost:
#   slopes  = V diag(1 / (lambda + r')) V' Xc' W z,
#   h_ii    = w_i / sum(w) + w_i sum_k Z_ik^2 / (lambda_k + r'),  Z = Xc V.
# GCV is reported for the fit on all rows at r itself:
#   sum(w e^2) / n / (1 - tr(H) / n)^2,  tr(H) = 1 + sum_k lambda_k / (lambda_k + r).

.loo_max_columns <- 5000

.gaussian_loo <- function(problem, ridges) {
  x <- problem$x
  n <- problem$n
  p <- ncol(x)
  if (p > .loo_max_columns) {
    stop(sprintf("exact leave-one-out needs at most %d columns", .loo_max_columns),
         call. = FALSE)
  }
  w <- if (is.null(problem$weights)) rep(1, n) else problem$weights
  offset <- if (is.null(problem$offset)) rep(0, n) else problem$offset
  z <- problem$y - offset
  total <- sum(w)
  if (problem$intercept) {
    centre <- as.vector(as.matrix(Matrix::crossprod(x, w))) / total
    z_mean <- sum(w * z) / total
  } else {
    centre <- rep(0, p)
    z_mean <- 0
  }
  gram <- as.matrix(Matrix::crossprod(x, w * x)) - total * tcrossprod(centre)
  eig <- eigen((gram + t(gram)) / 2, symmetric = TRUE)
  lambda <- pmax(eig$values, 0)
  V <- eig$vectors
  Z <- as.matrix(x %*% V) - rep(as.vector(crossprod(centre, V)), each = n)
  zc <- z - z_mean
  projected <- as.vector(crossprod(Z, w * zc))
  Z2 <- Z^2
  # Directions with no spread and no penalty carry no fit (a pseudo-inverse).
  cutoff <- max(lambda, 1) * 1e-12
  inverse <- function(r) ifelse(lambda + r > cutoff, 1 / (lambda + r), 0)
  base_hat <- if (problem$intercept) w / total else rep(0, n)

  eta <- matrix(NA_real_, n, length(ridges))
  gcv <- numeric(length(ridges))
  for (l in seq_along(ridges)) {
    shrunk <- ridges[l] * (n - 1) / n
    d <- inverse(shrunk)
    fitted <- offset + z_mean + as.vector(Z %*% (d * projected))
    residual <- problem$y - fitted
    hat <- base_hat + w * as.vector(Z2 %*% d)
    eta[, l] <- problem$y - residual / (1 - hat)

    d_full <- inverse(ridges[l])
    residual_full <- zc - as.vector(Z %*% (d_full * projected))
    trace_hat <- problem$intercept + sum(lambda * d_full)
    gcv[l] <- sum(w * residual_full^2) / n / (1 - trace_hat / n)^2
  }
  list(eta = eta, gcv = gcv)
}
