#include "model/polyserial.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <numeric>
#include <utility>

#include "numerics/bivariate_normal.hpp"
#include "numerics/normal.hpp"
#include "numerics/vector_math.hpp"
#include "numerics/normal_quantile.hpp"
#include "numerics/normal_tail.hpp"

namespace polychoric::model {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

std::size_t at(long long i) { return static_cast<std::size_t>(i); }

// Rows per chunk of fill's passes.
constexpr int kChunk = 256;

std::string text(const char* format, auto... args)
{
    char buf[256];
    std::snprintf(buf, sizeof buf, format, args...);
    return buf;
}

Parameters polyserial_parameters(int K)
{
    std::vector<std::string> names{"rho", "mean_x", "sd_x"};
    for (std::string& n : indexed_names("Cy", K - 1)) {
        names.push_back(std::move(n));
    }
    return Parameters(std::move(names), {{Constraint::Correlation, 1},
                                         {Constraint::Real, 1},
                                         {Constraint::Positive, 1},
                                         {Constraint::Increasing, K - 1}});
}

// Why the rows cannot be fitted, or "".
std::string invalid_rows(const ContinuousOrdinal& d)
{
    if (d.K < 2) {
        return text("the ordinal column needs at least 2 categories (it has %d)", d.K);
    }
    if (d.x.size() != d.y.size()) {
        return text("the two columns differ in length (%zu and %zu rows)", d.x.size(), d.y.size());
    }
    for (std::size_t i = 0; i < d.x.size(); ++i) {
        if (!std::isfinite(d.x[i])) {
            return text("the continuous column has %s in row %zu",
                        std::isnan(d.x[i]) ? "no value" : "an infinite value", i + 1);
        }
        if (d.y[i] < 1 || d.y[i] > d.K) {
            return text("the ordinal column has the code %d in row %zu, outside 1..%d", d.y[i], i + 1, d.K);
        }
    }
    if (d.x.size() < 2) {
        return text("%zu complete row%s: at least 2 are needed", d.x.size(), d.x.size() == 1 ? "" : "s");
    }
    return "";
}

SortedRows sort_rows(const ContinuousOrdinal& d)
{
    SortedRows r;
    r.K = d.K;
    r.n = static_cast<long long>(d.x.size());
    r.counts.assign(at(d.K), 0);
    std::vector<std::size_t> order(d.x.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return d.y[a] != d.y[b] ? d.y[a] < d.y[b] : d.x[a] < d.x[b];
    });
    r.begin.assign(at(d.K) + 1, 0);
    int category = 0;
    for (std::size_t i : order) {
        const int k = d.y[i] - 1;
        while (category < k) {
            r.begin[at(++category)] = static_cast<int>(r.x.size());
        }
        ++r.counts[at(k)];
        if (static_cast<int>(r.x.size()) > r.begin[at(k)] && r.x.back() == d.x[i]) {
            r.weight.back() += 1.0;
        } else {
            r.x.push_back(d.x[i]);
            r.weight.push_back(1.0);
        }
    }
    while (category < d.K) {
        r.begin[at(++category)] = static_cast<int>(r.x.size());
    }
    return r;
}

// What a term needs of theta, computed once per evaluation.
// Its reciprocals make a row's place two products and two differences
// instead of three divisions, which were the better part of a row's cost.
struct At {
    double rho, mu, sd, log_sd, s, inv_sd, inv_s, slope;
    std::span<const double> thresholds;
    int K;

    explicit At(std::span<const double> theta, int K_)
        : rho(theta[0]),
          mu(theta[1]),
          sd(theta[2]),
          log_sd(std::log(theta[2])),
          s(std::sqrt((1.0 - theta[0]) * (1.0 + theta[0]))),
          inv_sd(1.0 / theta[2]),
          inv_s(1.0 / s),
          slope(theta[0] * inv_s),
          thresholds(theta.subspan(3)),
          K(K_)
    {}
    double lower(int k) const { return k == 0 ? -kInf : thresholds[at(k - 1)]; }
    double upper(int k) const { return k == K - 1 ? kInf : thresholds[at(k)]; }
    // A category's ends and its width in units of s.
    double lower_s(int k) const { return lower(k) * inv_s; }
    double upper_s(int k) const { return upper(k) * inv_s; }
    double width(int k) const { return (upper(k) - lower(k)) * inv_s; }
};

// A row's place against its category's interval: the standardised x, the
// interval's ends for Y* | x in sd units, and the two arguments of Phi whose
// difference is the interval's probability: an interval above the
// conditional mean is taken as the difference of its upper tails.
struct Place {
    double z, l, u, big, small;
};

