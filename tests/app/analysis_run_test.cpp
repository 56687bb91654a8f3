// Whole analyses of a data file as the programs run them (frontend::run_analysis:
// the files, the report, the pair through the public API), and the sampling
// stages' own figures beside them (app's sample_posterior on the same codes).
#include "app/analysis_run.hpp"
#include "app/data_file.hpp"
#include "app/report.hpp"
#include "app/tuning.hpp"
#include "frontend/analysis.hpp"

#include "scratch_files.hpp"
#include "table_files.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace polychoric;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using test_files::read_bytes;
using test_files::write_bytes;

// Drops the line that names the data file, since that path differs between machines and the rest
// of the report must not. The text must contain a CRLF.
std::string after_first_line(const std::string& report) { return report.substr(report.find("\r\n") + 2); }

using frontend::AnalysisResult;
using frontend::AnalysisSettings;
using frontend::RunStatus;

// Records everything the run asks of its user; answers with fixed files.
class Recorder : public frontend::ProgramUI {
public:
    std::optional<std::string> input, report;
    std::vector<std::string> messages, warnings, errors, traces, progress;
    std::vector<std::string> bandwidths = {"0.005"};
    int chosen = 0;
    int cancel_at_progress = -1;  // the user stops the run at this adaptive progress text
    bool cancel_main_run = false;  // the user stops the run at the main run's first progress point
    // What the user's stop sets, as the window's Close does.
    api::CancelFlag stop;

    std::optional<std::string> choose_input_file() override { return input; }
    std::optional<std::string> choose_report_file() override { return report; }
    void report_file_chosen() override { ++chosen; }
    void message(const std::string& t) override { messages.push_back(t); }
    void warning(const std::string& t) override { warnings.push_back(t); }
    void error(const std::string& t) override { errors.push_back(t); }
    void trace(const std::string& t) override { traces.push_back(t); }

    class Display : public MyMCMC::ProgressDisplay {
    public:
        Display(Recorder& r, int chain) : r_(r), chain_(chain) {}
        void show() override {}
        void SetMsg(const std::string& s) override
        {
            if (chain_ < 0) {
                r_.progress.push_back(s);
            }
        }
        void ShowMessage(const std::string& s) override
        {
            if (chain_ >= 0 && r_.cancel_main_run) {
                r_.stop.cancel();
            }
            if (chain_ < 0 && r_.cancel_at_progress >= 0 &&
                static_cast<int>(r_.progress.size()) >= r_.cancel_at_progress) {
                r_.stop.cancel();
            }
            (void)s;
        }
        void close() override {}

    private:
        // A reference, so the Recorder has to outlive the displays it hands out.
        Recorder& r_;
        int chain_;
    };
    int failing_display = -2;  // progress_display throws for this chain (-1: an adaptive trial's)
    std::unique_ptr<MyMCMC::ProgressDisplay> progress_display(int chain) override
    {
        if (chain == failing_display) {
            throw std::runtime_error("no window for chain " + std::to_string(chain));
        }
        return std::make_unique<Display>(*this, chain);
    }
    std::vector<std::string> draw_errors;
    bool refuse_failed_drawing = false;  // end the run as polychoric-cli does
    void show_posterior(PosteriorSession& session) override
    {
        for (const std::string& w : bandwidths) {
            if (!session.draw(w)) {
                draw_errors.push_back(session.error());
                if (refuse_failed_drawing) {
                    throw RunRefused(session.error());
                }
            }
        }
    }
};

AnalysisResult run_analysis(Recorder& ui, const AnalysisSettings& s = {})
{
    return frontend::run_analysis(ui, s, ui.stop);
}

class RunTest : public test_files::ScratchDir {
protected:

    // A data file of the usual layout.
    fs::path data(const std::string& name, int Kx, int Ky, const std::vector<std::pair<int, int>>& obs)
    {
        const fs::path p = dir / name;
        write_bytes(p, test_files::data_file_text(Kx, Ky, obs));
        return p;
    }

    // Small settings so that a whole run takes a moment.
    static AnalysisSettings quick()
    {
        AnalysisSettings s;
        s.run.adaptive_iterations = 200;
        s.run.iterations = 150;
        s.run.max_adaptive_trials = 4;
        return s;
    }

