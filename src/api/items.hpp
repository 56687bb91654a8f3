// Respondents x items integer codes from memory: the input of a matrix
// (matrix.hpp) and of the SEM statistics (sem.hpp). Plain values only.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace polychoric::api {

struct ItemsInput {
    std::vector<std::string> names;  // one per item, UTF-8, not empty, all different
    int respondents = 0;
    std::vector<int> codes;          // respondents x names.size(), row after row
    std::optional<int> missing;      // the code meaning no answer, if any
    // Continuous columns (an age, a reaction time), by name among names:
    // continuous_values[k] holds continuous[k]'s value of every respondent
    // (NaN: no answer), and its codes are not read. Their pairs with items
    // are polyserial, with each other Pearson, as polychoric-matrix
    // --continuous makes them.
    std::vector<std::string> continuous;
    std::vector<std::vector<double>> continuous_values;
};

}  // namespace polychoric::api
