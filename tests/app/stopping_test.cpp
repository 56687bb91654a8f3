#include "app/stopping.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

using polychoric::Diagnostics;
using polychoric::ParameterDiagnostics;
using polychoric::StoppingRule;

constexpr int kAll = std::numeric_limits<int>::max();

// A parameter past the rule's margin, with the given median error and sd 1.
ParameterDiagnostics passing(const std::string& name, double median_error)
{
    Diagnostics d;
    d.rhat = 1.001;
    d.ess_bulk = 4000.0;
    d.ess_tail = 4000.0;
    d.sd = 1.0;
    d.median_error = median_error;
    return {name, d};
}

struct Case {
    std::string name;
    int precise_parameters;
    double rho_error;
    double threshold_error;
    bool precise;  // and done: every parameter is past the margin
    int next;      // the checkpoint after 500 (every 250 from there)
};

class PrecisionScope : public ::testing::TestWithParam<Case> {};

// Whose medians the precision is asked of decides whether the chains stop and
// how far they run on: a threshold's imprecise median counts under the whole
// rule and not when only rho's is asked for.
TEST_P(PrecisionScope, AsksItOfTheParametersNamed)
{
    const Case& c = GetParam();
    StoppingRule rule;
    rule.first = 500;
    rule.cap = 12000;
    rule.precision = 0.02;
    rule.precise_parameters = c.precise_parameters;
    const std::vector<ParameterDiagnostics> all{passing("rho", c.rho_error), passing("Cx[0]", c.threshold_error)};
    EXPECT_EQ(rule.precise(all), c.precise);
    EXPECT_EQ(rule.done(all), c.precise);
    EXPECT_EQ(rule.next(500, all), c.next);
}

INSTANTIATE_TEST_SUITE_P(
    Scopes, PrecisionScope,
    ::testing::Values(
        // (0.04 / 0.02)^2 = 4 times the draws: 2000 per chain
        Case{"every_parameter_threshold_short", kAll, 0.01, 0.04, false, 2000},
        Case{"rho_alone_threshold_short", 1, 0.01, 0.04, true, 750},
        Case{"rho_alone_rho_short", 1, 0.03, 0.01, false, 1250},  // 2.25 times: 1125, the next checkpoint 1250
        Case{"every_parameter_both_precise", kAll, 0.01, 0.015, true, 750}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(StoppingRuleOfSettings, APairAsksEveryMedianAMatrixPairRhos)
{
    polychoric::RunSettings s;
    EXPECT_EQ(polychoric::stopping_rule(s).precise_parameters, kAll);
    s.precision_of = polychoric::PrecisionOf::Rho;
    const StoppingRule rule = polychoric::stopping_rule(s);
    EXPECT_EQ(rule.precise_parameters, 1);
    EXPECT_EQ(rule.first, s.independence.watch);
    EXPECT_EQ(rule.cap, s.max_length_factor * s.main_iterations);
    EXPECT_EQ(rule.precision, s.precision);
}

}  // namespace
