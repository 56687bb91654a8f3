/*
 * Converts text between UTF-8 and the encodings a file may arrive in, and finds the places where
 * bytes do not fit an encoding. UTF-8, UTF-16 and Latin-1 are decoded by hand, while CP932 goes
 * through iconv in both directions, with convert() substituting a replacement wherever iconv
 * stops. Decoding itself reports nothing: the scans run separately over the same bytes and return
 * a TextFault with the first place and a count, which decoding_finding() turns into a refusal or a
 * warning. The scans take the text after any byte-order mark, so a caller runs detect_encoding()
 * first and cuts off bom_bytes. The handles are the only state kept between calls, and convert()
 * resets its handle before each use.
 */
#include "io/text_codec.hpp"

#include <algorithm>
#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <vector>
#include <stdexcept>

namespace polychoric::io {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// iconv_open() reports failure with (iconv_t)-1, not with null. The cast keeps this from being
// constexpr.
const iconv_t kNoIconv = reinterpret_cast<iconv_t>(static_cast<std::intptr_t>(-1));

// Length of the well-formed UTF-8 sequence at p (RFC 3629: no overlongs, no
// surrogates, nothing above U+10FFFF), or 0 when the bytes there are not one.
std::size_t utf8_sequence_length(const unsigned char* p, std::size_t left)
{
    // The caller must have at least one byte left, since p[0] is read before left is looked at.
    const unsigned char b = p[0];
    std::size_t n = 0;
    // Bounds for the second byte only. Four lead bytes narrow them below; the later bytes of a
    // sequence may always be anything in 80-BF.
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b < 0x80) {
        return 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
        // C0 and C1 are left out because they could only begin overlong forms of ASCII.
        n = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        if (b == 0xE0) {
            // E0 followed by less than A0 would be an overlong form of a code point below U+0800.
            lo = 0xA0;
        } else if (b == 0xED) {
            // ED followed by A0 or more would encode a surrogate, D800-DFFF.
            hi = 0x9F;
        }
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        if (b == 0xF0) {
            // F0 followed by less than 90 would be an overlong form of a code point below U+10000.
            lo = 0x90;
        } else if (b == 0xF4) {
            // F4 followed by 90 or more would lie above U+10FFFF.
            hi = 0x8F;
        }
    } else {
        return 0;
    }
    // The length is tested first, so that p[1] and the bytes read in the loop below are known to
    // lie within the input.
    if (left < n || p[1] < lo || p[1] > hi) {
        return 0;
    }
    for (std::size_t i = 2; i < n; ++i) {
        if (p[i] < 0x80 || p[i] > 0xBF) {
            return 0;
        }
    }
    return n;
}

// Checks nothing about c: surrogates and values above U+10FFFF would be written out as ill-formed
// bytes, so callers must keep them away. E9 takes the two-byte branch and gives C3 A9.
void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Done by hand rather than by iconv: glibc's UTF-8 decoder lets code points
// above U+10FFFF through, and its error position says nothing about how many
// bytes the bad sequence has.
std::string validate_utf8(std::string_view in)
{
    // Each bad byte costs one U+FFFD and the scan resumes at the very next byte. A three-byte
    // character cut to E3 81 therefore gives two of them: E3 lacks its third byte, and 81 cannot
    // begin a character.
    std::string out;
    out.reserve(in.size());
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    std::size_t left = in.size();
    while (left > 0) {
        const std::size_t n = utf8_sequence_length(p, left);
        if (n == 0) {
            out += kReplacement;
            ++p;
            --left;
        } else {
            out.append(reinterpret_cast<const char*>(p), n);
            p += n;
            left -= n;
        }
    }
    return out;
}

