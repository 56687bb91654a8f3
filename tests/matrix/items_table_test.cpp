/*
 * Checks the items-table reader from bytes to pairs: which tables are refused and in what words,
 * how encoding, separator and quotes are settled, how codes become categories 1..K, and how items
 * are joined in pairs. Most tests pass bytes in memory through read(); UnreadableFile uses the
 * overload that opens a path. A refusal arrives as an ItemsError whose kind, line, column and item
 * can be compared, while milder findings are collected in the table's warnings and notes. Pairs
 * take two steps: list_pairs counts joint answers over a table, and build_pair then needs that
 * same table and one entry of the list.
 */
#include "matrix/items_table.hpp"

#include "io/text_codec.hpp"
#include "matrix/simulate.hpp"
#include "scratch_files.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using polychoric::DataFile;
using polychoric::io::TextEncoding;
using polychoric::matrix::ItemsError;
using polychoric::matrix::ItemsTable;
using polychoric::matrix::PairCategories;
using polychoric::matrix::TableLimits;
using polychoric::matrix::TableOptions;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Kind = ItemsError::Kind;

// The name is not just a label: its extension takes part in choosing the separator, and messages
// begin with it.
ItemsTable read(const std::string& name, const std::string& bytes, const TableOptions& options = {},
                const TableLimits& limits = {})
{
    return polychoric::matrix::read_items_table(DataFile{name, bytes}, options, limits);
}

// In the table's order, with the items that were left out as unusable included.
std::vector<std::string> names_of(const ItemsTable& t)
{
    std::vector<std::string> names;
    for (const auto& item : t.items) {
        names.push_back(item.name);
    }
    return names;
}

// Widened to int for the matchers. 0 is a missing answer and 1..K are ranks among the item's
// codes. An unusable item has an empty list.
std::vector<int> categories_of(const ItemsTable& t, std::size_t item)
{
    return {t.items.at(item).category.begin(), t.items.at(item).category.end()};
}

// UTF-8 (characters of the basic plane only) to UTF-16 with a byte-order mark.
std::string utf16(const std::string& utf8, bool big_endian)
{
    std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        // The length follows from the lead byte: below 80 one byte, below E0 two, otherwise three.
        // The text must be valid UTF-8, as nothing here checks it.
        const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : 3;
        unsigned u = n == 1 ? b : n == 2 ? b & 0x1F : b & 0x0F;
        for (std::size_t k = 1; k < n; ++k) {
            // Each continuation byte adds six bits. For 番, E7 95 AA, that is 7, then 0x1D5, then
            // 0x756A.
            u = u << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        }
        const char hi = static_cast<char>(u >> 8);
        const char lo = static_cast<char>(u & 0xFF);
        // The braces build a string of exactly two characters, so the zero high half of an ASCII
        // character is kept. Appending it as a C string would stop there.
        out += big_endian ? std::string{hi, lo} : std::string{lo, hi};
        i += n;
    }
    return out;
}

// ---------------------------------------------------------------- bad tables

struct BadCase {
    // One table that must be refused. The options and limits default to the reader's own, so most
    // cases leave them out.
    const char* name;
    std::string file;
    std::string bytes;
    Kind kind;
    int line;  // 0: no line
    // Pieces that must each occur in the message. An empty list checks only the kind, the line and
    // the file.
    std::vector<std::string> says;
    TableOptions options = {};
    TableLimits limits = {};
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class BadTable : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadTable, IsRefusedWithItsLine)
{
    const BadCase& c = GetParam();
    try {
        read(c.file, c.bytes, c.options, c.limits);
        // Reached only when nothing was thrown. An exception of another type is not caught here
        // and fails the test through gtest.
        FAIL() << "no ItemsError";
    } catch (const ItemsError& e) {
        EXPECT_EQ(e.kind(), c.kind) << e.what();
        EXPECT_EQ(e.line(), c.line) << e.what();
        EXPECT_EQ(e.file(), c.file);
        // The prefix is "in.csv:3: " with a line and "in.csv: " without one.
        const std::string where = c.file + (c.line ? ":" + std::to_string(c.line) : "") + ": ";
        EXPECT_THAT(e.what(), ::testing::StartsWith(where));
        for (const std::string& s : c.says) {
            EXPECT_THAT(e.what(), HasSubstr(s));
        }
    }
}

// An empty selection means every column apart from the identifiers, and an empty id names no
// identifier column.
TableOptions items(const std::string& selection, const std::string& id = "")
{
    TableOptions o;
    o.items = selection;
    o.id_column = id;
    return o;
}

TableOptions named(TextEncoding encoding)
{
    TableOptions o;
    o.encoding = encoding;
    return o;
}

