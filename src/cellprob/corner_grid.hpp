// Cell probabilities from the grid of the distribution function's corner
// values: the closed-form method, an alternative to the adaptive quadrature.
//
// With thresholds a_1 < ... < a_{Kx-1} and b_1 < ... < b_{Ky-1}, and a_0 = b_0
// = -inf, a_Kx = b_Ky = +inf, corner (i, j) holds G[i][j] = F(a_i, b_j; rho),
// the bivariate normal distribution function (numerics/bivariate_normal.hpp,
// Genz 2004), and cell (k, h) is the rectangle
//   P[k][h] = ((G[k+1][h+1] - G[k][h+1]) - G[k+1][h]) + G[k][h].
// The border corners are 0 (below -inf) and the margins Phi(a_i), Phi(b_j)
// (above +inf); only the (Kx-1)(Ky-1) interior corners cost a bivariate
// evaluation. A move of rho changes every interior corner; a move of row
// threshold k changes corner row k + 1 only (Ky - 1 values and its margin),
// and the grid of the current state supplies the rest.
//
// The four-corner difference is accurate in absolute terms (about 1e-16). A
// cell with observations needs it relatively accurate: n log P moves by n e /
// P for an absolute error e, which for a cell far in a tail (P below 1e-17,
// say, beside a strong diagonal) is any number at all. Such a cell, where the
// difference has cancelled or the tail is deeper than Genz's rules resolve
// (cmmn::difference_holds), is computed again by bvn_cell: the reflected
// quadrant difference, or the conditional normal integrated in log space.
// Cells without observations are not computed at all (their log-probability
// is given as 0, which their zero count makes harmless), nor are the interior
// corners that only such cells use: a sparse table of many categories costs
// the corners of its observed cells. The corners of a row share its
// threshold's normal distribution function, and those of a column theirs
// (BvnAtRho's tails): two normal integrals a threshold, not two a corner.
// Every value is a function of (a_i, b_j, rho) alone, so a cell has the same
// bits whether it was computed for the current state, for a proposal or in
// a batch of tables, and the same as cell_log() gives without a grid.
#pragma once

#include <vector>

#include "cellprob/cell_method.hpp"
#include "numerics/bivariate_normal.hpp"
#include "numerics/matrix.hpp"

namespace cmmn {

class CornerGridCells final : public CellMethod {
public:
    // Cells with counts are computed (accurately), the others given as 0.
    explicit CornerGridCells(const CellCounts& counts);
    // Every cell of a Kx-by-Ky table computed accurately.
    CornerGridCells(int Kx, int Ky);

    void current(double rho, const double* Cx, const double* Cy, CellMatrix& out) override;
    void proposed(Move m, double rho, const double* Cx, const double* Cy, CellMatrix& out) override;
    void accepted() override;

    // The whole tables of n states at once (state s: rho[s], Cx[s], Cy[s]),
    // each cell the same bits as current() gives at that state; the current
    // state is left as it was. out[s] receives state s's table.
    void tables(int n, const double* rho, const double* const* Cx, const double* const* Cy, CellMatrix* out);

    // How many cells were integrated in log space (for the benchmarks).
    long long integrated_cells() const { return integrated_cells_; }

private:
    int Kx_;
    int Ky_;
    std::vector<char> needed_;         // Kx x Ky: the cell has observations
    std::vector<char> corner_needed_;  // (Kx + 1) x (Ky + 1): a corner of such a cell
    Matrix<double> cur_;   // (Kx + 1) x (Ky + 1) corners of the current state
    Matrix<double> prop_;  // all corners of a proposed rho
    std::vector<double> line_;  // the one corner row or column a threshold move changes
    // Phi at the row and column edges of the current state (BvnAtRho::tail;
    // the infinite edges' 0 and 1 unused), and of a moved threshold.
    std::vector<double> tail_x_;
    std::vector<double> tail_y_;
    std::vector<double> batch_tail_x_;
    std::vector<double> batch_tail_y_;
    Matrix<double> batch_;  // the corners of a state of tables()
    double line_tail_ = 0.0;
    Move last_{Move::Kind::Rho, 0};
    // The distribution function at the current state's rho and at a proposed
    // one: a threshold move keeps rho, so its corners reuse the current
    // state's node sines.
    BvnAtRho cur_at_;
    BvnAtRho prop_at_;
    BvnAtRho batch_at_;
    long long integrated_cells_ = 0;
    // The interior corners that cells with observations need, listed once
    // (their places), and a grid's of them gathered for BvnAtRho::cdf_many:
    // arguments, margins' Phi and values.
    struct Interior {
        std::vector<int> i, j;
        std::vector<double> h, k, th, tk, value;
        BvnAtRho::Work work;
    };
    Interior interior_;

    // cur_at_ when it is for rho (bit for bit), else prop_at_ made for rho.
    const BvnAtRho& at(double rho);
    // Phi at each threshold of C (K - 1 of them) into tails[1 .. K - 1].
    static void fill_tails(std::vector<double>& tails, const double* C, int K);
    void fill_grid(Matrix<double>& G, const BvnAtRho& F, const double* Cx, const double* Cy, const double* tx,
                   const double* ty);
    void list_interior();
    // The interior corners that cells with observations need, at once.
    void fill_interior(Matrix<double>& G, const BvnAtRho& F, const double* Cx, const double* Cy, const double* tx,
                       const double* ty);
    void corner_row(double* row, int i, double a, double ta, const BvnAtRho& F, const double* Cy,
                    const double* ty) const;
    bool corner_needed(int i, int j) const
    {
        return corner_needed_[static_cast<std::size_t>(i * (Ky_ + 1) + j)] != 0;
    }
    // The cells of block b from the corners G(i, j) of the state (rho, Cx, Cy).
    template <class Corners>
    void cells(CellBlock b, Corners G, double rho, const double* Cx, const double* Cy, CellMatrix& out);
};

// The log-probability of cell (k, h) of the Kx-by-Ky table at (rho, Cx, Cy)
// exactly as an accurate cell of CornerGridCells has it, without a grid.
double cell_log(double rho, int Kx, int Ky, const double* Cx, const double* Cy, int k, int h);

}  // namespace cmmn
