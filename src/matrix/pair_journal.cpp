/*
 * Turns a run's settings into the text its fingerprint is taken over, and turns a journal's
 * recovered lines back into the records a resumed run need not compute. The fingerprint side joins
 * the items file's bytes with the settings text and hands both to journal_fingerprint. The reading
 * side parses each payload with from_line, checks it against the pair list and the table, and
 * files it under its pair's index, in the shape run_matrix takes as done.
 */
#include "matrix/pair_journal.hpp"

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "mcmc/independence_sampler.hpp"

namespace polychoric::matrix {

// The text must come out the same for the same settings, so a key, the order of the lines or a
// number's format cannot change without changing the fingerprint's input for every existing
// journal.
std::string matrix_settings_text(const std::string& items_file, const TableOptions& options,
                                 const MatrixSettings& settings, std::string_view version)
{
    const RunSettings& run = settings.run;
    std::string text = "program=polychoric-matrix " + std::string(version) + "\n";
    text += "extension=" + std::filesystem::path(items_file).extension().string() + "\n";
    text += "items=" + options.items + "\n";
    text += "id_column=" + options.id_column + "\n";
    text += "missing=";
    // The comma goes before each code but the first: -1 and 99 give "missing=-1,99", and no codes
    // leave "missing=".
    for (std::size_t k = 0; k < options.missing_codes.size(); ++k) {
        text += (k ? "," : "") + std::to_string(options.missing_codes[k]);
    }
    // The leading line end closes the missing line. The separator goes in as its character number,
    // so a tab reads "separator=9".
    text += "\nseparator=" + std::to_string(static_cast<int>(options.separator)) + "\n";
    // Only when named: journals of runs that named none stay valid.
    if (!options.continuous.empty()) {
        text += "continuous=";
        for (std::size_t k = 0; k < options.continuous.size(); ++k) {
            text += (k ? "," : "") + csv_field(options.continuous[k]);
        }
        text += "\n";
    }
    if (options.encoding) {
        text += "encoding=" + std::string(io::encoding_label(*options.encoding)) + "\n";
    }
    char scale[40];
    // Seventeen significant digits tell any two doubles apart, where std::to_string's six decimals
    // would turn 1e-7 into 0.000000.
    std::snprintf(scale, sizeof scale, "%.17g", run.initial_scale);
    text += "adaptive_iterations=" + std::to_string(run.adaptive_iterations) + "\n";
    text += "main_iterations=" + std::to_string(run.main_iterations) + "\n";
    text += "chains=" + std::to_string(run.chains) + "\n";
    text += "max_adaptive_trials=" + std::to_string(run.max_adaptive_trials) + "\n";
    text += "initial_scale=" + std::string(scale) + "\n";
    text += "bandwidth=" + run.default_bandwidth + "\n";
    text += "plain=" + std::to_string(run.plain ? 1 : 0) + "\n";
    text += "cells=" + std::string(cmmn::cell_method_name(run.cells)) + "\n";
    text += "sampler=" + std::string(MyMCMC::sampler_name(run.sampler)) + "\n";
    text += "ml=" + std::to_string(run.ml ? 1 : 0) + "\n";
    char precision[40];
    std::snprintf(precision, sizeof precision, "%.17g", run.precision);
    text += "precision=" + std::string(precision) + "\n";
    // Only when off: journals of runs with chains stay valid.
    if (!run.mcmc) {
        text += "mcmc=0\n";
    }
    return text;
}

std::string matrix_fingerprint(std::string_view items_bytes, const std::string& items_file, const TableOptions& options,
                               const MatrixSettings& settings, std::string_view version)
{
    return journal_fingerprint(items_bytes, matrix_settings_text(items_file, options, settings, version));
}

std::vector<std::optional<PairRecord>> journal_records(const Journal& journal, const ItemsTable& table,
                                                       const PairList& pairs)
{
    std::vector<std::optional<PairRecord>> done(pairs.pairs.size());
    for (const JournalRecord& kept : journal.recovered()) {
        const std::string where = "the journal " + journal.path() + ", pair " + std::to_string(kept.index);
        // Has to come before the index is used on the pair list: with 10 pairs, 9 is the last
        // index let through.
        if (kept.index >= static_cast<std::int64_t>(pairs.pairs.size())) {
            throw JournalError(where + ": there are only " + std::to_string(pairs.pairs.size()) +
                               " pairs; remove the journal to start again");
        }
        PairRecord record;
        try {
            record = from_line(kept.payload);
        } catch (const std::exception& e) {
            throw JournalError(where + ": the record does not read (" + e.what() +
                               "); remove the journal to start again");
        }
        const ItemPair& pair = pairs.pairs[static_cast<std::size_t>(kept.index)];
        // The journal's index chose the pair; the record's own index, positions and names must
        // agree with it.
        if (record.index != pair.index || record.i != pair.i || record.j != pair.j ||
            record.x_name != table.items[static_cast<std::size_t>(pair.i)].name ||
            record.y_name != table.items[static_cast<std::size_t>(pair.j)].name) {
            throw JournalError(where + ": the record is of another pair; remove the journal to start again");
        }
        // If an index occurs twice, the later record replaces the earlier one; a pair without a
        // record keeps an empty slot.
        done[static_cast<std::size_t>(kept.index)] = std::move(record);
    }
    return done;
}

}  // namespace polychoric::matrix
