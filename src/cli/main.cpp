// polychoric-cli: one whole analysis without a window.
//
// Exit status: 0 the report was written; 1 the data file has codes out of
// range (the short report listing them was written); 2 a usage error, or an
// input or report file that cannot be used (nothing was written); 3 the
// report, or a file asked for beside it (JSON, draws, plot), could not be
// saved (an earlier file of that name is unchanged), or stdout could not be
// written (every file was saved before anything was printed); 4 an internal
// error or out of memory (no report); 130 and 143 stopped by SIGINT or
// SIGTERM. The names: cli/exit_status.hpp.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <QGuiApplication>
#include <QtGlobal>
#include <QImage>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "api/detail/core.hpp"
#include "api/pair.hpp"
#include "cli/exit_status.hpp"
#include "cli/stop_notice.hpp"
#include "cli/terminal_progress.hpp"
#include "frontend/analysis.hpp"
#include "io/safe_file.hpp"
#include "io/text_codec.hpp"
#include "mcmc/independence_sampler.hpp"
#include "plot/image_file.hpp"
#include "plot/offscreen.hpp"
#include "plot/posterior_plot.hpp"
#include "posterior/density.hpp"
#include "posterior/policy.hpp"

namespace {

using namespace polychoric;

struct Options {
    std::string data;
    std::string report;
    std::vector<std::string> bandwidths;
    std::string json;
    std::string draws;
    bool quiet = false;
    std::string plot;
    std::string plot_size = "1000x600";
    std::string cells = "quadrature";
    std::string sampler;
    bool no_ml = false;
    std::string encoding;
};

// "WxH", both whole numbers from 1 to 10000.
std::optional<std::pair<int, int>> parse_plot_size(const std::string& text)
{
    const char* const end = text.data() + text.size();
    int w = 0;
    int h = 0;
    const auto first = std::from_chars(text.data(), end, w);
    if (first.ec != std::errc() || first.ptr == end || (*first.ptr != 'x' && *first.ptr != 'X')) {
        return std::nullopt;
    }
    const auto second = std::from_chars(first.ptr + 1, end, h);
    if (second.ec != std::errc() || second.ptr != end || w < 1 || h < 1 || w > 10000 || h > 10000) {
        return std::nullopt;
    }
    return std::make_pair(w, h);
}

// How many of the files asked for beside the report are saved, for the notice
// of a stop.
std::atomic<int> g_side_files_saved{0};

int side_files_asked(const Options& o)
{
    return static_cast<int>(!o.json.empty()) + static_cast<int>(!o.draws.empty()) + static_cast<int>(!o.plot.empty());
}

void set_report_saved_notice(const Options& o)
{
    const int asked = side_files_asked(o);
    if (asked == 0) {
        cli::set_stop_notice("polychoric-cli: stopped: " + o.report + " was saved");
        return;
    }
    cli::set_stop_notice("polychoric-cli: stopped: " + o.report + " was saved, and ", &g_side_files_saved,
                         " of the " + std::to_string(asked) +
                             " files asked for beside it (--json, --draws, --plot); run the command again for the "
                             "others");
}

class CliUI final : public frontend::ProgramUI {
public:
    CliUI(const Options& o, cli::ProgressBoard& board) : o_(o), board_(board) {}

    std::optional<std::string> choose_input_file() override { return o_.data; }
    std::optional<std::string> choose_report_file() override { return o_.report; }

    // The run's closing message is held back, so that it stays the last line
    // of stdout after the summary table.
    void message(const std::string& text) override
    {
        board_.finish_line();
        messages.push_back(text);
        // The run's closing messages come once the report is in place.
        set_report_saved_notice(o_);
    }
    std::vector<std::string> messages;
    void warning(const std::string& text) override
    {
        board_.finish_line();
        std::cerr << "polychoric-cli: warning: " << text << std::endl;
    }
    void error(const std::string& text) override
    {
        board_.finish_line();
        std::cerr << "polychoric-cli: error: " << text << std::endl;
    }

    std::unique_ptr<MyMCMC::ProgressDisplay> progress_display(int chain) override { return board_.display(chain); }

