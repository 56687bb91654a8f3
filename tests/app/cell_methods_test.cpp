// The closed-form cells sample the same posterior as the quadrature: on a
// few tables, the posterior mean, sd and 2.5% / 97.5% quantiles of rho from
// the two methods agree within four combined Monte Carlo standard errors.
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "app/analysis_run.hpp"
#include "numerics/normal_quantile.hpp"
#include "numerics/sort_correlation.hpp"
#include "app/table_cases.hpp"

namespace {

using namespace polychoric;

using test_tables::codes_of;
using test_tables::TableCase;

struct Figures {
    double mean, sd, q025, q975;
    double mcse_mean, mcse_sd, mcse_q025, mcse_q975;
};

// The Monte Carlo standard errors of the sd and of a quantile from the bulk
// ESS, under the normal approximation of the posterior: sd / sqrt(2 ESS), and
// sqrt(p (1 - p) / ESS) / density at the quantile.
Figures figures(const RunResult& r)
{
    const ParameterSummary& s = r.summaries[0];
    const Diagnostics& d = r.diagnostics[0].d;
    const double ess = d.ess_bulk;
    auto quantile_se = [&](double p) {
        const double z = cmmn::normal_quantile(p);
        const double density = std::exp(-0.5 * z * z) / std::sqrt(2.0 * M_PI) / d.sd;
        return std::sqrt(p * (1.0 - p) / ess) / density;
    };
    return {s.mean,
            d.sd,
            s.lower,
            s.upper,
            d.mcse_mean,
            d.sd / std::sqrt(2.0 * ess),
            quantile_se(0.025),
            quantile_se(0.975)};
}

class CellMethods : public ::testing::TestWithParam<TableCase> {};

TEST_P(CellMethods, SamePosteriorOfRho)
{
    RunSettings settings;
    settings.main_iterations = 1500;
    RunResult quad = codes_of(GetParam().counts);
    RunResult closed = quad;
    QuietRunUI ui;
    sample_posterior(ui, settings, quad);
    settings.cells = cmmn::CellMethodKind::ClosedForm;
    sample_posterior(ui, settings, closed);
    EXPECT_EQ(closed.cells, cmmn::CellMethodKind::ClosedForm);

    const Figures a = figures(quad);
    const Figures b = figures(closed);
    auto within = [](double x, double y, double se1, double se2) {
        return std::fabs(x - y) <= 4.0 * std::sqrt(se1 * se1 + se2 * se2);
    };
    EXPECT_TRUE(within(a.mean, b.mean, a.mcse_mean, b.mcse_mean)) << a.mean << " vs " << b.mean;
    EXPECT_TRUE(within(a.sd, b.sd, a.mcse_sd, b.mcse_sd)) << a.sd << " vs " << b.sd;
    EXPECT_TRUE(within(a.q025, b.q025, a.mcse_q025, b.mcse_q025)) << a.q025 << " vs " << b.q025;
    EXPECT_TRUE(within(a.q975, b.q975, a.mcse_q975, b.mcse_q975)) << a.q975 << " vs " << b.q975;
}

INSTANTIATE_TEST_SUITE_P(Tables, CellMethods,
                         ::testing::Values(TableCase{"two_by_two", {{40, 15}, {12, 33}}},
                                           TableCase{"three_by_three", {{20, 9, 3}, {8, 25, 10}, {2, 11, 22}}},
                                           TableCase{"six_by_six",
                                                     {{9, 6, 3, 1, 1, 0},
                                                      {5, 12, 8, 4, 1, 1},
                                                      {3, 8, 15, 10, 4, 1},
                                                      {1, 4, 10, 16, 9, 3},
                                                      {0, 2, 5, 9, 13, 6},
                                                      {0, 1, 1, 3, 7, 10}}},
                                           TableCase{"zero_cells",
                                                     {{14, 3, 0, 0}, {4, 11, 2, 0}, {0, 3, 12, 5}, {0, 0, 4, 16}}}),
                         [](const ::testing::TestParamInfo<TableCase>& info) { return info.param.name; });

}  // namespace
