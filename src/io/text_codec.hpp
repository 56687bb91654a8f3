// Text encodings of the files the tool reads and writes. Everything inside the
// tool is UTF-8; data files arrive in CP932 (Shift-JIS as Windows has it) unless
// a byte-order mark says otherwise, and the report leaves in CP932.
//
// Nothing here fails on bad bytes: a data file may be anything a user picks, so
// every byte sequence that cannot be decoded becomes U+FFFD and decoding goes on.
// Whether the result is believable is a separate question (first_undecodable,
// nearly_utf8, check_cp932), which the readers ask and answer by one rule
// (decoding_finding), so that a file in another encoding is never turned into
// plausible-looking nonsense without a word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace polychoric::io {

// Latin1 is ISO-8859-1: every byte is the code point of its value.
enum class TextEncoding { Cp932, Utf8, Utf16LE, Utf16BE, Latin1 };

struct EncodingMark {
    TextEncoding encoding;
    std::size_t bom_bytes;  // length of the byte-order mark at the start, 0 without one
};

// EF BB BF: UTF-8, FF FE: UTF-16LE, FE FF: UTF-16BE; anything else is CP932.
EncodingMark detect_encoding(std::string_view bytes);

// A file without a byte-order mark is CP932 unless the user names the
// encoding: the mark, when there is one, still decides.
EncodingMark detect_encoding(std::string_view bytes, std::optional<TextEncoding> named);

// Bytes that are well-formed UTF-8 (no overlong forms, no surrogates, nothing
// above U+10FFFF) and hold at least one multibyte character: what a Linux
// editor or R writes. Japanese text in CP932 practically never passes, since
// its lead bytes 81-9F and E0-FC are followed by trail bytes 40-FC, most of
// them outside UTF-8's continuation range 80-BF. Plain ASCII is not counted:
// it reads the same either way.
bool looks_like_utf8(std::string_view bytes);

// "cp932", "utf-8" or "latin1" (the names the command line takes) to an encoding.
std::optional<TextEncoding> encoding_named(std::string_view name);

// The name messages and outputs give an encoding: "CP932", "UTF-8", "UTF-16LE",
// "UTF-16BE", "Latin-1".
const char* encoding_label(TextEncoding encoding);

// A place where a text does not read as the encoding it was taken to be in.
struct TextFault {
    enum class Kind {
        NotUtf8,         // a byte that is no part of a well-formed UTF-8 character
        NotCp932,        // a byte (sequence) CP932 has no character for
        UserDefined,     // a CP932 code of the user-defined area (F040-F9FC): no standard character
        StrayKatakana,   // a lone half-width katakana against a letter: UTF-8 or Latin-1 read as CP932
        LatinPattern,    // letter, high byte, letter: an accented Latin-1 letter read as a CP932 kanji
        NotUtf16,        // a UTF-16 surrogate without its other half, or an odd byte at the end
        Nul,             // a NUL (byte, or UTF-16 code unit), which no text holds
    };
    Kind kind = Kind::NotUtf8;
    int line = 0;              // 1-based; lines end in LF, CR LF or CR
    std::size_t byte = 0;      // 1-based position of the first byte concerned within its line
    std::uint32_t value = 0;   // that byte, or for UTF-16 the code unit
    std::size_t count = 0;     // places of this kind in the whole text
    bool code_unit = false;    // value is a UTF-16 code unit (four hex digits)
};

// "line 3, byte 7 (0xE9)"; "line 1, byte 5 (0xD800)" for a UTF-16 code unit.
std::string fault_place(const TextFault& fault);

// The first place where bytes (the text after any byte-order mark) do not
// decode cleanly as encoding, with the number of such places: a byte that is
// not UTF-8, a lone UTF-16 surrogate (or an odd byte at the end), a byte CP932
// has no character for, and in every encoding a NUL. Nothing when the bytes
// decode cleanly. Lines are counted as the encoding has them (UTF-16: by code
// units), bytes from the start of each line.
std::optional<TextFault> first_undecodable(std::string_view bytes, TextEncoding encoding);

// Bytes with NULs in every other place, as ASCII-heavy text in UTF-16 has
// them: the byte order they would be in (UTF-16LE when the NULs come second);
// nothing when they do not look like UTF-16.
std::optional<TextEncoding> looks_like_utf16(std::string_view bytes);

// Where the encoding a file is read in came from; what becomes of bytes that
// do not decode (see decoding_finding) depends on it.
enum class EncodingSource {
    Mark,     // its byte-order mark
    Named,    // the user (--encoding)
    Format,   // the format's own encoding (polychoric-cli's data file: Shift-JIS)
    Guessed,  // chosen from the bytes (polychoric-matrix: UTF-8 when they are, else CP932)
};

