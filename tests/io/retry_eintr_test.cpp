#include "io/retry_eintr.hpp"

#include <cerrno>
#include <gtest/gtest.h>
#include <vector>

namespace {

using polychoric::io::retry_eintr;

// A system call's results in turn: each a return value and the errno it sets.
struct Outcome {
    long result;
    int error;
};

struct RetryCase {
    const char* name;
    std::vector<Outcome> outcomes;
    long expected_result;
    int expected_errno;
    int expected_calls;
};

class RetryEintr : public ::testing::TestWithParam<RetryCase> {};

TEST_P(RetryEintr, RetriesOnlyAnInterruption)
{
    const RetryCase& c = GetParam();
    int calls = 0;
    const long result = retry_eintr([&] {
        const Outcome& o = c.outcomes.at(static_cast<std::size_t>(calls++));
        errno = o.error;
        return o.result;
    });
    EXPECT_EQ(result, c.expected_result);
    EXPECT_EQ(errno, c.expected_errno);
    EXPECT_EQ(calls, c.expected_calls);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RetryEintr,
    ::testing::Values(RetryCase{"interrupted_twice_then_done", {{-1, EINTR}, {-1, EINTR}, {7, 0}}, 7, 0, 3},
                      // the failure after the interruptions comes back with its own errno
                      RetryCase{"interrupted_then_failed", {{-1, EINTR}, {-1, EINTR}, {-1, EIO}}, -1, EIO, 3},
                      RetryCase{"failed_at_once", {{-1, ENOSPC}}, -1, ENOSPC, 1},
                      // a leftover EINTR in errno means nothing when the call succeeded
                      RetryCase{"done_with_stale_errno", {{0, EINTR}}, 0, EINTR, 1},
                      RetryCase{"partial_write_is_a_result", {{3, 0}}, 3, 0, 1}),
    [](const ::testing::TestParamInfo<RetryCase>& info) { return info.param.name; });

}  // namespace
