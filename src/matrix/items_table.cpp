/*
 * Reads delimited text of respondents' answers into a table of items, then pairs those items up
 * for analysis. The bytes are decoded, line lengths are checked and a separator is chosen before
 * the header is matched to the wanted columns; each data record then adds an answer to each wanted
 * column, and after the last record the codes are ranked into categories 1 upwards. Faults that
 * stop the reading are thrown as ItemsError, while an item with too few or too many different
 * codes stays in the table with a text saying why it is skipped. list_pairs comes before
 * build_pair, which takes a pair's positions, joint count and skip text from it and collects the
 * respondents who answered both items.
 */
#include "matrix/items_table.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "numerics/number_format.hpp"

namespace polychoric::matrix {

using Kind = ItemsError::Kind;
using io::detect_encoding;
using io::EncodingMark;
using io::is_valid_utf8;
using io::TextDecoder;
using io::TextEncoding;

namespace {

// Non-blank data records compared with the header for each candidate separator; blank ones are
// passed over without being counted.
constexpr int kSniffRows = 5;

// Ends the refusals and the warning about encodings, so that they offer the same choices in the
// same words.
constexpr const char* kEncodingAdvice =
    "--encoding utf-8 (bytes that are not UTF-8 become U+FFFD), --encoding cp932 or --encoding latin1 (ISO-8859-1), "
    "or save the file as UTF-8";

// " (and 3 more)" after the first of count places; "" for one.
std::string times(std::size_t count)
{
    // The test also keeps a count of 0 from wrapping round in the unsigned subtraction.
    return count > 1 ? " (and " + std::to_string(count - 1) + " more)" : std::string();
}

// "1 respondent", "7 respondents".
std::string counted(long long n, const std::string& one, const std::string& many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A field that is an integer too large for a code: digits, a sign at most.
bool is_out_of_range_integer(std::string_view text)
{
    // A lone sign becomes empty here and gives false, so "-" gets the ordinary message about
    // integers and not the one about the range.
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        text.remove_prefix(1);
    }
    // The size of the number is not looked at: "12" gives true as well. The answer means "too
    // large" only because callers ask after parse_int has refused the text.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A whole number written with a decimal point and zeros ("4.0", as pandas
// writes the codes of a column with missing answers) as its integer part;
// any other text as it is.
std::string_view whole_part(std::string_view text)
{
    // "4.00" gives "4", while "4.", ".0", "4.50" and "4.0.0" come back unchanged. What stands
    // before the point is not checked: "x.0" gives "x", which is left for the integer parser to
    // refuse.
    const std::size_t dot = text.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == text.size() ||
        text.find_first_not_of('0', dot + 1) != std::string_view::npos) {
        return text;
    }
    return text.substr(0, dot);
}

// 1 for TRUE, 0 for FALSE (as R, pandas and most other writers spell
// them), -1 for any other text.
int logical_value(std::string_view text)
{
    if (text == "TRUE" || text == "True" || text == "true") {
        return 1;
    }
    if (text == "FALSE" || text == "False" || text == "false") {
        return 0;
    }
    return -1;
}

// Built at run time during static initialization, so code in another source file that runs before
// main must not count on it being ready.
const std::string kCodeRange =
    std::to_string(std::numeric_limits<int>::min()) + " to " + std::to_string(std::numeric_limits<int>::max());

// Free for this use because ids and categories both start at 1. In finish, rank[0] holds it too,
// so a missing answer stays missing when ids are turned into categories.
constexpr std::uint8_t kMissing = 0;

// With tab as the separator a tab must not pass for a blank: skipping it in front of a field would
// swallow the empty fields there and shift the rest of the record.
bool is_blank(char c, char separator) { return c == ' ' || (c == '\t' && separator != '\t'); }

// Returns a view into the caller's characters, without a copy. Tabs are dropped whatever the
// separator is; that costs no field, since an unquoted field has already been cut at its
// separator.
std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

// An empty list gives "", which PairData::problem relies on to say that nothing is wrong.
std::string join(const std::vector<std::string>& parts, const std::string& glue)
{
    std::string out;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        out += (k ? glue : "") + parts[k];
    }
    return out;
}

std::string join_codes(const std::vector<int>& codes)
{
    std::vector<std::string> parts;
    for (const int c : codes) {
        parts.push_back(std::to_string(c));
    }
    return join(parts, ",");
}

// Gives the part after the last dot in lower case, so "DATA.TSV" gives "tsv". A dot before the
// last slash belongs to a directory: "v1.2/data" gives "". Only ASCII letters are lowered,
// independent of the locale.
std::string extension_of(const std::string& name)
{
    const std::size_t slash = name.find_last_of("/\\");
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return {};
    }
    std::string ext = name.substr(dot + 1);
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return ext;
}

// One record, refilled by each call of RecordReader::next. The fields are views, so a caller that
// wants to keep one past the next call has to copy it.
struct Record {
    int line = 0;                          // where the record begins
    bool blank = false;                    // an empty line: no fields at all
    // May be larger than fields.size(), since fields past the cap are counted but not stored.
    // Compare this count with the header's before indexing into fields.
    std::size_t count = 0;                 // fields found
    std::vector<std::string_view> fields;  // the first ones, up to the reader's cap
    // A deque, because adding at its end leaves the earlier strings where they are. A growing
    // vector would move them, and views of short strings, whose characters lie inside the string
    // object, would dangle.
    std::deque<std::string> unescaped;     // fields with "" inside, which the views point into
};

// RFC 4180 records of one separator over the whole text. A record usually is
// one line; a quoted field may hold line ends, and line numbers count them.
class RecordReader {
public:
    // Keeps a view of the text and a reference to the file name, so both must outlive the reader.
    // A cap of 0 gives a reader that counts fields and stores none, as the separator search uses
    // it.
    RecordReader(std::string_view text, char separator, std::size_t max_fields, const std::string& file)
        : t_(text), sep_(separator), cap_(max_fields), file_(file)
    {}

    // False at the end of the text.
    bool next(Record& r)
    {
        // A text that ends in a line end stops here directly after its last record; no extra blank
        // record is reported for it.
        if (pos_ >= t_.size()) {
            return false;
        }
        r.line = line_;
        r.count = 0;
        r.fields.clear();
        r.unescaped.clear();
        // Only a line end in first place makes a record blank. A line of spaces is a record with
        // one empty field.
        r.blank = t_[pos_] == '\r' || t_[pos_] == '\n';
        if (r.blank) {
            line_end();
            return true;
        }
        // Runs once more after each separator, so a trailing separator yields a last empty field:
        // "a,b," has 3 fields.
        for (;;) {
            const std::string_view field = next_field(r);
            if (r.count < cap_) {
                r.fields.push_back(field);
            }
            ++r.count;
            // next_field stops at a separator, a line end or the end of the text, so this one test
            // decides whether the record goes on.
            if (pos_ < t_.size() && t_[pos_] == sep_) {
                ++pos_;
                continue;
            }
            line_end();
            return true;
        }
    }

private:
    // Steps over the line end at pos_ (CR LF, LF or CR), if any.
    void line_end()
    {
        // The last record may lack a line end; there is then nothing to step over and no line to
        // count.
        if (pos_ >= t_.size()) {
            return;
        }
        if (t_[pos_] == '\r' && pos_ + 1 < t_.size() && t_[pos_ + 1] == '\n') {
            ++pos_;
        }
        ++pos_;
        ++line_;
    }

    // The end of the text is tested first, since indexing a string_view there is not allowed.
    bool at_field_end(std::size_t p) const { return p >= t_.size() || t_[p] == sep_ || t_[p] == '\r' || t_[p] == '\n'; }

