/*
 * Connects a two-way table of counts to the shared model interface, with rho and two sets of
 * thresholds as parameters. PolychoricModel keeps the table and passes estimation to the ml
 * functions, whose results are flattened into one vector in parameter order. PolychoricLikelihood
 * keeps one term per cell, n log P, for a current and a proposed point. set_current fills the
 * current terms, propose computes those that a move touches and reports their ranges, and accept
 * makes them current. accept relies on what the last propose remembered, so the two must alternate
 * in that order.
 */
#include "model/polychoric.hpp"

#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

namespace polychoric::model {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

bool fills(const ml::Table& t)
{
    // The sides are widened before multiplying so that the product is not formed in int.
    return t.Kx >= 2 && t.Ky >= 2 && t.counts.size() == static_cast<std::size_t>(t.Kx) * static_cast<std::size_t>(t.Ky);
}

cmmn::CellCounts counts_of(const ml::Table& t)
{
    cmmn::CellCounts c(t.Kx, t.Ky, 0);
    for (int k = 0; k < t.Kx; ++k) {
        for (int h = 0; h < t.Ky; ++h) {
            c[k][h] = t.n(k, h);
        }
    }
    return c;
}

}  // namespace

// For a 3 x 4 table the vector has 1 + 2 + 3 = 6 entries: rho at 0, row thresholds at 1 and 2,
// column thresholds from 3. The column part therefore starts at index Kx, which the likelihood
// code uses directly.
Parameters polychoric_parameters(int Kx, int Ky)
{
    std::vector<std::string> names{"rho"};
    for (std::string& n : indexed_names("Cx", Kx - 1)) {
        names.push_back(std::move(n));
    }
    for (std::string& n : indexed_names("Cy", Ky - 1)) {
        names.push_back(std::move(n));
    }
    return Parameters(
        std::move(names),
        {{Constraint::Correlation, 1}, {Constraint::Increasing, Kx - 1}, {Constraint::Increasing, Ky - 1}});
}

// Sides below 2 are raised to 2 for the parameter list only, so that even an unusable table has at
// least one threshold on each side; problem() reports the table itself. The base is initialised
// before table is moved from, so reading its sides there is valid.
PolychoricModel::PolychoricModel(ml::Table table, cmmn::CellMethodKind cells, polychoric::parallel::WorkerPool* pool)
    : PairModel(polychoric_parameters(std::max(table.Kx, 2), std::max(table.Ky, 2))),
      table_(std::move(table)),
      cells_(cells),
      pool_(pool)
{}

long long PolychoricModel::observations() const
{
    // Summed in long long, as the total of many int counts may exceed int.
    long long n = 0;
    for (int c : table_.counts) {
        n += c;
    }
    return n;
}

std::string PolychoricModel::problem() const
{
    // A table the ML calls Invalid, in the ML's own words (its two-step
    // estimate refuses such a table before any computation).
    bool usable = fills(table_) && observations() > 0;
    // A negative count makes the table unusable even when the total is positive.
    for (int c : table_.counts) {
        usable = usable && c >= 0;
    }
    return usable ? "" : ml::two_step(table_).message;
}

std::unique_ptr<Likelihood> PolychoricModel::likelihood() const
{
    // Each call builds a separate object with its own current and proposed state; the worker pool
    // is passed on as a plain pointer.
    return std::make_unique<PolychoricLikelihood>(table_, cells_, pool_);
}

MlFit PolychoricModel::fit(const ml::MlOptions& options) const
{
    MlFit f = to_fit(ml::fit(table_, options));
    // A result without the full set of thresholds is replaced by NaNs of the expected length, so
    // callers can index by parameter whatever the status says.
    if (f.estimate.size() != static_cast<std::size_t>(dimension())) {
        f.estimate.assign(static_cast<std::size_t>(dimension()), kNaN);
        f.se = f.estimate;
    }
    return f;
}

