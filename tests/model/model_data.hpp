// The model tests' data: columns of the CSV files in tests/data/model/ and
// their reference values.
#pragma once

#include <cmath>
#include <fstream>
#include <limits>
#include <algorithm>
#include <map>
#include <random>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "ml/polychoric_ml.hpp"

namespace model_data {

// A table simulated from a latent normal pair, evenly cut.
inline polychoric::ml::Table simulated_table(int Kx, int Ky, double rho, int N, unsigned seed)
{
    std::mt19937_64 gen(seed);
    std::normal_distribution<double> z;
    polychoric::ml::Table t{Kx, Ky, std::vector<int>(static_cast<std::size_t>(Kx * Ky), 0)};
    for (int i = 0; i < N; ++i) {
        const double a = z(gen);
        const double b = rho * a + std::sqrt(1.0 - rho * rho) * z(gen);
        const int x = std::min(std::max(static_cast<int>((a + 2.0) / 4.0 * Kx), 0), Kx - 1);
        const int y = std::min(std::max(static_cast<int>((b + 2.0) / 4.0 * Ky), 0), Ky - 1);
        ++t.counts[static_cast<std::size_t>(x * Ky + y)];
    }
    return t;
}

inline std::string path(const std::string& name) { return std::string(POLYCHORIC_TEST_DATA) + "/model/" + name; }

inline nlohmann::json read_json(const std::string& name)
{
    std::ifstream in(path(name));
    return nlohmann::json::parse(in);
}

// Every column of a CSV file with a header row, by name; an empty field is NaN.
inline std::map<std::string, std::vector<double>> read_columns(const std::string& name)
{
    std::ifstream in(path(name));
    std::string line;
    std::vector<std::string> names;
    std::map<std::string, std::vector<double>> out;
    auto fields = [](const std::string& l) {
        std::vector<std::string> f;
        std::stringstream ss(l);
        std::string v;
        while (std::getline(ss, v, ',')) {
            if (!v.empty() && v.back() == '\r') {
                v.pop_back();
            }
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
                v = v.substr(1, v.size() - 2);
            }
            f.push_back(v);
        }
        if (!l.empty() && l.back() == ',') {
            f.push_back("");
        }
        return f;
    };
    if (std::getline(in, line)) {
        names = fields(line);
    }
    while (std::getline(in, line)) {
        const std::vector<std::string> f = fields(line);
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::string v = i < f.size() ? f[i] : "";
            out[names[i]].push_back(v.empty() || v == "NA" ? std::numeric_limits<double>::quiet_NaN() : std::stod(v));
        }
    }
    return out;
}

// A column of codes (NaN as 0, which no item uses).
inline std::vector<int> codes(const std::vector<double>& v)
{
    std::vector<int> c;
    for (double x : v) {
        c.push_back(std::isnan(x) ? 0 : static_cast<int>(x));
    }
    return c;
}

// The gradient of f at theta by central differences, steps of 1e-6 relative.
template <class F>
std::vector<double> central_gradient(F f, const std::vector<double>& theta)
{
    std::vector<double> g;
    for (std::size_t i = 0; i < theta.size(); ++i) {
        const double h = 1e-6 * std::fmax(1.0, std::fabs(theta[i]));
        std::vector<double> up = theta;
        std::vector<double> down = theta;
        up[i] += h;
        down[i] -= h;
        g.push_back((f(up) - f(down)) / (2.0 * h));
    }
    return g;
}

}  // namespace model_data
