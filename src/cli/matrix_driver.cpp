#include "cli/matrix_driver.hpp"

#include <iostream>
#include <stdexcept>
#include <utility>

#include "cli/exit_status.hpp"
#include "matrix/journal.hpp"

namespace polychoric::cli {

using namespace polychoric::matrix;

std::string ThreadExecutor::how(const MatrixInput& input, int remaining) const
{
    return std::to_string(matrix_threads(input.settings.threads, remaining)) + " at once, " +
           (input.settings.run.mcmc ? cmmn::cell_method_name(input.settings.run.cells) + std::string(" cells")
                                    : std::string("ML only, no chains"));
}

void ThreadExecutor::run(const MatrixInput& input, DoneRecords& done, PairSink* sink)
{
    NullSink none;
    MatrixResult result = run_matrix(input.table, input.pairs, input.settings, sink ? *sink : none, std::move(done));
    done.assign(result.records.size(), std::nullopt);
    for (std::size_t p = 0; p < result.records.size(); ++p) {
        done[p] = std::move(result.records[p]);
    }
}

namespace {

// The coordinator's checks before anything runs: the input, the folder, the
// journal and the pairs it holds. Empty when all is well, else what was
// refused (each said on stderr already).
std::string check_before_run(const char* program, const MatrixOptions& o, MatrixInput& input,
                             std::optional<Journal>& journal, DoneRecords& done)
{
    if (!read_matrix_input(program, o, input)) {
        return "input";
    }
    if (!(journal = open_matrix_journal(program, o, input))) {
        return "journal";
    }
    auto kept = matrix_records_done(program, *journal, input);
    if (!kept) {
        return "journal";
    }
    done = std::move(*kept);
    return {};
}

}  // namespace

int run_matrix_program(const char* program, const MatrixOptions& o, PairExecutor& executor)
{
    const bool coordinator = executor.coordinator();
    MatrixInput input;
    std::optional<Journal> journal;
    DoneRecords done;
    const std::string refusal = coordinator ? check_before_run(program, o, input, journal, done) : std::string();
    if (!executor.agree_to_start(refusal)) {
        return code(ExitStatus::Unusable);  // the coordinator has said why
    }
    executor.share_input(o, input);

    const int total = static_cast<int>(input.pairs.pairs.size());
    std::optional<MatrixRunFrame> frame;
    if (coordinator) {
        const int already = count_done(done);
        frame.emplace(program, o, input, *journal, already, executor.how(input, total - already));
        done.resize(static_cast<std::size_t>(total));
    }
    try {
        executor.run(input, done, frame ? &frame->sink() : nullptr);
    } catch (const JournalError& e) {
        if (frame) {
            frame->finish();
            matrix_error(program, std::string(e.what()) + "; the pairs kept so far are there for --resume");
        }
        return code(ExitStatus::WriteFailed);
    } catch (const std::exception& e) {
        if (frame) {
            frame->finish();
            return internal_error(program, e);
        }
        return code(ExitStatus::InternalError);
    }
    if (!frame) {
        return code(ExitStatus::Ok);
    }
    frame->finish();
    if (const std::string line = executor.after_run_line(); !line.empty() && !o.quiet) {
        std::cerr << program << ": " << line << std::endl;
    }
    std::vector<PairRecord> records;
    records.reserve(done.size());
    for (std::size_t p = 0; p < done.size(); ++p) {
        if (!done[p]) {
            // An executor that came back without every pair is a fault of the program.
            return internal_error(program, std::logic_error("pair " + std::to_string(p) + " has no record"));
        }
        records.push_back(std::move(*done[p]));
    }
    return write_matrix_outputs(program, o, input, records);
}

}  // namespace polychoric::cli
