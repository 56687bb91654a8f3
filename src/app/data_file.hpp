// The input data file: marker lines beginning with "/" divide it into a
// preamble, the counts line (Kx, Ky), the names line and the data block of one
// observation per line (label, X code, Y code), ended by another marker line.
//
// It is read twice. The counting pass runs before the report exists and finds
// every reason the run cannot go on (each an InputError), so that a bad file
// leaves no report behind. The reading pass runs after the report has been
// opened; its only findings are codes out of range, which go into the report
// as data errors.
#pragma once

#include "app/report.hpp"
#include "io/text_codec.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace polychoric {

// The file cannot be analysed. what() is one line: the file, the 1-based line
// number where one applies, and what was expected there.
class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Bounds that keep the reader quick and small on any file a user may pick,
// and the encoding to read it in. Tests lower the bounds; the programs keep
// the defaults.
struct ReadLimits {
    std::uint64_t max_file_bytes = 100ull * 1024 * 1024;
    std::size_t max_line_bytes = 4096;  // as stored in the file, line end excluded
    int max_categories = 50;
    std::int64_t max_observations = 2147483647;
    // The encoding of a file without a byte-order mark, when the user named
    // one (polychoric-cli --encoding: CP932, UTF-8 or Latin-1); CP932 otherwise.
    std::optional<io::TextEncoding> encoding;
};

// The one line that tells a user whose file looks like UTF-8 how to have it
// read so.
extern const char* const kUtf8Hint;
// And the one for a file read as Shift-JIS that does not read like it.
extern const char* const kEncodingHint;

// A data file's bytes and the name its messages give it (the path as chosen).
struct DataFile {
    std::string name;
    std::string bytes;
};

// Reads the whole file. InputError when it cannot be opened or read, is not a
// regular file, or is larger than limits.max_file_bytes.
DataFile load_data_file(const std::string& path, const ReadLimits& limits = {});

// Field pos (0-based) of str, or "" when str has fewer fields. Fields are
// separated by space, tab, comma, U+3000 (ideographic space) and slash; empty
// pieces between separators are no fields.
std::string SeekStr(std::string_view str, int pos);

// A line that is not empty and begins with "/".
bool is_marker_line(std::string_view line);

// The lines of a data file in UTF-8, without their ends (CR LF, LF or CR), in
// the encoding its byte-order mark names (CP932 without one). Keeps a view of
// file.bytes, which must outlive it.
class DataLines {
public:
    explicit DataLines(const DataFile& file, const ReadLimits& limits = {});
    DataLines(DataFile&&, const ReadLimits& = {}) = delete;  // would leave the view dangling

    // False at the end of the file. InputError for a line over the length
    // limit, or one whose text the encoding rule refuses (a NUL; bytes that
    // do not decode behind a byte-order mark).
    bool ReadLine(std::string& line);

    // Reads and discards lines up to and including the next marker line; false
    // when the file ends first.
    bool SeekSlash();

    // 1-based number of the line read last (0 before the first).
    int line_number() const { return lineNumber_; }

    // For a file read as CP932 because nothing said otherwise: the worst
    // place io::check_cp932 found in the lines read so far (its count summed
    // over them); nothing when they all read like CP932.
    const std::optional<io::TextFault>& cp932_fault() const { return fault_; }

    // For a file read in the encoding the user named: the first place in the
    // lines read so far that did not decode (read as U+FFFD), the count
    // summed over them. (Where the file's mark chose the encoding, ReadLine
    // refuses such a line instead; a NUL is refused whatever the encoding.)
    const std::optional<io::TextFault>& undecodable() const { return undecodable_; }

    io::TextEncoding encoding() const { return decoder_.encoding(); }

private:
    void check_line(std::string_view raw);

    std::string_view bytes_;
    std::string name_;
    std::size_t maxLineBytes_;
    std::size_t pos_;
    int lineNumber_ = 0;
    io::TextDecoder decoder_;
    io::EncodingSource source_;
    std::optional<io::TextFault> fault_;
    std::optional<io::TextFault> undecodable_;
};

using TraceFn = std::function<void(const std::string&)>;

// What the model asks of one variable's categories 1..K, judged from the
// observations in each (count[k]; count[0] is not used), for both readers:
// at least two categories observed, and both outer ones (the outer thresholds
// have no bound in the likelihood otherwise). An empty inner category only
// leaves the two thresholds around it unseparated.
struct CategoryCheck {
    std::vector<int> observed;      // the categories with observations, ascending
    std::string missing_end;        // "1", "K" or "1 or K" when an outer category has none; empty otherwise
    std::vector<int> empty_inside;  // the categories 2..K-1 with none
    bool one_code() const { return observed.size() == 1; }
};
CategoryCheck check_categories(const std::vector<std::int64_t>& count);

// The findings in the readers' words, name as the message shows it.
// "every observation has the same code of NAME (CODE); expected at least two
// different codes, else the correlation is undefined"
std::string one_code_text(const std::string& name, int code);
// "no observation has category WHICH of NAME"
std::string no_observation_text(const std::string& which, const std::string& name);
// no_observation_text(k, name) + "; the data do not separate the two thresholds around it"
std::string empty_inside_text(int k, const std::string& name);

struct DataHeader {
    int Kx = 0;
    int Ky = 0;
    std::string xName;
    std::string yName;
    int N = 0;
    // Findings that let the run go on but that the user should see: an empty
    // category between the lowest and the highest. One line each.
    std::vector<std::string> warnings;
};

struct DataCodes {
    std::vector<int> X;  // 1-based codes of the N observations, in file order
    std::vector<int> Y;
    int errors = 0;  // observations with a code out of range
};

// The counting pass. Sends "Str = <counts line>" to trace (when it is set).
// Text that does not decode is judged by io::decoding_finding: refused (an
// InputError naming the line and byte) when the file's byte-order mark chose
// the encoding, or for a NUL; a warning naming the first place when the user
// named the encoding. A byte-order mark that contradicts the encoding named
// is refused. A variable name that CP932, the report's encoding, cannot hold
// gets a warning naming the character, the line and the byte.
// A file read as CP932 by default whose bytes look like UTF-8
// (io::looks_like_utf8) gets a warning saying so and kUtf8Hint, and so does
// any InputError it raises (a UTF-8 full-width space is no separator in CP932).
// Any other file read as CP932 by default whose lines read up to the end
// marker do not read like CP932 (io::check_cp932) gets a warning naming the
// line and byte, and kEncodingHint.
// Parses every observation, so that everything that would stop the run is an
// InputError here: the layout, counts, codes that are no integers, too few
// fields, and (when every code is in range) a variable with all codes equal
// or without observations in its category 1 or K. Codes out of range are left
// to the reading pass.
DataHeader count_pass(const std::string& path, const TraceFn& trace = {}, const ReadLimits& limits = {});
DataHeader count_pass(const DataFile& file, const TraceFn& trace = {}, const ReadLimits& limits = {});

// The reading pass, after report.opening(): reads the file again, stores the
// codes and writes the data-error lines of each observation with a code out of
// range, in file order. InputError when the file no longer matches header.
DataCodes read_pass(const std::string& path, const DataHeader& header, ReportWriter& report,
                    const ReadLimits& limits = {});
DataCodes read_pass(const DataFile& file, const DataHeader& header, ReportWriter& report,
                    const ReadLimits& limits = {});

}  // namespace polychoric
