// Writes the bundled questionnaire example: 25 items answered by 2800
// respondents, drawn from a known latent correlation matrix by
// matrix/simulate.hpp (fixed seed: the same bytes every time).
//
//   make_items_example FOLDER    writes FOLDER/items_25.csv and FOLDER/items_25_latent.csv
//   make_items_example FOLDER --items M --respondents N
//                                writes FOLDER/items_MxN.csv (and its latent matrix), a larger
//                                questionnaire of the same design for the benchmarks (M a
//                                multiple of 5)
//
// Five scales of five items (A, C, E, N and 開放), each item loading on its
// scale's factor; the first item of each scale is reverse-keyed (a negative
// loading). The latent correlation of items a and b of scales s and t is
// loading[a] * loading[b] * phi[s][t], with the factor correlations phi
// below; the diagonal is 1 (the rest of each item's variance is its own).
// A larger questionnaire repeats the five scales (A1-A5, C1-C5, ..., then
// A6-A10, ...): scales s and t correlate as phi[s % 5][t % 5], and two scales
// of the same kind 0.3.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

double factor_correlation(int s, int t)
{
    if (s == t) {
        return 1.0;
    }
    return s % 5 == t % 5 ? 0.3 : kPhi[s % 5][t % 5];
}


}  // namespace

int main(int argc, char** argv)
{
    int items = 25;
    int respondents = 2800;
    bool example = true;
    for (int a = 2; a + 1 < argc; a += 2) {
        const std::string opt = argv[a];
        if (opt == "--items") {
            items = std::atoi(argv[a + 1]);
        } else if (opt == "--respondents") {
            respondents = std::atoi(argv[a + 1]);
        } else {
            items = 0;
        }
        example = false;
    }
    if (argc < 2 || argc % 2 != 0 || items < 5 || items % 5 != 0 || respondents < 10) {
        std::fprintf(stderr, "usage: make_items_example FOLDER [--items M --respondents N]\n");
        return 2;
    }
    const std::string folder = argv[1];
    SimulationSettings s;
    s.correlation.assign(static_cast<std::size_t>(items), std::vector<double>(static_cast<std::size_t>(items), 0.0));
    for (int a = 0; a < items; ++a) {
        // Item k of the r-th scale of a kind is named as the kind's (5 r + k)-th
        // item (A1 .. A5, then A6 .. A10) and has the example's categories of item k.
        s.names.push_back(std::string(kScales[(a / 5) % 5]) + std::to_string(a / 25 * 5 + a % 5 + 1));
        s.categories.push_back(kCategories[(a / 5) % 5][a % 5]);
        for (int b = 0; b < items; ++b) {
            s.correlation[static_cast<std::size_t>(a)][static_cast<std::size_t>(b)] =
                a == b ? 1.0 : kLoading[a % 5] * kLoading[b % 5] * factor_correlation(a / 5, b / 5);
        }
    }
    s.respondents = respondents;
    s.missing_rate = 0.02;
    s.seed = example ? 25 : static_cast<std::uint32_t>(items * 100000 + respondents % 100000);
    const std::string stem =
        example ? "items_25" : "items_" + std::to_string(items) + "x" + std::to_string(respondents);
    polychoric::matrix::CsvStyle style;
    style.id_column = true;
    if (!write(folder + "/" + stem + ".csv",
               polychoric::matrix::items_csv(polychoric::matrix::simulate_items(s), style))) {
        std::fprintf(stderr, "make_items_example: cannot write %s/%s.csv\n", folder.c_str(), stem.c_str());
        return 1;
    }

    // The truth to compare matrix.csv with, in its layout.
    std::string latent;
    for (const std::string& name : s.names) {
        latent += "," + name;
    }
    latent += "\n";
    for (int a = 0; a < items; ++a) {
        latent += s.names[static_cast<std::size_t>(a)];
        for (int b = 0; b < items; ++b) {
            char buf[32];
            std::snprintf(buf, sizeof buf, ",%.4g", s.correlation[a][b]);
            latent += buf;
        }
        latent += "\n";
    }
    if (!write(folder + "/" + stem + "_latent.csv", "\xEF\xBB\xBF" + latent)) {
        std::fprintf(stderr, "make_items_example: cannot write %s/%s_latent.csv\n", folder.c_str(), stem.c_str());
        return 1;
    }
    return 0;
}
