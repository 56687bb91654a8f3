// The progress display of the R and Python packages, one for both: what to
// write to the language's error stream for each event of a run. On a
// terminal (or in an interactive session) one line written over in place, at
// most ten times a second; elsewhere (a log file, a pipe, a notebook's
// captured output) a whole line at each tenth of a stage and at each trial of
// the adaptive stage. Every line ends with the seconds since the run began:
//   polychoric.matrix: 120 of 300 pairs (40%), 12 s
//   polychoric_pair: burn-in: 50%, 1 s
#pragma once

#include <map>
#include <string>
#include <utility>

#include "api/progress.hpp"

namespace polychoric::api {

class ProgressLine {
public:
    // who: the function the user called; walk: the chains run in one go (the
    // quadrature, or the walk sampler) rather than a burn-in and blocks of
    // kept draws; chains: how many run side by side.
    ProgressLine(std::string who, bool live, bool walk, int chains);

    // The text to write for p, seconds after the run began; "" for nothing.
    std::string update(const Progress& p, double seconds);
    // What ends the display: a line end after a live line, else "".
    std::string finish() const;

private:
    std::string who_;
    bool live_;
    bool walk_;
    std::map<int, std::pair<int, double>> chains_;  // chain: its round and the share of it done
    std::string text_;
    double shown_ = -1.0;
    std::size_t width_ = 0;
    std::pair<std::string, int> step_{"", -1};
};

}  // namespace polychoric::api