    // Reads the field that begins at pos_ and leaves pos_ on the separator or line end after it,
    // or at the end of the text. A field counts as quoted only if a quote is its first character
    // after blanks; in a"b the quote is an ordinary character. The result is a view into the text,
    // or into r.unescaped when the field held doubled quotes.
    std::string_view next_field(Record& r)
    {
        std::size_t p = pos_;
        while (p < t_.size() && is_blank(t_[p], sep_)) {
            ++p;
        }
        if (p >= t_.size() || t_[p] != '"') {
            // Unquoted: up to the separator or the line end, blanks dropped.
            const std::size_t start = pos_;
            while (!at_field_end(pos_)) {
                ++pos_;
            }
            return trim(t_.substr(start, pos_ - start));
        }
        // line_ moves on while the field is scanned, so the opening line is kept for the error: a
        // quote that is not closed is reported where it began, not at the end of the file.
        const int opened = line_;
        const std::size_t start = ++p;
        std::string* own = nullptr;  // set at the first "" inside
        std::size_t piece = start;
        for (;;) {
            if (p >= t_.size()) {
                throw ItemsError(Kind::BadQuote, file_, opened,
                                 "expected a closing quote for the field that begins here, found the end of the file");
            }
            const char c = t_[p];
            if (c == '"') {
                if (p + 1 < t_.size() && t_[p + 1] == '"') {
                    if (own == nullptr) {
                        own = &r.unescaped.emplace_back();
                    }
                    // Copies up to and including the first quote of the pair, then steps over
                    // both. For "say ""hi"" now" the string receives say ", then hi", and after
                    // the loop the remaining piece.
                    own->append(t_.substr(piece, p + 1 - piece));
                    p += 2;
                    piece = p;
                    continue;
                }
                break;
            }
            // A CR followed by LF is not counted itself, because the LF that comes next is. CR LF
            // inside quotes is thus one line, as in line_end.
            if (c == '\n' || (c == '\r' && !(p + 1 < t_.size() && t_[p + 1] == '\n'))) {
                ++line_;
            }
            ++p;
        }
        // Text inside quotes is not trimmed, so quoting preserves blanks at the ends of a name.
        // That a field was quoted is not recorded: "NA" in quotes reads as a missing answer just
        // like a bare NA.
        std::string_view field = t_.substr(start, p - start);
        if (own != nullptr) {
            // Adds what follows the last doubled quote. The view then looks into the string owned
            // by the record, and lives until the record is refilled.
            own->append(t_.substr(piece, p - piece));
            field = *own;
        }
        pos_ = p + 1;
        while (pos_ < t_.size() && is_blank(t_[pos_], sep_)) {
            ++pos_;
        }
        // Blanks may follow the closing quote, anything else may not. This also catches a quote
        // inside a quoted field that was not doubled, as in "a"b".
        if (!at_field_end(pos_)) {
            throw ItemsError(Kind::BadQuote, file_, line_,
                             "expected a separator or the line end after the closing quote of " + io::quoted(field) +
                                 ", found " + io::quoted(t_.substr(pos_, io::kMaxQuotedChars)));
        }
        return field;
    }

    std::string_view t_;
    char sep_;
    std::size_t cap_;
    const std::string& file_;
    std::size_t pos_ = 0;
    int line_ = 1;
};

// The candidate (in order of preference) that splits the header into the most
// fields, at least 2, while each of the first data lines has as many; failing
// that, the one that splits the header into the most.
char sniff_separator(std::string_view text, const std::vector<char>& candidates, std::size_t cap,
                     const std::string& file)
{
    // candidates must not be empty. The first one is also the answer for a text without any
    // header, where all of them find 0 fields and none beats another.
    char best = candidates.front();
    std::size_t best_fields = 0;
    bool best_consistent = false;
    for (const char c : candidates) {
        RecordReader reader(text, c, 0, file);
        Record r;
        std::size_t header = 0;
        bool consistent = true;
        bool in_header = true;
        try {
            // Passes blank lines before the header as read() does, so both take the same record
            // for the header. If the text has nothing else, count is 0.
            while (reader.next(r) && r.blank) {
            }
            header = r.count;
            in_header = false;
            // rows grows only for records that are not blank. A file with fewer data lines ends
            // the loop early, and the lines it has decide.
            for (int rows = 0; rows < kSniffRows && reader.next(r);) {
                if (!r.blank) {
                    consistent = consistent && r.count == header;
                    ++rows;
                }
            }
        } catch (const ItemsError&) {
            // A quote this separator cannot explain: another one may. In the
            // header, the fields before the bad one still count.
            consistent = false;
            // r.count holds the fields completed before the bad one, and 1 is added for the bad
            // one itself. An error in a data line keeps the header's count but loses the claim to
            // be consistent.
            if (in_header) {
                header = r.count + 1;
            }
        }
        // The caller passes a cap one above the column limit, so two candidates that both exceed
        // the limit tie, and the order of preference decides between them.
        header = std::min(header, cap);
        consistent = consistent && header >= 2;
        // Consistency outranks the number of fields: 3 fields matched by the data lines beat 5
        // that are not. Among equals more fields win, and the strict comparison leaves a tie with
        // the earlier candidate.
        if ((consistent && !best_consistent) || (consistent == best_consistent && header > best_fields)) {
            best = c;
            best_fields = header;
            best_consistent = consistent;
        }
    }
    return best;
}

// The codes of one item column as they are read: each respondent's code as the
// index (1-based) of its first appearance, 0 when missing.
struct ColumnCodes {
    // Position in the header, counted from 0; also the index of this column's field in each
    // record.
    int column = 0;
    std::vector<int> seen;  // distinct codes in order of first appearance
    // One entry per respondent, in the order of the records, until too_many is set. That alignment
    // is what lets pairs match two items by row. One byte per entry suffices because the number of
    // categories is limited to 254.
    std::vector<std::uint8_t> id;
    int answered = 0;
    // Set by the first code beyond the limit and not reset. From then on id is empty and no longer
    // follows the respondents.
    bool too_many = false;
    bool continuous = false;
    std::vector<double> values;  // a continuous column's, NaN when missing
    int number_line = 0;         // the first line of a number, 0 before one
    int logical_line = 0;        // the first line of TRUE or FALSE, 0 before one
    // small_id[code + 128]: the id of a code in [-128, 127], 0 before it is
    // seen. Rating codes nearly always are that small; others are looked up in seen.
    std::array<std::uint8_t, 256> small_id{};

    void missing()
    {
        if (!too_many) {
            id.push_back(kMissing);
        }
    }

    void add(int code, std::size_t max_categories)
    {
        // Counted before the test for too_many, so a skipped item still reports how many
        // respondents answered it.
        ++answered;
        if (too_many) {
            return;
        }
        const bool small = code >= -128 && code <= 127;
        std::uint8_t known = 0;
        if (small) {
            // Adding 128 shifts -128..127 to the indices 0..255.
            known = small_id[static_cast<std::size_t>(code + 128)];
        } else if (const auto at = std::find(seen.begin(), seen.end(), code); at != seen.end()) {
            known = static_cast<std::uint8_t>(at - seen.begin() + 1);
        }
        if (known != 0) {
            id.push_back(known);
            return;
        }
        // Reached only by a code not seen before, so an item may have exactly max_categories
        // codes: with a limit of 50, the 51st different code sets the flag.
        if (seen.size() == max_categories) {
            too_many = true;
            // Swapping with an empty vector gives the memory back, which clear() need not do. It
            // matters for a long file with a wide column of identifiers.
            std::vector<std::uint8_t>().swap(id);
            return;
        }
        // The code goes in first, so that the new size is its id counted from 1. Codes 5, 3, 5
        // give seen {5, 3} and ids 1, 2, 1.
        seen.push_back(code);
        id.push_back(static_cast<std::uint8_t>(seen.size()));
        if (small) {
            small_id[static_cast<std::size_t>(code + 128)] = id.back();
        }
    }
};

// "(4 never occurs)", "(4, 8..9 never occur)", or "" when the codes are consecutive.
std::string gaps_text(const std::vector<int>& codes)
{
    std::vector<std::string> gaps;
    std::int64_t missing = 0;
    for (std::size_t k = 1; k < codes.size(); ++k) {
        // Needs codes in increasing order. In 64 bits neither the step by 1 nor the width of a gap
        // between extreme int codes can overflow.
        const std::int64_t lo = std::int64_t{codes[k - 1]} + 1;
        const std::int64_t hi = std::int64_t{codes[k]} - 1;
        if (lo <= hi) {
            gaps.push_back(lo == hi ? std::to_string(lo) : std::to_string(lo) + ".." + std::to_string(hi));
            missing += hi - lo + 1;
        }
    }
    if (gaps.empty()) {
        return {};
    }
    // Codes 1, 2, 5, 7 give the gaps "3..4" and "6" with 3 values missing, so " (3..4, 6 never
    // occur)"; codes 1, 3 give " (2 never occurs)". The leading space lets callers append the text
    // directly.
    return " (" + join(gaps, ", ") + (missing == 1 ? " never occurs)" : " never occur)");
}

