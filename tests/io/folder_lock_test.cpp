#include "io/folder_lock.hpp"

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>

#include "scratch_files.hpp"

namespace {

namespace fs = std::filesystem;
using polychoric::io::FileError;
using polychoric::io::FolderBusy;
using polychoric::io::FolderLock;

class FolderLockTest : public test_files::ScratchDir {
protected:
    std::string busy_message()
    {
        try {
            FolderLock second = FolderLock::take(dir.string(), ".lock", "second");
        } catch (const FolderBusy& e) {
            return e.what();
        }
        return "";
    }
};

// A second holder (flock conflicts between open files, within one process
// too) is refused with the first one's words; the lock is free again once
// the first is gone, and moving it hands it on.
TEST_F(FolderLockTest, SecondHolderIsToldWhoHoldsIt)
{
    {
        FolderLock first = FolderLock::take(dir.string(), ".lock", "pid 7 on here: first run");
        EXPECT_EQ(busy_message(), dir.string() +
                                      ": the output folder is in use by another run (pid 7 on here: first "
                                      "run, as " +
                                      (dir / ".lock").string() + " says); wait for it to end or use another folder");
        FolderLock moved = std::move(first);
        EXPECT_FALSE(first.held());
        EXPECT_TRUE(moved.held());
        EXPECT_NE(busy_message(), "");
    }
    EXPECT_EQ(busy_message(), "");
    EXPECT_EQ(test_files::read_bytes(dir / ".lock"), "second\n");  // the last holder's words, whole
}

// The kernel drops the lock of a process that is killed: no stale lock.
TEST_F(FolderLockTest, KilledHolderLeavesItFree)
{
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        FolderLock lock = FolderLock::take(dir.string(), ".lock", "the child");
        (void)!write(ready[1], "x", 1);
        pause();
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_NE(busy_message().find("(the child, as"), std::string::npos);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(busy_message(), "");
    close(ready[0]);
    close(ready[1]);
}

TEST_F(FolderLockTest, LockFileMustBeAPlainFile)
{
    fs::create_symlink("elsewhere", dir / ".lock");
    EXPECT_THROW(FolderLock::take(dir.string(), ".lock", "me"), FileError);
    EXPECT_FALSE(fs::exists(dir / "elsewhere"));
    EXPECT_THROW(FolderLock::take((dir / "no-such-folder").string(), ".lock", "me"), FileError);
}

TEST(ThisProcessText, NamesPidAndCommand)
{
    const std::string text = polychoric::io::this_process_text();
    EXPECT_EQ(text.rfind("pid " + std::to_string(getpid()) + " on ", 0), 0u) << text;
    EXPECT_NE(text.find("test_io"), std::string::npos) << text;
}

}  // namespace
