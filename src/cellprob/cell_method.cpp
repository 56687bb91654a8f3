#include "cellprob/cell_method.hpp"

#include "cellprob/corner_grid.hpp"
#include "cellprob/table_evaluator.hpp"

namespace cmmn {

namespace {

// The reference quadrature, with the closed form's grid beside it as the
// judge of the cells with observations: where the two disagree by more than
// kQuadratureReach the quadrature has not resolved the cell, and its accurate
// value is taken. The grid costs a hundredth of the quadrature's time.
class QuadratureCells final : public CellMethod {
public:
    QuadratureCells(const CellCounts& counts, polychoric::parallel::WorkerPool* pool)
        : Kx_(counts.rows()), Ky_(counts.cols()), counts_(counts), pool_(pool), judge_(counts), q_(Kx_, Ky_)
    {
    }

    void current(double rho, const double* Cx, const double* Cy, CellMatrix& out) override
    {
        const CellBlock b = CellBlock::table(Kx_, Ky_);
        evaluator_.fill(rho, Kx_, Ky_, Cx, Cy, b, q_, pool_);
        judge_.current(rho, Cx, Cy, out);
        resolve(b, out);
    }
    void proposed(Move m, double rho, const double* Cx, const double* Cy, CellMatrix& out) override
    {
        const CellBlock b = m.block(Kx_, Ky_);
        evaluator_.fill(rho, Kx_, Ky_, Cx, Cy, b, q_, pool_);
        judge_.proposed(m, rho, Cx, Cy, out);
        resolve(b, out);
    }
    void accepted() override { judge_.accepted(); }

private:
    // out holds the judge's values; each cell becomes the quadrature's
    // unless it has observations and the quadrature missed it.
    void resolve(CellBlock b, CellMatrix& out) const
    {
        b.for_each([&](int k, int h) {
            out[k][h] = counts_[k][h] != 0 ? resolved_log(q_[k][h], out[k][h]) : floored_log(q_[k][h]);
        });
    }

    int Kx_;
    int Ky_;
    CellCounts counts_;
    polychoric::parallel::WorkerPool* pool_;
    TableEvaluator evaluator_;
    CornerGridCells judge_;
    CellMatrix q_;  // the quadrature's probabilities
};

}  // namespace

std::unique_ptr<CellMethod> make_cell_method(CellMethodKind kind, const CellCounts& counts,
                                             polychoric::parallel::WorkerPool* pool)
{
    switch (kind) {
    case CellMethodKind::ClosedForm:
        return std::make_unique<CornerGridCells>(counts);
    case CellMethodKind::Quadrature:
        break;
    }
    return std::make_unique<QuadratureCells>(counts, pool);
}

std::vector<std::pair<int, int>> unresolved_cells(const CellCounts& counts, double rho, const double* Cx,
                                                  const double* Cy)
{
    const int Kx = counts.rows();
    const int Ky = counts.cols();
    std::vector<std::pair<int, int>> out;
    for (int k = 0; k < Kx; ++k) {
        for (int h = 0; h < Ky; ++h) {
            if (counts[k][h] == 0) {
                continue;
            }
            // resolved_log's test: the cells it takes from the accurate value.
            const double q = floored_log(cell_probability(rho, Kx, Ky, Cx, Cy, k, h));
            if (std::fabs(q - cell_log(rho, Kx, Ky, Cx, Cy, k, h)) > kQuadratureReach) {
                out.emplace_back(k, h);
            }
        }
    }
    return out;
}

const char* cell_method_name(CellMethodKind kind)
{
    return kind == CellMethodKind::ClosedForm ? "closed-form" : "quadrature";
}

std::optional<CellMethodKind> cell_method_from_name(const std::string& name)
{
    for (const CellMethodKind k : {CellMethodKind::Quadrature, CellMethodKind::ClosedForm}) {
        if (name == cell_method_name(k)) {
            return k;
        }
    }
    return std::nullopt;
}

}  // namespace cmmn
