# The program's output files read back into R. Every number is read as
# text and turned into a double by as.numeric() alone, one parser for all.

read_text_csv <- function(file) {
  utils::read.csv(file, colClasses = "character", check.names = FALSE, na.strings = character(),
                  encoding = "UTF-8", stringsAsFactors = FALSE)
}

to_numbers <- function(x) suppressWarnings(as.numeric(ifelse(nzchar(x), x, NA)))

read_weights <- function(file, traits, groups) {
  table <- read_text_csv(file)
  values <- lapply(table[2:6], to_numbers)
  names(values) <- c(groups, "overall", "reference", "raw_reference")
  data.frame(trait = traits, values, check.names = FALSE, stringsAsFactors = FALSE)
}

# The candidate file, keyed by the identifiers as the pedigree holds them
# (found through the candidate's line in the pedigree file: its row + 1),
# in the order of the pedigree's rows.
read_candidates <- function(file, traits, original_ids, herd) {
  table <- read_text_csv(file)
  table <- table[order(as.integer(table$source_line)), , drop = FALSE]
  n <- length(traits)
  row <- as.integer(table$source_line) - 1L
  group <- if (is.null(herd$groups$values)) rep(1L, length(row)) else herd$groups$values[row]
  if (!is.null(herd$groups$names)) group <- factor(group, levels = herd$groups$names)
  else if (!is.null(herd$groups$values)) group <- as.integer(group)
  numbers <- function(columns, prefix) {
    out <- lapply(table[columns], to_numbers)
    names(out) <- paste0(prefix, traits)
    out
  }
  result <- data.frame(id = original_ids[row], row = row, stringsAsFactors = FALSE)
  result$group <- group
  result <- cbind(result, numbers(3L + seq_len(n), "w_"), numbers(3L + n + seq_len(n), "rel_"),
                  stringsAsFactors = FALSE)
  result$sd_index <- to_numbers(table[[4L + 2L * n]])
  result$undetermined <- ifelse(nzchar(table[[5L + 2L * n]]), table[[5L + 2L * n]], NA_character_)
  result <- cbind(result, numbers(5L + 2L * n + seq_len(n), "response_"), stringsAsFactors = FALSE)
  # The program writes a group's name as identifiers are, with an apostrophe
  # before one a spreadsheet would take for a formula.
  if (!is.null(table$contemporary_group)) {
    group_of <- sub("^'", "", table$contemporary_group)
    result$contemporary_group <- ifelse(nzchar(group_of), group_of, NA_character_)
  }
  if (!is.null(table$genotyped)) result$genotyped <- table$genotyped == "1"
  rownames(result) <- NULL
  result
}

# The prepare summary: animals read, parents added (their identifiers from
# Pedigree_ids.csv, without the apostrophe written before identifiers a
# spreadsheet would take for a formula), generations and inbreeding.
read_prepare <- function(lines, ids_file) {
  field <- function(label, pattern, default = NA_real_) {
    line <- grep(paste0("^", label, ":"), lines, value = TRUE)
    if (!length(line)) return(default)
    value <- regmatches(line[1], regexec(pattern, line[1]))[[1]]
    if (length(value) < 2L) default else as.numeric(value[-1])
  }
  ids <- read_text_csv(ids_file)
  ids <- ids[ids$line != "0", , drop = FALSE]
  added <- sub("^'", "", ids$id[ids$added == "1"])
  inbred <- field("Inbred animals", "([0-9]+) of [0-9]+; mean F over the inbred animals ([0-9.]+), largest F ([0-9.]+)",
                  c(0, NA_real_, NA_real_))
  structure(list(animals = nrow(ids) - length(added), added_parents = added,
                 generations = as.integer(field("Generations", "^Generations: *([0-9]+)")),
                 inbred = as.integer(inbred[1]), mean_inbreeding = inbred[2], max_inbreeding = inbred[3],
                 text = lines),
            class = "gainweights_prepare")
}
