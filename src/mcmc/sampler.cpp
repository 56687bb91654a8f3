#include "mcmc/sampler.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "cellprob/cell_tables.hpp"
#include "cellprob/corner_grid.hpp"

namespace MyMCMC {

double MyLog(double x)
{
    if (x > 1e-308) {
        return std::log(x);
    }
    return std::log(1e-308);
}

void jump_streams(rnp2to191::RNP2to191& rn, long long n)
{
    // A negative n would never run out of set bits below: the shift would
    // reach 64, which is undefined.
    if (n < 0) {
        throw std::invalid_argument("jump_streams: stream " + std::to_string(n) + " is negative");
    }
    // n jumps of 2^100 steps as one jump of 2^(100 + b) per set bit b of n:
    // the same state, in log2(n) jumps instead of n.
    for (int b = 0; (n >> b) != 0; ++b) {
        if (((n >> b) & 1) != 0) {
            rn.Jump2toj(100 + b);
        }
    }
}

double MyExp(double x)
{
    if (x < 709.0) {
        return std::exp(x);
    }
    return std::exp(709.0);
}

void MCMCPolyChoric::Init(const std::string& vhstr, long long vnjump, int vNSimu, int vKx, int vKy, int vN,
                          const int* vX, const int* vY, double init_rho, const double* init_Cx, const double* init_Cy,
                          double vsgm_rho, const double* vsgmCx, const double* vsgmCy)
{
    hstr = vhstr;
    rn = std::make_unique<rnp2to191::RNP2to191>();
    jump_streams(*rn, vnjump);
    NSimu = vNSimu;
    Kx = vKx;
    Ky = vKy;
    N = vN;
    Nkh = cmmn::Matrix<std::int32_t>(Kx, Ky, 0);
    X.assign(vX, vX + N);
    Y.assign(vY, vY + N);
    for (int i = 0; i < N; ++i) {
        Nkh[X[i] - 1][Y[i] - 1] += 1;
    }
    rho.assign(static_cast<std::size_t>(NSimu) + 1, 0.0);
    rho[0] = init_rho;
    Cx = cmmn::Matrix<double>(NSimu + 1, Kx - 1);
    Cy = cmmn::Matrix<double>(NSimu + 1, Ky - 1);
    for (int k = 0; k < Kx - 1; ++k) {
        Cx[0][k] = init_Cx[k];
    }
    for (int h = 0; h < Ky - 1; ++h) {
        Cy[0][h] = init_Cy[h];
    }
    cnt_rho = 0;
    cntCx.assign(static_cast<std::size_t>(Kx - 1), 0);
    cntCy.assign(static_cast<std::size_t>(Ky - 1), 0);
    sgm_rho = vsgm_rho;
    sgmCx.assign(vsgmCx, vsgmCx + (Kx - 1));
    sgmCy.assign(vsgmCy, vsgmCy + (Ky - 1));
    n_rectangles = 0;
    nan_cells = 0;
}

// The term of cell (k, h) of a quadrature table: the quadrature's value, or
// for a cell with observations the accurate one where the quadrature cannot
// resolve it (as the fast path's cell method decides).
double MCMCPolyChoric::plain_term(const cmmn::CellTableBase& table, int k, int h)
{
    const double q = table.Pxy[k][h];
    const double log_p =
        Nkh[k][h] != 0
            ? cmmn::resolved_log(q, cmmn::cell_log(table.rho, Kx, Ky, table.Cx.data(), table.Cy.data(), k, h))
            : cmmn::floored_log(q);
    return static_cast<double>(Nkh[k][h]) * log_cell(log_p, nan_cells);
}

double MCMCPolyChoric::LProbAll(double vrho, const double* vCx, const double* vCy)
{
    const cmmn::CalcPxy table(vrho, Kx, Ky, vCx, vCy);
    n_rectangles += static_cast<std::int64_t>(Kx) * Ky;
    double sum = 0.0;
    for (int k = 0; k < Kx; ++k) {
        for (int h = 0; h < Ky; ++h) {
            sum = sum + plain_term(table, k, h);
        }
    }
    return sum;
}

double MCMCPolyChoric::LProbCx(int vCk, const double* vCx, int imcmc)
{
    const cmmn::CalcPxyCx table(vCk, rho[imcmc + 1], Kx, Ky, vCx, Cy[imcmc]);
    n_rectangles += 2 * static_cast<std::int64_t>(Ky);
    double sum = 0.0;
    for (int k = vCk; k <= vCk + 1; ++k) {
        for (int h = 0; h < Ky; ++h) {
            sum = sum + plain_term(table, k, h);
        }
    }
    return sum;
}

double MCMCPolyChoric::LProbCy(int vCh, const double* vCy, int imcmc)
{
    const cmmn::CalcPxyCy table(vCh, rho[imcmc + 1], Kx, Ky, Cx[imcmc + 1], vCy);
    n_rectangles += 2 * static_cast<std::int64_t>(Kx);
    double sum = 0.0;
    for (int k = 0; k < Kx; ++k) {
        for (int h = vCh; h <= vCh + 1; ++h) {
            sum = sum + plain_term(table, k, h);
        }
    }
    return sum;
}

namespace {

// The order test of threshold k against the working vector W of n thresholds:
// strict order with the neighbours, no bound on the outer sides; a proposal
// that is not a finite number is out of order (a lone threshold has no
// neighbour to refuse it).
bool in_order(const std::vector<double>& W, int k, double q)
{
    if (!std::isfinite(q)) {
        return false;
    }
    const int last = static_cast<int>(W.size()) - 1;
    if (k == 0) {
        return last == 0 || q < W[1];
    }
    if (k == last) {
        return q > W[k - 1];
    }
    return W[k - 1] < q && q < W[k + 1];
}

// One block of threshold updates, in ascending order: a normal proposal, the
// order test, a uniform drawn whatever the test says, acceptance by u < a.
// W takes each accepted value at once, so later components see it; V differs
// from W at most in the component proposed. The new vector goes to `to`.
template <class LogRatio, class Accepted>
void update_thresholds(rnp2to191::RNP2to191& rn, const double* from, double* to, int n, const std::vector<double>& sgm,
                       std::vector<int>& cnt, std::vector<double>& W, std::vector<double>& V, LogRatio log_ratio,
                       Accepted accepted)
{
    W.assign(from, from + n);
    V = W;
    for (int k = 0; k < n; ++k) {
        const double q = rn.normalMS(W[k], sgm[k]);
        double a = -1.0;
        if (in_order(W, k, q)) {
            V[k] = q;
            a = acceptance(log_ratio(k, V.data(), W.data()));
        }
        const double u = rn.uni();
        if (u < a) {
            W[k] = q;
            ++cnt[k];
            accepted(k);
        } else {
            V[k] = W[k];
        }
    }
    std::copy(V.begin(), V.end(), to);
}

}  // namespace

void MCMCPolyChoric::to_terms(cmmn::Matrix<double>& m, cmmn::CellBlock b)
{
    n_rectangles += b.cells();
    b.for_each([&](int k, int h) { m[k][h] = static_cast<double>(Nkh[k][h]) * log_cell(m[k][h], nan_cells); });
}

// Sums the terms of block b from 0.0, in the order in which LProbAll, LProbCx
// and LProbCy add them.
double MCMCPolyChoric::sum_terms(const cmmn::Matrix<double>& m, cmmn::CellBlock b) const
{
    double sum = 0.0;
    b.for_each([&](int k, int h) { sum = sum + m[k][h]; });
    return sum;
}

double MCMCPolyChoric::log_ratio(cmmn::Move m, double cur_rho, const double* cur_Cx, const double* cur_Cy,
                                 double prop_rho, const double* prop_Cx, const double* prop_Cy)
{
    const cmmn::CellBlock table = cmmn::CellBlock::table(Kx, Ky);
    if (!cur_valid_) {
        cells_->current(cur_rho, cur_Cx, cur_Cy, cur_);
        to_terms(cur_, table);
        cur_valid_ = true;
    }
    const cmmn::CellBlock b = m.block(Kx, Ky);
    cells_->proposed(m, prop_rho, prop_Cx, prop_Cy, prop_);
    to_terms(prop_, b);
    return sum_terms(prop_, b) - sum_terms(cur_, b);
}

double MCMCPolyChoric::plain_log_ratio(cmmn::Move m, int t, double r, const double* V, const double* W)
{
    double proposed = 0.0;
    double current = 0.0;
    switch (m.kind) {
    case cmmn::Move::Kind::Rho:
        proposed = LProbAll(r, Cx[t], Cy[t]);
        current = LProbAll(rho[t], Cx[t], Cy[t]);
        break;
    case cmmn::Move::Kind::RowThreshold:
        proposed = LProbCx(m.index, V, t);
        current = LProbCx(m.index, W, t);
        break;
    case cmmn::Move::Kind::ColumnThreshold:
        proposed = LProbCy(m.index, V, t);
        current = LProbCy(m.index, W, t);
        break;
    }
    return proposed - current;
}

// The proposal's terms and the method's kept values become the current ones.
void MCMCPolyChoric::accept(cmmn::Move m)
{
    if (plain) {
        return;
    }
    if (m.kind == cmmn::Move::Kind::Rho) {
        std::swap(cur_, prop_);  // the proposal holds the whole table
    } else {
        m.block(Kx, Ky).for_each([&](int k, int h) { cur_[k][h] = prop_[k][h]; });
    }
    cells_->accepted();
}

void MCMCPolyChoric::do_mcmc()
{
    NullProgress none;
    do_mcmc(none);
}

void MCMCPolyChoric::do_mcmc(ProgressDisplay& display)
{
    CloseOnExit closer(display);
    // Shown before the prefix is set: a window clears its prefix when first shown.
    display.show();
    display.SetMsg(hstr);
    display.ShowMessage("do_mcmc started.");

    cur_ = cmmn::Matrix<double>(Kx, Ky);
    prop_ = cmmn::Matrix<double>(Kx, Ky);
    cur_valid_ = false;
    if (!plain) {
        cells_ = cmmn::make_cell_method(cell_method, Nkh, pool);
    }

    std::vector<double> W;
    std::vector<double> V;
    for (int t = 0; t < NSimu; ++t) {
        if (t % 100 == 0) {
            display.progress(t, NSimu);
        }
        display.poll();

        // Correlation, given iteration t's thresholds.
        {
            const cmmn::Move m = cmmn::Move::rho();
            const double r = rn->normalMS(rho[t], sgm_rho);
            double a = -1.0;
            if (r > -1.0 && r < 1.0) {  // a NaN proposal is outside too
                a = acceptance(plain ? plain_log_ratio(m, t, r, nullptr, nullptr)
                                     : log_ratio(m, rho[t], Cx[t], Cy[t], r, Cx[t], Cy[t]));
            }
            const double u = rn->uni();
            if (u < a) {
                rho[t + 1] = r;
                ++cnt_rho;
                accept(m);
            } else {
                rho[t + 1] = rho[t];
            }
        }

        // Row thresholds given this iteration's rho and iteration t's column
        // thresholds; then the column thresholds given this iteration's rho
        // and row thresholds.
        update_thresholds(
            *rn, Cx[t], Cx[t + 1], Kx - 1, sgmCx, cntCx, W, V,
            [&](int k, const double* v, const double* w) {
                const cmmn::Move m = cmmn::Move::row_threshold(k);
                return plain ? plain_log_ratio(m, t, 0.0, v, w)
                             : log_ratio(m, rho[t + 1], w, Cy[t], rho[t + 1], v, Cy[t]);
            },
            [&](int k) { accept(cmmn::Move::row_threshold(k)); });
        update_thresholds(
            *rn, Cy[t], Cy[t + 1], Ky - 1, sgmCy, cntCy, W, V,
            [&](int h, const double* v, const double* w) {
                const cmmn::Move m = cmmn::Move::column_threshold(h);
                return plain ? plain_log_ratio(m, t, 0.0, v, w)
                             : log_ratio(m, rho[t + 1], Cx[t + 1], w, rho[t + 1], Cx[t + 1], v);
            },
            [&](int h) { accept(cmmn::Move::column_threshold(h)); });
    }
    display.progress(NSimu, NSimu);
}

void MCMCPolyChoric::ClearMe()
{
    cur_.clear();
    prop_.clear();
    cur_valid_ = false;
    cells_.reset();
    rn.reset();
    Nkh.clear();
    std::vector<int>().swap(X);
    std::vector<int>().swap(Y);
    std::vector<double>().swap(rho);
    Cx.clear();
    Cy.clear();
    std::vector<int>().swap(cntCx);
    std::vector<int>().swap(cntCy);
    std::vector<double>().swap(sgmCx);
    std::vector<double>().swap(sgmCy);
}

}  // namespace MyMCMC