    // The sampling stages alone on the codes of a data file, with the
    // settings of quick() as the core takes them.
    static RunResult sample(const fs::path& in, int trials)
    {
        RunSettings s;
        s.adaptive_iterations = 200;
        s.main_iterations = 150;
        s.max_adaptive_trials = trials;
        return sample(in, s);
    }
    static RunResult sample(const fs::path& in, const RunSettings& s)
    {
        const DataHeader header = count_pass(in.string(), [](const std::string&) {});
        ReportWriter discard;
        DataCodes codes = read_pass(in.string(), header, discard);
        RunResult res = run_input(header.Kx, header.Ky, std::move(codes.X), std::move(codes.Y));
        QuietRunUI quiet;
        sample_posterior(quiet, s, res);
        return res;
    }

    // Expands a table of counts into one (X, Y) pair per case, with codes from 1: the 5 in row 0,
    // column 1 becomes five pairs (1, 2). The 64 cases use each of the three codes on both sides,
    // so the table is not refused for an empty category, and the heavy diagonal gives a positive
    // association.
    static std::vector<std::pair<int, int>> table_3x3()
    {
        const int counts[3][3] = {{12, 5, 2}, {6, 11, 7}, {1, 6, 14}};
        std::vector<std::pair<int, int>> obs;
        for (int k = 0; k < 3; ++k) {
            for (int h = 0; h < 3; ++h) {
                for (int n = 0; n < counts[k][h]; ++n) {
                    obs.emplace_back(k + 1, h + 1);
                }
            }
        }
        return obs;
    }
};

TEST(ScaleSgm, Factors)
{
    struct Case {
        double rate, factor;
        // The value ck should have after the call, starting from 0: 1 when the rate lies outside
        // the band from 0.3 to 0.5, and 0 inside it.
        int raised;
    };
    // The factors follow two lines that meet 1 at the edges of the band. Above 0.5 the factor is
    // (rate - 0.5) * 18 + 1, so 0.6 gives 2.8 and 1.0 gives 10. Below 0.3 it is 1 / ((0.3 - rate)
    // * 30 + 1), so 0.2 gives 1 / 4 and 0.0 gives 1 / 10. The rates 0.299 and 0.501 check that the
    // factor does not jump at an edge.
    for (const Case c : {Case{0.6, 2.8, 1}, Case{0.75, 5.5, 1}, Case{1.0, 10.0, 1}, Case{0.25, 0.4, 1},
                         Case{0.2, 0.25, 1}, Case{0.1, 1.0 / 7.0, 1}, Case{0.0, 0.1, 1}, Case{0.3, 1.0, 0},
                         Case{0.4, 1.0, 0}, Case{0.5, 1.0, 0}, Case{0.299, 1.0 / (0.001 * 9.0 / 0.3 + 1.0), 1},
                         Case{0.501, 0.001 * 9.0 * 2.0 + 1.0, 1}}) {
        int ck = 0;
        EXPECT_NEAR(scale_sgm(c.rate, ck), c.factor, 1e-12) << c.rate;
        EXPECT_EQ(ck, c.raised) << c.rate;
    }
    // the counts that end the band exactly: 300 and 500 of 1000 are inside
    int ck = 0;
    // Exact comparison is meant: 300 / 1000.0 rounds to the same double as the literal 0.3, so a
    // strict comparison with the edge leaves the scale untouched.
    EXPECT_EQ(scale_sgm(300 / 1000.0, ck), 1.0);
    EXPECT_EQ(scale_sgm(500 / 1000.0, ck), 1.0);
    EXPECT_EQ(ck, 0);
}

// K categories need K - 1 thresholds, evenly spaced with the ends at -1.5 and 1.5; for 6
// categories the step is 3 / 4 = 0.75. Two categories have a single threshold, which sits at 0.
// These values are exact in binary, so plain equality holds.
TEST(StartingThresholds, SpreadOverMinusToPlusOnePointFive)
{
    EXPECT_EQ(starting_thresholds(2), (std::vector<double>{0.0}));
    EXPECT_EQ(starting_thresholds(3), (std::vector<double>{-1.5, 1.5}));
    EXPECT_EQ(starting_thresholds(4), (std::vector<double>{-1.5, 0.0, 1.5}));
    EXPECT_EQ(starting_thresholds(5), (std::vector<double>{-1.5, -0.5, 0.5, 1.5}));
    EXPECT_EQ(starting_thresholds(6), (std::vector<double>{-1.5, -0.75, 0.0, 0.75, 1.5}));
}

