// Convergence diagnostics of the draws of several Markov chains of one
// parameter: rank-normalised split R-hat, bulk and tail effective sample sizes,
// and the Monte Carlo standard error of the mean.
//
// Vehtari, A., Gelman, A., Simpson, D., Carpenter, B. and Buerkner, P.-C.
// (2021). Rank-normalization, folding, and localization: an improved R-hat for
// assessing convergence of MCMC. Bayesian Analysis 16(2), 667-718.
// Section numbers below are that paper's (the published version; Appendix A
// spells out the ESS computation). Where the paper leaves details open (the
// sample quantile, which draws the median and the tail quantiles come from,
// how short a chain may be) this follows the R package posterior 1.4.0, whose
// values the tests compare against, except where ess_basic says otherwise.
//
// Draws come as draws[c][i], chain c and iteration i, all chains the same
// length. Nothing throws: whatever cannot be computed is NaN. That covers
// chains of unequal length, NaN or infinite draws, draws that are all equal,
// fewer than 4 draws per chain for R-hat and fewer than 12 for an effective
// sample size (see ess_basic).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace polychoric {

using Chains = std::vector<std::vector<double>>;

// Every value is NaN until computed, and stays NaN where it cannot be.
struct Diagnostics {
    static constexpr double kNA = std::numeric_limits<double>::quiet_NaN();
    double rhat = kNA;       // larger of the bulk and folded rank-normalised split R-hat
    double ess_bulk = kNA;   // ESS of the rank-normalised split draws
    double ess_tail = kNA;   // smaller of the ESS of the 5% and 95% quantile indicators
    double ess_mean = kNA;   // ESS of the split draws as they are
    double mcse_mean = kNA;  // sd / sqrt(ess_mean)
    double mean = kNA;       // of all draws
    double sd = kNA;         // of all draws, divisor S - 1
    double mcse_median = kNA;  // Monte Carlo standard error of the median (mcse_median below)
    double median_error = kNA;  // the same error, estimated steadily (median_error below)
};

// What diagnose can share between the parameters of one set of chains: the
// normal scores of the ranks (they depend on the number of draws alone) and
// where each draw stands in the split chains. Give one to diagnose for every
// parameter of the same chains; the figures are the same bits with or
// without it.
struct DiagnoseCache {
    std::size_t M = 0, n = 0, half = 0;
    double denominator = 0.0;
    std::vector<double> scores;        // by i + 1 + j of a run of ties i .. j - 1 (NaN: not yet)
    std::vector<std::int64_t> place;   // a pooled draw's place in the split chains laid end to end, or -1
};

// Everything below for one parameter's draws, each piece computed once: one
// sort of the pooled draws serves the quantiles, both rank normalisations
// (the folded draws' order is merged from it) and the median's standard
// error, and the normal scores of the ranks are computed once each. The same
// bits as the functions below one at a time (tests/posterior). sorted, when
// given, receives all pooled draws in ascending order (the order of
// std::sort when some draw is NaN).
Diagnostics diagnose(const Chains& draws, std::vector<double>* sorted = nullptr, DiagnoseCache* cache = nullptr);

// Only the figures of the median's precision, as diagnose gives them (the
// same bits): mean, sd and median_error; the rest NaN. The quantiles come by
// selection, without a sort: a fraction of diagnose's work, for a checkpoint
// that only needs to know whether the medians are precise enough yet.
Diagnostics median_figures(const Chains& draws, DiagnoseCache* cache = nullptr);

// The rule of thumb users are warned by (policy.hpp): R-hat below kRhatBound
// and both ESS at least kEssBound. A value that is not available fails: nothing vouches for the chains.
bool diagnostics_pass(const Diagnostics& d);

// Sec. 3.1, split-R-hat: each chain of n draws becomes two of floor(n/2),
// its first and its last floor(n/2) draws; for odd n the middle draw is left
// out. The first halves of all chains come first, then the second halves.
Chains split_chains(const Chains& chains);

// Sec. 4, rank normalisation: every draw replaced by Phi^-1((r - 3/8) / (S - 3/4 + 1)),
// r its rank among all S pooled draws. Tied draws share the average of their
// ranks. Any NaN draw makes every result NaN.
Chains rank_normalize(const Chains& chains);

// Sec. 4, folding: |x - median of all draws|, the median as in
// pooled_quantile(chains, 0.5).
Chains fold(const Chains& chains);

