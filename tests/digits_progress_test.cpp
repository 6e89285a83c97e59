// The progress of hexlet-digits on a terminal (a pseudo-terminal here) and
// on a pipe (a log). Slow: the work must last long enough for the lines to
// appear.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "run_length.hpp"

namespace {

struct Result {
    int status = -1;
    std::string screen;  // stdout and stderr as the terminal got them
};

// Runs the program on a pseudo-terminal; with `interrupt`, sends SIGINT once
// the progress line (or the text `when`) has shown.
Result run_on_terminal(std::vector<std::string> args, bool interrupt = false, const char* when = " left\033[K")
{
    args.insert(args.begin(), HEXLET_DIGITS_PROGRAM);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    Result r;
    if (pid < 0) return r;
    char buf[4096];
    bool sent = false;
    for (ssize_t got; (got = read(master, buf, sizeof buf)) > 0;) {
        r.screen.append(buf, static_cast<std::size_t>(got));
        if (interrupt && !sent && r.screen.find(when) != std::string::npos) {
            kill(pid, SIGINT);
            sent = true;
        }
    }
    int st = 0;
    waitpid(pid, &st, 0);
    close(master);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
    return r;
}

TEST(DigitsProgress, RedrawnInPlaceAndCleared)
{
    // About 2 s on two threads: the line shows from 0.5 s on.
    const Result r = run_on_terminal({"-t", "2", "3e8"});
    EXPECT_EQ(r.status, 0);
    const std::string line = "\rposition 300000000, bellard: ";
    const auto first = r.screen.find(line);
    ASSERT_NE(first, std::string::npos) << r.screen;
    EXPECT_NE(r.screen.find("%, ", first), std::string::npos);
    EXPECT_NE(r.screen.find(" elapsed, ", first), std::string::npos);
    EXPECT_NE(r.screen.find(" left\033[K", first), std::string::npos);
    // The line is wiped before the digits are printed, and nothing follows them.
    const std::string last = "\r\033[K300000000 8DAF568128734402\r\n";
    ASSERT_GE(r.screen.size(), last.size());
    EXPECT_EQ(r.screen.substr(r.screen.size() - last.size()), last) << r.screen;
    EXPECT_EQ(r.screen.find("checkpoint"), std::string::npos) << "a short run is not told to checkpoint";
}

TEST(DigitsProgress, QuietTurnsItOff)
{
    const Result r = run_on_terminal({"-q", "-t", "2", "1e8"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.screen.find("position"), std::string::npos) << r.screen;
    EXPECT_NE(r.screen.find("100000000 ECB840E21926EC5A"), std::string::npos);
}

// Runs the program with stderr a pipe (stdout discarded) and HEXLET_PROGRESS
// set to `env` unless empty; returns what came through the pipe.
std::string stderr_through_pipe(std::vector<std::string> args, const char* env)
{
    args.insert(args.begin(), HEXLET_DIGITS_PROGRAM);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fd[2];
    if (pipe(fd) != 0) return "(no pipe)";
    const pid_t pid = fork();
    if (pid == 0) {
        close(fd[0]);
        dup2(fd[1], 2);
        freopen("/dev/null", "w", stdout);
        if (*env)
            setenv("HEXLET_PROGRESS", env, 1);
        else
            unsetenv("HEXLET_PROGRESS");
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fd[1]);
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = read(fd[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    close(fd[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) got += "(exit status " + std::to_string(st) + ")";
    return got;
}

TEST(DigitsProgress, PlainLinesEveryIntervalWhereStderrIsNotATerminal)
{
    // About 1.5 s of work, a line every 0.1 s: several lines, whatever the
    // speed.
    const std::string position = hexlet::testing::run_length("200000000", "40000000");
    const std::vector<std::string> work{"-t", "2", "--progress-interval", "0.1", position};
    auto with = [&](std::vector<std::string> options) {
        options.insert(options.end(), work.begin(), work.end());
        return options;
    };
    const std::regex line("hexlet-digits: position " + position + R"(, bellard: (\d+\.\d)%, )"
                          R"((\d+\.\d s|\d+:\d\d) elapsed, (\d+\.\d s|\d+:\d\d|\?) left, \d[0-9.e+]* terms/s)");
    const struct {
        std::vector<std::string> args;
        const char* env;    // HEXLET_PROGRESS
        const char* shown;  // "lines", "redrawn" or "nothing"
    } cases[] = {
        {with({"--progress=always"}), "", "lines"},
        // The explicit choice wins over -q; 0 takes stderr for a log.
        {with({"-q", "--progress", "always"}), "0", "lines"},
        {with({}), "", "lines"},  // auto: a pipe is not a terminal
        {with({"-q"}), "", "nothing"},
        {with({"--progress=never"}), "1", "nothing"},
        {with({"--progress=never"}), "", "nothing"},
        {with({}), "1", "redrawn"},  // a terminal behind the pipe, as mpirun's: as before
    };
    for (const auto& c : cases) {
        const std::string what = std::string(c.shown) + " with HEXLET_PROGRESS='" + c.env + "' " + c.args[0];
        const std::string err = stderr_through_pipe(c.args, c.env);
        if (std::string(c.shown) == "nothing") {
            EXPECT_EQ(err, "") << what;
        } else if (std::string(c.shown) == "redrawn") {
            EXPECT_EQ(err.rfind("\rposition " + position + ", bellard: ", 0), 0u) << what << ": " << err;
            EXPECT_EQ(err.substr(err.size() - 4), "\r\033[K") << what;
        } else {
            std::istringstream in(err);
            int lines = 0;
            double last = 0;
            for (std::string l; std::getline(in, l); ++lines) {
                std::smatch m;
                ASSERT_TRUE(std::regex_match(l, m, line)) << what << ": " << l;
                const double pct = std::stod(m[1]);
                EXPECT_GE(pct, last) << what << ": " << err;
                last = pct;
            }
            EXPECT_GE(lines, 2) << what << ": " << err;
            EXPECT_EQ(err.back(), '\n') << what;
        }
    }
}

}  // namespace

TEST(DigitsProgress, InterruptedRunLeavesTheTerminalClean)
{
    const Result r = run_on_terminal({"-t", "2", "--verify", "1e9"}, true);
    EXPECT_EQ(r.status, 130);
    ASSERT_NE(r.screen.find(" left\033[K"), std::string::npos) << r.screen;
    // The last thing on the screen wipes the progress line.
    const std::string wipe = "\r\033[K";
    ASSERT_GE(r.screen.size(), wipe.size());
    EXPECT_EQ(r.screen.substr(r.screen.size() - wipe.size()), wipe) << r.screen;
}

// A run of hours without --checkpoint says how to make it resumable before
// it starts, and a stop then that nothing was saved.
TEST(DigitsProgress, ALongRunSaysHowToMakeItResumable)
{
    const Result r = run_on_terminal({"-t", "1", "1e12"}, true, "\n");
    EXPECT_EQ(r.status, 130);
    EXPECT_EQ(r.screen.rfind("hexlet-digits: position 1000000000000 will take about ", 0), 0u) << r.screen;
    EXPECT_NE(r.screen.find(" on 1 threads, and a stop loses it all; to make it resumable, run it with --checkpoint "
                            "FILE, e.g. --checkpoint pi-1000000000000.state\r\n"),
              std::string::npos)
        << r.screen;
    EXPECT_NE(r.screen.find("hexlet-digits: stopped by SIGINT; nothing was saved (no --checkpoint)\r\n"),
              std::string::npos)
        << r.screen;
}
