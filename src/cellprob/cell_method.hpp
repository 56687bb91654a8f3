// How a chain computes the cells of its table: the seam between the
// Metropolis sweep and the ways of evaluating the bivariate normal.
//
// The sweep asks for the whole table once at its current state, then, move
// after move, for the block of cells that the move changes at the proposed
// state, and says when a proposal is accepted. A method may keep what it
// computed for the current state (the quadrature keeps nothing; a method
// built on the distribution function keeps its grid of corner values) as
// long as every answer is a function of the arguments alone.
//
// A method answers with each cell's log-probability, so that a cell far in a
// tail keeps its digits however small it is (a cell of probability 1e-400
// has the logarithm -921). A method is made for a table of counts: the cells
// with observations are the ones the likelihood needs right, and the methods
// spend their accurate computations on those alone (a cell without
// observations enters the likelihood times 0, so any finite value serves).
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cellprob/cell_block.hpp"
#include "cellprob/cell_tables.hpp"

namespace polychoric::parallel {
class WorkerPool;
}

namespace cmmn {

// The table's counts, Kx rows of Ky.
using CellCounts = Matrix<std::int32_t>;

// The likelihood's floor of a cell probability p: log p above 1e-308, else
// log(1e-308), a large finite penalty instead of -inf for a cell the
// computation gave 0 or less; a NaN stays NaN, for the chain to count.
inline double floored_log(double p)
{
    if (p > 1e-308) {
        return std::log(p);
    }
    return p != p ? p : std::log(1e-308);
}

// How far (in log-probability: relative error) the quadrature's value of a
// cell with observations may lie from the accurate one before the cell is
// taken as beyond the quadrature's reach. The window program's quadrature accepts a
// piece of an integral once its estimates are below 1e-10 in absolute value,
// and its normal integral forms a lower tail as 0.5 less an area near 0.5,
// so a cell far out (P of 1e-20, beside a strong diagonal) comes out as
// round-off. On ordinary tables the quadrature agrees with the accurate
// value to far better than this at every state the chains visit (the
// largest difference over the golden and reference runs is in README's
// section on cells), so their bits stay; a cell beyond it enters the
// likelihood with its accurate value instead.
inline constexpr double kQuadratureReach = 1e-9;

// A cell with observations: the quadrature's probability q (floored as the
// likelihood floors it), or accurate_log where the quadrature cannot resolve
// the cell. A NaN from the quadrature stays NaN, to be counted.
inline double resolved_log(double q, double accurate_log)
{
    const double lq = floored_log(q);
    return std::fabs(lq - accurate_log) > kQuadratureReach ? accurate_log : lq;
}

// The cells with observations (row, column from 0) that the quadrature
// cannot resolve at (rho, Cx, Cy): its value lies beyond kQuadratureReach of
// the accurate one, which the quadrature's runs take there instead.
std::vector<std::pair<int, int>> unresolved_cells(const CellCounts& counts, double rho, const double* Cx,
                                                  const double* Cy);

class CellMethod {
public:
    virtual ~CellMethod() = default;

    // The log-probability of every cell at the chain's current state.
    virtual void current(double rho, const double* Cx, const double* Cy, CellMatrix& out) = 0;
    // The log-probabilities of m's block at the proposed state, which differs
    // from the current one in m's parameter only.
    virtual void proposed(Move m, double rho, const double* Cx, const double* Cy, CellMatrix& out) = 0;
    // The state of the last proposed() call is now the current one.
    virtual void accepted() {}
};

enum class CellMethodKind {
    // Adaptive Gauss-Legendre quadrature of every cell: the reference
    // computation, whose bits every run of the window program reproduces on
    // every table whose observed cells it resolves (see QuadratureCells).
    Quadrature,
    // The bivariate normal distribution function at the corners of the cells
    // (Genz 2004), and far cells in log space: about the same posterior, a
    // different last few bits, and many times faster.
    ClosedForm,
};

// "quadrature" and "closed-form"; no value for another name.
const char* cell_method_name(CellMethodKind kind);
std::optional<CellMethodKind> cell_method_from_name(const std::string& name);

// A method for a chain's table of counts. The quadrature shares the cells of
// each table over pool's threads when one is given (not owned; it must
// outlive the method); the closed form is too cheap to share and ignores it.
std::unique_ptr<CellMethod> make_cell_method(CellMethodKind kind, const CellCounts& counts,
                                             polychoric::parallel::WorkerPool* pool = nullptr);

}  // namespace cmmn
