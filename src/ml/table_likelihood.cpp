/*
 * Computes the log-likelihood of a two-way table under a bivariate normal cut by thresholds, with
 * its gradient, Hessian and expected information. The parameter vector is rho, then the row
 * thresholds, then the column thresholds. fill_cells turns it into corner CDF values and cell
 * probabilities held in the object; loglik sums over them, and derivatives calls loglik first and
 * then reads the same stored values. An evaluation therefore overwrites the state of the one
 * before it. cell_probabilities is const and recomputes each cell by a separate, more accurate
 * route.
 */
#include "ml/table_likelihood.hpp"

#include "numerics/bivariate_normal.hpp"
#include "numerics/normal.hpp"

#include <cmath>
#include <cstddef>
#include <limits>

namespace polychoric::ml {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Row after row; cols is the stride of the array being indexed, Ky_ for cells but Ky_ + 1 for
// corner grids. Cell (1, 2) with 4 columns is at 6, corner (1, 2) of the same table at 7.
std::size_t at(int r, int c, int cols)
{
    return static_cast<std::size_t>(r) * static_cast<std::size_t>(cols) + static_cast<std::size_t>(c);
}

}  // namespace

// Sizes are set after every row has passed the length check, so empty or ragged input returns a
// default Table, not a partly filled one.
Table table_from_rows(const std::vector<std::vector<int>>& rows)
{
    Table t;
    if (rows.empty()) {
        return t;
    }
    const std::size_t cols = rows.front().size();
    for (const auto& r : rows) {
        if (r.size() != cols) {
            return t;
        }
    }
    t.Kx = static_cast<int>(rows.size());
    t.Ky = static_cast<int>(cols);
    for (const auto& r : rows) {
        t.counts.insert(t.counts.end(), r.begin(), r.end());
    }
    return t;
}

// Codes count from 1: with Ky = 4, the pair (2, 3) goes to index 1 * 4 + 2 = 6. A pair with either
// code out of range is dropped, so the total can be below the number of pairs, and entries beyond
// the shorter span are ignored. Kx and Ky must not be negative, as they are cast to an unsigned
// size.
Table table_from_codes(std::span<const int> X, std::span<const int> Y, int Kx, int Ky)
{
    Table t;
    t.Kx = Kx;
    t.Ky = Ky;
    t.counts.assign(static_cast<std::size_t>(Kx) * static_cast<std::size_t>(Ky), 0);
    const std::size_t n = X.size() < Y.size() ? X.size() : Y.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (X[i] >= 1 && X[i] <= Kx && Y[i] >= 1 && Y[i] <= Ky) {
            ++t.counts[at(X[i] - 1, Y[i] - 1, Ky)];
        }
    }
    return t;
}

// Counts become doubles for the products with logs and ratios. F_, Q_ and Eb_ are indexed with the
// corner stride Ky + 1, the others with the cell stride Ky. LP_, Q_ and the rest take their sizes
// from P_ and F_, so those two must be declared earlier in the class.
TableLikelihood::TableLikelihood(const Table& table)
    : Kx_(table.Kx),
      Ky_(table.Ky),
      n_(table.counts.begin(), table.counts.end()),
      A_(static_cast<std::size_t>(table.Kx) + 1),
      B_(static_cast<std::size_t>(table.Ky) + 1),
      F_(static_cast<std::size_t>(table.Kx + 1) * static_cast<std::size_t>(table.Ky + 1)),
      P_(static_cast<std::size_t>(table.Kx) * static_cast<std::size_t>(table.Ky)),
      LP_(P_.size()),
      in_logs_(P_.size(), 0),
      Q_(F_.size()),
      Ea_(P_.size()),
      Eb_(F_.size())
{
    for (double c : n_) {
        N_ += c;
    }
}

