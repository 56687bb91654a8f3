#include "ml/table_likelihood.hpp"

#include "numerics/bivariate_normal.hpp"
#include "numerics/normal.hpp"

#include <cmath>
#include <cstddef>
#include <limits>

namespace polychoric::ml {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// A four-corner difference below this fraction of its largest corner has lost
// more than about 2e-16 / 1e-5 = 2e-11 of its relative accuracy: the cell is
// taken from bvn_rectangle instead.
constexpr double kCancellation = 1e-5;

std::size_t at(int r, int c, int cols)
{
    return static_cast<std::size_t>(r) * static_cast<std::size_t>(cols) + static_cast<std::size_t>(c);
}

}  // namespace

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

TableLikelihood::TableLikelihood(const Table& table)
    : Kx_(table.Kx),
      Ky_(table.Ky),
      n_(table.counts.begin(), table.counts.end()),
      A_(static_cast<std::size_t>(table.Kx) + 1),
      B_(static_cast<std::size_t>(table.Ky) + 1),
      F_(static_cast<std::size_t>(table.Kx + 1) * static_cast<std::size_t>(table.Ky + 1)),
      P_(static_cast<std::size_t>(table.Kx) * static_cast<std::size_t>(table.Ky)),
      D_(F_.size())
{
    for (double c : n_) {
        N_ += c;
    }
}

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

bool TableLikelihood::fill_cells(std::span<const double> theta)
{
    if (!admissible(theta)) {
        return false;
    }
    rho_ = theta[0];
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
            double p = ((top - F(k, h + 1)) - F(k + 1, h)) + F(k, h);
            if (!(p >= top * kCancellation)) {
                p = cmmn::bvn_rectangle(A_[static_cast<std::size_t>(k)], A_[static_cast<std::size_t>(k + 1)],
                                        B_[static_cast<std::size_t>(h)], B_[static_cast<std::size_t>(h + 1)], rho_);
            }
            P(k, h) = p;
        }
    }
    return true;
}

double TableLikelihood::loglik(std::span<const double> theta)
{
    if (!fill_cells(theta)) {
        return -kInf;
    }
    double L = 0.0;
    for (std::size_t c = 0; c < P_.size(); ++c) {
        if (n_[c] > 0.0) {
            if (!(P_[c] > 0.0)) {
                return -kInf;
            }
            L += n_[c] * std::log(P_[c]);
        }
    }
    return L;
}

