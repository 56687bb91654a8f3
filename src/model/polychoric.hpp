// The polychoric pair through the seam: a thin adapter over the table's ML
// (ml/polychoric_ml.hpp) and the cell methods (cellprob/cell_method.hpp),
// which computes nothing of its own.
//
// Parameters: rho, Cx[0..Kx-2], Cy[0..Ky-2], as every output names them. The
// fits are ml::fit and ml::two_step, their fields laid out in that order. The
// chain's terms are the table's cells, row after row, each n log P as the
// samplers form it (a NaN from the cell method counted and floored at
// log(1e-308), as MyMCMC::log_cell does); a move of rho changes every cell,
// one of a row threshold the two rows beside it, one of a column threshold
// the two columns beside it (cmmn::Move's blocks), and a whole-vector
// proposal is computed by a second cell method that becomes the chain's on
// acceptance, as the independence sampler does it. So a sampler that forms
// its ratios from these terms in its usual order gets its usual bits.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cellprob/cell_method.hpp"
#include "ml/polychoric_ml.hpp"
#include "ml/table_likelihood.hpp"
#include "model/pair_model.hpp"

namespace polychoric::model {

// rho, Cx[..], Cy[..] with their constraints.
Parameters polychoric_parameters(int Kx, int Ky);

class PolychoricModel final : public PairModel {
public:
    // pool (not owned, may be null) shares the quadrature's cells over its
    // threads; it must outlive every Likelihood made here.
    explicit PolychoricModel(ml::Table table, cmmn::CellMethodKind cells = cmmn::CellMethodKind::ClosedForm,
                             polychoric::parallel::WorkerPool* pool = nullptr);

    Kind kind() const override { return Kind::Polychoric; }
    long long observations() const override;
    std::string problem() const override;
    std::unique_ptr<Likelihood> likelihood() const override;
    MlFit fit(const ml::MlOptions& options = {}) const override;
    std::optional<TwoStepFit> two_step() const override;

    // The table's whole ML result: the normality test and the two-step
    // estimate besides the fit.
    ml::MlResult table_fit(const ml::MlOptions& options = {}) const { return ml::fit(table_, options); }
    const ml::Table& table() const { return table_; }
    cmmn::CellMethodKind cells() const { return cells_; }

private:
    ml::Table table_;
    cmmn::CellMethodKind cells_;
    polychoric::parallel::WorkerPool* pool_;
};

// The polychoric ML's results in the seam's layout: (rho, a, b) and their SEs.
MlFit to_fit(const ml::MlResult& r);
TwoStepFit to_two_step(const ml::TwoStep& t);

// The polychoric Likelihood, for the counters the samplers report.
class PolychoricLikelihood final : public Likelihood {
public:
    PolychoricLikelihood(const ml::Table& table, cmmn::CellMethodKind kind, polychoric::parallel::WorkerPool* pool);

    double loglik(std::span<const double> theta) override;
    double gradient(std::span<const double> theta, std::span<double> g) override;
    int terms() const override { return Kx_ * Ky_; }
    void set_current(std::span<const double> theta) override;
    std::span<const TermRange> propose(std::span<const double> theta, int changed) override;
    void accept() override;
    std::span<const double> current_terms() const override;
    std::span<const double> proposed_terms() const override;
    std::int64_t nan_terms() const override { return nan_cells_; }

    // Cells computed, as the samplers count them (every cell of a whole table,
    // the block's cells of a move).
    std::int64_t rectangles() const { return n_rectangles_; }

private:
    int Kx_;
    int Ky_;
    Parameters parameters_;
    ml::Table table_;
    cmmn::CellCounts counts_;
    cmmn::CellMethodKind kind_;
    polychoric::parallel::WorkerPool* pool_;
    std::unique_ptr<cmmn::CellMethod> cells_;
    std::unique_ptr<cmmn::CellMethod> spare_;
    std::unique_ptr<cmmn::CellMethod> eval_;  // loglik() at any point, made when first needed
    std::unique_ptr<ml::TableLikelihood> derivatives_;
    cmmn::CellMatrix cur_;
    cmmn::CellMatrix prop_;
    cmmn::CellMatrix scratch_;
    std::vector<TermRange> ranges_;
    bool whole_ = false;
    cmmn::Move move_ = cmmn::Move::rho();
    std::int64_t nan_cells_ = 0;
    std::int64_t n_rectangles_ = 0;

    void to_terms(cmmn::CellMatrix& m, cmmn::CellBlock b);
};

}  // namespace polychoric::model
