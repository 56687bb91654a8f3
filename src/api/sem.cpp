/*
 * Checks a table of item codes, computes its SEM statistics on a worker thread and lays them out
 * as the flat vectors of SemResult. Settings and items are checked on the calling thread before
 * the pump starts; problems that only the computation can find come back in its result and are
 * thrown as one InputError. Nothing is copied into the result until both checks have passed.
 */
#include "api/sem.hpp"

#include <thread>

#include "api/detail/items_table.hpp"
#include "api/detail/pump.hpp"
#include "io/text_codec.hpp"
#include "sem/sem_statistics.hpp"

namespace polychoric::api {

namespace {

// Every item must take part: a binding hands the result to an SEM program,
// which has no use for a matrix with holes.
void check_items(const matrix::ItemsTable& table)
{
    for (std::size_t j = 0; j < table.items.size(); ++j) {
        const matrix::Item& item = table.items[j];
        if (!item.usable()) {
            // The item's position counts from 1 in the message and in the place alike. Only the
            // message takes the name through printable(); the place carries it as it was given.
            throw InputError("item " + std::to_string(j + 1) + " (\"" + io::printable(item.name) + "\"): " +
                                 item.skipped + "; the SEM statistics need at least 2 categories of every item: "
                                                "leave it out",
                             InputError::Where{"", 0, static_cast<int>(j + 1), item.name, 0});
        }
    }
}

// Negative requests never get here, as run_sem refuses them first. hardware_concurrency() may
// return 0 when the number of cores is unknown, which becomes one thread.
int threads_for(int requested)
{
    if (requested > 0) {
        return requested;
    }
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : static_cast<int>(cores);
}

}  // namespace

SemResult run_sem(const ItemsInput& input, const SemSettings& settings, const ProgressCallback& progress,
                  const CancelFlag& cancel)
{
    if (settings.threads < 0) {
        throw InputError("the settings ask for " + std::to_string(settings.threads) +
                         " threads; expected 0 (one per core) or more");
    }
    const matrix::ItemsTable table = detail::items_table(input);
    check_items(table);
    // A cancel made before this point is answered without starting a thread.
    if (cancel.cancelled()) {
        throw Cancelled();
    }
    // Written by the worker and read only after pump.run has joined it, so it needs no lock. If
    // the work throws, run throws and the lines below are not reached.
    sem::SemStatistics st;
    detail::Pump pump(progress, cancel);
    pump.run([&]() {
        sem::SemOptions options;
        options.threads = threads_for(settings.threads);
        options.stop = &pump.stop();
        st = sem::sem_statistics(table, options);
    });
    // The first problem is given in full and the others are counted: three problems end in "(and 2
    // more such problems)".
    if (!st.problems.empty()) {
        const std::size_t more = st.problems.size() - 1;
        throw InputError(st.problems.front() +
                         (more > 0 ? " (and " + std::to_string(more) + " more such problem" + (more > 1 ? "s" : "") +
                                         ")"
                                   : std::string()) +
                         "; an SEM program needs a value for every item and pair: leave that item, or one of that "
                         "pair's items, out");
    }
    SemResult out;
    out.N = st.N;
    out.empty = st.empty;
    for (const sem::SemItem& item : st.items) {
        out.items.push_back(item.name);
    }
    // The first T estimates and names are the thresholds; the correlations follow them.
    const std::size_t T = st.thresholds();
    out.thresholds.assign(st.estimates.begin(), st.estimates.begin() + static_cast<std::ptrdiff_t>(T));
    out.threshold_names.assign(st.names.begin(), st.names.begin() + static_cast<std::ptrdiff_t>(T));
    for (const int j : st.threshold_item) {
        out.threshold_item.push_back(j + 1);
    }
    for (const std::vector<double>& row : st.correlations()) {
        out.correlations.insert(out.correlations.end(), row.begin(), row.end());
    }
    for (const sem::SemPair& p : st.pairs) {
        out.joint.push_back(p.joint);
    }
    // Moved only now, because threshold_names was copied from st.names above. From here on the
    // names are read from out.
    out.names = std::move(st.names);
    out.gamma = std::move(st.gamma);
    const std::size_t d = out.names.size();
    for (std::size_t k = 0; k < d; ++k) {
        // Gamma is stored row after row, so its diagonal is at k * d + k: places 0, 4 and 8 when d
        // is 3.
        out.wls_v.push_back(1.0 / out.gamma[k * d + k]);
    }
    if (st.empty > 0) {
        out.notes.push_back(std::to_string(st.empty) + " respondent" + (st.empty == 1 ? "" : "s") +
                            " answered none of the items and " + (st.empty == 1 ? "is" : "are") +
                            " not counted in N (as lavaan leaves out empty cases)");
    }
    return out;
}

}  // namespace polychoric::api