// lo_s, hi_s: the category's ends in units of s (At::lower_s, upper_s).
inline Place place(double x, double lo_s, double hi_s, const At& a)
{
    Place p;
    p.z = (x - a.mu) * a.inv_sd;
    const double m = a.slope * p.z;
    p.l = lo_s - m;
    p.u = hi_s - m;
    const bool above = p.l > 0.0;
    p.big = above ? -p.l : p.u;
    p.small = above ? -p.u : p.l;
    return p;
}

// Whether Phi(big) - Phi(small) = d keeps its digits; where it does not,
// log P comes from log_normal_interval, relatively accurate however small.
inline bool difference_holds(double d, double Pbig) { return d > 0.0 && d >= cmmn::kCancellation * Pbig; }

// log P of the interval from Phi at its two arguments, or in log space where
// the difference has lost its digits: fill's value, one row at a time.
inline double log_interval(const Place& p, double Pbig, double Psmall, double width)
{
    const double d = Pbig - Psmall;
    return difference_holds(d, Pbig) ? cmmn::log_of(d) : cmmn::log_normal_interval(p.l, p.u, width);
}

inline double density_term(const Place& p, const At& a, double lp)
{
    return (cmmn::log_normal_density(p.z) - a.log_sd) + lp;
}

// One thread's evaluator over sorted rows; the polyserial Likelihood.
class PolyserialLikelihood final : public Likelihood {
public:
    PolyserialLikelihood(std::shared_ptr<const SortedRows> rows, const Parameters& parameters)
        : rows_(std::move(rows)),
          parameters_(parameters),
          n_(rows_->x.size()),
          big_(n_),
          small_(n_),
          pbig_(n_),
          psmall_(n_),
          difference_(n_),
          lp_(n_),
          cur_(n_),
          prop_(n_)
    {}

    double loglik(std::span<const double> theta) override
    {
        if (!parameters_.admissible(theta)) {
            return -kInf;
        }
        fill(theta, 0, rows_->K - 1, prop_scratch());
        return sum_terms(scratch_);
    }

    double gradient(std::span<const double> theta, std::span<double> g) override
    {
        Derivatives d;
        const double L = derivatives(theta, d, false);
        if (std::isfinite(L)) {
            std::copy(d.gradient.begin(), d.gradient.end(), g.begin());
        }
        return L;
    }

    int terms() const override { return static_cast<int>(n_); }

    void set_current(std::span<const double> theta) override
    {
        fill(theta, 0, rows_->K - 1, cur_.data());
        ranges_.assign(1, TermRange{0, static_cast<int>(n_)});
    }

    std::span<const TermRange> propose(std::span<const double> theta, int changed) override
    {
        // A threshold bounds the two categories beside it; every other
        // parameter moves every row.
        int c0 = 0;
        int c1 = rows_->K - 1;
        if (changed >= 3) {
            c0 = changed - 3;
            c1 = c0 + 1;
        }
        fill(theta, c0, c1, prop_.data());
        ranges_.assign(1, TermRange{rows_->begin[at(c0)], rows_->begin[at(c1) + 1]});
        return ranges_;
    }

    void accept() override
    {
        for (const TermRange& r : ranges_) {
            std::copy(prop_.begin() + r.begin, prop_.begin() + r.end, cur_.begin() + r.begin);
        }
    }

    std::span<const double> current_terms() const override { return cur_; }
    std::span<const double> proposed_terms() const override { return prop_; }
    std::int64_t nan_terms() const override { return nan_terms_; }

    // The log-likelihood with its gradient and, when hessian is set, its
    // Hessian in d; -inf (and nothing else) when theta is not admissible.
    double derivatives(std::span<const double> theta, Derivatives& d, bool hessian);

private:
    std::shared_ptr<const SortedRows> rows_;
    Parameters parameters_;
    std::size_t n_;
    std::vector<double> big_, small_, pbig_, psmall_, difference_, lp_;
    std::vector<double> cur_, prop_, scratch_;
    std::vector<TermRange> ranges_;
    std::int64_t nan_terms_ = 0;

    double* prop_scratch()
    {
        scratch_.resize(n_);
        return scratch_.data();
    }

    // log P of categories c0..c1 at theta (lp_), and their terms in
    // out (the whole array's positions); a term that is NaN is counted and
    // enters as -infinity, which no proposal survives.
    void fill(std::span<const double> theta, int c0, int c1, double* out);
};

