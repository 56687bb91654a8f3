// The library as a host process (R, Python) meets it: settings checked once,
// with the setting's name and range; the threads it was told; faults on any
// of its threads coming back as typed errors with the process alive and no
// thread left behind; errors that keep where they happened.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <new>
#include <string>
#include <functional>
#include <vector>

#include "api/matrix.hpp"
#include "api/pair.hpp"
#include "api/detail/pump.hpp"
#include "api/test_faults.hpp"
#include "matrix/items_table.hpp"
#include "matrix/matrix_outputs.hpp"
#include "small_settings.hpp"
#include "thread_count.hpp"

namespace {

using namespace polychoric;
using test_threads::thread_count;

using test_api::small_settings;

api::PairInput small_pair() { return api::PairInput::from_table(3, 3, {30, 8, 2, 9, 40, 10, 1, 7, 35}); }

// Four items of three categories, 120 respondents, answers that go together.
api::ItemsInput small_items()
{
    api::ItemsInput in;
    in.names = {"A", "B", "C", "D"};
    in.respondents = 120;
    std::uint64_t state = 99;
    auto next = [&state]() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<int>((state >> 33) % 3);
    };
    for (int r = 0; r < in.respondents; ++r) {
        const int common = next();
        for (std::size_t j = 0; j < in.names.size(); ++j) {
            in.codes.push_back(1 + (common + next()) / 2 + (next() == 0 ? 1 : 0) / 2);
        }
    }
    return in;
}

struct BadSetting {
    const char* name;  // the setting the message must name first
    std::function<void(api::Settings&)> set;
    const char* range;  // and the range it must give
};

class SettingsCheck : public ::testing::TestWithParam<BadSetting> {};

