#include "cli/matrix_app.hpp"

#include <QImage>
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "io/safe_file.hpp"
#include "io/text_codec.hpp"
#include "numerics/number_format.hpp"
#include "matrix/matrix_outputs.hpp"
#include "matrix/pair_journal.hpp"
#include "plot/heatmap.hpp"
#include "plot/image_file.hpp"
#include "plot/offscreen.hpp"

#ifndef POLYCHORIC_VERSION
#error "POLYCHORIC_VERSION (CMake's project version) is part of the journal's fingerprint"
#endif

namespace polychoric::cli {

namespace {

using namespace polychoric::matrix;
namespace fs = std::filesystem;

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

bool save(const char* program, const MatrixOptions& o, const fs::path& path, const std::string& bytes)
{
    try {
        if (bytes.empty()) {
            throw io::FileError(path.string() + ": nothing could be written");
        }
        io::save_file_atomically(path.string(), bytes);
    } catch (const io::FileError& e) {
        matrix_error(program, e.what());
        return false;
    }
    if (!o.quiet) {
        std::cout << fs::absolute(path).string() << " was saved." << std::endl;
    }
    return true;
}

}  // namespace

void matrix_error(const char* program, const std::string& text)
{
    std::cerr << program << ": error: " << text << std::endl;
}

void add_matrix_options(CLI::App& app, MatrixOptions& o, bool mpi)
{
    app.add_option("ITEMS", o.items_file,
                   "Respondents-by-items table: CSV or TSV, a header of item names, integer codes (UTF-8, UTF-16 "
                   "with a byte-order mark, or CP932; --encoding names another)")
        ->required();
    app.add_option("-o,--output", o.outdir, "Output folder (made if missing)")
        ->required()
        ->check([](const std::string& s) -> std::string { return s.empty() ? "a folder name is needed" : ""; });
    app.add_option("--cells", o.cells,
                   "How the cell probabilities are computed: closed-form (the bivariate normal distribution "
                   "function, default) or quadrature (the reference computation, many times slower)")
        ->check([](const std::string& name) -> std::string {
            return cmmn::cell_method_from_name(name) ? "" : "expected closed-form or quadrature, found \"" + name + "\"";
        });
    app.add_option("--threads", o.threads,
                   mpi ? "Pairs run at once on each computing rank (default: one per core the rank is bound to); "
                         "the results do not depend on it"
                       : "Pairs run at once (default: one per core); the results do not depend on it")
        ->check([](const std::string& text) -> std::string {
            // CLI11's own range check would say "Value two not in range".
            int n = 0;
            if (!cmmn::parse_int(text, n) || n < 1 || n > 4096) {
                return "expected a whole number from 1 to 4096, found \"" + text + "\"";
            }
            return "";
        });
    app.add_option("--items", o.items, "Items to use, by name: A1,A3,N1 and ranges A1-A5 (default: every column)");
    app.add_option("--id-column", o.id_column, "A column of respondent identifiers, left out of the items");
    app.add_option("--missing", o.missing, "Codes that mean no answer, besides empty fields and NA: -9,99")
        ->check([](const std::string& text) -> std::string {
            try {
                parse_code_list(text);
                return "";
            } catch (const std::invalid_argument& e) {
                return e.what();  // CLI11 puts the option's name in front
            }
        });
    app.add_option("--encoding", o.encoding,
                   "Encoding of an items file without a byte-order mark: utf-8, cp932 (Shift-JIS) or latin1 "
                   "(ISO-8859-1); default: UTF-8 when the bytes are UTF-8, else CP932")
        ->check([](const std::string& name) -> std::string {
            return io::encoding_named(name) ? "" : "expected utf-8, cp932 or latin1, found \"" + name + "\"";
        });
    app.add_flag("--no-ml", o.no_ml, "Leave out the maximum-likelihood estimates (and matrix_ml.csv)");
    app.add_flag("--resume", o.resume,
                 "Go on from the journal in OUTDIR (journal.txt) of a run that was stopped: the pairs it holds are "
                 "not run again. A journal of other data or settings is refused; without one the run starts afresh");
    app.add_flag("-q,--quiet", o.quiet, "No progress, no summary: stdout stays empty unless something fails");
    app.footer(
        "Outputs: matrix.csv (posterior medians), matrix_mean.csv, matrix_ml.csv, pairs.csv, results.json, "
        "heatmap.png; journal.txt keeps every finished pair for --resume.\nExit status: 0 outputs written; 2 usage "
        "error, or an items file, output folder or journal that cannot be used; 3 an output or the journal could "
        "not be written.");
}

MatrixSettings matrix_settings(const MatrixOptions& o)
{
    MatrixSettings settings;
    settings.run.cells = *cmmn::cell_method_from_name(o.cells);
    settings.run.ml = !o.no_ml;
    settings.threads = o.threads;
    return settings;
}

TableOptions matrix_table_options(const MatrixOptions& o)
{
    TableOptions options;
    options.items = o.items;
    options.id_column = o.id_column;
    options.missing_codes = parse_code_list(o.missing);
    if (!o.encoding.empty()) {
        options.encoding = io::encoding_named(o.encoding);
    }
    return options;
}

bool read_matrix_input(const char* program, const MatrixOptions& o, MatrixInput& input)
{
    input.settings = matrix_settings(o);
    input.table_options = matrix_table_options(o);
    try {
        ReadLimits limits;
        limits.max_file_bytes = TableLimits{}.max_file_bytes;
        input.file = load_data_file(o.items_file, limits);
        input.table = read_items_table(input.file, input.table_options);
    } catch (const InputError& e) {
        matrix_error(program, e.what());
        return false;
    }
    // The folder is made once the items are known to be usable, and checked
    // before the run: a long run that cannot save its results helps nobody.
    std::vector<std::string> names = matrix_file_names(input.settings);
    names.push_back("heatmap.png");
    names.push_back(kJournalName);
    try {
        prepare_output_folder(o.outdir, names, {o.items_file});
    } catch (const io::FileError& e) {
        matrix_error(program, e.what());
        return false;
    }
    if (!o.quiet) {
        for (const std::string& note : input.table.notes) {
            std::cerr << program << ": note: " << note << std::endl;
        }
    }
    for (const std::string& w : input.table.warnings) {
        std::cerr << program << ": warning: " << w << std::endl;
    }
    input.pairs = list_pairs(input.table);
    for (const std::string& w : input.pairs.warnings) {
        std::cerr << program << ": warning: " << w << std::endl;
    }
    return true;
}

std::optional<Journal> open_matrix_journal(const char* program, const MatrixOptions& o, const MatrixInput& input)
{
    const std::string path = (fs::path(o.outdir) / kJournalName).string();
    const std::string fingerprint =
        matrix_fingerprint(input.file.bytes, o.items_file, input.table_options, input.settings, POLYCHORIC_VERSION);
    try {
        std::optional<Journal> journal(o.resume ? Journal::resume(path, fingerprint)
                                                : Journal::create(path, fingerprint));
        if (!journal->note().empty() && !o.quiet) {
            std::cerr << program << ": note: " << journal->note() << std::endl;
        }
        return journal;
    } catch (const JournalError& e) {
        matrix_error(program, e.what());
        return std::nullopt;
    }
}

std::optional<std::vector<std::optional<PairRecord>>> matrix_records_done(const char* program, const Journal& journal,
                                                                          const MatrixInput& input)
{
    try {
        return journal_records(journal, input.table, input.pairs);
    } catch (const JournalError& e) {
        matrix_error(program, e.what());
        return std::nullopt;
    }
}

int write_matrix_outputs(const char* program, const MatrixOptions& o, const MatrixInput& input,
                         const std::vector<PairRecord>& records)
{
    // Convergence and the other findings per pair are in the summary and
    // pairs.csv; a refused pair is named on stderr, as a skipped one was.
    for (const PairRecord& r : records) {
        if (r.status == PairStatus::Refused) {
            std::cerr << program << ": warning: " << r.reason << std::endl;
        }
    }
    if (!o.quiet) {
        std::cout << summary_text(input.table, records, summarise_matrix(input.table, records));
    }
    const std::string input_path = fs::absolute(o.items_file).string();
    int status = 0;
    const fs::path dir(o.outdir);
    for (const OutputFile& f : matrix_files(input.table, records, input.settings, input_path)) {
        if (!save(program, o, dir / f.name, f.bytes)) {
            status = 3;
        }
    }
    if (!save(program, o, dir / "heatmap.png", heatmap_png(input.table, records))) {
        status = 3;
    }
    return status;
}

}  // namespace polychoric::cli
