// How a chain computes the cell probabilities of its table: the seam between
// the Metropolis sweep and the ways of evaluating the bivariate normal.
//
// The sweep asks for the whole table once at its current state, then, move
// after move, for the block of cells that the move changes at the proposed
// state, and says when a proposal is accepted. A method may keep what it
// computed for the current state (the quadrature keeps nothing; a method
// built on the distribution function keeps its grid of corner values) as
// long as every answer is a function of the arguments alone.
#pragma once

#include <memory>

#include "cellprob/cell_block.hpp"
#include "cellprob/cell_tables.hpp"

namespace polychoric::parallel {
class WorkerPool;
}

namespace cmmn {

class CellMethod {
public:
    virtual ~CellMethod() = default;

    // Every cell at the chain's current state.
    virtual void current(double rho, const double* Cx, const double* Cy, CellMatrix& out) = 0;
    // The cells of m's block at the proposed state, which differs from the
    // current one in m's parameter only.
    virtual void proposed(Move m, double rho, const double* Cx, const double* Cy, CellMatrix& out) = 0;
    // The state of the last proposed() call is now the current one.
    virtual void accepted() {}
};

enum class CellMethodKind {
    // Adaptive Gauss-Legendre quadrature of every cell: the reference
    // computation, whose bits every run of the window program reproduces.
    Quadrature,
};

// The adaptive quadrature, cells shared over pool's threads when one is given
// (not owned; it must outlive the method).
std::unique_ptr<CellMethod> make_cell_method(CellMethodKind kind, int Kx, int Ky,
                                             polychoric::parallel::WorkerPool* pool = nullptr);

}  // namespace cmmn
