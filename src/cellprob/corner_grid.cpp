/*
 * Turns rho and the thresholds into log-probabilities of cells by evaluating the bivariate normal
 * distribution function at cell corners and differencing four corners per cell. The current state
 * is a corner grid, the Phi of its thresholds and an evaluator bound to its rho. current() builds
 * that state, proposed() puts what a move changes into side buffers and reads the rest from it,
 * and accepted() folds those buffers in. So current() must come before the first proposed(), and a
 * rejected proposal needs no call. tables() has its own grid, and cell_log() handles one cell
 * without any.
 */
#include "cellprob/corner_grid.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <utility>

#include "numerics/bivariate_normal.hpp"

namespace cmmn {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The rectangle of a cell from its four corners, always in this order.
inline double cell_from(double G00, double G01, double G10, double G11) { return ((G11 - G01) - G10) + G00; }

// Edge i of a threshold vector of K - 1 values: -inf, the thresholds, +inf.
inline double edge(const double* C, int K, int i) { return i == 0 ? -kInf : i == K ? kInf : C[i - 1]; }

}  // namespace

// The delegated constructor sizes everything and marks all cells and corners as needed, so the
// marks are cleared here before the counts set them. With Ky = 4, an observation in cell (1, 2)
// marks needed_[6] and the corners (1, 2), (1, 3), (2, 2) and (2, 3), which lie in rows of 5.
CornerGridCells::CornerGridCells(const CellCounts& counts)
    : CornerGridCells(counts.rows(), counts.cols())
{
    std::fill(needed_.begin(), needed_.end(), 0);
    std::fill(corner_needed_.begin(), corner_needed_.end(), 0);
    for (int k = 0; k < Kx_; ++k) {
        for (int h = 0; h < Ky_; ++h) {
            if (counts[k][h] != 0) {
                needed_[static_cast<std::size_t>(k * Ky_ + h)] = 1;
                for (int i = k; i <= k + 1; ++i) {
                    for (int j = h; j <= h + 1; ++j) {
                        corner_needed_[static_cast<std::size_t>(i * (Ky_ + 1) + j)] = 1;
                    }
                }
            }
        }
    }
    // The delegated constructor listed all interior corners; the list has to be rebuilt from the
    // reduced marks.
    list_interior();
}

CornerGridCells::CornerGridCells(int Kx, int Ky)
    : Kx_(Kx), Ky_(Ky), needed_(static_cast<std::size_t>(Kx) * static_cast<std::size_t>(Ky), 1),
      corner_needed_(static_cast<std::size_t>(Kx + 1) * static_cast<std::size_t>(Ky + 1), 1), cur_(Kx + 1, Ky + 1),
      prop_(Kx + 1, Ky + 1), line_(static_cast<std::size_t>(std::max(Kx, Ky) + 1)),
      tail_x_(static_cast<std::size_t>(Kx + 1), 0.0), tail_y_(static_cast<std::size_t>(Ky + 1), 0.0),
      batch_tail_x_(tail_x_), batch_tail_y_(tail_y_), batch_(Kx + 1, Ky + 1)
{
    list_interior();
}

// Clears first, so it can run again after the marks change. The argument and value arrays get
// their final size here, and fill_interior relies on that when it writes by index.
void CornerGridCells::list_interior()
{
    interior_.i.clear();
    interior_.j.clear();
    for (int i = 1; i < Kx_; ++i) {
        for (int j = 1; j < Ky_; ++j) {
            if (corner_needed(i, j)) {
                interior_.i.push_back(i);
                interior_.j.push_back(j);
            }
        }
    }
    const std::size_t n = interior_.i.size();
    for (std::vector<double>* v : {&interior_.h, &interior_.k, &interior_.th, &interior_.tk, &interior_.value}) {
        v->resize(n);
    }
}