// The negated comparisons also reject NaN. For a 3x3 table theta is (rho, a1, a2, b1, b2): the
// order loops compare a2 with a1 and b2 with b1, and put no condition between a2 and b1.
bool TableLikelihood::admissible(std::span<const double> theta) const
{
    if (static_cast<int>(theta.size()) != parameters() || !(std::fabs(theta[0]) < 1.0)) {
        return false;
    }
    for (int i = 1; i < parameters(); ++i) {
        if (!std::isfinite(theta[static_cast<std::size_t>(i)])) {
            return false;
        }
    }
    for (int i = 2; i < Kx_; ++i) {
        if (!(theta[static_cast<std::size_t>(i)] > theta[static_cast<std::size_t>(i - 1)])) {
            return false;
        }
    }
    for (int j = 2; j < Ky_; ++j) {
        if (!(theta[static_cast<std::size_t>(Kx_ - 1 + j)] > theta[static_cast<std::size_t>(Kx_ - 2 + j)])) {
            return false;
        }
    }
    return true;
}

// Returns false before touching any stored value when theta is not admissible, so the arrays then
// still belong to an earlier theta.
bool TableLikelihood::fill_cells(std::span<const double> theta)
{
    if (!admissible(theta)) {
        return false;
    }
    rho_ = theta[0];
    // Infinite outer thresholds let the first and last categories use the same cell formulas as
    // the inner ones.
    A_[0] = -kInf;
    A_[static_cast<std::size_t>(Kx_)] = kInf;
    B_[0] = -kInf;
    B_[static_cast<std::size_t>(Ky_)] = kInf;
    for (int i = 1; i < Kx_; ++i) {
        A_[static_cast<std::size_t>(i)] = theta[static_cast<std::size_t>(i)];
    }
    for (int j = 1; j < Ky_; ++j) {
        B_[static_cast<std::size_t>(j)] = theta[static_cast<std::size_t>(Kx_ - 1 + j)];
    }
    for (int i = 0; i <= Kx_; ++i) {
        for (int j = 0; j <= Ky_; ++j) {
            double v;
            // The CDF is exactly 0 on the lower borders and 1 at the far corner. A corner with one
            // infinite threshold still goes through bvn_cdf and yields a marginal probability.
            if (i == 0 || j == 0) {
                v = 0.0;
            } else if (i == Kx_ && j == Ky_) {
                v = 1.0;
            } else {
                v = cmmn::bvn_cdf(A_[static_cast<std::size_t>(i)], B_[static_cast<std::size_t>(j)], rho_);
            }
            F(i, j) = v;
        }
    }
    for (int k = 0; k < Kx_; ++k) {
        for (int h = 0; h < Ky_; ++h) {
            const double top = F(k + 1, h + 1);
            // Inclusion and exclusion over the four corners. With rho = 0 and both thresholds 0 in
            // a 2x2 table, the last cell is 1 - 0.5 - 0.5 + 0.25 = 0.25. A cell tiny beside top
            // loses its digits in this subtraction, which is why p is checked further before use.
            const double p = ((top - F(k, h + 1)) - F(k + 1, h)) + F(k, h);
            const double a1 = A_[static_cast<std::size_t>(k)];
            const double a2 = A_[static_cast<std::size_t>(k + 1)];
            const double b1 = B_[static_cast<std::size_t>(h)];
            const double b2 = B_[static_cast<std::size_t>(h + 1)];
            const std::size_t c = at(k, h, Ky_);
            // A cell with counts needs an accurate log P, since its count multiplies it. The flag
            // kept from bvn_cell tells derivatives whether to work relative to P.
            if (n_[c] > 0.0) {
                const cmmn::CellProbability cp =
                    cmmn::bvn_cell(p, cmmn::corner_scale(top, F(k + 1, Ky_), F(Kx_, h + 1), rho_), a1, a2, b1, b2, rho_);
                P_[c] = cp.p;
                LP_[c] = cp.log_p;
                in_logs_[c] = cp.integrated ? 1 : 0;
            } else {
                // Only the expected information sees this cell (N dP dP^T /
                // P, which a tiny cell hardly moves): its difference, or the
                // reflected one where that has cancelled.
                P_[c] = p >= top * cmmn::kCancellation ? p : cmmn::bvn_rectangle(a1, a2, b1, b2, rho_);
                // This may be -inf, but it enters no sum: loglik skips cells without counts, and
                // derivatives uses the log only where in_logs_ is set.
                LP_[c] = std::log(P_[c]);
                in_logs_[c] = 0;
            }
        }
    }
    return true;
}

