/*
 * Checks the two-pass reader of polychoric data files: count_pass derives a header from the bytes,
 * and read_pass takes that header, collects the codes and writes data errors to a report. Small
 * builders assemble file text in memory, in several encodings, so a case states just the bytes
 * that matter. Parameterised tables then compare fields, line splitting, accepted layouts,
 * encoding warnings and the exact wording of refusals. Later tests use real files for opening and
 * size limits, hand read_pass a file that differs from its header, and feed randomly damaged text
 * through both passes.
 */
#include "app/data_file.hpp"

#include <unistd.h>

#include <cstdint>
#include <optional>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

using polychoric::DataFile;
using polychoric::InputError;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::EndsWith;
using ::testing::StartsWith;

// Wraps bytes as a file held in memory, so no disk is touched. The fixed name is what the expected
// messages begin with, as in "in.txt:6: ".
DataFile in_txt(std::string bytes) { return {"in.txt", std::move(bytes)}; }

// The line end follows the last line too, so {"a", "b"} gives "a\nb\n" and an empty list gives an
// empty string. Cases that need a last line without an end write their bytes out instead.
std::string join(const std::vector<std::string>& lines, const std::string& end = "\n")
{
    std::string text;
    for (const std::string& line : lines) {
        text += line + end;
    }
    return text;
}

// A file of the usual layout: counts on line 2, names on line 4, the first
// observation on line 6.
std::string data_file(const std::string& counts, const std::vector<std::string>& data,
                      const std::string& names = "No A B")
{
    return join({"/ counts", counts, "/ names", names, "/ data"}) + join(data) + "/ end\n";
}

