// Writes the bundled questionnaire example: 25 items answered by 2800
// respondents, drawn from a known latent correlation matrix by
// matrix/simulate.hpp (fixed seed: the same bytes every time).
//
//   make_items_example FOLDER    writes FOLDER/items_25.csv and FOLDER/items_25_latent.csv
//
// Five scales of five items (A, C, E, N and 開放), each item loading on its
// scale's factor; the first item of each scale is reverse-keyed (a negative
// loading). The latent correlation of items a and b of scales s and t is
// loading[a] * loading[b] * phi[s][t], with the factor correlations phi
// below; the diagonal is 1 (the rest of each item's variance is its own).
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "matrix/simulate.hpp"

namespace {

using polychoric::matrix::SimulationSettings;

const char* const kScales[5] = {"A", "C", "E", "N", "開放"};
const double kPhi[5][5] = {{1.0, 0.2, 0.3, -0.2, 0.15},
                           {0.2, 1.0, 0.15, -0.25, 0.1},
                           {0.3, 0.15, 1.0, -0.2, 0.25},
                           {-0.2, -0.25, -0.2, 1.0, -0.1},
                           {0.15, 0.1, 0.25, -0.1, 1.0}};
const double kLoading[5] = {-0.55, 0.7, 0.75, 0.6, 0.65};
// Categories per item, scale by scale: 2 to 7.
const int kCategories[5][5] = {{6, 6, 6, 6, 6}, {5, 5, 5, 5, 5}, {7, 7, 7, 7, 7}, {4, 4, 4, 4, 4}, {2, 3, 4, 5, 6}};

bool write(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_items_example FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    SimulationSettings s;
    s.correlation.assign(25, std::vector<double>(25, 0.0));
    for (int a = 0; a < 25; ++a) {
        s.names.push_back(std::string(kScales[a / 5]) + std::to_string(a % 5 + 1));
        s.categories.push_back(kCategories[a / 5][a % 5]);
        for (int b = 0; b < 25; ++b) {
            s.correlation[a][b] = a == b ? 1.0 : kLoading[a % 5] * kLoading[b % 5] * kPhi[a / 5][b / 5];
        }
    }
    s.respondents = 2800;
    s.missing_rate = 0.02;
    s.seed = 25;
    polychoric::matrix::CsvStyle style;
    style.id_column = true;
    if (!write(folder + "/items_25.csv", polychoric::matrix::items_csv(polychoric::matrix::simulate_items(s), style))) {
        std::fprintf(stderr, "make_items_example: cannot write %s/items_25.csv\n", folder.c_str());
        return 1;
    }

    // The truth to compare matrix.csv with, in its layout.
    std::string latent;
    for (const std::string& name : s.names) {
        latent += "," + name;
    }
    latent += "\n";
    for (int a = 0; a < 25; ++a) {
        latent += s.names[static_cast<std::size_t>(a)];
        for (int b = 0; b < 25; ++b) {
            char buf[32];
            std::snprintf(buf, sizeof buf, ",%.4g", s.correlation[a][b]);
            latent += buf;
        }
        latent += "\n";
    }
    if (!write(folder + "/items_25_latent.csv", "\xEF\xBB\xBF" + latent)) {
        std::fprintf(stderr, "make_items_example: cannot write %s/items_25_latent.csv\n", folder.c_str());
        return 1;
    }
    return 0;
}
