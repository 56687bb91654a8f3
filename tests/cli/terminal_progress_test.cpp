// The progress lines polychoric-cli writes off a terminal (a log file, a
// pipe): what a user watching a long run in a log sees, and when.
#include "cli/terminal_progress.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

namespace {

using polychoric::cli::ProgressBoard;
using ::testing::HasSubstr;

// What f writes to stderr.
std::string stderr_of(const std::function<void()>& f)
{
    std::fflush(stderr);
    std::FILE* tmp = std::tmpfile();
    const int saved = dup(STDERR_FILENO);
    dup2(fileno(tmp), STDERR_FILENO);
    f();
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string out;
    std::rewind(tmp);
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, tmp)) > 0;) {
        out.append(buf, n);
    }
    std::fclose(tmp);
    return out;
}

// The chains report every hundred iterations, each on its own thread; the
// run is as far as its slowest chain.
TEST(ProgressBoard, MainRunTenthsFollowTheSlowestChain)
{
    const std::string err = stderr_of([] {
        ProgressBoard board(true, false);
        auto d0 = board.display(0);
        auto d1 = board.display(1);
        d0->SetMsg("Main MCMC-0");
        d1->SetMsg("Main MCMC-1");
        for (int t = 100; t <= 3000; t += 100) {
            d0->progress(t, 3000);  // chain 0 runs ahead alone
        }
        d1->progress(900, 3000);
        d1->progress(1500, 3000);
        d1->progress(3000, 3000);
        d0->close();
        d1->close();
    });
    EXPECT_EQ(err,
              "Main run: chains started\n"
              "Main run: 10%\nMain run: 20%\nMain run: 30%\nMain run: 40%\nMain run: 50%\n"
              "Main run: 60%\nMain run: 70%\nMain run: 80%\nMain run: 90%\n"
              "Main run: chains finished\n");
}

// An adaptive trial writes its count once it has been quiet for the limit:
// at once with no limit, never within the default ten seconds here.
TEST(ProgressBoard, QuietAdaptiveTrialWritesItsCount)
{
    struct Case {
        std::chrono::steady_clock::duration limit;
        std::string expected;
    };
    const Case cases[] = {
        {std::chrono::seconds(0),
         "Adaptive stage...chk_adap = 2\nAdaptive stage...chk_adap = 2: 100/1000\n"
         "Adaptive stage...chk_adap = 2: 200/1000\n"},
        {std::chrono::seconds(10), "Adaptive stage...chk_adap = 2\n"},
    };
    for (const Case& c : cases) {
        const std::string err = stderr_of([&] {
            ProgressBoard board(true, false, c.limit);
            auto d = board.display(-1);
            d->SetMsg("Adaptive stage...chk_adap = 2");
            d->ShowMessage("do_mcmc started.");
            d->progress(100, 1000);
            d->progress(200, 1000);
            d->close();
        });
        EXPECT_EQ(err, c.expected);
    }
}

TEST(ProgressBoard, QuietWritesNothing)
{
    const std::string err = stderr_of([] {
        ProgressBoard board(false, false, std::chrono::seconds(0));
        auto d = board.display(0);
        d->SetMsg("Main MCMC-0");
        d->progress(3000, 3000);
        d->close();
    });
    EXPECT_EQ(err, "");
}

}  // namespace
