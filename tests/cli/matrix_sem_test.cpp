// polychoric-matrix --sem: the SEM statistics' files beside the other outputs,
// the same numbers as the library's, their problems said, and the folder's
// ownership rules applied to them as to every output.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "matrix/items_table.hpp"
#include "sem/sem_files.hpp"
#include "sem/sem_statistics.hpp"
#include "scratch_files.hpp"

namespace {

namespace fs = std::filesystem;
using namespace polychoric;
using test_files::read_bytes;
using test_files::Result;
using test_files::write_bytes;
using ::testing::HasSubstr;

class MatrixSem : public test_files::ProgramInDir {
protected:
    MatrixSem() : ProgramInDir(POLYCHORIC_MATRIX) {}

    // Four items of 150 respondents, one of them constant.
    void items(const fs::path& path)
    {
        std::string csv = "a,b,c,k\n";
        for (int r = 0; r < 150; ++r) {
            const int a = 1 + (r * 7 + r / 5) % 4;
            csv += std::to_string(a) + "," + (r % 13 == 0 ? "" : std::to_string(1 + (a + r / 3) % 3)) + "," +
                   std::to_string(1 + (r + r / 9 + a / 2) % 2) + ",4\n";
        }
        write_bytes(path, csv);
    }
};

TEST_F(MatrixSem, WritesTheLibrarysStatisticsAndNamesTheirProblems)
{
    items(dir / "items.csv");
    const Result r = run({"items.csv", "-o", "out", "--sem", "--threads", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& name : sem::sem_file_names()) {
        EXPECT_TRUE(fs::exists(dir / "out" / name)) << name;
        EXPECT_THAT(r.out, HasSubstr(name + " was saved."));
    }
    EXPECT_THAT(r.out, HasSubstr("SEM statistics (two-step, lavaan's order): 3 items, 6 thresholds, 3 correlations, "
                                 "Gamma 9 x 9, N = 150; 1 problem(s), see stderr"));
    EXPECT_THAT(r.err, HasSubstr("warning: SEM statistics: k: left out of the SEM statistics (only one observed code "
                                 "(4))"));
    // The numbers are the library's for the same file, bit for bit.
    const sem::SemStatistics st = sem::sem_statistics(matrix::read_items_table((dir / "items.csv").string()));
    const std::string npy = read_bytes(dir / "out" / "sem_gamma.npy");
    EXPECT_EQ(npy, sem::npy_matrix(st.gamma, 9, 9));
    EXPECT_EQ(read_bytes(dir / "out" / "sem_thresholds.csv"), sem::thresholds_csv(st));
    const auto doc = nlohmann::json::parse(read_bytes(dir / "out" / "sem.json"));
    EXPECT_EQ(doc["N"], 150);
    EXPECT_EQ(doc["problems"].size(), 1u);

    // The same run without --sem goes on in the folder (the journal's
    // fingerprint leaves --sem out: no pair depends on it) ...
    EXPECT_EQ(run({"items.csv", "-o", "out"}).status, 0);
    // ... while another run's sem files, without a journal to vouch for them,
    // are refused by name and removed only with --replace.
    fs::create_directories(dir / "theirs");
    write_bytes(dir / "theirs" / "sem_gamma.npy", "x");
    write_bytes(dir / "theirs" / "notes.txt", "mine");
    const Result refused = run({"items.csv", "-o", "theirs"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_THAT(refused.err, HasSubstr("another run's files (sem_gamma.npy)"));
    ASSERT_EQ(run({"items.csv", "-o", "theirs", "--replace"}).status, 0);
    EXPECT_FALSE(fs::exists(dir / "theirs" / "sem_gamma.npy"));
    EXPECT_EQ(read_bytes(dir / "theirs" / "notes.txt"), "mine");
}

}  // namespace
