#include "posterior/density.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>

#include "numerics/normal.hpp"
#include "numerics/sort_correlation.hpp"
#include "parallel/worker_pool.hpp"

namespace polychoric {

namespace {
// The grid's number of intervals as the divisor of its arithmetic.
constexpr double kGridIntervals = PosteriorFigures::kGrid;
}  // namespace

double cut_f(double v)
{
    if (v >= 0.0) {
        return static_cast<double>(static_cast<std::int32_t>(v));
    }
    // The cast drops the fraction toward zero, which for a negative value is upward: -3.2 becomes
    // -3 and needs the step down to -4, while -3.0 is already whole.
    const double t = static_cast<double>(static_cast<std::int32_t>(v));
    if (t == v) {
        return v;
    }
    return t - 1.0;
}

double kernel(double x, double c, double w)
{
    const double d = (x - c) / w;
    return std::exp(cmmn::sqr(d) * (-0.5));
}

double k_ave(double x, const double* samples, double w, int n_data)
{
    double sum = 0.0;
    for (int i = 0; i < n_data; ++i) {
        sum = kernel(x, samples[i], w) + sum;
    }
    // The kernels carry no normalising factor, so it is applied once, together with the mean over
    // the draws.
    return sum / ((std::sqrt(cmmn::kTwoPi) * w) * n_data);
}

std::optional<double> parse_bandwidth(const std::string& text)
{
    const char* begin = text.c_str();
    while (*begin == ' ' || *begin == '\t') {
        ++begin;
    }
    // Digits, one optional point, an optional exponent: no hexadecimal floats,
    // no "inf" or "nan", which strtod would take.
    const char* p = begin;
    if (*p == '+' || *p == '-') {
        ++p;
    }
    // Digits on either side of the point will do: "5." and ".5" pass, "." alone does not.
    bool digits = false;
    while (*p >= '0' && *p <= '9') {
        ++p;
        digits = true;
    }
    if (*p == '.') {
        ++p;
        while (*p >= '0' && *p <= '9') {
            ++p;
            digits = true;
        }
    }
    if (!digits) {
        return std::nullopt;
    }
    if (*p == 'e' || *p == 'E') {
        ++p;
        if (*p == '+' || *p == '-') {
            ++p;
        }
        // An exponent without digits, as in "1e", is refused here; strtod would read the 1 and
        // stop.
        if (!(*p >= '0' && *p <= '9')) {
            return std::nullopt;
        }
        while (*p >= '0' && *p <= '9') {
            ++p;
        }
    }
    const char* end = p;
    while (*p == ' ' || *p == '\t') {
        ++p;
    }
    if (*p != '\0') {
        return std::nullopt;
    }
    const std::string number(begin, end);
    char* stop = nullptr;
    errno = 0;
    const double v = std::strtod(number.c_str(), &stop);
    // The scan checks only the form, so "-1", "0" and the overflowing "1e999" get this far and are
    // refused by value.
    if (errno == ERANGE || !std::isfinite(v) || !(v > 0.0)) {
        return std::nullopt;
    }
    return v;
}

std::optional<double> parse_bandwidth_in_range(const std::string& text)
{
    const std::optional<double> w = parse_bandwidth(text);
    if (!w || *w < kSmallestBandwidth || *w > kLargestBandwidth) {
        return std::nullopt;
    }
    return w;
}

std::string bandwidth_range_message(const std::string& text)
{
    // "1e-6" rather than printf's "1e-06".
    auto shortest = [](double v) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%g", v);
        std::string s = buf;
        // The erased character is the zero after the sign; an exponent such as e-10 has no "e-0"
        // and stays.
        if (const std::size_t e = s.find("e-0"); e != std::string::npos) {
            s.erase(e + 2, 1);
        }
        return s;
    };
    return "the bandwidth must be a number from " + shortest(kSmallestBandwidth) + " to " +
           shortest(kLargestBandwidth) + " (rho lies in -1 to 1), not \"" + text + "\"";
}

double k_ave_sorted(double x, const double* samples, double w, int n_data)
{
    // Draws further than kFar bandwidths from x have a kernel of exactly 0
    // (exp below -745 underflows to 0), and adding 0 changes no sum: they are
    // found by bisection, since d falls as the draw rises, and left out.
    constexpr double kFar = 38.7;  // 0.5 kFar^2 = 748.8
    const double* begin = std::partition_point(samples, samples + n_data,
                                               [&](double c) { return (x - c) / w > kFar; });
    const double* end =
        std::partition_point(begin, samples + n_data, [&](double c) { return !((x - c) / w < -kFar); });
    // A chain repeats its value at every rejected proposal: equal draws lie
    // side by side and share one kernel value, still added one at a time.
    //
    // Past x the kernels only fall, draw after draw. Once one is below
    // sum * 2^-55, a quarter of the sum's ulp, every later one is below half
    // of it (exp rounds within an ulp of a value that falls): added, each
    // rounds back to the sum, which the loop may as well return now. This is
    // most of a grid point's work left of the draws' bulk.
    double sum = 0.0;
    for (const double* p = begin; p != end;) {
        const double c = *p;
        const double k = kernel(x, c, w);
        if (c > x && k < sum * 0x1p-55) {
            break;
        }
        do {
            sum = k + sum;
            ++p;
        } while (p != end && *p == c);
    }
    return sum / ((std::sqrt(cmmn::kTwoPi) * w) * n_data);
}

