/*
 * Checks the text codec with tables of byte strings: decoding whole files to UTF-8, choosing an
 * encoding by mark, name or fallback, finding where bytes stop making sense, wording the refusal
 * or warning, and encoding back to CP932. Most suites pair a case struct with one TEST_P body, and
 * the struct's name becomes the test's name. FaultCase and expect_fault serve the NearlyUtf8,
 * CheckCp932 and FirstUndecodable suites, so a change there reaches those tables together. The
 * random tests near the end judge valid UTF-8 with the decoder itself, under fixed seeds, so a
 * failing round can be repeated.
 */
#include "io/text_codec.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>

namespace {

using polychoric::io::TextEncoding;

// Names go to gtest as test names, so within a suite they must be unique and hold letters, digits
// and underscores only. A std::string built from a bare literal ends at the first NUL; cases with
// a NUL inside therefore pass the length too.
struct DecodeCase {
    const char* name;
    std::string bytes;  // a whole file, byte-order mark included
    std::string utf8;
};

// gtest finds PrintTo by the argument's namespace, so it must stay beside DecodeCase. A failure
// then shows the case's name instead of a dump of the object.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class DecodeFile : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeFile, GivesUtf8)
{
    // No encoding is passed, so the bytes alone decide: a byte-order mark if there is one,
    // otherwise CP932.
    EXPECT_EQ(polychoric::io::decode_file_bytes(GetParam().bytes), GetParam().utf8);
}

// U+FFFD written as UTF-8. How many copies an expected text holds tells how many units the decoder
// gave up before it was back in step, so the count matters as much as the character.
const std::string kFFFD = "\xEF\xBF\xBD";

// In CP932 0x81 to 0x9F and 0xE0 to 0xFC open a two-byte character, and 0xA1 to 0xDF are
// half-width katakana of one byte. 0x80, 0xA0 and 0xFD to 0xFF are neither, so each gives one
// U+FFFD. Literals are split, as in "\x40" "2", because a hex escape swallows every hex digit
// after it: "\x402" would be a single escape.
INSTANTIATE_TEST_SUITE_P(
    Cp932, DecodeFile,
    ::testing::Values(
        DecodeCase{"ascii", "Kx 5\t4,3/", "Kx 5\t4,3/"},
        DecodeCase{"kanji", "\x90\x67\x92\xB7 \x91\xCC\x8F\x64", "身長 体重"},
        DecodeCase{"ideographic_space", "1\x81\x40" "2", "1\u30002"},
        DecodeCase{"halfwidth_katakana", "\xB1\xB2", "ｱｲ"},
        // CP932, unlike JIS X 0201, keeps 0x5C a backslash: Windows paths stay paths
        DecodeCase{"backslash", "C:\\a", "C:\\a"},
        DecodeCase{"nul_byte", std::string("a\0b", 3), std::string("a\0b", 3)},
        DecodeCase{"undefined_single_bytes", "\x80" "a\xA0\xFD\xFE\xFF", kFFFD + "a" + kFFFD + kFFFD + kFFFD + kFFFD},
        // a bad trail byte costs only the lead byte: the blank after it still separates
        DecodeCase{"lead_byte_then_blank", "\x81 5", kFFFD + " 5"},
        DecodeCase{"lead_byte_at_end", "5\x81", "5" + kFFFD},
        DecodeCase{"empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A malformed sequence costs one U+FFFD for each of its bytes, not one for the whole: C0 80 gives
// two, ED A0 80 three, F4 90 80 80 four, and the cut E3 80 two. In the last case E8 BA is one
// kanji and AB a half-width katakana, though the three bytes together are 身 in UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Utf8Bom, DecodeFile,
    ::testing::Values(DecodeCase{"bom_dropped", "\xEF\xBB\xBF身長 5", "身長 5"},
                      DecodeCase{"bom_only", "\xEF\xBB\xBF", ""},
                      DecodeCase{"four_byte", "\xEF\xBB\xBF\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
                      DecodeCase{"overlong_nul", "\xEF\xBB\xBF" "a\xC0\x80" "b", "a" + kFFFD + kFFFD + "b"},
                      DecodeCase{"surrogate", "\xEF\xBB\xBF\xED\xA0\x80", kFFFD + kFFFD + kFFFD},
                      DecodeCase{"above_10FFFF", "\xEF\xBB\xBF\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},
                      DecodeCase{"cut_at_end", "\xEF\xBB\xBF" "a\xE3\x80", "a" + kFFFD + kFFFD},
                      // without the mark the same bytes are CP932
                      DecodeCase{"no_bom_is_cp932", "\xE8\xBA\xAB", "霄ｫ"}),
    [](const auto& info) { return std::string(info.param.name); });

// The lengths are given by hand because half of each ASCII unit is a NUL. The pair D83D DE00 is
// 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A "\0" is kept apart from a digit that follows, since
// "\05" would be one octal escape. An odd byte left at the end gives one U+FFFD of its own.
INSTANTIATE_TEST_SUITE_P(
    Utf16, DecodeFile,
    ::testing::Values(
        DecodeCase{"le", std::string("\xFF\xFE\xAB\x8E\x77\x95 \0" "5\0", 10), "身長 5"},
        DecodeCase{"be", std::string("\xFE\xFF\x8E\xAB\x95\x77\0 \0" "5", 10), "身長 5"},
        DecodeCase{"le_surrogate_pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80"},
        DecodeCase{"be_surrogate_pair", std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6), "\xF0\x9F\x98\x80"},
        // a lone surrogate costs one unit and the text stays in step
        DecodeCase{"le_lone_high", std::string("\xFF\xFE\x3D\xD8" "A\0", 6), kFFFD + "A"},
        DecodeCase{"le_lone_low", std::string("\xFF\xFE\x00\xDE" "A\0", 6), kFFFD + "A"},
        DecodeCase{"le_high_at_end", "\xFF\xFE\x3D\xD8", kFFFD},
        DecodeCase{"le_odd_byte", std::string("\xFF\xFE" "A\0" "B", 5), "A" + kFFFD},
        DecodeCase{"le_ideographic_space", std::string("\xFF\xFE" "1\0\x00\x30" "2\0", 8), "1\u30002"}),
    [](const auto& info) { return std::string(info.param.name); });

// bom_bytes is the length of the mark found: 3 for UTF-8, 2 for UTF-16, 0 for none. The mark is
// enough by itself, so FF FE with no text after it is already UTF-16LE.
TEST(DetectEncoding, ByteOrderMarks)
{
    EXPECT_EQ(polychoric::io::detect_encoding("\xEF\xBB\xBFx").encoding, polychoric::io::TextEncoding::Utf8);
    EXPECT_EQ(polychoric::io::detect_encoding("\xEF\xBB\xBFx").bom_bytes, 3u);
    EXPECT_EQ(polychoric::io::detect_encoding("\xFF\xFE").encoding, polychoric::io::TextEncoding::Utf16LE);
    EXPECT_EQ(polychoric::io::detect_encoding("\xFE\xFF").encoding, polychoric::io::TextEncoding::Utf16BE);
    EXPECT_EQ(polychoric::io::detect_encoding("\xFE\xFF").bom_bytes, 2u);
    // a mark cut short is CP932 text
    EXPECT_EQ(polychoric::io::detect_encoding("\xEF\xBB").encoding, polychoric::io::TextEncoding::Cp932);
    // FF opens the UTF-16LE mark, but one byte is not a mark, so nothing is to be skipped.
    EXPECT_EQ(polychoric::io::detect_encoding("\xFF").bom_bytes, 0u);
    EXPECT_EQ(polychoric::io::detect_encoding("").encoding, polychoric::io::TextEncoding::Cp932);
}

// The second argument is a fallback for files without a mark, not an override. Leaving it out and
// passing nullopt give the same CP932.
TEST(DetectEncoding, ANamedEncodingServesFilesWithoutAMark)
{
    using polychoric::io::TextEncoding;
    EXPECT_EQ(polychoric::io::detect_encoding("abc", TextEncoding::Utf8).encoding, TextEncoding::Utf8);
    EXPECT_EQ(polychoric::io::detect_encoding("abc", std::nullopt).encoding, TextEncoding::Cp932);
    // a mark still decides
    EXPECT_EQ(polychoric::io::detect_encoding("\xFF\xFE" "a", TextEncoding::Utf8).encoding, TextEncoding::Utf16LE);
    // The name says CP932, yet the three bytes of the UTF-8 mark are still recognised and counted.
    EXPECT_EQ(polychoric::io::detect_encoding("\xEF\xBB\xBFx", TextEncoding::Cp932).bom_bytes, 3u);
    // Names are matched against a fixed set. An unknown name or an empty one gives nullopt rather
    // than some default, so the caller can tell a wrong name from a chosen encoding.
    EXPECT_EQ(polychoric::io::encoding_named("utf-8"), TextEncoding::Utf8);
    EXPECT_EQ(polychoric::io::encoding_named("cp932"), TextEncoding::Cp932);
    EXPECT_EQ(polychoric::io::encoding_named("latin1"), TextEncoding::Latin1);
    EXPECT_EQ(polychoric::io::encoding_named("shift-jis"), std::nullopt);
    EXPECT_EQ(polychoric::io::encoding_named(""), std::nullopt);
}

// The flag is the expected answer of looks_like_utf8, which is not the same question as whether
// the bytes are valid UTF-8.
struct Utf8Case {
    const char* name;
    std::string bytes;
    bool utf8;
};

class LooksLikeUtf8 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(LooksLikeUtf8, Bytes) { EXPECT_EQ(polychoric::io::looks_like_utf8(GetParam().bytes), GetParam().utf8); }

// Plain ASCII is valid UTF-8 but expected false here, because without a multi-byte character
// nothing speaks for UTF-8. One well-formed sequence is enough for true, as C3 A9 in "café". The
// overlong forms C0 AF and E0 80 AF would both decode to a slash if the shortest-form rule were
// not kept.
INSTANTIATE_TEST_SUITE_P(
    Table, LooksLikeUtf8,
    ::testing::Values(Utf8Case{"ascii_only", "No A B\r\n1 1 2\r\n", false},
                      Utf8Case{"japanese_utf8", "No \xE6\xBA\x80\xE8\xB6\xB3\xE5\xBA\xA6 B\r\n", true},
                      Utf8Case{"full_width_space_utf8", "1\xE3\x80\x80" "2 1\r\n", true},
                      Utf8Case{"latin_utf8", "caf\xC3\xA9", true},
                      Utf8Case{"emoji_utf8", "\xF0\x9F\x98\x80", true},
                      Utf8Case{"japanese_cp932", "\x94\xD4\x8D\x86\x81\x40\x90\x67\x92\xB7", false},
                      Utf8Case{"half_width_katakana_cp932", "\xB1\xB2\xB3", false},
                      Utf8Case{"overlong_slash", "\xC0\xAF", false},
                      Utf8Case{"overlong_three_bytes", "\xE0\x80\xAF", false},
                      Utf8Case{"surrogate", "\xED\xA0\x80", false},
                      Utf8Case{"above_10FFFF", "\xF4\x90\x80\x80", false},
                      Utf8Case{"cut_at_the_end", "ab\xE3\x80", false},
                      Utf8Case{"stray_continuation", "a\x80", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Latin-1 has a character for each of the 256 byte values, so no input gives U+FFFD, unlike the
// other decoders here.
TEST(TextDecoder, Latin1IsEveryByteItsCodePoint)
{
    polychoric::io::TextDecoder d(TextEncoding::Latin1);
    EXPECT_EQ(d.decode("Gr\xF6\xDF" "e Caf\xE9 \xA0\xFF"), "Größe Café \u00A0ÿ");
    // 0x80 becomes the two bytes C2 80 and the NUL stays one byte, hence a length of 2 going in
    // and 3 coming out.
    EXPECT_EQ(d.decode(std::string("\x80\0", 2)), std::string("\xC2\x80\0", 3));
}

// ---------------------------------------------------------------- plausibility

using polychoric::io::TextFault;
using FaultKind = TextFault::Kind;

// The place a fault is expected at. Without a kind the remaining fields are never compared, so
// cases that expect no fault leave them out.
struct FaultCase {
    const char* name;
    std::string bytes;
    std::optional<FaultKind> kind = std::nullopt;  // none: no fault expected
    // Counted from 1. CR LF, a lone CR and a lone LF each end one line.
    int line = 0;
    // Counted from 1 within its line, in bytes and not characters: the E9 of "Caf\xE9" is byte 4.
    std::size_t byte = 0;
    // The first offending byte, or the whole 16-bit unit for a fault in UTF-16 text.
    unsigned value = 0;
    // How many faults of that same kind the text holds, the first one included.
    std::size_t count = 0;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// Returns void because gtest's ASSERT macros need that. A failed ASSERT leaves only this helper,
// and the calling test goes on.
void expect_fault(const std::optional<TextFault>& f, const FaultCase& c)
{
    // From here on the fault and the expected kind are both present or both absent. An unexpected
    // fault is printed with its place.
    ASSERT_EQ(f.has_value(), c.kind.has_value()) << (f ? polychoric::io::fault_place(*f) : "no fault");
    // Both are absent, so nothing is left to compare, and the lines below would dereference empty
    // optionals.
    if (!f) {
        return;
    }
    EXPECT_EQ(f->kind, *c.kind);
    EXPECT_EQ(f->line, c.line);
    EXPECT_EQ(f->byte, c.byte);
    EXPECT_EQ(f->value, c.value);
    EXPECT_EQ(f->count, c.count);
}

// nearly_utf8 looks for a file that is UTF-8 but for a few bytes, so that it is not taken whole
// for CP932.
class NearlyUtf8 : public ::testing::TestWithParam<FaultCase> {};

TEST_P(NearlyUtf8, FindsTheStrayByte) { expect_fault(polychoric::io::nearly_utf8(GetParam().bytes), GetParam()); }

// The answer depends on the proportion of bad bytes. Five good characters against two bad bytes
// are a fault at the first bad byte with count 2; one good character against two is none. In the
// katakana word, DE B0 happens to form a valid two-byte sequence, but the four bytes around it do
// not fit, so real CP932 is left alone.
INSTANTIATE_TEST_SUITE_P(
    Table, NearlyUtf8,
    ::testing::Values(
        FaultCase{"valid_utf8", "質問一,B\n1,2\n"},
        FaultCase{"ascii", "A,B\n1,2\n"},
        FaultCase{"one_latin1_byte_on_line_3", "質問一,質問二\r\n1,2\r\nCaf\xE9,3\r\n", FaultKind::NotUtf8, 3, 4, 0xE9, 1},
        FaultCase{"lines_ended_by_cr", "質問一\r1\r\xFF", FaultKind::NotUtf8, 3, 1, 0xFF, 1},
        FaultCase{"two_bad_bytes_among_many", "質問一二三\n\xE9\xE9", FaultKind::NotUtf8, 2, 1, 0xE9, 2},
        // as many bad bytes as good characters: no longer "a few"
        FaultCase{"half_bad", "質\xE9\xE9"},
        FaultCase{"cp932_japanese", "\x94\xD4\x8D\x86\x81\x40\x90\x67\x92\xB7\n"},
        FaultCase{"cp932_half_width_katakana_word", "\xC3\xDE\xB0\xC0\x88\xEA"},  // ﾃﾞｰﾀ一
        FaultCase{"latin1", "Gr\xF6\xDF" "e Caf\xE9"}),
    [](const auto& info) { return std::string(info.param.name); });

class CheckCp932 : public ::testing::TestWithParam<FaultCase> {};

TEST_P(CheckCp932, FindsTextOfAnotherEncoding) { expect_fault(polychoric::io::check_cp932(GetParam().bytes), GetParam()); }

// For the UTF-8 bytes of 質問一, CP932 pairs E8 B3, takes AA alone, pairs E5 95 and 8F E4, takes B8
// alone and stops at 80, which is byte 11 after "A,". An undecodable code is reported by its lead
// byte, as 85 for 85 40. The milder kinds concern text that does decode but reads oddly: E4 with
// "r" makes a kanji inside "Bär". Runs of half-width katakana, and one alone in its field, are
// ordinary and give no fault.
INSTANTIATE_TEST_SUITE_P(
    Table, CheckCp932,
    ::testing::Values(
        FaultCase{"ascii", "A,B\n1,2\n"},
        FaultCase{"japanese", polychoric::io::encode_cp932("番号,身長,満足度\r\n質問一,ｱﾝｹｰﾄ\r\n")},
        FaultCase{"half_width_words_beside_kanji", polychoric::io::encode_cp932("ﾃｽﾄ用,第1ｸﾞﾙｰﾌﾟ,ｱ,ｲ")},
        FaultCase{"ideographic_space", "1\x81\x40" "2"},
        // 質問一 in UTF-8 read as CP932: 雉ｪ蝠丈ｸ and a byte CP932 has no character for
        FaultCase{"utf8_japanese", "A,\xE8\xB3\xAA\xE5\x95\x8F\xE4\xB8\x80\n", FaultKind::NotCp932, 1, 11, 0x80, 1},
        FaultCase{"lead_byte_before_a_separator", "A\nCaf\xE9,B\n", FaultKind::NotCp932, 2, 4, 0xE9, 1},
        FaultCase{"unassigned_code", "\x85\x40 \x86\x40", FaultKind::NotCp932, 1, 1, 0x85, 2},
        FaultCase{"lone_byte_80", "x\r\ny\r\n\x80", FaultKind::NotCp932, 3, 1, 0x80, 1},
        // the worst kind is told, wherever it is
        FaultCase{"user_defined_then_undecodable", "Gr\xF6\xDF" "e\n\xFF", FaultKind::NotCp932, 2, 1, 0xFF, 1},
        FaultCase{"user_defined_area", "Gr\xF6\xDF" "e", FaultKind::UserDefined, 1, 3, 0xF6, 1},
        FaultCase{"utf8_lone_katakana_between_kanji", "\xE8\xB3\xAA\xE5\x95", FaultKind::StrayKatakana, 1, 3, 0xAA, 1},
        FaultCase{"latin1_capital_as_katakana", "\xDC" "ber,\xD6l", FaultKind::StrayKatakana, 1, 1, 0xDC, 2},
        FaultCase{"latin1_small_letter_as_kanji", "B\xE4r,R\xE9ponse", FaultKind::LatinPattern, 1, 2, 0xE4, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// A byte is shown with two hex digits and a code unit with four; code_unit picks the form, which
// shows for small values such as 0x00 against 0x0000.
TEST(TextFault, PlaceForMessages)
{
    TextFault f;
    f.line = 12;
    f.byte = 3;
    f.value = 0xE9;
    EXPECT_EQ(polychoric::io::fault_place(f), "line 12, byte 3 (0xE9)");
    f.value = 0xD800;
    f.code_unit = true;
    EXPECT_EQ(polychoric::io::fault_place(f), "line 12, byte 3 (0xD800)");
}

// Where text stops decoding cleanly, in each encoding: the readers' one
// question before they decide to refuse or warn.
struct UndecodableCase {
    // The encoding is given and not guessed: first_undecodable judges the bytes as text of exactly
    // this encoding.
    TextEncoding encoding;
    FaultCase fault;
    // True where the reported value is a 16-bit unit. An odd last byte of a UTF-16 file is a byte,
    // so it stays false there.
    bool code_unit = false;
};

void PrintTo(const UndecodableCase& c, std::ostream* os) { *os << c.fault.name; }

class FirstUndecodable : public ::testing::TestWithParam<UndecodableCase> {};

TEST_P(FirstUndecodable, FindsThePlace)
{
    const UndecodableCase& c = GetParam();
    const auto f = polychoric::io::first_undecodable(c.fault.bytes, c.encoding);
    expect_fault(f, c.fault);
    // A failed ASSERT inside expect_fault does not end this test, so the fault has to be tested
    // again before it is used.
    if (f) {
        EXPECT_EQ(f->code_unit, c.code_unit);
    }
}

using UC = UndecodableCase;
using FC = FaultCase;

INSTANTIATE_TEST_SUITE_P(
    Table, FirstUndecodable,
    ::testing::Values(
        UC{TextEncoding::Utf8, FC{"utf8_clean", "質問,B\n1,2\n"}},
        UC{TextEncoding::Utf8, FC{"utf8_stray_e4", "A,B\nQ\xE4x,1\n", FaultKind::NotUtf8, 2, 2, 0xE4, 1}},
        // a NUL is told first wherever it is: it decides the refusal
        UC{TextEncoding::Utf8, FC{"utf8_nul_after_a_bad_byte", std::string("A\xE9\nB\0", 5), FaultKind::Nul, 2, 2, 0, 1}},
        UC{TextEncoding::Latin1, FC{"latin1_every_byte", "Caf\xE9\xFF\x80"}},
        UC{TextEncoding::Latin1, FC{"latin1_nuls", std::string("a\0b\0", 4), FaultKind::Nul, 1, 2, 0, 2}},
        UC{TextEncoding::Cp932, FC{"cp932_undecodable", "A\nCaf\xE9,B\n", FaultKind::NotCp932, 2, 4, 0xE9, 1}},
        // decodes (to the private use area): odd, but for the warning, not here
        UC{TextEncoding::Cp932, FC{"cp932_user_defined", "Gr\xF6\xDF" "e"}},
        UC{TextEncoding::Utf16LE,
           FC{"utf16le_lone_high_surrogate", std::string("A\0\n\0\0\xD8" "B\0", 8), FaultKind::NotUtf16, 2, 1, 0xD800, 1},
           true},
        UC{TextEncoding::Utf16BE, FC{"utf16be_lone_low_surrogate", std::string("\0A\xDC\0", 4), FaultKind::NotUtf16, 1, 3,
                                     0xDC00, 1},
           true},
        UC{TextEncoding::Utf16LE, FC{"utf16le_surrogate_pair", std::string("=\xD8\0\xDE", 4)}},  // U+1F600
        UC{TextEncoding::Utf16LE, FC{"utf16le_odd_last_byte", std::string("A\0B", 3), FaultKind::NotUtf16, 1, 3, 0x42, 1}},
        UC{TextEncoding::Utf16LE, FC{"utf16le_nul", std::string("A\0\0\0", 4), FaultKind::Nul, 1, 3, 0, 1}, true},
        UC{TextEncoding::Utf16LE,
           FC{"utf16le_lines_by_code_units", std::string("A\0\r\0\n\0\0\xD8", 8), FaultKind::NotUtf16, 2, 1, 0xD800, 1},
           true}),
    [](const auto& info) { return std::string(info.param.fault.name); });

// ASCII in UTF-16 has its NULs all on one side of the units: at odd offsets for little-endian, at
// even ones for big-endian. NULs on both sides, or one NUL among plain text, decide nothing.
TEST(LooksLikeUtf16, ByTheNulsOfAsciiText)
{
    EXPECT_EQ(polychoric::io::looks_like_utf16(std::string("A\0,\0B\0\n\0", 8)), TextEncoding::Utf16LE);
    EXPECT_EQ(polychoric::io::looks_like_utf16(std::string("\0A\0,\0B", 6)), TextEncoding::Utf16BE);
    EXPECT_EQ(polychoric::io::looks_like_utf16("A,B\n1,2\n"), std::nullopt);
    EXPECT_EQ(polychoric::io::looks_like_utf16(std::string("\0\0\0\0\0\0", 6)), std::nullopt);  // no text at all
    EXPECT_EQ(polychoric::io::looks_like_utf16(std::string("A,B\0\n1,2\n", 9)), std::nullopt);    // one stray NUL
}

// The one rule: refused where the file's mark or a guess chose the encoding,
// or for a NUL; read as U+FFFD with a warning where the user named it or it
// is the format's own.
struct FindingCase {
    const char* name;
    TextFault fault;
    TextEncoding encoding;
    // How the encoding came to be chosen. It settles both whether a fault is refused and how the
    // message gives its reason.
    polychoric::io::EncodingSource source;
    std::string bytes;  // the file, for the UTF-16 hint
    bool refused;
    // Compared whole, not by pieces, so a change of wording in the codec has to be made here too.
    std::string text;   // the whole text
};

void PrintTo(const FindingCase& c, std::ostream* os) { *os << c.name; }

class DecodingFinding : public ::testing::TestWithParam<FindingCase> {};

// decoding_finding is given a ready-made fault, so the rule and the wording are tested apart from
// the search that finds faults.
TEST_P(DecodingFinding, RefusesOrWarns)
{
    const FindingCase& c = GetParam();
    const auto f = polychoric::io::decoding_finding(c.fault, c.encoding, c.source, c.bytes);
    EXPECT_EQ(f.refused, c.refused);
    EXPECT_EQ(f.line, c.fault.line);
    EXPECT_EQ(f.text, c.text);
}

using Source = polychoric::io::EncodingSource;
// Members are filled by position: kind, line, byte, value, count. A count of 1 adds nothing to the
// message, while 3 gives "(and 2 more)" and the 40 of kNul gives "(and 39 more)".
const TextFault kLatin1Byte{FaultKind::NotUtf8, 3, 8, 0xE9, 1};
const TextFault kCp932Byte{FaultKind::NotCp932, 1, 4, 0xE9, 3};
const TextFault kNul{FaultKind::Nul, 1, 2, 0, 40};

// The same fault appears under different sources: refused for Mark and Guessed, read on with a
// warning for Named and Format. A NUL is refused even when the encoding was named. The hint about
// UTF-16 without a mark needs file bytes that look like it, and is not given when the text is
// already being read as UTF-16.
INSTANTIATE_TEST_SUITE_P(
    Table, DecodingFinding,
    ::testing::Values(
        FindingCase{"mark", kLatin1Byte, TextEncoding::Utf8, Source::Mark, "", true,
                    "expected UTF-8 text, as the file's byte-order mark says, found a byte that is not UTF-8 at line 3, "
                    "byte 8 (0xE9)"},
        FindingCase{"guessed", kCp932Byte, TextEncoding::Cp932, Source::Guessed, "", true,
                    "expected CP932 (Shift-JIS) text, as the file is not UTF-8, found a byte that CP932 (Shift-JIS) "
                    "cannot decode at line 1, byte 4 (0xE9) (and 2 more)"},
        FindingCase{"named", kLatin1Byte, TextEncoding::Utf8, Source::Named, "", false,
                    "a byte that is not UTF-8 at line 3, byte 8 (0xE9), read as U+FFFD"},
        FindingCase{"format", kCp932Byte, TextEncoding::Cp932, Source::Format, "", false,
                    "a byte that CP932 (Shift-JIS) cannot decode at line 1, byte 4 (0xE9) (and 2 more), read as U+FFFD"},
        FindingCase{"nul_of_utf16_without_a_mark", kNul, TextEncoding::Cp932, Source::Named,
                    std::string("n\0a\0m\0e\0", 8), true,
                    "expected text, found a NUL byte at line 1, byte 2 (0x00) (and 39 more), which no text holds: the "
                    "file looks like UTF-16LE without a byte-order mark; save it as UTF-8, or as UTF-16 with its "
                    "byte-order mark"},
        FindingCase{"nul_in_utf16", TextFault{FaultKind::Nul, 2, 5, 0, 1, true}, TextEncoding::Utf16BE, Source::Mark,
                    std::string("\0A\0\0", 4), true,
                    "expected text, found a NUL character (U+0000) at line 2, byte 5 (0x0000), which no text holds"},
        FindingCase{"lone_surrogate", TextFault{FaultKind::NotUtf16, 1, 3, 0xD800, 1, true}, TextEncoding::Utf16LE,
                    Source::Mark, "", true,
                    "expected UTF-16LE text, as the file's byte-order mark says, found a UTF-16 surrogate without its "
                    "other half at line 1, byte 3 (0xD800)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The result is a warning text, and an empty string means there is nothing to warn of: no mark, no
// name, or both saying the same.
TEST(MarkOverrides, SaysWhenTheNamedEncodingIsNotUsed)
{
    using polychoric::io::mark_overrides;
    EXPECT_EQ(mark_overrides("\xEF\xBB\xBF" "A", TextEncoding::Cp932),
              "--encoding cp932 is not used: the file begins with a UTF-8 byte-order mark, which decides how it is read");
    EXPECT_EQ(mark_overrides("\xFF\xFE" "A", TextEncoding::Utf8),
              "--encoding utf-8 is not used: the file begins with a UTF-16LE byte-order mark, which decides how it is "
              "read");
    EXPECT_EQ(mark_overrides("\xEF\xBB\xBF" "A", TextEncoding::Utf8), "");  // they agree
    EXPECT_EQ(mark_overrides("A", TextEncoding::Latin1), "");                // no mark
    EXPECT_EQ(mark_overrides("\xEF\xBB\xBF" "A", std::nullopt), "");        // nothing named
}

// What the report's Shift-JIS cannot hold, and where in a line of the file's
// own encoding a character stands.
TEST(FirstNotInCp932, TheCharacterAndItsPlace)
{
    // The offset counts bytes of the UTF-8 text from 0, unlike the fault places above: é follows
    // the three bytes of "Caf", so it is at 3.
    struct Case {
        std::string utf8;
        std::optional<std::size_t> at;
        char32_t code_point;
    };
    const Case cases[] = {
        {"満足度 ｱﾝｹｰﾄ ①", std::nullopt, 0},
        {"Caf\xC3\xA9", 3, 0xE9},
        {"a\xF0\x9F\x98\x80", 1, 0x1F600},
        {"q\xEF\xBF\xBD", std::nullopt, 0},  // U+FFFD stands for bytes told about already
        {"", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        const auto u = polychoric::io::first_not_in_cp932(c.utf8);
        // Ends the whole test on a mismatch, so below it both optionals agree.
        ASSERT_EQ(u.has_value(), c.at.has_value()) << c.utf8;
        if (u) {
            EXPECT_EQ(u->at, *c.at) << c.utf8;
            EXPECT_EQ(u->code_point, c.code_point) << c.utf8;
        }
    }
    // Padded to at least four hex digits, longer when the code point needs it.
    EXPECT_EQ(polychoric::io::code_point_text(0xE9), "U+00E9");
    EXPECT_EQ(polychoric::io::code_point_text(0x1F600), "U+1F600");
    const std::string text = "No Caf\xC3\xA9 \xF0\x9F\x98\x80";  // "No Café 😀"
    EXPECT_EQ(polychoric::io::encoded_size(text, TextEncoding::Utf8), text.size());
    // Up to the emoji there are 8 characters of one unit, 16 bytes, and the emoji takes a
    // surrogate pair of 4 bytes: 20 in all, without a mark.
    EXPECT_EQ(polychoric::io::encoded_size(text, TextEncoding::Utf16LE), 2u * 8 + 4);
    EXPECT_EQ(polychoric::io::encoded_size("No Caf\xC3\xA9", TextEncoding::Latin1), 7u);
    EXPECT_EQ(polychoric::io::encoded_size("満足", TextEncoding::Cp932), 4u);
}

// One decoder serves all three calls, which is what would let a kept lead byte show.
TEST(TextDecoder, PiecesAreIndependent)
{
    // A character cut at the end of one piece must not leak into the next.
    polychoric::io::TextDecoder decoder(polychoric::io::TextEncoding::Cp932);
    EXPECT_EQ(decoder.decode("a\x90"), "a" + kFFFD);
    // Had 0x90 been remembered from the call before, this byte would complete 身 instead of being a
    // "g".
    EXPECT_EQ(decoder.decode("\x67"), "g");
    EXPECT_EQ(decoder.decode("\x90\x67"), "身");
}

struct EncodeCase {
    const char* name;
    std::string utf8;
    std::string cp932;
};

void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }

class EncodeCp932 : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeCp932, Bytes) { EXPECT_EQ(polychoric::io::encode_cp932(GetParam().utf8), GetParam().cp932); }

// Malformed input gives one "?" for each bad byte, while a well-formed character gives one "?"
// however long it is. In "a\xFF\xC3" "b\xE3\x80" that makes two before the "b" and two after it,
// but the four bytes of the emoji become a single "?".
INSTANTIATE_TEST_SUITE_P(
    Table, EncodeCp932,
    ::testing::Values(EncodeCase{"ascii", "Kx = 4\r\n", "Kx = 4\r\n"},
                      EncodeCase{"kanji", "満足度, 身長", "\x96\x9E\x91\xAB\x93\x78, \x90\x67\x92\xB7"},
                      EncodeCase{"katakana_path", "C:\\データ\\a.txt", "C:\\\x83\x66\x81\x5B\x83\x5E\\a.txt"},
                      EncodeCase{"ideographic_space", "1\u30002", "1\x81\x40" "2"},
                      // one "?" for each character CP932 has no code for, whatever its length
                      EncodeCase{"emoji", "a\xF0\x9F\x98\x80" "b", "a?b"},
                      EncodeCase{"replacement_char", "<\xEF\xBF\xBD>", "<?>"},
                      EncodeCase{"latin_accent", "caf\xC3\xA9", "caf?"},
                      EncodeCase{"invalid_utf8", "a\xFF\xC3" "b\xE3\x80", "a??b??"},
                      EncodeCase{"empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Works without naming an encoding because encode_cp932 writes no mark and decode_file_bytes reads
// unmarked bytes as CP932.
TEST(EncodeCp932, RoundTripsJapanese)
{
    const std::string text = "番号\u3000満足度　年齢層 ｱｲｳ ①";
    EXPECT_EQ(polychoric::io::decode_file_bytes(polychoric::io::encode_cp932(text)), text);
}

// Shares its name with the codec's own function, which the tests call by its full name. This one
// asks the decoder: the mark put in front selects UTF-8 and is dropped again, and a malformed byte
// would come back as U+FFFD and break the equality.
bool is_valid_utf8(const std::string& s)
{
    // Whatever comes out of a decoder must come back unchanged as UTF-8.
    return polychoric::io::decode_file_bytes("\xEF\xBB\xBF" + s) == s;
}

TEST(Decode, ArbitraryBytesGiveValidUtf8)
{
    // What a fuzzer does at length, in brief: random bytes under every mark,
    // biased towards the lead and surrogate bytes where the decoders branch.
    std::mt19937 gen(12345);
    // Edges of the byte classes: 81, 9F, E0 and FC bound the CP932 lead bytes, D8 and DC begin the
    // two halves of a surrogate pair, and C0, ED and F4 lead the overlong, surrogate and
    // out-of-range UTF-8 forms.
    const unsigned char interesting[] = {0x00, 0x0A, 0x0D, 0x20, 0x2F, 0x40, 0x7F, 0x80, 0x81, 0x9F, 0xA0,
                                         0xBF, 0xC0, 0xD8, 0xDC, 0xDF, 0xE0, 0xE3, 0xED, 0xF0, 0xF4, 0xFC, 0xFF};
    const std::string marks[] = {"", "\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"};
    for (int round = 0; round < 400; ++round) {
        // Goes through the marks in turn, so each of the four gets 100 of the 400 rounds.
        std::string bytes = marks[round % 4];
        // From 0 to 39 bytes, so empty texts and units cut in half under a UTF-16 mark occur too.
        const int length = static_cast<int>(gen() % 40);
        for (int i = 0; i < length; ++i) {
            bytes += static_cast<char>(gen() % 2 ? interesting[gen() % sizeof interesting] : gen() % 256);
        }
        const std::string text = polychoric::io::decode_file_bytes(bytes);
        ASSERT_TRUE(is_valid_utf8(text)) << "round " << round;
        // The results are dropped. The calls check that the encoder copes both with valid UTF-8
        // and with the raw random bytes.
        polychoric::io::encode_cp932(text);
        polychoric::io::encode_cp932(bytes);
    }
}

TEST(IsValidUtf8, Cases)
{
    EXPECT_TRUE(polychoric::io::is_valid_utf8(""));
    // A NUL is valid UTF-8. Refusing it is a separate decision, made where faults are looked for.
    EXPECT_TRUE(polychoric::io::is_valid_utf8(std::string("a\0b", 3)));
    EXPECT_TRUE(polychoric::io::is_valid_utf8("身長,体重\xF0\x9F\x98\x80"));
    EXPECT_TRUE(polychoric::io::is_valid_utf8("\xEF\xBB\xBF" "A1"));  // the mark is a valid character
    EXPECT_FALSE(polychoric::io::is_valid_utf8("\x90\x67\x92\xB7"));   // CP932 for 身長
    EXPECT_FALSE(polychoric::io::is_valid_utf8("\xC0\x80"));             // overlong NUL
    EXPECT_FALSE(polychoric::io::is_valid_utf8("\xED\xA0\x80"));         // surrogate
    EXPECT_FALSE(polychoric::io::is_valid_utf8("\xF4\x90\x80\x80"));     // above U+10FFFF
    EXPECT_FALSE(polychoric::io::is_valid_utf8("a\xE3\x80"));            // cut at the end
    EXPECT_FALSE(polychoric::io::is_valid_utf8("\xBF"));                  // lone continuation byte
}

TEST(IsValidUtf8, AgreesWithTheDecoder)
{
    // Valid exactly when decoding as UTF-8 changes nothing.
    std::mt19937 gen(54321);
    // Chosen around the limits on second bytes: E0 needs at least A0, ED at most 9F, F0 at least
    // 90 and F4 at most 8F. C1 and F5 lie just outside the lead bytes that UTF-8 allows.
    const unsigned char interesting[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC1,
                                         0xC2, 0xDF, 0xE0, 0xE3, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
    for (int round = 0; round < 2000; ++round) {
        std::string bytes;
        const int length = static_cast<int>(gen() % 12);
        for (int i = 0; i < length; ++i) {
            bytes += static_cast<char>(interesting[gen() % sizeof interesting]);
        }
        // Compares the codec's direct check with the local one that goes through the decoder. The
        // two must not drift apart.
        ASSERT_EQ(polychoric::io::is_valid_utf8(bytes), is_valid_utf8(bytes)) << "round " << round;
    }
}

}  // namespace
