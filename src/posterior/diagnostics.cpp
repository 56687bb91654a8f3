#include "posterior/diagnostics.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <utility>
#include <vector>

#include "numerics/normal_quantile.hpp"
#include "posterior/policy.hpp"

namespace polychoric {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Offset of the normal scores of ranks (Blom 1958), as the paper chooses.
constexpr double kRankOffset = 3.0 / 8.0;

// Shortest split chains for an ESS. Geyer's sequence looks at lag pairs only
// while t + 5 < N, clear of the last few lags where almost nothing is averaged;
// shorter chains would leave it nothing beyond lag 1 to go on.
constexpr std::size_t kMinEssLength = 6;

// At least one chain, all of the same length, and at least one draw.
bool rectangular(const Chains& chains)
{
    if (chains.empty() || chains.front().empty()) {
        return false;
    }
    const std::size_t n = chains.front().size();
    return std::all_of(chains.begin(), chains.end(), [n](const std::vector<double>& c) { return c.size() == n; });
}

bool all_finite(const Chains& chains)
{
    for (const auto& c : chains) {
        for (double x : c) {
            if (!std::isfinite(x)) {
                return false;
            }
        }
    }
    return true;
}

// Exactly equal draws only: R-hat and the ESS do not depend on the scale of
// the draws, so a tolerance in their units would mean nothing.
bool all_equal(const Chains& chains)
{
    const double first = chains.front().front();
    for (const auto& c : chains) {
        for (double x : c) {
            if (x != first) {
                return false;
            }
        }
    }
    return true;
}

bool usable(const Chains& chains) { return rectangular(chains) && all_finite(chains) && !all_equal(chains); }

std::vector<double> pooled(const Chains& chains)
{
    std::vector<double> all;
    std::size_t total = 0;
    for (const auto& c : chains) {
        total += c.size();
    }
    all.reserve(total);
    for (const auto& c : chains) {
        all.insert(all.end(), c.begin(), c.end());
    }
    return all;
}

double mean_of(const std::vector<double>& x)
{
    double s = 0.0;
    for (double v : x) {
        s += v;
    }
    return s / static_cast<double>(x.size());
}

// Two passes, divisor n - 1. Equal values give exactly 0: their computed mean
// can be an ulp off them, and chains stuck at different values should give
// an infinite R-hat, not a merely huge one.
// mean: mean_of(x), when the caller has it already (the same bits).
// Whether all are equal is found in the same pass as the sum.
double variance_of(const std::vector<double>& x, double mean)
{
    const double first = x.front();
    bool equal = true;
    double s = 0.0;
    for (double v : x) {
        equal = equal && v == first;
        const double d = v - mean;
        s += d * d;
    }
    return equal ? 0.0 : s / static_cast<double>(x.size() - 1);
}

double variance_of(const std::vector<double>& x) { return variance_of(x, mean_of(x)); }

// Type 7 quantile of draws already sorted ascending.
double sorted_quantile(const std::vector<double>& sorted, double p)
{
    // 1-based position 1 + (S - 1) p, formed the way R forms it so that the
    // interpolation weight carries the same rounding.
    const double index = 1.0 + static_cast<double>(sorted.size() - 1) * p;
    const double lo = std::floor(index);
    const double hi = std::ceil(index);
    const double x_lo = sorted[static_cast<std::size_t>(lo) - 1];
    const double x_hi = sorted[static_cast<std::size_t>(hi) - 1];
    if (!(index > lo) || x_hi == x_lo) {
        // No interpolation between equal order statistics: (1-h)a + h a need
        // not round back to a, and the tail indicators compare draws with q.
        return x_lo;
    }
    const double h = index - lo;
    return (1.0 - h) * x_lo + h * x_hi;
}

bool has_nan(const Chains& chains)
{
    for (const auto& c : chains) {
        for (double x : c) {
            if (std::isnan(x)) {
                return true;
            }
        }
    }
    return false;
}

Chains same_shape(const Chains& chains, double value)
{
    Chains out;
    out.reserve(chains.size());
    for (const auto& c : chains) {
        out.emplace_back(c.size(), value);
    }
    return out;
}

// Indicator draws x <= q as 0/1.
Chains indicator_at_most(const Chains& chains, double q)
{
    Chains out;
    out.reserve(chains.size());
    for (const auto& c : chains) {
        std::vector<double> ind(c.size());
        std::transform(c.begin(), c.end(), ind.begin(), [q](double x) { return x <= q ? 1.0 : 0.0; });
        out.push_back(std::move(ind));
    }
    return out;
}

// The mean over chains of the lag-t and lag-(t + 1) autocovariances
// (divisor N) of centred chains (t + 1 < n), in one pass. Each sum is a chain
// of dependent additions, which is where an ESS spends its time: two chains'
// two sums run side by side (four additions in flight), each term still
// added in the order it would be alone, and the chains' shares in chain
// order.
void mean_autocovariance_pair(const Chains& centred, std::size_t t, double& at_t, double& at_t1)
{
    const std::size_t n = centred.front().size();
    const std::size_t M = centred.size();
    double sum0 = 0.0;
    double sum1 = 0.0;
    std::size_t c = 0;
    for (; c + 1 < M; c += 2) {
        const double* p = centred[c].data();
        const double* q = centred[c + 1].data();
        double a0 = 0.0;
        double a1 = 0.0;
        double b0 = 0.0;
        double b1 = 0.0;
        std::size_t i = 0;
        for (; i + t + 1 < n; ++i) {
            a0 += p[i] * p[i + t];
            a1 += p[i] * p[i + t + 1];
            b0 += q[i] * q[i + t];
            b1 += q[i] * q[i + t + 1];
        }
        a0 += p[i] * p[i + t];  // i = n - t - 1, lag t's last term
        b0 += q[i] * q[i + t];
        sum0 += a0 / static_cast<double>(n);
        sum1 += a1 / static_cast<double>(n);
        sum0 += b0 / static_cast<double>(n);
        sum1 += b1 / static_cast<double>(n);
    }
    for (; c < M; ++c) {
        const double* p = centred[c].data();
        double a0 = 0.0;
        double a1 = 0.0;
        std::size_t i = 0;
        for (; i + t + 1 < n; ++i) {
            a0 += p[i] * p[i + t];
            a1 += p[i] * p[i + t + 1];
        }
        a0 += p[i] * p[i + t];
        sum0 += a0 / static_cast<double>(n);
        sum1 += a1 / static_cast<double>(n);
    }
    at_t = sum0 / static_cast<double>(centred.size());
    at_t1 = sum1 / static_cast<double>(centred.size());
}

Chains fold_around(const Chains& chains, double median)
{
    Chains out;
    out.reserve(chains.size());
    for (const auto& c : chains) {
        std::vector<double> f(c.size());
        std::transform(c.begin(), c.end(), f.begin(), [median](double x) { return std::fabs(x - median); });
        out.push_back(std::move(f));
    }
    return out;
}

double nan_aware_max(double a, double b) { return (std::isnan(a) || std::isnan(b)) ? kNaN : std::max(a, b); }
double nan_aware_min(double a, double b) { return (std::isnan(a) || std::isnan(b)) ? kNaN : std::min(a, b); }

double sd_of_all(const Chains& draws)
{
    std::size_t total = 0;
    for (const auto& c : draws) {
        total += c.size();
    }
    return total < 2 ? kNaN : std::sqrt(variance_of(pooled(draws)));
}

}  // namespace

