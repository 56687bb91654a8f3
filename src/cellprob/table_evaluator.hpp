// Cells of a table computed together, so that neighbouring cells share what
// they evaluate at the same quadrature nodes.
//
// The cells of one row of kind c all integrate over the same x interval
// (Cx[k-1], Cx[k]); their adaptive quadratures visit the same subintervals
// wherever their refinements agree, at the same nodes, where they need the
// same density phi(x) and the same Phi((Cy[j] - rho x) / s) at each column
// bound j (cell h uses bounds h-1 and h). The two corner cells of the first
// row share the mapped half-line t in (0, e^Cx[0]) and x = ln t; those of the
// last row share theirs; the middle cells of the first and last rows share
// their column's y interval. A tree of subintervals per shared interval keeps
// those values, computed the first time a cell asks for them.
//
// Every value is computed from the same arguments with the same operations
// as by the integrand structures and the quadrature, and each cell's
// quadrature takes the same decisions in the same order, so each cell is the
// same bits as cell_probability() gives.
//
// A tree holds at most a budget of bytes: a cell that would need more (a
// half-line bound near 17 maps onto an interval e^17 wide, which the
// quadrature halves until its pieces are narrower than 1: some 10^8
// subintervals) is computed by cell_probability() instead,
// as are the cells whose quadrature cannot end (see kFarEnd in rectangle.hpp).
// A tree that grew large gives its memory back after its cells are done, so
// an evaluator holds at most budget x threads at its peak.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "cellprob/cell_block.hpp"
#include "cellprob/cell_tables.hpp"

namespace polychoric::parallel {
class WorkerPool;
}

namespace cmmn {

class TableEvaluator {
public:
    // Some 25000 subintervals of a two-column table: far more than a
    // quadrature needs for thresholds within 9 of 0, and a chain thread of a
    // run holds at most this much at a time.
    static constexpr std::size_t kDefaultTreeBudget = std::size_t{8} << 20;

    explicit TableEvaluator(std::size_t tree_budget_bytes = kDefaultTreeBudget);
    ~TableEvaluator();
    TableEvaluator(const TableEvaluator&) = delete;
    TableEvaluator& operator=(const TableEvaluator&) = delete;

    // The cells of block b into out; the work is spread over pool's threads
    // when a pool is given.
    void fill(double rho, int Kx, int Ky, const double* Cx, const double* Cy, CellBlock b, CellMatrix& out,
              polychoric::parallel::WorkerPool* pool = nullptr);

    // Bytes the trees keep between calls.
    std::size_t bytes_held() const;

    struct Tree;
    // One unit of work: the cells that share one tree.
    struct Unit {
        enum class Type { Row, FirstRowCorners, LastRowCorners, MiddleColumn } type;
        int index;  // row for Row, column for MiddleColumn
    };

private:
    std::vector<std::unique_ptr<Tree>> trees_;  // one per unit of work, reused between calls
    std::vector<Unit> units_;
    std::size_t budget_bytes_;
};

}  // namespace cmmn
