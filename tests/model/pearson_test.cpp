// The Pearson pair against R (tests/data/model/make_reference.R): rho is the
// sample correlation, its interval Fisher's as cor.test gives it, the ML's
// SEs those of a numerical Hessian of mvtnorm's likelihood; and the
// parameters' transforms and the data it refuses.
#include "model/pearson.hpp"

#include <cmath>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "model_data.hpp"

namespace {

using namespace polychoric;
using model::PearsonModel;
using model::Status;
using ::testing::HasSubstr;

// The parameter is a key under "pairs" in the reference JSON, whose entry names the two CSV
// columns to read.
class Pairs : public ::testing::TestWithParam<std::string> {};

TEST_P(Pairs, RhoIsTheSampleCorrelationWithFishersInterval)
{
    const auto ref = model_data::read_json("pearson_reference.json")["pairs"][GetParam()];
    const auto cols = model_data::read_columns("pearson_pairs.csv");
    // read_columns turns empty and NA fields into NaN, and complete_pairs drops a row when either
    // value is missing, so the count asserted below is of complete rows only.
    const model::ContinuousPair d =
        model::complete_pairs(cols.at(ref["x"].get<std::string>()), cols.at(ref["y"].get<std::string>()));
    const PearsonModel m(d);
    ASSERT_EQ(m.observations(), ref["N"].get<long long>());
    const double r = ref["r"].get<double>();
    EXPECT_NEAR(m.correlation(), r, 1e-14);
    // Fisher's interval is symmetric in atanh r with standard error 1 / sqrt(n - 3), then mapped
    // back by tanh; two levels check that the normal quantile follows the argument.
    for (const auto& [level, key] : {std::pair{0.95, "fisher95"}, std::pair{0.90, "fisher90"}}) {
        const auto ci = m.fisher_interval(level);
        ASSERT_TRUE(ci);
        EXPECT_NEAR(ci->lower, ref[key][0].get<double>(), 1e-9);
        EXPECT_NEAR(ci->upper, ref[key][1].get<double>(), 1e-9);
    }
    const model::MlFit f = m.fit();
    ASSERT_EQ(f.status, Status::Converged) << f.message;
    // Exact equality holds because the ML's rho is the sample correlation itself: the divisor n or
    // n - 1 cancels between covariance and sds.
    EXPECT_EQ(f.estimate[0], m.correlation());
    const auto est = ref["ml"]["estimate"];
    const auto se = ref["ml"]["se"];
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_NEAR(f.estimate[i], est[i].get<double>(), 1e-13 * std::fmax(1.0, std::fabs(f.estimate[i])));
        // R's SEs come from a numerical Hessian (optimHess).
        EXPECT_NEAR(f.se[i], se[i].get<double>(), 1e-5 * f.se[i]) << m.names()[i];
    }
    // The closed form at the maximum: with r = 0.6 and 100 rows it is 0.64 / 10 = 0.064.
    EXPECT_NEAR(f.se[0], (1.0 - r * r) / std::sqrt(static_cast<double>(m.observations())), 1e-15);
    EXPECT_NEAR(f.loglik, ref["ml"]["loglik"].get<double>(), 1e-9 * std::fabs(f.loglik));
    EXPECT_LT(f.gradient_norm, 1e-8);
    EXPECT_FALSE(m.two_step());

    // The likelihood from sufficient statistics against its slope, away from the mode.
    const auto lik = m.likelihood();
    // At the mode the slope is nearly zero, so a gradient wrong by a factor would still pass
    // there. The order is rho, mean_x, sd_x, mean_y, sd_y; mean_x moves by 3 of its standard
    // errors, and shrinking rho keeps it inside (-1, 1).
    std::vector<double> theta = f.estimate;
    theta[0] *= 0.8;
    theta[1] += 0.3 * f.se[1] * 10.0;
    theta[4] *= 1.2;
    std::vector<double> g(5);
    lik->gradient(theta, g);
    const std::vector<double> numeric =
        model_data::central_gradient([&](const std::vector<double>& t) { return lik->loglik(t); }, theta);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_NEAR(g[i], numeric[i], 1e-5 * std::fmax(1.0, std::fabs(numeric[i]))) << m.names()[i];
    }
    // The sufficient statistics' likelihood is the rows' own, away from the mode too.
    double rows = 0.0;
    // D is 1 - rho^2; each row adds the bivariate normal log density of its standardised values a
    // and b.
    const double D = 1.0 - theta[0] * theta[0];
    for (std::size_t i = 0; i < d.x.size(); ++i) {
        const double a = (d.x[i] - theta[1]) / theta[2];
        const double b = (d.y[i] - theta[3]) / theta[4];
        rows += -std::log(2.0 * M_PI * theta[2] * theta[4] * std::sqrt(D)) -
                (a * a - 2.0 * theta[0] * a * b + b * b) / (2.0 * D);
    }
    EXPECT_NEAR(lik->loglik(theta), rows, 1e-11 * std::fabs(rows));
    const auto q = model::laplace_from_fit(m.parameters(), f);
    ASSERT_TRUE(q);
    // current_terms belongs to the state given to set_current, so the state must be set first;
    // term 0 alone carries the whole log-likelihood here.
    lik->set_current(f.estimate);
    EXPECT_EQ(lik->current_terms()[0], f.loglik);
}

