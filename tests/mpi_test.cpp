// hexlet-digits-mpi under mpirun: the distribution of the work, not the
// engine (tested elsewhere). Skipped where mpirun is missing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "digits/state.hpp"
#include "process.hpp"
#include "run_length.hpp"

namespace {

using hexlet::testing::Result;
using hexlet::testing::slurp;

bool mpirun_found()
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string d; std::getline(dirs, d, ':');)
        if (!d.empty() && access((d + "/mpirun").c_str(), X_OK) == 0) return true;
    return false;
}

// "mpirun -np R" with what this machine needs: more ranks than cores, and
// root's permission when the tests run as root.
std::vector<std::string> mpirun(int ranks)
{
    std::vector<std::string> c{"mpirun", "--oversubscribe", "-np", std::to_string(ranks)};
    if (geteuid() == 0) c.insert(c.begin() + 1, "--allow-run-as-root");
    c.push_back(HEXLET_DIGITS_MPI_PROGRAM);
    return c;
}

std::vector<std::string> digits_program() { return {HEXLET_DIGITS_PROGRAM}; }

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Open MPI keeps memory to the end by design (and in plugins it has
// unloaded by then): under the sanitizers, no leak check of a job; and its
// own locking is not this project's to check with ThreadSanitizer.
std::vector<std::string> job_environment()
{
    std::string asan = "ASAN_OPTIONS=detect_leaks=0";
    std::string tsan = "TSAN_OPTIONS=suppressions=" HEXLET_MPI_TSAN_SUPPRESSIONS;
    std::vector<std::string> env;
    for (const std::string& v : hexlet::testing::environment()) {
        if (v.starts_with("ASAN_OPTIONS="))
            asan = v + ":detect_leaks=0";
        else if (v.starts_with("TSAN_OPTIONS="))
            tsan = v + ":suppressions=" HEXLET_MPI_TSAN_SUPPRESSIONS;
        else
            env.push_back(v);
    }
    env.push_back(asan);
    env.push_back(tsan);
    return env;
}

// A program started at once; an MPI job with job_environment().
struct Process : hexlet::testing::Process {
    explicit Process(const std::vector<std::string>& args)
        : hexlet::testing::Process(args, args[0] == "mpirun" ? job_environment() : hexlet::testing::environment())
    {
    }
};

Result run(const std::vector<std::string>& args) { return Process(args).wait(); }

// The process of rank `rank` among the children of mpirun `parent`.
pid_t rank_process(pid_t parent, int rank)
{
    const std::string want = "OMPI_COMM_WORLD_RANK=" + std::to_string(rank);
    DIR* proc = opendir("/proc");
    pid_t found = -1;
    while (dirent* e = proc ? readdir(proc) : nullptr) {
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
        std::string line;
        std::getline(stat, line);
        const std::size_t paren = line.rfind(')');
        if (paren == std::string::npos) continue;
        std::istringstream rest(line.substr(paren + 2));
        char state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid != parent) continue;
        std::string env = slurp("/proc/" + std::string(e->d_name) + "/environ");
        for (std::size_t at = 0; at < env.size();) {
            const std::size_t end = env.find('\0', at);
            if (env.compare(at, (end == std::string::npos ? env.size() : end) - at, want) == 0) found = pid;
            if (end == std::string::npos) break;
            at = end + 1;
        }
    }
    if (proc) closedir(proc);
    return found;
}

class Mpi : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!mpirun_found()) GTEST_SKIP() << "mpirun is not on the PATH (apt-get install openmpi-bin)";
    }
};

TEST_F(Mpi, SameLinesAsHexletDigitsForAnyRankCount)
{
    const std::vector<std::vector<std::string>> cases{
        {"-t", "1", "1e6", "3000000"},
        {"-t", "2", "-f", "bbp", "-n", "24", "1e7"},
        {"-t", "2", "--verify", "-n", "20", "2^21"},
        {"-t", "1", "-c", "catalan", "--verify", "-n", "12", "2e5"},
        {"-t", "1", "-c", "9/8*P(2, 64, 6, (16, -24, -8, -6, 1, 0))", "--verify", "2e5"},
        // Ternary formulas travel to the ranks too: a built-in one and a user's.
        {"-t", "1", "-c", "pi2", "-b", "3", "--verify", "2e5"},
        {"-t", "1", "-c", "6*P(1,-3,2,(1,0))", "-n", "30", "3e5"},
        {"-t", "2", "-b", "10", "--verify", "-n", "20", hexlet::testing::run_length("1e5", "3e4")},
    };
    for (const auto& args : cases) {
        const Result want = run(digits_program() + args);
        ASSERT_EQ(want.status, 0) << want.err;
        for (int ranks : {1, 2, 4}) {
            const Result got = run(mpirun(ranks) + args);
            EXPECT_EQ(got.status, 0) << ranks << " ranks: " << got.err;
            EXPECT_EQ(got.out, want.out) << ranks << " ranks, " << args.back();
            EXPECT_EQ(got.err, "") << ranks << " ranks";
        }
    }
}

