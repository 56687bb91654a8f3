# Writes lavaan_items5.json: lavaan's two-step statistics of five items of
# examples/items_25.csv (2 to 7 categories, about 2% missing), pairwise
# deletion, for tests/sem. Run from the checkout's root:
#   Rscript tests/data/sem/make_lavaan_reference.R
suppressMessages({library(lavaan); library(jsonlite)})
d <- read.csv("examples/items_25.csv", check.names = FALSE, fileEncoding = "UTF-8")
items <- c("A1", "C2", "E3", "N4", "開放1")
d <- d[, items]
fit <- lavCor(d, ordered = items, missing = "pairwise", se = "standard", output = "fit")
ss <- lavInspect(fit, "sampstat")
G <- lavInspect(fit, "gamma")
doc <- list(lavaan = as.character(packageVersion("lavaan")),
            call = "lavCor(d, ordered = names(d), missing = \"pairwise\", se = \"standard\", output = \"fit\")",
            items = items, N = lavInspect(fit, "nobs"), names = rownames(G),
            thresholds = unname(ss$th), th_idx = unname(as.integer(lavInspect(fit, "th.idx"))),
            correlations = unname(ss$cov[lower.tri(ss$cov)]), gamma = unname(as.vector(G)))
writeLines(toJSON(doc, auto_unbox = TRUE, digits = NA, pretty = FALSE), "tests/data/sem/lavaan_items5.json")
