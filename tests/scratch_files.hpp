// Files for tests: a scratch folder per test, and whole-file reads and writes.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace test_files {

namespace fs = std::filesystem;

inline std::string read_bytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_bytes(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// While alive, no file that this process or a program it starts writes grows
// past `bytes`: a write that would is cut short there and the next fails
// with EFBIG ("File too large"), SIGXFSZ being ignored. A full disk on any
// file system, for one test; pipes and terminals are not limited.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &old_);
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit old_{};
    void (*old_handler_)(int) = SIG_DFL;
};

// A fresh folder named after the running test, removed when the fixture ends.
class ScratchDir : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() /
              (std::string(info->test_suite_name()) + "_" + info->name() + "_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir, ec);
    }
};

// What a program run by a test left: its exit status (-1 when a signal ended
// it) and everything it wrote to stdout and stderr.
struct Result {
    int status = -1;
    std::string out, err;
};

// A scratch folder and a program run in it, its stdout and stderr to files
// there.
class ProgramInDir : public ScratchDir {
protected:
    explicit ProgramInDir(const char* program) : program_(program) {}

    // stdout_fd, when given, is the program's stdout instead of the file
    // "stdout" (a pipe, /dev/full); Result::out is then empty.
    pid_t start(const std::vector<std::string>& args, int stdout_fd = -1)
    {
        std::vector<std::string> argv_s = {program_};
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv_s) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        write_bytes(dir / "stdout", "");
        if (stdout_fd >= 0) {
            posix_spawn_file_actions_adddup2(&fa, stdout_fd, 1);
        } else {
            posix_spawn_file_actions_addopen(&fa, 1, (dir / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
        posix_spawn_file_actions_addopen(&fa, 2, (dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
        pid_t pid = -1;
        posix_spawn(&pid, program_.c_str(), &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        return pid;
    }

    Result finish(pid_t pid)
    {
        int status = 0;
        waitpid(pid, &status, 0);
        Result r;
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = read_bytes(dir / "stdout");
        r.err = read_bytes(dir / "stderr");
        return r;
    }

    Result run(const std::vector<std::string>& args, int stdout_fd = -1) { return finish(start(args, stdout_fd)); }

private:
    std::string program_;
};

}  // namespace test_files
