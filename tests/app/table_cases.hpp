// A count table as a test case, and the run input that holds its
// observations (codes from 1, rows then columns), for the tests that sample a
// table's posterior without a data file.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "app/run_result.hpp"
#include "numerics/sort_correlation.hpp"

namespace test_tables {

struct TableCase {
    std::string name;
    std::vector<std::vector<int>> counts;
};

inline void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }

inline polychoric::RunResult codes_of(const std::vector<std::vector<int>>& counts)
{
    polychoric::RunResult r;
    r.Kx = static_cast<int>(counts.size());
    r.Ky = static_cast<int>(counts[0].size());
    for (int k = 0; k < r.Kx; ++k) {
        for (int h = 0; h < r.Ky; ++h) {
            for (int n = 0; n < counts[k][h]; ++n) {
                r.X.push_back(k + 1);
                r.Y.push_back(h + 1);
            }
        }
    }
    r.N = static_cast<int>(r.X.size());
    r.correlation = cmmn::CalcCor(r.X.data(), r.Y.data(), r.N);
    return r;
}

}  // namespace test_tables
