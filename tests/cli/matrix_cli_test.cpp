// polychoric-matrix as a user runs it, with the program's own settings: a
// questionnaire simulated from a known latent correlation matrix goes in, a
// folder of results comes out; the matrix recovers the truth, the results are
// the same bytes on 1 and 2 threads, and files that cannot be used are
// refused before anything runs.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "io/folder_lock.hpp"
#include "matrix/simulate.hpp"
#include "scratch_files.hpp"

// Runs the built polychoric-matrix program as a child process in a scratch folder and judges it by
// its exit status, its stdout and stderr, and the files it leaves. Tests that need real data first
// call questionnaire(), whose items come from truth(), so estimates can be held against known
// correlations. Status 2 is expected for refusals and status 3 for output that could not be
// written. The resume tests compare a folder finished in two goes with one finished in a single
// go, so they lean on the program giving the same bytes for the same input. The table-driven
// suites take their cases from structs whose functions prepare the folder before the run and check
// it afterwards.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using test_files::read_bytes;
using test_files::write_bytes;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using test_files::Result;

// One factor: the latent correlation of items a and b is loading[a] * loading[b].
const std::vector<double> kLoading = {0.8, 0.7, 0.6, 0.5, -0.6, 0.4, 0.3};
// Runs parallel to kLoading and kNames: entry k of each describes the same simulated item, so an
// item added to one must be added to all three, and the counts of pairs expected below change with
// it.
const std::vector<int> kCategories = {2, 3, 4, 5, 6, 7, 5};
// The second name is not ASCII, so the outputs show whether UTF-8 names come through unchanged.
// The constant item is not listed here; questionnaire() inserts it.
const std::vector<std::string> kNames = {"Q1", "満足度", "Q3", "Q4", "Q5", "Q6", "Q7"};

// Indices count the simulated items only, without the constant one. Items 0 and 1 give 0.8 * 0.7 =
// 0.56; items 0 and 4 give 0.8 * -0.6 = -0.48, so both signs are tested. The diagonal is 1, not
// the squared loading, because a correlation matrix needs ones there.
double truth(int a, int b) { return a == b ? 1.0 : kLoading[static_cast<std::size_t>(a)] * kLoading[static_cast<std::size_t>(b)]; }

class MatrixCli : public test_files::ProgramInDir {
protected:
    // The base class gets the path of the program under test from a macro that the build has to
    // define.
    MatrixCli() : ProgramInDir(POLYCHORIC_MATRIX) {}

    // Seven items (one named in Japanese) and a constant one after the
    // fourth, an id column first, 5% of the answers missing.
    void questionnaire(const std::string& name)
    {
        // The settings, the seed among them, are constants, so each test that calls this starts
        // from the same simulation. Expectations on coverage and on the number of pairs rest on
        // that.
        polychoric::matrix::SimulationSettings s;
        const int m = static_cast<int>(kLoading.size());
        // Makes the full m by m square first, because the loops below assign by index and do not
        // grow the rows.
        s.correlation.assign(static_cast<std::size_t>(m), std::vector<double>(static_cast<std::size_t>(m)));
        for (int a = 0; a < m; ++a) {
            for (int b = 0; b < m; ++b) {
                s.correlation[a][b] = truth(a, b);
            }
        }
        s.categories = kCategories;
        s.names = kNames;
        s.respondents = 600;
        s.missing_rate = 0.05;
        s.seed = 13;
        auto items = polychoric::matrix::simulate_items(s);
        // The length must equal s.respondents, since this column is put beside the simulated ones.
        // Code 3 is the only real answer in it, which is why the program reports "only one
        // observed code (3)".
        std::vector<int> constant(600, 3);
        // Every 17th respondent, from 0 to 595, gets code 0, 36 in all. The expected message
        // counts 3 as the only observed code, so 0 has to stand for a missing answer: the item has
        // gaps and is still constant.
        for (std::size_t r = 0; r < constant.size(); r += 17) {
            constant[r] = 0;
        }
        // Names and codes are inserted at the same position so that they stay parallel. The header
        // becomes id, Q1, 満足度, Q3, Q4, 定数, Q5, Q6, Q7: the constant item has index 4 among the
        // items, and Q5 and those after it move up by one.
        items.names.insert(items.names.begin() + 4, "定数");
        items.codes.insert(items.codes.begin() + 4, constant);
        polychoric::matrix::CsvStyle style;
        // Because of this column, the runs that use all items name it with --id-column id.
        style.id_column = true;
        style.missing = "NA";
        write_bytes(dir / name, polychoric::matrix::items_csv(items, style));
    }
};

