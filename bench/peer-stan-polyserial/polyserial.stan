// Polyserial pair: a continuous x and an ordinal y with K categories. x and a
// latent y* are bivariate normal (x: mean_x, sd_x; y*: standard; correlation
// rho), y = k when cy[k-1] < y* <= cy[k]. Flat priors on rho in (-1, 1), on
// mean_x, on sd_x > 0 and on increasing thresholds: no prior statements.
// Rows with the same (x, y) come once, with their count w.
data {
  int<lower=2> K;
  int<lower=1> M;
  vector[M] x;
  int<lower=1, upper=K> y[M];
  vector<lower=0>[M] w;
}
parameters {
  real<lower=-1, upper=1> rho;
  real mean_x;
  real<lower=0> sd_x;
  ordered[K - 1] cy;
}
model {
  real s = sqrt(1 - square(rho));
  for (i in 1:M) {
    real z = (x[i] - mean_x) / sd_x;
    real lp;
    if (y[i] == 1) {
      lp = normal_lcdf((cy[1] - rho * z) / s | 0, 1);
    } else if (y[i] == K) {
      lp = normal_lccdf((cy[K - 1] - rho * z) / s | 0, 1);
    } else {
      real a = (cy[y[i] - 1] - rho * z) / s;
      real b = (cy[y[i]] - rho * z) / s;
      // From the tails on the interval's small side.
      if (a > 0)
        lp = log_diff_exp(normal_lccdf(a | 0, 1), normal_lccdf(b | 0, 1));
      else
        lp = log_diff_exp(normal_lcdf(b | 0, 1), normal_lcdf(a | 0, 1));
    }
    target += w[i] * (normal_lpdf(x[i] | mean_x, sd_x) + lp);
  }
}
