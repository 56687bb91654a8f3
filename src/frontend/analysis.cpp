#include "frontend/analysis.hpp"

#include <exception>
#include <filesystem>
#include <new>
#include <thread>

#include "api/detail/convert.hpp"
#include "api/detail/core.hpp"
#include "api/ml.hpp"
#include "app/data_file.hpp"
#include "app/report.hpp"
#include "io/safe_file.hpp"
#include "numerics/sort_correlation.hpp"

namespace polychoric::frontend {

namespace {

std::string full_path(const std::string& path)
{
    std::error_code ec;
    const auto p = std::filesystem::absolute(path, ec);
    return ec ? path : p.string();
}

int thread_count(const api::Settings& s)
{
    if (s.threads > 0) {
        return s.threads;
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
}

// The report: its lines in memory, the file made when the user chose it and
// put in place when the run closes it.
class Report {
public:
    explicit Report(const std::string& path) : file_(path) {}
    ReportWriter& writer() { return writer_; }
    void close()
    {
        file_.write(writer_.bytes());
        file_.commit();
    }

private:
    io::SafeFile file_;
    ReportWriter writer_;
};

// The observations as the reader found them.
struct Observations {
    int Kx = 0;
    int Ky = 0;
    std::vector<int> X, Y;
};

// Both files chosen and checked, the data read and the data section written;
// no report when the run ends here (res.status says why).
std::unique_ptr<Report> open_inputs(ProgramUI& ui, const AnalysisSettings& settings, AnalysisResult& res,
                                    Observations& obs)
{
    ReadLimits limits;
    limits.encoding = settings.data_encoding;
    const std::optional<std::string> input = ui.choose_input_file();
    if (!input) {
        return nullptr;
    }
    res.input_path = full_path(*input);

    DataHeader header;
    try {
        header = count_pass(res.input_path, [&ui](const std::string& line) { ui.trace(line); }, limits);
    } catch (const InputError& e) {
        ui.error(e.what());
        res.status = RunStatus::Unusable;
        return nullptr;
    }

    const std::optional<std::string> output = ui.choose_report_file();
    if (!output) {
        return nullptr;
    }
    res.report_path = full_path(*output);
    if (io::same_file(res.input_path, res.report_path)) {
        ui.error(res.report_path + ": the report would overwrite the data file; choose another name.");
        res.status = RunStatus::Unusable;
        return nullptr;
    }
    // A folder that is missing or takes no new file is found here, before the
    // run is committed to this report: the user may then choose again.
    std::unique_ptr<Report> report;
    try {
        report = std::make_unique<Report>(res.report_path);
    } catch (const io::FileError& e) {
        ui.error(e.what());
        res.status = RunStatus::Unusable;
        return nullptr;
    }
    ui.report_file_chosen();
    ReportWriter& out = report->writer();
    out.opening(res.input_path);

    DataCodes codes;
    try {
        codes = read_pass(res.input_path, header, out, limits);
    } catch (const InputError& e) {
        ui.error(e.what());
        res.status = RunStatus::Unusable;
        return nullptr;  // the report is discarded: an earlier file stays as it was
    }
    res.x_name = header.xName;
    res.y_name = header.yName;
    res.warnings = header.warnings;
    if (codes.errors > 0) {
        res.status = RunStatus::DataErrors;
        return report;  // the short report, with its data-error lines
    }
    obs.Kx = header.Kx;
    obs.Ky = header.Ky;
    obs.X = std::move(codes.X);
    obs.Y = std::move(codes.Y);
    for (const std::string& w : header.warnings) {
        ui.warning(w);
    }
    const double correlation = cmmn::CalcCor(obs.X.data(), obs.Y.data(), header.N);
    out.data_section(obs.Kx, obs.Ky, header.xName, header.yName, obs.X, obs.Y, correlation);
    return report;
}

// The run's events as calls on the front end's displays: one per adaptive
// trial, one per chain (those of a main run made together, as its chains
// start together), each shown and titled at its first event and closed at
// its last. And where the run is, for the report's last line if it is stopped.
class Displays {
public:
    Displays(ProgramUI& ui, int chains, ReportWriter::Stage& stage) : ui_(ui), chains_(chains), stage_(stage) {}
    Displays(const Displays&) = delete;
    Displays& operator=(const Displays&) = delete;
    // A run that failed may leave displays open: they close with it.
    ~Displays()
    {
        try {
            close(adaptive_);
            for (Shown& s : main_) {
                close(s);
            }
        } catch (...) {
        }
    }

    void operator()(const api::Progress& p)
    {
        if (p.stage == api::Stage::Adaptive) {
            stage_ = ReportWriter::Stage::Adaptive;
            step(adaptive_, -1, p);
            if (p.last) {
                adaptive_ = {};
            }
            return;
        }
        if (p.stage != api::Stage::Chains || p.chain < 0 || p.chain >= chains_) {
            return;
        }
        stage_ = ReportWriter::Stage::Main;
        if (main_.empty()) {
            main_.resize(static_cast<std::size_t>(chains_));
            for (int c = 0; c < chains_; ++c) {
                main_[static_cast<std::size_t>(c)].display = ui_.progress_display(c);
            }
        }
        Shown& s = main_[static_cast<std::size_t>(p.chain)];
        step(s, p.chain, p);
        if (!p.last) {
            return;
        }
        s.complete = p.done == p.total;
        bool complete = true;
        for (const Shown& c : main_) {
            if (!c.ended) {
                return;
            }
            complete = complete && c.complete;
        }
        // A main run whose chains all ran to their end; one that was stopped
        // (or watched and given up for the walk) leaves the stage where it was.
        main_.clear();
        if (complete) {
            stage_ = ReportWriter::Stage::AfterMain;
            ui_.chains_finished();
        }
    }

private:
    struct Shown {
        std::unique_ptr<MyMCMC::ProgressDisplay> display;
        bool started = false;
        bool ended = false;
        bool complete = false;
    };

    void step(Shown& s, int chain, const api::Progress& p)
    {
        if (!s.display) {
            s.display = ui_.progress_display(chain);
        }
        if (!s.started) {
            s.started = true;
            s.display->show();
            s.display->SetMsg(p.label);
        }
        if (p.last) {
            close(s);
        } else {
            s.display->progress(static_cast<int>(p.done), static_cast<int>(p.total));
        }
    }

    static void close(Shown& s)
    {
        if (s.started && !s.ended) {
            s.ended = true;
            s.display->close();
        }
    }

    ProgramUI& ui_;
    int chains_;
    ReportWriter::Stage& stage_;
    Shown adaptive_;
    std::vector<Shown> main_;
};

void report_summaries(const api::PairResult& pair, ReportWriter& out)
{
    auto as_report = [](const api::ParameterResult& p) {
        return PosteriorSummary{p.mean, p.q25, p.median, p.q75, p.q025, p.q975};
    };
    std::vector<PosteriorSummary> cx;
    std::vector<PosteriorSummary> cy;
    for (int k = 0; k < pair.Kx - 1; ++k) {
        cx.push_back(as_report(pair.parameters.at(static_cast<std::size_t>(1 + k))));
    }
    for (int h = 0; h < pair.Ky - 1; ++h) {
        cy.push_back(as_report(pair.parameters.at(static_cast<std::size_t>(pair.Kx + h))));
    }
    out.posterior_summaries(as_report(pair.parameters.at(0)), cx, cy);
}

// The posterior of rho handed to the user, whose drawings go to the report.
void posterior_step(ProgramUI& ui, const api::PairResult& pair, AnalysisResult& res, ReportWriter& out)
{
    const std::vector<double> rho = api::sorted_draws(pair.draws, 0);
    PosteriorSession session(rho, out, thread_count(pair.settings));
    for (const api::ParameterResult& p : pair.parameters) {
        session.diagnostics.push_back(api::detail::core_diagnostics(p));
    }
    if (!pair.ml.status.empty()) {
        session.ml_line = api::ml_line(pair.ml);
        if (pair.ml.status == "failed") {
            ui.warning(pair.ml.message);
        }
    }
    // The window or the drawings failing costs those drawings, not the report.
    try {
        ui.show_posterior(session);
    } catch (const RunRefused&) {
        throw;
    } catch (const api::Cancelled&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        ui.warning(std::string("The posterior could not be shown: ") + e.what() +
                   "\nThe report keeps the drawings made before.");
    }
    for (const PosteriorSession::Drawing& d : session.drawings()) {
        res.drawings.push_back(api::PairSource::Drawing{d.kw, d.rho_MAP});
    }
}

}  // namespace

api::Settings program_settings()
{
    api::Settings s;
    s.cells = api::detail::cells_of(RunSettings{}.cells);
    return s;
}

api::PairSource AnalysisResult::source() const
{
    api::PairSource s;
    s.file = input_path;
    s.report = report_path;
    s.x_name = x_name;
    s.y_name = y_name;
    s.input_warnings = warnings;
    s.drawings = drawings;
    return s;
}

api::PairResult ProgramUI::run_pair(const api::PairInput& input, const api::Settings& settings,
                                    const api::ProgressCallback& events, const api::CancelFlag& cancel)
{
    return api::run_pair(input, settings, events, cancel);
}

AnalysisResult run_analysis(ProgramUI& ui, const AnalysisSettings& settings, const api::CancelFlag& cancel)
{
    AnalysisResult res;
    std::unique_ptr<Report> report;
    // Closes the report with what it holds; false when it could not be saved.
    auto close_report = [&]() {
        try {
            report->close();
            return true;
        } catch (const io::FileError& e) {
            ui.error(std::string(e.what()) + "\nThe report was not saved.");
            res.status = RunStatus::WriteFailed;
            return false;
        }
    };

    ReportWriter::Stage stage = ReportWriter::Stage::Adaptive;
    try {
        Observations obs;
        report = open_inputs(ui, settings, res, obs);
        if (!report) {
            return res;
        }
        if (res.status == RunStatus::DataErrors) {
            if (close_report()) {
                ui.message("Input Data Error\n" + res.report_path + " was saved.");
            }
            return res;
        }
        api::PairResult pair;
        {
            Displays displays(ui, settings.run.chains, stage);
            pair = ui.run_pair(api::PairInput::from_codes(obs.Kx, obs.Ky, std::move(obs.X), std::move(obs.Y)),
                               settings.run, std::ref(displays), cancel);
        }
        stage = ReportWriter::Stage::AfterMain;
        // The reader has said what it found of the categories, in its words.
        for (std::size_t w = static_cast<std::size_t>(pair.input_warnings); w < pair.warnings.size(); ++w) {
            ui.warning(pair.warnings[w]);
        }
        report_summaries(pair, report->writer());
        // A stop asked for after the chains' last progress point.
        if (cancel.cancelled()) {
            throw api::Cancelled();
        }
        posterior_step(ui, pair, res, report->writer());
        res.pair = std::move(pair);
    } catch (const api::Cancelled&) {
        res.status = RunStatus::Cancelled;
        report->writer().stopped_by_user(stage);
        close_report();
        return res;
    } catch (const RunRefused& e) {
        ui.error(e.what());
        res.status = RunStatus::Unusable;
        return res;
    }

    if (!close_report()) {
        return res;
    }
    res.status = RunStatus::Completed;
    ui.message(res.report_path + " was saved.");
    return res;
}

}  // namespace polychoric::frontend
