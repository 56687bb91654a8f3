// How the matrix programs end when the pairs' run fails: whatever the
// executor (threads or MPI ranks), a fault of the program is exit 4 with its
// own message, a journal that cannot be written is exit 3, and neither leaves
// an output behind or passes for a success.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "cli/matrix_driver.hpp"
#include "matrix/journal.hpp"
#include "matrix/pair_journal.hpp"
#include "scratch_files.hpp"

namespace {

namespace fs = std::filesystem;
using namespace polychoric;
using ::testing::HasSubstr;

// Runs what it is given in place of the pairs.
class FailingExecutor final : public cli::PairExecutor {
public:
    explicit FailingExecutor(std::function<void(cli::DoneRecords&)> run) : run_(std::move(run)) {}
    std::string how(const cli::MatrixInput&, int) const override { return "in a test"; }
    void run(const cli::MatrixInput&, cli::DoneRecords& done, matrix::PairSink*) override { run_(done); }

private:
    std::function<void(cli::DoneRecords&)> run_;
};

class MatrixDriver : public test_files::ScratchDir {};

TEST_F(MatrixDriver, AFailedRunIsNeverASuccessNorARefusedPair)
{
    struct Case {
        const char* what;
        std::function<void(cli::DoneRecords&)> run;
        int status;
        const char* said;
    };
    const Case cases[] = {
        {"a logic error", [](cli::DoneRecords&) { throw std::out_of_range("vector::_M_range_check"); }, 4,
         "internal error: vector::_M_range_check"},
        {"out of memory", [](cli::DoneRecords&) { throw std::bad_alloc(); }, 4, "out of memory"},
        {"a journal that cannot be written", [](cli::DoneRecords&) { throw matrix::JournalError("disk full"); }, 3,
         "disk full; the pairs kept so far are there for --resume"},
        {"a pair left without a record", [](cli::DoneRecords&) {}, 4, "internal error: pair 0 has no record"},
    };
    for (const Case& c : cases) {
        const fs::path out = dir / "out";
        fs::remove_all(out);
        cli::MatrixOptions o;
        o.items_file = std::string(POLYCHORIC_SOURCE_DIR) + "/examples/items_25.csv";
        o.id_column = "id";
        o.items = "A1-A3";
        o.outdir = out.string();
        o.quiet = true;
        FailingExecutor executor(c.run);
        ::testing::internal::CaptureStderr();
        const int status = cli::run_matrix_program("polychoric-matrix", o, executor);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_THAT(err, HasSubstr(c.said)) << c.what;
        EXPECT_FALSE(fs::exists(out / "matrix.csv")) << c.what;
        EXPECT_FALSE(fs::exists(out / "pairs.csv")) << c.what;
        EXPECT_TRUE(fs::exists(out / matrix::kJournalName)) << c.what << ": the journal is kept for --resume";
    }
}

}  // namespace