std::optional<TwoStepFit> PolychoricModel::two_step() const
{
    TwoStepFit t = to_two_step(ml::two_step(table_));
    // Same rule as in fit: the estimate has dimension() entries even when the two-step method gave
    // none.
    if (t.estimate.size() != static_cast<std::size_t>(dimension())) {
        t.estimate.assign(static_cast<std::size_t>(dimension()), kNaN);
    }
    return t;
}

// Joins rho, the a values and the b values in the order of polychoric_parameters, and the standard
// errors likewise. The covariance is copied as it stands, without reordering.
MlFit to_fit(const ml::MlResult& r)
{
    MlFit f;
    f.status = r.status;
    f.message = r.message;
    f.estimate.push_back(r.rho);
    f.estimate.insert(f.estimate.end(), r.a.begin(), r.a.end());
    f.estimate.insert(f.estimate.end(), r.b.begin(), r.b.end());
    f.se.push_back(r.se_rho);
    f.se.insert(f.se.end(), r.se_a.begin(), r.se_a.end());
    f.se.insert(f.se.end(), r.se_b.begin(), r.se_b.end());
    f.covariance = r.covariance;
    f.loglik = r.loglik;
    f.gradient_norm = r.gradient_norm;
    f.gradient_tolerance = r.gradient_tolerance;
    f.iterations = r.iterations;
    return f;
}

TwoStepFit to_two_step(const ml::TwoStep& t)
{
    TwoStepFit s;
    s.status = t.status;
    s.message = t.message;
    s.estimate.push_back(t.rho);
    s.estimate.insert(s.estimate.end(), t.a.begin(), t.a.end());
    s.estimate.insert(s.estimate.end(), t.b.begin(), t.b.end());
    s.se_rho = t.se_rho;
    s.iterations = t.iterations;
    return s;
}

// Two cell methods are built over the same counts: cells_ goes with the current point, and spare_
// evaluates a whole new point without disturbing it until accept swaps them.
PolychoricLikelihood::PolychoricLikelihood(const ml::Table& table, cmmn::CellMethodKind kind,
                                           polychoric::parallel::WorkerPool* pool)
    : Kx_(table.Kx),
      Ky_(table.Ky),
      parameters_(polychoric_parameters(table.Kx, table.Ky)),
      table_(table),
      counts_(counts_of(table)),
      kind_(kind),
      pool_(pool),
      cells_(cmmn::make_cell_method(kind, counts_, pool)),
      spare_(cmmn::make_cell_method(kind, counts_, pool)),
      cur_(Kx_, Ky_),
      prop_(Kx_, Ky_),
      scratch_(Kx_, Ky_)
{}

// n log P of every cell of block b, from the method's log P; a NaN counted
// and floored as the samplers floor it (MyMCMC::MyLog of a NaN is log(1e-308)).
void PolychoricLikelihood::to_terms(cmmn::CellMatrix& m, cmmn::CellBlock b)
{
    // Counts the cells evaluated, so a move that touches a small block adds less than a full
    // table.
    n_rectangles_ += b.cells();
    b.for_each([&](int k, int h) {
        double lp = m[k][h];
        if (lp != lp) {
            ++nan_cells_;
            lp = std::log(1e-308);
        }
        m[k][h] = static_cast<double>(counts_[k][h]) * lp;
    });
}

double PolychoricLikelihood::loglik(std::span<const double> theta)
{
    if (!parameters_.admissible(theta)) {
        return -kInf;
    }
    // A separate method and scratch matrix, made on first use, keep a plain evaluation from
    // disturbing the current and proposed states of a running sampler.
    if (!eval_) {
        eval_ = cmmn::make_cell_method(kind_, counts_, pool_);
    }
    eval_->current(theta[0], theta.data() + 1, theta.data() + Kx_, scratch_);
    to_terms(scratch_, cmmn::CellBlock::table(Kx_, Ky_));
    // Views the matrix as one run of Kx * Ky values from the start of row 0, which relies on its
    // rows being stored without gaps.
    return sum_terms({scratch_[0], static_cast<std::size_t>(Kx_) * static_cast<std::size_t>(Ky_)});
}

