#include "cli/stop_notice.hpp"

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "io/retry_eintr.hpp"

namespace polychoric::cli {

namespace {

// Two slots, so that a new line is written whole into the one not in use
// before it becomes the one the handler reads.
struct Notice {
    char before[4096];
    std::size_t before_len;
    char after[1024];
    std::size_t after_len;
    const std::atomic<int>* count;
};
Notice g_notices[2];
std::atomic<int> g_active{0};
std::atomic<bool> g_installed{false};

void write_all(const char* text, std::size_t n)
{
    while (n > 0) {
        const ssize_t w = io::retry_eintr([&] { return ::write(STDERR_FILENO, text, n); });
        if (w <= 0) {
            return;
        }
        text += w;
        n -= static_cast<std::size_t>(w);
    }
}

std::atomic<int> g_held{0};  // StopHolds alive
std::atomic<bool> g_stopping{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// Only async-signal-safe calls: nanosleep, write and _exit.
extern "C" void on_stop(int sig)
{
    g_stopping.store(true);
    // Never on a thread that holds a stop off (its signals are blocked).
    for (int waited = 0; g_held.load() > 0 && waited < 60000; ++waited) {
        const timespec ms{0, 1000000};
        ::nanosleep(&ms, nullptr);
    }
    const Notice& n = g_notices[g_active.load()];
    write_all(n.before, n.before_len);
    if (n.count != nullptr) {
        int v = n.count->load();
        char digits[16];
        std::size_t k = sizeof digits;
        do {
            digits[--k] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v > 0 && k > 0);
        write_all(digits + k, sizeof digits - k);
    }
    write_all(n.after, n.after_len);
    ::_exit(128 + sig);
}

std::size_t copy_text(char* to, std::size_t room, const std::string& text)
{
    const std::size_t n = std::min(text.size(), room);
    std::memcpy(to, text.data(), n);
    return n;
}

}  // namespace

StopHold::StopHold()
{
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &stops, &old_);
    g_held.fetch_add(1);
}

StopHold::~StopHold()
{
    g_held.fetch_sub(1);
    ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);  // a stop that came meanwhile is handled here
}

void ignore_sigpipe() { ::signal(SIGPIPE, SIG_IGN); }

bool stop_under_way() { return g_stopping.load(); }

void set_stop_notice(const std::string& before, const std::atomic<int>* count, const std::string& after)
{
    const int next = 1 - g_active.load();
    Notice& n = g_notices[next];
    n.before_len = copy_text(n.before, sizeof n.before, before);
    n.after_len = copy_text(n.after, sizeof n.after - 1, after);
    n.after[n.after_len++] = '\n';
    n.count = count;
    g_active.store(next);
    if (!g_installed.exchange(true)) {
        struct sigaction sa {};
        sa.sa_handler = on_stop;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGINT, &sa, nullptr);
        ::sigaction(SIGTERM, &sa, nullptr);
    }
}

bool write_stdout(const char* program, const std::string& text, const std::string& kept)
{
    std::cout.flush();
    int err = 0;
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
        err = errno;
    }
    if (std::fflush(stdout) != 0 && err == 0) {
        err = errno;
    }
    if (err == 0 && !std::cout.fail() && std::ferror(stdout) == 0) {
        return true;
    }
    std::cerr << program << ": error: standard output could not be written ("
              << (err != 0 ? std::strerror(err) : "the reader closed it, or the device is full") << "); " << kept
              << std::endl;
    return false;
}

}  // namespace polychoric::cli
