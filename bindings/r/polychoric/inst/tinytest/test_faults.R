# A fault made to happen inside a run (the package's test hook): a thread the
# system refuses, a worker pool's task or the maximum-likelihood step out of
# memory. Each must come back as an R error of its own class, with every
# thread of the run ended, and the session must go on to run again.
threads <- function() length(list.files("/proc/self/task"))
a1 <- items25$A1[1:200]
a2 <- items25$A2[1:200]
polychoric_pair(a1, a2, ml = FALSE)  # any thread R or the library keeps is up before the count
before <- threads()
cases <- list(
  list("the run's own thread", "thread_start", 0L, "polychoric::api::ResourceError",
       function() polychoric_pair(a1, a2)),
  list("a chain's thread, another chain running", "thread_start", 2L, "polychoric::api::ResourceError",
       function() polychoric_pair(a1, a2)),
  list("a matrix's third thread", "thread_start", 3L, "polychoric::api::ResourceError",
       function() polychoric_matrix(items25[1:5], threads = 4L)),
  list("a pool's task of the quadrature", "pool_task", 3L, "std::bad_alloc",
       function() polychoric_pair(a1, a2, cells = "quadrature")),
  list("the maximum-likelihood step", "ml_fit", 0L, "std::bad_alloc",
       function() polychoric_pair(a1, a2)))
for (case in cases) {
  polychoric:::.inject_fault(case[[2L]], case[[3L]])
  err <- tryCatch({
    case[[5L]]()
    NULL
  }, error = function(e) e, finally = polychoric:::.clear_faults())
  expect_true(inherits(err, "error"), info = case[[1L]])
  expect_true(inherits(err, case[[4L]]),
              info = paste(case[[1L]], "gave", paste(class(err), collapse = ", "), conditionMessage(err)))
  if (case[[2L]] == "thread_start") {
    expect_true(grepl("cannot start a thread", conditionMessage(err)), info = conditionMessage(err))
  }
  expect_identical(threads(), before, info = case[[1L]])
  expect_true(polychoric_pair(a1, a2, ml = FALSE)$n > 150L, info = paste("again after", case[[1L]]))
}
expect_error(polychoric:::.inject_fault("disk", 0L), "expected \"thread_start\"")
