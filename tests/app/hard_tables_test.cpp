// Tables with a few respondents far from a strong association (one careless
// respondent in the far corner beside a near-perfect diagonal): their
// log-likelihood in both cell methods and in the ML against 50-digit values
// (tests/data/accuracy/hard_tables.json), the ML's convergence, and the
// posterior of both samplers beside the ML.
#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/analysis_run.hpp"
#include "app/table_cases.hpp"
#include "cellprob/cell_method.hpp"
#include "mcmc/sampler.hpp"
#include "ml/polychoric_ml.hpp"
#include "ml/table_likelihood.hpp"

namespace {

using namespace polychoric;
using nlohmann::json;

struct HardTable {
    std::string name;
    std::vector<std::vector<int>> counts;
    json points;
};

void PrintTo(const HardTable& t, std::ostream* os) { *os << t.name; }

std::vector<HardTable> hard_tables()
{
    const json doc = json::parse(std::ifstream(std::string(POLYCHORIC_TEST_DATA) + "/accuracy/hard_tables.json"));
    std::vector<HardTable> out;
    for (const json& t : doc["tables"]) {
        out.push_back({t["name"].get<std::string>(), t["counts"].get<std::vector<std::vector<int>>>(), t["points"]});
    }
    return out;
}

cmmn::CellCounts counts_of(const std::vector<std::vector<int>>& rows)
{
    cmmn::CellCounts c(static_cast<int>(rows.size()), static_cast<int>(rows[0].size()));
    for (std::size_t k = 0; k < rows.size(); ++k) {
        for (std::size_t h = 0; h < rows[k].size(); ++h) {
            c[static_cast<int>(k)][static_cast<int>(h)] = rows[k][h];
        }
    }
    return c;
}

// sum n log P from a cell method's log-probabilities of the whole table.
double method_loglik(cmmn::CellMethodKind kind, const cmmn::CellCounts& counts, double rho,
                     const std::vector<double>& x, const std::vector<double>& y)
{
    const auto method = cmmn::make_cell_method(kind, counts);
    cmmn::CellMatrix L(counts.rows(), counts.cols());
    method->current(rho, x.data(), y.data(), L);
    double sum = 0.0;
    for (int k = 0; k < counts.rows(); ++k) {
        for (int h = 0; h < counts.cols(); ++h) {
            if (counts[k][h] != 0) {
                sum += counts[k][h] * L[k][h];
            }
        }
    }
    return sum;
}

class HardTableLikelihood : public ::testing::TestWithParam<HardTable> {};

// At every point, far cells of 1e-100 and below included: the closed form,
// the quadrature (its fast and its plain path) and the ML's likelihood within
// 1e-9 of the 50-digit value, relative.
TEST_P(HardTableLikelihood, WithinOneEMinus9OfFiftyDigitsInEveryComputation)
{
    const HardTable& t = GetParam();
    const cmmn::CellCounts counts = counts_of(t.counts);
    const RunResult codes = test_tables::codes_of(t.counts);
    MyMCMC::MCMCPolyChoric plain;
    plain.plain = true;
    const std::vector<double> c0(static_cast<std::size_t>(std::max(counts.rows(), counts.cols())), 0.0);
    plain.Init("plain", 0, 0, counts.rows(), counts.cols(), codes.N, codes.X.data(), codes.Y.data(), 0.0, c0.data(),
               c0.data(), 0.1, c0.data(), c0.data());
    const ml::Table table = ml::table_from_rows(t.counts);
    ml::TableLikelihood lik(table);
    for (const json& p : t.points) {
        const double rho = p["rho"].get<double>();
        const std::vector<double> x = p["x"].get<std::vector<double>>();
        const std::vector<double> y = p["y"].get<std::vector<double>>();
        const double ref = std::strtod(p["loglik"].get<std::string>().c_str(), nullptr);
        const double tol = 1e-9 * std::fabs(ref);
        std::vector<double> theta{rho};
        theta.insert(theta.end(), x.begin(), x.end());
        theta.insert(theta.end(), y.begin(), y.end());
        EXPECT_NEAR(method_loglik(cmmn::CellMethodKind::ClosedForm, counts, rho, x, y), ref, tol) << "closed form, rho " << rho;
        EXPECT_NEAR(method_loglik(cmmn::CellMethodKind::Quadrature, counts, rho, x, y), ref, tol) << "quadrature, rho " << rho;
        EXPECT_NEAR(plain.LProbAll(rho, x.data(), y.data()), ref, tol) << "plain quadrature, rho " << rho;
        EXPECT_NEAR(lik.loglik(theta), ref, tol) << "ML, rho " << rho;
    }
    EXPECT_EQ(plain.nan_cells, 0);
}

INSTANTIATE_TEST_SUITE_P(FiftyDigits, HardTableLikelihood, ::testing::ValuesIn(hard_tables()),
                         [](const ::testing::TestParamInfo<HardTable>& info) { return info.param.name; });

// The issue's tables in all their forms: the ML converges, with standard
// errors and the normality test, and the estimate follows the form (a
// mirrored table negates rho, a transposed one keeps it).
TEST(HardTableMl, ConvergesInEveryForm)
{
    for (const HardTable& t : hard_tables()) {
        if (t.name.rfind("random", 0) == 0 || t.name == "off_diagonal_2x2") {
            continue;
        }
        const ml::MlResult r = ml::fit(ml::table_from_rows(t.counts));
        EXPECT_EQ(r.status, ml::Status::Converged) << t.name << ": " << r.message;
        EXPECT_TRUE(std::isfinite(r.se_rho) && r.se_rho > 0.0) << t.name;
        EXPECT_TRUE(r.test.has_value() && std::isfinite(r.test->G2)) << t.name << ": " << r.test_message;
        const bool negative = (t.name.find("antidiagonal") != std::string::npos) != (t.name.find("mirrored") != std::string::npos);
        EXPECT_EQ(r.rho < 0.0, negative) << t.name << ": " << r.rho;
        EXPECT_GT(std::fabs(r.rho), 0.97) << t.name;
        EXPECT_LT(std::fabs(r.rho), 0.999) << t.name;
    }
}

struct PosteriorCase {
    std::string name;
    std::vector<std::vector<int>> counts;
    MyMCMC::SamplerKind sampler;
    cmmn::CellMethodKind cells;
};

void PrintTo(const PosteriorCase& c, std::ostream* os) { *os << c.name; }

class HardTablePosterior : public ::testing::TestWithParam<PosteriorCase> {};

// The posterior median of rho within 2 ML standard errors of the converged
// ML, and its 95% interval around it, with each sampler (and the
// quadrature's walk on the smallest table).
TEST_P(HardTablePosterior, MedianNearTheMlAndIntervalAroundIt)
{
    const PosteriorCase& c = GetParam();
    const ml::MlResult m = ml::fit(ml::table_from_rows(c.counts));
    ASSERT_EQ(m.status, ml::Status::Converged) << m.message;
    RunResult r = test_tables::codes_of(c.counts);
    RunSettings s;
    s.cells = c.cells;
    s.sampler = c.sampler;
    s.ml = false;
    s.threads = 1;
    if (c.cells == cmmn::CellMethodKind::Quadrature) {
        s.main_iterations = 1500;
    }
    QuietRunUI ui;
    sample_posterior(ui, s, r);
    EXPECT_EQ(r.sampler, c.sampler) << r.sampler_note;
    const ParameterSummary& rho = r.summaries[0];
    EXPECT_NEAR(rho.median, m.rho, 2.0 * m.se_rho) << "ML " << m.rho << " (SE " << m.se_rho << ")";
    EXPECT_LT(rho.lower, m.rho);
    EXPECT_GT(rho.upper, m.rho);
}

const std::vector<std::vector<int>> kAntidiagonal{
    {0, 0, 1, 0, 59}, {0, 0, 0, 63, 0}, {0, 0, 68, 0, 0}, {0, 57, 0, 0, 0}, {51, 0, 0, 0, 1}};

std::vector<std::vector<int>> near_diagonal(int K, int diagonal, int beside)
{
    std::vector<std::vector<int>> t(static_cast<std::size_t>(K), std::vector<int>(static_cast<std::size_t>(K), 0));
    for (int k = 0; k < K; ++k) {
        for (int h = 0; h < K; ++h) {
            t[k][h] = k == h ? diagonal : std::abs(k - h) == 1 ? beside : 0;
        }
    }
    t[0][K - 1] = 1;
    return t;
}

using MyMCMC::SamplerKind;
constexpr auto kClosed = cmmn::CellMethodKind::ClosedForm;

INSTANTIATE_TEST_SUITE_P(
    IssueTables, HardTablePosterior,
    ::testing::Values(PosteriorCase{"antidiagonal_independence", kAntidiagonal, SamplerKind::Independence, kClosed},
                      PosteriorCase{"antidiagonal_walk", kAntidiagonal, SamplerKind::Walk, kClosed},
                      PosteriorCase{"antidiagonal_quadrature", kAntidiagonal, SamplerKind::Walk,
                                    cmmn::CellMethodKind::Quadrature},
                      PosteriorCase{"near_diagonal_7x7_independence", near_diagonal(7, 500, 1), SamplerKind::Independence,
                                    kClosed},
                      PosteriorCase{"near_diagonal_7x7_walk", near_diagonal(7, 500, 1), SamplerKind::Walk, kClosed},
                      PosteriorCase{"near_diagonal_5x5_independence", near_diagonal(5, 1000, 5),
                                    SamplerKind::Independence, kClosed},
                      PosteriorCase{"near_diagonal_5x5_walk", near_diagonal(5, 1000, 5), SamplerKind::Walk, kClosed}),
    [](const ::testing::TestParamInfo<PosteriorCase>& info) { return info.param.name; });

}  // namespace