double TableLikelihood::derivatives(std::span<const double> theta, Derivatives& out)
{
    const double L = loglik(theta);
    out.loglik = L;
    const int p = parameters();
    const std::size_t pp = static_cast<std::size_t>(p) * static_cast<std::size_t>(p);
    out.gradient.assign(static_cast<std::size_t>(p), 0.0);
    out.hessian.assign(pp, 0.0);
    out.information.assign(pp, 0.0);
    if (!std::isfinite(L)) {
        return L;
    }
    const double r = rho_;
    const double s2 = (1.0 - r) * (1.0 + r);

    // Derivatives of F at every corner that moves with a parameter.
    for (int i = 1; i <= Kx_; ++i) {
        for (int j = 1; j <= Ky_; ++j) {
            Corner c{};
            const double h = A_[static_cast<std::size_t>(i)];
            const double k = B_[static_cast<std::size_t>(j)];
            if (i < Kx_ && j < Ky_) {
                c.fr = cmmn::bvn_density(h, k, r);
                c.fh = cmmn::bvn_cdf_dh(h, k, r);
                c.fk = cmmn::bvn_cdf_dh(k, h, r);
                c.fhh = -h * c.fh - r * c.fr;
                c.fkk = -k * c.fk - r * c.fr;
                c.fhk = c.fr;
                c.fhr = c.fr * (r * k - h) / s2;
                c.fkr = c.fr * (r * h - k) / s2;
                c.frr = c.fr * ((r + h * k) / s2 - r * ((h * h - 2.0 * r * h * k) + k * k) / (s2 * s2));
            } else if (i == Kx_ && j < Ky_) {  // F(+inf, k) = Phi(k)
                c.fk = cmmn::phi(k);
                c.fkk = -k * c.fk;
            } else if (j == Ky_ && i < Kx_) {  // F(h, +inf) = Phi(h)
                c.fh = cmmn::phi(h);
                c.fhh = -h * c.fh;
            }
            D_[at(i, j, Ky_ + 1)] = c;
        }
    }

    auto w = [&](int k, int h) {
        if (k < 0 || k >= Kx_ || h < 0 || h >= Ky_) {
            return 0.0;
        }
        const std::size_t c = at(k, h, Ky_);
        return n_[c] > 0.0 ? n_[c] / P_[c] : 0.0;
    };
    auto a_index = [&](int i) { return (i >= 1 && i < Kx_) ? i : -1; };
    auto b_index = [&](int j) { return (j >= 1 && j < Ky_) ? Kx_ - 1 + j : -1; };
    auto H = [&](int u, int v) -> double& { return out.hessian[at(u, v, p)]; };
    auto I = [&](int u, int v) -> double& { return out.information[at(u, v, p)]; };
    auto& g = out.gradient;

    // sum over cells of w dP and w d2P, corner by corner (upper triangle).
    for (int i = 1; i <= Kx_; ++i) {
        for (int j = 1; j <= Ky_; ++j) {
            if (i == Kx_ && j == Ky_) {
                continue;
            }
            const double W = ((w(i - 1, j - 1) - w(i, j - 1)) - w(i - 1, j)) + w(i, j);
            const Corner& c = D_[at(i, j, Ky_ + 1)];
            const int ia = a_index(i);
            const int jb = b_index(j);
            if (ia >= 0 && jb >= 0) {
                g[0] += W * c.fr;
                g[static_cast<std::size_t>(ia)] += W * c.fh;
                g[static_cast<std::size_t>(jb)] += W * c.fk;
                H(0, 0) += W * c.frr;
                H(0, ia) += W * c.fhr;
                H(0, jb) += W * c.fkr;
                H(ia, ia) += W * c.fhh;
                H(jb, jb) += W * c.fkk;
                H(ia, jb) += W * c.fhk;
            } else if (jb >= 0) {
                g[static_cast<std::size_t>(jb)] += W * c.fk;
                H(jb, jb) += W * c.fkk;
            } else if (ia >= 0) {
                g[static_cast<std::size_t>(ia)] += W * c.fh;
                H(ia, ia) += W * c.fhh;
            }
        }
    }

    // - sum n/P^2 dP dP^T and N sum dP dP^T / P, each cell's dP having at most
    // five entries: rho, a_k, a_{k+1}, b_h, b_{h+1}.
    for (int k = 0; k < Kx_; ++k) {
        for (int h = 0; h < Ky_; ++h) {
            const double Pc = P(k, h);
            if (!(Pc > 0.0)) {
                continue;
            }
            int idx[5] = {0, a_index(k), a_index(k + 1), b_index(h), b_index(h + 1)};
            double d[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
            const int ci[4] = {k + 1, k, k + 1, k};
            const int cj[4] = {h + 1, h + 1, h, h};
            const double sign[4] = {1.0, -1.0, -1.0, 1.0};
            for (int q = 0; q < 4; ++q) {
                const int i = ci[q];
                const int j = cj[q];
                if (i == 0 || j == 0 || (i == Kx_ && j == Ky_)) {
                    continue;
                }
                const Corner& c = D_[at(i, j, Ky_ + 1)];
                d[0] += sign[q] * c.fr;
                d[1 + (i - k)] += sign[q] * c.fh;
                d[3 + (j - h)] += sign[q] * c.fk;
            }
            const double nc = n_[at(k, h, Ky_)];
            const double obs = nc / (Pc * Pc);
            const double fisher = N_ / Pc;
            for (int u = 0; u < 5; ++u) {
                if (idx[u] < 0) {
                    continue;
                }
                for (int v = 0; v < 5; ++v) {
                    if (idx[v] < idx[u]) {
                        continue;
                    }
                    H(idx[u], idx[v]) -= obs * d[u] * d[v];
                    I(idx[u], idx[v]) += fisher * d[u] * d[v];
                }
            }
        }
    }
    for (int u = 0; u < p; ++u) {
        for (int v = 0; v < u; ++v) {
            H(u, v) = H(v, u);
            I(u, v) = I(v, u);
        }
    }
    return L;
}

std::vector<double> TableLikelihood::cell_probabilities(std::span<const double> theta) const
{
    std::vector<double> out;
    if (!admissible(theta)) {
        return out;
    }
    auto edge = [&](int i, int K, int offset) {
        return i == 0 ? -kInf : i == K ? kInf : theta[static_cast<std::size_t>(offset + i)];
    };
    out.reserve(P_.size());
    for (int k = 0; k < Kx_; ++k) {
        for (int h = 0; h < Ky_; ++h) {
            out.push_back(cmmn::bvn_rectangle(edge(k, Kx_, 0), edge(k + 1, Kx_, 0), edge(h, Ky_, Kx_ - 1),
                                              edge(h + 1, Ky_, Kx_ - 1), theta[0]));
        }
    }
    return out;
}

}  // namespace polychoric::ml
