// What a running chain tells its user: a window in the GUI, a line on the
// terminal in the command-line program, nothing (or a recorder) in tests.
#pragma once

#include <stdexcept>
#include <string>

namespace MyMCMC {

class ProgressDisplay {
public:
    virtual ~ProgressDisplay() = default;
    virtual void show() = 0;
    // The prefix put before every text shown: str followed by ": ".
    virtual void SetMsg(const std::string& str) = 0;
    // Replaces the text shown with the prefix followed by s. This is the chain's
    // progress point: a display may throw RunCancelled here to stop the run.
    virtual void ShowMessage(const std::string& s) = 0;
    virtual void close() = 0;
    // The sweep's progress point, every 100 iterations (done = 0, 100, ...)
    // and once more at its end (done == total). Text displays get
    // "\n<done>/<total>" at the points before the end; a display that wants the
    // figures themselves overrides this. May throw RunCancelled.
    virtual void progress(int done, int total)
    {
        if (done < total) {
            ShowMessage("\n" + std::to_string(done) + "/" + std::to_string(total));
        }
    }
    // Called before every iteration, for a display that stops a run sooner
    // than the progress points would (one quadrature iteration of a large
    // table takes milliseconds): it may throw RunCancelled here. Must be cheap.
    virtual void poll() {}
};

class NullProgress final : public ProgressDisplay {
public:
    void show() override {}
    void SetMsg(const std::string&) override {}
    void ShowMessage(const std::string&) override {}
    void close() override {}
};

// Closes a display however a sweep ends, a cancellation included.
class CloseOnExit {
public:
    explicit CloseOnExit(ProgressDisplay& d) : d_(d) {}
    ~CloseOnExit() { d_.close(); }
    CloseOnExit(const CloseOnExit&) = delete;
    CloseOnExit& operator=(const CloseOnExit&) = delete;

private:
    ProgressDisplay& d_;
};

// Thrown from a progress point when the user has asked the run to stop.
class RunCancelled : public std::runtime_error {
public:
    RunCancelled() : std::runtime_error("The run was stopped.") {}
};

}  // namespace MyMCMC