Chains split_chains(const Chains& chains)
{
    Chains out(2 * chains.size());
    for (std::size_t c = 0; c < chains.size(); ++c) {
        const auto& x = chains[c];
        const std::size_t half = x.size() / 2;
        out[c].assign(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(half));
        out[chains.size() + c].assign(x.end() - static_cast<std::ptrdiff_t>(half), x.end());
    }
    return out;
}

Chains rank_normalize(const Chains& chains)
{
    if (has_nan(chains)) {
        return same_shape(chains, kNaN);
    }
    // Each draw beside its position, sorted by value (the order among equal
    // draws does not matter: they share one score).
    std::vector<std::pair<double, std::size_t>> order;
    std::size_t total = 0;
    for (const auto& c : chains) {
        total += c.size();
    }
    order.reserve(total);
    for (const auto& c : chains) {
        for (const double x : c) {
            order.emplace_back(x, order.size());
        }
    }
    const std::size_t S = order.size();
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    const double denominator = (static_cast<double>(S) - 2.0 * kRankOffset) + 1.0;
    std::vector<double> z(S);
    for (std::size_t i = 0; i < S;) {
        std::size_t j = i + 1;
        while (j < S && order[j].first == order[i].first) {
            ++j;
        }
        // Ranks i+1 .. j share their average.
        const double r = static_cast<double>(i + 1 + j) / 2.0;
        const double score = cmmn::normal_quantile((r - kRankOffset) / denominator);
        for (std::size_t k = i; k < j; ++k) {
            z[order[k].second] = score;
        }
        i = j;
    }

    Chains out;
    out.reserve(chains.size());
    std::size_t at = 0;
    for (const auto& c : chains) {
        out.emplace_back(z.begin() + static_cast<std::ptrdiff_t>(at),
                         z.begin() + static_cast<std::ptrdiff_t>(at + c.size()));
        at += c.size();
    }
    return out;
}

