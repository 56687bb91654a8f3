/*
 * Turns a marker-divided text file into category counts, variable names and two vectors of codes,
 * by walking the same layout twice. load_data_file fetches the bytes, DataLines cuts and decodes
 * them into lines, DataParser checks the layout over those lines, and CategoryTally judges the
 * totals once the data end. DataParser's calls must come in file order: counts, names, seek_data,
 * then next until it returns false. count_pass builds the header and its warnings; read_pass
 * parses again, compares the result with that header and keeps the codes. A broken layout ends
 * either pass with an InputError, while a code out of range does not.
 */
#include "app/data_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string>
#include <sys/stat.h>
#include <system_error>

#include "io/retry_eintr.hpp"
#include "numerics/number_format.hpp"

namespace polychoric {

namespace {

constexpr std::string_view kIdeographicSpace = "\xE3\x80\x80";  // U+3000 in UTF-8
constexpr std::string_view kMarkerHint = "(a line beginning with \"/\")";

// Bytes of the separator at s[i], 0 when none begins there.
std::size_t separator_length(std::string_view s, std::size_t i)
{
    const char c = s[i];
    if (c == ' ' || c == '\t' || c == ',' || c == '/') {
        return 1;
    }
    // Near the end of s fewer than three bytes remain; compare then takes the shorter rest, which
    // cannot be equal, so nothing is read past the end.
    if (s.compare(i, kIdeographicSpace.size(), kIdeographicSpace) == 0) {
        return kIdeographicSpace.size();
    }
    return 0;
}

// Fields of a line one after another. A UTF-8 continuation byte is never an
// ASCII separator nor the lead byte of U+3000, so stepping byte by byte cannot
// split a character.
class FieldScanner {
public:
    explicit FieldScanner(std::string_view s) : s_(s) {}

    // Where the field next() returned last begins in the line.
    std::size_t start() const { return start_; }

    // Skips a whole run of separators, then takes bytes up to the next one, so "a,, 3/4" gives
    // "a", "3" and "4" with start() at 0, 4 and 6. The field is a view into the line, which must
    // stay alive and unchanged while the field is used. On false, field and start() keep their
    // former values.
    bool next(std::string_view& field)
    {
        while (i_ < s_.size()) {
            const std::size_t n = separator_length(s_, i_);
            if (n == 0) {
                break;
            }
            i_ += n;
        }
        if (i_ >= s_.size()) {
            return false;
        }
        start_ = i_;
        while (i_ < s_.size() && separator_length(s_, i_) == 0) {
            ++i_;
        }
        field = s_.substr(start_, i_ - start_);
        return true;
    }

private:
    std::string_view s_;
    std::size_t i_ = 0;
    std::size_t start_ = 0;
};

// First n fields of line; returns how many it has, up to n.
int split_fields(std::string_view line, std::string_view* fields, int n)
{
    FieldScanner scanner(line);
    int found = 0;
    // The bound is tested first, so fields[n] is never touched. Whatever follows the nth field is
    // ignored.
    while (found < n && scanner.next(fields[found])) {
        ++found;
    }
    return found;
}

// The MB figure appears only for whole multiples, so it is exact: 104857600 gives "104857600 bytes
// (100 MB)", and 104857601 gives the bytes alone.
std::string size_text(std::uint64_t bytes)
{
    constexpr std::uint64_t MB = 1024 * 1024;
    std::string text = std::to_string(bytes) + " bytes";
    if (bytes % MB == 0) {
        text += " (" + std::to_string(bytes / MB) + " MB)";
    }
    return text;
}

// A file of exactly the limit passes. The message gives no actual size because load_data_file
// stops reading one byte past the limit and may not know it.
void check_file_size(const std::string& name, std::uint64_t size, const ReadLimits& limits)
{
    if (size > limits.max_file_bytes) {
        throw InputError(io::printable(name) + ": expected a data file of at most " + size_text(limits.max_file_bytes) +
                         ", found a larger one");
    }
}

}  // namespace

// count has K + 1 slots and slot 0 is skipped. For {0, 4, 0, 3, 0}, K is 4: observed becomes {1,
// 3}, empty_inside {2} and missing_end "4". An empty vector gives K = -1, which passes over both
// the loop and the test of the ends.
CategoryCheck check_categories(const std::vector<std::int64_t>& count)
{
    CategoryCheck check;
    const int K = static_cast<int>(count.size()) - 1;
    for (int k = 1; k <= K; ++k) {
        if (count[static_cast<std::size_t>(k)] > 0) {
            check.observed.push_back(k);
        } else if (k < K && k > 1) {
            // Categories 1 and K are kept out of this list: an empty end goes into missing_end,
            // which stops the run, while an inner gap only earns a warning.
            check.empty_inside.push_back(k);
        }
    }
    // The outermost thresholds are fitted to the lowest and highest
    // categories; without observations there they drift without bound.
    if (K >= 1) {
        const bool low_empty = count[1] == 0;
        const bool high_empty = count[static_cast<std::size_t>(K)] == 0;
        check.missing_end = low_empty && high_empty ? "1 or " + std::to_string(K)
                            : low_empty             ? "1"
                            : high_empty            ? std::to_string(K)
                                                    : "";
    }
    return check;
}

std::string one_code_text(const std::string& name, int code)
{
    return "every observation has the same code of " + name + " (" + std::to_string(code) +
           "); expected at least two different codes, else the correlation is undefined";
}

std::string no_observation_text(const std::string& which, const std::string& name)
{
    return "no observation has category " + which + " of " + name;
}

std::string empty_inside_text(int k, const std::string& name)
{
    return no_observation_text(std::to_string(k), name) + "; the data do not separate the two thresholds around it";
}

namespace {

// Owns one descriptor and closes it on every way out of the scope, exceptions included. A negative
// value, as open returns on failure, is held but not closed. Copying is deleted because two owners
// would close the same number twice.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Gives X "Age" for a named variable and plain X when the name is empty, which happens when the
// names line has too few fields.
std::string variable_label(char letter, const std::string& name)
{
    std::string label(1, letter);
    if (!name.empty()) {
        label += " \"" + io::printable(name) + "\"";
    }
    return label;
}

// Observations per category of each variable, for the checks that need all
// the codes.
class CategoryTally {
public:
    // One slot more than there are categories, so that a 1-based code is its own index; slot 0
    // stays zero, as check_categories expects.
    CategoryTally(int Kx, int Ky) : Kx_(Kx), Ky_(Ky), x_(Kx + 1), y_(Ky + 1) {}