// Reads the draws of the reference run: chain,iteration,rho,Cx0..,Cy0..
std::vector<std::vector<double>> reference_draws(const std::string& gz)
{
    std::vector<std::vector<double>> rows;
    // A pipe that cannot be opened, or a gzip that prints nothing, gives an empty result. The
    // caller notices by asserting the number of rows before it compares.
    FILE* f = popen(("gzip -dc '" + gz + "'").c_str(), "r");
    if (f == nullptr) {
        return rows;
    }
    char line[4096];
    bool header = true;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (header) {
            header = false;
            continue;
        }
        std::vector<double> row;
        char* p = line;
        while (*p != '\0' && *p != '\n') {
            char* end = nullptr;
            // strtod leaves end at the first character after the number: a comma is stepped over,
            // and a newline ends the row. The file must carry enough digits, 17 significant ones
            // at most, for a double to come back with the same bits.
            row.push_back(std::strtod(p, &end));
            p = (*end == ',') ? end + 1 : end;
        }
        rows.push_back(row);
    }
    pclose(f);
    return rows;
}

// Stricter than ==: 0.0 and -0.0 count as different, while two NaNs with the same bits count as
// equal.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST_F(RunTest, ReproducesTheReferenceRunBitForBit)
{
    const std::string ref = POLYCHORIC_TEST_DATA "/reference-run/";
    Recorder ui;
    ui.input = ref + "survey_4x5.txt";
    ui.report = (dir / "report.txt").string();
    const AnalysisResult run = run_analysis(ui);
    ASSERT_EQ(run.status, RunStatus::Completed) << (ui.errors.empty() ? "" : ui.errors[0]);
    ASSERT_TRUE(run.pair.has_value());
    const api::PairResult& pair = *run.pair;

    // The report, after its first line (which holds the data file's path).
    const std::string ours = read_bytes(dir / "report.txt");
    EXPECT_THAT(ours, StartsWith("Input Data File = " + fs::absolute(*ui.input).string() + "\r\n"));
    EXPECT_EQ(after_first_line(ours), after_first_line(read_bytes(ref + "survey_4x5.report.txt")));
    EXPECT_EQ(ui.messages, (std::vector<std::string>{run.report_path + " was saved."}));
    EXPECT_EQ(ui.traces, (std::vector<std::string>{"Str = <4 5>"}));
    EXPECT_EQ(ui.progress.front(), "Adaptive stage...chk_adap = -1");

    // Every draw of every chain, as the run returned them.
    const auto rows = reference_draws(ref + "draws.csv.gz");
    ASSERT_EQ(rows.size(), 12000u);
    ASSERT_EQ(pair.draws.chains, 4);
    ASSERT_EQ(pair.draws.iterations, 3000);
    ASSERT_EQ(pair.draws.parameters, 8);
    int mismatches = 0;
    for (const auto& row : rows) {
        const int c = static_cast<int>(row[0]);
        const int t = static_cast<int>(row[1]) - 1;
        bool same = true;
        for (int k = 0; k < 8; ++k) {
            same = same && same_bits(pair.draws.at(c, t, k), row[2 + k]);
        }
        mismatches += same ? 0 : 1;
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(pair.adaptive_trials, 6);
    EXPECT_TRUE(pair.tuning_settled);
    EXPECT_EQ(pair.proposal_scales.at(1 + 2), 0.26128648343090544);
    EXPECT_EQ(pair.chains.at(2).walk_accepted.at(0), 946);

    // The sampling stages on the same codes: the adaptive stage trial by
    // trial, labels and acceptance counts, and the same chains.
    const RunResult r = sample(*ui.input, RunSettings{});
    const std::vector<int> labels = {-1, 8, 5, 2, 1, 1};
    ASSERT_EQ(r.trials.size(), labels.size());
    for (std::size_t i = 0; i < labels.size(); ++i) {
        EXPECT_EQ(r.trials[i].label, labels[i]);
    }
    EXPECT_EQ(r.trials[0].cnt_rho, 581);
    EXPECT_EQ(r.trials[0].cntCx, (std::vector<int>{673, 645, 698}));
    EXPECT_EQ(r.trials[0].cntCy, (std::vector<int>{665, 548, 560, 671}));
    EXPECT_EQ(r.trials[5].mean_rho, -0.41128329722303719);
    EXPECT_EQ(r.sgmCx[2], 0.26128648343090544);
    EXPECT_TRUE(r.tuning_settled);

    ASSERT_EQ(r.chains.size(), 4u);
    EXPECT_EQ(r.chains[2].cnt_rho, 946);
    mismatches = 0;
    for (const auto& row : rows) {
        const int c = static_cast<int>(row[0]);
        const int t = static_cast<int>(row[1]) - 1;
        const ChainDraws& d = r.draws.chains[static_cast<std::size_t>(c)];
        bool same = true;
        for (int p = 0; p < 8; ++p) {  // rho, Cx[0..2], Cy[0..3]
            same = same && same_bits(d(t, p), row[2 + p]);
        }
        mismatches += same ? 0 : 1;
    }
    EXPECT_EQ(mismatches, 0);
}

TEST_F(RunTest, DataErrorsWriteTheShortReport)
{
    const fs::path in = data("bad.txt", 3, 3, {{1, 1}, {0, 2}, {2, 3}, {3, 4}, {3, 3}});
    Recorder ui;
    ui.input = in.string();
    ui.report = (dir / "report.txt").string();
    const AnalysisResult r = run_analysis(ui, quick());
    EXPECT_EQ(r.status, RunStatus::DataErrors);
    const std::string expected = "Input Data File = " + in.string() +
                                 "\r\n\r\n"
                                 "Data error.1\r\n             <2 0 2>\r\n"
                                 "Data error.2\r\n             <4 3 4>\r\n";
    EXPECT_EQ(read_bytes(dir / "report.txt"), expected);
    EXPECT_EQ(ui.messages, (std::vector<std::string>{"Input Data Error\n" + r.report_path + " was saved."}));
    EXPECT_FALSE(r.pair.has_value());
}

TEST_F(RunTest, UnusableInputLeavesAnEarlierReportAlone)
{
    struct Case {
        const char* name;
        std::string text;
        const char* expect;
    };
    const std::vector<Case> cases = {
        {"one_category", "/\r\n1 3\r\n/\r\nNo A B\r\n/\r\n1 1 2\r\n2 1 3\r\n/\r\n", "at least 2 categories"},
        {"no_end_marker", "/\r\n2 2\r\n/\r\nNo A B\r\n/\r\n1 1 2\r\n2 2 1\r\n", "after the data"},
        {"all_equal", "/\r\n2 2\r\n/\r\nNo A B\r\n/\r\n1 1 2\r\n2 1 1\r\n/\r\n", "same code of X"},
        {"empty_top_category", "/\r\n3 2\r\n/\r\nNo A B\r\n/\r\n1 1 2\r\n2 2 1\r\n/\r\n", "recode X"},
    };
    for (const Case& c : cases) {
        const fs::path in = dir / (std::string(c.name) + ".txt");
        write_bytes(in, c.text);
        write_bytes(dir / "report.txt", "an earlier report");
        Recorder ui;
        ui.input = in.string();
        ui.report = (dir / "report.txt").string();
        const AnalysisResult r = run_analysis(ui, quick());
        EXPECT_EQ(r.status, RunStatus::Unusable) << c.name;
        ASSERT_EQ(ui.errors.size(), 1u) << c.name;
        EXPECT_THAT(ui.errors[0], HasSubstr(in.string())) << c.name;
        EXPECT_THAT(ui.errors[0], HasSubstr(c.expect)) << c.name;
        EXPECT_EQ(ui.errors[0].find('\n'), std::string::npos) << c.name;
        EXPECT_EQ(ui.chosen, 0) << "the report was asked for: " << c.name;
        EXPECT_EQ(read_bytes(dir / "report.txt"), "an earlier report") << c.name;
    }
}

TEST_F(RunTest, ReportOverTheDataFileIsRefused)
{
    const fs::path in = data("data.txt", 3, 3, table_3x3());
    const std::string before = read_bytes(in);
    fs::create_symlink(in, dir / "alias.txt");
    for (const fs::path& report : {in, dir / "." / "data.txt", dir / "alias.txt"}) {
        Recorder ui;
        ui.input = in.string();
        ui.report = report.string();
        const AnalysisResult r = run_analysis(ui, quick());
        EXPECT_EQ(r.status, RunStatus::Unusable) << report;
        ASSERT_EQ(ui.errors.size(), 1u);
        EXPECT_THAT(ui.errors[0], HasSubstr("data file"));
        EXPECT_EQ(read_bytes(in), before);
    }
}

// The front end may let the user choose again only while the run has not
// committed to the report: a report that cannot be made is refused first.
TEST_F(RunTest, ReportThatCannotBeMadeIsRefusedBeforeItIsChosen)
{
    const fs::path in = data("data.txt", 3, 3, table_3x3());
    for (const fs::path& report : {dir / "no" / "such" / "report.txt", in / "report.txt"}) {
        Recorder ui;
        ui.input = in.string();
        ui.report = report.string();
        const AnalysisResult r = run_analysis(ui, quick());
        EXPECT_EQ(r.status, RunStatus::Unusable) << report;
        ASSERT_EQ(ui.errors.size(), 1u) << report;
        EXPECT_THAT(ui.errors[0], HasSubstr(report.string()));
        EXPECT_EQ(ui.chosen, 0) << report;
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), 1);
    }
}

