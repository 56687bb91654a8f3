#include "parallel/test_faults.hpp"

#include <atomic>

namespace polychoric::parallel {

namespace {

constexpr int kSites = 3;

// Events left before the fault at each site; -1: not armed.
std::atomic<int> g_countdown[kSites] = {-1, -1, -1};

std::atomic<int>& countdown(FaultSite site) { return g_countdown[static_cast<int>(site)]; }

}  // namespace

void inject_fault(FaultSite site, int skip) { countdown(site).store(skip < 0 ? 0 : skip); }

void clear_faults()
{
    for (std::atomic<int>& c : g_countdown) {
        c.store(-1);
    }
}

bool fault_due(FaultSite site)
{
    std::atomic<int>& c = countdown(site);
    int left = c.load(std::memory_order_relaxed);
    // Several threads may pass at once: exactly one of them takes the fault.
    while (left >= 0) {
        if (c.compare_exchange_weak(left, left - 1)) {
            return left == 0;
        }
    }
    return false;
}

}  // namespace polychoric::parallel
