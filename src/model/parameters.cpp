/*
 * Moves a parameter vector between its constrained form theta and an unconstrained form z, and
 * supplies the derivatives of that map. Each method walks the block list with a running offset and
 * switches on the block's constraint, so one order of blocks fixes the meaning of each position in
 * theta, z, the gradient and the matrix. The methods are const and share only the names and blocks
 * given at construction. from_z checks its own result, whereas to_z and dz_dtheta rely on a theta
 * that admissible would accept.
 */
#include "model/parameters.hpp"

#include <cmath>
#include <cstddef>
#include <utility>

namespace polychoric::model {

namespace {

// log(1 - tanh(u)^2) without the cancellation of 1 - tanh^2 for large |u|.
double log_sech2(double u)
{
    // Uses sech^2(u) = 4 exp(-2a) / (1 + exp(-2a))^2 with a = |u|; the function is even, and a >=
    // 0 keeps exp(-2a) at or below 1. At u = 20, tanh rounds to 1 and the direct form would give
    // log(0), while this gives log 4 - 40, about -38.61.
    const double a = std::fabs(u);
    return std::log(4.0) - 2.0 * a - 2.0 * std::log1p(std::exp(-2.0 * a));
}

std::size_t at(int i) { return static_cast<std::size_t>(i); }

}  // namespace

// size() counts names while the loops step through blocks, so the two totals have to agree or an
// offset would run past the end of a vector.
Parameters::Parameters(std::vector<std::string> names, std::vector<Block> blocks)
    : names_(std::move(names)), blocks_(std::move(blocks))
{}

int Parameters::index_of(const std::string& name) const
{
    for (int i = 0; i < size(); ++i) {
        if (names_[at(i)] == name) {
            return i;
        }
    }
    return -1;
}

bool Parameters::admissible(std::span<const double> theta) const
{
    // The length is tested first because the loop below indexes theta by the blocks without
    // further bounds checks.
    if (static_cast<int>(theta.size()) != size()) {
        return false;
    }
    int i = 0;
    for (const Block& b : blocks_) {
        for (int k = 0; k < b.size; ++k, ++i) {
            const double v = theta[at(i)];
            if (!std::isfinite(v)) {
                return false;
            }
            switch (b.constraint) {
            case Constraint::Correlation:
                if (!(std::fabs(v) < 1.0)) {
                    return false;
                }
                break;
            case Constraint::Positive:
                if (!(v > 0.0)) {
                    return false;
                }
                break;
            case Constraint::Increasing:
                // The first value of a block has no lower neighbour, so it only has to be finite.
                // Equal neighbours are refused: (-0.5, 0.3, 0.3) fails at k = 2, where the gap
                // would be 0 and its log infinite.
                if (k > 0 && !(v > theta[at(i - 1)])) {
                    return false;
                }
                break;
            case Constraint::Real:
                break;
            }
        }
    }
    return true;
}

std::vector<double> Parameters::to_z(std::span<const double> theta) const
{
    std::vector<double> z(theta.size());
    int i = 0;
    for (const Block& b : blocks_) {
        switch (b.constraint) {
        case Constraint::Correlation:
            z[at(i)] = std::atanh(theta[at(i)]);
            break;
        case Constraint::Real:
            z[at(i)] = theta[at(i)];
            break;
        case Constraint::Positive:
            z[at(i)] = std::log(theta[at(i)]);
            break;
        case Constraint::Increasing:
            if (b.size > 0) {
                z[at(i)] = theta[at(i)];
            }
            // Each later value is stored as the log of its gap to the one before: thresholds
            // (-0.5, 0.3, 1.0) become (-0.5, log 0.8, log 0.7), about (-0.5, -0.223, -0.357).
            for (int k = 1; k < b.size; ++k) {
                z[at(i + k)] = std::log(theta[at(i + k)] - theta[at(i + k - 1)]);
            }
            break;
        }
        // The kinds other than Increasing fill only the block's first position, so their size has
        // to be 1 for the offset to leave no gaps.
        i += b.size;
    }
    return z;
}

std::optional<std::vector<double>> Parameters::from_z(std::span<const double> z) const
{
    if (static_cast<int>(z.size()) != size()) {
        return std::nullopt;
    }
    std::vector<double> theta(z.size());
    int i = 0;
    for (const Block& b : blocks_) {
        switch (b.constraint) {
        case Constraint::Correlation:
            // A large |z| is refused here rather than clamped: tanh(20) rounds to exactly 1 in
            // double precision.
            theta[at(i)] = std::tanh(z[at(i)]);
            if (!std::isfinite(z[at(i)]) || !(std::fabs(theta[at(i)]) < 1.0)) {
                return std::nullopt;
            }
            break;
        case Constraint::Real:
            theta[at(i)] = z[at(i)];
            if (!std::isfinite(theta[at(i)])) {
                return std::nullopt;
            }
            break;
        case Constraint::Positive:
            // exp overflows to infinity for z above about 709.8 and underflows to 0 far below
            // zero; both ends fall outside the open range and give no value.
            theta[at(i)] = std::exp(z[at(i)]);
            if (!std::isfinite(theta[at(i)]) || !(theta[at(i)] > 0.0)) {
                return std::nullopt;
            }
            break;
        case Constraint::Increasing:
            if (b.size == 0) {
                break;
            }
            theta[at(i)] = z[at(i)];
            if (!std::isfinite(theta[at(i)])) {
                return std::nullopt;
            }
            for (int k = 1; k < b.size; ++k) {
                const std::size_t j = at(i + k);
                // Builds on the threshold just computed, so k must run upwards. A gap can vanish
                // in the sum: 1.0 + exp(-40) is 1.0 again, and the strict comparison then refuses
                // the point.
                theta[j] = theta[j - 1] + std::exp(z[j]);
                if (!std::isfinite(theta[j]) || !(theta[j] > theta[j - 1])) {
                    return std::nullopt;
                }
            }
            break;
        }
        i += b.size;
    }
    return theta;
}

double Parameters::log_jacobian(std::span<const double> z) const
{
    // Summed term by term in parameter order, starting from the first term
    // itself: the independence sampler's sum for the polychoric pair.
    double s = 0.0;
    // Adding to 0.0 would turn a first term of -0.0 into 0.0; taking the first term as it is
    // avoids that. With no terms the result stays 0.0.
    bool first = true;
    auto add = [&](double term) {
        s = first ? term : s + term;
        first = false;
    };
    int i = 0;
    for (const Block& b : blocks_) {
        switch (b.constraint) {
        case Constraint::Correlation:
            add(log_sech2(z[at(i)]));
            break;
        case Constraint::Positive:
            add(z[at(i)]);
            break;
        case Constraint::Increasing:
            // The block's matrix d theta / d z is lower triangular with diagonal 1, exp(z_2), ...,
            // so its log determinant is the sum of the z values after the first.
            for (int k = 1; k < b.size; ++k) {
                add(z[at(i + k)]);
            }
            break;
        case Constraint::Real:
            break;
        }
        i += b.size;
    }
    return s;
}

std::vector<double> Parameters::dz_dtheta(std::span<const double> theta) const
{
    const std::size_t p = theta.size();
    std::vector<double> J(p * p, 0.0);
    // Row r is a component of z and column c a component of theta; cells that no block sets stay
    // 0, as the blocks do not depend on each other.
    auto cell = [&](int r, int c) -> double& { return J[at(r) * p + at(c)]; };
    int i = 0;
    for (const Block& b : blocks_) {
        switch (b.constraint) {
        case Constraint::Correlation:
            cell(i, i) = 1.0 / (1.0 - theta[at(i)] * theta[at(i)]);
            break;
        case Constraint::Real:
            cell(i, i) = 1.0;
            break;
        case Constraint::Positive:
            cell(i, i) = 1.0 / theta[at(i)];
            break;
        case Constraint::Increasing:
            if (b.size > 0) {
                cell(i, i) = 1.0;
            }
            for (int k = 1; k < b.size; ++k) {
                // Differentiates log(t_k - t_(k-1)) by both of its thresholds. A gap of 0.8 puts
                // 1.25 on the diagonal and -1.25 to its left; a gap of 0 would divide by zero,
                // hence the need for an admissible theta.
                const double gap = theta[at(i + k)] - theta[at(i + k - 1)];
                cell(i + k, i + k) = 1.0 / gap;
                cell(i + k, i + k - 1) = -1.0 / gap;
            }
            break;
        }
        i += b.size;
    }
    return J;
}

std::vector<double> Parameters::log_jacobian_gradient(std::span<const double> theta) const
{
    std::vector<double> g(theta.size(), 0.0);
    int i = 0;
    for (const Block& b : blocks_) {
        switch (b.constraint) {
        case Constraint::Correlation:
            g[at(i)] = -2.0 * theta[at(i)];  // d log sech^2(z) / dz = -2 tanh z
            break;
        case Constraint::Positive:
            g[at(i)] = 1.0;
            break;
        case Constraint::Increasing:
            // Each log gap enters the log-Jacobian as itself, so its slope is 1; the first
            // threshold is not transformed and keeps 0.
            for (int k = 1; k < b.size; ++k) {
                g[at(i + k)] = 1.0;
            }
            break;
        case Constraint::Real:
            break;
        }
        i += b.size;
    }
    return g;
}

std::vector<double> Parameters::log_jacobian_curvature(std::span<const double> theta) const
{
    std::vector<double> c(theta.size(), 0.0);
    int i = 0;
    for (const Block& b : blocks_) {
        // The other kinds contribute terms that are linear in z or absent, so their second
        // derivatives stay at the initial 0.
        if (b.constraint == Constraint::Correlation) {
            c[at(i)] = -(2.0 * (1.0 - theta[at(i)] * theta[at(i)]));  // -2 sech^2 z
        }
        i += b.size;
    }
    return c;
}

std::vector<std::string> indexed_names(const std::string& name, int n)
{
    std::vector<std::string> out;
    // Numbering starts at 0, and n <= 0 gives an empty list.
    for (int k = 0; k < n; ++k) {
        out.push_back(name + "[" + std::to_string(k) + "]");
    }
    return out;
}

}  // namespace polychoric::model
