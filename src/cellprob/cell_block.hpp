// A rectangular block of cells of the Kx-by-Ky table: rows k0..k1 and
// columns h0..h1, both ends included. A Metropolis move changes the cells of
// one block only: the whole table for rho, the two rows beside a row
// threshold, the two columns beside a column threshold.
#pragma once

namespace cmmn {

struct CellBlock {
    int k0, k1, h0, h1;

    static CellBlock table(int Kx, int Ky) { return {0, Kx - 1, 0, Ky - 1}; }
    // Rows k and k + 1: the cells bounded by row threshold k.
    static CellBlock beside_row_threshold(int k, int Ky) { return {k, k + 1, 0, Ky - 1}; }
    // Columns h and h + 1 of every row: the cells bounded by column threshold h.
    static CellBlock beside_column_threshold(int h, int Kx) { return {0, Kx - 1, h, h + 1}; }

    int cells() const { return (k1 - k0 + 1) * (h1 - h0 + 1); }

    // f(k, h) for every cell, rows ascending and columns ascending within a
    // row: the order in which the log-likelihood adds its terms.
    template <class F>
    void for_each(F f) const
    {
        for (int k = k0; k <= k1; ++k) {
            for (int h = h0; h <= h1; ++h) {
                f(k, h);
            }
        }
    }
};

// What a Metropolis proposal changes: rho, or one threshold of a vector.
struct Move {
    enum class Kind { Rho, RowThreshold, ColumnThreshold };
    Kind kind;
    int index;  // the threshold's index; 0 for rho

    static Move rho() { return {Kind::Rho, 0}; }
    static Move row_threshold(int k) { return {Kind::RowThreshold, k}; }
    static Move column_threshold(int h) { return {Kind::ColumnThreshold, h}; }

    CellBlock block(int Kx, int Ky) const
    {
        switch (kind) {
        case Kind::RowThreshold:
            return CellBlock::beside_row_threshold(index, Ky);
        case Kind::ColumnThreshold:
            return CellBlock::beside_column_threshold(index, Kx);
        case Kind::Rho:
            break;
        }
        return CellBlock::table(Kx, Ky);
    }
};

}  // namespace cmmn
