// The nearest correlation matrix through the public API: plain values in and
// out, the shape checks the bindings rely on, the routine's refusals as
// InputError, and the calling thread's events and cancel flag.
#include <cmath>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/nearest.hpp"

namespace {

namespace api = polychoric::api;
using ::testing::HasSubstr;

// The input is symmetric with a unit diagonal but indefinite: its eigenvalues are 1 and 1 ±
// sqrt(2), the smallest about -0.414. It therefore passes the shape checks, yet the routine has to
// move it.
api::NearestInput higham_3x3()
{
    api::NearestInput in;
    in.rows = in.cols = 3;
    in.values = {1, 1, 0, 1, 1, 1, 0, 1, 1};
    return in;
}

TEST(NearestApi, PlainValuesOut)
{
    const api::NearestResult r = api::nearest_correlation(higham_3x3());
    ASSERT_EQ(r.n, 3);
    ASSERT_EQ(r.matrix.size(), 9u);
    // Row-major entries (1,2) and (1,3): the input's 1 comes down to about 0.761 and its 0 goes up
    // to about 0.157.
    EXPECT_NEAR(r.matrix[1], 0.7606899, 1e-6);
    EXPECT_NEAR(r.matrix[2], 0.1572981, 1e-6);
    EXPECT_EQ(r.method, "dykstra");
    EXPECT_TRUE(r.converged);
    EXPECT_EQ(r.dual.size(), 9u);
    EXPECT_EQ(r.dual_diagonal.size(), 3u);
    EXPECT_EQ(r.dual[0], r.dual_diagonal[0]);
    EXPECT_NEAR(r.dual[1], r.matrix[1] - 1.0, 1e-15);  // weight 1: Z's off-diagonal is X - A
    EXPECT_EQ(r.weight_scale, 1.0);
    // The bound leaves room for round-off, as an eigenvalue of zero may be computed slightly
    // negative.
    EXPECT_GE(r.smallest_eigenvalue, -1e-12);
}

TEST(NearestApi, RefusalsAreInputErrors)
{
    const auto input = [](int rows, int cols, std::vector<double> values) {
        api::NearestInput in;
        in.rows = rows;
        in.cols = cols;
        in.values = std::move(values);
        return in;
    };
    // Four weights are as many as a 2 x 2 matrix needs, so only their 1 x 4 shape can be refused.
    api::NearestInput weights = input(2, 2, {1, 0.5, 0.5, 1});
    weights.weight_rows = 1;
    weights.weight_cols = 4;
    weights.weights = {1, 1, 1, 1};
    // A unit diagonal makes the eigenvalues average 1, so no correlation matrix has a smallest
    // eigenvalue of 1.5.
    api::NearestInput floor = input(2, 2, {1, 0.5, 0.5, 1});
    floor.min_eigenvalue = 1.5;
    const struct {
        const char* what;
        api::NearestInput in;
        const char* says;
    } cases[] = {
        {"not square", input(2, 3, {1, 0, 0, 0, 1, 0}),
         "the matrix has 2 rows and 3 columns; expected a square matrix"},
        {"too few values", input(2, 2, {1, 0, 1}), "expected 2 x 2 values, found 3"},
        {"weights of another shape", weights, "the weights are 1 x 4; expected 2 x 2, as the matrix"},
        {"not symmetric", input(2, 2, {1, 0.5, 0.1, 1}),
         "not symmetric: row 1, column 2 is 0.5 but row 2, column 1 is 0.1"},
        {"floor", floor, "the smallest eigenvalue asked for is 1.5"},
    };
    for (const auto& c : cases) {
        try {
            api::nearest_correlation(c.in);
            // ADD_FAILURE does not leave the test as FAIL would, so the remaining cases still run.
            ADD_FAILURE() << c.what << ": no error";
        } catch (const api::InputError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.says)) << c.what;
        }
    }
}

// Far from a correlation matrix and weighted: enough iterations for the
// flag and the events.
api::NearestInput hard(int n)
{
    api::NearestInput in;
    in.rows = in.cols = n;
    in.weight_rows = in.weight_cols = n;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            // The argument equals (i + 1)(j + 1), which keeps the matrix symmetric: entries (1,2)
            // and (2,1), counted from 0, are both sin(6).
            const double v = i == j ? 1.0 : std::sin(1.0 + i * j + i + j);
            in.values.push_back(v);
            // The weights are symmetric too, and those off the diagonal lie between 0.1 and 1.1,
            // so none is zero.
            in.weights.push_back(i == j ? 1.0 : 0.1 + std::fabs(std::cos(1.0 + i * j)));
        }
    }
    return in;
}

TEST(NearestApi, CancelAndWhatTheCallbackThrows)
{
    api::CancelFlag stop;
    // Set before the call, so the outcome does not depend on timing.
    stop.cancel();
    EXPECT_THROW(api::nearest_correlation(hard(30), {}, stop), api::Cancelled);

    // An event between iterations.
    int events = 0;
    const api::NearestResult r = api::nearest_correlation(hard(30), [&events](const api::Progress&) { ++events; });
    // More than 3 iterations mean at least 3 events, so the throw at the second event below
    // happens while the run is still going.
    EXPECT_GT(r.iterations, 3);
    EXPECT_EQ(events, r.iterations - 1);

    // What the callback throws comes back as it is.
    struct Mine {};
    api::NearestInput in = hard(30);
    // The counter is shared with the run above; without the reset it would already be past 2 and
    // the callback would never throw.
    events = 0;
    EXPECT_THROW(api::nearest_correlation(in,
                                          [&events](const api::Progress& p) {
                                              EXPECT_EQ(p.stage, api::Stage::Wait);
                                              if (++events == 2) {
                                                  throw Mine{};
                                              }
                                          }),
                 Mine);
    // A count still at 2 shows that the callback was not called again after it threw.
    EXPECT_EQ(events, 2);
}

}  // namespace