// By hand for the same reason: a lone surrogate must cost one code unit, not
// the one byte iconv would let us skip, or the rest of the text goes out of step.
std::string decode_utf16(std::string_view in, bool big_endian)
{
    std::string out;
    // Japanese text grows by half, from two bytes a character to three in UTF-8. This is only a
    // hint, and the string grows further if it must.
    out.reserve(in.size() + in.size() / 2);
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    const std::size_t units = in.size() / 2;
    auto unit = [&](std::size_t i) -> char32_t {
        const char32_t a = p[2 * i];
        const char32_t b = p[2 * i + 1];
        return big_endian ? (a << 8 | b) : (b << 8 | a);
    };
    for (std::size_t i = 0; i < units; ++i) {
        const char32_t u = unit(i);
        // A high surrogate counts only together with the low one after it. D83D DE00 gives 0x10000
        // + (0x3D << 10) + 0x200 = U+1F600. If the next unit is not a low surrogate, it is left
        // for the next turn of the loop, so a lone half does not swallow its neighbour.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            const char32_t v = unit(i + 1);
            if (v >= 0xDC00 && v <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
                ++i;
                continue;
            }
        }
        if (u >= 0xD800 && u <= 0xDFFF) {
            out += kReplacement;
        } else {
            append_utf8(out, u);
        }
    }
    // A last byte without a partner is in no unit the loop saw, so it gets a U+FFFD of its own.
    if (in.size() % 2 != 0) {
        out += kReplacement;
    }
    return out;
}

// Converts all of in with cd, appending to out. Where iconv stops on a byte
// sequence it cannot convert, appends the replacement and steps over
// skip(position, bytes left) bytes (at least one), so every call ends.
template <class Skip>
void convert(iconv_t cd, std::string_view in, std::string& out, std::string_view replacement, Skip skip)
{
    // Returns the handle to its initial state, so that nothing from an earlier text, perhaps one
    // that ended in the middle of a character, affects this one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // iconv's prototype asks for char** but never writes through it.
    char* src = const_cast<char*>(in.data());
    std::size_t left = in.size();
    char buf[4096];
    while (left > 0) {
        char* dst = buf;
        std::size_t room = sizeof buf;
        const std::size_t r = iconv(cd, &src, &left, &dst, &room);
        // Saved at once, because the append below may allocate and change errno.
        const int err = errno;
        // iconv may have converted a good stretch before it stopped, so the output is kept
        // whatever r says, and before any replacement is added.
        out.append(buf, static_cast<std::size_t>(dst - buf));
        // E2BIG only means that buf is full, so the loop goes round with it empty. E2BIG with
        // nothing written would repeat for ever, so it is handled as a bad sequence instead.
        if (r != static_cast<std::size_t>(-1) || (err == E2BIG && dst != buf)) {
            continue;
        }
        // EILSEQ, EINVAL (a character cut off by the end of the input), or
        // anything unforeseen.
        out += replacement;
        // skip may answer 0, as utf8_sequence_length does for ill-formed bytes. That becomes one
        // byte, which keeps the loop moving and src within the input.
        std::size_t n = skip(reinterpret_cast<const unsigned char*>(src), left);
        if (n == 0 || n > left) {
            n = 1;
        }
        src += n;
        left -= n;
    }
    // A call without input lets the converter put out whatever it still holds, such as a closing
    // shift sequence.
    char* dst = buf;
    std::size_t room = sizeof buf;
    iconv(cd, nullptr, nullptr, &dst, &room);
    out.append(buf, static_cast<std::size_t>(dst - buf));
}

// Owns one iconv descriptor. A failed open throws from the constructor, so the destructor never
// closes the invalid value, and copying is forbidden because two owners would close the same
// descriptor twice.
class IconvHandle {
public:
    IconvHandle(const char* to, const char* from) : cd(iconv_open(to, from))
    {
        if (cd == kNoIconv) {
            throw std::runtime_error(std::string("iconv cannot convert from ") + from + " to " + to);
        }
    }
    ~IconvHandle() { iconv_close(cd); }
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;

    iconv_t cd;
};

std::string decode_latin1(std::string_view in)
{
    std::string out;
    out.reserve(in.size() + in.size() / 4);
    for (const char c : in) {
        // The cast to unsigned char matters where char is signed: E9 would otherwise be negative
        // and become a huge code point instead of U+00E9.
        append_utf8(out, static_cast<unsigned char>(c));
    }
    return out;
}

