// The adaptive stage's rules: where the chains start and how a proposal
// scale follows its acceptance rate toward the band [kAcceptanceLow,
// kAcceptanceHigh] (policy.hpp).
#pragma once

#include <vector>

namespace polychoric {

// The scale factor for an acceptance rate, counting rates outside the band in ck.
double scale_sgm(double acpt_r, int& ck);

// Thresholds spread evenly over [-1.5, 1.5]; a single 0.0 for two categories.
std::vector<double> starting_thresholds(int K);

}  // namespace polychoric
