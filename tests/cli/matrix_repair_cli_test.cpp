// polychoric-matrix on a questionnaire whose pairwise estimates cannot come
// from one joint distribution (each pair answered by other respondents): the
// repaired matrix beside the raw one, the floor as an option, and
// matrix_repaired.csv as one of the program's own file names.
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "numerics/cholesky.hpp"
#include "scratch_files.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using test_files::read_bytes;
using test_files::Result;
using test_files::write_bytes;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class MatrixRepairCli : public test_files::ProgramInDir {
protected:
    MatrixRepairCli() : ProgramInDir(POLYCHORIC_MATRIX) {}

    // Three groups of 100 respondents, each answering two of the items X, Y
    // and Z: X and Y go together, Y and Z too, X and Z against each other.
    void incoherent(const std::string& name)
    {
        std::string text = "X,Y,Z\n";
        for (int g = 0; g < 3; ++g) {
            for (int r = 0; r < 100; ++r) {
                const int c = r % 4 + 1;
                const int near = r % 10 == 0 ? (c % 4) + 1 : c;  // a few answers a category off
                const std::string first = std::to_string(c);
                const std::string second = std::to_string(g == 2 ? 5 - near : near);
                text += g == 0   ? first + "," + second + ",\n"
                        : g == 1 ? "," + first + "," + second + "\n"
                                 : first + ",," + second + "\n";
            }
        }
        write_bytes(dir / name, text);
    }

    static std::vector<double> matrix_of(const std::string& csv)
    {
        std::vector<double> out;
        std::istringstream in(csv);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string f;
            std::getline(fields, f, ',');
            while (std::getline(fields, f, ',')) {
                out.push_back(std::stod(f));
            }
        }
        return out;
    }

    // Every eigenvalue of the 3 x 3 matrix above floor.
    static bool above(std::vector<double> x, double floor)
    {
        for (int i = 0; i < 3; ++i) {
            x[static_cast<std::size_t>(4 * i)] -= floor;
        }
        return cmmn::cholesky_in_place(x, 3);
    }
};

TEST_F(MatrixRepairCli, RepairedMatrixBesideTheRawOne)
{
    incoherent("items.csv");
    const Result r = run({"items.csv", "-o", "out", "--threads", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Warning: the matrix is not positive definite"));
    EXPECT_THAT(r.out, HasSubstr("matrix.csv keeps it as estimated; matrix_repaired.csv is its repair."));
    EXPECT_THAT(r.out, HasSubstr("eigenvalues are all at least 0.01,"));
    EXPECT_THAT(r.out, HasSubstr("out/matrix_ml.csv was saved.\n" + fs::absolute(dir / "out").string() +
                                 "/matrix_repaired.csv was saved.\n"));

    const std::vector<double> raw = matrix_of(read_bytes(dir / "out" / "matrix.csv").substr(3));
    const std::vector<double> repaired = matrix_of(read_bytes(dir / "out" / "matrix_repaired.csv").substr(3));
    ASSERT_EQ(raw.size(), 9u);
    ASSERT_EQ(repaired.size(), 9u);
    EXPECT_GT(raw[1], 0.8);   // X-Y as estimated
    EXPECT_LT(raw[2], -0.8);  // X-Z
    EXPECT_FALSE(above(raw, 0.0));
    EXPECT_TRUE(above(repaired, 0.01 - 1e-9));
    EXPECT_FALSE(above(repaired, 0.01 + 1e-6));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(repaired[static_cast<std::size_t>(4 * i)], 1.0);
    }

    const auto doc = nlohmann::json::parse(read_bytes(dir / "out" / "results.json"));
    EXPECT_EQ(doc["repair"]["file"], "matrix_repaired.csv");
    EXPECT_EQ(doc["repair"]["min_eigenvalue"], 0.01);
    EXPECT_FALSE(doc["eigenvalues"]["positive_definite"].get<bool>());
    EXPECT_GT(fs::file_size(dir / "out" / "heatmap.png"), 1000u);
}

TEST_F(MatrixRepairCli, FloorAsAnOption)
{
    incoherent("items.csv");
    const Result r = run({"items.csv", "-o", "out", "--min-eigenvalue", "0.2", "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.empty());
    const auto doc = nlohmann::json::parse(read_bytes(dir / "out" / "results.json"));
    EXPECT_EQ(doc["repair"]["min_eigenvalue"], 0.2);
    EXPECT_TRUE(above(matrix_of(read_bytes(dir / "out" / "matrix_repaired.csv").substr(3)), 0.2 - 1e-9));

    for (const char* bad : {"1", "-0.1", "x", "0.5x", ""}) {
        const Result u = run({"items.csv", "-o", "other", "--min-eigenvalue", bad});
        EXPECT_EQ(u.status, 2) << bad;
        EXPECT_THAT(u.err, StartsWith(std::string("--min-eigenvalue: expected a number from 0 up to (not including) "
                                                  "1, found \"") +
                                      bad + "\""))
            << bad;
    }
    EXPECT_FALSE(fs::exists(dir / "other"));
}

// A repaired matrix of some other run is another run's file: refused, and
// removed with --replace like the others.
TEST_F(MatrixRepairCli, OneOfTheProgramsOwnFiles)
{
    incoherent("items.csv");
    fs::create_directories(dir / "out");
    write_bytes(dir / "out" / "matrix_repaired.csv", "of another run");
    const Result refused = run({"items.csv", "-o", "out"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_THAT(refused.err, HasSubstr("holds another run's files (matrix_repaired.csv)"));
    EXPECT_EQ(read_bytes(dir / "out" / "matrix_repaired.csv"), "of another run");

    const Result replaced = run({"items.csv", "-o", "out", "--replace"});
    EXPECT_EQ(replaced.status, 0) << replaced.err;
    EXPECT_THAT(replaced.err, HasSubstr("removed the earlier run's matrix_repaired.csv"));
    EXPECT_NE(read_bytes(dir / "out" / "matrix_repaired.csv"), "of another run");
}

}  // namespace