// The lead range and the half-width katakana range A1-DF do not overlap, so one byte of 80 or
// above is enough to choose a branch in cp932_chars(). Trail bytes do overlap ASCII letters and
// katakana, which is why a line has to be walked from its start.
bool is_cp932_lead(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
bool is_cp932_trail(unsigned char b) { return b >= 0x40 && b <= 0xFC && b != 0x7F; }
bool is_halfwidth_katakana(unsigned char b) { return b >= 0xA1 && b <= 0xDF; }
bool is_ascii_letter(unsigned char b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }

// One character of a line read as CP932, by the byte structure alone.
struct Cp932Char {
    enum class Class { Letter, Wide, Katakana, Other, Bad };
    Class cls;
    std::size_t at;   // offset in the line
    std::size_t size;
};

// Splits a line without asking whether a code is assigned; check_cp932() leaves that to iconv. A
// lead byte without a valid trail is Bad and takes one byte only: in 81 2C the comma is still read
// as a character of its own, since 2C is below 40.
std::vector<Cp932Char> cp932_chars(std::string_view line)
{
    std::vector<Cp932Char> chars;
    const auto* p = reinterpret_cast<const unsigned char*>(line.data());
    for (std::size_t i = 0; i < line.size();) {
        const unsigned char b = p[i];
        using C = Cp932Char::Class;
        if (b < 0x80) {
            chars.push_back({is_ascii_letter(b) ? C::Letter : C::Other, i, 1});
            ++i;
        } else if (is_halfwidth_katakana(b)) {
            chars.push_back({C::Katakana, i, 1});
            ++i;
        } else if (is_cp932_lead(b) && i + 1 < line.size() && is_cp932_trail(p[i + 1])) {
            chars.push_back({C::Wide, i, 2});
            i += 2;
        } else {
            chars.push_back({C::Bad, i, 1});
            ++i;
        }
    }
    return chars;
}

// Used on decoded CP932, which has no code for U+FFFD itself, so each one found stands for
// something the decoder refused.
std::size_t count_replacements(std::string_view utf8)
{
    std::size_t n = 0;
    for (std::size_t at = utf8.find(kReplacement); at != std::string_view::npos;
         at = utf8.find(kReplacement, at + kReplacement.size())) {
        ++n;
    }
    return n;
}

}  // namespace

// Defined here so that the header can hold a pointer to it without including iconv.h.
struct TextDecoder::Iconv : IconvHandle {
    using IconvHandle::IconvHandle;
};

// The mark's bytes are counted but not removed; the caller drops them with bom_bytes.
EncodingMark detect_encoding(std::string_view bytes)
{
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        return {TextEncoding::Utf8, 3};
    }
    if (bytes.starts_with("\xFF\xFE")) {
        return {TextEncoding::Utf16LE, 2};
    }
    if (bytes.starts_with("\xFE\xFF")) {
        return {TextEncoding::Utf16BE, 2};
    }
    return {TextEncoding::Cp932, 0};
}

TextDecoder::TextDecoder(TextEncoding encoding) : encoding_(encoding)
{
    // The other encodings are decoded by hand and leave iconv_ null. Throws std::runtime_error
    // when iconv does not know CP932.
    if (encoding == TextEncoding::Cp932) {
        iconv_ = std::make_unique<Iconv>("UTF-8", "CP932");
    }
}

// Defaulted here rather than in the header because unique_ptr can destroy an Iconv only where that
// type is complete.
TextDecoder::~TextDecoder() = default;
TextDecoder::TextDecoder(TextDecoder&&) noexcept = default;
TextDecoder& TextDecoder::operator=(TextDecoder&&) noexcept = default;

std::string TextDecoder::decode(std::string_view bytes)
{
    switch (encoding_) {
    case TextEncoding::Utf8:
        return validate_utf8(bytes);
    case TextEncoding::Utf16LE:
        return decode_utf16(bytes, false);
    case TextEncoding::Utf16BE:
        return decode_utf16(bytes, true);
    case TextEncoding::Latin1:
        return decode_latin1(bytes);
    case TextEncoding::Cp932:
        break;
    }
    std::string out;
    // A two-byte CP932 character usually becomes three bytes of UTF-8, hence the extra half.
    out.reserve(bytes.size() + bytes.size() / 2);
    // A bad lead byte costs only itself: the byte after it may well be the
    // start of the next character (often an ASCII separator).
    convert(iconv_->cd, bytes, out, kReplacement, [](const unsigned char*, std::size_t) { return std::size_t{1}; });
    return out;
}

