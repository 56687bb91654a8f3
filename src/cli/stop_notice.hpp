// How the command-line programs end when they are stopped or their reader
// goes away, so that neither costs a file the run was to write.
//
// SIGPIPE is ignored: a reader that closes its end (`| head -1`) then makes
// writes to stdout fail with EPIPE instead of killing the process between two
// output files; the programs write every file first and report a stdout that
// failed afterwards (write_stdout).
//
// SIGINT and SIGTERM (Ctrl-C, `kill`, a scheduler's time limit) end the process
// at once with the conventional status 128 + the signal's number (130, 143),
// after one line on stderr that says what was kept and how to go on. The line
// is set beforehand (set_stop_notice) and may hold one number read at the
// signal from a counter (the pairs in the journal; see StopHold). Ending at once is safe
// here: every file is saved whole or not at all (io/safe_file.hpp), a
// journal record is on the disk before it is counted, and a lock dies with
// its process.
#pragma once

#include <signal.h>

#include <atomic>
#include <string>

namespace polychoric::cli {

void ignore_sigpipe();

// True once SIGINT or SIGTERM has come and its notice is being written: the
// progress lines of other threads hold back, so that the notice stays the last
// line on stderr.
bool stop_under_way();

// The line written on SIGINT or SIGTERM: before, then the count's value when
// count is given, then after; a line end is added. The first call installs
// the handlers; later calls replace the line (safely, should a signal come
// meanwhile). count must outlive the process's use of it.
void set_stop_notice(const std::string& before, const std::atomic<int>* count = nullptr, const std::string& after = "");

// While one lives, SIGINT and SIGTERM are held off on its thread, and a stop
// that lands on another thread waits (up to a minute) until it is gone: a
// counted step (a journal record and its count) is then either wholly before
// the notice or not begun, so that the notice's number is exact.
class StopHold {
public:
    StopHold();
    ~StopHold();
    StopHold(const StopHold&) = delete;
    StopHold& operator=(const StopHold&) = delete;

private:
    sigset_t old_;
};

// Writes text to stdout and flushes it. When something written to stdout was
// lost, now or before (a closed pipe, a full disk), prints "<program>: error:
// standard output could not be written (<reason>); <kept>" on stderr and
// returns false.
bool write_stdout(const char* program, const std::string& text, const std::string& kept);

}  // namespace polychoric::cli