void PolyserialLikelihood::fill(std::span<const double> theta, int c0, int c1, double* out)
{
    const SortedRows& r = *rows_;
    const At a(theta, r.K);
    for (int k = c0; k <= c1; ++k) {
        const int b = r.begin[at(k)];
        const int e = r.begin[at(k) + 1];
        if (b == e) {
            continue;
        }
        const double lo_s = a.lower_s(k);
        const double hi_s = a.upper_s(k);
        const double width = a.width(k);
        const double* x = r.x.data();
        // Each pass over a chunk of the category's rows is one operation on
        // arrays, in vector lanes, on data that stays in the first-level
        // cache. The arguments are monotone in x but for one switch to upper
        // tails, so a lane block is almost always of one regime of Phi.
        for (int cb = b; cb < e; cb += kChunk) {
            const int ce = std::min(e, cb + kChunk);
            // Phi(-inf) = 0 and Phi(inf) = 1 need no batch: the bottom
            // category's small ends and, where the whole chunk is on one
            // side of the conditional mean, one of the top category's.
            bool any_above = false;
            bool all_above = true;
            for (int i = cb; i < ce; ++i) {
                const Place p = place(x[at(i)], lo_s, hi_s, a);
                big_[at(i)] = p.big;
                small_[at(i)] = p.small;
                const bool above = p.l > 0.0;
                any_above = any_above || above;
                all_above = all_above && above;
            }
            const auto n = static_cast<std::size_t>(ce - cb);
            const bool top = k == r.K - 1;
            if (top && !any_above) {
                std::fill_n(pbig_.data() + cb, n, 1.0);
            } else {
                cmmn::normal_cdf_batch(big_.data() + cb, pbig_.data() + cb, n);
            }
            if (k == 0 || (top && all_above)) {
                std::fill_n(psmall_.data() + cb, n, 0.0);
            } else {
                cmmn::normal_cdf_batch(small_.data() + cb, psmall_.data() + cb, n);
            }
            for (int i = cb; i < ce; ++i) {
                difference_[at(i)] = pbig_[at(i)] - psmall_[at(i)];
            }
            cmmn::log_batch(difference_.data() + cb, lp_.data() + cb, n);
            for (int i = cb; i < ce; ++i) {
                const Place p = place(x[at(i)], lo_s, hi_s, a);
                if (!difference_holds(difference_[at(i)], pbig_[at(i)])) {
                    lp_[at(i)] = cmmn::log_normal_interval(p.l, p.u, width);
                }
                double t = r.weight[at(i)] * density_term(p, a, lp_[at(i)]);
                if (t != t) {
                    ++nan_terms_;
                    t = -kInf;
                }
                out[i] = t;
            }
        }
    }
}