    void show_posterior(PosteriorSession& session) override
    {
        board_.finish_line();
        // As the window does: one drawing at the default bandwidth when it
        // opens, then one per press of Draw.
        const std::vector<std::string> widths = o_.bandwidths.empty() ? std::vector<std::string>{std::string(kDefaultBandwidth)}
                                                                      : o_.bandwidths;
        for (const std::string& w : widths) {
            if (std::optional<PosteriorFigures> f = session.draw(w)) {
                last_drawing = std::move(f);
            } else {
                const std::string why = "no drawing at bandwidth " + w + ": " + session.error();
                warning(why);
                drawing_warnings.push_back(why);
            }
        }
    }

    std::optional<PosteriorFigures> last_drawing;
    // The drawings left out, for the JSON's warnings.
    std::vector<std::string> drawing_warnings;

private:
    const Options& o_;
    cli::ProgressBoard& board_;
};

int exit_status(frontend::RunStatus s)
{
    switch (s) {
    case frontend::RunStatus::Completed:
        return 0;
    case frontend::RunStatus::DataErrors:
        return 1;
    case frontend::RunStatus::WriteFailed:
        return 3;
    case frontend::RunStatus::Idle:
    case frontend::RunStatus::Unusable:
    case frontend::RunStatus::Cancelled:
        break;
    }
    return 2;
}

// The plot is painted without a display: Qt's "offscreen" platform serves the
// fonts, whatever QT_QPA_PLATFORM says. Empty when Qt cannot encode it.
std::string plot_bytes(const Options& o, const PosteriorFigures& figures)
{
    const plot::OffscreenApp app("polychoric-cli");

    const auto [w, h] = *parse_plot_size(o.plot_size);
    QImage image(w, h, QImage::Format_RGB32);
    plot::paint_posterior_plot(image, figures);
    const QByteArray bytes =
        plot::encode_image(image, *plot::image_format_for(QString::fromLocal8Bit(o.plot.c_str())));
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Every file beside the report is saved the same way: whole or not at all,
// then named on stdout (out holds what goes there once every file is saved).
// False when it could not be saved.
bool save_output(const Options& o, const std::string& path, const std::string& bytes, std::string& out)
{
    try {
        if (bytes.empty()) {
            throw io::FileError(path + ": nothing could be written");
        }
        io::save_file_atomically(path, bytes);
    } catch (const io::FileError& e) {
        std::cerr << "polychoric-cli: error: " << e.what() << std::endl;
        return false;
    }
    if (!o.quiet) {
        out += std::filesystem::absolute(path).string() + " was saved.\n";
    }
    return true;
}

void add_options(CLI::App& app, Options& o)
{
    app.add_option("DATA", o.data,
                   "Data file (Shift-JIS, or as --encoding says; UTF-8 or UTF-16 with a byte-order mark)")
        ->required();
    app.add_option("-o,--output", o.report, "Report file to write")->required();
    app.add_option("--bandwidth", o.bandwidths,
                   "Kernel bandwidth of a posterior drawing; repeat for several drawings (default " +
                       std::string(kDefaultBandwidth) + ")")
        // The window's range (density.hpp), refused before the run; a drawing
        // that still has no mode ends the run without a report.
        ->check([](const std::string& text) -> std::string {
            return parse_bandwidth_in_range(text) ? "" : bandwidth_range_message(text);
        });
    // An empty name would silently write nothing.
    const auto named = [](const std::string& path) -> std::string {
        return path.empty() ? "a file name is needed" : "";
    };
    app.add_option("--json", o.json, "Also write the results and convergence diagnostics as one JSON document")
        ->check(named);
    app.add_option("--draws", o.draws, "Also write every kept draw as CSV (chain,iteration,rho,Cx0,...,Cy0,...)")
        ->check(named);
    app.add_option("--encoding", o.encoding,
                   "Encoding of a data file without a byte-order mark: cp932 (Shift-JIS, the default), utf-8 or "
                   "latin1 (ISO-8859-1)")
        ->check([](const std::string& name) -> std::string {
            return io::encoding_named(name) ? "" : "expected cp932, utf-8 or latin1, found \"" + name + "\"";
        });
    app.add_flag("-q,--quiet", o.quiet, "Show no progress and no summary table: stdout is only the saved line");
    CLI::Option* plot =
        app.add_option("--plot", o.plot, "Also save the plot of the last drawing as a picture (.bmp, .png or .jpg)")
            ->check([](const std::string& path) -> std::string {
                const auto format = plot::image_format_for(QString::fromLocal8Bit(path.c_str()));
                return format && plot::can_encode(*format) ? "" : "the plot must be a .bmp, .png or .jpg file";
            });
    app.add_option("--cells", o.cells,
                   "How the cell probabilities are computed: quadrature (the reference computation, default) or "
                   "closed-form (the bivariate normal distribution function: the same posterior, many times faster)")
        ->check([](const std::string& name) -> std::string {
            return cmmn::cell_method_from_name(name) ? "" : "--cells must be quadrature or closed-form";
        });
    app.add_option("--sampler", o.sampler,
                   "How closed-form chains move: independence (default: whole-vector proposals from the "
                   "maximum-likelihood fit, mixed with the walk; every parameter mixes well) or walk (the "
                   "component-wise random walk of the quadrature, for comparison)")
        ->check([](const std::string& name) -> std::string {
            return MyMCMC::sampler_from_name(name) ? "" : "--sampler must be independence or walk";
        });
    app.add_flag("--no-ml", o.no_ml, "Leave out the maximum-likelihood estimate and the test of bivariate normality");
    app.add_option("--plot-size", o.plot_size, "Size of the plot in pixels, WxH (default 1000x600)")
        ->needs(plot)
        ->check([](const std::string& text) -> std::string {
            return parse_plot_size(text) ? ""
                                         : "the plot size must be WxH, whole numbers from 1x1 up to "
                                           "10000x10000 (the largest allowed), for example 1000x600, not \"" +
                                               text + "\"";
        });
    app.footer(
        "Exit status: 0 report written; 1 data errors in the file (the short report lists them); "
        "2 usage error or unusable input; 3 the report, or a file asked for beside it, or stdout could not be "
        "written; 4 internal error or out of memory; 130, 143 stopped by SIGINT, SIGTERM.");

}

// Parses the command line into o. A status when the program ends here (help,
// version, a usage error), nothing when the run goes on.
std::optional<int> parse_command_line(CLI::App& app, int argc, char** argv)
{
    app.set_version_flag("--version", std::string("polychoric-cli ") + POLYCHORIC_VERSION);
    // Unknown arguments are collected rather than refused at once, so that
    // "polychoric-cli --frobnicate" names the option instead of saying only
    // that DATA is missing.
    app.allow_extras();
    const auto refuse_extras = [&app]() {
        if (app.remaining().empty()) {
            return false;
        }
        std::cerr << "polychoric-cli: error: unknown argument";
        for (const std::string& a : app.remaining()) {
            std::cerr << " " << a;
        }
        std::cerr << "\nRun with --help for more information." << std::endl;
        return true;
    };
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() != 0 && refuse_extras()) {
            return 2;
        }
        return app.exit(e) == 0 ? 0 : 2;
    }
    if (refuse_extras()) {
        return 2;
    }
    return std::nullopt;
}

