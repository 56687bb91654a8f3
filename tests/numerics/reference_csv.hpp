// Rows of a reference file of tests/data/ (bvn/, accuracy/): numbers separated
// by commas, "inf" and "-inf" allowed, one header line; a row of another
// length than `columns` is left out.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

inline std::vector<std::vector<double>> read_reference_csv(const std::string& path, std::size_t columns)
{
    std::ifstream in(std::string(POLYCHORIC_TEST_DATA "/") + path);
    std::vector<std::vector<double>> rows;
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::vector<double> row;
        std::stringstream ss(line);
        std::string cell;
        while (std::getline(ss, cell, ',')) {
            row.push_back(std::strtod(cell.c_str(), nullptr));
        }
        if (row.size() == columns) {
            rows.push_back(row);
        }
    }
    return rows;
}
