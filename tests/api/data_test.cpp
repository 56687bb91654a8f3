// The data rule the R and Python packages hand their values to (api/data),
// and their one progress display. The forms a user meets are in the table of
// tests/data/data_rules/cases.json, which both packages and the matrix
// program run; here the edges those forms do not reach.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "api/data.hpp"
#include "api/detail/items_table.hpp"
#include "api/progress_line.hpp"

namespace {

namespace api = polychoric::api;
using Kind = api::Column::Kind;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Stands for no answer in a column of doubles. It is unequal to itself, so expected lists that
// contain it need a matcher that knows NaN.
constexpr double NA = std::numeric_limits<double>::quiet_NaN();

// The meaning of the values depends on the kind: plain numbers, 0 and 1 for logicals, or positions
// counted from 1 into levels. In an ordered column with levels a, b, c the value 3 is c.
api::Column numbers(std::vector<double> v, Kind kind = Kind::Numbers, std::vector<std::string> levels = {})
{
    api::Column c;
    c.kind = kind;
    c.values = std::move(v);
    c.levels = std::move(levels);
    return c;
}

// The codes of a column, -1000 standing for no answer.
std::vector<int> codes_of(const api::Codes& c)
{
    // A real code of -1000 would look like no answer here, so no case may use one.
    std::vector<int> out;
    for (std::size_t r = 0; r < c.codes.size(); ++r) {
        out.push_back(c.answered[r] ? c.codes[r] : -1000);
    }
    return out;
}

// One row of the table below. Either codes or error is used: an empty error means that the column
// must convert to codes, otherwise codes stays empty and is not looked at.
struct ColumnCase {
    const char* name;
    api::Column column;
    std::vector<int> missing;
    std::vector<int> codes;  // -1000: no answer
    std::string error;       // not empty: the message holds it
};

// GoogleTest finds this by the argument's namespace, so it has to stay in the same one as
// ColumnCase. A failure then shows the case's name and not a dump of the struct's bytes.
void PrintTo(const ColumnCase& c, std::ostream* os) { *os << c.name; }

class ColumnCodes : public ::testing::TestWithParam<ColumnCase> {};

// The column is called "x" in each case, which is why the expected messages begin with or contain
// x.
TEST_P(ColumnCodes, AreCodesOrAClearRefusal)
{
    const ColumnCase& c = GetParam();
    if (c.error.empty()) {
        EXPECT_EQ(codes_of(api::column_codes(c.column, c.missing, "x")), c.codes);
        return;
    }
    try {
        api::column_codes(c.column, c.missing, "x");
        ADD_FAILURE() << "no error";
    } catch (const api::InputError& e) {
        EXPECT_THAT(e.what(), HasSubstr(c.error));
    }
}

// A text column carries no numbers, just one of its texts and the row it stands in. The row counts
// from 0 here and from 1 in messages: example_row 2 is reported as row 3.
api::Column text_column()
{
    api::Column c;
    c.kind = Kind::Text;
    c.example = "low";
    c.example_row = 2;
    return c;
}

// For this kind the example is the name of the type, which the message quotes, and not one of the
// values.
api::Column other_column()
{
    api::Column c;
    c.kind = Kind::Other;
    c.example = "Date";
    return c;
}

// The lambda at the end turns each case's name into a part of the test's name, so the names must
// be unique and made of letters, digits and underscores. The lowest int is written -2147483647 - 1
// because 2147483648 by itself does not fit an int.
INSTANTIATE_TEST_SUITE_P(
    Rule, ColumnCodes,
    ::testing::Values(
        ColumnCase{"whole_doubles_and_no_answers", numbers({3.0, NA, -2.0, 0.0}), {}, {3, -1000, -2, 0}, ""},
        ColumnCase{"missing_codes", numbers({-9, 1, 99, 2}), {-9, 99}, {-1000, 1, -1000, 2}, ""},
        ColumnCase{"the_extreme_codes", numbers({-2147483648.0, 2147483647.0}), {}, {-2147483647 - 1, 2147483647},
                   ""},
        // Missing codes are numbers: a logical's FALSE or a level's position is never one.
        ColumnCase{"logicals", numbers({0, 1, NA}, Kind::Logical), {0, 1}, {0, 1, -1000}, ""},
        ColumnCase{"ordered_levels", numbers({1, 3, NA}, Kind::Ordered, {"a", "b", "c"}), {1}, {1, 3, -1000}, ""},
        ColumnCase{"infinity", numbers({1, -INFINITY}), {}, {}, "x, row 2: -Inf is not a code"},
        ColumnCase{"not_whole", numbers({2.5}), {}, {}, "x, row 1: 2.5 is not a whole number"},
        ColumnCase{"beyond_an_int", numbers({1, 3e9}), {}, {}, "the code 3000000000 is beyond the codes' range"},
        ColumnCase{"text", text_column(), {}, {}, "x is text (\"low\" in row 3)"},
        ColumnCase{"other", other_column(), {}, {}, "x holds values of type Date"},
        ColumnCase{"unordered_levels", numbers({1, 2}, Kind::Unordered, {"m", "f"}), {}, {},
                   "x has levels without an order (\"m\", \"f\")"},
        ColumnCase{"unordered_numbers", numbers({1, 2}, Kind::Unordered, {"1", "5"}), {}, {},
                   "its levels are numbers: as.integer(as.character(x)) gives them as codes"}),
    [](const auto& info) { return std::string(info.param.name); });

// The function passed last gets the row counted from 0 and returns the whole text for it: 1
// becomes "row 2 (index 'b')". The row held by the error is separate from that text and counts
// from 1.
TEST(ColumnCodes, RowsAreNamedAsTheBindingSays)
{
    const auto name = [](long long r) { return "row " + std::to_string(r + 1) + " (index 'b')"; };
    try {
        api::column_codes(numbers({1, 1.5}), {}, "x", {}, name);
        ADD_FAILURE() << "no error";
    } catch (const api::InputError& e) {
        EXPECT_THAT(e.what(), HasSubstr("x, row 2 (index 'b'): 1.5 is not a whole number"));
        EXPECT_EQ(e.row(), 2);
    }
}

TEST(MissingCodes, AreWholeNumbers)
{
    // The result is sorted and each code is kept once: 99, -9, 99 becomes -9, 99.
    EXPECT_THAT(api::missing_codes({99, -9, 99}), ElementsAre(-9, 99));
    EXPECT_THROW(api::missing_codes({-9.5}), api::InputError);
}

TEST(SelectItems, InTheOrderGivenEachOnce)
{
    const std::vector<std::string> names = {"A1", "A2", "A3", "memo", "memo"};
    // The results are positions counted from 0, in the order of first mention: A3 is 2, A1 is 0,
    // and the second A3 adds nothing. That memo stands twice in the data does no harm as long as
    // nobody asks for it.
    EXPECT_THAT(api::select_items(names, {"A3", "A1", "A3"}), ElementsAre(2u, 0u));
    try {
        // Both unknown names have to appear in the one message, so the selection can't stop at the
        // first it fails to find.
        api::select_items(names, {"A1", "Q9", "Z"});
        ADD_FAILURE() << "no error";
    } catch (const api::InputError& e) {
        EXPECT_THAT(e.what(), HasSubstr("items names \"Q9\", \"Z\", which the data have no column of; the columns are "
                                        "\"A1\", \"A2\""));
    }
    // Two columns bear this name, so it picks out neither and is refused.
    EXPECT_THROW(api::select_items(names, {"memo"}), api::InputError);
}

TEST(ItemsInput, NoAnswerIsACodeNobodyGave)
{
    // Every int is a code someone may give: the stand-in for no answer is
    // one that no answer holds.
    const std::vector<api::Column> columns = {numbers({-2147483648.0, NA, 1}), numbers({-2147483647.0, 2, NA})};
    const api::ItemsInput in = api::items_input({"a", "b"}, columns, std::nullopt, {});
    ASSERT_TRUE(in.missing.has_value());
    EXPECT_NE(*in.missing, -2147483647 - 1);
    EXPECT_NE(*in.missing, -2147483647);
    const auto table = api::detail::items_table(in);
    EXPECT_THAT(table.items[0].codes, ElementsAre(-2147483647 - 1, 1));
    EXPECT_EQ(table.items[0].answered, 2);
}

// The text column in the middle would be refused if it were read, so leaving it out of the wanted
// names is what lets this input through.
TEST(ItemsInput, OnlyTheItemsWantedAreRead)
{
    api::Column text;
    text.kind = Kind::Text;
    text.example = "note";
    const api::ItemsInput in =
        api::items_input({"a", "memo", "b"}, {numbers({1, 2}), text, numbers({2, 1})}, std::vector<std::string>{"b", "a"}, {});
    EXPECT_THAT(in.names, ElementsAre("b", "a"));
    // Row after row in the order of the wanted names: b and a give 2, 1 in the first row and 1, 2
    // in the second.
    EXPECT_THAT(in.codes, ElementsAre(2, 1, 1, 2));
    try {
        api::items_input({"a", "b"}, {numbers({1, 2}), numbers({1})}, std::nullopt, {});
        ADD_FAILURE() << "no error";
    } catch (const api::InputError& e) {
        EXPECT_THAT(e.what(), HasSubstr("column 2 (\"b\") has 1 values and column 1 (\"a\") 2"));
    }
}

// A continuous column is read as numbers, a missing code being no answer;
// what is no number, and a name that is no chosen column, are refused.
TEST(ItemsInput, ContinuousColumnsAreValuesAmongTheItemsChosen)
{
    const std::vector<std::string> names = {"a", "age", "b"};
    const std::vector<api::Column> columns = {numbers({1, 2, 1, 2}), numbers({41.5, -9, NA, 30}),
                                              numbers({2, 1, 1, 2})};
    // The missing code -9 and the NaN both end up as NaN in continuous_values, so later steps have
    // one form of no answer to deal with.
    const api::ItemsInput in = api::items_input(names, columns, std::nullopt, {-9}, {}, {}, {"age"});
    EXPECT_THAT(in.continuous, ElementsAre("age"));
    ASSERT_EQ(in.continuous_values.size(), 1u);
    EXPECT_EQ(in.continuous_values[0][0], 41.5);
    EXPECT_TRUE(std::isnan(in.continuous_values[0][1]));
    EXPECT_TRUE(std::isnan(in.continuous_values[0][2]));
    const auto table = api::detail::items_table(in);
    EXPECT_TRUE(table.items[1].continuous);
    EXPECT_EQ(table.items[1].answered, 2);
    // A plain comparison would fail at the two rows without an answer, because NaN equals nothing;
    // this matcher takes two NaNs as equal.
    EXPECT_THAT(table.items[1].values, ::testing::Pointwise(::testing::NanSensitiveDoubleEq(), {41.5, NA, NA, 30.0}));

    api::Column text;
    text.kind = Kind::Text;
    text.example = "forty";
    // Each entry changes one thing about the valid call above. A name that no column has and a
    // name that the chosen items leave out get different messages, so the reader can tell a
    // misspelling from a wrong choice.
    const struct {
        std::vector<api::Column> columns;
        std::optional<std::vector<std::string>> wanted;
        std::vector<std::string> continuous;
        std::string says;
    } bad[] = {
        {columns, std::nullopt, {"agee"}, "continuous names \"agee\", which the data have no column of"},
        {columns, std::vector<std::string>{"a", "b"}, {"age"}, "continuous names \"age\", which the items chosen "
                                                              "leave out"},
        {{columns[0], text, columns[2]}, std::nullopt, {"age"}, "column 2 (\"age\") is text (\"forty\" in row 1); "
                                                                "expected numbers in a continuous column"},
        {{columns[0], numbers({1, 0, 1, 0}, Kind::Logical), columns[2]}, std::nullopt, {"age"}, "holds logicals"},
        {{columns[0], numbers({1, 2, 1, 2}, Kind::Ordered, {"lo", "hi"}), columns[2]},
         std::nullopt,
         {"age"},
         "has levels (\"lo\", \"hi\"); expected numbers in a continuous column"},
        {{columns[0], numbers({40, INFINITY, 1, 2}), columns[2]}, std::nullopt, {"age"}, "column 2 (\"age\"), row 2: "
                                                                                     "Inf is not a finite number"},
    };
    // Each case is tried even when an earlier one fails, and the expected text is added to the
    // failure so that the case can be told apart.
    for (const auto& c : bad) {
        try {
            api::items_input(names, c.columns, c.wanted, {}, {}, {}, c.continuous);
            ADD_FAILURE() << "no error: " << c.says;
        } catch (const api::InputError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.says));
        }
    }
}

