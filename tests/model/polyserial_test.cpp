// The polyserial pair: its fits against values computed independently in R
// (tests/data/model/make_reference.R: the likelihood written from its
// definition, maximised by nlminb and by BFGS with Newton steps after), and
// against R polycor's; invariance under the units and the sign of x; the
// sorted, merged and batched likelihood against the plain one; rows far in a
// tail against 50-digit values; the edges of the parameter space and the
// data it refuses.
#include "model/polyserial.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "model_data.hpp"
#include "numerics/cholesky.hpp"

namespace {

using namespace polychoric;
using model::ContinuousOrdinal;
using model::PolyserialModel;
using model::Status;
using nlohmann::json;
using ::testing::HasSubstr;

constexpr int kK = 6;  // bfi's items have 6 categories

// codes turns a missing answer into 0, which lies outside 1..kK, so complete_rows drops it along
// with rows of missing age. K is given rather than taken from the data, so a category nobody chose
// would still count.
ContinuousOrdinal bfi_pair(const std::string& item)
{
    const auto cols = model_data::read_columns("bfi_age.csv");
    return model::complete_rows(cols.at("age"), model_data::codes(cols.at(item)), kK);
}

// JSON has no NaN, so null stands for a missing number in the reference files.
std::vector<double> doubles(const json& j)
{
    std::vector<double> v;
    for (const json& x : j) {
        v.push_back(x.is_null() ? std::nan("") : x.get<double>());
    }
    return v;
}

// A comparison of bits, so that a different order of additions or a differently rounded step shows
// up.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The parameter is the item's name; the second column is age in each case.
class Bfi : public ::testing::TestWithParam<std::string> {
protected:
    json ref() const { return model_data::read_json("polyserial_reference.json")["pairs"]["age_" + GetParam()]; }
};

// The estimates come in the order rho, mean, sd, then the five thresholds of six categories, eight
// in all. They are held to an absolute 1e-6, while the standard errors are held relatively,
// because the reference's own are less exact.
TEST_P(Bfi, MlWithinOneMillionthOfTheIndependentComputation)
{
    const json r = ref();
    const PolyserialModel m(bfi_pair(GetParam()));
    ASSERT_EQ(m.observations(), r["N"].get<long long>());
    const model::MlFit f = m.fit();
    ASSERT_EQ(f.status, Status::Converged) << f.message;
    EXPECT_THAT(f.message, HasSubstr("converged: largest gradient component"));
    const std::vector<double> want = doubles(r["ml"]["estimate"]);
    const std::vector<double> se = doubles(r["ml"]["se"]);
    ASSERT_EQ(f.estimate.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_NEAR(f.estimate[i], want[i], 1e-6) << m.names()[i];
        // R's SEs invert a Hessian by central differences of the gradient.
        EXPECT_NEAR(f.se[i], se[i], 1e-5 * se[i]) << m.names()[i];
        // The covariance is a full matrix stored by rows, so entry i of the diagonal is at i * 8 +
        // i; for the sd, i = 2, that is 18.
        EXPECT_NEAR(std::sqrt(f.covariance[i * want.size() + i]), f.se[i], 1e-15);
    }
    EXPECT_NEAR(f.loglik, r["ml"]["loglik"].get<double>(), 1e-8);
    // The conditional part is a probit regression of Y on x that every mean
    // and sd reach alike: the ML's are the sample's, the sd with the n divisor.
    const double n = static_cast<double>(m.observations());
    EXPECT_NEAR(f.estimate[1], m.sample_mean(), 1e-10 * m.sample_mean());
    // sample_sd divides by n - 1, so it is shrunk to the ML's divisor first: for n = 100 the
    // factor is sqrt(0.99), about 0.995.
    EXPECT_NEAR(f.estimate[2], m.sample_sd() * std::sqrt((n - 1.0) / n), 1e-10 * m.sample_sd());
    // The two optimisers of the reference agree with each other as closely.
    EXPECT_LT(r["ml"]["nlminb_max_difference"].get<double>(), 1e-6);
    EXPECT_LT(r["ml"]["bfgs_max_difference"].get<double>(), 1e-6);
}

// Only rho is searched for in the second step. The other parameters are fixed by formulas from
// each variable's margin, which is why they are held to 1e-12 and rho only to 1e-6.
TEST_P(Bfi, TwoStepWithinOneMillionthOfTheIndependentComputationAndOfPolycor)
{
    const json r = ref();
    const PolyserialModel m(bfi_pair(GetParam()));
    const auto t = m.two_step();
    ASSERT_TRUE(t);
    ASSERT_EQ(t->status, Status::Converged) << t->message;
    const std::vector<double> want = doubles(r["two_step"]["estimate"]);
    EXPECT_NEAR(t->estimate[0], want[0], 1e-6);
    for (std::size_t i = 1; i < want.size(); ++i) {
        EXPECT_NEAR(t->estimate[i], want[i], 1e-12 * std::fmax(1.0, std::fabs(want[i]))) << m.names()[i];
    }
    EXPECT_NEAR(t->se_rho, r["two_step"]["se_rho"].get<double>(), 1e-5 * t->se_rho);
    // polycor's two-step with standard errors is the same estimator (optim on rho).
    EXPECT_NEAR(t->estimate[0], r["polycor"]["two_step"]["rho"].get<double>(), 1e-6);
    // A wider allowance than for the independent computation above, whose standard error must
    // agree to 1e-5.
    EXPECT_NEAR(t->se_rho, r["polycor"]["two_step"]["se_rho"].get<double>(), 1e-3 * t->se_rho);
    EXPECT_NEAR(m.sample_mean(), r["sample_mean"].get<double>(), 1e-12 * m.sample_mean());
    EXPECT_NEAR(m.sample_sd(), r["sample_sd"].get<double>(), 1e-12 * m.sample_sd());
}

// polycor's ML holds the mean and sd at the sample's; the same fit here
// agrees with the independent one, and polycor's own point lies below its
// maximum (its optimiser stops early, by 1e-4 to 1e-3 in rho on these pairs).
TEST_P(Bfi, ConditionalMlIsPolycorsEstimatorConvergedFurther)
{
    const json r = ref();
    const PolyserialModel m(bfi_pair(GetParam()));
    const model::MlFit c = m.fit_conditional();
    ASSERT_EQ(c.status, Status::Converged) << c.message;
    const std::vector<double> want = doubles(r["conditional_ml"]["estimate"]);
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_NEAR(c.estimate[i], want[i], 1e-6) << m.names()[i];
    }
    // The mean and sd are held, not estimated again, so they must come back with their very bits.
    EXPECT_TRUE(same_bits(c.estimate[1], m.sample_mean()));
    EXPECT_TRUE(same_bits(c.estimate[2], m.sample_sd()));
    // polycor's point is put in the seam's order, with the mean and sd at the sample's values, so
    // that the likelihood can be evaluated there.
    std::vector<double> polycor{r["polycor"]["ml"]["rho"].get<double>(), m.sample_mean(), m.sample_sd()};
    for (double t : doubles(r["polycor"]["ml"]["thresholds"])) {
        polycor.push_back(t);
    }
    const auto lik = m.likelihood();
    // Strictly below: a point that beat the conditional fit under the same mean and sd would show
    // that the fit had not reached its maximum.
    EXPECT_LT(lik->loglik(polycor), c.loglik);
    EXPECT_NEAR(c.estimate[0], polycor[0], 2e-3);
}