// Entries 0 and K stay untouched: callers pass the literal 1.0 as Phi of an upper infinite edge,
// and corners on a lower one are set to 0 without a tail.
void CornerGridCells::fill_tails(std::vector<double>& tails, const double* C, int K)
{
    for (int i = 1; i < K; ++i) {
        tails[static_cast<std::size_t>(i)] = BvnAtRho::tail(C[i - 1]);
    }
}

// Corners (i, 0 .. Ky) of a finite row threshold a (ta = Phi(a), ty the
// columns' Phi): 0 below the first column bound, F(a, b_j) inside where a
// cell with observations needs it, the margin Phi(a) beyond the last.
void CornerGridCells::corner_row(double* row, int i, double a, double ta, const BvnAtRho& F, const double* Cy,
                                 const double* ty) const
{
    // Corners that are not needed keep whatever an earlier move left in the buffer. That is
    // harmless because cells() skips the cells that would read them, while both ends of the row,
    // which serve as border and margin, are written each time.
    row[0] = 0.0;
    for (int j = 1; j < Ky_; ++j) {
        if (corner_needed(i, j)) {
            row[j] = F.cdf(a, Cy[j - 1], ta, ty[j]);
        }
    }
    row[Ky_] = F.cdf(a, kInf, ta, 1.0);
}

void CornerGridCells::fill_interior(Matrix<double>& G, const BvnAtRho& F, const double* Cx, const double* Cy,
                                    const double* tx, const double* ty)
{
    Interior& in = interior_;
    for (std::size_t c = 0; c < in.i.size(); ++c) {
        in.h[c] = Cx[in.i[c] - 1];
        in.k[c] = Cy[in.j[c] - 1];
        in.th[c] = tx[in.i[c]];
        in.tk[c] = ty[in.j[c]];
    }
    // Gathers the listed corners into parallel arrays, evaluates them in one call and scatters the
    // values back, so position c must mean the same corner in all of them.
    F.cdf_many(in.h.size(), in.h.data(), in.k.data(), in.th.data(), in.tk.data(), in.value.data(), in.work);
    for (std::size_t c = 0; c < in.value.size(); ++c) {
        G[in.i[c]][in.j[c]] = in.value[c];
    }
}

// Writes the four borders and the needed interior corners; other interior entries of G keep their
// old contents. tx and ty must already hold Phi of the thresholds in Cx and Cy.
void CornerGridCells::fill_grid(Matrix<double>& G, const BvnAtRho& F, const double* Cx, const double* Cy,
                                const double* tx, const double* ty)
{
    for (int j = 0; j <= Ky_; ++j) {
        G[0][j] = 0.0;
    }
    for (int i = 1; i < Kx_; ++i) {
        G[i][0] = 0.0;
        G[i][Ky_] = F.cdf(Cx[i - 1], kInf, tx[i], 1.0);
    }
    fill_interior(G, F, Cx, Cy, tx, ty);
    G[Kx_][0] = 0.0;
    for (int j = 1; j < Ky_; ++j) {
        G[Kx_][j] = F.cdf(kInf, Cy[j - 1], 1.0, ty[j]);
    }
    G[Kx_][Ky_] = 1.0;
}

const BvnAtRho& CornerGridCells::at(double rho)
{
    // Comparing bits rather than values keeps 0.0 and -0.0 apart and lets a NaN match itself. On a
    // mismatch prop_at_ is overwritten, so the returned reference holds until prop_at_ is next
    // assigned.
    if (std::bit_cast<std::uint64_t>(cur_at_.rho()) == std::bit_cast<std::uint64_t>(rho)) {
        return cur_at_;
    }
    prop_at_ = BvnAtRho(rho);
    return prop_at_;
}

