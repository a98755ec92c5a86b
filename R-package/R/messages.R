# Rewords the program's messages for an R user: the files the package wrote
# in its temporary folder become the data frames they came from (a line of
# the pedigree file is a row of `pedigree`, the header being line 1), the
# command line's options become the arguments of gainweights(), and the
# advice to edit a file becomes advice to change the data frame.
r_terms <- function(message, dir, records_name = "records", fixed = NULL) {
  # Every match of `pattern` (whose group is a line number of a file
  # with a header line) becomes `label` and the data frame's row.
  row_of <- function(text, pattern, label) {
    hits <- gregexpr(pattern, text, perl = TRUE)[[1]]
    if (hits[1] < 0) return(text)
    found <- regmatches(text, list(hits))[[1]]
    rows <- as.integer(sub(pattern, "\\1", found, perl = TRUE)) - 1L
    regmatches(text, list(hits)) <- list(paste0(label, rows))
    text
  }
  text <- gsub(paste0(normalizePath(dir), "/"), "", message, fixed = TRUE)
  text <- gsub(paste0(dir, "/"), "", text, fixed = TRUE)
  text <- row_of(text, "pedigree\\.csv line ([0-9]+)", "pedigree row ")
  text <- row_of(text, "records\\.csv line ([0-9]+)", paste(records_name, "row "))
  text <- row_of(text, "has a line already, line ([0-9]+)", "has a row already, row ")
  # The genotype file has no header: its line is the row of genotypes.
  text <- gsub("genotypes\\.txt line ([0-9]+)", "genotypes row \\1", text, perl = TRUE)
  groups <- if (is.null(fixed)) "fixed" else sprintf("the contemporary groups of %s column \"%s\"", records_name, fixed)
  replacements <- c(
    "Pedigree_fixed\\.csv" = groups,
    "in the phenotype table and prepare again" = paste("in", records_name, "and call gainweights() again"),
    "and prepare again" = "and call gainweights() again",
    "--genotypes genotypes\\.txt|genotypes\\.txt" = "genotypes",
    "--genotypes" = "genotypes",
    "--blend" = "blend",
    "--fixed" = "fixed",
    "Give these animals candidate flag 0 in [^\n]*?\\(an edit of [^)]*\\)" =
      "Set their candidate column to FALSE in pedigree",
    "give them candidate flag 0 in pedigree[^\n]*?\\(an edit of [^)]*\\)" =
      "set their candidate column to FALSE in pedigree",
    "(run|or run|running) with --skip-undetermined" = "\\1 gainweights() with skip_undetermined = TRUE",
    "--skip-undetermined" = "skip_undetermined = TRUE",
    "(run|or run) with --bend" = "\\1 gainweights() with bend = TRUE",
    "--bend" = "bend = TRUE",
    "--sparse" = "sparse = TRUE",
    "Pedigree&Record\\.csv line [0-9]+ \\(([^()]*), (pedigree row [0-9]+)\\)" = "\\1 (\\2)",
    "line [0-9]+ \\(([^()]*), (pedigree row [0-9]+)\\)" = "\\1 (\\2)",
    "write the pedigree again with gainweights prepare --force pedigree\\.csv" = "call gainweights() again",
    "gainweights prepare( --force)?( [^ ,;)]+)?" = "gainweights()",
    "parameters\\.csv line [0-9]+, cell [0-9]+( and line [0-9]+, cell [0-9]+)?" = "parameters",
    "parameters\\.csv" = "parameters",
    "GParameter\\.csv( line [0-9]+)?" = "parameters",
    "Pedigree&Record\\.csv" = "pedigree",
    "pedigree\\.csv" = "pedigree",
    "records\\.csv" = records_name)
  for (i in seq_along(replacements)) {
    text <- gsub(names(replacements)[i], replacements[[i]], text, perl = TRUE)
  }
  text
}