// An inadmissible theta gives -inf, so a search comparing values sees it as worse than any finite
// point.
double TableLikelihood::loglik(std::span<const double> theta)
{
    if (!fill_cells(theta)) {
        return -kInf;
    }
    double L = 0.0;
    for (std::size_t c = 0; c < P_.size(); ++c) {
        // Empty cells are skipped because 0 * -inf would be NaN. A count of 3 at P = 0.2 adds 3 *
        // log 0.2 = -4.83.
        if (n_[c] > 0.0) {
            // Written as a negation so that a NaN log also ends as -inf.
            if (!(LP_[c] > -kInf)) {
                return -kInf;
            }
            L += n_[c] * LP_[c];
        }
    }
    return L;
}

// phi(a) (Phi((b2 - rho a)/s) - Phi((b1 - rho a)/s)), b1 < b2: the integral
// of phi2 along the edge x = a of a cell, its derivative in a. Taken as the
// difference of upper tails when the interval lies above the conditional mean,
// so that an edge far in a tail keeps its relative accuracy: a cell with counts
// but a tiny probability multiplies it by n / P.
double TableLikelihood::edge(double a, double b1, double b2) const
{
    // Limits at an infinite k are given directly: the conditional probability is 0 or 1, leaving 0
    // or phi(h).
    auto dh = [&](double h, double k, double r) {
        return k == -kInf ? 0.0 : k == kInf ? cmmn::phi(h) : cmmn::bvn_cdf_dh(h, k, r);
    };
    // Negating both b and rho turns each Phi into its upper tail, and the order of the difference
    // flips to keep it positive. Ten conditional standard deviations above the mean, both
    // lower-tail values round to 1 and would subtract to 0, while the upper tails near 1e-23 keep
    // their digits.
    if (b1 - rho_ * a >= 0.0) {
        return dh(a, -b1, -rho_) - dh(a, -b2, -rho_);
    }
    return dh(a, b2, rho_) - dh(a, b1, rho_);
}

