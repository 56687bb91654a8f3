// How many threads this process has, for tests that check a run leaves none
// behind (or starts no more than it was told to).
#pragma once

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace test_threads {

// The first call starts and joins a thread, so that a sanitizer's helper
// thread, which starts with the first thread the process makes, is in the
// count before and after alike; and it waits until that thread has left
// /proc/self/task, where a joined thread stays listed for a moment (a thread
// started on every call was sometimes counted during a run).
inline int thread_count()
{
    static const bool warmed_up = [] {
        long tid = 0;
        std::thread([&tid] { tid = syscall(SYS_gettid); }).join();
        const std::string listed = "/proc/self/task/" + std::to_string(tid);
        for (int i = 0; i < 10000 && access(listed.c_str(), F_OK) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return true;
    }();
    (void)warmed_up;
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(d)) {
            n += e->d_name[0] != '.' ? 1 : 0;
        }
        closedir(d);
    }
    return n;
}

}  // namespace test_threads
