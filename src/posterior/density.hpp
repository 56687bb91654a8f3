// Kernel density estimate of the posterior of rho and the figures the
// posterior plot marks: mode on a 2001-point grid, quartiles, mean and the
// central 95% interval of the pooled, sorted draws.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace polychoric::parallel {
class WorkerPool;
}

namespace polychoric {

// floor(v) for |v| < 2^31, computed by truncation to a 32-bit integer.
double cut_f(double v);

// exp(-0.5 ((x - c) / w)^2), the unnormalised normal kernel.
double kernel(double x, double c, double w);

// Kernel density estimate at x over samples[0 .. n_data - 1], summed in index order.
double k_ave(double x, const double* samples, double w, int n_data);

// The same bits as k_ave for samples sorted ascending, without the kernels
// that are exactly 0 and with one kernel per run of equal samples.
double k_ave_sorted(double x, const double* samples, double w, int n_data);

// The bandwidth typed by the user: a positive finite decimal number, blanks
// around it allowed. Anything else gives no value.
std::optional<double> parse_bandwidth(const std::string& text);

// The bandwidths a drawing takes, in every program. Below the smallest, the
// density of draws of rho on the 2001-point grid is 0 between the grid's
// points; above the largest, every kernel spans (-1, 1) many times over, the
// curve is flat, and each drawing only costs time (every draw counts at
// every point).
inline constexpr double kSmallestBandwidth = 1e-6;
inline constexpr double kLargestBandwidth = 10.0;

// parse_bandwidth's number when it lies in that range; no value otherwise.
std::optional<double> parse_bandwidth_in_range(const std::string& text);

// Why text is refused, in the one wording both programs use:
// the bandwidth must be a number from 1e-6 to 10 (rho lies in -1 to 1), not "text"
std::string bandwidth_range_message(const std::string& text);

struct PosteriorFigures {
    static constexpr int kGrid = 2000;  // intervals; the grid has kGrid + 1 points

    double kw = 0.0;
    double lo = 0.0;
    double hi = 0.0;
    double width = 0.0;
    std::vector<double> dens;  // kGrid + 1 values
    int i_star = 0;            // grid index of the highest density (lowest index among ties)
    double rho_MAP = 0.0;
    double Q1 = 0.0, Q2 = 0.0, Q3 = 0.0;
    double L = 0.0, U = 0.0;  // central 95% interval
    double mean = 0.0;

    // Plot fraction (0 at lo, 1 at hi) of a value.
    double fraction(double v) const { return (v - lo) / width; }
};

// The range, the density grid and the mode. A pool spreads the grid points
// over its threads; every point is computed the same way, so the result does
// not depend on it.
void compute_density(PosteriorFigures& f, const double* smpls_rho, int n_smpls, double kw,
                     parallel::WorkerPool* pool = nullptr);

// Why the density on the grid has no mode, or nothing when it has one. A
// bandwidth far below the spacing of the grid and the draws leaves every grid
// point between kernels (density 0 everywhere); one far above their spread
// makes every kernel 1 to the last bit (the same density everywhere); a
// bandwidth near the smallest double overflows it. The highest point of such
// a grid is its first point, which is no mode.
std::optional<std::string> density_fault(const PosteriorFigures& f);

// Quartiles, interval ends and mean of the sorted draws.
void compute_summaries(PosteriorFigures& f, const double* smpls_rho, int n_smpls);

// Index floor(n * fraction) of an order statistic, as the report and the plot read it.
int order_index(int n, double fraction);

}  // namespace polychoric
