test_that("columns are taken by name, extra columns ignored, flags logical or 1/0 with NA", {
  skip_without_program()
  base <- run_herd()
  shuffled <- herd$pedigree[, c("sex", "group", "dam", "candidate", "id", "sire")]
  expect_equal(run_herd(shuffled)$weights, base$weights)
  numeric_flags <- herd$pedigree
  numeric_flags$candidate <- ifelse(numeric_flags$candidate, 1, NA)
  expect_equal(run_herd(numeric_flags)$weights, base$weights)
  renamed <- herd$pedigree
  names(renamed)[1:3] <- c("animal", "father", "mother")
  res <- gainweights(renamed, herd$parameters, cbind(herd$records, animal = herd$records$id), id = "animal",
                     sire = "father", dam = "mother", group = "group")
  expect_equal(res$weights, base$weights)
  flags <- herd$records
  flags[-1] <- lapply(flags[-1], function(x) !is.na(x))
  expect_equal(run_herd(records = flags)$weights, base$weights)
})

test_that("identifiers come back exactly as given: blanks, #, +, apostrophes, numbers", {
  skip_without_program()
  ped <- herd$pedigree
  ped$id[ped$id == "G-2"] <- "'+A"
  rec <- herd$records
  rec$id <- ped$id
  res <- run_herd(ped, records = rec)
  expect_setequal(res$candidates$id, c("#7", "+8", "300000", "'+A", "G-3"))
  expect_identical(res$candidates$id, ped$id[res$candidates$row])
  # The record of "#7" (daily gain) counts: a comment would lose it.
  no_gain <- rec
  no_gain[no_gain$id == "#7", "daily gain"] <- NA
  expect_false(isTRUE(all.equal(run_herd(ped, records = no_gain)$weights, res$weights)))

  numeric_ids <- data.frame(id = c(100000, 200000, 300000), sire = c(NA, NA, 100000),
                            dam = c(NA, NA, 200000), candidate = c(0, 0, 1))
  numeric_rec <- data.frame(id = numeric_ids$id, `daily gain` = c(1, 2, 3), backfat = c(1, NA, 2),
                            check.names = FALSE)
  out <- gainweights(numeric_ids, herd$parameters, numeric_rec)
  expect_identical(out$candidates$id, 300000)
  expect_identical(out$candidates$group, rep(1L, 1))
})

test_that("parents without a row are added and named in the prepare summary", {
  skip_without_program()
  ped <- herd$pedigree[-1, ]
  res <- run_herd(ped)
  expect_identical(res$prepare$added_parents, "B 01")
  expect_identical(res$prepare$animals, nrow(ped))
  expect_identical(res$prepare$generations, 3L)
  expect_identical(res$prepare$inbred, 1L)
})

test_that("parameters are matched by name, in any order, and in the heritability form", {
  skip_without_program()
  base <- run_herd()
  p <- herd$parameters
  reordered <- list(R = p$R[2:1, 2:1], K0 = p$K0, G = p$G[c(2, 1), ])
  expect_identical(run_herd(parameters = reordered)$weights, base$weights)
  lower <- p
  lower$G[1, 2] <- NA
  expect_identical(run_herd(parameters = lower)$weights, base$weights)
  P <- diag(p$G) + diag(p$R)
  h2 <- list(K0 = p$K0, P = P, h2 = diag(p$G) / P, rg = stats::cov2cor(p$G), re = stats::cov2cor(p$R))
  expect_equal(run_herd(parameters = h2)$weights, base$weights, tolerance = 1e-12)
})

test_that("parameters and inputs that do not fit are bad input, named in R terms", {
  skip_without_program()
  p <- herd$parameters
  cases <- list(
    list(parameters = within(p, K0 <- c(gain = 1, backfat = 2)), pattern = "parameters\\$G has the row names"),
    list(parameters = within(p, G <- unname(G)), pattern = "parameters\\$G must be a numeric matrix"),
    list(parameters = within(p, { G[1, 2] <- 5 }), pattern = "parameters\\$G is not symmetric"),
    list(parameters = list(K0 = p$K0, G = p$G, Q = 1), pattern = "element Q"),
    list(parameters = as.data.frame(p$G), pattern = "named vector K0"))
  for (case in cases) {
    err <- expect_error(run_herd(parameters = case$parameters), class = "gainweights_bad_input")
    expect_match(conditionMessage(err), case$pattern)
  }
  err <- expect_error(run_herd(transform(herd$pedigree, candidate = "yes")), class = "gainweights_bad_input")
  expect_match(conditionMessage(err), "pedigree column \"candidate\" row 1 holds \"yes\"")
  err <- expect_error(gainweights(herd$pedigree, p, herd$records, id = "animal"), class = "gainweights_bad_input")
  expect_match(conditionMessage(err), "pedigree has no column \"animal\"")
})

test_that("the program's refusals name data frame rows, not temporary files", {
  skip_without_program()
  rec <- herd$records
  rec$id[3] <- "S 99"
  err <- expect_error(run_herd(records = rec), class = "gainweights_bad_input")
  expect_identical(err$status, 2L)
  expect_match(conditionMessage(err), "records row 3")
  expect_no_match(conditionMessage(err), "records\\.csv|gainweights-|line [0-9]")
  ped <- herd$pedigree
  ped$id[5] <- ped$id[4]
  err <- expect_error(run_herd(ped), class = "gainweights_error")
  expect_match(conditionMessage(err), "pedigree row 5: animal #7 has a row already, row 4")
  expect_match(err$program_message, "pedigree.csv line 6")
})

test_that("numbers are written the same under a decimal comma", {
  skip_without_program()
  base <- run_herd()
  withr_outdec <- options(OutDec = ",")
  on.exit(options(withr_outdec))
  p <- herd$parameters
  p$K0[] <- c(20.25, -0.5)
  comma <- run_herd(parameters = p)
  options(withr_outdec)
  point <- run_herd(parameters = p)
  expect_identical(comma$weights, point$weights)
  expect_false(identical(comma$weights, base$weights))
})
