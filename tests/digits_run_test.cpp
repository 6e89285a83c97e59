// hexlet-digits' runs of positions (digits/run, digits/passes), in this
// process through its library with a fault, a delay or a stop put into the
// computation: checkpoints that survive SIGINT and kill -9, the retry with
// more precision, faults that reach the user, and every constant verified.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "digits/estimate.hpp"
#include "digits/files.hpp"
#include "digits/run.hpp"
#include "digits/signals.hpp"
#include "digits/state.hpp"
#include "digits_program.hpp"
#include "exact_mpfr.hpp"
#include "run_length.hpp"

namespace {

using namespace hexlet;
using namespace hexlet::digits;
using namespace hexlet::digits::testing;

// The engine's own range computation, slowed down so that a run lasts long
// enough to be interrupted whatever the speed of the machine.
exact::RangeFunction slowed(std::chrono::microseconds pause)
{
    return [pause](const exact::Formula& f, const exact::Range& r, std::uint64_t p, int limbs, exact::Kernel k) {
        std::this_thread::sleep_for(pause);
        return exact::partial_sum(f, r.series, r.k0, r.k1, p, limbs, k);
    };
}

// ---- checkpoint and resume ----

// Runs the program in a child process, so that it can receive real signals
// and die by kill -9; the child's stdout and stderr go to files.
struct Child {
    pid_t pid = -1;
    std::string out, err;
};

Child start(const std::vector<std::string>& args, const std::string& dir, const std::string& tag,
            std::function<void(const char*)> save_fault = {})
{
    Child c;
    c.out = dir + "/" + tag + ".out";
    c.err = dir + "/" + tag + ".err";
    c.pid = fork();
    if (c.pid == 0) {
        catch_stop_signals();
        Context ctx;
        ctx.out = std::fopen(c.out.c_str(), "w");
        ctx.err = std::fopen(c.err.c_str(), "w");
        ctx.stop = &stop_requested();
        ctx.stop_signal = [] { return stop_signal(); };
        ctx.compute = slowed(std::chrono::milliseconds(3));
        ctx.save_fault = std::move(save_fault);
        ctx.command = {"hexlet-digits"};
        ctx.command.insert(ctx.command.end(), args.begin(), args.end());
        const int status = run_program(args, ctx);
        std::fflush(nullptr);
        _exit(status);
    }
    return c;
}

// The exit status as a shell reports it: 128 + N for death by signal N.
int finish(const Child& c)
{
    int st = 0;
    waitpid(c.pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// Waits until the state file shows at least `ranges` ranges done.
std::uint64_t wait_for_progress(const std::string& file, std::uint64_t ranges)
{
    for (int i = 0; i < 3000; ++i) {
        try {
            const RunState s = parse_state(read_file(file));
            if (s.pass && s.pass->done.count() >= ranges) return s.pass->done.count();
        } catch (...) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

TEST(Checkpoint, SurvivesSigintAndKillDuringAWriteThenGivesTheSameDigits)
{
    // Hex digits, and decimal digits (whose ranges are of primes).
    const std::vector<std::vector<std::string>> requests{{"-n", "20", "--verify", "2000000"},
                                                         {"-b", "10", "-n", "20", "--verify",
                                                          hexlet::testing::run_length("300000", "150000")}};
    for (const std::vector<std::string>& request : requests) {
        const std::string dir = scratch("resume" + request[1]);
        const std::string state = dir + "/run.state";
        std::vector<std::string> args{"--checkpoint", state, "--checkpoint-interval", "1", "-t", "2"};
        args.insert(args.end(), request.begin(), request.end());
        std::vector<std::string> direct_args{"-t", "2"};
        direct_args.insert(direct_args.end(), request.begin(), request.end());
        const Outcome direct = run(direct_args);
        ASSERT_EQ(direct.status, 0) << direct.err;

        // SIGINT: the state is saved, the program says how to resume, 130.
        const Child first = start(args, dir, "first");
        ASSERT_GT(wait_for_progress(state, 1), 0u) << slurp(first.err);
        kill(first.pid, SIGINT);
        EXPECT_EQ(finish(first), 130);
        const std::string said = slurp(first.err);
        EXPECT_NE(said.find("hexlet-digits: stopped by SIGINT; saved "), std::string::npos) << said;
        std::string resume = "resume with: hexlet-digits";
        for (const std::string& a : args) resume += " " + a;
        EXPECT_NE(said.find(resume + "\n"), std::string::npos) << said;
        EXPECT_EQ(slurp(first.out), "");
        const RunState after_sigint = parse_state(read_file(state));
        ASSERT_TRUE(after_sigint.pass);
        const std::uint64_t saved = after_sigint.pass->done.count();

        // kill -9 in the middle of a later write of the state: the file on disk
        // is the previous state, whole.
        std::atomic<int> writes{0};
        const Child second = start(args, dir, "second", [&](const char* stage) {
            if (std::string(stage) == "partial" && ++writes == 2) raise(SIGKILL);
        });
        EXPECT_EQ(finish(second), 128 + SIGKILL);
        const RunState after_kill = parse_state(read_file(state));  // throws if torn
        const std::uint64_t kept = after_kill.pass ? after_kill.pass->done.count() : ~0ull;
        EXPECT_GE(kept, saved) << "the resumed run went on from the saved ranges";

        // The third session ends the run: the same line as the direct run, and
        // the state is kept, marked finished, so that the command answers at once.
        const Child third = start(args, dir, "third");
        EXPECT_EQ(finish(third), 0) << slurp(third.err);
        EXPECT_EQ(slurp(third.out), direct.out);
        const RunState end = parse_state(read_file(state));
        EXPECT_TRUE(end.finished());
        Context no_engine;
        no_engine.compute = [](auto&&...) -> exact::PartialSum { throw std::logic_error("computed again"); };
        const Outcome again = run(args, no_engine);
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(again.out, direct.out);
    }
}

// A position where the first precision leaves the last digits in doubt (a
// run of 0s or Fs), found by searching: the retry with one more word is
// part of the state.
TEST(Checkpoint, TheRetryWithMorePrecisionIsPartOfTheState)
{
    // Digits q .. q+3 of pi are 0000 or FFFF: at position q - d, the d-th
    // digit is within 2^-16 of a digit boundary, which the first precision
    // may not separate from the bound.
    const std::string pi = exact::testing::PiReference::instance().all_hex(400'000);
    std::uint64_t position = 0;
    int digits = 0;
    for (std::uint64_t q = 50'000; q + 4 <= pi.size() && !position; ++q) {
        const std::string_view four(pi.data() + q - 1, 4);
        if (four != "0000" && four != "FFFF") continue;
        for (int d = 24; d >= 16 && !position; --d) {
            const std::uint64_t p = q - static_cast<std::uint64_t>(d);
            if (exact::first_limbs(exact::bellard, p, d) != 2) continue;
            exact::RunOptions ro;
            ro.threads = 4;
            if (exact::proven_digits(exact::evaluate(exact::bellard, p, 2, ro)) < d) {
                position = p;
                digits = d;
            }
        }
    }
    ASSERT_NE(position, 0u) << "no position below 200000 needs a second pass";
    const std::string dir = scratch("retry");
    const std::string state = dir + "/run.state";
    const std::vector<std::string> args{"--checkpoint", state, "-t", "2", "-n", std::to_string(digits),
                                        std::to_string(position)};

    // Stopped as soon as the second pass starts: the state is that pass.
    std::atomic<bool> stop{false};
    Context ctx;
    ctx.stop = &stop;
    ctx.stop_signal = [] { return SIGTERM; };
    ctx.compute = [&](const exact::Formula& f, const exact::Range& r, std::uint64_t p, int limbs, exact::Kernel k) {
        if (limbs == 3) stop = true;
        return exact::partial_sum(f, r.series, r.k0, r.k1, p, limbs, k);
    };
    const Outcome stopped = run(args, ctx);
    EXPECT_EQ(stopped.status, 128 + SIGTERM) << stopped.err;
    const RunState s = parse_state(read_file(state));
    ASSERT_TRUE(s.pass);
    EXPECT_EQ(s.pass->limbs, 3);

    // Resumed, it never computes with two words again.
    Context resume;
    resume.compute = [](const exact::Formula& f, const exact::Range& r, std::uint64_t p, int limbs, exact::Kernel k) {
        if (limbs != 3) throw std::logic_error("the finished pass was computed again");
        return exact::partial_sum(f, r.series, r.k0, r.k1, p, limbs, k);
    };
    const Outcome resumed = run(args, resume);
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(resumed.out, run({"-t", "2", "-n", std::to_string(digits), std::to_string(position)}).out);
    EXPECT_EQ(parse_state(read_file(state)).results.at(0).limbs, 3);
}

// ---- states that cannot be saved ----

// Saves that fail (a full disk, through the save hook) never cost the
// digits: the run goes on, prints them proven, says which state the file
// kept, and with --verify a failure after the first pass still runs the
// second. The saves of this run, in order: the new state, the first pass,
// its result, the second pass, the result.
TEST(UnsavedState, TheDigitsArePrintedAndTheRunGoesOn)
{
    const std::vector<std::string> request{"-t", "2", "-n", "20", "--verify", "300000"};
    const Outcome direct = run(request);
    ASSERT_EQ(direct.status, 0) << direct.err;
    const struct {
        const char* name;
        int first, last;         // the saves that fail, counted from 1
        bool older;              // the file keeps an older state at the end
        std::size_t results;     // passes finished in the file at the end
    } cases[] = {
        {"every save after the first", 2, 99, true, 0},
        {"the save of the first pass's result", 3, 3, false, 2},
        {"the last save", 5, 5, true, 1},
    };
    for (const auto& c : cases) {
        const std::string file = scratch("unsaved") + "/run.state";
        std::vector<std::string> args{"--checkpoint", file};
        args.insert(args.end(), request.begin(), request.end());
        int saves = 0;
        Context ctx;
        ctx.save_fault = [&](const char* stage) {
            if (std::string(stage) != "partial") return;
            ++saves;
            if (saves >= c.first && saves <= c.last) throw FileError(file + ".tmp: cannot write: No space left on device");
        };
        const Outcome o = run(args, ctx);
        EXPECT_EQ(o.status, 0) << c.name << ": " << o.err;
        EXPECT_EQ(o.out, direct.out) << c.name;
        EXPECT_EQ(saves, 5) << c.name << ": every pass saved or tried";
        EXPECT_NE(o.err.find("hexlet-digits: cannot save the state: " + file +
                             ".tmp: cannot write: No space left on device; the run goes on, and " + file +
                             " keeps the state saved before\n"),
                  std::string::npos)
            << c.name << ": " << o.err;
        EXPECT_EQ(o.err.find("saved again") != std::string::npos, c.last < 5) << c.name << ": " << o.err;
        EXPECT_EQ(o.err.find("hexlet-digits: the digits are proven, but " + file + " holds an older state of this run (") !=
                      std::string::npos,
                  c.older)
            << c.name << ": " << o.err;
        const RunState kept = parse_state(read_file(file));
        EXPECT_EQ(kept.results.size(), c.results) << c.name;
        EXPECT_FALSE(fs::exists(file + ".tmp")) << c.name;
        // The command goes on from what the file kept, to the same digits.
        const Outcome again = run(args);
        EXPECT_EQ(again.status, 0) << c.name << ": " << again.err;
        EXPECT_EQ(again.out, direct.out) << c.name;
    }
}

// The same with a real file system that fills up while the run computes:
// a small tmpfs (which only root may mount: skipped elsewhere).
TEST(UnsavedState, AFileSystemThatFillsUp)
{
    const std::string dir = scratch("tmpfs");
    const std::string mnt = dir + "/mnt";
    fs::create_directories(mnt);
    if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << "); root may";
    const std::string file = mnt + "/run.state";
    const std::vector<std::string> args{"--checkpoint", file, "--checkpoint-interval", "1", "-t", "2", "-n", "20",
                                        "1000000"};
    const Child child = start(args, dir, "full");
    const bool progressed = wait_for_progress(file, 1) > 0;
    // Fill it: every later save fails for want of space.
    {
        std::FILE* filler = std::fopen((mnt + "/filler").c_str(), "w");
        const std::string block(4096, 'x');
        while (filler && std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
        }
        if (filler) std::fclose(filler);
    }
    const int status = finish(child);
    const std::string out = slurp(child.out), err = slurp(child.err);
    const bool kept = parse_state(read_file(file)).pass.has_value();
    umount2(mnt.c_str(), MNT_DETACH);
    ASSERT_TRUE(progressed) << err;
    EXPECT_EQ(status, 0) << err;
    EXPECT_EQ(out, run({"-t", "2", "-n", "20", "1000000"}).out);
    EXPECT_NE(err.find("cannot write: No space left on device; the run goes on"), std::string::npos) << err;
    EXPECT_NE(err.find("the digits are proven, but " + file + " holds an older state of this run"), std::string::npos)
        << err;
    EXPECT_TRUE(kept) << "the file keeps the last state saved, the pass under way";
}

// ---- files in use ----

// A checkpoint or a unit that another process is working on is refused at
// once, with the holder's process id; kill -9 of that process leaves no
// lock behind, and the file is then used as ever.
TEST(Locks, AFileInUseIsRefusedAndKillLeavesNoLock)
{
    const std::string dir = scratch("locks");
    ASSERT_EQ(run({"plan", "-n", "12", "2000000", "--units", "1", "-o", dir + "/p"}).status, 0);
    const std::string unit = dir + "/p/unit-0.unit";
    const std::string state = dir + "/run.state";
    const struct {
        std::vector<std::string> args;
        std::string locked;  // the file whose lock the run holds
        int status;          // of the second run
        std::string said;    // before the holder's process id
    } cases[] = {
        {{"--checkpoint", state, "-t", "2", "-n", "12", "2000000"}, state, 2, state + " is in use by process "},
        {{"unit", "-t", "2", unit}, dir + "/p/unit-0.result", 75, unit + " is being computed by process "},
    };
    const std::string digits = run({"-t", "2", "-n", "12", "2000000"}).out;
    for (const auto& c : cases) {
        const Child holder = start(c.args, dir, "holder");
        const std::string lock = c.locked + ".lock";
        bool held = false;
        for (int i = 0; i < 3000 && !held; ++i) {
            held = slurp(lock) == std::to_string(holder.pid) + "\n";
            if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(held) << c.said << slurp(holder.err);
        const Outcome second = run(c.args);
        EXPECT_EQ(second.status, c.status) << second.err;
        EXPECT_EQ(second.err, "hexlet-digits: " + c.said + std::to_string(holder.pid) + "\n");
        EXPECT_EQ(second.out, "");
        kill(holder.pid, SIGKILL);
        EXPECT_EQ(finish(holder), 128 + SIGKILL);

        const Outcome after = run(c.args);
        EXPECT_EQ(after.status, 0) << c.said << after.err;
        EXPECT_FALSE(fs::exists(lock)) << "the lock file is removed with the lock";
        EXPECT_FALSE(fs::exists(c.locked + ".tmp"));
        if (c.status == 2) {
            EXPECT_EQ(after.out, digits);
        }
    }
    EXPECT_EQ(run({"combine", dir + "/p"}).out, digits);
}

// ---- faults in the computation ----

TEST(Faults, ReachTheUserAsMessagesAndStatuses)
{
    // A second formula that computes wrong sums.
    Context wrong;
    wrong.compute = [](const exact::Formula& f, const exact::Range& r, std::uint64_t p, int limbs, exact::Kernel k) {
        exact::PartialSum s = exact::partial_sum(f, r.series, r.k0, r.k1, p, limbs, k);
        if (f.name == exact::bbp.name && p == 5000 && r.series == 0 && r.k0 == 0) s.value.w[limbs - 1] ^= std::uint64_t(1) << 40;
        return s;
    };
    const Outcome disagree = run({"--verify", "-n", "8", "5000", "7"}, wrong);
    EXPECT_EQ(disagree.status, 1);
    EXPECT_EQ(disagree.out, "7 8885A308\n") << "no digits for a position whose check failed";
    EXPECT_NE(disagree.err.find("hexlet-digits: the formulas disagree at position 5000:\n  bellard "),
              std::string::npos)
        << disagree.err;

    // An engine that throws: that position fails, the others go on.
    Context throwing;
    throwing.compute = [](const exact::Formula& f, const exact::Range& r, std::uint64_t p, int limbs, exact::Kernel k) {
        if (p == 777) throw std::runtime_error("the kernel refused a modulus");
        return exact::partial_sum(f, r.series, r.k0, r.k1, p, limbs, k);
    };
    const Outcome thrown = run({"-t", "3", "-n", "4", "1", "777", "2"}, throwing);
    EXPECT_EQ(thrown.status, 1);
    EXPECT_EQ(thrown.out, "1 243F\n2 43F6\n");
    EXPECT_EQ(thrown.err, "hexlet-digits: position 777: the kernel refused a modulus\n");
}

// A stop during a calibration ends the program with the signal's status,
// as a stop during a pass does: there is nothing to save.
TEST(Faults, AStopDuringACalibrationEndsWithTheSignalsStatus)
{
    std::atomic<bool> stop{true};
    Context ctx;
    ctx.stop = &stop;
    ctx.stop_signal = [] { return SIGTERM; };
    const std::string dir = scratch("stopped_plan") + "/p";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--estimate", "-t", "2", "1e9"},
          std::vector<std::string>{"plan", "-t", "2", "1e9", "--units", "4", "-o", dir}}) {
        const Outcome o = run(args, ctx);
        EXPECT_EQ(o.status, 128 + SIGTERM) << args[0] << ": " << o.err;
    }
}

// A kernel wrong on one power in 256: the check finds it, says which kernel
// returned what, and the pass is computed again without kernels, so the
// digits are still pi's, with status 0; the JSON line counts the faults.
// In a unit the same, its result the one a sound kernel gives.
TEST(Faults, AFaultyKernelIsFoundReportedAndRepaired)
{
    Context faulty;
    faulty.kernel_fault = [](exact::u128 n, std::uint64_t e, exact::u128& r) {
        if ((static_cast<std::uint64_t>(n) * 0x9E3779B97F4A7C15ULL + e) >> 56 == 0) r = r == 0 ? 1 : r - 1;
    };
    const std::string right = run({"-t", "2", "--json", "1e6"}).out;
    const Outcome o = run({"-t", "2", "--json", "1e6"}, faulty);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out.substr(0, o.out.find(",\"seconds\"")), right.substr(0, right.find(",\"seconds\"")));
    EXPECT_EQ(o.out.find(",\"kernel_faults\":0}"), std::string::npos) << o.out;
    EXPECT_NE(o.err.find("hexlet-digits: kernel fault: kernel "), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(" found in the bellard pass; it is computed again without kernels\n"), std::string::npos)
        << o.err;

    // No check: the same kernel's wrong digits go out unseen.
    const Outcome unchecked = run({"-t", "2", "--check-every", "0", "1e6"}, faulty);
    EXPECT_EQ(unchecked.err, "");
    EXPECT_NE(unchecked.out, run({"-t", "2", "1e6"}).out);
}

}  // namespace

// ---- other constants ----

// Every constant's digits through the program, checked against MPFR, with
// --verify: by the second formula (pi2) or at a shifted position whose
// digits overlap (log2, catalan, zeta3), position 1 and a small one too.
TEST(Constants, VerifiedDigitsAgreeWithMpfr)
{
    const struct {
        const char* constant;
        std::uint64_t position;
        int digits;
    } cases[] = {{"log2", 1, 16}, {"log2", 5, 3}, {"log2", 54321, 30}, {"pi2", 1, 20}, {"pi2", 77777, 64},
                 {"catalan", 1, 1}, {"catalan", 9, 16}, {"catalan", 23456, 40}, {"zeta3", 2, 12},
                 {"zeta3", 19876, 57}, {"log3", 1, 16}, {"log3", 65432, 33}, {"pisqrt3", 1, 20},
                 {"pisqrt3", 43210, 16}, {"log2sq", 2, 24}, {"log2sq", 34567, 16}};
    for (const auto& c : cases) {
        const Outcome o = run({"-c", c.constant, "--verify", "-n", std::to_string(c.digits), "-t", "3",
                               std::to_string(c.position)});
        EXPECT_EQ(o.status, 0) << c.constant << ": " << o.err;
        const std::string want = exact::testing::ConstantReference::of(c.constant).hex(c.position, c.digits);
        EXPECT_EQ(o.out, std::to_string(c.position) + " " + want + "\n") << c.constant << " at " << c.position;
    }
}

// A wrong shifted run is caught: its digits are the engine's at another
// position, so breaking one term of one range there shows as disagreement.
TEST(Constants, VerifyAtAShiftedPositionCatchesAFault)
{
    Context ctx;
    ctx.compute = [](const exact::Formula& f, const exact::Range& r, std::uint64_t position, int limbs, exact::Kernel k) {
        exact::PartialSum s = exact::partial_sum(f, r.series, r.k0, r.k1, position, limbs, k);
        if (position == 4992 && r.series == 3 && r.k0 == 0) s.value.w[limbs - 1] ^= std::uint64_t(1) << 20;  // digit 11 of 24: in the overlap
        return s;
    };
    const Outcome o = run({"-c", "catalan", "--verify", "-t", "2", "5000"}, ctx);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find("disagree at position 5000"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("base4096@4992"), std::string::npos) << o.err;
}

// The state of a run of another constant names it and its shifted pass;
// a stopped run resumes to the same digits, and the file is refused for
// another constant.
TEST(Constants, CheckpointNamesTheConstantAndResumes)
{
    const std::string dir = scratch("constant_state");
    const std::string file = dir + "/z.state";
    const std::vector<std::string> args{"-c", "zeta3", "--verify", "-t", "2", "--checkpoint", file, "40000"};
    const std::string direct = run({"-c", "zeta3", "-t", "2", "40000"}).out;

    std::atomic<bool> stop{false};
    std::atomic<int> ranges{0};
    Context ctx;
    ctx.stop = &stop;
    ctx.compute = [&](const exact::Formula& f, const exact::Range& r, std::uint64_t position, int limbs, exact::Kernel k) {
        if (++ranges == 5) stop = true;
        return exact::partial_sum(f, r.series, r.k0, r.k1, position, limbs, k);
    };
    const Outcome stopped = run(args, ctx);
    EXPECT_EQ(stopped.status, 128 + SIGINT) << stopped.err;
    const std::string state = slurp(file);
    EXPECT_NE(state.find("\nconstant zeta3\n"), std::string::npos) << state;
    EXPECT_NE(state.find("\nformula base4096\n"), std::string::npos) << state;

    const Outcome resumed = run(args);
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(resumed.out, direct);
    EXPECT_NE(slurp(file).find("\nresult base4096@39992 "), std::string::npos) << slurp(file);

    const Outcome other = run({"-c", "catalan", "--verify", "-t", "2", "--checkpoint", file, "40000"});
    EXPECT_EQ(other.status, 2);
    EXPECT_NE(other.err.find("belongs to a run of zeta3, position 40000"), std::string::npos) << other.err;
}

// A formula of the user's through the program: the digits of the constant
// it restates, from -c or --series; every file names it by its canonical
// text, and a file of one formula is refused for another of the same value.
TEST(UserFormulas, ThroughTheProgramAndItsFiles)
{
    const std::string dir = scratch("user_formula");
    const std::string log3 = run({"-c", "log3", "-n", "20", "-t", "2", "54321"}).out;
    ASSERT_EQ(log3, "54321 " + exact::testing::ConstantReference::of("log3").hex(54321, 20) + "\n");
    const Outcome direct = run({"-c", "P(1, 4, 2, (1, 0))", "--verify", "-n", "20", "-t", "2", "54321"});
    EXPECT_EQ(direct.status, 0) << direct.err;
    EXPECT_EQ(direct.out, log3);
    spit(dir + "/log3.series", "P(1, 4, 2,\n  (1, 0))\n");
    EXPECT_EQ(run({"--series", dir + "/log3.series", "-n", "20", "-t", "2", "54321"}).out, log3);
    const Outcome json = run({"-c", "P(1,4,2,(1,0))", "--json", "-t", "2", "54321"});
    EXPECT_NE(json.out.find("\"constant\":\"P(1,4,2,(1,0))\",\"digits\":\"" + log3.substr(6, 16) + "\",\"formula\":\"user\""),
              std::string::npos)
        << json.out;

    const std::string file = dir + "/u.state";
    const Outcome kept = run({"-c", "P(1, 4, 2, (1, 0))", "--verify", "-n", "20", "-t", "2", "--checkpoint", file, "54321"});
    EXPECT_EQ(kept.out, log3) << kept.err;
    const std::string state = slurp(file);
    EXPECT_NE(state.find("\nconstant P(1,4,2,(1,0))\nposition 54321\nformula user\n"), std::string::npos) << state;
    EXPECT_NE(state.find("\nresult user@54313 "), std::string::npos) << state;
    const Outcome other = run({"-c", "P(1,4,2,(2,0))/2", "--verify", "-n", "20", "--checkpoint", file, "54321"});
    EXPECT_EQ(other.status, 2);
    EXPECT_NE(other.err.find("belongs to a run of P(1,4,2,(1,0)), position 54321"), std::string::npos) << other.err;

    // A plan, its units and their results, named by the formula's text.
    const std::string plan = dir + "/plan";
    ASSERT_EQ(run({"plan", "-c", "P(1,4,2,(1,0))", "-n", "20", "--verify", "--units", "3", "-o", plan, "54321"}).status, 0);
    const std::string unit = slurp(plan + "/unit-0.unit");
    EXPECT_NE(unit.find("\nrange P(1,4,2,(1,0)):user "), std::string::npos) << unit;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(run({"unit", "-q", plan + "/unit-" + std::to_string(i) + ".unit"}).status, 0);
    EXPECT_EQ(run({"combine", plan}).out, log3);
}

// ---- estimates ----

// A calibration counts the CPU time its rounds take, not the time the
// machine lets them run: a round that waits half of its wall time (as one
// among busy processes does) keeps the rate of its work and shows the wait
// as the present load only. The sample grows until a round takes a tenth
// of the budget, and the rounds after take about a sixth of it.
TEST(Estimates, TheCalibrationRateIsTheWorksNotTheWaits)
{
    using Clock = std::chrono::steady_clock;
    double each = 0;  // units of work a round: 1 unit = 1 ms of CPU
    std::vector<double> sizes;
    auto size = [&](double s) {
        sizes.push_back(s);
        const bool larger = s > each;
        each = s;
        return larger;
    };
    auto round = [&] {
        const auto busy_until = Clock::now() + std::chrono::microseconds(static_cast<long>(1000 * each));
        while (Clock::now() < busy_until) {
        }
        std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(1000 * each)));
        return each;
    };
    const double budget = 0.6;
    const Calibration c = calibrate_rounds(budget, 1, 2, size, round);
    ASSERT_GE(c.rounds, 3);
    EXPECT_LE(c.rounds, 5);
    EXPECT_LE(c.low, c.rate);
    EXPECT_LE(c.rate, c.high);
    // The waits halve the wall rate; the CPU rate stays at 1 unit a ms of
    // CPU or above (where the busy loop loses its core for a while).
    EXPECT_GT(c.rate, 1.5 * c.now) << c.rate << " " << c.now;
    EXPECT_GT(c.rate, 900) << c.rate;
    EXPECT_NE(calibration_load(1000 * c.rate, c).find(" at the present load"), std::string::npos);
    EXPECT_EQ(calibration_load(1000 * c.rate, Calibration{c.rate, c.low, c.high, c.rate, c.rounds}), "");
    // 2, 8, 32 (64 ms a round, above a tenth of the budget), then the
    // rounds' size, about a sixth of the budget (100 ms: 50 units) from the
    // last warm-up's pace.
    ASSERT_GE(sizes.size(), 4u);
    EXPECT_EQ(sizes[0], 2);
    EXPECT_EQ(sizes[1], 8);
    EXPECT_EQ(sizes[2], 32);
    EXPECT_GT(sizes.back(), 10);
    EXPECT_LT(sizes.back(), 60);
}

// With --verify the estimate adds a line for both passes: their terms and
// squarings added (beyond 2^64 at 10^17), and their time at each pass's own
// rate, which the rate it shows follows from.
TEST(Estimates, VerifyAddsALineForBothPasses)
{
    struct Figures {
        std::uint64_t terms;
        double squarings, seconds;
    };
    auto figures = [](const std::string& line) {
        auto number_before = [&](const std::string& what) {
            const std::size_t end = line.find(what);
            const std::size_t start = line.rfind(' ', end - 1) + 1;
            return line.substr(start, end - start);
        };
        const double squarings = std::stod(number_before(" modular squarings"));
        const double rate = std::stod(line.substr(line.rfind('(') + 1));
        return Figures{std::stoull(number_before(" terms")), squarings, squarings / rate};
    };
    const struct {
        std::vector<std::string> args;
        const char* total;  // the start of the total line, or null for none
    } cases[] = {
        {{"--estimate", "-t", "2", "--verify", "1e17"}, "position 100000000000000000, both passes: "},
        {{"--estimate", "-t", "2", "--verify", "-c", "catalan", "1e6"}, "catalan, position 1000000, both passes: "},
        {{"--estimate", "-t", "2", "1e17"}, nullptr},
    };
    for (const auto& c : cases) {
        const Outcome o = run(c.args);
        ASSERT_EQ(o.status, 0) << o.err;
        std::vector<std::string> lines;
        std::stringstream in(o.out);
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        if (!c.total) {
            ASSERT_EQ(lines.size(), 1u) << o.out;
            EXPECT_EQ(lines[0].find("both passes"), std::string::npos) << o.out;
            continue;
        }
        ASSERT_EQ(lines.size(), 3u) << o.out;
        EXPECT_EQ(lines[2].rfind(c.total, 0), 0u) << o.out;
        const Figures a = figures(lines[0]), b = figures(lines[1]), both = figures(lines[2]);
        EXPECT_EQ(both.terms, a.terms + b.terms) << o.out;
        // Each figure as printed, to three digits.
        EXPECT_NEAR(both.squarings, a.squarings + b.squarings, 0.01 * both.squarings) << o.out;
        EXPECT_NEAR(both.seconds, a.seconds + b.seconds, 0.02 * both.seconds) << o.out;
        if (c.args.back() == "1e17") {
            EXPECT_GT(both.squarings, 1.8446744073709552e19) << o.out;
        }
    }
}
