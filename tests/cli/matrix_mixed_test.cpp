// polychoric-matrix on a mixed questionnaire (--continuous): psych's bfi
// items A1, C1, O5 beside the respondents' age and a reaction time. Every output
// says each pair's kind, Pearson's ML is the sample correlation, each
// polyserial pair's posterior median lies within a fraction of an SE of its
// ML, the bytes do not depend on the threads, and continuous columns that
// cannot be used are refused or skipped with a message that names them.
#include <cmath>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "scratch_files.hpp"

namespace {

namespace fs = std::filesystem;
using test_files::read_bytes;
using test_files::Result;
using test_files::write_bytes;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr int kRows = 900;

class MatrixMixed : public test_files::ProgramInDir {
protected:
    MatrixMixed() : ProgramInDir(POLYCHORIC_MATRIX) {}

    // id, age, A1, C1, O5, rt: the first kRows rows of bfi_age.csv; an age
    // of -9 (a missing code) in every 50th row; a reaction time that grows
    // with age, with a spread of its own, NA in every 40th row. age_field
    // replaces row 2's age.
    void questionnaire(const std::string& name, const std::string& age_field = "")
    {
        std::ifstream in(std::string(POLYCHORIC_TEST_DATA) + "/model/bfi_age.csv");
        std::string line;
        std::getline(in, line);
        std::string out = "id,age,A1,C1,O5,rt\n";
        for (int r = 0; r < kRows && std::getline(in, line); ++r) {
            std::vector<std::string> f;
            std::stringstream ss(line);
            for (std::string v; std::getline(ss, v, ',');) {
                f.push_back(v);
            }
            f.resize(4);
            if (r % 50 == 0) {
                f[0] = "-9";
            }
            if (r == 1 && !age_field.empty()) {
                f[0] = age_field;
            }
            const double age = f[0].empty() || f[0] == "-9" || (r == 1 && !age_field.empty()) ? NAN : std::stod(f[0]);
            std::string rt = "NA";
            if (r % 40 != 39) {
                std::ostringstream os;
                os << 0.4 + (std::isnan(age) ? 30.0 : age) / 80.0 + ((r * 37) % 101) / 200.0;
                rt = os.str();
            }
            out += std::to_string(r + 1) + "," + f[0] + "," + f[1] + "," + f[2] + "," + f[3] + "," + rt + "\n";
            ages.push_back(age);
            rts.push_back(rt == "NA" ? NAN : std::stod(rt));
        }
        write_bytes(dir / name, out);
    }

    std::vector<double> ages, rts;  // as the program should read them (row 2's age left out)
};

// The sample correlation of the rows where both are there, in two passes.
double sample_correlation(const std::vector<double>& x, const std::vector<double>& y)
{
    double n = 0, mx = 0, my = 0;
    for (std::size_t r = 0; r < x.size(); ++r) {
        if (!std::isnan(x[r]) && !std::isnan(y[r])) {
            n += 1;
            mx += x[r];
            my += y[r];
        }
    }
    mx /= n;
    my /= n;
    double sxx = 0, syy = 0, sxy = 0;
    for (std::size_t r = 0; r < x.size(); ++r) {
        if (!std::isnan(x[r]) && !std::isnan(y[r])) {
            sxx += (x[r] - mx) * (x[r] - mx);
            syy += (y[r] - my) * (y[r] - my);
            sxy += (x[r] - mx) * (y[r] - my);
        }
    }
    return sxy / std::sqrt(sxx * syy);
}

TEST_F(MatrixMixed, EveryOutputSaysTheKindsAndTheBytesDoNotDependOnTheThreads)
{
    questionnaire("mixed.csv");
    const std::vector<std::string> args = {"mixed.csv", "--id-column", "id", "--continuous",
                                           "rt, age",   "--missing",   "-9"};
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> a = args;
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
    const Result one = run(with({"-o", "one", "--threads", "1"}));
    ASSERT_EQ(one.status, 0) << one.err;
    const Result four = run(with({"-o", "four", "--threads", "4"}));
    ASSERT_EQ(four.status, 0) << four.err;
    for (const char* f :
         {"matrix.csv", "matrix_mean.csv", "matrix_ml.csv", "pairs.csv", "results.json", "heatmap.png"}) {
        EXPECT_EQ(read_bytes(dir / "one" / f), read_bytes(dir / "four" / f)) << f;
    }
    const std::string summary = one.out.substr(0, one.out.find((dir / "one").string()));
    EXPECT_EQ(summary, four.out.substr(0, four.out.find((dir / "four").string())));

    // 5 columns, 10 pairs: age and rt with each of 3 items, age x rt, 3 item pairs.
    EXPECT_THAT(summary, StartsWith("5 items, 900 respondents, 10 pairs: 10 estimated, 0 skipped, 0 refused.\n"
                                    "Continuous columns: age, rt. Pairs by kind: 3 polychoric, 6 polyserial, 1 "
                                    "Pearson (the kind column of pairs.csv).\n"
                                    "Sampler: independence proposals from the ML fit in 10 pairs, "));
    const std::string csv = read_bytes(dir / "one" / "pairs.csv");
    EXPECT_THAT(csv, StartsWith("\xEF\xBB\xBFpair,item_x,item_y,kind,status,N,Kx,Ky,mean,"));
    const char* kinds[] = {"polyserial", "polyserial", "polyserial", "pearson",    "polychoric",
                           "polychoric", "polyserial", "polychoric", "polyserial", "polyserial"};
    std::istringstream lines(csv);
    std::string line;
    std::getline(lines, line);
    for (const char* kind : kinds) {
        ASSERT_TRUE(std::getline(lines, line));
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string v; f.size() < 8 && std::getline(ss, v, ',');) {
            f.push_back(v);
        }
        EXPECT_EQ(f[3], kind) << line;
        EXPECT_EQ(f[4], "done") << line;
        // A continuous side has no categories.
        EXPECT_EQ(f[6].empty(), f[1] == "age" || f[1] == "rt") << line;
        EXPECT_EQ(f[7].empty(), f[2] == "age" || f[2] == "rt") << line;
    }

