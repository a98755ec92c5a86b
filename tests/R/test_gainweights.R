# The R package (R-package/) against the program of this build: installs
# the package into a temporary library and runs its testthat tests, with
# the program on the search path and examples/ for the comparison with the
# command line. scripts/check-r-package.sh runs the full R CMD check.
#
#   Rscript tests/R/test_gainweights.R SOURCE_DIR PROGRAM
args <- commandArgs(trailingOnly = TRUE)
root <- normalizePath(args[1])
program <- normalizePath(args[2])
if (!requireNamespace("testthat", quietly = TRUE)) {
  stop("the R package testthat is missing: install it with scripts/setup.sh (Debian's r-cran-testthat)")
}
library <- tempfile("rlib-")
dir.create(library)
bin <- tempfile("bin-")
dir.create(bin)
file.symlink(program, file.path(bin, "gainweights"))
Sys.setenv(PATH = paste(bin, Sys.getenv("PATH"), sep = .Platform$path.sep),
           GAINWEIGHTS_EXAMPLES = file.path(root, "examples"))
status <- system2(file.path(R.home("bin"), "R"),
                  c("CMD", "INSTALL", "--no-docs", "--no-help", "-l", shQuote(library),
                    shQuote(file.path(root, "R-package"))), stdout = FALSE, stderr = FALSE)
if (status != 0) stop("R CMD INSTALL R-package failed; run it by hand to see why")
library(gainweights, lib.loc = library)
results <- as.data.frame(testthat::test_dir(file.path(root, "R-package", "tests", "testthat"),
                                            package = "gainweights", load_package = "none",
                                            reporter = "summary", stop_on_failure = FALSE))
failed <- sum(results$failed) + sum(results$error)
skipped <- sum(results$skipped)
cat(sprintf("R package tests: %d expectations, %d failed, %d skipped\n", sum(results$nb), failed, skipped))
if (failed > 0 || skipped > 0) quit(status = 1)