// x in other units, or reversed: the same fit.
TEST_P(Bfi, UnitsOfXChangeNoEstimateAndItsSignFlipsRho)
{
    const ContinuousOrdinal d = bfi_pair(GetParam());
    const PolyserialModel m(d);
    const model::MlFit f = m.fit();
    const auto t = m.two_step();
    ASSERT_EQ(f.status, Status::Converged);
    for (const double scale : {12.0, 0.1, -1.0}) {
        ContinuousOrdinal e = d;
        for (double& x : e.x) {
            // 0.1 has no exact double, so x / 10.0 gives the correctly rounded tenth where x * 0.1
            // can differ in the last bit. The equality test is exact because both sides are the
            // same literal.
            x = scale == 0.1 ? x / 10.0 : x * scale;
        }
        const PolyserialModel ms(e);
        const model::MlFit g = ms.fit();
        const auto u = ms.two_step();
        ASSERT_EQ(g.status, Status::Converged) << scale;
        const double sign = scale < 0.0 ? -1.0 : 1.0;
        EXPECT_NEAR(g.estimate[0], sign * f.estimate[0], 1e-9) << scale;
        EXPECT_NEAR(u->estimate[0], sign * t->estimate[0], 1e-9) << scale;
        EXPECT_NEAR(g.se[0], f.se[0], 1e-9 * f.se[0]) << scale;
        // The mean follows the signed scale, while the sd and the standard errors follow its
        // absolute value.
        EXPECT_NEAR(g.estimate[1], scale * f.estimate[1], 1e-9 * std::fabs(scale * f.estimate[1])) << scale;
        EXPECT_NEAR(g.estimate[2], std::fabs(scale) * f.estimate[2], 1e-9 * std::fabs(scale) * f.estimate[2]);
        EXPECT_NEAR(g.se[1], std::fabs(scale) * f.se[1], 1e-9 * std::fabs(scale) * f.se[1]);
        // From index 3 on come the thresholds, which lie on the latent scale of Y and do not move
        // even when x is reversed.
        for (std::size_t i = 3; i < f.estimate.size(); ++i) {
            EXPECT_NEAR(g.estimate[i], f.estimate[i], 1e-9) << scale << " " << ms.names()[i];
            EXPECT_NEAR(u->estimate[i], t->estimate[i], 1e-12) << scale;
        }
        // Each row's density of x is divided by |scale|, so the log-likelihood drops by log
        // |scale| per row: about 2.485 for 12, a gain of 2.303 for 0.1, and nothing for -1.
        EXPECT_NEAR(g.loglik, f.loglik - static_cast<double>(d.x.size()) * std::log(std::fabs(scale)), 1e-8);
    }
}