// Fills the first three members of TableLimits by position. The last two are both int, so swapping
// them in the struct would compile and change what these cases test.
TableLimits limits(std::uint64_t bytes, int columns, int categories = 50)
{
    return {bytes, columns, categories};
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadTable,
    ::testing::Values(
        BadCase{"empty_file", "in.csv", "", Kind::Empty, 0, {"empty file"}},
        BadCase{"bom_and_blank_lines_only", "in.csv", "\xEF\xBB\xBF\r\n\n", Kind::Empty, 0, {}},
        BadCase{"header_only", "in.csv", "A,B\n", Kind::NoRespondents, 1, {"found the end of the file"}},
        BadCase{"header_then_blank_lines", "in.csv", "\nA,B\r\n\r\n\r\n", Kind::NoRespondents, 2, {}},
        BadCase{"row_with_more_fields", "in.csv", "A,B\n1,2\n1,2,3\n", Kind::Ragged, 3,
                {"expected 2 fields as in the header on line 1, found 3"}},
        BadCase{"row_with_fewer_fields", "in.csv", "A,B,C\n1,2,3\n1,2\n", Kind::Ragged, 3, {"found 2"}},
        BadCase{"separator_at_line_end", "in.csv", "A,B\n1,2,\n", Kind::Ragged, 2, {"found 3"}},
        BadCase{"decimal_code", "in.csv", "A,B\n1,2\n1,3.5\n", Kind::NotInteger, 3,
                {"integer code of B", "found \"3.5\""}},
        BadCase{"slash_na_is_no_missing_mark", "in.csv", "A,B\n1,N/A\n", Kind::NotInteger, 2, {"\"N/A\""}},
        BadCase{"lower_case_na", "in.csv", "A,B\n1,na\n", Kind::NotInteger, 2, {"\"na\""}},
        BadCase{"code_beyond_32_bits", "in.csv", "A,B\n1,4294967297\n", Kind::NotInteger, 2,
                {"integer code of B from -2147483648 to 2147483647, found \"4294967297\", which is out of that range"}},
        BadCase{"negative_code_beyond_32_bits", "in.csv", "A,B\n1,-99999999999\n", Kind::NotInteger, 2,
                {"out of that range"}},
        BadCase{"logical_then_a_code", "in.csv", "A,B\n1,TRUE\n2,3\n", Kind::NotInteger, 3,
                {"expected TRUE or FALSE for B, as on line 2, found \"3\""}},
        BadCase{"a_code_then_logical", "in.csv", "A,B\n1,2\n2,FALSE\n", Kind::NotInteger, 3,
                {"integer code of B, as on line 2, found \"FALSE\" (an item holds codes or TRUE/FALSE, not both)"}},
        BadCase{"decimals_that_are_not_zero", "in.csv", "A,B\n1,4.01\n", Kind::NotInteger, 2, {"\"4.01\""}},
        BadCase{"a_point_without_decimals", "in.csv", "A,B\n1,4.\n", Kind::NotInteger, 2, {"\"4.\""}},
        BadCase{"a_point_without_digits_before", "in.csv", "A,B\n1,.0\n", Kind::NotInteger, 2, {"\".0\""}},
        BadCase{"yes_is_no_logical", "in.csv", "A,B\n1,yes\n", Kind::NotInteger, 2, {"\"yes\""}},
        BadCase{"quoted_code_after_blank", "in.csv", "A,B\n1,\" 2\"\n", Kind::NotInteger, 2, {"\" 2\""}},
        BadCase{"blank_line_between_respondents", "in.csv", "A,B\n1,2\n\n2,1\n", Kind::BlankLine, 3,
                {"found an empty line"}},
        BadCase{"quote_never_closed", "in.csv", "A,\"B\n1,2\n", Kind::BadQuote, 1, {"closing quote"}},
        BadCase{"text_after_closing_quote", "in.csv", "\"A\"x,B\n1,2\n", Kind::BadQuote, 1, {"found \"x,B"}},
        BadCase{"more_columns_than_the_limit", "in.csv", "A,B,C,D\n1,2,3,4\n", Kind::TooManyColumns, 1,
                {"at most 3 columns"}, {}, limits(1000, 3)},
        BadCase{"file_over_the_size_limit", "in.csv", "A,B\n1,2\n", Kind::Unreadable, 0, {"at most 5 bytes"}, {},
                limits(5, 10)},
        BadCase{"duplicate_item_name", "in.csv", "A,B,A\n1,2,3\n", Kind::DuplicateName, 1,
                {"one column named \"A\"", "columns 1 and 3"}},
        BadCase{"duplicate_name_picked_by_a_range", "in.csv", "A,B,A,C\n1,2,3,4\n", Kind::DuplicateName, 1, {},
                items("B-C")},
        BadCase{"unknown_names_in_the_selection", "in.csv", "A,B,C\n1,2,3\n", Kind::UnknownName, 1,
                {"not found: \"Z9\", \"Q\""}, items("A,Z9,B,Q")},
        BadCase{"range_to_an_unknown_name", "in.csv", "A1,A2,A3\n1,2,3\n", Kind::UnknownName, 1, {"\"A1-A9\""},
                items("A1-A9")},
        BadCase{"unknown_id_column", "in.csv", "A,B,C\n1,2,3\n", Kind::UnknownName, 1, {"\"ID\""}, items("", "ID")},
        BadCase{"id_column_selected", "in.csv", "ID,A,B\n1,2,3\n", Kind::BadSelection, 1, {"identifier column"},
                items("ID-B", "ID")},
        BadCase{"selection_of_commas", "in.csv", "A,B\n1,2\n", Kind::BadSelection, 0, {}, items(" , ,")},
        BadCase{"range_with_two_readings", "in.csv", "A,B-C,A-B,C\n1,2,3,4\n", Kind::BadSelection, 1,
                {"\"A-B-C\""}, items("A-B-C")},
        BadCase{"unnamed_item", "in.csv", "A,,B\n1,2,3\n", Kind::UnnamedColumn, 1, {"column 2"}},
        BadCase{"one_usable_item", "in.csv", "A,B,C\n1,3,NA\n2,3,\n", Kind::TooFewItems, 0,
                {"found 1 (A)", "B: skipped: only one observed code (3)", "C: skipped: no observed code"}},
        // UTF-8 but for one Latin-1 byte (the "é" of "Café" on line 3): read
        // whole as CP932 it would give garbled names and no word
        BadCase{"utf8_with_a_latin1_byte", "in.csv",
                "番号,身長,満足度\n1,2,3\n2,1,Caf\xE9\n", Kind::BadEncoding, 3,
                {"not UTF-8 at line 3, byte 8 (0xE9)", "--encoding latin1", "--encoding utf-8"}},
        BadCase{"utf8_with_bad_bytes_in_two_places", "in.csv", "番号,身長,満足度\xFF\n1,2,3\xFE\n", Kind::BadEncoding,
                1, {"line 1, byte 24 (0xFF) (and 1 more)"}},
        // not UTF-8 at all, so taken for CP932, which cannot decode it either
        BadCase{"latin1_byte_before_a_separator", "in.csv", "Caf\xE9,B\n1,2\n", Kind::BadEncoding, 1,
                {"expected CP932 (Shift-JIS) text", "line 1, byte 4 (0xE9)", "--encoding latin1"}},
        BadCase{"unassigned_cp932_code", "in.csv", "A,B\n1,2\n\x85\x40,1\n", Kind::BadEncoding, 3,
                {"line 3, byte 1 (0x85)"}},
        // a CP932 file: the message names the item in UTF-8
        BadCase{"cp932_item_in_the_message", "in.csv", "\x90\x67\x92\xB7,\x91\xCC\x8F\x64\r\n1,x\r\n",
                Kind::NotInteger, 2, {"integer code of 体重"}}),
    [](const auto& info) { return std::string(info.param.name); });

// What was read garbled (a mark that the text belies, a lone surrogate), or
// refused in words that hid the reason ("expected one column named "????""
// for CP932 text behind a UTF-8 mark, an integer code "?2?" for UTF-16
// without its mark), and selections that were taken on a guess.
INSTANTIATE_TEST_SUITE_P(
    EncodingsAndSelections, BadTable,
    ::testing::Values(
        BadCase{"utf8_mark_then_a_latin1_byte", "in.csv", "\xEF\xBB\xBF" "Caf\xE9,B\n1,2\n", Kind::BadEncoding, 1,
                {"expected UTF-8 text, as the file's byte-order mark says, found a byte that is not UTF-8 at line 1, "
                 "byte 4 (0xE9)",
                 "remove the mark", "--encoding latin1"}},
        BadCase{"utf8_mark_then_cp932_text", "in.csv",
                "\xEF\xBB\xBF" + polychoric::io::encode_cp932("満足,年齢,満足\n1,2,3\n"), Kind::BadEncoding, 1,
                {"as the file's byte-order mark says", "line 1, byte 1 (0x96)"}},
        BadCase{"utf16_with_a_lone_surrogate", "in.csv",
                std::string("\xFF\xFE" "A\0\0\xD8,\0B\0\n\0" "1\0,\0" "2\0\n\0", 20), Kind::BadEncoding, 1,
                {"expected UTF-16LE text, as the file's byte-order mark says, found a UTF-16 surrogate without its "
                 "other half at line 1, byte 3 (0xD800)"}},
        BadCase{"utf16_without_its_mark", "in.csv", utf16("A,B\n1,2\n", false).substr(2), Kind::BadEncoding, 1,
                {"found a NUL byte at line 1, byte 2 (0x00) (and 7 more), which no text holds: the file looks like "
                 "UTF-16LE without a byte-order mark; save it as UTF-8, or as UTF-16 with its byte-order mark"}},
        BadCase{"nul_in_a_field", "in.csv", std::string("A,B\n1,\0\n", 8), Kind::BadEncoding, 2,
                {"found a NUL byte at line 2, byte 3 (0x00), which no text holds"}},
        BadCase{"nul_under_a_named_encoding", "in.csv", std::string("A,B\n1,\0\n", 8), Kind::BadEncoding, 2,
                {"NUL byte"}, named(TextEncoding::Latin1)},
        BadCase{"reversed_range", "in.csv", "A1,A2,A3,A4\n1,2,3,4\n", Kind::BadSelection, 1,
                {"expected a range \"first-last\" in the header's order, found \"A3-A1\": \"A3\" is column 3, after "
                 "\"A1\" (column 1)"},
                items("A3-A1")},
        BadCase{"empty_name_between_commas", "in.csv", "A1,A2\n1,2\n", Kind::BadSelection, 0,
                {"expected item names separated by single commas, found no name between commas 1 and 2 of "
                 "\"A1,,A2\""},
                items("A1,,A2")},
        BadCase{"comma_at_the_end", "in.csv", "A1,A2\n1,2\n", Kind::BadSelection, 0, {"after the last comma"},
                items("A1,A2,")},
        BadCase{"comma_at_the_start", "in.csv", "A1,A2\n1,2\n", Kind::BadSelection, 0, {"before the first comma"},
                items(",A1,A2")}),
    [](const auto& info) { return std::string(info.param.name); });

// n fields: "I1,I2,..." with a prefix, "1,1,..." without.
std::string csv_row(int n, const std::string& prefix = "")
{
    std::string text;
    for (int k = 1; k <= n; ++k) {
        // The inner choice yields a std::string, so "+" joins text here and not a pointer and an
        // index. An empty prefix gives data fields of "1".
        text += (k > 1 ? "," : "") + (prefix.empty() ? std::string("1") : prefix + std::to_string(k));
    }
    return text;
}

