#include "app/tuning.hpp"

namespace polychoric {

double scale_sgm(double acpt_r, int& ck)
{
    if (acpt_r > 0.5) {
        ck += 1;
        return (acpt_r - 0.5) * 9.0 * 2.0 + 1.0;
    }
    if (acpt_r < 0.3) {
        ck += 1;
        return 1.0 / ((0.3 - acpt_r) * 9.0 / 0.3 + 1.0);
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
        c[k] = (k * 3.0) / (K - 2.0) - 1.5;
    }
    return c;
}

}  // namespace polychoric
