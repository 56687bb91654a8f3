// Count tables as data files in the layout of examples/README.md, for the
// tests that run an analysis from a file: "/ counts", "Kx Ky", "/ names",
// "No <x> <y>", "/ data", one line "<No> <x> <y>" per observation (categories
// from 1), "/ end"; CR LF line ends, as the original program's files have.
// Standard library only, so that the window tests can use it too.
#pragma once

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace test_files {

// counts[k][h]: the observations in row category k + 1 and column category h + 1.
using CountTable = std::vector<std::vector<int>>;

// The observations in the order given, numbered from 1.
inline std::string data_file_text(int Kx, int Ky, const std::vector<std::pair<int, int>>& observations,
                                  const std::string& x_name = "A", const std::string& y_name = "B")
{
    std::string text = "/ counts\r\n" + std::to_string(Kx) + " " + std::to_string(Ky) + "\r\n/ names\r\nNo " + x_name +
                       " " + y_name + "\r\n/ data\r\n";
    int i = 1;
    for (const auto& [x, y] : observations) {
        text += std::to_string(i++) + " " + std::to_string(x) + " " + std::to_string(y) + "\r\n";
    }
    return text + "/ end\r\n";
}

// The observations cell by cell, row after row.
inline std::string table_file_text(const CountTable& counts, const std::string& x_name = "A",
                                   const std::string& y_name = "B")
{
    std::vector<std::pair<int, int>> observations;
    const int Kx = static_cast<int>(counts.size());
    const int Ky = Kx > 0 ? static_cast<int>(counts[0].size()) : 0;
    for (int k = 0; k < Kx; ++k) {
        for (int h = 0; h < Ky; ++h) {
            for (int n = 0; n < counts[k][h]; ++n) {
                observations.emplace_back(k + 1, h + 1);
            }
        }
    }
    return data_file_text(Kx, Ky, observations, x_name, y_name);
}

// A 3 x 3 table of 64 observations with a clear positive association.
inline const CountTable kSmallTable = {{12, 5, 2}, {6, 11, 7}, {1, 6, 14}};

// 90 on the diagonal of a 5 x 5 table, 5 beside it, 0 elsewhere; mirrored:
// its columns in reverse order (the anti-diagonal). The fitted far corners
// have probability 0 in doubles.
inline CountTable near_diagonal_table(bool mirrored)
{
    CountTable t(5, std::vector<int>(5, 0));
    for (int k = 0; k < 5; ++k) {
        for (int h = 0; h < 5; ++h) {
            t[k][mirrored ? 4 - h : h] = k == h ? 90 : (std::abs(k - h) == 1 ? 5 : 0);
        }
    }
    return t;
}

}  // namespace test_files
