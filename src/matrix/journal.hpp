// The journal of finished tasks (the item pairs of the matrix program): a file
// in the output folder to which every result is appended the moment it is
// done, so that a run that is killed (a wall-time limit, pre-emption, a power
// cut) can be resumed with only the unfinished tasks left to compute.
//
// The file. A header line, then one record per line:
//
//     polychoric-journal 1 <fingerprint>\n
//     <index> <length> <checksum> <payload>\n
//
// index and length are decimal (length is the payload's byte count), checksum
// is the FNV-1a 64 hash, 16 lower-case hex digits, of "<index> <length> "
// followed by the payload, so that a flipped digit of the index is caught as
// well as one of the payload. A payload is one line of text: no '\n' in it.
// The fingerprint names what the results depend on (see journal_fingerprint);
// a journal made from other data or settings is refused, not mixed in.
//
// Writing. A new journal is made whole before it is used (written to a
// temporary, synced, renamed into place), so its header is never torn. Each
// record goes to the file in one write() at the end of the last good record
// and is on the disk (fdatasync) before append() returns: a record that a
// caller was told is kept survives a crash of the process or the machine. A
// write that fails (a full disk) is cut away again before append() throws, so
// a later record never follows a partial one. append() may be called from
// several threads at once; the records are serialised by a mutex. The file is
// locked (flock) while a Journal holds it, so that two users of one journal
// are refused rather than interleaved. This lock alone cannot order two runs
// that each make a new journal (each locks its own file before renaming it
// into place), so the programs first lock their whole output folder
// (io/folder_lock.hpp), a flock as well, taken before anything is written and
// held until the last output is in place.
//
// Resuming. Every complete record whose checksum matches is read back. A last
// record that is torn (no line end: the process or the machine died during
// its write) or whose checksum fails (the end of the file held garbage after
// a power cut) is dropped and cut away before anything is appended. A bad
// record with good ones after it cannot be a crash: the file was damaged or
// edited, and the journal is refused with the line and the byte offset. A
// task index that appears twice is refused the same way.
//
// The hash is FNV-1a 64 (Fowler, Noll and Vo; see the IETF draft
// draft-eastlake-fnv): fast, and ample to catch torn writes, bit rot and a
// changed input. It is not a cryptographic hash and guards against accidents,
// not against someone forging a journal.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace polychoric::matrix {

// A journal that cannot be made, read, used or written. what() is one line
// that names the file and what is wrong with it.
class JournalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// FNV-1a 64 of bytes, continuing from hash (the offset basis for a new hash).
constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ULL;
std::uint64_t fnv1a64(std::string_view bytes, std::uint64_t hash = kFnvOffsetBasis);

// 16 lower-case hex digits.
std::string hex64(std::uint64_t value);

// The fingerprint of a run: FNV-1a 64, in hex, of the data file's bytes and of
// a text naming every setting that changes the results (the caller writes it:
// cell method, item selection, missing codes, ML on or off, the program's
// version). The data's length goes in first, so that no split of the same
// bytes between data and settings gives the same hash.
std::string journal_fingerprint(std::string_view data_bytes, std::string_view settings);

struct JournalRecord {
    std::int64_t index = 0;
    std::string payload;
};

class Journal {
public:
    // A new, empty journal at path, replacing any journal there (unless another
    // run holds it). fingerprint: letters, digits and punctuation only, no
    // blanks. Throws JournalError.
    static Journal create(const std::string& path, const std::string& fingerprint);

    // The journal at path read back for a resumed run: recovered() holds its
    // good records, in file order. A missing file starts a new journal, and
    // note() says so; a dropped last record is also told in note(). Throws
    // JournalError for a fingerprint that differs, a file that is no journal,
    // a bad record before the last, a repeated index, or one held by another run.
    static Journal resume(const std::string& path, const std::string& fingerprint);

    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;
    // Moving hands on the file and its lock; not while another thread appends.
    Journal(Journal&& other) noexcept;
    Journal& operator=(Journal&& other) noexcept;

    // Appends one record and syncs it to the disk. Thread-safe. Throws
    // std::invalid_argument for a negative index or a payload with a '\n',
    // JournalError when the write or the sync fails (the file is then as it
    // was before the call).
    void append(std::int64_t index, std::string_view payload);

    const std::vector<JournalRecord>& recovered() const { return recovered_; }
    // One line for the user about what resume() found, or empty.
    const std::string& note() const { return note_; }
    const std::string& path() const { return path_; }

private:
    Journal(std::string path, int fd, std::uint64_t end, std::vector<JournalRecord> recovered, std::string note);

    std::string path_;
    int fd_ = -1;
    std::uint64_t end_ = 0;  // the byte after the last good record
    std::unique_ptr<std::mutex> mutex_ = std::make_unique<std::mutex>();
    std::vector<JournalRecord> recovered_;
    std::string note_;
};

// Why the journal at path could not be resumed with fingerprint, judged by its
// first line alone (empty, cut short, Windows line ends, not a journal,
// another format, another fingerprint: resume() throws the same words with
// advice after them); empty when there is no file or its header is this fingerprint's.
// Reads without locking, for a look before the journal is opened.
std::string journal_header_problem(const std::string& path, const std::string& fingerprint);

// One record as it stands in the file, line end included (for tests and tools).
std::string journal_record_line(std::int64_t index, std::string_view payload);

}  // namespace polychoric::matrix