    void add(int x, int y)
    {
        // One bad code drops the whole pair and clears inRange_ for good. The totals are
        // incomplete from then on, and judge does not look at them.
        if (x < 1 || x > Kx_ || y < 1 || y > Ky_) {
            inRange_ = false;
            return;
        }
        ++x_[x];
        ++y_[y];
    }

    // Throws for a variable the model cannot take; returns the warnings. Says
    // nothing while a code is out of range: the data errors end the run anyway
    // and are what the user must see first.
    std::vector<std::string> judge(const std::string& file, const DataHeader& h) const
    {
        std::vector<std::string> warnings;
        if (inRange_) {
            // X comes first, so when both variables are unfit the error thrown is the one about X.
            judge_variable(file, 'X', h.xName, x_, warnings);
            judge_variable(file, 'Y', h.yName, y_, warnings);
        }
        return warnings;
    }

private:
    static void judge_variable(const std::string& file, char letter, const std::string& name,
                               const std::vector<std::int64_t>& count, std::vector<std::string>& warnings)
    {
        const int K = static_cast<int>(count.size()) - 1;
        const std::string label = variable_label(letter, name);
        const CategoryCheck check = check_categories(count);
        // Must come before the test of the ends. If all codes are 1 and K is 3, category 3 is
        // empty as well, and the user would be told to recode instead of learning that the
        // variable does not vary.
        if (check.one_code()) {
            throw InputError(file + ": " + one_code_text(label, check.observed[0]));
        }
        if (!check.missing_end.empty()) {
            const std::string count_name = letter == 'X' ? "Kx" : "Ky";
            throw InputError(file + ": " + no_observation_text(check.missing_end, label) + " (" + count_name + " = " +
                             std::to_string(K) + "); recode " + std::string(1, letter) + " so that categories 1 and " +
                             std::to_string(K) + " both occur");
        }
        // Both outer categories have observations by now, so what is left does not stop the run.
        for (const int k : check.empty_inside) {
            warnings.push_back(file + ": " + empty_inside_text(k, label));
        }
    }

