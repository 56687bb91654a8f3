#include "io/folder_lock.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <utility>

#include "io/retry_eintr.hpp"

namespace polychoric::io {

namespace {

std::string read_text(int fd)
{
    std::string text;
    char buf[512];
    off_t at = 0;
    while (text.size() < 4096) {
        const ssize_t n = retry_eintr([&] { return ::pread(fd, buf, sizeof buf, at); });
        if (n <= 0) {
            break;
        }
        text.append(buf, static_cast<std::size_t>(n));
        at += n;
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) {
        text.pop_back();
    }
    return text;
}

}  // namespace

FolderLock::~FolderLock()
{
    if (fd_ >= 0) {
        ::close(fd_);  // drops the lock
    }
}

FolderLock::FolderLock(FolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FolderLock FolderLock::take(const std::string& folder, const std::string& name, const std::string& holder)
{
    const std::string path = folder + "/" + name;
    // O_NOFOLLOW: a link planted under the lock's name must not send the
    // holder's text somewhere else.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int err = errno;
        if (err == ELOOP) {
            throw FileError(path +
                            ": is a symbolic link; the output folder's lock file must be a plain file "
                            "(remove the link)");
        }
        throw FileError(folder + ": the output folder cannot be locked (" + path + ": " + std::strerror(err) + ")");
    }
    FolderLock lock(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        throw FileError(path + ": is not a plain file; the output folder's lock file must be one");
    }
    if (retry_eintr([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
        if (errno == EWOULDBLOCK) {
            const std::string other = read_text(fd);
            throw FolderBusy(folder + ": the output folder is in use by another run (" +
                             (other.empty() ? std::string("it has not yet written who it is") : other) + ", as " +
                             path + " says); wait for it to end or use another folder");
        }
        throw FileError(folder + ": the output folder cannot be locked (" + path + ": " + std::strerror(errno) + ")");
    }
    // Who holds it, for a run that is refused. A failed write costs only
    // that text, not the lock.
    const std::string text = holder + "\n";
    if (::ftruncate(fd, 0) == 0) {
        (void)!::pwrite(fd, text.data(), text.size(), 0);
    }
    return lock;
}

std::string this_process_text()
{
    std::ostringstream out;
    out << "pid " << ::getpid();
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') {
        out << " on " << host;
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char when[64];
    if (::localtime_r(&now, &local) != nullptr &&
        std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S %z", &local) > 0) {
        out << ", started " << when;
    }
    // The command line as the kernel holds it: arguments separated by NULs.
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    while (!args.empty() && args.back() == '\0') {
        args.pop_back();
    }
    for (char& c : args) {
        if (c == '\0' || c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    if (!args.empty()) {
        out << ": " << args;
    }
    return out.str();
}

}  // namespace polychoric::io
