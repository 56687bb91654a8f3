// The progress lines the programs write off a terminal (a log file, a pipe):
// what a user watching a long run in a log sees, and when.
#include "cli/terminal_progress.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using polychoric::cli::clock_text;
using polychoric::cli::MatrixProgress;
using polychoric::cli::ProgressBoard;
using polychoric::matrix::PairRecord;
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

// A sink that keeps what it hears (in place of a journal).
struct Recorder final : polychoric::matrix::PairSink {
    std::vector<int> seen;
    void finished(const polychoric::matrix::PairRecord& r) override { seen.push_back(r.index); }
};

TEST(MatrixProgress, BarAndLines)
{
    EXPECT_EQ(clock_text(0.4), "0:00");
    EXPECT_EQ(clock_text(65), "1:05");
    EXPECT_EQ(clock_text(3723), "1:02:03");
    EXPECT_EQ(clock_text(std::nan("")), "?");
    // 100 of 300 pairs in 50 s: 200 more take 100 s
    EXPECT_EQ(MatrixProgress::bar_text(100, 300, 100, 50.0),
              "[##########--------------------] 100/300 pairs  33%  1:40 left");
    // pairs resumed from a journal do not count in the rate: 50 run in 50 s
    EXPECT_EQ(MatrixProgress::line_text(150, 300, 50, 50.0), "150/300 pairs (50%), 0:50 elapsed, 2:30 left");
    EXPECT_EQ(MatrixProgress::line_text(0, 300, 0, 0.0), "0/300 pairs (0%), 0:00 elapsed, ? left");
    EXPECT_EQ(MatrixProgress::line_text(300, 300, 300, 90.0), "300/300 pairs (100%), 1:30 elapsed, 0:00 left");
}

TEST(MatrixProgress, ALogGetsALinePerTenthAndTheNextSinkEveryRecord)
{
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* log = open_memstream(&text, &size);
    Recorder journal;
    {
        MatrixProgress progress(log, false, 25, 5, &journal);
        PairRecord r;
        for (int p = 5; p < 25; ++p) {
            r.index = p;
            progress.finished(r);
        }
        progress.finish();
    }
    std::fclose(log);
    const std::string out(text, size);
    std::free(text);
    EXPECT_EQ(journal.seen.size(), 20u);
    // tenths 3 .. 10 after starting at 5 of 25 (tenth 2): 8 lines
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 8) << out;
    EXPECT_EQ(out.rfind("8/25 pairs (32%), ", 0), 0u) << out;  // the first tenth past the 5 resumed
    EXPECT_NE(out.find("\n25/25 pairs (100%)"), std::string::npos) << out;

    // Nothing to show (--quiet), on a terminal or not: the records still go on.
    for (const bool live : {true, false}) {
        Recorder next;
        MatrixProgress quiet(nullptr, live, 3, 0, &next);
        quiet.finished(PairRecord{});
        quiet.finish();
        EXPECT_EQ(next.seen.size(), 1u);
    }
}

}  // namespace
