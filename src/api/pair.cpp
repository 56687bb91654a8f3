#include "api/pair.hpp"

#include <memory>
#include <string>

#include "api/detail/convert.hpp"
#include "api/detail/core.hpp"
#include "api/detail/pump.hpp"
#include "app/analysis_run.hpp"
#include "app/results_export.hpp"
#include "mcmc/progress.hpp"
#include "numerics/sort_correlation.hpp"

namespace polychoric::api {

namespace {

// The most categories a variable may have, as the data file reader allows.
constexpr int kMaxCategories = 50;

// A chain's (or an adaptive trial's) progress, as events for the caller; the
// stop flag checked before every iteration.
class EventDisplay final : public MyMCMC::ProgressDisplay {
public:
    EventDisplay(detail::Pump& pump, Stage stage, int chain, int round)
        : pump_(pump), stage_(stage), chain_(chain), round_(round)
    {
    }
    void show() override {}
    void SetMsg(const std::string& label) override { label_ = label; }
    void ShowMessage(const std::string&) override {}
    // The chain's last event, once it has had one. Called while a stop
    // unwinds the chain too: an event that cannot be queued is left out.
    void close() override
    {
        if (started_ && !closed_) {
            closed_ = true;
            try {
                post(true);
            } catch (const std::bad_alloc&) {
            }
        }
    }
    void progress(int done, int total) override
    {
        // The chains' displays serve every round of their chain: a sweep's
        // first point starts the next round.
        if (done == 0 && started_ && stage_ == Stage::Chains) {
            ++round_;
        }
        started_ = true;
        done_ = done;
        total_ = total;
        post(false);
        poll();
    }
    void poll() override
    {
        if (pump_.stop().load(std::memory_order_relaxed)) {
            throw MyMCMC::RunCancelled();
        }
    }

private:
    void post(bool last)
    {
        Progress p;
        p.stage = stage_;
        p.done = done_;
        p.total = total_;
        p.chain = chain_;
        p.round = round_;
        p.label = label_;
        p.last = last;
        pump_.post(p);
    }

