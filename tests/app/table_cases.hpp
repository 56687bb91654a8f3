// A count table as a test case, and the run input that holds its
// observations (codes from 1, rows then columns), for the tests that sample a
// table's posterior without a data file.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "app/run_result.hpp"

namespace test_tables {

struct TableCase {
    std::string name;
    std::vector<std::vector<int>> counts;
};

inline void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }

inline polychoric::RunResult codes_of(const std::vector<std::vector<int>>& counts)
{
    const int Kx = static_cast<int>(counts.size());
    const int Ky = static_cast<int>(counts[0].size());
    std::vector<int> X, Y;
    for (int k = 0; k < Kx; ++k) {
        for (int h = 0; h < Ky; ++h) {
            for (int n = 0; n < counts[k][h]; ++n) {
                X.push_back(k + 1);
                Y.push_back(h + 1);
            }
        }
    }
    return polychoric::run_input(Kx, Ky, std::move(X), std::move(Y));
}

}  // namespace test_tables
