// The files of polychoric-matrix --sem: an NPY file numpy reads as it is, and
// CSV and JSON texts that keep every double and mark what is not available.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "matrix/items_table.hpp"
#include "sem/sem_files.hpp"
#include "sem/sem_statistics.hpp"

namespace {

using namespace polychoric;

// Builds a small 2 x 3 matrix and takes the returned bytes apart piece by piece: magic and
// version, header length, header text, then the data. The sixth digits of 2/3 and the NaN are
// there because only an exact copy of the bits passes.
TEST(SemFiles, NpyHeaderAndDoublesAsNumpyWritesThem)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> v = {1.0, -0.1, 1e-300, 2.0 / 3.0, nan, 6.02e23};
    const std::string npy = sem::npy_matrix(v, 2, 3);
    // The length 8 is given because the version ends in a zero byte, at which a plain C string
    // would stop.
    ASSERT_EQ(npy.substr(0, 8), std::string("\x93NUMPY\x01\x00", 8));
    // The header length is stored in two bytes, low byte first. The casts keep a byte above 127
    // from turning negative. The data begin at 10 + header: 6 bytes of magic, 2 of version, 2 of
    // length.
    const std::size_t header = static_cast<unsigned char>(npy[8]) + 256u * static_cast<unsigned char>(npy[9]);
    ASSERT_EQ((10 + header) % 64, 0u);  // the data start aligned, as numpy's own files do
    const std::string text = npy.substr(10, header);
    EXPECT_EQ(text.substr(0, text.find('}') + 1), "{'descr': '<f8', 'fortran_order': False, 'shape': (2, 3), }");
    EXPECT_EQ(text.back(), '\n');
    ASSERT_EQ(npy.size(), 10 + header + v.size() * 8);
    for (std::size_t k = 0; k < v.size(); ++k) {
        std::uint64_t bits = 0;
        // Reads the eight bytes from the last to the first, so the value is put together as
        // little-endian whatever the byte order of the machine.
        for (int b = 7; b >= 0; --b) {
            bits = (bits << 8) | static_cast<unsigned char>(npy[10 + header + k * 8 + static_cast<std::size_t>(b)]);
        }
        // Bits are compared, not values, since the NaN would not equal itself.
        EXPECT_EQ(bits, std::bit_cast<std::uint64_t>(v[k])) << k;
    }
    // Six values cannot fill 2 x 2, and the mismatch must be refused.
    EXPECT_THROW(sem::npy_matrix(v, 2, 2), std::invalid_argument);
}

// Sixty respondents on x (3 categories), "a, b" and z (2 each). With apart, even rows lose x and
// odd rows lose "a, b": each item keeps all its categories, yet no respondent answers both. z is
// complete, so that pair is the one problem.
sem::SemStatistics two_items(bool apart)
{
    DataFile f;
    f.name = "items.csv";
    // The comma in the second name forces quoting in every CSV that repeats it.
    f.bytes = "x,\"a, b\",z\n";
    for (int r = 0; r < 60; ++r) {
        const int x = 1 + r % 3;
        const int y = 1 + (r / 2 + r % 3) % 2;
        f.bytes += (apart && r % 2 == 0 ? std::string() : std::to_string(x)) + "," +
                   (apart && r % 2 == 1 ? std::string() : std::to_string(y)) + "," + std::to_string(1 + (r / 3) % 2) +
                   "\n";
    }
    return sem::sem_statistics(matrix::read_items_table(f));
}

TEST(SemFiles, TextsKeepEveryDoubleAndLeaveOutWhatIsNotAvailable)
{
    const sem::SemStatistics st = two_items(false);
    ASSERT_TRUE(st.problems.empty());
    const std::string th = sem::thresholds_csv(st);
    EXPECT_EQ(th.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_NE(th.find("name,item,th_idx,threshold,value\nx|t1,x,1,1,"), std::string::npos);
    EXPECT_NE(th.find("\nx|t2,x,1,2,"), std::string::npos);
    EXPECT_NE(th.find("\n\"a, b|t1\",\"a, b\",2,1,"), std::string::npos);
    const std::string cor = sem::correlations_csv(st);
    EXPECT_NE(cor.find(",x,\"a, b\",z\nx,1,"), std::string::npos);
    const nlohmann::json doc = nlohmann::json::parse(sem::sem_json(st));
    EXPECT_EQ(doc["N"], 60);
    EXPECT_EQ(doc["names"].get<std::vector<std::string>>(), st.names);
    // x has two thresholds and the others one each, hence item 1 twice, with items counted from 1.
    EXPECT_EQ(doc["th_idx"], (std::vector<int>{1, 1, 2, 3}));
    for (std::size_t k = 0; k < st.estimates.size(); ++k) {
        EXPECT_EQ(doc["estimates"][k].get<double>(), st.estimates[k]) << k;  // read back as the same double
    }
    EXPECT_EQ(doc["gamma"]["file"], "sem_gamma.npy");
    EXPECT_EQ(doc["gamma"]["rows"], st.dimension());
    const std::vector<matrix::OutputFile> files = sem::sem_files(st);
    ASSERT_EQ(files.size(), sem::sem_file_names().size());
    for (std::size_t k = 0; k < files.size(); ++k) {
        EXPECT_EQ(files[k].name, sem::sem_file_names()[k]);
    }

    // A pair without an estimate: empty in the CSV, null in the JSON, named.
    const sem::SemStatistics gap = two_items(true);
    ASSERT_EQ(gap.problems.size(), 1u);
    const nlohmann::json g = nlohmann::json::parse(sem::sem_json(gap));
    EXPECT_TRUE(g["pairs"][0]["rho"].is_null());
    EXPECT_EQ(g["pairs"][0]["problem"], gap.problems[0]);
    EXPECT_EQ(g["problems"][0], gap.problems[0]);
    // Correlations follow the thresholds in estimates, so this index is the first pair, x with "a,
    // b".
    EXPECT_TRUE(g["estimates"][gap.thresholds()].is_null());
    EXPECT_NE(sem::correlations_csv(gap).find("\nx,1,,"), std::string::npos);
}

}  // namespace
