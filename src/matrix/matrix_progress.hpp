// Progress of the correlation matrix on a text stream (stderr): pairs done
// out of all, and the time left at the rate of the pairs finished so far.
// On a terminal one bar is rewritten in place at every finished pair;
// elsewhere (a log file, a pipe) one line is written at every tenth of the
// pairs, so that a log stays short.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include "matrix/matrix_run.hpp"

namespace polychoric::matrix {

// "0:07", "12:34", "1:02:03"; "?" for a figure that is not a time.
std::string clock_text(double seconds);

class MatrixProgress final : public PairSink {
public:
    // out: nullptr shows nothing. total: every pair; already: those done
    // before this run (not counted in the rate). next, when given, hears of
    // every record first (a journal).
    MatrixProgress(std::FILE* out, bool live, int total, int already, PairSink* next = nullptr);

    void finished(const PairRecord& record) override;
    // Ends the bar's line (live) so that later output starts on its own line.
    void finish();

    // The text shown after done of total pairs, elapsed seconds into this run
    // in which `run` pairs were computed.
    static std::string bar_text(int done, int total, int run, double elapsed);
    static std::string line_text(int done, int total, int run, double elapsed);

private:
    std::FILE* out_;
    bool live_;
    int total_;
    int done_;
    int run_ = 0;
    int last_tenth_;
    bool dirty_ = false;
    PairSink* next_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace polychoric::matrix
