// Progress of a run on stderr. On a terminal one line is rewritten in place
// with the adaptive trial's label and count, or the four chains' counts;
// elsewhere (a log file, a pipe) one line is written per stage, and during
// the main run one at every tenth of it (by the chain furthest behind), so
// that a log shows a long run is alive. An adaptive trial is short on most
// data, but on a handful of observations its proposals can reach thresholds
// whose quadratures take seconds each: off a terminal, a trial that has been
// quiet for quiet_limit writes its count.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mcmc/progress.hpp"

namespace polychoric::cli {

class ProgressBoard {
public:
    ProgressBoard(bool enabled, bool live,
                  std::chrono::steady_clock::duration quiet_limit = std::chrono::seconds(10));
    ~ProgressBoard();

    std::unique_ptr<MyMCMC::ProgressDisplay> display(int chain);

    // Ends the live line so that later output starts on a line of its own.
    void finish_line();

private:
    friend class ChainLine;
    void started(int chain, const std::string& label);
    void progressed(int chain, long done, long total);
    void closed(int chain);
    void render();  // caller holds mutex_

    struct Chain {
        std::string label;
        std::string count;
        bool open = false;
        long done = 0;   // iterations
        long total = 0;
    };
    void report_tenths();  // caller holds mutex_

    void line(const std::string& text);  // one whole line off a terminal; caller holds mutex_

    bool enabled_;
    bool live_;
    std::chrono::steady_clock::duration quiet_limit_;
    std::chrono::steady_clock::time_point last_line_;
    std::mutex mutex_;
    Chain adaptive_;
    std::vector<Chain> chains_;
    bool line_dirty_ = false;
    bool main_announced_ = false;
    int tenths_reported_ = 0;
};

}  // namespace polychoric::cli