// Stops at the first bad byte. Empty input is valid, and so is plain ASCII; looks_like_utf8() adds
// the demand for a byte of 80 or above.
bool is_valid_utf8(std::string_view bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t left = bytes.size();
    while (left > 0) {
        // ASCII runs are by far the most common: skip them without the call.
        if (*p < 0x80) {
            ++p;
            --left;
            continue;
        }
        const std::size_t n = utf8_sequence_length(p, left);
        if (n == 0) {
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

EncodingMark detect_encoding(std::string_view bytes, std::optional<TextEncoding> named)
{
    const EncodingMark mark = detect_encoding(bytes);
    if (mark.bom_bytes > 0 || !named) {
        return mark;
    }
    return {*named, 0};
}

bool looks_like_utf8(std::string_view bytes)
{
    return is_valid_utf8(bytes) &&
           std::any_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// The match is exact and case counts: "UTF-8" gives nothing. UTF-16 has no name here, so with
// detect_encoding() it is chosen by a byte-order mark only.
std::optional<TextEncoding> encoding_named(std::string_view name)
{
    if (name == "cp932") {
        return TextEncoding::Cp932;
    }
    if (name == "utf-8") {
        return TextEncoding::Utf8;
    }
    if (name == "latin1") {
        return TextEncoding::Latin1;
    }
    return std::nullopt;
}

const char* encoding_label(TextEncoding encoding)
{
    switch (encoding) {
    case TextEncoding::Cp932:
        return "CP932";
    case TextEncoding::Utf8:
        return "UTF-8";
    case TextEncoding::Utf16LE:
        return "UTF-16LE";
    case TextEncoding::Utf16BE:
        return "UTF-16BE";
    case TextEncoding::Latin1:
        return "Latin-1";
    }
    return "UTF-8";
}

// The value has two hex digits for a byte and four for a UTF-16 code unit. The buffer would hold
// even a full 32-bit value, "0xFFFFFFFF".
std::string fault_place(const TextFault& fault)
{
    char value[16];
    std::snprintf(value, sizeof value, fault.code_unit ? "0x%04X" : "0x%02X", static_cast<unsigned>(fault.value));
    return "line " + std::to_string(fault.line) + ", byte " + std::to_string(fault.byte) + " (" + value + ")";
}

// Goes line by line. iconv decides how much of a line is undecodable, and the byte structure from
// cp932_chars() supplies positions and the patterns of neighbouring characters. Places are
// gathered for each kind over the whole text, and only then is the worst kind chosen.
std::optional<TextFault> check_cp932(std::string_view bytes)
{
    using Kind = TextFault::Kind;
    using C = Cp932Char::Class;
    // The kinds from NotUtf8 to LatinPattern, whose enum values serve as indexes into both arrays.
    // Reordering TextFault::Kind changes which fault is reported first, and a new kind noted here
    // must fall below this bound. The NotUtf8 slot stays empty.
    constexpr std::size_t kKinds = 5;
    std::optional<TextFault> first[kKinds];
    std::size_t counts[kKinds] = {};
    const auto note = [&](Kind kind, int line, std::string_view text, std::size_t at) {
        const auto k = static_cast<std::size_t>(kind);
        if (!first[k]) {
            first[k] = TextFault{kind, line, at + 1, static_cast<unsigned char>(text[at]), 0};
        }
        ++counts[k];
    };
    // Made at the first line with a byte of 80 or above, so plain ASCII text never opens an iconv
    // handle.
    std::optional<TextDecoder> decoder;
    int line = 0;
    std::size_t start = 0;
    while (start <= bytes.size()) {
        ++line;
        // CP932 trail bytes begin at 40, so a CR or LF byte is never the second half of a
        // character and this split cannot cut one in two.
        std::size_t end = bytes.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            end = bytes.size();
        }
        const std::string_view text = bytes.substr(start, end - start);
        // Steps over CR LF as one line end. On the last line end is bytes.size(), so start goes
        // one past it and the loop stops. Text that ends in a line break gets one more, empty,
        // line, which the ASCII test skips.
        start = end + (end + 1 < bytes.size() && bytes[end] == '\r' && bytes[end + 1] == '\n' ? 2 : 1);
        if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
            continue;
        }
        if (!decoder) {
            decoder.emplace(TextEncoding::Cp932);
        }
        const std::vector<Cp932Char> chars = cp932_chars(text);
        const std::size_t replaced = count_replacements(decoder->decode(text));
        // Added for each line, although the place is looked for only until one has been found.
        counts[static_cast<std::size_t>(Kind::NotCp932)] += replaced;
        if (replaced > 0 && !first[static_cast<std::size_t>(Kind::NotCp932)]) {
            // Which character iconv refused: a byte out of the structure, or a
            // lead and trail pair of no assigned code.
            for (const Cp932Char& c : chars) {
                if (c.cls == C::Bad ||
                    (c.cls == C::Wide && count_replacements(decoder->decode(text.substr(c.at, c.size))) > 0)) {
                    first[static_cast<std::size_t>(Kind::NotCp932)] =
                        TextFault{Kind::NotCp932, line, c.at + 1, static_cast<unsigned char>(text[c.at]), 0};
                    break;
                }
            }
        }
        // Neighbours past the end of the line read as Other, so a line end never counts as a
        // letter.
        const auto cls = [&](std::size_t k) { return k < chars.size() ? chars[k].cls : C::Other; };
        for (std::size_t k = 0; k < chars.size(); ++k) {
            const Cp932Char& c = chars[k];
            const unsigned char lead = static_cast<unsigned char>(text[c.at]);
            // Tested before the Latin pattern, whose lead range takes in F0-F9 as well. Latin-1
            // "año" is 61 F1 6F: F1 6F has the shape of a pair, so it is noted as UserDefined.
            if (c.cls == C::Wide && lead >= 0xF0 && lead <= 0xF9) {
                note(Kind::UserDefined, line, text, c.at);
            } else if (c.cls == C::Katakana) {
                const C before = k > 0 ? cls(k - 1) : C::Other;
                const C after = cls(k + 1);
                // Real half-width katakana stand next to each other, so only a single one touching
                // a letter or a wide character is suspect. Latin-1 "Straße" holds DF between "a"
                // and "e" and is noted; the same byte between two spaces is not.
                const bool lone = before != C::Katakana && after != C::Katakana;
                const auto letter = [](C x) { return x == C::Letter || x == C::Wide; };
                if (lone && (letter(before) || letter(after))) {
                    note(Kind::StrayKatakana, line, text, c.at);
                }
            } else if (c.cls == C::Wide && lead >= 0xE0 && k > 0 && cls(k - 1) == C::Letter &&
                       is_ascii_letter(static_cast<unsigned char>(text[c.at + 1]))) {
                note(Kind::LatinPattern, line, text, c.at);
            }
        }
    }
    // Index order is the order of gravity: one undecodable byte late in the text is reported ahead
    // of many stray katakana before it.
    for (std::size_t k = 0; k < kKinds; ++k) {
        if (first[k] && counts[k] > 0) {
            first[k]->count = counts[k];
            return first[k];
        }
    }
    return std::nullopt;
}

namespace {

// The first place of one kind and how many there are, filled in as a scan
// meets them.
struct FaultTally {
    std::optional<TextFault> first;
    std::size_t count = 0;

    // The stored count stays 0 until result() fills it in, so first should not be handed out
    // directly.
    void note(TextFault::Kind kind, int line, std::size_t byte, std::uint32_t value, bool unit = false)
    {
        if (!first) {
            first = TextFault{kind, line, byte, value, 0, unit};
        }
        ++count;
    }
    std::optional<TextFault> result() const
    {
        std::optional<TextFault> f = first;
        if (f) {
            f->count = count;
        }
        return f;
    }
};

// NULs, and for UTF-8 the bytes that are not part of a character, in one pass
// over a byte encoding's lines; good, when given, counts the well-formed
// multibyte characters.
void scan_bytes(std::string_view bytes, bool utf8, FaultTally& nul, FaultTally& bad, std::size_t* good = nullptr)
{
    // Lines end as in check_cp932(): the CR of a CR LF is passed over as an ordinary byte and the
    // LF after it ends the line, so the pair counts once.
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    int line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            if (b == 0) {
                nul.note(TextFault::Kind::Nul, line, i - line_start + 1, 0);
            } else if (b == '\n' || (b == '\r' && !(i + 1 < bytes.size() && p[i + 1] == '\n'))) {
                ++line;
                line_start = i + 1;
            }
            ++i;
            continue;
        }
        // Outside UTF-8 each high byte is simply stepped over and bad stays empty; what CP932
        // cannot decode is found by check_cp932().
        const std::size_t n = utf8 ? utf8_sequence_length(p + i, bytes.size() - i) : 1;
        if (n == 0) {
            bad.note(TextFault::Kind::NotUtf8, line, i - line_start + 1, b);
            ++i;
        } else {
            i += n;
            if (good != nullptr) {
                ++*good;
            }
        }
    }
}

// Works in code units, since a byte 0A may be half of some other character. Surrogates are paired
// by the same rule as in decode_utf16(), so each fault noted here corresponds to one U+FFFD there.
void scan_utf16(std::string_view bytes, bool big_endian, FaultTally& nul, FaultTally& bad)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t units = bytes.size() / 2;
    auto unit = [&](std::size_t i) -> std::uint32_t {
        const std::uint32_t a = p[2 * i];
        const std::uint32_t b = p[2 * i + 1];
        return big_endian ? (a << 8 | b) : (b << 8 | a);
    };
    int line = 1;
    std::size_t line_start = 0;  // in code units
    for (std::size_t i = 0; i < units; ++i) {
        const std::uint32_t u = unit(i);
        // Two bytes to a unit, counted from 1: a lone surrogate that is the third unit of its line
        // is at byte 5.
        const std::size_t byte = 2 * (i - line_start) + 1;
        if (u == 0) {
            nul.note(TextFault::Kind::Nul, line, byte, 0, true);
        } else if (u == '\n' || (u == '\r' && !(i + 1 < units && unit(i + 1) == '\n'))) {
            ++line;
            line_start = i + 1;
        } else if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            bad.note(TextFault::Kind::NotUtf16, line, byte, u, true);
        }
    }
    if (bytes.size() % 2 != 0) {
        // Noted without the code unit flag, which makes fault_place() print two digits and
        // what_is_there() speak of an odd byte rather than a surrogate.
        bad.note(TextFault::Kind::NotUtf16, line, 2 * (units - line_start) + 1, p[bytes.size() - 1]);
    }
}