    const auto doc = nlohmann::json::parse(read_bytes(dir / "one" / "results.json"));
    EXPECT_EQ(doc["settings"]["continuous"], nlohmann::json::parse(R"(["age", "rt"])"));
    EXPECT_EQ(doc["summary"]["kinds"], nlohmann::json::parse(R"({"polychoric": 3, "polyserial": 6, "pearson": 1})"));
    for (const auto& item : doc["items"]) {
        const bool continuous = item["name"] == "age" || item["name"] == "rt";
        EXPECT_EQ(item["continuous"], continuous) << item["name"];
        EXPECT_EQ(item["K"], continuous ? 0 : 6) << item["name"];
    }
    int n = 0;
    for (const auto& p : doc["pairs"]) {
        const std::string kind = p["kind"];
        EXPECT_EQ(kind, kinds[n++]);
        EXPECT_TRUE(p["converged"].get<bool>()) << p["items"];
        const double ml = p["ml"]["rho"];
        const double se = p["ml"]["se"];
        if (kind == "pearson") {
            EXPECT_NEAR(ml, sample_correlation(ages, rts), 1e-14);
            EXPECT_TRUE(p["ml"]["twostep"]["rho"].is_null());
        }
        if (kind == "polyserial") {
            EXPECT_NEAR(p["rho"]["median"].get<double>(), ml, 0.2 * se) << p["items"];
            EXPECT_NEAR(p["ml"]["twostep"]["rho"].get<double>(), ml, 0.2 * se) << p["items"];
            EXPECT_EQ(p["sampler"], "independence");
            EXPECT_TRUE(p["ml"]["test"].is_null());
        }
    }
    // The missing code is missing in a continuous column too: 18 of age's 900 are -9.
    EXPECT_EQ(doc["items"][0]["answered"], kRows - kRows / 50);

    // Resumed from a journal of the first four pairs (three polyserial, the
    // Pearson one): their records read back with their kind, the same bytes.
    fs::create_directories(dir / "resumed");
    const std::string journal = read_bytes(dir / "one" / "journal.txt");
    std::size_t cut = 0;
    for (int line = 0; line < 5; ++line) {
        cut = journal.find('\n', cut) + 1;
    }
    write_bytes(dir / "resumed" / "journal.txt", journal.substr(0, cut));
    const Result resumed = run(with({"-o", "resumed", "--resume"}));
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_THAT(resumed.err, HasSubstr("(4 in the journal)"));
    for (const char* f : {"matrix.csv", "matrix_mean.csv", "pairs.csv", "results.json", "heatmap.png"}) {
        EXPECT_EQ(read_bytes(dir / "one" / f), read_bytes(dir / "resumed" / f)) << f;
    }

    // The ML alone: the same ML matrix, and the kinds still said.
    const Result ml = run(with({"-o", "ml", "--ml-only"}));
    ASSERT_EQ(ml.status, 0) << ml.err;
    EXPECT_EQ(read_bytes(dir / "ml" / "matrix_ml.csv"), read_bytes(dir / "one" / "matrix_ml.csv"));
    EXPECT_THAT(read_bytes(dir / "ml" / "pairs.csv"),
                StartsWith("\xEF\xBB\xBFpair,item_x,item_y,kind,status,N,Kx,Ky,ml_rho,"));
    EXPECT_THAT(ml.out, HasSubstr("Pairs by kind: 3 polychoric, 6 polyserial, 1 Pearson (the kind column of "
                                  "pairs.csv).\n"));
}

