/*
 * Tests the maximum-likelihood fit of a correlation and its category thresholds to a two-way table
 * of counts. Tables come from data files through read_table() or from rows written in the tests,
 * and fit() turns each into an MlResult whose status says which figures can be relied on. The
 * tests check that result against reference numbers, symmetries of the model, edge cases and
 * malformed tables, then follow it into ml_text(), ml_json() and ml_line(). TableLikelihood and
 * normality_test() are also called directly, where a single derivative or cell probability
 * matters. The tests share no changing state, so they can run in any order; the parameterized
 * suites take their inputs from small case structs.
 */
#include "ml/ml_report.hpp"
#include "ml/polychoric_ml.hpp"
#include "ml/table_likelihood.hpp"

#include "app/data_file.hpp"
#include "app/report.hpp"
#include "numerics/bivariate_normal.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <random>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace polychoric::ml;
using ::testing::HasSubstr;
using nlohmann::json;

// The macro must expand to a string literal, because it is joined to "/ml/" by literal
// concatenation. The trailing slash lets file names be appended directly.
const std::string kData = POLYCHORIC_TEST_DATA "/ml/";

// The stream is checked with EXPECT rather than ASSERT, since ASSERT cannot be used in a function
// that returns a value. If the file cannot be opened, parse() then throws on the empty input and
// the calling test fails with that exception.
json expected_cases()
{
    std::ifstream in(kData + "expected.json");
    EXPECT_TRUE(in);
    return json::parse(in)["cases"];
}

// The table of a data file, read the way the program reads it.
Table read_table(const std::string& name)
{
    // The file is read twice: the header from the first pass is an input of the second and also
    // supplies Kx and Ky. The order of the two passes is therefore fixed.
    const std::string path = kData + name;
    const polychoric::DataHeader header = polychoric::count_pass(path);
    polychoric::ReportWriter report;
    const polychoric::DataCodes codes = polychoric::read_pass(path, header, report);
    EXPECT_EQ(codes.errors, 0) << name;
    return table_from_codes(codes.X, codes.Y, header.Kx, header.Ky);
}

std::vector<double> doubles(const json& j) { return j.get<std::vector<double>>(); }

// Compares with an absolute tolerance. The size check comes first so that the loop cannot index
// past the shorter vector. A failed ASSERT leaves this helper alone; the calling test carries on
// with its next line.
void expect_near_all(const std::vector<double>& got, const std::vector<double>& want, double tol, const char* what)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i], want[i], tol) << what << "[" << i << "]";
    }
}

// The tolerance scales with the expected value: with rel = 1e-4, an expected 0.02 may be missed by
// 2e-6. An expected value of 0 would leave no tolerance at all, so this suits quantities such as
// standard errors that are away from zero.
void expect_relative_all(const std::vector<double>& got, const std::vector<double>& want, double rel, const char* what)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i], want[i], rel * std::fabs(want[i])) << what << "[" << i << "]";
    }
}

// ---- The reference tables: full ML, two-step and test against expected.json.

class Reference : public ::testing::TestWithParam<std::string> {};

// Compares one data file with its entry in expected.json. The table itself is compared first, so a
// reading error shows up as a wrong count and not as a puzzling difference in the estimates.
TEST_P(Reference, MatchesTheYardstick)
{
    const json cases = expected_cases();
    // Stays null unless an entry carries the file name of this parameter, which the assertion
    // after the loop turns into a clear failure.
    json e;
    for (const json& c : cases) {
        if (c["file"] == GetParam()) {
            e = c;
        }
    }
    ASSERT_FALSE(e.is_null()) << GetParam();
    const Table t = read_table(GetParam());
    // The dimensions are asserted before the cells so that the loops below stay within both
    // tables.
    ASSERT_EQ(t.Kx, e["Kx"].get<int>());
    ASSERT_EQ(t.Ky, e["Ky"].get<int>());
    for (int k = 0; k < t.Kx; ++k) {
        for (int h = 0; h < t.Ky; ++h) {
            ASSERT_EQ(t.n(k, h), e["table"][static_cast<std::size_t>(k)][static_cast<std::size_t>(h)].get<int>());
        }
    }

    const MlResult r = fit(t);
    ASSERT_EQ(r.status, Status::Converged) << r.message;
    const json& ml = e["ml"];
    // Estimates are held to an absolute 1e-6 and standard errors to a relative 1e-4, so the
    // allowance for an error shrinks with its size.
    EXPECT_NEAR(r.rho, ml["rho"].get<double>(), 1e-6);
    expect_near_all(r.a, doubles(ml["thresholds_x"]), 1e-6, "a");
    expect_near_all(r.b, doubles(ml["thresholds_y"]), 1e-6, "b");
    EXPECT_NEAR(r.se_rho, ml["se_rho"].get<double>(), 1e-4 * ml["se_rho"].get<double>());
    expect_relative_all(r.se_a, doubles(ml["se_thresholds_x"]), 1e-4, "se_a");
    expect_relative_all(r.se_b, doubles(ml["se_thresholds_y"]), 1e-4, "se_b");
    EXPECT_NEAR(r.loglik, ml["loglik"].get<double>(), 1e-6);
    // This is the same bound that the text report prints as "< 1e-08" for a converged fit. The
    // limit on iterations below catches a search that still arrives but has become slow.
    EXPECT_LT(r.gradient_norm, 1e-8);
    EXPECT_GE(r.iterations, 1);
    EXPECT_LE(r.iterations, 10);

    const json& ts = e["twostep"];
    ASSERT_EQ(r.twostep.status, Status::Converged) << r.twostep.message;
    EXPECT_NEAR(r.twostep.rho, ts["rho"].get<double>(), 1e-6);
    EXPECT_NEAR(r.twostep.se_rho, ts["se_rho"].get<double>(), 1e-4 * ts["se_rho"].get<double>());
    // The two-step thresholds come from the margins alone and do not depend on the search for rho,
    // hence a much tighter tolerance than for the ML thresholds above.
    expect_near_all(r.twostep.a, doubles(ts["thresholds_x"]), 1e-12, "two-step a");
    expect_near_all(r.twostep.b, doubles(ts["thresholds_y"]), 1e-12, "two-step b");

    const json& nt = e["normality_test"];
    // Must be an ASSERT: the lines below dereference the optional.
    ASSERT_TRUE(r.test.has_value());
    EXPECT_EQ(r.test->df, nt["df"].get<int>());
    EXPECT_NEAR(r.test->G2, nt["G2"].get<double>(), 1e-4 * nt["G2"].get<double>());
    EXPECT_NEAR(r.test->X2, nt["X2"].get<double>(), 1e-4 * nt["X2"].get<double>());
    // A relative 1e-4 in the statistic moves a p-value of 1e-34 by about 1e-3 of itself.
    EXPECT_NEAR(r.test->p_G2, nt["p_G2"].get<double>(), 1e-2 * nt["p_G2"].get<double>());
    EXPECT_NEAR(r.test->p_X2, nt["p_X2"].get<double>(), 1e-2 * nt["p_X2"].get<double>());
}

