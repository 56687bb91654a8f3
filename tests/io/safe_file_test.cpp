/*
 * Checks, against real files in a scratch folder, that output appears under its name whole or not
 * at all. SafeFile takes text through write() and puts it in place on commit(); when it is
 * destroyed or its process killed before that, the earlier file must still be there. The later
 * tests go through OutputFolder, which is opened once and then checks, saves and removes files by
 * bare name, refusing links and anything that is not a plain file. Most tests plant a state, act,
 * then compare bytes, file type and the number of entries left in the folder.
 */
#include "io/safe_file.hpp"

#include "scratch_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using polychoric::io::FileError;
using polychoric::io::SafeFile;

class SafeFileTest : public test_files::ScratchDir {
protected:
    // Inside the fixture these two names hide read() and write() of <unistd.h>, so test bodies
    // work on whole files by path.
    static std::string read(const fs::path& p) { return test_files::read_bytes(p); }
    static void write(const fs::path& p, const std::string& text) { test_files::write_bytes(p, text); }
    // Counts names directly in the folder, hidden ones and dangling links included, without going
    // into subfolders. A forgotten temporary therefore raises the count by one.
    std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {})); }
};

TEST_F(SafeFileTest, NewFileAppearsOnlyOnCommit)
{
    const fs::path p = dir / "report.txt";
    {
        // The inner block ends the SafeFile's life before the checks below, so the entry count
        // also covers what its destructor leaves.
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
    // 0640 differs from the 0644 that a newly made file commonly gets under umask 022, so
    // permissions that were not carried over would show.
    chmod(p.c_str(), 0640);
    polychoric::io::save_file_atomically(p.string(), "new");
    EXPECT_EQ(read(p), "new");
    struct stat st {};
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    // st_mode also holds the file type: a regular file reads 0100640, and the mask leaves 0640.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(entries(), 1u);
}

TEST_F(SafeFileTest, WithoutCommitTheEarlierFileStaysAndNothingIsLeft)
{
    const fs::path p = dir / "report.txt";
    write(p, "old contents");
    {
        // Leaving the block without commit() is the case under test: the destructor alone has to
        // discard the text.
        polychoric::io::SafeFile f(p.string());
        f.write("half a report");
    }
    EXPECT_EQ(read(p), "old contents");
    EXPECT_EQ(entries(), 1u);
}

TEST_F(SafeFileTest, KilledWriterLeavesTheEarlierFileAndNoPartialFile)
{
    const fs::path p = dir / "report.txt";
    write(p, "old contents");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        polychoric::io::SafeFile f(p.string());
        f.write("half a report");
        // SIGKILL cannot be caught, so no destructor runs in the child and any cleanup has to come
        // from the kernel. Were the kill to fail, _exit keeps the child from running on into the
        // rest of the test program.
        kill(getpid(), SIGKILL);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // Proves the child died by the signal; a normal exit would mean the case was never exercised.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(read(p), "old contents");
    EXPECT_EQ(entries(), 1u);
}

TEST_F(SafeFileTest, FollowsASymbolicLink)
{
    const fs::path target = dir / "target.txt";
    const fs::path link = dir / "link.txt";
    write(target, "old");
    fs::create_symlink(target, link);
    polychoric::io::save_file_atomically(link.string(), "new");
    // is_symlink looks at the link itself, so this fails if the save renamed a new file over it.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read(target), "new");
}

// Renaming over a link to nothing would replace the link with a file, and
// making its target would write where the user did not look: refused, and
// the link stays as it was.
TEST_F(SafeFileTest, RefusesALinkToNothing)
{
    const fs::path link = dir / "link.txt";
    // The target is relative and its folder is missing too; the message below quotes it just as
    // the link stores it.
    fs::create_symlink("gone/target.txt", link);
    try {
        polychoric::io::save_file_atomically(link.string(), "new");
        FAIL() << "written through a link to nothing";
    } catch (const FileError& e) {
        EXPECT_EQ(std::string(e.what()), link.string() +
                                             ": is a symbolic link to gone/target.txt, which does not "
                                             "exist; nothing is written through it: remove the link or "
                                             "choose another name");
    }
    EXPECT_TRUE(fs::is_symlink(link));
    // The dangling link is itself the one entry, so neither a temporary nor the folder "gone" was
    // made.
    EXPECT_EQ(entries(), 1u);
}

TEST_F(SafeFileTest, MissingFolderIsRefusedAtOnce)
{
    // Construction alone must throw, before any text is handed over.
    EXPECT_THROW(polychoric::io::SafeFile((dir / "no" / "such" / "r.txt").string()), polychoric::io::FileError);
}

TEST_F(SafeFileTest, UnwritableFolderIsRefusedAtOnce)
{
    // Root may write into any folder whatever its permissions; /proc takes
    // no new files from anyone.
    fs::path p = "/proc/self/report.txt";
    if (geteuid() != 0) {
        p = dir / "r.txt";
        // Read and search permission stay, so no file can be created but the exists() check at the
        // end can still look up the name; without search permission it would throw.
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
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    try {
        polychoric::io::SafeFile f("/dev/full");
        // The error may surface here or only at commit(), depending on buffering; both calls lie
        // in the try block, so either will do.
        f.write("x");
        f.commit();
        FAIL() << "writing to a full device succeeded";
    } catch (const polychoric::io::FileError& e) {
        EXPECT_NE(std::string(e.what()).find("/dev/full"), std::string::npos);
    }
    // The device node must still be one, not replaced by a regular file renamed over it, which a
    // run as root could do.
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

// A program's own files in its output folder: reached from the folder's
// descriptor, never through a link.
using polychoric::io::OutputFolder;

// One thing that may stand under the name beforehand, and the start of the message expected after
// the file's path.
struct OwnNameCase {
    const char* name;
    std::function<void(const fs::path& folder)> plant;  // what stands under "out.csv"
    std::string refusal;                                 // empty: none
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const OwnNameCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds only the parameter; TestWithParam would bring in a second
// ::testing::Test base beside the fixture's own.
class OwnName : public test_files::ScratchDir, public ::testing::WithParamInterface<OwnNameCase> {};

// Refused before anything is written, and left as it was; saved whole otherwise.
TEST_P(OwnName, RefusedUnlessFreeOrAPlainFile)
{
    const OwnNameCase& c = GetParam();
    // Target of the link_to_a_file case: changed bytes here would show a write through the link.
    test_files::write_bytes(dir / "precious.txt", "keep");
    c.plant(dir);
    const OutputFolder folder = OutputFolder::open(dir.string());
    if (c.refusal.empty()) {
        folder.check_own_name("out.csv");
        folder.save("out.csv", "new");
        EXPECT_EQ(test_files::read_bytes(dir / "out.csv"), "new");
        EXPECT_FALSE(fs::is_symlink(dir / "out.csv"));
        return;
    }
    const std::string what = (dir / "out.csv").string() + c.refusal;
    // The three calls run in turn on the same planted entry, so each refusal must also leave it in
    // place for the next.
    for (const auto& attempt : std::vector<std::function<void()>>{[&] { folder.check_own_name("out.csv"); },
                                                                  [&] { folder.save("out.csv", "new"); },
                                                                  [&] { folder.remove_file("out.csv"); }}) {
        try {
            attempt();
            FAIL() << "not refused";
        } catch (const FileError& e) {
            // rfind(what, 0) can match only at position 0, so this is a starts-with test. The
            // table may thus stop early, as link_to_nothing does after "nothing is written through
            // it".
            EXPECT_EQ(std::string(e.what()).rfind(what, 0), 0u) << e.what();
        }
    }
    EXPECT_EQ(test_files::read_bytes(dir / "precious.txt"), "keep");
    // symlink_status does not follow links; a plain exists() would report the link to nothing as
    // absent.
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir / "out.csv")));
}

INSTANTIATE_TEST_SUITE_P(
    Table, OwnName,
    ::testing::Values(
        OwnNameCase{"free", [](const fs::path&) {}, ""},
        OwnNameCase{"plain_file", [](const fs::path& d) { test_files::write_bytes(d / "out.csv", "old"); }, ""},
        OwnNameCase{"link_to_a_file", [](const fs::path& d) { fs::create_symlink("precious.txt", d / "out.csv"); },
                    ": is a symbolic link to precious.txt; nothing is written through it, and no link is left under "
                    "this program's own names: remove it, or give another output folder"},
        OwnNameCase{"link_to_nothing", [](const fs::path& d) { fs::create_symlink("gone.txt", d / "out.csv"); },
                    ": is a symbolic link to gone.txt, which does not exist; nothing is written through it"},
        OwnNameCase{"link_to_a_folder", [](const fs::path& d) { fs::create_directory_symlink(".", d / "out.csv"); },
                    ": is a symbolic link to .; nothing is written through it"},
        OwnNameCase{"folder", [](const fs::path& d) { fs::create_directory(d / "out.csv"); },
                    ": is a folder, where this program writes a file of that name"},
        OwnNameCase{"named_pipe", [](const fs::path& d) { ASSERT_EQ(mkfifo((d / "out.csv").c_str(), 0600), 0); },
                    ": is not a plain file (a device, a pipe or a socket)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Takes over the read, write and entries helpers under a suite name of its own.
class OutputFolderTest : public SafeFileTest {};

// A link planted between the check and the save (another process racing the
// run) is replaced by the file, never followed: its target keeps its bytes.
TEST_F(OutputFolderTest, ALinkPlantedAfterTheCheckIsReplacedNotFollowed)
{
    write(dir / "precious.txt", "keep");
    write(dir / "out.csv", "old");
    const OutputFolder folder = OutputFolder::open(dir.string());
    // The SafeFile is made while out.csv is still a plain file; the link takes its place only
    // after that, and before commit().
    SafeFile f(folder, "out.csv");
    f.write("new");
    fs::remove(dir / "out.csv");
    fs::create_symlink("precious.txt", dir / "out.csv");
    f.commit();
    EXPECT_FALSE(fs::is_symlink(dir / "out.csv"));
    EXPECT_EQ(read(dir / "out.csv"), "new");
    EXPECT_EQ(read(dir / "precious.txt"), "keep");
    EXPECT_EQ(entries(), 2u);  // no temporary left
}

// The folder is held by its descriptor: renamed (or its path pointed
// elsewhere) while the run goes on, the files still go where it was opened.
TEST_F(OutputFolderTest, FilesGoToTheFolderOpenedWhateverItsPathBecomes)
{
    fs::create_directory(dir / "out");
    const OutputFolder folder = OutputFolder::open((dir / "out").string());
    fs::rename(dir / "out", dir / "moved");
    fs::create_directory(dir / "elsewhere");
    // The old path now leads to "elsewhere", so a save that looked the path up again would put
    // matrix.csv there instead of in "moved".
    fs::create_directory_symlink("elsewhere", dir / "out");
    folder.save("matrix.csv", "m");
    EXPECT_EQ(read(dir / "moved" / "matrix.csv"), "m");
    EXPECT_FALSE(fs::exists(dir / "elsewhere" / "matrix.csv"));
    // path_of builds on the path given to open(), so it still says "out" although the file lies in
    // "moved".
    EXPECT_EQ(folder.path_of("matrix.csv"), (dir / "out" / "matrix.csv").string());
}

TEST_F(OutputFolderTest, KeepsThePermissionsAndRemovesOnlyFiles)
{
    write(dir / "out.csv", "old");
    fs::permissions(dir / "out.csv", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const OutputFolder folder = OutputFolder::open(dir.string());
    folder.save("out.csv", "new");
    EXPECT_EQ(fs::status(dir / "out.csv").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    folder.remove_file("out.csv");
    EXPECT_FALSE(fs::exists(dir / "out.csv"));
    EXPECT_NO_THROW(folder.remove_file("out.csv"));  // nothing there: nothing to do
    // A missing folder is an error for open(), which does not create it.
    EXPECT_THROW(OutputFolder::open((dir / "none").string()), FileError);
}

}  // namespace
