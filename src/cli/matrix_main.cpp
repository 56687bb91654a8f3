// polychoric-matrix: the polychoric correlation of every pair of items of a
// questionnaire, each pair by the single-pair program's Bayesian run (and its
// ML estimate), the pairs in parallel; a folder of results.
//
// Exit status: 0 every output was written (pairs that were skipped or refused
// are reported in them, not in the status); 2 a usage error, or an items file
// or output folder that cannot be used (nothing was run or written); 3 an
// output could not be saved (an earlier file of that name is unchanged).
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <QGuiApplication>
#include <QImage>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "io/safe_file.hpp"
#include "matrix/items_table.hpp"
#include "matrix/matrix_outputs.hpp"
#include "matrix/matrix_progress.hpp"
#include "matrix/matrix_run.hpp"
#include "plot/heatmap.hpp"
#include "plot/offscreen.hpp"
#include "plot/image_file.hpp"

namespace {

using namespace polychoric;
using namespace polychoric::matrix;
namespace fs = std::filesystem;

constexpr const char* kProgram = "polychoric-matrix";

struct Options {
    std::string items_file;
    std::string outdir;
    std::string cells = "closed-form";
    int threads = 0;
    std::string items;
    std::string id_column;
    std::string missing;
    bool no_ml = false;
    bool quiet = false;
};

void error(const std::string& text) { std::cerr << kProgram << ": error: " << text << std::endl; }

// The heatmap of the posterior medians, pairs failing the rule dotted;
// painted without a display on Qt's offscreen platform.
std::string heatmap_png(const ItemsTable& table, const std::vector<PairRecord>& records)
{
    const plot::OffscreenApp app("polychoric-matrix");

    plot::HeatmapData data;
    for (const Item& item : table.items) {
        data.names.push_back(item.name);
    }
    data.values = rho_matrix(table, records, MatrixFigure::Median);
    const std::size_t m = table.items.size();
    data.flagged.assign(m, std::vector<bool>(m, false));
    for (const PairRecord& r : records) {
        const bool flag = r.status == PairStatus::Done && !r.converged;
        data.flagged[static_cast<std::size_t>(r.i)][static_cast<std::size_t>(r.j)] = flag;
        data.flagged[static_cast<std::size_t>(r.j)][static_cast<std::size_t>(r.i)] = flag;
    }
    data.title = "Polychoric correlations (posterior medians)";
    data.flag_meaning = "R-hat >= 1.01 or ESS < 400";
    const QSize size = plot::heatmap_size(data);
    QImage image(size, QImage::Format_RGB32);
    plot::paint_heatmap(image, data);
    const QByteArray bytes = plot::encode_image(image, plot::ImageFormat::Png);
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

bool save(const Options& o, const fs::path& path, const std::string& bytes)
{
    try {
        if (bytes.empty()) {
            throw io::FileError(path.string() + ": nothing could be written");
        }
        io::save_file_atomically(path.string(), bytes);
    } catch (const io::FileError& e) {
        error(e.what());
        return false;
    }
    if (!o.quiet) {
        std::cout << fs::absolute(path).string() << " was saved." << std::endl;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    keep_memory_between_pairs();
    Options o;
    CLI::App app{
        "Estimates the polychoric correlation of every pair of items of a questionnaire by Bayesian MCMC (and by "
        "maximum likelihood), pairs in parallel, and writes the matrices, a table of pairs, a JSON document and a "
        "heatmap into OUTDIR.",
        kProgram};
    app.add_option("ITEMS", o.items_file,
                   "Respondents-by-items table: CSV or TSV, a header of item names, integer codes (UTF-8, UTF-16 "
                   "with a byte-order mark, or CP932)")
        ->required();
    app.add_option("-o,--output", o.outdir, "Output folder (made if missing)")->required()->check(
        [](const std::string& s) -> std::string { return s.empty() ? "a folder name is needed" : ""; });
    app.add_option("--cells", o.cells,
                   "How the cell probabilities are computed: closed-form (the bivariate normal distribution "
                   "function, default) or quadrature (the reference computation, many times slower)")
        ->check([](const std::string& name) -> std::string {
            return cmmn::cell_method_from_name(name) ? "" : "--cells must be closed-form or quadrature";
        });
    app.add_option("--threads", o.threads, "Pairs run at once (default: one per core); the results do not depend on it")
        ->check(CLI::Range(1, 4096));
    app.add_option("--items", o.items, "Items to use, by name: A1,A3,N1 and ranges A1-A5 (default: every column)");
    app.add_option("--id-column", o.id_column, "A column of respondent identifiers, left out of the items");
    app.add_option("--missing", o.missing, "Codes that mean no answer, besides empty fields and NA: -9,99")
        ->check([](const std::string& text) -> std::string {
            try {
                parse_code_list(text);
                return "";
            } catch (const std::invalid_argument& e) {
                return std::string("--missing: ") + e.what();
            }
        });
    app.add_flag("--no-ml", o.no_ml, "Leave out the maximum-likelihood estimates (and matrix_ml.csv)");
    app.add_flag("-q,--quiet", o.quiet, "No progress, no summary: stdout stays empty unless something fails");
    app.footer(
        "Outputs: matrix.csv (posterior medians), matrix_mean.csv, matrix_ml.csv, pairs.csv, results.json, "
        "heatmap.png.\nExit status: 0 outputs written; 2 usage error, or an items file or output folder that "
        "cannot be used; 3 an output could not be saved.");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;
    }

    MatrixSettings settings;
    settings.run.cells = *cmmn::cell_method_from_name(o.cells);
    settings.run.ml = !o.no_ml;
    settings.threads = o.threads;

    ItemsTable table;
    try {
        TableOptions options;
        options.items = o.items;
        options.id_column = o.id_column;
        options.missing_codes = parse_code_list(o.missing);
        table = read_items_table(o.items_file, options);
    } catch (const InputError& e) {
        error(e.what());
        return 2;
    }
    // The folder is made once the items are known to be usable, and checked
    // before the run: a long run that cannot save its results helps nobody.
    std::vector<std::string> names = matrix_file_names(settings);
    names.push_back("heatmap.png");
    try {
        prepare_output_folder(o.outdir, names, {o.items_file});
    } catch (const io::FileError& e) {
        error(e.what());
        return 2;
    }

    if (!o.quiet) {
        for (const std::string& note : table.notes) {
            std::cerr << kProgram << ": note: " << note << std::endl;
        }
    }
    for (const std::string& w : table.warnings) {
        std::cerr << kProgram << ": warning: " << w << std::endl;
    }
    const PairList pairs = list_pairs(table);
    for (const std::string& w : pairs.warnings) {
        std::cerr << kProgram << ": warning: " << w << std::endl;
    }

    const int total = static_cast<int>(pairs.pairs.size());
    if (!o.quiet) {
        std::cerr << kProgram << ": " << table.items.size() << " items, " << total << " pairs, "
                  << matrix_threads(settings.threads, total) << " at once, " << cmmn::cell_method_name(settings.run.cells)
                  << " cells" << std::endl;
    }
    MatrixProgress progress(o.quiet ? nullptr : stderr, isatty(STDERR_FILENO) != 0, total, 0);
    const MatrixResult result = run_matrix(table, pairs, settings, progress);
    progress.finish();
    // Convergence and the other findings per pair are in the summary and
    // pairs.csv; a refused pair is named on stderr, as a skipped one was.
    for (const PairRecord& r : result.records) {
        if (r.status == PairStatus::Refused) {
            std::cerr << kProgram << ": warning: " << r.reason << std::endl;
        }
    }
    if (!o.quiet) {
        std::cout << summary_text(table, result.records, summarise_matrix(table, result.records));
    }

    const std::string input_path = fs::absolute(o.items_file).string();
    int status = 0;
    const fs::path dir(o.outdir);
    for (const OutputFile& f : matrix_files(table, result.records, settings, input_path)) {
        if (!save(o, dir / f.name, f.bytes)) {
            status = 3;
        }
    }
    if (!save(o, dir / "heatmap.png", heatmap_png(table, result.records))) {
        status = 3;
    }
    return status;
}
