# The parameter file's layout (K0, phenotypic variance, genetic covariances
# on and below the diagonal, residual ones above) as named parameters.
parameters_from_file <- function(file, traits) {
  m <- as.matrix(utils::read.csv(file, header = FALSE))
  n <- nrow(m)
  cov <- m[, 2L + seq_len(n), drop = FALSE]
  g <- r <- matrix(NA_real_, n, n, dimnames = list(traits, traits))
  g[lower.tri(g, diag = TRUE)] <- cov[lower.tri(cov, diag = TRUE)]
  r[upper.tri(r)] <- cov[upper.tri(cov)]
  list(K0 = stats::setNames(m[, 1], traits), P = stats::setNames(m[, 2], traits), G = g, R = r)
}

examples_folder <- function(name) {
  root <- Sys.getenv("GAINWEIGHTS_EXAMPLES", "")
  skip_if_not(nzchar(root) && dir.exists(file.path(root, name)), "GAINWEIGHTS_EXAMPLES names no examples folder")
  file.path(root, name)
}

test_that("the weights are the command line's on examples/herd and examples/tagged-herd", {
  skip_without_program()
  folder <- examples_folder("herd")
  traits <- c("daily gain", "backfat", "born alive")
  file <- utils::read.csv(file.path(folder, "Pedigree&Record.csv"), header = FALSE)
  pedigree <- data.frame(id = file[[1]], sire = ifelse(file[[2]] == 0, NA, file[[2]]),
                         dam = ifelse(file[[3]] == 0, NA, file[[3]]), candidate = file[[4]] == 1,
                         group = file[[5]] == 1)
  records <- data.frame(id = file[[1]], lapply(file[6:8], function(x) x == 1))
  names(records)[-1] <- traits
  res <- gainweights(pedigree, parameters_from_file(file.path(folder, "GParameter.csv"), traits), records,
                     group = "group")
  cli <- program_run(folder)
  expect_same_weights(res, cli)
  expect_identical(res$candidates$id, cli$candidates$id)
  expect_identical(res$weights$trait, traits)
  expect_identical(names(res$candidates)[4:6], paste0("w_", traits))

  tagged <- examples_folder("tagged-herd")
  herd_txt <- utils::read.table(file.path(tagged, "herd.txt"), comment.char = "#", stringsAsFactors = FALSE)
  names(herd_txt) <- c("id", "sire", "dam", "candidate", "group", "t1", "t2")
  herd_txt[6:7] <- lapply(herd_txt[6:7], function(x) x == 1)
  res <- gainweights(herd_txt, parameters_from_file(file.path(tagged, "GParameter.csv"), c("t1", "t2")),
                     group = "group")
  cli <- program_run(tagged, c("prepare", "herd.txt"))
  cli$candidates <- cli$candidates[order(cli$candidates$source_line), ]
  expect_same_weights(res, cli)
  expect_identical(res$candidates$id, cli$candidates$id)
  expect_setequal(res$prepare$added_parents, c("DK-0141", "S-0007"))
})

test_that("the result has named traits and groups, and print, summary and plot methods", {
  skip_without_program()
  res <- run_herd()
  expect_s3_class(res, "gainweights")
  expect_identical(names(res$weights), c("trait", "boars", "gilts", "overall", "reference", "raw_reference"))
  expect_identical(levels(res$candidates$group), c("boars", "gilts"))
  expect_output(print(res), "2 in boars, 3 in gilts")
  s <- summary(res)
  expect_s3_class(s, "summary.gainweights")
  expect_identical(s$candidates, c(2L, 3L))
  expect_output(print(s), "mean_rel_daily gain")
  file <- tempfile(fileext = ".pdf")
  grDevices::pdf(file)
  expect_invisible(plot(res))
  grDevices::dev.off()
  expect_true(file.size(file) > 0)
})

test_that("the program's picture goes where the path says: relative, absolute or under ~", {
  skip_without_program()
  dir <- tempfile("plots-")
  dir.create(dir)
  home <- Sys.getenv("HOME")
  on.exit(Sys.setenv(HOME = home))
  Sys.setenv(HOME = dir)
  old <- setwd(dir)
  on.exit(setwd(old), add = TRUE)
  for (path in c("relative.png", file.path(dir, "absolute.svg"), "~/home.pdf")) {
    res <- run_herd(plot = path)
    expect_true(file.exists(path.expand(path)), label = path)
  }
  err <- expect_error(run_herd(plot = file.path(dir, "no-such-folder", "p.png")), class = "gainweights_bad_input")
  expect_match(conditionMessage(err), "does not exist")
})

test_that("undetermined candidates are an error of their own class, or skipped with a warning", {
  skip_without_program()
  ped <- rbind(herd$pedigree, data.frame(id = "Z 9", sire = NA, dam = NA, sex = "m", candidate = TRUE,
                                         group = factor("boars", levels = c("boars", "gilts"))))
  rec <- rbind(herd$records, data.frame(id = "Z 9", `daily gain` = 800, backfat = NA, check.names = FALSE))
  err <- expect_error(run_herd(ped, records = rec), class = "gainweights_undetermined")
  expect_identical(err$status, 1L)
  expect_match(conditionMessage(err), "Z 9 \\(pedigree row 9\\)")
  expect_match(conditionMessage(err), "skip_undetermined = TRUE")
  expect_no_match(conditionMessage(err), "--skip-undetermined|prepare")
  expect_warning(res <- run_herd(ped, records = rec, skip_undetermined = TRUE), class = "gainweights_warning")
  expect_identical(is.na(res$candidates$undetermined), res$candidates$id != "Z 9")
})

test_that("parameters that describe no population are an error of their own class", {
  skip_without_program()
  p <- herd$parameters
  p$G[1, 2] <- p$G[2, 1] <- 100
  err <- expect_error(run_herd(parameters = p), class = "gainweights_impossible_parameters")
  expect_s3_class(err, "gainweights_error")
  expect_match(conditionMessage(err), "bend = TRUE")
  expect_no_match(conditionMessage(err), "GParameter\\.csv|parameters\\.csv|--bend")
})

test_that("a missing program says how to install it", {
  old <- options(gainweights.program = tempfile())
  on.exit(options(old))
  err <- expect_error(gainweights_program(), class = "gainweights_program_missing")
  expect_match(conditionMessage(err), "cmake --install build")
  expect_false(gainweights_available())
})