// The run's settings from the options; nothing (said on stderr) for a
// combination that cannot run.
std::optional<frontend::AnalysisSettings> run_settings_of(const Options& o)
{
    // Through the library's settings and their one check, as R's and
    // Python's runs go.
    api::Settings s = frontend::program_settings();
    const cmmn::CellMethodKind cells = *cmmn::cell_method_from_name(o.cells);
    s.cells = api::detail::cells_of(cells);
    if (!o.sampler.empty()) {
        const MyMCMC::SamplerKind sampler = *MyMCMC::sampler_from_name(o.sampler);
        if (cells == cmmn::CellMethodKind::Quadrature && sampler != MyMCMC::SamplerKind::Walk) {
            std::cerr << "polychoric-cli: error: --sampler " << o.sampler
                      << " needs --cells closed-form: the quadrature always runs the walk" << std::endl;
            return std::nullopt;
        }
        s.sampler = api::detail::sampler_of(sampler);
    }
    s.ml = !o.no_ml;
    try {
        api::check_settings(s);
    } catch (const api::InputError& e) {
        std::cerr << "polychoric-cli: error: " << e.what() << std::endl;
        return std::nullopt;
    }
    frontend::AnalysisSettings settings;
    settings.run = s;
    if (!o.encoding.empty()) {
        settings.data_encoding = io::encoding_named(o.encoding);
    }
    return settings;
}