TEST_F(RunTest, CancelledDialogsChangeNothing)
{
    Recorder none;
    // With no input chosen the run is Idle at once; the second half of the test chooses the input
    // and dismisses the report dialog.
    EXPECT_EQ(run_analysis(none, quick()).status, RunStatus::Idle);

    const fs::path in = data("data.txt", 3, 3, table_3x3());
    Recorder no_report;
    no_report.input = in.string();
    EXPECT_EQ(run_analysis(no_report, quick()).status, RunStatus::Idle);
    EXPECT_EQ(no_report.chosen, 0);
    EXPECT_TRUE(no_report.messages.empty() && no_report.errors.empty());
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), 1);
}

TEST_F(RunTest, WholeRunIsReproducibleAndDrawsAsAsked)
{
    const fs::path in = data("data.txt", 3, 3, table_3x3());
    std::string first;
    for (int run = 0; run < 2; ++run) {
        Recorder ui;
        ui.input = in.string();
        ui.report = (dir / ("report" + std::to_string(run) + ".txt")).string();
        ui.bandwidths = {"0.005", "0.02", "0.02"};
        const AnalysisResult r = run_analysis(ui, quick());
        ASSERT_EQ(r.status, RunStatus::Completed);
        ASSERT_TRUE(r.pair.has_value());
        EXPECT_EQ(api::sorted_draws(r.pair->draws, 0).size(), 4u * 150u);
        EXPECT_EQ(r.drawings.size(), 3u);
        const std::string report = read_bytes(ui.report.value());
        // three groups of posterior-window lines close the report
        std::size_t groups = 0;
        for (std::size_t p = 0; (p = report.find("\r\n\r\nGraphRho was called with kw = ", p)) != std::string::npos; ++p) {
            ++groups;
        }
        EXPECT_EQ(groups, 3u);
        EXPECT_THAT(report, HasSubstr("GraphRho was called with kw = 0.02\r\nRho_MAP = "));
        if (run == 0) {
            first = after_first_line(report);
        } else {
            EXPECT_EQ(after_first_line(report), first);
        }
    }
}

