#include "io/safe_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "io/retry_eintr.hpp"

namespace polychoric::io {

namespace {

std::string folder_of(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    if (slash == 0) {
        return "/";
    }
    return path.substr(0, slash);
}

std::string name_of(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string link_text(int dir, const std::string& name)
{
    std::vector<char> target(PATH_MAX + 1, '\0');
    const ssize_t n = ::readlinkat(dir, name.c_str(), target.data(), PATH_MAX);
    return n > 0 ? std::string(target.data(), static_cast<std::size_t>(n)) : std::string("?");
}

// The destination with symbolic links followed, so that renaming replaces the
// file the link points to and not the link. A link to nothing is refused:
// renaming over it would put a file where the link was, and making its target
// would write somewhere the user may not expect; either is a surprise.
std::string resolve(const std::string& path)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char buf[PATH_MAX];
        if (realpath(path.c_str(), buf) != nullptr) {
            return buf;
        }
        const int err = errno;
        const std::string to = link_text(AT_FDCWD, path);
        if (err == ENOENT) {
            throw FileError(
                path + ": is a symbolic link to " + to +
                ", which does not exist; nothing is written through it: remove the link or choose another name");
        }
        throw FileError(path + ": is a symbolic link to " + to + ", which cannot be followed (" + std::strerror(err) +
                        ")");
    }
    return path;
}

// O_PATH: what is done through the folder's descriptor (openat, linkat,
// renameat, fstatat) needs no right to read the folder's listing.
int open_folder(const std::string& path) { return ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }

// A name for a named temporary beside name, unused so far.
std::string temporary_name(const std::string& name)
{
    static std::atomic<unsigned> counter{0};
    return "." + name + ".saving" + std::to_string(::getpid()) + "_" + std::to_string(counter.fetch_add(1));
}

const char* const kNoLinkAdvice =
    "nothing is written through it, and no link is left under this program's own names: remove it, or give another "
    "output folder";

}  // namespace

// ---------------------------------------------------------------- OutputFolder

OutputFolder OutputFolder::open(const std::string& path)
{
    OutputFolder folder;
    folder.path_ = path;
    while (folder.path_.size() > 1 && folder.path_.back() == '/') {
        folder.path_.pop_back();
    }
    folder.fd_ = open_folder(path);
    if (folder.fd_ < 0) {
        const int err = errno;
        throw FileError(
            path + (err == ENOTDIR ? std::string(": not a folder")
                                   : ": the output folder cannot be opened (" + std::string(std::strerror(err)) + ")"));
    }
    return folder;
}

OutputFolder::~OutputFolder()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

OutputFolder::OutputFolder(OutputFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_))
{}

OutputFolder& OutputFolder::operator=(OutputFolder&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

std::string OutputFolder::path_of(const std::string& name) const
{
    return path_ == "/" ? "/" + name : path_ + "/" + name;
}

OutputFolder::Entry OutputFolder::entry(const std::string& name) const
{
    struct stat st {};
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            return Entry::Missing;
        }
        throw FileError(path_of(name) + ": cannot be examined (" + std::strerror(errno) + ")");
    }
    return S_ISLNK(st.st_mode)   ? Entry::Link
           : S_ISREG(st.st_mode) ? Entry::File
           : S_ISDIR(st.st_mode) ? Entry::Folder
                                 : Entry::Other;
}

void OutputFolder::check_own_name(const std::string& name, const std::vector<std::string>& keep) const
{
    const std::string where = path_of(name);
    switch (entry(name)) {
    case Entry::Missing:
        return;
    case Entry::Link: {
        struct stat st {};
        const bool dangling = ::fstatat(fd_, name.c_str(), &st, 0) != 0 && errno == ENOENT;
        throw FileError(where + ": is a symbolic link to " + link_text(fd_, name) +
                        (dangling ? ", which does not exist; " : "; ") + kNoLinkAdvice);
    }
    case Entry::Folder:
        throw FileError(where +
                        ": is a folder, where this program writes a file of that name: move it, or give another "
                        "output folder");
    case Entry::Other:
        throw FileError(where +
                        ": is not a plain file (a device, a pipe or a socket), where this program writes a "
                        "file of that name: move it, or give another output folder");
    case Entry::File:
        break;
    }
    struct stat here {};
    if (::fstatat(fd_, name.c_str(), &here, AT_SYMLINK_NOFOLLOW) != 0) {
        return;
    }
    for (const std::string& k : keep) {
        struct stat st {};
        if (!k.empty() && ::stat(k.c_str(), &st) == 0 && st.st_dev == here.st_dev && st.st_ino == here.st_ino) {
            throw FileError(where + ": would overwrite " + k + "; give another output folder");
        }
    }
}

void OutputFolder::save(const std::string& name, std::string_view bytes) const
{
    SafeFile f(*this, name);
    f.write(bytes);
    f.commit();
}

void OutputFolder::remove_file(const std::string& name) const
{
    const Entry e = entry(name);
    if (e == Entry::Missing) {
        return;
    }
    if (e != Entry::File) {
        check_own_name(name);  // says what stands there instead
    }
    // Should a link take the file's place meanwhile, unlinkat removes the
    // link, never what it points to.
    if (::unlinkat(fd_, name.c_str(), 0) != 0 && errno != ENOENT) {
        throw FileError(path_of(name) + ": cannot be removed (" + std::strerror(errno) + ")");
    }
}

// ---------------------------------------------------------------- SafeFile