double PolychoricLikelihood::gradient(std::span<const double> theta, std::span<double> g)
{
    // The derivative code is created on the first request, so a user who never asks for a gradient
    // does not pay for it.
    if (!derivatives_) {
        derivatives_ = std::make_unique<ml::TableLikelihood>(table_);
    }
    ml::Derivatives d;
    const double L = derivatives_->derivatives(theta, d);
    // g is written only for a finite log-likelihood; otherwise it keeps the caller's values.
    if (std::isfinite(L)) {
        std::copy(d.gradient.begin(), d.gradient.end(), g.begin());
    }
    return L;
}

// Unlike loglik this does not test theta, so the caller must pass an admissible point. It comes
// before the first propose, which works relative to this state.
void PolychoricLikelihood::set_current(std::span<const double> theta)
{
    cells_->current(theta[0], theta.data() + 1, theta.data() + Kx_, cur_);
    to_terms(cur_, cmmn::CellBlock::table(Kx_, Ky_));
}

std::span<const TermRange> PolychoricLikelihood::propose(std::span<const double> theta, int changed)
{
    ranges_.clear();
    whole_ = changed == kWhole;
    cmmn::CellBlock b = cmmn::CellBlock::table(Kx_, Ky_);
    if (whole_) {
        spare_->current(theta[0], theta.data() + 1, theta.data() + Kx_, prop_);
    } else {
        // Turns a parameter index into a move. With Kx = 3, index 0 is rho, 1 and 2 are row
        // thresholds 0 and 1, and 3 is column threshold 0.
        move_ = changed == 0    ? cmmn::Move::rho()
                : changed < Kx_ ? cmmn::Move::row_threshold(changed - 1)
                                : cmmn::Move::column_threshold(changed - Kx_);
        b = move_.block(Kx_, Ky_);
        cells_->proposed(move_, theta[0], theta.data() + 1, theta.data() + Kx_, prop_);
    }
    to_terms(prop_, b);
    // The block row by row; rows that span the table run on into one range.
    for (int k = b.k0; k <= b.k1; ++k) {
        // The block's bounds are inclusive and the range's end is exclusive, hence the + 1. With
        // Ky = 4, two full rows give [0, 4) and [4, 8), merged into [0, 8); columns 1 to 2 of the
        // same rows stay apart as [1, 3) and [5, 7).
        const TermRange r{k * Ky_ + b.h0, k * Ky_ + b.h1 + 1};
        if (!ranges_.empty() && ranges_.back().end == r.begin) {
            ranges_.back().end = r.end;
        } else {
            ranges_.push_back(r);
        }
    }
    // The span points into ranges_, which the next propose clears, so it must be used before then.
    return ranges_;
}

void PolychoricLikelihood::accept()
{
    if (whole_) {
        // After a whole move, the matrix and the method that computed it change places with the
        // current ones together, so terms and method state keep describing the same point.
        std::swap(cur_, prop_);
        std::swap(cells_, spare_);
        return;
    }
    // Only the block was computed for this move, so only its cells are copied; swapping the
    // matrices would bring in stale terms elsewhere. The method is then told to take over the
    // move.
    move_.block(Kx_, Ky_).for_each([&](int k, int h) { cur_[k][h] = prop_[k][h]; });
    cells_->accepted();
}

std::span<const double> PolychoricLikelihood::current_terms() const
{
    return {cur_[0], static_cast<std::size_t>(Kx_) * static_cast<std::size_t>(Ky_)};
}

// After a move of one parameter, only the ranges returned by propose hold terms of the proposed
// point.
std::span<const double> PolychoricLikelihood::proposed_terms() const
{
    return {prop_[0], static_cast<std::size_t>(Kx_) * static_cast<std::size_t>(Ky_)};
}

}  // namespace polychoric::model
