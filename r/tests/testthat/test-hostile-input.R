# Hostile input: every call either fits correctly (checked against glm, a
# closed form or the dense fit of the same design) or stops with a clear
# message. One row per case: the call, then the expected error pattern or
# a check of the fit (with the warning it must give, if any).

quiet <- tavrix.control(gtol = 1e-10, relgtol = 1e-13, trace = FALSE)
set.seed(11)
hx <- matrix(round(rnorm(30 * 3), 2), 30, 3, dimnames = list(NULL, c("a", "b", "c")))
hy <- drop(hx %*% c(1, -0.5, 0.25)) + round(rnorm(30), 2)
hb <- as.numeric(hy + rnorm(30) > 0)
fit_h <- function(x = hx, y = hy, ...) tavrix.fit(x, y, ..., control = quiet)
put <- function(v, at, value) replace(v, at, value)
glm_coef <- function(y, x = hx, family = gaussian()) {
  unname(coef(glm(y ~ x, family = family, control = glm.control(epsilon = 1e-14))))
}
same_as <- function(expected, tolerance = 1e-7) {
  function(fit) expect_equal(unname(coef(fit)), expected, tolerance = tolerance)
}
dense_coef <- function(x) unname(coef(fit_h(x)))
# The ridge solution with an unpenalised intercept, from the normal equations.
ridge_coef <- function(x, y, ridge) {
  x1 <- cbind(1, x)
  unname(drop(solve(crossprod(x1) + diag(c(0, rep(ridge, ncol(x)))), crossprod(x1, y))))
}
hostile <- function() {
  t_ok <- methods::as(Matrix::Matrix(hx, sparse = TRUE), "TsparseMatrix")
  t_bad <- t_ok
  t_bad@i[2] <- 30L
  r_ok <- methods::as(Matrix::Matrix(hx, sparse = TRUE), "RsparseMatrix")
  r_bad <- r_ok
  r_bad@j[1] <- 7L
  c_zero <- Matrix::Matrix(hx, sparse = TRUE)
  c_zero@x[c(1, 40)] <- 0
  c_unsorted <- Matrix::Matrix(hx, sparse = TRUE)
  c_unsorted@i[1:2] <- c_unsorted@i[2:1]
  wide_x <- hx[1:4, ]
  wide_x <- cbind(wide_x, wide_x^2)
  listy <- data.frame(y = hy[1:3])
  listy$z <- list(1, 2:3, "a")
  duplicated_x <- hx
  colnames(duplicated_x) <- c("a", "a", "b")
  # Fine for a few rows, but its cross products overflow over 2000 rows.
  big_x <- matrix(rep(c(1.3e153, -1.3e153), 3000), 2000, 3)
  integer_x <- round(hx * 100)
  storage.mode(integer_x) <- "integer"
  cases <- list(
    # non-finite values in every numeric input
    list("NA in x", quote(fit_h(put(hx, 5, NA))), "x must not contain NA or NaN"),
    list("NaN in x", quote(fit_h(put(hx, 5, NaN))), "x must not contain NA or NaN"),
    list("Inf in x", quote(fit_h(put(hx, 5, -Inf))), "x must be finite"),
    list("NA in sparse x", quote(fit_h(Matrix::Matrix(put(hx, 5, NA), sparse = TRUE))),
         "NA or NaN"),
    list("NA in y", quote(fit_h(y = put(hy, 2, NA))), "y must be finite"),
    list("NaN in y", quote(fit_h(y = put(hy, 2, NaN))), "y must be finite"),
    list("Inf in y", quote(fit_h(y = put(hy, 2, Inf))), "y must be finite"),
    list("NA weight", quote(fit_h(weights = put(rep(1, 30), 3, NA))), "weights must be finite"),
    list("NaN weight", quote(fit_h(weights = put(rep(1, 30), 3, NaN))), "weights must be finite"),
    list("Inf weight", quote(fit_h(weights = put(rep(1, 30), 3, Inf))), "weights must be finite"),
    list("NA offset", quote(fit_h(offset = put(rep(0, 30), 3, NA))), "offset must be finite"),
    list("NaN offset", quote(fit_h(offset = put(rep(0, 30), 3, NaN))), "offset must be finite"),
    list("Inf offset", quote(fit_h(offset = put(rep(0, 30), 3, Inf))), "offset must be finite"),
    list("NA start", quote(fit_h(start = c(0, NA, 0, 0))), "start must be a vector of finite"),
    list("NaN start", quote(fit_h(start = c(0, NaN, 0, 0))), "start must be a vector of finite"),
    list("Inf start", quote(fit_h(start = c(0, Inf, 0, 0))), "start must be a vector of finite"),
    list("short start", quote(fit_h(start = c(0, 0))), "one value per coefficient \\(4\\)"),
    # scale: squares that overflow or underflow, columns below the gradient test
    list("huge x", quote(fit_h(hx * 1e300)), "overflow"),
    list("one huge entry", quote(fit_h(put(hx, 7, 1e200))), "overflow"),
    list("huge x, many rows", quote(fit_h(big_x, rnorm(2000))), "overflow"),
    list("large x, within range", quote(fit_h(hx * 1e150)),
         check = function(fit) {
           expect_equal(unname(coef(fit)) * c(1, 1e150, 1e150, 1e150), glm_coef(hy),
                        tolerance = 1e-7)
         }),
    list("tiny x", quote(fit_h(hx * 1e-300)), "columns 1, 2, 3 .*underflow"),
    list("one tiny column", quote(fit_h(cbind(hx[, 1:2], hx[, 3] * 1e-200))),
         "column 3 of x has .*underflow"),
    list("x below gtol", quote(fit_h(hx * 1e-12)), warning = "column.* below gtol"),
    list("x below gtol, gtol lowered",
         quote(tavrix.fit(hx * 1e-3, hy, control = tavrix.control(gtol = 1e-12, trace = FALSE))),
         check = function(fit) {
           expect_equal(unname(coef(fit)), glm_coef(hy) * c(1, 1e3, 1e3, 1e3), tolerance = 1e-6)
         }),
    # responses
    list("character y", quote(fit_h(y = as.character(hy))), "y must be numeric"),
    list("factor y, gaussian", quote(fit_h(y = factor(hb))), "factor response needs a binomial"),
    list("factor y, poisson", quote(fit_h(y = factor(hb), family = "poisson")),
         "factor response needs a binomial"),
    list("factor y, path", quote(tavrix.path(hx, factor(hb), ridge = 1)),
         "factor response needs a binomial"),
    list("factor y, binomial", quote(fit_h(y = factor(hb, labels = c("no", "yes")),
                                           family = "binomial")),
         check = same_as(glm_coef(hb, family = binomial()))),
    list("logical y, binomial", quote(fit_h(y = hb == 1, family = "binomial")),
         check = same_as(glm_coef(hb, family = binomial()))),
    list("logical y, gaussian", quote(fit_h(y = hb == 1)), check = same_as(glm_coef(hb))),
    list("one value, gaussian", quote(fit_h(y = rep(2.5, 30))),
         check = same_as(c(2.5, 0, 0, 0), 1e-8)),
    list("one value, binomial", quote(fit_h(y = rep(0, 30), family = "binomial")),
         check = function(fit) {
           expect_true(all(fitted(fit) < 1e-6))
           expect_equal(unname(coef(fit))[-1], c(0, 0, 0), tolerance = 1e-6)
         }),
    list("y of another length", quote(fit_h(y = hy[-1])), "one value per row of x \\(30\\)"),
    # shapes
    list("zero rows", quote(fit_h(hx[0, ], numeric())), "x has no rows"),
    list("zero columns", quote(fit_h(hx[, 0, drop = FALSE])),
         check = same_as(mean(hy), 1e-10)),
    list("duplicated column names", quote(fit_h(duplicated_x)),
         check = function(fit) {
           expect_equal(names(coef(fit)), c("(Intercept)", "a", "a", "b"))
           same_as(glm_coef(hy))(fit)
         }),
    list("integer matrix", quote(fit_h(integer_x)),
         check = same_as(glm_coef(hy, round(hx * 100)))),
    list("P > n, no ridge", quote(fit_h(wide_x, hy[1:4])), warning = "not identified",
         check = function(fit) expect_equal(unname(fitted(fit)), hy[1:4], tolerance = 1e-6)),
    list("P > n, ridge", quote(fit_h(wide_x, hy[1:4], ridge = 0.5)),
         check = same_as(ridge_coef(wide_x, hy[1:4], 0.5))),
    # sparse classes
    list("dgCMatrix, explicit zeros", quote(fit_h(c_zero)),
         check = same_as(dense_coef(as.matrix(c_zero)))),
    list("dgCMatrix, unsorted rows", quote(fit_h(c_unsorted)), "not a valid sparse matrix"),
    list("dgTMatrix", quote(fit_h(t_ok)), check = same_as(glm_coef(hy))),
    list("dgTMatrix, index out of range", quote(fit_h(t_bad)), "not a valid sparse matrix"),
    list("dgRMatrix", quote(fit_h(r_ok)), check = same_as(glm_coef(hy))),
    list("dgRMatrix, index out of range", quote(fit_h(r_bad)), "not a valid sparse matrix"),
    # data frames and settings
    list("data frame as x", quote(fit_h(as.data.frame(hx))), "use tavrix\\(\\) with a formula"),
    list("list column", quote(tavrix(y ~ z, data = listy)), "invalid type \\(list\\)"),
    list("ridge vector", quote(fit_h(ridge = c(1, 2))), "ridge must be a single nonnegative"),
    list("ridge NA", quote(fit_h(ridge = NA_real_)), "ridge must be a single nonnegative"),
    list("ridge negative", quote(fit_h(ridge = -1)), "ridge must be a single nonnegative"),
    list("inference_max_p NA", quote(tavrix.fit(hx, hy, control = list(inference_max_p = NA))),
         "inference_max_p"),
    list("inference_max_p text",
         quote(tavrix.fit(hx, hy, control = tavrix.control(inference_max_p = "10"))),
         "inference_max_p"),
    list("inference_max_p negative",
         quote(tavrix.fit(hx, hy, control = list(inference_max_p = -1))), "inference_max_p")
  )
  list(cases = cases, env = environment())
}

test_that("hostile input fits correctly or stops with a clear message", {
  table <- hostile()
  env <- table$env
  for (case in table$cases) {
    label <- case[[1]]
    tags <- names(case)
    expected_error <- if (length(case) >= 3L && (is.null(tags) || tags[3] == "")) case[[3]]
    if (!is.null(expected_error)) {
      expect_error(eval(case[[2]], env), expected_error, label = label)
      next
    }
    run <- function() eval(case[[2]], env)
    fit <- if (is.null(case$warning)) {
      expect_no_warning(value <- run(), message = label)
      value
    } else {
      expect_warning(value <- run(), case$warning, label = label)
      value
    }
    expect_s3_class(fit, "tavrix")
    if (!is.null(case$check)) case$check(fit)
  }
})