struct BadCase {
    const char* name;
    std::vector<std::string> args;
    std::string age_field;  // row 2's age, when set
    std::string says;
};

class MatrixMixedRefuses : public MatrixMixed, public ::testing::WithParamInterface<BadCase> {};

TEST_P(MatrixMixedRefuses, WithExitTwoAndTheMessage)
{
    const BadCase& c = GetParam();
    questionnaire("mixed.csv", c.age_field);
    std::vector<std::string> args = {"mixed.csv", "-o", "out", "--id-column", "id"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = run(args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.says));
    EXPECT_FALSE(fs::exists(dir / "out" / "pairs.csv"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MatrixMixedRefuses,
    ::testing::Values(
        BadCase{"UnknownName",
                {"--continuous", "age,agee"},
                "",
                "expected the continuous columns among the column names of the header, not found: \"agee\""},
        BadCase{"LeftOutOfTheItems",
                {"--continuous", "age,rt", "--items", "A1,C1,rt"},
                "",
                "expected the continuous columns among the items asked for, found \"age\", which the item selection "
                "leaves out"},
        BadCase{"TheIdColumn",
                {"--continuous", "id"},
                "",
                "expected continuous columns other than the identifier "
                "column \"id\""},
        BadCase{"EmptyName",
                {"--continuous", "age,"},
                "",
                "--continuous: expected item names separated by single "
                "commas"},
        BadCase{"WithSem", {"--continuous", "age", "--sem"}, "", "--sem: takes ordinal items only"},
        BadCase{"Text",
                {"--continuous", "age,rt"},
                "forty",
                "mixed.csv:3: expected a finite number for the continuous "
                "column age (or NA, or an empty field, for no answer), "
                "found \"forty\""},
        BadCase{"Infinite", {"--continuous", "age,rt"}, "Inf", "found \"Inf\""},
        BadCase{"NotANumber", {"--continuous", "age,rt"}, "nan", "found \"nan\""},
        BadCase{"Logical", {"--continuous", "age,rt"}, "TRUE", "found \"TRUE\""},
        BadCase{"DecimalComma", {"--continuous", "age,rt"}, "\"41,5\"", "found \"41,5\""}),
    [](const auto& info) { return std::string(info.param.name); });

// A continuous column of one value is skipped as a constant item is: a
// warning names it, its pairs are skipped with the reason, the rest goes on.
TEST_F(MatrixMixed, ConstantContinuousColumnIsSkipped)
{
    std::string out = "A1,C1,dose\n";
    for (int r = 0; r < 60; ++r) {
        out += std::to_string(1 + r % 5) + "," + std::to_string(1 + (r * 7 + r / 5) % 4) + "," +
               (r % 9 == 0 ? "" : "2.5") + "\n";
    }
    write_bytes(dir / "dose.csv", out);
    const Result r = run({"dose.csv", "-o", "out", "--continuous", "dose"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("warning: dose: skipped: only one distinct value (2.5) in a continuous column\n"));
    EXPECT_THAT(r.out, StartsWith("3 items (1 skipped), 60 respondents, 3 pairs: 1 estimated, 2 skipped, 0 refused.\n"
                                  "Continuous columns: dose. Pairs by kind: 1 polychoric, 2 polyserial, 0 Pearson"));
    EXPECT_THAT(read_bytes(dir / "out" / "pairs.csv"), HasSubstr("\n1,A1,dose,polyserial,skipped,"));
}

// Two continuous columns on a line have no posterior the walk can start
// from: the pair is refused with the ML's reason, the rest goes on.
TEST_F(MatrixMixed, PointsOnALineAreRefusedWithTheReason)
{
    std::string out = "a,b,q\n";
    for (int r = 0; r < 40; ++r) {
        const double a = (r % 7) + 0.5;
        out +=
            std::to_string(a) + "," + std::to_string(2 * a - 1) + "," + std::to_string(1 + (r * 5 + r / 7) % 3) + "\n";
    }
    write_bytes(dir / "line.csv", out);
    const Result r = run({"line.csv", "-o", "out", "--continuous", "a,b"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, StartsWith("3 items, 40 respondents, 3 pairs: 2 estimated, 0 skipped, 1 refused.\n"));
    EXPECT_THAT(r.err, HasSubstr("pair 0 (a, b): the run failed: no state to start the walk from: the ML fit is "
                                 "boundary (on the boundary: rho = 1 (the points lie on a rising line)) and the "
                                 "model has no two-step estimate"));
    EXPECT_THAT(read_bytes(dir / "out" / "pairs.csv"), HasSubstr("\n0,a,b,pearson,refused,40,"));
}

}  // namespace