double pooled_quantile(const Chains& chains, double p)
{
    if (!(p >= 0.0 && p <= 1.0) || has_nan(chains)) {
        return kNaN;
    }
    std::vector<double> all = pooled(chains);
    if (all.empty()) {
        return kNaN;
    }
    std::sort(all.begin(), all.end());
    return sorted_quantile(all, p);
}

Chains fold(const Chains& chains) { return fold_around(chains, pooled_quantile(chains, 0.5)); }

namespace {

// rhat_basic and ess_basic past their checks, for chains diagnose knows to
// pass them (rank scores and split draws of usable draws).
double rhat_of(const Chains& chains);
double ess_of(const Chains& chains);

}  // namespace

double rhat_basic(const Chains& chains)
{
    if (chains.size() < 2 || !rectangular(chains) || chains.front().size() < 2 || !usable(chains)) {
        return kNaN;
    }
    return rhat_of(chains);
}

namespace {

double rhat_of(const Chains& chains)
{
    const std::size_t M = chains.size();
    const double N = static_cast<double>(chains.front().size());
    std::vector<double> chain_mean(M);
    std::vector<double> chain_var(M);
    for (std::size_t c = 0; c < M; ++c) {
        chain_mean[c] = mean_of(chains[c]);
        chain_var[c] = variance_of(chains[c], chain_mean[c]);
    }
    const double B = N * variance_of(chain_mean);
    const double W = mean_of(chain_var);
    if (W == 0.0) {
        // Every chain constant, not all at the same value: no mixing at all.
        return std::numeric_limits<double>::infinity();
    }
    return std::sqrt((B / W + N - 1.0) / N);
}

}  // namespace

double ess_basic(const Chains& chains)
{
    if (!usable(chains) || chains.front().size() < kMinEssLength) {
        return kNaN;
    }
    return ess_of(chains);
}

namespace {

double ess_of(const Chains& chains)
{
    const std::size_t M = chains.size();
    const std::size_t n = chains.front().size();
    const double N = static_cast<double>(n);

    Chains centred(M);
    std::vector<double> chain_mean(M);
    for (std::size_t c = 0; c < M; ++c) {
        chain_mean[c] = mean_of(chains[c]);
        centred[c].resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            centred[c][i] = chains[c][i] - chain_mean[c];
        }
    }

    // W from the lag-0 autocovariances, and var_plus = (N-1)/N W + B/N, the
    // pooled variance estimate of the paper.
    // Lags 0 and 1 in one pass (n >= kMinEssLength > 1).
    double acov0 = 0.0;
    double acov1 = 0.0;
    mean_autocovariance_pair(centred, 0, acov0, acov1);
    const double mean_var = acov0 * N / (N - 1.0);
    double var_plus = mean_var * (N - 1.0) / N;
    if (M > 1) {
        var_plus += variance_of(chain_mean);
    }

    // Geyer's initial positive sequence: pairs (rho_t, rho_t+1), t even, kept
    // while their sum stays positive. rho_hat holds zeros past the last pair
    // kept.
    std::vector<double> rho_hat(n, 0.0);
    std::size_t t = 0;
    double rho_even = 1.0;
    double rho_odd = 1.0 - (mean_var - acov1) / var_plus;
    rho_hat[0] = rho_even;
    rho_hat[1] = rho_odd;
    while (t + 5 < n && !std::isnan(rho_even + rho_odd) && rho_even + rho_odd > 0.0) {
        t += 2;
        double acov_even = 0.0;
        double acov_odd = 0.0;
        mean_autocovariance_pair(centred, t, acov_even, acov_odd);
        rho_even = 1.0 - (mean_var - acov_even) / var_plus;
        rho_odd = 1.0 - (mean_var - acov_odd) / var_plus;
        if (rho_even + rho_odd >= 0.0) {
            rho_hat[t] = rho_even;
            rho_hat[t + 1] = rho_odd;
        }
    }
    const std::size_t max_t = t;
    // The even lag where the sequence stopped enters the improved estimate
    // below when it is positive; it lowers the variance for antithetic chains.
    if (rho_even > 0.0) {
        rho_hat[max_t] = rho_even;
    }

