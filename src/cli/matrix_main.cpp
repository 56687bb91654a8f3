// polychoric-matrix: the polychoric correlation of every pair of items of a
// questionnaire, each pair by the single-pair program's Bayesian run (and its
// ML estimate), the pairs in parallel; a folder of results. Every finished
// pair goes to the journal in the folder at once, so that a run that is
// stopped goes on with --resume. Exit status: see cli/matrix_app.hpp.
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cli/exit_status.hpp"
#include "cli/matrix_app.hpp"
#include "cli/stop_notice.hpp"
#include "matrix/matrix_progress.hpp"
#include "matrix/matrix_run.hpp"
#include "matrix/pair_journal.hpp"

namespace {

using namespace polychoric;
using namespace polychoric::matrix;

constexpr const char* kProgram = "polychoric-matrix";

}  // namespace

int main(int argc, char** argv)
{
    keep_memory_between_pairs();
    cli::ignore_sigpipe();
    cli::MatrixOptions o;
    CLI::App app{
        "Estimates the polychoric correlation of every pair of items of a questionnaire by Bayesian MCMC (and by "
        "maximum likelihood), pairs in parallel, and writes the matrices, a table of pairs, a JSON document and a "
        "heatmap into OUTDIR.",
        kProgram};
    cli::add_matrix_options(app, o, false);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;
    }

    cli::MatrixInput input;
    if (!cli::read_matrix_input(kProgram, o, input)) {
        return cli::code(cli::ExitStatus::Unusable);
    }
    std::optional<Journal> journal = cli::open_matrix_journal(kProgram, o, input);
    if (!journal) {
        return cli::code(cli::ExitStatus::Unusable);
    }
    auto done = cli::matrix_records_done(kProgram, *journal, input);
    if (!done) {
        return cli::code(cli::ExitStatus::Unusable);
    }

    const int total = static_cast<int>(input.pairs.pairs.size());
    const int already = cli::count_done(*done);
    cli::MatrixRunFrame frame(kProgram, o, input, *journal, already,
                              std::to_string(matrix_threads(input.settings.threads, total - already)) + " at once, " +
                                  cmmn::cell_method_name(input.settings.run.cells) + " cells");
    MatrixResult result;
    try {
        result = run_matrix(input.table, input.pairs, input.settings, frame.sink(), std::move(*done));
    } catch (const JournalError& e) {
        frame.finish();
        cli::matrix_error(kProgram, std::string(e.what()) + "; the pairs kept so far are there for --resume");
        return cli::code(cli::ExitStatus::WriteFailed);
    } catch (const std::exception& e) {
        // A fault of the program or the machine out of memory: never a refused
        // pair, never a success.
        frame.finish();
        return cli::internal_error(kProgram, e);
    }
    frame.finish();
    return cli::write_matrix_outputs(kProgram, o, input, result.records);
}
