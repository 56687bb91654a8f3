"""Standard bivariate normal rectangle probabilities in 50-digit arithmetic (mpmath), relatively
accurate however small: the logarithm of P(a1 < X < a2, b1 < Y < b2) for correlation r.

P is the integral over x in (a1, a2) of phi(x) P(b1 < Y < b2 | X = x), Y given x being normal with mean
r x and spread s = sqrt(1 - r^2). The logarithm of the integrand is concave; its peak is found by
golden-section search, the range where it lies within e^-120 of the peak is cut into pieces of a
quarter of its width near the peak and of growing length beyond, and each piece is integrated by
mpmath's tanh-sinh rule on exp(log integrand - peak), so that nothing underflows. Conditional
probabilities are formed from the smaller tail (erfc), never as a difference of numbers near 1.
log_rect_checked integrates once over x and once over y and insists that both agree.
"""
import mpmath as mp

mp.mp.dps = 50

SQRT2 = mp.sqrt(2)


def log_q(u):
    """log P(Z > u)."""
    if u == mp.inf:
        return -mp.inf
    if u == -mp.inf:
        return mp.mpf(0)
    if u < 0:
        return mp.log1p(-mp.erfc(-u / SQRT2) / 2)
    return mp.log(mp.erfc(u / SQRT2) / 2)


def log_interval(l, u):
    """log P(l < Z < u)."""
    if not l < u:
        return -mp.inf
    if l >= 0:
        a, b = log_q(l), log_q(u)
        return a + mp.log(-mp.expm1(b - a))
    if u <= 0:
        return log_interval(-u, -l)
    return mp.log((mp.erf(u / SQRT2) + mp.erf(-l / SQRT2)) / 2)


def _densest_x(a1, a2, b1, b2, r):
    """The x of the rectangle's point of least x^2 - 2 r x y + y^2, where the density peaks."""
    if a1 <= 0 <= a2 and b1 <= 0 <= b2:
        return mp.mpf(0)
    best = [None, None]

    def consider(x, y):
        q = x * x - 2 * r * x * y + y * y
        if best[0] is None or q < best[0]:
            best[:] = [q, x]

    for y in (b1, b2):
        if not mp.isinf(y):
            consider(min(max(r * y, a1), a2), y)
    for x in (a1, a2):
        if not mp.isinf(x):
            consider(x, min(max(r * x, b1), b2))
    return best[1]


def _argmax(f, lo, hi, x0):
    """The peak of the concave f on [lo, hi] (ends may be infinite), searched from x0 in lo..hi."""
    eps = mp.mpf(10) ** -12
    f0 = f(x0)
    if x0 < hi and f(min(x0 + eps, hi)) > f0:
        direction, end = 1, hi
    elif x0 > lo and f(max(x0 - eps, lo)) > f0:
        direction, end = -1, lo
    else:
        return x0
    # walk uphill with doubling steps until f falls again (or the end is reached)
    step = mp.mpf(10) ** -6
    prev, cur = x0, x0
    while True:
        nxt = cur + direction * step
        if (direction > 0 and nxt >= end) or (direction < 0 and nxt <= end):
            nxt = end
        if f(nxt) < f(cur):
            a, b = sorted((prev, nxt))
            break
        if nxt == end:
            return end
        prev, cur = cur, nxt
        step *= 2
    g = (mp.sqrt(5) - 1) / 2
    c, d = b - g * (b - a), a + g * (b - a)
    fc, fd = f(c), f(d)
    while b - a > mp.mpf(10) ** -30 * (1 + abs(a)):
        if fc > fd:
            b, d, fd = d, c, fc
            c = b - g * (b - a)
            fc = f(c)
        else:
            a, c, fc = c, d, fd
            d = a + g * (b - a)
            fd = f(d)
    return (a + b) / 2


def _reach(f, xs, fs, lim, direction, drop):
    """Where f falls drop below its peak value fs at xs, going in direction, or lim."""
    step = mp.mpf(10) ** -6
    x = xs
    while True:
        y = x + direction * step
        if (direction > 0 and y >= lim) or (direction < 0 and y <= lim):
            return lim
        if f(y) < fs - drop:
            lo, hi = x, y
            for _ in range(80):
                m = (lo + hi) / 2
                if f(m) < fs - drop:
                    hi = m
                else:
                    lo = m
            return hi
        x = y
        step *= 2


def _log_rect_over_x(a1, a2, b1, b2, r):
    s = mp.sqrt((1 - r) * (1 + r))

    def f(x):
        return -x * x / 2 - mp.log(2 * mp.pi) / 2 + log_interval((b1 - r * x) / s, (b2 - r * x) / s)

    xs = _argmax(f, a1, a2, min(max(_densest_x(a1, a2, b1, b2, r), a1), a2))
    fs = f(xs)
    lo = _reach(f, xs, fs, a1, -1, 120)
    hi = _reach(f, xs, fs, a2, 1, 120)
    w = max(_reach(f, xs, fs, a2, 1, 1) - _reach(f, xs, fs, a1, -1, 1), mp.mpf(10) ** -30)
    pts = {lo, hi, xs}
    for k in range(1, 41):
        for p in (xs - k * w / 2, xs + k * w / 2):
            if lo < p < hi:
                pts.add(p)
    for k in range(1, 60):
        for p in (xs - 20 * w * mp.mpf(1.25) ** k, xs + 20 * w * mp.mpf(1.25) ** k):
            if lo < p < hi:
                pts.add(p)
    pts = sorted(pts)
    total = mp.fsum(mp.quad(lambda x: mp.exp(f(x) - fs), [a, b]) for a, b in zip(pts[:-1], pts[1:]))
    return fs + mp.log(total)


def log_rect(a1, a2, b1, b2, r):
    """log P(a1 < X < a2, b1 < Y < b2), for -1 < r < 1 and r != 0."""
    a1, a2, b1, b2, r = (mp.mpf(v) for v in (a1, a2, b1, b2, r))
    if a1 == -mp.inf and a2 == mp.inf:
        return log_interval(b1, b2)
    if b1 == -mp.inf and b2 == mp.inf:
        return log_interval(a1, a2)
    return _log_rect_over_x(a1, a2, b1, b2, r)


def log_rect_checked(a1, a2, b1, b2, r, tol=mp.mpf(10) ** -30):
    """log_rect, integrated over x and over y; both must agree."""
    p = log_rect(a1, a2, b1, b2, r)
    q = log_rect(b1, b2, a1, a2, r)
    if abs(p - q) > tol * (1 + abs(p)):
        raise ValueError("x and y integrals disagree: %s %s at %s" % (p, q, (a1, a2, b1, b2, r)))
    return p