// mpirun's pipe is no terminal: --progress=always gives rank 0's log the
// plain lines of hexlet-digits (digits_progress_test checks their form).
TEST_F(Mpi, ProgressLinesInALog)
{
    const std::string position = hexlet::testing::run_length("200000000", "40000000");
    const Result got = run(mpirun(2) + std::vector<std::string>{"-t", "1", "--progress=always",
                                                                "--progress-interval", "0.2", position});
    EXPECT_EQ(got.status, 0) << got.err;
    std::istringstream in(got.err);
    int lines = 0;
    for (std::string l; std::getline(in, l); ++lines)
        EXPECT_EQ(l.rfind("hexlet-digits: position " + position + ", bellard: ", 0), 0u) << l;
    EXPECT_GE(lines, 2) << got.err;
}

// --help and --version name the program and how it is started, with or
// without mpirun.
TEST(MpiProgram, HelpAndVersionSayHowItIsStarted)
{
    for (bool job : {false, true}) {
        if (job && !mpirun_found()) continue;
        const auto with = [&](const std::string& option) {
            return run((job ? mpirun(1) : std::vector<std::string>{HEXLET_DIGITS_MPI_PROGRAM}) +
                       std::vector<std::string>{option});
        };
        const Result version = with("--version");
        EXPECT_EQ(version.status, 0) << version.err;
        EXPECT_EQ(version.out, "hexlet-digits-mpi " HEXLET_VERSION "\n");
        const Result help = with("--help");
        EXPECT_EQ(help.status, 0) << help.err;
        EXPECT_EQ(help.out.rfind("Usage: mpirun -np R [MPIRUN OPTION]... hexlet-digits-mpi [OPTION]... POSITION...\n", 0),
                  0u)
            << help.out;
        for (const char* s : {"--bind-to none", "--allow-run-as-root", "HEXLET_PROGRESS", "HEXLET_KERNEL"})
            EXPECT_NE(help.out.find(s), std::string::npos) << s;
        EXPECT_EQ(with("plan").err.find("hexlet-digits: no position given"), 0u) << "a command's errors as before";
    }
}

TEST_F(Mpi, UsageErrorsAsHexletDigits)
{
    const std::vector<std::string> args{"-n", "0", "1"};
    const Result want = run(digits_program() + args), got = run(mpirun(2) + args);
    EXPECT_EQ(got.status, 2);
    EXPECT_EQ(got.out, "");
    // mpirun adds its own note on the status after the program's lines.
    EXPECT_EQ(got.err.substr(0, want.err.size()), want.err);
}

// mpirun drops what rank 0 writes when its own output fails (>/dev/full
// exits 0): --output FILE is written by rank 0 itself, which then knows.
// --json counts the threads of every rank.
TEST_F(Mpi, OutputToAFileIsCheckedAndJsonCountsEveryThread)
{
    const std::string file = ::testing::TempDir() + "mpi_test_output_" + std::to_string(getpid());
    const Result full = run(mpirun(2) + std::vector<std::string>{"-t", "1", "--output", "/dev/full", "1e6"});
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err.rfind("hexlet-digits: write error on /dev/full: No space left on device\n", 0), 0u) << full.err;

    const Result to_file = run(mpirun(2) + std::vector<std::string>{"-t", "1", "--output", file, "1e6", "2e6"});
    EXPECT_EQ(to_file.status, 0) << to_file.err;
    EXPECT_EQ(to_file.out, "");
    EXPECT_EQ(slurp(file), run(digits_program() + std::vector<std::string>{"1e6", "2e6"}).out);
    std::remove(file.c_str());

    const Result json = run(mpirun(3) + std::vector<std::string>{"-t", "2", "--json", "1e6"});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_NE(json.out.find(",\"threads\":6,"), std::string::npos) << json.out;
}