// Negative codes are categories like any other (a scale from -2 to 2), but
// ones standing apart below the rest (-9 beside 1..5) are most often a
// missing-value code left in, which would become the lowest category: said,
// not guessed at. "" when there are none such. codes: increasing.
std::string apart_negatives_text(const std::vector<int>& codes)
{
    const auto first = std::lower_bound(codes.begin(), codes.end(), 0);
    // Only the step from the largest negative code to the smallest other one counts. For -9 beside
    // 1..5 it is 10 and the text is made; for -2..2 it is 1 and nothing is said, nor for -9, -1,
    // 0, 1. A scale with only negative codes, or none, also gives "".
    if (first == codes.begin() || first == codes.end() || std::int64_t{*first} - *(first - 1) <= 1) {
        return {};
    }
    const std::vector<int> negative(codes.begin(), first);
    const bool one = negative.size() == 1;
    return std::string(one ? "the negative code " : "the negative codes ") + join_codes(negative) +
           (one ? " is a category" : " are categories") + ", below and apart from the codes " +
           std::to_string(*first) + " to " + std::to_string(codes.back()) + "; if " + (one ? "it means" : "they mean") +
           " no answer, give " + (one ? "it" : "them") + " as a missing code";
}

// What the header and the options come to: which columns to read and how. items and continuous run
// in parallel.
struct Columns {
    std::vector<int> items;        // header positions, in the order asked for
    std::vector<char> continuous;  // of each of items
    // Header position of the respondents' identifiers, -1 when there is no such column.
    int id = -1;
};

// Reads one file, once: the constructor prepares the text and the separator, and read() then moves
// the finished table out. The file, the options and the limits are referred to, not copied, so
// they must outlive the reader. Do not copy a reader either, since text_ may look into the
// decoded_ of the object it was copied from.
class TableReader {
public:
    TableReader(const DataFile& file, const TableOptions& options, const TableLimits& limits)
        : file_(io::printable(file.name)), options_(options), limits_(limits)
    {
        // Tested before decoding, so a file over the limit is neither scanned nor copied here.
        if (file.bytes.size() > limits.max_file_bytes) {
            throw ItemsError(
                Kind::Unreadable, file_, 0,
                "expected a file of at most " + std::to_string(limits.max_file_bytes) + " bytes, found a larger one");
        }
        missing_ = options.missing_codes;
        // The codes may be given in any order; read_code and read_value find them by binary
        // search, which needs them sorted.
        std::sort(missing_.begin(), missing_.end());
        // At most 254, so that an id, with 0 taken for missing, fits in a byte; at least 2, since
        // an item with fewer categories is of no use.
        max_categories_ = static_cast<std::size_t>(std::clamp(limits.max_categories, 2, 254));
        // The order of these steps matters: decode sets text_, the line lengths are checked on it,
        // and the separator search then splits lines already known to be of bounded length.
        decode(file.bytes);
        check_line_lengths();
        table_.file = file_;
        table_.separator = choose_separator(file.name);
    }

    ItemsTable read()
    {
        // Stores one field more than is allowed. The limit itself is enforced on the count, right
        // after the header is read.
        RecordReader reader(text_, table_.separator, static_cast<std::size_t>(limits_.max_columns) + 1, file_);
        Record r;
        bool found = false;
        // Blank lines before the header are passed over. A file of nothing but blank lines ends up
        // in the same error as an empty one.
        while ((found = reader.next(r)) && r.blank) {
        }
        if (!found) {
            throw ItemsError(Kind::Empty, file_, 0, "expected a header line of item names, found an empty file");
        }
        header_line_ = r.line;
        if (r.count > static_cast<std::size_t>(limits_.max_columns)) {
            fail(Kind::TooManyColumns, header_line_,
                 "expected at most " + std::to_string(limits_.max_columns) + " columns, found more");
        }
        // The names are copied because r is refilled by each data record. where_ holds views of
        // these strings, so the vector must not change while names are still being looked up.
        std::vector<std::string> names(r.fields.begin(), r.fields.end());
        const Columns columns = resolve(names);

        std::vector<ColumnCodes> codes(columns.items.size());
        for (std::size_t k = 0; k < codes.size(); ++k) {
            codes[k].column = columns.items[k];
            codes[k].continuous = columns.continuous[k] != 0;
        }
        // Line of the first blank line after the header, 0 while there is none. It becomes an
        // error only when another respondent follows, so blank lines at the end of the file are
        // accepted.
        int blank_line = 0;
        int rows = 0;
        while (reader.next(r)) {
            if (r.blank) {
                blank_line = blank_line ? blank_line : r.line;
                continue;
            }
            if (blank_line) {
                fail(Kind::BlankLine, blank_line,
                     "expected a respondent's line of " + std::to_string(names.size()) +
                         " fields, found an empty line (a respondent without answers has only separators)");
            }
            // Also protects the indexing in read_code and read_value: a record that passes has a
            // field for every header position, all of them stored, since the header is within the
            // column limit.
            if (r.count != names.size()) {
                fail(Kind::Ragged, r.line,
                     "expected " + std::to_string(names.size()) + " fields as in the header on line " +
                         std::to_string(header_line_) + ", found " + std::to_string(r.count));
            }
            if (rows == std::numeric_limits<int>::max()) {
                fail(Kind::Unreadable, r.line, "expected fewer respondents");
            }
            // Each wanted column takes exactly one answer from each record, missing ones included,
            // so that row r is the same respondent in all items.
            for (ColumnCodes& c : codes) {
                read_code(r, c, names[static_cast<std::size_t>(c.column)]);
            }
            ++rows;
        }
        if (rows == 0) {
            fail(Kind::NoRespondents, header_line_,
                 "expected respondents' lines after the header, found the end of the file");
        }
        table_.respondents = rows;
        // Has to wait for the last record, because the rank of a code depends on all codes of its
        // column. The items enter the table in the order of the selection.
        for (ColumnCodes& c : codes) {
            finish(c, names[static_cast<std::size_t>(c.column)]);
        }
        std::vector<std::string> usable;
        for (const Item& item : table_.items) {
            if (item.usable()) {
                usable.push_back(io::printable(item.name));
            }
        }
        // Counts items that can be paired, not columns read. A negative minimum is treated as 0,
        // since its conversion to an unsigned type would give a huge number.
        if (usable.size() < static_cast<std::size_t>(std::max(limits_.min_usable_items, 0))) {
            std::string found_text = std::to_string(usable.size());
            if (!usable.empty()) {
                found_text += " (" + join(usable, ", ") + ")";
            }
            // The table and its warnings are lost when the error is thrown, so the reasons why
            // items were skipped go into the message.
            std::string why = table_.warnings.empty() ? "" : "; " + join(table_.warnings, "; ");
            fail(Kind::TooFewItems, 0,
                 "expected at least " + std::to_string(limits_.min_usable_items) +
                     " items with two or more different codes, found " + found_text + why);
        }
        // Moving leaves table_ without its content, which is why read() is good for one call.
        return std::move(table_);
    }

private:
    [[noreturn]] void fail(Kind kind, int line, const std::string& what) const
    {
        throw ItemsError(kind, file_, line, what);
    }
    // One item's problem: column is 0-based, as the reader counts.
    [[noreturn]] void fail_in(Kind kind, int line, int column, const std::string& item, const std::string& what) const
    {
        throw ItemsError(kind, file_, line, what, column + 1, item);
    }