// The files asked for beside the report (--json, --draws, --plot), each on
// its own: one that cannot be made costs that file, not the others. Their
// names go to out. Returns the status so far, or 3 when one was not saved.
int save_side_files(const Options& o, const frontend::AnalysisResult& result, const CliUI& ui, int status,
                    std::string& out)
{
    api::PairSource source = result.source();
    source.drawing_warnings = ui.drawing_warnings;
    const std::pair<const std::string&, std::function<std::string()>> outputs[] = {
        {o.json, [&] { return api::pair_json(*result.pair, source); }},
        {o.draws, [&] { return api::draws_csv(*result.pair); }},
        {o.plot, [&] {
             if (!ui.last_drawing) {
                 throw std::runtime_error("no drawing of the posterior had a mode, so there is no plot");
             }
             return plot_bytes(o, *ui.last_drawing);
         }}};
    for (const auto& [path, bytes] : outputs) {
        if (path.empty()) {
            continue;
        }
        std::string made;
        try {
            made = bytes();
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception& e) {
            std::cerr << "polychoric-cli: error: " << path << " was not saved: " << e.what() << std::endl;
            status = 3;
            continue;
        }
        const cli::StopHold hold;  // the notice's count is of files in place
        if (save_output(o, path, made, out)) {
            g_side_files_saved.fetch_add(1);
        } else {
            status = 3;
        }
    }
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    cli::ignore_sigpipe();
    Options o;
    CLI::App app{
        "Estimates the polychoric correlation of two ordinal variables by Bayesian MCMC and writes the "
        "results report (Shift-JIS, CR LF).",
        "polychoric-cli"};
    add_options(app, o);
    if (const std::optional<int> status = parse_command_line(app, argc, argv)) {
        return *status;
    }

    // The files asked for beside the report are checked before the run, as the
    // report is: a long run that cannot save its results helps nobody.
    try {
        io::check_outputs({o.json, o.draws, o.plot}, {o.data, o.report});
    } catch (const io::FileError& e) {
        std::cerr << "polychoric-cli: error: " << e.what() << std::endl;
        return 2;
    }
    const std::optional<frontend::AnalysisSettings> settings = run_settings_of(o);
    if (!settings) {
        return 2;
    }

    // Until the report is in place, a stop loses nothing but the run: the
    // report is saved whole or not at all. A live progress line has no line
    // end yet.
    cli::set_stop_notice(std::string(!o.quiet && isatty(STDERR_FILENO) != 0 ? "\n" : "") +
                         "polychoric-cli: stopped: " + o.report +
                         " was not written (an earlier file of that name is unchanged); run the command again to "
                         "start over");
    cli::ProgressBoard board(!o.quiet, isatty(STDERR_FILENO) != 0);
    CliUI ui(o, board);
    frontend::AnalysisResult result;
    try {
        result = frontend::run_analysis(ui, *settings);
    } catch (const std::exception& e) {
        // A fault of the program or the machine out of memory: said, never
        // an abort; the report is saved whole or not at all, so nothing half
        // written is left.
        board.finish_line();
        const bool memory = dynamic_cast<const std::bad_alloc*>(&e) != nullptr;
        std::cerr << "polychoric-cli: error: " << (memory ? std::string("out of memory") : std::string("internal error: ") + e.what())
                  << "; " << o.report << " was not written" << std::endl;
        return cli::code(cli::ExitStatus::InternalError);
    }
    board.finish_line();
    int status = exit_status(result.status);

    // Every file first, then stdout: a reader that went away or a full disk
    // behind stdout must not cost a file.
    std::string out;
    if (result.status == frontend::RunStatus::Completed) {
        if (!o.quiet) {
            out += result.pair->text;
        }
        status = save_side_files(o, result, ui, status, out);
    }
    for (const std::string& m : ui.messages) {
        out += m + "\n";
    }
    if (!cli::write_stdout(
            "polychoric-cli", out,
            status == 0 || status == 1 ? "every file was saved" : "the files not named above were saved")) {
        status = 3;
    }
    return status;
}
