// The public API driven from memory: the same bits as the programs' paths, its
// progress events, its cancel flag and its errors.
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <tuple>

#include "api/data.hpp"
#include "api/matrix.hpp"
#include "api/ml.hpp"
#include "api/pair.hpp"
#include "api/detail/convert.hpp"
#include "api/detail/core.hpp"
#include "api/detail/items_table.hpp"
#include "api/detail/pump.hpp"
#include "app/analysis_run.hpp"
#include "app/data_file.hpp"
#include "app/report.hpp"
#include "app/results_export.hpp"
#include "matrix/matrix_outputs.hpp"
#include "matrix/matrix_run.hpp"
#include "ml/ml_report.hpp"
#include "numerics/number_format.hpp"
#include "scratch_files.hpp"
#include "small_settings.hpp"
#include "thread_count.hpp"

namespace {

using namespace polychoric;

// Compares the 64-bit patterns, not the values: 0.0 and -0.0 differ here, and a NaN equals another
// NaN of the same bits. With == both would come out the other way round, and a NaN estimate on
// both sides would count as a mismatch.
bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

using test_threads::thread_count;

// The data file of the CLI's pinned run, read as polychoric-cli reads it, and
// its codes through the core's sampling stages and maximum-likelihood
// analysis directly.
RunResult core_run(const std::string& data, const RunSettings& settings)
{
    // The header of the first pass is an argument of the second, so the two passes can't be
    // swapped. It also supplies the category counts, the names and the warnings set on the result
    // below.
    const DataHeader header = count_pass(data);
    ReportWriter report;
    DataCodes codes = read_pass(data, header, report);
    // The code vectors are moved into the result here, so codes must not be read after this line.
    // What is still needed later comes from header.
    RunResult res = run_input(header.Kx, header.Ky, std::move(codes.X), std::move(codes.Y));
    res.input_path = data;
    res.report_path = ::testing::TempDir() + "api_demo_report.txt";
    res.x_name = header.xName;
    res.y_name = header.yName;
    res.warnings = header.warnings;
    QuietRunUI quiet;
    sample_posterior(quiet, settings, res);
    // The sampling stages may already have left a maximum-likelihood result in res.ml. The
    // analysis runs here just when the settings ask for it and none is there yet.
    if (settings.ml && !res.ml) {
        res.ml = maximum_likelihood(res);
    }
    return res;
}

// Runs the same codes twice, once through core_run and once through api::run_pair, then compares
// the summaries, each draw, the maximum-likelihood figures and the written text. The comparisons
// are by bits or by whole strings, so no tolerance can hide a difference.
TEST(ApiPair, SameBitsAsTheCoreOnTheDemoFile)
{
    // polychoric-cli --cells closed-form examples/demo_5x4.txt, as the pinned run.
    RunSettings cli;
    // The one setting changed from the defaults. The API side below gets a plain api::Settings{},
    // so the test holds just as long as those defaults ask for the same run as this RunSettings; a
    // changed default on one side shows up as differing bits.
    cli.cells = cmmn::CellMethodKind::ClosedForm;
    const RunResult want = core_run(std::string(POLYCHORIC_SOURCE_DIR) + "/examples/demo_5x4.txt", cli);

    // The API is given the codes and category counts that core_run read, so reading the file is
    // not part of what is compared.
    const api::PairResult got =
        api::run_pair(api::PairInput::from_codes(want.Kx, want.Ky, want.X, want.Y), api::Settings{});
    // An ASSERT, since the loop indexes want.summaries by k: with more parameters than summaries
    // it would read past the end.
    ASSERT_EQ(got.parameters.size(), want.summaries.size());
    for (std::size_t k = 0; k < got.parameters.size(); ++k) {
        const api::ParameterResult& p = got.parameters[k];
        const ParameterSummary& s = want.summaries[k];
        EXPECT_EQ(p.name, s.name);
        // Only the first entry spells out std::pair; the list's element type is deduced from it
        // and the braces after it build the same type. The diagnostics are taken at the same k as
        // the summaries, so both must list the parameters in one order.
        for (const auto& [a, b] : {std::pair{p.mean, s.mean}, {p.median, s.median}, {p.q025, s.lower},
                                   {p.q25, s.Q1}, {p.q75, s.Q3}, {p.q975, s.upper},
                                   {p.rhat, want.diagnostics[k].d.rhat}, {p.ess_bulk, want.diagnostics[k].d.ess_bulk},
                                   {p.ess_tail, want.diagnostics[k].d.ess_tail}}) {
            EXPECT_TRUE(same_bits(a, b)) << p.name << ": " << a << " vs " << b;
        }
    }
    ASSERT_EQ(got.draws.chains, static_cast<int>(want.draws.chains.size()));
    ASSERT_EQ(got.draws.iterations, want.chain_length);
    // One correlation, Kx - 1 values for x and Ky - 1 for y: 1 + (Kx - 1) + (Ky - 1) = Kx + Ky -
    // 1. With Kx = 5 and Ky = 4 that is 8. The three ASSERTs on the shape come before the loops
    // that index both sides by it.
    ASSERT_EQ(got.draws.parameters, want.Kx + want.Ky - 1);
    // Differences are counted and checked once after the loops, so a broken run gives one failure
    // with a count and not one message per draw.
    int differ = 0;
    for (int c = 0; c < got.draws.chains; ++c) {
        const ChainDraws& w = want.draws.chains[static_cast<std::size_t>(c)];
        for (int t = 0; t < got.draws.iterations; ++t) {
            for (int p = 0; p < got.draws.parameters; ++p) {
                differ += same_bits(got.draws.at(c, t, p), w(t, p)) ? 0 : 1;
            }
        }
    }
    EXPECT_EQ(differ, 0);
    ASSERT_TRUE(want.ml.has_value());
    EXPECT_TRUE(same_bits(got.ml.rho, want.ml->rho));
    EXPECT_TRUE(same_bits(got.ml.se_rho, want.ml->se_rho));
    EXPECT_EQ(got.sampler, api::SamplerKind::Independence);
    EXPECT_EQ(got.chain_length, want.chain_length);
    // What polychoric-cli prints after the run, and its files.
    EXPECT_EQ(got.text, summary_table(want, want.diagnostics) + "\n" + ml::ml_text(*want.ml));
    EXPECT_EQ(api::ml_text(got.ml), ml::ml_text(*want.ml));
    EXPECT_EQ(api::ml_line(got.ml), ml::ml_line(*want.ml));
    // A run from memory knows no file, report path, variable names or reading warnings, yet the
    // JSON of the program holds them. They are handed over separately, copied from want, so that
    // the two texts can agree in full.
    api::PairSource source;
    source.file = want.input_path;
    source.report = want.report_path;
    source.x_name = want.x_name;
    source.y_name = want.y_name;
    source.input_warnings = want.warnings;
    // results_json is given the settings in cli, while pair_json gets none: what the JSON says of
    // the settings on the API side has to come from the result itself.
    EXPECT_EQ(api::pair_json(got, source), results_json(want, want.diagnostics, cli));
    EXPECT_EQ(api::draws_csv(got), draws_csv(want));
    EXPECT_EQ(api::sorted_draws(got.draws, 0), want.smpls_rho);
    // The first threshold of y sits at index Kx, after rho at index 0 and the Kx - 1 values of x.
    // With Kx = 5, x takes the indices 1 to 4 and y begins at 5.
    EXPECT_EQ(api::sorted_draws(got.draws, want.Kx), want.smpls_Cy[0]);
}

using test_api::small_settings;

// The callback just records what it sees, and the checks follow once run_pair has returned. Both
// samplers are tried because they report different stages.
TEST(ApiPair, ProgressArrivesOnTheCallersThreadMonotoneAndEndsAtTotal)
{
    const std::thread::id caller = std::this_thread::get_id();
    for (const api::SamplerKind sampler : {api::SamplerKind::Walk, api::SamplerKind::Independence}) {
        api::Settings s = small_settings();
        s.sampler = sampler;
        // (stage, chain, round) -> the last done seen, and its total.
        std::map<std::tuple<int, int, int>, std::pair<long long, long long>> streams;
        bool off_thread = false;
        bool backwards = false;
        const api::PairResult r = api::run_pair(
            api::PairInput::from_table(3, 3, {30, 8, 2, 9, 40, 10, 1, 7, 35}), s, [&](const api::Progress& p) {
                // The flag is or-ed, so a single event on another thread stays recorded whatever
                // the later ones do.
                off_thread |= std::this_thread::get_id() != caller;
                // A key not seen before is inserted as a pair of zeros, so the first event of a
                // stream is compared with 0. The two names are references into the map: assigning
                // to them below updates the stream's entry.
                auto& [done, total] = streams[{static_cast<int>(p.stage), p.chain, p.round}];
                // Must stand before done is overwritten, or the event would be compared with
                // itself.
                backwards |= streams.size() > 0 && p.done < done;
                done = p.done;
                total = p.total;
            });
        EXPECT_FALSE(off_thread);
        EXPECT_FALSE(backwards);
        int chain_streams = 0;
        for (const auto& [key, last] : streams) {
            // Only the last event of each stream is left in the map, so equality here means that
            // the stream closed with done at its total. A stream cut short, or one whose final
            // event was dropped, fails.
            EXPECT_EQ(last.first, last.second) << "stage " << std::get<0>(key) << " chain " << std::get<1>(key)
                                               << " round " << std::get<2>(key);
            chain_streams += std::get<0>(key) == static_cast<int>(api::Stage::Chains) ? 1 : 0;
        }
        // A lower bound and not an exact count, because the round is part of the key: a chain that
        // goes through several rounds adds a stream for each of them.
        EXPECT_GE(chain_streams, 4);
        // A stage that belongs to no single chain reports chain -1. The key is looked up in full,
        // so an event with another chain or round would not satisfy this.
        EXPECT_EQ(streams.count({static_cast<int>(api::Stage::Ml), -1, 0}), 1u);
        if (sampler == api::SamplerKind::Walk) {
            EXPECT_EQ(streams.count({static_cast<int>(api::Stage::Adaptive), -1, 0}), 1u);
        }
        // The cast on the first factor makes the whole product std::size_t; without it the
        // multiplication would be done in int.
        EXPECT_EQ(r.draws.values.size(),
                  static_cast<std::size_t>(r.draws.chains) * r.draws.iterations * r.draws.parameters);
    }
}

// Six items of five categories, answers that go together.
api::ItemsInput simulated_items(int respondents)
{
    api::ItemsInput in;
    in.names = {"Q1", "Q2", "Q3", "Q4", "Q5", "Q6"};
    in.respondents = respondents;
    // A fixed start and a generator written out here give the same answers on each platform, which
    // the distributions of the standard library don't promise. The unsigned product wraps modulo
    // 2^64, which is well defined.
    std::uint64_t state = 12345;
    auto next = [&state]() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The low bits of a generator with a power-of-two modulus repeat after short periods, so
        // the high ones are used. The shift by 33 leaves 31 bits, and the remainder lies in
        // 0..999.
        return static_cast<int>((state >> 33) % 1000);
    };
    for (int r = 0; r < respondents; ++r) {
        // Drawn once per respondent and mixed into each of the six answers; this shared part is
        // what makes the items correlate.
        const int common = next() % 5;
        for (std::size_t j = 0; j < in.names.size(); ++j) {
            const int own = next() % 5;
            // About one answer in ten is replaced by the missing code -9; the others lie in 1..5.
            // With common 4 and own 1 the code is 1 + 5 / 2 = 3. Codes are appended respondent by
            // respondent, the six items of one side by side.
            in.codes.push_back(next() % 10 == 0 ? -9 : 1 + (common + own) / 2);
        }
    }
    in.missing = -9;
    return in;
}

