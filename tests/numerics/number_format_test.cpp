#include "numerics/number_format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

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

// The figures of the summary tables and messages: printf's texts, "NA" for
// what is not a number.
struct FigureCase {
    double value;
    int precision;
    std::chars_format format;
    const char* text;
    friend void PrintTo(const FigureCase& c, std::ostream* os) { *os << "\"" << c.text << "\""; }
};

class NumberOrNA : public ::testing::TestWithParam<FigureCase> {};

TEST_P(NumberOrNA, Text)
{
    const FigureCase& c = GetParam();
    EXPECT_EQ(cmmn::number_or_na(c.value, c.precision, c.format), c.text);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr auto kFixed = std::chars_format::fixed;
constexpr auto kGeneral = std::chars_format::general;

INSTANTIATE_TEST_SUITE_P(
    Table, NumberOrNA,
    ::testing::Values(FigureCase{kNaN, 3, kFixed, "NA"}, FigureCase{-kNaN, 0, kFixed, "NA"},
                      FigureCase{kInf, 4, kFixed, "NA"}, FigureCase{-kInf, 6, kGeneral, "NA"},
                      // negative zero keeps its sign, as printf's does
                      FigureCase{-0.0, 3, kFixed, "-0.000"}, FigureCase{-0.0, 6, kGeneral, "-0"},
                      FigureCase{0.0, 0, kFixed, "0"}, FigureCase{1.0014999, 3, kFixed, "1.001"},
                      // halfway cases go to even, on the exact binary value
                      FigureCase{1706.5, 0, kFixed, "1706"}, FigureCase{1707.5, 0, kFixed, "1708"},
                      FigureCase{0.125, 2, kFixed, "0.12"}, FigureCase{-0.60755, 4, kFixed, "-0.6076"},
                      FigureCase{-0.00001234567, 6, kGeneral, "-1.23457e-05"}, FigureCase{1e300, 6, kGeneral, "1e+300"},
                      FigureCase{123456.0, 6, kGeneral, "123456"}, FigureCase{1234567.0, 6, kGeneral, "1.23457e+06"},
                      // the widest fixed text
                      FigureCase{-std::numeric_limits<double>::max(), 4, kFixed,
                                 "-179769313486231570814527423731704356798070567525844996598917476803157260780028538760589558632"
                                 "766878171540458953514382464234321326889464182768467546703537516986049910576551282076245490090"
                                 "389328944075868508455133942304583236903222948165808559332123348274797826204144723168738177180"
                                 "919299881250404026184124858368.0000"}));

// The tables printed these figures by printf before; the bytes must not change.
TEST(NumberOrNA, SameBytesAsPrintf)
{
    const double values[] = {0.6075499999999999, 1.0015, 2355.5, -1.55155, 1e-7, 3.999999999999, 1e21, 0.1 + 0.2};
    for (const double v : values) {
        for (const int precision : {0, 3, 4, 6}) {
            char fixed[512];
            char general[64];
            std::snprintf(fixed, sizeof fixed, "%.*f", precision, v);
            std::snprintf(general, sizeof general, "%.*g", precision, v);
            EXPECT_EQ(cmmn::number_or_na(v, precision), fixed) << v;
            EXPECT_EQ(cmmn::number_or_na(v, precision, kGeneral), general) << v;
        }
    }
}

TEST(ShortestOrEmpty, ReadsBackOrIsEmpty)
{
    EXPECT_EQ(cmmn::shortest_or_empty(kNaN), "");
    EXPECT_EQ(cmmn::shortest_or_empty(-kInf), "");
    EXPECT_EQ(cmmn::shortest_or_empty(-0.0), "-0");
    EXPECT_EQ(cmmn::shortest_or_empty(0.1 + 0.2), "0.30000000000000004");
    EXPECT_EQ(cmmn::shortest_or_empty(400.0), "400");
}

}  // namespace
