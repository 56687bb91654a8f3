#include "matrix/journal.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unordered_map>
#include <utility>

#include "io/retry_eintr.hpp"

namespace polychoric::matrix {

namespace {

constexpr std::string_view kTag = "polychoric-journal";
constexpr std::string_view kFormat = "1";
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

std::string sys_error(int err) { return std::strerror(err); }

// Closes a descriptor on every way out of a function that has not handed it on.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int release()
    {
        const int f = fd;
        fd = -1;
        return f;
    }
};

void lock_or_throw(int fd, const std::string& path)
{
    if (io::retry_eintr([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
        if (errno == EWOULDBLOCK) {
            throw JournalError("the journal " + path +
                               " is in use by another run; wait for it to end or use another folder");
        }
        throw JournalError("cannot lock the journal " + path + ": " + sys_error(errno));
    }
}

// Writes all of bytes at offset; returns 0 or the errno of the failure.
int pwrite_all(int fd, std::string_view bytes, std::uint64_t offset)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = io::retry_eintr(
            [&] { return ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done)); });
        if (n < 0) {
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

void sync_folder_of(const std::string& path)
{
    std::string folder = std::filesystem::path(path).parent_path().string();
    if (folder.empty()) {
        folder = ".";
    }
    const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);  // a folder that cannot be synced (some network file systems) is no reason to stop
        ::close(dfd);
    }
}

std::string header_line(const std::string& fingerprint)
{
    return std::string(kTag) + " " + std::string(kFormat) + " " + fingerprint + "\n";
}

void check_fingerprint_text(const std::string& fingerprint)
{
    if (fingerprint.empty()) {
        throw std::invalid_argument("journal fingerprint is empty");
    }
    for (const char c : fingerprint) {
        if (c <= ' ' || c > '~') {
            throw std::invalid_argument("journal fingerprint has a blank or a character outside printable ASCII");
        }
    }
}

// Why the journal's bytes cannot be resumed with fingerprint, judged by its
// first line alone; empty when that line is this run's header.
std::string header_problem(std::string_view bytes, const std::string& path, const std::string& fingerprint)
{
    const std::size_t header_end = bytes.find('\n');
    const std::string_view first = bytes.substr(0, header_end);
    const std::string prefix = std::string(kTag) + " ";
    const std::string not_ours =
        path + " is not a journal of this program (its first line does not begin with \"" + std::string(kTag) + "\")";
    if (bytes.empty()) {
        return "the journal " + path + " is empty (a journal begins with a line \"" + std::string(kTag) +
               " ...\"): it was cut or emptied";
    }
    if (header_end == std::string_view::npos) {
        // The header is renamed into place whole, so a first line without an
        // end that begins as a header is a file that was cut.
        if (bytes.compare(0, std::min(bytes.size(), prefix.size()), prefix.substr(0, bytes.size())) == 0) {
            return "the journal " + path + " ends inside its first line (" + std::to_string(bytes.size()) +
                   " bytes, no line end): it was cut short";
        }
        return not_ours;
    }
    if (first.compare(0, prefix.size(), prefix) != 0) {
        return not_ours;
    }
    if (!first.empty() && first.back() == '\r') {
        return "the journal " + path + " has Windows line ends (CR LF), put in by a copy or an editor (this program " +
               "writes LF; dos2unix turns them back)";
    }
    const std::size_t blank = first.find(' ', prefix.size());
    const std::string_view format =
        first.substr(prefix.size(), blank == std::string_view::npos ? first.npos : blank - prefix.size());
    if (format != kFormat || blank == std::string_view::npos) {
        return "the journal " + path + " is of format \"" + std::string(format) + "\"; this program reads format " +
               std::string(kFormat);
    }
    const std::string_view theirs = first.substr(blank + 1);
    if (theirs != fingerprint) {
        return "the journal " + path + " was made from different data or settings (its fingerprint " +
               std::string(theirs) + ", this run's " + fingerprint + ")";
    }
    return {};
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads a decimal number of at most 18 digits starting at pos, followed by a
// blank; advances pos past the blank.
bool read_number(std::string_view line, std::size_t& pos, std::uint64_t& value)
{
    const std::size_t start = pos;
    value = 0;
    while (pos < line.size() && is_digit(line[pos])) {
        if (pos - start >= 18) {
            return false;
        }
        value = value * 10 + static_cast<std::uint64_t>(line[pos] - '0');
        ++pos;
    }
    if (pos == start || pos >= line.size() || line[pos] != ' ') {
        return false;
    }
    ++pos;
    return true;
}

// Parses one record (its line without the '\n'); false when it is not whole
// or its checksum fails.
bool parse_record(std::string_view line, JournalRecord& record)
{
    std::size_t pos = 0;
    std::uint64_t index = 0;
    std::uint64_t length = 0;
    if (!read_number(line, pos, index) || !read_number(line, pos, length)) {
        return false;
    }
    const std::size_t prefix_end = pos;
    if (line.size() < pos + 17 || line[pos + 16] != ' ') {
        return false;
    }
    std::uint64_t stored = 0;
    for (std::size_t k = pos; k < pos + 16; ++k) {
        const char c = line[k];
        int digit = 0;
        if (is_digit(c)) {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else {
            return false;
        }
        stored = (stored << 4) | static_cast<std::uint64_t>(digit);
    }
    const std::string_view payload = line.substr(pos + 17);
    if (payload.size() != length) {
        return false;
    }
    if (fnv1a64(payload, fnv1a64(line.substr(0, prefix_end))) != stored) {
        return false;
    }
    record.index = static_cast<std::int64_t>(index);
    record.payload.assign(payload);
    return true;
}

// The file's bytes, at most limit of them.
std::string read_all(int fd, const std::string& path, std::size_t limit = std::string::npos)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        throw JournalError("cannot read the journal " + path + ": " + sys_error(errno));
    }
    if (!S_ISREG(st.st_mode)) {
        throw JournalError("the journal " + path + " is not a regular file");
    }
    std::string bytes(std::min(static_cast<std::size_t>(st.st_size), limit), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = io::retry_eintr(
            [&] { return ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done)); });
        if (n < 0) {
            throw JournalError("cannot read the journal " + path + ": " + sys_error(errno));
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

}  // namespace

