// Settings that keep a test's run of the library to a moment.
#pragma once

#include "api/settings.hpp"

namespace test_api {

inline polychoric::api::Settings small_settings()
{
    polychoric::api::Settings s;
    s.iterations = 300;
    s.adaptive_iterations = 200;
    s.burn_in = 100;
    return s;
}

}  // namespace test_api
