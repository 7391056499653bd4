library(testthat)
library(Tavrix)

test_check("Tavrix")
