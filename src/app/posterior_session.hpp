// The posterior of rho as the posterior window sees it: every draw() appends
// its three lines to the report and returns the figures to plot.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/run_result.hpp"
#include "posterior/density.hpp"
#include "posterior/diagnostics.hpp"

namespace polychoric {

class ReportWriter;

namespace parallel {
class WorkerPool;
}

class PosteriorSession {
public:
    // threads share each drawing's density grid (1: this thread only).
    PosteriorSession(const std::vector<double>& sorted_rho, ReportWriter& report, int threads);
    ~PosteriorSession();
    PosteriorSession(const PosteriorSession&) = delete;
    PosteriorSession& operator=(const PosteriorSession&) = delete;

    // Nothing is written and no value is returned when the bandwidth text is
    // not a number in the bandwidth range (density.hpp), or when the density it gives has no mode
    // (density_fault); error() then says why.
    std::optional<PosteriorFigures> draw(const std::string& bandwidth_text);
    const std::string& error() const { return error_; }

    const std::vector<double>& sorted_rho() const { return rho_; }

    // Convergence of every parameter over the main run's chains (rho, then
    // the thresholds, as RunResult::diagnostics), for the window to show.
    std::vector<ParameterDiagnostics> diagnostics;
    // "ML rho = ... (SE ...)", or why there is no estimate; empty when the
    // maximum-likelihood analysis was not run.
    std::string ml_line;

    using Drawing = polychoric::Drawing;
    const std::vector<Drawing>& drawings() const { return drawings_; }

private:
    const std::vector<double>& rho_;
    ReportWriter& report_;
    std::unique_ptr<parallel::WorkerPool> pool_;
    std::vector<Drawing> drawings_;
    std::string error_;
};

// Thrown by a front end's show_posterior() to end the run without saving the
// report (frontend::run_analysis passes the text to the front end's error()
// and ends with RunStatus::Unusable).
class RunRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace polychoric
