#' A small herd to try gainweights on
#'
#' Eight animals with identifiers as herd books write them (blanks, `#`,
#' `+`, digits), a `sex` column the computation ignores, candidates and two
#' named groups, records of two traits with gaps, and the parameters as
#' named matrices.
#'
#' @return A list with `pedigree` and `records` (data frames) and
#'   `parameters` (a list with `K0`, `G` and `R`), to pass to
#'   [gainweights()] with `group = "group"`.
#' @examples
#' herd <- gainweights_example()
#' herd$pedigree
#' @export
gainweights_example <- function() {
  traits <- c("daily gain", "backfat")
  pedigree <- data.frame(
    id = c("B 01", "S 01", "S 02", "#7", "+8", "300000", "G-2", "G-3"),
    sire = c(NA, NA, NA, "B 01", "B 01", "B 01", "#7", "#7"),
    dam = c(NA, NA, NA, "S 01", "S 01", "S 02", "+8", "S 02"),
    sex = c("m", "f", "f", "m", "f", "m", "f", "f"),
    candidate = c(FALSE, FALSE, FALSE, TRUE, TRUE, TRUE, TRUE, TRUE),
    group = factor(c("boars", "gilts", "gilts", "boars", "gilts", "boars", "gilts", "gilts"),
                   levels = c("boars", "gilts")),
    stringsAsFactors = FALSE)
  records <- data.frame(id = pedigree$id,
                        gain = c(810, 790, 770, 802, NA, 820, 795, 788),
                        fat = c(11.2, 12.5, 12.9, NA, 12.1, 10.9, 12.0, NA))
  names(records) <- c("id", traits)
  parameters <- list(
    K0 = stats::setNames(c(20, -0.5), traits),
    G = matrix(c(900, -3, -3, 1.2), 2, dimnames = list(traits, traits)),
    R = matrix(c(1600, 2, 2, 2.3), 2, dimnames = list(traits, traits)))
  list(pedigree = pedigree, records = records, parameters = parameters)
}