    // Settles the encoding and sets text_. A byte order mark goes before the encoding named in the
    // options, and that before a guess from the bytes. Bytes the encoding cannot hold either stop
    // the reading or leave a warning, and only then is the text decoded.
    void decode(const std::string& bytes)
    {
        const EncodingMark mark = detect_encoding(bytes);
        // The mark is cut off here; otherwise it would become part of the first column's name, and
        // a look-up of that name would fail.
        const std::string_view body = std::string_view(bytes).substr(mark.bom_bytes);
        if (const std::string unused = io::mark_overrides(bytes, options_.encoding); !unused.empty()) {
            table_.warnings.push_back(file_ + ": " + unused);
        }
        using io::EncodingSource;
        const EncodingSource source = mark.bom_bytes > 0  ? EncodingSource::Mark
                                      : options_.encoding ? EncodingSource::Named
                                                          : EncodingSource::Guessed;
        // A NUL byte switches off the guess and the checks for UTF-8 and CP932, and is left for
        // first_undecodable to report.
        const bool has_nul = body.find('\0') != std::string_view::npos;
        TextEncoding encoding = source == EncodingSource::Named ? *options_.encoding : mark.encoding;
        // Valid UTF-8, which includes plain ASCII, is taken as such. Text that is nearly UTF-8 is
        // refused, because reading all of it as CP932 for the sake of a few bytes would garble the
        // rest. Only what is neither counts as CP932.
        if (source == EncodingSource::Guessed && !has_nul) {
            if (is_valid_utf8(body)) {
                encoding = TextEncoding::Utf8;
            } else if (const auto fault = io::nearly_utf8(body)) {
                fail(Kind::BadEncoding, fault->line,
                     "expected UTF-8 text, as the rest of the file is, found a byte that is not UTF-8 at " +
                         io::fault_place(*fault) + times(fault->count) +
                         " (a character of another encoding pasted in?). Correct it, or choose how the file is "
                         "read: " + kEncodingAdvice);
            } else {
                encoding = TextEncoding::Cp932;
            }
        }
        table_.encoding = encoding;
        const bool clean_utf8 = encoding == TextEncoding::Utf8 && !has_nul && is_valid_utf8(body);
        // CP932 is judged once: a byte it cannot decode comes first among its findings.
        const std::optional<io::TextFault> cp932 =
            encoding == TextEncoding::Cp932 && !has_nul ? io::check_cp932(body) : std::nullopt;
        std::optional<io::TextFault> fault;
        // CP932 has had its check above, so its finding is used again; the other encodings are
        // searched here, unless the text is already known to be valid UTF-8.
        if (has_nul || (encoding != TextEncoding::Cp932 && !clean_utf8)) {
            fault = io::first_undecodable(body, encoding);
        } else if (cp932 && cp932->kind == io::TextFault::Kind::NotCp932) {
            fault = cp932;
        }
        if (fault) {
            const io::DecodingFinding finding = io::decoding_finding(*fault, encoding, source, body);
            // finding.refused separates the two outcomes: stop with advice on the encoding, or go
            // on with a warning. A NUL byte gets no such advice in its message.
            if (finding.refused) {
                fail(Kind::BadEncoding, finding.line,
                     finding.text + (fault->kind == io::TextFault::Kind::Nul ? std::string()
                                     : source == EncodingSource::Mark
                                         ? ". Correct those bytes, or remove the mark and choose how the file is "
                                           "read: " +
                                               std::string(kEncodingAdvice)
                                         : ". Choose how the file is read: " + std::string(kEncodingAdvice)));
            }
            table_.warnings.push_back(file_ + ": read as " + io::encoding_label(encoding) +
                                      ", as --encoding says, the file holds " + finding.text);
        }
        // Odd-looking CP932 is for the user to judge, unless the user named CP932.
        if (cp932 && cp932->kind != io::TextFault::Kind::NotCp932 && source != EncodingSource::Named) {
            cp932_warning(*cp932);
        }
        if (clean_utf8) {
            text_ = body;  // as it is: no copy of a large file
            return;
        }
        // Kept in a member because text_ and the fields cut from it look into this string. It must
        // not be changed until the reading is over.
        decoded_ = TextDecoder(encoding).decode(body);
        text_ = decoded_;
    }

    // Before any line is split into fields: one line of a gigabyte is no
    // questionnaire, and everything after the reader would carry it along.
    void check_line_lengths() const
    {
        int line = 1;
        std::size_t start = 0;
        // Runs one step past the last character, so that a last line without a line end is
        // measured too. Lines are counted as they stand, including those inside quoted fields, in
        // keeping with RecordReader's numbers.
        for (std::size_t i = 0; i <= text_.size(); ++i) {
            const bool end = i == text_.size() || text_[i] == '\n' || text_[i] == '\r';
            if (!end) {
                continue;
            }
            if (i - start > limits_.max_line_bytes) {
                fail(Kind::LineTooLong, line,
                     "expected lines of at most " + std::to_string(limits_.max_line_bytes) +
                         " bytes (as UTF-8), found one of " + std::to_string(i - start) + " bytes");
            }
            // Takes CR LF as one line end. In "ab", CR LF, "cd" the CR is at 2, the step moves to
            // the LF at 3, and the next line starts at 4. Otherwise the LF would count as an empty
            // line and put the line numbers out.
            if (i < text_.size() && text_[i] == '\r' && i + 1 < text_.size() && text_[i + 1] == '\n') {
                ++i;
            }
            ++line;
            start = i + 1;
        }
    }

    // CP932 text that reads like another encoding taken for it.
    void cp932_warning(const io::TextFault& fault)
    {
        using io::TextFault;
        const std::string place = io::fault_place(fault) + times(fault.count);
        // The caller has already sorted out bytes that are not CP932. The last branch takes
        // whatever kind is not one of the two named before it.
        const char* sign = fault.kind == TextFault::Kind::UserDefined
                               ? "a character of CP932's user-defined area, which standard text never holds"
                           : fault.kind == TextFault::Kind::StrayKatakana
                               ? "a lone half-width katakana beside a letter, as UTF-8 or Latin-1 text read as CP932 "
                                 "gives"
                               : "a kanji between Latin letters, as an accented Latin-1 letter read as CP932 gives";
        table_.warnings.push_back(file_ + ": read as CP932 (Shift-JIS), the text looks garbled at " + place + ": " +
                                  sign + ". If the item names are wrong, choose how the file is read: " +
                                  kEncodingAdvice);
    }

    char choose_separator(const std::string& name) const
    {
        // 0 means that no separator was asked for. One given in the options holds even against the
        // file's extension.
        if (options_.separator != 0) {
            return options_.separator;
        }
        const std::string ext = extension_of(name);
        if (ext == "tsv" || ext == "tab") {
            return '\t';
        }
        // The order settles ties in sniff_separator: a file named .csv prefers the comma, any
        // other the tab.
        const std::vector<char> candidates =
            ext == "csv" ? std::vector<char>{',', ';', '\t'} : std::vector<char>{'\t', ',', ';'};
        return sniff_separator(text_, candidates, static_cast<std::size_t>(limits_.max_columns) + 1, file_);
    }

    // Header positions of name, from an index built once: a header of
    // thousands of names must not be searched once per name.
    const std::vector<int>& positions(std::string_view name) const
    {
        // Gives an absent name something to refer to. Looking up with where_[name] instead would
        // add an entry, which a const method cannot do.
        static const std::vector<int> none;
        const auto at = where_.find(name);
        return at == where_.end() ? none : at->second;
    }

    // DuplicateName when a name that is used is not unique; -1 when absent.
    int unique_position(std::string_view name) const
    {
        const std::vector<int>& at = positions(name);
        if (at.size() > 1) {
            fail(Kind::DuplicateName, header_line_,
                 "expected one column named " + io::quoted(name) + ", found " + std::to_string(at.size()) +
                     " (columns " + std::to_string(at[0] + 1) + " and " + std::to_string(at[1] + 1) + ")");
        }
        return at.empty() ? -1 : at[0];
    }

