// The progress the programs show on stderr: of one pair's chains
// (ProgressBoard, polychoric-cli) and of a matrix's pairs (MatrixProgress).
//
// One pair. On a terminal one line is rewritten in place
// with the adaptive trial's label and count, or the four chains' counts;
// elsewhere (a log file, a pipe) one line is written per stage, and during
// the main run one at every tenth of it (by the chain furthest behind), so
// that a log shows a long run is alive. An adaptive trial is short on most
// data, but on a handful of observations its proposals can reach thresholds
// whose quadratures take seconds each: off a terminal, a trial that has been
// quiet for quiet_limit writes its count.
//
// Off a terminal both also write a line whenever none has come for the
// heartbeat (30 seconds): a tenth of a long run (of 300 items, an hour) is
// too long for a log to stay silent, and a slow pair or chain may report
// nothing for longer still. A thread of their own looks at the clock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "matrix/matrix_run.hpp"
#include "mcmc/progress.hpp"

namespace polychoric::cli {

inline constexpr std::chrono::seconds kHeartbeat{30};

// Calls beat() on a thread of its own, many times per interval, until
// stopped: beat decides whether a line is due. A thread that cannot be
// started costs the heartbeat, not the run.
class Heartbeat {
public:
    Heartbeat(std::chrono::steady_clock::duration interval, std::function<void()> beat);
    ~Heartbeat();
    Heartbeat(const Heartbeat&) = delete;
    Heartbeat& operator=(const Heartbeat&) = delete;

    // Returns once beat() is no longer called; safe to call twice.
    void stop();

private:
    std::chrono::steady_clock::duration period_;
    std::function<void()> beat_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

class ProgressBoard {
public:
    ProgressBoard(bool enabled, bool live, std::chrono::steady_clock::duration quiet_limit = std::chrono::seconds(10),
                  std::chrono::steady_clock::duration heartbeat = kHeartbeat);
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
    double main_share() const;  // of the slowest chain; caller holds mutex_
    void beat();                // the heartbeat's line, when one is due

    void line(const std::string& text);  // one whole line off a terminal; caller holds mutex_

    bool enabled_;
    bool live_;
    std::chrono::steady_clock::duration quiet_limit_;
    std::chrono::steady_clock::duration heartbeat_limit_;
    std::chrono::steady_clock::time_point last_line_;
    std::mutex mutex_;
    Chain adaptive_;
    std::vector<Chain> chains_;
    bool line_dirty_ = false;
    bool main_announced_ = false;
    int tenths_reported_ = 0;
    std::unique_ptr<Heartbeat> heartbeat_;  // last: stopped before the rest goes
};

// A matrix: pairs done out of all, and the time left at the rate of the pairs
// finished so far. On a terminal one bar is rewritten in place at every
// finished pair; elsewhere (a log file, a pipe) one line is written at every
// tenth of the pairs, so that a log stays short, and at the heartbeat.

// "0:07", "12:34", "1:02:03"; "?" for a figure that is not a time.
std::string clock_text(double seconds);

class MatrixProgress final : public matrix::PairSink {
public:
    // out: nullptr shows nothing. total: every pair; already: those done
    // before this run (not counted in the rate). next, when given, hears of
    // every record first (a journal).
    MatrixProgress(std::FILE* out, bool live, int total, int already, matrix::PairSink* next = nullptr,
                   std::chrono::steady_clock::duration heartbeat = kHeartbeat);
    ~MatrixProgress() override;
    MatrixProgress(const MatrixProgress&) = delete;
    MatrixProgress& operator=(const MatrixProgress&) = delete;

    void finished(const matrix::PairRecord& record) override;
    // Ends the bar's line (live) so that later output starts on its own line.
    void finish();

    // The text shown after done of total pairs, elapsed seconds into this run
    // in which `run` pairs were computed.
    static std::string bar_text(int done, int total, int run, double elapsed);
    static std::string line_text(int done, int total, int run, double elapsed);

private:
    void beat();
    void write_line(std::chrono::steady_clock::time_point now);  // caller holds mutex_

    std::FILE* out_;
    bool live_;
    int total_;
    int done_;
    int run_ = 0;
    int last_tenth_;
    bool dirty_ = false;
    matrix::PairSink* next_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration heartbeat_limit_;
    std::chrono::steady_clock::time_point last_line_ = start_;
    std::mutex mutex_;                      // the heartbeat's thread reads what finished() writes
    std::unique_ptr<Heartbeat> heartbeat_;  // last: stopped before the rest goes
};

}  // namespace polychoric::cli
