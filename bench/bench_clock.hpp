// Wall and processor (all threads of the process) seconds, for the benchmark
// programs' own figures.
#pragma once

#include <ctime>

namespace bench_clock {

inline double seconds_of(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

inline double cpu_now() { return seconds_of(CLOCK_PROCESS_CPUTIME_ID); }
inline double wall_now() { return seconds_of(CLOCK_MONOTONIC); }

}  // namespace bench_clock
