// The repair of a posterior-median matrix that is not positive definite:
// the nearest correlation matrix (numerics/nearest_correlation.hpp) whose
// eigenvalues are at least a floor, each pair weighted by 1 / (its posterior
// sd), so that every squared change counts in units of that pair's posterior
// variance: the pairs the data say least about move most. The raw matrix
// stays as it is (matrix.csv); the repair is a file of its own.
//
// It is over the usable items that have at least one estimated pair. A pair
// without an estimate (skipped, refused) among them weighs 0: the repair gives
// it the value that suits the others, which is no estimate, and says so.
//
// The floor: 0.01 unless asked otherwise. A correlation matrix whose smallest
// eigenvalue is delta leaves every item at least delta of its variance that
// the other items do not explain (1 - R^2_i = 1 / (X^-1)_ii >= delta). R's
// factanal starts its uniquenesses at (1 - f / 2p) / (X^-1)_ii, then at least
// delta / 2 for any f <= p factors: 0.005 at delta = 0.01, its lower bound for
// a uniqueness. The condition number is at most p / delta. At delta = 0 the
// repaired matrix is singular, which factanal and a Cholesky factorisation
// refuse.
#pragma once

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "matrix/items_table.hpp"
#include "matrix/pair_record.hpp"

namespace polychoric::matrix {

inline constexpr double kRepairMinEigenvalue = 0.01;
inline constexpr const char* kRepairedFileName = "matrix_repaired.csv";

struct MatrixRepair {
    static constexpr double kNA = std::numeric_limits<double>::quiet_NaN();

    bool attempted = false;  // the median matrix was not positive definite
    bool made = false;       // and the repaired matrix is there
    std::string problem;     // why not, when attempted but not made
    double min_eigenvalue = kRepairMinEigenvalue;
    std::vector<int> items;  // the items it is over (positions in the table)
    // Item by item as the median matrix: NaN all along the rows and columns of
    // the items it is not over.
    std::vector<std::vector<double>> matrix;
    std::vector<std::pair<int, int>> filled;  // pairs (i < j) without an estimate that it gave a value
    double smallest_eigenvalue = kNA;
    double largest_change = kNA;  // of an estimated pair
    int largest_i = -1;
    int largest_j = -1;
    // sqrt(sum over the estimated pairs of ((repaired - median) / sd)^2): the
    // whole change in posterior sds.
    double change_in_sds = kNA;
    std::string method;  // "dykstra", "admm"
    int iterations = 0;
    bool converged = false;
    double complementarity = kNA;  // the certificate's residuals
    double dual_infeasibility = kNA;
};

// Repairs the posterior-median matrix of the records (whatever its
// eigenvalues: the caller decides whether one is needed). A repair that cannot
// be made (a numerical failure) is a record with problem set, never an
// exception; std::bad_alloc propagates.
MatrixRepair repair_matrix(const ItemsTable& table, const std::vector<PairRecord>& records,
                           double min_eigenvalue = kRepairMinEigenvalue);

}  // namespace polychoric::matrix
