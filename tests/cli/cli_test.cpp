// The command-line program as a user runs it: arguments, exit status, what it
// prints, and what it leaves on disk.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "scratch_files.hpp"
#include "table_files.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;

using test_files::Result;

using test_files::read_bytes;
using test_files::write_bytes;

// A whole run of the small table by the reference computation (the
// quadrature, the default) takes seconds of four threads, many more under the
// sanitizers; the closed form gives the same posterior in a fraction of a
// second. Runs whose point is not the cells (pictures, paths, encodings, a
// full disk) take the closed form; the default's whole run, what it prints and
// how it stops are the tests of WholeRunPrintsTheSavedPath, KilledRun... and
// StoppedRun....
class CliTest : public test_files::ProgramInDir {
protected:
    CliTest() : ProgramInDir(POLYCHORIC_CLI) {}

    fs::path small_data(const std::string& name = "data.txt")
    {
        write_bytes(dir / name, test_files::table_file_text(test_files::kSmallTable));
        return dir / name;
    }
};

TEST_F(CliTest, HelpAndUsageErrors)
{
    const Result help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, HasSubstr("DATA"));
    EXPECT_THAT(help.out, HasSubstr("--output"));
    EXPECT_THAT(help.out, HasSubstr("--bandwidth"));

    EXPECT_THAT(help.out, EndsWith(".\n"));  // the last line ends like any other
    EXPECT_EQ(help.err, "");

    const Result version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("polychoric-cli ") + POLYCHORIC_VERSION + "\n");

    // an unknown option is named, with or without DATA
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--frobnicate"}, std::vector<std::string>{"data.txt", "-o", "r.txt", "--frobnicate"}}) {
        const Result unknown = run(args);
        EXPECT_EQ(unknown.status, 2);
        EXPECT_THAT(unknown.err, HasSubstr("--frobnicate"));
        EXPECT_EQ(unknown.err.find("DATA is required"), std::string::npos);
    }
    const Result extra = run({"data.txt", "more.txt", "-o", "r.txt"});
    EXPECT_EQ(extra.status, 2);
    EXPECT_THAT(extra.err, HasSubstr("more.txt"));

    EXPECT_EQ(run({}).status, 2);
    EXPECT_EQ(run({"data.txt"}).status, 2);  // no report named
    const Result bw = run({"data.txt", "-o", "r.txt", "--bandwidth", "abc"});
    EXPECT_EQ(bw.status, 2);
    EXPECT_THAT(bw.err, HasSubstr("bandwidth"));
    EXPECT_FALSE(fs::exists(dir / "r.txt"));
}

// A bandwidth that no draws of rho can use (its density would be 0 between
// the grid's points, or the same everywhere, and its "mode" the plot's left
// end) is a usage error before the run.
TEST_F(CliTest, AbsurdBandwidthsAreUsageErrors)
{
    small_data();
    for (const char* w : {"1e-300", "1e-7", "10.5", "1e10", "1e20", "1e300"}) {
        SCOPED_TRACE(w);
        const Result r = run({"data.txt", "-o", "r.txt", "--bandwidth", "0.01", "--bandwidth", w});
        EXPECT_EQ(r.status, 2);
        EXPECT_THAT(r.err, HasSubstr("the bandwidth must be a number from 1e-6 to 10"));
        EXPECT_THAT(r.err, HasSubstr(w));
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(fs::exists(dir / "r.txt"));
    }
}

