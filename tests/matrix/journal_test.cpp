#include "matrix/journal.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "matrix/pair_journal.hpp"
#include "scratch_files.hpp"

namespace {

namespace fs = std::filesystem;
using polychoric::matrix::fnv1a64;
using polychoric::matrix::Journal;
using polychoric::matrix::journal_fingerprint;
using polychoric::matrix::journal_header_problem;
using polychoric::matrix::journal_record_line;
using polychoric::matrix::JournalError;
using polychoric::matrix::JournalRecord;

const std::string kPrint = "0123456789abcdef";

// The payload of task i in these tests: its length varies, and it holds the
// blanks and digits a parser could trip over.
std::string payload_of(std::int64_t i)
{
    return "pair " + std::to_string(i) + " rho 0." + std::string(static_cast<std::size_t>(i % 7), '5') + " ok";
}

class JournalTest : public test_files::ScratchDir {
protected:
    std::string path() const { return (dir / "journal.txt").string(); }

    std::string write_records(int n)
    {
        Journal j = Journal::create(path(), kPrint);
        for (int i = 0; i < n; ++i) {
            j.append(i, payload_of(i));
        }
        return test_files::read_bytes(path());
    }

    static void expect_records(const std::vector<JournalRecord>& got, int n)
    {
        ASSERT_EQ(got.size(), static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(got[static_cast<std::size_t>(i)].index, i);
            EXPECT_EQ(got[static_cast<std::size_t>(i)].payload, payload_of(i));
        }
    }

    // The message of the JournalError that resume throws, or "" when it does not.
    std::string resume_error(const std::string& fingerprint = kPrint) const
    {
        try {
            Journal j = Journal::resume(path(), fingerprint);
        } catch (const JournalError& e) {
            return e.what();
        }
        return "";
    }
};

TEST(JournalHash, FnvKnownValues)
{
    // The test vectors of the FNV reference code.
    EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ULL);
    EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ULL);
    EXPECT_EQ(fnv1a64("bar", fnv1a64("foo")), fnv1a64("foobar"));
}

TEST(JournalHash, FingerprintSeesDataSettingsAndTheirBoundary)
{
    const std::string base = journal_fingerprint("x,y\n1,2\n", "cells=corner ml=on");
    EXPECT_EQ(base.size(), 16u);
    EXPECT_EQ(base, journal_fingerprint("x,y\n1,2\n", "cells=corner ml=on"));
    EXPECT_NE(base, journal_fingerprint("x,y\n1,3\n", "cells=corner ml=on"));
    EXPECT_NE(base, journal_fingerprint("x,y\n1,2\n", "cells=corner ml=off"));
    // The same bytes split differently between data and settings.
    EXPECT_NE(journal_fingerprint("ab", "c"), journal_fingerprint("a", "bc"));
}

// A named encoding changes what is read, so it is in the fingerprint; a run
// that names none has the settings text it had before the option existed, so
// its journal stays valid.
TEST(MatrixFingerprint, TheEncodingCountsOnlyWhenNamed)
{
    using polychoric::io::TextEncoding;
    polychoric::matrix::TableOptions options;
    const polychoric::matrix::MatrixSettings settings;
    const auto text = [&] { return polychoric::matrix::matrix_settings_text("items.csv", options, settings, "1.0"); };
    const auto print = [&] {
        return polychoric::matrix::matrix_fingerprint("A,B\n1,2\n", "items.csv", options, settings, "1.0");
    };
    const std::string plain = text();
    EXPECT_EQ(plain.find("encoding"), std::string::npos);
    const std::string plain_print = print();
    options.encoding = TextEncoding::Latin1;
    EXPECT_NE(text().find("encoding=Latin-1\n"), std::string::npos);
    const std::string latin1_print = print();
    options.encoding = TextEncoding::Utf8;
    EXPECT_NE(print(), latin1_print);
    EXPECT_NE(print(), plain_print);
}

TEST_F(JournalTest, RoundTripKeepsEveryRecordInOrder)
{
    write_records(20);
    {
        Journal j = Journal::resume(path(), kPrint);
        expect_records(j.recovered(), 20);
        EXPECT_EQ(j.note(), "");
        // An empty payload is a record too.
        j.append(20, "");
    }
    Journal again = Journal::resume(path(), kPrint);
    ASSERT_EQ(again.recovered().size(), 21u);
    EXPECT_EQ(again.recovered().back().payload, "");
}

