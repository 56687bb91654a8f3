/*
 * Carries a polychoric matrix run from its command-line options to its saved files. The options
 * are bound to a MatrixOptions, which read_matrix_input turns into settings, a parsed table, a
 * locked and claimed output folder and the list of pairs. The journal is then opened and its
 * records read back, and a MatrixRunFrame ties journal, count, progress and stop notice together
 * while pairs are computed. At the end write_matrix_outputs builds the files in memory, saves
 * them, and only then writes to stdout. The journal's fingerprint is computed from the filled
 * MatrixInput, so that step has to come first. Expected failures become a line on stderr and a
 * false, an empty optional or an exit status.
 */
#include "cli/matrix_app.hpp"

#include <unistd.h>

#include <QImage>
#include <charconv>
#include <climits>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <limits>
#include <new>
#include <stdexcept>
#include <sys/stat.h>

#include "api/detail/core.hpp"
#include "cli/exit_status.hpp"
#include "cli/stop_notice.hpp"
#include "mcmc/independence_sampler.hpp"
#include "io/safe_file.hpp"
#include "io/text_codec.hpp"
#include "numerics/number_format.hpp"
#include "matrix/matrix_outputs.hpp"
#include "matrix/pair_journal.hpp"
#include "plot/heatmap.hpp"
#include "plot/image_file.hpp"
#include "plot/offscreen.hpp"
#include "posterior/policy.hpp"
#include "sem/sem_files.hpp"

#ifndef POLYCHORIC_VERSION
#error "POLYCHORIC_VERSION (CMake's project version) is part of the journal's fingerprint"
#endif