std::uint64_t fnv1a64(std::string_view bytes, std::uint64_t hash)
{
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= kFnvPrime;
    }
    return hash;
}

std::string hex64(std::uint64_t value)
{
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

std::string journal_fingerprint(std::string_view data_bytes, std::string_view settings)
{
    char length[8];
    std::uint64_t n = data_bytes.size();
    for (char& byte : length) {  // little-endian, the same on every machine
        byte = static_cast<char>(n & 0xff);
        n >>= 8;
    }
    std::uint64_t hash = fnv1a64(std::string_view(length, sizeof length));
    hash = fnv1a64(data_bytes, hash);
    return hex64(fnv1a64(settings, hash));
}

std::string journal_record_line(std::int64_t index, std::string_view payload)
{
    std::string line = std::to_string(index) + " " + std::to_string(payload.size()) + " ";
    const std::uint64_t sum = fnv1a64(payload, fnv1a64(line));
    line += hex64(sum);
    line += ' ';
    line += payload;
    line += '\n';
    return line;
}

Journal::Journal(std::string path, int fd, std::uint64_t end, std::vector<JournalRecord> recovered, std::string note)
    : path_(std::move(path)), fd_(fd), end_(end), recovered_(std::move(recovered)), note_(std::move(note))
{}

Journal::~Journal()
{
    if (fd_ >= 0) {
        ::close(fd_);  // also releases the lock
    }
}

Journal::Journal(Journal&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      end_(other.end_),
      mutex_(std::move(other.mutex_)),
      recovered_(std::move(other.recovered_)),
      note_(std::move(other.note_))
{}

Journal& Journal::operator=(Journal&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
        end_ = other.end_;
        mutex_ = std::move(other.mutex_);
        recovered_ = std::move(other.recovered_);
        note_ = std::move(other.note_);
    }
    return *this;
}

namespace {

// Makes the journal file whole (header synced, renamed into place) and
// returns its descriptor, locked.
int make_journal_file(const std::string& path, const std::string& fingerprint)
{
    // A run that still holds the journal there must not have it replaced
    // under it. Here as everywhere the journal's own name is never followed
    // as a link (O_NOFOLLOW): one planted there is refused, or renamed over.
    Fd old(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (old.fd >= 0) {
        lock_or_throw(old.fd, path);
    }

    std::string temp = path + ".XXXXXX";
    Fd fd(::mkstemp(temp.data()));
    if (fd.fd < 0) {
        throw JournalError("cannot make the journal " + path + ": " + sys_error(errno));
    }
    ::fcntl(fd.fd, F_SETFD, FD_CLOEXEC);
    const std::string header = header_line(fingerprint);
    int err = ::flock(fd.fd, LOCK_EX | LOCK_NB) != 0 ? errno : 0;
    if (err == 0) {
        err = pwrite_all(fd.fd, header, 0);
    }
    if (err == 0 && ::fsync(fd.fd) != 0) {
        err = errno;
    }
    if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) {
        err = errno;
    }
    if (err != 0) {
        ::unlink(temp.c_str());
        throw JournalError("cannot make the journal " + path + ": " + sys_error(err));
    }
    sync_folder_of(path);
    return fd.release();
}

}  // namespace

Journal Journal::create(const std::string& path, const std::string& fingerprint)
{
    check_fingerprint_text(fingerprint);
    const int fd = make_journal_file(path, fingerprint);
    return Journal(path, fd, header_line(fingerprint).size(), {}, {});
}

namespace {

// What the records of a journal read back to: the good ones in file order,
// the byte after the last of them, and the note on a dropped last record.
struct ReadBack {
    std::vector<JournalRecord> records;
    std::size_t end = 0;
    std::string note;
};

// The line of each pair index met so far, to name both lines of one met
// twice; throws JournalError on the second.
class IndexLines {
public:
    void add(std::int64_t index, std::size_t line_number, const std::string& path)
    {
        // A map, not a table indexed by the pair: a damaged index in the
        // billions must cost one entry, not gigabytes.
        const auto [at, fresh] = line_of_.try_emplace(index, line_number);
        if (!fresh) {
            throw JournalError("the journal " + path + " holds pair " + std::to_string(index) + " twice (lines " +
                               std::to_string(at->second) + " and " + std::to_string(line_number) +
                               "); remove the journal to start again");
        }
    }

private:
    std::unordered_map<std::int64_t, std::size_t> line_of_;
};

// The records after the header (which ends at byte header_end): a last record
// that is torn or fails its checksum is dropped with a note; a bad record
// before the last, or an index met twice, throws JournalError.
ReadBack read_records(const std::string& bytes, std::size_t header_end, const std::string& path)
{
    ReadBack out;
    IndexLines lines;
    std::size_t pos = header_end + 1;
    std::size_t line_number = 2;
    while (pos < bytes.size()) {
        const std::size_t eol = bytes.find('\n', pos);
        JournalRecord record;
        const bool whole =
            eol != std::string::npos && parse_record(std::string_view(bytes).substr(pos, eol - pos), record);
        if (!whole) {
            if (eol == std::string::npos || eol + 1 == bytes.size()) {
                out.note = "the journal's last record (" + std::to_string(bytes.size() - pos) + " bytes at byte " +
                           std::to_string(pos) + ") was " + (eol == std::string::npos ? "cut short" : "damaged") +
                           " and is dropped: its pair is computed again";
                break;
            }
            throw JournalError("the journal " + path + " is damaged at line " + std::to_string(line_number) +
                               " (byte " + std::to_string(pos) +
                               "): a record with others after it is not whole or fails its checksum; "
                               "remove the journal to start again");
        }
        lines.add(record.index, line_number, path);
        out.records.push_back(std::move(record));
        pos = eol + 1;
        ++line_number;
    }
    out.end = pos;
    return out;
}

}  // namespace

Journal Journal::resume(const std::string& path, const std::string& fingerprint)
{
    check_fingerprint_text(fingerprint);
    Fd fd(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (fd.fd < 0) {
        if (errno != ENOENT) {
            throw JournalError("cannot open the journal " + path + ": " + sys_error(errno));
        }
        const int fresh = make_journal_file(path, fingerprint);
        return Journal(path, fresh, header_line(fingerprint).size(), {},
                       "no journal at " + path + ": nothing to resume, starting from the first pair");
    }
    lock_or_throw(fd.fd, path);
    const std::string bytes = read_all(fd.fd, path);
    const std::string problem = header_problem(bytes, path, fingerprint);
    if (!problem.empty()) {
        throw JournalError(problem + "; remove it or use another folder");
    }
    ReadBack back = read_records(bytes, bytes.find('\n'), path);
    // The dropped last record goes before anything is appended after it.
    if (back.end < bytes.size()) {
        if (::ftruncate(fd.fd, static_cast<off_t>(back.end)) != 0 || ::fsync(fd.fd) != 0) {
            throw JournalError("cannot cut the damaged last record from the journal " + path + ": " + sys_error(errno));
        }
    }
    return Journal(path, fd.release(), back.end, std::move(back.records), std::move(back.note));
}

std::string journal_header_problem(const std::string& path, const std::string& fingerprint)
{
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.fd < 0) {
        return errno == ENOENT ? std::string() : "cannot open the journal " + path + ": " + sys_error(errno);
    }
    try {
        return header_problem(read_all(fd.fd, path, 4096), path, fingerprint);
    } catch (const JournalError& e) {
        return e.what();
    }
}

void Journal::append(std::int64_t index, std::string_view payload)
{
    if (index < 0) {
        throw std::invalid_argument("journal record with a negative index");
    }
    if (payload.find('\n') != std::string_view::npos) {
        throw std::invalid_argument("journal record with a line end inside");
    }
    const std::string line = journal_record_line(index, payload);
    if (fd_ < 0) {
        throw std::logic_error("append to a journal that was moved from");
    }
    const std::lock_guard<std::mutex> lock(*mutex_);
    int err = pwrite_all(fd_, line, end_);
    if (err == 0 && ::fdatasync(fd_) != 0) {
        err = errno;
    }
    if (err != 0) {
        // Whatever part reached the file goes, so that the next record does
        // not follow a partial one.
        if (::ftruncate(fd_, static_cast<off_t>(end_)) == 0) {
            ::fdatasync(fd_);
        }
        throw JournalError("cannot write to the journal " + path_ + ": " + sys_error(err));
    }
    end_ += line.size();
}

}  // namespace polychoric::matrix