INSTANTIATE_TEST_SUITE_P(AgeWith, Bfi, ::testing::Values("A1", "C1", "O5"));

// The posterior the seam defines (the likelihood, flat priors, the map to z
// and its Jacobian) is the one Stan's NUTS sampled from its own model
// (bench/peer-stan-polyserial): importance sampling from the normal
// approximation, widened into a multivariate t, gives every parameter's mean
// within 4 combined standard errors of NUTS's.
class Posterior : public ::testing::TestWithParam<std::string> {};

// Draws come from the widened proposal in z, each weighted by posterior over proposal density.
// Weighted means and sds of the parameters are then compared with NUTS's, after a check that the
// weights are even enough to trust the sums.
TEST_P(Posterior, MeansMatchNutsByImportanceSampling)
{
    const json stan = model_data::read_json("stan_polyserial_posteriors.json")["age_" + GetParam()];
    const PolyserialModel m(bfi_pair(GetParam()));
    ASSERT_EQ(m.observations(), stan["N"].get<long long>());
    const model::MlFit f = m.fit();
    const auto q = model::laplace_from_fit(m.parameters(), f);
    ASSERT_TRUE(q);
    const int p = m.dimension();
    std::vector<double> chol = q->covariance;
    // A covariance 1.2 times as large makes each sd about 1.095 times as wide. Together with the
    // t's heavier tails this keeps single draws from the posterior's tails from dominating the
    // weights.
    for (double& c : chol) {
        c *= 1.2;
    }
    // The factor replaces the matrix in place; only its lower triangle, stored by rows, is read
    // below.
    ASSERT_TRUE(cmmn::cholesky_in_place(chol, p));
    const auto lik = m.likelihood();
    std::mt19937_64 gen(17u);
    std::normal_distribution<double> normal;
    std::chi_squared_distribution<double> chi2(10.0);
    const int draws = 60000;
    std::vector<double> log_w;
    std::vector<std::vector<double>> thetas;
    for (int s = 0; s < draws; ++s) {
        std::vector<double> e(static_cast<std::size_t>(p));
        for (double& v : e) {
            v = normal(gen);
        }
        // One chi-squared value scales the whole vector, which turns the normal draw into a
        // multivariate t with 10 degrees of freedom.
        const double scale = std::sqrt(10.0 / chi2(gen));
        std::vector<double> z = q->mean;
        double delta = 0.0;  // |L^-1 (z - mean)|^2 = scale^2 |e|^2
        for (int i = 0; i < p; ++i) {
            for (int j = 0; j <= i; ++j) {
                z[static_cast<std::size_t>(i)] +=
                    scale * chol[static_cast<std::size_t>(i * p + j)] * e[static_cast<std::size_t>(j)];
            }
            delta += scale * scale * e[static_cast<std::size_t>(i)] * e[static_cast<std::size_t>(i)];
        }
        const auto theta = m.parameters().from_z(z);
        // from_z refuses a z that rounds onto the edge of the parameter space. Such a draw gets no
        // weight, so leaving it out changes no sum.
        if (!theta) {
            continue;
        }
        // The log weight is the log-likelihood plus the log Jacobian minus the t's log density,
        // whose kernel is -(10 + p) / 2 * log(1 + delta / 10). Constants are left out because they
        // cancel when the sums are divided by W.
        log_w.push_back(lik->loglik(*theta) + m.parameters().log_jacobian(z) +
                        0.5 * (10.0 + p) * std::log1p(delta / 10.0));
        thetas.push_back(*theta);
    }
    const double top = *std::max_element(log_w.begin(), log_w.end());
    double W = 0.0, W2 = 0.0;
    std::vector<double> mean(static_cast<std::size_t>(p), 0.0), square(static_cast<std::size_t>(p), 0.0);
    for (std::size_t s = 0; s < log_w.size(); ++s) {
        // Subtracting the largest log weight makes the top weight 1. Without it, exp of a log
        // weight below about -745 would be 0, and W could vanish altogether.
        const double w = std::exp(log_w[s] - top);
        W += w;
        W2 += w * w;
        for (int i = 0; i < p; ++i) {
            const double t = thetas[s][static_cast<std::size_t>(i)];
            mean[static_cast<std::size_t>(i)] += w * t;
            square[static_cast<std::size_t>(i)] += w * t * t;
        }
    }
    // The effective sample size is n for equal weights and falls as they grow uneven: weights 1,
    // 1, 0 give 4 / 2 = 2.
    const double ess = W * W / W2;
    EXPECT_GT(ess, 0.5 * draws);
    for (int i = 0; i < p; ++i) {
        const json& ref = stan["parameters"][static_cast<std::size_t>(i)];
        // Checked by name first, so that a different order in the Stan file stops the test instead
        // of comparing unlike parameters.
        ASSERT_EQ(ref["name"].get<std::string>(), m.names()[static_cast<std::size_t>(i)]);
        const double mu = mean[static_cast<std::size_t>(i)] / W;
        const double sd = std::sqrt(square[static_cast<std::size_t>(i)] / W - mu * mu);
        // Both means carry simulation error, so the two standard errors combine as the root of the
        // sum of their squares.
        const double se = std::hypot(sd / std::sqrt(ess), ref["mcse_mean"].get<double>());
        EXPECT_NEAR(mu, ref["mean"].get<double>(), 4.0 * se) << m.names()[static_cast<std::size_t>(i)];
        EXPECT_NEAR(sd, ref["sd"].get<double>(), 0.03 * sd) << m.names()[static_cast<std::size_t>(i)];
    }
}

