# polychoric_sem: the thresholds, two-step correlations and NACOV that
# lavaan's WLSMV starts from, in lavaan's order; what it refuses.
d <- items25
s <- polychoric_sem(d, threads = 2L)
expect_inherits(s, "polychoric_sem")
p <- ncol(d)
K <- vapply(d, function(x) length(unique(x[!is.na(x)])), 1L)
nth <- sum(K - 1L)
dim_gamma <- nth + p * (p - 1L) %/% 2L
expect_identical(dim(s$NACOV), c(dim_gamma, dim_gamma))
expect_identical(s$N, nrow(d))
expect_identical(s$items, names(d))
# Thresholds item by item, then the correlations column by column of the
# lower triangle; th.idx names each threshold's item by position.
expect_identical(names(s$th)[1:7], c(paste0("A1|t", 1:5), "A2|t1", "A2|t2"))
expect_identical(unname(attr(s$th, "th.idx")), rep(seq_len(p), K - 1L))
expect_identical(rownames(s$NACOV), colnames(s$NACOV))
expect_identical(rownames(s$NACOV)[seq_len(nth)], names(s$th))
expect_identical(rownames(s$NACOV)[nth + c(1:3, p - 1L, p)], c("A1~~A2", "A1~~A3", "A1~~A4", "A1~~O5", "A2~~A3"))
expect_identical(s$NACOV, t(s$NACOV))
expect_false(anyNA(s$NACOV))
expect_identical(unname(diag(s$WLS.V)), unname(1 / diag(s$NACOV)))
expect_identical(sum(s$WLS.V != 0), dim_gamma)
expect_identical(unname(diag(s$cov)), rep(1, p))
expect_identical(s$cov, t(s$cov))
# The thresholds are the normal quantiles of each item's cumulative answer
# proportions among those who answered it.
a1 <- d$A1[!is.na(d$A1)]
expect_equal(unname(s$th[1:5]), qnorm(cumsum(tabulate(a1, 6L))[1:5] / length(a1)), tolerance = 1e-14)
# Pairs count the respondents who answered both.
expect_identical(unname(s$n["A1~~A2"]), sum(!is.na(d$A1) & !is.na(d$A2)))

# The same bits on any number of threads; a subset of the items, in another
# order, gives the matching rows and columns (pairwise: each statistic and its
# scores depend on its own items only).
expect_identical(polychoric_sem(d, threads = 1L)$NACOV, s$NACOV)
expect_identical(polychoric_sem(d, threads = 3L)$NACOV, s$NACOV)
sub <- polychoric_sem(d, items = c("E3", "A1", "C2"), threads = 2L)
expect_identical(sub$items, c("E3", "A1", "C2"))
th_names <- unlist(lapply(c("E3", "A1", "C2"), function(v) paste0(v, "|t", seq_len(K[[v]] - 1L))))
expect_identical(rownames(sub$NACOV), c(th_names, "E3~~A1", "E3~~C2", "A1~~C2"))
in_full <- match(c(th_names, "A1~~E3", "C2~~E3", "A1~~C2"), rownames(s$NACOV))
expect_equal(unname(sub$NACOV), unname(s$NACOV[in_full, in_full] * sub$N / s$N), tolerance = 1e-12)
expect_equal(unname(sub$cov["A1", "C2"]), unname(s$cov["A1", "C2"]), tolerance = 1e-14)

# An ordered factor is taken by its level order.
f <- d[1:3]
f$A1 <- factor(c("low", "mid", "high", "x", "y", "z")[f$A1], levels = c("low", "mid", "high", "x", "y", "z"),
               ordered = TRUE)
expect_identical(polychoric_sem(f)$NACOV, polychoric_sem(d[1:3])$NACOV)

# Respondents who answered none of the items are not counted (lavaan ignores
# empty cases), and say so.
e <- rbind(d[1:300, 1:3], data.frame(A1 = NA, A2 = NA, A3 = NA))
expect_message(se <- polychoric_sem(e), "1 respondent answered none")
expect_identical(se$N, 300L)
expect_identical(se$NACOV, polychoric_sem(d[1:300, 1:3])$NACOV)

# What cannot give a value is an error naming the item or the pair.
one <- d[1:3]
one$A2 <- 4L
expect_error(polychoric_sem(one), "item 2 \\(\"A2\"\\): only one observed code \\(4\\)")
# The data rule is the matrix's: a missing code, the items in the order given.
coded <- d[1:3]
coded$A1[is.na(coded$A1)] <- -9L
expect_identical(polychoric_sem(coded, missing = -9)$NACOV, polychoric_sem(d[1:3])$NACOV)
expect_identical(polychoric_sem(d, items = c("A3", "A1"))$items, c("A3", "A1"))
apart <- data.frame(x = c(1, 2, 1, 2, NA, NA, NA, NA, 1, 2), y = c(NA, NA, NA, NA, 1, 2, 2, 1, NA, NA),
                    z = c(1, 2, 2, 1, 1, 2, 2, 1, 2, 1))
expect_error(polychoric_sem(apart), "pair \\(x, y\\): no respondent answered both")
same <- data.frame(x = d$A1, y = d$A1, z = d$A2)
expect_error(polychoric_sem(same), "pair \\(x, y\\): the two-step correlation is not available \\(on the boundary: rho = 1")
expect_error(polychoric_sem(d, threads = 0), "'threads' is 0")
expect_error(polychoric_sem(d, items = c("A1", "Q9")), "\"Q9\"")
expect_error(lavaan_args(list(), "F =~ A1 + A2"), "must be the result of polychoric_sem")
