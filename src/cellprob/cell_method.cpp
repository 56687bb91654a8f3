/*
 * Answers each request by quadrature over one block of cells: the whole table for the current
 * state, or just the part a move changes for a proposal. Acceptance needs no work here, so the
 * empty default of accepted() stands.
 */
#include "cellprob/cell_method.hpp"

#include "cellprob/table_evaluator.hpp"

namespace cmmn {

namespace {

class QuadratureCells final : public CellMethod {
public:
    QuadratureCells(int Kx, int Ky, polychoric::parallel::WorkerPool* pool) : Kx_(Kx), Ky_(Ky), pool_(pool) {}

    void current(double rho, const double* Cx, const double* Cy, CellMatrix& out) override
    {
        evaluator_.fill(rho, Kx_, Ky_, Cx, Cy, CellBlock::table(Kx_, Ky_), out, pool_);
    }
    void proposed(Move m, double rho, const double* Cx, const double* Cy, CellMatrix& out) override
    {
        evaluator_.fill(rho, Kx_, Ky_, Cx, Cy, m.block(Kx_, Ky_), out, pool_);
    }

private:
    int Kx_;
    int Ky_;
    polychoric::parallel::WorkerPool* pool_;
    TableEvaluator evaluator_;
};

}  // namespace

std::unique_ptr<CellMethod> make_cell_method(CellMethodKind kind, int Kx, int Ky,
                                             polychoric::parallel::WorkerPool* pool)
{
    switch (kind) {
    case CellMethodKind::Quadrature:
        // Leaves the switch for the common return below, so a method is returned whatever the
        // kind.
        break;
    }
    return std::make_unique<QuadratureCells>(Kx, Ky, pool);
}

}  // namespace cmmn
