# The table of data forms (tests/data/data_rules/cases.json), which Python's
# tests and polychoric-matrix's (ctest data_rules) read too: every form gives
# the programs' bits, stored in the table, or the same refusal.
if (!requireNamespace("jsonlite", quietly = TRUE)) exit_file("jsonlite is missing")
doc <- jsonlite::fromJSON("data_rules_cases.json", simplifyVector = FALSE)

bits <- function(x) if (is.null(x)) NA_real_ else as.numeric(x)
square <- function(rows) do.call(rbind, lapply(rows, function(r) vapply(r, bits, 0)))

# A column of the table as an R user has it.
r_column <- function(column) {
  v <- column$values
  if (is.character(v)) v <- doc$values[[v]]
  na <- vapply(v, is.null, TRUE)
  given <- unlist(v[!na])
  fill <- function(empty) { out <- empty; out[!na] <- given; out }
  switch(column$type,
         integer = fill(rep(NA_integer_, length(v))),
         double = as.numeric(fill(rep(NA_character_, length(v)))),  # "Inf" too
         logical = fill(rep(NA, length(v))),
         text = fill(rep(NA_character_, length(v))),
         ordered = factor(fill(rep(NA_character_, length(v))), levels = unlist(column$levels), ordered = TRUE),
         factor = factor(fill(rep(NA_character_, length(v))), levels = unlist(column$levels)))
}

run <- function(case, d) {
  missing <- if (is.null(case$missing)) NULL else unlist(case$missing)
  if (case$call == "matrix") {
    return(polychoric_matrix(d, items = unlist(case$items), missing = missing, progress = FALSE))
  }
  switch(case$form,
         xy = polychoric_pair(d[[1]], d[[2]], missing = missing, progress = FALSE),
         frame = polychoric_pair(d, missing = missing, progress = FALSE),
         table = polychoric_pair(table(d[[1]], d[[2]]), progress = FALSE),
         counts = polychoric_pair(counts = as.matrix(d), progress = FALSE))
}

for (case in doc$cases) {
  info <- case$name
  columns <- lapply(case$columns, r_column)
  names(columns) <- vapply(case$columns, function(c) c$name, "")
  d <- as.data.frame(columns, check.names = FALSE, stringsAsFactors = FALSE)
  if (!is.null(case$expect$error)) {
    expect_error(run(case, d), case$expect$error, info = info)
    next
  }
  said <- character(0)
  r <- withCallingHandlers(run(case, d), warning = function(w) {
    said <<- c(said, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  want <- doc$results[[case$expect$result]]
  if (case$call == "pair") {
    # The same table: its N and its ML to the bit. The posteriors differ in
    # length: a pair's chains run until every median is precise, a matrix
    # pair's until rho's is.
    expect_identical(r$n, as.integer(want$N), info = info)
    expect_identical(r$ml$rho, bits(want$ml), info = info)
  } else {
    expect_identical(colnames(r$rho), unlist(case$expect$labels), info = info)
    expect_identical(unname(r$rho), square(want$median), info = info)
    expect_identical(unname(r$mean), square(want$mean), info = info)
    expect_identical(unname(r$ml), square(want$ml), info = info)
    expect_identical(r$pairs$N, as.integer(unlist(want$N)), info = info)
    expect_identical(r$pairs$sd, vapply(want$sd, bits, 0), info = info)
  }
  for (fragment in unlist(case$expect$warnings)) {
    expect_true(any(grepl(fragment, r$warnings, fixed = TRUE)) && any(grepl(fragment, said, fixed = TRUE)),
                info = paste(info, fragment))
  }
}