// Puts the byte-order mark first, then widens each byte to a code unit with its low byte first:
// "a" becomes 61 00. The high byte is fixed at zero, so the input has to be ASCII; a multi-byte
// character would be split into unrelated units.
std::string utf16le(const std::string& ascii)
{
    std::string out = "\xFF\xFE";
    for (const char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// As utf16le, but with the high byte first, so "a" becomes 00 61 after the mark FE FF.
std::string utf16be(const std::string& ascii)
{
    std::string out = "\xFE\xFF";
    for (const char c : ascii) {
        out += '\0';
        out += c;
    }
    return out;
}

// Turns the outcome of count_pass into a string that can be compared directly. A file that is
// accepted yields the fixed text at the end, so a test can also expect that there was no refusal.
// Exceptions of other types are not caught and fail the calling test.
std::string message_of(const DataFile& file, const polychoric::ReadLimits& limits = {})
{
    try {
        polychoric::count_pass(file, {}, limits);
    } catch (const InputError& e) {
        return e.what();
    }
    return "(no InputError)";
}

struct Read {
    polychoric::DataHeader header;
    polychoric::DataCodes codes;
    polychoric::ReportWriter report;
};

// Runs the passes in the order they depend on each other: read_pass needs the header from
// count_pass. The report is opened in between, so its two opening lines, the file name and an
// empty line, stand before any data error. An InputError from either pass goes through to the
// caller.
Read read_both(const DataFile& file)
{
    Read r;
    r.header = polychoric::count_pass(file);
    r.report.opening(file.name);
    r.codes = polychoric::read_pass(file, r.header, r.report);
    return r;
}

// ---------------------------------------------------------------- fields

struct FieldCase {
    std::string line;
    // Counted from 0. A position that is negative or past the last field gives an empty string,
    // not an error.
    int pos;
    std::string field;
    // Found by GoogleTest through the argument's type; without it a failing case would be printed
    // as raw bytes.
    friend void PrintTo(const FieldCase& c, std::ostream* os) { *os << "field " << c.pos << " of \"" << c.line << "\""; }
};

class SeekStrTable : public ::testing::TestWithParam<FieldCase> {};

TEST_P(SeekStrTable, Field) { EXPECT_EQ(polychoric::SeekStr(GetParam().line, GetParam().pos), GetParam().field); }

// Space, tab, comma, slash and the ideographic space U+3000 separate fields, and a run of them
// counts as one separator: "a//b" has "b" at position 1, not an empty field. Leading separators
// are skipped, so "/ data" has "data" at position 0.
INSTANTIATE_TEST_SUITE_P(
    Table, SeekStrTable,
    ::testing::Values(FieldCase{"12, 3 ,4", 0, "12"}, FieldCase{"12, 3 ,4", 1, "3"}, FieldCase{"12, 3 ,4", 2, "4"},
                      FieldCase{"12, 3 ,4", 3, ""}, FieldCase{" \t 7\t8", 0, "7"}, FieldCase{" \t 7\t8", 1, "8"},
                      FieldCase{"1\u30002\u3000\u30003", 2, "3"}, FieldCase{"a//b", 1, "b"},
                      FieldCase{"/ data", 0, "data"}, FieldCase{"5 2 3 extra", 3, "extra"},
                      // a full-width comma or slash is no separator
                      FieldCase{"1，2／3", 0, "1，2／3"}, FieldCase{"身長\u3000体重", 1, "体重"},
                      FieldCase{"", 0, ""}, FieldCase{" ,/\t", 0, ""}, FieldCase{"a b", -1, ""}));

// ---------------------------------------------------------------- lines

struct LinesCase {
    // Becomes the last part of the test's name, so it may hold letters, digits and underscores and
    // must be unique within its table.
    const char* name;
    // A std::string rather than a C string, because the UTF-16 cases hold NUL bytes.
    std::string bytes;
    std::vector<std::string> lines;
};

void PrintTo(const LinesCase& c, std::ostream* os) { *os << c.name; }

class LineEnds : public ::testing::TestWithParam<LinesCase> {};

TEST_P(LineEnds, Split)
{
    const DataFile file = in_txt(GetParam().bytes);
    polychoric::DataLines lines(file);
    std::vector<std::string> got;
    std::string line;
    while (lines.ReadLine(line)) {
        got.push_back(line);
        // The number refers to the line just returned and starts at 1, so after the n-th
        // successful read it equals the count of lines collected.
        EXPECT_EQ(lines.line_number(), static_cast<int>(got.size()));
    }
    EXPECT_EQ(got, GetParam().lines);
}

using L = std::vector<std::string>;

// The two cases built from literals pass the length 8 explicitly, since a constructor taking a
// plain C string would stop at the first NUL. Those 8 bytes are the 2-byte mark and three 2-byte
// units: U+0D0A, a line end and "x". Splitting on raw bytes before decoding would cut the first
// unit in two.
INSTANTIATE_TEST_SUITE_P(
    Table, LineEnds,
    ::testing::Values(LinesCase{"crlf_is_one_end", "a\r\nb", L{"a", "b"}},
                      LinesCase{"lf_cr_is_two_ends", "a\n\rb", L{"a", "", "b"}},
                      LinesCase{"cr_cr_is_two_ends", "a\r\rb", L{"a", "", "b"}},
                      LinesCase{"end_at_end_adds_no_line", "a\r\n", L{"a"}}, LinesCase{"lone_lf", "\n", L{""}},
                      LinesCase{"empty_file", "", L{}}, LinesCase{"bom_only", "\xEF\xBB\xBF", L{}},
                      LinesCase{"utf16le_crlf", utf16le("a\r\nb\r"), L{"a", "b"}},
                      // U+0D0A is the bytes 0A 0D in UTF-16LE: no line end
                      LinesCase{"utf16le_unit_holding_lf_byte", std::string("\xFF\xFE\x0A\x0D\n\0x\0", 8),
                                L{"\u0D0A", "x"}},
                      LinesCase{"utf16be_unit_holding_cr_byte", std::string("\xFE\xFF\x0D\x0A\0\r\0x", 8),
                                L{"\u0D0A", "x"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- layout

struct LayoutCase {
    const char* name;
    std::string bytes;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class Layout : public ::testing::TestWithParam<LayoutCase> {};

// Every case is the same three observations of A (3 categories) and B (2),
// written another way.
TEST_P(Layout, ReadsTheSameData)
{
    // Both passes have to accept the bytes, as an InputError from either would end the test here.
    const Read r = read_both(in_txt(GetParam().bytes));
    EXPECT_EQ(r.header.Kx, 3);
    EXPECT_EQ(r.header.Ky, 2);
    EXPECT_EQ(r.header.xName, "A");
    EXPECT_EQ(r.header.yName, "B");
    EXPECT_EQ(r.header.N, 3);
    // The codes 1, 2, 3 of A and 2, 1, 2 of B fill all their categories, so no warning about an
    // empty category can arise, and any warning would come from the way the file is written.
    EXPECT_TRUE(r.header.warnings.empty());
    EXPECT_THAT(r.codes.X, ElementsAre(1, 2, 3));
    EXPECT_THAT(r.codes.Y, ElementsAre(2, 1, 2));
    EXPECT_EQ(r.codes.errors, 0);
    // Just the two opening lines: a data error would have added two more.
    EXPECT_EQ(r.report.lines().size(), 2u);
}

// The reference text. Several cases below differ from it in nothing but line ends, encoding, or
// what is put before or after it.
const std::vector<std::string> kPlain = {"/ counts", "3 2", "/ names", "No A B", "/ data",
                                         "1 1 2",    "2 2 1", "3 3 2",   "/ end"};

// Lines between the blocks are free text, fields beyond those needed are ignored, and text after
// the last marker is not decoded, which is why invalid bytes may stand there. In the separators
// case " ,3,,3//2," yields 3, 3, 2. The preamble line of 4096 bytes is the longest accepted; 4097
// is refused further down. Literals such as "\x40" "2" are split because a hex escape takes in all
// hex digits that follow it, and "\x402" would be one escape.
INSTANTIATE_TEST_SUITE_P(
    Table, Layout,
    ::testing::Values(
        LayoutCase{"lf", join(kPlain)}, LayoutCase{"crlf", join(kPlain, "\r\n")}, LayoutCase{"cr", join(kPlain, "\r")},
        LayoutCase{"mixed_line_ends", "/ counts\r\n3 2\r/ names\nNo A B\r\n/ data\r1 1 2\n2 2 1\r3 3 2\r\n/ end"},
        LayoutCase{"no_end_after_last_line", "/\n3 2\n/\nNo A B\n/\n1 1 2\n2 2 1\n3 3 2\n/"},
        LayoutCase{"preamble_and_free_lines",
                   join({"Survey of two questions", "", "  indented text", "/ counts", "3 2", "", "free text",
                         "/ names", "No A B", "more free text", "", "/ data", "1 1 2", "2 2 1", "3 3 2", "/ end"})},
        LayoutCase{"lone_and_repeated_slashes",
                   join({"/", "3 2", "//////", "No A B", "/data", "1 1 2", "2 2 1", "3 3 2", "//"})},
        LayoutCase{"text_after_terminating_marker",
                   join(kPlain) + "\nnot data\n\n9 9 9\n\x81\xFF garbage\n/ more"},
        LayoutCase{"separators", join({"/", "3,2", "/", "\tNo,A\tB", "/", "1, 1 ,2", "  2\t2\t1", " ,3,,3//2,", "/"})},
        LayoutCase{"cp932_ideographic_space",
                   join({"/", "3\x81\x40" "2", "/", "No\x81\x40" "A\x81\x40" "B", "/",
                         "1\x81\x40" "1\x81\x40" "2", "2\x81\x40\x81\x40" "2 1", "\x81\x40" "3\x81\x40" "3\x81\x40" "2",
                         "/"})},
        LayoutCase{"extra_fields", data_file("3 2 4 5", {"1 1 2 x", "2 2 1 5 6", "3 3 2 /"}, "No A B C")},
        LayoutCase{"signed_codes", data_file("+3 +2", {"1 +1 +2", "2 2 1", "3 3 2"})},
        LayoutCase{"preamble_line_at_the_length_limit", std::string(4096, 'x') + "\n" + join(kPlain)},
        LayoutCase{"utf8_bom", "\xEF\xBB\xBF" + join(kPlain, "\r\n")},
        LayoutCase{"utf16le_bom", utf16le(join(kPlain, "\r\n"))},
        LayoutCase{"utf16be_bom", utf16be(join(kPlain, "\r"))}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DataFile, WorkedExample)
{
    // The macro has to expand to a string literal, since it is joined with the path by literal
    // concatenation. This test passes a path instead of a DataFile, so the file is read from disk
    // in both passes.
    const std::string path = POLYCHORIC_TEST_DATA "/app/worked_example.txt";
    polychoric::ReportWriter report;
    const polychoric::DataHeader h = polychoric::count_pass(path);
    const polychoric::DataCodes codes = polychoric::read_pass(path, h, report);
    EXPECT_EQ(h.Kx, 5);
    EXPECT_EQ(h.Ky, 4);
    EXPECT_EQ(h.xName, "Q1");
    EXPECT_EQ(h.yName, "Q2");
    EXPECT_EQ(h.N, 3);
    EXPECT_THAT(codes.X, ElementsAre(3, 5, 1));
    EXPECT_THAT(codes.Y, ElementsAre(2, 4, 1));
    EXPECT_EQ(codes.errors, 0);
    // categories 2 and 4 of X and 3 of Y are empty, but none of them at an end
    EXPECT_EQ(h.warnings.size(), 3u);
}

TEST(DataFile, JapaneseNamesInCp932)
{
    // Label, X and Y names are separated by the CP932 ideographic space, bytes 81 40. The header
    // holds the names as UTF-8, whatever the encoding of the file.
    const std::string names = "\x94\xD4\x8D\x86\x81\x40\x90\x67\x92\xB7\x81\x40\x91\xCC\x8F\x64";  // 番号　身長　体重
    const auto h = polychoric::count_pass(in_txt(data_file("2 2", {"1 1 2", "2 2 1"}, names)));
    EXPECT_EQ(h.xName, "身長");
    EXPECT_EQ(h.yName, "体重");
}

// A UTF-8 file without a byte-order mark is still read as CP932 (stored
// files rely on it), with a warning that says how to read it as UTF-8; named
// as UTF-8 it reads without one. A refusal says the same, since a UTF-8
// full-width space is no separator in CP932.
TEST(DataFile, Utf8WithoutAMark)
{
    const std::string names = "No \xE6\xBA\x80\xE8\xB6\xB3\xE5\xBA\xA6 B";  // No 満足度 B
    const DataFile file = in_txt(data_file("2 2", {"1 1 2", "2 2 1"}, names));
    const auto as_cp932 = polychoric::count_pass(file);
    // Has to stop the test on failure, because the following checks index the first warning.
    ASSERT_FALSE(as_cp932.warnings.empty());
    EXPECT_THAT(as_cp932.warnings[0], HasSubstr("in.txt: the file looks like UTF-8"));
    EXPECT_THAT(as_cp932.warnings[0], HasSubstr("polychoric-cli --encoding utf-8"));
    EXPECT_THAT(as_cp932.warnings[0], HasSubstr("byte-order mark"));
    // The name decoded as CP932 differs from the UTF-8 text: the warning does not change how the
    // file is read.
    EXPECT_NE(as_cp932.xName, "\xE6\xBA\x80\xE8\xB6\xB3\xE5\xBA\xA6");

    polychoric::ReadLimits utf8;
    utf8.encoding = polychoric::io::TextEncoding::Utf8;
    const auto as_utf8 = polychoric::count_pass(file, {}, utf8);
    EXPECT_EQ(as_utf8.xName, "\xE6\xBA\x80\xE8\xB6\xB3\xE5\xBA\xA6");
    EXPECT_TRUE(as_utf8.warnings.empty());
    polychoric::ReportWriter report;
    // The reading pass needs the same limits as the counting pass. With the default encoding it
    // would decode the names differently from those in the header and find that they do not match.
    EXPECT_EQ(polychoric::read_pass(file, as_utf8, report, utf8).X.size(), 2u);

    // Shift-JIS asked for: read so, and the bytes it cannot decode are named
    polychoric::ReadLimits cp932;
    cp932.encoding = polychoric::io::TextEncoding::Cp932;
    const auto named = polychoric::count_pass(file, {}, cp932);
    ASSERT_EQ(named.warnings.size(), 1u);
    EXPECT_THAT(named.warnings[0], StartsWith("in.txt: read as CP932, as --encoding says, the file holds a byte that "
                                              "CP932 (Shift-JIS) cannot decode at line 4, byte "));
    EXPECT_THAT(named.warnings[0], EndsWith(", read as U+FFFD"));

    // fields separated by a UTF-8 full-width space
    const DataFile spaced = in_txt(data_file("2 2", {"1\xE3\x80\x80" "1\xE3\x80\x80" "2", "2 2 1"}));
    const std::string refusal = message_of(spaced);
    EXPECT_THAT(refusal, StartsWith("in.txt:6: "));
    EXPECT_THAT(refusal, HasSubstr("looks like UTF-8"));
    EXPECT_THAT(refusal, HasSubstr("polychoric-cli --encoding utf-8"));
    // The same bytes are fine once the encoding is named, as U+3000 then separates the fields.
    EXPECT_EQ(polychoric::count_pass(spaced, {}, utf8).N, 2);
    // plain ASCII and CP932 files get no such word
    EXPECT_EQ(message_of(in_txt(data_file("2 2", {"1 x 2"}))).find("UTF-8"), std::string::npos);
    EXPECT_TRUE(polychoric::count_pass(in_txt(data_file("2 2", {"1 1 2", "2 2 1"}))).warnings.empty());
}

struct Cp932DoubtCase {
    const char* name;
    std::string names;  // the names line, as stored
    std::string warning;  // a piece of the warning; empty: none
};

void PrintTo(const Cp932DoubtCase& c, std::ostream* os) { *os << c.name; }

class Cp932Doubt : public ::testing::TestWithParam<Cp932DoubtCase> {};

// A file read as Shift-JIS only because nothing said otherwise is read as
// before, with a warning when its text does not look like Shift-JIS; text
// after the end marker is never read and never judged.
TEST_P(Cp932Doubt, WarnsWithTheLineAndByte)
{
    const Cp932DoubtCase& c = GetParam();
    // The trailing byte E9 stands after the end marker. If it were judged, the shift_jis case
    // would get a warning and the others could name a different place.
    const DataFile file = in_txt(data_file("2 2", {"1 1 2", "2 2 1"}, c.names) + "caf\xE9\n");
    const auto h = polychoric::count_pass(file);
    EXPECT_EQ(h.N, 2);
    if (c.warning.empty()) {
        // The streamed element is evaluated only when the check fails, that is, when there is a
        // warning to index.
        EXPECT_TRUE(h.warnings.empty()) << h.warnings[0];
        return;
    }
    ASSERT_EQ(h.warnings.size(), 1u);
    EXPECT_THAT(h.warnings[0], StartsWith("in.txt: read as Shift-JIS (CP932), the file looks garbled at line 4, "));
    EXPECT_THAT(h.warnings[0], HasSubstr(c.warning));
    EXPECT_THAT(h.warnings[0], HasSubstr("--encoding latin1"));
    // Asked for: no guessing about the text, but a byte it cannot decode is still named.
    polychoric::ReadLimits named;
    named.encoding = polychoric::io::TextEncoding::Cp932;
    const auto asked = polychoric::count_pass(file, {}, named);
    // Naming CP932 turns off the guesses, so the user-defined and lone katakana cases become
    // silent. Only the undecodable byte is a fact about the text rather than a suspicion, and it
    // is still reported, in other words.
    if (c.warning.find("cannot decode") == std::string::npos) {
        EXPECT_TRUE(asked.warnings.empty()) << asked.warnings[0];
    } else {
        ASSERT_EQ(asked.warnings.size(), 1u);
        EXPECT_THAT(asked.warnings[0], HasSubstr("as --encoding says, the file holds a byte that CP932 (Shift-JIS) "
                                                 "cannot decode at line 4, byte 7 (0xE9), read as U+FFFD"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Cp932Doubt,
    ::testing::Values(
        Cp932DoubtCase{"shift_jis", "No \x96\x9E\x91\xAB\x93\x78 \xB1\xDD\xB9\xB0\xC4", ""},  // 満足度 ｱﾝｹｰﾄ
        Cp932DoubtCase{"latin1_undecodable", "No Caf\xE9 B", "byte 7 (0xE9): a byte that Shift-JIS cannot decode"},
        Cp932DoubtCase{"latin1_user_defined", "No Gr\xF6\xDF" "e B", "byte 6 (0xF6): a character of the user-defined"},
        Cp932DoubtCase{"latin1_lone_katakana", "No \xDC" "ber B", "byte 4 (0xDC): a lone half-width katakana"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DataFile, Latin1WhenNamed)
{
    polychoric::ReadLimits latin1;
    latin1.encoding = polychoric::io::TextEncoding::Latin1;
    const auto h = polychoric::count_pass(in_txt(data_file("2 2", {"1 1 2", "2 2 1"}, "No Gr\xF6\xDF" "e B")), {},
                                          latin1);
    // The header keeps the full name; it is the report that cannot show it.
    EXPECT_EQ(h.xName, "Größe");
    // The report is Shift-JIS, which has no "ö": said, with where it stands.
    ASSERT_EQ(h.warnings.size(), 1u);
    EXPECT_EQ(h.warnings[0], "in.txt:4: the name of X, \"Größe\", holds \"ö\" (U+00F6, at byte 6), which Shift-JIS "
                             "(CP932), the report's encoding, cannot hold: the report shows \"?\" in its place");
}

// UTF-16LE with its mark, from code units (a lone surrogate is no character
// a literal can hold).
std::string utf16le_units(const std::u16string& units)
{
    // The units are written as given, without checking that surrogates come in pairs, which is
    // what lets a case contain half a pair.
    std::string out = "\xFF\xFE";
    for (const char16_t u : units) {
        // Low byte first, so the unit 0xD800 is stored as 00 D8.
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    }
    return out;
}

// Widens byte by byte without decoding, so the argument has to be ASCII; a byte above 0x7F would
// not give the character it stands for.
std::u16string ascii16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// One rule for text that does not decode cleanly, or names the report cannot
// hold: refused with the line and byte where the file's own mark chose the
// encoding, or for a NUL; a warning with the line and byte where the user
// named the encoding, or the report's Shift-JIS lacks a character. Each of
// these was read garbled, with no word, or (UTF-16 without its mark)
// refused without a hint of why.
struct EncodingRuleCase {
    const char* name;
    std::string bytes;
    // Stands for the --encoding choice; nullopt means that none was given and the file's mark or
    // the default decides.
    std::optional<polychoric::io::TextEncoding> named;
    std::string refusal;  // a piece of the InputError's text; empty: none
    std::string warning;  // a piece of a warning; empty: none
};

void PrintTo(const EncodingRuleCase& c, std::ostream* os) { *os << c.name; }

class EncodingRule : public ::testing::TestWithParam<EncodingRuleCase> {};

TEST_P(EncodingRule, RefusesOrWarnsWithTheLineAndByte)
{
    const EncodingRuleCase& c = GetParam();
    polychoric::ReadLimits limits;
    limits.encoding = c.named;
    const DataFile file = in_txt(c.bytes);
    // A case sets either a refusal or a warning, not both. A refused file yields no header, so
    // there are no warnings left to look at.
    if (!c.refusal.empty()) {
        EXPECT_THAT(message_of(file, limits), HasSubstr(c.refusal));
        return;
    }
    const auto h = polychoric::count_pass(file, {}, limits);
    ASSERT_FALSE(h.warnings.empty()) << "no warning";
    // Just the first warning is compared, so a case may raise others, as a file with an unsuitable
    // name for both X and Y can.
    EXPECT_THAT(h.warnings[0], HasSubstr(c.warning));
}

// Fills both categories of X and of Y, so no finding about categories gets in the way of the
// encoding message.
const std::vector<std::string> kTwoRows = {"1 1 2", "2 2 1"};
const std::string kBom = "\xEF\xBB\xBF";
const std::string kCp932Names = "No \x96\x9E\x91\xAB\x93\x78 B";  // No 満足度 B
std::u16string with_lone_surrogate()
{
    // "#" is an ASCII placeholder that occurs once in the text, which makes the place to overwrite
    // easy to find.
    std::u16string text = ascii16(data_file("2 2", kTwoRows, "No A# B"));
    // A high surrogate followed by a space, so its low half is missing. Four units, "No A", come
    // before it on the line, which puts it at byte 9.
    text[text.find(u'#')] = 0xD800;
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, EncodingRule,
    ::testing::Values(
        EncodingRuleCase{"utf8_mark_then_a_latin1_byte", kBom + data_file("2 2", kTwoRows, "No Caf\xE9 B"),
                         std::nullopt,
                         "in.txt:4: expected UTF-8 text, as the file's byte-order mark says, found a byte that is not "
                         "UTF-8 at line 4, byte 7 (0xE9). Correct those bytes, or remove the mark",
                         ""},
        EncodingRuleCase{"utf8_mark_then_cp932_text", kBom + data_file("2 2", kTwoRows, kCp932Names), std::nullopt,
                         "in.txt:4: expected UTF-8 text, as the file's byte-order mark says, found a byte that is not "
                         "UTF-8 at line 4, byte 4 (0x96) (and 4 more)",
                         ""},
        EncodingRuleCase{"utf8_named_with_a_stray_e4", data_file("2 2", kTwoRows, "No Q\xE4x B"),
                         polychoric::io::TextEncoding::Utf8, "",
                         "in.txt: read as UTF-8, as --encoding says, the file holds a byte that is not UTF-8 at line 4, "
                         "byte 5 (0xE4), read as U+FFFD"},
        EncodingRuleCase{"utf16_with_a_lone_surrogate", utf16le_units(with_lone_surrogate()), std::nullopt,
                         "in.txt:4: expected UTF-16LE text, as the file's byte-order mark says, found a UTF-16 "
                         "surrogate without its other half at line 4, byte 9 (0xD800)",
                         ""},
        EncodingRuleCase{"utf16_without_its_mark", utf16le(data_file("2 2", kTwoRows)).substr(2), std::nullopt,
                         "in.txt:1: expected text, found a NUL byte at line 1, byte 2 (0x00) (and 7 more), which no text "
                         "holds: the file looks like UTF-16LE without a byte-order mark",
                         ""},
        EncodingRuleCase{"nul_in_a_name", data_file("2 2", kTwoRows, std::string("No A\0 B", 7)),
                         polychoric::io::TextEncoding::Latin1,
                         "in.txt:4: expected text, found a NUL byte at line 4, byte 5 (0x00), which no text holds", ""},
        EncodingRuleCase{"utf8_names_shift_jis_cannot_hold",
                         kBom + data_file("2 2", kTwoRows, "No Caf\xC3\xA9 \xF0\x9F\x98\x80"), std::nullopt, "",
                         "in.txt:4: the name of X, \"Caf\xC3\xA9\", holds \"\xC3\xA9\" (U+00E9, at byte 7), which "
                         "Shift-JIS (CP932), the report's encoding, cannot hold"},
        // the byte counts the file's own encoding: two a character in UTF-16
        EncodingRuleCase{"utf16_name_shift_jis_cannot_hold",
                         utf16le_units(ascii16("/ counts\n2 2\n/ names\nNo Caf") + u"\u00E9 B\n/ data\n1 1 2\n2 2 1\n/\n"),
                         std::nullopt, "", "in.txt:4: the name of X, \"Caf\xC3\xA9\", holds \"\xC3\xA9\" (U+00E9, at byte 13)"},
        EncodingRuleCase{"named_encoding_overruled_by_the_mark", kBom + data_file("2 2", kTwoRows),
                         polychoric::io::TextEncoding::Latin1, "",
                         "in.txt: --encoding latin1 is not used: the file begins with a UTF-8 byte-order mark"}),
    [](const auto& info) { return std::string(info.param.name); });

// The names line holds the label's name, then X, then Y. With two fields Y is left empty and the
// file is still accepted.
TEST(DataFile, MissingNameIsEmpty)
{
    const auto h = polychoric::count_pass(in_txt(data_file("2 2", {"1 1 2", "2 2 1"}, "ID Height")));
    EXPECT_EQ(h.xName, "Height");
    EXPECT_EQ(h.yName, "");
}

TEST(DataFile, TracesTheCountsLineAsRead)
{
    std::vector<std::string> trace;
    // The callback receives the whole counts line after decoding, with the run of spaces and the
    // extra field kept, and is called once for the file.
    polychoric::count_pass(in_txt(data_file("2\x81\x40" "2  cells", {"1 1 2", "2 2 1"})),
                           [&](const std::string& s) { trace.push_back(s); });
    EXPECT_THAT(trace, ElementsAre("Str = <2\u30002  cells>"));
}

// ---------------------------------------------------------------- refusals

struct ErrorCase {
    const char* name;
    std::string bytes;
    // With a line number the fault lies in that line, as in "in.txt:7: ". Without one it concerns
    // the file as a whole, for example an end that comes too early.
    std::string where;  // how the message must begin: the file, and the line where there is one
    std::string says;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class Refusal : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(Refusal, NamesFileLineAndWhatWasExpected)
{
    const std::string message = message_of(in_txt(GetParam().bytes));
    EXPECT_THAT(message, StartsWith(GetParam().where));
    EXPECT_THAT(message, HasSubstr(GetParam().says));
    // Messages quote text from the file, so line ends and NULs must not get through. The length 3
    // is given so that the NUL is part of the searched set.
    EXPECT_EQ(message.find_first_of(std::string("\r\n\0", 3)), std::string::npos) << "one line";
}

// These two openings are shared by many cases; what was found is appended where the case checks
// it.
const std::string kCounts = "expected the number of categories of X and of Y (two integers)";
const std::string kCodes = "expected the codes of X and of Y (two integers), found ";

// A marker has "/" as its very first character, so the indented "  / not a marker" is preamble. In
// data_line_too_long, "2 2 1" with 4092 spaces makes 4097 bytes, one over the limit, which shows
// that trailing blanks count and that the limit holds for data lines as well as the preamble.
INSTANTIATE_TEST_SUITE_P(
    Layout, Refusal,
    ::testing::Values(
        ErrorCase{"empty_file", "", "in.txt: ", "expected a marker line (a line beginning with \"/\")"},
        ErrorCase{"preamble_only", "title\n\n  / not a marker\n", "in.txt: ", "found none"},
        ErrorCase{"counts_line_missing", "title\n/ counts\n", "in.txt: ",
                  "after the marker line on line 2, found the end of the file"},
        ErrorCase{"second_marker_missing", "/\n3 2\nfree\n", "in.txt: ", "second marker line"},
        ErrorCase{"names_line_missing", "/\n3 2\n/ names", "in.txt: ",
                  "expected the names line after the marker line on line 3"},
        ErrorCase{"third_marker_missing", "/\n3 2\n/\nNo A B\n", "in.txt: ", "third marker line"},
        ErrorCase{"terminating_marker_missing", "/\n3 2\n/\nNo A B\n/\n1 1 2\n2 2 1\n", "in.txt: ",
                  "expected a marker line (a line beginning with \"/\") after the data that begin on line 6, "
                  "found the end of the file"},
        ErrorCase{"empty_line_in_data", data_file("3 2", {"1 1 2", "", "2 2 1"}), "in.txt:7: ",
                  "found an empty line"},
        ErrorCase{"no_observations", data_file("3 2", {}), "in.txt:6: ",
                  "expected at least one observation before this marker line"},
        ErrorCase{"line_too_long", std::string(4097, 'x') + "\n" + data_file("2 2", {"1 1 2", "2 2 1"}),
                  "in.txt:1: ", "expected a line of at most 4096 bytes, found one of 4097 bytes"},
        ErrorCase{"data_line_too_long", data_file("2 2", {"1 1 2", "2 2 1" + std::string(4092, ' ')}),
                  "in.txt:7: ", "at most 4096 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

// The line right after the first marker is taken as the counts, even if it begins with "/".
// 4294967300 is 2^32 + 4: cut to 32 bits it would become 4 and pass as a valid count, so the range
// has to be checked while parsing. -3 is a proper integer and is refused by the lower limit
// instead, with a different message.
INSTANTIATE_TEST_SUITE_P(
    Counts, Refusal,
    ::testing::Values(
        ErrorCase{"not_integer", data_file("5 x", {"1 1 1"}), "in.txt:2: ", kCounts + ", found \"5 x\""},
        ErrorCase{"one_field", data_file("5", {"1 1 1"}), "in.txt:2: ", kCounts + ", found \"5\""},
        ErrorCase{"decimal", data_file("5.0 4", {"1 1 1"}), "in.txt:2: ", kCounts},
        ErrorCase{"hex", data_file("0x5 4", {"1 1 1"}), "in.txt:2: ", kCounts},
        ErrorCase{"two_signs", data_file("+-5 4", {"1 1 1"}), "in.txt:2: ", kCounts},
        ErrorCase{"full_width_digit", data_file("\x82\x54 4", {"1 1 1"}), "in.txt:2: ", "found \"５ 4\""},
        ErrorCase{"beyond_32_bits", data_file("5 4294967300", {"1 1 1"}), "in.txt:2: ", kCounts},
        ErrorCase{"marker_as_counts_line", "/\n/ counts\n5 4\n", "in.txt:2: ", "found \"/ counts\""},
        ErrorCase{"one_category", data_file("1 4", {"1 1 1"}), "in.txt:2: ",
                  "expected at least 2 categories of X and of Y, found Kx = 1, Ky = 4"},
        ErrorCase{"no_category", data_file("3 0", {"1 1 1"}), "in.txt:2: ", "found Kx = 3, Ky = 0"},
        ErrorCase{"negative", data_file("-3 4", {"1 1 1"}), "in.txt:2: ", "at least 2 categories"},
        ErrorCase{"too_many_categories", data_file("4 51", {"1 1 1"}), "in.txt:2: ",
                  "expected at most 50 categories of X and of Y, found Kx = 4, Ky = 51"}),
    [](const auto& info) { return std::string(info.param.name); });

// The two out-of-range codes are one step beyond the limits of a 32-bit int. Quoted lines are cut
// after 80 characters: "1 1 x" and 75 sevens, then "...". A tab is shown as a space and other
// control characters as "?", so " ,\t" appears as " , ".
INSTANTIATE_TEST_SUITE_P(
    Observations, Refusal,
    ::testing::Values(
        ErrorCase{"two_fields", data_file("3 2", {"1 1 2", "2 1"}), "in.txt:7: ",
                  "expected a label, then the codes of X and of Y (three fields), found \"2 1\""},
        ErrorCase{"separators_only", data_file("3 2", {" ,\t"}), "in.txt:6: ", "(three fields), found \" , \""},
        ErrorCase{"code_text", data_file("3 2", {"1 1 2", "2 x 1"}), "in.txt:7: ", kCodes + "\"2 x 1\""},
        ErrorCase{"code_decimal", data_file("3 2", {"1 2.0 1"}), "in.txt:6: ", kCodes},
        ErrorCase{"code_suffix", data_file("3 2", {"1 2 1a"}), "in.txt:6: ", kCodes},
        ErrorCase{"code_above_32_bits", data_file("3 2", {"1 2147483648 1"}), "in.txt:6: ", kCodes},
        ErrorCase{"code_below_32_bits", data_file("3 2", {"1 1 -2147483649"}), "in.txt:6: ", kCodes},
        // a long line is cut in the message, and its control characters made visible
        ErrorCase{"long_line_quoted_short", data_file("3 2", {"1 1 x" + std::string(200, '7')}), "in.txt:6: ",
                  "\"1 1 x" + std::string(75, '7') + "...\""},
        ErrorCase{"control_characters", data_file("3 2", {std::string("1 1 \x01\x1B", 6)}), "in.txt:6: ",
                  "found \"1 1 ??\""}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty category at either end is refused, while an empty one inside only gives a warning. A
// single observed code is reported first: in x_all_equal, categories 1 and 3 of X are empty too,
// but the message is about the one code. These findings concern all observations together, so the
// messages have no line number.
INSTANTIATE_TEST_SUITE_P(
    Categories, Refusal,
    ::testing::Values(
        ErrorCase{"x_all_equal", data_file("3 2", {"1 2 1", "2 2 2", "3 2 1"}), "in.txt: ",
                  "every observation has the same code of X \"A\" (2)"},
        ErrorCase{"y_all_equal_without_name", data_file("2 2", {"1 1 2", "2 2 2"}, "ID Height"), "in.txt: ",
                  "same code of Y (2)"},
        ErrorCase{"x_lowest_empty", data_file("3 2", {"1 2 1", "2 3 2", "3 3 1"}), "in.txt: ",
                  "no observation has category 1 of X \"A\" (Kx = 3); recode X so that categories 1 and 3 both "
                  "occur"},
        ErrorCase{"y_highest_empty", data_file("3 3", {"1 1 1", "2 2 2", "3 3 1"}), "in.txt: ",
                  "no observation has category 3 of Y \"B\" (Ky = 3); recode Y"},
        ErrorCase{"both_ends_empty", data_file("4 2", {"1 2 1", "2 3 2", "3 3 1"}), "in.txt: ",
                  "no observation has category 1 or 4 of X"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DataFile, CodesOutOfRangeAreLeftToTheReadingPass)
{
    // All in-range X codes equal and category 1 of Y empty: not judged, the
    // data error is what the user must fix first.
    const std::string bytes = data_file("3 3", {"1 2 2", "2 0 3", "3 2 9"});
    EXPECT_NO_THROW(polychoric::count_pass(in_txt(bytes)));
    const Read r = read_both(in_txt(bytes));
    // The second observation has X = 0 and the third has Y = 9, above Ky = 3. An observation
    // counts once as an error.
    EXPECT_EQ(r.codes.errors, 2);
}

TEST(DataFile, EmptyInteriorCategoryIsOnlyAWarning)
{
    // X takes the codes 1, 2, 4, 4 with Kx = 4, so both ends occur and just category 3 is empty; Y
    // fills its three categories.
    const auto h = polychoric::count_pass(in_txt(data_file("4 3", {"1 1 1", "2 2 2", "3 4 3", "4 4 1"})));
    ASSERT_EQ(h.warnings.size(), 1u);
    EXPECT_EQ(h.warnings[0],
              "in.txt: no observation has category 3 of X \"A\"; the data do not separate the two thresholds "
              "around it");
}

TEST(DataFile, LimitsCanBeLowered)
{
    polychoric::ReadLimits limits;
    limits.max_observations = 2;
    // The limit is inclusive: two observations pass when at most two are allowed.
    EXPECT_EQ(message_of(in_txt(data_file("2 2", {"1 1 2", "2 2 1"})), limits), "(no InputError)");
    EXPECT_EQ(message_of(in_txt(data_file("2 2", {"1 1 2", "2 2 1", "3 2 2"})), limits),
              "in.txt:8: expected at most 2 observations, found more");
    // The limits add up from here on: at most two observations still holds, so the next file has
    // just two and fails for its Ky = 4 alone.
    limits.max_categories = 3;
    EXPECT_THAT(message_of(in_txt(data_file("3 4", {"1 1 1", "2 3 4"})), limits),
                HasSubstr("expected at most 3 categories"));
    limits.max_file_bytes = 20;
    // The text would not be a valid data file either; the size is judged before the layout.
    EXPECT_EQ(message_of(in_txt(std::string(21, '/')), limits),
              "in.txt: expected a data file of at most 20 bytes, found a larger one");
}

// ---------------------------------------------------------------- files on disk

class TempFiles : public ::testing::Test {
protected:
    // The process id and the test's name keep tests that run at the same time from using the same
    // file. The path is noted for removal before anything exists there, so it is cleaned up even
    // if the test stops early.
    std::string path(const std::string& leaf)
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string p = ::testing::TempDir() + "polychoric_" + std::to_string(::getpid()) + "_" + info->name() +
                        "_" + leaf;
        made_.push_back(p);
        return p;
    }
    std::string write(const std::string& leaf, const std::string& bytes)
    {
        const std::string p = path(leaf);
        // Binary mode keeps the bytes as given, which the exact size checks depend on. The stream
        // is a temporary, so it is closed, and the file complete, at the end of this statement.
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    void TearDown() override
    {
        for (const std::string& p : made_) {
            std::error_code ec;
            // This overload reports through ec instead of throwing, so a path that was never
            // created does not disturb the clean-up. It removes folders as well as files.
            std::filesystem::remove_all(p, ec);
        }
    }

private:
    std::vector<std::string> made_;
};

TEST_F(TempFiles, CannotOpen)
{
    const std::string p = path("missing.txt");
    // The inner handler checks the text and throws again, so that the outer check still sees the
    // exception and confirms its type.
    EXPECT_THROW(
        {
            try {
                polychoric::count_pass(p);
            } catch (const InputError& e) {
                EXPECT_EQ(std::string(e.what()), p + ": cannot open the file (No such file or directory)");
                throw;
            }
        },
        InputError);
}

TEST_F(TempFiles, FolderIsNoDataFile)
{
    const std::string p = path("folder");
    std::filesystem::create_directory(p);
    EXPECT_THROW(polychoric::count_pass(p), InputError);
}

TEST_F(TempFiles, SizeLimitIsInclusive)
{
    polychoric::ReadLimits limits;
    limits.max_file_bytes = 64;
    const std::string bytes = data_file("2 2", {"1 1 2", "2 2 1"});
    // Guards the unsigned subtractions below, which would wrap to a huge padding length if the
    // text were longer than the limit.
    ASSERT_LT(bytes.size(), 64u);
    // The text is 53 bytes, so 11 are added to reach 64 exactly. The padding comes after the end
    // marker and does not affect the data.
    const std::string fits = write("fits.txt", bytes + std::string(64 - bytes.size(), 'x'));
    EXPECT_EQ(polychoric::load_data_file(fits, limits).bytes.size(), 64u);
    EXPECT_EQ(polychoric::count_pass(fits, {}, limits).N, 2);
    const std::string big = write("big.txt", bytes + std::string(65 - bytes.size(), 'x'));
    try {
        polychoric::count_pass(big, {}, limits);
        // Reached when nothing was thrown; without it the test would pass although the larger file
        // was accepted.
        ADD_FAILURE() << "no InputError";
    } catch (const InputError& e) {
        EXPECT_EQ(std::string(e.what()), big + ": expected a data file of at most 64 bytes, found a larger one");
    }
}

// ---------------------------------------------------------------- reading pass

struct CodeCase {
    const char* line;
    // True if a code lies outside 1..3 for X or 1..4 for Y.
    bool wrong;  // with Kx = 3 and Ky = 4
    friend void PrintTo(const CodeCase& c, std::ostream* os) { *os << "\"" << c.line << "\""; }
};

class CodeRange : public ::testing::TestWithParam<CodeCase> {};

TEST_P(CodeRange, DataErrorInReport)
{
    // The first and last observations hold the lowest and highest categories of both variables.
    // The line under test can therefore not leave an end category empty, which would get the file
    // refused before the report is checked.
    const Read r = read_both(in_txt(data_file("3 4", {"b 1 1", GetParam().line, "c 3 4"})));
    std::vector<std::string> expected = {"Input Data File = in.txt", ""};
    if (GetParam().wrong) {
        expected.push_back("Data error.1");
        // The line is repeated between angle brackets as it was read, below the numbered heading.
        expected.push_back(std::string("             <") + GetParam().line + ">");
    }
    EXPECT_EQ(r.report.lines(), expected);
    EXPECT_EQ(r.codes.errors, GetParam().wrong ? 1 : 0);
    // A wrong observation is kept, so the codes stay in step with the lines of the file.
    EXPECT_EQ(r.codes.X.size(), 3u);
}

// The largest and smallest 32-bit integers are readable codes and so count as data errors; one
// step further the line is refused as not holding integers.
INSTANTIATE_TEST_SUITE_P(Table, CodeRange,
                         ::testing::Values(CodeCase{"a 0 1", true}, CodeCase{"a 1 0", true}, CodeCase{"a -1 2", true},
                                           CodeCase{"a 2 -7", true}, CodeCase{"a 4 1", true},
                                           CodeCase{"a 1 5", true}, CodeCase{"a 2147483647 1", true},
                                           CodeCase{"a -2147483648 1", true}, CodeCase{"a 3 4", false},
                                           CodeCase{"a 1 1", false}, CodeCase{"a +3 +4", false}));

TEST(ReadPass, ErrorsNumberedInFileOrderWithTheLineAsRead)
{
    // Lines end in CRLF here, and neither character may show up in the quoted lines. The first
    // observation has label 1, X = 0 and Y = 2; the third has X = 9, above Kx = 3.
    const Read r = read_both(in_txt(join({"/", "3 4", "/", "No A B", "/", "  1\t0 2 extra", "2 1 1", "3,9,1  x y",
                                          "4 3 4", "/"},
                                         "\r\n")));
    EXPECT_EQ(r.codes.errors, 2);
    // Unlike in a refusal message, the tab and the extra fields are kept in the report. The
    // correct line between the two wrong ones does not use up a number.
    EXPECT_EQ(r.report.lines(),
              (std::vector<std::string>{"Input Data File = in.txt", "", "Data error.1", "             <  1\t0 2 extra>",
                                        "Data error.2", "             <3,9,1  x y>"}));
    // wrong observations are stored all the same
    EXPECT_THAT(r.codes.X, ElementsAre(0, 1, 9, 3));
    EXPECT_THAT(r.codes.Y, ElementsAre(2, 1, 1, 4));
}

TEST(ReadPass, DataErrorLineKeepsJapaneseText)
{
    const Read r = read_both(in_txt(data_file("2 2", {"1 1 2", "\x90\x67\x81\x40" "3\x81\x40" "1", "2 2 1"})));
    // Two opening lines and two for the one error, whose X = 3 exceeds Kx = 2. It must stop the
    // test on failure, since the next check indexes the fourth line.
    ASSERT_EQ(r.report.lines().size(), 4u);
    EXPECT_EQ(r.report.lines()[3], "             <身\u30003\u30001>");
}

struct ChangeCase {
    const char* name;
    // The bytes that read_pass gets, in place of those the header was made from.
    std::string now;
    const char* says;
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class FileChanged : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(FileChanged, ReadingPassRefuses)
{
    // The header describes the file before the change. The reading pass then gets other bytes
    // under the same name, as if the file had been edited between the passes.
    const auto h = polychoric::count_pass(in_txt(data_file("3 2", {"1 1 2", "2 2 1", "3 3 2"})));
    polychoric::ReportWriter report;
    try {
        polychoric::read_pass(in_txt(GetParam().now), h, report);
        ADD_FAILURE() << "no InputError";
    } catch (const InputError& e) {
        // No colon is included, because some cases are refused with a line number and others
        // without.
        EXPECT_THAT(e.what(), StartsWith("in.txt"));
        EXPECT_THAT(e.what(), HasSubstr(GetParam().says));
    }
}

// The reading pass checks more than the counts: it compares the names, judges the categories
// again, as in now_unfit where X is 1 throughout, and reports layout faults with their line. A
// fourth observation is refused when it goes beyond the three in the header, while a shortage is
// known just at the end of the data.
INSTANTIATE_TEST_SUITE_P(
    Table, FileChanged,
    ::testing::Values(
        ChangeCase{"more_observations", data_file("3 2", {"1 1 2", "2 2 1", "3 3 2", "4 1 1"}),
                   "changed after it was first read (now more than 3 observations)"},
        ChangeCase{"fewer_observations", data_file("3 2", {"1 1 2", "2 3 1"}), "now 2 observations, first 3"},
        ChangeCase{"other_counts", data_file("3 3", {"1 1 2", "2 2 1", "3 3 3"}), "now Kx = 3, Ky = 3"},
        ChangeCase{"other_names", data_file("3 2", {"1 1 2", "2 2 1", "3 3 2"}, "No A C"), "names"},
        ChangeCase{"now_unfit", data_file("3 2", {"1 1 2", "2 1 1", "3 1 2"}), "same code of X"},
        ChangeCase{"now_broken", data_file("3 2", {"1 1 2", "2 2"}), "in.txt:7: "},
        ChangeCase{"now_empty", "", "found none"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- robustness

TEST(DataFile, DamagedFilesFailOnlyWithInputError)
{
    // Bytes of a valid file flipped, dropped and repeated at random: either
    // both passes read it or an InputError says why, and nothing else happens.
    const std::string base = "\xEF\xBB\xBF" + data_file("3 2", {"1 1 2", "2 2 1", "  3,3\t2 x"});
    // The seed is fixed, and the standard defines this generator's output exactly. Taking
    // remainders instead of using library distributions, whose results may vary between
    // implementations, gives the same edits everywhere.
    std::mt19937 gen(2024);
    // Characters with a meaning to the reader: marker, line ends, separators, digits, sign, NUL,
    // and bytes that can begin or break a multi-byte character.
    const char bytes[] = {'/', '\n', '\r', ' ', ',', '1', '3', '-', '\0', '\x81', '\xFF', '\xE3'};
    for (int round = 0; round < 300; ++round) {
        // Every third round drops the 3-byte mark, so the text is also read without a declared
        // encoding.
        std::string text = round % 3 == 0 ? base.substr(3) : base;
        const int edits = 1 + static_cast<int>(gen() % 4);
        // An earlier erase can leave nothing, and the remainder by a size of zero below would be
        // undefined.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const std::size_t at = gen() % text.size();
            switch (gen() % 3) {
            case 0:
                text[at] = bytes[gen() % sizeof bytes];
                break;
            case 1:
                // Erasing up to 3 bytes near the end is fine, as erase stops at the end of the
                // string.
                text.erase(at, 1 + gen() % 3);
                break;
            default:
                // Repeats 0 to 7 bytes in place. substr returns a copy, so inserting into the same
                // string does not disturb the source.
                text.insert(at, text.substr(at, gen() % 8));
            }
        }
        try {
            // A different exception is not caught below and fails the test, while a file that is
            // still readable simply passes.
            read_both(in_txt(text));
        } catch (const InputError&) {
        }
    }
}

// The rule both readers judge a variable's categories by (count[k] for 1..K).
TEST(CheckCategories, Findings)
{
    struct Case {
        // Element 0 is not a category, so K is the size less one.
        std::vector<std::int64_t> count;
        std::vector<int> observed;
        std::string missing_end;
        std::vector<int> empty_inside;
    };
    // In {0, 5, 0, 0, 3}, K is 4: codes 1 and 4 occur, both ends are present, and 2 and 3 are
    // empty inside. In {0, 0, 4, 0, 0} code 2 alone occurs, so both ends are missing and 3 is the
    // empty inner one. The last row has no observation at all.
    const Case cases[] = {
        {{0, 5, 1, 3}, {1, 2, 3}, "", {}}, {{0, 5, 0, 0, 3}, {1, 4}, "", {2, 3}}, {{0, 0, 2, 3}, {2, 3}, "1", {}},
        {{0, 2, 3, 0}, {1, 2}, "3", {}},   {{0, 0, 4, 0, 0}, {2}, "1 or 4", {3}},  // one code: the readers say that
                                                                                   // first
        {{0, 0, 0}, {}, "1 or 2", {}},
    };
    for (const Case& c : cases) {
        const polychoric::CategoryCheck check = polychoric::check_categories(c.count);
        EXPECT_EQ(check.observed, c.observed);
        EXPECT_EQ(check.missing_end, c.missing_end);
        EXPECT_EQ(check.empty_inside, c.empty_inside);
        // One code means exactly one: a variable without any observation does not count as such.
        EXPECT_EQ(check.one_code(), c.observed.size() == 1);
    }
}

}  // namespace
