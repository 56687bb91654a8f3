#include "app/posterior_session.hpp"

#include "app/report.hpp"
#include "parallel/worker_pool.hpp"

namespace polychoric {

PosteriorSession::PosteriorSession(const std::vector<double>& sorted_rho, ReportWriter& report, int threads)
    : rho_(sorted_rho), report_(report)
{
    if (threads > 1) {
        pool_ = std::make_unique<parallel::WorkerPool>(threads);
    }
}

PosteriorSession::~PosteriorSession() = default;

std::optional<PosteriorFigures> PosteriorSession::draw(const std::string& bandwidth_text)
{
    const std::optional<double> kw = parse_bandwidth(bandwidth_text);
    if (!kw) {
        return std::nullopt;
    }
    report_.posterior_bandwidth(*kw);
    PosteriorFigures f;
    const int n = static_cast<int>(rho_.size());
    compute_density(f, rho_.data(), n, *kw, pool_.get());
    report_.posterior_mode(f.rho_MAP);
    compute_summaries(f, rho_.data(), n);
    drawings_.push_back({*kw, f.rho_MAP});
    return f;
}

}  // namespace polychoric