    // Turns the header and the options into column positions. where_ is filled first, since every
    // look-up by name goes through it. The identifier column is settled before the items, because
    // it is taken out of them, and the continuous columns come last, as each must be among the
    // items.
    Columns resolve(const std::vector<std::string>& names)
    {
        Columns columns;
        const int n = static_cast<int>(names.size());
        for (int c = 0; c < n; ++c) {
            where_[names[static_cast<std::size_t>(c)]].push_back(c);
        }
        if (!options_.id_column.empty()) {
            columns.id = unique_position(options_.id_column);
            if (columns.id < 0) {
                fail(Kind::UnknownName, header_line_,
                     "expected the identifier column " + io::quoted(options_.id_column) + " in the header, found none");
            }
        } else if (n >= 2 && names[0].empty()) {
            // R's write.csv and pandas' to_csv write row names under an empty header name by
            // default. A file with a single unnamed column does not come here; that column is then
            // refused as an item without a name.
            columns.id = 0;
            table_.notes.push_back("column 1 has no name: taken as the respondents' identifiers");
        }

        std::vector<int> chosen;
        if (options_.items.empty()) {
            for (int c = 0; c < n; ++c) {
                chosen.push_back(c);
            }
        } else {
            chosen = select(n);
        }
        if (columns.id >= 0) {
            const auto at = std::find(chosen.begin(), chosen.end(), columns.id);
            // An identifier the user selected as an item contradicts the options and is refused.
            // When all columns are taken by default, it is simply left out below.
            if (!options_.items.empty() && at != chosen.end()) {
                fail(Kind::BadSelection, header_line_,
                     "expected items other than the identifier column " + io::quoted(names[columns.id]) +
                         ", found it in the selection");
            }
            if (at != chosen.end()) {
                chosen.erase(at);
            }
        }
        for (const int c : chosen) {
            if (names[c].empty()) {
                fail_in(Kind::UnnamedColumn, header_line_, c, "",
                        "expected a name for every item, found none for column " + std::to_string(c + 1));
            }
            // Called for its check alone: an item whose name occurs twice in the header is
            // refused, while repeated names among columns not chosen do no harm.
            unique_position(names[c]);
            const std::size_t chars =
                static_cast<std::size_t>(std::count_if(names[c].begin(), names[c].end(), [](char b) {
                    // Counts characters, not bytes: UTF-8 continuation bytes have the form
                    // 10xxxxxx and are passed over. An é, bytes C3 A9, counts as 1.
                    return (static_cast<unsigned char>(b) & 0xC0) != 0x80;
                }));
            if (chars > static_cast<std::size_t>(limits_.max_name_chars)) {
                fail(Kind::NameTooLong, header_line_,
                     "expected item names of at most " + std::to_string(limits_.max_name_chars) +
                         " characters, found one of " + std::to_string(chars) + " in column " + std::to_string(c + 1) +
                         " (" + io::quoted(names[c]) + ")");
            }
            columns.items.push_back(c);
        }
        if (columns.items.size() > static_cast<std::size_t>(limits_.max_items)) {
            // Widened before the product, which could overflow an int. A limit of 100 items is
            // reported as 4950 pairs.
            const auto m = static_cast<long long>(limits_.max_items);
            fail(Kind::TooManyItems, header_line_,
                 "expected at most " + counted(m, "item", "items") + " (" + counted(m * (m - 1) / 2, "pair", "pairs") +
                     "), found " + std::to_string(columns.items.size()) +
                     "; choose some of them (polychoric-matrix --items)");
        }
        columns.continuous = continuous_columns(names, columns);
        return columns;
    }

    // Which of the items are continuous: the columns TableOptions::continuous
    // names, each a column of the header among the items asked for.
    std::vector<char> continuous_columns(const std::vector<std::string>& names, const Columns& columns) const
    {
        // One flag per entry of columns.items, not per header column.
        std::vector<char> continuous(columns.items.size(), 0);
        if (options_.continuous.empty()) {
            return continuous;
        }
        std::vector<std::string> unknown;
        for (const std::string& piece : options_.continuous) {
            const int at = unique_position(piece);
            if (at < 0) {
                // Unknown names are collected, so that one message lists them all; the other
                // faults in this loop stop at the first.
                unknown.push_back(io::quoted(piece));
                continue;
            }
            // Without an identifier column columns.id is -1, which cannot equal at here, since
            // negative positions were dealt with above.
            if (at == columns.id) {
                fail(Kind::BadSelection, header_line_,
                     "expected continuous columns other than the identifier column " + io::quoted(names[at]) +
                         ", found it among them");
            }
            const auto item = std::find(columns.items.begin(), columns.items.end(), at);
            if (item == columns.items.end()) {
                fail(Kind::BadSelection, header_line_,
                     "expected the continuous columns among the items asked for, found " + io::quoted(piece) +
                         ", which the item selection leaves out; add it to the items");
            }
            continuous[static_cast<std::size_t>(item - columns.items.begin())] = 1;
        }
        if (!unknown.empty()) {
            fail(Kind::UnknownName, header_line_,
                 "expected the continuous columns among the column names of the header, not found: " +
                     join(unknown, ", "));
        }
        return continuous;
    }

    // The columns the selection names, in its order: the pairs, and so their
    // random streams, follow the order the user gave, as in the packages. A
    // piece that is a column name is that column; otherwise "first-last",
    // split at the one hyphen where both sides are names (names may hold
    // hyphens themselves), the columns from first to last in the header's
    // order. A column named again keeps its first place.
    std::vector<int> select(int n) const
    {
        std::vector<int> order;
        std::vector<bool> taken(static_cast<std::size_t>(n), false);
        const auto take = [&](int c) {
            if (!taken[static_cast<std::size_t>(c)]) {
                taken[static_cast<std::size_t>(c)] = true;
                order.push_back(c);
            }
        };
        std::vector<std::string> unknown;
        std::vector<std::string_view> pieces;
        try {
            pieces = selection_pieces(options_.items);
        } catch (const std::invalid_argument& e) {
            fail(Kind::BadSelection, 0, e.what());
        }
        for (const std::string_view piece : pieces) {
            // The whole piece is tried as a name first. A column called "pre-test" is therefore
            // found as itself, even where "pre" and "test" are columns too.
            const int at = unique_position(piece);
            if (at >= 0) {
                take(at);
                continue;
            }
            struct Range {
                std::string_view first, last;
                int a, b;
            };
            std::vector<Range> ranges;
            // Tries each hyphen in turn: "a-b-c" is tested as "a" to "b-c" and as "a-b" to "c".
            // Splits where either side is not a column are dropped, and more than one that remains
            // is refused as ambiguous.
            for (std::size_t h = piece.find('-'); h != std::string_view::npos; h = piece.find('-', h + 1)) {
                const std::string_view first = trim(piece.substr(0, h));
                const std::string_view last = trim(piece.substr(h + 1));
                // positions() is asked first because it does not throw; unique_position then
                // refuses an end that names several columns.
                if (!positions(first).empty() && !positions(last).empty()) {
                    ranges.push_back({first, last, unique_position(first), unique_position(last)});
                }
            }
            if (ranges.empty()) {
                unknown.push_back(io::quoted(piece));
                continue;
            }
            if (ranges.size() > 1) {
                fail(Kind::BadSelection, header_line_,
                     "expected a range \"first-last\" with one reading, found " + io::quoted(piece) +
                         ", which splits into names at " + std::to_string(ranges.size()) + " hyphens");
            }
            const Range& range = ranges[0];
            if (range.a > range.b) {
                // Taking it either way round would be a guess: a wrong end
                // typed is as likely as a range written backwards.
                fail(Kind::BadSelection, header_line_,
                     "expected a range \"first-last\" in the header's order, found " + io::quoted(piece) + ": " +
                         io::quoted(range.first) + " is column " + std::to_string(range.a + 1) + ", after " +
                         io::quoted(range.last) + " (column " + std::to_string(range.b + 1) + ")");
            }
            // Both ends are included, and equal ends give one column. Columns already taken by an
            // earlier piece are passed over by take.
            for (int c = range.a; c <= range.b; ++c) {
                take(c);
            }
        }
        if (!unknown.empty()) {
            fail(Kind::UnknownName, header_line_,
                 "expected the selected items among the column names of the header, not found: " + join(unknown, ", "));
        }
        return order;
    }

    // A field of one kind in an item whose first answer (on first_line) was of the other.
    [[noreturn]] void mixed(int line, const ColumnCodes& c, const std::string& name, const std::string& expected,
                            int first_line, std::string_view field) const
    {
        fail_in(Kind::NotInteger, line, c.column, name,
                expected + ", as on line " + std::to_string(first_line) + ", found " + io::quoted(field) +
                    " (an item holds codes or TRUE/FALSE, not both)");
    }