INSTANTIATE_TEST_SUITE_P(AgeWith, Posterior, ::testing::Values("A1", "O5"));

// ---- The likelihood's computation.

// Rows of a latent normal pair with many ties in x (rounded) or none.
ContinuousOrdinal simulated(int N, int K, double rho, bool rounded, unsigned seed)
{
    std::mt19937_64 gen(seed);
    std::normal_distribution<double> z;
    ContinuousOrdinal d;
    d.K = K;
    for (int i = 0; i < N; ++i) {
        const double a = z(gen);
        const double b = rho * a + std::sqrt(1.0 - rho * rho) * z(gen);
        // The latent b is cut into K equal pieces of -1.8 to 1.8, with the ends taking whatever
        // lies beyond. For K = 5, b = 0.5 gives 3.19, cut to 3, so code 4; b = -3 gives -1, raised
        // to 0, so code 1.
        const int y = std::min(std::max(static_cast<int>((b + 1.8) / 3.6 * K), 0), K - 1) + 1;
        const double x = 50.0 + 10.0 * a;
        // Rounding comes after y is set, so the same seed gives the same categories with or
        // without ties.
        d.x.push_back(rounded ? std::round(x) : x);
        d.y.push_back(y);
    }
    return d;
}

// The model groups rows by category and merges equal x into one weighted row. Each term must equal
// that weight times the density of a single row, and their sum must match a plain pass over the
// unmerged data.
TEST(PolyserialLikelihood, BatchedTermsAreEachRowsDensityAndSumToThePlainLikelihood)
{
    for (const bool rounded : {true, false}) {
        const ContinuousOrdinal d = simulated(3000, 5, 0.7, rounded, 1u);
        const PolyserialModel m(d);
        const model::SortedRows& r = m.rows();
        // n counts the observations, not the merged rows, whose number is the size of r.x.
        EXPECT_EQ(r.n, 3000);
        if (rounded) {
            EXPECT_LT(r.x.size(), 400u);  // ties merged: some 80 values of x per category
        } else {
            EXPECT_EQ(r.x.size(), 3000u);
        }
        const auto lik = m.likelihood();
        // One point is the truth the rows were drawn from; the other lies far from it, with rho
        // near -1 and outer thresholds in the tails.
        for (const std::vector<double>& theta : {std::vector<double>{0.7, 50.0, 10.0, -1.0, -0.3, 0.4, 1.1},
                                                 std::vector<double>{-0.95, 47.0, 14.0, -2.5, -0.1, 0.0, 3.0}}) {
            lik->set_current(theta);
            const auto terms = lik->current_terms();
            for (int k = 0; k < r.K; ++k) {
                // Category k, counted from 0, occupies begin[k] up to but not including begin[k +
                // 1], so begin holds one entry more than there are categories.
                for (int i = r.begin[static_cast<std::size_t>(k)]; i < r.begin[static_cast<std::size_t>(k) + 1]; ++i) {
                    const double want = r.weight[static_cast<std::size_t>(i)] *
                                        model::row_log_density(r.x[static_cast<std::size_t>(i)], k, r.K, theta);
                    ASSERT_TRUE(same_bits(terms[static_cast<std::size_t>(i)], want)) << i;
                }
            }
            const double plain = model::plain_loglik(d, theta);
            // The plain sum adds the rows in another order, so it agrees only up to rounding; the
            // comparison with sum_terms is exact.
            EXPECT_NEAR(lik->loglik(theta), plain, 1e-12 * std::fabs(plain));
            EXPECT_TRUE(same_bits(lik->loglik(theta), model::sum_terms(terms)));
        }
    }
}