INSTANTIATE_TEST_SUITE_P(R, Pairs, ::testing::Values("eruptions_waiting", "sim_x_sim_y"));

// The message is a fragment looked for in the fit's message, not the full text.
struct Refusal {
    const char* name;
    model::ContinuousPair data;
    Status status;
    const char* message;
};

class Refusals : public ::testing::TestWithParam<Refusal> {};

// Boundary and Invalid data alike must leave NaN estimates and no interval, so no caller can take
// a number from a refused fit.
TEST_P(Refusals, SayWhy)
{
    const PearsonModel m(GetParam().data);
    const model::MlFit f = m.fit();
    EXPECT_EQ(f.status, GetParam().status);
    EXPECT_THAT(f.message, HasSubstr(GetParam().message));
    EXPECT_FALSE(m.fisher_interval());
    for (double v : f.estimate) {
        EXPECT_TRUE(std::isnan(v));
    }
}

// An exact line (y = 2x + 1, or y = 11 - 2x) is valid data whose maximum lies at rho = 1 or -1,
// hence Boundary. In "huge" the spread 1e308 - (-1e308) exceeds the largest double, about 1.8e308.
INSTANTIATE_TEST_SUITE_P(
    Cases, Refusals,
    ::testing::Values(
        Refusal{"rising_line", {{1, 2, 3, 4}, {3, 5, 7, 9}}, Status::Boundary, "rho = 1"},
        Refusal{"falling_line", {{1, 2, 3, 4}, {9, 7, 5, 3}}, Status::Boundary, "rho = -1"},
        Refusal{"two_rows", {{1, 2}, {3, 1}}, Status::Invalid, "2 complete rows: at least 3"},
        Refusal{"no_spread", {{1, 2, 3}, {4, 4, 4}}, Status::Invalid, "column y has no spread"},
        Refusal{"infinite", {{1, HUGE_VAL, 3}, {1, 2, 3}}, Status::Invalid, "column x has an infinite value in row 2"},
        Refusal{"lengths", {{1, 2, 3}, {1, 2}}, Status::Invalid, "differ in length"},
        Refusal{"huge", {{1e308, -1e308, 1e308}, {1, 2, 4}}, Status::Invalid, "too large"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Pearson, CompletePairsAndTheIntervalsEdges)
{
    // Rows 2 and 3 each lack one value, which leaves three rows: enough for the fit, but not for
    // the interval.
    const model::ContinuousPair d =
        model::complete_pairs(std::vector<double>{1, NAN, 3, 4, 2}, std::vector<double>{2, 1, NAN, 5, 2.5});
    EXPECT_EQ(d.x, (std::vector<double>{1, 4, 2}));
    const PearsonModel m(d);
    EXPECT_EQ(m.fit().status, Status::Converged);
    EXPECT_FALSE(m.fisher_interval()) << "n - 3 = 0";
    const PearsonModel four(model::ContinuousPair{{1, 4, 2, 3}, {2, 5, 2.5, 2}});
    EXPECT_TRUE(four.fisher_interval());
    // A level of 1 would need an infinite normal quantile.
    EXPECT_FALSE(four.fisher_interval(1.0));
}

// The unconstrained space: atanh rho, means as they are, log sds; and back.
TEST(Pearson, ParametersMapToTheUnconstrainedSpaceAndBack)
{
    const PearsonModel m(model::ContinuousPair{{1, 4, 2, 3}, {2, 5, 2.5, 2}});
    const model::Parameters& P = m.parameters();
    EXPECT_EQ(P.names(), (std::vector<std::string>{"rho", "mean_x", "sd_x", "mean_y", "sd_y"}));
    // Chosen by hand, not fitted to the four rows: a negative mean and an sd below 1 exercise both
    // signs of z.
    const std::vector<double> theta{-0.3, 5.0, 2.0, -1.0, 0.5};
    const std::vector<double> z = P.to_z(theta);
    EXPECT_DOUBLE_EQ(z[0], std::atanh(-0.3));
    EXPECT_DOUBLE_EQ(z[2], std::log(2.0));
    EXPECT_DOUBLE_EQ(z[4], std::log(0.5));
    const auto back = P.from_z(z);
    ASSERT_TRUE(back);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_NEAR((*back)[i], theta[i], 1e-15 * std::fmax(1.0, std::fabs(theta[i])));
    }
    // The slope of tanh is 1 - rho^2 and that of exp is the sd itself; the means add nothing. The
    // two log sds cancel, leaving log 0.91, about -0.094.
    EXPECT_NEAR(P.log_jacobian(z), std::log(1.0 - 0.09) + std::log(2.0) + std::log(0.5), 1e-15);
    EXPECT_FALSE(P.from_z(std::vector<double>{30.0, 0, 0, 0, 0})) << "tanh rounds to 1";
    EXPECT_FALSE(P.from_z(std::vector<double>{0, 0, -800.0, 0, 0})) << "exp underflows to 0";
    // A negative sd is refused although rho and the means are in range.
    EXPECT_FALSE(P.admissible(std::vector<double>{0.1, 0, -1.0, 0, 1}));
}

}  // namespace
