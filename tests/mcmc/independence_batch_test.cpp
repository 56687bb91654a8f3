// The independence sampler's blocks of proposals (their random numbers drawn
// first, their tables evaluated in one pass, then the accept steps in
// order) are the chain of one proposal at a time, bit for bit: on tables
// whose proposal fits well, fits badly, or often leaves the parameter space,
// with walk sweeps at every rate, blocks of every size and runs in parts.
// And any model's independence chain (MyMCMC::ModelIndependence) run through
// the polychoric model is that chain too, draw for draw.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "mcmc/independence_sampler.hpp"
#include "mcmc/model_independence.hpp"
#include "ml/polychoric_ml.hpp"
#include "model/polychoric.hpp"

namespace {

using MyMCMC::IndependenceChain;
using MyMCMC::IndependenceOptions;
using MyMCMC::Laplace;

struct ChainCase {
    std::string name;
    std::vector<std::vector<int>> counts;
    // The proposal: the ML fit's when theta is empty, else centred at theta
    // with these variances of atanh rho and of the other z coordinates.
    std::vector<double> theta;
    double rho_variance = 0.0, variance = 0.0;
};

void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }

Laplace proposal(const ChainCase& c, int Kx, int Ky)
{
    const int p = Kx + Ky - 1;
    if (c.theta.empty()) {
        const polychoric::ml::MlResult m = polychoric::ml::fit(polychoric::ml::table_from_rows(c.counts));
        std::vector<double> theta{m.rho};
        theta.insert(theta.end(), m.a.begin(), m.a.end());
        theta.insert(theta.end(), m.b.begin(), m.b.end());
        return *polychoric::model::laplace_from_mode(polychoric::model::polychoric_parameters(Kx, Ky), theta,
                                                     m.covariance);
    }
    Laplace q;
    q.mean = MyMCMC::to_z(c.theta, Kx, Ky);
    q.covariance.assign(static_cast<std::size_t>(p * p), 0.0);
    for (int i = 0; i < p; ++i) {
        q.covariance[static_cast<std::size_t>(i * p + i)] = i == 0 ? c.rho_variance : c.variance;
    }
    q.walk_sd.assign(static_cast<std::size_t>(p), 0.05);
    return q;
}

// Every progress point a chain reports.
class Recorder final : public MyMCMC::ProgressDisplay {
public:
    std::vector<std::pair<int, int>> points;
    void show() override {}
    void SetMsg(const std::string&) override {}
    void ShowMessage(const std::string&) override {}
    void close() override {}
    void progress(int done, int total) override { points.emplace_back(done, total); }
};

struct Ran {
    polychoric::ChainDraws draws;  // rho, Cx[..], Cy[..]
    std::int64_t proposed, accepted, sweeps;
    std::vector<std::int64_t> walk_accepted;
    std::vector<std::pair<int, int>> points;
};

// A burn-in, then 300 kept iterations in two parts of odd lengths.
template <class Chain>
void schedule(Chain& chain, Recorder& display)
{
    chain.start();
    chain.run(37, false, display);
    chain.run(113, true, display, 0, 300);
    chain.run(187, true, display, 113, 300);
}

Ran run(const ChainCase& c, int walk_every, int batch)
{
    const int Kx = static_cast<int>(c.counts.size());
    const int Ky = static_cast<int>(c.counts.front().size());
    cmmn::Matrix<std::int32_t> table(Kx, Ky, 0);
    for (int k = 0; k < Kx; ++k) {
        for (int h = 0; h < Ky; ++h) {
            table[k][h] = c.counts[static_cast<std::size_t>(k)][static_cast<std::size_t>(h)];
        }
    }
    IndependenceOptions o;
    o.walk_every = walk_every;
    o.batch = batch;
    IndependenceChain chain("t", 3, table, proposal(c, Kx, Ky), o);
    Recorder display;
    schedule(chain, display);
    return {chain.draws(), chain.independence_proposed, chain.independence_accepted, chain.walk_sweeps,
            chain.walk_accepted, display.points};
}

class BatchedChain : public ::testing::TestWithParam<ChainCase> {};