// items.csv is never written in this test, so the option messages can only appear if the options
// are checked before the input is opened.
TEST_F(MatrixCli, HelpAndUsageErrors)
{
    const Result help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, HasSubstr("ITEMS"));
    EXPECT_THAT(help.out, HasSubstr("--threads"));
    EXPECT_THAT(help.out, HasSubstr("--cells"));

    EXPECT_EQ(run({}).status, 2);
    EXPECT_EQ(run({"items.csv"}).status, 2);  // no folder named
    // The first code, -9, is valid although it starts with a dash; only the x after the comma is
    // at fault, and the message has to quote that part.
    const Result missing = run({"items.csv", "-o", "out", "--missing", "-9,x"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_THAT(missing.err, HasSubstr("\"x\""));
    EXPECT_EQ(run({"items.csv", "-o", "out", "--cells", "exact"}).status, 2);
    EXPECT_EQ(run({"items.csv", "-o", "out", "--threads", "0"}).status, 2);
    // The option's name once, then what was expected and found.
    const struct {
        // Added after a complete command line, so that the option under test is the one thing that
        // can be refused.
        std::vector<std::string> args;
        // The start of stderr, not just a part of it: the message has to open with the option's
        // name, with nothing before it.
        std::string says;
    } usage[] = {
        {{"--missing", "x"}, "--missing: expected integer codes separated by commas, found \"x\" in \"x\"\n"},
        {{"--missing", "99999999999"},
         "--missing: expected codes from -2147483648 to 2147483647, found \"99999999999\", which is out of that "
         "range\n"},
        {{"--threads", "two"}, "--threads: expected a whole number from 1 to 4096, found \"two\"\n"},
        {{"--encoding", "latin2"}, "--encoding: expected utf-8, cp932 or latin1, found \"latin2\"\n"},
        // options that would do nothing, or not what they seem to say
        {{"--items", "Q1,,Q3"},
         "--items: expected item names separated by single commas, found no name between commas 1 and 2 of "
         "\"Q1,,Q3\"\n"},
        {{"--items", "Q1,Q3,"}, "--items: expected item names separated by single commas, found no name after the "
                               "last comma of \"Q1,Q3,\"\n"},
        {{"--items", ""}, "--items: expected item names in the selection, found \"\"\n"},
        {{"--id-column", ""}, "--id-column: a column name is needed\n"},
        {{"--missing", ""}, "--missing: expected integer codes separated by commas, found none\n"},
        {{"--cells", "quadrature", "--sampler", "independence"},
         "--sampler: independence needs --cells closed-form: the quadrature always runs the walk\n"},
    };
    for (const auto& u : usage) {
        std::vector<std::string> args = {"items.csv", "-o", "out"};
        args.insert(args.end(), u.args.begin(), u.args.end());
        const Result r = run(args);
        EXPECT_EQ(r.status, 2) << u.args[0];
        EXPECT_THAT(r.err, StartsWith(u.says));  // the option named once
    }
    // Checked once after all the runs: a folder made by any one of them would still be here.
    EXPECT_FALSE(fs::exists(dir / "out"));
}

// A range written against the header's order was taken either way round: a
// wrong end typed is as likely as a range written backwards.
TEST_F(MatrixCli, ReversedRangeIsRefused)
{
    questionnaire("items.csv");
    const Result r = run({"items.csv", "--id-column", "id", "--items", "Q4-Q1", "-o", "out"});
    EXPECT_EQ(r.status, 2);
    // Compared whole, since the message works out positions for the user. Columns count from 1
    // with the id first: id 1, Q1 2, 満足度 3, Q3 4, Q4 5.
    EXPECT_EQ(r.err,
              "polychoric-matrix: error: items.csv:1: expected a range \"first-last\" in the header's order, found "
              "\"Q4-Q1\": \"Q4\" is column 5, after \"Q1\" (column 2)\n");
    EXPECT_FALSE(fs::exists(dir / "out"));
}

// One unusable input file and the refusal it must get.
struct BadInput {
    // Becomes the end of the test's name, so it has to be unique in the suite and made of ASCII
    // letters and digits, as GoogleTest demands.
    const char* name;
    const char* bytes;
    // A part of stderr that must appear somewhere after the common start, "polychoric-matrix:
    // error: items.csv".
    const char* message;
};

class MatrixCliBadInput : public MatrixCli, public ::testing::WithParamInterface<BadInput> {};

// The command line is valid in each case, so status 2 can only come from what the file holds.
TEST_P(MatrixCliBadInput, ExitTwoWithTheMessageAndNothingWritten)
{
    write_bytes(dir / "items.csv", GetParam().bytes);
    const Result r = run({"items.csv", "-o", "out"});
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, StartsWith("polychoric-matrix: error: items.csv"));
    EXPECT_THAT(r.err, HasSubstr(GetParam().message));
    EXPECT_TRUE(r.out.empty());
    EXPECT_FALSE(fs::exists(dir / "out"));  // nothing made
}