const char* what_is_there(const TextFault& fault, TextEncoding encoding)
{
    switch (fault.kind) {
    case TextFault::Kind::Nul:
        return encoding == TextEncoding::Utf16LE || encoding == TextEncoding::Utf16BE ? "a NUL character (U+0000)"
                                                                                      : "a NUL byte";
    case TextFault::Kind::NotUtf16:
        return fault.code_unit ? "a UTF-16 surrogate without its other half"
                               : "an odd byte at the end (UTF-16 has two bytes to a code unit)";
    case TextFault::Kind::NotCp932:
        return "a byte that CP932 (Shift-JIS) cannot decode";
    default:
        return "a byte that is not UTF-8";
    }
}

// The count includes the place already named, so 3 gives " (and 2 more)" and 1 gives nothing.
std::string more_text(std::size_t count)
{
    return count > 1 ? " (and " + std::to_string(count - 1) + " more)" : std::string();
}

}  // namespace

// Latin-1 can only yield a NUL, since each of its bytes is a character.
std::optional<TextFault> first_undecodable(std::string_view bytes, TextEncoding encoding)
{
    FaultTally nul;
    FaultTally bad;
    if (encoding == TextEncoding::Utf16LE || encoding == TextEncoding::Utf16BE) {
        scan_utf16(bytes, encoding == TextEncoding::Utf16BE, nul, bad);
    } else {
        scan_bytes(bytes, encoding == TextEncoding::Utf8, nul, bad);
    }
    // A NUL anywhere wins over a bad byte that comes before it, because decoding_finding() refuses
    // a NUL whatever the source of the encoding.
    if (nul.first) {
        return nul.result();
    }
    if (encoding == TextEncoding::Cp932) {
        std::optional<TextFault> f = check_cp932(bytes);
        // check_cp932() returns NotCp932 first if it found any. Its other kinds are bytes that do
        // decode and only look suspicious, so they are no answer to this question.
        return f && f->kind == TextFault::Kind::NotCp932 ? f : std::nullopt;
    }
    return bad.result();
}

