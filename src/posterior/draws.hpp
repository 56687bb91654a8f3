// The draws of a run, in one representation from the samplers to the
// outputs: a named parameter vector per draw, one Eigen matrix per chain (a
// row per kept iteration, a column per parameter, so that one parameter's
// draws of a chain lie side by side).
#pragma once

#include <Eigen/Core>
#include <span>
#include <string>
#include <vector>

#include "posterior/diagnostics.hpp"

namespace polychoric {

// One chain's kept draws. A sampler keeps a row per kept iteration; the
// matrix's room doubles as it fills, so keeping costs a copy of the row.
class ChainDraws {
public:
    explicit ChainDraws(int parameters = 0);

    // A kept iteration: theta holds every parameter, in the run's order.
    void keep(std::span<const double> theta);
    // Room for this many kept iterations in all, when a sampler knows.
    void reserve(int iterations);

    int iterations() const { return n_; }
    int parameters() const { return static_cast<int>(room_.cols()); }
    double operator()(int iteration, int parameter) const { return room_(iteration, parameter); }
    // The kept rows, iterations x parameters.
    Eigen::Block<const Eigen::MatrixXd> matrix() const { return room_.topRows(n_); }
    // Parameter p's column: its draws, iteration after iteration.
    std::vector<double> parameter(int p) const;

    // The same kept draws, value for value.
    friend bool operator==(const ChainDraws& a, const ChainDraws& b);

private:
    Eigen::MatrixXd room_;
    int n_ = 0;
};

// Every kept draw of a run: the parameters' names and one chain's draws per
// chain, every chain of the same length.
struct Draws {
    std::vector<std::string> names;
    std::vector<ChainDraws> chains;

    int parameters() const { return static_cast<int>(names.size()); }
    int iterations() const { return chains.empty() ? 0 : chains.front().iterations(); }
    // Parameter p's draws chain by chain, as the diagnostics take them.
    Chains parameter(int p) const;
    // Parameter p's draws pooled, chain after chain.
    std::vector<double> pooled(int p) const;

    friend bool operator==(const Draws& a, const Draws& b) = default;
};

}  // namespace polychoric
