// Pairs run one by one and all together: the streams a pair draws from, what
// becomes of pairs that cannot be run, and records that do not depend on the
// threads. Small settings keep each pair to a moment; the program's own
// settings are exercised by tests/cli/matrix_cli_test.cpp.
#include "matrix/matrix_run.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/analysis_run.hpp"
#include "matrix/simulate.hpp"

namespace {

using namespace polychoric;
using namespace polychoric::matrix;
using ::testing::Contains;
using ::testing::HasSubstr;

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

RunSettings quick()
{
    RunSettings s = MatrixSettings::default_pair_settings();
    s.adaptive_iterations = 200;
    s.main_iterations = 150;
    s.max_adaptive_trials = 4;
    return s;
}

MatrixSettings quick_matrix(int threads)
{
    MatrixSettings m;
    m.run = quick();
    m.threads = threads;
    return m;
}

ItemsTable table_of(const std::string& csv)
{
    return read_items_table(DataFile{"items.csv", csv});
}

// Four items of 2 to 5 categories, 150 respondents, some answers missing.
ItemsTable four_items()
{
    SimulationSettings s;
    s.correlation = {{1.0, 0.5, 0.3, 0.2}, {0.5, 1.0, 0.4, -0.3}, {0.3, 0.4, 1.0, 0.1}, {0.2, -0.3, 0.1, 1.0}};
    s.categories = {2, 3, 4, 5};
    s.respondents = 150;
    s.missing_rate = 0.05;
    s.seed = 4;
    return table_of(items_csv(simulate_items(s)));
}

// What the single-pair program computes from a pair's data on its own
// threads, with its streams starting at first_stream.
RunResult single_pair_program(const ItemsTable& table, const ItemPair& pair, long long first_stream)
{
    const PairData d = build_pair(table, pair);
    RunResult res = run_input(d.Kx, d.Ky, d.X, d.Y);
    RunSettings s = quick();
    s.first_stream = first_stream;  // chain_threads and threads as the program has them
    QuietRunUI ui;
    sample_posterior(ui, s, res);
    return res;
}

TEST(RunPair, DrawsFromItsOwnFiveStreams)
{
    const ItemsTable table = four_items();
    const PairList pairs = list_pairs(table);
    for (const int p : {0, 4}) {
        SCOPED_TRACE("pair " + std::to_string(p));
        const ItemPair& pair = pairs.pairs[static_cast<std::size_t>(p)];
        const PairRecord r = run_pair(table, pair, quick_matrix(1));
        ASSERT_EQ(r.status, PairStatus::Done) << r.reason;
        const RunResult same = single_pair_program(table, pair, kStreamsPerPair * p);
        EXPECT_TRUE(same_bits(r.median, same.summaries[0].median));
        EXPECT_TRUE(same_bits(r.mean, same.summaries[0].mean));
        EXPECT_TRUE(same_bits(r.q025, same.summaries[0].lower));
        EXPECT_TRUE(same_bits(r.ess_bulk, same.diagnostics[0].d.ess_bulk));
        // the next pair's streams give other draws
        const RunResult other = single_pair_program(table, pair, kStreamsPerPair * (p + 1));
        EXPECT_FALSE(same_bits(r.median, other.summaries[0].median) && same_bits(r.mean, other.summaries[0].mean));
    }
}

TEST(RunPair, RecordHoldsThePairAndItsFigures)
{
    const ItemsTable table = four_items();
    const PairList pairs = list_pairs(table);
    MatrixSettings settings = quick_matrix(1);
    settings.run.sampler = MyMCMC::SamplerKind::Walk;  // the sampler that cannot pass the rule in 150 draws
    const PairRecord r = run_pair(table, pairs.pairs[4], settings);  // items 1 and 3: rho -0.3
    ASSERT_EQ(r.status, PairStatus::Done) << r.reason;
    EXPECT_EQ(r.index, 4);
    EXPECT_EQ(r.i, 1);
    EXPECT_EQ(r.j, 3);
    EXPECT_EQ(r.x_name, "I2");
    EXPECT_EQ(r.y_name, "I4");
    EXPECT_EQ(r.N, pairs.pairs[4].joint);
    EXPECT_EQ(r.Kx, 3);
    EXPECT_EQ(r.Ky, 5);
    EXPECT_LT(r.q025, r.median);
    EXPECT_LT(r.median, r.q975);
    EXPECT_LT(r.q975, 0.0);
    EXPECT_GT(r.sd, 0.0);
    // 150 draws per chain cannot pass the rule; the record says so and why
    EXPECT_EQ(r.sampler, "walk");
    EXPECT_EQ(r.chain_length, 150);
    EXPECT_TRUE(std::isnan(r.acceptance_independence));
    EXPECT_GT(r.acceptance_walk, 0.0);
    EXPECT_FALSE(r.converged);
    EXPECT_GE(r.worst_rhat, r.rhat);
    EXPECT_LE(r.min_ess, std::min(r.ess_bulk, r.ess_tail));
    EXPECT_FALSE(r.worst_rhat_name.empty());
    EXPECT_THAT(r.warnings, Contains(HasSubstr("pair 4 (I2, I4): the chains may not agree: R-hat ")));
    EXPECT_EQ(r.ml_status, "converged");
    EXPECT_NEAR(r.ml_rho, r.median, 4 * r.sd);
    EXPECT_EQ(r.df, 3 * 5 - 3 - 5);
    EXPECT_GE(r.p_G2, 0.0);

    settings.run.ml = false;
    const PairRecord no_ml = run_pair(table, pairs.pairs[4], settings);
    EXPECT_TRUE(no_ml.ml_status.empty());
    EXPECT_TRUE(std::isnan(no_ml.ml_rho));
    EXPECT_TRUE(same_bits(no_ml.median, r.median));  // the ML draws no random numbers
}

TEST(RunPair, PairsThatCannotRunAreRecordsNotExceptions)
{
    // C is answered by the first 12 respondents only, who all gave A = 1; D by 5.
    std::string csv = "A,B,C,D\n";
    for (int r = 0; r < 40; ++r) {
        csv += std::to_string(r < 12 ? 1 : 1 + r % 3) + "," + std::to_string(1 + (r * 7) % 4) + "," +
               (r < 12 ? std::to_string(1 + r % 2) : "") + "," + (r < 5 ? std::to_string(1 + r % 2) : "") + "\n";
    }
    const ItemsTable table = table_of(csv);
    const PairList pairs = list_pairs(table);
    const MatrixSettings settings = quick_matrix(1);

    const PairRecord refused = run_pair(table, pairs.pairs[1], settings);  // (A, C)
    EXPECT_EQ(refused.status, PairStatus::Refused);
    EXPECT_NE(refused.reason.find("pair 1 (A, C): every observation has the same code of A"), std::string::npos)
        << refused.reason;
    EXPECT_EQ(refused.N, 12);
    EXPECT_TRUE(std::isnan(refused.median));

    const PairRecord skipped = run_pair(table, pairs.pairs[2], settings);  // (A, D)
    EXPECT_EQ(skipped.status, PairStatus::Skipped);
    EXPECT_EQ(skipped.reason, pairs.pairs[2].skipped);
    EXPECT_EQ(skipped.N, 5);

    MatrixSettings too_many = settings;
    too_many.run.chains = 5;  // would reach into the next pair's streams
    EXPECT_THROW(run_pair(table, pairs.pairs[0], too_many), std::invalid_argument);
}

class Recorder : public PairSink {
public:
    std::vector<int> seen;
    int throw_at = -1;
    void finished(const PairRecord& r) override
    {
        if (static_cast<int>(seen.size()) == throw_at) {
            throw std::runtime_error("journal full");
        }
        seen.push_back(r.index);
    }
};

TEST(RunMatrix, RecordsDoNotDependOnTheThreads)
{
    const ItemsTable table = four_items();
    const PairList pairs = list_pairs(table);
    Recorder one_sink;
    const MatrixResult one = run_matrix(table, pairs, quick_matrix(1), one_sink);
    ASSERT_EQ(one.records.size(), 6u);
    EXPECT_EQ(one.threads, 1);
    EXPECT_EQ(one.computed, 6);
    EXPECT_EQ(one_sink.seen, (std::vector<int>{0, 1, 2, 3, 4, 5}));  // one thread: in list order
    for (const int threads : {2, 3}) {
        Recorder sink;
        const MatrixResult many = run_matrix(table, pairs, quick_matrix(threads), sink);
        EXPECT_EQ(many.threads, threads);
        ASSERT_EQ(many.records.size(), 6u);
        EXPECT_EQ(sink.seen.size(), 6u);
        for (std::size_t p = 0; p < 6; ++p) {
            EXPECT_EQ(many.records[p].index, static_cast<int>(p));
            EXPECT_TRUE(identical(many.records[p], one.records[p])) << "pair " << p << ", " << threads << " threads";
        }
    }
}

TEST(RunMatrix, RecordsAlreadyDoneAreTakenAsTheyAre)
{
    const ItemsTable table = four_items();
    const PairList pairs = list_pairs(table);
    std::vector<std::optional<PairRecord>> done(pairs.pairs.size());
    PairRecord marked;
    marked.index = 2;
    marked.status = PairStatus::Refused;
    marked.reason = "from the journal";
    done[2] = marked;
    Recorder sink;
    const MatrixResult r = run_matrix(table, pairs, quick_matrix(2), sink, done);
    EXPECT_EQ(r.computed, 5);
    EXPECT_TRUE(identical(r.records[2], marked));
    EXPECT_EQ(std::count(sink.seen.begin(), sink.seen.end(), 2), 0);
    EXPECT_EQ(sink.seen.size(), 5u);

    done.assign(pairs.pairs.size(), marked);  // every one done: nothing runs
    Recorder idle;
    EXPECT_THROW(run_matrix(table, pairs, quick_matrix(1), idle, done), std::invalid_argument);  // wrong indices
    for (std::size_t p = 0; p < done.size(); ++p) {
        done[p]->index = static_cast<int>(p);
    }
    EXPECT_EQ(run_matrix(table, pairs, quick_matrix(1), idle, done).computed, 0);
    EXPECT_TRUE(idle.seen.empty());
    done.pop_back();
    EXPECT_THROW(run_matrix(table, pairs, quick_matrix(1), idle, done), std::invalid_argument);
}

TEST(RunMatrix, ASinkThatFailsStopsTheRun)
{
    const ItemsTable table = four_items();
    const PairList pairs = list_pairs(table);
    for (const int threads : {1, 2}) {
        Recorder sink;
        sink.throw_at = 2;
        EXPECT_THROW(run_matrix(table, pairs, quick_matrix(threads), sink), std::runtime_error);
        EXPECT_EQ(sink.seen.size(), 2u);
    }
}

TEST(RunMatrix, AFaultInAPairNamesThePair)
{
    // What run_pair lets through as a fault of the program comes out of the
    // matrix naming the pair it happened in, still a logic error.
    const ItemsTable table = four_items();
    const PairList pairs = list_pairs(table);
    struct Case {
        const char* name;
        std::function<void(MatrixSettings&)> set;
        const char* says;
    };
    const Case cases[] = {
        {"too many chains for a pair's streams", [](MatrixSettings& m) { m.run.chains = 5; }, "at most 4 chains"},
        {"a negative stream", [](MatrixSettings& m) { m.run.first_stream = -7; }, "is negative"},
    };
    for (const Case& c : cases) {
        for (const int threads : {1, 3}) {
            MatrixSettings m = quick_matrix(threads);
            c.set(m);
            NullSink sink;
            try {
                run_matrix(table, pairs, m, sink);
                ADD_FAILURE() << c.name << ": no fault";
            } catch (const PairFault& e) {
                const std::string what = e.what();
                EXPECT_EQ(what.rfind("pair " + std::to_string(e.index()) + " (", 0), 0u) << what;
                EXPECT_NE(what.find(c.says), std::string::npos) << what;
                const std::logic_error& as_logic = e;
                EXPECT_STREQ(as_logic.what(), e.what());
            }
        }
    }
}

TEST(MatrixThreads, OnePerCoreAndNoMoreThanThePairs)
{
    EXPECT_EQ(matrix_threads(3, 10), 3);
    EXPECT_EQ(matrix_threads(8, 2), 2);
    EXPECT_EQ(matrix_threads(4, 0), 1);
    EXPECT_GE(matrix_threads(0, 1000), 1);
}

}  // namespace