TEST_F(Mpi, KilledRankEndsTheJobAndTheCheckpointResumes)
{
    const std::string position = hexlet::testing::run_length("6e8", "2e8");
    const std::string file = ::testing::TempDir() + "mpi_test_" + std::to_string(getpid()) + ".state";
    std::remove(file.c_str());
    Process job(mpirun(3) + std::vector<std::string>{"-t", "1", "--checkpoint", file, "--checkpoint-interval", "1",
                                                     position});
    ASSERT_GT(job.pid(), 0);

    // Wait for a checkpoint with ranges in it, then kill a rank.
    std::optional<hexlet::digits::RunState> before;
    for (int i = 0; i < 600 && !(before && before->pass && !before->pass->done.empty()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        try {
            before = hexlet::digits::parse_state(slurp(file));
        } catch (const hexlet::digits::StateError&) {
        }
    }
    ASSERT_TRUE(before && before->pass && !before->pass->done.empty()) << "no progress saved";
    const pid_t victim = rank_process(job.pid(), 2);
    ASSERT_GT(victim, 0) << "rank 2 not found";
    kill(victim, SIGKILL);
    const Result killed = job.wait();
    EXPECT_NE(killed.status, 0);
    EXPECT_EQ(killed.out, "");
    EXPECT_NE(killed.err.find("signal 9"), std::string::npos) << killed.err;

    // The file holds everything saved before the kill, and the run is not over.
    const hexlet::digits::RunState after = hexlet::digits::parse_state(slurp(file));
    ASSERT_TRUE(after.pass) << "the job ended before the kill; take a larger position";
    hexlet::exact::IndexSet both = after.pass->done;
    for (const auto& [a, b] : before->pass->done.intervals()) both.insert(a, b);
    EXPECT_EQ(both, after.pass->done) << "ranges saved before the kill were lost";

    // It resumes with another number of ranks, and in hexlet-digits, to the
    // digits of a run from scratch.
    const std::string copy = file + ".copy";
    { std::ofstream(copy) << slurp(file); }
    const Result fresh = run(digits_program() + std::vector<std::string>{"-t", "2", position});
    const Result mpi = run(mpirun(2) + std::vector<std::string>{"-t", "1", "--checkpoint", file, position});
    const Result serial = run(digits_program() + std::vector<std::string>{"-t", "2", "--checkpoint", copy, position});
    ASSERT_EQ(fresh.status, 0);
    EXPECT_EQ(mpi.status, 0) << mpi.err;
    EXPECT_EQ(mpi.out, fresh.out);
    EXPECT_EQ(serial.status, 0) << serial.err;
    EXPECT_EQ(serial.out, fresh.out);
    std::remove(file.c_str());
    std::remove(copy.c_str());
}

TEST_F(Mpi, SignalToRankZeroStopsSavesAndResumes)
{
    const std::string position = hexlet::testing::run_length("6e8", "2e8");
    const std::string file = ::testing::TempDir() + "mpi_test_stop_" + std::to_string(getpid()) + ".state";
    std::remove(file.c_str());
    Process job(mpirun(2) + std::vector<std::string>{"-t", "1", "--checkpoint", file, position});
    ASSERT_GT(job.pid(), 0);
    pid_t master = -1;
    for (int i = 0; i < 200 && master <= 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        master = rank_process(job.pid(), 0);
    }
    ASSERT_GT(master, 0) << "rank 0 not found";
    // Rank 0 writes the state as soon as the run starts, after it catches
    // signals (a slow start, under a sanitizer, would otherwise die of it).
    bool started = false;
    for (int i = 0; i < 1200 && !started; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        try {
            hexlet::digits::parse_state(slurp(file));
            started = true;
        } catch (const hexlet::digits::StateError&) {
        }
    }
    ASSERT_TRUE(started) << "no state written";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(master, SIGINT);
    const Result stopped = job.wait();
    EXPECT_EQ(stopped.status, 128 + SIGINT) << stopped.err;
    EXPECT_NE(stopped.err.find("hexlet-digits: stopped by SIGINT; saved "), std::string::npos) << stopped.err;
    // mpirun's options are not known to rank 0: the user repeats them.
    EXPECT_NE(stopped.err.find("hexlet-digits: resume with: mpirun -np 2 [your other mpirun options] " +
                               std::string(HEXLET_DIGITS_MPI_PROGRAM) + " -t 1 --checkpoint "),
              std::string::npos)
        << stopped.err;
    const hexlet::digits::RunState st = hexlet::digits::parse_state(slurp(file));
    ASSERT_TRUE(st.pass) << "the job ended before the signal; take a larger position";

    const Result resumed = run(mpirun(3) + std::vector<std::string>{"-t", "1", "--checkpoint", file, position});
    const Result fresh = run(digits_program() + std::vector<std::string>{"-t", "2", position});
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(resumed.out, fresh.out);
    std::remove(file.c_str());
}

}  // namespace
