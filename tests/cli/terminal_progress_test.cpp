// The progress lines the programs write off a terminal (a log file, a pipe):
// what a user watching a long run in a log sees, and when.
#include "cli/terminal_progress.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

using polychoric::cli::clock_text;
using polychoric::cli::MatrixProgress;
using polychoric::cli::ProgressBoard;
using polychoric::matrix::PairRecord;
using ::testing::HasSubstr;

std::string test_text(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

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

// Waits (up to a minute: machines are shared) until fd has grown past size.
void wait_for_more(int fd, off_t size)
{
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    struct stat st {};
    while (fstat(fd, &st) == 0 && st.st_size <= size && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

off_t size_of(int fd)
{
    struct stat st {};
    return fstat(fd, &st) == 0 ? st.st_size : 0;
}

// Off a terminal, a stage that reports nothing new for the heartbeat still
// gets a line: a tenth of a long run is too long for a log to stay silent.
TEST(ProgressBoard, HeartbeatLineWhenNothingElseCame)
{
    const std::string main = stderr_of([] {
        ProgressBoard board(true, false, std::chrono::seconds(10), std::chrono::milliseconds(20));
        auto d0 = board.display(0);
        auto d1 = board.display(1);
        d0->SetMsg("Main MCMC-0");
        d1->SetMsg("Main MCMC-1");
        d0->progress(100, 3000);
        d1->progress(90, 3000);
        wait_for_more(STDERR_FILENO, size_of(STDERR_FILENO));
        d0->close();
        d1->close();
    });
    EXPECT_THAT(main, ::testing::StartsWith("Main run: chains started\n"));
    EXPECT_THAT(main, HasSubstr("\nMain run: 3% (chains at 100/3000, 90/3000)\n"));
    EXPECT_THAT(main, ::testing::EndsWith("Main run: chains finished\n"));

    const std::string adaptive = stderr_of([] {
        ProgressBoard board(true, false, std::chrono::seconds(10), std::chrono::milliseconds(20));
        auto d = board.display(-1);
        d->SetMsg("Adaptive stage...chk_adap = 3");
        d->progress(100, 1000);
        wait_for_more(STDERR_FILENO, size_of(STDERR_FILENO));
        d->close();
    });
    EXPECT_THAT(adaptive, ::testing::StartsWith("Adaptive stage...chk_adap = 3\n"));
    EXPECT_THAT(adaptive, HasSubstr("\nAdaptive stage...chk_adap = 3: 100/1000\n"));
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

// A matrix whose pairs are slow: the first line came at a tenth, six
// minutes into a one-hour run of 300 items; now the heartbeat gives one.
TEST(MatrixProgress, ALogHearsFromASlowRunBeforeItsFirstTenth)
{
    char name[] = "/tmp/matrix_progress_XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    std::FILE* log = fdopen(fd, "w");
    {
        MatrixProgress progress(log, false, 300, 0, nullptr, std::chrono::milliseconds(20));
        wait_for_more(fd, 0);
        progress.finish();
        const off_t after = size_of(fd);
        progress.finished(PairRecord{});  // no tenth, no heartbeat: finished
        EXPECT_EQ(size_of(fd), after);
    }
    std::fclose(log);
    const std::string out = test_text(name);
    unlink(name);
    EXPECT_THAT(out, ::testing::StartsWith("0/300 pairs (0%), 0:00 elapsed, ? left\n"));
}

}  // namespace