TEST_F(JournalTest, FileIsHeaderThenOneLinePerRecord)
{
    const std::string bytes = write_records(2);
    EXPECT_EQ(bytes, "polychoric-journal 1 " + kPrint + "\n" + journal_record_line(0, payload_of(0)) +
                         journal_record_line(1, payload_of(1)));
    const std::string line = journal_record_line(12, "ab c");
    EXPECT_EQ(line, "12 4 " + polychoric::matrix::hex64(fnv1a64("12 4 ab c")) + " ab c\n");
}

TEST_F(JournalTest, CreateReplacesAnEarlierJournal)
{
    write_records(5);
    {
        Journal j = Journal::create(path(), kPrint);
    }
    EXPECT_TRUE(Journal::resume(path(), kPrint).recovered().empty());
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), 1) << "a temporary was left behind";
}

TEST_F(JournalTest, MissingJournalStartsAfreshAndSaysSo)
{
    {
        Journal j = Journal::resume(path(), kPrint);
        EXPECT_TRUE(j.recovered().empty());
        EXPECT_NE(j.note().find("no journal"), std::string::npos) << j.note();
        j.append(3, "three");
    }
    Journal j = Journal::resume(path(), kPrint);
    ASSERT_EQ(j.recovered().size(), 1u);
    EXPECT_EQ(j.recovered()[0].index, 3);
}

// Every prefix of the last record, and the last record with one byte changed,
// leaves the earlier records readable; the damaged tail is cut away, and what
// is appended next reads back after them.
TEST_F(JournalTest, TornOrDamagedLastRecordIsDroppedAtEveryByte)
{
    const std::string whole = write_records(6);
    const std::size_t last = whole.size() - journal_record_line(5, payload_of(5)).size();
    std::vector<std::string> damaged;
    for (std::size_t cut = last; cut < whole.size(); ++cut) {
        damaged.push_back(whole.substr(0, cut));
    }
    for (std::size_t at = last; at + 1 < whole.size(); ++at) {
        std::string flipped = whole;
        flipped[at] = flipped[at] == '7' ? '8' : '7';
        damaged.push_back(flipped);
    }
    damaged.push_back(whole.substr(0, last) + std::string(40, '\0'));  // a power cut's zero-filled block
    for (const std::string& bytes : damaged) {
        SCOPED_TRACE("file of " + std::to_string(bytes.size()) + " bytes");
        test_files::write_bytes(path(), bytes);
        {
            Journal j = Journal::resume(path(), kPrint);
            expect_records(j.recovered(), 5);
            EXPECT_EQ(j.note().empty(), bytes.size() == last) << j.note();
            j.append(5, payload_of(5));
        }
        EXPECT_EQ(test_files::read_bytes(path()), whole);
    }
}

TEST_F(JournalTest, DamageBeforeTheLastRecordIsRefusedWithItsLine)
{
    const std::string whole = write_records(4);
    const std::size_t third = whole.find('\n', whole.find('\n', whole.find('\n') + 1) + 1) + 1;  // line 4 = record 2
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string flipped = whole;
    flipped[third + 12] ^= 0x01;
    std::string cut = whole;
    cut.erase(third + 3, 2);
    std::string joined = whole;
    joined.erase(third - 1, 1);  // two records on one line
    for (const Case& c : {Case{"flipped bit", flipped}, Case{"lost bytes", cut}, Case{"lost line end", joined}}) {
        SCOPED_TRACE(c.name);
        test_files::write_bytes(path(), c.bytes);
        const std::string what = resume_error();
        EXPECT_NE(what.find("damaged at line"), std::string::npos) << what;
        EXPECT_EQ(test_files::read_bytes(path()), c.bytes) << "a refused journal must be left as it was";
    }
}

// A pair's index is whatever the file says (up to 18 digits): a damaged one
// in the billions must cost one entry, not a table of that size, and a
// repeated one is refused however large (beyond 2^32 it was let through).
TEST_F(JournalTest, PairIndicesInTheBillions)
{
    const std::string header = "polychoric-journal 1 " + kPrint + "\n";
    test_files::write_bytes(path(), header + journal_record_line(4000000000, "a") + journal_record_line(7, "b"));
    {
        const Journal j = Journal::resume(path(), kPrint);
        ASSERT_EQ(j.recovered().size(), 2u);
        EXPECT_EQ(j.recovered()[0].index, 4000000000);
    }
    test_files::write_bytes(path(), header + journal_record_line(5000000000, "a") + journal_record_line(1, "b") +
                                        journal_record_line(5000000000, "c"));
    EXPECT_NE(resume_error().find("holds pair 5000000000 twice (lines 2 and 4)"), std::string::npos) << resume_error();
}