// The API's files are the program's, name for name and byte for byte (but
// the one named except, if any).
void expect_same_files(const std::vector<api::OutputFile>& ours, const std::vector<matrix::OutputFile>& program,
                       const std::string& except = "")
{
    // Leaves this helper before the loop can index past the shorter list. It ends the helper
    // alone: the calling test goes on after it.
    ASSERT_EQ(ours.size(), program.size());
    for (std::size_t f = 0; f < ours.size(); ++f) {
        EXPECT_EQ(ours[f].name, program[f].name);
        // The excepted file still has to be there under the same name and in the same place; just
        // its bytes are not compared.
        if (ours[f].name != except) {
            EXPECT_EQ(ours[f].bytes, program[f].bytes) << ours[f].name;
        }
    }
}

TEST(ApiMatrix, SameBytesAsTheProgramOnTheItemsExample)
{
    // polychoric-matrix examples/items_25.csv --id-column id --items A1-C2,
    // and the same codes handed over as an array.
    matrix::TableOptions options;
    options.id_column = "id";
    options.items = "A1-C2";
    const matrix::ItemsTable file_table =
        matrix::read_items_table(std::string(POLYCHORIC_SOURCE_DIR) + "/examples/items_25.csv", options);
    matrix::MatrixSettings ms;
    ms.threads = 2;
    matrix::NullSink sink;
    const matrix::MatrixResult want =
        matrix::run_matrix(file_table, matrix::list_pairs(file_table), ms, sink);

    matrix::TableOptions all;
    all.id_column = "id";
    // The same file read without a choice of items. Its number of respondents sets the size of the
    // input below, which indexes the categories of file_table by it, so both readings must keep
    // the same rows.
    const matrix::ItemsTable every =
        matrix::read_items_table(std::string(POLYCHORIC_SOURCE_DIR) + "/examples/items_25.csv", all);
    api::ItemsInput in;
    in.respondents = every.respondents;
    // This code stands for no answer in the array built below, so none of the chosen items may use
    // -1 as a real code.
    in.missing = -1;
    for (const matrix::Item& item : file_table.items) {
        in.names.push_back(item.name);
    }
    for (int r = 0; r < every.respondents; ++r) {
        for (std::size_t j = 0; j < file_table.items.size(); ++j) {
            const matrix::Item& item = file_table.items[j];
            // Category 0 means no answer, and category k from 1 up is the item's code at k - 1.
            // For an item with codes 2, 4, 7, category 2 goes back to 4. The test for 0 keeps k -
            // 1 from becoming -1.
            const int k = item.category[static_cast<std::size_t>(r)];
            in.codes.push_back(k == 0 ? -1 : item.codes[static_cast<std::size_t>(k - 1)]);
        }
    }
    api::Settings s;
    s.threads = 2;
    const api::MatrixResult got = api::run_matrix(in, s);
    // Every file but results.json, which says how each was read (a file with
    // an id column, an array).
    const std::vector<matrix::OutputFile> program = matrix::matrix_files(file_table, want.records, ms, "x");
    // Both sides get the same source name "x", so a difference between the files can't come from
    // that argument.
    const std::vector<api::OutputFile> ours = api::matrix_files(got, s, "x");
    expect_same_files(ours, program, "results.json");
    EXPECT_EQ(got.summary.text, matrix::summary_text(file_table, want.records,
                                                     matrix::summarise_matrix(file_table, want.records)));
    // The plain records are the program's, field by field, both ways; and
    // results.json from the plain items is the one of the table they came from.
    ASSERT_EQ(got.records.size(), want.records.size());
    std::vector<matrix::PairRecord> back;
    for (std::size_t p = 0; p < want.records.size(); ++p) {
        // Converts the API's plain record back to the core's type and keeps it: the list feeds the
        // direct call of matrix_files below, which shows that nothing the files need is lost on
        // the way.
        back.push_back(api::detail::core_record(got.records[p]));
        EXPECT_TRUE(matrix::identical(back.back(), want.records[p])) << p;
    }
    const std::vector<matrix::OutputFile> direct =
        matrix::matrix_files(api::detail::items_table(in), back, api::matrix_settings(s), "x");
    ASSERT_EQ(direct.size(), ours.size());
    // Checked first because the next line takes the last file of both lists as results.json. This
    // is the file the comparison with the program's own files left out.
    EXPECT_EQ(ours.back().name, "results.json");
    EXPECT_EQ(ours.back().bytes, direct.back().bytes);
    const matrix::SquareMatrix median = matrix::rho_matrix(file_table, want.records, matrix::MatrixFigure::Median);
    EXPECT_TRUE(same_bits(got.median[0][1], median[0][1]));
    // The first record is the pair of the first two items, so its N belongs in row 0, column 1 of
    // the matrix.
    EXPECT_EQ(got.n[0][1], want.records[0].N);
    EXPECT_EQ(got.eigen.eigenvalues.size(), matrix::eigen_check(median).eigenvalues.size());
}