// Long on purpose: one pass over the rows forms each row's local gradient and
// Hessian in its five parameters (rho, mean, sd and its two thresholds).
double PolyserialLikelihood::derivatives(std::span<const double> theta, Derivatives& d, bool hessian)
{
    const int p = parameters_.size();
    const auto pp = at(p) * at(p);
    d.gradient.assign(at(p), 0.0);
    d.hessian.assign(hessian ? pp : 0, 0.0);
    if (!parameters_.admissible(theta)) {
        d.loglik = -kInf;
        return d.loglik;
    }
    const SortedRows& r = *rows_;
    fill(theta, 0, r.K - 1, prop_scratch());
    d.loglik = sum_terms(scratch_);
    if (!std::isfinite(d.loglik)) {
        return d.loglik;
    }
    const At a(theta, r.K);
    const double rho = a.rho;
    const double sd = a.sd;
    const double s = a.s;
    const double s2 = s * s;
    const double s3 = s2 * s;
    // The divisions a row's derivatives need, once per evaluation.
    const double inv_s = 1.0 / s;
    const double inv_s3 = 1.0 / s3;
    const double inv_s5 = 1.0 / (s3 * s2);
    const double inv_sd = 1.0 / sd;
    const double inv_sd2 = inv_sd * inv_sd;
    const double v_mean = rho / (s * sd);       // dv / dmean at every end
    const double v_rho_mean = 1.0 / (sd * s3);  // d2v / drho dmean
    for (int k = 0; k < r.K; ++k) {
        const double lo = a.lower(k);
        const double hi = a.upper(k);
        const double lo_s = a.lower_s(k);
        const double hi_s = a.upper_s(k);
        const int idx[5] = {0, 1, 2, k >= 1 ? 2 + k : -1, k <= r.K - 2 ? 3 + k : -1};
        for (int i = r.begin[at(k)]; i < r.begin[at(k) + 1]; ++i) {
            const Place pl = place(r.x[at(i)], lo_s, hi_s, a);
            const double z = pl.z;
            const double lp = lp_[at(i)];
            // Slots: rho, mean, sd, lower threshold, upper threshold.
            double G[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
            double H[5][5] = {};
            // The interval's end v = (c - rho z) / s at threshold c, with
            // R = phi(v) / P, enters d log P as +-R dv and d2 log P as
            // +-R (d2v - v dv dv^T), before the -G G^T of the logarithm.
            auto end = [&](double v, double c, double sign, int slot) {
                const double sR = sign * std::exp(cmmn::log_normal_density(v) - lp);
                double dv[5] = {(rho * c - z) * inv_s3, v_mean, z * v_mean, 0.0, 0.0};
                dv[slot] = inv_s;
                for (int u = 0; u < 5; ++u) {
                    G[u] += sR * dv[u];
                }
                if (!hessian) {
                    return;
                }
                double dd[5][5] = {};
                dd[0][0] = c * inv_s3 + 3.0 * rho * (rho * c - z) * inv_s5;
                dd[0][1] = v_rho_mean;
                dd[0][2] = z * v_rho_mean;
                dd[0][slot] = rho * inv_s3;
                dd[1][2] = -v_mean * inv_sd;
                dd[2][2] = -2.0 * z * v_mean * inv_sd;
                for (int u = 0; u < 5; ++u) {
                    for (int w = u; w < 5; ++w) {
                        H[u][w] += sR * (dd[u][w] - v * dv[u] * dv[w]);
                    }
                }
            };
            if (hi < kInf) {
                end(pl.u, hi, 1.0, 4);
            }
            if (lo > -kInf) {
                end(pl.l, lo, -1.0, 3);
            }
            // log phi(z) - log sd, in the mean and the sd.
            const double density[5] = {0.0, z * inv_sd, (z * z - 1.0) * inv_sd, 0.0, 0.0};
            const double w = r.weight[at(i)];
            for (int u = 0; u < 5; ++u) {
                if (idx[u] >= 0) {
                    d.gradient[at(idx[u])] += w * (G[u] + density[u]);
                }
            }
            if (!hessian) {
                continue;
            }
            H[1][1] += -inv_sd2;
            H[1][2] += -2.0 * z * inv_sd2;
            H[2][2] += (1.0 - 3.0 * z * z) * inv_sd2;
            // The upper triangle only (the slots' indices increase); mirrored below.
            for (int u = 0; u < 5; ++u) {
                if (idx[u] < 0) {
                    continue;
                }
                for (int v = u; v < 5; ++v) {
                    if (idx[v] >= 0) {
                        d.hessian[at(idx[u]) * at(p) + at(idx[v])] += w * (H[u][v] - G[u] * G[v]);
                    }
                }
            }
        }
    }
    if (hessian) {
        for (int u = 0; u < p; ++u) {
            for (int v = 0; v < u; ++v) {
                d.hessian[at(u) * at(p) + at(v)] = d.hessian[at(v) * at(p) + at(u)];
            }
        }
    }
    return d.loglik;
}

double margin_threshold(long long cum, long long n)
{
    return cmmn::normal_quantile(static_cast<double>(cum) / static_cast<double>(n));
}

}  // namespace

ContinuousOrdinal complete_rows(std::span<const double> x, std::span<const int> y, int K)
{
    ContinuousOrdinal d;
    d.K = K;
    const std::size_t n = std::min(x.size(), y.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isnan(x[i]) && y[i] >= 1 && y[i] <= K) {
            d.x.push_back(x[i]);
            d.y.push_back(y[i]);
        }
    }
    return d;
}

