#include "app/run_result.hpp"

namespace polychoric {

namespace {

// The draws of one parameter, chain by chain: -1 is rho, then Cx[0..], Cy[0..].
Chains chains_of(const RunResult& r, int parameter)
{
    Chains c;
    for (const ChainDraws& d : r.chains) {
        if (parameter < 0) {
            c.push_back(d.rho);
        } else if (parameter < r.Kx - 1) {
            c.push_back(d.Cx[parameter]);
        } else {
            c.push_back(d.Cy[parameter - (r.Kx - 1)]);
        }
    }
    return c;
}

}  // namespace

std::vector<ParameterDiagnostics> run_diagnostics(const RunResult& r)
{
    std::vector<ParameterDiagnostics> out;
    const int parameters = 1 + (r.Kx - 1) + (r.Ky - 1);
    for (int p = -1; p < parameters - 1; ++p) {
        out.push_back({r.summaries[static_cast<std::size_t>(p + 1)].name, diagnose(chains_of(r, p))});
    }
    return out;
}

}  // namespace polychoric
