# read_sem: the files of polychoric-matrix --sem (scripts/test-bindings runs
# it on the 25-item example) read back as polychoric_sem's result, the same
# bits; without them (a plain R CMD check) there is nothing to compare.
program <- Sys.getenv("POLYCHORIC_PROGRAM_JSON")
folder <- file.path(program, "items_25")
if (!nzchar(program) || !file.exists(file.path(folder, "sem.json")) || !requireNamespace("jsonlite", quietly = TRUE)) {
  exit_file("no polychoric-matrix --sem output (scripts/test-bindings makes it) or jsonlite is missing")
}
d <- items25
names(d) <- colnames(utils::read.csv(file.path(folder, "matrix.csv"), fileEncoding = "UTF-8-BOM",
                                     check.names = FALSE, row.names = 1))
s <- polychoric_sem(d, threads = 2L)
f <- read_sem(folder)
for (k in c("cov", "th", "NACOV", "WLS.V", "N", "items", "n")) expect_identical(f[[k]], s[[k]], info = k)