// Every setting outside its range is refused before anything runs, by the
// pair and the matrix alike, with a message that names it and its range.
TEST_P(SettingsCheck, NamesTheSettingAndItsRange)
{
    const BadSetting& c = GetParam();
    api::Settings s = small_settings();
    c.set(s);
    const std::function<void()> runs[] = {[&] { api::run_pair(small_pair(), s); },
                                           [&] { api::run_matrix(small_items(), s); },
                                           [&] { api::check_settings(s); }};
    for (const auto& run : runs) {
        try {
            run();
            ADD_FAILURE() << c.name << ": taken";
        } catch (const api::InputError& e) {
            const std::string what = e.what();
            EXPECT_EQ(what.rfind(c.name, 0), 0u) << what;
            EXPECT_NE(what.find(c.range), std::string::npos) << what;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SettingsCheck,
    ::testing::Values(
        BadSetting{"chains", [](api::Settings& s) { s.chains = 0; }, "from 1 to 4"},
        BadSetting{"chains", [](api::Settings& s) { s.chains = 5; }, "from 1 to 4"},
        BadSetting{"iterations", [](api::Settings& s) { s.iterations = 0; }, "from 1 to 10000000"},
        BadSetting{"burn_in", [](api::Settings& s) { s.burn_in = -1; }, "from 0 to 10000000"},
        BadSetting{"max_length_factor", [](api::Settings& s) { s.max_length_factor = 0; }, "from 1 to"},
        BadSetting{"max_length_factor",
                   [](api::Settings& s) {
                       s.iterations = 10'000'000;
                       s.max_length_factor = 1000;
                   },
                   "at most 50000000"},
        BadSetting{"adaptive_iterations", [](api::Settings& s) { s.adaptive_iterations = 0; }, "from 1 to"},
        BadSetting{"max_adaptive_trials", [](api::Settings& s) { s.max_adaptive_trials = 0; }, "from 1 to 10000"},
        BadSetting{"initial_scale", [](api::Settings& s) { s.initial_scale = 0.0; }, "finite number above 0"},
        BadSetting{"initial_scale",
                   [](api::Settings& s) { s.initial_scale = std::numeric_limits<double>::quiet_NaN(); },
                   "finite number above 0"},
        BadSetting{"initial_scale",
                   [](api::Settings& s) { s.initial_scale = std::numeric_limits<double>::infinity(); },
                   "finite number above 0"},
        BadSetting{"the bandwidth", [](api::Settings& s) { s.bandwidth = "wide"; }, "from 1e-6 to 10"},
        BadSetting{"first_stream", [](api::Settings& s) { s.first_stream = -1; }, "from 0 to 4611686018427387904"},
        BadSetting{"first_stream",
                   [](api::Settings& s) { s.first_stream = std::numeric_limits<long long>::max() - 3; },
                   "from 0 to 4611686018427387904"},
        BadSetting{"threads", [](api::Settings& s) { s.threads = -1; }, "from 0 to 4096"},
        BadSetting{"threads", [](api::Settings& s) { s.threads = 100000; }, "from 0 to 4096"},
        BadSetting{"mcmc and ml",
                   [](api::Settings& s) {
                       s.mcmc = false;
                       s.ml = false;
                   },
                   "expected ml on"}),
    [](const auto& info) { return std::to_string(info.index); });

TEST(SettingsCheck, TheLargestFirstStreamRunsAMatrixWithoutOverflow)
{
    // Its last pair's streams, first_stream + 5p + 4, still fit.
    api::Settings s = small_settings();
    s.first_stream = api::kMaxFirstStream;
    s.threads = 2;
    const api::MatrixResult r = api::run_matrix(small_items(), s);
    ASSERT_EQ(r.records.size(), 6u);
    for (const api::PairRecord& p : r.records) {
        EXPECT_EQ(p.status, api::PairStatus::Done) << p.reason;
    }
    EXPECT_NO_THROW(api::check_settings(api::Settings{}));
}

// A matrix without the posterior: every pair's ML as beside the chains, no
// posterior figure; a pair's run always samples, and says so.
TEST(MlOnly, TheMatrixHasTheMlAloneAndAPairRefusesIt)
{
    api::Settings s = small_settings();
    s.threads = 2;
    const api::MatrixResult with_chains = api::run_matrix(small_items(), s);
    s.mcmc = false;
    const api::MatrixResult ml = api::run_matrix(small_items(), s);
    ASSERT_EQ(ml.records.size(), with_chains.records.size());
    for (std::size_t p = 0; p < ml.records.size(); ++p) {
        const api::PairRecord& r = ml.records[p];
        const api::PairRecord& c = with_chains.records[p];
        ASSERT_EQ(r.status, api::PairStatus::Done) << r.reason;
        EXPECT_FALSE(r.has_posterior());
        EXPECT_TRUE(c.has_posterior());
        EXPECT_TRUE(std::isnan(r.median) && std::isnan(r.sd) && std::isnan(r.rhat)) << p;
        EXPECT_EQ(r.chain_length, 0);
        EXPECT_EQ(r.ml_status, c.ml_status);
        EXPECT_TRUE(r.ml_rho == c.ml_rho && r.ml_se == c.ml_se && r.G2 == c.G2 && r.df == c.df) << p;
    }
    EXPECT_FALSE(ml.summary.posterior);
    EXPECT_TRUE(ml.summary.not_converged.empty());
    EXPECT_EQ(ml.summary.eigen.eigenvalues, matrix::eigen_check(with_chains.ml).eigenvalues);
    try {
        api::run_pair(small_pair(), s);
        ADD_FAILURE() << "a pair without its posterior taken";
    } catch (const api::InputError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("mcmc is off", 0), 0u) << e.what();
    }
}

// Short quadrature walks, whose adaptive stage shares each table over threads.
api::Settings quadrature_on(int threads)
{
    api::Settings s = small_settings();
    s.cells = api::CellMethod::Quadrature;
    s.sampler = api::SamplerKind::Walk;
    s.adaptive_iterations = 50;
    s.iterations = 50;
    s.max_adaptive_trials = 1;
    s.threads = threads;
    return s;
}

TEST(PairThreads, OneThreadStartsNoPool)
{
    // The quadrature's adaptive stage shares its tables over `threads`
    // threads; one thread means no pool at all, whatever the cores.
    const int before = thread_count();
    api::Settings s = quadrature_on(1);
    s.max_adaptive_trials = 2;
    s.chain_threads = false;
    int most = 0;
    api::run_pair(api::PairInput::from_table(2, 2, {40, 10, 10, 40}), s, [&](const api::Progress&) {
        most = std::max(most, thread_count());
    });
    EXPECT_LE(most, before + 1);  // this thread and the run's own
}

// A fault made to happen in the middle of a run, and the error the caller
// must get for it.
struct Injected {
    const char* name;
    const char* site;
    int skip;
    bool matrix;
    api::Settings settings;
    enum class Expect { Resource, OutOfMemory } expect;
};

api::Settings on_threads(int threads)
{
    api::Settings s = small_settings();
    s.threads = threads;
    return s;
}

class FaultInjected : public ::testing::TestWithParam<Injected> {
protected:
    void TearDown() override { api::testing::clear_faults(); }
};

TEST_P(FaultInjected, ReachesTheCallerAsATypedErrorAndLeavesNoThread)
{
    const Injected& c = GetParam();
    const int before = thread_count();
    api::testing::inject_fault(c.site, c.skip);
    bool typed = false;
    std::string what;
    try {
        if (c.matrix) {
            api::run_matrix(small_items(), c.settings);
        } else {
            api::run_pair(small_pair(), c.settings);
        }
    } catch (const api::ResourceError& e) {
        typed = c.expect == Injected::Expect::Resource;
        what = e.what();
    } catch (const std::bad_alloc& e) {
        typed = c.expect == Injected::Expect::OutOfMemory;
        what = e.what();
    } catch (const std::exception& e) {
        what = e.what();
    }
    EXPECT_TRUE(typed) << c.name << ": " << (what.empty() ? "no error" : what);
    if (c.expect == Injected::Expect::Resource) {
        EXPECT_NE(what.find("cannot start a thread"), std::string::npos) << what;
    }
    EXPECT_EQ(thread_count(), before) << c.name;
    // The process goes on, and so does the library.
    api::testing::clear_faults();
    EXPECT_NO_THROW(api::run_pair(small_pair(), small_settings()));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultInjected,
    ::testing::Values(
        // The run's own thread, then a chain's with one chain running already.
        Injected{"pair_run_thread", "thread_start", 0, false, small_settings(), Injected::Expect::Resource},
        Injected{"pair_second_chain", "thread_start", 2, false, small_settings(), Injected::Expect::Resource},
        Injected{"pair_pool_helper", "thread_start", 2, false, quadrature_on(3), Injected::Expect::Resource},
        Injected{"matrix_third_thread", "thread_start", 3, true, on_threads(4), Injected::Expect::Resource},
        // A pool's task on whichever thread takes it, early and later on.
        Injected{"pair_pool_task", "pool_task", 0, false, quadrature_on(3), Injected::Expect::OutOfMemory},
        Injected{"pair_pool_task_later", "pool_task", 40, false, quadrature_on(3), Injected::Expect::OutOfMemory},
        // The maximum-likelihood step that the independence sampler starts from.
        Injected{"pair_ml", "ml_fit", 0, false, small_settings(), Injected::Expect::OutOfMemory},
        Injected{"matrix_ml", "ml_fit", 2, true, on_threads(2), Injected::Expect::OutOfMemory}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FaultInjected, UnknownSitesAreRefused)
{
    EXPECT_THROW(api::testing::inject_fault("disk", 0), api::InputError);
    EXPECT_THROW(api::testing::inject_fault("pool_task", -1), api::InputError);
}

TEST(ErrorPlaces, KeptThroughTheLibrarysErrors)
{
    // The items reader's place comes through the translation whole.
    try {
        api::detail::rethrow_translated(std::make_exception_ptr(matrix::ItemsError(
            matrix::ItemsError::Kind::NotInteger, "items.csv", 7, "expected an integer code of A3", 4, "A3")));
    } catch (const api::InputError& e) {
        EXPECT_EQ(e.file(), "items.csv");
        EXPECT_EQ(e.line(), 7);
        EXPECT_EQ(e.column(), 4);
        EXPECT_EQ(e.item(), "A3");
        EXPECT_NE(std::string(e.what()).find("items.csv:7"), std::string::npos) << e.what();
    }
    // A table's cell is a cell, not a line and a column of a file.
    try {
        api::PairInput::from_table(2, 3, {1, 2, 3, 4, -5, 6});
        ADD_FAILURE() << "a negative count was taken";
    } catch (const api::InputError& e) {
        EXPECT_EQ(e.cell_x(), 2);
        EXPECT_EQ(e.cell_y(), 2);
        EXPECT_EQ(e.line(), 0);
        EXPECT_EQ(e.column(), 0);
    }
    // A thread the system would not start is neither the input's fault nor the library's.
    EXPECT_THROW(api::detail::rethrow_translated(std::make_exception_ptr(
                     std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)))),
                 api::ResourceError);
}

}  // namespace
