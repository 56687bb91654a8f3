// The repair of a posterior-median matrix that is not positive definite, from
// hand-made records: the file beside the raw matrix, what the summary and
// results.json say of it, the weights by posterior sd, the floor, pairs
// without an estimate, and the same bytes from records read back.
#include "matrix/matrix_repair.hpp"

#include <cmath>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "matrix/matrix_outputs.hpp"
#include "numerics/cholesky.hpp"

namespace {

using namespace polychoric::matrix;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Fixture {
    ItemsTable table;
    std::vector<PairRecord> records;
};

// Items named A, B, ... with every pair done: medians and sds row by row
// over the upper triangle (pair order). NaN median: the pair is skipped.
Fixture items(int m, const std::vector<double>& medians, const std::vector<double>& sds)
{
    Fixture f;
    f.table.respondents = 100;
    for (int k = 0; k < m; ++k) {
        Item item;
        item.name = std::string(1, static_cast<char>('A' + k));
        item.column = k;
        item.codes = {1, 2, 3};
        item.answered = 100;
        f.table.items.push_back(item);
    }
    int p = 0;
    for (int i = 0; i < m; ++i) {
        for (int j = i + 1; j < m; ++j, ++p) {
            PairRecord r;
            r.index = p;
            r.i = i;
            r.j = j;
            r.x_name = f.table.items[static_cast<std::size_t>(i)].name;
            r.y_name = f.table.items[static_cast<std::size_t>(j)].name;
            r.N = 100;
            const double med = medians[static_cast<std::size_t>(p)];
            if (std::isnan(med)) {
                r.status = PairStatus::Skipped;
                r.reason = "too few joint answers";
            } else {
                r.status = PairStatus::Done;
                r.Kx = r.Ky = 3;
                r.median = med;
                r.mean = med;
                r.sd = sds[static_cast<std::size_t>(p)];
                r.q025 = med - 0.1;
                r.q975 = med + 0.1;
                r.rhat = 1.001;
                r.ess_bulk = r.ess_tail = 3000;
                r.converged = true;
                r.tuning_settled = true;
                r.ml_status = "converged";
                r.ml_rho = med;
            }
            f.records.push_back(r);
        }
    }
    return f;
}

// Pairwise values no joint distribution has (eigenvalue -0.8); the pair of A
// and C the least known.
Fixture not_positive_definite() { return items(3, {0.9, 0.9, -0.9}, {0.05, 0.2, 0.05}); }

// X - (floor - 1e-9) I positive definite: every eigenvalue of X above floor - 1e-9.
bool eigenvalues_at_least(const std::vector<std::vector<double>>& x, double floor)
{
    const int n = static_cast<int>(x.size());
    std::vector<double> m;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            m.push_back(x[i][j] - (i == j ? floor - 1e-9 : 0.0));
        }
    }
    return cmmn::cholesky_in_place(m, n);
}

TEST(Repair, BesideTheRawMatrixNamedInTheSummaryAndTheJson)
{
    const Fixture f = not_positive_definite();
    const MatrixSummary s = summarise_matrix(f.table, f.records);
    EXPECT_FALSE(s.eigen.positive_definite);
    ASSERT_TRUE(s.repair.made);
    const auto& x = s.repair.matrix;
    EXPECT_TRUE(eigenvalues_at_least(x, 0.01));
    EXPECT_FALSE(eigenvalues_at_least(x, 0.011));  // the floor binds
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(x[i][i], 1.0);
    }
    // The pair its data know least (sd 0.2, A and C) takes most of the change.
    EXPECT_EQ(s.repair.largest_i, 0);
    EXPECT_EQ(s.repair.largest_j, 2);
    EXPECT_GT(std::fabs(x[0][2] - 0.9), 4 * std::fabs(x[0][1] - 0.9));
    EXPECT_TRUE(s.repair.converged);

    const std::string text = summary_text(f.table, f.records, s);
    EXPECT_THAT(text, HasSubstr("Warning: the matrix is not positive definite"));
    EXPECT_THAT(text, HasSubstr("matrix.csv keeps it as estimated; matrix_repaired.csv is its repair."));
    EXPECT_THAT(text, HasSubstr("eigenvalues are all at least 0.01, each pair's change weighted by 1 / (its "
                                "posterior sd): the largest change is "));
    EXPECT_THAT(text, HasSubstr("(A and C)"));

    const MatrixSettings settings;
    const auto files = matrix_files(f.table, f.records, settings, "q.csv");
    std::vector<std::string> names;
    for (const OutputFile& file : files) {
        names.push_back(file.name);
    }
    EXPECT_EQ(names, matrix_file_names(settings));
    EXPECT_EQ(files[0].bytes, matrix_csv(f.table, f.records, MatrixFigure::Median));  // the raw matrix stays
    EXPECT_THAT(files[0].bytes, HasSubstr("A,1,0.9,0.9\n"));
    EXPECT_EQ(files[3].bytes, repaired_csv(f.table, s.repair));
    EXPECT_THAT(files[3].bytes, HasSubstr("\xEF\xBB\xBF,A,B,C\nA,1,"));

    const auto doc = nlohmann::json::parse(files[5].bytes);
    const auto& r = doc["repair"];
    EXPECT_EQ(r["file"], "matrix_repaired.csv");
    EXPECT_EQ(r["min_eigenvalue"], 0.01);
    EXPECT_EQ(r["weights"], "1 / (posterior sd) of each pair; 0 for a pair without an estimate");
    EXPECT_EQ(r["largest_change"]["items"], nlohmann::json::array({"A", "C"}));
    EXPECT_EQ(r["matrix"][0][2].get<double>(), x[0][2]);
    EXPECT_TRUE(r["converged"].get<bool>());
    EXPECT_LE(r["certificate"]["complementarity"].get<double>(), 1e-10);
    EXPECT_NEAR(r["smallest_eigenvalue"].get<double>(), 0.01, 1e-9);
    EXPECT_EQ(doc["matrices"]["median"][0][2], 0.9);
}