std::optional<TextFault> nearly_utf8(std::string_view bytes)
{
    FaultTally nul;
    FaultTally bad;
    std::size_t good = 0;
    scan_bytes(bytes, true, nul, bad, &good);
    const std::optional<TextFault> first = bad.result();
    // One bad byte needs at least two well-formed multibyte characters beside it. ASCII counts for
    // neither side, and NULs are gathered by the scan but not used here.
    if (!first || good < 2 * first->count) {
        return std::nullopt;
    }
    return first;
}

std::optional<TextEncoding> looks_like_utf16(std::string_view bytes)
{
    // Only the first 4096 bytes are looked at, and an odd last byte is left out.
    const std::size_t pairs = std::min<std::size_t>(bytes.size(), 4096) / 2;
    std::size_t nul_second = 0;
    std::size_t nul_first = 0;
    for (std::size_t i = 0; i < pairs; ++i) {
        const bool a = bytes[2 * i] == '\0';
        const bool b = bytes[2 * i + 1] == '\0';
        nul_second += !a && b ? 1 : 0;
        nul_first += a && !b ? 1 : 0;
    }
    // At least half of the pairs must have their NUL second and fewer than an eighth first. "a"
    // NUL "b" NUL has 2 pairs, 2 of them with the NUL second and none first, so it is UTF-16LE. A
    // run of NULs counts for neither order, since both halves of each pair are NUL.
    if (pairs >= 2 && nul_second * 2 >= pairs && nul_first * 8 < pairs) {
        return TextEncoding::Utf16LE;
    }
    if (pairs >= 2 && nul_first * 2 >= pairs && nul_second * 8 < pairs) {
        return TextEncoding::Utf16BE;
    }
    return std::nullopt;
}

