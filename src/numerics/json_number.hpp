// A double for the JSON outputs. Header only: the libraries that write JSON
// link nlohmann_json, the numerics library does not need it.
#pragma once

#include <cmath>
#include <nlohmann/json.hpp>

namespace cmmn {

// The number, or null when it is NaN or infinite (not available): JSON has no
// text for either, and a reader should see a missing value, not a string.
inline nlohmann::json number_or_null(double v)
{
    if (!std::isfinite(v)) {
        return nullptr;
    }
    return v;
}

}  // namespace cmmn