TEST_F(RunTest, BadBandwidthWritesNothing)
{
    const fs::path in = data("data.txt", 3, 3, table_3x3());
    Recorder ui;
    ui.input = in.string();
    ui.report = (dir / "report.txt").string();
    ui.bandwidths = {"abc", "0", "-1", "0.01"};
    const AnalysisResult r = run_analysis(ui, quick());
    ASSERT_EQ(r.status, RunStatus::Completed);
    ASSERT_EQ(r.drawings.size(), 1u);
    EXPECT_EQ(r.drawings[0].bandwidth, 0.01);
}

// A bandwidth outside the range both programs take is refused with the
// range's words, and the report gets no line of it.
TEST_F(RunTest, BandwidthOutsideTheRangeWritesNothing)
{
    const fs::path in = data("data.txt", 3, 3, table_3x3());
    Recorder ui;
    ui.input = in.string();
    ui.report = (dir / "report.txt").string();
    ui.bandwidths = {"1e-300", "9.9e-7", "10.001", "100", "1e300", "0.01"};
    const AnalysisResult r = run_analysis(ui, quick());
    ASSERT_EQ(r.status, RunStatus::Completed);
    ASSERT_EQ(r.drawings.size(), 1u);
    EXPECT_EQ(r.drawings[0].bandwidth, 0.01);
    ASSERT_EQ(ui.draw_errors.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(ui.draw_errors[i], "kw: " + bandwidth_range_message(ui.bandwidths[i]) + ".");
    }
    const std::string report = read_bytes(dir / "report.txt");
    EXPECT_THAT(report, HasSubstr("GraphRho was called with kw = 0.01\r\n"));
    EXPECT_EQ(report.find("GraphRho"), report.rfind("GraphRho"));
}

