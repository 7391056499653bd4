# Every argument check of the registered routine, in one table: which call,
# and the exact message of the R error it raises.

test_that("the registered routine rejects bad arguments with exact messages", {
  x <- small_x()
  sparse <- as_sparse(x)
  short_p <- sparse
  short_p@p <- short_p@p[-1L]
  short_i <- sparse
  short_i@i <- short_i@i[-1L]
  one_dim <- sparse
  one_dim@Dim <- 8L
  y01 <- c(0, 0, 1, 0, 1, 1, 0, 1)
  integer_x <- matrix(1:16, 8)

  cases <- list(
    list(list(X = methods::as(sparse, "TsparseMatrix")), "sparse X must be a dgCMatrix"),
    list(list(X = Matrix::Matrix(x, sparse = FALSE)), "sparse X must be a dgCMatrix"),
    list(list(X = short_p), "invalid CSC array lengths"),
    list(list(X = short_i), "invalid CSC array lengths"),
    list(list(X = one_dim), "sparse X must have two dimensions"),
    list(list(X = integer_x), "X must be a numeric matrix"),
    list(list(X = integer_x > 4L), "X must be a numeric matrix"),
    list(list(X = as.data.frame(x)), "X must be a numeric matrix"),
    list(list(X = x[, 1]), "X must be a numeric matrix"),
    list(list(y = small_y()[-1]), "y must have length n"),
    list(list(X = sparse, y = 1:3), "y must have length n"),
    list(list(beta0 = c(0, 0)), "beta0 must have length p"),
    list(list(beta0 = c(0, 0), intercept = FALSE, X = x[, 1, drop = FALSE]),
         "beta0 must have length p"),
    list(list(family_options = list(2)), "family_options must be named"),
    list(list(family_options = list(theta = 2)), "unknown parameter for family: theta"),
    list(list(family = 1L, y = y01, family_options = list(tau = 0.3)),
         "unknown parameter for family: tau"),
    list(list(family_options = list(trials = 5)), "unknown parameter for family: trials"),
    list(list(family_options = list(trials = c(1, 2, 3))), "Expecting a single value: [extent=3]."),
    list(list(options = list(1)), "options must be named"),
    list(list(options = c(50)), "options must be named"),
    list(list(options = list(maxiter = NA)), "options must be finite"),
    list(list(options = list(ridge = Inf)), "options must be finite"),
    list(list(options = list(gtol = NaN)), "options must be finite"),
    list(list(options = list(nonsense = NA)), "options must be finite"),
    list(list(options = list(maxiter = 2.5)), "integer option out of range"),
    list(list(options = list(rank = 3e9)), "integer option out of range"),
    list(list(options = list(nonsense = 0.5)), "integer option out of range"),
    list(list(options = list(accept_stalled = 2)), "stop flags must be boolean"),
    list(list(options = list(accept_negligible = -1)), "stop flags must be boolean"),
    list(list(options = list(nonsense = 1)), "unknown option: nonsense"),
    list(list(options = list(Maxiter = 5)), "unknown option: Maxiter"),
    list(list(options = list(maxiter = 0)), "maxiter must be positive"),
    list(list(options = list(maxiter = -3), trace = TRUE), "maxiter must be positive"),
    list(list(options = list(ridge = "a")),
         "Not compatible with requested type: [type=character; target=double]."),
    list(list(options = list(maxiter = c(1, 2))), "Expecting a single value: [extent=2]."),
    list(list(family = c(0L, 1L)), "Expecting a single value: [extent=2]."),
    # Checks of the native fit reach R with their own messages.
    list(list(options = list(nesterov = 3)), "nesterov must be 0 or 1"),
    list(list(solver = 0L, krylov_rtol = 0), "invalid Krylov tolerances"),
    list(list(family = 14L), "unsupported family"),
    list(list(y = replace(small_y(), 3, NaN)), "y must be finite"),
    list(list(X = replace(x, 5, Inf)), "X must be finite"),
    list(list(family = 1L), "Bernoulli response must be 0 or 1"),
    list(list(family = 5L, family_options = list(theta = 0), y = abs(small_y())),
         "model scales must be finite and positive"),
    list(list(family = 13L, y = y01, family_options = list(trials = c(1, 1))),
         "trials must be scalar or length n"),
    list(list(beta0 = c(0, NA, 0)), "beta0 must be finite")
  )
  for (case in cases) {
    expect_identical(error_message(do.call(call_bridge, case[[1]])), case[[2]],
                     label = deparse(case[[1]], nlines = 1L))
  }
})