DecodingFinding decoding_finding(const TextFault& fault, TextEncoding encoding, EncodingSource source,
                                 std::string_view bytes)
{
    DecodingFinding f;
    f.line = fault.line;
    const std::string found =
        std::string(what_is_there(fault, encoding)) + " at " + fault_place(fault) + more_text(fault.count);
    const std::string label =
        encoding == TextEncoding::Cp932 ? std::string("CP932 (Shift-JIS)") : std::string(encoding_label(encoding));
    // Comes before the source is considered, so even an encoding the user named does not let a NUL
    // through.
    if (fault.kind == TextFault::Kind::Nul) {
        f.refused = true;
        f.text = "expected text, found " + found + ", which no text holds";
        // The hint is given only when the text was read as something other than UTF-16: a NUL unit
        // in a file already taken for UTF-16 says nothing about a missing mark.
        if (const auto utf16 = looks_like_utf16(bytes);
            utf16 && encoding != TextEncoding::Utf16LE && encoding != TextEncoding::Utf16BE) {
            f.text += ": the file looks like " + std::string(encoding_label(*utf16)) +
                      " without a byte-order mark; save it as UTF-8, or as UTF-16 with its byte-order mark";
        }
        return f;
    }
    switch (source) {
    case EncodingSource::Mark:
        f.refused = true;
        f.text = "expected " + label + " text, as the file's byte-order mark says, found " + found;
        break;
    case EncodingSource::Guessed:
        f.refused = true;
        f.text = "expected " + label + " text, as the file is not UTF-8, found " + found;
        break;
    // Here refused stays false, so the text is a warning and reading goes on with U+FFFD in place
    // of the bad bytes.
    case EncodingSource::Named:
    case EncodingSource::Format:
        f.text = found + ", read as U+FFFD";
        break;
    }
    return f;
}

std::string mark_overrides(std::string_view bytes, std::optional<TextEncoding> named)
{
    const EncodingMark mark = detect_encoding(bytes);
    if (mark.bom_bytes == 0 || !named || *named == mark.encoding) {
        return {};
    }
    // Spelled as encoding_named() takes them, so that the message repeats what the user typed.
    const char* option = *named == TextEncoding::Cp932 ? "cp932" : *named == TextEncoding::Latin1 ? "latin1" : "utf-8";
    return std::string("--encoding ") + option + " is not used: the file begins with a " +
           encoding_label(mark.encoding) + " byte-order mark, which decides how it is read";
}