// Fifteen observations: x's codes 2, 4, 7 (never 5), y's 0 and 1.
api::Column x15() { return numbers({2, 4, 7, 2, 4, 7, 2, 4, 7, 2, 4, 7, 2, 4, NA, 2}); }
// Each column has 16 rows and 15 answers. x lacks row 15 and y lacks row 16, which leaves 14 rows
// with both.
api::Column y15() { return numbers({0, 1, 1, 0, 0, 1, 1, 0, 1, 0, 1, 1, 0, 0, 1, NA}); }

TEST(PairData, CategoriesAreTheCodesObservedAmongThoseWithBoth)
{
    const api::PairData d = api::pair_data(x15(), y15(), {});
    EXPECT_EQ(d.input.Kx, 3);
    EXPECT_EQ(d.input.Ky, 2);
    EXPECT_EQ(d.input.x.size(), 14u);
    // The position in this list gives the category: code 2 becomes 1, 4 becomes 2 and 7 becomes 3.
    // The numbers of categories count codes that occur, so the gaps at 3, 5 and 6 take up no
    // category and are just told in the notes.
    EXPECT_THAT(d.x_codes, ElementsAre(2, 4, 7));
    EXPECT_THAT(d.y_codes, ElementsAre(0, 1));
    EXPECT_THAT(d.input.x, ElementsAre(1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2));
    EXPECT_THAT(d.notes, ElementsAre("x: codes 2,4,7 (3, 5..6 never occur) mapped to categories 1..3",
                                     "y: codes 0,1 mapped to categories 1..2"));
}