// A mixed questionnaire: bfi's age (a missing code among its values) beside
// A1, C1, O5 as a file the program reads with --continuous, and as the
// values a package hands over: the same bytes.
TEST(ApiMatrix, ContinuousColumnsGiveTheProgramsBytes)
{
    std::ifstream in_file(std::string(POLYCHORIC_TEST_DATA) + "/model/bfi_age.csv");
    std::string line;
    // Reads the heading line and drops it; the new file gets the heading written into csv below.
    std::getline(in_file, line);
    std::string csv = "age,A1,C1,O5,rt\n";
    std::vector<std::vector<double>> columns(5);
    for (int r = 0; r < 400 && std::getline(in_file, line); ++r) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string v; std::getline(ss, v, ',');) {
            f.push_back(v);
        }
        // Splitting with getline yields no last field when the line ends in a comma: "30,2,,"
        // gives three fields. The resize puts the empty fourth back, and drops any beyond the four
        // columns wanted, so that f[4] is the rt value pushed next.
        f.resize(4);
        // Rows 0, 30, 60 and so on get the missing code as their age, so the continuous column
        // holds a number that must not be taken for a value.
        if (r % 30 == 0) {
            f[0] = "-9";
        }
        // A value with all 17 digits: the text the file holds is the double the package hands over.
        const double rt = 0.3 + (r % 13) / 7.0 + (f[0] == "-9" || f[0].empty() ? 0.0 : std::stod(f[0]) / 90.0);
        // The value goes through its shortest text, and both sides are then built from that text:
        // the file holds it as it is and the column gets it parsed by stod.
        f.push_back(cmmn::shortest_or_empty(rt));
        for (std::size_t j = 0; j < 5; ++j) {
            csv += (j ? "," : "") + f[j];
            // No answer is an empty field in the file and a NaN in the column, and stod would
            // throw on the empty text. The code -9 stays a number on both sides and is turned into
            // no answer by the missing codes given to each.
            columns[j].push_back(f[j].empty() ? std::nan("") : std::stod(f[j]));
        }
        csv += "\n";
    }
    DataFile file;
    file.name = "mixed.csv";
    file.bytes = csv;
    matrix::TableOptions options;
    options.continuous = {"age", "rt"};
    options.missing_codes = {-9};
    const matrix::ItemsTable file_table = matrix::read_items_table(file, options);
    matrix::MatrixSettings ms;
    ms.threads = 2;
    matrix::NullSink sink;
    const matrix::MatrixResult want = matrix::run_matrix(file_table, matrix::list_pairs(file_table), ms, sink);

    std::vector<api::Column> given(5);
    for (std::size_t j = 0; j < 5; ++j) {
        given[j].values = columns[j];
    }
    const api::ItemsInput in =
        api::items_input({"age", "A1", "C1", "O5", "rt"}, given, std::nullopt, {-9}, {}, {}, {"age", "rt"});
    api::Settings s;
    s.threads = 2;
    const api::MatrixResult got = api::run_matrix(in, s);
    const std::vector<matrix::OutputFile> program = matrix::matrix_files(file_table, want.records, ms, "x");
    const std::vector<api::OutputFile> ours = api::matrix_files(got, s, "x");
    // No file is excepted here: the file has no id column, so results.json has to agree as well.
    expect_same_files(ours, program);
    // The pairs of age, A1, C1, O5, rt come in the order 0-1, 0-2, 0-3, 0-4, 1-2. Record 0 is age
    // with A1, record 3 is age with rt, both continuous, and record 4 is A1 with C1, neither of
    // them.
    EXPECT_EQ(got.records[0].kind, "polyserial");
    EXPECT_EQ(got.records[3].kind, "pearson");
    EXPECT_EQ(got.records[4].kind, "polychoric");
    EXPECT_TRUE(got.items[0].continuous);
    // Two continuous columns times three items gives 6, and the two continuous ones make one pair
    // between them. The other 3 of the 10 pairs are polychoric.
    EXPECT_EQ(got.summary.polyserial, 6);
    EXPECT_EQ(got.summary.pearson, 1);
    EXPECT_EQ(got.summary.text, matrix::summary_text(file_table, want.records,
                                                     matrix::summarise_matrix(file_table, want.records)));
}