TEST_P(BatchedChain, SameBitsAsOneProposalAtATime)
{
    std::int64_t accepted = 0;
    std::int64_t refused = 0;
    for (const int walk_every : {0, 1, 3, 4, 16}) {
        const Ran one = run(GetParam(), walk_every, 0);
        accepted += one.accepted;
        refused += one.proposed - one.accepted;
        for (const int batch : {1, 7, 25, 100}) {
            const Ran b = run(GetParam(), walk_every, batch);
            const std::string what = "walk every " + std::to_string(walk_every) + ", blocks of " + std::to_string(batch);
            ASSERT_EQ(b.draws.iterations(), 300) << what;
            ASSERT_TRUE(b.draws == one.draws) << what;  // exact: == on doubles
            EXPECT_EQ(b.proposed, one.proposed) << what;
            EXPECT_EQ(b.accepted, one.accepted) << what;
            EXPECT_EQ(b.sweeps, one.sweeps) << what;
            EXPECT_EQ(b.walk_accepted, one.walk_accepted) << what;
            EXPECT_EQ(b.points, one.points) << what;
        }
    }
    // Both ways of the accept step were taken.
    EXPECT_GT(accepted, 0);
    EXPECT_GT(refused, 0);
}

// The same schedule through the polychoric model's likelihood.
Ran run_model(const ChainCase& c, int walk_every)
{
    const int Kx = static_cast<int>(c.counts.size());
    const int Ky = static_cast<int>(c.counts.front().size());
    const polychoric::model::PolychoricModel m(polychoric::ml::table_from_rows(c.counts));
    IndependenceOptions o;
    o.walk_every = walk_every;
    MyMCMC::ModelIndependence chain("t", m, 3, proposal(c, Kx, Ky), o);
    Recorder display;
    schedule(chain, display);
    return {chain.draws(),           chain.independence_proposed, chain.independence_accepted,
            chain.walk_sweeps,       chain.walk_accepted,         display.points};
}

TEST_P(BatchedChain, AnyModelsChainTakesTheSameDrawsThroughThePolychoricModel)
{
    for (const int walk_every : {0, 1, 4}) {
        const Ran table = run(GetParam(), walk_every, 25);
        const Ran model = run_model(GetParam(), walk_every);
        const std::string what = "walk every " + std::to_string(walk_every);
        ASSERT_EQ(model.draws.iterations(), 300) << what;
        ASSERT_TRUE(model.draws == table.draws) << what;  // exact: == on doubles
        EXPECT_EQ(model.proposed, table.proposed) << what;
        EXPECT_EQ(model.accepted, table.accepted) << what;
        EXPECT_EQ(model.sweeps, table.sweeps) << what;
        EXPECT_EQ(model.walk_accepted, table.walk_accepted) << what;
        EXPECT_EQ(model.points, table.points) << what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tables, BatchedChain,
    ::testing::Values(
        ChainCase{"fits_2x2", {{40, 15}, {12, 33}}, {}},
        ChainCase{"fits_6x6",
                  {{11, 9, 7, 84, 315, 483},
                   {8, 27, 41, 173, 373, 191},
                   {3, 23, 44, 122, 145, 62},
                   {7, 24, 35, 113, 100, 56},
                   {6, 28, 18, 53, 68, 48},
                   {12, 14, 5, 7, 17, 25}},
                  {}},
        // Off centre and too wide: most proposals are refused.
        ChainCase{"badly_fitting_sparse_4x4",
                  {{7, 1, 1, 0}, {4, 6, 1, 0}, {1, 3, 4, 1}, {0, 0, 1, 0}},
                  {-0.2, -1.0, 0.0, 1.0, -0.5, 0.5, 1.5},
                  4.0,
                  0.5},
        // An empty middle column whose two thresholds the proposal puts an
        // ulp apart: one proposal in six rounds them together, outside
        // the parameter space.
        ChainCase{"thresholds_an_ulp_apart",
                  {{10, 0, 5}, {3, 0, 12}},
                  {0.5, 0.1, 0.25, std::nextafter(0.25, 1.0)},
                  0.1,
                  0.5}),
    [](const ::testing::TestParamInfo<ChainCase>& info) { return info.param.name; });

}  // namespace
