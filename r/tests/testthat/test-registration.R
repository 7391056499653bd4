# R reaches the library through its registered .Call routines and through
# nothing else: the original fit routine with its seventeen arguments, the
# observed fit (prior weights and offsets), the ridge path, the batch of ridge
# paths, the cross-validation batch and its held-out predictors, the column
# scan and the statistics of a fitted model (linear
# predictor, means and slopes, effective df, deviance, log-likelihood).

test_that("registered .Call routines with their argument counts and no dynamic lookup", {
  routines <- getDLLRegisteredRoutines("Tavrix")
  counts <- vapply(routines$.Call, function(r) r$numParameters, 0L)
  expected <- c(`_Tavrix_tvx_fit_bridge` = 17L, `_Tavrix_tvx_fit_observed_bridge` = 19L,
                `_Tavrix_tvx_path_bridge` = 15L, `_Tavrix_tvx_path_batch_bridge` = 16L,
                `_Tavrix_tvx_cv_batch_bridge` = 17L, `_Tavrix_tvx_held_out_eta` = 6L,
                `_Tavrix_tvx_column_scales` = 1L,
                `_Tavrix_tvx_linear_predictor` = 4L, `_Tavrix_tvx_effective_df` = 5L,
                `_Tavrix_tvx_deviance` = 6L, `_Tavrix_tvx_log_likelihood` = 8L,
                `_Tavrix_tvx_mean_and_slope` = 2L)
  expect_identical(counts[names(expected)], expected)
  expect_length(routines$.Call, length(expected))
  expect_length(routines$.C, 0L)
  expect_length(routines$.Fortran, 0L)
  expect_length(routines$.External, 0L)
  dll <- getLoadedDLLs()[["Tavrix"]]
  expect_false(dll[["dynamicLookup"]])
  expect_false(is.loaded("tvx_fit_logged_metrics", PACKAGE = "Tavrix"))
})