// The journal's own name is never followed as a link: the run checks its
// folder first, and the journal refuses one that comes later.
TEST_F(JournalTest, ALinkUnderItsNameIsNeverFollowed)
{
    test_files::write_bytes(dir / "other.txt", "polychoric-journal 1 " + kPrint + "\n");
    fs::create_symlink("other.txt", path());
    EXPECT_NE(resume_error().find("cannot open the journal"), std::string::npos) << resume_error();
    EXPECT_EQ(test_files::read_bytes(dir / "other.txt"), "polychoric-journal 1 " + kPrint + "\n");
}

TEST_F(JournalTest, RefusesAnotherFingerprintAndSaysWhy)
{
    write_records(3);
    const std::string what = resume_error("fedcba9876543210");
    EXPECT_NE(what.find("different data or settings"), std::string::npos) << what;
    EXPECT_NE(what.find(kPrint), std::string::npos) << what;
    EXPECT_NE(what.find("fedcba9876543210"), std::string::npos) << what;
    EXPECT_NE(what.find(path()), std::string::npos) << what;
}

// Each refusal names the true reason, in the words the programs print.
TEST_F(JournalTest, RefusesWhatIsNoJournal)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Rho = 0.5\r\n", "is not a journal of this program"},
        {"", "is empty"},
        {"polychoric-journal 1 " + kPrint, "ends inside its first line (37 bytes, no line end): it was cut short"},
        {"polychoric-jo", "ends inside its first line (13 bytes"},
        {"polychoric-journal 1 " + kPrint + "\r\n" + journal_record_line(0, "a"),
         "has Windows line ends (CR LF), put in by a copy or an editor"},
        {"polychoric-journal 2 " + kPrint + "\n", "is of format \"2\"; this program reads format 1"},
        {"polychoric-journal 1 " + kPrint + "\n" + journal_record_line(4, "a") + journal_record_line(2, "b") +
             journal_record_line(4, "a"),
         "holds pair 4 twice (lines 2 and 4)"},
    };
    for (const auto& [bytes, reason] : cases) {
        SCOPED_TRACE(reason);
        test_files::write_bytes(path(), bytes);
        const std::string what = resume_error();
        EXPECT_NE(what.find(path()), std::string::npos) << what;
        EXPECT_NE(what.find(reason), std::string::npos) << what;
        const std::string header = journal_header_problem(path(), kPrint);
        if (reason.find("twice") == std::string::npos) {
            EXPECT_EQ(what, header + "; remove it or use another folder");  // the same words before the journal opens
        } else {
            EXPECT_EQ(header, "");  // the header is good; the records are not
        }
    }
    fs::remove(path());
    EXPECT_EQ(journal_header_problem(path(), kPrint), "");  // no journal: nothing wrong with it
}

TEST_F(JournalTest, RefusesBadArguments)
{
    EXPECT_THROW(Journal::create(path(), "has blank"), std::invalid_argument);
    EXPECT_THROW(Journal::create(path(), ""), std::invalid_argument);
    Journal j = Journal::create(path(), kPrint);
    EXPECT_THROW(j.append(1, "two\nlines"), std::invalid_argument);
    EXPECT_THROW(j.append(-1, "x"), std::invalid_argument);
    EXPECT_TRUE(Journal::resume((dir / "other").string(), kPrint).recovered().empty());
}

TEST_F(JournalTest, MovedJournalKeepsItsFileAndLock)
{
    Journal first = Journal::create(path(), kPrint);
    first.append(0, payload_of(0));
    Journal moved(std::move(first));
    moved.append(1, payload_of(1));
    EXPECT_THROW(first.append(2, "x"), std::logic_error);  // NOLINT(bugprone-use-after-move): the point of the test
    EXPECT_NE(resume_error().find("in use"), std::string::npos);
    Journal other = Journal::create((dir / "other.txt").string(), kPrint);
    other = std::move(moved);  // closes other.txt, holds journal.txt
    EXPECT_NE(resume_error().find("in use"), std::string::npos);
    other.append(2, payload_of(2));
    {
        Journal gone = std::move(other);
    }
    expect_records(Journal::resume(path(), kPrint).recovered(), 3);
}

TEST_F(JournalTest, SecondUserOfOneJournalIsRefused)
{
    Journal first = Journal::create(path(), kPrint);
    EXPECT_NE(resume_error().find("in use by another run"), std::string::npos);
    EXPECT_THROW(Journal::create(path(), kPrint), JournalError);
}