    int Kx_;
    int Ky_;
    std::vector<std::int64_t> x_;  // x_[c]: observations with X code c, 1 <= c <= Kx
    std::vector<std::int64_t> y_;
    bool inRange_ = true;
};

// The decoded line travels with its codes because read_pass puts it into the report when a code is
// out of range.
struct Observation {
    std::string line;
    int x = 0;
    int y = 0;
};

// The layout of a data file, walked once from its start; every departure from
// it is an InputError naming the line.
class DataParser {
public:
    // lines_ keeps a view of file.bytes, so the DataFile must outlive the parser. The size is
    // checked here too, since the passes also accept a DataFile that did not come through
    // load_data_file.
    DataParser(const DataFile& file, const ReadLimits& limits)
        : file_(io::printable(file.name)), lines_(file, limits), maxObservations_(limits.max_observations)
    {
        check_file_size(file.name, file.bytes.size(), limits);
    }

    const std::string& file() const { return file_; }
    const DataLines& lines() const { return lines_; }
    const std::optional<io::TextFault>& cp932_fault() const { return lines_.cp932_fault(); }
    // Warnings on the names: characters the report's CP932 cannot hold.
    const std::vector<std::string>& name_warnings() const { return nameWarnings_; }

    // Passes over the preamble, then reads the line after the first marker. Kx and Ky are written
    // as they are parsed, so they may already be changed when a later check throws.
    void counts(int& Kx, int& Ky, int maxCategories, const TraceFn& trace)
    {
        const std::string what = "the number of categories of X and of Y (two integers)";
        if (!lines_.SeekSlash()) {
            fail("expected a marker line " + std::string(kMarkerHint) + " followed by " + what + ", found none");
        }
        std::string line;
        if (!lines_.ReadLine(line)) {
            // A ReadLine that fails does not advance the line number, so this still names the
            // marker line.
            fail("expected " + what + " after the marker line on line " + std::to_string(lines_.line_number()) +
                 ", found the end of the file");
        }
        // Calling an empty std::function throws, and read_pass passes an empty one.
        if (trace) {
            trace("Str = <" + line + ">");
        }
        std::string_view f[2];
        // The conditions run left to right, so the fields are parsed only when both exist. Further
        // fields are ignored: "3, 4 note" gives Kx = 3 and Ky = 4.
        if (split_fields(line, f, 2) < 2 || !cmmn::parse_int(f[0], Kx) || !cmmn::parse_int(f[1], Ky)) {
            fail_here("expected " + what + ", found " + io::quoted(line));
        }
        const std::string found = ", found Kx = " + std::to_string(Kx) + ", Ky = " + std::to_string(Ky);
        if (Kx < 2 || Ky < 2) {
            fail_here("expected at least 2 categories of X and of Y" + found);
        }
        if (Kx > maxCategories || Ky > maxCategories) {
            fail_here("expected at most " + std::to_string(maxCategories) + " categories of X and of Y" + found);
        }
    }

    // Lines between the counts line and the second marker are discarded unread by the layout
    // checks. Names may be missing; they are then empty strings, not an error.
    void names(std::string& xName, std::string& yName)
    {
        if (!lines_.SeekSlash()) {
            fail("expected a second marker line " + std::string(kMarkerHint) +
                 " followed by the names line, found the end of the file");
        }
        std::string line;
        if (!lines_.ReadLine(line)) {
            fail("expected the names line after the marker line on line " + std::to_string(lines_.line_number()) +
                 ", found the end of the file");
        }
        // Field 0 is the heading of the label column, matching the data lines: "No Age Income"
        // gives "Age" for X and "Income" for Y.
        xName = SeekStr(line, 1);
        yName = SeekStr(line, 2);
        check_report_can_hold(line, 'X', 1);
        check_report_can_hold(line, 'Y', 2);
    }

    void seek_data()
    {
        if (!lines_.SeekSlash()) {
            fail("expected a third marker line " + std::string(kMarkerHint) +
                 " followed by the data, found the end of the file");
        }
        // Kept only for the message about a missing end marker, since by then the current line is
        // the last one of the file.
        dataStart_ = lines_.line_number() + 1;
    }

