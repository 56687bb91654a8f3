// The walk through a pair model's terms: for the polychoric model the very
// draws of MCMCPolyChoric; for the polyserial model, with its adaptive stage
// and chains, the posterior that Stan's NUTS samples from the same model.
#include "mcmc/model_walk.hpp"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "app/model_sampling.hpp"
#include "app/tuning.hpp"
#include "mcmc/sampler.hpp"
#include "model/model_data.hpp"
#include "model/pearson.hpp"
#include "model/polychoric.hpp"
#include "model/polyserial.hpp"

namespace {

using namespace polychoric;
using nlohmann::json;

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

using model_data::simulated_table;

class PolychoricWalk : public ::testing::TestWithParam<cmmn::CellMethodKind> {};

TEST_P(PolychoricWalk, TakesTheSamplersDraws)
{
    const int Kx = 4;
    const int Ky = 3;
    const int iterations = GetParam() == cmmn::CellMethodKind::Quadrature ? 60 : 300;
    const ml::Table t = simulated_table(Kx, Ky, 0.6, 400, 3u);
    std::vector<int> X, Y;
    for (int k = 0; k < Kx; ++k) {
        for (int h = 0; h < Ky; ++h) {
            for (int c = 0; c < t.n(k, h); ++c) {
                X.push_back(k + 1);
                Y.push_back(h + 1);
            }
        }
    }
    const std::vector<double> cx = starting_thresholds(Kx);
    const std::vector<double> cy = starting_thresholds(Ky);
    const std::vector<double> sx(cx.size(), 0.12), sy(cy.size(), 0.1);
    MyMCMC::MCMCPolyChoric chain;
    chain.Init("c", 3, iterations, Kx, Ky, static_cast<int>(X.size()), X.data(), Y.data(), 0.1, cx.data(), cy.data(),
               0.08, sx.data(), sy.data());
    chain.cell_method = GetParam();
    chain.do_mcmc();

    const model::PolychoricModel m(t, GetParam());
    std::vector<double> theta{0.1}, sd{0.08};
    theta.insert(theta.end(), cx.begin(), cx.end());
    theta.insert(theta.end(), cy.begin(), cy.end());
    sd.insert(sd.end(), sx.begin(), sx.end());
    sd.insert(sd.end(), sy.begin(), sy.end());
    MyMCMC::ModelWalk walk("w", m, 3, theta, sd);
    MyMCMC::NullProgress none;
    // In two parts: a run goes on where the last one stopped.
    walk.run(iterations / 3, true, none);
    walk.run(iterations - iterations / 3, true, none);
    const polychoric::ChainDraws& d = walk.draws();
    ASSERT_EQ(d.iterations(), iterations);
    for (int it = 0; it < iterations; ++it) {
        ASSERT_TRUE(same_bits(d(it, 0), chain.rho[static_cast<std::size_t>(it + 1)])) << "rho at " << it;
        for (int k = 0; k < Kx - 1; ++k) {
            ASSERT_TRUE(same_bits(d(it, 1 + k), chain.Cx[it + 1][k])) << it;
        }
        for (int h = 0; h < Ky - 1; ++h) {
            ASSERT_TRUE(same_bits(d(it, Kx + h), chain.Cy[it + 1][h])) << it;
        }
    }
    EXPECT_EQ(walk.accepted()[0], chain.cnt_rho);
    for (int k = 0; k < Kx - 1; ++k) {
        EXPECT_EQ(walk.accepted()[static_cast<std::size_t>(1 + k)], chain.cntCx[static_cast<std::size_t>(k)]);
    }
    EXPECT_GT(chain.cnt_rho, iterations / 4);
    EXPECT_EQ(walk.nan_terms(), chain.nan_cells);
    EXPECT_EQ(static_cast<const model::PolychoricLikelihood&>(walk.likelihood()).rectangles(), chain.n_rectangles);
}

INSTANTIATE_TEST_SUITE_P(CellMethods, PolychoricWalk,
                         ::testing::Values(cmmn::CellMethodKind::ClosedForm, cmmn::CellMethodKind::Quadrature),
                         [](const auto& info) {
                             return info.param == cmmn::CellMethodKind::Quadrature ? "Quadrature" : "ClosedForm";
                         });

TEST(ModelWalk, RefusesAStartOutsideTheParameterSpace)
{
    const model::PearsonModel m(model::ContinuousPair{{1.0, 2.0, 3.0, 4.0, 6.0}, {2.0, 1.0, 4.0, 3.0, 5.0}});
    const std::vector<double> sd(5, 0.1);
    for (const std::vector<double>& theta :
         {std::vector<double>{1.0, 0.0, 1.0, 0.0, 1.0}, std::vector<double>{0.5, 0.0, -1.0, 0.0, 1.0},
          std::vector<double>{0.5, 0.0, 1.0, 0.0}}) {
        EXPECT_THROW(MyMCMC::ModelWalk("w", m, 0, theta, sd), std::invalid_argument);
    }
}

model::ContinuousOrdinal bfi_pair(const std::string& item)
{
    const auto cols = model_data::read_columns("bfi_age.csv");
    return model::complete_rows(cols.at("age"), model_data::codes(cols.at(item)), 6);
}

// The whole stages on psych's bfi, by both samplers (the independence chains
// to their stopping rule; the walk's adaptive stage, four chains and the
// rule): every parameter's posterior mean within 4 combined Monte Carlo
// standard errors of NUTS's (bench/peer-stan-polyserial, 100,000 draws), and
// every posterior median within a fifth of an ML standard error of the ML
// estimate (N = 2784: the flat prior moves the posterior by far less).
class PolyserialPosterior : public ::testing::TestWithParam<std::tuple<std::string, MyMCMC::SamplerKind>> {};

TEST_P(PolyserialPosterior, MatchesNutsAndTheMl)
{
    const auto [item, sampler] = GetParam();
    const json stan = model_data::read_json("stan_polyserial_posteriors.json")["age_" + item];
    const model::PolyserialModel m(bfi_pair(item));
    const model::MlFit fit = m.fit();
    ASSERT_EQ(fit.status, model::Status::Converged) << fit.message;
    RunSettings settings;
    settings.first_stream = 5 * 7;
    settings.sampler = sampler;
    QuietRunUI ui;
    const ModelSample s = sample_model(ui, settings, m, fit);
    EXPECT_EQ(s.sampler, sampler);
    EXPECT_TRUE(s.tuning_settled);
    if (sampler == MyMCMC::SamplerKind::Walk) {
        EXPECT_GE(s.acceptance, 0.3);
        EXPECT_LE(s.acceptance, 0.5);
    } else {
        // The normal approximation of 2784 rows fits: most proposals pass,
        // and the chains stop at a checkpoint short of the cap.
        EXPECT_EQ(s.start_note, "proposal from the ML fit");
        EXPECT_GE(s.acceptance_independence, 0.6);
        EXPECT_LT(s.chain_length, settings.max_length_factor * settings.main_iterations);
        for (const ParameterDiagnostics& d : s.diagnostics) {
            EXPECT_LE(d.d.median_error, settings.precision * d.d.sd) << d.name;
        }
    }
    EXPECT_TRUE(all_pass(s.diagnostics));
    ASSERT_EQ(s.summaries.size(), static_cast<std::size_t>(m.dimension()));
    for (int i = 0; i < m.dimension(); ++i) {
        const auto k = static_cast<std::size_t>(i);
        const json& ref = stan["parameters"][k];
        ASSERT_EQ(ref["name"].get<std::string>(), s.draws.names[k]);
        const Diagnostics& d = s.diagnostics[k].d;
        const double se = std::hypot(d.mcse_mean, ref["mcse_mean"].get<double>());
        EXPECT_NEAR(d.mean, ref["mean"].get<double>(), 4.0 * se) << s.draws.names[k];
        EXPECT_NEAR(s.summaries[k].mean, d.mean, 1e-12 * (1.0 + std::fabs(d.mean))) << s.draws.names[k];
        EXPECT_NEAR(s.summaries[k].median, fit.estimate[k], 0.2 * fit.se[k]) << s.draws.names[k];
    }
}

INSTANTIATE_TEST_SUITE_P(AgeWith, PolyserialPosterior,
                         ::testing::Combine(::testing::Values("A1", "O5"),
                                            ::testing::Values(MyMCMC::SamplerKind::Independence,
                                                              MyMCMC::SamplerKind::Walk)),
                         [](const auto& info) {
                             return std::get<0>(info.param) + "_" + MyMCMC::sampler_name(std::get<1>(info.param));
                         });

// Pearson's five parameters: the posterior of rho is centred on the sample
// correlation, the means on the sample's, with sds near the ML's SEs.
TEST(PearsonPosterior, IsCentredOnTheSampleFigures)
{
    std::mt19937_64 gen(5u);
    std::normal_distribution<double> z;
    model::ContinuousPair d;
    for (int i = 0; i < 500; ++i) {
        const double a = z(gen);
        d.x.push_back(100.0 + 15.0 * a);
        d.y.push_back(0.3 + 0.01 * (0.5 * a + std::sqrt(0.75) * z(gen)));
    }
    const model::PearsonModel m(d);
    const model::MlFit fit = m.fit();
    RunSettings settings;
    QuietRunUI ui;
    const ModelSample s = sample_model(ui, settings, m, fit);
    EXPECT_TRUE(all_pass(s.diagnostics));
    for (int i = 0; i < m.dimension(); ++i) {
        const auto k = static_cast<std::size_t>(i);
        EXPECT_NEAR(s.summaries[k].median, fit.estimate[k], 0.2 * fit.se[k]) << s.draws.names[k];
        EXPECT_NEAR(s.diagnostics[k].d.sd, fit.se[k], 0.1 * fit.se[k]) << s.draws.names[k];
    }
}

// A proposal the chains hardly accept (here: a watch that asks for more
// than every proposal) is left for the walk, which the note says, with the
// counts, and which starts from the ML fit as it would without the watch.
TEST(ModelSampling, TheWatchHandsAProposalThatDoesNotFitToTheWalk)
{
    const model::PolyserialModel m(bfi_pair("O5"));
    const model::MlFit fit = m.fit();
    RunSettings settings;
    settings.independence.least_acceptance = 1.01;
    QuietRunUI ui;
    const ModelSample s = sample_model(ui, settings, m, fit);
    EXPECT_EQ(s.sampler, MyMCMC::SamplerKind::Walk);
    EXPECT_TRUE(s.start_note.starts_with("the walk: the proposal from the ML fit accepted ")) << s.start_note;
    EXPECT_TRUE(s.start_note.ends_with(": it does not fit the posterior")) << s.start_note;
    EXPECT_TRUE(std::isnan(s.acceptance_independence));
    EXPECT_EQ(s.start, fit.estimate);
    EXPECT_EQ(s.chain_length % settings.main_iterations, 0);
    EXPECT_TRUE(all_pass(s.diagnostics));

    settings.sampler = MyMCMC::SamplerKind::Walk;
    settings.independence.least_acceptance = 0.02;
    const ModelSample walk = sample_model(ui, settings, m, fit);
    ASSERT_EQ(walk.draws.iterations(), s.draws.iterations());
    EXPECT_TRUE(walk.draws == s.draws);  // the same walk, draw for draw
}

// A start the ML cannot give (its fit not converged): the two-step estimate,
// tuned by the adaptive stage, gives the same posterior as the ML's start.
TEST(ModelSampling, StartsFromTheTwoStepWhenTheMlIsNotAvailable)
{
    const model::PolyserialModel m(bfi_pair("C1"));
    const model::MlFit fit = m.fit();
    model::MlFit none;
    none.status = model::Status::NotConverged;
    RunSettings settings;
    QuietRunUI ui;
    const ModelSample a = sample_model(ui, settings, m, fit);
    const ModelSample b = sample_model(ui, settings, m, none);
    EXPECT_NE(a.start_note, b.start_note);
    EXPECT_GT(b.trials, a.trials);
    for (int i = 0; i < m.dimension(); ++i) {
        const auto k = static_cast<std::size_t>(i);
        EXPECT_NEAR(b.summaries[k].median, a.summaries[k].median, 0.1 * fit.se[k]) << a.draws.names[k];
    }
}

}  // namespace