PolyserialModel::PolyserialModel(ContinuousOrdinal data)
    : PairModel(polyserial_parameters(std::max(data.K, 2))), problem_(invalid_rows(data))
{
    if (!problem_.empty()) {
        data = ContinuousOrdinal{{}, {}, std::max(data.K, 2)};
    }
    auto rows = std::make_shared<SortedRows>(sort_rows(data));
    if (problem_.empty()) {
        double sum = 0.0;
        for (std::size_t i = 0; i < rows->x.size(); ++i) {
            sum += rows->weight[i] * rows->x[i];
        }
        mean_ = sum / static_cast<double>(rows->n);
        double ss = 0.0;
        for (std::size_t i = 0; i < rows->x.size(); ++i) {
            const double e = rows->x[i] - mean_;
            ss += rows->weight[i] * (e * e);
        }
        sd_ = std::sqrt(ss / static_cast<double>(rows->n - 1));
        if (!std::isfinite(mean_) || !std::isfinite(sd_)) {
            problem_ = "the continuous column's values are too large for its mean and sd";
        } else if (!(sd_ > 0.0)) {
            problem_ = "the continuous column has no spread: all its values are equal";
        }
    }
    if (!problem_.empty()) {
        *rows = sort_rows(ContinuousOrdinal{{}, {}, rows->K});
    }
    auto standardised = std::make_shared<SortedRows>(*rows);
    if (problem_.empty()) {
        for (double& v : standardised->x) {
            v = (v - mean_) / sd_;
        }
    }
    rows_ = std::move(rows);
    standardised_ = std::move(standardised);
}

std::unique_ptr<Likelihood> PolyserialModel::likelihood() const
{
    return std::make_unique<PolyserialLikelihood>(rows_, parameters());
}

// An empty category's threshold on the edge, or categories that x separates:
// the supremum of the likelihood is on the edge, named here; "" when not.
std::string PolyserialModel::edge() const
{
    const SortedRows& r = *rows_;
    std::string out;
    for (int c = 1; c <= r.K; ++c) {
        if (r.counts[at(c - 1)] != 0) {
            continue;
        }
        if (!out.empty()) {
            out += "; ";
        }
        if (c == 1) {
            out += "Y has no observation in category 1: its threshold 1 is -infinity";
        } else if (c == r.K) {
            out += text("Y has no observation in category %d: its threshold %d is +infinity", r.K, r.K - 1);
        } else {
            out += text("Y has no observation in category %d: its thresholds %d and %d are equal", c, c - 1, c);
        }
    }
    if (!out.empty()) {
        return out;
    }
    // Rows sorted by x within each category: its first and last are its
    // smallest and largest x. With rho -> 1 and thresholds between the
    // categories' ranges every row's interval probability goes to 1.
    bool rising = true;
    bool falling = true;
    for (int k = 0; k + 1 < r.K; ++k) {
        const double lo_this = r.x[at(r.begin[at(k)])];
        const double hi_this = r.x[at(r.begin[at(k) + 1] - 1)];
        const double lo_next = r.x[at(r.begin[at(k) + 1])];
        const double hi_next = r.x[at(r.begin[at(k) + 2] - 1)];
        rising = rising && hi_this < lo_next;
        falling = falling && lo_this > hi_next;
    }
    if (rising) {
        return "rho = 1 (x separates the categories of Y in rising order: perfect positive association)";
    }
    if (falling) {
        return "rho = -1 (x separates the categories of Y in falling order: perfect negative association)";
    }
    return "";
}

std::vector<double> PolyserialModel::margin_start() const
{
    const SortedRows& r = *rows_;
    std::vector<double> theta{0.0, 0.0, 1.0};
    long long cum = 0;
    for (int k = 0; k + 1 < r.K; ++k) {
        cum += r.counts[at(k)];
        theta.push_back(margin_threshold(cum, r.n));
    }
    return theta;
}

// Olsson, Drasgow and Dorans' (1982) ad hoc estimate, the fits' start: the
// correlation of x with the codes, times the codes' sd (n divisor), over the
// sum of phi at the margin's thresholds; kept inside +-0.9.
double PolyserialModel::ad_hoc_rho() const
{
    const SortedRows& r = *standardised_;
    double n = 0.0, sy = 0.0;
    for (int k = 0; k < r.K; ++k) {
        n += static_cast<double>(r.counts[at(k)]);
        sy += static_cast<double>(r.counts[at(k)]) * (k + 1);
    }
    const double my = sy / n;
    double sxy = 0.0, syy = 0.0, sxx = 0.0;
    for (int k = 0; k < r.K; ++k) {
        for (int i = r.begin[at(k)]; i < r.begin[at(k) + 1]; ++i) {
            const double w = r.weight[at(i)];
            sxy += w * r.x[at(i)] * ((k + 1) - my);
            sxx += w * r.x[at(i)] * r.x[at(i)];
        }
        syy += static_cast<double>(r.counts[at(k)]) * (((k + 1) - my) * ((k + 1) - my));
    }
    const std::vector<double> start = margin_start();
    double phis = 0.0;
    for (std::size_t j = 3; j < start.size(); ++j) {
        phis += cmmn::phi(start[j]);
    }
    // x is standardised: its mean is 0 but for rounding.
    const double rho = (sxy / std::sqrt(sxx * syy)) * std::sqrt(syy / n) / phis;
    return std::isfinite(rho) ? std::clamp(rho, -0.9, 0.9) : 0.0;
}

