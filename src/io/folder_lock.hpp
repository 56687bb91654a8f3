// A lock on an output folder, held by one run from before its first write
// until its last output is in place, so that two runs into one folder cannot
// mix their files: the second is refused and told who holds the folder.
//
// The lock is flock() on a small file in the folder, which is made if missing
// and never removed or replaced (removing a locked file would let a third run
// lock a new file of the same name while the first still writes). The holder
// writes who it is into the file (pid, host, start time, command line), so
// that a refused run can name it. The kernel drops a flock when its process
// ends, however it ends: a run that is killed (SIGKILL, a wall-time limit)
// leaves no stale lock, and the file's text then names a run that is gone,
// which no one reads because the lock is free. On NFS, Linux maps flock onto
// the server's byte-range locks, so runs on different machines see it too.
#pragma once

#include <string>

#include "io/safe_file.hpp"

namespace polychoric::io {

// Another run holds the folder; what() names it.
class FolderBusy : public FileError {
public:
    using FileError::FileError;
};

class FolderLock {
public:
    FolderLock() = default;
    ~FolderLock();
    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Locks folder (which must exist) through its file `name`, and writes
    // holder into that file. Throws FolderBusy when another process holds it,
    // FileError when the lock file cannot be made or locked (it is a symbolic
    // link or a folder, the folder takes no new file, ...).
    static FolderLock take(const std::string& folder, const std::string& name, const std::string& holder);

    bool held() const { return fd_ >= 0; }

private:
    explicit FolderLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// This process as a lock file tells it: "pid 123 on node01, started
// 2025-01-31 14:02:11 +0900: polychoric-matrix items.csv -o out".
std::string this_process_text();

}  // namespace polychoric::io
