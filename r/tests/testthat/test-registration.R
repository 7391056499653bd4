# R reaches the library through exactly one registered .Call routine, and
# through nothing else.

test_that("one .Call routine with nineteen arguments and no dynamic lookup", {
  routines <- getDLLRegisteredRoutines("Tavrix")
  expect_identical(names(routines$.Call), "_Tavrix_tvx_fit_bridge")
  expect_identical(routines$.Call[[1]]$numParameters, 19L)
  expect_length(routines$.C, 0L)
  expect_length(routines$.Fortran, 0L)
  expect_length(routines$.External, 0L)
  dll <- getLoadedDLLs()[["Tavrix"]]
  expect_false(dll[["dynamicLookup"]])
  expect_false(is.loaded("tvx_fit_logged_metrics", PACKAGE = "Tavrix"))
})
