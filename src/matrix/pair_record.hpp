// The result of one item pair of the correlation matrix, as the outputs need
// it: which items, how much data, what became of the pair, rho's posterior
// summary and the chains' diagnostics, and the maximum-likelihood figures.
//
// Every output of the matrix program (the matrices, pairs.csv, results.json,
// the heatmap, the summary) is written from these records and from the items
// table alone, never from figures computed on the side. A record is also one
// line of text (to_line / from_line) that reads back as the same record, bit
// for bit, so that a record read from a journal or received from another
// process gives the same output bytes as the one computed here.
//
// The line is one JSON object without line ends. The kind is written only
// for a pair that is not polychoric (and read as polychoric when absent), so
// that the lines of an ordinal questionnaire are those they always were. Finite doubles are JSON
// numbers in the shortest form that reads back as the same double (what
// nlohmann::json writes; its reader is strtod); NaN and the infinities, which
// JSON has no numbers for, are the strings "nan", "inf" and "-inf". Texts are
// UTF-8 as JSON escapes them; bytes that are not UTF-8 are replaced (the
// items reader hands out UTF-8 only).
#pragma once

#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace polychoric::matrix {

enum class PairStatus {
    Done,     // sampled (and the ML fitted, unless turned off)
    Skipped,  // too few respondents answered both items: never run
    Refused,  // the pair's data cannot be modelled (one code only, say), or its run failed: reason says why
};

// "done", "skipped", "refused"; and back (std::invalid_argument for any other text).
const char* pair_status_name(PairStatus s);
PairStatus pair_status_from_name(std::string_view name);

// The sampler of a pair whose run computed no posterior (RunSettings::mcmc
// off): its posterior figures are NaN, and it passes no rule.
inline constexpr const char* kNoPosterior = "none";

inline constexpr const char* kKindPolychoric = "polychoric";

struct PairRecord {
    static constexpr double kNA = std::numeric_limits<double>::quiet_NaN();

    int index = 0;  // position in the pair list
    // The pair's model (model::kind_name): "polychoric" for two ordinal
    // items, "polyserial" for a continuous column and an item, "pearson" for
    // two continuous columns. A continuous side has K 0 and no codes; the
    // model's own parameter names ("mean_x", "sd_x", "Cy[0]") name its
    // worst figures, x being the continuous column of a polyserial pair.
    std::string kind = kKindPolychoric;
    int i = 0;      // item positions in the items table, i < j
    int j = 0;
    std::string x_name;  // item i's name
    std::string y_name;  // item j's name
    int N = 0;           // respondents who answered both
    int Kx = 0;          // categories of each item among them (0 when not built)
    int Ky = 0;
    std::vector<int> x_codes;  // x_codes[k - 1]: the item's code of the pair's category k
    std::vector<int> y_codes;
    PairStatus status = PairStatus::Skipped;
    std::string reason;               // why a pair was skipped or refused; empty when done
    std::vector<std::string> notes;   // what was done with the pair's categories

    // rho's posterior: summaries of the pooled draws, diagnostics of the chains.
    double mean = kNA;
    double median = kNA;
    double sd = kNA;
    double q025 = kNA;  // central 95% interval
    double q975 = kNA;
    double rhat = kNA;
    double ess_bulk = kNA;
    double ess_tail = kNA;
    // Over rho and every threshold: the largest R-hat and the smallest ESS
    // (bulk or tail), with the parameter's name ("rho", "Cx[2]"); a value not
    // available counts as the worst.
    double worst_rhat = kNA;
    std::string worst_rhat_name;
    double min_ess = kNA;
    std::string min_ess_name;
    bool converged = false;  // every parameter passes the rule (diagnostics_pass)
    bool tuning_settled = false;  // the adaptive stage reached the acceptance band
    // How the chains moved ("walk", "independence"; kNoPosterior when none ran), where the independence
    // sampler's proposal came from or why the walk ran instead, the kept draws
    // per chain (extensions included), and the acceptance rates over all
    // chains: of whole-vector proposals (NaN for the walk) and of walk moves,
    // averaged over the parameters.
    std::string sampler;
    std::string sampler_note;
    int chain_length = 0;
    double acceptance_independence = kNA;
    double acceptance_walk = kNA;

    // Maximum likelihood (ml/polychoric_ml.hpp). ml_status is empty when the
    // ML was not asked for; NaN where a figure is not available.
    std::string ml_status;   // "converged", "boundary", "not converged", "invalid"
    std::string ml_message;
    double ml_rho = kNA;
    double ml_se = kNA;
    double G2 = kNA;
    double X2 = kNA;
    int df = 0;         // 0: no test (a 2x2 table, or no converged estimate)
    double p_G2 = kNA;
    double p_X2 = kNA;
    double twostep_rho = kNA;
    double twostep_se = kNA;

    // One line each, for the user: chains that may not agree, an adaptive
    // stage that did not settle, an ML estimate that is not available.
    std::vector<std::string> warnings;

    // A done pair whose chains ran (not one of an ML-only run).
    bool has_posterior() const { return status == PairStatus::Done && sampler != kNoPosterior; }
};

std::string to_line(const PairRecord& r);

// std::invalid_argument for a line that is not a record (names the field).
PairRecord from_line(std::string_view line);

// Field by field, doubles compared bit for bit (NaN equals NaN, 0 and -0 differ).
bool identical(const PairRecord& a, const PairRecord& b);

}  // namespace polychoric::matrix