// The one rule of both programs for text that does not decode cleanly. A NUL
// is refused whatever the source: no text holds one, and a file full of them
// is UTF-16 without its mark (the text says so). Other undecodable bytes are
// refused when the file's mark or a guess chose the encoding (the file is not
// what it claims or seemed to be), and read as U+FFFD with a warning when the
// user named the encoding or it is the format's own. text names the place and
// what is there, in words for a message; the caller adds its advice.
struct DecodingFinding {
    bool refused = false;
    int line = 0;
    std::string text;
};
DecodingFinding decoding_finding(const TextFault& fault, TextEncoding encoding, EncodingSource source,
                                 std::string_view bytes);

// A byte-order mark decides over the encoding the user named. When they
// differ (a UTF-8 mark and --encoding utf-8 agree), the warning that says the
// option is not used; empty when they agree or one is missing.
std::string mark_overrides(std::string_view bytes, std::optional<TextEncoding> named);

// The first character of UTF-8 text that CP932 has no code for (U+FFFD,
// which stands for bytes already reported, aside): its byte offset in text
// and its code point; nothing when CP932 holds it all.
struct Unencodable {
    std::size_t at = 0;
    char32_t code_point = 0;
};
std::optional<Unencodable> first_not_in_cp932(std::string_view utf8);

// "U+00E9".
std::string code_point_text(char32_t c);

// Bytes the UTF-8 text takes in encoding (for positions in a file's line).
std::size_t encoded_size(std::string_view utf8, TextEncoding encoding);

// Bytes that are UTF-8 but for a few bytes: at least twice as many well-formed
// multibyte characters as bad bytes. That is a UTF-8 file with a stray byte of
// another encoding (a Latin-1 "é" pasted in), not a CP932 file, whose bytes
// rarely form UTF-8 at all. The first bad byte, with the number of bad bytes;
// nothing for valid UTF-8 or for bytes that are not mostly UTF-8.
std::optional<TextFault> nearly_utf8(std::string_view bytes);

// Whether bytes (without a byte-order mark) read as CP932 make sense. Nothing
// when they do; else the first place that does not, the worst kind first: a
// byte CP932 cannot decode (NotCp932), then the signs of text in another
// encoding taken for CP932 (UserDefined, StrayKatakana, LatinPattern). Genuine
// Japanese text gives none of them: half-width katakana come in words, and
// the user-defined area holds no standard character.
std::optional<TextFault> check_cp932(std::string_view bytes);

// Decodes pieces of text (one line at a time, say) of one encoding to UTF-8.
// Holds its own conversion handle: one decoder per thread, never shared.
class TextDecoder {
public:
    explicit TextDecoder(TextEncoding encoding);
    ~TextDecoder();
    TextDecoder(TextDecoder&&) noexcept;
    TextDecoder& operator=(TextDecoder&&) noexcept;
    TextDecoder(const TextDecoder&) = delete;
    TextDecoder& operator=(const TextDecoder&) = delete;

    TextEncoding encoding() const { return encoding_; }

    // Valid UTF-8 whatever the input. Each piece is decoded on its own: a
    // multibyte character cut at the end of a piece becomes U+FFFD.
    std::string decode(std::string_view bytes);

private:
    struct Iconv;
    TextEncoding encoding_;
    std::unique_ptr<Iconv> iconv_;  // only for CP932
};

// True when bytes are well-formed UTF-8 (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF). Plain ASCII is. Readers that take
// UTF-8 without a byte-order mark use it to tell UTF-8 from CP932: CP932 text
// with any Japanese in it is almost never valid UTF-8.
bool is_valid_utf8(std::string_view bytes);

// A whole file's bytes to UTF-8, by detect_encoding; the byte-order mark is dropped.
std::string decode_file_bytes(std::string_view bytes);

// UTF-8 to CP932. A character CP932 cannot hold (an emoji, U+FFFD, most of
// Unicode outside Japanese) becomes "?", as does each byte of invalid UTF-8:
// the report must always be written, so nothing here fails.
std::string encode_cp932(std::string_view utf8);

// Text from a file or a path made fit for a one-line message: control
// characters would break the line (or, a NUL, end it early) and become "?";
// a tab becomes a space.
std::string printable(std::string_view text);

// Text in quotes for a message, cut after kMaxQuotedChars characters (a
// whole 4 KB line would bury the message), control characters as printable().
inline constexpr std::size_t kMaxQuotedChars = 80;
std::string quoted(std::string_view text);

}  // namespace polychoric::io
