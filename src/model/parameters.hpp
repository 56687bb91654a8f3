// A pair model's parameters: their names in a fixed order, the space they
// live in, and the map to an unconstrained space where a posterior is closest
// to normal and a proposal can be drawn anywhere.
//
// The parameter vector theta is a sequence of blocks, each of one kind:
//   Correlation  one value in (-1, 1);       z = atanh(rho)
//   Real         one value, any finite one;  z = theta
//   Positive     one value > 0;              z = log(theta)
//   Increasing   n values strictly increasing (thresholds):
//                z = (t_1, log(t_2 - t_1), ..., log(t_n - t_{n-1}))
// The log-Jacobian log |d theta / d z| is the sum of the blocks' terms:
// log(1 - rho^2) = log sech^2(z), 0, z, and the log gaps. A flat prior on
// theta is then the density exp(log-Jacobian) in z.
//
// The polychoric pair is (Correlation, Increasing Kx - 1, Increasing Ky - 1),
// and every step here is the independence sampler's own arithmetic for it
// (MyMCMC::to_z, from_z, log_jacobian), in the same order, so that a sampler
// moved onto this class keeps its bits.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace polychoric::model {

enum class Constraint { Correlation, Real, Positive, Increasing };

struct Block {
    Constraint constraint = Constraint::Real;
    int size = 1;  // 1 except for Increasing
};

class Parameters {
public:
    Parameters() = default;
    // names.size() must be the sum of the blocks' sizes.
    Parameters(std::vector<std::string> names, std::vector<Block> blocks);

    int size() const { return static_cast<int>(names_.size()); }
    const std::vector<std::string>& names() const { return names_; }
    const std::vector<Block>& blocks() const { return blocks_; }
    // The position of the parameter called name, or -1.
    int index_of(const std::string& name) const;

    // Inside the parameter space: the right size, every value finite, each
    // block's constraint held strictly.
    bool admissible(std::span<const double> theta) const;

    // theta -> z; theta must be admissible.
    std::vector<double> to_z(std::span<const double> theta) const;
    // z -> theta; no value where z maps outside the parameter space in
    // floating point (|rho| rounded to 1, a gap rounded away, a value that is
    // not finite).
    std::optional<std::vector<double>> from_z(std::span<const double> z) const;
    // log |d theta / d z| at z.
    double log_jacobian(std::span<const double> z) const;

    // dz / dtheta at theta, p x p row after row (the delta method's matrix).
    std::vector<double> dz_dtheta(std::span<const double> theta) const;
    // The gradient in z of the log-Jacobian, and the diagonal of its second
    // derivatives (it has no others), at the point theta.
    std::vector<double> log_jacobian_gradient(std::span<const double> theta) const;
    std::vector<double> log_jacobian_curvature(std::span<const double> theta) const;

private:
    std::vector<std::string> names_;
    std::vector<Block> blocks_;
};

// "name[0]", ..., "name[n-1]": the thresholds' names.
std::vector<std::string> indexed_names(const std::string& name, int n);

}  // namespace polychoric::model
