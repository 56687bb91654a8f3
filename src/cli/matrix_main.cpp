// polychoric-matrix: the polychoric correlation of every pair of items of a
// questionnaire, each pair by the single-pair program's Bayesian run (and its
// ML estimate), the pairs in parallel; a folder of results. Every finished
// pair goes to the journal in the folder at once, so that a run that is
// stopped goes on with --resume. Exit status: see cli/matrix_app.hpp.
#include "cli/matrix_app.hpp"
#include "cli/matrix_driver.hpp"
#include "cli/stop_notice.hpp"
#include "matrix/matrix_run.hpp"

namespace {

constexpr const char* kProgram = "polychoric-matrix";

}  // namespace

int main(int argc, char** argv)
{
    using namespace polychoric;
    matrix::keep_memory_between_pairs();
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
    cli::ThreadExecutor threads;
    return cli::run_matrix_program(kProgram, o, threads);
}
