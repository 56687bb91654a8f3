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

Heartbeat::Heartbeat(std::chrono::steady_clock::duration interval, std::function<void()> beat)
    : period_(std::max<std::chrono::steady_clock::duration>(interval / 30, std::chrono::milliseconds(1))),
      beat_(std::move(beat))
{
    try {
        thread_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            while (!wake_.wait_for(lock, period_, [this] { return stopping_; })) {
                lock.unlock();
                beat_();
                lock.lock();
            }
        });
    } catch (const std::system_error&) {
        // No thread to spare: the lines at every tenth remain.
    }
}

Heartbeat::~Heartbeat() { stop(); }

void Heartbeat::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

ProgressBoard::ProgressBoard(bool enabled, bool live, std::chrono::steady_clock::duration quiet_limit,
                             std::chrono::steady_clock::duration heartbeat)
    : enabled_(enabled),
      live_(live),
      quiet_limit_(quiet_limit),
      heartbeat_limit_(heartbeat),
      last_line_(std::chrono::steady_clock::now())
{
    if (enabled_ && !live_) {
        heartbeat_ = std::make_unique<Heartbeat>(heartbeat, [this] { beat(); });
    }
}

void ProgressBoard::beat()
{
    std::lock_guard lock(mutex_);
    if (std::chrono::steady_clock::now() - last_line_ < heartbeat_limit_) {
        return;
    }
    bool any_chain = false;
    std::string counts;
    for (const Chain& c : chains_) {
        any_chain = any_chain || c.open;
        counts += (counts.empty() ? "" : ", ") + (c.count.empty() ? std::string("-") : c.count);
    }
    if (any_chain) {
        line("Main run: " + std::to_string(static_cast<int>(main_share() * 100.0)) + "% (chains at " + counts + ")");
    } else if (adaptive_.open) {
        line(adaptive_.label + ": " + (adaptive_.count.empty() ? std::string("started") : adaptive_.count));
    }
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

ProgressBoard::~ProgressBoard()
{
    if (heartbeat_) {
        heartbeat_->stop();
    }
    finish_line();
}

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

double ProgressBoard::main_share() const
{
    // The run's share done is the slowest chain's; 100% is "chains finished".
    double share = 1.0;
    for (const Chain& c : chains_) {
        share = std::min(share, c.total > 0 ? static_cast<double>(c.done) / static_cast<double>(c.total) : 0.0);
    }
    return share;
}

void ProgressBoard::report_tenths()
{
    if (live_ || chains_.empty()) {
        return;
    }
    const int tenths = std::min(9, static_cast<int>(main_share() * 10.0));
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

MatrixProgress::MatrixProgress(std::FILE* out, bool live, int total, int already, matrix::PairSink* next,
                               std::chrono::steady_clock::duration heartbeat)
    : out_(out),
      live_(live && out != nullptr),
      total_(total),
      done_(already),
      last_tenth_(total > 0 ? already * 10 / total : 10),
      next_(next),
      heartbeat_limit_(heartbeat)
{
    if (live_ && total_ > 0 && done_ < total_) {
        std::fprintf(out_, "\r%s\x1b[K", bar_text(done_, total_, 0, 0.0).c_str());
        std::fflush(out_);
        dirty_ = true;
    }
    if (out_ != nullptr && !live_ && done_ < total_) {
        heartbeat_ = std::make_unique<Heartbeat>(heartbeat, [this] { beat(); });
    }
}

MatrixProgress::~MatrixProgress()
{
    if (heartbeat_) {
        heartbeat_->stop();
    }
}

void MatrixProgress::write_line(std::chrono::steady_clock::time_point now)
{
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    std::fprintf(out_, "%s\n", line_text(done_, total_, run_, elapsed).c_str());
    std::fflush(out_);
    last_line_ = now;
}

void MatrixProgress::beat()
{
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (now - last_line_ >= heartbeat_limit_ && done_ < total_ && !stop_under_way()) {
        write_line(now);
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
    std::lock_guard lock(mutex_);
    ++done_;
    ++run_;
    if (out_ == nullptr || stop_under_way()) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (live_) {
        const double elapsed = std::chrono::duration<double>(now - start_).count();
        std::fprintf(out_, "\r%s\x1b[K", bar_text(done_, total_, run_, elapsed).c_str());
        std::fflush(out_);
        dirty_ = true;
        return;
    }
    const int tenth = total_ > 0 ? done_ * 10 / total_ : 10;
    if (tenth > last_tenth_) {
        last_tenth_ = tenth;
        write_line(now);
    }
}

void MatrixProgress::finish()
{
    if (heartbeat_) {
        heartbeat_->stop();
    }
    std::lock_guard lock(mutex_);
    if (dirty_) {
        std::fprintf(out_, "\n");
        std::fflush(out_);
        dirty_ = false;
    }
}


}  // namespace polychoric::cli
