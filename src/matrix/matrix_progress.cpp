/*
 * Turns a running count of finished pairs into progress text on a stream. The constructor sets the
 * starting count and may draw a first bar; each finished() then passes the record on, counts it,
 * and either redraws the bar or prints a line when a new tenth is reached. finish() comes last and
 * closes a bar left open. The counters have no lock of their own, so calls to finished() must not
 * overlap.
 */
#include "matrix/matrix_progress.hpp"

#include <cmath>

namespace polychoric::matrix {

namespace {

// Seconds left at the rate of this run's pairs; NaN before the first.
double seconds_left(int done, int total, int run, double elapsed)
{
    if (run <= 0) {
        return std::nan("");
    }
    // With 10 of 40 pairs done, 5 of them by this run in 20 s, the pace is 4 s a pair and 30 are
    // left: 120 s.
    return elapsed / run * (total - done);
}

}  // namespace

std::string clock_text(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0) {
        return "?";
    }
    // Rounding comes before the split into minutes, so 59.6 gives "1:00" and never "0:60".
    const long long s = std::llround(seconds);
    char buf[48];
    if (s >= 3600) {
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    } else {
        std::snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
    }
    return buf;
}

MatrixProgress::MatrixProgress(std::FILE* out, bool live, int total, int already, PairSink* next)
    : out_(out), live_(live && out != nullptr), total_(total), done_(already), last_tenth_(total > 0 ? already * 10 / total : 10),
      next_(next)
{
    if (live_ && total_ > 0 && done_ < total_) {
        std::fprintf(out_, "\r%s\x1b[K", bar_text(done_, total_, 0, 0.0).c_str());
        std::fflush(out_);
        dirty_ = true;
    }
}

std::string MatrixProgress::bar_text(int done, int total, int run, double elapsed)
{
    constexpr int kWidth = 30;
    const int filled = total > 0 ? done * kWidth / total : kWidth;
    std::string bar = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                      std::string(static_cast<std::size_t>(kWidth - filled), '-') + "] ";
    char buf[96];
    std::snprintf(buf, sizeof buf, "%d/%d pairs %3d%%  %s left", done, total, total > 0 ? done * 100 / total : 100,
                  done >= total ? "0:00" : clock_text(seconds_left(done, total, run, elapsed)).c_str());
    return bar + buf;
}

std::string MatrixProgress::line_text(int done, int total, int run, double elapsed)
{
    char buf[128];
    std::snprintf(buf, sizeof buf, "%d/%d pairs (%d%%), %s elapsed, %s left", done, total,
                  total > 0 ? done * 100 / total : 100, clock_text(elapsed).c_str(),
                  done >= total ? "0:00" : clock_text(seconds_left(done, total, run, elapsed)).c_str());
    return buf;
}

void MatrixProgress::finished(const PairRecord& record)
{
    // The next sink goes first: if it throws, the pair is not counted here. It is called even when
    // there is no stream.
    if (next_ != nullptr) {
        next_->finished(record);
    }
    ++done_;
    ++run_;
    if (out_ == nullptr) {
        return;
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    if (live_) {
        // The escape erases to the end of the line, so a shorter text leaves no tail of the longer
        // one.
        std::fprintf(out_, "\r%s\x1b[K", bar_text(done_, total_, run_, elapsed).c_str());
        std::fflush(out_);
        dirty_ = true;
        return;
    }
    const int tenth = total_ > 0 ? done_ * 10 / total_ : 10;
    // With 25 pairs, the third gives 30 / 25 = 1 and prints; the fourth also gives 1 and stays
    // silent.
    if (tenth > last_tenth_) {
        last_tenth_ = tenth;
        std::fprintf(out_, "%s\n", line_text(done_, total_, run_, elapsed).c_str());
        std::fflush(out_);
    }
}

void MatrixProgress::finish()
{
    if (dirty_) {
        std::fprintf(out_, "\n");
        std::fflush(out_);
        dirty_ = false;
    }
}

}  // namespace polychoric::matrix
