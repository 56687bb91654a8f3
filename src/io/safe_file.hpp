// Writes a file so that it either appears whole or not at all.
//
// The bytes go to an unnamed temporary file in the destination's folder and
// are renamed over the destination only on commit(), as Qt's QSaveFile does:
// a run that fails, is stopped or is killed leaves an earlier file of that name
// untouched and no partial file behind. A destination that exists but is not
// a regular file (a device, a pipe) is written in place, since there is
// nothing to rename over; a symbolic link is followed to its target, and one
// whose target does not exist is refused.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace polychoric::io {

class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SafeFile {
public:
    // Makes the temporary file at once, so that an unwritable folder is known
    // before any work is done. Throws FileError.
    explicit SafeFile(const std::string& path);
    ~SafeFile();
    SafeFile(const SafeFile&) = delete;
    SafeFile& operator=(const SafeFile&) = delete;

    // Throws FileError (a full device, for one).
    void write(std::string_view bytes);
    // Flushes to disk and puts the file in place. Throws FileError; the
    // destination is then as it was before.
    void commit();
    // Drops what was written; the destination stays as it was.
    void discard();

    const std::string& path() const { return target_; }

private:
    std::string target_;  // the destination, symbolic links resolved
    std::string temp_;    // name of a named temporary, when the folder cannot make unnamed ones
    int fd_ = -1;
    bool direct_ = false;  // writing in place to a device or pipe
    bool committed_ = false;

    [[noreturn]] void fail(const std::string& what, int err) const;
    void close_fd();
};

// True when both names reach the same file (hard links and symbolic links
// included), or would once made.
bool same_file(const std::string& a, const std::string& b);

// Writes bytes to path whole or not at all. Throws FileError.
void save_file_atomically(const std::string& path, std::string_view bytes);

// Checks, before any work, the files a run will write beside its report:
// none may name the same file as another of them or as one of `keep` (the
// data file, the report), and each folder must take a new file. Empty names
// are skipped. Throws FileError naming the first file that cannot be used.
void check_outputs(const std::vector<std::string>& outputs, const std::vector<std::string>& keep);

}  // namespace polychoric::io
