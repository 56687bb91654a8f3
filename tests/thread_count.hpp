// How many threads this process has, for tests that check a run leaves none
// behind (or starts no more than it was told to).
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace test_threads {

inline int task_entries()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(d)) {
            n += e->d_name[0] != '.' ? 1 : 0;
        }
        closedir(d);
    }
    return n;
}

// A sanitizer's helper thread starts with the first thread the process makes:
// one thread is started and joined once, before the first count, so that the
// helper is in every count alike. A joined thread can stay in /proc/self/task
// for a moment after pthread_join returns, so the warm-up waits until its
// entry has gone (a count taken during a run would otherwise see it).
inline int thread_count()
{
    static const bool warmed = [] {
        pid_t tid = 0;
        std::thread([&tid] { tid = gettid(); }).join();
        const std::string entry = "/proc/self/task/" + std::to_string(tid);
        struct stat st {};
        for (int i = 0; i < 1000 && ::stat(entry.c_str(), &st) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }();
    (void)warmed;
    return task_entries();
}

}  // namespace test_threads
