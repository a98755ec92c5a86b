# The files the program reads, written from R objects. Every field is
# written in double quotes, so that no identifier is read as anything but
# text (a leading `#`, blanks, `+`, digits), and every number with
# sprintf("%.17g"), which reads back as the same double and depends
# neither on options(OutDec) nor on the locale.

bad_input <- function(...) {
  stop(gainweights_condition(paste0(...), "gainweights_bad_input", NA_integer_, ""))
}

quote_fields <- function(x) paste0("\"", gsub("\"", "\"\"", x, fixed = TRUE), "\"")

write_quoted <- function(columns, header, file) {
  fields <- lapply(columns, quote_fields)
  lines <- if (length(columns[[1]])) do.call(paste, c(fields, sep = ",")) else character()
  writeLines(enc2utf8(c(paste(quote_fields(header), collapse = ","), lines)), file, useBytes = TRUE)
}

number_text <- function(x) ifelse(is.na(x), "", sprintf("%.17g", x))

# Identifiers as text: factors by their labels, numbers without
# scientific notation (300000, not 3e+05).
id_text <- function(x) {
  if (is.factor(x)) return(as.character(x))
  if (is.numeric(x)) {
    whole <- !is.na(x) & x == round(x) & abs(x) < 1e15
    text <- ifelse(whole, sprintf("%.0f", x), sprintf("%.15g", x))
    return(ifelse(is.na(x), NA_character_, text))
  }
  as.character(x)
}

column_of <- function(data, name, what, argument,
                      advice = sprintf("name the %s column with %s = \"...\"", argument, argument)) {
  if (!is.character(name) || length(name) != 1L || !name %in% names(data)) {
    bad_input(sprintf("%s has no column \"%s\" (%s); its columns are %s: %s", what, paste(name, collapse = ","),
                      argument, paste0("\"", names(data), "\"", collapse = ", "), advice))
  }
  data[[name]]
}

# 1 or 0 from a flag column: logical, or numbers 1 and 0; NA is 0.
flag_values <- function(x, what) {
  if (is.logical(x)) return(ifelse(!is.na(x) & x, "1", "0"))
  if (is.numeric(x) && all(x[!is.na(x)] %in% c(0, 1))) return(ifelse(!is.na(x) & x == 1, "1", "0"))
  bad <- which(!is.na(x) & !(x %in% c(0, 1)))[1]
  bad_input(sprintf("%s row %d holds \"%s\": write TRUE/FALSE or 1/0 (NA counts as FALSE)",
                    what, if (is.na(bad)) 1L else bad, if (is.na(bad)) class(x)[1] else as.character(x[bad])))
}

# The group column as the program's group field and the groups' names: a
# factor (or text) of two levels names the groups; TRUE or 1 is group 1,
# FALSE, 0 or 2 group 2.
group_values <- function(x, what) {
  if (is.null(x)) return(list(values = NULL, names = NULL))
  if (is.character(x)) x <- factor(x)
  if (is.factor(x)) {
    x <- droplevels(x)
    if (nlevels(x) > 2L) {
      bad_input(sprintf("%s has %d levels (%s), but there are two groups: give a factor with two levels",
                        what, nlevels(x), paste(levels(x), collapse = ", ")))
    }
    labels <- levels(x)
    if (length(labels) < 2L) labels <- c(labels, setdiff(c("group 1", "group 2"), labels))[1:2]
    if (any(grepl("[,\"\t]", labels))) bad_input(what, ": a group's name holds a comma, a double quote or a tab; rename the level")
    return(list(values = ifelse(is.na(x), labels[2], as.character(x)), names = labels))
  }
  if (is.numeric(x)) x <- ifelse(x == 2, 0, x)
  list(values = ifelse(flag_values(x, what) == "1", "1", "2"), names = NULL)
}

write_pedigree <- function(pedigree, columns, file) {
  if (!is.data.frame(pedigree)) bad_input("pedigree is a ", class(pedigree)[1], ", not a data frame: give a data frame with one row per animal")
  if (!nrow(pedigree)) bad_input("pedigree has no row: give one row per animal")
  ids <- id_text(column_of(pedigree, columns$id, "pedigree", "id"))
  missing <- which(is.na(ids) | !nzchar(trimws(ids)))
  if (length(missing)) bad_input(sprintf("pedigree row %d has no identifier in column \"%s\"; every animal needs one",
                                         missing[1], columns$id))
  parent <- function(name, argument) {
    p <- id_text(column_of(pedigree, name, "pedigree", argument))
    ifelse(is.na(p), "", p)
  }
  candidate <- flag_values(column_of(pedigree, columns$candidate, "pedigree", "candidate"),
                           sprintf("pedigree column \"%s\"", columns$candidate))
  group <- if (is.null(columns$group)) NULL else column_of(pedigree, columns$group, "pedigree", "group")
  groups <- group_values(group, sprintf("pedigree column \"%s\"", columns$group))
  if (any(grepl("[\r\n]", ids))) bad_input(sprintf("pedigree row %d: the identifier holds a line end; remove it",
                                                   grep("[\r\n]", ids)[1]))
  write_quoted(list(ids, parent(columns$sire, "sire"), parent(columns$dam, "dam"), candidate,
                    if (is.null(groups$values)) rep("1", length(ids)) else groups$values),
               c("id", "sire", "dam", "candidate", "group"), file)
  list(ids = ids, candidate = candidate == "1", groups = groups)
}

# The records as a phenotype table: one column per trait, in the order of
# the traits; a number (or TRUE) is a record, NA (or FALSE) none.
# With `fixed`, that column of the contemporary groups follows the traits.
write_records <- function(records, ids, traits, file, what, fixed = NULL) {
  values <- lapply(traits, function(t) {
    x <- column_of(records, t, what, "a trait of parameters$K0",
                   "give one column per trait, named as in parameters$K0 (check.names = FALSE keeps blanks)")
    if (is.logical(x)) return(ifelse(!is.na(x) & x, "1", "NA"))
    if (!is.numeric(x)) bad_input(sprintf("%s column \"%s\" is %s: give numbers (NA for no record) or TRUE/FALSE",
                                          what, t, class(x)[1]))
    if (any(is.infinite(x))) bad_input(sprintf("%s column \"%s\" row %d is infinite; give a finite value or NA",
                                               what, t, which(is.infinite(x))[1]))
    ifelse(is.na(x), "NA", sprintf("%.17g", x))
  })
  groups <- if (is.null(fixed)) NULL else list(fixed_values(records, fixed, traits, what))
  write_quoted(c(list(ids), values, groups), c("id", traits, fixed), file)
}
