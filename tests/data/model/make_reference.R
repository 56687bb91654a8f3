# Reference values for the polyserial and Pearson pair models, computed here
# from their definitions with R's own normal functions and optimisers (no
# code of the project), and R polycor's estimates beside them.
#
#   Rscript tests/data/model/make_reference.R
# writes, beside this script: bfi_age.csv (psych's bfi: age, A1, C1, O5),
# pearson_pairs.csv, polyserial_reference.json, pearson_reference.json.
suppressMessages({library(psych); library(polycor); library(jsonlite); library(mvtnorm)})
args <- commandArgs(FALSE)
here <- dirname(normalizePath(sub("^--file=", "", args[grep("^--file=", args)])))

# ---- Data ----------------------------------------------------------------
bfi <- psych::bfi[, c("age", "A1", "C1", "O5")]
write.csv(bfi, file.path(here, "bfi_age.csv"), row.names = FALSE, na = "")

set.seed(20260102)
sim <- rmvnorm(1000, c(10, -3), matrix(c(4, -0.6 * 2 * 0.5, -0.6 * 2 * 0.5, 0.25), 2))
pearson <- data.frame(eruptions = c(faithful$eruptions, rep(NA, 1000 - nrow(faithful))),
                      waiting = c(faithful$waiting, rep(NA, 1000 - nrow(faithful))),
                      sim_x = sim[, 1], sim_y = sim[, 2])
text <- as.data.frame(lapply(pearson, function(v) ifelse(is.na(v), "", sprintf("%.17g", v))))
write.csv(text, file.path(here, "pearson_pairs.csv"), row.names = FALSE, quote = FALSE)
pearson <- read.csv(file.path(here, "pearson_pairs.csv"))  # the values as the tests read them

# ---- The polyserial likelihood, from its definition ------------------------
# log(Phi(b) - Phi(a)), a < b, from log tails so that no digit is lost.
log_interval <- function(a, b) {
  out <- numeric(length(a))
  up <- a > 0
  la <- pnorm(a[up], lower.tail = FALSE, log.p = TRUE)
  lb <- pnorm(b[up], lower.tail = FALSE, log.p = TRUE)
  out[up] <- la + log1p(-exp(lb - la))
  la <- pnorm(a[!up], log.p = TRUE)
  lb <- pnorm(b[!up], log.p = TRUE)
  out[!up] <- lb + log1p(-exp(la - lb))
  out
}
# theta = (rho, mean, sd, tau_1..tau_{K-1})
parts <- function(th, x, y, K) {
  rho <- th[1]; mu <- th[2]; s <- th[3]; tau <- th[4:(K + 2)]
  z <- (x - mu) / s; r <- sqrt(1 - rho^2)
  lo <- c(-Inf, tau)[y]; hi <- c(tau, Inf)[y]
  list(rho = rho, mu = mu, s = s, tau = tau, z = z, r = r, lo = lo, hi = hi,
       a = (lo - rho * z) / r, b = (hi - rho * z) / r)
}
admissible <- function(th, K) abs(th[1]) < 1 && th[3] > 0 && all(diff(th[4:(K + 2)]) > 0)
loglik <- function(th, x, y, K) {
  if (!admissible(th, K)) return(-Inf)
  p <- parts(th, x, y, K)
  sum(dnorm(x, p$mu, p$s, log = TRUE) + log_interval(p$a, p$b))
}
gradient <- function(th, x, y, K) {
  p <- parts(th, x, y, K)
  lP <- log_interval(p$a, p$b)
  fa <- is.finite(p$a); fb <- is.finite(p$b)
  Ra <- ifelse(fa, exp(dnorm(p$a, log = TRUE) - lP), 0)
  Rb <- ifelse(fb, exp(dnorm(p$b, log = TRUE) - lP), 0)
  dar <- ifelse(fa, (p$rho * p$lo - p$z) / p$r^3, 0)
  dbr <- ifelse(fb, (p$rho * p$hi - p$z) / p$r^3, 0)
  g <- c(sum(Rb * dbr - Ra * dar),
         sum(p$z / p$s + (Rb - Ra) * p$rho / (p$r * p$s)),
         sum((p$z^2 - 1) / p$s + (Rb - Ra) * p$rho * p$z / (p$r * p$s)))
  for (j in 1:(K - 1)) g <- c(g, (sum(Rb[y == j]) - sum(Ra[y == j + 1])) / p$r)
  g
}
# The gradient's Jacobian by central differences: the observed information.
num_hessian <- function(th, x, y, K, free) {
  n <- length(th); H <- matrix(0, n, n)
  for (j in which(free)) {
    h <- 1e-5 * max(1, abs(th[j]))
    e <- replace(numeric(n), j, h)
    H[, j] <- (gradient(th + e, x, y, K) - gradient(th - e, x, y, K)) / (2 * h)
  }
  H <- (H + t(H)) / 2
  H[free, free, drop = FALSE]
}
# Newton steps on the free parameters until the largest gradient component is
# below 1e-9: the polish after each optimiser.
newton <- function(th, x, y, K, free) {
  for (it in 1:50) {
    g <- gradient(th, x, y, K)[free]
    if (max(abs(g)) < 1e-9) break
    step <- solve(-num_hessian(th, x, y, K, free), g)
    t <- 1
    repeat {
      trial <- th; trial[free] <- th[free] + t * step
      if (admissible(trial, K) && loglik(trial, x, y, K) >= loglik(th, x, y, K) - 1e-9) break
      t <- t / 2
    }
    th <- trial
  }
  th
}
# Unconstrained coordinates for the optimisers.
to_u <- function(th, K) c(atanh(th[1]), th[2], log(th[3]), th[4], log(diff(th[4:(K + 2)])))
from_u <- function(u, K) c(tanh(u[1]), u[2], exp(u[3]), cumsum(c(u[4], exp(u[5:(K + 2)]))))
du <- function(th, K) {  # d theta / d u, diagonal and the cumulative thresholds
  J <- diag(length(th))
  J[1, 1] <- 1 - th[1]^2; J[3, 3] <- th[3]
  gaps <- diff(th[4:(K + 2)])
  for (j in 2:(K - 1)) J[(3 + j):(K + 2), 3 + j] <- gaps[j - 1]
  J
}
margin_thresholds <- function(y, K) qnorm(cumsum(tabulate(y, K)) / length(y))[1:(K - 1)]