INSTANTIATE_TEST_SUITE_P(Bfi, Reference,
                         ::testing::Values("bfi_A1_A2.txt", "bfi_N3_N4_n150.txt", "bfi_gender_C5.txt"),
                         [](const auto& info) {
                             // A googletest parameter name may hold only letters, digits and
                             // underscores, so the name is cut at its first dot: "bfi_A1_A2.txt"
                             // becomes "bfi_A1_A2".
                             std::string n = info.param;
                             return n.substr(0, n.find('.'));
                         });

// ---- The analytic derivatives against differences of the function itself.

struct DerivativeCase {
    std::string name;
    std::vector<std::vector<int>> rows;
    // The order is fixed: rho, then the Kx - 1 thresholds of X, then the Ky - 1 thresholds of Y.
    // For a 2x4 table that is 1 + 1 + 3 = 5 values.
    std::vector<double> theta;  // rho, a, b: away from the optimum
};

// Found by googletest through argument-dependent lookup. Without it a failing case would be
// printed as the raw bytes of the struct.
void PrintTo(const DerivativeCase& c, std::ostream* os) { *os << c.name; }

class Derivative : public ::testing::TestWithParam<DerivativeCase> {};

// Checks in two stages: the gradient against differences of loglik(), then the Hessian against
// differences of the analytic gradient. The second stage relies on the first, so when both fail,
// look at the gradient first.
TEST_P(Derivative, GradientAndHessianMatchCentralDifferences)
{
    const DerivativeCase& c = GetParam();
    TableLikelihood lik(table_from_rows(c.rows));
    ASSERT_EQ(static_cast<int>(c.theta.size()), lik.parameters());
    Derivatives d;
    ASSERT_TRUE(std::isfinite(lik.derivatives(c.theta, d)));
    const int p = lik.parameters();
    // A compromise between two errors of a central difference. Truncation is of the order of step
    // squared, 1e-10, while rounding is about 1e-16 / 1e-5 = 1e-11 times the size of the function;
    // a much smaller step would let rounding dominate.
    const double step = 1e-5;
    for (int i = 0; i < p; ++i) {
        std::vector<double> up = c.theta;
        std::vector<double> down = c.theta;
        up[static_cast<std::size_t>(i)] += step;
        down[static_cast<std::size_t>(i)] -= step;
        const double dL = (lik.loglik(up) - lik.loglik(down)) / (2.0 * step);
        const double g = d.gradient[static_cast<std::size_t>(i)];
        // Adding 1 makes the tolerance absolute for small gradients and relative for large ones:
        // 1e-6 at g = 0, about 5e-4 at g = 500.
        EXPECT_NEAR(g, dL, 1e-6 * (1.0 + std::fabs(g))) << "gradient " << i;

        Derivatives du;
        Derivatives dd;
        lik.derivatives(up, du);
        lik.derivatives(down, dd);
        for (int j = 0; j < p; ++j) {
            // The Hessian is stored in full, row by row: with p = 5, entry (1, 2) sits at index 7.
            // Since i and j both run over all parameters, both triangles are checked and a missing
            // mirror copy would be noticed.
            const std::size_t ij = static_cast<std::size_t>(i * p + j);
            const double h =
                (du.gradient[static_cast<std::size_t>(j)] - dd.gradient[static_cast<std::size_t>(j)]) / (2.0 * step);
            EXPECT_NEAR(d.hessian[ij], h, 1e-5 * (1.0 + std::fabs(h))) << "hessian " << i << "," << j;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tables, Derivative,
    ::testing::Values(
        DerivativeCase{"square_3x3", {{20, 5, 1}, {6, 30, 8}, {2, 7, 25}}, {0.3, -0.5, 0.6, -0.4, 0.7}},
        DerivativeCase{"wide_2x4_negative", {{1, 4, 9, 16}, {15, 8, 3, 2}}, {-0.6, 0.1, -1.0, 0.0, 0.9}},
        DerivativeCase{"tall_4x2_empty_cells", {{10, 0}, {7, 3}, {2, 9}, {0, 12}}, {0.8, -1.1, -0.1, 0.8, 0.2}},
        // cells in the far upper tail, taken from bvn_rectangle
        DerivativeCase{"far_tail_3x3", {{500, 40, 1}, {40, 30, 2}, {1, 2, 3}}, {0.7, 1.0, 3.2, 1.1, 3.4}},
        // one count in a cell of probability about 2e-18: its edge integrals,
        // multiplied by n / P, must keep their relative accuracy
        DerivativeCase{"stray_count_3x3", {{20, 3, 0}, {0, 20, 3}, {1, 0, 20}}, {0.97, -1.0, 1.0, -1.0, 1.0}},
        // cells of 1e-238 and 1e-318 with counts, whose corner densities
        // underflow: their derivatives come from logarithms
        DerivativeCase{"cells_below_1e_300", {{20, 5, 0}, {5, 20, 5}, {0, 5, 1}}, {0.5, -1.0, 33.0, -1.0, 33.0}}),
    [](const auto& info) { return info.param.name; });

// A cell far in the upper tail keeps its relative accuracy: the four-corner
// difference of values near 1 would lose about 1e-16 / P of it.
TEST(CellProbability, TinyUpperTailCellIsRelativelyAccurate)
{
    // With counts in one cell only, the log-likelihood reduces to 7 log P, which can be compared
    // with a direct call of the rectangle function.
    const Table t = table_from_rows({{0, 0}, {0, 7}});
    const std::vector<double> theta{0.5, 5.0, 5.2};
    TableLikelihood lik(t);
    const double P = cmmn::bvn_rectangle(5.0, INFINITY, 5.2, INFINITY, 0.5);
    ASSERT_GT(P, 0.0);
    // Makes sure the case is hard enough: with P below 1e-9, an absolute error of 1e-16 would
    // already be more than 1e-7 of P, far outside the relative tolerances below.
    ASSERT_LT(P, 1e-9);
    EXPECT_NEAR(lik.loglik(theta), 7.0 * std::log(P), 1e-13 * std::fabs(7.0 * std::log(P)));
    const std::vector<cmmn::CellProbability> cells = lik.cell_probabilities(theta);
    ASSERT_EQ(cells.size(), 4u);
    // Cells are stored row by row, so index 3 is the second row and second column, the one with
    // the counts.
    EXPECT_NEAR(cells[3].p, P, 1e-12 * P);
    // Exact equality on purpose: the log stored with the cell has to be the very value that the
    // log function returns, not one recomputed with slightly different rounding.
    EXPECT_EQ(cells[3].log_p, cmmn::bvn_log_rectangle(5.0, INFINITY, 5.2, INFINITY, 0.5));
    EXPECT_NEAR(cells[0].p + cells[1].p + cells[2].p + cells[3].p, 1.0, 1e-15);
}

// ---- Symmetries of the model: the estimate follows the table.

Table transposed(const Table& t)
{
    // The dimensions are swapped and the old columns become the outer loop, which appends the
    // counts in row order of the new table. For 2x3 counts 1 2 3 4 5 6 the result is 3x2 with 1 4
    // 2 5 3 6.
    Table out{t.Ky, t.Kx, {}};
    for (int h = 0; h < t.Ky; ++h) {
        for (int k = 0; k < t.Kx; ++k) {
            out.counts.push_back(t.n(k, h));
        }
    }
    return out;
}

// Takes the rows from last to first and keeps the order of the columns, which amounts to coding X
// in the opposite direction.
Table rows_reversed(const Table& t)
{
    Table out{t.Kx, t.Ky, {}};
    for (int k = t.Kx - 1; k >= 0; --k) {
        for (int h = 0; h < t.Ky; ++h) {
            out.counts.push_back(t.n(k, h));
        }
    }
    return out;
}

// The bivariate normal density is unchanged when X and Y trade places, so rho and G2 must stay and
// the two threshold vectors, with their standard errors, must change roles.
TEST(Symmetry, TransposingSwapsTheThresholdVectors)
{
    const Table t = read_table("bfi_N3_N4_n150.txt");
    const MlResult r = fit(t);
    const MlResult s = fit(transposed(t));
    ASSERT_EQ(r.status, Status::Converged);
    ASSERT_EQ(s.status, Status::Converged);
    EXPECT_NEAR(s.rho, r.rho, 1e-10);
    expect_near_all(s.a, r.b, 1e-10, "a of transposed");
    expect_near_all(s.b, r.a, 1e-10, "b of transposed");
    expect_relative_all(s.se_a, r.se_b, 1e-8, "se_a of transposed");
    EXPECT_NEAR(s.test->G2, r.test->G2, 1e-8);
}

// Reversing the categories of X replaces the latent X by -X. Rho changes sign, and the thresholds
// change both sign and order: (-0.5, 0.8) would become (-0.8, 0.5). The thresholds of Y and the
// standard error of rho are unaffected.
TEST(Symmetry, ReversingTheRowsFlipsRhoAndMirrorsTheThresholds)
{
    const Table t = table_from_rows({{9, 3, 1, 0}, {4, 12, 6, 2}, {1, 5, 11, 8}});
    const MlResult r = fit(t);
    const MlResult s = fit(rows_reversed(t));
    ASSERT_EQ(r.status, Status::Converged);
    ASSERT_EQ(s.status, Status::Converged);
    EXPECT_NEAR(s.rho, -r.rho, 1e-10);
    ASSERT_EQ(s.a.size(), 2u);
    EXPECT_NEAR(s.a[0], -r.a[1], 1e-10);
    EXPECT_NEAR(s.a[1], -r.a[0], 1e-10);
    expect_near_all(s.b, r.b, 1e-10, "b");
    EXPECT_NEAR(s.se_rho, r.se_rho, 1e-9);
}

// ---- A 2x2 table: the model is saturated, the ML reproduces the table.

TEST(TwoByTwo, MlIsTheTetrachoricAtTheMarginsAndHasNoTest)
{
    // Three parameters meet three free cell proportions, so the fit is exact. The table has 100
    // observations, 40 of them in the first cell, which gives the 0.40 expected below. An exact
    // fit also reproduces the margins, so ML and two-step must agree.
    const Table t = table_from_rows({{40, 10}, {15, 35}});
    const MlResult r = fit(t);
    ASSERT_EQ(r.status, Status::Converged) << r.message;
    EXPECT_FALSE(r.test.has_value());
    EXPECT_NEAR(r.rho, r.twostep.rho, 1e-9);
    expect_near_all(r.a, r.twostep.a, 1e-9, "a");
    expect_near_all(r.b, r.twostep.b, 1e-9, "b");
    // The fitted cell 11 is the observed proportion.
    EXPECT_NEAR(cmmn::bvn_cdf(r.a[0], r.b[0], r.rho), 0.40, 1e-10);
    // The degrees of freedom are the 4 cells, less one, less the 3 parameters, which is 0. The
    // missing test has to be explained in the text and be null in the JSON.
    EXPECT_THAT(ml_text(r), HasSubstr("no test, a 2x2 table leaves no degrees of freedom (df = 0)"));
    EXPECT_TRUE(ml_json(r)["test"].is_null());
}

// ---- Close to the edge but inside: every cell observed, or the observed cells
// no staircase, so the maximum is interior however strong the association.

TEST(NearTheEdge, StrongAssociationStillConverges)
{
    // The first table has no empty cell. In the other two a single count breaks the staircase: at
    // the lower left corner of the second, and in the middle of the last row of the third. The
    // third runs along the falling diagonal, so its rho is negative and the checks use absolute
    // values.
    for (const auto& rows : std::vector<std::vector<std::vector<int>>>{
             {{30, 1}, {1, 20}}, {{40, 1, 0}, {0, 30, 1}, {1, 0, 25}}, {{0, 2, 30}, {1, 25, 0}, {20, 1, 0}}}) {
        const Table t = table_from_rows(rows);
        const MlResult r = fit(t);
        ASSERT_EQ(r.status, Status::Converged) << r.message;
        EXPECT_GT(std::fabs(r.rho), 0.9);
        EXPECT_LT(std::fabs(r.rho), 1.0);
        EXPECT_LT(r.gradient_norm, 1e-8);
        EXPECT_TRUE(r.se_rho > 0.0 && std::isfinite(r.se_rho));
        EXPECT_EQ(r.twostep.status, Status::Converged);
        // A maximum: a little towards the edge or away from it is lower.
        TableLikelihood lik(t);
        // Rebuilds the parameter vector in the order TableLikelihood expects: rho, thresholds of
        // X, thresholds of Y.
        std::vector<double> theta{r.rho};
        theta.insert(theta.end(), r.a.begin(), r.a.end());
        theta.insert(theta.end(), r.b.begin(), r.b.end());
        const double L = lik.loglik(theta);
        EXPECT_NEAR(L, r.loglik, 1e-9 * std::fabs(L));
        for (const double delta : {-1e-3, 1e-3}) {
            std::vector<double> moved = theta;
            // The shift is scaled by the distance to the edge, so the moved rho stays inside (-1,
            // 1) however strong the association is. At rho = 0.99 it is 1e-3 * 0.01 = 1e-5.
            moved[0] += delta * (1.0 - std::fabs(r.rho));
            EXPECT_LT(lik.loglik(moved), L);
        }
    }
}

// One observation far off a strong diagonal: the maximum is interior, and the
// search must reach it although that cell's probability is tiny on the way.
TEST(NearTheEdge, StrayCountFarOffTheDiagonal)
{
    std::vector<std::vector<int>> rows(10, std::vector<int>(10, 0));
    for (int k = 0; k < 10; ++k) {
        rows[static_cast<std::size_t>(k)][static_cast<std::size_t>(k)] = 20;
        if (k + 1 < 10) {
            rows[static_cast<std::size_t>(k)][static_cast<std::size_t>(k + 1)] = 3;
        }
    }
    // The single count in the last row and first column is what keeps the maximum inside. Without
    // it the filled cells would form a rising staircase, and the likelihood would be highest at
    // rho = 1.
    rows[9][0] = 1;
    const MlResult r = fit(table_from_rows(rows));
    ASSERT_EQ(r.status, Status::Converged) << r.message;
    EXPECT_LT(r.gradient_norm, 1e-8);
    EXPECT_GT(r.rho, 0.9);
    ASSERT_TRUE(r.test.has_value());
    // 100 cells, less one, less 1 + 9 + 9 = 19 parameters. The many empty cells still count,
    // because each row and column has observations.
    EXPECT_EQ(r.test->df, 80);
}

// ---- What cannot be estimated is said.

struct BoundaryCase {
    std::string name;
    std::vector<std::vector<int>> rows;
    std::string edge;          // in the message
    bool twostep_has_estimate;  // the two-step rho is still interior
};

void PrintTo(const BoundaryCase& c, std::ostream* os) { *os << c.name; }

class Boundary : public ::testing::TestWithParam<BoundaryCase> {};

// A fit on the boundary has to name the edge and withhold its numbers: rho, the thresholds and the
// standard errors are NaN in the result, null in the JSON, and there is no test. The reason must
// also reach the text report.
TEST_P(Boundary, IsNamedAndGivesNoNumbers)
{
    const BoundaryCase& c = GetParam();
    const MlResult r = fit(table_from_rows(c.rows));
    EXPECT_EQ(r.status, Status::Boundary);
    EXPECT_THAT(r.message, HasSubstr("on the boundary: "));
    EXPECT_THAT(r.message, HasSubstr(c.edge));
    EXPECT_TRUE(std::isnan(r.rho));
    EXPECT_TRUE(std::isnan(r.se_rho));
    for (double x : r.se_a) {
        EXPECT_TRUE(std::isnan(x));
    }
    for (double x : r.a) {
        EXPECT_TRUE(std::isnan(x));
    }
    EXPECT_FALSE(r.test.has_value());
    // Compares two booleans, so the test fails both when the two-step estimate is missing
    // unexpectedly and when it is present unexpectedly.
    EXPECT_EQ(r.twostep.status == Status::Converged, c.twostep_has_estimate) << r.twostep.message;
    if (!c.twostep_has_estimate) {
        EXPECT_TRUE(std::isnan(r.twostep.rho));
    }
    const json j = ml_json(r);
    EXPECT_EQ(j["status"], "boundary");
    EXPECT_TRUE(j["rho"].is_null());
    EXPECT_TRUE(j["se"].is_null());
    EXPECT_TRUE(j["test"].is_null());
    EXPECT_THAT(ml_text(r), HasSubstr(c.edge));
}

// Two kinds of edge are covered. In the staircases the filled cells can be walked in one
// direction, as in (1,3), (2,3), (2,2), (3,1) of the falling one, so a line of perfect correlation
// can pass through them all. The empty categories push a threshold to an end or make two coincide:
// row totals 9, 0, 12, 10 give the cumulative proportion 9/31 twice, hence equal thresholds 1 and
// 2.
INSTANTIATE_TEST_SUITE_P(
    Tables, Boundary,
    ::testing::Values(BoundaryCase{"diagonal_2x2", {{30, 0}, {0, 20}}, "rho = 1 (", false},
                      BoundaryCase{"antidiagonal_2x2", {{0, 30}, {20, 0}}, "rho = -1 (", false},
                      BoundaryCase{"falling_staircase_3x3", {{0, 0, 4}, {0, 6, 2}, {5, 0, 0}}, "rho = -1 (", false},
                      BoundaryCase{"diagonal_3x3", {{12, 0, 0}, {0, 9, 0}, {0, 0, 15}}, "rho = 1", false},
                      // n21 = 0 is fitted exactly at rho = 1 with a >= b
                      BoundaryCase{"one_empty_corner_2x2", {{20, 10}, {0, 15}}, "rho = 1", false},
                      BoundaryCase{"staircase_3x4", {{8, 5, 0, 0}, {0, 0, 7, 0}, {0, 0, 0, 9}}, "rho = 1", false},
                      BoundaryCase{"empty_first_row", {{0, 0, 0}, {5, 3, 1}, {2, 6, 4}},
                                   "X has no observation in category 1: its threshold 1 is -infinity", false},
                      BoundaryCase{"empty_last_column", {{5, 3, 0}, {2, 6, 0}},
                                   "Y has no observation in category 3: its threshold 2 is +infinity", false},
                      BoundaryCase{"empty_inner_row", {{5, 3, 1}, {0, 0, 0}, {2, 6, 4}, {1, 2, 7}},
                                   "its thresholds 1 and 2 are equal", false}),
    [](const auto& info) { return info.param.name; });

// ---- Not a table.

struct InvalidCase {
    std::string name;
    // Holds a Table and not rows, so that a case can state dimensions and counts that contradict
    // each other.
    Table table;
    std::string why;
};

void PrintTo(const InvalidCase& c, std::ostream* os) { *os << c.name; }

class Invalid : public ::testing::TestWithParam<InvalidCase> {};

// Malformed input is reported through the status, with a reason in the message, and the two-step
// part has to carry the same status as the whole.
TEST_P(Invalid, IsRefusedWithItsReason)
{
    const MlResult r = fit(GetParam().table);
    EXPECT_EQ(r.status, Status::Invalid);
    EXPECT_THAT(r.message, HasSubstr(GetParam().why));
    EXPECT_TRUE(std::isnan(r.rho));
    EXPECT_EQ(r.twostep.status, Status::Invalid);
    EXPECT_EQ(ml_json(r)["status"], "invalid");
}

// The cases are built during test setup, outside a test body. The ragged rows must therefore pass
// through table_from_rows() without an exception and come out as a table that fit() refuses.
INSTANTIATE_TEST_SUITE_P(
    Tables, Invalid,
    ::testing::Values(InvalidCase{"one_row", Table{1, 3, {1, 2, 3}}, "at least 2 rows and 2 columns"},
                      InvalidCase{"ragged_rows", table_from_rows({{1, 2}, {3}}), "at least 2 rows and 2 columns"},
                      InvalidCase{"short_counts", Table{2, 2, {1, 2, 3}}, "do not fill"},
                      InvalidCase{"negative_count", Table{2, 2, {1, -2, 3, 4}}, "negative count"},
                      InvalidCase{"all_zero", Table{2, 3, {0, 0, 0, 0, 0, 0}}, "no observations"}),
    [](const auto& info) { return info.param.name; });

// ---- A search stopped by its cap says so, with its gradient.

TEST(NotConverged, IterationCapIsReportedWithTheGradient)
{
    const Table t = read_table("bfi_A1_A2.txt");
    MlOptions o;
    // The same table converges under the default options in the tests of the reference tables, so
    // stopping here is due to the cap alone.
    o.max_iterations = 1;
    const MlResult r = fit(t, o);
    EXPECT_EQ(r.status, Status::NotConverged);
    EXPECT_EQ(r.iterations, 1);
    // The gradient has to lie above the bound used for convergence; otherwise the status would
    // contradict the figures. Standard errors and the test are withheld because they describe a
    // maximum, and this point is not one.
    EXPECT_GT(r.gradient_norm, 1e-8);
    EXPECT_THAT(r.message, HasSubstr("not converged: largest gradient component"));
    EXPECT_THAT(r.message, HasSubstr("after 1 Newton step (the limit)"));
    EXPECT_TRUE(std::isfinite(r.rho));  // the last point, for what it is worth
    EXPECT_TRUE(std::isnan(r.se_rho));
    EXPECT_FALSE(r.test.has_value());
    EXPECT_THAT(ml_text(r), HasSubstr("no estimate; the search stopped at rho ="));
    const json j = ml_json(r);
    EXPECT_EQ(j["status"], "not converged");
    EXPECT_TRUE(j["se"].is_null());
}

// ---- The text block and the JSON object of a converged fit.

TEST(Report, TextAndJsonOfTheA1A2Fit)
{
    // Pins the exact wording and rounding of the report, so any change of format has to be made
    // here too. The 24 degrees of freedom follow from six categories in each variable: 36 cells,
    // less one, less 1 + 5 + 5 parameters.
    const MlResult r = fit(read_table("bfi_A1_A2.txt"));
    ASSERT_EQ(r.status, Status::Converged);
    const std::string text = ml_text(r);
    EXPECT_THAT(text, HasSubstr("ML rho = -0.41050 (SE 0.01855), log-likelihood -8047.784\n"));
    EXPECT_THAT(text, HasSubstr("ML thresholds of X: -0.43691 (SE 0.02485), 0.33181 (SE 0.02423), "));
    EXPECT_THAT(text, HasSubstr("Two-step rho = -0.40739 (SE 0.01756), thresholds from the margins\n"));
    EXPECT_THAT(text,
                HasSubstr("Bivariate normality: G2 = 187.42, X2 = 223.59, df = 24, p = 2.8e-27 (G2), 2.7e-34 (X2)\n"));
    // The size of the gradient is left out of the expected text, since it is rounding residue that
    // can differ between builds; only the words around it are fixed.
    EXPECT_THAT(text, HasSubstr("converged: largest gradient component "));
    EXPECT_THAT(text, HasSubstr(" < 1e-08 after "));

    const json j = ml_json(r);
    EXPECT_EQ(j["status"], "converged");
    // The text rounds its figures but the JSON must carry them in full, so these comparisons allow
    // no more than a few units in the last place.
    EXPECT_DOUBLE_EQ(j["rho"].get<double>(), r.rho);
    EXPECT_DOUBLE_EQ(j["se"].get<double>(), r.se_rho);
    EXPECT_EQ(j["thresholds_x"].size(), 5u);
    EXPECT_EQ(j["se_y"].size(), 5u);
    EXPECT_DOUBLE_EQ(j["se_y"][4].get<double>(), r.se_b[4]);
    EXPECT_EQ(j["iterations"].get<int>(), r.iterations);
    EXPECT_DOUBLE_EQ(j["twostep"]["rho"].get<double>(), r.twostep.rho);
    EXPECT_EQ(j["twostep"]["thresholds_y"].size(), 5u);
    EXPECT_EQ(j["test"]["df"].get<int>(), 24);
    EXPECT_DOUBLE_EQ(j["test"]["p_X2"].get<double>(), r.test->p_X2);
}


// ---- Extreme tables: whatever the table, fit() returns, and every figure of
// the test is a finite number or test_message says why it is not.

struct ExtremeCase {
    // Becomes part of the test name, so it must be unique within the suite and made of letters,
    // digits and underscores.
    std::string name;
    std::vector<std::vector<int>> rows;
};

void PrintTo(const ExtremeCase& c, std::ostream* os) { *os << c.name; }

// Builds a K by K table with one count on the diagonal and another directly beside it. Mirroring
// writes column h to K - 1 - h: for K = 5 the first row then has its diagonal count in the last
// column and its neighbour in the fourth.
std::vector<std::vector<int>> near_diagonal(int K, int diagonal, int neighbour, bool mirrored)
{
    std::vector<std::vector<int>> rows(static_cast<std::size_t>(K), std::vector<int>(static_cast<std::size_t>(K), 0));
    for (int k = 0; k < K; ++k) {
        for (int h = 0; h < K; ++h) {
            const int n = k == h ? diagonal : (std::abs(k - h) == 1 ? neighbour : 0);
            rows[static_cast<std::size_t>(k)][static_cast<std::size_t>(mirrored ? K - 1 - h : h)] = n;
        }
    }
    return rows;
}

// Reproducible tables of Kx by Ky cells, N observations thrown at random
// cells, some of them piled up in one cell.
std::vector<std::vector<int>> random_table(unsigned seed, int Kx, int Ky, int N)
{
    // The C++ standard fixes the output sequence of mt19937 for a given seed. Taking remainders
    // avoids the standard distributions, whose results may differ between libraries.
    std::mt19937 g(seed);
    std::vector<std::vector<int>> rows(static_cast<std::size_t>(Kx), std::vector<int>(static_cast<std::size_t>(Ky), 0));
    // About one table in three gets half of its observations in a single cell. The loop below
    // starts at the size of that pile, so the total stays N: for N = 30 the pile is 15 and 15 more
    // are scattered. Changing the number or order of the draws would change all later cells.
    const int pile = static_cast<int>(g() % 3) == 0 ? N / 2 : 0;
    rows[g() % static_cast<unsigned>(Kx)][g() % static_cast<unsigned>(Ky)] += pile;
    for (int i = pile; i < N; ++i) {
        ++rows[g() % static_cast<unsigned>(Kx)][g() % static_cast<unsigned>(Ky)];
    }
    return rows;
}

std::vector<ExtremeCase> extreme_cases()
{
    std::vector<ExtremeCase> out;
    // Fourteen neighbouring diagonal counts, each in both directions, surround the value 90 that
    // has its own test further down.
    for (int d = 85; d <= 98; ++d) {
        out.push_back({"diagonal" + std::to_string(d) + "_5x5", near_diagonal(5, d, 5, false)});
        out.push_back({"mirrored" + std::to_string(d) + "_5x5", near_diagonal(5, d, 5, true)});
    }
    out.push_back({"diagonal400_10x10", near_diagonal(10, 400, 1, false)});
    out.push_back({"one_filled_row", {{0, 0, 0}, {7, 9, 4}, {0, 0, 0}}});
    out.push_back({"one_filled_row_first", {{3, 5, 2, 8}, {0, 0, 0, 0}}});
    out.push_back({"staircase_4x4", {{5, 2, 0, 0}, {0, 3, 4, 0}, {0, 0, 6, 1}, {0, 0, 0, 7}}});
    out.push_back({"staircase_falling_3x5", {{0, 0, 0, 3, 4}, {0, 2, 5, 0, 0}, {6, 0, 0, 0, 0}}});
    out.push_back({"n2_diagonal_2x2", {{1, 0}, {0, 1}}});
    out.push_back({"n2_off_corners_3x3", {{0, 0, 1}, {0, 0, 0}, {1, 0, 0}}});
    out.push_back({"n2_same_cell", {{2, 0}, {0, 0}}});
    out.push_back({"one_corner_4x4", {{50, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}});
    out.push_back({"corner_and_stray_3x3", {{500, 0, 0}, {0, 0, 0}, {0, 0, 1}}});
    out.push_back({"opposite_corners_3x3", {{300, 0, 1}, {0, 1, 0}, {1, 0, 300}}});
    for (unsigned seed = 1; seed <= 4; ++seed) {
        out.push_back({"sparse10x10_n30_seed" + std::to_string(seed), random_table(seed, 10, 10, 30)});
    }
    // One generator picks the shape and another, with its own seed, fills the table. The
    // dimensions run from 2 to 7 and the number of observations from 2 to 401.
    for (unsigned seed = 1; seed <= 12; ++seed) {
        std::mt19937 g(1000 + seed);
        const int Kx = 2 + static_cast<int>(g() % 6);
        const int Ky = 2 + static_cast<int>(g() % 6);
        const int N = 2 + static_cast<int>(g() % 400);
        out.push_back({"random_seed" + std::to_string(seed), random_table(2000 + seed, Kx, Ky, N)});
    }
    return out;
}

class Extreme : public ::testing::TestWithParam<ExtremeCase> {};

// The status is not predicted for these tables. What is checked is that the answer agrees with
// itself: no exception, no Failed status, a message in each case, and a missing test or figure
// matched by an explanation.
TEST_P(Extreme, FitAlwaysAnswersAndSaysWhatIsMissing)
{
    const Table t = table_from_rows(GetParam().rows);
    MlResult r;
    ASSERT_NO_THROW(r = fit(t));
    EXPECT_NE(r.status, Status::Failed);
    EXPECT_FALSE(r.message.empty());
    if (r.status != Status::Converged) {
        EXPECT_FALSE(r.test.has_value());
        EXPECT_EQ(r.test_message, "no test without an ML estimate");
    }
    if (r.test) {
        // Cells of the observed categories, less one, less the parameters.
        int kx = 0;
        int ky = 0;
        for (int k = 0; k < t.Kx; ++k) {
            int m = 0;
            for (int h = 0; h < t.Ky; ++h) {
                m += t.n(k, h);
            }
            // Adds 1 for a row with observations and 0 for an empty one.
            kx += m > 0;
        }
        for (int h = 0; h < t.Ky; ++h) {
            int m = 0;
            for (int k = 0; k < t.Kx; ++k) {
                m += t.n(k, h);
            }
            ky += m > 0;
        }
        // This is kx * ky cells, less one, less the 1 + (kx - 1) + (ky - 1) parameters,
        // simplified. Three by three observed categories give 3, two by two give 0.
        EXPECT_EQ(r.test->df, kx * ky - kx - ky);
        const bool whole = std::isfinite(r.test->G2) && std::isfinite(r.test->X2) && std::isfinite(r.test->p_G2) &&
                           std::isfinite(r.test->p_X2);
        // Tests both directions: a figure that is not finite needs a message, and a message must
        // not appear when all four figures are finite.
        EXPECT_EQ(whole, r.test_message.empty()) << r.test_message;
        if (whole) {
            EXPECT_GE(r.test->G2, 0.0);
            EXPECT_GE(r.test->X2, 0.0);
            EXPECT_TRUE(r.test->p_G2 >= 0.0 && r.test->p_G2 <= 1.0) << r.test->p_G2;
            EXPECT_TRUE(r.test->p_X2 >= 0.0 && r.test->p_X2 <= 1.0) << r.test->p_X2;
        }
    } else {
        EXPECT_THAT(r.test_message, ::testing::StartsWith("no test"));
    }
    // The text and the JSON say the same, and the JSON is valid.
    const std::string text = ml_text(r);
    const json j = ml_json(r);
    // dump() throws if a string is not valid UTF-8, so this also covers the messages placed in the
    // object.
    EXPECT_NO_THROW((void)j.dump());
    if (!r.test_message.empty()) {
        EXPECT_THAT(text, HasSubstr(r.test_message));
        EXPECT_EQ(j["test_message"], r.test_message);
    } else {
        EXPECT_TRUE(j["test_message"].is_null());
    }
}

INSTANTIATE_TEST_SUITE_P(Tables, Extreme, ::testing::ValuesIn(extreme_cases()),
                         [](const auto& info) { return info.param.name; });

// The table that crashed the program: 90 on the diagonal, 5 beside it. The
// fit's far corners have probability 0 in doubles; they are empty, so the
// test stands whole.
TEST(Extreme, NearDiagonalTableHasAWholeTest)
{
    // Both directions must behave alike, with rho changing its sign and nothing else that is
    // tested here.
    for (const bool mirrored : {false, true}) {
        const MlResult r = fit(table_from_rows(near_diagonal(5, 90, 5, mirrored)));
        ASSERT_EQ(r.status, Status::Converged) << r.message;
        EXPECT_NEAR(r.rho, mirrored ? -0.997 : 0.997, 1e-3);
        ASSERT_TRUE(r.test.has_value());
        EXPECT_EQ(r.test->df, 15);
        EXPECT_TRUE(r.test_message.empty()) << r.test_message;
        EXPECT_GT(r.test->p_X2, 0.99);
        EXPECT_THAT(ml_text(r), HasSubstr(", df = 15, p = 1 (G2), 1 (X2)\n"));
        // The one-line summary mentions the normality test when figures are missing, so a whole
        // test must leave no trace in it.
        EXPECT_EQ(ml_line(r).find("normality"), std::string::npos);
    }
}

// The statistics against given cell probabilities: what an empty cell and a
// cell with counts but no probability do, and the df of the observed
// categories.
TEST(NormalityTest, EmptyCellsAndLostProbabilityAreSaid)
{
    const Table t = table_from_rows({{10, 2, 0}, {3, 9, 4}, {0, 5, 11}});
    std::vector<double> P(9);
    for (std::size_t c = 0; c < 9; ++c) {
        // Adding 0.5 to each of the nine cells adds 4.5 to the total of 44, so the probabilities
        // sum to 1 and none is 0. The first cell gets 10.5 / 48.5.
        P[c] = (t.counts[c] + 0.5) / (44.0 + 4.5);
    }
    P[2] = 0.0;  // empty and fitted 0: adds nothing
    const TestOutcome whole = normality_test(t, P);
    ASSERT_TRUE(whole.test.has_value());
    EXPECT_EQ(whole.test->df, 3);
    EXPECT_TRUE(whole.message.empty()) << whole.message;
    EXPECT_TRUE(std::isfinite(whole.test->X2));
    EXPECT_TRUE(std::isfinite(whole.test->p_X2));

    // Index 1 is the first row and second column, which the message counts from one as cell (1,
    // 2). An observation where the model gives no probability makes the statistics undefined, yet
    // the outcome keeps its test object and df, with NaN for the figures.
    P[1] = 0.0;  // 2 observations, fitted 0
    const TestOutcome lost = normality_test(t, P);
    ASSERT_TRUE(lost.test.has_value());
    EXPECT_EQ(lost.test->df, 3);
    EXPECT_TRUE(std::isnan(lost.test->G2));
    EXPECT_TRUE(std::isnan(lost.test->p_X2));
    EXPECT_EQ(lost.message,
              "G2, X2 and their p-values not available: cell (1, 2) has 2 observations and a fitted probability of 0");

    P[1] = std::nan("");
    EXPECT_THAT(normality_test(t, P).message, HasSubstr("cell (1, 2) has 2 observations and a fitted probability of nan"));

    // An empty middle column leaves 3 x 2 observed categories: df = 1.
    const TestOutcome narrow = normality_test(table_from_rows({{4, 0, 3}, {2, 0, 6}, {1, 0, 9}}), std::vector<double>(9, 1.0 / 6));
    ASSERT_TRUE(narrow.test.has_value());
    EXPECT_EQ(narrow.test->df, 1);
    EXPECT_EQ(normality_test(table_from_rows({{4, 0}, {2, 5}}), std::vector<double>(4, 0.25)).message,
              "no test, a 2x2 table leaves no degrees of freedom (df = 0)");
    // No probabilities at all must be answered with a message instead of reading past the end of
    // the vector. The next line does the same for a table whose counts are too few for its
    // dimensions.
    EXPECT_THAT(normality_test(t, {}).message, HasSubstr("not available"));
    EXPECT_THAT(normality_test(Table{2, 2, {1, 2, 3}}, {}).message, HasSubstr("do not fill"));
}

// A test missing a figure is said in every output of the fit.
TEST(NormalityTest, MissingFiguresAreSaidInTextLineAndJson)
{
    MlResult r = fit(read_table("bfi_N3_N4_n150.txt"));
    ASSERT_EQ(r.status, Status::Converged);
    // A real fit is altered by hand to lose X2 and its p-value, because the outputs have to cope
    // with a partly missing test: G2 and its p-value still appear as numbers while the lost
    // figures are named.
    r.test->X2 = kNaN;
    r.test->p_X2 = kNaN;
    r.test_message = "X2, p (X2) not available: not a finite number at the ML estimate";
    const std::string text = ml_text(r);
    EXPECT_THAT(text, HasSubstr("X2 = not available, df = 24, p = "));
    EXPECT_THAT(text, HasSubstr(" (G2), not available (X2)\n"));
    EXPECT_THAT(text, HasSubstr("Bivariate normality (df = 24): X2, p (X2) not available: not a finite number"));
    EXPECT_THAT(ml_line(r), HasSubstr("; normality test: X2, p (X2) not available"));
    const json j = ml_json(r);
    EXPECT_TRUE(j["test"]["X2"].is_null());
    EXPECT_TRUE(j["test"]["p_G2"].is_number());
    EXPECT_EQ(j["test_message"], r.test_message);
}

// An analysis that failed outright names itself so, with no numbers.
TEST(Failed, SaysSoEverywhere)
{
    // failed() takes the table as well as the reason, so the threshold vectors still get their
    // proper lengths: a 2x2 table gives one threshold of X. The reason must come through unchanged
    // in the message, the line and the text.
    const MlResult r = failed(table_from_rows({{3, 1}, {1, 3}}), "out of luck");
    EXPECT_EQ(r.status, Status::Failed);
    EXPECT_EQ(r.message, "the maximum-likelihood analysis failed: out of luck");
    EXPECT_EQ(r.a.size(), 1u);
    EXPECT_TRUE(std::isnan(r.rho));
    EXPECT_EQ(ml_line(r), "ML rho: the maximum-likelihood analysis failed: out of luck");
    EXPECT_THAT(ml_text(r), HasSubstr("ML rho: no estimate, the maximum-likelihood analysis failed: out of luck\n"));
    EXPECT_THAT(ml_text(r), HasSubstr("Bivariate normality: no test without an ML estimate\n"));
    const json j = ml_json(r);
    EXPECT_EQ(j["status"], "failed");
    EXPECT_TRUE(j["rho"].is_null());
    EXPECT_TRUE(j["test"].is_null());
}

}  // namespace
