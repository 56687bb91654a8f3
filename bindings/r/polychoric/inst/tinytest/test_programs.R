# The same bits as the programs. scripts/test-bindings runs polychoric-cli on
# the reference data files (closed-form cells, and one with the quadrature)
# and polychoric-matrix on the 25-item example, and names the folder of their
# outputs here; without it (a plain R CMD check) there is nothing to compare.
program <- Sys.getenv("POLYCHORIC_PROGRAM_JSON")
if (!nzchar(program) || !requireNamespace("jsonlite", quietly = TRUE)) {
  exit_file("POLYCHORIC_PROGRAM_JSON is not set (scripts/test-bindings sets it) or jsonlite is missing")
}

# The matrix: every file the program writes from the matrices and the pairs,
# byte for byte, and the matrices as R reads the program's CSV files.
folder <- file.path(program, "items_25")
read_matrix <- function(f) {
  as.matrix(utils::read.csv(file.path(folder, f), fileEncoding = "UTF-8-BOM", check.names = FALSE, row.names = 1,
                            na.strings = ""))
}
# The data set's items are the file's, the last five renamed in ASCII.
d <- items25
names(d) <- colnames(read_matrix("matrix.csv"))
m <- polychoric_matrix(d, threads = 2L)
for (f in c("matrix.csv", "matrix_mean.csv", "matrix_ml.csv", "pairs.csv")) {
  path <- file.path(folder, f)
  want <- readChar(path, file.size(path), useBytes = TRUE)
  expect_identical(charToRaw(m$files[[f]]), charToRaw(want), info = f)
}
expect_identical(as.matrix(m), read_matrix("matrix.csv"))
expect_identical(as.matrix(m, "mean"), read_matrix("matrix_mean.csv"))
expect_identical(as.matrix(m, "ml"), read_matrix("matrix_ml.csv"))
want_pairs <- utils::read.csv(file.path(folder, "pairs.csv"), fileEncoding = "UTF-8-BOM", check.names = FALSE,
                              na.strings = "", stringsAsFactors = FALSE,
                              colClasses = c(item_x = "character", item_y = "character", warnings = "character"))
# R numbers pairs (and thresholds) from 1 where the programs print 0.
one_based <- polychoric:::one_based
want_pairs$pair <- want_pairs$pair + 1L
want_pairs$warnings <- one_based(want_pairs$warnings)
expect_identical(m$pairs, want_pairs)
printed <- paste(readLines(file.path(program, "items_25.stdout"), encoding = "UTF-8"), collapse = "\n")
expect_true(grepl(m$report, one_based(printed), fixed = TRUE))

# Mixed questionnaires, as polychoric-matrix --continuous runs them: psych's
# bfi age (continuous) beside A1, C1 and O5; three items of the benchmarks'
# mixed questionnaire with its five continuous columns, 2% of each missing.
mixed_runs <- list(
  list(name = "bfi_age", continuous = "age", kinds = c(polyserial = 3L, polychoric = 3L)),
  list(name = "mixed", continuous = c("age", "rt", "score", "height", "income"),
       kinds = c(polychoric = 3L, polyserial = 15L, pearson = 10L)))
for (run in mixed_runs) {
  m <- polychoric_matrix(utils::read.csv(file.path(program, paste0(run$name, ".csv"))),
                         continuous = run$continuous, threads = 2L)
  for (f in c("matrix.csv", "matrix_mean.csv", "matrix_ml.csv", "pairs.csv")) {
    path <- file.path(program, run$name, f)
    want <- readChar(path, file.size(path), useBytes = TRUE)
    expect_identical(charToRaw(m$files[[f]]), charToRaw(want), info = paste(run$name, f))
  }
  expect_identical(c(table(m$pairs$kind))[names(run$kinds)], run$kinds, info = run$name)
  expect_identical(m$settings$continuous, run$continuous, info = run$name)
}
expect_error(polychoric_matrix(utils::read.csv(file.path(program, "bfi_age.csv")), continuous = "agee"),
             "which the data have no column of")

# The pairs: polychoric-cli's summary (JSON document) and its printed text.
read_data <- function(path) {
  lines <- readLines(path, warn = FALSE)
  marks <- grep("^/", lines)
  body <- lines[(marks[3L] + 1L):(if (length(marks) > 3L) marks[4L] - 1L else length(lines))]
  fields <- strsplit(trimws(body[nzchar(trimws(body))]), "[[:space:],]+")
  list(x = as.integer(vapply(fields, `[`, "", 2L)), y = as.integer(vapply(fields, `[`, "", 3L)))
}
same_parameters <- function(got, doc, info) {
  want <- doc$parameters
  expect_identical(rownames(got$summary), one_based(want$name), info = info)
  for (f in c("mean", "median", "sd", "rhat", "ess_bulk", "ess_tail", "mcse_mean", "converged")) {
    expect_identical(got$summary[[f]], want[[f]], info = paste(info, f))
  }
  expect_identical(got$summary$q25, want$q1, info = info)
  expect_identical(got$summary$q75, want$q3, info = info)
  expect_identical(cbind(got$summary$q2.5, got$summary$q97.5), unname(do.call(rbind, want$ci95)), info = info)
  for (f in c("rho", "se", "thresholds_x", "thresholds_y", "se_x", "se_y", "loglik", "status", "message")) {
    expect_identical(got$ml[[f]], doc$ml[[f]], info = paste(info, "ml", f))
  }
}
for (data in Sys.glob(file.path(program, "*.data"))) {
  name <- sub("[.]data$", "", basename(data))
  d <- read_data(data)
  got <- polychoric_pair(d$x, d$y)
  doc <- jsonlite::fromJSON(file.path(program, paste0(name, ".json")), simplifyVector = TRUE)
  same_parameters(got, doc, name)
  printed <- paste(readLines(file.path(program, paste0(name, ".stdout")), encoding = "UTF-8"), collapse = "\n")
  expect_true(grepl(got$text, one_based(printed), fixed = TRUE), info = paste(name, "text"))
  if (name == "bfi_N3_N4_n150") {
    quadrature <- polychoric_pair(d$x, d$y, cells = "quadrature")
    doc <- jsonlite::fromJSON(file.path(program, paste0(name, ".quadrature.json")), simplifyVector = TRUE)
    same_parameters(quadrature, doc, paste(name, "quadrature"))
  }
}
expect_true(length(Sys.glob(file.path(program, "*.data"))) >= 3L)
