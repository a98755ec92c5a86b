# Contemporary groups (fixed) and genotypes (genotypes, blend) against the
# command line on the same herd, written here as its own files.

# 40 animals: 12 founders, 16 offspring of them (sires A01-A04, dams
# A05-A12), 12 offspring of those (sires A13-A16, dams A17-A28); the last
# 16 are candidates; two traits, records in three contemporary groups
# (A37-A40 have none); the genotypes of A21-A36 at 30 markers, one missing.
fixed_herd <- function() {
  n <- 40L
  ids <- sprintf("A%02d", seq_len(n))
  sire <- c(rep(NA, 12), ids[(0:15) %% 4 + 1], ids[(0:11) %% 4 + 13])
  dam <- c(rep(NA, 12), ids[(0:15) %% 8 + 5], ids[(0:11) + 17])
  recorded <- seq_len(n) <= 36
  gain <- ifelse(recorded, 780 + (seq_len(n) * 37) %% 50, NA)
  fat <- ifelse(recorded & seq_len(n) %% 5 != 0, 10 + (seq_len(n) * 13) %% 7 / 2, NA)
  cg <- ifelse(recorded, paste0("h", seq_len(n) %% 3 + 1), NA)
  codes <- outer(21:36, 1:30, function(i, j) (i * 7919 + j * 104729 + i * j * 43) %% 101 %% 3)
  codes[2, 5] <- NA
  rownames(codes) <- ids[21:36]
  list(pedigree = data.frame(id = ids, sire = sire, dam = dam, candidate = seq_len(n) > 24,
                             group = factor(ifelse(seq_len(n) %% 2 == 0, "boars", "gilts")),
                             stringsAsFactors = FALSE),
       records = data.frame(id = ids, gain = gain, fat = fat, cg = cg, stringsAsFactors = FALSE),
       parameters = list(K0 = c(gain = 20, fat = -0.5),
                         G = matrix(c(900, -3, -3, 1.2), 2, dimnames = list(c("gain", "fat"), c("gain", "fat"))),
                         R = matrix(c(1600, 2, 2, 2.3), 2, dimnames = list(c("gain", "fat"), c("gain", "fat")))),
       genotypes = codes)
}

# The same herd as the command line's files in a new folder: the records
# with the groups (records.csv) and without (plain.csv).
fixed_herd_files <- function(h) {
  dir <- tempfile("fixed-herd-")
  dir.create(dir)
  writeLines(c("20,2500,900,2", "-0.5,3.5,-3,1.2"), file.path(dir, "GParameter.csv"))
  p <- h$pedigree
  writeLines(paste(p$id, ifelse(is.na(p$sire), "0", p$sire), ifelse(is.na(p$dam), "0", p$dam),
                   as.integer(p$candidate), ifelse(p$group == "boars", 1, 2)), file.path(dir, "herd.txt"))
  r <- h$records
  cells <- function(x, na) ifelse(is.na(x), na, x)
  writeLines(c("id,gain,cg,fat", paste(r$id, cells(r$gain, "NA"), cells(r$cg, ""), cells(r$fat, ""), sep = ",")),
             file.path(dir, "records.csv"))
  writeLines(c("id,gain,fat", paste(r$id, cells(r$gain, "NA"), cells(r$fat, "."), sep = ",")),
             file.path(dir, "plain.csv"))
  g <- h$genotypes
  writeLines(paste(rownames(g), apply(ifelse(is.na(g), 5L, g), 1, paste, collapse = " ")), file.path(dir, "geno.txt"))
  dir
}