namespace polychoric::cli {

namespace {

using namespace polychoric::matrix;
namespace fs = std::filesystem;

// The heatmap of the posterior medians, pairs failing the rule dotted, and a
// caption naming the repair of a matrix that is not positive definite;
// painted without a display on Qt's offscreen platform.
std::string heatmap_png(const ItemsTable& table, const std::vector<PairRecord>& records, const MatrixRepair& repair)
{
    // Declared first so that it outlives the sizing, painting and encoding below.
    const plot::OffscreenApp app("polychoric-matrix");

    plot::HeatmapData data;
    for (const Item& item : table.items) {
        data.names.push_back(item.name);
    }
    data.values = rho_matrix(table, records, MatrixFigure::Median);
    const std::size_t m = table.items.size();
    // Starts all false, so the diagonal, which no pair sets, stays without a dot.
    data.flagged.assign(m, std::vector<bool>(m, false));
    for (const PairRecord& r : records) {
        // Only a finished pair can fail the rule: one with another status is left undotted even
        // though its converged field may be false.
        const bool flag = r.status == PairStatus::Done && !r.converged;
        // One record stands for both cells of the symmetric matrix, so (i, j) and (j, i) get the
        // same mark.
        data.flagged[static_cast<std::size_t>(r.i)][static_cast<std::size_t>(r.j)] = flag;
        data.flagged[static_cast<std::size_t>(r.j)][static_cast<std::size_t>(r.i)] = flag;
    }
    data.title = "Polychoric correlations (posterior medians)";
    std::vector<std::string> captions;
    // With no continuous item the names, the title and the captions stay purely polychoric; a
    // single one is enough to change all three.
    if (std::any_of(table.items.begin(), table.items.end(), [](const Item& item) { return item.continuous; })) {
        // The kind of a pair follows from its two names: the mark says which are continuous.
        for (std::size_t k = 0; k < m; ++k) {
            if (table.items[k].continuous) {
                data.names[k] += " (c)";
            }
        }
        data.title = "Correlations (posterior medians)";
        captions.push_back("(c) continuous: polyserial with an item, Pearson with another (c); the rest polychoric");
    }
    if (repair.made) {
        captions.push_back(std::string("Not positive definite: ") + kRepairedFileName +
                           " holds its repair, the nearest correlation matrix with eigenvalues >= " +
                           cmmn::number_or_na(repair.min_eigenvalue, 6, std::chars_format::general) +
                           ", pairs weighted by 1 / posterior sd");
    }
    // Asked only after the " (c)" marks are added, because the answer has to hold for the names as
    // they will be drawn.
    if (!plot::heatmap_names_written(data)) {
        captions.push_back("Too many items to name: " + std::to_string(m) + ", in the order of matrix.csv");
    }
    for (const std::string& c : captions) {
        // The separator goes in only once there is text before it: two captions A and B give "A.
        // B", one gives "A", none leaves the caption empty.
        data.caption += (data.caption.empty() ? "" : ". ") + c;
    }
    data.flag_meaning = rule_text(RuleWording::Fail);
    // The size is worked out from the same data that is painted, so names, captions and flag
    // meaning must be final here; text added later would not be allowed for.
    const QSize size = plot::heatmap_size(data);
    QImage image(size, QImage::Format_RGB32);
    plot::paint_heatmap(image, data);
    const QByteArray bytes = plot::encode_image(image, plot::ImageFormat::Png);
    // The length is passed explicitly because PNG data contains zero bytes, at which a plain C
    // string would end. Empty bytes pass through as an empty string, which save reports as a
    // failure.
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Names separated by single commas (--items, --continuous): "" when they
// are, else what is wrong (CLI11 puts the option's name in front).
std::string selection_check(const std::string& text)
{
    try {
        // The pieces are thrown away: the call is made only for the std::invalid_argument it
        // throws on malformed text, whose message becomes the check's answer.
        selection_pieces(text);
        return "";
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
}

// Saves one output; false (and the reason on stderr) when it could not be.
bool save(const char* program, const io::OutputFolder& folder, const std::string& name, const std::string& bytes)
{
    try {
        // Empty content counts as a failed output and is thrown as a FileError, so it takes the
        // same path as a failed write and no empty file is left looking like a result.
        if (bytes.empty()) {
            throw io::FileError(folder.path_of(name) + ": nothing could be written");
        }
        folder.save(name, bytes);
    } catch (const io::FileError& e) {
        matrix_error(program, e.what());
        return false;
    }
    return true;
}

// True only for the link itself: lstat does not follow it, so a link to a folder still counts as
// one. A path that does not exist, or cannot be examined, gives false.
bool is_link(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// An output folder named by a link to nothing would otherwise be answered
// "File exists" by mkdir; making the link's target instead would put the
// results somewhere the user did not name.
void refuse_dangling_link(const std::string& folder)
{
    struct stat st {};
    std::string name = folder;
    // With a trailing slash lstat would follow the link and not see it. "out//" is cut to "out",
    // while "/" alone is kept by the size test.
    while (name.size() > 1 && name.back() == '/') {
        name.pop_back();
    }
    // stat follows the link, so its success means the target exists. What goes on from here is a
    // link whose target cannot be reached; a plain folder, or a name not yet taken, returns.
    if (!is_link(name) || ::stat(name.c_str(), &st) == 0) {
        return;
    }
    char target[PATH_MAX + 1] = {};
    const ssize_t n = ::readlink(name.c_str(), target, PATH_MAX);
    // readlink writes no terminating zero, so the text is built from the count it returns. A
    // failed or empty read still gives a usable message, with "?" as the target.
    const std::string to = n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string("?");
    throw io::FileError(folder + ": is a symbolic link to " + to +
                        ", which does not exist; make that folder, or give another output folder");
}

// The program's own names: the matrix's and the SEM export's, whether or not
// this run writes them.
std::vector<OwnName> program_names(const MatrixSettings& settings, bool sem)
{
    std::vector<OwnName> names = own_names(settings);
    for (const std::string& name : sem::sem_file_names()) {
        // The last field is the run's --sem choice, so the names are listed either way but marked
        // by whether this run exports them.
        names.push_back({name, OwnName::Kind::Export, sem});
    }
    return names;
}

std::string joined_names(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& n : names) {
        text += (text.empty() ? "" : ", ") + n;
    }
    return text;
}

// A run owns its folder: files of another run there (a journal of other data
// or settings, or outputs that no journal vouches for) would sit beside this
// run's, and an output this run does not write (matrix_ml.csv under --no-ml,
// matrix.csv under --ml-only)
// would outlive it. They are refused, or removed with --replace; only plain
// files of the program's own names are ever removed (a link or a folder
// under one was refused before: prepare_output_folder).
void claim_output_folder(const char* program, const MatrixOptions& o, const MatrixInput& input,
                         const std::string& fingerprint)
{
    const io::OutputFolder& folder = input.folder;
    const std::string journal = folder.path_of(kJournalName);
    std::vector<std::string> theirs;
    // Only a plain file counts as a journal here; any other kind of entry under that name does
    // not.
    const bool has_journal = folder.entry(kJournalName) == io::OutputFolder::Entry::File;
    if (has_journal) {
        theirs.push_back(kJournalName);
    }
    // Collects the outputs already present. The journal was added above, and the lock is left out
    // because read_matrix_input has just taken it for this run: counting it would make every
    // folder look occupied.
    for (const OwnName& n : program_names(input.settings, o.sem)) {
        if (n.kind != OwnName::Kind::Journal && n.kind != OwnName::Kind::Lock &&
            folder.entry(n.name) == io::OutputFolder::Entry::File) {
            theirs.push_back(n.name);
        }
    }
    std::string why;
    if (has_journal) {
        if (o.resume) {
            return;  // Journal::resume judges the journal, and says why it refuses one
        }
        // An empty answer means the journal's header matches this run's fingerprint. Then the
        // files stay and nothing is refused, even without --resume.
        why = journal_header_problem(journal, fingerprint);
        if (why.empty()) {
            return;  // this same run's: its outputs are these very bytes again
        }
    } else if (theirs.empty()) {
        return;
    } else {
        why = "no journal says which run made them";
    }
    if (!o.replace) {
        // With --resume this is reached only when there is no journal, since the branch above
        // returned otherwise. That is why its advice is about having nothing to go on from, while
        // a plain run is simply pointed to --replace.
        throw io::FileError(o.outdir + ": the output folder holds another run's files (" + joined_names(theirs) +
                            "): " + why + "; " +
                            (o.resume ? "--resume has nothing to go on from: run without it and with --replace to "
                                        "remove them, or use another folder"
                                      : "give --replace to remove them and start afresh, or use another folder"));
    }
    // The journal, if there is one, is first in the list. Should a later removal fail, the outputs
    // left over have no journal to vouch for them, so the next run refuses them again unless it
    // too is given --replace.
    for (const std::string& name : theirs) {
        try {
            folder.remove_file(name);
        } catch (const io::FileError& e) {
            throw io::FileError(std::string(e.what()) + " (for --replace)");
        }
    }
    if (!o.quiet) {
        std::cerr << program << ": note: removed the earlier run's " << joined_names(theirs) << " from " << o.outdir
                  << " (--replace)" << std::endl;
    }
}

}  // namespace

// Prints one line of the form "program: error: text". It chooses no exit status: callers do that
// through what they return.
void matrix_error(const char* program, const std::string& text)
{
    std::cerr << program << ": error: " << text << std::endl;
}

// Turns an exception that nothing else handled into a message and the internal-error status.
// Memory exhaustion is told apart because it is no defect to report: the request for a report is
// added for the other exceptions only.
int internal_error(const char* program, const std::exception& e)
{
    const bool memory = dynamic_cast<const std::bad_alloc*>(&e) != nullptr;
    // An out of memory that knows where it happened says so.
    const bool placed = memory && std::string_view(e.what()) != std::bad_alloc().what();
    matrix_error(program,
                 std::string(memory ? (placed ? std::string("out of memory (") + e.what() + ")" : "out of memory")
                                    : std::string("internal error: ") + e.what()) +
                              "; the pairs kept so far are in the journal for --resume" +
                              (memory ? "" : "; please report this with the command and the items file"));
    return code(ExitStatus::InternalError);
}

// Binds each option to a field of o by reference, and the callback keeps references to app and o,
// so both must outlive the parsing. A check returns "" to accept a value and the message to show
// otherwise. The mpi flag changes only the help text of --threads.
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
    app.add_option("--sampler", o.sampler,
                   "How closed-form chains move: independence (default: whole-vector proposals from each pair's "
                   "maximum-likelihood fit, mixed with the walk) or walk (the component-wise random walk, for "
                   "comparison); the quadrature always walks")
        ->check([](const std::string& name) -> std::string {
            return MyMCMC::sampler_from_name(name) ? "" : "--sampler must be independence or walk";
        });
    app.add_option("--threads", o.threads,
                   mpi ? "Pairs run at once on each computing rank (default: one per core the rank is bound to); "
                         "the results do not depend on it"
                       : "Pairs run at once (default: one per core); the results do not depend on it")
        ->check([](const std::string& text) -> std::string {
            // CLI11's own range check would say "Value two not in range".
            int n = 0;
            // The whole text must parse as an integer within the range: "1" and "4096" pass, "0",
            // "4097" and "four" are refused.
            if (!cmmn::parse_int(text, n) || n < 1 || n > 4096) {
                return "expected a whole number from 1 to 4096, found \"" + text + "\"";
            }
            return "";
        });
    // An option given empty would quietly mean what leaving it out means.
    app.add_option("--items", o.items,
                   "Items to use, by name: A1,A3,N1 and ranges A1-A5 in the header's order (default: every column)")
        ->check(selection_check);
    app.add_option("--continuous", o.continuous,
                   "Columns that are continuous (an age, a reaction time), by name: age,rt. Never guessed. Their "
                   "pairs with items are polyserial, with each other Pearson; the rest stay polychoric")
        ->check(selection_check);
    app.add_option("--id-column", o.id_column, "A column of respondent identifiers, left out of the items")
        ->check([](const std::string& s) -> std::string { return s.empty() ? "a column name is needed" : ""; });
    app.add_option("--missing", o.missing, "Codes that mean no answer, besides empty fields and NA: -9,99")
        ->check([](const std::string& text) -> std::string {
            try {
                if (parse_code_list(text).empty()) {
                    return "expected integer codes separated by commas, found none";
                }
                return "";
            } catch (const std::invalid_argument& e) {
                return e.what();
            }
        });
    app.add_option("--encoding", o.encoding,
                   "Encoding of an items file without a byte-order mark: utf-8, cp932 (Shift-JIS) or latin1 "
                   "(ISO-8859-1); default: UTF-8 when the bytes are UTF-8, else CP932")
        ->check([](const std::string& name) -> std::string {
            return io::encoding_named(name) ? "" : "expected utf-8, cp932 or latin1, found \"" + name + "\"";
        });
    CLI::Option* no_ml = app.add_flag("--no-ml", o.no_ml, "Leave out the maximum-likelihood estimates (and matrix_ml.csv)");
    app.add_flag("--ml-only", o.ml_only,
                 "The maximum-likelihood estimates alone, with their standard errors and the test of bivariate "
                 "normality, and no chains: no posterior is computed (no matrix.csv, matrix_mean.csv or heatmap; "
                 "pairs.csv has the ML columns only), for a first look at a questionnaire")
        ->excludes(no_ml);
    // A number from 0 up to (not including) 1, as the text gives it.
    const auto fraction_check = [](const std::string& text) -> std::string {
        // A failed conversion leaves v as it was, and ec then refuses the text. The end test
        // refuses trailing characters such as "0.5x", and a NaN fails both comparisons. So "0" and
        // "0.99" pass, "1" and "-0.1" do not.
        double v = -1.0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        return ec == std::errc() && end == text.data() + text.size() && v >= 0.0 && v < 1.0
                   ? ""
                   : "expected a number from 0 up to (not including) 1, found \"" + text + "\"";
    };
    app.add_option("--precision", o.precision,
                   "The independence chains run until the median of rho has a Monte Carlo error of at most "
                   "this fraction of its posterior sd (and every parameter passes the convergence rule with a "
                   "margin); default 0.02; 0: the rule alone")
        ->check(fraction_check);
    app.add_flag("--sem", o.sem,
                 "Also write what a structural equation model's WLSMV/DWLS fit starts from, in lavaan's order: "
                 "thresholds, two-step correlations and their asymptotic covariance Gamma (sem_thresholds.csv, "
                 "sem_correlations.csv, sem_gamma.npy, sem.json)");
    app.add_option("--min-eigenvalue", o.min_eigenvalue,
                   "When the median matrix is not positive definite, the smallest eigenvalue of its repair "
                   "(matrix_repaired.csv); default 0.01, which a factor analysis takes; from 0 up to 1")
        ->check(fraction_check);
    CLI::Option* resume = app.add_flag(
        "--resume", o.resume,
        "Go on from the journal in OUTDIR (journal.txt) of a run that was stopped: the pairs it holds are "
        "not run again. A journal of other data or settings is refused; without one the run starts afresh");
    app.add_flag("--replace", o.replace,
                 "Remove the files of another run from OUTDIR (a journal of other data or settings, or outputs "
                 "without a journal), which are refused otherwise; only this program's own file names")
        ->excludes(resume);
    app.add_flag("-q,--quiet", o.quiet, "No progress, no summary: stdout stays empty unless something fails");
    // Holds the rules that involve two options at once. They cannot be checks on a single option,
    // which sees only its own text, so they wait until parsing has filled in o.
    app.callback([&app, &o] {
        if (o.sem && !o.continuous.empty()) {
            throw CLI::ValidationError("--sem",
                                       "takes ordinal items only: its thresholds and two-step "
                                       "correlations are polychoric; leave out --continuous or --sem");
        }
        // The count tells a sampler that was asked for from the default. "--cells quadrature"
        // alone is accepted although o.sampler may then say independence; adding "--sampler
        // independence" is refused, and "--sampler walk" is accepted.
        if (app.count("--sampler") > 0 && o.sampler != "walk" && o.cells == "quadrature") {
            throw CLI::ValidationError("--sampler", o.sampler +
                                                        " needs --cells closed-form: the quadrature always "
                                                        "runs the walk");
        }
    });
    app.footer(
        "Outputs: matrix.csv (posterior medians), matrix_mean.csv, matrix_ml.csv, matrix_repaired.csv (when the "
        "median matrix is not positive definite), pairs.csv, results.json, heatmap.png (with --sem also "
        "sem_thresholds.csv, sem_correlations.csv, sem_gamma.npy, sem.json); journal.txt keeps every finished pair "
        "for --resume.\nExit status: 0 outputs written; 2 usage "
        "error, or an items file, output folder or journal that cannot be used, or a folder in use by another run "
        "or holding its files; 3 an output, the journal or stdout could not be written; 4 internal error or out of "
        "memory; 130, 143 stopped by SIGINT, SIGTERM (the journal keeps the finished pairs).");
}

// The two names are looked up and dereferenced without a test, so they must be names the option
// checks accept, also when MatrixOptions is filled in by other means than the command line. A
// setting the library refuses is thrown as api::InputError, which read_matrix_input reports.
MatrixSettings matrix_settings(const MatrixOptions& o)
{
    // Through the library's settings and their one check, as R's and
    // Python's runs go.
    api::Settings s;
    s.cells = api::detail::cells_of(*cmmn::cell_method_from_name(o.cells));
    s.sampler = api::detail::sampler_of(*MyMCMC::sampler_from_name(o.sampler));
    s.ml = !o.no_ml;
    s.mcmc = !o.ml_only;
    s.threads = o.threads;
    // Without --precision the library's own default stays. The conversion result is not looked at
    // because fraction_check has already read the same text in full.
    if (!o.precision.empty()) {
        std::from_chars(o.precision.data(), o.precision.data() + o.precision.size(), s.precision);
    }
    api::check_settings(s);
    MatrixSettings settings = api::matrix_settings(s);
    // Set on the converted settings, so check_settings does not see it: its range rests on the
    // option's own check.
    settings.repair_min_eigenvalue = o.min_eigenvalue;
    return settings;
}

// Translates the column and code options for the table reader. Optional parts are filled in only
// when given, so an absent --continuous or --encoding leaves the TableOptions default in force.
TableOptions matrix_table_options(const MatrixOptions& o)
{
    TableOptions options;
    options.items = o.items;
    options.id_column = o.id_column;
    if (!o.continuous.empty()) {
        for (const std::string_view name : selection_pieces(o.continuous)) {
            options.continuous.emplace_back(name);
        }
    }
    options.missing_codes = parse_code_list(o.missing);
    if (!o.encoding.empty()) {
        options.encoding = io::encoding_named(o.encoding);
    }
    return options;
}

// Fills input step by step: settings, table, folder, lock, pairs. The order matters, as the
// folder's names depend on the settings and the fingerprint on the file's bytes. On false the
// reason has been printed and input may be only partly filled, so it must not be used.
bool read_matrix_input(const char* program, const MatrixOptions& o, MatrixInput& input)
{
    try {
        input.settings = matrix_settings(o);
    } catch (const api::InputError& e) {
        matrix_error(program, e.what());
        return false;
    }
    input.table_options = matrix_table_options(o);
    try {
        ReadLimits limits;
        // Reading is held to the byte limit meant for item tables in place of the ReadLimits
        // default.
        limits.max_file_bytes = TableLimits{}.max_file_bytes;
        input.file = load_data_file(o.items_file, limits);
        input.table = read_items_table(input.file, input.table_options);
    } catch (const InputError& e) {
        matrix_error(program, e.what());
        return false;
    }
    // The folder is made once the items are known to be usable, and checked
    // before the run: a long run that cannot save its results helps nobody.
    // Every one of the program's names is checked, not only this run's: a
    // link under one it does not write would be left beside its results.
    std::vector<std::string> names;
    for (const OwnName& n : program_names(input.settings, o.sem)) {
        names.push_back(n.name);
    }
    try {
        // Has to come before the folder is prepared, so that a dangling link gets its own message.
        refuse_dangling_link(o.outdir);
        input.folder = prepare_output_folder(o.outdir, names, {o.items_file});
        // Locked before anything is written in it, and held until the process
        // ends, after the last output.
        input.lock = io::FolderLock::take(o.outdir, kLockName, io::this_process_text());
        // Runs under the lock, so no other run that respects the lock can add files between the
        // look and the removal. It also needs input.folder, set just above.
        claim_output_folder(program, o, input, matrix_run_fingerprint(o, input));
    } catch (const io::FileError& e) {
        matrix_error(program, e.what());
        return false;
    }
    if (!o.quiet) {
        for (const std::string& note : input.table.notes) {
            std::cerr << program << ": note: " << note << std::endl;
        }
    }
    // Unlike the notes, warnings are printed under --quiet too.
    for (const std::string& w : input.table.warnings) {
        std::cerr << program << ": warning: " << w << std::endl;
    }
    input.pairs = list_pairs(input.table);
    for (const std::string& w : input.pairs.warnings) {
        std::cerr << program << ": warning: " << w << std::endl;
    }
    return true;
}

// The single place where the fingerprint's ingredients are chosen. Claiming the folder and opening
// the journal both go through it; if they differed, a journal accepted by one could be refused by
// the other.
std::string matrix_run_fingerprint(const MatrixOptions& o, const MatrixInput& input)
{
    return matrix_fingerprint(input.file.bytes, o.items_file, input.table_options, input.settings, POLYCHORIC_VERSION);
}

// Prepares the message for a stopped run. The count is handed over by address so that the notice
// can give its value at the time of the stop, which means kept must live as long as the notice is
// in force.
void set_matrix_stop_notice(const char* program, const MatrixOptions& o, int total, const std::atomic<int>& kept)
{
    // A live progress bar has no line end yet.
    const bool live = !o.quiet && isatty(STDERR_FILENO) != 0;
    // With 12 of 45 pairs kept the text reads "program: stopped: 12 of 45 pairs are in ...". The
    // newline in front moves it off an unfinished progress line.
    set_stop_notice(
        std::string(live ? "\n" : "") + program + ": stopped: ", &kept,
        " of " + std::to_string(total) + " pairs are in " + (fs::path(o.outdir) / kJournalName).string() +
            (o.resume ? "; run the same command again to go on" : "; run the same command with --resume to go on"));
}

// Counts the entries that hold a record, whatever its status: a refused pair counts as settled
// too.
int count_done(const std::vector<std::optional<PairRecord>>& done)
{
    int n = 0;
    for (const auto& r : done) {
        n += r ? 1 : 0;
    }
    return n;
}

namespace {

// Announces the run and returns the number of pairs. Returning it lets the constructor below call
// this inside progress_'s arguments, so the line is printed before the progress display is set up.
int opening_line(const char* program, const MatrixOptions& o, const MatrixInput& input, int already,
                 const std::string& how)
{
    const int total = static_cast<int>(input.pairs.pairs.size());
    if (!o.quiet) {
        std::cerr << program << ": " << input.table.items.size() << " items, " << total
                  << (total == 1 ? " pair" : " pairs");
        if (already > 0) {
            std::cerr << " (" << already << " in the journal)";
        }
        std::cerr << ", " << how << std::endl;
    }
    return total;
}

}  // namespace

// Builds a chain from the inside out: counter_ is given the journal's sink and kept_, and
// progress_ is given counter_. Members are initialised in the order the class declares them, so
// that order must follow this one. kept_ starts at the pairs already in the journal, so a resumed
// run counts on from there. A quiet run passes no stream but keeps the same chain.
MatrixRunFrame::MatrixRunFrame(const char* program, const MatrixOptions& o, const MatrixInput& input,
                               Journal& journal, int already, const std::string& how)
    : kept_(already),
      journal_sink_(journal),
      counter_(journal_sink_, kept_),
      progress_(o.quiet ? nullptr : stderr, isatty(STDERR_FILENO) != 0,
                opening_line(program, o, input, already, how), already, &counter_)
{
    // From here on a stop says what the journal keeps.
    set_matrix_stop_notice(program, o, static_cast<int>(input.pairs.pairs.size()), kept_);
}

// Needs an input that read_matrix_input has completed, since the fingerprint uses the file's bytes
// and settings. Without --resume the journal is created anew, even where claim_output_folder found
// one of this same run and let it stay.
std::optional<Journal> open_matrix_journal(const char* program, const MatrixOptions& o, const MatrixInput& input)
{
    const std::string path = (fs::path(o.outdir) / kJournalName).string();
    const std::string fingerprint = matrix_run_fingerprint(o, input);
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

// The two optionals mean different things: an empty outer one says the journal cannot be used and
// the reason was printed, while an empty entry inside the vector is a pair with no record yet.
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

namespace {

// The SEM statistics' files (after the pairs: they depend on the items
// alone), each problem said on stderr, and a line for the summary. A failure
// to compute them (out of memory for a very large Gamma) is said and costs no
// other output: status 4 then.
int sem_outputs(const char* program, const MatrixInput& input, std::vector<OutputFile>& files,
                std::string& summary)
{
    try {
        sem::SemOptions options;
        options.threads = matrix_threads(input.settings.threads, std::numeric_limits<int>::max());
        const sem::SemStatistics st = sem::sem_statistics(input.table, options);
        for (const std::string& p : st.problems) {
            std::cerr << program << ": warning: SEM statistics: " << p
                      << " (empty or NaN in the sem files, null in sem.json)" << std::endl;
        }
        // Added to files only once the statistics and all their contents exist, so a failure while
        // computing them leaves the matrix's own files as they were.
        std::vector<OutputFile> more = sem::sem_files(st);
        files.insert(files.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
        summary += "SEM statistics (two-step, lavaan's order): " + std::to_string(st.items.size()) + " items, " +
                   std::to_string(st.thresholds()) + " thresholds, " + std::to_string(st.pairs.size()) +
                   " correlations, Gamma " + std::to_string(st.dimension()) + " x " + std::to_string(st.dimension()) +
                   ", N = " + std::to_string(st.N) +
                   (st.problems.empty() ? std::string()
                                        : "; " + std::to_string(st.problems.size()) + " problem(s), see stderr") +
                   "\n";
        return 0;
    } catch (const std::exception& e) {
        // Catches every standard exception, not only bad_alloc, so that trouble in this optional
        // part cannot stop the caller from saving the matrix.
        const bool memory = dynamic_cast<const std::bad_alloc*>(&e) != nullptr;
        matrix_error(program, std::string("the SEM statistics could not be computed: ") +
                                  (memory ? "out of memory" : e.what()) + "; the other outputs are saved");
        return code(ExitStatus::InternalError);
    }
}

}  // namespace

// Returns 0 when everything was written, 3 when a file or stdout failed, and the SEM status when
// those statistics failed. The records are expected to be complete: there is no optional here, so
// pairs still to be run cannot be passed.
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
    // Every file first: what goes to stdout afterwards can fail (a reader
    // that went away, a full disk) without costing one.
    const MatrixSummary summary =
        summarise_matrix(input.table, records, input.settings.repair_min_eigenvalue);
    std::string out = o.quiet ? std::string() : summary_text(input.table, records, summary);
    const std::string input_path = fs::absolute(o.items_file).string();
    int status = 0;
    const fs::path dir(o.outdir);
    std::vector<OutputFile> files = matrix_files(input.table, records, input.settings, input_path, summary);
    // Under --ml-only there are no posterior medians to draw, so the heatmap is left out.
    if (input.settings.run.mcmc) {
        files.push_back({"heatmap.png", heatmap_png(input.table, records, summary.repair)});
    }
    std::string sem_summary;
    // Comes before the saving loop because it appends to files. Its summary is kept apart and
    // added to the text afterwards, only when the run is not quiet.
    const int sem_status = o.sem ? sem_outputs(program, input, files, sem_summary) : 0;
    if (!o.quiet) {
        out += sem_summary;
    }
    // A failed save sets the status but does not end the loop, so one bad file does not cost the
    // rest. Only files that were really saved get a line in the summary.
    for (const OutputFile& f : files) {
        if (!save(program, input.folder, f.name, f.bytes)) {
            status = 3;
        } else if (!o.quiet) {
            out += fs::absolute(dir / f.name).string() + " was saved.\n";
        }
    }
    // The last argument tells what became of the files, so that a failure on stdout is not
    // mistaken for lost results.
    if (!write_stdout(program, out,
                      status == 0 ? "every output in " + o.outdir + " was saved"
                                  : "the other outputs in " + o.outdir + " were saved")) {
        status = 3;
    }
    // A SEM failure takes precedence: if a file also could not be saved, the caller gets the
    // internal-error status and not 3, though both messages were printed.
    return sem_status != 0 ? sem_status : status;
}

}  // namespace polychoric::cli