    // Geyer's initial monotone sequence: no pair sum above the one before.
    for (t = 2; t + 2 <= max_t; t += 2) {
        const double previous = rho_hat[t - 2] + rho_hat[t - 1];
        if (rho_hat[t] + rho_hat[t + 1] > previous) {
            rho_hat[t] = previous / 2.0;
            rho_hat[t + 1] = rho_hat[t];
        }
    }

    double sum = 0.0;
    for (t = 0; t < max_t; ++t) {
        sum += rho_hat[t];
    }
    const double S = static_cast<double>(M) * N;
    // A tau below 1/log10(S) (antithetic chains, or noise) would claim more
    // than S log10(S) effective draws; the paper caps it there.
    const double tau = std::max(-1.0 + 2.0 * sum + rho_hat[max_t], 1.0 / std::log10(S));
    return S / tau;
}

}  // namespace

double rhat(const Chains& draws)
{
    if (!usable(draws)) {
        return kNaN;
    }
    const double bulk = rhat_basic(rank_normalize(split_chains(draws)));
    const double tail = rhat_basic(rank_normalize(split_chains(fold(draws))));
    return nan_aware_max(bulk, tail);
}

double ess_bulk(const Chains& draws)
{
    if (!usable(draws)) {
        return kNaN;
    }
    return ess_basic(rank_normalize(split_chains(draws)));
}

double ess_quantile(const Chains& draws, double p)
{
    if (!usable(draws)) {
        return kNaN;
    }
    return ess_basic(split_chains(indicator_at_most(draws, pooled_quantile(draws, p))));
}

double ess_tail(const Chains& draws)
{
    return nan_aware_min(ess_quantile(draws, 0.05), ess_quantile(draws, 0.95));
}

double ess_mean(const Chains& draws)
{
    if (!usable(draws)) {
        return kNaN;
    }
    return ess_basic(split_chains(draws));
}

double mcse_mean(const Chains& draws)
{
    return sd_of_all(draws) / std::sqrt(ess_mean(draws));
}

