# A small herd (gainweights_example()) and a call of gainweights() on it
# that tests change one argument of at a time.
herd <- gainweights_example()

run_herd <- function(pedigree = herd$pedigree, parameters = herd$parameters, records = herd$records, ...) {
  gainweights(pedigree, parameters, records, group = "group", ...)
}

skip_without_program <- function() {
  skip_if_not(gainweights_available(), "the gainweights program is not installed")
}

# The command line's own run in a folder: prepare FILE with ARGS, then a
# run with `run` and --candidates; the folder's files are returned as read.
program_run <- function(folder, prepare = NULL, run = character()) {
  dir <- tempfile("cli-")
  dir.create(dir)
  file.copy(list.files(folder, full.names = TRUE), dir)
  old <- setwd(dir)
  on.exit(setwd(old))
  program <- gainweights_program()
  if (!is.null(prepare)) system2(program, prepare, stdout = FALSE, stderr = FALSE)
  status <- system2(program, c(run, "--candidates", "c.csv"), stdout = FALSE, stderr = FALSE)
  stopifnot(status == 0)
  list(values = as.matrix(utils::read.table("Weighted_value.csv")),
       candidates = utils::read.csv("c.csv", stringsAsFactors = FALSE, check.names = FALSE))
}

# The weights of gainweights() against those of the command line's run.
expect_same_weights <- function(res, cli) {
  expect_equal(unname(as.matrix(res$weights[2:5])), unname(cli$values), tolerance = 1e-12)
  w <- as.matrix(res$candidates[paste0("w_", res$traits)])
  expect_equal(unname(w), unname(as.matrix(cli$candidates[3L + seq_along(res$traits)])), tolerance = 1e-12)
}
