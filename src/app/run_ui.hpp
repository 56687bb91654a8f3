// How an analysis run meets its user. A front end implements it: the GUI with
// dialogs and windows, the command-line program with its arguments and the
// terminal, tests with a recorder. The run's report bytes are the same
// whichever front end drives it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "mcmc/progress.hpp"

namespace polychoric {

class PosteriorSession;

class RunUI {
public:
    virtual ~RunUI() = default;

    // The files; no value means the user cancelled, and the run ends without effect.
    virtual std::optional<std::string> choose_input_file() = 0;
    virtual std::optional<std::string> choose_report_file() = 0;
    // From here on the run cannot be started again (the GUI disables Go).
    virtual void report_file_chosen() {}

    // The run's own messages ("... was saved.", "Input Data Error ...").
    virtual void message(const std::string& text) = 0;
    // Something the user should know that does not stop the run.
    virtual void warning(const std::string& text) = 0;
    // Why the run cannot go on.
    virtual void error(const std::string& text) = 0;
    // The one developer trace line of the data file reader.
    virtual void trace(const std::string&) {}

    // A progress display for one chain's sweep. chain is -1 for the adaptive
    // stage's trials (run on the run's own thread) and 0..3 for the main run's
    // chains, whose displays are used from the chains' threads.
    virtual std::unique_ptr<MyMCMC::ProgressDisplay> progress_display(int chain) = 0;

    // Called on the run's thread while the main run's chains compute, before
    // it joins their threads. The default returns at once (the join then
    // waits for the chains); a GUI serves its events until finished() is true,
    // so that the chains' progress windows and Close answer meanwhile.
    virtual void wait_for_chains(const std::function<bool()>& finished);

    // Shows the posterior; returns when the user is done with it. The session
    // has drawn nothing yet: the window draws once with the default bandwidth
    // when it opens.
    virtual void show_posterior(PosteriorSession& session) = 0;
};

// A run with nobody to ask or tell: no files chosen, no messages, no
// progress. For code that drives the sampling stages itself (the item matrix,
// tests, benchmarks).
class QuietRunUI : public RunUI {
public:
    std::optional<std::string> choose_input_file() override { return std::nullopt; }
    std::optional<std::string> choose_report_file() override { return std::nullopt; }
    void message(const std::string&) override {}
    void warning(const std::string&) override {}
    void error(const std::string&) override {}
    std::unique_ptr<MyMCMC::ProgressDisplay> progress_display(int) override
    {
        return std::make_unique<MyMCMC::NullProgress>();
    }
    void show_posterior(PosteriorSession&) override {}
};

}  // namespace polychoric