MlFit PolyserialModel::search(std::vector<char> free, std::vector<double> start, const ml::MlOptions& options) const
{
    PolyserialLikelihood lik(standardised_, parameters());
    NewtonSearch s;
    s.parameters = &parameters();
    s.free = std::move(free);
    s.evaluate = [&](std::span<const double> theta, Derivatives& d) { return lik.derivatives(theta, d, true); };
    s.edge = [&](std::span<const double> theta, std::span<const double> g) {
        return usual_edge(parameters(), theta, g);
    };
    return to_original(newton_maximise(s, std::move(start), options));
}

// From the standardised column's fit to the column's own units: x = mean +
// sd x', so mean_x = mean + sd mean', sd_x = sd sd', and their rows and
// columns of the covariance scale by sd. The log-likelihood is the column's.
MlFit PolyserialModel::to_original(MlFit f) const
{
    const std::size_t p = f.estimate.size();
    if (std::isfinite(f.estimate[1])) {
        f.estimate[1] = mean_ + sd_ * f.estimate[1];
        f.estimate[2] = sd_ * f.estimate[2];
        PolyserialLikelihood lik(rows_, parameters());
        f.loglik = lik.loglik(f.estimate);
    }
    f.se[1] *= sd_;
    f.se[2] *= sd_;
    if (!f.covariance.empty()) {
        for (std::size_t i = 0; i < p; ++i) {
            for (std::size_t j = 0; j < p; ++j) {
                const double scale = (i == 1 || i == 2 ? sd_ : 1.0) * (j == 1 || j == 2 ? sd_ : 1.0);
                f.covariance[i * p + j] *= scale;
            }
        }
    }
    return f;
}

// Every fit: from the margins and the ad hoc rho, the parameters not free held.
MlFit PolyserialModel::fit_holding(std::vector<char> free, const ml::MlOptions& options) const
{
    MlFit r;
    r.gradient_tolerance = options.gradient_tolerance;
    r.estimate.assign(at(dimension()), kNaN);
    r.se = r.estimate;
    if (!problem_.empty()) {
        r.message = problem_;
        return r;
    }
    if (const std::string e = edge(); !e.empty()) {
        r.status = Status::Boundary;
        r.message = "on the boundary: " + e;
        return r;
    }
    std::vector<double> start = margin_start();
    start[0] = ad_hoc_rho();
    return search(std::move(free), std::move(start), options);
}

std::optional<TwoStepFit> PolyserialModel::two_step() const
{
    std::vector<char> free(at(dimension()), 0);
    free[0] = 1;
    const MlFit f = fit_holding(std::move(free), {1e-10, 100});
    TwoStepFit out;
    out.status = f.status;
    out.message = f.message;
    out.iterations = f.iterations;
    out.estimate.assign(at(dimension()), kNaN);
    if (!problem_.empty()) {
        return out;
    }
    out.estimate = margin_start();
    out.estimate[0] = f.status == Status::Converged ? f.estimate[0] : kNaN;
    out.estimate[1] = mean_;
    out.estimate[2] = sd_;
    out.se_rho = f.se[0];
    return out;
}

MlFit PolyserialModel::fit(const ml::MlOptions& options) const { return fit_holding({}, options); }

MlFit PolyserialModel::fit_conditional(const ml::MlOptions& options) const
{
    std::vector<char> free(at(dimension()), 1);
    free[1] = 0;
    free[2] = 0;
    return fit_holding(std::move(free), options);
}

double row_log_density(double x, int category, int K, std::span<const double> theta)
{
    const At a(theta, K);
    const Place p = place(x, a.lower_s(category), a.upper_s(category), a);
    const double lp = log_interval(p, cmmn::normal_cdf(p.big), cmmn::normal_cdf(p.small), a.width(category));
    return density_term(p, a, lp);
}

double plain_loglik(const ContinuousOrdinal& data, std::span<const double> theta)
{
    if (!polyserial_parameters(data.K).admissible(theta)) {
        return -kInf;
    }
    double L = 0.0;
    for (std::size_t i = 0; i < data.x.size(); ++i) {
        L += row_log_density(data.x[i], data.y[i] - 1, data.K, theta);
    }
    return L;
}

}  // namespace polychoric::model
