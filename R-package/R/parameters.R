# The genetic parameters as a parameter table with names, which the
# program's prepare turns into the run's parameter file. The traits are
# those of K0, in its order; every matrix and vector is matched to them by
# name.

check_named_vector <- function(x, name, traits) {
  if (!is.numeric(x) || is.null(names(x))) {
    bad_input(sprintf("parameters$%s must be a named numeric vector (one value per trait, named by trait)", name))
  }
  if (!setequal(names(x), traits) || anyDuplicated(names(x))) {
    bad_input(sprintf("parameters$%s names the traits %s, but parameters$K0 names %s: give one value per trait of K0",
                      name, paste(names(x), collapse = ", "), paste(traits, collapse = ", ")))
  }
  x[traits]
}

check_named_matrix <- function(x, name, traits) {
  if (length(traits) == 1L && is.numeric(x) && length(x) == 1L && is.null(dim(x))) {
    x <- matrix(x, 1L, 1L, dimnames = list(traits, traits))
  }
  if (!is.matrix(x) || !is.numeric(x) || is.null(rownames(x)) || is.null(colnames(x))) {
    bad_input(sprintf("parameters$%s must be a numeric matrix with the traits' names as row and column names", name))
  }
  for (side in list(list(rownames(x), "row"), list(colnames(x), "column"))) {
    if (!setequal(side[[1]], traits) || anyDuplicated(side[[1]])) {
      bad_input(sprintf("parameters$%s has the %s names %s, but parameters$K0 names %s: name every trait once",
                        name, side[[2]], paste(side[[1]], collapse = ", "), paste(traits, collapse = ", ")))
    }
  }
  x <- x[traits, traits, drop = FALSE]
  scale <- pmax(abs(x), abs(t(x)))
  differ <- which(!is.na(x) & !is.na(t(x)) & abs(x - t(x)) > 1e-12 * scale, arr.ind = TRUE)
  if (nrow(differ)) {
    i <- differ[1, 1]
    j <- differ[1, 2]
    bad_input(sprintf("parameters$%s is not symmetric: [\"%s\", \"%s\"] is %s but [\"%s\", \"%s\"] is %s; give the same value, or NA in one of them",
                      name, traits[i], traits[j], format(x[i, j]), traits[j], traits[i], format(x[j, i])))
  }
  # One value per pair (the lower triangle, else the upper), so that values
  # equal to within rounding (from cov2cor, say) are not two numbers.
  lower <- ifelse(is.na(x), t(x), x)
  lower[upper.tri(lower)] <- NA
  lower
}

matrix_block <- function(keyword, x, blank_diagonal = FALSE) {
  traits <- rownames(x)
  cells <- matrix(number_text(x), nrow(x))
  if (blank_diagonal) diag(cells) <- ""
  rows <- vapply(seq_along(traits), function(i) paste(quote_fields(c(traits[i], cells[i, ])), collapse = ","), "")
  c("", paste(quote_fields(c(keyword, traits)), collapse = ","), rows)
}

# Writes the parameter table: a trait block (target, phenotypic variance
# and, in the heritability form, the heritability), the genetic part as a
# covariance or a correlation block, the residual part likewise.
write_parameters <- function(parameters, file) {
  if (!is.list(parameters) || is.null(parameters$K0)) {
    bad_input("parameters must be a list with a named vector K0 (the desired gains) and G and R ",
              "(genetic and residual covariance matrices) or P, h2, rg and re (phenotypic variances, ",
              "heritabilities, genetic and residual correlations)")
  }
  k0 <- parameters$K0
  if (!is.numeric(k0) || is.null(names(k0))) bad_input("parameters$K0 must be a named numeric vector (one desired gain per trait)")
  traits <- names(k0)
  if (any(!nzchar(traits)) || anyDuplicated(traits) || any(grepl("[,\"\t\r\n]", traits)) || any(trimws(traits) != traits)) {
    bad_input("parameters$K0's names are the traits' names: each non-empty, distinct, without commas, double quotes, ",
              "tabs or blanks at either end (they are ", paste0("\"", traits, "\"", collapse = ", "), ")")
  }
  known <- c("K0", "G", "R", "P", "h2", "rg", "re")
  if (length(setdiff(names(parameters), known))) {
    bad_input("parameters has the element ", setdiff(names(parameters), known)[1], ", which is none of ",
              paste(known, collapse = ", "))
  }
  heritability_form <- is.null(parameters$G)
  if (heritability_form && (is.null(parameters$h2) || is.null(parameters$P))) {
    bad_input("parameters needs the genetic part: a matrix G, or heritabilities h2 and phenotypic variances P ",
              "(with genetic correlations rg for more than one trait)")
  }
  if (is.null(parameters$R) && is.null(parameters$re) && (length(traits) > 1L || !heritability_form) && is.null(parameters$P)) {
    bad_input("parameters needs the residual part: a matrix R, or residual correlations re with phenotypic variances P")
  }
  g <- if (heritability_form) NULL else check_named_matrix(parameters$G, "G", traits)
  r <- if (is.null(parameters$R)) NULL else check_named_matrix(parameters$R, "R", traits)
  p <- if (is.null(parameters$P)) diag(g) + diag(r) else check_named_vector(parameters$P, "P", traits)
  if (anyNA(p)) bad_input("parameters: give P, or G and R with their diagonals, so that every phenotypic variance is known")
  trait_block <- list(quote_fields(traits), number_text(k0), number_text(p))
  header <- c("trait", "target", "phenotypic variance")
  if (heritability_form) {
    trait_block <- c(trait_block, list(number_text(check_named_vector(parameters$h2, "h2", traits))))
    header <- c(header, "heritability")
  }
  lines <- c(paste(quote_fields(header), collapse = ","), do.call(paste, c(trait_block, sep = ",")))
  genetic <- if (heritability_form) {
    if (length(traits) > 1L || !is.null(parameters$rg)) matrix_block("genetic correlation", check_named_matrix(parameters$rg, "rg", traits))
  } else {
    matrix_block("genetic covariance", g)
  }
  residual <- if (!is.null(r)) {
    matrix_block("residual covariance", r, blank_diagonal = is.null(parameters$P))
  } else if (!is.null(parameters$re)) {
    matrix_block("residual correlation", check_named_matrix(parameters$re, "re", traits))
  }
  writeLines(enc2utf8(c(lines, genetic, residual)), file, useBytes = TRUE)
  traits
}
