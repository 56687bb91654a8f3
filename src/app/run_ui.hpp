// Whom the sampling stages tell of their progress and of what the user should
// know: the public API's runs (events for the caller), the item matrix's
// pairs (nobody), tests (a recorder). Its results are the same bits whoever
// listens.
#pragma once

#include <memory>
#include <string>

#include "mcmc/progress.hpp"

namespace polychoric {

class RunUI {
public:
    virtual ~RunUI() = default;

    // Something the user should know that does not stop the run.
    virtual void warning(const std::string& text) = 0;

    // A progress display for one chain's sweep. chain is -1 for the adaptive
    // stage's trials (run on the run's own thread) and 0..3 for the main run's
    // chains, whose displays are used from the chains' threads.
    virtual std::unique_ptr<MyMCMC::ProgressDisplay> progress_display(int chain) = 0;
};

// A run with nobody to tell: no warnings, no progress. For code that drives
// the sampling stages itself (the item matrix, tests, benchmarks).
class QuietRunUI : public RunUI {
public:
    void warning(const std::string&) override {}
    std::unique_ptr<MyMCMC::ProgressDisplay> progress_display(int) override
    {
        return std::make_unique<MyMCMC::NullProgress>();
    }
};

}  // namespace polychoric
