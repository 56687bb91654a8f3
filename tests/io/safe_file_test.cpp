/*
 * Exercises replacing a file as a whole: text written through SafeFile reaches the target name on
 * commit(), and save_file_atomically does it all in one call. The tests work on real files in the
 * fixture's scratch folder and look at the target's contents and at how many entries the folder
 * holds, so a leftover temporary file counts as a failure. The later tests cover targets that
 * cannot be replaced, where a FileError is expected.
 */
#include "io/safe_file.hpp"

#include "scratch_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using polychoric::io::FileError;
using polychoric::io::SafeFile;

class SafeFileTest : public test_files::ScratchDir {
protected:
    static std::string read(const fs::path& p) { return test_files::read_bytes(p); }
    static void write(const fs::path& p, const std::string& text) { test_files::write_bytes(p, text); }
    // Counts names of whatever kind, symbolic links included, without following them. An expected
    // 1 therefore means the target alone, with no temporary file beside it.
    std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {})); }
};

TEST_F(SafeFileTest, NewFileAppearsOnlyOnCommit)
{
    const fs::path p = dir / "report.txt";
    {
        // The inner scope ends before the checks, so they see the folder after the destructor has
        // run as well.
        polychoric::io::SafeFile f(p.string());
        f.write("abc\r\n");
        EXPECT_FALSE(fs::exists(p));
        f.commit();
    }
    EXPECT_EQ(read(p), "abc\r\n");
    EXPECT_EQ(entries(), 1u);
}

TEST_F(SafeFileTest, ReplacesAnEarlierFileKeepingItsPermissions)
{
    const fs::path p = dir / "report.txt";
    write(p, "old contents");
    // 0640 is neither the 0644 a new file gets under the common umask 022 nor mkstemp's 0600, so
    // the mode can match below only if it was carried over.
    chmod(p.c_str(), 0640);
    polychoric::io::save_file_atomically(p.string(), "new");
    EXPECT_EQ(read(p), "new");
    struct stat st {};
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(entries(), 1u);
}

TEST_F(SafeFileTest, WithoutCommitTheEarlierFileStaysAndNothingIsLeft)
{
    const fs::path p = dir / "report.txt";
    write(p, "old contents");
    {
        // Leaving the scope without commit() is the way to abandon a write, as happens when an
        // exception unwinds past the writer.
        polychoric::io::SafeFile f(p.string());
        f.write("half a report");
    }
    EXPECT_EQ(read(p), "old contents");
    EXPECT_EQ(entries(), 1u);
}

// SIGKILL runs no destructor, so cleaning up cannot depend on one: an entry made under a temporary
// name would outlive the child and make the count 2.
TEST_F(SafeFileTest, KilledWriterLeavesTheEarlierFileAndNoPartialFile)
{
    const fs::path p = dir / "report.txt";
    write(p, "old contents");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        polychoric::io::SafeFile f(p.string());
        f.write("half a report");
        kill(getpid(), SIGKILL);
        _exit(0);
    }
    int status = 0;
    // Waiting for the child's end puts the checks after its death; WIFSIGNALED then proves it was
    // killed and did not reach _exit.
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(read(p), "old contents");
    EXPECT_EQ(entries(), 1u);
}

// The new text must land in the link's target. A rename onto the link's own name would turn it
// into a plain file and leave the target old.
TEST_F(SafeFileTest, FollowsASymbolicLink)
{
    const fs::path target = dir / "target.txt";
    const fs::path link = dir / "link.txt";
    write(target, "old");
    fs::create_symlink(target, link);
    polychoric::io::save_file_atomically(link.string(), "new");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read(target), "new");
}

// Renaming over a link to nothing would replace the link with a file, and
// making its target would write where the user did not look: refused, and
// the link stays as it was.
TEST_F(SafeFileTest, RefusesALinkToNothing)
{
    const fs::path link = dir / "link.txt";
    fs::create_symlink("gone/target.txt", link);
    try {
        polychoric::io::save_file_atomically(link.string(), "new");
        FAIL() << "written through a link to nothing";
    } catch (const FileError& e) {
        // The message quotes the link's text as stored, a relative path here, and not a resolved
        // one.
        EXPECT_EQ(std::string(e.what()), link.string() +
                                             ": is a symbolic link to gone/target.txt, which does not "
                                             "exist; nothing is written through it: remove the link or "
                                             "choose another name");
    }
    EXPECT_TRUE(fs::is_symlink(link));
    // The one entry is the link itself; neither a folder "gone" nor a temporary file was made.
    EXPECT_EQ(entries(), 1u);
}

TEST_F(SafeFileTest, MissingFolderIsRefusedAtOnce)
{
    // The constructor alone must throw, so a caller learns of a bad path before producing any
    // output.
    EXPECT_THROW(polychoric::io::SafeFile((dir / "no" / "such" / "r.txt").string()), polychoric::io::FileError);
}

TEST_F(SafeFileTest, UnwritableFolderIsRefusedAtOnce)
{
    // Root may write into any folder whatever its permissions; /proc takes
    // no new files from anyone.
    fs::path p = "/proc/self/report.txt";
    if (geteuid() != 0) {
        p = dir / "r.txt";
        // Search permission stays on, so that the exists() check at the end can still look the
        // name up in the folder.
        fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    }
    try {
        polychoric::io::SafeFile f{p.string()};
        FAIL() << "a file was made in " << p.parent_path();
    } catch (const polychoric::io::FileError& e) {
        EXPECT_NE(std::string(e.what()).find(p.parent_path().string()), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(p));
}

TEST_F(SafeFileTest, AFolderIsNotAFile)
{
    EXPECT_THROW(polychoric::io::SafeFile{dir.string()}, polychoric::io::FileError);
}

TEST_F(SafeFileTest, FullDeviceFailsWithAMessage)
{
    // Each write to this Linux device fails with ENOSPC, which stands in for a full disk.
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    try {
        polychoric::io::SafeFile f("/dev/full");
        f.write("x");
        // Buffering may delay the error until here, so a throw from either write() or commit()
        // passes.
        f.commit();
        FAIL() << "writing to a full device succeeded";
    } catch (const polychoric::io::FileError& e) {
        EXPECT_NE(std::string(e.what()).find("/dev/full"), std::string::npos);
    }
    // The device node must still be there: a rename over it would have left a regular file in its
    // place.
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

}  // namespace
