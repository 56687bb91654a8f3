#include "app/report.hpp"

#include "app/data_file.hpp"
#include "numerics/sort_correlation.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <utility>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

namespace {

using polychoric::PosteriorSummary;
using polychoric::ReportWriter;
using ::testing::ElementsAre;

using Lines = std::vector<std::string>;

// Indexes of the observations listed in the data section.
std::vector<int> listed_indexes(const ReportWriter& report)
{
    std::vector<int> listed;
    const Lines& lines = report.lines();
    auto it = std::find(lines.begin(), lines.end(), "Data...");
    for (++it; it != lines.end() && !it->empty(); ++it) {
        listed.push_back(std::stoi(*it));
    }
    return listed;
}

std::vector<int> range(int from, int to)  // [from, to]
{
    std::vector<int> v(static_cast<std::size_t>(to - from + 1));
    std::iota(v.begin(), v.end(), from);
    return v;
}

struct ListingCase {
    int N;
    std::vector<int> listed;
    friend void PrintTo(const ListingCase& c, std::ostream* os) { *os << "N = " << c.N; }
};

class DataListing : public ::testing::TestWithParam<ListingCase> {};

TEST_P(DataListing, FirstTenAndLastNine)
{
    const std::vector<int> codes(static_cast<std::size_t>(GetParam().N), 1);
    ReportWriter report;
    report.data_section(2, 2, "A", "B", codes, codes, 0.5);
    EXPECT_EQ(listed_indexes(report), GetParam().listed);
}

std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

INSTANTIATE_TEST_SUITE_P(Table, DataListing,
                         ::testing::Values(ListingCase{1, {0}}, ListingCase{10, range(0, 9)},
                                           ListingCase{19, range(0, 18)}, ListingCase{20, range(0, 9) + range(11, 19)},
                                           ListingCase{25, range(0, 9) + range(16, 24)},
                                           ListingCase{180, range(0, 9) + range(171, 179)}));

TEST(ReportWriter, DataSectionLines)
{
    ReportWriter report;
    const std::vector<int> X = {3, 5, 1};
    const std::vector<int> Y = {2, 4, 1};
    report.data_section(5, 4, "Q1", "Q2", X, Y, -0.38063687024636916);
    EXPECT_EQ(report.lines(), (Lines{"", "Kx = 5", "Ky = 4", "", "Variable Names... Q1, Q2", "", "Data...",
                                     "    0:     3    2", "    1:     5    4", "    2:     1    1", "",
                                     "Correlation coefficient = -0.38064"}));
}

TEST(ReportWriter, ObservationColumnsGrowRatherThanCut)
{
    std::vector<int> X(110, 1);
    std::vector<int> Y(110, 1);
    X[0] = 123456;
    Y[0] = -99999;
    ReportWriter report;
    report.data_section(2, 2, "", "", X, Y, 0.0);
    const Lines& lines = report.lines();
    EXPECT_EQ(lines[4], "Variable Names... , ");
    EXPECT_EQ(lines[7], "    0: 123456-99999");
    EXPECT_EQ(lines[7 + 10 + 4], "  105:     1    1");  // after 0-9 and 101-104

    // an index of seven digits overflows the first column
    std::vector<int> many(1000005, 2);
    ReportWriter big;
    big.data_section(2, 2, "A", "B", many, many, 0.0);
    EXPECT_EQ(big.lines()[7 + 18], "1000004:     2    2");
}

TEST(ReportWriter, DataErrorLines)
{
    ReportWriter report;
    report.data_error(1, "  7\t0 3 extra");
    report.data_error(12, "");
    EXPECT_EQ(report.lines(),
              (Lines{"Data error.1", "             <  7\t0 3 extra>", "Data error.12", "             <>"}));
}

TEST(ReportWriter, PosteriorSummaryBlocks)
{
    ReportWriter report;
    const PosteriorSummary rho{-0.41184, -0.461574, -0.413306, -0.364649, -0.540201, -0.271709};
    const PosteriorSummary cx0{-0.9, -1.0, -0.9, -0.8, -1.2, 0.0000049};
    const PosteriorSummary cy[] = {{0.1, 0.05, 0.1, 0.15, 0.0, 0.2}, {1.5, 1.25, 1.5, 1.75, 1.0, 12.3456789}};
    report.posterior_summaries(rho, {&cx0, 1}, cy);
    EXPECT_EQ(report.lines(),
              (Lines{"", "rho...", "mean = -0.41184", "Q1 = -0.46157   Med = -0.41331   Q3 = -0.36465",
                     "95% CI = [-0.54020, -0.27171]",
                     "", "Cx[0]...", "mean = -0.90000", "Q1 = -1.00000   Med = -0.90000   Q3 = -0.80000",
                     "95% CI = [-1.20000, 0.00000]",
                     "", "Cy[0]...", "mean = 0.10000", "Q1 = 0.05000   Med = 0.10000   Q3 = 0.15000",
                     "95% CI = [0.00000, 0.20000]",
                     "", "Cy[1]...", "mean = 1.50000", "Q1 = 1.25000   Med = 1.50000   Q3 = 1.75000",
                     "95% CI = [1.00000, 12.34568]"}));
}

TEST(ReportWriter, PosteriorWindowLinesOnePerDrawing)
{
    ReportWriter report;
    for (const double kw : {0.005, 0.1, 0.00001}) {
        report.posterior_bandwidth(kw);
        report.posterior_mode(-0.4102);
    }
    EXPECT_EQ(report.lines(),
              (Lines{"", "GraphRho was called with kw = 0.005", "Rho_MAP = -0.4102", "",
                     "GraphRho was called with kw = 0.1", "Rho_MAP = -0.4102", "",
                     "GraphRho was called with kw = 1E-05", "Rho_MAP = -0.4102"}));
}

TEST(ReportWriter, StoppedByTheUserClosesTheReport)
{
    using Stage = ReportWriter::Stage;
    const std::pair<Stage, const char*> cases[] = {
        {Stage::Adaptive, "The run was stopped by the user during the adaptive stage."},
        {Stage::Main, "The run was stopped by the user during the main run."},
        {Stage::AfterMain, "The run was stopped by the user after the main run."}};
    for (const auto& [stage, text] : cases) {
        ReportWriter w;
        w.opening("data.txt");
        w.stopped_by_user(stage);
        ASSERT_EQ(w.lines().size(), 4u);
        EXPECT_EQ(w.lines()[2], "");
        EXPECT_EQ(w.lines()[3], text);
    }
}

TEST(ReportWriter, BytesAreCp932WithCrLfAndNoBom)
{
    ReportWriter report;
    report.opening("C:\\データ\\満足度.txt");
    report.data_error(1, "身\u30003 1 😀");
    EXPECT_EQ(report.bytes(), "Input Data File = C:\\\x83\x66\x81\x5B\x83\x5E\\\x96\x9E\x91\xAB\x93\x78.txt\r\n"
                              "\r\n"
                              "Data error.1\r\n"
                              "             <\x90\x67\x81\x40" "3 1 ?>\r\n");
    EXPECT_EQ(ReportWriter().bytes(), "");
}

TEST(ReportWriter, LineBreakInAPathStaysOneLine)
{
    ReportWriter report;
    report.opening("/tmp/a\nb\r.txt");
    EXPECT_EQ(report.bytes(), "Input Data File = /tmp/a?b?.txt\r\n\r\n");
}

std::string file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The reference run's report, read and written by us up to the correlation,
// must match to the byte: Japanese names, mixed separators, the listing.
TEST(ReportReference, Survey4x5UpToTheCorrelation)
{
    const std::string dir = POLYCHORIC_TEST_DATA "/reference-run/";
    const std::string expected_all = file_bytes(dir + "survey_4x5.report.txt");
    const std::string last = "Correlation coefficient = -0.38064\r\n";
    const std::size_t cut = expected_all.find(last);
    ASSERT_NE(cut, std::string::npos);

    const polychoric::DataHeader h = polychoric::count_pass(dir + "survey_4x5.txt");
    EXPECT_TRUE(h.warnings.empty());
    ReportWriter report;
    // the reference program was given the bare file name
    report.opening("survey_4x5.txt");
    const polychoric::DataCodes codes = polychoric::read_pass(dir + "survey_4x5.txt", h, report);
    ASSERT_EQ(codes.errors, 0);
    report.data_section(h.Kx, h.Ky, h.xName, h.yName, codes.X, codes.Y,
                        cmmn::CalcCor(codes.X.data(), codes.Y.data(), h.N));
    EXPECT_EQ(report.bytes(), expected_all.substr(0, cut + last.size()));
}

}  // namespace