namespace {

// Positions 0 .. S-1 of the pooled draws (chain after chain) in ascending
// order of their values, equal draws in any order; no draw may be NaN. An
// LSD radix sort, a byte at a time, of the draws' bit patterns mapped to
// unsigned integers that order as the doubles do (-0 just below +0: they are
// equal, and everything below groups equal draws by ==); bytes that every
// draw shares (the sign and exponent of draws in a narrow range) take no pass.
std::vector<std::uint32_t> value_order(const std::vector<double>& x)
{
    const std::size_t S = x.size();
    std::vector<std::uint64_t> key(S);
    // The keys, and the bits in which any two differ: a byte that every key
    // shares takes no pass, and is not counted either (counting one bucket
    // over and over is a chain of dependent additions).
    std::uint64_t differ = 0;
    for (std::size_t i = 0; i < S; ++i) {
        std::uint64_t b;
        std::memcpy(&b, &x[i], sizeof b);
        b = (b >> 63) != 0 ? ~b : b | (std::uint64_t{1} << 63);
        key[i] = b;
        differ |= b ^ key[0];
    }
    bool varies[8];
    for (int d = 0; d < 8; ++d) {
        varies[d] = ((differ >> (8 * d)) & 0xFF) != 0;
    }
    // Every varying byte's counts in one pass, the first sorting pass's own included.
    std::vector<std::size_t> count(8 * 257, 0);
    for (std::size_t i = 0; i < S; ++i) {
        const std::uint64_t b = key[i];
        for (int d = 0; d < 8; ++d) {
            if (varies[d]) {
                ++count[static_cast<std::size_t>(d * 257) + ((b >> (8 * d)) & 0xFF) + 1];
            }
        }
    }
    std::vector<std::uint32_t> order(S);
    std::iota(order.begin(), order.end(), std::uint32_t{0});
    std::vector<std::uint32_t> next(S);
    std::vector<std::uint64_t> next_key(S);
    for (int d = 0; d < 8; ++d) {
        std::size_t* c = count.data() + static_cast<std::size_t>(d * 257);
        if (!varies[d]) {
            continue;
        }
        for (int b = 0; b < 256; ++b) {
            c[b + 1] += c[b];
        }
        const int shift = 8 * d;
        for (std::size_t i = 0; i < S; ++i) {
            const std::size_t at = c[(key[i] >> shift) & 0xFF]++;
            next[at] = order[i];
            next_key[at] = key[i];
        }
        order.swap(next);
        key.swap(next_key);
    }
    return order;
}

// The normal score of rank_normalize for the run of ties i .. j - 1 among
// the cache's split draws, Phi^-1((r - 3/8) / (S - 3/4 + 1)) with
// r = (i + 1 + j) / 2, each computed once however often it is asked for.
double rank_score(DiagnoseCache& cache, std::size_t i, std::size_t j)
{
    double& s = cache.scores[i + 1 + j];
    if (std::isnan(s)) {
        const double r = static_cast<double>(i + 1 + j) / 2.0;
        s = cmmn::normal_quantile((r - kRankOffset) / cache.denominator);
    }
    return s;
}

// The cache for M chains of n draws: each pooled draw's place in the split
// chains laid end to end (split chain c from c * half on), or -1 for the
// middle draw of an odd chain, which splitting leaves out.
void prepare(DiagnoseCache& cache, std::size_t M, std::size_t n)
{
    if (cache.M == M && cache.n == n) {
        return;
    }
    cache.M = M;
    cache.n = n;
    cache.half = n / 2;
    const std::size_t S = 2 * M * cache.half;
    cache.denominator = (static_cast<double>(S) - 2.0 * kRankOffset) + 1.0;
    cache.scores.assign(2 * S + 2, kNaN);
    cache.place.assign(M * n, -1);
    for (std::size_t m = 0; m < M; ++m) {
        for (std::size_t i = 0; i < cache.half; ++i) {
            cache.place[m * n + i] = static_cast<std::int64_t>(m * cache.half + i);
            cache.place[m * n + n - cache.half + i] = static_cast<std::int64_t>((M + m) * cache.half + i);
        }
    }
}

// Split chains from their draws laid end to end.
Chains split_from(const std::vector<double>& flat, const DiagnoseCache& cache)
{
    Chains out(2 * cache.M);
    for (std::size_t c = 0; c < out.size(); ++c) {
        out[c].assign(flat.begin() + static_cast<std::ptrdiff_t>(c * cache.half),
                      flat.begin() + static_cast<std::ptrdiff_t>((c + 1) * cache.half));
    }
    return out;
}

// rank_normalize(split_chains(v)) from the pooled positions in ascending
// order of v (value(q) = v at q), equal values side by side: each run of
// equal values among the split draws takes the score of its average rank.
template <class Value>
Chains split_scores(const std::vector<std::uint32_t>& order, Value value, DiagnoseCache& cache)
{
    std::vector<double> z(2 * cache.M * cache.half);
    std::vector<std::int64_t> run;  // places of the current run
    std::size_t rank = 0;           // split draws before the run
    double current = 0.0;
    auto close_run = [&]() {
        if (run.empty()) {
            return;
        }
        const double s = rank_score(cache, rank, rank + run.size());
        for (const std::int64_t at : run) {
            z[static_cast<std::size_t>(at)] = s;
        }
        rank += run.size();
        run.clear();
    };
    for (const std::uint32_t q : order) {
        const std::int64_t at = cache.place[q];
        if (at < 0) {
            continue;
        }
        const double v = value(q);
        if (!run.empty() && !(v == current)) {
            close_run();
        }
        current = v;
        run.push_back(at);
    }
    close_run();
    return split_from(z, cache);
}

// split_chains(indicator_at_most(draws, q)).
Chains split_indicator(const std::vector<double>& all, double q, const DiagnoseCache& cache)
{
    std::vector<double> flat(2 * cache.M * cache.half);
    for (std::size_t p = 0; p < all.size(); ++p) {
        const std::int64_t at = cache.place[p];
        if (at >= 0) {
            flat[static_cast<std::size_t>(at)] = all[p] <= q ? 1.0 : 0.0;
        }
    }
    return split_from(flat, cache);
}

// The beta quantiles of mcse_median: a[0] and a[1] for an ESS of ess.
void median_positions(double ess, double& a1, double& a2)
{
    static const double z = cmmn::normal_quantile(0.8413447);
    const double spread = std::sqrt(1.0 / (4.0 * (ess + 3.0)));
    const double x = z - (z * z * z - 3.0 * z) / (4.0 * (ess + 5.0));
    a2 = 0.5 + x * spread;
    a1 = 0.5 - x * spread;
}

// mcse_median from the pooled draws sorted ascending and the median's ESS.
double order_statistic_error(const std::vector<double>& sorted, double ess)
{
    if (!std::isfinite(ess) || sorted.empty()) {
        return kNaN;
    }
    double a1 = 0.0;
    double a2 = 0.0;
    median_positions(ess, a1, a2);
    const double S = static_cast<double>(sorted.size());
    const double i1 = std::max(std::floor(a1 * S), 1.0);
    const double i2 = std::min(std::ceil(a2 * S), S);
    return (sorted[static_cast<std::size_t>(i2) - 1] - sorted[static_cast<std::size_t>(i1) - 1]) / 2.0;
}

// median_error from the pooled draws sorted ascending and the median's ESS.
double steady_median_error(const std::vector<double>& sorted, double ess)
{
    const double spread = sorted_quantile(sorted, 0.6) - sorted_quantile(sorted, 0.4);
    if (!std::isfinite(ess) || !(spread > 0.0)) {
        return kNaN;
    }
    return std::sqrt(0.25 / ess) * (spread / 0.2);
}

}  // namespace

