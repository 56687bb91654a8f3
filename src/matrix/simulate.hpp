// Questionnaire answers drawn from the model the correlation-matrix program
// fits: each respondent has a latent multivariate normal vector with a given
// correlation matrix; item j's answer is the category its latent value falls
// in, cut by item j's increasing thresholds (Olsson, U. (1979). Maximum
// likelihood estimation of the polychoric correlation coefficient.
// Psychometrika 44(4), 443-460, for the bivariate case). Some answers are then
// set missing completely at random.
//
// Deterministic: the same settings give the same answers, bit for bit, on
// every machine. Respondent after respondent, the latent vector is L z with L
// the Cholesky factor of the correlation matrix and z item-many standard
// normals (RNP2to191::normal, one call each), followed by item-many uniforms
// that decide which answers are missing; the uniforms are drawn whatever the
// missing rate, so the same seed gives the same complete answers at every rate.
//
// Seeds name streams of the project's MRG32k3a generator: seed s starts
// (2^27 + s) blocks of 2^100 steps from the fixed initial state, far from the
// sampler's streams (blocks 0 to 4) and from small pair-numbered blocks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace polychoric::matrix {

struct SimulationSettings {
    // Item-by-item latent correlations: symmetric, ones on the diagonal,
    // positive definite.
    std::vector<std::vector<double>> correlation;
    std::vector<int> categories;  // per item, 2 to 50
    // Per item, categories - 1 increasing cut points; empty: categories of
    // equal probability (cut points at Phi^-1(k / K)).
    std::vector<std::vector<double>> thresholds;
    int respondents = 0;
    double missing_rate = 0.0;  // each answer is missing with this probability, independently
    std::uint32_t seed = 0;
    std::vector<std::string> names;  // item names; empty: I1, I2, ...
};

struct SimulatedItems {
    std::vector<std::string> names;
    std::vector<std::vector<double>> thresholds;  // as used
    std::vector<std::vector<int>> codes;          // codes[item][respondent]: 1..K, 0 when missing
};

// std::invalid_argument for settings that do not fit together.
SimulatedItems simulate_items(const SimulationSettings& settings);

struct CsvStyle {
    char separator = ',';
    std::string missing = "";  // what a missing answer is written as ("" or "NA")
    bool id_column = false;    // a first column "id" numbering the respondents 1..N
};

// The answers as a table file: a header line of names (quoted as RFC 4180 says
// when they hold the separator, a quote, a line end or outer blanks), then one
// line per respondent, each ended by LF. UTF-8 without a byte-order mark.
std::string items_csv(const SimulatedItems& items, const CsvStyle& style = {});

// Lower-triangular L with L L^T = a (cmmn::cholesky_in_place).
// std::invalid_argument when a is not square, not symmetric or not positive
// definite.
std::vector<std::vector<double>> cholesky(const std::vector<std::vector<double>>& a);

}  // namespace polychoric::matrix
