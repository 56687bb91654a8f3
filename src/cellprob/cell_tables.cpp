/*
 * Picks a rectangle function for each cell from its position in the table, and builds whole or
 * partial tables from such cells. A table copies its thresholds and is filled before its
 * constructor returns.
 */
#include "cellprob/cell_tables.hpp"

#include "cellprob/rectangle.hpp"

namespace cmmn {

double cell_probability(double rho, int Kx, int Ky, const double* Cx, const double* Cy, int k, int h)
{
    // Kx and Ky must be at least 2, as the border cases read Cx[0] and Cy[0]. With Ky = 4, cell
    // (0, 2) lies between Cy[1] and Cy[2], while cell (0, 3) starts at Cy[2].
    const int lastRow = Kx - 1;
    const int lastCol = Ky - 1;
    if (k == 0) {
        if (h == 0) {
            return CalcPnn(rho, Cx[0], Cy[0]);
        }
        if (h == lastCol) {
            return CalcPnp(rho, Cx[0], Cy[Ky - 2]);
        }
        return CalcPnc(rho, Cx[0], Cy[h - 1], Cy[h]);
    }
    if (k == lastRow) {
        if (h == 0) {
            return CalcPpn(rho, Cx[Kx - 2], Cy[0]);
        }
        if (h == lastCol) {
            return CalcPpp(rho, Cx[Kx - 2], Cy[Ky - 2]);
        }
        return CalcPpc(rho, Cx[Kx - 2], Cy[h - 1], Cy[h]);
    }
    if (h == 0) {
        return CalcPcn(rho, Cx[k - 1], Cx[k], Cy[0]);
    }
    if (h == lastCol) {
        return CalcPcp(rho, Cx[k - 1], Cx[k], Cy[Ky - 2]);
    }
    return CalcPcc(rho, Cx[k - 1], Cx[k], Cy[h - 1], Cy[h]);
}

CellTableBase::CellTableBase(double vrho, int vKx, int vKy, const double* vCx, const double* vCy)
    : rho(vrho), Kx(vKx), Ky(vKy), Cx(vCx, vCx + (vKx - 1)), Cy(vCy, vCy + (vKy - 1)), Pxy(vKx, vKy)
{
}

void CellTableBase::calculate(CellBlock b)
{
    b.for_each([this](int k, int h) { Pxy[k][h] = cell(k, h); });
}

CalcPxy::CalcPxy(double vrho, int vKx, int vKy, const double* vCx, const double* vCy)
    : CellTableBase(vrho, vKx, vKy, vCx, vCy)
{
    calculate();
}

CalcPxyCx::CalcPxyCx(int vCk, double vrho, int vKx, int vKy, const double* vCx, const double* vCy)
    : CellTableBase(vrho, vKx, vKy, vCx, vCy), Ck(vCk)
{
    // Ck must lie in 0..Kx - 2, because the block also takes row Ck + 1.
    calculate();
}

CalcPxyCy::CalcPxyCy(int vCh, double vrho, int vKx, int vKy, const double* vCx, const double* vCy)
    : CellTableBase(vrho, vKx, vKy, vCx, vCy), Ch(vCh)
{
    calculate();
}

}  // namespace cmmn
