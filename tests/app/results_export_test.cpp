#include "app/results_export.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/analysis_run.hpp"
#include "app/data_file.hpp"
#include "app/posterior_session.hpp"

namespace {

namespace fs = std::filesystem;
using namespace polychoric;
using ::testing::HasSubstr;

// One small whole run shared by the tests of this file.
class ExportTest : public ::testing::Test {
protected:
    static inline RunResult result;
    static inline RunSettings settings;

    static void SetUpTestSuite()
    {
        const fs::path dir = fs::temp_directory_path() / ("results_export_test_" + std::to_string(getpid()));
        fs::create_directories(dir);
        std::string text = "/\r\n3 4\r\n/\r\nNo A B\r\n/\r\n";
        const int counts[3][4] = {{9, 5, 2, 1}, {4, 8, 6, 3}, {1, 3, 7, 10}};
        int i = 1;
        for (int k = 0; k < 3; ++k) {
            for (int h = 0; h < 4; ++h) {
                for (int n = 0; n < counts[k][h]; ++n) {
                    text += std::to_string(i++) + " " + std::to_string(k + 1) + " " + std::to_string(h + 1) + "\r\n";
                }
            }
        }
        text += "/\r\n";
        std::ofstream(dir / "data.txt", std::ios::binary) << text;
        settings.adaptive_iterations = 300;
        settings.main_iterations = 250;
        // What the programs' run makes of the file: its codes sampled, the
        // maximum-likelihood analysis, and two drawings of the posterior.
        const std::string data = (dir / "data.txt").string();
        const DataHeader header = count_pass(data);
        ReportWriter report;
        DataCodes codes = read_pass(data, header, report);
        result = run_input(header.Kx, header.Ky, std::move(codes.X), std::move(codes.Y));
        result.input_path = data;
        result.report_path = (dir / "report.txt").string();
        result.x_name = header.xName;
        result.y_name = header.yName;
        QuietRunUI quiet;
        sample_posterior(quiet, settings, result);
        result.ml = maximum_likelihood(result);
        PosteriorSession session(result.smpls_rho, report, 1);
        session.draw("0.005");
        session.draw("0.02");
        result.drawings = session.drawings();
        fs::remove_all(dir);
    }
};

TEST_F(ExportTest, DiagnosticsForEveryParameter)
{
    ASSERT_EQ(result.chains.size(), 4u);
    const auto diag = run_diagnostics(result);
    ASSERT_EQ(diag.size(), 1u + 2u + 3u);
    EXPECT_EQ(diag[0].name, "rho");
    EXPECT_EQ(diag[3].name, "Cy[0]");
    for (const auto& p : diag) {
        EXPECT_TRUE(std::isfinite(p.d.rhat)) << p.name;
        EXPECT_GT(p.d.ess_bulk, 10.0) << p.name;
        EXPECT_GT(p.d.sd, 0.0) << p.name;
    }
    // the diagnostics see the chains apart: the same draws pooled into one
    // chain give another R-hat
    const Chains one = {result.draws.pooled(0)};
    EXPECT_NE(diagnose(one).rhat, diag[0].d.rhat);
}

TEST_F(ExportTest, SummaryTableHasAHeaderAndARowPerParameter)
{
    const auto diag = run_diagnostics(result);
    const std::string table = summary_table(result, diag);
    std::istringstream in(table);
    std::string method;
    std::getline(in, method);
    EXPECT_EQ(method, "Cell probabilities by adaptive quadrature (the reference computation); 4 chains of 250 draws.");
    std::string header;
    std::getline(in, header);
    EXPECT_THAT(header, ::testing::MatchesRegex(
                            " *variable +mean +median +sd +q2\\.5 +q97\\.5 +rhat +ess_bulk +ess_tail"));
    std::string row;
    std::getline(in, row);
    EXPECT_THAT(row, ::testing::StartsWith("rho "));
    // 250 draws per chain cannot give an ESS of 400: the warning is there
    EXPECT_THAT(table, HasSubstr("Warning:"));
}

TEST_F(ExportTest, JsonHasTheDocumentedFields)
{
    const auto diag = run_diagnostics(result);
    const nlohmann::json j = nlohmann::json::parse(results_json(result, diag, settings));
    EXPECT_EQ(j["input"]["Kx"], 3);
    EXPECT_EQ(j["input"]["Ky"], 4);
    EXPECT_EQ(j["input"]["N"], 59);
    EXPECT_EQ(j["input"]["counts"][2][3], 10);
    EXPECT_TRUE(j["input"]["correlation"].is_number());
    EXPECT_TRUE(j["input"]["file"].is_string());
    EXPECT_EQ(j["settings"]["chains"], 4);
    EXPECT_EQ(j["settings"]["iterations"], 250);
    EXPECT_EQ(j["settings"]["streams"], nlohmann::json({1, 2, 3, 4}));
    EXPECT_EQ(j["settings"]["bandwidths"], nlohmann::json({0.005, 0.02}));
    EXPECT_EQ(j["adaptive"]["trials"], result.trials.size());
    EXPECT_EQ(j["adaptive"]["final_scales"]["Cx"].size(), 2u);
    ASSERT_EQ(j["chains"].size(), 4u);
    EXPECT_EQ(j["chains"][3]["stream"], 4);
    EXPECT_DOUBLE_EQ(j["chains"][1]["acceptance"]["rho"].get<double>(), result.chains[1].cnt_rho / 250.0);
    ASSERT_EQ(j["parameters"].size(), 6u);
    const auto& rho = j["parameters"][0];
    EXPECT_EQ(rho["name"], "rho");
    EXPECT_EQ(rho["mean"].get<double>(), result.summaries[0].mean);
    EXPECT_EQ(rho["ci95"][1].get<double>(), result.summaries[0].upper);
    for (const char* key : {"sd", "q1", "median", "q3", "rhat", "ess_bulk", "ess_tail", "mcse_mean"}) {
        EXPECT_TRUE(rho[key].is_number()) << key;
    }
    EXPECT_TRUE(rho["converged"].is_boolean());
    ASSERT_EQ(j["drawings"].size(), 2u);
    EXPECT_EQ(j["drawings"][1]["bandwidth"], 0.02);
    EXPECT_EQ(j["drawings"][1]["mode"].get<double>(), result.drawings[1].rho_MAP);
}

// A path is bytes: a folder named in Latin-1 or Shift-JIS is not UTF-8. The
// document is still written, each such byte as U+FFFD; the rest of the path
// is kept.
TEST_F(ExportTest, JsonTakesPathsThatAreNotUtf8)
{
    const auto diag = run_diagnostics(result);
    RunResult r = result;
    r.input_path = "/tmp/caf\xe9/\xff\xfe data.txt";
    r.report_path = "/tmp/\x83\x65\x83/report.txt";  // Shift-JIS bytes, the last one cut off
    const nlohmann::json j = nlohmann::json::parse(results_json(r, diag, settings));
    EXPECT_EQ(j["input"]["file"], "/tmp/caf\uFFFD/\uFFFD\uFFFD data.txt");
    EXPECT_THAT(j["report"].get<std::string>(), HasSubstr("\uFFFD"));
    EXPECT_THAT(j["report"].get<std::string>(), ::testing::EndsWith("/report.txt"));
    EXPECT_EQ(j["parameters"].size(), 6u);
}

TEST_F(ExportTest, CsvHoldsEveryKeptDrawInChainOrder)
{
    const std::string csv = draws_csv(result);
    std::istringstream in(csv);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "chain,iteration,rho,Cx0,Cx1,Cy0,Cy1,Cy2");
    std::vector<double> rho;
    int rows = 0;
    while (std::getline(in, line)) {
        ++rows;
        const auto first = line.find(',');
        const auto second = line.find(',', first + 1);
        if (rows == 251) {
            EXPECT_EQ(line.substr(0, second), "1,1");
        }
        rho.push_back(std::strtod(line.c_str() + second + 1, nullptr));
    }
    EXPECT_EQ(rows, 4 * 250);
    // read back, the rho column is the pooled draws, bit for bit
    std::sort(rho.begin(), rho.end());
    ASSERT_EQ(rho.size(), result.smpls_rho.size());
    EXPECT_EQ(std::memcmp(rho.data(), result.smpls_rho.data(), rho.size() * sizeof(double)), 0);
}

