// Running a program of the project as a user does: arguments, environment,
// stdout and stderr to files (so that neither is a terminal), and the exit
// status as a shell reports it (128 + N for death by signal N).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace hexlet::testing {

struct Result {
    int status = -1;
    std::string out, err;
};

inline std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// This process's environment, to change before starting a program with it.
inline std::vector<std::string> environment()
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    return env;
}

// A program started at once, found on the PATH unless `args[0]` has a slash.
class Process {
public:
    explicit Process(std::vector<std::string> args, std::vector<std::string> env = environment())
    {
        static int serial = 0;
        base_ = ::testing::TempDir() + "process_" + std::to_string(getpid()) + "_" + std::to_string(serial++);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, (base_ + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, (base_ + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& v : env) envp.push_back(v.data());
        envp.push_back(nullptr);
        if (posix_spawnp(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }

    pid_t pid() const { return pid_; }

    // Waits for the end and collects what the program wrote.
    Result wait()
    {
        Result r;
        int st = 0;
        if (pid_ > 0 && waitpid(pid_, &st, 0) == pid_) r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        r.out = slurp(base_ + ".out");
        r.err = slurp(base_ + ".err");
        std::remove((base_ + ".out").c_str());
        std::remove((base_ + ".err").c_str());
        return r;
    }

private:
    std::string base_;
    pid_t pid_ = -1;
};

inline Result run(const std::vector<std::string>& args) { return Process(args).wait(); }

}  // namespace hexlet::testing