double median_error(const Chains& draws)
{
    if (!usable(draws)) {
        return kNaN;
    }
    std::vector<double> sorted = pooled(draws);
    std::sort(sorted.begin(), sorted.end());
    return steady_median_error(sorted, ess_quantile(draws, 0.5));
}

double mcse_median(const Chains& draws)
{
    if (!usable(draws)) {
        return kNaN;
    }
    std::vector<double> sorted = pooled(draws);
    std::sort(sorted.begin(), sorted.end());
    return order_statistic_error(sorted, ess_quantile(draws, 0.5));
}

Diagnostics diagnose(const Chains& draws, std::vector<double>* sorted_out, DiagnoseCache* shared)
{
    const double nan = kNaN;
    Diagnostics d{nan, nan, nan, nan, nan, nan, nan, nan, nan};
    const std::vector<double> all = pooled(draws);
    std::vector<double> sorted_here;
    std::vector<double>& sorted = sorted_out != nullptr ? *sorted_out : sorted_here;
    sorted.clear();
    if (all.empty()) {
        return d;
    }
    d.mean = mean_of(all);
    d.sd = all.size() < 2 ? kNaN : std::sqrt(variance_of(all, d.mean));  // sd_of_all, on the pooled draws at hand
    if (has_nan(draws)) {
        if (sorted_out != nullptr) {
            sorted = all;
            std::sort(sorted.begin(), sorted.end());
        }
        return d;
    }
    const std::vector<std::uint32_t> order = value_order(all);
    sorted.resize(all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        sorted[i] = all[order[i]];
    }
    if (!usable(draws)) {
        return d;
    }

    DiagnoseCache own;
    DiagnoseCache& cache = shared != nullptr ? *shared : own;
    prepare(cache, draws.size(), draws.front().size());
    const Chains split = split_chains(draws);
    // Scores of split draws that pass ess_basic's and rhat_basic's checks pass
    // them too (the scores order as the draws do); those checks are then
    // left out, as are the rest of them where the lengths decide alone.
    const bool split_usable = usable(split);
    const auto rhat_known = [&](const Chains& c) {
        return split_usable && cache.half >= 2 && c.size() >= 2 ? rhat_of(c) : rhat_basic(c);
    };
    const auto ess_known = [&](const Chains& c) {
        return split_usable && cache.half >= kMinEssLength ? ess_of(c) : ess_basic(c);
    };
    const Chains z = split_scores(order, [&](std::uint32_t q) { return all[q]; }, cache);

    // The folded draws |x - median| in ascending order: the draws below the
    // median from the nearest down, merged with those from the median up
    // (each side is in order already).
    const double median = sorted_quantile(sorted, 0.5);
    std::vector<double> folded(all.size());
    std::transform(all.begin(), all.end(), folded.begin(), [median](double x) { return std::fabs(x - median); });
    const std::size_t up = static_cast<std::size_t>(std::lower_bound(sorted.begin(), sorted.end(), median) - sorted.begin());
    std::vector<std::uint32_t> folded_order;
    folded_order.reserve(all.size());
    std::size_t below = up;  // order[below - 1] is the next draw down
    std::size_t above = up;
    while (below > 0 || above < order.size()) {
        if (above == order.size() || (below > 0 && folded[order[below - 1]] < folded[order[above]])) {
            folded_order.push_back(order[--below]);
        } else {
            folded_order.push_back(order[above++]);
        }
    }
    // Folded draws can all be equal where the draws are not (two values either
    // side of the median): their scores keep rhat_basic's check.
    const Chains z_folded = split_scores(folded_order, [&](std::uint32_t q) { return folded[q]; }, cache);

    d.rhat = nan_aware_max(rhat_known(z), rhat_basic(z_folded));
    d.ess_bulk = ess_known(z);
    d.ess_tail = nan_aware_min(ess_basic(split_indicator(all, sorted_quantile(sorted, 0.05), cache)),
                               ess_basic(split_indicator(all, sorted_quantile(sorted, 0.95), cache)));
    d.ess_mean = ess_known(split);
    d.mcse_mean = d.sd / std::sqrt(d.ess_mean);
    const double ess_median = ess_basic(split_indicator(all, median, cache));
    d.mcse_median = order_statistic_error(sorted, ess_median);
    d.median_error = steady_median_error(sorted, ess_median);
    return d;
}

