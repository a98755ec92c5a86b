# The genotypes as the program's genotype file, and the contemporary groups
# as a column of the phenotype table.

# The genotype file: per animal its identifier in double quotes (a quote
# within it doubled, so that blanks, tabs and a leading # stay part of it),
# a tab, and its codes as one string (0, 1 or 2 copies of the counted
# allele, 9 for NA). A line end cannot stand in a line of the file: such an
# identifier is refused here, naming its row and what to do.
write_genotypes <- function(genotypes, id, file) {
  given <- genotype_table(genotypes, id)
  ids <- given$ids
  missing <- which(is.na(ids) | !nzchar(ids))
  if (length(missing)) bad_input(sprintf("genotypes row %d has no identifier; give every genotyped animal its identifier as in pedigree", missing[1]))
  broken <- which(grepl("[\r\n]", ids))
  if (length(broken)) {
    bad_input(sprintf(paste0("genotypes row %d: the identifier \"%s\" holds a line end, which the program's genotype ",
                             "file cannot carry; rename the animal in pedigree, records and genotypes"),
                      broken[1], ids[broken[1]]))
  }
  ids <- paste0("\"", gsub("\"", "\"\"", ids, fixed = TRUE), "\"")
  codes <- ifelse(is.na(given$codes), "9", sprintf("%d", as.integer(given$codes)))
  dim(codes) <- dim(given$codes)
  lines <- paste0(ids, "\t", do.call(paste0, lapply(seq_len(ncol(codes)), function(j) codes[, j])))
  writeLines(enc2utf8(lines), file, useBytes = TRUE)
}

# The identifiers and the matrix of codes of `genotypes`: a matrix with the
# identifiers as row names, or a data frame with the identifiers in the
# column `id` or as row names, every other column a marker.
genotype_table <- function(genotypes, id) {
  if (is.data.frame(genotypes)) {
    if (id %in% names(genotypes)) {
      ids <- id_text(genotypes[[id]])
      genotypes <- genotypes[setdiff(names(genotypes), id)]
    } else if (.row_names_info(genotypes) > 0L) {
      ids <- rownames(genotypes)
    } else {
      bad_input(sprintf(paste0("genotypes has no column \"%s\" and no row names: give the animals' identifiers in a ",
                               "column \"%s\" or as row names"), id, id))
    }
    markers <- names(genotypes)
    ok <- vapply(genotypes, function(x) is.numeric(x) || all(is.na(x)), TRUE)
    if (!all(ok)) {
      bad_input(sprintf("genotypes column \"%s\" is %s: give the codes 0, 1, 2 or NA as numbers",
                        markers[!ok][1], class(genotypes[[which(!ok)[1]]])[1]))
    }
    codes <- matrix(as.numeric(unlist(genotypes, use.names = FALSE)), nrow(genotypes))
  } else if (is.matrix(genotypes)) {
    if (is.null(rownames(genotypes))) bad_input("genotypes is a matrix without row names: give the animals' identifiers as its row names")
    if (!is.numeric(genotypes) && !all(is.na(genotypes))) bad_input(sprintf("genotypes is a %s matrix: give the codes 0, 1, 2 or NA as numbers", typeof(genotypes)))
    ids <- rownames(genotypes)
    markers <- colnames(genotypes)
    codes <- matrix(as.numeric(genotypes), nrow(genotypes))
  } else {
    bad_input("genotypes is a ", class(genotypes)[1], ", not a matrix or data frame: give one row per genotyped animal ",
              "and one column per marker")
  }
  if (!nrow(codes) || !ncol(codes)) bad_input("genotypes has no rows or no markers: give one row per genotyped animal and one column per marker")
  bad <- which(!is.na(codes) & !(codes %in% c(0, 1, 2)))
  if (length(bad)) {
    row <- (bad[1] - 1L) %% nrow(codes) + 1L
    col <- (bad[1] - 1L) %/% nrow(codes) + 1L
    marker <- if (is.null(markers)) sprintf("marker %d", col) else sprintf("column \"%s\"", markers[col])
    bad_input(sprintf("genotypes row %d (animal \"%s\"), %s holds %s: write 0, 1 or 2 copies of the counted allele, or NA",
                      row, ids[row], marker, format(codes[bad[1]])))
  }
  list(ids = ids, codes = codes)
}

# The contemporary groups of the records' column `fixed` as the phenotype
# table's cells: text as given, factors by their labels, numbers as
# identifiers are written; NA is no group.
fixed_values <- function(records, fixed, traits, what) {
  if (!is.character(fixed) || length(fixed) != 1L || is.na(fixed) || !nzchar(fixed)) {
    bad_input("fixed must be the name of one column of records, the one that holds each animal's contemporary group")
  }
  if (fixed %in% traits) {
    bad_input(sprintf("fixed = \"%s\" names a trait of parameters$K0; name the column of records that holds the contemporary groups", fixed))
  }
  x <- id_text(column_of(records, fixed, what, "fixed",
                         "name the column that holds each animal's contemporary group with fixed = \"...\""))
  bad <- grep("[\r\n]", x)
  if (length(bad)) bad_input(sprintf("%s column \"%s\" row %d: the contemporary group holds a line end; remove it", what, fixed, bad[1]))
  ifelse(is.na(x), "", x)
}