TEST(PairData, RefusesWhatTheMatrixWouldSkip)
{
    // Returns the error's text, or "no error" when the data are accepted, so a missing refusal
    // fails the comparison with a readable value.
    const auto message = [](const api::Column& x, const api::Column& y) {
        try {
            api::pair_data(x, y, {});
        } catch (const api::InputError& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    // The column of threes has 16 rows to match x15; with another length the refusal would be
    // about the lengths.
    EXPECT_EQ(message(x15(), numbers(std::vector<double>(16, 3))), "y cannot be used: only one observed code (3)");
    // Nine complete rows, one below the minimum of 10, with two codes in each variable so that
    // nothing else stands in the way.
    EXPECT_THAT(message(numbers({1, 2, 1, 2, 1, 2, 1, 2, 1}), numbers({1, 2, 2, 1, 1, 2, 2, 1, 1})),
                HasSubstr("only 9 observations have both x and y; expected at least 10"));
    // Both items usable, but among the observations with both, x is constant.
    EXPECT_THAT(message(numbers({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, NA}), numbers({1, 2, 1, 2, 1, 2, 1, 2, 1, 2, NA, 1})),
                HasSubstr("x"));
    // Two rows are also fewer than the minimum of 10, but the message expected is the one about
    // the lengths: that check has to come first.
    EXPECT_EQ(message(numbers({1, 2}), numbers({1})), "x has 2 observations and y 1; expected as many of each");
}

TEST(TableData, ItsObservationsRowAfterRowAndNoEmptyCategory)
{
    // The counts are given row after row: 0, 0, then 6, 2, then 1, 5. The first row is empty and
    // is left out, so the table is used as a 2 by 2 one.
    const api::PairData d = api::table_data(3, 2, {0, 0, 6, 2, 1, 5});
    EXPECT_EQ(d.input.Kx, 2);
    EXPECT_THAT(d.x_codes, ElementsAre(2, 3));  // the rows, numbered from 1: the first is empty
    EXPECT_THAT(d.input.x, ElementsAre(1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2));
    // Read together with x, the cells unfold in turn: 6 times (1,1), 2 times (1,2), once (2,1) and
    // 5 times (2,2), 14 observations in all.
    EXPECT_THAT(d.input.y, ElementsAre(1, 1, 1, 1, 1, 1, 2, 2, 1, 2, 2, 2, 2, 2));
}

TEST(TableData, AnswersAreNoTable)
{
    // All counts are valid by themselves, so the refusal can rest on the shape alone: 60 rows
    // against a limit of 50 categories.
    const std::vector<double> answers(60 * 2, 1.0);
    try {
        api::table_data(60, 2, answers);
        ADD_FAILURE() << "no error";
    } catch (const api::InputError& e) {
        EXPECT_THAT(e.what(), HasSubstr("has 60 rows and 2 columns, and a variable has at most 50 categories: it "
                                        "looks like two variables' answers"));
    }
    EXPECT_THROW(api::table_data(2, 2, {1, -1, 2, 3}), api::InputError);
    EXPECT_THROW(api::table_data(2, 2, {1, NA, 2, 3}), api::InputError);
    // One row means a variable with a single category, which is refused although all the counts
    // are positive.
    EXPECT_THROW(api::table_data(1, 3, {1, 2, 3}), api::InputError);
}

// ---------------------------------------------------------------- progress

std::vector<std::string> lines_of(api::ProgressLine& line, const std::vector<api::Progress>& events,
                                  const std::vector<double>& seconds)
{
    // The times are passed in and no clock is read, so what is drawn depends on the arguments
    // alone. An empty string from update means that nothing is to be written. seconds needs at
    // least as many entries as events.
    std::vector<std::string> out;
    for (std::size_t k = 0; k < events.size(); ++k) {
        const std::string s = line.update(events[k], seconds[k]);
        if (!s.empty()) {
            out.push_back(s);
        }
    }
    return out;
}

TEST(ProgressLine, ALinePerTenthAwayFromATerminal)
{
    api::ProgressLine line("polychoric.matrix", false, false, 4);
    std::vector<api::Progress> events;
    std::vector<double> seconds;
    for (int done = 1; done <= 30; ++done) {
        events.push_back({api::Stage::Pairs, done, 30, -1, 0, done - 1});
        seconds.push_back(done * 0.4);
    }
    const std::vector<std::string> lines = lines_of(line, events, seconds);
    // The first event gives a line, and so does each full tenth: 3, 6, 9 and so on up to 30 pairs,
    // 1 + 10 = 11 lines. The third event comes at 1.2 s, which is shown as 1 s.
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines.front(), "polychoric.matrix: 1 of 30 pairs (3%), 0 s\n");
    EXPECT_EQ(lines[1], "polychoric.matrix: 3 of 30 pairs (10%), 1 s\n");
    EXPECT_EQ(lines.back(), "polychoric.matrix: 30 of 30 pairs (100%), 12 s\n");
    // Each line already ended in a newline, so nothing is left to close.
    EXPECT_EQ(line.finish(), "");
}

TEST(ProgressLine, OneLineWrittenOverOnATerminal)
{
    api::ProgressLine line("polychoric_pair", true, true, 2);
    const std::vector<std::string> shown = lines_of(
        line,
        {{api::Stage::Adaptive, 100, 1000, -1, 0, -1}, {api::Stage::Adaptive, 200, 1000, -1, 0, -1},
         {api::Stage::Chains, 500, 1000, 0, 0, -1}, {api::Stage::Chains, 1000, 1000, 1, 0, -1},
         {api::Stage::Chains, 1000, 1000, 0, 0, -1}},
        {0.0, 0.05, 0.3, 0.31, 0.32});
    // The second event comes within a tenth of a second: not drawn; the last
    // of a stream always is.
    ASSERT_EQ(shown.size(), 4u);
    // The round counts from 0 and the trial shown from 1. 100 of 1000 iterations is 10%.
    EXPECT_EQ(shown[0], "\rpolychoric_pair: adaptive stage, trial 1: 10%, 0 s");
    // Blanks over the rest of the longer line before.
    EXPECT_EQ(shown[1], "\rpolychoric_pair: chains: 25%, 0 s" + std::string(17, ' '));
    // Comes 0.01 s after the line before and is drawn because its stream has reached its total.
    // The share is over both chains, (500 + 1000) / 2000 = 75%. The line before had the same
    // length, so no blanks are needed.
    EXPECT_EQ(shown[2], "\rpolychoric_pair: chains: 75%, 0 s");
    EXPECT_EQ(shown[3], "\rpolychoric_pair: chains: 100%, 0 s");
    // The lines begin with a carriage return and hold no newline, so the cursor is still on the
    // last one; finish ends it.
    EXPECT_EQ(line.finish(), "\n");
}

TEST(ProgressLine, TheIndependenceSamplersRoundsByTheSlowestChain)
{
    // A chain ahead in a later round counts whole for the round the slowest is in.
    api::ProgressLine line("p", false, false, 2);
    // Round 0 is shown as burn-in, round 1 as the chains and round 2 as extension 1. The chain
    // furthest behind decides which of them is named.
    const std::vector<std::string> shown =
        lines_of(line,
                 {{api::Stage::Chains, 100, 100, 0, 0, -1}, {api::Stage::Chains, 100, 100, 1, 0, -1},
                  {api::Stage::Chains, 50, 100, 0, 1, -1}, {api::Stage::Chains, 50, 100, 1, 1, -1},
                  {api::Stage::Chains, 100, 100, 0, 2, -1}, {api::Stage::Chains, 100, 100, 1, 2, -1},
                  {api::Stage::Ml, 1, 1, -1, 0, -1}},
                 {0, 0, 1, 1, 2, 3, 4});
    // Seven events give six lines. The third puts chain 0 in round 1 while chain 1 is still in
    // round 0, which stays at 100%, so nothing new is shown. At the fifth, chain 0 is in round 2
    // and counts whole for round 1: (100 + 50) / 200 = 75%.
    EXPECT_THAT(shown, ElementsAre("p: burn-in: 50%, 0 s\n", "p: burn-in: 100%, 0 s\n", "p: chains: 50%, 1 s\n",
                                   "p: chains: 75%, 2 s\n", "p: chains, extension 1: 100%, 3 s\n",
                                   "p: maximum likelihood: done, 4 s\n"));
}

}  // namespace
