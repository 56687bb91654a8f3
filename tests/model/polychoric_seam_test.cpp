// The polychoric pair through the seam gives today's bits: its transforms are
// the independence sampler's (whose normal approximation is the seam's own,
// model::laplace_from_mode), its fits are ml::fit's and ml::two_step's. (The walk run through its terms, MyMCMC::ModelWalk,
// takes the very draws of MyMCMC::MCMCPolyChoric: tests/mcmc/model_walk_test.)
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "app/data_file.hpp"
#include "app/report.hpp"
#include "app/tuning.hpp"
#include "mcmc/independence_sampler.hpp"
#include "mcmc/sampler.hpp"
#include "ml/polychoric_ml.hpp"
#include "model/model_data.hpp"
#include "model/polychoric.hpp"

namespace {

using namespace polychoric;
using model::kWhole;

// Unlike ==, this tells 0.0 from -0.0 and accepts a NaN against a NaN of the same bit pattern.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The size assertion leaves only this helper, not the calling test, but it does so before the loop
// could index past the shorter vector.
void expect_same_bits(const std::vector<double>& got, const std::vector<double>& want, const std::string& what)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_TRUE(same_bits(got[i], want[i])) << what << "[" << i << "]: " << got[i] << " vs " << want[i];
    }
}

const auto simulated = model_data::simulated_table;

// Kx by Ky categories, the latent correlation and the number of observations to draw.
struct Shape {
    int Kx, Ky;
    double rho;
    int N;
};

class Transforms : public ::testing::TestWithParam<Shape> {};

// Both implementations get the same points: the ML estimate mapped to z, and that z stretched
// sevenfold. Agreement to the last bit means that either can replace the other without changing a
// chain's draws through rounding.
TEST_P(Transforms, AreTheIndependenceSamplersBitForBit)
{
    const Shape s = GetParam();
    // The fixed seed gives the same table on each run with a given standard library, and the
    // assertion below makes sure that the estimate is an interior one.
    const ml::Table t = simulated(s.Kx, s.Ky, s.rho, s.N, 7u);
    const ml::MlResult r = ml::fit(t);
    ASSERT_EQ(r.status, ml::Status::Converged) << r.message;
    const model::PolychoricModel m(t);
    const model::MlFit f = m.fit();
    const model::Parameters& P = m.parameters();

    const std::vector<double> z = P.to_z(f.estimate);
    expect_same_bits(z, MyMCMC::to_z(f.estimate, s.Kx, s.Ky), "to_z");
    std::vector<double> far = z;  // a point far out, where exp and tanh round
    for (double& v : far) {
        v *= 7.0;
    }
    for (const std::vector<double>& point : {z, far}) {
        const auto mine = P.from_z(point);
        const auto theirs = MyMCMC::from_z(point, s.Kx, s.Ky);
        // Far out, from_z may refuse a point; both sides must then refuse it together. The
        // assertion also guards the dereference of theirs.
        ASSERT_EQ(mine.has_value(), theirs.has_value());
        if (mine) {
            expect_same_bits(*mine, *theirs, "from_z");
        }
        // The Jacobian is compared even at a point that from_z refuses, since it takes z and not
        // the mapped parameters.
        EXPECT_TRUE(same_bits(P.log_jacobian(point), MyMCMC::log_jacobian(point, s.Kx, s.Ky)));
    }

}

// The 3 by 5 table would reveal Kx and Ky passed in the wrong order, which the square ones cannot.
INSTANTIATE_TEST_SUITE_P(Tables, Transforms,
                         ::testing::Values(Shape{2, 2, 0.3, 300}, Shape{3, 5, -0.5, 800}, Shape{6, 6, 0.8, 2000}));

// ---- The fits: ml's results laid out in the seam's order, bit for bit.

ml::Table read_table(const std::string& name)
{
    const std::string path = std::string(POLYCHORIC_TEST_DATA) + "/ml/" + name;
    const DataHeader header = count_pass(path);
    ReportWriter report;
    const DataCodes codes = read_pass(path, header, report);
    return ml::table_from_codes(codes.X, codes.Y, header.Kx, header.Ky);
}

// The name becomes the suffix of the test's name, so it must be unique and made of letters, digits
// and underscores.
struct FitCase {
    const char* name;
    ml::Table table;
};

class Fits : public ::testing::TestWithParam<FitCase> {};

