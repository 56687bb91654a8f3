// A pair's record as one line of text: it must read back as the same record,
// bit for bit, whatever its doubles and texts hold.
#include "matrix/pair_record.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

using polychoric::matrix::PairRecord;
using polychoric::matrix::PairStatus;
using polychoric::matrix::from_line;
using polychoric::matrix::identical;
using polychoric::matrix::to_line;

PairRecord done_record()
{
    PairRecord r;
    r.index = 17;
    r.i = 2;
    r.j = 9;
    r.x_name = "満足度";
    r.y_name = "say \"hi\", then\nleave\t\\";
    r.N = 2791;
    r.Kx = 6;
    r.Ky = 2;
    r.x_codes = {1, 2, 3, 5, 6, 7};
    r.y_codes = {-1, 1};
    r.status = PairStatus::Done;
    r.notes = {"pair 17 (満足度, B): code 4 not given by the 2791 respondents who answered both"};
    r.mean = 0.1 + 0.2;  // 0.30000000000000004: needs all 17 digits
    r.median = -0.0;
    r.sd = 5e-324;  // the smallest subnormal
    r.q025 = -std::numeric_limits<double>::max();
    r.q975 = std::nextafter(1.0, 0.0);
    r.rhat = std::numeric_limits<double>::quiet_NaN();
    r.ess_bulk = std::numeric_limits<double>::infinity();
    r.ess_tail = -std::numeric_limits<double>::infinity();
    r.worst_rhat = 1.0123456789012345;
    r.worst_rhat_name = "Cx[4]";
    r.min_ess = 123.45678901234567;
    r.min_ess_name = "rho";
    r.converged = false;
    r.tuning_settled = true;
    r.ml_status = "converged";
    r.ml_rho = 1.0 / 3.0;
    r.ml_se = 2.2250738585072014e-308;  // the smallest normal
    r.G2 = 12345678.9;
    r.X2 = 1e300;
    r.df = 4;
    r.p_G2 = 1e-320;
    r.twostep_rho = 0.33;
    r.twostep_se = 0.0;
    r.warnings = {"one", "", "three \u00e9"};
    return r;
}

struct Case {
    const char* name;
    PairRecord record;
};

class RecordRoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(RecordRoundTrip, ReadsBackIdentical)
{
    const PairRecord& r = GetParam().record;
    const std::string line = to_line(r);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(line.find('\r'), std::string::npos);
    const PairRecord back = from_line(line);
    EXPECT_TRUE(identical(back, r)) << line;
    EXPECT_EQ(to_line(back), line);
}

PairRecord skipped_record()
{
    PairRecord r;
    r.index = 0;
    r.i = 0;
    r.j = 1;
    r.x_name = "A";
    r.y_name = "B";
    r.N = 3;
    r.status = PairStatus::Skipped;
    r.reason = "pair 0 (A, B): skipped: only 3 respondents answered both; expected at least 10";
    return r;
}

PairRecord refused_record()
{
    PairRecord r = skipped_record();
    r.status = PairStatus::Refused;
    r.N = 40;
    r.Kx = 0;
    r.reason = "every observation has the same code";
    r.ml_status = "boundary";
    return r;
}

// A pair with a continuous side: its kind, no categories on that side.
PairRecord polyserial_record()
{
    PairRecord r = done_record();
    r.kind = "polyserial";
    r.Kx = 0;
    r.x_codes.clear();
    r.worst_rhat_name = "sd_x";
    r.df = 0;
    return r;
}

INSTANTIATE_TEST_SUITE_P(Records, RecordRoundTrip,
                         ::testing::Values(Case{"DoneWithAwkwardFigures", done_record()},
                                           Case{"Polyserial", polyserial_record()},
                                           Case{"Skipped", skipped_record()}, Case{"Refused", refused_record()},
                                           Case{"Default", PairRecord{}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RecordIdentity, EveryFieldCounts)
{
    const PairRecord a = done_record();
    EXPECT_TRUE(identical(a, a));
    PairRecord b = a;
    b.median = 0.0;  // -0 and 0 are different bits
    EXPECT_FALSE(identical(a, b));
    b = a;
    b.rhat = 1.0;  // NaN only equals NaN
    EXPECT_FALSE(identical(a, b));
    b = a;
    b.warnings.pop_back();
    EXPECT_FALSE(identical(a, b));
    b = a;
    b.status = PairStatus::Refused;
    EXPECT_FALSE(identical(a, b));
    b = a;
    b.df = 5;
    EXPECT_FALSE(identical(a, b));
    b = a;
    b.kind = "pearson";
    EXPECT_FALSE(identical(a, b));
}

// An ordinal pair's line holds no kind, as the lines of journals written
// before there were other kinds; a line without one is polychoric.
TEST(RecordLine, KindOnlyForPairsThatAreNotPolychoric)
{
    EXPECT_EQ(to_line(done_record()).find("\"kind\""), std::string::npos);
    EXPECT_EQ(from_line(to_line(done_record())).kind, "polychoric");
    EXPECT_NE(to_line(polyserial_record()).find("\"kind\":\"polyserial\""), std::string::npos);
    std::string bad = to_line(polyserial_record());
    bad.replace(bad.find("\"polyserial\""), 12, "3");
    EXPECT_THROW(from_line(bad), std::invalid_argument);
}

TEST(RecordLine, RefusesWhatIsNoRecord)
{
    const std::string good = to_line(done_record());
    EXPECT_THROW(from_line(""), std::invalid_argument);
    EXPECT_THROW(from_line(good.substr(0, good.size() / 2)), std::invalid_argument);  // a torn last line
    EXPECT_THROW(from_line("[1, 2]"), std::invalid_argument);
    std::string no_status = good;
    no_status.replace(no_status.find("\"status\""), 8, "\"statuz\"");
    EXPECT_THROW(from_line(no_status), std::invalid_argument);
    std::string bad_number = good;
    bad_number.replace(bad_number.find("\"rhat\":\"nan\""), 12, "\"rhat\":\"abc\"");
    EXPECT_THROW(from_line(bad_number), std::invalid_argument);
    std::string bad_status = good;
    bad_status.replace(bad_status.find("\"done\""), 6, "\"gone\"");
    EXPECT_THROW(from_line(bad_status), std::invalid_argument);
}

// A whole number must be one, of int's range: a fraction, or a count past
// it, in a damaged journal was converted without a word (the fuzzer's find:
// "N" of 3.5e27, undefined behaviour).
TEST(RecordLine, RefusesWholeNumbersThatAreNone)
{
    const std::string good = to_line(done_record());
    const auto with = [&](const std::string& field, const std::string& value) {
        std::string line = good;
        const std::size_t at = line.find("\"" + field + "\":") + field.size() + 3;
        line.replace(at, line.find_first_of(",}", at) - at, value);
        return line;
    };
    for (const auto& [field, value] : {std::pair<std::string, std::string>{"N", "3.5e27"},
                                       {"N", "2.5"},
                                       {"Kx", "4294967297"},
                                       {"index", "-2147483649"},
                                       {"df", "true"}}) {
        SCOPED_TRACE(field + " " + value);
        try {
            from_line(with(field, value));
            FAIL() << "read";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find("\"" + field + "\""), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(from_line(with("N", "2147483647")).N, 2147483647);
    std::string codes = good;
    codes.replace(codes.find("\"x_codes\":[") + 11, 1, "1.5,");
    EXPECT_THROW(from_line(codes), std::invalid_argument);
}

}  // namespace