TEST(Repair, NoneForAPositiveDefiniteMatrix)
{
    const Fixture f = items(3, {0.5, 0.3, 0.2}, {0.05, 0.05, 0.05});
    const MatrixSummary s = summarise_matrix(f.table, f.records);
    EXPECT_TRUE(s.eigen.positive_definite);
    EXPECT_FALSE(s.repair.attempted);
    EXPECT_THAT(summary_text(f.table, f.records, s), Not(HasSubstr("repair")));
    const auto files = matrix_files(f.table, f.records, MatrixSettings{}, "q.csv");
    ASSERT_EQ(files.size(), 5u);
    for (const OutputFile& file : files) {
        EXPECT_NE(file.name, kRepairedFileName);
    }
    EXPECT_FALSE(nlohmann::json::parse(files.back().bytes).contains("repair"));
}

TEST(Repair, FloorFromTheSettings)
{
    const Fixture f = not_positive_definite();
    MatrixSettings settings;
    settings.repair_min_eigenvalue = 0.3;
    const auto doc = nlohmann::json::parse(matrix_results_json(f.table, f.records, settings, "q.csv"));
    EXPECT_EQ(doc["repair"]["min_eigenvalue"], 0.3);
    EXPECT_NEAR(doc["repair"]["smallest_eigenvalue"].get<double>(), 0.3, 1e-9);
    const std::vector<std::vector<double>> x = doc["repair"]["matrix"];
    EXPECT_TRUE(eigenvalues_at_least(x, 0.3));
    EXPECT_THAT(summary_text(f.table, f.records, summarise_matrix(f.table, f.records, 0.3)),
                HasSubstr("at least 0.3,"));
}

// Four items, A, B and C incoherent, the pair of A and D without an
// estimate: the repair fills A-D (weight 0) and says so.
TEST(Repair, PairWithoutAnEstimateFilledAndNamed)
{
    // Pairs AB, AC, AD, BC, BD, CD.
    const Fixture f = items(4, {0.9, 0.9, kNaN, -0.9, 0.1, 0.1}, {0.05, 0.05, 0.0, 0.05, 0.05, 0.05});
    const MatrixSummary s = summarise_matrix(f.table, f.records);
    ASSERT_FALSE(s.eigen.positive_definite);
    EXPECT_EQ(s.eigen.left_out, (std::vector<int>{3}));
    ASSERT_TRUE(s.repair.made);
    EXPECT_EQ(s.repair.items, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(s.repair.filled, (std::vector<std::pair<int, int>>{{0, 3}}));
    EXPECT_TRUE(std::isfinite(s.repair.matrix[0][3]));
    EXPECT_EQ(s.repair.matrix[0][3], s.repair.matrix[3][0]);
    EXPECT_TRUE(eigenvalues_at_least(s.repair.matrix, 0.01));
    EXPECT_THAT(summary_text(f.table, f.records, s),
                HasSubstr("1 pair without an estimate (A and D) got its value from the repair alone: not an "
                          "estimate.\n"));
    const auto doc = nlohmann::json::parse(matrix_results_json(f.table, f.records, MatrixSettings{}, "q.csv"));
    EXPECT_EQ(doc["repair"]["filled"], nlohmann::json::parse(R"([["A", "D"]])"));
}

// An item that is not usable has no row in the repair: empty in the file.
TEST(Repair, ItemNotUsableLeftOutEmpty)
{
    // Pairs AB, AC, AD, BC, BD, CD; B not usable, its pairs skipped.
    Fixture f = items(4, {kNaN, 0.9, 0.9, kNaN, kNaN, -0.9}, {0, 0.05, 0.05, 0, 0, 0.05});
    f.table.items[1].skipped = "only one observed code (3)";
    const MatrixSummary s = summarise_matrix(f.table, f.records);
    ASSERT_TRUE(s.repair.made);
    EXPECT_EQ(s.repair.items, (std::vector<int>{0, 2, 3}));
    EXPECT_TRUE(s.repair.filled.empty());
    EXPECT_TRUE(std::isnan(s.repair.matrix[1][1]));
    EXPECT_THAT(repaired_csv(f.table, s.repair), HasSubstr("\nB,,,,\n"));
}

TEST(Repair, SdsThatSayNothingStillGiveARepair)
{
    Fixture f = not_positive_definite();
    f.records[0].sd = 0.0;   // constant draws
    f.records[1].sd = kNaN;  // not computed
    const MatrixSummary s = summarise_matrix(f.table, f.records);
    ASSERT_TRUE(s.repair.made) << s.repair.problem;
    EXPECT_TRUE(s.repair.converged);
    EXPECT_TRUE(eigenvalues_at_least(s.repair.matrix, 0.01));
}

// A resumed run reads its records back from the journal: the repair, made from
// the records alone, is the same bytes.
TEST(Repair, SameBytesFromRecordsReadBack)
{
    const Fixture f = not_positive_definite();
    std::vector<PairRecord> back;
    for (const PairRecord& r : f.records) {
        back.push_back(from_line(to_line(r)));
    }
    const auto a = matrix_files(f.table, f.records, MatrixSettings{}, "q.csv");
    const auto b = matrix_files(f.table, back, MatrixSettings{}, "q.csv");
    ASSERT_EQ(a.size(), 6u);
    for (std::size_t k = 0; k < a.size(); ++k) {
        EXPECT_EQ(a[k].bytes, b[k].bytes) << a[k].name;
    }
}

}  // namespace