// A cell with observations is its difference wherever that keeps its digits
// (bvn_cell's rule, with the edges, the margins of corner_scale for rho < 0
// and the accurate forms kept out of the common path); a cell without
// observations is 0, which its count of 0 makes harmless.
template <class Corners>
void CornerGridCells::cells(CellBlock b, Corners G, double rho, const double* Cx, const double* Cy, CellMatrix& out)
{
    const bool negative = rho < 0.0;
    b.for_each([&](int k, int h) {
        if (needed_[static_cast<std::size_t>(k * Ky_ + h)] == 0) {
            out[k][h] = 0.0;
            return;
        }
        const double G11 = G(k + 1, h + 1);
        const double p = cell_from(G(k, h), G(k, h + 1), G(k + 1, h), G11);
        // For negative rho the joint probability is at most the product of its two margins, and
        // that product is the scale the difference is tested against. The margins come from the
        // last corner column and row, so these must be filled even where no observed cell touches
        // them.
        if (!difference_holds(p, negative ? G(k + 1, Ky_) * G(Kx_, h + 1) : G11)) {
            const CellProbability c = bvn_rectangle_accurate(edge(Cx, Kx_, k), edge(Cx, Kx_, k + 1),
                                                             edge(Cy, Ky_, h), edge(Cy, Ky_, h + 1), rho);
            out[k][h] = c.log_p;
            integrated_cells_ += c.integrated ? 1 : 0;
            return;
        }
        out[k][h] = floored_log(p);
    });
}

void CornerGridCells::current(double rho, const double* Cx, const double* Cy, CellMatrix& out)
{
    // The evaluator and both tails are set before the grid that is computed from them, and all of
    // them stay behind as the base for later proposals.
    cur_at_ = BvnAtRho(rho);
    fill_tails(tail_x_, Cx, Kx_);
    fill_tails(tail_y_, Cy, Ky_);
    fill_grid(cur_, cur_at_, Cx, Cy, tail_x_.data(), tail_y_.data());
    cells(CellBlock::table(Kx_, Ky_), [&](int r, int c) { return cur_[r][c]; }, rho, Cx, Cy, out);
}

void CornerGridCells::tables(int n, const double* rho, const double* const* Cx, const double* const* Cy,
                             CellMatrix* out)
{
    // The separate evaluator, tails and grid leave the current state and a pending proposal
    // intact. The gathered interior arrays are still shared with current() and proposed(), so
    // these calls must not overlap on one object.
    for (int s = 0; s < n; ++s) {
        batch_at_ = BvnAtRho(rho[s]);
        fill_tails(batch_tail_x_, Cx[s], Kx_);
        fill_tails(batch_tail_y_, Cy[s], Ky_);
        fill_grid(batch_, batch_at_, Cx[s], Cy[s], batch_tail_x_.data(), batch_tail_y_.data());
        cells(CellBlock::table(Kx_, Ky_), [&](int r, int c) { return batch_[r][c]; }, rho[s], Cx[s], Cy[s], out[s]);
    }
}

