#include "numerics/number_format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

struct GeneralCase {
    double value;
    const char* text;
    friend void PrintTo(const GeneralCase& c, std::ostream* os) { *os << "\"" << c.text << "\""; }
};

class FormatGeneral : public ::testing::TestWithParam<GeneralCase> {};

TEST_P(FormatGeneral, Text) { EXPECT_EQ(cmmn::format_general(GetParam().value), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    Table, FormatGeneral,
    ::testing::Values(GeneralCase{0.005, "0.005"}, GeneralCase{-0.4102, "-0.4102"},
                      GeneralCase{-0.41020000000000001, "-0.4102"}, GeneralCase{1.0, "1"}, GeneralCase{0.0, "0"},
                      GeneralCase{-2.5, "-2.5"}, GeneralCase{100.0, "100"}, GeneralCase{0.1 + 0.2, "0.3"},
                      GeneralCase{1.0 / 3.0, "0.333333333333333"}, GeneralCase{2.0 / 3.0, "0.666666666666667"},
                      // the exponent form begins at 1e-5 and at 1e15
                      GeneralCase{0.0001, "0.0001"}, GeneralCase{0.00012345, "0.00012345"},
                      GeneralCase{0.00001, "1E-05"}, GeneralCase{-0.000015, "-1.5E-05"},
                      GeneralCase{1e-300, "1E-300"}, GeneralCase{99999999999999.0, "99999999999999"},
                      GeneralCase{999999999999999.0, "999999999999999"}, GeneralCase{1e15, "1E+15"},
                      GeneralCase{1234567890123456789.0, "1.23456789012346E+18"},
                      // rounding to 15 digits can carry into a new exponent
                      GeneralCase{9.9999999999999995, "10"}, GeneralCase{0.000099999999999999995, "0.0001"},
                      GeneralCase{std::numeric_limits<double>::quiet_NaN(), "NaN"},
                      GeneralCase{std::numeric_limits<double>::infinity(), "Infinity"},
                      GeneralCase{-std::numeric_limits<double>::infinity(), "-Infinity"}));

TEST(FormatFixed, RoundsAndKeepsSign)
{
    EXPECT_EQ(cmmn::format_fixed(-0.38063687024636916, 5), "-0.38064");
    EXPECT_EQ(cmmn::format_fixed(0.5, 5), "0.50000");
    EXPECT_EQ(cmmn::format_fixed(12.3456789, 3), "12.346");
    EXPECT_EQ(cmmn::format_fixed(-1.5, 3), "-1.500");
}

}  // namespace
