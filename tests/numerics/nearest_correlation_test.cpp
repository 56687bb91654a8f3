// The nearest correlation matrix: Higham's published answers, what plain
// alternating projections miss, the optimality certificate checked from the
// returned figures alone (random weights, a real matrix of a small sample
// with pairs missing), the floor, and the refusals.
#include "numerics/nearest_correlation.hpp"

#include <Eigen/Eigenvalues>
#include <cmath>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using cmmn::NearestCorrelation;
using cmmn::NearestCorrelationOptions;
using cmmn::NearestMethod;
using ::testing::HasSubstr;

// Stands for a pair without a value, both in the matrices and in their weights.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Reads v row after row, the layout of the solver's x and z and of the inputs here. Eigen stores
// its matrices column after column, hence the copy by index. v must hold at least n * n values,
// which is not checked.
Eigen::MatrixXd as_matrix(int n, const std::vector<double>& v)
{
    Eigen::MatrixXd m(n, n);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            m(i, j) = v[static_cast<std::size_t>(i * n + j)];
        }
    }
    return m;
}

// Eigen's self-adjoint solver returns the eigenvalues in increasing order, so entry 0 is the
// smallest. It reads the lower triangle only, so symmetry has to be checked separately, as
// expect_certified does.
double smallest_eigenvalue(const Eigen::MatrixXd& m)
{
    return Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>(m, Eigen::EigenvaluesOnly).eigenvalues()(0);
}

// What the result claims, checked from its figures alone: X is a correlation
// matrix above the floor; Z is offdiag(H o H o (X - A)) + diag(d), positive
// semidefinite, and Z (X - delta I) = 0, each to tol times the largest squared
// weight.
void expect_certified(const std::vector<double>& a, const std::vector<double>& h, const NearestCorrelation& r,
                      double delta, double tol, const std::string& what)
{
    // Adds the name of the case to each failure below, since many tests share these checks.
    SCOPED_TRACE(what);
    const int n = r.n;
    const Eigen::MatrixXd x = as_matrix(n, r.x);
    const Eigen::MatrixXd z = as_matrix(n, r.z);
    // The largest squared weight among the pairs that have a value. Z is made of squared weights
    // times differences, so its rounding grows with this figure and the tolerances on Z are
    // multiples of it.
    double scale = 0.0;
    for (int i = 0; i < n; ++i) {
        // Exact on purpose: the unit diagonal must be set, not merely approached by the iteration.
        EXPECT_EQ(x(i, i), 1.0);
        EXPECT_EQ(z(i, i), r.d[static_cast<std::size_t>(i)]);
        for (int j = 0; j < n; ++j) {
            const std::size_t k = static_cast<std::size_t>(i * n + j);
            EXPECT_EQ(x(i, j), x(j, i));
            // The diagonal and the pairs without a value are left out before their weight is read.
            // That weight may be NaN or Inf, and would spoil scale.
            if (i == j || std::isnan(a[k])) {
                continue;
            }
            // An empty h means equal weights of 1.
            const double w = h.empty() ? 1.0 : h[k];
            scale = std::max(scale, w * w);
            // The tolerance is absolute up to a weight of 1 and grows with the squared weight
            // beyond: 1e-12 for w = 0.5, 1e-10 for w = 10.
            EXPECT_NEAR(z(i, j), w * w * (x(i, j) - a[k]), 1e-12 * std::max(1.0, w * w)) << i << "," << j;
        }
    }
    // The pairs skipped above: without a value they add nothing to the objective, so their entry
    // of Z must be exactly 0, although X holds a number there.
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            if (i != j && std::isnan(a[static_cast<std::size_t>(i * n + j)])) {
                EXPECT_EQ(z(i, j), 0.0);  // a pair without a value has weight 0
            }
        }
    }
    EXPECT_EQ(r.weight_scale, scale);
    EXPECT_GE(smallest_eigenvalue(x), delta - 1e-12);
    EXPECT_GE(smallest_eigenvalue(z), -tol * scale);
    // Subtracts the floor from the diagonal, so m is X - delta I. Where X lies strictly above the
    // floor in some direction, Z has to be 0 in it; the largest entry of the product measures how
    // far that fails.
    Eigen::MatrixXd m = x;
    m.diagonal().array() -= delta;
    EXPECT_LE((z * m).cwiseAbs().maxCoeff(), tol * scale);
    EXPECT_TRUE(r.converged);
}