fit_pair <- function(x, y, K) {
  n <- length(x)
  tau0 <- margin_thresholds(y, K)
  start <- c(0, mean(x), sd(x), tau0)
  # The analytic gradient against the log-likelihood's own central differences.
  probe <- c(0.2, mean(x) + 1, sd(x) * 1.1, tau0 + 0.05)
  num_g <- sapply(seq_along(probe), function(j) {
    h <- 1e-6 * max(1, abs(probe[j])); e <- replace(numeric(length(probe)), j, h)
    (loglik(probe + e, x, y, K) - loglik(probe - e, x, y, K)) / (2 * h)
  })
  gcheck <- max(abs(num_g - gradient(probe, x, y, K)) / pmax(1, abs(num_g)))
  stopifnot(gcheck < 1e-5)

  all_free <- rep(TRUE, K + 2)
  # Optimiser 1: nlminb (PORT) on the log-likelihood alone, no gradient.
  o1 <- nlminb(to_u(start, K), function(u) -loglik(from_u(u, K), x, y, K),
               control = list(rel.tol = 1e-15, x.tol = 1e-12, eval.max = 20000, iter.max = 10000))
  t1 <- from_u(o1$par, K)
  # Optimiser 2: BFGS with the analytic gradient from another start, then Newton.
  start2 <- c(-0.3, median(x), IQR(x) / 1.349, tau0 * 0.9)
  o2 <- optim(to_u(start2, K), function(u) -loglik(from_u(u, K), x, y, K),
              function(u) -as.vector(gradient(from_u(u, K), x, y, K) %*% du(from_u(u, K), K)),
              method = "BFGS", control = list(reltol = 1e-16, maxit = 10000))
  t2 <- from_u(o2$par, K)
  ml <- newton(t2, x, y, K, all_free)
  H <- num_hessian(ml, x, y, K, all_free)
  se <- sqrt(diag(solve(-H)))

  # Two-step: the sample's mean and sd, the margin's thresholds, rho alone.
  f1 <- function(r) loglik(c(r, mean(x), sd(x), tau0), x, y, K)
  g1 <- function(r) gradient(c(r, mean(x), sd(x), tau0), x, y, K)[1]
  r_opt <- optimize(f1, c(-0.999, 0.999), maximum = TRUE, tol = 1e-12)$maximum
  r_root <- uniroot(g1, c(-0.99, 0.99), tol = 1e-15)$root
  ts <- newton(c(r_opt, mean(x), sd(x), tau0), x, y, K, c(TRUE, rep(FALSE, K + 1)))
  ts_se <- 1 / sqrt(-num_hessian(ts, x, y, K, c(TRUE, rep(FALSE, K + 1)))[1, 1])

  # rho and the thresholds with the mean and sd held: what polycor's ML fits.
  cfree <- c(TRUE, FALSE, FALSE, rep(TRUE, K - 1))
  cond <- newton(c(ts[1], mean(x), sd(x), tau0), x, y, K, cfree)
  cond_se <- sqrt(diag(solve(-num_hessian(cond, x, y, K, cfree))))

  pml <- polyserial(x, y, ML = TRUE, std.err = TRUE)
  pts <- polyserial(x, y, std.err = TRUE)
  adhoc <- polyserial(x, y)

  list(
    N = n, K = K, counts = tabulate(y, K), sample_mean = mean(x), sample_sd = sd(x),
    gradient_check = gcheck,
    ml = list(estimate = ml, se = se, loglik = loglik(ml, x, y, K),
              gradient_max = max(abs(gradient(ml, x, y, K))),
              nlminb_max_difference = max(abs(t1 - ml)),
              bfgs_max_difference = max(abs(t2 - ml))),
    two_step = list(estimate = ts, se_rho = ts_se, optimize_difference = abs(r_opt - ts[1]),
                    uniroot_difference = abs(r_root - ts[1])),
    conditional_ml = list(estimate = cond, se = c(cond_se[1], NA, NA, cond_se[-1])),
    polycor = list(ml = list(rho = pml$rho, thresholds = as.vector(pml$cuts), se = sqrt(diag(pml$var))),
                   two_step = list(rho = pts$rho, se_rho = sqrt(pts$var[1, 1])),
                   ad_hoc = adhoc))
}