    // The next observation; false at the marker line that ends the data.
    bool next(Observation& obs)
    {
        // Decodes into the caller's Observation, so each call overwrites the line of the one
        // before; a caller that needs it must use it before calling again.
        std::string& line = obs.line;
        if (!lines_.ReadLine(line)) {
            fail("expected a marker line " + std::string(kMarkerHint) + " after the data that begin on line " +
                 std::to_string(dataStart_) + ", found the end of the file");
        }
        // Must precede the field checks: a slash is also a separator, so "/ a 1 2" would otherwise
        // be split into three fields and taken for an observation.
        if (is_marker_line(line)) {
            if (count_ == 0) {
                fail_here("expected at least one observation before this marker line");
            }
            return false;
        }
        // Catches only a line without characters. A line of blanks goes on and fails as one with
        // fewer than three fields.
        if (line.empty()) {
            fail_here(
                "expected an observation (a label, then the codes of X and of Y), found an empty line; "
                "end the data with a marker line " +
                std::string(kMarkerHint));
        }
        std::string_view f[3];
        if (split_fields(line, f, 3) < 3) {
            fail_here("expected a label, then the codes of X and of Y (three fields), found " + io::quoted(line));
        }
        // Only the form of the codes is checked here. Their range is left to the callers, because
        // a code out of range is a data error and does not end the parse.
        if (!cmmn::parse_int(f[1], obs.x) || !cmmn::parse_int(f[2], obs.y)) {
            fail_here("expected the codes of X and of Y (two integers), found " + io::quoted(line));
        }
        // Tested before counting, so exactly maxObservations_ observations are accepted and the
        // next one fails.
        if (count_ >= maxObservations_) {
            fail_here("expected at most " + std::to_string(maxObservations_) + " observations, found more");
        }
        ++count_;
        return true;
    }

    // The default limit of 2147483647 is the largest 32-bit int, so under it the cast loses
    // nothing; a higher limit would break that.
    int count() const { return static_cast<int>(count_); }

private:
    // The report is CP932: a name it cannot hold would be written with "?"
    // in its place, which is said here with where the character stands in
    // the file (the JSON keeps the name whole).
    void check_report_can_hold(std::string_view line, char letter, int field)
    {
        FieldScanner scanner(line);
        std::string_view name;
        // Walks to the same field as SeekStr, but with its own scanner, because start() is needed
        // to place the character. A missing name has nothing to check.
        for (int i = 0; i <= field; ++i) {
            if (!scanner.next(name)) {
                return;
            }
        }
        const std::optional<io::Unencodable> bad = io::first_not_in_cp932(name);
        if (!bad) {
            return;
        }
        // at is an offset in the decoded UTF-8 line. The message needs the position in the stored
        // line, so the text before the character is measured in the file's encoding and 1 added: 7
        // stored bytes before it give byte 8.
        const std::size_t at = scanner.start() + bad->at;
        const std::size_t byte = io::encoded_size(line.substr(0, at), lines_.encoding()) + 1;
        std::size_t n = 1;
        // Continuation bytes have the bits 10xxxxxx, so this extends the lead byte to the whole
        // character. For C3 A9, A9 & C0 is 80 and n ends at 2; cutting earlier would put broken
        // UTF-8 into the warning.
        while (bad->at + n < name.size() && (static_cast<unsigned char>(name[bad->at + n]) & 0xC0) == 0x80) {
            ++n;
        }
        nameWarnings_.push_back(
            file_ + ":" + std::to_string(lines_.line_number()) + ": the name of " + letter + ", " + io::quoted(name) +
            ", holds \"" + std::string(name.substr(bad->at, n)) + "\" (" + io::code_point_text(bad->code_point) +
            ", at byte " + std::to_string(byte) +
            "), which Shift-JIS (CP932), the report's encoding, cannot hold: the report shows \"?\" "
            "in its place");
    }

    // For a file that ended too early, where no current line is at fault. fail_here is for a
    // finding on the line read last and adds its number.
    [[noreturn]] void fail(const std::string& what) const { throw InputError(file_ + ": " + what); }
    [[noreturn]] void fail_here(const std::string& what) const
    {
        throw InputError(file_ + ":" + std::to_string(lines_.line_number()) + ": " + what);
    }