TEST_F(CliTest, WholeRunPrintsTheSavedPath)
{
    small_data();
    const Result r = run({"data.txt", "-o", "report.txt", "--bandwidth", "0.01", "--bandwidth", "0.02", "--json",
                          "results.json", "--draws", "draws.csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    // the method, the summary table, the ML figures, then the saved files,
    // the report's last
    EXPECT_THAT(r.out, ::testing::StartsWith("Cell probabilities by adaptive quadrature (the reference computation)"));
    EXPECT_THAT(r.out, HasSubstr("\nvariable "));
    EXPECT_THAT(r.out, HasSubstr("\nrho "));
    EXPECT_THAT(r.out, HasSubstr("\nML rho = "));
    EXPECT_THAT(r.out, HasSubstr("\nTwo-step rho = "));
    EXPECT_THAT(r.out, HasSubstr((dir / "results.json").string() + " was saved.\n"));
    EXPECT_THAT(r.out, EndsWith("\n" + (dir / "report.txt").string() + " was saved.\n"));
    // both load in Python's json and csv modules as they are
    const std::string check =
        "python3 -c \"import json, csv, sys; j = json.load(open('" + (dir / "results.json").string() +
        "')); rows = list(csv.DictReader(open('" + (dir / "draws.csv").string() +
        "'))); sys.exit(0 if len(rows) == 12000 and j['parameters'][0]['name'] == 'rho' and "
        "len(j['drawings']) == 2 and float(rows[0]['rho']) > -1 and "
        "j['settings']['sampler_note'] == 'the walk: the quadrature always runs it' else 1)\"";
    EXPECT_EQ(std::system(check.c_str()), 0);
    // not a terminal: one line per stage
    EXPECT_THAT(r.err, HasSubstr("Adaptive stage...chk_adap = -1\n"));
    EXPECT_THAT(r.err, HasSubstr("Main run"));
    // and a line at every tenth of the main run, in order
    std::size_t at = r.err.find("Main run: chains started\n");
    for (int tenth = 1; tenth <= 9; ++tenth) {
        const std::size_t next = r.err.find("Main run: " + std::to_string(tenth * 10) + "%\n", at);
        ASSERT_NE(next, std::string::npos) << tenth << "\n" << r.err;
        at = next;
    }
    EXPECT_NE(r.err.find("Main run: chains finished\n", at), std::string::npos);
    const std::string report = read_bytes(dir / "report.txt");
    EXPECT_THAT(report, HasSubstr("Input Data File = " + (dir / "data.txt").string() + "\r\n"));
    EXPECT_THAT(report, HasSubstr("GraphRho was called with kw = 0.01\r\n"));
    EXPECT_THAT(report, HasSubstr("GraphRho was called with kw = 0.02\r\n"));

    const Result quiet = run({"data.txt", "-o", "report2.txt", "--quiet"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.out, (dir / "report2.txt").string() + " was saved.\n");
}

TEST_F(CliTest, DataErrorsExitWithOne)
{
    write_bytes(dir / "bad.txt", "/\r\n2 2\r\n/\r\nNo A B\r\n/\r\n1 1 2\r\n2 3 1\r\n3 2 2\r\n/\r\n");
    const Result r = run({"bad.txt", "-o", "report.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_bytes(dir / "report.txt"), "Input Data File = " + (dir / "bad.txt").string() +
                                                  "\r\n\r\nData error.1\r\n             <2 3 1>\r\n");
    EXPECT_THAT(r.out, HasSubstr("Input Data Error\n"));
}

TEST_F(CliTest, UnusableInputExitsWithTwoAndTouchesNothing)
{
    write_bytes(dir / "report.txt", "an earlier report");
    write_bytes(dir / "broken.txt", "/\r\n3 x\r\n/\r\nNo A B\r\n/\r\n1 1 2\r\n/\r\n");
    const Result r = run({"broken.txt", "-o", "report.txt"});
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr("broken.txt:2:"));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    EXPECT_EQ(read_bytes(dir / "report.txt"), "an earlier report");

    const Result missing = run({"nowhere.txt", "-o", "report.txt"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_THAT(missing.err, HasSubstr("nowhere.txt"));

    small_data();
    const Result same = run({"data.txt", "-o", "./data.txt"});
    EXPECT_EQ(same.status, 2);
    EXPECT_EQ(read_bytes(dir / "data.txt").substr(0, 9), "/ counts\r");
}

TEST_F(CliTest, KilledRunLeavesTheEarlierReport)
{
    write_bytes(dir / "report.txt", "an earlier report");
    small_data();
    const pid_t pid = start({"data.txt", "-o", "report.txt", "--quiet"});
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before it could be killed";
    EXPECT_EQ(read_bytes(dir / "report.txt"), "an earlier report");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"data.txt", "report.txt", "stderr", "stdout"}));
}

TEST_F(CliTest, UnwritableReportFailsBeforeTheRun)
{
    small_data();
    const Result r = run({"data.txt", "-o", "no/such/folder/report.txt"});
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr("no/such/folder"));
    EXPECT_EQ(r.err.find("Adaptive"), std::string::npos);

    if (fs::exists("/dev/full")) {
        const Result full = run({"data.txt", "-o", "/dev/full", "--quiet", "--cells", "closed-form"});
        EXPECT_EQ(full.status, 3);
        EXPECT_THAT(full.err, HasSubstr("/dev/full"));
        EXPECT_EQ(full.out.find("was saved"), std::string::npos);
    }
}

// Width and height from a BMP, PNG or baseline JPEG file's header; {0, 0} for anything else.
std::pair<int, int> picture_size(const std::string& b)
{
    auto le32 = [&](std::size_t i) {
        return static_cast<std::int32_t>(static_cast<std::uint8_t>(b[i]) | static_cast<std::uint8_t>(b[i + 1]) << 8 |
                                         static_cast<std::uint8_t>(b[i + 2]) << 16 |
                                         static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[i + 3])) << 24);
    };
    auto be32 = [&](std::size_t i) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[i])) << 24 |
                                         static_cast<std::uint8_t>(b[i + 1]) << 16 |
                                         static_cast<std::uint8_t>(b[i + 2]) << 8 | static_cast<std::uint8_t>(b[i + 3]));
    };
    if (b.size() > 26 && b.compare(0, 2, "BM") == 0) {
        return {le32(18), std::abs(le32(22))};  // a negative height means rows stored top down
    }
    if (b.size() > 24 && b.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) {
        return {be32(16), be32(20)};
    }
    auto be16 = [&](std::size_t i) {
        return static_cast<int>(static_cast<std::uint8_t>(b[i])) << 8 | static_cast<std::uint8_t>(b[i + 1]);
    };
    if (b.size() > 4 && b.compare(0, 3, "\xFF\xD8\xFF") == 0) {
        // Segments from the first marker on, each with its length, up to the frame header.
        for (std::size_t i = 2; i + 9 < b.size() && static_cast<std::uint8_t>(b[i]) == 0xFF;
             i += 2 + static_cast<std::size_t>(be16(i + 2))) {
            if (static_cast<std::uint8_t>(b[i + 1]) == 0xC0) {
                return {be16(i + 7), be16(i + 5)};
            }
        }
    }
    return {0, 0};
}