test_that("groups and genotypes give the command line's weights and columns", {
  skip_without_program()
  h <- fixed_herd()
  folder <- fixed_herd_files(h)
  on.exit(unlink(folder, recursive = TRUE))
  cases <- list(
    list(name = "groups", fixed = "cg", genotypes = NULL, blend = 0.05, run = "--sparse"),
    list(name = "genotypes", fixed = NULL, genotypes = h$genotypes, blend = 0.3,
         run = c("--sparse", "--genotypes", "geno.txt", "--blend", "0.3")),
    list(name = "both", fixed = "cg", genotypes = as.data.frame(h$genotypes), blend = 0.05,
         run = c("--sparse", "--genotypes", "geno.txt")))
  for (case in cases) {
    run <- function() gainweights(h$pedigree, h$parameters, h$records, group = "group", fixed = case$fixed,
                                  genotypes = case$genotypes, blend = case$blend)
    if (is.null(case$genotypes)) {
      res <- run()
    } else {
      expect_warning(res <- run(), "genotypes: 1 missing code", class = "gainweights_warning")
    }
    prepare <- if (is.null(case$fixed)) c("--records", "plain.csv") else c("--records", "records.csv", "--fixed", "cg")
    cli <- program_run(folder, c("prepare", prepare, "herd.txt"), case$run)
    cli$candidates <- cli$candidates[order(cli$candidates$source_line), ]
    expect_same_weights(res, cli)
    expect_identical(res$candidates$id, cli$candidates$id, label = case$name)
    if (!is.null(case$fixed)) {
      expect_identical(res$candidates$contemporary_group,
                       ifelse(nzchar(cli$candidates$contemporary_group), cli$candidates$contemporary_group, NA))
      expect_identical(res$candidates$contemporary_group[res$candidates$id %in% c("A25", "A40")], c("h2", NA))
    } else {
      expect_null(res$candidates$contemporary_group)
    }
    if (!is.null(case$genotypes)) {
      expect_identical(res$candidates$genotyped, res$candidates$id %in% rownames(h$genotypes), label = case$name)
      expect_identical(as.integer(res$candidates$genotyped), cli$candidates$genotyped, label = case$name)
    } else {
      expect_null(res$candidates$genotyped)
    }
  }
})

test_that("genotyped animals keep identifiers with blanks, quotes or a leading #", {
  skip_without_program()
  h <- fixed_herd()
  suppressWarnings(base <- gainweights(h$pedigree, h$parameters, h$records, group = "group", genotypes = h$genotypes))
  renamed <- c(A22 = "#22", A23 = "A 23", A24 = "say \"24\"")
  rename <- function(x) ifelse(!is.na(x) & x %in% names(renamed), renamed[x], x)
  ped <- h$pedigree
  ped[c("id", "sire", "dam")] <- lapply(ped[c("id", "sire", "dam")], rename)
  rec <- h$records
  rec$id <- rename(rec$id)
  geno <- h$genotypes
  rownames(geno) <- rename(rownames(geno))
  suppressWarnings(res <- gainweights(ped, h$parameters, rec, group = "group", genotypes = geno))
  expect_equal(res$weights, base$weights, tolerance = 1e-12)
  expect_identical(res$candidates$id, rename(base$candidates$id))
  expect_equal(res$candidates[-1], base$candidates[-1], tolerance = 1e-12)
})

test_that("groups without records and genotypes the program cannot carry are bad input", {
  skip_without_program()
  h <- fixed_herd()
  broken <- h$genotypes
  rownames(broken)[3] <- "A\n23"
  three <- h$genotypes
  three[4, 7] <- 3
  cases <- list(
    list(args = list(records = NULL, fixed = "cg"), pattern = "fixed = \"cg\" names a column of records, but records is NULL"),
    list(args = list(fixed = "hys"), pattern = "records has no column \"hys\" \\(fixed\\)"),
    list(args = list(genotypes = broken), pattern = "genotypes row 3: the identifier \"A\n23\" holds a line end"),
    list(args = list(genotypes = three), pattern = "genotypes row 4 \\(animal \"A24\"\\), marker 7 holds 3"),
    list(args = list(genotypes = unname(h$genotypes)), pattern = "matrix without row names"),
    list(args = list(genotypes = h$genotypes, blend = 0), pattern = "blend = 0: the share of pedigree relationships"))
  for (case in cases) {
    args <- utils::modifyList(list(pedigree = h$pedigree, parameters = h$parameters, records = h$records,
                                   group = "group"), case$args, keep.null = TRUE)
    err <- expect_error(do.call(gainweights, args), class = "gainweights_bad_input")
    expect_match(conditionMessage(err), case$pattern)
  }
  # An identifier the pedigree does not hold: the program's refusal, in R terms.
  other <- h$genotypes
  rownames(other)[5] <- "B99"
  err <- expect_error(gainweights(h$pedigree, h$parameters, h$records, genotypes = other), class = "gainweights_bad_input")
  expect_match(conditionMessage(err), "genotypes row 5: \"B99\" is no animal of pedigree")
  expect_no_match(conditionMessage(err), "genotypes\\.txt|--genotypes|prepare again")
})
