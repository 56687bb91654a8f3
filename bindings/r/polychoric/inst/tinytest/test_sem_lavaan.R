# polychoric_sem against lavaan itself on the 25-item example with pairwise
# deletion, and a WLSMV CFA through lavaan_args against lavaan's fit from the
# raw data; and the two arrangements of a NACOV that lavaan takes without a
# word but fits wrongly, which lavaan_args must avoid.
if (!requireNamespace("lavaan", quietly = TRUE)) exit_file("lavaan is not installed")
suppressMessages(library(lavaan))
d <- items25
s <- polychoric_sem(d, threads = 2L)
lav <- lavCor(d, ordered = names(d), missing = "pairwise", se = "standard", output = "fit")
ss <- lavInspect(lav, "sampstat")
G <- lavInspect(lav, "gamma")
expect_identical(rownames(s$NACOV), rownames(G))
expect_identical(names(s$th), names(ss$th))
expect_identical(unname(attr(s$th, "th.idx")), as.integer(lavInspect(lav, "th.idx")))
expect_true(max(abs(s$th - ss$th)) < 1e-6)
expect_true(max(abs(s$cov - ss$cov)) < 1e-6)
expect_true(max(abs(s$NACOV - G)) / max(abs(G)) < 1e-5)
expect_identical(s$N, as.integer(lavInspect(lav, "nobs")))

# Items in another order than the data's, and a subset of them.
m <- "F1 =~ C3 + C1 + C5 + C2
      F2 =~ A2 + A1 + A4 + O5 + A5"
args <- lavaan_args(s, m)
ov <- lavNames(lavaanify(m), "ov")
expect_identical(colnames(args$sample.cov), ov)
expect_identical(unique(sub("[|].*", "", names(args$sample.th))), ov)
# lavaan's cfa reads its own name from its call, so do.call takes it by name.
fit_of <- function(a) do.call("cfa", c(list(model = m, estimator = "WLSMV"), a))
ours <- fit_of(args)
raw <- cfa(m, data = d, ordered = names(d), estimator = "WLSMV", missing = "pairwise")
chisq <- function(f) unname(fitMeasures(f, "chisq.scaled"))
expect_true(abs(chisq(ours) - chisq(raw)) / chisq(raw) < 1e-5)
pe_ours <- parameterEstimates(ours)
pe_raw <- parameterEstimates(raw)
expect_identical(pe_ours[, 1:3], pe_raw[, 1:3])
expect_true(max(abs(pe_ours$est - pe_raw$est)) < 1e-4)
expect_true(max(abs(pe_ours$se - pe_raw$se), na.rm = TRUE) < 1e-5)
# lavaan_args' NACOV is lavaan's own for these items in this order.
own <- lavCor(d[, ov], ordered = ov, missing = "pairwise", se = "standard", output = "fit")
expect_identical(rownames(args$NACOV), rownames(lavInspect(own, "gamma")))
expect_true(max(abs(args$NACOV - lavInspect(own, "gamma"))) / max(abs(args$NACOV)) < 1e-5)

# The traps. A NACOV left in the data's order, or with its correlations laid
# out row by row of the lower triangle, has the right size and labels lavaan
# does not read: lavaan fits it without an error, to another answer.
data_order <- names(d)[names(d) %in% ov]
in_data_order <- lavaan_args(s, paste("F =~", paste(data_order, collapse = " + ")))
trap <- args
trap$NACOV <- in_data_order$NACOV
trap$WLS.V <- in_data_order$WLS.V
wrong <- fit_of(trap)
expect_true(abs(chisq(wrong) - chisq(raw)) / chisq(raw) > 1e-3)
t <- length(args$sample.th)
row_by_row <- unlist(lapply(2:length(ov), function(r) paste0(ov[seq_len(r - 1L)], "~~", ov[r])))
at <- c(seq_len(t), match(row_by_row, rownames(args$NACOV)))
expect_false(anyNA(at))
trap <- args
trap$NACOV <- args$NACOV[at, at]
trap$WLS.V <- args$WLS.V[at, at]
wrong <- fit_of(trap)
expect_true(abs(chisq(wrong) - chisq(raw)) / chisq(raw) > 1e-3)
# The other way round: for a model in the data's order the arrangements
# agree, and so do the fits.
m2 <- paste("F =~", paste(data_order, collapse = " + "))
raw2 <- cfa(m2, data = d, ordered = names(d), estimator = "WLSMV", missing = "pairwise")
ours2 <- do.call("cfa", c(list(model = m2, estimator = "WLSMV"), in_data_order))
expect_true(abs(chisq(ours2) - chisq(raw2)) / chisq(raw2) < 1e-5)

# A respondent who answered none of the model's items: lavaan leaves the case
# out of the raw-data fit, and lavaan_args counts and scales alike.
e <- d
e[1:3, ov] <- NA
se <- polychoric_sem(e, threads = 2L)
expect_identical(se$N, nrow(d))
ae <- lavaan_args(se, m)
expect_identical(ae$sample.nobs, nrow(d) - 3L)
raw_e <- suppressWarnings(cfa(m, data = e, ordered = names(e), estimator = "WLSMV", missing = "pairwise"))
expect_true(abs(chisq(fit_of(ae)) - chisq(raw_e)) / chisq(raw_e) < 1e-5)
expect_error(lavaan_args(s, "F =~ A1 + Q7"), "\"Q7\"")
