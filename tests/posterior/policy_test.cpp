#include "posterior/policy.hpp"

#include <gtest/gtest.h>

#include "posterior/diagnostics.hpp"

namespace {

using polychoric::RuleWording;

// Each wording is what its place has always printed; the pinned outputs show
// only the ones a converged run meets.
TEST(Policy, RuleWordings)
{
    EXPECT_EQ(polychoric::rule_text(), "R-hat < 1.01 and ESS >= 400");
    EXPECT_EQ(polychoric::rule_text(RuleWording::Fail), "R-hat >= 1.01 or ESS < 400");
    EXPECT_EQ(polychoric::rule_text(RuleWording::Warning),
              "some R-hat is 1.01 or more, or some ESS is below 400 (or not available)");
    EXPECT_EQ(polychoric::rule_text(RuleWording::Advice),
              "R-hat should be below 1.01 and both effective sample sizes (bulk and tail) at least 400");
    EXPECT_EQ(polychoric::acceptance_band_text(), "0.3 to 0.5");
}

// The rule's edges, as its words say them: R-hat strictly below, ESS at least.
TEST(Policy, RuleEdges)
{
    struct Case {
        double rhat, bulk, tail;
        bool pass;
    };
    const double na = polychoric::Diagnostics::kNA;
    const Case cases[] = {{1.0099, 400.0, 400.0, true}, {1.01, 400.0, 400.0, false}, {1.0, 399.99, 5000.0, false},
                          {1.0, 5000.0, 399.99, false}, {na, 5000.0, 5000.0, false},  {1.0, na, 5000.0, false}};
    for (const Case& c : cases) {
        polychoric::Diagnostics d;
        d.rhat = c.rhat;
        d.ess_bulk = c.bulk;
        d.ess_tail = c.tail;
        EXPECT_EQ(polychoric::diagnostics_pass(d), c.pass) << c.rhat << " " << c.bulk << " " << c.tail;
    }
}

}  // namespace
