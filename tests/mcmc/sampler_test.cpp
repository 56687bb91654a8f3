#include "mcmc/sampler.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "cellprob/cell_method.hpp"
#include "mcmc/independence_sampler.hpp"
#include "numerics/bivariate_normal.hpp"
#include "random/rnp2to191.hpp"

namespace {

using MyMCMC::MCMCPolyChoric;
using MyMCMC::MyExp;
using MyMCMC::MyLog;

// A small data set of two 3- and 4-category variables, positively related.
struct Data {
    int Kx = 3, Ky = 4;
    std::vector<int> X, Y;
    Data()
    {
        const int table[3][4] = {{9, 5, 2, 1}, {4, 8, 6, 3}, {1, 3, 7, 10}};
        for (int k = 0; k < 3; ++k) {
            for (int h = 0; h < 4; ++h) {
                for (int n = 0; n < table[k][h]; ++n) {
                    X.push_back(k + 1);
                    Y.push_back(h + 1);
                }
            }
        }
    }
    int N() const { return static_cast<int>(X.size()); }
};

void init(MCMCPolyChoric& s, const Data& d, int nsimu, int stream = 0, double rho0 = 0.3,
          std::vector<double> cx = {-0.5, 0.5}, std::vector<double> cy = {-0.8, 0.0, 0.8}, double sr = 0.1,
          std::vector<double> scx = {0.1, 0.1}, std::vector<double> scy = {0.1, 0.1, 0.1})
{
    s.Init("test", stream, nsimu, d.Kx, d.Ky, d.N(), d.X.data(), d.Y.data(), rho0, cx.data(), cy.data(), sr,
           scx.data(), scy.data());
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(MyLogExp, FloorsAndCaps)
{
    const double floor = std::log(1e-308);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(MyLog(0.0), floor);
    EXPECT_EQ(MyLog(-1.0), floor);
    EXPECT_EQ(MyLog(1e-308), floor);
    EXPECT_EQ(MyLog(nan), floor);
    EXPECT_EQ(MyLog(1.0), 0.0);
    const double cap = std::exp(709.0);
    EXPECT_EQ(MyExp(709.0), cap);
    EXPECT_EQ(MyExp(1000.0), cap);
    EXPECT_EQ(MyExp(nan), cap);
    EXPECT_EQ(MyExp(0.0), 1.0);
    EXPECT_EQ(MyExp(-1000.0), 0.0);
}

TEST(MyLogExp, CellLogsCountNaNsAndKeepMyLogsValue)
{
    // log_cell keeps a cell method's log-probability, which for the
    // quadrature is MyLog of its probability (the runs' bits), and counts the
    // NaNs that MyLog's floor would otherwise pass over.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::int64_t count = 0;
    for (const double p : {0.25, 1.0, 0.0, 1e-320, -0.0}) {
        EXPECT_EQ(MyMCMC::log_cell(cmmn::floored_log(p), count), MyLog(p)) << p;
    }
    EXPECT_EQ(MyMCMC::log_cell(-2000.0, count), -2000.0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(MyMCMC::log_cell(nan, count), std::log(1e-308));
    EXPECT_EQ(MyMCMC::log_cell(-nan, count), std::log(1e-308));
    EXPECT_EQ(count, 2);
}

TEST(Sampler, InitBuildsTheTableAndStore)
{
    const int X[] = {2, 2, 2, 1, 3};
    const int Y[] = {1, 1, 1, 2, 2};
    const double cx[] = {-0.5, 0.5};
    const double cy[] = {0.0};
    const double s2[] = {0.1, 0.1};
    const double s1[] = {0.1};
    MCMCPolyChoric s;
    s.Init("t", 0, 0, 3, 2, 5, X, Y, 0.25, cx, cy, 0.1, s2, s1);
    EXPECT_EQ(s.Nkh[1][0], 3);
    EXPECT_EQ(s.Nkh[0][1], 1);
    EXPECT_EQ(s.Nkh[2][1], 1);
    EXPECT_EQ(s.Nkh[0][0] + s.Nkh[2][0] + s.Nkh[1][1], 0);
    ASSERT_EQ(s.rho.size(), 1u);
    EXPECT_EQ(s.rho[0], 0.25);
    EXPECT_EQ(s.Cx[0][1], 0.5);
    s.do_mcmc();  // NSimu = 0 draws nothing
    EXPECT_EQ(s.cnt_rho, 0);
    EXPECT_EQ(s.n_rectangles, 0);
}

TEST(Sampler, ZeroObservationsGiveAnEmptyTable)
{
    const double cx[] = {0.0};
    const double sg[] = {0.1};
    MCMCPolyChoric s;
    s.Init("t", 0, 5, 2, 2, 0, nullptr, nullptr, 0.1, cx, cx, 0.1, sg, sg);
    for (int k = 0; k < 2; ++k) {
        for (int h = 0; h < 2; ++h) {
            EXPECT_EQ(s.Nkh[k][h], 0);
        }
    }
    EXPECT_EQ(s.LProbAll(0.3, cx, cx), 0.0);
}

TEST(Sampler, TwoSamplersWithTheSameArgumentsAgreeBitForBit)
{
    const Data d;
    MCMCPolyChoric a;
    MCMCPolyChoric b;
    init(a, d, 300, 2);
    init(b, d, 300, 2);
    a.do_mcmc();
    b.do_mcmc();
    EXPECT_EQ(a.cnt_rho, b.cnt_rho);
    EXPECT_EQ(a.cntCx, b.cntCx);
    EXPECT_EQ(a.cntCy, b.cntCy);
    for (int t = 0; t <= 300; ++t) {
        ASSERT_TRUE(same_bits(a.rho[t], b.rho[t])) << t;
        for (int k = 0; k < 2; ++k) {
            ASSERT_TRUE(same_bits(a.Cx[t][k], b.Cx[t][k])) << t;
        }
        for (int h = 0; h < 3; ++h) {
            ASSERT_TRUE(same_bits(a.Cy[t][h], b.Cy[t][h])) << t;
        }
    }
    // Another stream gives another chain.
    MCMCPolyChoric c;
    init(c, d, 300, 3);
    c.do_mcmc();
    EXPECT_NE(c.rho[300], a.rho[300]);
}

// Replays a chain's random numbers from its stream and checks every step
// against the rule: one normal and one uniform per parameter per iteration,
// in the order rho, row thresholds, column thresholds; a proposal outside the
// range or order is rejected; an accepted proposal is stored as drawn.
void replay(const MCMCPolyChoric& s, int stream)
{
    rnp2to191::RNP2to191 g;
    for (int j = 0; j < stream; ++j) {
        g.Jump2toj(100);
    }
    int acc_rho = 0;
    std::vector<int> acc_x(s.Kx - 1, 0), acc_y(s.Ky - 1, 0);
    for (int t = 0; t < s.NSimu; ++t) {
        const double r = g.normalMS(s.rho[t], s.sgm_rho);
        g.uni();
        if (r <= -1.0 || r >= 1.0) {
            ASSERT_EQ(s.rho[t + 1], s.rho[t]) << "out-of-range proposal accepted at " << t;
        }
        if (s.rho[t + 1] != s.rho[t]) {
            ASSERT_EQ(s.rho[t + 1], r) << t;
            ++acc_rho;
        }
        auto block = [&](const double* prev, const double* next, int n, const std::vector<double>& sgm,
                         std::vector<int>& acc) {
            std::vector<double> W(prev, prev + n);
            for (int k = 0; k < n; ++k) {
                const double q = g.normalMS(W[k], sgm[k]);
                g.uni();
                const bool ordered = (k == 0 ? (n == 1 || q < W[1])
                                             : (k == n - 1 ? q > W[k - 1] : (W[k - 1] < q && q < W[k + 1])));
                if (!ordered) {
                    ASSERT_EQ(next[k], W[k]) << "disordered proposal accepted at " << t;
                }
                if (next[k] != W[k]) {
                    ASSERT_EQ(next[k], q) << t;
                    W[k] = q;
                    ++acc[k];
                }
            }
        };
        block(s.Cx[t], s.Cx[t + 1], s.Kx - 1, s.sgmCx, acc_x);
        block(s.Cy[t], s.Cy[t + 1], s.Ky - 1, s.sgmCy, acc_y);
    }
    EXPECT_EQ(acc_rho, s.cnt_rho);
    EXPECT_EQ(acc_x, s.cntCx);
    EXPECT_EQ(acc_y, s.cntCy);
}

TEST(Sampler, RandomNumbersAreUsedInTheDocumentedOrder)
{
    const Data d;
    // Wide proposals: many leave (-1, 1) or break the order of the thresholds.
    MCMCPolyChoric s;
    init(s, d, 400, 1, 0.3, {-0.5, 0.5}, {-0.8, 0.0, 0.8}, 0.9, {0.7, 0.7}, {0.6, 0.6, 0.6});
    s.do_mcmc();
    replay(s, 1);
    EXPECT_GT(s.cnt_rho, 0);
    EXPECT_LT(s.cnt_rho, 400);
}

TEST(Sampler, ProposalsOnTheBoundaryAreRejectedWithoutLikelihood)
{
    // With zero proposal scales every proposal equals the current value: a
    // correlation of exactly +-1 and thresholds equal to their neighbours are
    // all rejected, no likelihood is computed, and the uniforms are drawn.
    const Data d;
    for (double edge : {1.0, -1.0}) {
        MCMCPolyChoric s;
        init(s, d, 50, 0, edge, {0.2, 0.2}, {-0.1, -0.1, -0.1}, 0.0, {0.0, 0.0}, {0.0, 0.0, 0.0});
        s.do_mcmc();
        EXPECT_EQ(s.n_rectangles, 0);
        EXPECT_EQ(s.cnt_rho, 0);
        EXPECT_EQ(s.cntCx, (std::vector<int>{0, 0}));
        EXPECT_EQ(s.cntCy, (std::vector<int>{0, 0, 0}));
        EXPECT_EQ(s.rho[50], edge);
        replay(s, 0);
    }
}

TEST(Sampler, SingleThresholdHasNoOrderTest)
{
    // 2 x 2: every proposal of the one row and one column threshold is
    // evaluated, however far out (wide proposal scales). The rho proposals
    // equal rho (zero scale) and are evaluated too.
    const int X[] = {1, 1, 2, 2, 1, 2};
    const int Y[] = {1, 2, 1, 2, 1, 2};
    const double c[] = {0.0};
    const double sg[] = {3.0};
    for (bool plain : {true, false}) {
        MCMCPolyChoric s;
        s.plain = plain;
        s.Init("t", 0, 20, 2, 2, 6, X, Y, 0.2, c, c, 0.0, sg, sg);
        s.do_mcmc();
        if (plain) {
            // both sides of every ratio: two full tables of 4 cells for rho,
            // two partial tables of 4 cells for each threshold
            EXPECT_EQ(s.n_rectangles, 20 * (2 * 4 + 2 * 4 + 2 * 4));
        } else {
            // the current state's table once, then the proposals' sides only
            EXPECT_EQ(s.n_rectangles, 4 + 20 * (4 + 4 + 4));
        }
    }
}

TEST(Acceptance, RefusesALogRatioThatIsNotAFiniteNumber)
{
    // The accept step takes u < acceptance(log ratio), u uniform on (0, 1).
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double log_ratio;
        double want;
    };
    for (const Case& c : {Case{nan, -1.0}, Case{-nan, -1.0}, Case{inf, -1.0}, Case{-inf, -1.0},
                          Case{0.0, 1.0}, Case{-2.0, std::exp(-2.0)}, Case{800.0, std::exp(709.0)}}) {
        EXPECT_TRUE(same_bits(MyMCMC::acceptance(c.log_ratio), c.want)) << c.log_ratio;
    }
}

TEST(Sampler, AStateThatIsNotANumberIsNeverAccepted)
{
    // A NaN proposal (from a NaN state or scale) gives NaN cells, which the
    // floor of MyLog makes a finite, equal term on both sides of the ratio:
    // without its own test such a move is accepted every time. Every move
    // must refuse it instead, on both paths, the lone threshold of a
    // two-category variable (no neighbour to order it against) included.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const int X[] = {1, 1, 2, 2, 1, 2, 2, 1};
    const int Y[] = {1, 2, 1, 2, 1, 2, 2, 2};
    struct Case {
        const char* name;
        double rho, cx, cy, s_rho, s_cx, s_cy;
    };
    const Case cases[] = {
        {"rho starts at NaN", nan, 0.0, 0.0, 0.1, 0.1, 0.1},
        {"rho's scale is NaN", 0.2, 0.0, 0.0, nan, 0.1, 0.1},
        {"the row threshold starts at NaN", 0.2, nan, 0.0, 0.1, 0.1, 0.1},
        {"the column threshold's scale is NaN", 0.2, 0.0, 0.0, 0.1, 0.1, nan},
    };
    for (const Case& c : cases) {
        for (const bool plain : {true, false}) {
            MCMCPolyChoric s;
            s.plain = plain;
            s.cell_method = cmmn::CellMethodKind::ClosedForm;
            s.Init("t", 0, 30, 2, 2, 8, X, Y, c.rho, &c.cx, &c.cy, c.s_rho, &c.s_cx, &c.s_cy);
            s.do_mcmc();
            int nan_states = 0;
            for (int t = 1; t <= 30; ++t) {
                nan_states += std::isnan(s.rho[t]) && !std::isnan(c.rho) ? 1 : 0;
                nan_states += std::isnan(s.Cx[t][0]) && !std::isnan(c.cx) ? 1 : 0;
                nan_states += std::isnan(s.Cy[t][0]) ? 1 : 0;
            }
            const bool nan_rho = std::isnan(c.rho) || std::isnan(c.s_rho);
            const bool nan_cx = std::isnan(c.cx) || std::isnan(c.s_cx);
            const bool nan_cy = std::isnan(c.cy) || std::isnan(c.s_cy);
            EXPECT_EQ(nan_states, 0) << c.name << (plain ? ", plain" : "");
            if (nan_rho) {
                EXPECT_EQ(s.cnt_rho, 0) << c.name << (plain ? ", plain" : "");
            }
            if (nan_cx) {
                EXPECT_EQ(s.cntCx[0], 0) << c.name << (plain ? ", plain" : "");
            }
            if (nan_cy) {
                EXPECT_EQ(s.cntCy[0], 0) << c.name << (plain ? ", plain" : "");
            }
        }
    }
}

TEST(IndependenceChain, ItsWalkRefusesAProposalThatIsNotANumber)
{
    // The walk sweeps of the independence sampler: NaN scales make every
    // proposal NaN, the lone thresholds' included.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    cmmn::Matrix<std::int32_t> table(2, 2, 0);
    table[0][0] = 30;
    table[0][1] = 10;
    table[1][0] = 12;
    table[1][1] = 28;
    MyMCMC::Laplace q;
    q.mean = MyMCMC::to_z({0.4, 0.1, -0.1}, 2, 2);
    q.covariance = {0.02, 0.0, 0.0, 0.0, 0.02, 0.0, 0.0, 0.0, 0.02};
    q.walk_sd = {nan, nan, nan};
    MyMCMC::IndependenceOptions every_step;
    every_step.walk_every = 1;
    MyMCMC::IndependenceChain chain("t", 1, table, q, every_step);
    chain.start();
    MyMCMC::NullProgress none;
    chain.run(50, true, none);
    EXPECT_EQ(chain.walk_accepted, (std::vector<std::int64_t>{0, 0, 0}));
    EXPECT_EQ(chain.walk_sweeps, 50);
    for (int t = 0; t < 50; ++t) {
        for (int p = 0; p < 3; ++p) {
            EXPECT_FALSE(std::isnan(chain.draws()(t, p))) << t << ", " << p;
        }
    }
}

TEST(JumpStreams, ANegativeStreamIsRefused)
{
    // Its set bits never run out: the shift would pass 63 (undefined).
    rnp2to191::RNP2to191 rn;
    for (const long long n : {-1LL, -5LL, std::numeric_limits<long long>::min()}) {
        EXPECT_THROW(MyMCMC::jump_streams(rn, n), std::invalid_argument) << n;
    }
    rnp2to191::RNP2to191 far;
    MyMCMC::jump_streams(far, std::numeric_limits<long long>::max());  // 63 jumps, and no further
}

TEST(Sampler, PartialLogLikelihoodsDifferLikeTheFullOnes)
{
    const Data d;
    MCMCPolyChoric s;
    init(s, d, 3, 0);
    s.do_mcmc();
    const int t = 1;
    const std::vector<double> a = {-0.6, 0.4};
    const std::vector<double> b = {-0.6, 0.55};
    const double partial = s.LProbCx(1, a.data(), t) - s.LProbCx(1, b.data(), t);
    const double full = s.LProbAll(s.rho[t + 1], a.data(), s.Cy[t]) - s.LProbAll(s.rho[t + 1], b.data(), s.Cy[t]);
    EXPECT_NEAR(partial, full, 1e-9);

    const std::vector<double> c = {-0.8, 0.1, 0.8};
    const std::vector<double> e = {-0.8, 0.25, 0.8};
    const double partial_y = s.LProbCy(1, c.data(), t) - s.LProbCy(1, e.data(), t);
    const double full_y =
        s.LProbAll(s.rho[t + 1], s.Cx[t + 1], c.data()) - s.LProbAll(s.rho[t + 1], s.Cx[t + 1], e.data());
    EXPECT_NEAR(partial_y, full_y, 1e-9);
}

TEST(Sampler, WithTwoCategoriesThePartialSumIsTheWholeSum)
{
    const int X[] = {1, 1, 2, 2, 1, 2, 2};
    const int Y[] = {1, 2, 1, 2, 1, 2, 2};
    const double c[] = {0.1};
    const double sg[] = {0.2};
    MCMCPolyChoric s;
    s.Init("t", 0, 2, 2, 2, 7, X, Y, 0.2, c, c, 0.1, sg, sg);
    s.do_mcmc();
    const double a[] = {-0.3};
    EXPECT_TRUE(same_bits(s.LProbCx(0, a, 0), s.LProbAll(s.rho[1], a, s.Cy[0])));
    EXPECT_TRUE(same_bits(s.LProbCy(0, a, 0), s.LProbAll(s.rho[1], s.Cx[1], a)));
}

TEST(Sampler, EmptyCellsAddNothingAndImpossibleCellsAreFloored)
{
    // One observation in cell (0, 0) only.
    const int X[] = {1};
    const int Y[] = {1};
    const double c[] = {0.0};
    const double sg[] = {0.1};
    MCMCPolyChoric s;
    s.Init("t", 0, 0, 2, 2, 1, X, Y, 0.0, c, c, 0.1, sg, sg);
    EXPECT_NEAR(s.LProbAll(0.0, c, c), std::log(0.25), 1e-12);
    // Both thresholds far below with a correlation near -1: the quadrature
    // gives cell (0, 0) probability exactly 0, beyond its reach; the cell,
    // observed, costs its true log-probability instead of MyLog's floor.
    const double low[] = {-8.0};
    const double L = s.LProbAll(-0.9999999, low, low);
    EXPECT_LT(L, -1e8);
    EXPECT_NEAR(L, cmmn::bvn_log_rectangle(-INFINITY, -8.0, -INFINITY, -8.0, -0.9999999), 1e-13 * std::fabs(L));
    // The same thresholds with the observation in the cell that holds nearly
    // everything: the empty cell (0, 0) adds nothing.
    const int X2[] = {2};
    const int Y2[] = {2};
    MCMCPolyChoric t;
    t.Init("t", 0, 0, 2, 2, 1, X2, Y2, 0.0, c, c, 0.1, sg, sg);
    EXPECT_NEAR(t.LProbAll(-0.9999999, low, low), 0.0, 1e-12);
}

// Records what a sweep shows.
class Recorder : public MyMCMC::ProgressDisplay {
public:
    std::vector<std::string> events;
    int throw_at = -1;  // throw RunCancelled at this progress text
    void show() override { events.push_back("show"); }
    void SetMsg(const std::string& str) override { events.push_back("SetMsg " + str); }
    void ShowMessage(const std::string& s) override
    {
        events.push_back("ShowMessage " + s);
        if (throw_at >= 0 && static_cast<int>(events.size()) - 1 == throw_at) {
            throw MyMCMC::RunCancelled();
        }
    }
    void close() override { events.push_back("close"); }
};

TEST(Sampler, ProgressMessages)
{
    const Data d;
    MCMCPolyChoric s;
    init(s, d, 1000);
    s.hstr = "Main MCMC-1";
    Recorder r;
    s.do_mcmc(r);
    ASSERT_EQ(r.events.size(), 3u + 10u + 1u);
    EXPECT_EQ(r.events[0], "show");
    EXPECT_EQ(r.events[1], "SetMsg Main MCMC-1");
    EXPECT_EQ(r.events[2], "ShowMessage do_mcmc started.");
    EXPECT_EQ(r.events[3], "ShowMessage \n0/1000");
    EXPECT_EQ(r.events[12], "ShowMessage \n900/1000");
    EXPECT_EQ(r.events[13], "close");

    MCMCPolyChoric empty;
    init(empty, d, 0);
    Recorder r0;
    empty.do_mcmc(r0);
    EXPECT_EQ(r0.events, (std::vector<std::string>{"show", "SetMsg test", "ShowMessage do_mcmc started.", "close"}));
}

TEST(Sampler, CancellationClosesTheDisplay)
{
    const Data d;
    MCMCPolyChoric s;
    init(s, d, 1000);
    Recorder r;
    r.throw_at = 5;  // the progress point at t = 200
    EXPECT_THROW(s.do_mcmc(r), MyMCMC::RunCancelled);
    EXPECT_EQ(r.events.back(), "close");
}

}  // namespace
