#' Print, summarise and plot a gainweights result
#'
#' `print()` shows the pedigree's summary and the table of weights;
#' `summary()` gives per group the number of candidates, those whose weights
#' are not determined, and the mean reliabilities and index standard
#' deviation; `plot()` draws, per trait, each candidate's weight against
#' the reliability of its predicted breeding value, by group.
#'
#' @param x,object a result of [gainweights()].
#' @param digits significant digits shown.
#' @param ... further arguments to [graphics::plot()] (`plot`), ignored
#'   otherwise.
#' @return `print()`: `x`, invisibly. `summary()`: a data frame of class
#'   `summary.gainweights`. `plot()`: `x`, invisibly.
#' @examplesIf gainweights_available()
#' herd <- gainweights_example()
#' res <- gainweights(herd$pedigree, herd$parameters, herd$records, group = "group")
#' plot(res)
#' @name gainweights-methods
NULL

#' @rdname gainweights-methods
#' @export
print.gainweights <- function(x, digits = 6, ...) {
  p <- x$prepare
  cat(sprintf("gainweights: %d traits (%s); %d animals (%d parents added), %d generations\n",
              length(x$traits), paste(x$traits, collapse = ", "), p$animals + length(p$added_parents),
              length(p$added_parents), p$generations))
  counts <- table(factor(x$candidates$group, levels = if (is.factor(x$candidates$group)) levels(x$candidates$group) else 1:2))
  cat(sprintf("candidates: %s\n", paste(sprintf("%d in %s", as.integer(counts), x$groups), collapse = ", ")))
  if (isTRUE(p$inbred > 0)) {
    cat(sprintf("inbred animals: %d, mean F %.4f, largest F %.4f\n", p$inbred, p$mean_inbreeding, p$max_inbreeding))
  }
  cat("\nweights (averages per group, overall, reference):\n")
  print(x$weights, digits = digits, row.names = FALSE)
  invisible(x)
}

#' @rdname gainweights-methods
#' @export
summary.gainweights <- function(object, ...) {
  c <- object$candidates
  rel <- as.matrix(c[paste0("rel_", object$traits)])
  by_group <- split(seq_len(nrow(c)), factor(c$group, levels = if (is.factor(c$group)) levels(c$group) else 1:2))
  rows <- lapply(by_group, function(i) {
    means <- if (length(i)) colMeans(rel[i, , drop = FALSE], na.rm = TRUE) else rep(NA_real_, ncol(rel))
    data.frame(candidates = length(i), undetermined = sum(!is.na(c$undetermined[i])),
               t(means), mean_sd_index = if (length(i)) mean(c$sd_index[i], na.rm = TRUE) else NA_real_,
               check.names = FALSE)
  })
  out <- do.call(rbind, rows)
  names(out)[2L + seq_along(object$traits)] <- paste0("mean_rel_", object$traits)
  rownames(out) <- object$groups
  class(out) <- c("summary.gainweights", "data.frame")
  out
}

#' @rdname gainweights-methods
#' @export
print.summary.gainweights <- function(x, digits = 4, ...) {
  cat("candidates per group, mean reliabilities and index standard deviation:\n")
  print(as.data.frame(unclass(x), check.names = FALSE, row.names = attr(x, "row.names")), digits = digits)
  invisible(x)
}

#' @rdname gainweights-methods
#' @export
plot.gainweights <- function(x, ...) {
  c <- x$candidates
  n <- length(x$traits)
  old <- graphics::par(mfrow = grDevices::n2mfrow(n))
  on.exit(graphics::par(old))
  group <- as.integer(factor(c$group, levels = if (is.factor(c$group)) levels(c$group) else 1:2))
  for (t in x$traits) {
    graphics::plot(c[[paste0("rel_", t)]], c[[paste0("w_", t)]], col = group, pch = group,
                   xlab = paste("reliability,", t), ylab = paste("weight,", t), main = t, ...)
    graphics::abline(h = x$weights$overall[x$weights$trait == t], lty = 2)
    graphics::legend("topright", legend = x$groups, col = 1:2, pch = 1:2, bty = "n")
  }
  invisible(x)
}