TEST(ApiMatrix, CancelledMidwayThrowsCancelledAndLeavesNoThread)
{
    // Taken before the run so that the count at the end shows whether the workers were gone when
    // the exception reached the caller.
    const int before = thread_count();
    api::Settings s;
    s.threads = 2;
    api::CancelFlag stop;
    int events = 0;
    std::chrono::steady_clock::time_point asked;
    EXPECT_THROW(api::run_matrix(simulated_items(400), s,
                                 [&](const api::Progress& p) {
                                     // Wait events come with the passing of time and not with a
                                     // finished pair, so counting them would make the number of
                                     // events depend on the machine's speed.
                                     if (p.stage == api::Stage::Wait) {
                                         return;
                                     }
                                     EXPECT_EQ(p.stage, api::Stage::Pairs);
                                     if (++events == 2) {
                                         asked = std::chrono::steady_clock::now();
                                         stop.cancel();  // the other pairs are under way
                                     }
                                 },
                                 stop),
                 api::Cancelled);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    EXPECT_GE(events, 2);
    // Six items make 15 pairs. Pairs under way may still report after the cancel, so the count is
    // bounded and not fixed at 2, but reaching 15 would mean that the cancel stopped nothing.
    EXPECT_LT(events, 15);
    EXPECT_EQ(thread_count(), before);
    // The time is printed and not checked, as it depends on the machine.
    std::printf("cancel to return: %.3f s\n", seconds);
}

