// Whole runs on the tables that stress everything after the chains: near-
// perfect association, empty inner categories, staircases, two observations,
// everything in one corner, sparse 10x10 tables and seeded random ones. Once
// the chains have run, the report and the JSON must be complete whatever the
// maximum-likelihood analysis and its test make of the table: what they cannot
// compute is said in the ML block, never an exception. Closed-form cells and
// short chains keep each run to a moment; the steps after the chains are the
// same as at full size.
#include "api/pair.hpp"
#include "frontend/analysis.hpp"

#include "scratch_files.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace polychoric;
using ::testing::HasSubstr;
using nlohmann::json;
using Rows = std::vector<std::vector<int>>;

using frontend::AnalysisResult;
using frontend::AnalysisSettings;
using frontend::RunStatus;

class Recorder : public frontend::ProgramUI {
public:
    std::string input, report;
    std::vector<std::string> messages, warnings, errors, draw_errors;
    bool window_fails = false;  // show_posterior throws after one drawing

    std::optional<std::string> choose_input_file() override { return input; }
    std::optional<std::string> choose_report_file() override { return report; }
    void message(const std::string& t) override { messages.push_back(t); }
    void warning(const std::string& t) override { warnings.push_back(t); }
    void error(const std::string& t) override { errors.push_back(t); }
    std::unique_ptr<MyMCMC::ProgressDisplay> progress_display(int) override
    {
        return std::make_unique<MyMCMC::NullProgress>();
    }
    void show_posterior(PosteriorSession& session) override
    {
        if (!session.draw("0.005")) {
            draw_errors.push_back(session.error());
        }
        if (window_fails) {
            throw std::runtime_error("the window could not be painted");
        }
    }
};

// A data file of the usual layout holding the table (row k is code k+1 of X).
std::string data_file(const Rows& rows)
{
    std::string text = "extreme table\r\n/\r\n" + std::to_string(rows.size()) + " " +
                       std::to_string(rows.front().size()) + "\r\n/\r\nNo X Y\r\n/\r\n";
    int i = 1;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        for (std::size_t h = 0; h < rows[k].size(); ++h) {
            for (int n = 0; n < rows[k][h]; ++n) {
                text += std::to_string(i++) + " " + std::to_string(k + 1) + " " + std::to_string(h + 1) + "\r\n";
            }
        }
    }
    return text + "/ end\r\n";
}

Rows near_diagonal(int diagonal, bool mirrored)
{
    Rows rows(5, std::vector<int>(5, 0));
    for (int k = 0; k < 5; ++k) {
        for (int h = 0; h < 5; ++h) {
            rows[k][mirrored ? 4 - h : h] = k == h ? diagonal : (std::abs(k - h) == 1 ? 5 : 0);
        }
    }
    return rows;
}

// N observations in random cells of a Kx by Ky table, four of them placed so
// that the first and last category of both variables are observed (the data
// file reader requires that).
Rows random_table(unsigned seed, int Kx, int Ky, int N)
{
    std::mt19937 g(seed);
    auto pick = [&g](int K) { return static_cast<int>(g() % static_cast<unsigned>(K)); };
    Rows rows(static_cast<std::size_t>(Kx), std::vector<int>(static_cast<std::size_t>(Ky), 0));
    ++rows[0][pick(Ky)];
    ++rows[Kx - 1][pick(Ky)];
    ++rows[pick(Kx)][0];
    ++rows[pick(Kx)][Ky - 1];
    for (int i = 4; i < N; ++i) {
        ++rows[pick(Kx)][pick(Ky)];
    }
    return rows;
}