    // A continuous column's field: a finite number, or missing as an
    // item's answer is (a value equal to a missing code included).
    void read_value(const Record& r, ColumnCodes& c, const std::string& name) const
    {
        // Each call that returns has added exactly one entry to c.values, NaN for no answer, so
        // that the entries stay in step with the respondents.
        std::string_view field = r.fields[static_cast<std::size_t>(c.column)];
        if (field.empty() || field == "NA") {
            c.values.push_back(std::numeric_limits<double>::quiet_NaN());
            return;
        }
        std::string_view digits = field;
        // std::from_chars does not accept a leading plus, so it is removed. "+-3" keeps its plus
        // and is refused, and so is a lone "+".
        if (digits.size() > 1 && digits[0] == '+' && digits[1] != '-') {
            digits.remove_prefix(1);
        }
        double v = 0.0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
        // Comparing end refuses trailing text, as in "3.5x" or "1,5". from_chars does read "inf"
        // and "nan", hence the test for a finite value.
        if (ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(v)) {
            fail_in(Kind::NotInteger, r.line, c.column, name,
                    "expected a finite number for the continuous column " + io::printable(name) +
                        " (or NA, or an empty field, for no answer), found " + io::quoted(field));
        }
        // The size is tested before the cast, because converting a double outside the range of int
        // is undefined. With -9 among the missing codes, "-9.0" becomes NaN and "-9.5" stays a
        // value.
        if (v == std::floor(v) && std::fabs(v) <= 2147483647.0 &&
            std::binary_search(missing_.begin(), missing_.end(), static_cast<int>(v))) {
            c.values.push_back(std::numeric_limits<double>::quiet_NaN());
            return;
        }
        ++c.answered;
        c.values.push_back(v);
    }

    // Reads one respondent's field for one column. The order of the tests matters: missing fields
    // come first and say nothing about the kind of column, then TRUE/FALSE, then integers. The
    // record must already have been found to have as many fields as the header.
    void read_code(const Record& r, ColumnCodes& c, const std::string& name) const
    {
        if (c.continuous) {
            read_value(r, c, name);
            return;
        }
        const std::string_view field = r.fields[static_cast<std::size_t>(c.column)];
        if (field.empty() || field == "NA") {
            c.missing();
            return;
        }
        // A column of TRUE and FALSE (as R and pandas write logicals) is an
        // item of two categories, FALSE below TRUE; the missing codes, being
        // numbers, do not apply to it.
        if (const int truth = logical_value(field); truth >= 0) {
            if (c.number_line > 0) {
                mixed(r.line, c, name, "expected an integer code of " + io::printable(name), c.number_line, field);
            }
            c.logical_line = c.logical_line > 0 ? c.logical_line : r.line;
            c.add(truth, max_categories_);
            return;
        }
        int code = 0;
        // "4.0" is read as 4 this way, while "4.5" is refused. The second look at the text only
        // chooses between two messages.
        if (!cmmn::parse_int(whole_part(field), code)) {
            if (is_out_of_range_integer(whole_part(field))) {
                fail_in(Kind::NotInteger, r.line, c.column, name,
                        "expected an integer code of " + io::printable(name) + " from " + kCodeRange + ", found " +
                            io::quoted(field) + ", which is out of that range");
            }
            fail_in(Kind::NotInteger, r.line, c.column, name,
                    "expected an integer code of " + io::printable(name) +
                        " (or NA, or an empty field, for no answer), found " + io::quoted(field));
        }
        if (c.logical_line > 0) {
            mixed(r.line, c, name, "expected TRUE or FALSE for " + io::printable(name), c.logical_line, field);
        }
        // Set before the missing codes are looked up, so a missing code such as -9 also marks the
        // column as one of numbers, and a later TRUE in it is refused. NA and empty fields set
        // neither line.
        c.number_line = c.number_line > 0 ? c.number_line : r.line;
        if (std::binary_search(missing_.begin(), missing_.end(), code)) {
            c.missing();
            return;
        }
        c.add(code, max_categories_);
    }