// Long on purpose: the corner densities and edge integrals, computed once, feed gradient, Hessian and information.
double TableLikelihood::derivatives(std::span<const double> theta, Derivatives& out)
{
    // Must come first: it fills the thresholds, rho_, P_, LP_ and in_logs_ that everything below
    // reads.
    const double L = loglik(theta);
    out.loglik = L;
    const int p = parameters();
    const std::size_t pp = static_cast<std::size_t>(p) * static_cast<std::size_t>(p);
    out.gradient.assign(static_cast<std::size_t>(p), 0.0);
    out.hessian.assign(pp, 0.0);
    out.information.assign(pp, 0.0);
    // The outputs are already sized and zeroed here, so a zero gradient beside a log-likelihood
    // that is not finite does not signal an optimum.
    if (!std::isfinite(L)) {
        return L;
    }
    const double r = rho_;
    // The factored form keeps the digits that 1 - r * r would lose when |r| is near 1.
    const double s2 = (1.0 - r) * (1.0 + r);

    // phi2 at every interior corner; the edge integrals along every finite
    // threshold, each shared by the two cells on either side.
    for (int i = 1; i < Kx_; ++i) {
        for (int j = 1; j < Ky_; ++j) {
            Q_[at(i, j, Ky_ + 1)] =
                cmmn::bvn_density(A_[static_cast<std::size_t>(i)], B_[static_cast<std::size_t>(j)], r);
        }
    }
    for (int i = 1; i < Kx_; ++i) {
        for (int h = 0; h < Ky_; ++h) {
            Ea_[at(i, h, Ky_)] = edge(A_[static_cast<std::size_t>(i)], B_[static_cast<std::size_t>(h)],
                                      B_[static_cast<std::size_t>(h + 1)]);
        }
    }
    for (int k = 0; k < Kx_; ++k) {
        for (int j = 1; j < Ky_; ++j) {
            Eb_[at(k, j, Ky_ + 1)] = edge(B_[static_cast<std::size_t>(j)], A_[static_cast<std::size_t>(k)],
                                          A_[static_cast<std::size_t>(k + 1)]);
        }
    }

    // Maps a threshold number to its place in theta, or -1 for an infinite one, which is no
    // parameter. In a 3x4 table b_1 is at 3 and b_3 at 5.
    auto a_index = [&](int i) { return (i >= 1 && i < Kx_) ? i : -1; };
    auto b_index = [&](int j) { return (j >= 1 && j < Ky_) ? Kx_ - 1 + j : -1; };
    auto H = [&](int u, int v) -> double& { return out.hessian[at(u, v, p)]; };
    auto I = [&](int u, int v) -> double& { return out.information[at(u, v, p)]; };
    const double sigma[2] = {-1.0, 1.0};  // lower edge, upper edge

    // Cell by cell: dP and d2P in the five parameters a cell moves with,
    // slots rho, a_k, a_{k+1}, b_h, b_{h+1} (increasing parameter indices).
    for (int k = 0; k < Kx_; ++k) {
        for (int h = 0; h < Ky_; ++h) {
            const std::size_t c = at(k, h, Ky_);
            const double Pc = P_[c];
            // A cell integrated in log space has its derivatives relative to
            // P, each term exp(log term - log P): a cell of 1e-300 with its
            // corner densities of 1e-310 keeps their ratios, which are what
            // n / P times them needs. Every other cell keeps the plain terms.
            const bool in_logs = in_logs_[c] != 0;
            // Dividing by such a P would put infinities or NaN into the sums.
            if (!in_logs && !(Pc > 0.0)) {
                continue;
            }
            const double lp = LP_[c];
            auto density = [&](int i, int j) {
                return in_logs ? std::exp(cmmn::bvn_log_density(A_[static_cast<std::size_t>(i)],
                                                                B_[static_cast<std::size_t>(j)], r) -
                                          lp)
                               : Q_[at(i, j, Ky_ + 1)];
            };
            auto row_edge = [&](int i) {
                return in_logs ? std::exp(cmmn::bvn_log_edge(A_[static_cast<std::size_t>(i)],
                                                             B_[static_cast<std::size_t>(h)],
                                                             B_[static_cast<std::size_t>(h + 1)], r) -
                                          lp)
                               : Ea_[at(i, h, Ky_)];
            };
            auto column_edge = [&](int j) {
                return in_logs ? std::exp(cmmn::bvn_log_edge(B_[static_cast<std::size_t>(j)],
                                                             A_[static_cast<std::size_t>(k)],
                                                             A_[static_cast<std::size_t>(k + 1)], r) -
                                          lp)
                               : Eb_[at(k, j, Ky_ + 1)];
            };
            // For k = 1, h = 0 in a 3x3 table this is {0, 1, 2, -1, 3}: the lower column edge is
            // at -inf and its slot is skipped throughout.
            const int idx[5] = {0, a_index(k), a_index(k + 1), b_index(h), b_index(h + 1)};
            double d[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
            double dd[5][5] = {};
            for (int u = 0; u < 2; ++u) {
                for (int v = 0; v < 2; ++v) {
                    const int i = k + u;
                    const int j = h + v;
                    if (idx[1 + u] < 0 || idx[3 + v] < 0) {
                        continue;  // a corner at infinity: phi2 = 0
                    }
                    const double x = A_[static_cast<std::size_t>(i)];
                    const double y = B_[static_cast<std::size_t>(j)];
                    // The corner's sign in the inclusion-exclusion sum: plus for upper-upper and
                    // lower-lower, minus for the mixed ones. The derivative of the bivariate CDF
                    // in rho is the density, so the signed densities add up to dP/drho.
                    const double q = sigma[u] * sigma[v] * density(i, j);
                    d[0] += q;
                    // q times the derivative of log phi2 in rho; the next two lines use its
                    // derivatives in x and y in the same way.
                    dd[0][0] += q * ((r + x * y) / s2 - r * ((x * x - 2.0 * r * x * y) + y * y) / (s2 * s2));
                    dd[0][1 + u] += q * (r * y - x) / s2;
                    dd[0][3 + v] += q * (r * x - y) / s2;
                    // Part of the second derivative in a threshold, from the conditional limits
                    // moving with it. The other part, minus the threshold times the edge integral,
                    // is added in the edge loop below.
                    dd[1 + u][1 + u] -= r * q;
                    dd[3 + v][3 + v] -= r * q;
                    dd[1 + u][3 + v] += q;
                }
            }
            // Moving an upper edge outward adds the edge integral to P, moving a lower edge up
            // removes it. The mixed term of two opposite edges stays 0 in dd, yet still gets a
            // Hessian entry through the product d[u] * d[v].
            for (int u = 0; u < 2; ++u) {
                if (idx[1 + u] >= 0) {
                    const double e = sigma[u] * row_edge(k + u);
                    d[1 + u] = e;
                    dd[1 + u][1 + u] -= A_[static_cast<std::size_t>(k + u)] * e;
                }
                if (idx[3 + u] >= 0) {
                    const double e = sigma[u] * column_edge(h + u);
                    d[3 + u] = e;
                    dd[3 + u][3 + u] -= B_[static_cast<std::size_t>(h + u)] * e;
                }
            }
            // In logs d and dd are already divided by P.
            const double nc = n_[c];
            // Both scalings give the same sums. With n = 5, P = 0.1 and dP = 0.02, the plain form
            // adds 50 * 0.02 = 1 to the gradient; in logs d is 0.2 and 5 * 0.2 = 1.
            const double w = in_logs ? nc : nc / Pc;
            const double Pd = in_logs ? 1.0 : Pc;
            // The information term is N dP dP^T / P; with d already divided by P it becomes N P d
            // d^T.
            const double fisher = in_logs ? N_ * std::exp(lp) : N_ / Pc;
            for (int u = 0; u < 5; ++u) {
                if (idx[u] < 0) {
                    continue;
                }
                out.gradient[static_cast<std::size_t>(idx[u])] += w * d[u];
                // Valid slots have increasing parameter indices, so v >= u writes the upper
                // triangle alone.
                for (int v = u; v < 5; ++v) {
                    if (idx[v] < 0) {
                        continue;
                    }
                    H(idx[u], idx[v]) += w * (dd[u][v] - d[u] * d[v] / Pd);
                    I(idx[u], idx[v]) += fisher * d[u] * d[v];
                }
            }
        }
    }
    // Copies the upper triangle down once all cells are summed, so callers get full symmetric
    // matrices.
    for (int u = 0; u < p; ++u) {
        for (int v = 0; v < u; ++v) {
            H(u, v) = H(v, u);
            I(u, v) = I(v, u);
        }
    }
    return L;
}

// Returns the cells row after row, or an empty vector when theta is not admissible. The stored
// state is neither used for the probabilities nor changed, so it can be called between
// evaluations.
std::vector<cmmn::CellProbability> TableLikelihood::cell_probabilities(std::span<const double> theta) const
{
    std::vector<cmmn::CellProbability> out;
    if (!admissible(theta)) {
        return out;
    }
    // The offset selects the threshold block in theta: 0 for rows, Kx_ - 1 for columns. This local
    // name hides the member function edge.
    auto edge = [&](int i, int K, int offset) {
        return i == 0 ? -kInf : i == K ? kInf : theta[static_cast<std::size_t>(offset + i)];
    };
    out.reserve(P_.size());
    for (int k = 0; k < Kx_; ++k) {
        for (int h = 0; h < Ky_; ++h) {
            out.push_back(cmmn::bvn_rectangle_accurate(edge(k, Kx_, 0), edge(k + 1, Kx_, 0), edge(h, Ky_, Kx_ - 1),
                                                       edge(h + 1, Ky_, Kx_ - 1), theta[0]));
        }
    }
    return out;
}

}  // namespace polychoric::ml