TEST(PolyserialLikelihood, GradientIsTheLikelihoodsSlope)
{
    const ContinuousOrdinal d = simulated(500, 4, -0.5, false, 2u);
    const PolyserialModel m(d);
    const auto lik = m.likelihood();
    // The second point has a category only 0.1 wide between -2.0 and -1.9, where the interval's
    // probability is small and its slope steep. The numeric steps of about 2e-6 are far too short
    // to make the thresholds cross.
    for (const std::vector<double>& theta : {std::vector<double>{-0.5, 50.0, 10.0, -0.8, 0.1, 0.9},
                                             std::vector<double>{0.93, 55.0, 7.0, -2.0, -1.9, 2.5}}) {
        std::vector<double> g(theta.size());
        const double L = lik->gradient(theta, g);
        // gradient also returns the log-likelihood, and it must be the very value that loglik
        // gives.
        EXPECT_TRUE(same_bits(L, lik->loglik(theta)));
        const std::vector<double> numeric =
            model_data::central_gradient([&](const std::vector<double>& t) { return lik->loglik(t); }, theta);
        for (std::size_t i = 0; i < theta.size(); ++i) {
            EXPECT_NEAR(g[i], numeric[i], 1e-5 * std::fmax(1.0, std::fabs(numeric[i]))) << m.names()[i];
        }
    }
}