    void finish_continuous(ColumnCodes& c, const std::string& name)
    {
        // A sorted copy without the missing values. NaN has to stay out, as it has no place in the
        // order std::sort needs, and std::unique finds equal values only next to each other.
        std::vector<double> distinct;
        for (const double v : c.values) {
            if (!std::isnan(v)) {
                distinct.push_back(v);
            }
        }
        std::sort(distinct.begin(), distinct.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        Item item;
        item.name = name;
        item.column = c.column;
        item.answered = c.answered;
        item.continuous = true;
        if (distinct.empty()) {
            item.skipped = "no observed value (every answer is missing)";
        } else if (distinct.size() == 1) {
            item.skipped =
                "only one distinct value (" + cmmn::shortest_or_empty(distinct[0]) + ") in a continuous column";
        }
        if (!item.skipped.empty()) {
            table_.warnings.push_back(io::printable(name) + ": skipped: " + item.skipped);
        } else {
            // The values move into the item only if it is usable; a skipped item keeps an empty
            // list, and its answered count tells how many there were.
            item.values = std::move(c.values);
        }
        table_.items.push_back(std::move(item));
    }

    // Makes a table item of a column once all records are read. An item that cannot be used leaves
    // a warning and an entry without codes; for the others the ids of first appearance are
    // replaced by ranks among the sorted codes.
    void finish(ColumnCodes& c, const std::string& name)
    {
        if (c.continuous) {
            finish_continuous(c, name);
            return;
        }
        const std::string label = io::printable(name);
        std::string skipped;
        if (c.too_many) {
            skipped = "more than " + std::to_string(max_categories_) +
                      " different codes (identifiers or counts rather than ratings?)";
        } else if (c.seen.empty()) {
            skipped = "no observed code (every answer is missing)";
        } else if (c.seen.size() == 1) {
            skipped = "only one observed code (" + std::to_string(c.seen[0]) + ")";
        }
        if (!skipped.empty()) {
            // Kept, without categories, so that the outputs have a row and a
            // column for every item asked for.
            table_.warnings.push_back(label + ": skipped: " + skipped);
            Item item;
            item.name = name;
            item.column = c.column;
            item.answered = c.answered;
            item.skipped = std::move(skipped);
            table_.items.push_back(std::move(item));
            return;
        }
        Item item;
        item.name = name;
        item.column = c.column;
        item.answered = c.answered;
        item.codes = c.seen;
        std::sort(item.codes.begin(), item.codes.end());
        // rank[id]: the category of the code first seen as id.
        std::vector<std::uint8_t> rank(c.seen.size() + 1, kMissing);
        // Codes seen as 5, 3, 1 sort to 1, 3, 5, so rank becomes {0, 3, 2, 1}, and the ids 1, 2,
        // 3, 0 turn into the categories 3, 2, 1, 0.
        for (std::size_t id = 1; id <= c.seen.size(); ++id) {
            rank[id] = static_cast<std::uint8_t>(item.category_of(c.seen[id - 1]));
        }
        // The ids are taken over without a copy and rewritten in place; c.id is not to be used
        // afterwards.
        item.category = std::move(c.id);
        for (std::uint8_t& k : item.category) {
            k = rank[k];
        }
        const int K = item.K();
        // Tells the user when a category number differs from the code in the file. Codes 0..4, for
        // example, get the note because the lowest is not 1.
        if (item.codes.front() != 1 || item.codes.back() != K) {
            table_.notes.push_back(label + ": codes " + join_codes(item.codes) + gaps_text(item.codes) +
                                   " mapped to categories 1.." + std::to_string(K));
        }
        if (const std::string w = apart_negatives_text(item.codes); !w.empty()) {
            table_.warnings.push_back(label + ": " + w);
        }
        table_.items.push_back(std::move(item));
    }

    std::string file_;
    const TableOptions& options_;
    const TableLimits& limits_;
    std::vector<int> missing_;
    std::size_t max_categories_ = 50;
    std::string decoded_;
    // Looks into the file's own bytes or into decoded_, so neither may change while records are
    // read.
    std::string_view text_;
    int header_line_ = 0;
    std::unordered_map<std::string_view, std::vector<int>> where_;  // views of the header names
    ItemsTable table_;
};

// One item's side of a pair: its categories among the pair's respondents.
struct PairSide {
    const Item& item;
    // Filled with the pair's respondents before number_side runs, which may renumber the entries
    // in place.
    std::vector<int>& categories;
    std::vector<int>& codes;
    int& K;
};

// Checks one side of a pair and settles its category numbers. Remarks that leave the pair usable
// go to notes, and those that rule it out go to problems. side.categories must be complete, since
// the check counts them, and N appears only in the messages.
void number_side(PairSide side, PairCategories numbering, const std::string& label, int N,
                 std::vector<std::string>& notes, std::vector<std::string>& problems)
{
    const Item& item = side.item;
    const std::string name = io::printable(item.name);
    const int K = item.K();
    // Slot 0 stays unused, because categories start at 1 and respondents with a missing answer are
    // already left out.
    std::vector<std::int64_t> count(static_cast<std::size_t>(K) + 1, 0);
    for (const int k : side.categories) {
        ++count[static_cast<std::size_t>(k)];
    }
    // The single-pair program's rule, in its words.
    const CategoryCheck check = check_categories(count);
    const std::vector<int>& used = check.observed;
    if (check.one_code()) {
        // Category k stands for the code at k - 1 in the item's sorted codes; the message names
        // the code, which is what the user finds in the file.
        problems.push_back(label + ": " + one_code_text(name, item.codes[static_cast<std::size_t>(used[0] - 1)]));
        return;
    }
    // With Keep, the numbers from the whole table stand. An empty category between others is only
    // noted, while one missing at either end is a problem.
    if (numbering == PairCategories::Keep) {
        side.K = K;
        side.codes = item.codes;
        for (const int k : check.empty_inside) {
            notes.push_back(label + ": " + empty_inside_text(k, name));
        }
        if (!check.missing_end.empty()) {
            problems.push_back(label + ": " + no_observation_text(check.missing_end, name) +
                               " (K = " + std::to_string(K) + ") among the " + std::to_string(N) +
                               " respondents who answered both; recode " + name + " so that categories 1 and " +
                               std::to_string(K) + " both occur");
        }
        return;
    }
    side.K = static_cast<int>(used.size());
    side.codes.clear();
    // Maps old categories to closed-up ones. If observed holds 1, 3 and 4 out of 4 categories,
    // renumber is {0, 1, 0, 2, 3}: category 4 becomes 3, and side.codes keeps the codes of 1, 3
    // and 4.
    std::vector<int> renumber(static_cast<std::size_t>(K) + 1, 0);
    for (std::size_t k = 0; k < used.size(); ++k) {
        renumber[static_cast<std::size_t>(used[k])] = static_cast<int>(k + 1);
        side.codes.push_back(item.codes[static_cast<std::size_t>(used[k] - 1)]);
    }
    for (int& k : side.categories) {
        k = renumber[static_cast<std::size_t>(k)];
    }
    if (side.K < K) {
        std::vector<int> absent;
        for (int k = 1; k <= K; ++k) {
            if (count[static_cast<std::size_t>(k)] == 0) {
                absent.push_back(item.codes[static_cast<std::size_t>(k - 1)]);
            }
        }
        notes.push_back(label + ": " + name + (absent.size() == 1 ? " code " : " codes ") + join_codes(absent) +
                        " not given by the " + std::to_string(N) + " respondents who answered both; codes " +
                        join_codes(side.codes) + " are categories 1.." + std::to_string(side.K) + " here");
    }
}

// A pair with a continuous side: the respondents with both, the ordinal
// side numbered as in any pair, a continuous side with its values (at least
// two distinct among them, or the pair is a problem).
void build_mixed_pair(const Item& x, const Item& y, const ItemPair& pair, PairData& d)
{
    d.x_continuous = x.continuous;
    d.y_continuous = y.continuous;
    // An item fills either values or category, so the length is taken from the one in use.
    // answered_by treats a row past the end as not answered.
    const std::size_t rows = std::max(x.continuous ? x.values.size() : x.category.size(),
                                      y.continuous ? y.values.size() : y.category.size());
    for (std::size_t r = 0; r < rows; ++r) {
        if (!x.answered_by(r) || !y.answered_by(r)) {
            continue;
        }
        // Each side goes into one list only, values or categories, and both sides grow together,
        // so that equal positions belong to the same respondent.
        if (x.continuous) {
            d.x_values.push_back(x.values[r]);
        } else {
            d.X.push_back(x.category[r]);
        }
        if (y.continuous) {
            d.y_values.push_back(y.values[r]);
        } else {
            d.Y.push_back(y.category[r]);
        }
    }
    d.N = static_cast<int>(x.continuous ? d.x_values.size() : d.X.size());
    const std::string label = pair_label(pair.index, x.name, y.name);
    std::vector<std::string> problems;
    const auto side = [&](const Item& item, std::vector<int>& categories, std::vector<int>& codes, int& K,
                          const std::vector<double>& values) {
        if (!item.continuous) {
            number_side({item, categories, codes, K}, PairCategories::Compact, label, d.N, d.notes, problems);
            return;
        }
        // Looks for two neighbours that differ. If there are none, all values are equal, so no
        // sorting is needed; an empty list or a single value ends here as well.
        if (std::adjacent_find(values.begin(), values.end(), std::not_equal_to<>()) == values.end()) {
            problems.push_back(label + ": " + io::printable(item.name) + " takes " +
                               (values.empty() ? std::string("no value")
                                               : "one value only (" + cmmn::shortest_or_empty(values[0]) + ")") +
                               " among the " + std::to_string(d.N) + " respondents who answered both");
        }
    };
    side(x, d.X, d.x_codes, d.Kx, d.x_values);
    side(y, d.Y, d.y_codes, d.Ky, d.y_values);
    d.problem = join(problems, "; ");
}

}  // namespace

// The base class gets the whole message, such as "data.csv:7: expected ...", while problem_ keeps
// the text without the place. file may be moved into file_ because the base, which reads it, is
// initialized first.
ItemsError::ItemsError(Kind kind, std::string file, int line, const std::string& what, int column, std::string item)
    : InputError(file + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + what),
      kind_(kind),
      file_(std::move(file)),
      line_(line),
      problem_(what),
      column_(column),
      item_(std::move(item))
{}

bool Item::answered_by(std::size_t r) const
{
    // A row beyond the stored answers counts as not answered. A skipped item, which stores none,
    // is thus answered by nobody.
    return continuous ? r < values.size() && !std::isnan(values[r]) : r < category.size() && category[r] != kMissing;
}

// Finds the code by binary search, so codes must be in increasing order. With codes 1, 3, 5 the
// code 3 gives 2; a code the item does not have, such as 4, gives 0.
int Item::category_of(int code) const
{
    const auto at = std::lower_bound(codes.begin(), codes.end(), code);
    return at != codes.end() && *at == code ? static_cast<int>(at - codes.begin()) + 1 : 0;
}

ItemsTable read_items_table(const DataFile& file, const TableOptions& options, const TableLimits& limits)
{
    return TableReader(file, options, limits).read();
}

// Loads the file and passes it on. A failure to load is rethrown as an ItemsError of kind
// Unreadable, so that callers can handle both stages through one type.
ItemsTable read_items_table(const std::string& path, const TableOptions& options, const TableLimits& limits)
{
    DataFile file;
    try {
        ReadLimits read_limits;
        read_limits.max_file_bytes = limits.max_file_bytes;
        file = load_data_file(path, read_limits);
    } catch (const InputError& e) {
        // load_data_file's message already begins with the file name.
        const std::string name = io::printable(path);
        std::string what = e.what();
        // The ItemsError constructor puts the name in front again; without this cut the message
        // would begin with it twice. The 2 is the length of ": ".
        if (what.starts_with(name + ": ")) {
            what.erase(0, name.size() + 2);
        }
        throw ItemsError(Kind::Unreadable, name, 0, what);
    }
    // Stays outside the try block on purpose of the types: ItemsError is itself an InputError, so
    // the reader's own errors would be caught above and lose their kind and line.
    return read_items_table(file, options, limits);
}

