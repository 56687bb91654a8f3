/*
 * Keeps a chain's draws in a matrix with spare rows at the end, and copies one parameter's draws
 * out by chain or pooled. keep fills row n_ and then advances n_; rows from n_ on are unset room.
 */
#include "posterior/draws.hpp"

#include <algorithm>
#include <cstddef>

namespace polychoric {

ChainDraws::ChainDraws(int parameters) : room_(0, parameters) {}

void ChainDraws::keep(std::span<const double> theta)
{
    if (n_ == room_.rows()) {
        // The floor of 64 gets an empty matrix started, since doubling 0 stays 0.
        room_.conservativeResize(std::max<Eigen::Index>(64, 2 * room_.rows()), Eigen::NoChange);
    }
    for (Eigen::Index p = 0; p < room_.cols(); ++p) {
        room_(n_, p) = theta[static_cast<std::size_t>(p)];
    }
    ++n_;
}

void ChainDraws::reserve(int iterations)
{
    // Grows only, so a smaller figure cannot cut off kept rows.
    if (iterations > room_.rows()) {
        room_.conservativeResize(iterations, Eigen::NoChange);
    }
}

std::vector<double> ChainDraws::parameter(int p) const
{
    const auto column = room_.col(p).head(n_);
    return std::vector<double>(column.begin(), column.end());
}

bool operator==(const ChainDraws& a, const ChainDraws& b)
{
    // Sizes go first because Eigen compares only matrices of equal dimensions.
    return a.parameters() == b.parameters() && a.iterations() == b.iterations() && a.matrix() == b.matrix();
}

Chains Draws::parameter(int p) const
{
    Chains out;
    out.reserve(chains.size());
    for (const ChainDraws& c : chains) {
        out.push_back(c.parameter(p));
    }
    return out;
}

std::vector<double> Draws::pooled(int p) const
{
    std::vector<double> out;
    out.reserve(chains.size() * static_cast<std::size_t>(iterations()));
    for (const ChainDraws& c : chains) {
        const auto column = c.matrix().col(p);
        out.insert(out.end(), column.begin(), column.end());
    }
    return out;
}

}  // namespace polychoric