// A threshold's move changes the two categories beside it; the terms after
// any accepted move are a fresh evaluation's at the new state.
TEST(PolyserialLikelihood, MovesChangeTheirCategoriesTerms)
{
    const ContinuousOrdinal d = simulated(800, 4, 0.3, true, 3u);
    const PolyserialModel m(d);
    const model::SortedRows& r = m.rows();
    const auto lik = m.likelihood();
    std::vector<double> theta{0.3, 50.0, 10.0, -0.8, 0.0, 0.8};
    lik->set_current(theta);
    // Compares with a second likelihood set directly to the given state, so a term left stale by
    // an earlier move would differ.
    auto expect_fresh = [&](const std::vector<double>& at) {
        const auto other = m.likelihood();
        other->set_current(at);
        for (int i = 0; i < lik->terms(); ++i) {
            ASSERT_TRUE(same_bits(lik->current_terms()[static_cast<std::size_t>(i)],
                                  other->current_terms()[static_cast<std::size_t>(i)]));
        }
    };
    for (int j = 0; j < 3; ++j) {
        std::vector<double> next = theta;
        // Steps of 0.05 keep the thresholds rising, as they stand 0.8 apart.
        next[static_cast<std::size_t>(3 + j)] += 0.05;
        const auto ranges = lik->propose(next, 3 + j);
        ASSERT_EQ(ranges.size(), 1u);
        // Threshold j separates categories j and j + 1, whose rows are adjacent, so a single range
        // from begin[j] to begin[j + 2] covers both.
        EXPECT_EQ(ranges[0].begin, r.begin[static_cast<std::size_t>(j)]);
        EXPECT_EQ(ranges[0].end, r.begin[static_cast<std::size_t>(j) + 2]);
        // The middle move is left unaccepted, so the last one is proposed from the old state and
        // must not pick up anything of the abandoned proposal.
        if (j != 1) {
            lik->accept();
            theta = next;
        }
        expect_fresh(theta);
    }
    std::vector<double> next = theta;
    next[0] = -0.2;
    const auto ranges = lik->propose(next, 0);
    // Rho enters the conditional probability of each row, so the range spans all terms.
    EXPECT_EQ(ranges[0].end - ranges[0].begin, lik->terms());
    lik->accept();
    expect_fresh(next);
}

// Rows whose category lies far out given x: their interval probabilities run
// down to 1e-1183, and each keeps its log density to 1e-13 of 50-digit values.
TEST(PolyserialLikelihood, RowsFarInATailKeepTheirDigits)
{
    const json t = model_data::read_json("tail_rows.json");
    for (const json& row : t["rows"]) {
        // A row may bring its own parameters; otherwise it shares the file's.
        const std::vector<double> theta = doubles(row.contains("theta") ? row["theta"] : t["theta"]);
        // theta holds rho, mean, sd and K - 1 thresholds, K + 2 values in all.
        const int K = static_cast<int>(theta.size()) - 2;
        const double got = model::row_log_density(row["x"].get<double>(), row["category"].get<int>(), K, theta);
        const double want = row["log_density"].get<double>();
        EXPECT_NEAR(got, want, 1e-13 * std::fmax(1.0, std::fabs(want)))
            << "x = " << row["x"] << ", category " << row["category"] << ", log10 P = " << row["log10_probability"];
    }
}

// ---- Edges and refusals.

ContinuousOrdinal rows_of(std::vector<double> x, std::vector<int> y, int K) { return {std::move(x), std::move(y), K}; }

// For Invalid data the model's problem() must repeat the fit's message; for Boundary data it must
// be empty.
struct EdgeCase {
    const char* name;
    ContinuousOrdinal data;
    Status status;
    const char* message;  // part of the fit's message
};

class Edges : public ::testing::TestWithParam<EdgeCase> {};

// Each case must give the same status from both estimators and NaN in place of estimates, in a
// vector that still has one entry per parameter.
TEST_P(Edges, AreNamedBeforeAnySearch)
{
    const EdgeCase& c = GetParam();
    const PolyserialModel m(c.data);
    const model::MlFit f = m.fit();
    EXPECT_EQ(f.status, c.status) << f.message;
    EXPECT_THAT(f.message, HasSubstr(c.message));
    EXPECT_EQ(f.estimate.size(), static_cast<std::size_t>(m.dimension()));
    for (double v : f.estimate) {
        EXPECT_TRUE(std::isnan(v));
    }
    const auto t = m.two_step();
    EXPECT_EQ(t->status, c.status);
    EXPECT_TRUE(std::isnan(t->estimate[0]));
    EXPECT_EQ(m.problem().empty(), c.status != Status::Invalid);
    if (c.status == Status::Invalid) {
        EXPECT_EQ(m.problem(), f.message);
    }
}