TEST_F(CliTest, PlotUsageErrorsRunNothing)
{
    small_data();
    const std::vector<std::vector<std::string>> cases = {
        {"--plot", "plot.gif"},
        {"--plot", "plot.jpg.txt"},
        {"--plot", "plot"},
        {"--plot", "plot.png", "--plot-size", "0x600"},
        {"--plot", "plot.png", "--plot-size", "1000"},
        {"--plot", "plot.png", "--plot-size", "1000x600x2"},
        {"--plot", "plot.png", "--plot-size", "20000x600"},
        {"--plot-size", "800x600"},  // a size for no plot at all
    };
    for (const auto& extra : cases) {
        std::vector<std::string> args = {"data.txt", "-o", "report.txt"};
        args.insert(args.end(), extra.begin(), extra.end());
        const Result r = run(args);
        SCOPED_TRACE(extra.back());
        EXPECT_EQ(r.status, 2);
        EXPECT_THAT(r.err, HasSubstr("--plot"));
        if (extra.size() == 4) {
            EXPECT_THAT(r.err, HasSubstr("10000x10000"));  // the largest size allowed
        }
        EXPECT_FALSE(fs::exists(dir / "report.txt"));
    }
}

// Qt's offscreen platform complains on stderr when XDG_RUNTIME_DIR is not
// set (cron, containers); the plot does not need that folder, and the
// complaint must not read as a fault of the run, with or without --quiet.
TEST_F(CliTest, NoQtNoiseWithoutARuntimeDir)
{
    small_data();
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved_value = saved != nullptr ? saved : "";
    unsetenv("XDG_RUNTIME_DIR");
    const Result quiet = run({"data.txt", "-o", "r1.txt", "--plot", "p1.png", "--quiet", "--cells", "closed-form"});
    const Result loud = run({"data.txt", "-o", "r2.txt", "--plot", "p2.png", "--cells", "closed-form"});
    if (saved != nullptr) {
        setenv("XDG_RUNTIME_DIR", saved_value.c_str(), 1);
    }
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(loud.status, 0);
    EXPECT_EQ(loud.err.find("XDG_RUNTIME_DIR"), std::string::npos) << loud.err;
    EXPECT_EQ(loud.err.find("QStandardPaths"), std::string::npos) << loud.err;
    EXPECT_TRUE(fs::exists(dir / "p2.png"));
}

