// Writes a file so that it either appears whole or not at all.
//
// The bytes go to an unnamed temporary file in the destination's folder and
// are renamed over the destination only on commit(), as Qt's QSaveFile does:
// a run that fails, is stopped or is killed leaves an earlier file of that name
// untouched and no partial file behind.
//
// A file the user names (SafeFile(path)): a destination that exists but is not
// a regular file (a device, a pipe) is written in place, since there is
// nothing to rename over; a symbolic link is followed to its target (the user
// named the link), and one whose target does not exist is refused.
//
// A file of a program's own in its output folder (SafeFile(folder, name)):
// never written through a link. The folder is held by a descriptor
// (OutputFolder) and its files are reached from it (openat, linkat,
// renameat), so that a link planted under the name is refused when it is
// there to be seen and replaced, never followed, when it comes later: the
// rename puts the file where the link was.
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

// A folder a run writes its own files into, open once: everything in it is
// reached from this descriptor, whatever happens to the folder's path.
class OutputFolder {
public:
    OutputFolder() = default;
    // The folder must exist; a link naming the folder itself is followed
    // (the user named it). Throws FileError.
    static OutputFolder open(const std::string& path);
    ~OutputFolder();
    OutputFolder(OutputFolder&& other) noexcept;
    OutputFolder& operator=(OutputFolder&& other) noexcept;
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    // How messages name a file in it: "out/matrix.csv".
    std::string path_of(const std::string& name) const;

    enum class Entry { Missing, File, Link, Folder, Other };
    // What stands under name, a link not followed.
    Entry entry(const std::string& name) const;

    // FileError unless name is free or a regular file: a symbolic link
    // (named with its target), a folder, a device or a pipe under one of a
    // program's own names would be written through, or stand beside its
    // results. Also when name is the same file as one of keep (the input).
    void check_own_name(const std::string& name, const std::vector<std::string>& keep = {}) const;

    // Whole or not at all, as SafeFile(*this, name). Throws FileError.
    void save(const std::string& name, std::string_view bytes) const;

    // Removes the regular file under name (never a link, a folder or
    // anything else: FileError for those). Nothing when there is none.
    void remove_file(const std::string& name) const;

private:
    int fd_ = -1;
    std::string path_;
};

class SafeFile {
public:
    // Makes the temporary file at once, so that an unwritable folder is known
    // before any work is done. Throws FileError.
    explicit SafeFile(const std::string& path);
    // name inside folder, never through a link (see above). Throws FileError.
    SafeFile(const OutputFolder& folder, const std::string& name);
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
    std::string target_;  // the destination as messages name it, symbolic links resolved
    int dir_ = -1;        // the destination's folder
    std::string name_;    // the destination inside dir_
    std::string temp_;    // name in dir_ of a named temporary, when the folder cannot make unnamed ones
    int fd_ = -1;
    bool direct_ = false;  // writing in place to a device or pipe
    bool committed_ = false;

    void open_temporary(bool exists, unsigned mode);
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
