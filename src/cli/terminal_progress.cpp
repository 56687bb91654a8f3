#include "cli/terminal_progress.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cli/stop_notice.hpp"

namespace polychoric::cli {

// A chain's (or the adaptive trial's, chain -1) progress points, as figures.
class ChainLine final : public MyMCMC::ProgressDisplay {
public:
    ChainLine(ProgressBoard& board, int chain) : board_(board), chain_(chain) {}
    void show() override {}
    void SetMsg(const std::string& str) override { board_.started(chain_, str); }
    void ShowMessage(const std::string&) override {}
    void progress(int done, int total) override { board_.progressed(chain_, done, total); }
    void close() override { board_.closed(chain_); }

private:
    ProgressBoard& board_;
    int chain_;
};

ProgressBoard::ProgressBoard(bool enabled, bool live, std::chrono::steady_clock::duration quiet_limit)
    : enabled_(enabled), live_(live), quiet_limit_(quiet_limit), last_line_(std::chrono::steady_clock::now())
{
}

void ProgressBoard::line(const std::string& text)
{
    if (stop_under_way()) {
        return;
    }
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    last_line_ = std::chrono::steady_clock::now();
}

ProgressBoard::~ProgressBoard() { finish_line(); }

std::unique_ptr<MyMCMC::ProgressDisplay> ProgressBoard::display(int chain)
{
    if (!enabled_) {
        return std::make_unique<MyMCMC::NullProgress>();
    }
    if (chain >= 0) {
        // Every chain counts toward the tenths from the start, even one
        // whose thread has not reported yet.
        std::lock_guard lock(mutex_);
        if (static_cast<int>(chains_.size()) <= chain) {
            chains_.resize(static_cast<std::size_t>(chain) + 1);
        }
    }
    return std::make_unique<ChainLine>(*this, chain);
}

void ProgressBoard::started(int chain, const std::string& label)
{
    std::lock_guard lock(mutex_);
    if (chain < 0) {
        adaptive_ = Chain{label, "", true};
        if (!live_) {
            line(label);
        }
    } else {
        if (static_cast<int>(chains_.size()) <= chain) {
            chains_.resize(static_cast<std::size_t>(chain) + 1);
        }
        chains_[chain] = Chain{label, "", true, 0, 0};
        if (!live_ && !main_announced_) {
            line("Main run: chains started");
            main_announced_ = true;
        }
    }
    render();
}

void ProgressBoard::progressed(int chain, long done, long total)
{
    std::lock_guard lock(mutex_);
    const std::string count = std::to_string(done) + "/" + std::to_string(total);
    if (chain < 0) {
        adaptive_.count = count;
        if (!live_ && std::chrono::steady_clock::now() - last_line_ >= quiet_limit_) {
            line(adaptive_.label + ": " + count);
        }
    } else if (chain < static_cast<int>(chains_.size())) {
        Chain& c = chains_[chain];
        c.count = count;
        c.done = done;
        c.total = total;
        report_tenths();
    }
    render();
}

void ProgressBoard::report_tenths()
{
    if (live_ || chains_.empty()) {
        return;
    }
    // The run's share done is the slowest chain's; 100% is "chains finished".
    double share = 1.0;
    for (const Chain& c : chains_) {
        share = std::min(share, c.total > 0 ? static_cast<double>(c.done) / static_cast<double>(c.total) : 0.0);
    }
    const int tenths = std::min(9, static_cast<int>(share * 10.0));
    while (tenths_reported_ < tenths) {
        ++tenths_reported_;
        line("Main run: " + std::to_string(tenths_reported_ * 10) + "%");
    }
}

void ProgressBoard::closed(int chain)
{
    std::lock_guard lock(mutex_);
    if (chain < 0) {
        adaptive_.open = false;
    } else if (chain < static_cast<int>(chains_.size())) {
        chains_[chain].open = false;
        bool any_open = false;
        for (const Chain& c : chains_) {
            any_open = any_open || c.open;
        }
        if (!any_open && !live_) {
            line("Main run: chains finished");
        }
    }
    render();
}

void ProgressBoard::render()
{
    if (!live_) {
        return;
    }
    std::string line;
    bool any_chain = false;
    for (const Chain& c : chains_) {
        if (c.open) {
            any_chain = true;
        }
    }
    if (any_chain) {
        line = "Main MCMC";
        for (std::size_t i = 0; i < chains_.size(); ++i) {
            line += "  [" + std::to_string(i) + "] " + (chains_[i].count.empty() ? "-" : chains_[i].count);
        }
    } else if (adaptive_.open) {
        line = adaptive_.label + "  " + adaptive_.count;
    } else {
        return;
    }
    if (stop_under_way()) {
        return;
    }
    // \r and erase-to-end-of-line rewrite the line in place.
    std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
    std::fflush(stderr);
    line_dirty_ = true;
}

void ProgressBoard::finish_line()
{
    std::lock_guard lock(mutex_);
    if (line_dirty_) {
        std::fprintf(stderr, "\n");
        line_dirty_ = false;
    }
}

namespace {

// Seconds left at the rate of this run's pairs; NaN before the first.
double seconds_left(int done, int total, int run, double elapsed)
{
    if (run <= 0) {
        return std::nan("");
    }
    return elapsed / run * (total - done);
}

}  // namespace

std::string clock_text(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0) {
        return "?";
    }
    const long long s = std::llround(seconds);
    char buf[48];
    if (s >= 3600) {
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    } else {
        std::snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
    }
    return buf;
}

MatrixProgress::MatrixProgress(std::FILE* out, bool live, int total, int already, matrix::PairSink* next)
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

void MatrixProgress::finished(const matrix::PairRecord& record)
{
    if (next_ != nullptr) {
        next_->finished(record);
    }
    ++done_;
    ++run_;
    if (out_ == nullptr || stop_under_way()) {
        return;
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    if (live_) {
        std::fprintf(out_, "\r%s\x1b[K", bar_text(done_, total_, run_, elapsed).c_str());
        std::fflush(out_);
        dirty_ = true;
        return;
    }
    const int tenth = total_ > 0 ? done_ * 10 / total_ : 10;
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


}  // namespace polychoric::cli
