/*
 * Pure arithmetic except for the caller's counter ck, which is only added to, never reset here.
 */
#include "app/tuning.hpp"

#include "posterior/policy.hpp"

namespace polychoric {

double scale_sgm(double acpt_r, int& ck)
{
    if (acpt_r > kAcceptanceHigh) {
        ck += 1;
        return (acpt_r - kAcceptanceHigh) * 9.0 * 2.0 + 1.0;
    }
    if (acpt_r < kAcceptanceLow) {
        ck += 1;
        // At rate 0 this is 1/(9 + 1) = 0.1.
        return 1.0 / ((kAcceptanceLow - acpt_r) * 9.0 / kAcceptanceLow + 1.0);
    }
    return 1.0;
}

std::vector<double> starting_thresholds(int K)
{
    if (K < 3) {
        return {0.0};
    }
    std::vector<double> c(static_cast<std::size_t>(K - 1));
    for (int k = 0; k <= K - 2; ++k) {
        // K = 5 gives -1.5, -0.5, 0.5, 1.5.
        c[k] = (k * 3.0) / (K - 2.0) - 1.5;
    }
    return c;
}

}  // namespace polychoric