// Tries one character at a time, so that a refusal can be tied to a byte offset. The handle is
// opened at the first non-ASCII character and used again for the rest.
std::optional<Unencodable> first_not_in_cp932(std::string_view utf8)
{
    std::optional<IconvHandle> to_cp932;
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    for (std::size_t i = 0; i < utf8.size();) {
        // An ill-formed byte counts as a character of length 1. It is then reported with its own
        // value as the code point.
        const std::size_t n = std::max<std::size_t>(1, utf8_sequence_length(p + i, utf8.size() - i));
        if (p[i] >= 0x80 && utf8.substr(i, n) != kReplacement) {
            if (!to_cp932) {
                to_cp932.emplace("CP932", "UTF-8");
            }
            std::string out;
            // 01 serves as the sign of a refusal: only characters outside ASCII get here, and no
            // byte of their CP932 form is that low.
            convert(to_cp932->cd, utf8.substr(i, n), out, std::string_view("\x01", 1), utf8_sequence_length);
            if (out.find('\x01') != std::string::npos) {
                char32_t c = 0;
                if (n == 1) {
                    c = p[i];
                } else {
                    // The mask keeps the payload bits of the lead byte: 1F for two bytes, 0F for
                    // three, 07 for four. C3 A9 gives 3, then 3 << 6 | 29 = E9.
                    c = p[i] & (0x7F >> n);
                    for (std::size_t k = 1; k < n; ++k) {
                        c = c << 6 | (p[i + k] & 0x3F);
                    }
                }
                return Unencodable{i, c};
            }
        }
        i += n;
    }
    return std::nullopt;
}

std::string code_point_text(char32_t c)
{
    // Four digits are the minimum, not a limit: U+1F600 is printed with five.
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
    return text;
}

std::size_t encoded_size(std::string_view utf8, TextEncoding encoding)
{
    switch (encoding) {
    case TextEncoding::Utf8:
        return utf8.size();
    case TextEncoding::Cp932:
        // Encodes the text and measures it, so a character without a CP932 code counts as the one
        // byte of its "?".
        return encode_cp932(utf8).size();
    case TextEncoding::Latin1:
    case TextEncoding::Utf16LE:
    case TextEncoding::Utf16BE:
        break;
    }
    const bool utf16 = encoding != TextEncoding::Latin1;
    std::size_t n = 0;
    for (const char c : utf8) {
        const auto b = static_cast<unsigned char>(c);
        // Continuation bytes are skipped, so each character is counted once, at its lead byte. A
        // lead of F0 or above means a code point beyond U+FFFF, which takes a surrogate pair, 4
        // bytes. "é" counts 1 in Latin-1 and 2 in UTF-16.
        if ((b & 0xC0) != 0x80) {
            n += utf16 ? (b >= 0xF0 ? 4 : 2) : 1;
        }
    }
    return n;
}

// Takes no named encoding, so UTF-8 without its mark is decoded as CP932 here.
std::string decode_file_bytes(std::string_view bytes)
{
    const EncodingMark mark = detect_encoding(bytes);
    return TextDecoder(mark.encoding).decode(bytes.substr(mark.bom_bytes));
}

std::string encode_cp932(std::string_view utf8)
{
    IconvHandle to_cp932("CP932", "UTF-8");
    std::string out;
    out.reserve(utf8.size());
    // Step over the whole character CP932 has no code for, so that one
    // character gives one "?".
    convert(to_cp932.cd, utf8, out, "?", utf8_sequence_length);
    return out;
}

std::string printable(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // Works byte by byte and leaves those of 80 and above alone, so multibyte characters pass
        // through whole.
        out += c == '\t' ? ' ' : (u < 0x20 || u == 0x7F) ? '?' : c;
    }
    return out;
}

std::string quoted(std::string_view text)
{
    std::size_t chars = 0;
    std::size_t i = 0;
    while (i < text.size() && chars < kMaxQuotedChars) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The length is taken from the lead byte alone, without checking what follows, so that the
        // cut falls between characters of well-formed text. The min below keeps a character that
        // is cut short from running past the end.
        const std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        i = std::min(text.size(), i + n);
        ++chars;
    }
    // The dots stand inside the quotes and appear only when something was left out: 80 characters
    // are shown whole, 81 as the first 80 and "...".
    return "\"" + printable(text.substr(0, i)) + (i < text.size() ? "...\"" : "\"");
}

}  // namespace polychoric::io