TEST_F(JournalTest, FolderThatTakesNoFileIsRefused)
{
    EXPECT_THROW(Journal::create((dir / "missing" / "journal.txt").string(), kPrint), JournalError);
    EXPECT_THROW(Journal::resume((dir / "missing" / "journal.txt").string(), kPrint), JournalError);
    if (geteuid() == 0) {
        GTEST_SKIP() << "root writes into any folder";
    }
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_THROW(Journal::create(path(), kPrint), JournalError);
}

TEST_F(JournalTest, FourThreadsAppendingAllReadBack)
{
    constexpr int kThreads = 4;
    constexpr int kEach = 150;
    {
        Journal j = Journal::create(path(), kPrint);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&j, t] {
                for (int k = 0; k < kEach; ++k) {
                    const int i = k * kThreads + t;
                    j.append(i, payload_of(i));
                }
            });
        }
        for (auto& t : threads) {
            t.join();
        }
    }
    Journal j = Journal::resume(path(), kPrint);
    EXPECT_EQ(j.note(), "");
    std::map<std::int64_t, std::string> got;
    for (const auto& r : j.recovered()) {
        got[r.index] = r.payload;
    }
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kThreads * kEach));
    for (const auto& [i, p] : got) {
        EXPECT_EQ(p, payload_of(i));
    }
}

// A write that fails partway (the disk full after part of the record) leaves
// the file as it was and says which file and why; once there is room again
// the journal takes records and reads back whole.
TEST_F(JournalTest, FailedWriteLeavesTheFileAsItWas)
{
    const std::string before = write_records(3);
    const std::string long_payload(400, 'x');
    {
        Journal j = Journal::resume(path(), kPrint);
        {
            const test_files::FileSizeLimit limit(before.size() + 100);  // room for part of the record
            try {
                j.append(3, long_payload);
                ADD_FAILURE() << "the write past the limit did not fail";
            } catch (const JournalError& e) {
                EXPECT_THAT(e.what(), ::testing::HasSubstr("cannot write to the journal " + path()));
                EXPECT_THAT(e.what(), ::testing::HasSubstr("File too large"));
            }
        }
        EXPECT_EQ(test_files::read_bytes(path()), before);
        j.append(3, long_payload);
        j.append(4, payload_of(4));
    }
    Journal again = Journal::resume(path(), kPrint);
    EXPECT_EQ(again.note(), "");
    ASSERT_EQ(again.recovered().size(), 5u);
    EXPECT_EQ(again.recovered()[3].payload, long_payload);
}

// A child appends from two threads as fast as it can and is killed with
// SIGKILL; the journal it leaves reads back, every record whole, and takes
// new records.
TEST_F(JournalTest, ProcessKilledWhileAppendingLeavesAReadableJournal)
{
    {
        Journal j = Journal::create(path(), kPrint);
    }
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::size_t before = Journal::resume(path(), kPrint).recovered().size();
        const std::uintmax_t size_before = fs::file_size(path());
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            try {
                Journal j = Journal::resume(path(), kPrint);
                std::int64_t first = 0;  // past every index kept: the killed round may have left a gap
                for (const auto& r : j.recovered()) {
                    first = std::max(first, r.index + 1);
                }
                std::atomic<std::int64_t> next{first};
                auto work = [&] {
                    for (;;) {
                        const std::int64_t i = next++;
                        j.append(i, payload_of(i) + std::string(static_cast<std::size_t>(i % 200), 'x'));
                    }
                };
                std::thread other(work);
                work();
            } catch (...) {
            }
            _exit(3);  // only when something failed: the parent kills it otherwise
        }
        // Wait until it has written something, then kill it at an arbitrary
        // moment. (Counted from this round's start: the earlier rounds may
        // have left more than any fixed size, and a child killed before its
        // first record left nothing new to read back.)
        const auto start = std::chrono::steady_clock::now();
        while (fs::file_size(path()) < size_before + 2000 + 1000 * static_cast<std::uintmax_t>(round) &&
               std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
            std::this_thread::sleep_for(std::chrono::microseconds(200 + 300 * round));
        }
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped on its own, status " << status;

        Journal j = Journal::resume(path(), kPrint);
        const auto& got = j.recovered();
        EXPECT_GT(got.size(), before);
        for (const auto& r : got) {
            // Each round loses at most the two records in flight.
            ASSERT_LT(r.index, static_cast<std::int64_t>(got.size() + 2 * (round + 1)))
                << "a record far beyond the count";
            EXPECT_EQ(r.payload, payload_of(r.index) + std::string(static_cast<std::size_t>(r.index % 200), 'x'));
        }
    }
}

}  // namespace