void CornerGridCells::proposed(Move m, double rho, const double* Cx, const double* Cy, CellMatrix& out)
{
    // Remembered because accepted() receives no arguments and must know which buffer holds the
    // proposal.
    last_ = m;
    const CellBlock b = m.block(Kx_, Ky_);
    switch (m.kind) {
    case Move::Kind::Rho: {
        // The margins do not move with rho: only the interior is new.
        for (int i = 0; i <= Kx_; ++i) {
            // The full copy brings over borders and margins, which fill_interior does not write.
            // accepted() swaps prop_ in as the current grid, so it has to be complete.
            for (int j = 0; j <= Ky_; ++j) {
                prop_[i][j] = cur_[i][j];
            }
        }
        prop_at_ = BvnAtRho(rho);
        fill_interior(prop_, prop_at_, Cx, Cy, tail_x_.data(), tail_y_.data());
        cells(b, [&](int r, int c) { return prop_[r][c]; }, rho, Cx, Cy, out);
        break;
    }
    case Move::Kind::RowThreshold: {
        // Corner row k + 1 is new; rows k and k + 2 are the current state's.
        const int i = m.index + 1;
        // Threshold indices start at 0 but corner row 0 is the -inf edge, hence the shift by one.
        // Moving row threshold 1 renews corner row 2; the block is cell rows 1 and 2, which read
        // corner rows 1 to 3, with 1 and 3 taken from cur_.
        line_tail_ = BvnAtRho::tail(Cx[m.index]);
        corner_row(line_.data(), i, Cx[m.index], line_tail_, at(rho), Cy, tail_y_.data());
        cells(b, [&](int r, int c) { return r == i ? line_[c] : cur_[r][c]; }, rho, Cx, Cy, out);
        break;
    }
    case Move::Kind::ColumnThreshold: {
        const int j = m.index + 1;
        const double bj = Cy[m.index];
        // A threshold move normally keeps rho, so this returns the current evaluator without
        // building a new one.
        const BvnAtRho& F = at(rho);
        line_tail_ = BvnAtRho::tail(bj);
        line_[0] = 0.0;
        // The same scheme as corner_row, running down a column. The row threshold stays the first
        // argument of F, as in the full grid, so a corner is computed in the same way on either
        // path.
        for (int r = 1; r < Kx_; ++r) {
            if (corner_needed(r, j)) {
                line_[r] = F.cdf(Cx[r - 1], bj, tail_x_[static_cast<std::size_t>(r)], line_tail_);
            }
        }
        line_[Kx_] = F.cdf(kInf, bj, 1.0, line_tail_);
        cells(b, [&](int r, int c) { return c == j ? line_[r] : cur_[r][c]; }, rho, Cx, Cy, out);
        break;
    }
    }
}

// Call at most once per proposal: after a rho move a second call would swap the previous state
// back in.
void CornerGridCells::accepted()
{
    switch (last_.kind) {
    case Move::Kind::Rho:
        std::swap(cur_, prop_);
        // The evaluator has to move with the grid; otherwise at() would miss on later threshold
        // moves and rebuild it for the new rho each time.
        std::swap(cur_at_, prop_at_);
        break;
    case Move::Kind::RowThreshold: {
        const int i = last_.index + 1;
        for (int j = 0; j <= Ky_; ++j) {
            cur_[i][j] = line_[j];
        }
        // The stored Phi must follow the moved threshold, since later rho and column moves combine
        // it with the new Cx value.
        tail_x_[static_cast<std::size_t>(i)] = line_tail_;
        break;
    }
    case Move::Kind::ColumnThreshold: {
        const int j = last_.index + 1;
        for (int r = 0; r <= Kx_; ++r) {
            cur_[r][j] = line_[r];
        }
        tail_y_[static_cast<std::size_t>(j)] = line_tail_;
        break;
    }
    }
}

double cell_log(double rho, int Kx, int Ky, const double* Cx, const double* Cy, int k, int h)
{
    // The corners as the grid holds them: 0 on the lower borders, 1 at the
    // top corner, F (the margins at an infinite edge) elsewhere.
    auto G = [&](int i, int j) {
        // The zero test comes first, so a corner such as (0, Ky) is 0 although its column edge is
        // +inf. Expects 0 <= k < Kx and 0 <= h < Ky, which keeps both corner indices within the
        // edges.
        if (i == 0 || j == 0) {
            return 0.0;
        }
        if (i == Kx && j == Ky) {
            return 1.0;
        }
        return bvn_cdf(edge(Cx, Kx, i), edge(Cy, Ky, j), rho);
    };
    const double G11 = G(k + 1, h + 1);
    return bvn_cell(cell_from(G(k, h), G(k, h + 1), G(k + 1, h), G11), corner_scale(G11, G(k + 1, Ky), G(Kx, h + 1), rho),
                    edge(Cx, Kx, k), edge(Cx, Kx, k + 1), edge(Cy, Ky, h), edge(Cy, Ky, h + 1), rho)
        .log_p;
}

}  // namespace cmmn