SafeFile::SafeFile(const std::string& path) : target_(resolve(path))
{
    if (target_.empty() || target_.back() == '/') {
        throw FileError(path + ": not a file name");
    }
    const std::string folder = folder_of(target_);
    name_ = name_of(target_);
    dir_ = open_folder(folder);
    if (dir_ < 0) {
        fail("cannot create a file in " + folder, errno);
    }
    try {
        struct stat st {};
        const bool exists = ::fstatat(dir_, name_.c_str(), &st, 0) == 0;
        if (exists && S_ISDIR(st.st_mode)) {
            throw FileError(target_ + ": is a folder, not a file");
        }
        if (exists && !S_ISREG(st.st_mode)) {
            direct_ = true;
            fd_ = ::openat(dir_, name_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            if (fd_ < 0) {
                fail("cannot open for writing", errno);
            }
            return;
        }
        open_temporary(exists, exists ? (st.st_mode & 07777) : 0666);
    } catch (...) {
        ::close(dir_);
        throw;
    }
}

SafeFile::SafeFile(const OutputFolder& folder, const std::string& name) : target_(folder.path_of(name)), name_(name)
{
    if (name.empty() || name.find('/') != std::string::npos) {
        throw FileError(target_ + ": not a file name in the folder");
    }
    folder.check_own_name(name);
    dir_ = ::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0);
    if (dir_ < 0) {
        fail("cannot create a file in " + folder.path(), errno);
    }
    try {
        struct stat st {};
        const bool exists = ::fstatat(dir_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
        open_temporary(exists, exists ? (st.st_mode & 07777) : 0666);
    } catch (...) {
        ::close(dir_);
        throw;
    }
}

void SafeFile::open_temporary(bool exists, unsigned mode)
{
    fd_ = ::openat(dir_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // The file system has no unnamed files: use a hidden named one.
        for (int attempt = 0; fd_ < 0 && attempt < 100; ++attempt) {
            std::string name = temporary_name(name_);
            fd_ = ::openat(dir_, name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC,
                           static_cast<mode_t>(mode));
            if (fd_ >= 0) {
                temp_ = std::move(name);
            } else if (errno != EEXIST) {
                break;
            }
        }
    }
    if (fd_ < 0) {
        fail("cannot create a file in " + folder_of(target_), errno);
    }
    if (exists) {
        // Keep the permissions of the file being replaced.
        (void)::fchmod(fd_, static_cast<mode_t>(mode));
    }
}

SafeFile::~SafeFile()
{
    if (!committed_) {
        discard();
    }
    if (dir_ >= 0) {
        ::close(dir_);
    }
}

void SafeFile::fail(const std::string& what, int err) const
{
    throw FileError(target_ + ": " + what + " (" + std::strerror(err) + ")");
}

void SafeFile::close_fd()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void SafeFile::write(std::string_view bytes)
{
    if (fd_ < 0) {
        throw FileError(target_ + ": the file is already closed");
    }
    while (!bytes.empty()) {
        const ssize_t n = retry_eintr([&] { return ::write(fd_, bytes.data(), bytes.size()); });
        if (n < 0) {
            fail("cannot write", errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void SafeFile::commit()
{
    if (fd_ < 0) {
        throw FileError(target_ + ": the file is already closed");
    }
    if (direct_) {
        const int rc = ::close(fd_);
        fd_ = -1;
        if (rc != 0) {
            fail("cannot write", errno);
        }
        committed_ = true;
        return;
    }
    if (::fsync(fd_) != 0) {
        fail("cannot write", errno);
    }
    if (temp_.empty()) {
        // Give the unnamed file a name beside the destination, then rename it
        // into place: linkat cannot replace an existing file.
        const std::string proc = "/proc/self/fd/" + std::to_string(fd_);
        for (int attempt = 0;; ++attempt) {
            std::string name = temporary_name(name_);
            if (::linkat(AT_FDCWD, proc.c_str(), dir_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                temp_ = std::move(name);
                break;
            }
            if (errno != EEXIST || attempt > 100) {
                fail("cannot save", errno);
            }
        }
    }
    const int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0) {
        const int err = errno;
        ::unlinkat(dir_, temp_.c_str(), 0);
        temp_.clear();
        fail("cannot write", err);
    }
    // renameat replaces whatever stands under the name, a link included,
    // without following it.
    if (::renameat(dir_, temp_.c_str(), dir_, name_.c_str()) != 0) {
        const int err = errno;
        ::unlinkat(dir_, temp_.c_str(), 0);
        temp_.clear();
        fail("cannot save", err);
    }
    temp_.clear();
    committed_ = true;
}

void SafeFile::discard()
{
    close_fd();
    if (!temp_.empty()) {
        ::unlinkat(dir_, temp_.c_str(), 0);
        temp_.clear();
    }
}

bool same_file(const std::string& a, const std::string& b)
{
    std::error_code ec;
    if (std::filesystem::exists(a, ec) && std::filesystem::exists(b, ec)) {
        return std::filesystem::equivalent(a, b, ec);
    }
    return std::filesystem::weakly_canonical(a, ec) == std::filesystem::weakly_canonical(b, ec);
}

void save_file_atomically(const std::string& path, std::string_view bytes)
{
    SafeFile f(path);
    f.write(bytes);
    f.commit();
}

void check_outputs(const std::vector<std::string>& outputs, const std::vector<std::string>& keep)
{
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const std::string& out = outputs[i];
        if (out.empty()) {
            continue;
        }
        for (const std::string& k : keep) {
            if (!k.empty() && same_file(out, k)) {
                throw FileError(out + ": would overwrite " + k + "; choose another name.");
            }
        }
        for (std::size_t j = 0; j < i; ++j) {
            if (!outputs[j].empty() && same_file(out, outputs[j])) {
                throw FileError(out + ": is asked for twice (also as " + outputs[j] +
                                "); give each output its own name.");
            }
        }
        SafeFile probe(out);  // discarded unwritten: only the folder is tried
    }
}

}  // namespace polychoric::io
