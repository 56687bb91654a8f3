// One pair of ordinal variables from memory: a Kx x Ky table of counts, or the
// two variables' codes. The same computation as polychoric-cli on a data file
// of the same codes (the same bits, with the same cell method and sampler).
//
//   polychoric::api::Settings s;                 // closed-form cells, independence sampler
//   polychoric::api::CancelFlag stop;            // stop.cancel() from any thread
//   auto r = polychoric::api::run_pair(
//       polychoric::api::PairInput::from_table(3, 3, {20, 5, 1, 6, 30, 7, 1, 4, 26}), s,
//       [](const polychoric::api::Progress& p) { /* on this thread */ }, stop);
//   double median = r.parameters[0].median;
#pragma once

#include <string>
#include <vector>

#include "api/cancel.hpp"
#include "api/errors.hpp"
#include "api/progress.hpp"
#include "api/results.hpp"
#include "api/settings.hpp"

namespace polychoric::api {

// The observations as codes 1..Kx and 1..Ky, in order. Checked by run_pair:
// both categories' counts from 2 to 50, codes in range, equal lengths, at
// least two different codes of each variable, and the lowest and the highest
// category of each observed (their thresholds have no bound otherwise).
struct PairInput {
    int Kx = 0;
    int Ky = 0;
    std::vector<int> x;
    std::vector<int> y;

    static PairInput from_codes(int Kx, int Ky, std::vector<int> x, std::vector<int> y);
    // counts[k * Ky + h]: observations of category k + 1 of x and h + 1 of y.
    // They become codes row after row (cell (1,1)'s observations first), the
    // order the correlation that starts the walk is summed in.
    static PairInput from_table(int Kx, int Ky, const std::vector<long long>& counts);
};

// Throws InputError for input that cannot be analysed (where() names "x" or
// "y"), Cancelled, InternalError, std::bad_alloc, or what progress throws.
PairResult run_pair(const PairInput& input, const Settings& settings = {}, const ProgressCallback& progress = {},
                    const CancelFlag& cancel = {});

// What polychoric-cli's files say of a pair beside its result: where the
// data came from, and what the front end drew of the posterior.
struct PairSource {
    std::string file;    // the data file, as the document names it
    std::string report;  // the report beside it
    std::string x_name = "x";
    std::string y_name = "y";
    // The reader's findings, listed before the run's warnings; then the
    // drawings left out, after them.
    std::vector<std::string> input_warnings;
    std::vector<std::string> drawing_warnings;
    struct Drawing {
        double bandwidth = kNA;
        double mode = kNA;
    };
    std::vector<Drawing> drawings;
};

// polychoric-cli's --json document and --draws file of the result, the same
// bytes as the program's.
std::string pair_json(const PairResult& result, const PairSource& source);
std::string draws_csv(const PairResult& result);

}  // namespace polychoric::api