// sorted_quantile(sort of x, p) for each of the ascending p, without the
// sort: the order statistics it reads, found by selection (x is reordered).
// Each selection leaves the draws below its order statistic before it and
// the rest after, so the next, higher one is selected among those after and
// the one just above it is their least.
template <std::size_t n>
std::array<double, n> selected_quantiles(std::vector<double>& x, const std::array<double, n>& p)
{
    std::array<double, n> out{};
    auto from = x.begin();
    for (std::size_t i = 0; i < n; ++i) {
        const double index = 1.0 + static_cast<double>(x.size() - 1) * p[i];
        const double lo = std::floor(index);
        const double hi = std::ceil(index);
        const auto at = x.begin() + static_cast<std::ptrdiff_t>(lo) - 1;
        if (at >= from) {
            std::nth_element(from, at, x.end());
            from = at + 1;
        }
        const double x_lo = *at;
        const double x_hi = hi == lo ? x_lo : *std::min_element(at + 1, x.end());
        if (!(index > lo) || x_hi == x_lo) {
            out[i] = x_lo;
        } else {
            const double h = index - lo;
            out[i] = (1.0 - h) * x_lo + h * x_hi;
        }
    }
    return out;
}

Diagnostics median_figures(const Chains& draws, DiagnoseCache* shared)
{
    const double nan = kNaN;
    Diagnostics d{nan, nan, nan, nan, nan, nan, nan, nan, nan};
    const std::vector<double> all = pooled(draws);
    if (all.empty()) {
        return d;
    }
    d.mean = mean_of(all);
    d.sd = all.size() < 2 ? kNaN : std::sqrt(variance_of(all, d.mean));
    if (has_nan(draws) || !usable(draws)) {
        return d;
    }
    DiagnoseCache own;
    DiagnoseCache& cache = shared != nullptr ? *shared : own;
    prepare(cache, draws.size(), draws.front().size());
    std::vector<double> work = all;
    const std::array<double, 3> q = selected_quantiles(work, std::array<double, 3>{0.4, 0.5, 0.6});
    const double median = q[1];
    const double ess_median = ess_basic(split_indicator(all, median, cache));
    const double spread = q[2] - q[0];
    d.median_error = !std::isfinite(ess_median) || !(spread > 0.0) ? kNaN : std::sqrt(0.25 / ess_median) * (spread / 0.2);
    return d;
}

bool diagnostics_pass(const Diagnostics& d)
{
    return d.rhat < kRhatBound && d.ess_bulk >= kEssBound && d.ess_tail >= kEssBound;
}

}  // namespace polychoric
