# The polyserial posterior of psych's bfi age x A1 and age x O5 (pairwise
# complete) by Stan's NUTS: 4 chains x (2000 warm-up + 25000), fixed seeds;
# summaries of every parameter with their Monte Carlo standard errors (R's
# posterior package), as tests/data/model/stan_polyserial_posteriors.json.
#   cd bench/peer-stan-polyserial && Rscript run_stan.R /usr/include [CORES]
# (the argument is where the Boost headers are, for rstan; Debian's r-cran-bh
# has none). It compiles the model once (1-2 min) and runs 4 chains per pair.
suppressMessages({library(rstan); library(posterior); library(jsonlite)})
a <- commandArgs(trailingOnly = TRUE)
if (length(a) >= 1) rstan_options(boost_lib = a[1])
cores <- if (length(a) >= 2) as.integer(a[2]) else 4L
data_dir <- normalizePath(file.path("..", "..", "tests", "data", "model"))
bfi <- read.csv(file.path(data_dir, "bfi_age.csv"))
mod <- stan_model("polyserial.stan", model_name = "polyserial")

summary_of <- function(v, name) {
  q <- quantile(as.vector(v), c(0.025, 0.25, 0.5, 0.75, 0.975), names = FALSE)
  mq <- mcse_quantile(v, probs = c(0.025, 0.5, 0.975))
  list(name = name, mean = mean(v), sd = sd(as.vector(v)), q2.5 = q[1], q25 = q[2], median = q[3],
       q75 = q[4], q97.5 = q[5], mcse_mean = mcse_mean(v), mcse_sd = mcse_sd(v),
       `mcse_q2.5` = mq[[1]], mcse_median = mq[[2]], `mcse_q97.5` = mq[[3]],
       ess_bulk = ess_bulk(v), ess_tail = ess_tail(v), rhat = rhat(v))
}

out <- list()
for (item in c("A1", "O5")) {
  ok <- !is.na(bfi$age) & !is.na(bfi[[item]])
  rows <- aggregate(list(w = rep(1, sum(ok))), list(x = bfi$age[ok], y = bfi[[item]][ok]), sum)
  K <- 6L
  data <- list(K = K, M = nrow(rows), x = rows$x, y = rows$y, w = rows$w)
  # Each chain starts near the sample's moments and the margin's thresholds
  # (Stan's default, uniform(-2, 2) in the unconstrained space, puts mean_x
  # near 0 for ages near 30, where the normal tails underflow).
  tau <- qnorm(cumsum(tabulate(bfi[[item]][ok], K)) / sum(ok))[1:(K - 1)]
  set.seed(20260102)
  inits <- lapply(1:4, function(i) list(rho = runif(1, -0.3, 0.3), mean_x = mean(bfi$age[ok]) + rnorm(1),
                                        sd_x = sd(bfi$age[ok]) * exp(rnorm(1, 0, 0.05)),
                                        cy = sort(tau + rnorm(K - 1, 0, 0.02))))
  t0 <- Sys.time()
  fit <- sampling(mod, data = data, chains = 4, warmup = 2000, iter = 27000, seed = 20260102,
                  cores = cores, refresh = 0, init = inits)
  wall <- as.numeric(difftime(Sys.time(), t0, units = "secs"))
  sp <- get_sampler_params(fit, inc_warmup = FALSE)
  arr <- as.array(fit, pars = c("rho", "mean_x", "sd_x", "cy"))
  names <- c("rho", "mean_x", "sd_x", sprintf("Cy[%d]", 0:(K - 2)))
  params <- lapply(seq_along(names), function(j) summary_of(arr[, , j], names[j]))
  out[[paste0("age_", item)]] <- list(
    x = "age", y = item, N = sum(ok), K = K, draws = length(arr[, , 1]),
    divergent = sum(sapply(sp, function(s) sum(s[, "divergent__"]))), wall_s = wall, parameters = params)
  cat(sprintf("age x %s: %.0f s, divergent %d\n", item, wall, out[[paste0("age_", item)]]$divergent))
  print(t(sapply(params, function(p) unlist(p[c("mean", "sd", "mcse_mean", "ess_bulk", "rhat")]))))
}
writeLines(toJSON(out, digits = NA, auto_unbox = TRUE, pretty = TRUE),
           file.path(data_dir, "stan_polyserial_posteriors.json"))
