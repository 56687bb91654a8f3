#!/usr/bin/python3
"""One row's polyserial log density at 50 digits, for rows whose category
lies far out in the tail of Y* given x (the interval probabilities run from
1e-3 down to 1e-250), and for ordinary ones.

    /usr/bin/python3 tests/data/model/make_tail_rows.py > tests/data/model/tail_rows.json

The density of the row (x, k) at theta = (rho, mean, sd, thresholds) is
phi(z) / sd * (Phi((t_k - rho z) / s) - Phi((t_{k-1} - rho z) / s)), with
z = (x - mean) / sd and s = sqrt(1 - rho^2); categories k from 0.
"""
import json
import mpmath as mp

mp.mp.dps = 50


def log_density(x, k, theta):
    rho, mu, sd = (mp.mpf(v) for v in theta[:3])
    tau = [mp.mpf(v) for v in theta[3:]]
    K = len(tau) + 1
    z = (mp.mpf(x) - mu) / sd
    s = mp.sqrt(1 - rho * rho)
    lo = -mp.inf if k == 0 else tau[k - 1]
    hi = mp.inf if k == K - 1 else tau[k]
    cm = rho * z
    a = (lo - cm) / s
    b = (hi - cm) / s
    # P(a < Z < b) from the smaller side, with no cancellation at 50 digits.
    if a > 0:
        p = mp.ncdf(-a) - mp.ncdf(-b)
    else:
        p = mp.ncdf(b) - mp.ncdf(a)
    return -z * z / 2 - mp.log(mp.sqrt(2 * mp.pi)) - mp.log(sd) + mp.log(p), p


theta = [0.9, 10.0, 2.0, -1.0, 0.0, 0.8, 1.5]
rows = []
for x, k in [(10.0, 2), (4.0, 4), (16.0, 0), (22.0, 0), (34.0, 0), (-14.0, 4), (-30.0, 4), (10.0, 0), (30.0, 1),
             (-20.0, 3), (12.5, 2)]:
    ld, p = log_density(x, k, theta)
    rows.append({"x": x, "category": k, "log_density": float(ld), "log10_probability": float(mp.log10(p))})
theta2 = [-0.999, 0.0, 1.0, -0.3, 0.3]
for x, k in [(0.0, 1), (3.0, 2), (3.0, 0), (-2.0, 0), (0.01, 1)]:
    ld, p = log_density(x, k, theta2)
    rows.append({"x": x, "category": k, "theta": theta2, "log_density": float(ld),
                 "log10_probability": float(mp.log10(p))})
print(json.dumps({"theta": theta, "rows": rows}, indent=1))
