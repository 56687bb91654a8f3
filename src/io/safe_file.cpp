#include "io/safe_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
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
        std::vector<char> target(PATH_MAX + 1, '\0');
        const ssize_t n = readlink(path.c_str(), target.data(), PATH_MAX);
        const std::string to = n > 0 ? std::string(target.data(), static_cast<std::size_t>(n)) : std::string("?");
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

}  // namespace

SafeFile::SafeFile(const std::string& path) : target_(resolve(path))
{
    if (target_.empty() || target_.back() == '/') {
        throw FileError(path + ": not a file name");
    }
    struct stat st {};
    const bool exists = stat(target_.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        throw FileError(target_ + ": is a folder, not a file");
    }
    if (exists && !S_ISREG(st.st_mode)) {
        direct_ = true;
        fd_ = open(target_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd_ < 0) {
            fail("cannot open for writing", errno);
        }
        return;
    }

    const mode_t mode = exists ? (st.st_mode & 07777) : 0666;
    const std::string folder = folder_of(target_);
    fd_ = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // The file system has no unnamed files: use a hidden named one.
        std::string pattern = folder + "/." + name_of(target_) + ".XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        fd_ = mkostemp(buf.data(), O_CLOEXEC);
        if (fd_ >= 0) {
            temp_ = buf.data();
        }
    }
    if (fd_ < 0) {
        fail("cannot create a file in " + folder, errno);
    }
    if (exists) {
        // Keep the permissions of the file being replaced.
        (void)fchmod(fd_, mode);
    }
}

SafeFile::~SafeFile()
{
    if (!committed_) {
        discard();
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
    if (fsync(fd_) != 0) {
        fail("cannot write", errno);
    }
    if (temp_.empty()) {
        // Give the unnamed file a name beside the destination, then rename it
        // into place: linkat cannot replace an existing file.
        const std::string proc = "/proc/self/fd/" + std::to_string(fd_);
        for (int attempt = 0;; ++attempt) {
            std::string name = folder_of(target_) + "/." + name_of(target_) + ".saving" + std::to_string(getpid()) +
                               "_" + std::to_string(attempt);
            if (linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                temp_ = name;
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
        unlink(temp_.c_str());
        temp_.clear();
        fail("cannot write", err);
    }
    if (rename(temp_.c_str(), target_.c_str()) != 0) {
        const int err = errno;
        unlink(temp_.c_str());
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
        unlink(temp_.c_str());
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