items <- c("A1", "C1", "O5")
poly <- list()
for (it in items) {
  ok <- !is.na(bfi$age) & !is.na(bfi[[it]])
  cat("age x", it, "\n")
  poly[[paste0("age_", it)]] <- c(list(x = "age", y = it), fit_pair(bfi$age[ok], bfi[[it]][ok], 6L))
  print(poly[[paste0("age_", it)]][c("N", "gradient_check")])
  print(poly[[paste0("age_", it)]]$ml[c("estimate", "nlminb_max_difference", "bfgs_max_difference")])
}
writeLines(toJSON(list(software = paste("R", getRversion(), "polycor", packageVersion("polycor"),
                                        "psych", packageVersion("psych")),
                       pairs = poly), digits = NA, auto_unbox = TRUE, pretty = TRUE, na = "null"),
           file.path(here, "polyserial_reference.json"))

# ---- Pearson ---------------------------------------------------------------
pear <- list()
for (pr in list(c("eruptions", "waiting"), c("sim_x", "sim_y"))) {
  ok <- !is.na(pearson[[pr[1]]]) & !is.na(pearson[[pr[2]]])
  x <- pearson[[pr[1]]][ok]; y <- pearson[[pr[2]]][ok]; n <- length(x)
  r <- cor(x, y)
  ll5 <- function(th) sum(dmvnorm(cbind(x, y), c(th[2], th[4]),
                                  matrix(c(th[3]^2, th[1] * th[3] * th[5], th[1] * th[3] * th[5], th[5]^2), 2),
                                  log = TRUE))
  est <- c(r, mean(x), sqrt(mean((x - mean(x))^2)), mean(y), sqrt(mean((y - mean(y))^2)))
  H <- optimHess(est, ll5, control = list(ndeps = 1e-4 * pmax(1, abs(est))))
  pear[[paste(pr, collapse = "_")]] <- list(
    x = pr[1], y = pr[2], N = n, r = r,
    fisher95 = as.vector(cor.test(x, y, conf.level = 0.95)$conf.int),
    fisher90 = as.vector(cor.test(x, y, conf.level = 0.90)$conf.int),
    ml = list(estimate = est, loglik = ll5(est), se = sqrt(diag(solve(-H)))))
}
writeLines(toJSON(list(software = paste("R", getRversion(), "mvtnorm", packageVersion("mvtnorm")), pairs = pear),
                  digits = NA, auto_unbox = TRUE, pretty = TRUE),
           file.path(here, "pearson_reference.json"))