// A bandwidth in the range whose density still has no mode: the plot runs
// from 0.3 to 0.5 on a grid 0.0001 apart, and every draw lies halfway between
// two grid points, further from both than a kernel of 1e-6 reaches, so the
// density is 0 everywhere. It is refused with the reason and writes nothing;
// the next drawing goes on as usual.
TEST(PosteriorSessionTest, DensityWithoutAModeWritesNothing)
{
    // Each draw is 0.00005 from its nearest grid points, which is 50 times the bandwidth of 1e-6.
    std::vector<double> draws(500, 0.30005);
    std::fill(draws.begin() + 250, draws.end(), 0.45005);
    ReportWriter report;
    PosteriorSession session(draws, report, 1);
    EXPECT_FALSE(session.draw("1e-6").has_value());
    EXPECT_THAT(session.error(), HasSubstr("kw = 1e-06"));
    EXPECT_THAT(session.error(), HasSubstr("too small"));
    EXPECT_TRUE(report.lines().empty());
    EXPECT_TRUE(session.drawings().empty());
    // The same session is used again, to show that a refusal leaves it able to draw. The three
    // lines in the report all come from this call.
    ASSERT_TRUE(session.draw("0.005").has_value());
    EXPECT_EQ(report.lines().size(), 3u);
}

// A front end that cannot go on without the drawing ends the run: no report,
// an earlier one of that name untouched, the reason in error().
TEST_F(RunTest, RefusedDrawingSavesNoReport)
{
    const fs::path in = data("data.txt", 3, 3, table_3x3());
    write_bytes(dir / "report.txt", "an earlier report");
    Recorder ui;
    ui.input = in.string();
    ui.report = (dir / "report.txt").string();
    ui.bandwidths = {"1e-300"};
    ui.refuse_failed_drawing = true;
    const AnalysisResult r = run_analysis(ui, quick());
    EXPECT_EQ(r.status, RunStatus::Unusable);
    ASSERT_EQ(ui.errors.size(), 1u);
    EXPECT_THAT(ui.errors[0], HasSubstr("from 1e-6 to 10"));
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_EQ(read_bytes(dir / "report.txt"), "an earlier report");
}

// The front end hears of a UTF-8 file read as Shift-JIS through warning(),
// the window as a message box; a run told the encoding reads the names.
TEST_F(RunTest, Utf8FileWithoutAMarkIsAWarning)
{
    std::string text = read_bytes(data("data.txt", 3, 3, table_3x3()));
    text.replace(text.find("No A B"), 6, "No \xE6\xBA\x80 B");  // No 満 B
    write_bytes(dir / "utf8.txt", text);
    for (const bool named : {false, true}) {
        Recorder ui;
        ui.input = (dir / "utf8.txt").string();
        ui.report = (dir / "report.txt").string();
        AnalysisSettings s = quick();
        s.run.max_adaptive_trials = 1;
        if (named) {
            s.data_encoding = io::TextEncoding::Utf8;
        }
        const AnalysisResult r = run_analysis(ui, s);
        ASSERT_EQ(r.status, RunStatus::Completed);
        const bool warned = std::any_of(ui.warnings.begin(), ui.warnings.end(), [](const std::string& w) {
            return w.find("looks like UTF-8") != std::string::npos && w.find("--encoding utf-8") != std::string::npos;
        });
        EXPECT_EQ(warned, !named);
        EXPECT_EQ(r.x_name == "\xE6\xBA\x80", named);
    }
}

TEST_F(RunTest, TuningCapWarnsAndGoesOn)
{
    const fs::path in = data("data.txt", 3, 3, table_3x3());
    Recorder ui;
    ui.input = in.string();
    ui.report = (dir / "report.txt").string();
    AnalysisSettings s = quick();
    s.run.max_adaptive_trials = 1;  // the first trial, at scales of 0.1, is never in the band here
    const AnalysisResult run = run_analysis(ui, s);
    ASSERT_EQ(run.status, RunStatus::Completed);
    ASSERT_TRUE(run.pair.has_value());
    EXPECT_EQ(run.pair->adaptive_trials, 1);
    EXPECT_FALSE(run.pair->tuning_settled);
    ASSERT_EQ(ui.warnings.size(), 1u);
    EXPECT_THAT(ui.warnings[0], HasSubstr("did not settle"));
    // the main run starts from the trial's rescaled proposal scales
    const RunResult r = sample(in, 1);
    EXPECT_EQ(r.trials.size(), 1u);
    EXPECT_FALSE(r.tuning_settled);
    EXPECT_EQ(run.pair->proposal_scales.at(0), r.sgm_rho);
    int ck = 0;
    EXPECT_EQ(r.sgm_rho, r.trials[0].sgm_rho * scale_sgm(r.trials[0].cnt_rho / 200.0, ck));
}

