// One Markov chain of the Bayesian polychoric model: random-walk Metropolis on
// rho and the two threshold vectors, with the likelihood of the contingency
// table as the target (flat priors on -1 < rho < 1 and increasing thresholds).
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cellprob/cell_method.hpp"
#include "mcmc/progress.hpp"
#include "numerics/matrix.hpp"
#include "random/rnp2to191.hpp"

namespace MyMCMC {

// log(x) floored at log(1e-308): a cell of probability zero (or a NaN) costs a
// large finite penalty instead of -inf.
double MyLog(double x);
// A cell's log-probability as a cell method gives it, counting a NaN in
// nan_cells: a NaN takes MyLog's floor, which rejects the proposal as it
// always did, and the count lets the run say so instead of passing it over in
// silence.
inline double log_cell(double log_p, std::int64_t& nan_cells)
{
    if (log_p != log_p) {
        ++nan_cells;
        return MyLog(log_p);
    }
    return log_p;
}
// exp(x) capped at exp(709.0), which stays below the largest double.
double MyExp(double x);
// The number a move's uniform must fall below to accept a proposal whose
// log-likelihood ratio is log_ratio: MyExp of it, or -1 (never) when the ratio
// is not a finite number. MyExp takes a NaN to exp(709), which would accept
// the proposal outright; a state whose likelihood cannot be compared with the
// current one is refused instead, in every move of every sampler. (The floor
// of MyLog keeps the ratio finite on every table seen so far, so no ordinary
// run meets this.)
inline double acceptance(double log_ratio)
{
    return std::isfinite(log_ratio) ? MyExp(log_ratio) : -1.0;
}

// Moves rn n streams ahead: n jumps of 2^100 steps. std::invalid_argument for
// a negative n.
void jump_streams(rnp2to191::RNP2to191& rn, long long n);

class MCMCPolyChoric {
public:
    std::string hstr;                          // the chain's label, shown in its progress display
    std::unique_ptr<rnp2to191::RNP2to191> rn;  // the chain's own stream
    int Kx = 0;
    int Ky = 0;
    cmmn::Matrix<double> Cx;  // Cx[t][k], t = 0 .. NSimu; t = 0 holds the starting values
    cmmn::Matrix<double> Cy;
    std::vector<int> X;
    std::vector<int> Y;
    std::vector<double> rho;  // rho[t], t = 0 .. NSimu
    cmmn::Matrix<std::int32_t> Nkh;
    int N = 0;
    int NSimu = 0;
    std::vector<double> sgmCx;
    std::vector<double> sgmCy;
    double sgm_rho = 0.0;
    std::vector<int> cntCx;
    std::vector<int> cntCy;
    int cnt_rho = 0;

    // Rectangle probabilities computed by this chain, for the benchmarks.
    std::int64_t n_rectangles = 0;
    // Cell probabilities that came out NaN (each taken as the floor of MyLog).
    std::int64_t nan_cells = 0;

    // The straightforward sweep: every table built afresh and both sides of
    // every ratio computed. Otherwise the chain keeps the log-likelihood terms
    // of its current state and computes only the proposal's side; the sums run
    // in the same order over the same values, so the chain is the same bits.
    bool plain = false;
    // How the cells are computed on the fast path.
    cmmn::CellMethodKind cell_method = cmmn::CellMethodKind::Quadrature;
    // Threads that share the cells of each table (not owned); none: this thread.
    polychoric::parallel::WorkerPool* pool = nullptr;

    MCMCPolyChoric() = default;
    MCMCPolyChoric(const MCMCPolyChoric&) = delete;
    MCMCPolyChoric& operator=(const MCMCPolyChoric&) = delete;
    ~MCMCPolyChoric() { ClearMe(); }

    // Copies everything it is given; the stream starts vnjump jumps of 2^100
    // steps after the generator's fixed seed.
    void Init(const std::string& vhstr, long long vnjump, int vNSimu, int vKx, int vKy, int vN, const int* vX,
              const int* vY, double init_rho, const double* init_Cx, const double* init_Cy, double vsgm_rho,
              const double* vsgmCx, const double* vsgmCy);

    double LProbAll(double vrho, const double* vCx, const double* vCy);
    double LProbCx(int vCk, const double* vCx, int imcmc);
    double LProbCy(int vCh, const double* vCy, int imcmc);

    // Runs NSimu iterations, reporting to display every 100 iterations.
    void do_mcmc(ProgressDisplay& display);
    void do_mcmc();

    void ClearMe();

private:
    // Terms Nkh[k][h] * log P[k][h] (log_cell of the cell method's values) of the
    // current state and of the proposal.
    cmmn::Matrix<double> cur_;
    cmmn::Matrix<double> prop_;
    bool cur_valid_ = false;
    std::unique_ptr<cmmn::CellMethod> cells_;

    void to_terms(cmmn::Matrix<double>& m, cmmn::CellBlock b);
    double plain_term(const cmmn::CellTableBase& table, int k, int h);
    double sum_terms(const cmmn::Matrix<double>& m, cmmn::CellBlock b) const;
    // log L(proposed) - log L(current) for a move that changes one parameter.
    double log_ratio(cmmn::Move m, double cur_rho, const double* cur_Cx, const double* cur_Cy, double prop_rho,
                     const double* prop_Cx, const double* prop_Cy);
    // The same from the straightforward tables, both sides computed afresh.
    double plain_log_ratio(cmmn::Move m, int t, double r, const double* V, const double* W);
    void accept(cmmn::Move m);
};

}  // namespace MyMCMC