void compute_density(PosteriorFigures& f, const double* smpls_rho, int n_smpls, double kw,
                     parallel::WorkerPool* pool)
{
    f.kw = kw;
    f.lo = cut_f(smpls_rho[0] * 10.0) / 10.0;
    if (f.lo < -1.0) {
        f.lo = -1.0;
    }
    // The range widens to tenths: draws from 0.234 to 0.671 give 0.2 to 0.7. A largest draw right
    // on a tenth still moves up one, 0.5 to 0.6, short of the cap at 1.
    f.hi = (cut_f(smpls_rho[n_smpls - 1] * 10.0) + 1.0) / 10.0;
    if (f.hi > 1.0) {
        f.hi = 1.0;
    }
    f.width = f.hi - f.lo;

    const int points = PosteriorFigures::kGrid + 1;
    // Sized before any task starts, so that each block writes only its own elements and the vector
    // never reallocates under the threads.
    f.dens.assign(points, 0.0);
    // Blocks of grid points, so that a task is worth handing to a thread.
    constexpr int kBlock = 64;
    // Rounded up: 2001 points make 32 blocks, the last holding the 17 points from 1984 on.
    const int blocks = (points + kBlock - 1) / kBlock;
    auto fill = [&](int block) {
        const int last = std::min(points, (block + 1) * kBlock);
        for (int i = block * kBlock; i < last; ++i) {
            const double x = (static_cast<double>(i) * f.width) / kGridIntervals + f.lo;
            f.dens[i] = k_ave_sorted(x, smpls_rho, kw, n_smpls);
        }
    };
    if (pool == nullptr) {
        for (int b = 0; b < blocks; ++b) {
            fill(b);
        }
    } else {
        pool->parallel_for(blocks, fill);
    }

    f.i_star = 0;
    double best = f.dens[0];
    for (int i = 1; i < points; ++i) {
        // A comparison with NaN is false, so a NaN at the first point keeps i_star at 0;
        // density_fault reports such a grid.
        if (best < f.dens[i]) {
            f.i_star = i;
            best = f.dens[i];
        }
    }
    // The same expression as the grid's x, so rho_MAP is exactly the point whose density was
    // computed.
    f.rho_MAP = (static_cast<double>(f.i_star) * f.width) / kGridIntervals + f.lo;
}

std::optional<std::string> density_fault(const PosteriorFigures& f)
{
    char kw[32];
    std::snprintf(kw, sizeof kw, "%g", f.kw);
    const std::string head = "With the bandwidth kw = " + std::string(kw) + " the density of rho ";
    // For an empty grid both iterators are the end, so they may be dereferenced only after the
    // test for emptiness below.
    const auto [lowest, highest] = std::minmax_element(f.dens.begin(), f.dens.end());
    if (f.dens.empty() || !std::all_of(f.dens.begin(), f.dens.end(), [](double d) { return std::isfinite(d); })) {
        return head + "cannot be computed: the bandwidth is too small.";
    }
    // Must come before the test for equality: a grid of zeros is also the same everywhere and
    // would be blamed on too large a bandwidth.
    if (!(*highest > 0.0)) {
        return head + "is 0 at every point of the plot: the bandwidth is too small for the draws.";
    }
    if (*lowest == *highest) {
        return head + "is the same at every point of the plot: the bandwidth is too large for the draws.";
    }
    return std::nullopt;
}

int order_index(int n, double fraction) { return static_cast<std::int32_t>(static_cast<double>(n) * fraction); }

void compute_summaries(PosteriorFigures& f, const double* smpls_rho, int n_smpls)
{
    f.Q1 = smpls_rho[order_index(n_smpls, 0.25)];
    f.Q2 = smpls_rho[order_index(n_smpls, 0.5)];
    f.Q3 = smpls_rho[order_index(n_smpls, 0.75)];
    f.L = smpls_rho[order_index(n_smpls, 0.025)];
    f.U = smpls_rho[order_index(n_smpls, 0.975)];
    double sum = 0.0;
    for (int i = 0; i < n_smpls; ++i) {
        sum = sum + smpls_rho[i];
    }
    f.mean = sum / n_smpls;
}

}  // namespace polychoric
