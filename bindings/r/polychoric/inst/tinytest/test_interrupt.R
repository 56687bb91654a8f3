# Ctrl-C during a run: a forked R process starts a run far longer than the
# test, gets SIGINT a second in, and must hand back R's interrupt condition
# (the callback on R's thread looks at R's interrupts at least every tenth
# of a second), with every thread of the run ended, and run again after it.
if (.Platform$OS.type != "unix" || !requireNamespace("parallel", quietly = TRUE)) {
  exit_file("needs fork and signals (parallel::mcparallel)")
}
interrupted <- function(run) {
  marker <- tempfile()
  job <- parallel::mcparallel({
    threads <- function() length(list.files("/proc/self/task"))
    before <- threads()
    file.create(marker)
    r <- tryCatch(run(), interrupt = function(e) "interrupted")
    stopped <- Sys.time()
    list(r = r, stopped = stopped, before = before, after = threads(),
         again = polychoric_pair(items25$A1[1:200], items25$A2[1:200], ml = FALSE)$n)
  })
  waited <- 0
  while (!file.exists(marker) && waited < 30) {
    Sys.sleep(0.05)
    waited <- waited + 0.05
  }
  Sys.sleep(1)
  sent <- Sys.time()
  tools::pskill(job$pid, tools::SIGINT)
  res <- parallel::mccollect(job, wait = TRUE)[[1L]]
  unlink(marker)
  if (is.list(res)) res$delay <- as.numeric(difftime(res$stopped, sent, units = "secs"))
  res
}
# The quadrature's runs take minutes here; they stop within a second or two.
for (case in list(
  list("matrix", function() polychoric_matrix(items25[1:10], cells = "quadrature", progress = FALSE)),
  list("pair", function() polychoric_pair(items25$A1, items25$A2, cells = "quadrature", progress = TRUE)))) {
  res <- interrupted(case[[2L]])
  expect_true(is.list(res), info = case[[1L]])
  expect_identical(res$r, "interrupted", info = case[[1L]])
  expect_true(res$delay < 5, info = paste(case[[1L]], "stopped", format(res$delay), "s after SIGINT"))
  if (!is.na(res$before) && res$before > 0) expect_identical(res$after, res$before, info = case[[1L]])
  expect_true(res$again > 150, info = case[[1L]])
}