TEST(ExportDegenerate, ConstantChainsAreNotAvailable)
{
    // A run whose chains never moved: diagnostics are not available, which
    // the table shows as NA, the JSON as null, and the rule as a failure.
    RunResult r;
    r.Kx = 2;
    r.Ky = 2;
    r.N = 2;
    r.X = {1, 2};
    r.Y = {1, 2};
    r.draws.names = table_parameter_names(2, 2);
    for (int c = 0; c < 4; ++c) {
        ChainDraws d(3);
        for (int t = 0; t < 100; ++t) {
            d.keep(std::vector<double>{0.5, 0.1, -0.1});
        }
        r.draws.chains.push_back(d);
        ChainMoves m;
        m.cntCx = {0};
        m.cntCy = {0};
        r.chains.push_back(m);
    }
    r.summaries = {{"rho", 0.5, 0.5, 0.5, 0.5, 0.5, 0.5},
                   {"Cx[0]", 0.1, 0.1, 0.1, 0.1, 0.1, 0.1},
                   {"Cy[0]", -0.1, -0.1, -0.1, -0.1, -0.1, -0.1}};
    const auto diag = run_diagnostics(r);
    EXPECT_TRUE(std::isnan(diag[0].d.rhat));
    EXPECT_FALSE(diagnostics_pass(diag[0].d));
    const std::string table = summary_table(r, diag);
    EXPECT_THAT(table, HasSubstr("NA"));
    EXPECT_THAT(table, HasSubstr("Warning:"));
    RunSettings s;
    const nlohmann::json j = nlohmann::json::parse(results_json(r, diag, s));
    EXPECT_TRUE(j["parameters"][0]["rhat"].is_null());
    EXPECT_EQ(j["parameters"][0]["converged"], false);
}

}  // namespace