// The expected status is whatever ml::fit returns, so converged, boundary and invalid tables all
// go through the same comparisons.
TEST_P(Fits, AreTheTablesMlBitForBit)
{
    const ml::Table& t = GetParam().table;
    const model::PolychoricModel m(t);
    const ml::MlResult r = ml::fit(t);
    const model::MlFit f = m.fit();
    EXPECT_EQ(f.status, r.status);
    EXPECT_EQ(f.message, r.message);
    EXPECT_EQ(f.iterations, r.iterations);
    // Compared by bits because an EXPECT_EQ of two NaNs fails.
    EXPECT_TRUE(same_bits(f.loglik, r.loglik));
    EXPECT_TRUE(same_bits(f.gradient_norm, r.gradient_norm));
    // The estimate keeps one entry per parameter whatever the status: 1 + (Kx - 1) + (Ky - 1),
    // which is 5 for a 3 by 3 table.
    ASSERT_EQ(f.estimate.size(), static_cast<std::size_t>(m.dimension()));
    if (r.status != ml::Status::Invalid) {
        // The seam's order is rho, then the thresholds a, then b; the standard errors follow the
        // same order, as the covariance must.
        std::vector<double> est{r.rho}, se{r.se_rho};
        est.insert(est.end(), r.a.begin(), r.a.end());
        est.insert(est.end(), r.b.begin(), r.b.end());
        se.insert(se.end(), r.se_a.begin(), r.se_a.end());
        se.insert(se.end(), r.se_b.begin(), r.se_b.end());
        expect_same_bits(f.estimate, est, "estimate");
        expect_same_bits(f.se, se, "se");
        expect_same_bits(f.covariance, r.covariance, "covariance");
    }
    const ml::TwoStep ts = ml::two_step(t);
    const auto s = m.two_step();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->status, ts.status);
    EXPECT_EQ(s->message, ts.message);
    EXPECT_TRUE(same_bits(s->se_rho, ts.se_rho));
    EXPECT_TRUE(same_bits(s->estimate[0], ts.rho));
    // problem() speaks only of data that cannot be fitted. A boundary table leaves it empty,
    // though its fit does not converge.
    EXPECT_EQ(m.problem().empty(), r.status != ml::Status::Invalid);
    if (r.status == ml::Status::Invalid) {
        EXPECT_EQ(m.problem(), r.message);
    }
}

// The files are read when the tests are registered, before any test runs. In "staircase" the
// filled cells form a path that only goes right or down, so no two observations are discordant;
// "empty_row" has a category without observations.
INSTANTIATE_TEST_SUITE_P(Tables, Fits,
                         ::testing::Values(FitCase{"bfi_A1_A2", read_table("bfi_A1_A2.txt")},
                                           FitCase{"bfi_gender_C5", read_table("bfi_gender_C5.txt")},
                                           FitCase{"staircase", ml::table_from_rows({{5, 2, 0}, {0, 4, 0}, {0, 3, 6}})},
                                           FitCase{"empty_row", ml::table_from_rows({{5, 2, 1}, {0, 0, 0}, {1, 3, 6}})},
                                           FitCase{"no_observations", ml::table_from_rows({{0, 0}, {0, 0}})},
                                           FitCase{"one_row", ml::table_from_rows({{3, 4}})}),
                         [](const auto& info) { return std::string(info.param.name); });

// A whole-vector proposal is computed apart from the chain's method and taken
// over on acceptance: the terms are always those of a fresh evaluation at the
// state they belong to, and a rejected proposal leaves the current ones.
TEST(PolychoricTerms, WholeProposalsAndMovesKeepTheTermsOfTheirState)
{
    const ml::Table t = simulated(3, 4, -0.4, 500, 5u);
    const model::PolychoricModel m(t);
    const auto lik = m.likelihood();
    // A separate likelihood object is used for each check, so nothing left over from lik's earlier
    // proposals can reach the expected terms.
    auto fresh = [&](const std::vector<double>& theta) {
        const auto other = m.likelihood();
        other->set_current(theta);
        return std::vector<double>(other->current_terms().begin(), other->current_terms().end());
    };
    // Copied out, so that a later accept cannot change what is being compared.
    auto current = [&] { return std::vector<double>(lik->current_terms().begin(), lik->current_terms().end()); };
    // For 3 by 4 the order is rho, two row thresholds, three column thresholds; each group must
    // rise.
    std::vector<double> a{-0.4, -0.5, 0.4, -0.8, 0.0, 0.7};
    std::vector<double> b{-0.2, -0.6, 0.5, -0.7, 0.1, 0.9};
    lik->set_current(a);
    // One range covers all 12 cells, because rho and every threshold may have changed.
    const auto whole = lik->propose(b, kWhole);
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(whole[0].end - whole[0].begin, 12);
    // Rejection needs no call: a proposal that is not accepted simply leaves the current terms
    // alone. The accept that follows takes over this same proposal.
    expect_same_bits(current(), fresh(a), "after a rejected whole proposal");
    lik->accept();
    expect_same_bits(current(), fresh(b), "after an accepted whole proposal");
    std::vector<double> c = b;
    c[4] = 0.3;  // Cy[1]: columns 1 and 2 of every row
    const auto ranges = lik->propose(c, 4);
    // Cells are stored row by row, so a column threshold touches one piece of each row: half-open
    // ranges 1 to 3, 5 to 7 and 9 to 11.
    ASSERT_EQ(ranges.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(ranges[static_cast<std::size_t>(k)].begin, 4 * k + 1);
        EXPECT_EQ(ranges[static_cast<std::size_t>(k)].end, 4 * k + 3);
    }
    lik->accept();
    expect_same_bits(current(), fresh(c), "after a column threshold's move");
    // Equal bits require loglik to add the same terms in the same way as sum_terms; another order
    // of addition could change the last digits.
    EXPECT_TRUE(same_bits(lik->loglik(c), model::sum_terms(lik->current_terms())));
}

}  // namespace