struct Case {
    std::string name;
    Rows rows;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::vector<Case> cases()
{
    std::vector<Case> out;
    for (int d = 85; d <= 98; ++d) {
        out.push_back({"diagonal" + std::to_string(d), near_diagonal(d, false)});
        out.push_back({"mirrored" + std::to_string(d), near_diagonal(d, true)});
    }
    out.push_back({"one_filled_row", {{7, 9, 4}, {0, 0, 0}, {0, 0, 1}}});
    out.push_back({"one_filled_column", {{6, 0, 0, 1}, {8, 0, 0, 0}, {5, 0, 0, 0}}});
    out.push_back({"staircase_4x4", {{5, 2, 0, 0}, {0, 3, 4, 0}, {0, 0, 6, 1}, {0, 0, 0, 7}}});
    out.push_back({"falling_staircase_3x5", {{0, 0, 0, 3, 4}, {0, 2, 5, 0, 0}, {6, 0, 0, 0, 0}}});
    out.push_back({"n2_diagonal_2x2", {{1, 0}, {0, 1}}});
    out.push_back({"n2_antidiagonal_3x3", {{0, 0, 1}, {0, 0, 0}, {1, 0, 0}}});
    out.push_back({"one_corner_4x4", {{300, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 1}}});
    out.push_back({"one_corner_and_a_stray", {{300, 0, 1}, {0, 0, 0}, {1, 0, 0}}});
    for (unsigned seed = 1; seed <= 4; ++seed) {
        out.push_back({"sparse10x10_n30_seed" + std::to_string(seed), random_table(seed, 10, 10, 30)});
    }
    for (unsigned seed = 1; seed <= 8; ++seed) {
        std::mt19937 g(100 + seed);
        const int Kx = 2 + static_cast<int>(g() % 6);
        const int Ky = 2 + static_cast<int>(g() % 6);
        const int N = 4 + static_cast<int>(g() % 300);
        out.push_back({"random_seed" + std::to_string(seed), random_table(200 + seed, Kx, Ky, N)});
    }
    return out;
}

class RunFixture : public test_files::ScratchDir {
protected:
    static AnalysisSettings quick()
    {
        AnalysisSettings s;
        s.run.cells = api::CellMethod::ClosedForm;
        s.run.adaptive_iterations = 100;
        s.run.iterations = 100;
        s.run.max_adaptive_trials = 3;
        s.run.threads = 1;
        return s;
    }
    Recorder recorder(const Rows& rows)
    {
        test_files::write_bytes(dir / "data.txt", data_file(rows));
        Recorder ui;
        ui.input = (dir / "data.txt").string();
        ui.report = (dir / "report.txt").string();
        return ui;
    }
};

class ExtremeRun : public RunFixture, public ::testing::WithParamInterface<Case> {};

TEST_P(ExtremeRun, ReportAndJsonAreComplete)
{
    const Rows& rows = GetParam().rows;
    Recorder ui = recorder(rows);
    const AnalysisSettings settings = quick();
    AnalysisResult r;
    ASSERT_NO_THROW(r = frontend::run_analysis(ui, settings));
    ASSERT_EQ(r.status, RunStatus::Completed) << (ui.errors.empty() ? "" : ui.errors[0]);
    EXPECT_TRUE(ui.errors.empty());
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_THAT(ui.messages[0], HasSubstr("report.txt was saved."));

    // The report: every summary block and the drawing.
    const std::string report = test_files::read_bytes(dir / "report.txt");
    const int Kx = static_cast<int>(rows.size());
    const int Ky = static_cast<int>(rows.front().size());
    EXPECT_THAT(report, HasSubstr("rho...\r\n"));
    EXPECT_THAT(report, HasSubstr("Cx[" + std::to_string(Kx - 2) + "]...\r\n"));
    EXPECT_THAT(report, HasSubstr("Cy[" + std::to_string(Ky - 2) + "]...\r\n"));
    ASSERT_TRUE(ui.draw_errors.empty()) << ui.draw_errors[0];
    EXPECT_THAT(report, HasSubstr("GraphRho was called with kw = 0.005\r\nRho_MAP = "));

    // The JSON: whole, and the ML block says what it could not compute.
    json j;
    ASSERT_TRUE(r.pair.has_value());
    ASSERT_NO_THROW(j = json::parse(api::pair_json(*r.pair, r.source())));
    EXPECT_EQ(j["parameters"].size(), static_cast<std::size_t>(Kx + Ky - 1));
    EXPECT_EQ(j["drawings"].size(), 1u);
    const json& ml = j["ml"];
    ASSERT_TRUE(ml.is_object());
    EXPECT_NE(ml["status"], "failed") << ml["message"];
    EXPECT_FALSE(ml["message"].get<std::string>().empty());
    const json& test = ml["test"];
    if (test.is_null()) {
        EXPECT_TRUE(ml["test_message"].is_string());
    } else {
        EXPECT_GT(test["df"].get<int>(), 0);
        bool whole = true;
        for (const char* f : {"G2", "X2", "p_G2", "p_X2"}) {
            whole = whole && test[f].is_number();
        }
        EXPECT_EQ(whole, ml["test_message"].is_null()) << ml["test_message"];
    }
    if (ml["status"] != "converged") {
        EXPECT_TRUE(ml["rho"].is_null());
    }
}

INSTANTIATE_TEST_SUITE_P(Tables, ExtremeRun, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

// A posterior window that fails costs its drawings, not the report: the run
// completes with a warning, the report holds everything up to the failure.
TEST_F(RunFixture, FailingPosteriorWindowStillSavesTheReport)
{
    Recorder ui = recorder(near_diagonal(90, false));
    ui.window_fails = true;
    test_files::write_bytes(dir / "report.txt", "an earlier report");
    const AnalysisResult r = frontend::run_analysis(ui, quick());
    ASSERT_EQ(r.status, RunStatus::Completed);
    // (and the short adaptive stage's warning that it did not settle)
    EXPECT_THAT(ui.warnings, ::testing::Contains(
                                 "The posterior could not be shown: the window could not be painted\nThe report keeps "
                                 "the drawings made before."));
    ASSERT_EQ(r.drawings.size(), 1u);
    const std::string report = test_files::read_bytes(dir / "report.txt");
    EXPECT_THAT(report, HasSubstr("Cy[3]...\r\n"));
    EXPECT_THAT(report, HasSubstr("GraphRho was called with kw = 0.005\r\n"));
    ASSERT_TRUE(r.pair.has_value());
    EXPECT_EQ(r.pair->ml.status, "converged");
}

// The single cell is refused as input, before any chain: said, nothing written.
TEST_F(RunFixture, EverythingInOneCellIsRefusedWithItsReason)
{
    Recorder ui = recorder({{40, 0}, {0, 0}});
    const AnalysisResult r = frontend::run_analysis(ui, quick());
    EXPECT_EQ(r.status, RunStatus::Unusable);
    ASSERT_EQ(ui.errors.size(), 1u);
    EXPECT_THAT(ui.errors[0], HasSubstr("every observation has the same code"));
    EXPECT_FALSE(fs::exists(dir / "report.txt"));
}

}  // namespace
