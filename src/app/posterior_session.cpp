/*
 * Turns a bandwidth text into a posterior density with its mode and summaries, and extends the
 * report and the list of drawings only after the text has parsed and the density has passed its
 * check.
 */
#include "app/posterior_session.hpp"

#include "app/report.hpp"
#include "parallel/worker_pool.hpp"
#include "posterior/policy.hpp"

namespace polychoric {

PosteriorSession::PosteriorSession(const std::vector<double>& sorted_rho, ReportWriter& report, int threads)
    : rho_(sorted_rho), report_(report)
{
    if (threads > 1) {
        pool_ = std::make_unique<parallel::WorkerPool>(threads);
    }
}

// Defined here, where WorkerPool is a complete type: the header only declares it, and unique_ptr
// needs the full type to delete it.
PosteriorSession::~PosteriorSession() = default;

std::optional<PosteriorFigures> PosteriorSession::draw(const std::string& bandwidth_text)
{
    error_.clear();
    const std::optional<double> kw = parse_bandwidth_in_range(bandwidth_text);
    if (!kw) {
        error_ = "kw: " + bandwidth_range_message(bandwidth_text) + ".";
        return std::nullopt;
    }
    PosteriorFigures f;
    const int n = static_cast<int>(rho_.size());
    compute_density(f, rho_.data(), n, *kw, pool_.get());
    if (const std::optional<std::string> fault = density_fault(f)) {
        error_ = *fault + " Choose another, such as " + std::string(kDefaultBandwidth) + ".";
        return std::nullopt;
    }
    report_.posterior_bandwidth(*kw);
    report_.posterior_mode(f.rho_MAP);
    compute_summaries(f, rho_.data(), n);
    drawings_.push_back({*kw, f.rho_MAP});
    return f;
}

}  // namespace polychoric