// The p-quantile of all pooled draws by linear interpolation between order
// statistics at position (S - 1) p (Hyndman and Fan's type 7, R's default).
// Between two equal order statistics the quantile is that value exactly.
// NaN for no draws, a NaN draw, or p outside [0, 1].
double pooled_quantile(const Chains& chains, double p);

// Sec. 3.1 (as in Gelman et al. 2013, BDA3 sec. 11.4): the potential scale reduction of
// the chains exactly as given (split and normalise first if wanted),
// B = N var(chain means), W = mean(chain variances), both with divisor N - 1
// (resp. M - 1), R-hat = sqrt((B/W + N - 1) / N). Needs at least two chains of
// at least two draws, not all draws equal. Chains that are each constant but
// differ from each other give +infinity.
double rhat_basic(const Chains& chains);

// Sec. 3.2 and Appendix A, with Geyer's (1992) initial monotone sequence, on
// the chains exactly as given. Per-chain autocovariances (divisor N) combine as
// rho_t = 1 - (W - mean_c acov_c(t)) / var_plus, var_plus = (N-1)/N W + B/N.
// Pairs rho_{2k} + rho_{2k+1} are summed while positive and made monotone;
// tau = -1 + 2 sum_{t < T} rho_t + rho_T adds the last even lag when positive,
// and tau >= 1/log10(S) caps the ESS at S log10(S). Autocovariances are computed
// directly, and only up to the lag where the sequence stops.
// NaN if the chains have fewer than 6 draws each: the sequence could not take
// its first step. When the very first pair already sums to 0 or less (chains
// that alternate perfectly) the sequence is empty, tau = -1 + rho_0 = 0, and
// the cap applies. posterior's indexing answers S/2 in both situations, a
// value that does not come from the draws.
double ess_basic(const Chains& chains);

// Sec. 4, rank-normalised split R-hat: the larger of rhat_basic for the
// rank-normalised split draws and for the rank-normalised split folded draws
// (folded before splitting; the latter catches chains that differ in spread
// rather than location). NaN if either is.
double rhat(const Chains& draws);

// Sec. 4, bulk-ESS: ess_basic of the rank-normalised split draws.
double ess_bulk(const Chains& draws);

// Sec. 4, localisation: ess_basic of the split indicator draws x <= q, q the
// p-quantile of all draws (before splitting, so with the middle draws of odd
// chains). NaN if the indicator is the same for all draws.
double ess_quantile(const Chains& draws, double p);

// Sec. 4, tail-ESS: the smaller of ess_quantile at 0.05 and at 0.95; NaN if
// either is.
double ess_tail(const Chains& draws);

// ess_basic of the split draws without normalisation: the ESS that goes with
// the posterior mean.
double ess_mean(const Chains& draws);

// Monte Carlo standard error of the posterior mean, sd(all draws) / sqrt(ess_mean).
double mcse_mean(const Chains& draws);

// Monte Carlo standard error of the pooled median, as posterior 1.4.0's
// mcse_quantile at 0.5: with E = ess_quantile(draws, 0.5), the quantiles
// 0.1586553 and 0.8413447 of Beta(E / 2 + 1, E / 2 + 1) (the median's
// position among the draws, one standard error either side) pick the order
// statistics th1 = x_(max(floor(a1 S), 1)) and th2 = x_(min(ceil(a2 S), S)),
// and the error is (th2 - th1) / 2. The beta quantiles come from their
// normal approximation with the first Cornish-Fisher term (the beta is
// symmetric; its excess kurtosis is -6 / (E + 5)), which is off the exact ones by
// O(1 / E^2) of their spread: for E above 10 a fraction of one order statistic.
double mcse_median(const Chains& draws);

// The median's Monte Carlo standard error as sqrt(1 / (4 E)) / f, with E =
// ess_quantile(draws, 0.5) and f the posterior density at the median, here
// 0.2 / (q60 - q40) from the pooled quantiles (pooled_quantile). It is what
// mcse_median estimates, with a fifth of its noise: mcse_median reads the
// density off the draws within one standard error of the median's rank,
// some hundred order statistics at a few thousand draws (a tenth's noise in
// each parameter's figure), this off a fifth of all the draws. For a normal
// posterior f is 1% below the density at the median. NaN where q60 = q40.
double median_error(const Chains& draws);

}  // namespace polychoric