// Joins the rows into the row-after-row layout of the solver. Rows of unequal length would shift
// all that follows them, so a caller has to check the total, as the first RealMatrix test does
// with 625.
std::vector<double> flat(const std::vector<std::vector<double>>& rows)
{
    std::vector<double> out;
    for (const auto& row : rows) {
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

// ---- Published answers

struct Published {
    const char* what;
    int n;
    std::vector<double> a;
    std::vector<double> lower_by_column;  // X's lower triangle, column after column
};

// The fixture of two tests, which therefore both run on each published matrix: one for the answer,
// one for what the simpler iteration gives instead.
class PublishedAnswer : public ::testing::TestWithParam<Published> {};

TEST_P(PublishedAnswer, ToSixDecimals)
{
    const Published& c = GetParam();
    // No weights are passed, which calls for equal ones and so for Dykstra's method. The input's
    // diagonal need not be 1 (the tridiagonal matrix has 2 there): the certificate leaves it out,
    // and X gets ones.
    const NearestCorrelation r = cmmn::nearest_correlation(c.n, c.a);
    EXPECT_EQ(r.method, NearestMethod::Dykstra);
    // Steps through lower_by_column as the loops go down each column below the diagonal. For n = 3
    // the order is (1,0), (2,0), (2,1), so 0.1572981 is the entry in the corner.
    std::size_t k = 0;
    for (int j = 0; j < c.n; ++j) {
        for (int i = j + 1; i < c.n; ++i) {
            EXPECT_NEAR(r.x[static_cast<std::size_t>(i * c.n + j)], c.lower_by_column[k++], 1e-6) << i << "," << j;
        }
    }
    expect_certified(c.a, {}, r, 0.0, 1e-9, c.what);
}

// Higham (2002), section 4: his 3 x 3 example, and the 4 x 4 tridiagonal
// matrix with 2 on the diagonal and -1 beside it.
INSTANTIATE_TEST_SUITE_P(
    Higham2002, PublishedAnswer,
    ::testing::Values(Published{"3x3", 3, {1, 1, 0, 1, 1, 1, 0, 1, 1}, {0.7606899, 0.1572981, 0.7606899}},
                      Published{"4x4 tridiagonal",
                                4,
                                {2, -1, 0, 0, -1, 2, -1, 0, 0, -1, 2, -1, 0, 0, -1, 2},
                                {-0.8084125, 0.1915875, 0.1067750, -0.6562327, 0.1915875, -0.8084125}}));

// Alternating projections onto the two sets without Dykstra's correction
// stop at a correlation matrix, but not at the nearest one.
std::vector<double> without_correction(int n, const std::vector<double>& a)
{
    Eigen::MatrixXd y = as_matrix(n, a);
    Eigen::MatrixXd x;
    for (int k = 0; k < 100000; ++k) {
        const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> s(y);
        // The nearest positive semidefinite matrix to y: same eigenvectors, negative eigenvalues
        // set to 0. For the 3 x 3 example the eigenvalues are 1 and 1 +- sqrt(2), so the first
        // pass replaces -0.414 by 0.
        x = s.eigenvectors() * s.eigenvalues().cwiseMax(0.0).asDiagonal() * s.eigenvectors().transpose();
        // x is positive semidefinite by construction, so once its diagonal is 1 it lies in both
        // sets and further passes would change nothing that matters. If that never happens, the
        // last x after 100000 passes is returned.
        if ((x.diagonal().array() - 1.0).abs().maxCoeff() < 1e-14) {
            break;
        }
        // The projection onto the matrices of unit diagonal changes the diagonal alone. Nothing of
        // the previous step is carried into the next; Dykstra's method would first take the last
        // correction back off, and that is what leads it to the nearest matrix.
        y = x;
        y.diagonal().setOnes();
    }
    // Eigen hands the values out column after column. x is symmetric up to rounding, so reading
    // them by rows gives the same matrix.
    return std::vector<double>(x.data(), x.data() + x.size());
}

// Guards the choice of reference values: if the plain iteration came as close to them as the
// solver, the published answers could not tell the two methods apart.
TEST_P(PublishedAnswer, PlainAlternatingProjectionsStopVisiblyAway)
{
    const Published& c = GetParam();
    const std::vector<double> plain = without_correction(c.n, c.a);
    const NearestCorrelation r = cmmn::nearest_correlation(c.n, c.a);
    double plain_off = 0.0;
    double ours_off = 0.0;
    std::size_t k = 0;
    for (int j = 0; j < c.n; ++j) {
        for (int i = j + 1; i < c.n; ++i, ++k) {
            const std::size_t at = static_cast<std::size_t>(i * c.n + j);
            plain_off = std::max(plain_off, std::fabs(plain[at] - c.lower_by_column[k]));
            ours_off = std::max(ours_off, std::fabs(r.x[at] - c.lower_by_column[k]));
        }
    }
    // The two bounds are a factor of 100 apart, so a solver that lost its correction step could
    // not pass by a loose tolerance.
    EXPECT_GE(plain_off, 1e-4);
    EXPECT_LE(ours_off, 1e-6);
}

// ---- Certificates

struct RandomCase {
    int n;
    double delta;
    double missing;  // share of pairs set to NaN
    bool weighted;   // else all ones (Higham's method)
    unsigned seed;
};

// Serves as the name of the test and as the label in its failures. For example, {25, 0.01, 0.05,
// false, 9} gives n25_floor1pc_missing5pc_ones_seed9. Names must differ within the suite, which
// the seeds see to.
std::string PrintToString(const RandomCase& c)
{
    // Test names take letters, digits and underscores only.
    const auto percent = [](double v) { return std::to_string(static_cast<int>(std::lround(100 * v))); };
    return "n" + std::to_string(c.n) + "_floor" + percent(c.delta) + "pc_missing" + percent(c.missing) + "pc" +
           (c.weighted ? "_weighted" : "_ones") + "_seed" + std::to_string(c.seed);
}

class RandomProblem : public ::testing::TestWithParam<RandomCase> {};

// Pairs drawn uniformly from [-1, 1] (far from positive semidefinite) and
// weights from [0, 1].
TEST_P(RandomProblem, Certified)
{
    const RandomCase& c = GetParam();
    // A fixed seed repeats the problem from run to run. The distribution's exact output is left to
    // the standard library, however, so the matrix can differ between platforms; the test
    // therefore checks the certificate and no stored figures.
    std::mt19937 rng(c.seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const int n = c.n;
    // Starts from ones, so the diagonal is already right and the loops fill the pairs only. h
    // stays empty without weights, which the solver takes as all ones.
    std::vector<double> a(static_cast<std::size_t>(n * n), 1.0);
    std::vector<double> h(c.weighted ? a.size() : 0, 0.0);
    for (int i = 0; i < n; ++i) {
        for (int j = i + 1; j < n; ++j) {
            // The draw lies in [0, 1), so a share of 0 removes no pair. The value is drawn even
            // for a pair that is gone, which keeps the later draws in step whatever the share.
            const bool gone = u(rng) < c.missing;
            const double v = 2.0 * u(rng) - 1.0;
            a[static_cast<std::size_t>(i * n + j)] = a[static_cast<std::size_t>(j * n + i)] = gone ? kNaN : v;
            if (c.weighted) {
                const double w = u(rng);
                h[static_cast<std::size_t>(i * n + j)] = h[static_cast<std::size_t>(j * n + i)] = w;
            }
        }
    }
    NearestCorrelationOptions o;
    o.min_eigenvalue = c.delta;
    const NearestCorrelation r = cmmn::nearest_correlation(n, a, h, o);
    // A missing pair has weight 0, so even otherwise equal weights are no longer of rank one and
    // need ADMM. At a share of 0.05, about 15 of the 300 pairs of a 25 x 25 matrix go missing.
    EXPECT_EQ(r.method, c.weighted || c.missing > 0 ? NearestMethod::Admm : NearestMethod::Dykstra);
    expect_certified(a, h, r, c.delta, 1e-9, PrintToString(c));
    // The solver's own residuals must agree with its claim to have converged, apart from the
    // figures recomputed above.
    EXPECT_LE(std::max(r.complementarity, r.dual_infeasibility), o.tolerance);
}

INSTANTIATE_TEST_SUITE_P(Weights, RandomProblem,
                         ::testing::Values(RandomCase{5, 0.0, 0.0, false, 1}, RandomCase{25, 0.0, 0.0, false, 2},
                                           RandomCase{25, 0.05, 0.0, false, 3}, RandomCase{5, 0.0, 0.0, true, 4},
                                           RandomCase{25, 0.0, 0.0, true, 5}, RandomCase{25, 0.01, 0.0, true, 6},
                                           RandomCase{40, 0.1, 0.0, true, 7}, RandomCase{25, 0.0, 0.05, true, 8},
                                           RandomCase{25, 0.01, 0.05, false, 9}),
                         [](const auto& info) { return PrintToString(info.param); });

// ---- A real matrix: the posterior medians of 60 respondents of the 25-item
// example (examples/items_25.csv, respondents 121 to 180: tests/data/nearest/
// items60.csv through polychoric-matrix), whose smallest eigenvalue is
// -0.0094, weighted by 1 / (posterior sd).

std::vector<std::vector<double>> read_square(const std::string& file)
{
    // A file that cannot be opened gives no rows rather than an error here; the size check in the
    // first RealMatrix test is what reports it.
    std::ifstream in(std::string(POLYCHORIC_TEST_DATA) + "/nearest/" + file);
    std::string line;
    std::getline(in, line);  // the names
    std::vector<std::vector<double>> rows;
    while (std::getline(in, line)) {
        std::stringstream fields(line);
        std::string f;
        std::getline(fields, f, ',');  // the name
        std::vector<double> row;
        while (std::getline(fields, f, ',')) {
            // An empty field between two commas is a pair without a value; std::stod would throw
            // on it.
            row.push_back(f.empty() ? kNaN : std::stod(f));
        }
        // getline yields no field after a final comma: "name,0.5," gives 0.5 and then ends. The
        // empty last column is added here, or the row would be one value short and shift the ones
        // after it.
        if (line.back() == ',') {
            row.push_back(kNaN);
        }
        rows.push_back(row);
    }
    return rows;
}

// The three vectors share one layout, row after row, so the same index finds a pair's median,
// weight and sd.
struct RealMatrix {
    int n = 25;
    std::vector<double> median;
    std::vector<double> weights;  // 1 / sd
    std::vector<double> sd;
};

RealMatrix sixty_respondents()
{
    RealMatrix m;
    m.median = flat(read_square("items60_median.csv"));
    m.sd = flat(read_square("items60_sd.csv"));
    for (const double s : m.sd) {
        m.weights.push_back(std::isnan(s) ? kNaN : 1.0 / s);  // NaN on the diagonal: not read
    }
    return m;
}

TEST(RealMatrix, RepairedIsCertifiedAndLetsCholeskyThrough)
{
    const RealMatrix m = sixty_respondents();
    ASSERT_EQ(m.median.size(), 625u);
    // The premise of the test: the medians are not positive semidefinite, so there is something to
    // repair.
    EXPECT_LT(smallest_eigenvalue(as_matrix(25, m.median)), -0.009);
    for (const double delta : {0.0, 0.01}) {
        NearestCorrelationOptions o;
        o.min_eigenvalue = delta;
        const NearestCorrelation r = cmmn::nearest_correlation(25, m.median, m.weights, o);
        EXPECT_EQ(r.method, NearestMethod::Admm);
        expect_certified(m.median, m.weights, r, delta, 1e-9, "delta " + std::to_string(delta));
        // Only with a positive floor. At a floor of 0 the smallest eigenvalue is 0 up to rounding,
        // and whether Cholesky's last pivot comes out positive is then a matter of chance.
        if (delta > 0) {
            EXPECT_TRUE(as_matrix(25, r.x).llt().info() == Eigen::Success);
        }
    }
    // The counterpart: the unrepaired medians do stop Cholesky, so the success above is owed to
    // the repair.
    EXPECT_FALSE(as_matrix(25, m.median).llt().info() == Eigen::Success);
}

TEST(RealMatrix, WithPairsMissing)
{
    RealMatrix m = sixty_respondents();
    // Six pairs of the matrix without a value (say, too few joint answers).
    for (const auto& [i, j] : {std::pair{0, 5}, {3, 17}, {8, 9}, {12, 24}, {20, 21}, {2, 14}}) {
        // Both triangles get the NaN, since a value on one side only is refused as not symmetric.
        // The weights are blanked too, to show that those of a missing pair may be NaN.
        m.median[static_cast<std::size_t>(i * 25 + j)] = m.median[static_cast<std::size_t>(j * 25 + i)] = kNaN;
        m.weights[static_cast<std::size_t>(i * 25 + j)] = m.weights[static_cast<std::size_t>(j * 25 + i)] = kNaN;
    }
    NearestCorrelationOptions o;
    o.min_eigenvalue = 0.01;
    const NearestCorrelation r = cmmn::nearest_correlation(25, m.median, m.weights, o);
    expect_certified(m.median, m.weights, r, 0.01, 1e-9, "six pairs missing");
    for (std::size_t k = 0; k < r.x.size(); ++k) {
        EXPECT_TRUE(std::isfinite(r.x[k]));  // the missing pairs are filled
    }
}

// Each pair's change counted in units of its posterior sd: the pairs the data
// know best (the smallest sd) move less than under equal weights.
TEST(RealMatrix, WeightedRepairMovesWellMeasuredPairsLess)
{
    const RealMatrix m = sixty_respondents();
    NearestCorrelationOptions o;
    o.min_eigenvalue = 0.01;
    const NearestCorrelation weighted = cmmn::nearest_correlation(25, m.median, m.weights, o);
    // Same matrix and same floor, equal weights: any difference between the two results comes from
    // the weights alone.
    const NearestCorrelation plain = cmmn::nearest_correlation(25, m.median, {}, o);
    std::vector<double> sds;
    for (int i = 0; i < 25; ++i) {
        for (int j = i + 1; j < 25; ++j) {
            sds.push_back(m.sd[static_cast<std::size_t>(i * 25 + j)]);
        }
    }
    std::sort(sds.begin(), sds.end());
    // There are 25 * 24 / 2 = 300 pairs, so this is the element at index 75 in increasing order.
    // The comparison with <= below takes it in, which makes at least 76 pairs.
    const double quarter = sds[sds.size() / 4];
    double moved_weighted = 0.0;
    double moved_plain = 0.0;
    double scaled_weighted = 0.0;
    double scaled_plain = 0.0;
    for (int i = 0; i < 25; ++i) {
        for (int j = i + 1; j < 25; ++j) {
            const std::size_t k = static_cast<std::size_t>(i * 25 + j);
            const double dw = weighted.x[k] - m.median[k];
            const double dp = plain.x[k] - m.median[k];
            // A weight is 1 / sd, so this is the squared weight times the squared change, summed
            // over each pair once.
            scaled_weighted += dw * dw / (m.sd[k] * m.sd[k]);
            scaled_plain += dp * dp / (m.sd[k] * m.sd[k]);
            if (m.sd[k] <= quarter) {
                moved_weighted += std::fabs(dw);
                moved_plain += std::fabs(dp);
            }
        }
    }
    // The best-known quarter has to move at least a fifth less in total, a margin well beyond
    // rounding.
    EXPECT_LT(moved_weighted, 0.8 * moved_plain);
    EXPECT_LT(scaled_weighted, scaled_plain);                                 // what the weighted repair minimises
    EXPECT_NEAR(weighted.distance, std::sqrt(2.0 * scaled_weighted), 1e-12);  // both triangles
}

// ---- The floor, scale, methods agreeing

TEST(NearestCorrelation, FloorHolds)
{
    // The first variable goes with both others, which oppose each other. The eigenvalues are 1.9,
    // 1.9 and -0.8, so every floor tried here binds. By symmetry the answer keeps the signs and
    // shrinks all pairs to (1 - delta) / 2: a floor of 0.3 gives 0.35, 0.35 and -0.35.
    const std::vector<double> a = {1, 0.9, 0.9, 0.9, 1, -0.9, 0.9, -0.9, 1};
    for (const double delta : {0.0, 1e-8, 0.01, 0.3, 0.9}) {
        NearestCorrelationOptions o;
        o.min_eigenvalue = delta;
        const NearestCorrelation r = cmmn::nearest_correlation(3, a, {}, o);
        EXPECT_GE(smallest_eigenvalue(as_matrix(3, r.x)), delta - 1e-12) << delta;
        EXPECT_NEAR(r.smallest_eigenvalue, delta, 1e-9) << delta;  // the floor binds here
        expect_certified(a, {}, r, delta, 1e-9, "delta " + std::to_string(delta));
    }
}

TEST(NearestCorrelation, ScalingTheWeightsChangesOnlyZ)
{
    const RealMatrix m = sixty_respondents();
    // The NaN on the diagonal stays NaN when multiplied, and is not read.
    std::vector<double> tenfold = m.weights;
    for (double& w : tenfold) {
        w *= 10.0;
    }
    const NearestCorrelation r1 = cmmn::nearest_correlation(25, m.median, m.weights);
    const NearestCorrelation r10 = cmmn::nearest_correlation(25, m.median, tenfold);
    for (std::size_t k = 0; k < r1.x.size(); ++k) {
        EXPECT_NEAR(r1.x[k], r10.x[k], 1e-9);
        // Z carries the squared weights, so ten times the weight gives a hundred times Z. The
        // tolerance is relative to the largest squared weight for the same reason, while X above
        // is compared on its own scale.
        EXPECT_NEAR(r10.z[k], 100.0 * r1.z[k], 1e-9 * r10.weight_scale);
    }
}

// Rank-one weights take Higham's method; a hair off rank one takes ADMM;
// both reach the same matrix.
TEST(NearestCorrelation, HighamAndAdmmAgreeOnRankOneWeights)
{
    const RealMatrix m = sixty_respondents();
    std::vector<double> h(625);
    std::vector<double> nearly(625);
    for (int i = 0; i < 25; ++i) {
        for (int j = 0; j < 25; ++j) {
            // The product of one factor for the row and one for the column, each from 1 to 3.4,
            // which is what makes the weights rank one.
            const double w = (1.0 + 0.1 * i) * (1.0 + 0.1 * j);
            h[static_cast<std::size_t>(i * 25 + j)] = w;
            // The condition is symmetric in i and j, so the weights stay symmetric. It touches the
            // four pairs (0,7), (1,6), (2,5) and (3,4) and no diagonal entry, as 7 is odd. A
            // relative change of 1e-9 must be enough for the solver to leave Dykstra's method.
            nearly[static_cast<std::size_t>(i * 25 + j)] = w * (i + j == 7 ? 1.0 + 1e-9 : 1.0);
        }
    }
    NearestCorrelationOptions o;
    o.min_eigenvalue = 0.01;
    const NearestCorrelation higham = cmmn::nearest_correlation(25, m.median, h, o);
    const NearestCorrelation admm = cmmn::nearest_correlation(25, m.median, nearly, o);
    EXPECT_EQ(higham.method, NearestMethod::Dykstra);
    EXPECT_EQ(admm.method, NearestMethod::Admm);
    for (std::size_t k = 0; k < h.size(); ++k) {
        // The two problems differ by 1e-9 in a few weights, so their answers may differ slightly
        // more than rounding, but not visibly.
        EXPECT_NEAR(higham.x[k], admm.x[k], 1e-8);
    }
    expect_certified(m.median, h, higham, 0.01, 1e-9, "rank one");
}

// A matrix that already qualifies comes back as it is; one whose pairs all
// weigh nothing gives the identity.
TEST(NearestCorrelation, NothingToDo)
{
    const std::vector<double> a = {1, 0.5, 0.2, 0.5, 1, 0.3, 0.2, 0.3, 1};
    const NearestCorrelation r = cmmn::nearest_correlation(3, a);
    EXPECT_EQ(r.method, NearestMethod::None);
    // Compared exactly: a matrix that qualifies must not pass through an eigendecomposition and
    // come back with changed last bits.
    EXPECT_EQ(r.x, a);
    EXPECT_EQ(r.iterations, 0);
    EXPECT_EQ(r.distance, 0.0);
    NearestCorrelationOptions o;
    o.min_eigenvalue = 0.9;  // this one does not: its smallest eigenvalue is 0.46
    EXPECT_EQ(cmmn::nearest_correlation(3, a, {}, o).method, NearestMethod::Dykstra);

    // The pair of 0.9 has a value but weight 0, and comes back as 0 just like the NaN pairs.
    const NearestCorrelation none =
        cmmn::nearest_correlation(3, {1, 0.9, kNaN, 0.9, 1, kNaN, kNaN, kNaN, 1}, {0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(none.method, NearestMethod::None);
    EXPECT_EQ(none.x, (std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    // A single variable has no pairs; whatever its diagonal says, the answer is 1.
    EXPECT_EQ(cmmn::nearest_correlation(1, {7.0}).x, std::vector<double>{1.0});
}

TEST(NearestCorrelation, StopsWhenTheCheckThrows)
{
    const RealMatrix m = sixty_respondents();
    NearestCorrelationOptions o;
    int calls = 0;
    // Throws on the third call, so the solver must call it repeatedly while it works. The
    // exception has to come out unchanged, and the count of exactly 3 shows that it is not called
    // again afterwards.
    o.check = [&calls]() {
        if (++calls == 3) {
            throw std::runtime_error("stop");
        }
    };
    EXPECT_THROW(cmmn::nearest_correlation(25, m.median, m.weights, o), std::runtime_error);
    EXPECT_EQ(calls, 3);
}

TEST(NearestCorrelation, OutOfIterationsStillACorrelationMatrixAboveTheFloor)
{
    const RealMatrix m = sixty_respondents();
    NearestCorrelationOptions o;
    o.min_eigenvalue = 0.05;
    o.max_iterations = 2;
    // Equal weights and those of the posterior sd, so that both Dykstra's method and ADMM are cut
    // short. Two iterations are too few for either to converge, yet the unit diagonal and the
    // floor must hold for what is returned.
    for (const auto& h : {std::vector<double>{}, m.weights}) {
        const NearestCorrelation r = cmmn::nearest_correlation(25, m.median, h, o);
        EXPECT_FALSE(r.converged);
        EXPECT_EQ(r.iterations, 2);
        const Eigen::MatrixXd x = as_matrix(25, r.x);
        EXPECT_TRUE((x.diagonal().array() == 1.0).all());
        EXPECT_GE(smallest_eigenvalue(x), 0.05 - 1e-12);
    }
}

// ---- Bad input: a clear error, never a matrix

struct BadInput {
    // Names the case, and becomes the test's name once other characters are replaced, so two cases
    // must still differ after that.
    const char* what;
    int n;
    std::vector<double> a;
    std::vector<double> h;
    double delta;
    // A part of the expected text, not all of it.
    const char* message;
};

class Refused : public ::testing::TestWithParam<BadInput> {};

TEST_P(Refused, WithAMessage)
{
    const BadInput& c = GetParam();
    NearestCorrelationOptions o;
    o.min_eigenvalue = c.delta;
    try {
        cmmn::nearest_correlation(c.n, c.a, c.h, o);
        // Reached only if the call returned. Only std::invalid_argument is caught below, so an
        // exception of another type fails the test as well.
        FAIL() << c.what << ": no error";
    } catch (const std::invalid_argument& e) {
        EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.what;
    }
}

const double kInf = std::numeric_limits<double>::infinity();

// Rows and columns in the messages count from 1: the value at index 1 of a 2 x 2 matrix is row 1,
// column 2. Apart from the fault it is named for, each case is kept valid, so that an earlier
// check does not answer in place of the one meant.
INSTANTIATE_TEST_SUITE_P(
    Input, Refused,
    ::testing::Values(
        BadInput{"not symmetric",
                 2,
                 {1, 0.5, 0.4, 1},
                 {},
                 0.0,
                 "not symmetric: row 1, column 2 is 0.5 but row 2, column 1 is 0.4"},
        BadInput{"NaN on one side only", 2, {1, kNaN, 0.4, 1}, {}, 0.0, "not symmetric"},
        BadInput{"NaN on the diagonal", 2, {1, 0.5, 0.5, kNaN}, {}, 0.0, "the diagonal of row 2 is NaN"},
        BadInput{"infinite diagonal", 2, {kInf, 0.5, 0.5, 1}, {}, 0.0, "the diagonal of row 1 is Inf"},
        BadInput{"not square", 2, {1, 0.5, 0.5}, {}, 0.0, "expected 2 x 2 = 4 values, found 3"},
        BadInput{"empty", 0, {}, {}, 0.0, "the matrix is empty"},
        BadInput{"beyond 1", 2, {1, 1.2, 1.2, 1}, {}, 0.0, "row 1, column 2 is 1.2, beyond [-1, 1]"},
        BadInput{"infinite entry", 2, {1, -kInf, -kInf, 1}, {}, 0.0, "is -Inf, beyond [-1, 1]"},
        BadInput{"negative weight",
                 2,
                 {1, 0.5, 0.5, 1},
                 {1, -1, -1, 1},
                 0.0,
                 "the weight in row 1, column 2 is -1; expected a finite number of 0 or more"},
        BadInput{"NaN weight of a pair with a value",
                 2,
                 {1, 0.5, 0.5, 1},
                 {1, kNaN, kNaN, 1},
                 0.0,
                 "the weight in row 1, column 2 is NaN"},
        BadInput{"infinite weight", 2, {1, 0.5, 0.5, 1}, {1, kInf, kInf, 1}, 0.0, "is Inf"},
        BadInput{"weights not symmetric", 2, {1, 0.5, 0.5, 1}, {1, 1, 2, 1}, 0.0, "the weights are not symmetric"},
        BadInput{"weights of another size", 2, {1, 0.5, 0.5, 1}, {1, 1, 1}, 0.0, "the weights have 3 values"},
        BadInput{"negative floor", 2, {1, 0.5, 0.5, 1}, {}, -0.1, "expected a number from 0 up to"},
        BadInput{"floor of 1", 2, {1, 0.5, 0.5, 1}, {}, 1.0, "expected a number from 0 up to"},
        BadInput{"NaN floor", 2, {1, 0.5, 0.5, 1}, {}, kNaN, "the smallest eigenvalue asked for is NaN"}),
    [](const auto& info) {
        std::string name = info.param.what;
        for (char& ch : name) {
            // The cast matters because std::isalnum is undefined for negative values, which a
            // plain char can hold.
            ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        }
        return name;
    });

// What the refusals let through: the diagonal of the weights (1 / sd gives
// Inf there), weights of pairs without a value, a matrix symmetric but for
// the last bits.
TEST(NearestCorrelation, AcceptsWhatIsNotRead)
{
    // The pair of rows 1 and 3 has no value, and its weights are NaN on one side and -5 on the
    // other, which would be refused for a pair with a value. With 0 in that gap the smallest
    // eigenvalue would be 1 - 0.9 sqrt(2) = -0.27, so the solver does have to find a value for it.
    const NearestCorrelation r = cmmn::nearest_correlation(3, {1, 0.9, kNaN, 0.9 + 1e-15, 1, 0.9, kNaN, 0.9, 1},
                                                           {kInf, 2, kNaN, 2, kNaN, 3, -5, 3, 0});
    EXPECT_EQ(r.method, NearestMethod::Admm);
    EXPECT_TRUE(r.converged);
}

}  // namespace
