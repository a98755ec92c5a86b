#' Find the gainweights program
#'
#' The package computes with the `gainweights` program, so that R gets the
#' program's own numbers. It is looked for, in this order, as the option
#' `gainweights.program`, the environment variable `GAINWEIGHTS`, and
#' `gainweights` on the search path (`PATH`).
#'
#' @return `gainweights_program()`: the program's path; an error of class
#'   `gainweights_program_missing` when it is not found, saying how to
#'   install it. `gainweights_available()`: `TRUE` or `FALSE`.
#' @examples
#' gainweights_available()
#' @export
gainweights_program <- function() {
  given <- getOption("gainweights.program", "")
  source <- "options(gainweights.program = ...)"
  if (!nzchar(given)) {
    given <- Sys.getenv("GAINWEIGHTS", "")
    source <- "the environment variable GAINWEIGHTS"
  }
  if (nzchar(given)) {
    path <- path.expand(given)
    if (file.exists(path) && !dir.exists(path) && file.access(path, 1L) == 0L) {
      return(normalizePath(path))
    }
    program_missing(sprintf("%s names \"%s\", which is not an executable file", source, given))
  }
  found <- Sys.which("gainweights")
  if (nzchar(found)) return(unname(found))
  program_missing("the program gainweights is not on the search path (PATH)")
}

#' @rdname gainweights_program
#' @export
gainweights_available <- function() {
  tryCatch(nzchar(gainweights_program()), gainweights_program_missing = function(e) FALSE)
}

program_missing <- function(why) {
  message <- paste0(
    why, ". Build and install it from the gainweights repository: ",
    "./scripts/build.sh && cmake --install build --prefix ~/.local ",
    "(it puts ~/.local/bin/gainweights; add ~/.local/bin to PATH), ",
    "or name the program with options(gainweights.program = \"/path/to/gainweights\")")
  stop(gainweights_condition(message, "gainweights_program_missing", NA_integer_, ""))
}

# A condition of class c(subclass, "gainweights_error", "error",
# "condition") carrying the program's exit status and its own message.
gainweights_condition <- function(message, subclass, status, program_message,
                                  base = c("gainweights_error", "error")) {
  structure(class = c(subclass, base, "condition"),
            list(message = message, call = NULL, status = status,
                 program_message = program_message))
}

# Runs the program in `dir` with `args`; returns its standard output as
# lines. The program's warnings are signalled as R warnings of class
# gainweights_warning; a non-zero exit status becomes an error whose class
# says what kind of stop it was.
run_program <- function(program, args, dir, rewrite) {
  out <- file.path(dir, ".stdout")
  err <- file.path(dir, ".stderr")
  old <- setwd(dir)
  on.exit(setwd(old), add = TRUE)
  status <- suppressWarnings(system2(program, shQuote(args), stdout = out, stderr = err))
  messages <- program_messages(if (file.exists(err)) readLines(err, warn = FALSE) else character())
  for (m in messages[startsWith(messages, "warning: ")]) {
    text <- rewrite(sub("^warning: ", "", m))
    warning(gainweights_condition(text, "gainweights_warning", 0L, m, base = "warning"))
  }
  console <- if (file.exists(out)) readLines(out, warn = FALSE) else character()
  if (!identical(as.integer(status), 0L)) {
    stop_with_status(as.integer(status), messages[!startsWith(messages, "warning: ")], console, rewrite)
  }
  console
}

# The program's standard error, one element per message: a message of
# several lines has the program's name before each of its lines.
program_messages <- function(lines) {
  if (!length(lines)) return(character())
  starts <- grepl("^gainweights: (warning: )?[^ ]", lines) | !startsWith(lines, "gainweights: ")
  parts <- split(sub("^gainweights: ", "", lines), cumsum(starts))
  vapply(parts, paste, "", collapse = "\n", USE.NAMES = FALSE)
}

stop_with_status <- function(status, messages, console, rewrite) {
  if (!length(messages)) {
    console <- trimws(console)
    messages <- console[nzchar(console) & !grepl("^(Date = |No\\. of |[-0-9. E+]+$)", console)]
  }
  raw <- paste(messages, collapse = "\n")
  subclass <- error_kind(status, raw)
  text <- if (nzchar(raw)) rewrite(raw) else sprintf("the program stopped with exit status %d", status)
  stop(gainweights_condition(text, subclass, status, raw))
}

# The error class for an exit status and message: 1 no result can be
# computed, 2 bad input, 3 resources (memory, files).
error_kind <- function(status, message) {
  parameters <- "describe no possible population|not positive semi-definite|genetic covariance matrix is singular"
  if (status %in% 1:2 && grepl(parameters, message)) return("gainweights_impossible_parameters")
  if (status == 1L && grepl("are not determined|is not determined", message)) return("gainweights_undetermined")
  if (status == 1L) return("gainweights_no_result")
  if (status == 2L) return("gainweights_bad_input")
  if (status == 3L && grepl("not enough memory", message)) return("gainweights_out_of_memory")
  if (status == 3L) return("gainweights_resources")
  "gainweights_stopped"
}