// A category without observations makes its two thresholds coincide, or puts the last at
// +infinity. Separated categories, such as x of 1 and 2, then 3 and 4, then 5 and 6, drive rho to
// 1 or -1. These are limits of valid data, so Boundary; the other cases cannot be fitted at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, Edges,
    ::testing::Values(
        EdgeCase{"empty_inner_category", rows_of({1, 2, 3, 4, 5, 6}, {1, 2, 1, 4, 2, 4}, 4), Status::Boundary,
                 "Y has no observation in category 3: its thresholds 2 and 3 are equal"},
        EdgeCase{"empty_last_category", rows_of({1, 2, 3, 4}, {1, 2, 2, 1}, 3), Status::Boundary,
                 "its threshold 2 is +infinity"},
        EdgeCase{"separated_rising", rows_of({1, 2, 3, 4, 5, 6}, {1, 1, 2, 2, 3, 3}, 3), Status::Boundary,
                 "rho = 1 (x separates the categories of Y in rising order"},
        EdgeCase{"separated_falling", rows_of({6, 5, 4, 3, 2, 1}, {1, 1, 2, 2, 3, 3}, 3), Status::Boundary, "rho = -1"},
        EdgeCase{"one_category", rows_of({1, 2}, {1, 1}, 1), Status::Invalid, "at least 2 categories"},
        EdgeCase{"lengths", rows_of({1, 2, 3}, {1, 2}, 2), Status::Invalid, "differ in length (3 and 2 rows)"},
        EdgeCase{"infinite_x", rows_of({1, HUGE_VAL, 3}, {1, 2, 1}, 2), Status::Invalid, "an infinite value in row 2"},
        EdgeCase{"missing_x", rows_of({1, NAN, 3}, {1, 2, 1}, 2), Status::Invalid, "no value in row 2"},
        EdgeCase{"code_out_of_range", rows_of({1, 2, 3}, {1, 3, 1}, 2), Status::Invalid,
                 "the code 3 in row 2, outside 1..2"},
        EdgeCase{"no_spread", rows_of({2, 2, 2, 2}, {1, 2, 1, 2}, 2), Status::Invalid, "no spread"},
        EdgeCase{"one_row", rows_of({2}, {1}, 2), Status::Invalid, "1 complete row: at least 2 are needed"},
        EdgeCase{"huge_x", rows_of({1e308, -1e308, 1e308}, {1, 2, 1}, 2), Status::Invalid, "too large"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Polyserial, CompleteRowsLeaveOutMissingValuesAndCodes)
{
    const std::vector<double> x{1.0, NAN, 3.0, 4.0, 5.0};
    const std::vector<int> y{1, 2, 0, 3, 2};
    // Row 2 has no x, row 3 has code 0 and row 4 has code 3, above K = 2, which leaves rows 1 and
    // 5.
    const ContinuousOrdinal d = model::complete_rows(x, y, 2);
    EXPECT_EQ(d.x, (std::vector<double>{1.0, 5.0}));
    EXPECT_EQ(d.y, (std::vector<int>{1, 2}));
}

// Overlapping categories with a strong association: interior, with a normal
// approximation for a sampler to start from.
TEST(Polyserial, StrongAssociationConvergesAndGivesANormalApproximation)
{
    // At 0.97 the categories nearly separate along x, yet enough rows overlap to keep the maximum
    // inside the parameter space.
    const PolyserialModel m(simulated(400, 3, 0.97, false, 4u));
    const model::MlFit f = m.fit();
    ASSERT_EQ(f.status, Status::Converged) << f.message;
    EXPECT_GT(f.estimate[0], 0.9);
    const auto q = model::laplace_from_fit(m.parameters(), f);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->mean.size(), f.estimate.size());
    // The approximation's centre is in z and must map back to admissible parameters, or a sampler
    // could not start there.
    EXPECT_TRUE(m.parameters().from_z(q->mean));
    for (double s : q->walk_sd) {
        EXPECT_GT(s, 0.0);
    }
}

}  // namespace