// The bounds on what the reader takes: at the programs' own numbers (each
// far past any questionnaire: a line of 4 MiB, a name of 1000 characters,
// 2000 items), and lowered. Each used to be taken in, however large, and
// carried through every pair and output.
INSTANTIATE_TEST_SUITE_P(
    Limits, BadTable,
    ::testing::Values(
        BadCase{"line_over_4_mib", "in.csv", "A,B" + std::string(std::size_t{4} << 20, 'x') + "\n1,2\n",
                Kind::LineTooLong, 1,
                {"expected lines of at most 4194304 bytes (as UTF-8), found one of 4194307 bytes"}},
        BadCase{"name_of_1001_characters", "in.csv", "A," + std::string(1001, 'q') + "\n1,2\n", Kind::NameTooLong, 1,
                {"expected item names of at most 1000 characters, found one of 1001 in column 2 (\"qqq"}},
        BadCase{"2001_items", "in.csv", csv_row(2001, "I") + "\n" + csv_row(2001) + "\n", Kind::TooManyItems, 1,
                {"expected at most 2000 items (1999000 pairs), found 2001; choose some of them (polychoric-matrix --items)"}},
        BadCase{"line_over_a_lowered_limit", "in.csv", "A,B\n1,2\n12345678901,2\r\n1,2", Kind::LineTooLong, 3,
                {"at most 10 bytes (as UTF-8), found one of 13 bytes"}, {}, TableLimits{.max_line_bytes = 10}},
        // characters, not bytes: four Japanese characters are twelve bytes
        BadCase{"name_over_a_lowered_limit", "in.csv", "満足度は,B\n1,2\n", Kind::NameTooLong, 1,
                {"at most 3 characters, found one of 4 in column 1"}, {}, TableLimits{.max_name_chars = 3}},
        BadCase{"items_over_a_lowered_limit", "in.csv", "A,B,C\n1,2,3\n", Kind::TooManyItems, 1,
                {"at most 2 items (1 pair), found 3"}, {}, TableLimits{.max_items = 2}}),
    [](const auto& info) { return std::string(info.param.name); });

// A column that is no item may have any name the line holds, and the items
// chosen are what the limit counts.
TEST(Limits, CountOnlyWhatIsAskedFor)
{
    // Five hundred times the limit set below, but on a column that is not among the chosen items.
    // Neither its name nor its text values are checked as an item's would be.
    const std::string memo(5000, 'm');
    const ItemsTable t = read("in.csv", "id," + memo + ",A,B\nx,y,1,2\nz,w,2,1\n", items("A-B", "id"), TableLimits{.max_name_chars = 10});
    EXPECT_THAT(names_of(t), ElementsAre("A", "B"));
    const std::string five = csv_row(5, "I") + "\n1,1,1,1,1\n2,2,2,2,2\n";
    // Five columns pass a limit of two items because only the two of the range count.
    EXPECT_EQ(read("in.csv", five, items("I1-I2"), TableLimits{.max_items = 2}).items.size(), 2u);
}

// ScratchDir supplies dir, the directory in which the tests below place or look for their files.
class UnreadableFile : public test_files::ScratchDir {};

TEST_F(UnreadableFile, NamesTheFileOnce)
{
    // Two ways to fail: a file that does not exist, and a directory given in place of a file.
    for (const auto& path : {dir / "none.csv", dir}) {
        try {
            polychoric::matrix::read_items_table(path.string());
            FAIL() << "no ItemsError for " << path;
        } catch (const ItemsError& e) {
            EXPECT_EQ(e.kind(), Kind::Unreadable);
            EXPECT_EQ(e.file(), path.string());
            const std::string what = e.what();
            // The path must stand at the very start; the search from position 1 then shows that it
            // is not repeated later, for instance by a nested message.
            EXPECT_EQ(what.find(path.string()), 0u) << what;
            EXPECT_EQ(what.find(path.string(), 1), std::string::npos) << what;
        }
    }
}

// The same reader as in memory, with the path's extension taking the part of the name.
TEST_F(UnreadableFile, AFileOnDiskIsRead)
{
    test_files::write_bytes(dir / "q.tsv", "A\tB\n1\t2\n2\t1\n");
    const ItemsTable t = polychoric::matrix::read_items_table((dir / "q.tsv").string());
    EXPECT_EQ(t.separator, '\t');
    EXPECT_THAT(names_of(t), ElementsAre("A", "B"));
}

// ---------------------------------------------------------------- encodings

struct EncodingCase {
    // The bytes differ from case to case, while the expected table is written once in the test
    // body. Only the encoding reported varies.
    const char* name;
    std::string bytes;
    TextEncoding encoding;
};

void PrintTo(const EncodingCase& c, std::ostream* os) { *os << c.name; }

class Encodings : public ::testing::TestWithParam<EncodingCase> {};

// The NA makes the codes of 満足度 just 1 and 3, so that a gap, a missing answer and CR LF line ends
// pass through every encoding.
const std::string kJapanese = "番号,身長,満足度\r\n1,2,3\r\n2,1,NA\r\n3,2,1\r\n";

TEST_P(Encodings, GiveTheSameUtf8Table)
{
    const ItemsTable t = read("in.csv", GetParam().bytes);
    // The encoding reported is the one really used. The plain UTF-8 case has no mark and is
    // recognised by its content.
    EXPECT_EQ(t.encoding, GetParam().encoding);
    EXPECT_THAT(names_of(t), ElementsAre("番号", "身長", "満足度"));
    EXPECT_EQ(t.respondents, 3);
    EXPECT_THAT(categories_of(t, 1), ElementsAre(2, 1, 2));
    // The answers are 3, NA, 1. The codes seen are 1 and 3, so 3 becomes category 2, NA becomes 0
    // and 1 stays 1.
    EXPECT_THAT(categories_of(t, 2), ElementsAre(2, 0, 1));
    EXPECT_THAT(t.items[2].codes, ElementsAre(1, 3));
}

INSTANTIATE_TEST_SUITE_P(Table, Encodings,
                         ::testing::Values(EncodingCase{"utf8", kJapanese, TextEncoding::Utf8},
                                           EncodingCase{"utf8_bom", "\xEF\xBB\xBF" + kJapanese, TextEncoding::Utf8},
                                           EncodingCase{"utf16le_bom", utf16(kJapanese, false), TextEncoding::Utf16LE},
                                           EncodingCase{"utf16be_bom", utf16(kJapanese, true), TextEncoding::Utf16BE},
                                           EncodingCase{"cp932", polychoric::io::encode_cp932(kJapanese),
                                                        TextEncoding::Cp932}),
                         [](const auto& info) { return std::string(info.param.name); });

// Differs from detect_encoding, which answers CP932 for unmarked ASCII. ASCII reads the same
// either way; only the reported name differs.
TEST(Encodings, AsciiWithoutMarkIsUtf8)
{
    EXPECT_EQ(read("in.csv", "A,B\n1,2\n2,1\n").encoding, TextEncoding::Utf8);
}

struct NamedCase {
    const char* name;
    std::string bytes;
    // nullopt leaves the choice to the reader, as when the user names no encoding.
    std::optional<TextEncoding> named;
    TextEncoding encoding;  // what the table was read as
    std::string first_item;
    // At most one warning is allowed for a case, so a second finding on the same text would fail
    // it.
    std::string warning;  // a piece of the one warning expected; empty: no warning
};

void PrintTo(const NamedCase& c, std::ostream* os) { *os << c.name; }

class EncodingWarnings : public ::testing::TestWithParam<NamedCase> {};

TEST_P(EncodingWarnings, NamedOrGuessed)
{
    const NamedCase& c = GetParam();
    TableOptions o;
    o.encoding = c.named;
    // The case supplies only the header line. The two rows give both items the codes 1 and 2,
    // which makes them usable and adds no warning of their own.
    const ItemsTable t = read("in.csv", c.bytes + "\n1,2\n2,1\n", o);
    EXPECT_EQ(t.encoding, c.encoding);
    ASSERT_EQ(t.items.size(), 2u);
    EXPECT_EQ(t.items[0].name, c.first_item);
    if (c.warning.empty()) {
        // The first warning is read only if the check fails, and then there is one.
        EXPECT_TRUE(t.warnings.empty()) << t.warnings[0];
    } else {
        // Must come before the indexing below, and it also rules out a second warning.
        ASSERT_EQ(t.warnings.size(), 1u);
        EXPECT_THAT(t.warnings[0], HasSubstr(c.warning));
        EXPECT_THAT(t.warnings[0], ::testing::StartsWith("in.csv: "));
    }
}

