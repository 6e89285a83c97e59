// The progress line of hexlet-digits on a terminal (a pseudo-terminal here).
// Slow: the work must last long enough for the line to appear.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

struct Result {
    int status = -1;
    std::string screen;  // stdout and stderr as the terminal got them
};

// Runs the program on a pseudo-terminal; with `interrupt`, sends SIGINT once
// the progress line has shown.
Result run_on_terminal(std::vector<std::string> args, bool interrupt = false)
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
        if (interrupt && !sent && r.screen.find(" left\033[K") != std::string::npos) {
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
}

TEST(DigitsProgress, QuietTurnsItOff)
{
    const Result r = run_on_terminal({"-q", "-t", "2", "1e8"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.screen.find("position"), std::string::npos) << r.screen;
    EXPECT_NE(r.screen.find("100000000 ECB840E21926EC5A"), std::string::npos);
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