    std::string file_;
    DataLines lines_;
    std::int64_t maxObservations_;
    std::int64_t count_ = 0;
    int dataStart_ = 0;
    std::vector<std::string> nameWarnings_;
};

// For read_pass, when the second parse disagrees with the header that the first one produced.
[[noreturn]] void file_changed(const std::string& file, const std::string& what)
{
    throw InputError(file + ": the file changed after it was first read (" + what + "); start the analysis again");
}

}  // namespace

DataFile load_data_file(const std::string& path, const ReadLimits& limits)
{
    const std::string name = io::printable(path);
    // Non-blocking, so that a named pipe picked by mistake cannot hang the
    // open; it is turned away below, since the file is read twice.
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        throw InputError(name + ": cannot open the file (" + std::generic_category().message(errno) + ")");
    }
    struct stat st {};
    // Asks about the open descriptor, not the path, so the type and size belong to the very file
    // that is read below even if the path is replaced meanwhile.
    if (::fstat(fd.get(), &st) != 0) {
        throw InputError(name + ": cannot read the file (" + std::generic_category().message(errno) + ")");
    }
    if (S_ISDIR(st.st_mode)) {
        throw InputError(name + ": expected a data file, found a folder");
    }
    if (!S_ISREG(st.st_mode)) {
        throw InputError(name + ": expected a data file, found a device, pipe or socket");
    }
    // Refuses an oversized file before a buffer of its size is allocated.
    check_file_size(path, static_cast<std::uint64_t>(st.st_size), limits);

