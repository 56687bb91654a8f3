// The independence sampler samples the posterior of the walk: on a table of
// cases, every parameter's mean, sd and 2.5% / 97.5% quantiles agree with the
// closed-form walk's within four combined Monte Carlo standard errors; its
// means agree with independent reference posteriors (NUTS, 100,000 draws);
// on 2x2 tables its means and sds agree with the exact posterior, integrated
// on a grid; and tables with hardly any data end with an honest record.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/analysis_run.hpp"
#include "app/data_file.hpp"
#include "app/report.hpp"
#include "app/stopping.hpp"
#include "ml/polychoric_ml.hpp"
#include "numerics/bivariate_normal.hpp"
#include "numerics/normal_quantile.hpp"
#include "numerics/sort_correlation.hpp"
#include "app/table_cases.hpp"

namespace {

using namespace polychoric;

using test_tables::codes_of;
using test_tables::TableCase;

RunSettings settings_for(MyMCMC::SamplerKind sampler)
{
    RunSettings s;
    s.cells = cmmn::CellMethodKind::ClosedForm;
    s.sampler = sampler;
    s.ml = false;
    s.chain_threads = false;
    s.threads = 1;
    return s;
}

// One parameter's figures and their Monte Carlo standard errors: the mean's
// from its ESS, the sd's and the quantiles' from the bulk ESS under the
// normal approximation (sd / sqrt(2 ESS); sqrt(p (1 - p) / ESS) / density).
struct Figures {
    double mean, sd, q025, q975;
    double se_mean, se_sd, se_q025, se_q975;
};

Figures figures(const RunResult& r, std::size_t i)
{
    const ParameterSummary& s = r.summaries[i];
    const Diagnostics& d = r.diagnostics[i].d;
    auto quantile_se = [&](double p) {
        const double z = cmmn::normal_quantile(p);
        const double density = std::exp(-0.5 * z * z) / std::sqrt(2.0 * M_PI) / d.sd;
        return std::sqrt(p * (1.0 - p) / d.ess_bulk) / density;
    };
    return {s.mean, d.sd, s.lower, s.upper, d.mcse_mean, d.sd / std::sqrt(2.0 * d.ess_bulk),
            quantile_se(0.025), quantile_se(0.975)};
}

bool within(double x, double y, double se1, double se2)
{
    return std::fabs(x - y) <= 4.0 * std::sqrt(se1 * se1 + se2 * se2);
}

class SamplerAgreement : public ::testing::TestWithParam<TableCase> {};

TEST_P(SamplerAgreement, SamePosteriorOfEveryParameterAsTheWalk)
{
    RunResult walk = codes_of(GetParam().counts);
    RunResult independence = walk;
    QuietRunUI ui;
    RunSettings w = settings_for(MyMCMC::SamplerKind::Walk);
    w.main_iterations = 6000;  // the walk's ESS is what limits the comparison
    sample_posterior(ui, w, walk);
    sample_posterior(ui, settings_for(MyMCMC::SamplerKind::Independence), independence);
    ASSERT_EQ(walk.sampler, MyMCMC::SamplerKind::Walk);
    ASSERT_EQ(independence.sampler, MyMCMC::SamplerKind::Independence) << independence.sampler_note;
    EXPECT_TRUE(all_pass(independence.diagnostics));

    for (std::size_t i = 0; i < walk.summaries.size(); ++i) {
        const Figures a = figures(walk, i);
        const Figures b = figures(independence, i);
        const std::string& name = walk.summaries[i].name;
        EXPECT_TRUE(within(a.mean, b.mean, a.se_mean, b.se_mean)) << name << " mean " << a.mean << " vs " << b.mean;
        EXPECT_TRUE(within(a.sd, b.sd, a.se_sd, b.se_sd)) << name << " sd " << a.sd << " vs " << b.sd;
        EXPECT_TRUE(within(a.q025, b.q025, a.se_q025, b.se_q025)) << name << " q2.5 " << a.q025 << " vs " << b.q025;
        EXPECT_TRUE(within(a.q975, b.q975, a.se_q975, b.se_q975)) << name << " q97.5 " << a.q975 << " vs " << b.q975;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tables, SamplerAgreement,
    ::testing::Values(
        TableCase{"two_by_two", {{40, 15}, {12, 33}}},
        TableCase{"three_by_three", {{20, 9, 3}, {8, 25, 10}, {2, 11, 22}}},
        TableCase{"six_by_six_n2757",
                  {{11, 9, 7, 84, 315, 483},
                   {8, 27, 41, 173, 373, 191},
                   {3, 23, 44, 122, 145, 62},
                   {7, 24, 35, 113, 100, 56},
                   {6, 28, 18, 53, 68, 48},
                   {12, 14, 5, 7, 17, 25}}},
        TableCase{"sparse_n30", {{7, 1, 1, 0}, {4, 6, 1, 0}, {1, 3, 4, 1}, {0, 0, 1, 0}}},
        TableCase{"empty_inner_cells", {{14, 3, 0, 0}, {4, 11, 2, 0}, {0, 3, 12, 5}, {0, 0, 4, 16}}},
        TableCase{"rho_095",
                  {{27, 5, 0, 0, 0}, {20, 38, 14, 0, 0}, {0, 22, 71, 11, 0}, {0, 0, 16, 38, 8}, {0, 0, 1, 7, 22}}},
        TableCase{"rho_minus_095",
                  {{0, 0, 0, 5, 27}, {0, 0, 14, 38, 20}, {0, 11, 71, 22, 0}, {8, 38, 16, 0, 0}, {22, 7, 1, 0, 0}}},
        TableCase{"skewed_seven_by_seven",
                  {{1, 2, 6, 5, 5, 5, 4},
                   {5, 7, 6, 9, 5, 4, 4},
                   {8, 11, 20, 26, 9, 5, 3},
                   {32, 45, 44, 21, 11, 9, 1},
                   {81, 74, 64, 29, 10, 5, 0},
                   {146, 73, 37, 14, 2, 4, 1},
                   {116, 22, 5, 4, 0, 0, 0}}}),
    [](const ::testing::TestParamInfo<TableCase>& info) { return info.param.name; });

// The draws of parameter i (0 rho, then Cx[0..], Cy[0..]), chain by chain.
Chains parameter_chains(const RunResult& r, std::size_t i) { return r.draws.parameter(static_cast<int>(i)); }

// The Monte Carlo standard error of the pooled p-quantile as posterior's
// mcse_quantile takes it: the order statistics one standard error of the
// quantile's rank either side (its ESS from ess_quantile), half their gap.
double quantile_mcse(const Chains& draws, double p)
{
    std::vector<double> all;
    for (const auto& c : draws) {
        all.insert(all.end(), c.begin(), c.end());
    }
    std::sort(all.begin(), all.end());
    const double S = static_cast<double>(all.size());
    const double step = std::sqrt(p * (1.0 - p) / ess_quantile(draws, p));
    const double i1 = std::max(std::floor((p - step) * S), 1.0);
    const double i2 = std::min(std::ceil((p + step) * S), S);
    return (all[static_cast<std::size_t>(i2) - 1] - all[static_cast<std::size_t>(i1) - 1]) / 2.0;
}

// Six tables sampled by NUTS from a hand-written model of the same posterior
// (data/posterior/README.md), and the chains as long as the stopping rule
// makes them (the default precision): every parameter's mean, sd and 2.5%
// and 97.5% quantiles within four combined Monte Carlo standard errors.
class ReferencePosterior : public ::testing::TestWithParam<std::string> {};

TEST_P(ReferencePosterior, SummariesAgreeWithIndependentDraws)
{
    const std::string file = GetParam();
    const std::string dir = std::string(POLYCHORIC_TEST_DATA) + (file.rfind("bfi", 0) == 0 ? "/ml/" : "/posterior/");
    const DataHeader header = count_pass(dir + file);
    ReportWriter out;
    const DataCodes codes = read_pass(dir + file, header, out);
    std::vector<std::vector<int>> counts(static_cast<std::size_t>(header.Kx), std::vector<int>(header.Ky, 0));
    for (std::size_t i = 0; i < codes.X.size(); ++i) {
        ++counts[static_cast<std::size_t>(codes.X[i] - 1)][static_cast<std::size_t>(codes.Y[i] - 1)];
    }
    RunResult r = codes_of(counts);
    QuietRunUI ui;
    sample_posterior(ui, settings_for(MyMCMC::SamplerKind::Independence), r);
    EXPECT_EQ(r.sampler, MyMCMC::SamplerKind::Independence);
    EXPECT_TRUE(all_pass(r.diagnostics));

    const nlohmann::json ref = nlohmann::json::parse(
        std::ifstream(std::string(POLYCHORIC_TEST_DATA) + "/posterior/stan_posteriors.json"))[file]["parameters"];
    ASSERT_EQ(ref.size(), r.diagnostics.size());
    for (std::size_t i = 0; i < ref.size(); ++i) {
        ASSERT_EQ(ref[i]["name"].get<std::string>(), r.diagnostics[i].name);
        const Diagnostics& d = r.diagnostics[i].d;
        EXPECT_TRUE(within(d.mean, ref[i]["mean"].get<double>(), d.mcse_mean, ref[i]["mcse_mean"].get<double>()))
            << r.diagnostics[i].name << ": " << d.mean << " vs " << ref[i]["mean"].get<double>();
        const Figures f = figures(r, i);
        EXPECT_TRUE(within(f.sd, ref[i]["sd"].get<double>(), f.se_sd, ref[i]["mcse_sd"].get<double>()))
            << r.diagnostics[i].name << ": sd " << f.sd << " vs " << ref[i]["sd"].get<double>();
        const Chains draws = parameter_chains(r, i);
        EXPECT_TRUE(within(f.q025, ref[i]["q2.5"].get<double>(), quantile_mcse(draws, 0.025),
                           ref[i]["mcse_q2.5"].get<double>()))
            << r.diagnostics[i].name << ": q2.5 " << f.q025 << " vs " << ref[i]["q2.5"].get<double>();
        EXPECT_TRUE(within(f.q975, ref[i]["q97.5"].get<double>(), quantile_mcse(draws, 0.975),
                           ref[i]["mcse_q97.5"].get<double>()))
            << r.diagnostics[i].name << ": q97.5 " << f.q975 << " vs " << ref[i]["q97.5"].get<double>();
    }
    EXPECT_LT(r.chain_length, 12000) << "the stopping rule ran to its cap";
}

INSTANTIATE_TEST_SUITE_P(SixTables, ReferencePosterior,
                         ::testing::Values("bfi_A1_A2.txt", "bfi_N3_N4_n150.txt", "bfi_gender_C5.txt",
                                           "sparse_4x4_n30.txt", "strong_5x5_rho095.txt", "skewed_7x7_rhom06.txt"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string n = info.param.substr(0, info.param.size() - 4);
                             for (char& c : n) {
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return n;
                         });

// Tables with hardly any data, or whose ML is on the boundary: the run ends,
// says which sampler ran and why, and its record of the rule is what the
// diagnostics say. The chain length stays within the cap.
class HardTables : public ::testing::TestWithParam<TableCase> {};

TEST_P(HardTables, EndWithAnHonestRecord)
{
    RunResult r = codes_of(GetParam().counts);
    QuietRunUI ui;
    RunSettings s = settings_for(MyMCMC::SamplerKind::Independence);
    s.adaptive_iterations = 500;
    s.max_adaptive_trials = 10;
    sample_posterior(ui, s, r);
    EXPECT_FALSE(r.sampler_note.empty());
    const int cap = s.max_length_factor * s.main_iterations;
    if (r.sampler == MyMCMC::SamplerKind::Independence) {
        // A checkpoint: the first (the watch's), one of every step from
        // there, or the cap.
        const StoppingRule rule = stopping_rule(s);
        const int first = s.independence.watch;
        EXPECT_GE(r.chain_length, first);
        EXPECT_LE(r.chain_length, cap);
        EXPECT_TRUE(r.chain_length == cap || (r.chain_length - first) % rule.step() == 0) << r.chain_length;
        // it stopped as soon as its rule let it, or at the cap
        EXPECT_TRUE(r.chain_length == cap || rule.done(r.diagnostics));
    } else {
        EXPECT_EQ(r.chain_length, s.main_iterations);
    }
    for (const ParameterDiagnostics& p : r.diagnostics) {
        EXPECT_FALSE(std::isnan(p.d.mean)) << p.name;
    }
    if (r.sampler == MyMCMC::SamplerKind::Independence && r.sampler_note != "proposal from the ML fit") {
        EXPECT_NE(r.sampler_note.find("adaptive stage"), std::string::npos) << r.sampler_note;
    }
}

INSTANTIATE_TEST_SUITE_P(Tables, HardTables,
                         ::testing::Values(TableCase{"n2_diagonal", {{1, 0}, {0, 1}}},
                                           TableCase{"n5", {{2, 1, 0}, {0, 1, 1}}},
                                           TableCase{"ten_by_ten_n50",
                                                     {{3, 1, 1, 0, 0, 0, 0, 0, 0, 0},
                                                      {1, 3, 1, 0, 0, 0, 0, 0, 0, 0},
                                                      {0, 1, 3, 1, 0, 0, 0, 0, 0, 0},
                                                      {0, 0, 1, 3, 1, 0, 0, 0, 0, 0},
                                                      {0, 0, 0, 1, 3, 1, 0, 0, 0, 0},
                                                      {0, 0, 0, 0, 1, 3, 1, 0, 0, 0},
                                                      {0, 0, 0, 0, 0, 1, 3, 1, 0, 0},
                                                      {0, 0, 0, 0, 0, 0, 1, 3, 1, 0},
                                                      {0, 0, 0, 0, 0, 0, 0, 1, 3, 1},
                                                      {0, 0, 0, 0, 0, 0, 0, 1, 1, 3}}},
                                           TableCase{"ml_on_the_boundary_staircase", {{10, 5, 0}, {0, 8, 0}, {0, 4, 9}}}),
                         [](const ::testing::TestParamInfo<TableCase>& info) { return info.param.name; });

// The exact posterior of a 2x2 table: three parameters, so its moments can be
// integrated on a grid. In z = (atanh rho, a, b) the posterior carries the
// Jacobian 1 - rho^2; the midpoint rule over the ML estimate +- 8 SE (in z)
// with 80 points an axis is exact far below the chains' Monte Carlo error.
struct ExactMoments {
    double mean[3];
    double sd[3];
};

ExactMoments exact_2x2(const std::vector<std::vector<int>>& n)
{
    const ml::MlResult m = ml::fit(ml::Table{2, 2, {n[0][0], n[0][1], n[1][0], n[1][1]}});
    const double centre[3] = {std::atanh(m.rho), m.a[0], m.b[0]};
    const double half[3] = {8.0 * m.se_rho / (1.0 - m.rho * m.rho), 8.0 * m.se_a[0], 8.0 * m.se_b[0]};
    constexpr int kPoints = 80;
    auto node = [&](int axis, int i) { return centre[axis] - half[axis] + (i + 0.5) * 2.0 * half[axis] / kPoints; };
    auto Phi = [](double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); };

    std::vector<double> logp;
    logp.reserve(kPoints * kPoints * kPoints);
    double top = -INFINITY;
    for (int i = 0; i < kPoints; ++i) {
        const double rho = std::tanh(node(0, i));
        for (int j = 0; j < kPoints; ++j) {
            const double a = node(1, j);
            for (int k = 0; k < kPoints; ++k) {
                const double b = node(2, k);
                const double p11 = cmmn::bvn_cdf(a, b, rho);
                const double p12 = Phi(a) - p11;
                const double p21 = Phi(b) - p11;
                const double p22 = 1.0 - Phi(a) - Phi(b) + p11;
                double l = std::log1p(-rho * rho);
                const double p[4] = {p11, p12, p21, p22};
                const int c[4] = {n[0][0], n[0][1], n[1][0], n[1][1]};
                for (int q = 0; q < 4; ++q) {
                    l += c[q] == 0 ? 0.0 : (p[q] > 0.0 ? c[q] * std::log(p[q]) : -INFINITY);
                }
                logp.push_back(l);
                top = std::max(top, l);
            }
        }
    }
    double w = 0.0, s1[3] = {0, 0, 0}, s2[3] = {0, 0, 0};
    std::size_t at = 0;
    for (int i = 0; i < kPoints; ++i) {
        for (int j = 0; j < kPoints; ++j) {
            for (int k = 0; k < kPoints; ++k) {
                const double e = std::exp(logp[at++] - top);
                const double v[3] = {std::tanh(node(0, i)), node(1, j), node(2, k)};
                w += e;
                for (int q = 0; q < 3; ++q) {
                    s1[q] += e * v[q];
                    s2[q] += e * v[q] * v[q];
                }
            }
        }
    }
    ExactMoments out{};
    for (int q = 0; q < 3; ++q) {
        out.mean[q] = s1[q] / w;
        out.sd[q] = std::sqrt(s2[q] / w - out.mean[q] * out.mean[q]);
    }
    return out;
}

class ExactTwoByTwo : public ::testing::TestWithParam<TableCase> {};

TEST_P(ExactTwoByTwo, MeansAndSdsAgreeWithTheIntegratedPosterior)
{
    const ExactMoments exact = exact_2x2(GetParam().counts);
    for (const MyMCMC::SamplerKind kind : {MyMCMC::SamplerKind::Independence, MyMCMC::SamplerKind::Walk}) {
        RunResult r = codes_of(GetParam().counts);
        QuietRunUI ui;
        sample_posterior(ui, settings_for(kind), r);
        ASSERT_EQ(r.summaries.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            const Figures f = figures(r, i);
            const std::string what = std::string(MyMCMC::sampler_name(kind)) + " " + r.summaries[i].name;
            EXPECT_LE(std::fabs(f.mean - exact.mean[i]), 4.0 * f.se_mean)
                << what << " mean " << f.mean << ", exact " << exact.mean[i];
            EXPECT_LE(std::fabs(f.sd - exact.sd[i]), 4.0 * f.se_sd) << what << " sd " << f.sd << ", exact " << exact.sd[i];
        }
    }
}

// The watch: a proposal the chains accept too rarely in their first
// iterations gives way to the walk, whose scales the adaptive stage tunes
// (now, when the proposal came from the ML fit; the pilot's trials serve
// when it came from them), and the note says why. Forced here by a
// threshold no proposal can reach.
TEST(Watch, WalksWhenTheProposalAcceptsTooLittle)
{
    for (const auto& [name, counts] :
         {std::pair<std::string, std::vector<std::vector<int>>>{"ML fit", {{20, 9, 3}, {8, 25, 10}, {2, 11, 22}}},
          {"adaptive stage's draws", {{10, 5, 0}, {0, 8, 0}, {0, 4, 9}}}}) {
        RunResult r = codes_of(counts);
        QuietRunUI ui;
        RunSettings s = settings_for(MyMCMC::SamplerKind::Independence);
        s.independence.least_acceptance = 1.01;
        sample_posterior(ui, s, r);
        EXPECT_EQ(r.sampler, MyMCMC::SamplerKind::Walk) << name;
        EXPECT_TRUE(is_low_acceptance_note(r.sampler_note)) << r.sampler_note;
        EXPECT_THAT(r.sampler_note, ::testing::StartsWith("the walk: the proposal from the " + name)) << r.sampler_note;
        EXPECT_THAT(r.sampler_note, ::testing::HasSubstr("of 2000 whole-vector proposals in the chains' first 500"));
        EXPECT_FALSE(r.trials.empty()) << name;
        EXPECT_EQ(r.tuning_settled, r.trials.back().outside == 0) << name;
        EXPECT_EQ(r.chain_length, s.main_iterations) << name;
        EXPECT_EQ(r.chains.size(), 4u);
        for (const ChainMoves& c : r.chains) {
            EXPECT_EQ(c.independence_proposed, 0);
            EXPECT_EQ(c.walk_sweeps, s.main_iterations);
        }
    }
}

// A table of 50 categories by 2 with 60 observations (drawn from the model
// at rho = 0.5, bench/many_categories): the ML is on the boundary (empty
// categories), the proposal from the adaptive stage's draws accepts 6 of
// 2000 in the watch, and the run walks.
TEST(Watch, ManyCategoriesFewObservationsWalk)
{
    const std::vector<std::vector<int>> counts{
        {3, 0}, {2, 0}, {0, 1}, {1, 1}, {0, 0}, {3, 1}, {0, 0}, {1, 0}, {0, 0}, {2, 0}, {1, 0}, {1, 0}, {0, 0},
        {0, 0}, {1, 0}, {1, 0}, {2, 0}, {0, 0}, {0, 0}, {2, 1}, {1, 2}, {2, 0}, {0, 0}, {0, 0}, {1, 0}, {1, 1},
        {0, 0}, {1, 0}, {0, 1}, {1, 1}, {0, 1}, {0, 0}, {0, 1}, {1, 0}, {0, 1}, {1, 2}, {0, 1}, {2, 1}, {1, 1},
        {1, 0}, {1, 1}, {0, 2}, {0, 0}, {0, 0}, {0, 1}, {1, 0}, {0, 1}, {0, 1}, {0, 0}, {0, 2}};
    RunResult r = codes_of(counts);
    QuietRunUI ui;
    sample_posterior(ui, settings_for(MyMCMC::SamplerKind::Independence), r);
    EXPECT_EQ(r.sampler, MyMCMC::SamplerKind::Walk) << r.sampler_note;
    EXPECT_TRUE(is_low_acceptance_note(r.sampler_note)) << r.sampler_note;
}

// Watched or not, the chains take the same steps: the watch only reads them.
TEST(Watch, ChainsAreTheSameBitsWithAndWithoutIt)
{
    const std::vector<std::vector<int>> counts{{20, 9, 3}, {8, 25, 10}, {2, 11, 22}};
    RunResult watched = codes_of(counts);
    RunResult unwatched = watched;
    QuietRunUI ui;
    RunSettings s = settings_for(MyMCMC::SamplerKind::Independence);
    s.main_iterations = 1000;
    sample_posterior(ui, s, watched);
    s.independence.least_acceptance = 0.0;
    sample_posterior(ui, s, unwatched);
    ASSERT_EQ(watched.sampler, MyMCMC::SamplerKind::Independence);
    ASSERT_EQ(watched.chains.size(), unwatched.chains.size());
    EXPECT_TRUE(watched.draws == unwatched.draws);
    for (std::size_t c = 0; c < watched.chains.size(); ++c) {
        EXPECT_EQ(watched.chains[c].independence_accepted, unwatched.chains[c].independence_accepted);
    }
}

INSTANTIATE_TEST_SUITE_P(Tables, ExactTwoByTwo,
                         ::testing::Values(TableCase{"balanced_n100", {{40, 15}, {12, 33}}},
                                           TableCase{"negative_n80", {{10, 30}, {35, 5}}},
                                           TableCase{"skewed_n100", {{5, 2}, {10, 83}}},
                                           TableCase{"small_n30", {{9, 4}, {5, 12}}}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