TEST(ApiPair, CancelledMidChainAndByAThrowingCallback)
{
    // Chains far longer than the wait for the event that cancels them (the
    // events reach this thread while the chains go on).
    api::Settings longer = small_settings();
    longer.iterations = 200000;
    api::CancelFlag stop;
    EXPECT_THROW(api::run_pair(api::PairInput::from_table(2, 2, {40, 10, 10, 40}), longer,
                               [&](const api::Progress& p) {
                                   // Events already on their way can arrive after the cancel, so
                                   // cancel may be called more than once.
                                   if (p.stage == api::Stage::Chains && p.done >= 100) {
                                       stop.cancel();
                                   }
                               },
                               stop),
                 api::Cancelled);
    // The quadrature, whose iterations are the slowest: stopped in the
    // adaptive stage, mid-trial (the figure printed is the time from the
    // cancel to the throw on this thread).
    api::Settings quadrature = longer;
    quadrature.cells = api::CellMethod::Quadrature;
    quadrature.sampler = api::SamplerKind::Walk;
    // The flag is still up from the run before. Without the reset the next run would begin
    // cancelled, and might end before the callback could set asked.
    stop.reset();
    std::chrono::steady_clock::time_point asked;
    EXPECT_THROW(api::run_pair(api::PairInput::from_table(4, 4, {20, 8, 3, 1, 7, 25, 9, 2, 2, 8, 24, 9, 1, 2, 9, 21}),
                               quadrature,
                               [&](const api::Progress& p) {
                                   // The test of the flag keeps asked at the time of the first
                                   // cancel; a later event would otherwise move it and shorten the
                                   // time printed.
                                   if (p.stage == api::Stage::Adaptive && p.done >= 100 && !stop.cancelled()) {
                                       asked = std::chrono::steady_clock::now();
                                       stop.cancel();
                                   }
                               },
                               stop),
                 api::Cancelled);
    std::printf("quadrature 4x4, cancel to return: %.4f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count());
    // Derives from no exception class, so it can arrive as Mine just when the run passes the
    // callback's exception on as it is, without turning it into one of the API's errors.
    struct Mine {};
    EXPECT_THROW(api::run_pair(api::PairInput::from_table(2, 2, {40, 10, 10, 40}), small_settings(),
                               [](const api::Progress&) { throw Mine{}; }),
                 Mine);
}

TEST(ApiMatrix, QuietStretchesStillReachTheCallback)
{
    // Quadrature pairs take seconds with no event of their own: the caller
    // still hears from the run every tenth of a second (a binding looks at
    // its interrupts then), and a throw from there stops it.
    const int before = thread_count();
    api::Settings s = small_settings();
    s.cells = api::CellMethod::Quadrature;
    s.sampler = api::SamplerKind::Walk;
    s.threads = 2;
    struct Interrupted {};
    int pairs_done = 0;
    EXPECT_THROW(api::run_matrix(simulated_items(300), s,
                                 [&](const api::Progress& p) {
                                     // The first Wait event ends the run. If none came, run_matrix
                                     // would return normally and EXPECT_THROW would fail, so the
                                     // test also proves that the event arrives.
                                     if (p.stage == api::Stage::Wait) {
                                         EXPECT_EQ(p.done, 0);
                                         throw Interrupted{};
                                     }
                                     ++pairs_done;
                                 }),
                 Interrupted);
    EXPECT_LT(pairs_done, 15);
    EXPECT_EQ(thread_count(), before);
}

TEST(ApiMatrix, ASeedGivesOtherStreamsReproduciblyWhateverTheThreads)
{
    api::ItemsInput in = simulated_items(120);
    api::Settings s = small_settings();
    s.threads = 1;
    const api::MatrixResult plain = api::run_matrix(in, s);
    // Stays set in s for the run with two threads below, so seeded and again differ in the number
    // of threads alone.
    s.first_stream = api::seed_streams(7);
    const api::MatrixResult seeded = api::run_matrix(in, s);
    s.threads = 2;
    const api::MatrixResult again = api::run_matrix(in, s);
    // Captures s by reference, so each call writes with the settings as they stand by then, two
    // threads and the seed, also for plain. A difference between two pairs.csv therefore comes
    // from the results.
    const auto file = [&s](const api::MatrixResult& r, const std::string& name) {
        for (const api::OutputFile& f : api::matrix_files(r, s, "memory")) {
            if (f.name == name) {
                return f.bytes;
            }
        }
        return std::string();
    };
    EXPECT_EQ(file(seeded, "pairs.csv"), file(again, "pairs.csv"));
    // Also guards the line above: if no file had this name, both calls would return an empty
    // string, the check for equality would pass and this one would fail.
    EXPECT_NE(file(seeded, "pairs.csv"), file(plain, "pairs.csv"));
    // Seed 7 starts at 7 * 2^32 = 30064771072, in line with seed 1 starting at 2^32 below.
    EXPECT_NE(file(seeded, "results.json").find("streams 30064771072 + 5p (adaptive stage)"), std::string::npos);

    EXPECT_EQ(api::seed_streams(1), 1LL << 32);
    // Seeds run from 1 to kMaxSeed: tried are zero, a negative number and the first one above the
    // range.
    for (const long long bad : {0LL, -3LL, api::kMaxSeed + 1}) {
        EXPECT_THROW(api::seed_streams(bad), api::InputError) << bad;
    }
}

TEST(ApiErrors, BadInputNamesTheItem)
{
    struct Case {
        const char* what;
        api::PairInput input;
        std::string item;
        int row;
    };
    // The inputs are built outside the try block, so from_codes has to accept them and the refusal
    // has to come from run_pair. Rows count from 1, and 0 means that no single row is at fault: in
    // the first case the code 4 in row 3 is above Ky = 3.
    const Case cases[] = {
        {"code out of range", api::PairInput::from_codes(2, 3, {1, 2, 1, 2}, {1, 3, 4, 2}), "y", 3},
        {"one code only", api::PairInput::from_codes(2, 2, {1, 1, 1}, {1, 2, 1}), "x", 0},
        {"empty top category", api::PairInput::from_codes(3, 2, {1, 2, 1}, {1, 2, 1}), "x", 0},
        {"one category", api::PairInput::from_codes(1, 2, {1, 1}, {1, 2}), "x", 0},
    };
    for (const Case& c : cases) {
        try {
            api::run_pair(c.input);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const api::InputError& e) {
            EXPECT_EQ(e.item(), c.item) << c.what << ": " << e.what();
            EXPECT_EQ(e.row(), c.row) << c.what;
        }
    }

    api::ItemsInput items = simulated_items(50);
    items.names[3] = "Q2";
    try {
        api::run_matrix(items);
        ADD_FAILURE() << "a repeated name was taken";
    } catch (const api::InputError& e) {
        // The error points at the later of the two equal names: index 3, which is column 4 counted
        // from 1, and not at the first Q2 in column 2.
        EXPECT_EQ(e.column(), 4);
        EXPECT_EQ(e.item(), "Q2");
        EXPECT_NE(std::string(e.what()).find("item 4"), std::string::npos) << e.what();
    }
    EXPECT_THROW(api::PairInput::from_table(2, 2, {1, -1, 1, 1}), api::InputError);

    // What the items reader refuses names no file: the caller handed none.
    api::ItemsInput constant;
    constant.names = {"a", "b", "c"};
    constant.respondents = 2;
    constant.codes = {1, 1, 1, 1, 1, 1};
    try {
        api::run_matrix(constant);
        ADD_FAILURE() << "items without two categories were taken";
    } catch (const api::InputError& e) {
        EXPECT_EQ(std::string(e.what()).find(".csv"), std::string::npos) << e.what();
    }
}

// The faults tried are two standard exceptions and a bare int, which has no message of its own and
// can't be caught as std::exception.
TEST(ApiErrors, InternalFaultsAreNotInputErrors)
{
    // What the core throws for its own faults comes out as InternalError.
    for (const std::exception_ptr& e : {std::make_exception_ptr(std::out_of_range("vector::at")),
                                       std::make_exception_ptr(std::logic_error("broken")),
                                       std::make_exception_ptr(42)}) {
        try {
            api::detail::rethrow_translated(e);
        } catch (const api::InputError&) {
            ADD_FAILURE() << "an internal fault taken for the input's";
        } catch (const api::InternalError& x) {
            EXPECT_NE(std::string(x.what()).find("internal error"), std::string::npos);
        }
    }
    // The InputError inside is the core's, found through the using directive; it has to come out
    // as the API's type of the same name.
    EXPECT_THROW(api::detail::rethrow_translated(std::make_exception_ptr(InputError("bad file"))), api::InputError);
}

}  // namespace