INSTANTIATE_TEST_SUITE_P(
    Readers, MatrixCliBadInput,
    ::testing::Values(BadInput{"Ragged", "A,B,C\n1,2,3\n1,2\n", "items.csv:3: expected 3 fields"},
                      BadInput{"NotInteger", "A,B\n1,2\n2,3.5\n", "items.csv:3: expected an integer code of B"},
                      BadInput{"Empty", "", "found an empty file"},
                      BadInput{"HeaderOnly", "A,B,C\r\n", "expected respondents' lines after the header"},
                      BadInput{"OneItem", "A,B\n1,1\n2,1\n", "expected at least 2 items with two or more different codes"},
                      BadInput{"Utf8WithALatin1Byte", "質問一,質問二\n1,2\nCaf\xE9,1\n",
                               "items.csv:3: expected UTF-8 text, as the rest of the file is, found a byte that is "
                               "not UTF-8 at line 3, byte 4 (0xE9)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MatrixCli, UnusableFilesAndFolders)
{
    questionnaire("items.csv");
    const Result none = run({"nothing.csv", "-o", "out"});
    EXPECT_EQ(none.status, 2);
    EXPECT_THAT(none.err, HasSubstr("nothing.csv"));

    // An ordinary file stands where the output folder should go. It must be refused and also keep
    // its content, which the read below confirms.
    write_bytes(dir / "file", "x");
    const Result file = run({"items.csv", "-o", "file"});
    EXPECT_EQ(file.status, 2);
    EXPECT_THAT(file.err, HasSubstr("file: not a folder"));
    EXPECT_EQ(read_bytes(dir / "file"), "x");

    // Q1 exists and Q9 does not, so the message has to name the item that was not found, and one
    // good name must not be enough for the run to start.
    const Result unknown = run({"items.csv", "-o", "out", "--items", "Q1,Q9"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_THAT(unknown.err, HasSubstr("Q9"));
}

TEST_F(MatrixCli, RecoversTheLatentMatrixTheSameOnOneAndTwoThreads)
{
    questionnaire("items.csv");
    // Without a runtime folder (cron, containers) Qt's offscreen platform
    // would complain on stderr about it while painting the heatmap.
    unsetenv("XDG_RUNTIME_DIR");
    // Run without --quiet, because the checks below read the summary on stdout and the warnings
    // and progress on stderr.
    const Result one = run({"items.csv", "-o", "one", "--threads", "1", "--id-column", "id"});
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.err.find("XDG_RUNTIME_DIR"), std::string::npos) << one.err;
    // Neither sub nor sub/two exists yet, so this also covers making the parent folders.
    const Result two = run({"items.csv", "-o", "sub/two", "--threads", "2", "--id-column", "id"});
    ASSERT_EQ(two.status, 0) << two.err;

    // Same bytes, whatever the threads.
    const std::vector<std::string> files = {"matrix.csv", "matrix_mean.csv", "matrix_ml.csv",
                                            "pairs.csv",  "results.json",    "heatmap.png"};
    for (const std::string& f : files) {
        const std::string a = read_bytes(dir / "one" / f);
        // Without a least size, two files that were both empty would pass the comparison that
        // follows.
        EXPECT_GT(a.size(), 100u) << f;
        EXPECT_EQ(a, read_bytes(dir / "sub" / "two" / f)) << f;
        EXPECT_THAT(one.out, HasSubstr((dir / "one" / f).string() + " was saved.\n"));
    }
    // A PNG file starts with the byte 0x89 and then the letters PNG, so the three letters are read
    // from offset 1.
    EXPECT_EQ(read_bytes(dir / "one" / "heatmap.png").substr(1, 3), "PNG");

    // The constant item is skipped, and said so, counted and named; it keeps
    // its place in the outputs, and the rest goes on.
    EXPECT_THAT(one.err, HasSubstr("polychoric-matrix: warning: 定数: skipped: only one observed code (3)\n"));
    // Eight items make 8 * 7 / 2 = 28 pairs. The constant item is in 7 of them, and the other
    // seven items make 7 * 6 / 2 = 21, the pairs to be estimated.
    EXPECT_THAT(one.out,
                StartsWith("8 items (1 skipped), 600 respondents, 28 pairs: 21 estimated, 7 skipped, 0 refused.\n"));
    EXPECT_THAT(one.out, HasSubstr("Smallest eigenvalue of the posterior-median matrix over the 7 items whose pairs "
                                   "all have an estimate (left out: 定数): "));
    // not a terminal: a line per tenth of the pairs
    EXPECT_THAT(one.err, HasSubstr("28/28 pairs (100%)"));

    const auto doc = nlohmann::json::parse(read_bytes(dir / "one" / "results.json"));
    // The sizes are asserted, not just expected, before elements are read: doc is const, and the
    // const operator[] of nlohmann::json does not check an index that is out of range.
    ASSERT_EQ(doc["items"].size(), 8u);
    EXPECT_EQ(doc["items"][1]["name"], "満足度");
    EXPECT_EQ(doc["items"][4]["skipped"], "only one observed code (3)");
    EXPECT_EQ(doc["input"]["warnings"][0], "定数: skipped: only one observed code (3)");
    EXPECT_EQ(doc["summary"]["items_skipped"], 1);
    ASSERT_EQ(doc["pairs"].size(), 28u);
    const auto latent = [](int k) { return k < 4 ? k : k - 1; };  // the constant item is the fifth
    // Counts the pairs whose interval holds the true value, to be judged together after the loop,
    // since a single 95% interval may miss by chance.
    int covered = 0;
    for (const auto& p : doc["pairs"]) {
        // i and j count from 0 over all eight items, so 4 is the constant one. Its pairs stay in
        // the list with a reason, and must not reach latent(), which has no simulated item to give
        // for them.
        if (p["i"] == 4 || p["j"] == 4) {
            EXPECT_EQ(p["status"], "skipped");
            EXPECT_THAT(p["reason"].get<std::string>(), HasSubstr("item 定数 is left out"));
            continue;
        }
        // Turns an index in the file's items into one in kLoading: 3 stays 3 and 5 becomes 4, as
        // the constant item at 4 has no loading.
        const int a = latent(p["i"]);
        const int b = latent(p["j"]);
        const double t = truth(a, b);
        const auto& rho = p["rho"];
        EXPECT_EQ(p["status"], "done");
        covered += rho["q2.5"].get<double>() <= t && t <= rho["q97.5"].get<double>() ? 1 : 0;
        // Four standard deviations on either side is wide enough for the sampling error of 600
        // respondents with gaps, and still scales with the precision that the program itself
        // reports for the pair.
        EXPECT_NEAR(rho["median"].get<double>(), t, 4 * rho["sd"].get<double>()) << p["items"];
        EXPECT_NEAR(p["ml"]["rho"].get<double>(), t, 4 * p["ml"]["se"].get<double>()) << p["items"];
        // No option tells the program how many categories an item has, so this number has to come
        // from the answers in the file.
        EXPECT_EQ(p["Kx"], kCategories[static_cast<std::size_t>(a)]);
    }
    // Of 21 intervals at 95%, about 20 should cover (21 * 0.95 = 19.95); two misses are allowed.
    // Data or settings that change the draws may move this count.
    EXPECT_GE(covered, 19) << "of 21 central 95% intervals cover the latent correlation";

    // The matrix: UTF-8 with a byte-order mark, the Japanese name as it was,
    // symmetric with ones on the diagonal, the medians of results.json.
    const std::string csv = read_bytes(dir / "one" / "matrix.csv");
    // The header starts with an empty field above the column of row names, hence the comma
    // straight after the byte-order mark.
    EXPECT_THAT(csv, StartsWith("\xEF\xBB\xBF,Q1,満足度,Q3,Q4,定数,Q5,Q6,Q7\n"));
    EXPECT_THAT(csv, HasSubstr("\n満足度,"));
    // Eight commas after the name make eight empty cells, the diagonal one included: an item left
    // out has no correlation of 1 with itself here.
    EXPECT_THAT(csv, HasSubstr("\n定数,,,,,,,,\n"));  // its row, empty
    // JSON has no NaN, so a cell without an estimate is null. Two nulls compare equal, so the
    // symmetry check below holds for the constant item's row and column too.
    const auto& median = doc["matrices"]["median"];
    for (int a = 0; a < 8; ++a) {
        if (a == 4) {
            EXPECT_TRUE(median[a][a].is_null());
        } else {
            EXPECT_EQ(median[a][a], 1.0);
        }
        for (int b = 0; b < 8; ++b) {
            EXPECT_EQ(median[a][b], median[b][a]);
        }
    }
    // The first pair in the list is that of items 0 and 1, so the matrix cell and the pair's own
    // median must be the same number, not merely close.
    EXPECT_EQ(median[0][1], doc["pairs"][0]["rho"]["median"]);
}

TEST_F(MatrixCli, QuietNoMlAndTheItemsChosen)
{
    questionnaire("items.csv");
    // The selection mixes a single name with a range: Q1 and Q3-Q4 give three items, hence three
    // pairs. The constant item lies outside it, so nothing is skipped.
    const Result r = run({"items.csv", "-o", "out", "--quiet", "--no-ml", "--items", "Q1,Q3-Q4", "--id-column", "id",
                          "--missing", "-9"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.empty());
    // Progress lines read like "28/28 pairs (100%)", so this fragment would be in stderr if one
    // had been printed.
    EXPECT_EQ(r.err.find("pairs ("), std::string::npos);  // no progress
    EXPECT_FALSE(fs::exists(dir / "out" / "matrix_ml.csv"));
    const auto doc = nlohmann::json::parse(read_bytes(dir / "out" / "results.json"));
    ASSERT_EQ(doc["items"].size(), 3u);
    EXPECT_EQ(doc["items"][1]["name"], "Q3");
    EXPECT_EQ(doc["pairs"].size(), 3u);
    // The ml key is still there with a null value, so a reader of results.json finds the same
    // layout with and without the ML.
    EXPECT_TRUE(doc["pairs"][0]["ml"].is_null());
    EXPECT_EQ(doc["settings"]["ml"], false);
}

// Resuming. The journal keeps every finished pair; --resume computes only
// the others and gives the same bytes as a run that was never stopped.

const std::vector<std::string> kOutputs = {"matrix.csv", "matrix_mean.csv", "matrix_ml.csv",
                                           "pairs.csv",  "results.json",    "heatmap.png"};

// Records in a journal: its lines but the header.
int journal_records(const fs::path& journal)
{
    // A journal that does not exist yet counts as empty, which lets the waiting loops call this
    // before the program has made its folder.
    const std::string bytes = fs::exists(journal) ? read_bytes(journal) : std::string();
    // Only finished lines count. A record still being written has no line end and is left out: a
    // header, two whole records and half a third give 3 line ends, so 2 records.
    const auto lines = static_cast<int>(std::count(bytes.begin(), bytes.end(), '\n'));
    return lines > 0 ? lines - 1 : 0;
}

// Takes args by value and returns the longer copy, so a shared list such as common can be extended
// for one run without changing it for the next.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Lines of a CSV file whose fields hold no comma, but for the last (warnings).
std::vector<std::vector<std::string>> leading_fields(const std::string& csv, std::size_t n)
{
    // Each row holds at most the first n fields; a line with fewer gives a shorter row, so callers
    // check the size before they index. The header is row 0.
    std::vector<std::vector<std::string>> rows;
    // The byte-order mark is EF BB BF. Searching backwards from position 2 looks there first, so a
    // result of 2 means the mark's last byte is in its place and the text starts at 3.
    std::size_t at = csv.rfind('\xBF', 2) == 2 ? 3 : 0;  // past the byte-order mark
    while (at < csv.size()) {
        // Each line, the last one too, has to end in a line feed: end + 1 is where the next line
        // starts, and after the last it equals csv.size(), which ends the loop.
        const std::size_t end = csv.find('\n', at);
        const std::string line = csv.substr(at, end - at);
        std::vector<std::string> row;
        std::size_t from = 0;
        while (row.size() < n) {
            // Empty fields are kept as empty strings, so that a skipped pair's blank figures still
            // hold their columns.
            const std::size_t comma = line.find(',', from);
            row.push_back(line.substr(from, comma - from));
            if (comma == std::string::npos) {
                break;
            }
            from = comma + 1;
        }
        rows.push_back(row);
        at = end + 1;
    }
    return rows;
}

// --ml-only: the full ML (the same bytes as beside the posterior), and no
// chains; nothing in the folder holds or pretends to hold a posterior figure.
TEST_F(MatrixCli, MlOnlyWritesTheMlAloneAndSaysNoPosteriorWasComputed)
{
    questionnaire("items.csv");
    // The range follows the header's order and so takes in the items between: Q1, 満足度, Q3, Q4, 定数
    // and Q5. Six items make 15 pairs, 5 of them with the constant one.
    const std::vector<std::string> common = {"items.csv", "--id-column", "id", "--items", "Q1-Q5"};
    ASSERT_EQ(run(with(common, {"-o", "full", "-q"})).status, 0);
    const Result r = run(with(common, {"-o", "ml", "--ml-only"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("No posterior computed (ML only: no chains were run)"));
    EXPECT_THAT(r.out, HasSubstr("Smallest eigenvalue of the ML matrix"));
    EXPECT_THAT(r.out, Not(HasSubstr("the rule")));
    EXPECT_THAT(r.err, HasSubstr("ML only, no chains"));
    // Equal bytes show that the ML does not depend on whether the chains run beside it.
    EXPECT_EQ(read_bytes(dir / "ml" / "matrix_ml.csv"), read_bytes(dir / "full" / "matrix_ml.csv"));
    for (const char* absent : {"matrix.csv", "matrix_mean.csv", "matrix_repaired.csv", "heatmap.png"}) {
        EXPECT_FALSE(fs::exists(dir / "ml" / absent)) << absent;
    }

    // pairs.csv: the ML columns alone, each the full run's.
    const auto ml = leading_fields(read_bytes(dir / "ml" / "pairs.csv"), 12);
    // 21 fields reach as far as p: 7 that describe the pair, 9 of the posterior and the 5 of the
    // ML. The ML-only file has 7 + 5 = 12.
    const auto full = leading_fields(read_bytes(dir / "full" / "pairs.csv"), 21);
    ASSERT_EQ(ml.size(), full.size());
    EXPECT_EQ(ml[0], (std::vector<std::string>{"pair", "item_x", "item_y", "status", "N", "Kx", "Ky", "ml_rho",
                                               "ml_se", "G2", "df", "p"}));
    int done = 0;
    for (std::size_t k = 1; k < ml.size(); ++k) {
        ASSERT_EQ(ml[k].size(), 12u);
        for (std::size_t f = 0; f < 7; ++f) {
            EXPECT_EQ(ml[k][f], full[k][f]) << k;
        }
        // The posterior's nine columns lie between in the full file, so ml_rho is field 7 here and
        // field 16 there, and p is 11 and 20.
        for (std::size_t f = 7; f < 12; ++f) {
            EXPECT_EQ(ml[k][f], full[k][f + 9]) << k;  // ml_rho .. p sit after the posterior's columns
        }
        if (ml[k][3] == "done") {
            ++done;
            EXPECT_FALSE(ml[k][8].empty() || ml[k][9].empty() || ml[k][11].empty()) << "SE and test of " << k;
        } else {
            EXPECT_TRUE(ml[k][7].empty()) << k;
        }
    }
    EXPECT_EQ(done, 10);  // of 15: the constant item's five pairs are skipped

    const auto doc = nlohmann::json::parse(read_bytes(dir / "ml" / "results.json"));
    const auto with_chains = nlohmann::json::parse(read_bytes(dir / "full" / "results.json"));
    EXPECT_EQ(doc["settings"]["mcmc"], false);
    // The mcmc setting and the posterior note are written only when there are no chains, so the
    // results of an ordinary run do not carry them.
    EXPECT_FALSE(with_chains["settings"].contains("mcmc"));
    EXPECT_THAT(doc["summary"]["posterior"].get<std::string>(), HasSubstr("none computed"));
    EXPECT_FALSE(with_chains["summary"].contains("posterior"));
    EXPECT_FALSE(doc["matrices"].contains("median") || doc["matrices"].contains("mean"));
    EXPECT_EQ(doc["matrices"]["ml"], with_chains["matrices"]["ml"]);
    EXPECT_EQ(doc["eigenvalues"]["matrix"], "ml");
    // Both files list the same pairs in the same order, so one index serves for both.
    for (std::size_t p = 0; p < doc["pairs"].size(); ++p) {
        const auto& pair = doc["pairs"][p];
        EXPECT_TRUE(pair["rho"].is_null() && pair["converged"].is_null() && pair["worst_rhat"].is_null()) << p;
        EXPECT_EQ(pair["ml"], with_chains["pairs"][p]["ml"]) << p;
        if (pair["status"] == "done") {
            EXPECT_EQ(pair["sampler"], "none");
        }
    }
    EXPECT_EQ(doc["summary"]["not_converged"].size(), 0u);

    // Without the ML there would be nothing to estimate.
    const Result both = run(with(common, {"-o", "none", "--ml-only", "--no-ml"}));
    EXPECT_EQ(both.status, 2);
    EXPECT_THAT(both.err, HasSubstr("excludes"));
    EXPECT_FALSE(fs::exists(dir / "none"));
}


// SIGKILL cannot be caught, so the program gets no chance to tidy up: what --resume finds is what
// the journal held at that moment.
TEST_F(MatrixCli, RunKilledMidwayResumesToTheSameBytes)
{
    questionnaire("items.csv");
    const std::vector<std::string> common = {"items.csv", "--id-column", "id", "-q"};
    const Result full = run(with(common, {"-o", "full", "--threads", "2"}));
    ASSERT_EQ(full.status, 0) << full.err;

    // One pair at a time, killed once two pairs are in the journal.
    const pid_t pid = start(with(common, {"-o", "cut", "--threads", "1"}));
    // The limit keeps the test from hanging if the program never writes a record. steady_clock is
    // used because it does not jump when the system's time is set.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (journal_records(dir / "cut" / "journal.txt") < 2 && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    // finish() also waits for the process to end, so no record can be added after it. The status
    // of -1 tells a run ended by the signal from one that came to its own end.
    EXPECT_EQ(finish(pid).status, -1) << "the run ended before it was killed";
    // Read only after the process is gone; the count from the waiting loop may be out of date, and
    // the resumed run has to report this number exactly.
    const int kept = journal_records(dir / "cut" / "journal.txt");
    ASSERT_GE(kept, 2);
    ASSERT_LT(kept, 28) << "killed too late to show anything";
    for (const std::string& f : kOutputs) {
        EXPECT_FALSE(fs::exists(dir / "cut" / f)) << f << " was written before the end";
    }

    // Leaves out -q, unlike the other runs here, because the count of pairs taken from the journal
    // is read from stderr. The threads differ from the interrupted run's, which must not matter.
    const Result resumed = run({"items.csv", "--id-column", "id", "-o", "cut", "--threads", "2", "--resume"});
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_THAT(resumed.err, HasSubstr("28 pairs (" + std::to_string(kept) + " in the journal)"));
    for (const std::string& f : kOutputs) {
        EXPECT_EQ(read_bytes(dir / "full" / f), read_bytes(dir / "cut" / f)) << f;
    }
    // 28 records and no more: the pairs kept were not computed and added a second time.
    EXPECT_EQ(journal_records(dir / "cut" / "journal.txt"), 28);

    // Resumed once more, nothing is left to compute and nothing changes.
    const Result again = run(with(common, {"-o", "cut", "--resume"}));
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(journal_records(dir / "cut" / "journal.txt"), 28);
    for (const std::string& f : kOutputs) {
        EXPECT_EQ(read_bytes(dir / "full" / f), read_bytes(dir / "cut" / f)) << f;
    }
}

// The disk fills up during the run: the journal write that fails partway is
// cut away, the program stops with status 3 (a file could not be written)
// naming the journal, the journal holds the pairs finished before, byte for
// byte, and --resume with room again ends as a run never stopped.
TEST_F(MatrixCli, JournalWriteThatFailsStopsWithStatus3AndKeepsTheJournal)
{
    questionnaire("items.csv");
    // One thread, so that the pairs are finished in the same order in both runs. The full run's
    // journal can then foretell, byte for byte, where the limited run stops.
    const std::vector<std::string> common = {"items.csv", "--id-column", "id", "--items", "Q1,Q3-Q4",
                                             "-q",        "--threads",   "1"};
    ASSERT_EQ(run(with(common, {"-o", "full"})).status, 0);
    const std::string journal = read_bytes(dir / "full" / "journal.txt");
    // The header and the first pair's record, and half the second's.
    const std::size_t first_end = journal.find('\n', journal.find('\n') + 1) + 1;
    const std::size_t second_end = journal.find('\n', first_end) + 1;
    ASSERT_LT(second_end, journal.size()) << "expected three pairs";
    Result cut;
    {
        // Halfway between the two ends lies inside the second record: the header and first record
        // fit, and the second write runs into the limit. The limit lasts for this block only, so
        // the resumed run has room again.
        const test_files::FileSizeLimit limit((first_end + second_end) / 2);
        cut = run(with(common, {"-o", "cut"}));
    }
    EXPECT_EQ(cut.status, 3) << cut.err;
    EXPECT_THAT(cut.err, HasSubstr("cannot write to the journal cut/journal.txt: File too large"));
    // The half record must be gone, not left as a torn end: the file stops exactly after the first
    // pair.
    EXPECT_EQ(read_bytes(dir / "cut" / "journal.txt"), journal.substr(0, first_end));

    const Result resumed = run(with(common, {"-o", "cut", "--resume"}));
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    for (const std::string& f : kOutputs) {
        EXPECT_EQ(read_bytes(dir / "full" / f), read_bytes(dir / "cut" / f)) << f;
    }
}

TEST_F(MatrixCli, ResumeRefusesAJournalOfOtherDataOrSettings)
{
    questionnaire("items.csv");
    const std::vector<std::string> common = {"items.csv", "--id-column", "id", "--items", "Q1,Q3-Q4", "-q"};
    ASSERT_EQ(run(with(common, {"-o", "out"})).status, 0);
    // Both files are kept in memory, since a refused run must leave the folder as it was, not only
    // end with an error.
    const std::string journal = read_bytes(dir / "out" / "journal.txt");
    const std::string matrix = read_bytes(dir / "out" / "matrix.csv");

    struct Change {
        const char* name;
        std::vector<std::string> args;
    };
    const std::vector<std::string> resume = {"-o", "out", "--resume", "-q"};
    // Each entry differs from the first run in one thing that bears on the results. The last two
    // write their arguments out in full, because they alter what common already holds.
    const std::vector<Change> changes = {
        {"no ML", with(with(common, resume), {"--no-ml"})},
        {"ML only", with(with(common, resume), {"--ml-only"})},
        {"other cells", with(with(common, resume), {"--cells", "quadrature"})},
        {"missing codes", with(with(common, resume), {"--missing", "-9"})},
        {"other items", {"items.csv", "--id-column", "id", "--items", "Q1,Q3-Q5", "-o", "out", "--resume"}},
        {"no id column", {"items.csv", "--items", "Q1,Q3-Q4", "-o", "out", "--resume"}},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        const Result r = run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_THAT(r.err, HasSubstr("was made from different data or settings"));
        EXPECT_THAT(r.err, HasSubstr("remove it or use another folder"));
        // Checked after each case, so that a change made by one refused run is reported under that
        // case's name.
        EXPECT_EQ(read_bytes(dir / "out" / "journal.txt"), journal);
        EXPECT_EQ(read_bytes(dir / "out" / "matrix.csv"), matrix);
    }

    // The data changed by one byte at the end.
    write_bytes(dir / "items.csv", read_bytes(dir / "items.csv") + "\n");
    const Result edited = run(with(common, resume));
    EXPECT_EQ(edited.status, 2);
    EXPECT_THAT(edited.err, HasSubstr("was made from different data or settings"));

    // The threads change no bit, so they may differ.
    write_bytes(dir / "items.csv", read_bytes(dir / "items.csv").substr(0, read_bytes(dir / "items.csv").size() - 1));
    const Result threads = run({"items.csv", "--id-column", "id", "--items", "Q1,Q3-Q4", "-o", "out", "--resume",
                                "--threads", "1"});
    EXPECT_EQ(threads.status, 0) << threads.err;
    EXPECT_THAT(threads.err, HasSubstr("3 pairs (3 in the journal)"));
    EXPECT_EQ(read_bytes(dir / "out" / "matrix.csv"), matrix);
}

TEST_F(MatrixCli, ResumeWithATornJournalOrNoneComputesWhatIsMissing)
{
    questionnaire("items.csv");
    const std::vector<std::string> args = {"items.csv", "--id-column", "id", "--items", "Q1,Q3-Q4", "-o", "out",
                                           "--resume"};
    // With --resume and no journal the run starts from nothing and says so, which is why the same
    // arguments serve for all the runs in this test.
    const Result fresh = run(args);
    ASSERT_EQ(fresh.status, 0) << fresh.err;
    EXPECT_THAT(fresh.err, HasSubstr("no journal at"));
    const std::string matrix = read_bytes(dir / "out" / "matrix.csv");

    // A power cut during the last record's write.
    const std::string journal = read_bytes(dir / "out" / "journal.txt");
    // Cutting 25 bytes takes away the line end and part of the last of three records, so two whole
    // ones remain.
    write_bytes(dir / "out" / "journal.txt", journal.substr(0, journal.size() - 25));
    // Removed so that the comparison below reads a matrix the resumed run wrote, not the one left
    // by the first run.
    fs::remove(dir / "out" / "matrix.csv");
    const Result torn = run(args);
    ASSERT_EQ(torn.status, 0) << torn.err;
    EXPECT_THAT(torn.err, HasSubstr("last record"));
    EXPECT_THAT(torn.err, HasSubstr("3 pairs (2 in the journal)"));
    EXPECT_EQ(read_bytes(dir / "out" / "matrix.csv"), matrix);
    EXPECT_EQ(journal_records(dir / "out" / "journal.txt"), 3);

    // Damage before the last record is no crash: refused.
    std::string damaged = read_bytes(dir / "out" / "journal.txt");
    damaged[damaged.find('\n') + 30] ^= 0x01;
    write_bytes(dir / "out" / "journal.txt", damaged);
    const Result refused = run(args);
    EXPECT_EQ(refused.status, 2);
    EXPECT_THAT(refused.err, HasSubstr("damaged at line 2"));
}

// Hostile surroundings: a folder held or filled by another run, a stdout that
// fails, journals that are no longer as written, links to nothing. Each case
// says what the folder holds before the run, the run's exit status and
// message, and what the folder must hold after it: never a file lost or two
// runs' files side by side.

enum class Stdout { File, ClosedPipe, FullDevice };

// Declared ahead because the two types need each other: Hostile's functions take the fixture by
// reference, and the fixture is parameterized by Hostile.
class MatrixCliHostile;

struct Hostile {
    const char* name;
    // Sets the folder up after items.csv is written and before the run. It may be null, when the
    // run starts with no output folder.
    std::function<void(MatrixCliHostile&)> before;
    std::vector<std::string> extra;  // after the common arguments
    // Where the program's stdout goes; the two values other than File make its writes fail.
    Stdout out;
    int status;
    std::string says;  // on stderr
    // Gets the output folder's path, which may be a link or not exist at all. It may be null when
    // status and message are enough.
    std::function<void(const fs::path& folder)> after;
};

class MatrixCliHostile : public MatrixCli, public ::testing::WithParamInterface<Hostile> {
public:
    // The cases' functions are not members of the class, so they reach the scratch folder and the
    // program through this public part.
    fs::path out() const { return dir / "out"; }
    std::vector<std::string> common() const
    {
        return {"items.csv", "--id-column", "id", "--items", "Q1,Q3-Q4", "-o", "out"};
    }
    // An fd of -1 leaves stdout to the base class; any other is handed on for the child to write
    // to.
    Result run_here(const std::vector<std::string>& args, int fd = -1) { return run(args, fd); }

    polychoric::io::FolderLock held;  // by "another run", for as long as the case runs
};

const std::vector<std::string> kNoMlOutputs = {"matrix.csv", "pairs.csv", "results.json", "matrix_mean.csv",
                                               "heatmap.png"};

// matrix_ml.csv is checked both ways: it must be there with the ML and must be absent without it,
// so a file left over from another run is noticed. fs::file_size throws if an output is missing,
// which fails the test as well.
void expect_outputs(const fs::path& folder, bool ml)
{
    for (const std::string& f : kNoMlOutputs) {
        EXPECT_GT(fs::file_size(folder / f), 10u) << f;
    }
    EXPECT_EQ(fs::exists(folder / "matrix_ml.csv"), ml);
}

void expect_nothing_written(const fs::path& folder)
{
    EXPECT_FALSE(fs::exists(folder / "journal.txt"));
    for (const std::string& f : kOutputs) {
        EXPECT_FALSE(fs::exists(folder / f)) << f;
    }
}

// A well-formed header with a made-up fingerprint and no records: it can be read, but matches no
// run here, and the refusal has to quote the fingerprint.
const std::string kOtherJournal = "polychoric-journal 1 0123456789abcdef\n";

// Two files under names the program uses and one that it never writes, so a case can tell what
// --replace removes from what it must leave alone.
void another_runs_files(MatrixCliHostile& t)
{
    fs::create_directories(t.out());
    write_bytes(t.out() / "journal.txt", kOtherJournal);
    write_bytes(t.out() / "matrix_ml.csv", "8x8 of another run");
    write_bytes(t.out() / "notes.txt", "the user's own");
}

// A file of the user's beside the output folder, for links to point at.
const std::string kPrecious = "the user's own, not to be overwritten";

void precious(MatrixCliHostile& t)
{
    fs::create_directories(t.out());
    write_bytes(t.out().parent_path() / "precious.txt", kPrecious);
}

// Returns the check as a function, with the name copied into it, because it runs long after this
// call has returned.
std::function<void(const fs::path&)> expect_precious_and_the_link(const std::string& name)
{
    return [name](const fs::path& f) {
        EXPECT_EQ(read_bytes(f.parent_path() / "precious.txt"), kPrecious);
        EXPECT_TRUE(fs::is_symlink(f / name));
        // fs::exists follows links, so a matrix.csv that is itself the planted link would count as
        // present; only a real file under that name shows that a matrix was written.
        EXPECT_FALSE(fs::exists(f / "matrix.csv") && !fs::is_symlink(f / "matrix.csv")) << "the run went on";
    };
}

void journal_of(MatrixCliHostile& t, const std::string& bytes)
{
    fs::create_directories(t.out());
    write_bytes(t.out() / "journal.txt", bytes);
}

TEST_P(MatrixCliHostile, RefusedOrDoneWithNothingLost)
{
    const Hostile& c = GetParam();
    // Comes before c.before, because one case already runs the program there and needs the input.
    questionnaire("items.csv");
    if (c.before) {
        c.before(*this);
    }
    int fd = -1;
    int ends[2] = {-1, -1};
    if (c.out == Stdout::FullDevice) {
        // On Linux each write to /dev/full fails with "No space left on device", which stands in
        // for a full disk without filling one.
        fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            GTEST_SKIP() << "no /dev/full";
        }
    } else if (c.out == Stdout::ClosedPipe) {
        // Writing to a pipe without a reader raises SIGPIPE, which by default ends a process
        // silently. The case expects status 3 and "Broken pipe", so the program has to outlive the
        // signal and report the error.
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        close(ends[0]);  // the reader is gone before a byte is written
        fd = ends[1];
    }
    std::vector<std::string> args = common();
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const Result r = run_here(args, fd);
    // This process's own copy of the descriptor; the child has ended by now, so nothing needs it.
    if (fd >= 0) {
        close(fd);
    }
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.says));
    if (c.after) {
        c.after(out());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MatrixCliHostile,
    ::testing::Values(
        Hostile{"FolderHeldByAnotherRun",
                [](MatrixCliHostile& t) {
                    fs::create_directories(t.out());
                    // Held in the fixture, as a local lock would be gone when this function
                    // returns. The text stands for the other run's description, and the refusal
                    // must quote it back.
                    t.held = polychoric::io::FolderLock::take(t.out().string(), ".polychoric-matrix.lock",
                                                              "pid 4242 on elsewhere: polychoric-matrix j8.csv -o out");
                },
                {},
                Stdout::File,
                2,
                "out: the output folder is in use by another run (pid 4242 on elsewhere: polychoric-matrix j8.csv "
                "-o out, as out/.polychoric-matrix.lock says); wait for it to end or use another folder",
                expect_nothing_written},
        Hostile{"StdoutAClosedPipe",
                nullptr,
                {},
                Stdout::ClosedPipe,
                3,
                "standard output could not be written (Broken pipe); every output in out was saved",
                [](const fs::path& f) { expect_outputs(f, true); }},
        Hostile{"StdoutAFullDevice",
                nullptr,
                {},
                Stdout::FullDevice,
                3,
                "standard output could not be written (No space left on device); every output in out was saved",
                [](const fs::path& f) { expect_outputs(f, true); }},
        Hostile{"AnotherRunsJournalAndOutputs",
                another_runs_files,
                {"--no-ml"},
                Stdout::File,
                2,
                "out: the output folder holds another run's files (journal.txt, matrix_ml.csv): the journal "
                "out/journal.txt was made from different data or settings (its fingerprint 0123456789abcdef, this "
                "run's ",
                [](const fs::path& f) {
                    // The refused run may neither add to nor remove from the other run's files, so
                    // both are compared by content.
                    EXPECT_EQ(read_bytes(f / "journal.txt"), kOtherJournal);
                    EXPECT_EQ(read_bytes(f / "matrix_ml.csv"), "8x8 of another run");
                    EXPECT_FALSE(fs::exists(f / "matrix.csv"));
                }},
        Hostile{"ReplaceRemovesTheOtherRunsFilesOnly",
                another_runs_files,
                {"--no-ml", "--replace"},
                Stdout::File,
                0,
                "note: removed the earlier run's journal.txt, matrix_ml.csv from out (--replace)",
                [](const fs::path& f) {
                    expect_outputs(f, false);
                    EXPECT_EQ(read_bytes(f / "notes.txt"), "the user's own");
                    // The journal now opens with a header of this run's own, so the old one was
                    // replaced and not added to.
                    EXPECT_NE(read_bytes(f / "journal.txt").substr(0, kOtherJournal.size()), kOtherJournal);
                }},
        Hostile{"OutputsWithoutAJournal",
                [](MatrixCliHostile& t) {
                    fs::create_directories(t.out());
                    write_bytes(t.out() / "matrix.csv", "x");
                },
                {},
                Stdout::File,
                2,
                "holds another run's files (matrix.csv): no journal says which run made them; give --replace",
                [](const fs::path& f) {
                    EXPECT_EQ(read_bytes(f / "matrix.csv"), "x");
                    EXPECT_FALSE(fs::exists(f / "journal.txt"));
                }},
        Hostile{"ResumeWithOutputsWithoutAJournal",
                [](MatrixCliHostile& t) {
                    fs::create_directories(t.out());
                    write_bytes(t.out() / "matrix.csv", "x");
                },
                {"--resume"},
                Stdout::File,
                2,
                "--resume has nothing to go on from",
                [](const fs::path& f) { EXPECT_EQ(read_bytes(f / "matrix.csv"), "x"); }},
        Hostile{"TheSameRunAgainReplacesItsOwnFiles",
                [](MatrixCliHostile& t) {
                    // The first run uses the same arguments as the one under test, so the
                    // journal's fingerprint matches and the outputs may be replaced without
                    // --replace.
                    std::vector<std::string> args = t.common();
                    args.push_back("-q");
                    ASSERT_EQ(t.run_here(args).status, 0);
                },
                {"-q"},
                Stdout::File,
                0,
                "",
                [](const fs::path& f) { expect_outputs(f, true); }},
        Hostile{"ReplaceAndResumeTogether",
                nullptr,
                {"--replace", "--resume"},
                Stdout::File,
                2,
                "excludes",
                [](const fs::path& f) { EXPECT_FALSE(fs::exists(f)); }},
        Hostile{"JournalWithWindowsLineEnds",
                [](MatrixCliHostile& t) { journal_of(t, "polychoric-journal 1 0123456789abcdef\r\n"); },
                {"--resume"},
                Stdout::File,
                2,
                "the journal out/journal.txt has Windows line ends (CR LF), put in by a copy or an editor",
                [](const fs::path& f) { EXPECT_FALSE(fs::exists(f / "matrix.csv")); }},
        Hostile{"JournalCutInItsHeader",
                [](MatrixCliHostile& t) { journal_of(t, "polychoric-jour"); },
                {"--resume"},
                Stdout::File,
                2,
                "the journal out/journal.txt ends inside its first line (15 bytes, no line end): it was cut short",
                [](const fs::path& f) { EXPECT_EQ(read_bytes(f / "journal.txt"), "polychoric-jour"); }},
        Hostile{"EmptyJournal",
                [](MatrixCliHostile& t) { journal_of(t, ""); },
                {"--resume"},
                Stdout::File,
                2,
                "the journal out/journal.txt is empty",
                nullptr},
        Hostile{"FolderALinkToNothing",
                [](MatrixCliHostile& t) { fs::create_directory_symlink("missing", t.out()); },
                {},
                Stdout::File,
                2,
                "out: is a symbolic link to missing, which does not exist; make that folder, or give another",
                [](const fs::path& f) {
                    // is_symlink looks at the link itself, where fs::exists would follow it and
                    // report nothing there.
                    EXPECT_TRUE(fs::is_symlink(f));
                    EXPECT_FALSE(fs::exists(f.parent_path() / "missing"));
                }},
        Hostile{"OutputALinkToNothing",
                [](MatrixCliHostile& t) {
                    fs::create_directories(t.out());
                    // A relative target is resolved from the folder that holds the link, so
                    // ../nowhere.csv lies beside out, where the check below looks for it.
                    fs::create_symlink("../nowhere.csv", t.out() / "matrix.csv");
                },
                {},
                Stdout::File,
                2,
                "out/matrix.csv: is a symbolic link to ../nowhere.csv, which does not exist; nothing is written "
                "through it",
                [](const fs::path& f) {
                    EXPECT_TRUE(fs::is_symlink(f / "matrix.csv"));
                    EXPECT_FALSE(fs::exists(f.parent_path() / "nowhere.csv"));
                    // No journal either, so the link was found before any pair was computed.
                    EXPECT_FALSE(fs::exists(f / "journal.txt"));
                }},
        // A link to a file of the user's under an output's name: the run
        // wrote the matrix through it, over the file.
        Hostile{"OutputALinkToAFile",
                [](MatrixCliHostile& t) {
                    precious(t);
                    fs::create_symlink("../precious.txt", t.out() / "matrix.csv");
                },
                {},
                Stdout::File,
                2,
                "out/matrix.csv: is a symbolic link to ../precious.txt; nothing is written through it, and no link is "
                "left under this program's own names: remove it, or give another output folder",
                expect_precious_and_the_link("matrix.csv")},
        // After --no-ml --replace, a linked matrix_ml.csv stood beside the new
        // result, as if it were this run's.
        Hostile{"LinkedMlMatrixBesideANoMlRun",
                [](MatrixCliHostile& t) {
                    another_runs_files(t);
                    precious(t);
                    // The plain file has to go first: create_symlink fails when the name is
                    // already taken.
                    fs::remove(t.out() / "matrix_ml.csv");
                    fs::create_symlink("../precious.txt", t.out() / "matrix_ml.csv");
                },
                {"--no-ml", "--replace"},
                Stdout::File,
                2,
                "out/matrix_ml.csv: is a symbolic link to ../precious.txt; nothing is written through it",
                [](const fs::path& f) {
                    // The outer call builds the check for this name and the second pair of
                    // brackets runs it on the folder.
                    expect_precious_and_the_link("matrix_ml.csv")(f);
                    EXPECT_EQ(read_bytes(f / "journal.txt"), kOtherJournal);  // nothing removed either
                }},
        Hostile{"JournalALinkToAFile",
                [](MatrixCliHostile& t) {
                    precious(t);
                    fs::create_symlink("../precious.txt", t.out() / "journal.txt");
                },
                {"--resume"},
                Stdout::File,
                2,
                "out/journal.txt: is a symbolic link to ../precious.txt; nothing is written through it",
                expect_precious_and_the_link("journal.txt")},
        // A folder under an output's name: found before the pairs ran, not
        // when the last output could not be saved.
        Hostile{"HeatmapAFolder",
                [](MatrixCliHostile& t) { fs::create_directories(t.out() / "heatmap.png"); },
                {},
                Stdout::File,
                2,
                "out/heatmap.png: is a folder, where this program writes a file of that name",
                [](const fs::path& f) {
                    EXPECT_TRUE(fs::is_directory(f / "heatmap.png"));
                    EXPECT_FALSE(fs::exists(f / "journal.txt"));
                }}),
    [](const auto& info) { return std::string(info.param.name); });

// A run in progress holds its folder: a second run into it is refused and
// told who holds it; SIGINT and SIGTERM end the run with one line that says
// what the journal keeps, and the run goes on from there with --resume.
TEST_F(MatrixCli, RunInProgressHoldsItsFolderAndStopsWithANotice)
{
    questionnaire("items.csv");
    const std::vector<std::string> args = {"items.csv", "--id-column", "id", "-o", "out", "--threads", "1"};
    struct Stop {
        // The expected statuses follow the shell's custom of 128 plus the signal's number: SIGINT
        // is 2, giving 130, and SIGTERM is 15, giving 143.
        int signal;
        int status;
        // The advice differs because the second round is started with --resume already on its
        // command line, so the same command will do.
        const char* go_on;
    };
    for (const Stop& stop : {Stop{SIGINT, 130, "; run the same command with --resume to go on\n"},
                             Stop{SIGTERM, 143, "; run the same command again to go on\n"}}) {
        SCOPED_TRACE(stop.signal);
        // The second round goes on from the first one's journal, so it has to wait for one record
        // more than are there, not for the first.
        const int before = journal_records(dir / "out" / "journal.txt");
        const pid_t pid = start(stop.signal == SIGINT ? args : with(args, {"--resume"}));
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (journal_records(dir / "out" / "journal.txt") < before + 1 &&
               std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The first run is inside its lock until it is stopped: the second is
        // refused, whenever it comes.
        const std::string second = "cd '" + dir.string() + "' && '" + POLYCHORIC_MATRIX +
                                   "' items.csv --id-column id -o out --resume 2>second.err";
        const int second_status = std::system(second.c_str());
        EXPECT_TRUE(WIFEXITED(second_status) && WEXITSTATUS(second_status) == 2);
        EXPECT_THAT(read_bytes(dir / "second.err"),
                    HasSubstr("out: the output folder is in use by another run (pid " + std::to_string(pid) + " "));

        ASSERT_EQ(kill(pid, stop.signal), 0);
        int status = 0;
        // Waits here directly, because the raw status is needed to tell an exit with a number from
        // an end by the signal.
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself, without its notice";
        EXPECT_EQ(WEXITSTATUS(status), stop.status);
        // Read after the process has ended, so the number in its notice can be required to match
        // the records in the journal exactly.
        const int kept = journal_records(dir / "out" / "journal.txt");
        ASSERT_LT(kept, 28) << "the run ended before it was stopped";
        EXPECT_THAT(read_bytes(dir / "stderr"), EndsWith("polychoric-matrix: stopped: " + std::to_string(kept) +
                                                         " of 28 pairs are in " + "out/journal.txt" + stop.go_on));
        // The outputs belong to a finished run only; after a stop the folder must not look
        // complete.
        for (const std::string& f : kOutputs) {
            EXPECT_FALSE(fs::exists(dir / "out" / f)) << f;
        }
    }
    // Goes on from what two interrupted runs left behind, and also shows that the lock was given
    // up when they stopped.
    const Result resumed = run(with(args, {"--resume", "-q"}));
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    expect_outputs(dir / "out", true);
}

}  // namespace