    // The size may change while we read; reading stops one byte past the
    // limit. One byte of room past the size sees the end without a second
    // buffer of the whole file.
    DataFile file{path, {}};
    // For a file of 1000 bytes the buffer is 1001: the first read can bring 1000, and the next one
    // has a byte of room in which to return 0 for the end.
    file.bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t got = 0;
    for (;;) {
        if (got == file.bytes.size()) {
            if (got > limits.max_file_bytes) {
                break;
            }
            // Reached only when the file grew while being read. As got is at most the limit here,
            // the new size is always larger than got, so read is not asked for zero bytes, whose
            // result of 0 would look like the end of the file.
            file.bytes.resize(std::min<std::uint64_t>(limits.max_file_bytes + 1, got + 65536));
        }
        const ssize_t n =
            io::retry_eintr([&] { return ::read(fd.get(), file.bytes.data() + got, file.bytes.size() - got); });
        if (n < 0) {
            throw InputError(name + ": cannot read the file (" + std::generic_category().message(errno) + ")");
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    // Cuts off the unfilled tail, which would otherwise be parsed as NUL bytes.
    file.bytes.resize(got);
    // The first check saw the size before reading; this one catches a file that grew past the
    // limit since.
    check_file_size(path, got, limits);
    return file;
}

std::string SeekStr(std::string_view str, int pos)
{
    if (pos < 0) {
        return {};
    }
    FieldScanner scanner(str);
    std::string_view field;
    for (int i = 0; i <= pos; ++i) {
        if (!scanner.next(field)) {
            return {};
        }
    }
    return std::string(field);
}

// Only the first byte counts, so a line with a blank before its slash is no marker.
bool is_marker_line(std::string_view line) { return !line.empty() && line[0] == '/'; }

namespace {

// A byte-order mark outranks the encoding the user named. The answer steers check_line: behind a
// mark undecodable text is refused, in a named encoding it is noted, and by default the CP932
// checks are run.
io::EncodingSource encoding_source(const DataFile& file, const ReadLimits& limits)
{
    if (io::detect_encoding(file.bytes).bom_bytes > 0) {
        return io::EncodingSource::Mark;
    }
    return limits.encoding ? io::EncodingSource::Named : io::EncodingSource::Format;
}

// What to do about a line whose text does not decode, in the words of the
// one rule; what the user can do about it.
const char* const kMarkAdvice =
    "Correct those bytes, or remove the mark and name the file's encoding: polychoric-cli --encoding utf-8 or "
    "--encoding latin1 (Shift-JIS is the default).";

}  // namespace

// Reading starts behind the byte-order mark, so that it does not become part of the first line.
DataLines::DataLines(const DataFile& file, const ReadLimits& limits)
    : bytes_(file.bytes),
      name_(io::printable(file.name)),
      maxLineBytes_(limits.max_line_bytes),
      pos_(io::detect_encoding(file.bytes, limits.encoding).bom_bytes),
      decoder_(io::detect_encoding(file.bytes, limits.encoding).encoding),
      source_(encoding_source(file, limits))
{}

// Finds the end of the line in the raw bytes, moves pos_ past it, then checks and decodes the
// piece. "a\\r\\n\\nb" gives "a", "" and "b": a last line without an end is still returned, and an
// end at the very end of the file adds no empty line.
bool DataLines::ReadLine(std::string& line)
{
    if (pos_ >= bytes_.size()) {
        return false;
    }
    const std::size_t start = pos_;
    std::size_t end = bytes_.size();
    const io::TextEncoding enc = decoder_.encoding();
    // UTF-16 has to be searched in two-byte units, because a lone 0A byte can be half of another
    // character, as in U+010A.
    if (enc == io::TextEncoding::Utf16LE || enc == io::TextEncoding::Utf16BE) {
        const bool le = enc == io::TextEncoding::Utf16LE;
        auto unit = [&](std::size_t i) {
            const auto a = static_cast<unsigned char>(bytes_[i]);
            const auto b = static_cast<unsigned char>(bytes_[i + 1]);
            return le ? (b << 8 | a) : (a << 8 | b);
        };
        std::size_t i = start;
        // i + 1 keeps unit() inside the buffer when the byte count is odd; a leftover single byte
        // stays in the last line.
        while (i + 1 < bytes_.size() && unit(i) != '\r' && unit(i) != '\n') {
            i += 2;
        }
        if (i + 1 < bytes_.size()) {
            end = i;
            pos_ = i + 2;
            // CR LF is one line end. Taken as two, it would yield an empty line after each line,
            // which the data block rejects, and would double the line numbers in messages.
            if (unit(i) == '\r' && pos_ + 1 < bytes_.size() && unit(pos_) == '\n') {
                pos_ += 2;
            }
        } else {
            pos_ = bytes_.size();
        }
    } else {
        // In CP932 as in UTF-8, CR and LF never occur inside a multibyte
        // character, so the raw bytes can be split before decoding.
        const std::size_t i = bytes_.find_first_of("\r\n", start);
        if (i != std::string_view::npos) {
            end = i;
            pos_ = i + 1;
            if (bytes_[i] == '\r' && pos_ < bytes_.size() && bytes_[pos_] == '\n') {
                ++pos_;
            }
        } else {
            pos_ = bytes_.size();
        }
    }
    // Counted before the checks below, so that their errors name this line.
    ++lineNumber_;
    // Measured on the stored bytes, and before decoding, so an overlong line is turned away
    // without being decoded.
    if (end - start > maxLineBytes_) {
        throw InputError(name_ + ":" + std::to_string(lineNumber_) + ": expected a line of at most " +
                         std::to_string(maxLineBytes_) + " bytes, found one of " + std::to_string(end - start) +
                         " bytes");
    }
    const std::string_view raw = bytes_.substr(start, end - start);
    // Works on the raw bytes because decoding replaces what it cannot read, after which the fault
    // could no longer be located.
    check_line(raw);
    line = decoder_.decode(raw);
    return true;
}

void DataLines::check_line(std::string_view raw)
{
    const io::TextEncoding enc = decoder_.encoding();
    // Shift-JIS by default: a byte it cannot decode is one of the signs of
    // text in another encoding, which check_cp932 weighs and the counting
    // pass warns about; only a NUL is judged here.
    std::optional<io::TextFault> bad = source_ == io::EncodingSource::Format && raw.find('\0') == std::string_view::npos
                                           ? std::nullopt
                                           : io::first_undecodable(raw, enc);
    if (bad) {
        bad->line = lineNumber_;
        const io::DecodingFinding finding = io::decoding_finding(*bad, enc, source_, bytes_);
        if (finding.refused) {
            throw InputError(name_ + ":" + std::to_string(lineNumber_) + ": " + finding.text +
                             (source_ == io::EncodingSource::Mark && bad->kind != io::TextFault::Kind::Nul
                                  ? ". " + std::string(kMarkAdvice)
                                  : std::string()));
        }
        // The first place is kept for the message, and later ones add only to its count.
        if (!undecodable_) {
            undecodable_ = bad;
        } else {
            undecodable_->count += bad->count;
        }
    }
    if (source_ != io::EncodingSource::Format || enc != io::TextEncoding::Cp932) {
        return;
    }
    std::optional<io::TextFault> f = io::check_cp932(raw);
    if (!f) {
        return;
    }
    f->line = lineNumber_;
    if (!fault_ || f->kind < fault_->kind) {
        fault_ = f;
    } else if (f->kind == fault_->kind) {
        fault_->count += f->count;
    }
}

// Skipped lines still go through ReadLine, so the length limit and the encoding rule hold for the
// preamble as well.
bool DataLines::SeekSlash()
{
    std::string line;
    while (ReadLine(line)) {
        if (is_marker_line(line)) {
            return true;
        }
    }
    return false;
}

const char* const kUtf8Hint =
    "To read it as UTF-8, run polychoric-cli --encoding utf-8 (or --encoding cp932 to keep Shift-JIS), or save "
    "the file with a byte-order mark.";

const char* const kEncodingHint =
    "If the names come out garbled, name the file's encoding: polychoric-cli --encoding utf-8 or --encoding latin1 "
    "(or save the file as Shift-JIS, or as UTF-8 with a byte-order mark).";

namespace {

// Whether a file read as CP932 only because nothing said otherwise looks
// like UTF-8.
bool utf8_read_as_cp932(const DataFile& file, const ReadLimits& limits)
{
    // A named encoding or a byte-order mark settles the question, so the content is examined only
    // when neither exists.
    return !limits.encoding && io::detect_encoding(file.bytes).bom_bytes == 0 && io::looks_like_utf8(file.bytes);
}

// The warning for a file read as CP932 by default that does not read like
// CP932 text: bytes it cannot decode, or the marks UTF-8 or Latin-1 text
// leaves when read as CP932. A warning, not a refusal: the lines that carry it
// may be free text the analysis never uses (the preamble).
std::string cp932_warning(const std::string& file, const io::TextFault& fault)
{
    using Kind = io::TextFault::Kind;
    const char* what = fault.kind == Kind::NotCp932      ? "a byte that Shift-JIS cannot decode (read as U+FFFD)"
                       : fault.kind == Kind::UserDefined ? "a character of the user-defined area, which standard "
                                                           "text never holds"
                       : fault.kind == Kind::StrayKatakana
                           ? "a lone half-width katakana beside a letter, as UTF-8 or Latin-1 text read as Shift-JIS "
                             "gives"
                           : "a kanji between Latin letters, as an accented Latin-1 letter read as Shift-JIS gives";
    // fault stands for the one place named, so a count of 3 reads "(and 2 more)".
    const std::string more = fault.count > 1 ? " (and " + std::to_string(fault.count - 1) + " more)" : "";
    return file + ": read as Shift-JIS (CP932), the file looks garbled at " + io::fault_place(fault) + more + ": " +
           what + ". " + kEncodingHint;
}

DataHeader count_observations(const DataFile& file, const TraceFn& trace, const ReadLimits& limits)
{
    DataParser parser(file, limits);
    DataHeader h;
    parser.counts(h.Kx, h.Ky, limits.max_categories, trace);
    parser.names(h.xName, h.yName);
    parser.seek_data();
    CategoryTally tally(h.Kx, h.Ky);
    Observation obs;
    while (parser.next(obs)) {
        tally.add(obs.x, obs.y);
    }
    h.N = parser.count();
    // The category warnings go in first and each later group is put in front of them. The user
    // therefore reads the encoding findings first, then those on the names, then the empty
    // categories.
    h.warnings = tally.judge(parser.file(), h);
    h.warnings.insert(h.warnings.begin(), parser.name_warnings().begin(), parser.name_warnings().end());
    if (const std::string unused = io::mark_overrides(file.bytes, limits.encoding); !unused.empty()) {
        h.warnings.insert(h.warnings.begin(), parser.file() + ": " + unused);
    }
    if (const std::optional<io::TextFault>& bad = parser.lines().undecodable()) {
        const io::TextEncoding enc = parser.lines().encoding();
        h.warnings.insert(h.warnings.begin(),
                          parser.file() + ": read as " + io::encoding_label(enc) +
                              ", as --encoding says, the file holds " +
                              io::decoding_finding(*bad, enc, io::EncodingSource::Named, file.bytes).text);
    }
    // A file that looks like UTF-8 gets its own warning from count_pass; without this test one
    // cause would be reported twice.
    if (parser.cp932_fault() && !utf8_read_as_cp932(file, limits)) {
        h.warnings.insert(h.warnings.begin(), cp932_warning(parser.file(), *parser.cp932_fault()));
    }
    return h;
}

}  // namespace

// Wraps count_observations so that the UTF-8 hint reaches the user whether the pass succeeds, as
// the first warning, or fails, appended to the error.
DataHeader count_pass(const DataFile& file, const TraceFn& trace, const ReadLimits& limits)
{
    const bool utf8 = utf8_read_as_cp932(file, limits);
    const std::string utf8_note =
        " (the file looks like UTF-8 but was read as Shift-JIS, CP932. " + std::string(kUtf8Hint) + ")";
    try {
        DataHeader h = count_observations(file, trace, limits);
        if (utf8) {
            h.warnings.insert(h.warnings.begin(),
                              io::printable(file.name) +
                                  ": the file looks like UTF-8 but is read as Shift-JIS (CP932), so its names "
                                  "may come out garbled. " +
                                  kUtf8Hint);
        }
        return h;
    } catch (const InputError& e) {
        if (!utf8) {
            // Passes the original exception on unchanged.
            throw;
        }
        throw InputError(e.what() + utf8_note);
    }
}

DataHeader count_pass(const std::string& path, const TraceFn& trace, const ReadLimits& limits)
{
    // The temporary DataFile lives until the call returns, long enough for the parser's view of
    // its bytes; the header holds strings of its own.
    return count_pass(load_data_file(path, limits), trace, limits);
}

DataCodes read_pass(const DataFile& file, const DataHeader& header, ReportWriter& report, const ReadLimits& limits)
{
    DataParser parser(file, limits);
    const std::string& name = parser.file();
    DataHeader now;
    // No trace function here, so the counts line is traced by the counting pass alone.
    parser.counts(now.Kx, now.Ky, limits.max_categories, {});
    if (now.Kx != header.Kx || now.Ky != header.Ky) {
        file_changed(name, "now Kx = " + std::to_string(now.Kx) + ", Ky = " + std::to_string(now.Ky) +
                               ", first Kx = " + std::to_string(header.Kx) + ", Ky = " + std::to_string(header.Ky));
    }
    parser.names(now.xName, now.yName);
    if (now.xName != header.xName || now.yName != header.yName) {
        file_changed(name, "now the names are not the same");
    }
    parser.seek_data();

    DataCodes codes;
    // A negative N would turn into a huge size when cast, hence the floor of 0.
    const auto expected = static_cast<std::size_t>(std::max(header.N, 0));
    // Never more than the file could hold, whatever the header says.
    codes.X.reserve(std::min(expected, file.bytes.size()));
    codes.Y.reserve(codes.X.capacity());
    CategoryTally tally(header.Kx, header.Ky);
    Observation obs;
    while (parser.next(obs)) {
        // Checked before storing, so the vectors do not grow past the count in the header.
        if (codes.X.size() == expected) {
            file_changed(name, "now more than " + std::to_string(expected) + " observations");
        }
        codes.X.push_back(obs.x);
        codes.Y.push_back(obs.y);
        tally.add(obs.x, obs.y);
        // The codes are stored even when out of range, which keeps X and Y aligned with the file
        // and their length equal to N. An observation with both codes bad counts as one error.
        if (obs.x < 1 || obs.y < 1 || obs.x > header.Kx || obs.y > header.Ky) {
            ++codes.errors;
            report.data_error(codes.errors, obs.line);
        }
    }
    // A surplus has already thrown inside the loop, so a difference here means too few
    // observations.
    if (codes.X.size() != expected) {
        file_changed(name,
                     "now " + std::to_string(codes.X.size()) + " observations, first " + std::to_string(expected));
    }
    // The codes the analysis gets must still be fit for it.
    tally.judge(name, now);
    return codes;
}

DataCodes read_pass(const std::string& path, const DataHeader& header, ReportWriter& report, const ReadLimits& limits)
{
    return read_pass(load_data_file(path, limits), header, report, limits);
}

}  // namespace polychoric