// Splits at commas and trims each piece. The pieces are views, so text must outlive them. There is
// no quoting, so a name that holds a comma cannot be given. The result has at least one piece; a
// blank text throws.
std::vector<std::string_view> selection_pieces(std::string_view text)
{
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        // Without a further comma the piece runs to the end of the text, which lets the last piece
        // take the same path as the others.
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string_view piece = trim(text.substr(start, comma - start));
        if (piece.empty()) {
            if (trim(text).empty()) {
                throw std::invalid_argument("expected item names in the selection, found " + io::quoted(text));
            }
            // In ",a" k is 0: before the first comma. In "a,,b" it is 1: between commas 1 and 2.
            // In "a," the empty piece reaches the end of the text: after the last comma.
            const std::size_t k = pieces.size();  // commas before this piece
            const std::string where = k == 0 ? "before the first comma"
                                      : comma == text.size()
                                          ? "after the last comma"
                                          : "between commas " + std::to_string(k) + " and " + std::to_string(k + 1);
            throw std::invalid_argument("expected item names separated by single commas, found no name " + where +
                                        " of " + io::quoted(text));
        }
        pieces.push_back(piece);
        if (comma == text.size()) {
            return pieces;
        }
        start = comma + 1;
    }
}

// Unlike selection_pieces, takes a blank text as an empty list. The codes come back in the order
// given, repeats included; TableReader sorts its own copy.
std::vector<int> parse_code_list(std::string_view text)
{
    std::vector<int> codes;
    if (trim(text).empty()) {
        return codes;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string_view piece = trim(text.substr(start, comma - start));
        int code = 0;
        if (!cmmn::parse_int(piece, code)) {
            if (is_out_of_range_integer(piece)) {
                throw std::invalid_argument("expected codes from " + kCodeRange + ", found " + io::quoted(piece) +
                                            ", which is out of that range");
            }
            throw std::invalid_argument("expected integer codes separated by commas, found " + io::quoted(piece) +
                                        " in " + io::quoted(text));
        }
        codes.push_back(code);
        if (comma == text.size()) {
            return codes;
        }
        start = comma + 1;
    }
}

// Lists all pairs with i before j, row by row: three items give (0,1), (0,2), (1,2). Pairs that
// cannot be used stay in the list with a text in skipped, so that the index of a pair is its
// position there.
PairList list_pairs(const ItemsTable& table, int min_joint)
{
    // Who answered each item, 64 respondents a word: the joint counts of all
    // m(m-1)/2 pairs cost m^2 N / 128 word operations.
    const std::size_t words = (static_cast<std::size_t>(table.respondents) + 63) / 64;
    std::vector<std::vector<std::uint64_t>> answered;
    answered.reserve(table.items.size());
    for (const Item& item : table.items) {
        // 130 respondents take 3 words, and the spare bits stay 0, so they add nothing to a count.
        // No item may hold more answers than table.respondents, or the writes below would run past
        // the words.
        std::vector<std::uint64_t> bits(words, 0);
        if (item.continuous) {
            for (std::size_t r = 0; r < item.values.size(); ++r) {
                if (!std::isnan(item.values[r])) {
                    // Respondent 70, for instance, is bit 6 of word 1.
                    bits[r / 64] |= std::uint64_t{1} << (r % 64);
                }
            }
        }
        // Does nothing for a continuous item, whose answers are in values. A skipped item has
        // neither list filled, so its joint counts are 0.
        for (std::size_t r = 0; r < item.category.size(); ++r) {
            if (item.category[r] != kMissing) {
                bits[r / 64] |= std::uint64_t{1} << (r % 64);
            }
        }
        answered.push_back(std::move(bits));
    }
    PairList list;
    const int m = static_cast<int>(table.items.size());
    // Computed in size_t, as the product could overflow an int with many items.
    list.pairs.reserve(m > 1 ? static_cast<std::size_t>(m) * static_cast<std::size_t>(m - 1) / 2 : 0);
    for (int i = 0; i < m; ++i) {
        for (int j = i + 1; j < m; ++j) {
            ItemPair pair;
            pair.index = static_cast<int>(list.pairs.size());
            pair.i = i;
            pair.j = j;
            const auto& a = answered[static_cast<std::size_t>(i)];
            const auto& b = answered[static_cast<std::size_t>(j)];
            for (std::size_t w = 0; w < words; ++w) {
                // The AND leaves the bits of respondents who answered both items, and popcount
                // adds them up 64 at a time.
                pair.joint += std::popcount(a[w] & b[w]);
            }
            const Item& x = table.items[static_cast<std::size_t>(i)];
            const Item& y = table.items[static_cast<std::size_t>(j)];
            if (!x.usable() || !y.usable()) {
                // Said once per item in the table's warnings, not once per pair here.
                const Item& left = x.usable() ? y : x;
                // When neither item is usable, the first of the two is named.
                pair.skipped = pair_label(pair.index, x.name, y.name) + ": skipped: item " + io::printable(left.name) +
                               " is left out (" + left.skipped + ")";
            } else if (pair.joint < min_joint) {
                pair.skipped = pair_label(pair.index, x.name, y.name) + ": skipped: only " +
                               counted(pair.joint, "respondent", "respondents") + " answered both; expected at least " +
                               std::to_string(min_joint);
                // Too few joint answers is a fault of the pair, which no warning about an item
                // covers, so it is reported here.
                list.warnings.push_back(pair.skipped);
            }
            list.pairs.push_back(std::move(pair));
        }
    }
    return list;
}

// Collects the answers of the respondents who have both items. The pair must come from list_pairs
// on the same table, as its positions refer to that table. A pair that was skipped comes back with
// the reason in problem and no answers.
PairData build_pair(const ItemsTable& table, const ItemPair& pair, PairCategories numbering)
{
    PairData d;
    d.index = pair.index;
    d.i = pair.i;
    d.j = pair.j;
    if (!pair.skipped.empty()) {
        d.problem = pair.skipped;
        return d;
    }
    // at() throws std::out_of_range if the pair does not fit the table.
    const Item& x = table.items.at(static_cast<std::size_t>(pair.i));
    const Item& y = table.items.at(static_cast<std::size_t>(pair.j));
    if (x.continuous || y.continuous) {
        build_mixed_pair(x, y, pair, d);
        return d;
    }
    d.X.reserve(static_cast<std::size_t>(pair.joint));
    d.Y.reserve(static_cast<std::size_t>(pair.joint));
    // Both lists have one entry per respondent, since usable items keep their missing answers as
    // 0; that is why one index serves both.
    for (std::size_t r = 0; r < x.category.size(); ++r) {
        if (x.category[r] != kMissing && y.category[r] != kMissing) {
            d.X.push_back(x.category[r]);
            d.Y.push_back(y.category[r]);
        }
    }
    d.N = static_cast<int>(d.X.size());
    const std::string label = pair_label(pair.index, x.name, y.name);
    std::vector<std::string> problems;
    // The x side goes first, so notes and problems appear in the order of the names in the label.
    number_side({x, d.X, d.x_codes, d.Kx}, numbering, label, d.N, d.notes, problems);
    number_side({y, d.Y, d.y_codes, d.Ky}, numbering, label, d.N, d.notes, problems);
    d.problem = join(problems, "; ");
    return d;
}

// Writes a field so that RecordReader reads the same text back with the same separator. Blanks at
// either end call for quotes as well, because the reader trims a field that has none.
std::string csv_field(const std::string& text, char separator)
{
    const bool quote = text.find_first_of(std::string("\"\r\n") + separator) != std::string::npos ||
                       (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.back() == ' ' ||
                                          text.back() == '\t'));
    if (!quote) {
        return text;
    }
    std::string out = "\"";
    // A quote inside is doubled: a"b is written as "a""b".
    for (const char c : text) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    return out + "\"";
}

// The index is printed as it is given; list_pairs counts from 0, so its first pair is "pair 0".
std::string pair_label(int index, std::string_view x_name, std::string_view y_name)
{
    // The names are decoded as UTF-8 before being made printable, so that a name with stray bytes
    // can still stand in a message.
    const auto name = [](std::string_view text) {
        return io::printable(io::TextDecoder(io::TextEncoding::Utf8).decode(text));
    };
    return "pair " + std::to_string(index) + " (" + name(x_name) + ", " + name(y_name) + ")";
}

}  // namespace polychoric::matrix