// A stopped run's report keeps what it held and ends saying that, and when,
// the user stopped it.
TEST_F(RunTest, CancelledRunKeepsWhatTheReportHolds)
{
    const fs::path in = data("data.txt", 3, 3, table_3x3());
    for (const bool main_run : {false, true}) {
        SCOPED_TRACE(main_run ? "main run" : "adaptive stage");
        Recorder ui;
        ui.input = in.string();
        ui.report = (dir / "report.txt").string();
        if (main_run) {
            ui.cancel_main_run = true;
        } else {
            ui.cancel_at_progress = 2;  // during the second adaptive trial
        }
        const AnalysisResult r = run_analysis(ui, quick());
        EXPECT_EQ(r.status, RunStatus::Cancelled);
        const std::string report = read_bytes(dir / "report.txt");
        EXPECT_THAT(report, HasSubstr("Correlation coefficient = "));
        EXPECT_EQ(report.find("rho..."), std::string::npos);
        EXPECT_THAT(report, ::testing::EndsWith(std::string("\r\n\r\nThe run was stopped by the user during ") +
                                                (main_run ? "the main run" : "the adaptive stage") + ".\r\n"));
    }
}

// A display that cannot be made is the program's fault, not the user's: the
// run stops, its exception reaches the program once the run's threads have
// ended, and no report is saved over an earlier one.
TEST_F(RunTest, FailingDisplayStopsTheRunAndSavesNoReport)
{
    const fs::path in = data("data.txt", 3, 3, table_3x3());
    for (const int chain : {-1, 2}) {
        SCOPED_TRACE(chain);
        write_bytes(dir / "report.txt", "an earlier report");
        Recorder ui;
        ui.input = in.string();
        ui.report = (dir / "report.txt").string();
        ui.failing_display = chain;
        EXPECT_THROW(
            {
                try {
                    run_analysis(ui, quick());
                } catch (const std::runtime_error& e) {
                    EXPECT_EQ(std::string(e.what()), "no window for chain " + std::to_string(chain));
                    throw;
                }
            },
            std::runtime_error);
        EXPECT_TRUE(ui.messages.empty());
        EXPECT_EQ(read_bytes(dir / "report.txt"), "an earlier report");
    }
}

// Whole runs of the benchmark example (6 x 6, N = 2000, latent rho = 0.6).
class BenchmarkFile : public test_files::ScratchDir {
protected:
    AnalysisResult run(const AnalysisSettings& s = {})
    {
        Recorder ui;
        ui.input = POLYCHORIC_SOURCE_DIR "/examples/benchmark_6x6.txt";
        ui.report = (dir / "report.txt").string();
        return run_analysis(ui, s);
    }
};

// On simulated data the posterior should find the correlation that made them.
TEST_F(BenchmarkFile, RecoversTheLatentCorrelation)
{
    AnalysisSettings s;
    s.run.iterations = 1000;  // 4000 draws are plenty for the interval and the median
    const AnalysisResult r = run(s);
    ASSERT_EQ(r.status, RunStatus::Completed);
    const api::ParameterResult& rho = r.pair->parameters.at(0);
    EXPECT_LE(rho.q025, 0.6);
    EXPECT_GE(rho.q975, 0.6);
    EXPECT_NEAR(rho.median, 0.6, 0.05);
}

// The benchmark file's report as the plain computation wrote it, kept from
// before the fast path existed: the fast run must give the same bytes.
TEST_F(BenchmarkFile, ReportEqualsTheGoldenFile)
{
    const AnalysisResult r = run();
    const std::string ours = read_bytes(dir / "report.txt");
    ASSERT_EQ(r.status, RunStatus::Completed);
    EXPECT_EQ(after_first_line(ours), after_first_line(read_bytes(POLYCHORIC_TEST_DATA "/golden/benchmark_6x6.report.txt")));
}

}  // namespace
