// How many threads this process has, for tests that check a run leaves none
// behind (or starts no more than it was told to).
#pragma once

#include <dirent.h>

#include <thread>

namespace test_threads {

// A thread is started and joined first, so that a sanitizer's helper thread,
// which starts with the first thread the process makes, is in the count
// before and after alike.
inline int thread_count()
{
    std::thread([] {}).join();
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
