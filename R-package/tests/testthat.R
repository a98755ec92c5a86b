library(testthat)
library(gainweights)

test_check("gainweights")
