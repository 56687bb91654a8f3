// Cell probabilities of the Kx-by-Ky contingency table: the full table, and the
// partial tables beside one row threshold or one column threshold.
//
// Row k covers (Cx[k-1], Cx[k]) with Cx[-1] = -inf and Cx[Kx-1] = +inf; columns
// likewise with Cy. Row 0 is of kind n, the last row of kind p, the others of
// kind c; the cell's rectangle function follows from the two kinds.
#pragma once

#include <vector>

#include "cellprob/cell_block.hpp"
#include "numerics/matrix.hpp"

namespace cmmn {

// Kx rows of Ky doubles; Pxy[k][h] addresses cell (k, h).
using CellMatrix = Matrix<double>;

// Probability of cell (k, h) by the rectangle function of its kinds.
double cell_probability(double rho, int Kx, int Ky, const double* Cx, const double* Cy, int k, int h);

// Fields shared by the three tables: the table's own copies of its inputs.
struct CellTableBase {
    double rho;
    int Kx;
    int Ky;
    std::vector<double> Cx;
    std::vector<double> Cy;
    CellMatrix Pxy;

    CellTableBase(double vrho, int vKx, int vKy, const double* vCx, const double* vCy);
    double cell(int k, int h) const { return cell_probability(rho, Kx, Ky, Cx.data(), Cy.data(), k, h); }
    // The cells of block b, in its order.
    void calculate(CellBlock b);
};

// Every cell, rows ascending and columns ascending within a row.
class CalcPxy : public CellTableBase {
public:
    CalcPxy(double vrho, int vKx, int vKy, const double* vCx, const double* vCy);
    void calculate() { CellTableBase::calculate(CellBlock::table(Kx, Ky)); }
};

// Rows Ck and Ck+1 only: the cells that depend on row threshold Ck. The other
// rows are left unset.
class CalcPxyCx : public CellTableBase {
public:
    int Ck;
    CalcPxyCx(int vCk, double vrho, int vKx, int vKy, const double* vCx, const double* vCy);
    void calculate() { CellTableBase::calculate(CellBlock::beside_row_threshold(Ck, Ky)); }
};

// Columns Ch and Ch+1 of every row only.
class CalcPxyCy : public CellTableBase {
public:
    int Ch;
    CalcPxyCy(int vCh, double vrho, int vKx, int vKy, const double* vCx, const double* vCy);
    void calculate() { CellTableBase::calculate(CellBlock::beside_column_threshold(Ch, Kx)); }
};

}  // namespace cmmn
