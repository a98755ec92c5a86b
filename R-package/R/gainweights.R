#' Desired-gains index weights for the candidates of a pedigree
#'
#' Computes, for every selection candidate, the weights of a desired-gains
#' index on its predicted breeding values, their averages within two groups
#' and overall, and each candidate's reliabilities and expected responses.
#' The pedigree, records and parameters are written to a temporary folder
#' and the `gainweights` program computes there (see
#' [gainweights_program()]), so the numbers are the program's own.
#'
#' @param pedigree a data frame with one row per animal and columns named
#'   by `id`, `sire`, `dam`, `candidate` and (optionally) `group`; other
#'   columns are ignored. Identifiers are any text (factors and numbers are
#'   taken as their text, `300000` not `3e+05`); `NA`, `""` or `"0"` is an
#'   unknown parent, and a parent without a row of its own is added as a
#'   founder.
#' @param parameters a list: `K0`, a named vector of the desired gains,
#'   whose names are the traits and their order; then either `G` and `R`,
#'   the genetic and residual covariance matrices with the traits as row and
#'   column names, or `P`, `h2`, `rg` and `re`: the phenotypic variances,
#'   the heritabilities (named vectors), the genetic and residual correlation
#'   matrices. Matrices may leave one cell of a pair `NA`.
#' @param records the records: a data frame with the column `id` (as in
#'   `pedigree`) and one column per trait, named as in `K0`, holding the
#'   phenotypes (`NA` for none) or `TRUE`/`FALSE` flags; other columns are
#'   ignored. `NULL`: the pedigree holds one such column per trait.
#' @param id,sire,dam,candidate,group the names of the pedigree's columns.
#'   The candidate column is logical or 1/0 (`NA` is not a candidate). The
#'   group column is a factor with two levels (the groups' names), or
#'   logical or 1/0 (`TRUE` or 1 is group 1); `NULL` puts every candidate
#'   in group 1.
#' @param skip_undetermined `TRUE`: leave candidates whose weights are not
#'   determined out of the group averages, with a warning, instead of
#'   stopping with an error of class `gainweights_undetermined`.
#' @param sparse `TRUE`: compute from the sparse mixed-model equations, for
#'   large pedigrees (agrees with the default to 1e-9 relative). With
#'   `fixed` or `genotypes` the sparse equations are used whatever `sparse`
#'   says, since only they hold fixed effects and genomic relationships.
#' @param bend `TRUE`: bend covariance matrices that are not positive
#'   definite to the nearest that are, with a warning, instead of stopping.
#' @param plot a file name ending in `.png`, `.svg` or `.pdf`: the program
#'   also draws its picture of the candidates there. A relative name is
#'   taken from the working directory, `~` is expanded.
#' @param fixed the name of a column of `records` that holds each animal's
#'   contemporary group (herd-year-season, batch; text, factor or numbers),
#'   fitted as fixed effects; `NA` for an animal without records. Needs
#'   `records` as a data frame. The candidates gain the column
#'   `contemporary_group`.
#' @param genotypes the genotypes of some animals for a single-step
#'   evaluation: a numeric matrix or data frame with one row per genotyped
#'   animal and one column per marker, holding 0, 1 or 2 copies of the
#'   counted allele or `NA`, with the animals' identifiers (as in
#'   `pedigree`) as row names or, in a data frame, in the column named by
#'   `id`. Identifiers of any characters are carried (the genotype file
#'   quotes them), but a line end (an error of class
#'   `gainweights_bad_input`). The candidates gain the column `genotyped`.
#' @param blend with `genotypes`, the share of pedigree relationships in the
#'   genotyped animals' relationships, above 0 and at most 1.
#' @param program the program, see [gainweights_program()].
#'
#' @return An object of class `gainweights`: a list with `weights` (one row
#'   per trait: the groups' averages, the overall average, the reference
#'   weights scaled and raw), `candidates` (one row per candidate: its
#'   identifier as given, its pedigree row and group, weights `w_`,
#'   reliabilities `rel_`, `sd_index`, `undetermined`, responses
#'   `response_`; with `fixed` its `contemporary_group`, `NA` for a
#'   candidate without records; with `genotypes` whether it is
#'   `genotyped`), `prepare` (animals, added parents, generations,
#'   inbreeding), `traits`, `groups` and `console` (the program's report).
#'   Errors are conditions of class `gainweights_error` and one of
#'   `gainweights_bad_input`, `gainweights_undetermined`,
#'   `gainweights_impossible_parameters`, `gainweights_out_of_memory`,
#'   `gainweights_no_result`, `gainweights_resources`, with the fields
#'   `status` (the program's exit status) and `program_message`.
#' @examplesIf gainweights_available()
#' herd <- gainweights_example()
#' res <- gainweights(herd$pedigree, herd$parameters, herd$records, group = "group")
#' res
#' summary(res)
#' res$candidates[, c("id", "group", "w_daily gain", "w_backfat")]
#' @export
gainweights <- function(pedigree, parameters, records = NULL, id = "id", sire = "sire", dam = "dam",
                        candidate = "candidate", group = NULL, skip_undetermined = FALSE,
                        sparse = FALSE, bend = FALSE, plot = NULL, fixed = NULL, genotypes = NULL,
                        blend = 0.05, program = gainweights_program()) {
  if (!is.null(fixed) && is.null(records)) {
    bad_input(sprintf(paste0("fixed = \"%s\" names a column of records, but records is NULL: give the records as a ",
                             "data frame with the columns \"%s\", the traits and \"%s\""),
                      paste(fixed, collapse = ","), id, paste(fixed, collapse = ",")))
  }
  if (!is.null(genotypes)) check_blend(blend)
  dir <- tempfile("gainweights-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  traits <- write_parameters(parameters, file.path(dir, "parameters.csv"))
  columns <- list(id = id, sire = sire, dam = dam, candidate = candidate, group = group)
  herd <- write_pedigree(pedigree, columns, file.path(dir, "pedigree.csv"))
  records_name <- if (is.null(records)) "pedigree" else "records"
  if (is.null(records)) {
    write_records(pedigree, herd$ids, traits, file.path(dir, "records.csv"), "pedigree")
  } else {
    if (!is.data.frame(records)) bad_input("records is a ", class(records)[1], ", not a data frame")
    write_records(records, id_text(column_of(records, id, "records", "id")), traits,
                  file.path(dir, "records.csv"), "records", fixed)
  }
  if (!is.null(genotypes)) write_genotypes(genotypes, id, file.path(dir, "genotypes.txt"))
  rewrite <- function(message) r_terms(message, dir, records_name, fixed)
  prepare_args <- c("prepare", "--header", "--records", "records.csv", "--parameters", "parameters.csv",
                    if (!is.null(herd$groups$names)) c("--groups", paste(herd$groups$names, collapse = ",")),
                    if (!is.null(fixed)) c("--fixed", fixed), "pedigree.csv")
  summary_lines <- run_program(program, prepare_args, dir, rewrite)
  picture <- if (is.null(plot)) NULL else picture_path(plot)
  console <- run_program(program, c(if (sparse || !is.null(fixed) || !is.null(genotypes)) "--sparse",
                                    if (!is.null(genotypes)) c("--genotypes", "genotypes.txt",
                                                               "--blend", sprintf("%.17g", blend)),
                                    if (skip_undetermined) "--skip-undetermined",
                                    if (bend) "--bend", if (!is.null(picture)) c("--plot", picture),
                                    "--candidates", "candidates.csv"), dir, rewrite)
  group_names <- if (is.null(herd$groups$names)) c("group 1", "group 2") else herd$groups$names
  structure(list(weights = read_weights(file.path(dir, "Weighted_table.csv"), traits, group_names),
                 candidates = read_candidates(file.path(dir, "candidates.csv"), traits, pedigree[[id]], herd),
                 prepare = read_prepare(summary_lines, file.path(dir, "Pedigree_ids.csv")),
                 traits = traits, groups = group_names, plot = picture, console = console),
            class = "gainweights")
}

# The picture's path as the user means it: `~` expanded, a relative path
# taken from the working directory, an absolute one kept.
picture_path <- function(plot) {
  if (!is.character(plot) || length(plot) != 1L || is.na(plot) || !nzchar(plot)) {
    bad_input("plot must be one file name ending in .png, .svg or .pdf")
  }
  path <- path.expand(plot)
  if (!grepl("^(/|[A-Za-z]:[/\\\\])", path)) path <- file.path(getwd(), path)
  if (!dir.exists(dirname(path))) {
    bad_input(sprintf("plot = \"%s\": the folder %s does not exist; create it or name another file", plot, dirname(path)))
  }
  path
}

# The share of pedigree relationships of blend: one number above 0 and at
# most 1.
check_blend <- function(blend) {
  if (!is.numeric(blend) || length(blend) != 1L || is.na(blend) || !(blend > 0 && blend <= 1)) {
    bad_input(sprintf(paste0("blend = %s: the share of pedigree relationships in the genotyped animals' ",
                             "relationships must be one number above 0 and at most 1, such as 0.05"),
                      paste(format(blend), collapse = ",")))
  }
}