    detail::Pump& pump_;
    Stage stage_;
    int chain_;
    int round_;
    std::string label_;
    bool started_ = false;
    bool closed_ = false;
    long long done_ = 0;
    long long total_ = 0;
};

class ApiUI final : public QuietRunUI {
public:
    explicit ApiUI(detail::Pump& pump) : pump_(pump) {}
    std::vector<std::string> warnings;
    void warning(const std::string& text) override { warnings.push_back(text); }
    std::unique_ptr<MyMCMC::ProgressDisplay> progress_display(int chain) override
    {
        if (chain < 0) {
            return std::make_unique<EventDisplay>(pump_, Stage::Adaptive, -1, trials_++);
        }
        return std::make_unique<EventDisplay>(pump_, Stage::Chains, chain, 0);
    }

private:
    detail::Pump& pump_;
    int trials_ = 0;
};

// What the data file reader checks of each variable, on the codes.
std::vector<std::string> check_variable(const char* item, int K, const std::vector<int>& codes)
{
    const InputError::Where where{.item = item};
    const std::string name(item);
    if (K < 2 || K > kMaxCategories) {
        throw InputError(name + ": expected from 2 to " + std::to_string(kMaxCategories) + " categories, found " +
                             std::to_string(K),
                         where);
    }
    std::vector<long long> count(static_cast<std::size_t>(K) + 1, 0);
    for (std::size_t r = 0; r < codes.size(); ++r) {
        const int c = codes[r];
        if (c < 1 || c > K) {
            throw InputError(name + ": observation " + std::to_string(r + 1) + " has code " + std::to_string(c) +
                                 "; expected a code from 1 to " + std::to_string(K),
                             InputError::Where{.item = item, .row = static_cast<int>(r + 1)});
        }
        ++count[static_cast<std::size_t>(c)];
    }
    int used = 0;
    for (int k = 1; k <= K; ++k) {
        used += count[static_cast<std::size_t>(k)] > 0 ? 1 : 0;
    }
    if (used < 2) {
        throw InputError(name + ": every observation has the same code; expected at least two different codes, "
                                "else the correlation is undefined",
                         where);
    }
    // The outermost thresholds are fitted to the lowest and highest
    // categories; without observations there they drift without bound.
    if (count[1] == 0 || count[static_cast<std::size_t>(K)] == 0) {
        throw InputError(name + ": no observation has category " + (count[1] == 0 ? "1" : std::to_string(K)) +
                             " of " + std::to_string(K) + "; recode so that categories 1 and " + std::to_string(K) +
                             " both occur",
                         where);
    }
    std::vector<std::string> warnings;
    for (int k = 2; k < K; ++k) {
        if (count[static_cast<std::size_t>(k)] == 0) {
            warnings.push_back(name + ": no observation has category " + std::to_string(k) +
                               "; the data do not separate the two thresholds around it");
        }
    }
    return warnings;
}

}  // namespace

PairInput PairInput::from_codes(int Kx, int Ky, std::vector<int> x, std::vector<int> y)
{
    return PairInput{Kx, Ky, std::move(x), std::move(y)};
}

PairInput PairInput::from_table(int Kx, int Ky, const std::vector<long long>& counts)
{
    if (Kx < 1 || Ky < 1 || counts.size() != static_cast<std::size_t>(Kx) * static_cast<std::size_t>(Ky)) {
        throw InputError("expected a table of Kx x Ky = " + std::to_string(Kx) + " x " + std::to_string(Ky) +
                         " counts, found " + std::to_string(counts.size()));
    }
    PairInput in{Kx, Ky, {}, {}};
    long long total = 0;
    for (std::size_t c = 0; c < counts.size(); ++c) {
        const int k = static_cast<int>(c) / Ky;
        const int h = static_cast<int>(c) % Ky;
        if (counts[c] < 0 || counts[c] > 2147483647 - total) {
            throw InputError("cell (" + std::to_string(k + 1) + ", " + std::to_string(h + 1) + ") has count " +
                                 std::to_string(counts[c]) +
                                 "; expected a count from 0 with a total of at most 2147483647",
                             InputError::Where{.cell_x = k + 1, .cell_y = h + 1});
        }
        total += counts[c];
        in.x.insert(in.x.end(), static_cast<std::size_t>(counts[c]), k + 1);
        in.y.insert(in.y.end(), static_cast<std::size_t>(counts[c]), h + 1);
    }
    return in;
}

PairResult run_pair(const PairInput& input, const Settings& settings, const ProgressCallback& progress,
                    const CancelFlag& cancel)
{
    if (input.x.size() != input.y.size()) {
        throw InputError("x has " + std::to_string(input.x.size()) + " observations and y " +
                         std::to_string(input.y.size()) + "; expected as many of each");
    }
    check_settings(settings);
    if (!settings.mcmc) {
        throw InputError("mcmc is off: a pair's run computes its posterior; the ML alone without chains is the "
                         "matrix's (a matrix of two items)");
    }
    std::vector<std::string> warnings = check_variable("x", input.Kx, input.x);
    for (std::string& w : check_variable("y", input.Ky, input.y)) {
        warnings.push_back(std::move(w));
    }
    if (cancel.cancelled()) {
        throw Cancelled();
    }

    detail::Pump pump(progress, cancel);
    PairResult out;
    pump.run([&]() {
        RunResult res = run_input(input.Kx, input.Ky, input.x, input.y);
        res.x_name = "x";
        res.y_name = "y";
        ApiUI ui(pump);
        const RunSettings s = run_settings(settings);
        sample_posterior(ui, s, res);
        if (s.ml && !res.ml) {
            res.ml = maximum_likelihood(res);
        }
        if (res.ml) {
            pump.post(Progress{.stage = Stage::Ml, .done = 1, .total = 1});
        }
        out = detail::pair_result(res, settings);
        out.warnings = warnings;
        out.input_warnings = static_cast<int>(warnings.size());
        out.warnings.insert(out.warnings.end(), ui.warnings.begin(), ui.warnings.end());
    });
    return out;
}

std::vector<double> sorted_draws(const Draws& draws, int parameter)
{
    if (parameter < 0 || parameter >= draws.parameters) {
        throw InputError("parameter " + std::to_string(parameter) + " is not one of the draws' " +
                         std::to_string(draws.parameters) + " (counted from 0)");
    }
    std::vector<double> out;
    out.reserve(static_cast<std::size_t>(draws.chains) * static_cast<std::size_t>(draws.iterations));
    for (int c = 0; c < draws.chains; ++c) {
        for (int t = 0; t < draws.iterations; ++t) {
            out.push_back(draws.at(c, t, parameter));
        }
    }
    // The run's own sort of its pooled draws, so that a drawing reads the very
    // array the run summarised.
    cmmn::qSort(out.data(), 0, static_cast<int>(out.size()) - 1);
    return out;
}

std::string pair_json(const PairResult& result, const PairSource& source)
{
    const RunResult res = detail::core_run(result, source);
    return results_json(res, res.diagnostics, run_settings(result.settings));
}

std::string draws_csv(const PairResult& result) { return polychoric::draws_csv(detail::core_run(result, {})); }

}  // namespace polychoric::api