const std::string kFFFD = "\xEF\xBF\xBD";

// F6 DF lies in CP932's user-defined area, which starts at lead byte F0 with 188 characters for
// each lead. F6 is 6 leads on, 6 * 188 = 1128; DF is trail number 158, as 7F is left out; together
// 1286 = 0x506, so U+E506, the bytes EE 94 86 expected here. Where the encoding was guessed and
// the text decodes, however oddly, the table is read with a warning and not refused.
INSTANTIATE_TEST_SUITE_P(
    Table, EncodingWarnings,
    ::testing::Values(
        NamedCase{"latin1_named", "Gr\xF6\xDF" "e,B", TextEncoding::Latin1, TextEncoding::Latin1, "Größe", ""},
        NamedCase{"utf8_named_over_a_bad_byte", "Caf\xE9,B", TextEncoding::Utf8, TextEncoding::Utf8,
                  "Caf" + kFFFD, "a byte that is not UTF-8 at line 1, byte 4 (0xE9), read as U+FFFD"},
        NamedCase{"cp932_named_over_a_bad_byte", "Caf\xE9,B", TextEncoding::Cp932, TextEncoding::Cp932,
                  "Caf" + kFFFD, "cannot decode at line 1, byte 4 (0xE9), read as U+FFFD"},
        NamedCase{"byte_order_mark_beats_the_name", "\xEF\xBB\xBF" "質問,B", TextEncoding::Cp932, TextEncoding::Utf8,
                  "質問", "--encoding cp932 is not used: the file begins with a UTF-8 byte-order mark"},
        NamedCase{"utf8_named_on_a_utf8_file", "質問,B", TextEncoding::Utf8, TextEncoding::Utf8, "質問", ""},
        // Latin-1 that CP932 decodes: "ö" and "ß" make a user-defined code
        NamedCase{"latin1_as_cp932_user_defined", "Gr\xF6\xDF" "e,B", std::nullopt, TextEncoding::Cp932,
                  "Gr\xEE\x94\x86" "e", "line 1, byte 3 (0xF6): a character of CP932's user-defined area"},
        // "Über": "Ü" is a half-width katakana in CP932
        NamedCase{"latin1_as_cp932_lone_katakana", "\xDC" "ber,B", std::nullopt, TextEncoding::Cp932, "ﾜber",
                  "line 1, byte 1 (0xDC): a lone half-width katakana"},
        // "Bär": "är" is a kanji in CP932
        NamedCase{"latin1_as_cp932_kanji_between_letters", "B\xE4r,B", std::nullopt, TextEncoding::Cp932,
                  "B" + polychoric::io::decode_file_bytes("\xE4r"),
                  "line 1, byte 2 (0xE4): a kanji between Latin letters"},
        // Japanese in CP932 as Windows writes it, half-width katakana words included: no warning
        NamedCase{"genuine_cp932", polychoric::io::encode_cp932("ｱﾝｹｰﾄ満足度,ﾃﾞｰﾀ"), std::nullopt, TextEncoding::Cp932,
                  "ｱﾝｹｰﾄ満足度", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- separators and layout

struct LayoutCase {
    // Options are needed only where the separator is forced. Elsewhere the reader finds it from
    // the extension and the lines.
    const char* name;
    std::string file;
    std::string bytes;
    char separator;
    TableOptions options = {};
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class Layout : public ::testing::TestWithParam<LayoutCase> {};

// Every case is the same two items over three respondents, written another way.
TEST_P(Layout, ReadsTheSameTable)
{
    const ItemsTable t = read(GetParam().file, GetParam().bytes, GetParam().options);
    // Checked first because a wrong separator would also spoil the item counts and names below.
    EXPECT_EQ(t.separator, GetParam().separator);
    ASSERT_EQ(t.items.size(), 2u);
    EXPECT_EQ(t.items[0].name, "Q 1");
    EXPECT_EQ(t.items[1].name, "Q2");
    EXPECT_EQ(t.respondents, 3);
    // The codes are 1, 2, 3 already, so categories equal codes, and a misread field shows at once.
    EXPECT_THAT(categories_of(t, 0), ElementsAre(1, 2, 3));
    EXPECT_THAT(categories_of(t, 1), ElementsAre(2, 1, 2));
}

// Builds options that force the separator, which then beats the file's extension.
TableOptions separator(char c)
{
    TableOptions o;
    o.separator = c;
    return o;
}

// The extensions .tsv and .tab mean tab in either case of letters, but .csv does not bind the
// reader to commas: semicolons and tabs are still found. Blank lines are accepted before the
// header and after the last row; one between rows is refused, as BadTable shows. Blanks around a
// field are dropped outside quotes, as in "3 , \"2\" ", while those within quotes are kept.
INSTANTIATE_TEST_SUITE_P(
    Table, Layout,
    ::testing::Values(
        LayoutCase{"comma_lf", "in.csv", "Q 1,Q2\n1,2\n2,1\n3,2\n", ','},
        LayoutCase{"crlf", "in.csv", "Q 1,Q2\r\n1,2\r\n2,1\r\n3,2\r\n", ','},
        LayoutCase{"cr", "in.csv", "Q 1,Q2\r1,2\r2,1\r3,2\r", ','},
        LayoutCase{"no_end_after_last_line", "in.csv", "Q 1,Q2\n1,2\n2,1\n3,2", ','},
        LayoutCase{"blank_lines_before_and_after", "in.csv", "\r\n\nQ 1,Q2\n1,2\n2,1\n3,2\n\n\r\n\r", ','},
        LayoutCase{"blanks_around_fields", "in.csv", " Q 1 , Q2\n 1,2 \n2 , 1\n\t3,\t2\n", ','},
        LayoutCase{"tsv_by_extension", "in.tsv", "Q 1\tQ2\n1\t2\n2\t1\n3\t2\n", '\t'},
        LayoutCase{"tab_by_extension_upper_case", "IN.TAB", "Q 1\tQ2\n1\t2\n2\t1\n3\t2\n", '\t'},
        LayoutCase{"tab_sniffed", "in.txt", "Q 1\tQ2\n1\t2\n2\t1\n3\t2\n", '\t'},
        LayoutCase{"tab_sniffed_quoted_header", "in.dat", "\"Q 1\"\t\"Q2\"\n1\t2\n2\t1\n3\t2\n", '\t'},
        LayoutCase{"semicolon_in_csv", "in.csv", "Q 1;Q2\n1;2\n2;1\n3;2\n", ';'},
        LayoutCase{"tab_in_csv", "in.csv", "Q 1\tQ2\n1\t2\n2\t1\n3\t2\n", '\t'},
        LayoutCase{"semicolon_sniffed", "in", "Q 1;Q2\n1;2\n2;1\n3;2\n", ';'},
        LayoutCase{"forced_separator", "in.tsv", "Q 1;Q2\n1;2\n2;1\n3;2\n", ';', separator(';')},
        LayoutCase{"quoted_header", "in.csv", "\"Q 1\",\"Q2\"\n1,2\n2,1\n3,2\n", ','},
        LayoutCase{"quoted_codes", "in.csv", "Q 1,Q2\n\"1\",2\n2,\"1\"\n3 , \"2\" \n", ','}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Sniffing, PrefersTheSeparatorTheDataLinesAgreeWith)
{
    // By the header alone comma gives 4 fields and semicolon 2; the data lines
    // split into 2 fields by semicolon only.
    const ItemsTable t = read("in.txt", "Q1 (a,b,c,d);Q2\n1;2\n2;1\n");
    // The brackets are no quotes, so the commas in them do count in the header; the data rows
    // outvote it.
    EXPECT_EQ(t.separator, ';');
    EXPECT_THAT(names_of(t), ElementsAre("Q1 (a,b,c,d)", "Q2"));
}

TEST(Quoting, NamesAndLineEndsInsideQuotes)
{
    // RFC 4180: doubled quotes inside a quoted field, separators and line ends
    // too; the line numbers of later messages count the line ends inside.
    const std::string head = "id,\"A \"\"x\"\"\",\"B, part 1\",\"C\r\nnext\"\n";
    // The third name keeps its CR LF inside the quotes as it was. The id column may hold a quoted
    // line end as well.
    const ItemsTable t = read("in.csv", head + "\"r1,\nr1\",1,2,3\nr2,2,1,1\n", items("", "id"));
    EXPECT_THAT(names_of(t), ElementsAre("A \"x\"", "B, part 1", "C\r\nnext"));
    EXPECT_EQ(t.respondents, 2);
    try {
        // The last row lacks a field, which gives an error whose line can be checked.
        read("in.csv", head + "\"r1,\nr1\",1,2,3\nr2,2,1\n", items("", "id"));
        FAIL() << "no ItemsError";
    } catch (const ItemsError& e) {
        EXPECT_EQ(e.kind(), Kind::Ragged);
        EXPECT_EQ(e.line(), 5);
        EXPECT_THAT(e.what(), HasSubstr("found 3"));
    }
}

// ---------------------------------------------------------------- codes

TEST(Missing, EmptyNaAndTheUsersCodes)
{
    TableOptions o;
    // Added to the empty field and NA, which are missing without being listed.
    o.missing_codes = {99, -9};
    const ItemsTable t = read("in.csv", "A,B,C\n1,,3\nNA,2,-9\n3,\"\",99\n2,1,1\n\"NA\",2,3\n", o);
    ASSERT_EQ(t.items.size(), 3u);
    // The quoted "NA" in the last row counts as missing just like the bare one.
    EXPECT_THAT(categories_of(t, 0), ElementsAre(1, 0, 3, 2, 0));
    EXPECT_THAT(categories_of(t, 1), ElementsAre(0, 2, 0, 1, 2));
    // The answers are 3, -9, 99, 1, 3. With -9 and 99 taken out the codes are 1 and 3, so the
    // ranks are 2, 0, 0, 1, 2.
    EXPECT_THAT(categories_of(t, 2), ElementsAre(2, 0, 0, 1, 2));
    EXPECT_EQ(t.items[0].answered, 3);
    EXPECT_EQ(t.items[1].answered, 3);
    EXPECT_EQ(t.items[2].answered, 3);
    EXPECT_THAT(t.items[2].codes, ElementsAre(1, 3));  // -9 and 99 are no categories
}

// No missing codes are set, so -9 is an ordinary code and, being the lowest, category 1. The table
// is still accepted; a warning points at the code.
TEST(Missing, CodesAreOnlyMissingWhenListed)
{
    const ItemsTable t = read("in.csv", "A,B\n1,-9\n2,1\n3,2\n");
    EXPECT_THAT(t.items[1].codes, ElementsAre(-9, 1, 2));
    // Notes tell how codes were mapped. A gap of several values is written as a range, here -8..0.
    EXPECT_THAT(t.notes, ElementsAre("B: codes -9,1,2 (-8..0 never occur) mapped to categories 1..3"));
    EXPECT_THAT(t.warnings, ElementsAre("B: the negative code -9 is a category, below and apart from the codes 1 to "
                                        "2; if it means no answer, give it as a missing code"));
}

// Negative codes are categories; only those standing apart below the rest
// (a missing-value code left in?) are said.
struct NegativeCase {
    const char* name;
    // Separated by single spaces. The loop in the test splits on them.
    std::string column;  // item B's codes, one per respondent
    std::string warning;
};

void PrintTo(const NegativeCase& c, std::ostream* os) { *os << c.name; }

class NegativeCodes : public ::testing::TestWithParam<NegativeCase> {};

TEST_P(NegativeCodes, WarnedOfOnlyWhenApart)
{
    std::string bytes = "A,B\n";
    std::size_t start = 0;
    // Has no condition of its own, since the last piece still has to be written after the search
    // for a space fails. The break ends the loop.
    for (int r = 0;; ++r) {
        const std::size_t space = GetParam().column.find(' ', start);
        // Item A alternates 0 and 1 to be usable. For the last piece the length is computed from
        // npos and is far too large, which substr cuts to the end of the string.
        bytes += std::to_string(r % 2) + "," + GetParam().column.substr(start, space - start) + "\n";
        if (space == std::string::npos) {
            break;
        }
        start = space + 1;
    }
    const ItemsTable t = read("in.csv", bytes);
    // Compared whole, so any other warning fails the case. A's codes 0 and 1 produce a note and no
    // warning.
    EXPECT_EQ(t.warnings, GetParam().warning.empty() ? std::vector<std::string>{}
                                                      : std::vector<std::string>{GetParam().warning});
}

// Apart means that a value is missing between the negative codes and the rest: -1 followed by 1
// warns because 0 never occurs, while -2 to 2 is an unbroken scale. With negative codes only there
// is nothing for them to stand apart from.
INSTANTIATE_TEST_SUITE_P(
    Table, NegativeCodes,
    ::testing::Values(NegativeCase{"bipolar_scale", "-2 -1 0 1 2 0", ""},
                      NegativeCase{"all_negative", "-5 -3 -1", ""},
                      NegativeCase{"two_codes_apart", "-9 1 2 -8 3",
                                   "B: the negative codes -9,-8 are categories, below and apart from the codes 1 to "
                                   "3; if they mean no answer, give them as a missing code"},
                      NegativeCase{"minus_one_without_zero", "-1 1 2 3",
                                   "B: the negative code -1 is a category, below and apart from the codes 1 to 3; if "
                                   "it means no answer, give it as a missing code"}),
    [](const auto& info) { return std::string(info.param.name); });

// "4.0" and "-2.00" are the codes 4 and -2. A fraction other than zero, as 4.01, is refused in
// BadTable.
TEST(Codes, WholeNumbersWithZeroDecimalsAreCodes)
{
    // What pandas writes for a column of codes with missing answers.
    const ItemsTable t = read("in.csv", "A,B\n1,4.0\n2,-2.00\n1,\n2,3\n");
    EXPECT_THAT(t.items[1].codes, ElementsAre(-2, 3, 4));
}

TEST(Logical, TrueAndFalseAreCodesOneAndZero)
{
    TableOptions o;
    // FALSE becomes code 0, yet listing 0 as missing does not remove it.
    o.missing_codes = {0};  // numbers: no logical is missing by them
    const ItemsTable t = read("in.csv", "A,B,C\n1,TRUE,false\n2,FALSE,True\n1,NA,true\n2,TRUE,\n", o);
    EXPECT_THAT(t.items[1].codes, ElementsAre(0, 1));
    EXPECT_THAT(categories_of(t, 1), ElementsAre(2, 1, 0, 2));
    // The spelling may vary within a column: false, True, true and an empty field give 0, 1, 1 and
    // missing, so categories 1, 2, 2, 0.
    EXPECT_THAT(categories_of(t, 2), ElementsAre(1, 2, 2, 0));
    // Item A holds 1 and 2, which are their own categories, so it gets no note.
    EXPECT_THAT(t.notes, ElementsAre("B: codes 0,1 mapped to categories 1..2", "C: codes 0,1 mapped to categories 1..2"));
}

TEST(CategoryMap, CodesBeyondAByte)
{
    // Small codes take a quick path; these mix both sides of its edges.
    const ItemsTable t = read("in.csv", "A,B\n128,1\n-129,2\n1000,1\n128,2\n127,1\n-128,2\n1000,1\n");
    EXPECT_THAT(t.items[0].codes, ElementsAre(-129, -128, 127, 128, 1000));
    // By rank, -129 is 1, -128 is 2, 127 is 3, 128 is 4 and 1000 is 5. The two rows with 128 and
    // the two with 1000 must agree.
    EXPECT_THAT(categories_of(t, 0), ElementsAre(4, 1, 5, 4, 3, 2, 5));
}

struct MapCase {
    const char* name;
    // One digit is one respondent, so only codes 0 to 9 can be written here.
    std::string column;  // the codes of item A, one per respondent
    std::vector<int> codes;
    std::string note;  // "" when the codes are 1..K
};

void PrintTo(const MapCase& c, std::ostream* os) { *os << c.name; }

class CategoryMap : public ::testing::TestWithParam<MapCase> {};

TEST_P(CategoryMap, CodesInIncreasingOrder)
{
    std::string bytes = "A,B\n";
    int r = 0;
    for (const char c : GetParam().column) {
        // Item B alternates 0 and 1, which keeps it usable and accounts for the fixed note
        // expected below.
        bytes += std::string(1, c) + "," + std::to_string(r++ % 2) + "\n";
    }
    const ItemsTable t = read("in.csv", bytes);
    const auto& item = t.items.at(0);
    EXPECT_EQ(item.codes, GetParam().codes);
    // every respondent's category is the rank of their code
    for (std::size_t k = 0; k < GetParam().column.size(); ++k) {
        const int code = GetParam().column[k] - '0';
        // Categories start at 1, so category k is found at codes[k - 1]. No answer is missing in
        // these columns; a 0 would make the index wrap and at() throw.
        EXPECT_EQ(item.codes.at(item.category[k] - 1u), code);
        // The way back: category_of turns a code into the category stored for the respondent.
        EXPECT_EQ(item.category_of(code), item.category[k]);
    }
    std::vector<std::string> expected = {"B: codes 0,1 mapped to categories 1..2"};
    if (!GetParam().note.empty()) {
        // Notes follow the order of the items, so A's goes before B's.
        expected.insert(expected.begin(), GetParam().note);
    }
    EXPECT_EQ(t.notes, expected);
}

// For 7315612 the codes seen are 1, 2, 3, 5, 6, 7, so 5 becomes 4 and 7 becomes 6. Gaps are named
// only between the lowest and highest code seen: an absent 1 below 2,3,4,5 gets the mapping but no
// remark.
INSTANTIATE_TEST_SUITE_P(
    Table, CategoryMap,
    ::testing::Values(MapCase{"one_to_k", "3112233", {1, 2, 3}, ""},
                      MapCase{"seven_point_scale_without_4", "7315612", {1, 2, 3, 5, 6, 7},
                              "A: codes 1,2,3,5,6,7 (4 never occurs) mapped to categories 1..6"},
                      MapCase{"from_zero", "40213", {0, 1, 2, 3, 4}, "A: codes 0,1,2,3,4 mapped to categories 1..5"},
                      MapCase{"several_gaps", "6139", {1, 3, 6, 9},
                              "A: codes 1,3,6,9 (2, 4..5, 7..8 never occur) mapped to categories 1..4"},
                      MapCase{"lowest_absent", "2534", {2, 3, 4, 5}, "A: codes 2,3,4,5 mapped to categories 1..4"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SkippedItems, NamedInWarningsAndKeptWithoutCategories)
{
    TableLimits l;
    // Age has five different codes, one more than this limit.
    l.max_categories = 4;
    const ItemsTable t =
        read("in.csv", "A,Const,B,Gone,Age\n1,3,2,NA,21\n2,3,1,,34\n1,3,2,NA,56\n2,NA,2,NA,78\n1,3,1,,90\n", {}, l);
    EXPECT_THAT(names_of(t), ElementsAre("A", "Const", "B", "Gone", "Age"));
    // Counted from 0 here, while columns in messages and in ItemsError count from 1.
    EXPECT_EQ(t.items[2].column, 2);
    EXPECT_THAT(t.warnings, ElementsAre("Const: skipped: only one observed code (3)",
                                        "Gone: skipped: no observed code (every answer is missing)",
                                        "Age: skipped: more than 4 different codes (identifiers or counts rather "
                                        "than ratings?)"));
    // The three unusable items keep their places in the table, so the positions of the others do
    // not shift.
    for (const std::size_t k : {1u, 3u, 4u}) {
        EXPECT_FALSE(t.items[k].usable());
        EXPECT_EQ(t.items[k].K(), 0);
        EXPECT_TRUE(t.items[k].category.empty());
        // Maps item 1 to warning 0, item 3 to warning 1 and item 4 to warning 2.
        EXPECT_EQ(t.items[k].name + ": skipped: " + t.items[k].skipped, t.warnings[k == 1 ? 0 : k - 2]);
    }
    EXPECT_TRUE(t.items[0].usable());
    // Const has the code 3 four times and one NA. Its answers are still counted although it has no
    // categories.
    EXPECT_EQ(t.items[1].answered, 4);

    // Its pairs are skipped, each with the reason; the item's warning says it once.
    const auto list = polychoric::matrix::list_pairs(t, 1);
    // Five items make 5 * 4 / 2 = 10 pairs. Those with an unusable item stay in the list, so the
    // index of a pair does not depend on which items were left out.
    ASSERT_EQ(list.pairs.size(), 10u);
    EXPECT_TRUE(list.warnings.empty());
    EXPECT_EQ(list.pairs[0].skipped, "pair 0 (A, Const): skipped: item Const is left out (only one observed code (3))");
    EXPECT_TRUE(list.pairs[1].skipped.empty());  // (A, B)
    EXPECT_EQ(list.pairs[4].skipped, "pair 4 (Const, B): skipped: item Const is left out (only one observed code (3))");
    // Both items of this pair are unusable, and the reason given is that of the first.
    EXPECT_THAT(list.pairs[9].skipped, HasSubstr("item Gone is left out (no observed code"));  // (Gone, Age): the first
    // Building a skipped pair does not throw. It hands the reason on in problem, where a caller
    // finds other failures too.
    const auto data = polychoric::matrix::build_pair(t, list.pairs[0]);
    EXPECT_EQ(data.problem, list.pairs[0].skipped);
}

// Const is dropped for its single code, which leaves one item and no pair to form. That refuses
// the table instead of returning an empty list of pairs.
TEST(SkippedItems, TwoUsableItemsAreStillNeeded)
{
    try {
        read("in.csv", "A,Const,B\n1,3,1\n2,3,1\n");
        FAIL() << "no ItemsError";
    } catch (const ItemsError& e) {
        EXPECT_EQ(e.kind(), Kind::TooFewItems);
        EXPECT_THAT(e.what(), HasSubstr("found 1 (A)"));
    }
}

TEST(SkippedItems, NonIntegerInASkippedItemIsStillAnError)
{
    TableLimits l;
    l.max_categories = 2;
    try {
        read("in.csv", "A,B\n1,1\n2,2\n1,3\n2,x\n", {}, l);
        FAIL() << "no ItemsError";
    } catch (const ItemsError& e) {
        EXPECT_EQ(e.kind(), Kind::NotInteger);
        // The reader must go on checking the fields of an item it has already given up.
        EXPECT_EQ(e.line(), 5);
    }
}

TEST(ItemsErrors, OneItemsProblemNamesItsColumnAndItem)
{
    // The column of the header (an id column and a selection change nothing
    // in how it counts), the item's name; none for a problem of the table.
    struct Case {
        const char* name;
        std::string bytes;
        TableOptions options;
        // Counted from 1 over the whole header; 0 when the problem is not one column's.
        int column;
        std::string item;
    };
    // In the first case B is column 3 because the id column counts, though it is only the second
    // item selected.
    const Case cases[] = {
        {"a code that is no integer", "id,A,B,C\nr1,1,2,3\nr2,2,x,1\n", items("A-C", "id"), 3, "B"},
        {"one out of int's range", "A,B\n1,2\n99999999999,1\n", {}, 1, "A"},
        {"an unnamed item", "A,,C\n1,2,3\n", {}, 2, ""},
        {"a ragged line", "A,B\n1,2,3\n", {}, 0, ""},
    };
    for (const Case& c : cases) {
        try {
            read("in.csv", c.bytes, c.options);
            // ADD_FAILURE records the failure and goes on, so the remaining cases still run. FAIL
            // would leave the test here.
            ADD_FAILURE() << c.name << ": no ItemsError";
        } catch (const ItemsError& e) {
            EXPECT_EQ(e.column(), c.column) << c.name << ": " << e.what();
            EXPECT_EQ(e.item(), c.item) << c.name;
        }
    }
}

// ---------------------------------------------------------------- columns

struct SelectionCase {
    const char* name;
    std::string header;
    TableOptions options;
    // The names in the order expected, which is part of what is tested.
    std::vector<std::string> items;
};

void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.name; }

class Selection : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(Selection, PicksTheItems)
{
    // Every column gets the same two codes, the identifiers' column free text.
    std::string bytes = GetParam().header + "\n";
    // Counts commas, so a header in this table must not hold a quoted one.
    const auto columns = 1 + std::count(GetParam().header.begin(), GetParam().header.end(), ',');
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < columns; ++c) {
            // Row r holds r + 1 in each column, which gives every column the codes 1 and 2 and
            // makes it usable if it is picked.
            bytes += (c ? "," : "") + std::to_string(r + 1);
        }
        bytes += "\n";
    }
    EXPECT_EQ(names_of(read("in.csv", bytes, GetParam().options)), GetParam().items);
}

using S = std::vector<std::string>;

// "Q-1-Q-3" could be cut at any of its hyphens, but only the middle one leaves a column name on
// both sides, so it runs from Q-1 to Q-3. In "A2,A1-A3,A2" A2 is already placed when the range
// comes, so the range adds A1 and A3 around it and the last entry adds nothing. An unnamed column
// is accepted as identifiers only in first place; elsewhere it is refused as an unnamed item.
INSTANTIATE_TEST_SUITE_P(
    Table, Selection,
    ::testing::Values(
        SelectionCase{"all", "A1,A2,A3", {}, S{"A1", "A2", "A3"}},
        // The order given, as the packages' items= keeps it: the pairs and
        // their random streams follow it (a range in the header's order).
        SelectionCase{"list_and_range_in_the_order_given", "A1,A2,A3,A4,A5,N1,N2", items("N1, A2-A4"),
                      S{"N1", "A2", "A3", "A4"}},
        SelectionCase{"overlaps_keep_their_first_place", "A1,A2,A3", items("A2,A1-A3,A2"), S{"A2", "A1", "A3"}},
        SelectionCase{"hyphenated_names", "Q-1,Q-2,Q-3,X", items("Q-1-Q-3"), S{"Q-1", "Q-2", "Q-3"}},
        SelectionCase{"hyphenated_name_alone", "Q-1,Q-2,Q-3", items("Q-2,Q-3"), S{"Q-2", "Q-3"}},
        SelectionCase{"id_column_left_out", "ID,A,B", items("", "ID"), S{"A", "B"}},
        SelectionCase{"id_column_inside", "A,ID,B", items("", "ID"), S{"A", "B"}},
        SelectionCase{"unnamed_first_column_is_the_id", ",A,B", {}, S{"A", "B"}},
        SelectionCase{"duplicates_outside_the_selection_are_fine", "A,memo,B,memo", items("A,B"), S{"A", "B"}},
        SelectionCase{"numeric_names", "1,2,3,4", items("2-3"), S{"2", "3"}},
        SelectionCase{"japanese_names", "問1,問2,問3", items("問2-問3"), S{"問2", "問3"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IdColumn, AnyContentIsSkipped)
{
    // The note column is not selected, so its text and its 3.5 are no error. It still has to be
    // split correctly: the quoted comma must not raise the number of fields. The identifiers may
    // be free text or empty.
    const ItemsTable t = read("in.csv", "ID,A,B,note\nx-1,1,2,\"free, text\"\n,2,1,3.5\n\"\",1,1,NA\n",
                              items("A,B", "ID"));
    EXPECT_THAT(names_of(t), ElementsAre("A", "B"));
    EXPECT_EQ(t.respondents, 3);
    EXPECT_TRUE(t.notes.empty());
}

// A quoted empty name counts as no name, just like an empty field. The note matters because the
// column is left out without the user having asked for it.
TEST(IdColumn, AnUnnamedFirstColumnIsNoted)
{
    const ItemsTable t = read("in.csv", "\"\",\"A\",\"B\"\n\"r1\",1,2\n\"r2\",2,1\n");
    EXPECT_THAT(t.notes, ElementsAre("column 1 has no name: taken as the respondents' identifiers"));
}

// ---------------------------------------------------------------- pairs

// Five items over twelve respondents; "." is a missing answer.
const std::vector<std::string> kRows = {
    "1 1 1 2 1", "2 . 2 1 1", "3 3 . 2 1", "1 2 1 . 1", "2 3 2 1 2", "3 . 3 2 2",
    "1 1 . . 2", "2 2 1 2 2", ". 3 2 1 2", "3 1 3 . .", "1 2 1 2 .", "2 3 2 1 .",
};

ItemsTable pairs_table()
{
    std::string bytes = "V1,V2,V3,V4,V5\n";
    // Copied, not referenced, because the row is rewritten in place and kRows is read again by the
    // tests.
    for (std::string row : kRows) {
        for (char& c : row) {
            // A missing answer is first marked with one character, since replacing "." by "NA"
            // would change the length while the loop runs. The mark is expanded below.
            c = c == ' ' ? ',' : c == '.' ? 'X' : c;
        }
        std::string line;
        for (const char c : row) {
            line += c == 'X' ? std::string("NA") : std::string(1, c);
        }
        bytes += line + "\n";
    }
    return read("in.csv", bytes);
}

TEST(Pairs, EveryPairInOrderWithItsJointCount)
{
    const ItemsTable t = pairs_table();
    const auto list = polychoric::matrix::list_pairs(t, 1);
    ASSERT_EQ(list.pairs.size(), 10u);
    int index = 0;
    for (int i = 0; i < 5; ++i) {
        for (int j = i + 1; j < 5; ++j) {
            const auto& p = list.pairs[static_cast<std::size_t>(index)];
            // Pairs are numbered row by row over i < j: (0,1) is 0, (0,4) is 3, (1,2) is 4 and
            // (3,4) is 9.
            EXPECT_EQ(p.index, index);
            EXPECT_EQ(p.i, i);
            EXPECT_EQ(p.j, j);
            int joint = 0;
            for (const std::string& row : kRows) {
                // Answers are one character wide with one space between, so item i stands at
                // position 2 * i. The comparison adds 1 or 0.
                joint += row[2 * i] != '.' && row[2 * j] != '.';
            }
            EXPECT_EQ(p.joint, joint) << i << "," << j;
            EXPECT_TRUE(p.skipped.empty());
            ++index;
        }
    }
    EXPECT_TRUE(list.warnings.empty());
}

TEST(Pairs, TooFewJointAnswersSkipTheIndexNotThePlace)
{
    const ItemsTable t = pairs_table();
    // The second argument is the least number of respondents who must have answered both items.
    const auto list = polychoric::matrix::list_pairs(t, 8);
    ASSERT_EQ(list.pairs.size(), 10u);
    // four pairs share only 7 respondents
    EXPECT_THAT(list.warnings,
                ElementsAre("pair 5 (V2, V4): skipped: only 7 respondents answered both; expected at least 8",
                            "pair 6 (V2, V5): skipped: only 7 respondents answered both; expected at least 8",
                            "pair 8 (V3, V5): skipped: only 7 respondents answered both; expected at least 8",
                            "pair 9 (V4, V5): skipped: only 7 respondents answered both; expected at least 8"));
    // Pair 7 (V3, V4) has exactly 8 joint respondents, so reaching the minimum is enough.
    EXPECT_TRUE(list.pairs[7].skipped.empty());
    // The same sentence is stored with the pair and listed among the warnings. Here the pair
    // itself is the cause, while for an unusable item the table has already warned.
    EXPECT_EQ(list.pairs[9].skipped, list.warnings[3]);
    const auto data = polychoric::matrix::build_pair(t, list.pairs[9]);
    EXPECT_EQ(data.problem, list.warnings[3]);
    EXPECT_TRUE(data.X.empty());
}

TEST(Pairs, PairwiseDeletion)
{
    const ItemsTable t = pairs_table();
    const auto list = polychoric::matrix::list_pairs(t, 1);
    const auto d = polychoric::matrix::build_pair(t, list.pairs[0]);  // V1, V2
    // Three of the twelve respondents lack an answer: the second and sixth have no V2, the ninth
    // no V1.
    EXPECT_EQ(d.N, 9);
    // X and Y run in parallel, one place for each respondent kept, in the order of the file.
    EXPECT_THAT(d.X, ElementsAre(1, 3, 1, 2, 1, 2, 3, 1, 2));
    EXPECT_THAT(d.Y, ElementsAre(1, 3, 2, 3, 1, 2, 1, 2, 3));
    EXPECT_EQ(d.Kx, 3);
    EXPECT_EQ(d.Ky, 3);
    EXPECT_THAT(d.x_codes, ElementsAre(1, 2, 3));
    // All three codes of both items occur among the nine, so there is nothing to renumber.
    EXPECT_TRUE(d.notes.empty());
    EXPECT_TRUE(d.problem.empty());
}

TEST(Pairs, CompactNumberingMergesCategoriesNoJointRespondentGave)
{
    // B's code 1 and code 4 occur only where A is missing.
    const std::string bytes = "A,B\n1,2\n2,3\nNA,1\n1,5\n2,2\nNA,4\n1,3\n2,5\n1,2\n2,3\n1,5\n2,2\n";
    // The ten respondents with both answers give B only the codes 2, 3 and 5, though the item as a
    // whole has five.
    const ItemsTable t = read("in.csv", bytes);
    ASSERT_THAT(t.items[1].codes, ElementsAre(1, 2, 3, 4, 5));
    const auto list = polychoric::matrix::list_pairs(t);
    ASSERT_EQ(list.pairs.size(), 1u);
    EXPECT_EQ(list.pairs[0].joint, 10);

    const auto d = polychoric::matrix::build_pair(t, list.pairs[0]);
    EXPECT_TRUE(d.problem.empty()) << d.problem;
    EXPECT_EQ(d.Ky, 3);
    // y_codes leads from the pair's categories back to the file's codes: category 3 is code 5
    // here, while it is code 3 for the item.
    EXPECT_THAT(d.y_codes, ElementsAre(2, 3, 5));
    EXPECT_THAT(d.Y, ElementsAre(1, 2, 3, 1, 2, 3, 1, 2, 3, 1));
    EXPECT_THAT(d.notes, ElementsAre("pair 0 (A, B): B codes 1,4 not given by the 10 respondents who answered "
                                     "both; codes 2,3,5 are categories 1..3 here"));

    // Kept as the item has them, the empty lowest category stops the pair and
    // the empty inner one is noted, as the single-pair program says it.
    const auto kept = polychoric::matrix::build_pair(t, list.pairs[0], PairCategories::Keep);
    // With Keep the item's own numbering stays, so K is 5 although two of the categories are empty
    // in this pair.
    EXPECT_EQ(kept.Ky, 5);
    EXPECT_THAT(kept.Y, ElementsAre(2, 3, 5, 2, 3, 5, 2, 3, 5, 2));
    EXPECT_EQ(kept.problem, "pair 0 (A, B): no observation has category 1 of B (K = 5) among the 10 respondents "
                            "who answered both; recode B so that categories 1 and 5 both occur");
    EXPECT_THAT(kept.notes, ElementsAre("pair 0 (A, B): no observation has category 4 of B; the data do not "
                                        "separate the two thresholds around it"));
}

TEST(Pairs, AnItemConstantAmongTheJointRespondents)
{
    std::string bytes = "A,B,C\n";
    for (int r = 0; r < 12; ++r) {
        // A alternates between 1 and 2 throughout. B answers only in the first ten rows and C only
        // in the last two.
        bytes += std::to_string(1 + r % 2) + "," + (r < 10 ? "4" : "NA") + "," + (r < 10 ? "NA" : "5") + "\n";
    }
    bytes += "1,7,6\n";  // B and C each have two codes, but share this respondent only
    const ItemsTable t = read("in.csv", bytes);
    const auto list = polychoric::matrix::list_pairs(t, 1);
    // Pair (A, B) has eleven joint respondents, ten with code 4 and one with 7. One answer in a
    // second category is enough to be no problem here.
    const auto ab = polychoric::matrix::build_pair(t, list.pairs[0]);
    EXPECT_TRUE(ab.problem.empty()) << ab.problem;
    // With three items, index 2 is the pair of the last two.
    const auto bc = polychoric::matrix::build_pair(t, list.pairs[2]);
    EXPECT_EQ(bc.N, 1);
    // Both items are constant, and problem reports both, joined by a semicolon, instead of
    // stopping at the first.
    EXPECT_EQ(bc.problem,
              "pair 2 (B, C): every observation has the same code of B (7); expected at least two different codes, "
              "else the correlation is undefined; pair 2 (B, C): every observation has the same code of C (6); "
              "expected at least two different codes, else the correlation is undefined");
}

TEST(Pairs, JointCountsOverManyWords)
{
    // Respondents beyond the first 64 and a last partial word of the answer sets.
    polychoric::matrix::SimulationSettings s;
    s.correlation = {{1, 0.3, 0.1, 0}, {0.3, 1, 0.2, 0}, {0.1, 0.2, 1, 0}, {0, 0, 0, 1}};
    s.categories = {2, 3, 4, 5};
    // 1001 is 15 * 64 + 41, so a set kept in 64-bit words fills fifteen and uses 41 bits of a
    // sixteenth. Stray bits beyond the end would show as a wrong count.
    s.respondents = 1001;
    s.missing_rate = 0.3;
    // A fixed seed gives the same table in each run.
    s.seed = 7;
    const auto sim = polychoric::matrix::simulate_items(s);
    // The simulated answers take the way of a real file: written as CSV, then read back.
    const ItemsTable t = read("sim.csv", polychoric::matrix::items_csv(sim));
    ASSERT_EQ(t.items.size(), 4u);
    const auto list = polychoric::matrix::list_pairs(t);
    for (const auto& p : list.pairs) {
        int joint = 0;
        for (int r = 0; r < s.respondents; ++r) {
            // In the simulated codes 0 means missing. The count is made respondent by respondent,
            // as a plain check on the faster one.
            joint += sim.codes[static_cast<std::size_t>(p.i)][static_cast<std::size_t>(r)] != 0 &&
                     sim.codes[static_cast<std::size_t>(p.j)][static_cast<std::size_t>(r)] != 0;
        }
        EXPECT_EQ(p.joint, joint);
        // The number counted beforehand and the number of rows really collected must agree, since
        // the first decides whether a pair is skipped.
        EXPECT_EQ(polychoric::matrix::build_pair(t, p).N, joint);
    }
}

// ---------------------------------------------------------------- code lists

TEST(CodeList, Parses)
{
    // The codes keep the order they were typed in.
    EXPECT_THAT(polychoric::matrix::parse_code_list("-9,99"), ElementsAre(-9, 99));
    // Blanks around a code and a plus sign are accepted.
    EXPECT_THAT(polychoric::matrix::parse_code_list(" 8 , +9 "), ElementsAre(8, 9));
    // An empty or blank text means no codes at all.
    EXPECT_TRUE(polychoric::matrix::parse_code_list("").empty());
    EXPECT_TRUE(polychoric::matrix::parse_code_list("  ").empty());
    // An empty place beside a comma is an error, though a wholly empty text is not. "9 9" shows
    // that a blank does not separate codes.
    for (const char* bad : {"-9,", ",1", "1,,2", "x", "1.5", "9 9", "99999999999"}) {
        EXPECT_THROW(polychoric::matrix::parse_code_list(bad), std::invalid_argument) << bad;
    }
    try {
        polychoric::matrix::parse_code_list("-9,99999999999");
    } catch (const std::invalid_argument& e) {
        // Compared whole: the message names the one bad entry and not the full list, and tells a
        // number out of range from text that is no number.
        EXPECT_STREQ(e.what(),
                     "expected codes from -2147483648 to 2147483647, found \"99999999999\", which is out of that range");
    }
}

// A pair's label goes into one-line messages and the CP932 report whatever
// the names hold.
TEST(PairLabel, AlwaysPrintable)
{
    struct Case {
        std::string x, y, label;
    };
    // A tab becomes a space, and other control characters, the line feed and 7F among them, become
    // "?", so a label never breaks a line. Bytes that are not UTF-8 are replaced one by one: 96 9E
    // gives two U+FFFD. Empty names still leave the brackets and the comma.
    const Case cases[] = {
        {"q1", "q2", "pair 0 (q1, q2)"},
        {"\xE6\xBA\x80\xE8\xB6\xB3", "q 2", "pair 0 (\xE6\xBA\x80\xE8\xB6\xB3, q 2)"},  // UTF-8 kept
        {"a\tb", "c\nd\x7F", "pair 0 (a b, c?d?)"},
        // CP932 or Latin-1 bytes, not UTF-8: each bad byte is U+FFFD
        {"\x96\x9E", "caf\xE9", "pair 0 (\xEF\xBF\xBD\xEF\xBF\xBD, caf\xEF\xBF\xBD)"},
        {"", "", "pair 0 (, )"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(polychoric::matrix::pair_label(0, c.x, c.y), c.label) << c.label;
    }
    // The index is printed as given, without padding or grouping, so it can be matched with the
    // index of the pair list.
    EXPECT_EQ(polychoric::matrix::pair_label(1224, "x", "y"), "pair 1224 (x, y)");
}

}  // namespace
