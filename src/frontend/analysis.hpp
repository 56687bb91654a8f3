// One whole analysis of a data file, as the window program and polychoric-cli
// run it: the data read and checked, the report opened and its data section
// written, the posterior sampled through the public API (api::run_pair, as the
// R and Python packages run it), its summaries written, the posterior handed
// to the user, whose drawings go to the report, and the report saved.
// Independent of any window system: a front end drives it through ProgramUI.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/cancel.hpp"
#include "api/pair.hpp"
#include "app/posterior_session.hpp"
#include "io/text_codec.hpp"
#include "mcmc/progress.hpp"

namespace polychoric::frontend {

enum class RunStatus {
    Idle,         // a file dialog was cancelled: nothing happened
    Completed,    // report written
    DataErrors,   // codes out of range: the short report was written
    Unusable,     // the input or the report file cannot be used: nothing was written
    Cancelled,    // stopped by the user: the report holds what was written so far
    WriteFailed,  // the report could not be saved: an earlier file of that name is unchanged
};

// The programs' run: the core's defaults for a data file (the quadrature, the
// reference computation), as the API's settings.
api::Settings program_settings();

struct AnalysisSettings {
    api::Settings run = program_settings();
    // The encoding of a data file without a byte-order mark, when the user
    // named one; CP932 otherwise.
    std::optional<io::TextEncoding> data_encoding;
};

struct AnalysisResult {
    RunStatus status = RunStatus::Idle;
    std::string input_path;   // full path
    std::string report_path;  // full path
    std::string x_name, y_name;
    // The reader's findings that let the run go on (an empty inner category).
    std::vector<std::string> warnings;
    // The run, once the chains have been summarised.
    std::optional<api::PairResult> pair;
    // The posterior's drawings, in order: their bandwidths and modes.
    std::vector<api::PairSource::Drawing> drawings;

    // What polychoric-cli's files say beside the run: these files, names,
    // findings and drawings (the drawings the front end left out are its own).
    api::PairSource source() const;
};

class ProgramUI {
public:
    virtual ~ProgramUI() = default;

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

    // A progress display for one adaptive trial (chain -1) or one chain of
    // the main run (0..), made when its first event arrives (a chain's with
    // its siblings'): shown, titled (SetMsg), told its progress points, closed.
    // Used on the thread that delivers the run's events.
    virtual std::unique_ptr<MyMCMC::ProgressDisplay> progress_display(int chain) = 0;
    // Every chain of the main run has ended: a stop asked for from now on
    // has nothing left to stop.
    virtual void chains_finished() {}

    // Runs the pair and delivers its events to events. By default
    // api::run_pair on this thread; a window program runs it on a thread of
    // its own and delivers the events on its own while it serves its windows.
    virtual api::PairResult run_pair(const api::PairInput& input, const api::Settings& settings,
                                     const api::ProgressCallback& events, const api::CancelFlag& cancel);

    // Shows the posterior; returns when the user is done with it. The session
    // has drawn nothing yet: the window draws once with the default bandwidth
    // when it opens. Throws RunRefused to end the run without a report.
    virtual void show_posterior(PosteriorSession& session) = 0;
};

// Runs one analysis. Never throws for the user's files: every failure reaches
// ui.error() and the status. cancel stops the run (the report then ends
// saying where); a fault of the program or the machine (api::InternalError,
// api::ResourceError, std::bad_alloc) propagates, and no report is saved.
AnalysisResult run_analysis(ProgramUI& ui, const AnalysisSettings& settings = {}, const api::CancelFlag& cancel = {});

}  // namespace polychoric::frontend