TEST_F(CliTest, PlotOfTheLastDrawing)
{
    small_data();
    struct Case {
        std::vector<std::string> extra;
        std::string file;
        int status;
        std::pair<int, int> size;
        std::string magic;
    };
    const Case cases[] = {
        {{"--plot", "plot.png"}, "plot.png", 0, {1000, 600}, "\x89PNG"},
        {{"--plot", "plot.BMP", "--plot-size", "320x200", "--bandwidth", "0.01", "--bandwidth", "0.02"},
         "plot.BMP",
         0,
         {320, 200},
         "BM"},
        {{"--plot", "plot.jpg", "--plot-size", "640x480"}, "plot.jpg", 0, {640, 480}, "\xFF\xD8\xFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra[1]);
        fs::remove(dir / "report.txt");
        std::vector<std::string> args = {"data.txt", "-o", "report.txt", "--cells", "closed-form"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Result r = run(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(fs::exists(dir / "report.txt"));
        const std::string picture = read_bytes(dir / c.file);
        EXPECT_EQ(picture.substr(0, c.magic.size()), c.magic);
        EXPECT_EQ(picture_size(picture), c.size);
        EXPECT_THAT(r.out, HasSubstr((dir / c.file).string() + " was saved.\n"));
    }
}

// The files asked for beside the report are checked before the run: an
// unwritable place, or a name that would overwrite the data or the report, is
// a usage error and nothing is written.
TEST_F(CliTest, ExtraFilesAreCheckedBeforeTheRun)
{
    const std::string data = read_bytes(small_data());
    write_bytes(dir / "report.txt", "an earlier report");
    const std::vector<std::vector<std::string>> cases = {
        {"--plot", "no/such/folder/plot.png"},
        {"--json", "no/such/folder/results.json"},
        {"--draws", "data.txt"},
        {"--json", "./report.txt"},
    };
    for (const auto& extra : cases) {
        SCOPED_TRACE(extra[1]);
        std::vector<std::string> args = {"data.txt", "-o", "report.txt", "--quiet"};
        args.insert(args.end(), extra.begin(), extra.end());
        const Result r = run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_THAT(r.err, HasSubstr(extra[1]));
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(read_bytes(dir / "data.txt"), data);
        EXPECT_EQ(read_bytes(dir / "report.txt"), "an earlier report");
    }
}

// A folder whose name is not UTF-8 (byte 0xFF): the JSON holds the paths with
// U+FFFD for that byte, and every file and the saved lines are still there.
TEST_F(CliTest, PathsThatAreNotUtf8)
{
    fs::create_directory(dir / "\xff");
    small_data("\xff/data.txt");
    const Result r = run({"\xff/data.txt", "-o", "\xff/report.txt", "--json", "\xff/r.json", "--draws", "\xff/d.csv",
                          "--cells", "closed-form"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("\nvariable "));
    EXPECT_THAT(r.out, HasSubstr((dir / "\xff/d.csv").string() + " was saved.\n"));
    EXPECT_THAT(r.out, EndsWith("\n" + (dir / "\xff/report.txt").string() + " was saved.\n"));
    const std::string json = read_bytes(dir / "\xff/r.json");
    EXPECT_THAT(json, HasSubstr("/\xEF\xBF\xBD/data.txt\""));
    EXPECT_THAT(json, HasSubstr("/\xEF\xBF\xBD/report.txt\""));
    EXPECT_EQ(json.find('\xff'), std::string::npos);
    EXPECT_FALSE(read_bytes(dir / "\xff/d.csv").empty());
}

// A UTF-8 file without a byte-order mark is read as Shift-JIS with a warning
// that says how to read it as UTF-8; --encoding utf-8 does so.
TEST_F(CliTest, Utf8DataFileWithoutAMark)
{
    small_data();
    std::string text = read_bytes(dir / "data.txt");
    const std::string name = "\xE6\xBA\x80\xE8\xB6\xB3\xE5\xBA\xA6";  // 満足度
    text.replace(text.find("No A B"), 6, "No " + name + " B");
    write_bytes(dir / "utf8.txt", text);

    const Result as_cp932 = run({"utf8.txt", "-o", "r1.txt", "--json", "r1.json", "--cells", "closed-form"});
    ASSERT_EQ(as_cp932.status, 0) << as_cp932.err;
    EXPECT_THAT(as_cp932.err, HasSubstr("polychoric-cli: warning: "));
    EXPECT_THAT(as_cp932.err, HasSubstr("looks like UTF-8"));
    EXPECT_THAT(as_cp932.err, HasSubstr("--encoding utf-8"));
    EXPECT_EQ(read_bytes(dir / "r1.json").find(name), std::string::npos);

    const Result as_utf8 =
        run({"utf8.txt", "-o", "r2.txt", "--json", "r2.json", "--encoding", "utf-8", "--cells", "closed-form"});
    ASSERT_EQ(as_utf8.status, 0) << as_utf8.err;
    EXPECT_EQ(as_utf8.err.find("UTF-8"), std::string::npos);
    EXPECT_THAT(read_bytes(dir / "r2.json"), HasSubstr("\"x_name\": \"" + name + "\""));

    const Result unknown = run({"utf8.txt", "-o", "r3.txt", "--encoding", "latin2"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_THAT(unknown.err, HasSubstr("expected cp932, utf-8 or latin1, found \"latin2\""));
    EXPECT_FALSE(fs::exists(dir / "r3.txt"));
}

// The program, not only its reader, keeps the one encoding rule: what used to
// be read garbled with exit 0 and no word is refused (exit 2, no report) or
// warned about, with the line and the byte.
struct EncodingCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> args;  // after DATA -o report.txt
    int status;
    std::string says;  // on stderr
};

void PrintTo(const EncodingCase& c, std::ostream* os) { *os << c.name; }

class CliEncoding : public CliTest, public ::testing::WithParamInterface<EncodingCase> {};

TEST_P(CliEncoding, RefusedOrWarnedNeverGarbledInSilence)
{
    const EncodingCase& c = GetParam();
    write_bytes(dir / "data.txt", c.bytes);
    std::vector<std::string> args = {"data.txt", "-o", "report.txt", "--cells", "closed-form", "--no-ml", "-q",
                                     "--json", "r.json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = run(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_THAT(r.err, HasSubstr((c.status == 0 ? "polychoric-cli: warning: " : "polychoric-cli: error: ") +
                                 dir.string() + c.says));
    EXPECT_EQ(fs::exists(dir / "report.txt"), c.status == 0);
}

// The small table's file with the names line "No <x> <y>".
std::string named_data(const std::string& x, const std::string& y = "B")
{
    std::string text = test_files::table_file_text(test_files::kSmallTable, "XNAME", "YNAME");
    text.replace(text.find("XNAME"), 5, x);
    text.replace(text.find("YNAME"), 5, y);
    return text;
}

// ASCII text to UTF-16LE (no mark), a '#' becoming the code unit given.
std::string utf16le_of(const std::string& ascii, char16_t hash = u'#')
{
    std::string out;
    for (const char c : ascii) {
        const char16_t u = c == '#' ? hash : static_cast<char16_t>(c);
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    }
    return out;
}

const std::string kMark = "\xEF\xBB\xBF";

INSTANTIATE_TEST_SUITE_P(
    IssueCases, CliEncoding,
    ::testing::Values(
        EncodingCase{"Utf8MarkThenALatin1Byte", kMark + named_data("Caf\xE9"), {}, 2,
                     "/data.txt:4: expected UTF-8 text, as the file's byte-order mark says, "
                     "found a byte that is not UTF-8 at line 4, byte 7 (0xE9)"},
        EncodingCase{"Utf8MarkThenCp932Text", kMark + named_data("\x96\x9E\x91\xAB\x93\x78"), {}, 2,
                     "/data.txt:4: expected UTF-8 text, as the file's byte-order mark says, found a byte that is not "
                     "UTF-8 at line 4, byte 4 (0x96) (and 4 more)"},
        EncodingCase{"Utf8NamedWithAStrayE4", named_data("Q\xE4x"), {"--encoding", "utf-8"}, 0,
                     "/data.txt: read as UTF-8, as --encoding says, the file holds a byte "
                     "that is not UTF-8 at line 4, byte 5 (0xE4), read as U+FFFD"},
        EncodingCase{"Utf16LoneSurrogate", "\xFF\xFE" + utf16le_of(named_data("A#"), 0xD800), {}, 2,
                     "/data.txt:4: expected UTF-16LE text, as the file's byte-order mark says, found a UTF-16 "
                     "surrogate without its other half at line 4, byte 9 (0xD800)"},
        EncodingCase{"Utf16WithoutItsMark", utf16le_of(named_data("A")), {}, 2,
                     "/data.txt:1: expected text, found a NUL byte at line 1, byte 2 (0x00) (and 7 more), which no "
                     "text holds: the file looks like UTF-16LE without a byte-order mark; save it as UTF-8, or as "
                     "UTF-16 with its byte-order mark"},
        EncodingCase{"NamesShiftJisCannotHold", kMark + named_data("Caf\xC3\xA9", "\xF0\x9F\x98\x80"), {}, 0,
                     "/data.txt:4: the name of Y, \"\xF0\x9F\x98\x80\", holds "
                     "\"\xF0\x9F\x98\x80\" (U+1F600, at byte 10), which Shift-JIS (CP932), the report's encoding, "
                     "cannot hold: the report shows \"?\" in its place"},
        EncodingCase{"EncodingOverruledByTheMark", kMark + named_data("A"), {"--encoding", "latin1"}, 0,
                     "/data.txt: --encoding latin1 is not used: the file begins with a UTF-8 "
                     "byte-order mark"}),
    [](const auto& info) { return std::string(info.param.name); });

// 90 on the diagonal of a 5x5 table, 5 beside it, and its mirror image: the
// fitted far corners have probability 0 in doubles. The run used to abort in
// the normality test after sampling; now the report, the JSON and the ML block
// are all there.
TEST_F(CliTest, NearDiagonalTableKeepsEveryOutput)
{
    for (const bool mirrored : {false, true}) {
        const auto table = test_files::near_diagonal_table(mirrored);
        write_bytes(dir / "diagonal.txt", test_files::table_file_text(table, "X", "Y"));
        fs::remove(dir / "report.txt");
        fs::remove(dir / "results.json");
        const Result r = run({"diagonal.txt", "-o", "report.txt", "--cells", "closed-form", "--json", "results.json"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(r.out, HasSubstr(mirrored ? "\nML rho = -0.99" : "\nML rho = 0.99"));
        EXPECT_THAT(r.out, HasSubstr("\nBivariate normality: G2 = "));
        EXPECT_THAT(r.out, HasSubstr(", df = 15, p = "));
        EXPECT_THAT(r.out, EndsWith("report.txt was saved.\n"));
        EXPECT_THAT(read_bytes(dir / "report.txt"), HasSubstr("Rho_MAP = "));
        const std::string check = "python3 -c \"import json, sys; m = json.load(open('" +
                                  (dir / "results.json").string() +
                                  "'))['ml']; sys.exit(0 if m['status'] == 'converged' and m['test']['df'] == 15 and "
                                  "0 <= m['test']['p_X2'] <= 1 and m['test_message'] is None else 1)\"";
        EXPECT_EQ(std::system(check.c_str()), 0) << mirrored;
    }
}

// Hostile surroundings of the single-pair program: a stdout that fails costs
// no file (every file is saved before anything is printed) but is an exit
// status of 3; a link to nothing is refused as the report or a file beside
// it, the link left as it was.
TEST_F(CliTest, FailingStdoutAndLinksToNothingCostNoFile)
{
    small_data();
    const std::vector<std::string> args = {"data.txt",    "-o",     "report.txt", "--cells",
                                           "closed-form", "--json", "r.json"};
    struct StdoutCase {
        const char* name;
        const char* device;  // nullptr: a pipe whose reader is gone
        const char* reason;
    };
    for (const StdoutCase& c :
         {StdoutCase{"closed pipe", nullptr, "(Broken pipe); every file was saved\n"},
          StdoutCase{"full device", "/dev/full", "(No space left on device); every file was saved\n"}}) {
        SCOPED_TRACE(c.name);
        fs::remove(dir / "report.txt");
        fs::remove(dir / "r.json");
        int fd = -1;
        if (c.device != nullptr) {
            fd = open(c.device, O_WRONLY | O_CLOEXEC);
            if (fd < 0) {
                continue;
            }
        } else {
            int ends[2];
            ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
            close(ends[0]);
            fd = ends[1];
        }
        const Result r = run(args, fd);
        close(fd);
        EXPECT_EQ(r.status, 3);
        EXPECT_THAT(r.err,
                    EndsWith(std::string("polychoric-cli: error: standard output could not be written ") + c.reason));
        EXPECT_THAT(read_bytes(dir / "report.txt"), HasSubstr("Rho_MAP"));
        EXPECT_THAT(read_bytes(dir / "r.json"), HasSubstr("\"parameters\""));
    }

    fs::create_symlink("nowhere/report.txt", dir / "link.txt");
    fs::create_symlink("missing.json", dir / "link.json");
    struct LinkCase {
        std::vector<std::string> args;
        std::string says;
    };
    for (const LinkCase& c :
         {LinkCase{{"data.txt", "-o", "link.txt"},
                   "link.txt: is a symbolic link to nowhere/report.txt, which does not exist"},
          LinkCase{
              {"data.txt", "-o", "r2.txt", "--json", "link.json"},
              "link.json: is a symbolic link to missing.json, which does not exist; nothing is written through it"}}) {
        SCOPED_TRACE(c.says);
        const Result r = run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_THAT(r.err, HasSubstr(c.says));
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
        EXPECT_TRUE(fs::is_symlink(dir / "link.json"));
        EXPECT_FALSE(fs::exists(dir / "nowhere"));
        EXPECT_FALSE(fs::exists(dir / "missing.json"));
        EXPECT_FALSE(fs::exists(dir / "r2.txt"));
    }
}

// SIGINT and SIGTERM end a run with one line that says what was kept, and the
// conventional status; the earlier report is as it was.
TEST_F(CliTest, StoppedRunSaysWhatWasKept)
{
    small_data();
    write_bytes(dir / "report.txt", "an earlier report");
    for (const auto& [sig, status] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
        SCOPED_TRACE(sig);
        const pid_t pid = start({"data.txt", "-o", "report.txt", "--json", "r.json"});
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (read_bytes(dir / "stderr").find("Main run: chains started") == std::string::npos &&
               std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(kill(pid, sig), 0);
        const Result r = finish(pid);
        EXPECT_EQ(r.status, status) << r.err;
        EXPECT_THAT(r.err, EndsWith("polychoric-cli: stopped: report.txt was not written (an earlier file of that "
                                    "name is unchanged); run the command again to start over\n"));
        EXPECT_EQ(read_bytes(dir / "report.txt"), "an earlier report");
        EXPECT_FALSE(fs::exists(dir / "r.json"));
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
