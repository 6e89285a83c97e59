// hexlet-digits' long runs, run in this process through its library with a
// fault, a delay or a stop put into the computation: checkpoints that
// survive SIGINT and kill -9, refused states, and work units.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "digits/files.hpp"
#include "digits/run.hpp"
#include "digits/signals.hpp"
#include "digits/state.hpp"
#include "digits/unit_files.hpp"
#include "exact_mpfr.hpp"

namespace {

using namespace hexlet;
using namespace hexlet::digits;
namespace fs = std::filesystem;

struct Outcome {
    int status = -1;
    std::string out, err;
};

std::string contents(std::FILE* f)
{
    std::string s;
    std::rewind(f);
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
    std::fclose(f);
    return s;
}

Outcome run(const std::vector<std::string>& args, Context ctx = {})
{
    ctx.out = std::tmpfile();
    ctx.err = std::tmpfile();
    ctx.command = {"hexlet-digits"};
    ctx.command.insert(ctx.command.end(), args.begin(), args.end());
    Outcome o;
    o.status = run_program(args, ctx);
    o.out = contents(ctx.out);
    o.err = contents(ctx.err);
    return o;
}

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void spit(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A fresh directory for one test.
std::string scratch(const std::string& name)
{
    const std::string d = ::testing::TempDir() + "digits_run_" + std::to_string(getpid()) + "_" + name;
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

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
    const std::string dir = scratch("resume");
    const std::string state = dir + "/run.state";
    const std::vector<std::string> args{"--checkpoint", state, "--checkpoint-interval", "1", "-t", "2", "-n", "20",
                                        "--verify", "2000000"};
    const Outcome direct = run({"-t", "2", "-n", "20", "--verify", "2000000"});
    ASSERT_EQ(direct.status, 0) << direct.err;

    // SIGINT: the state is saved, the program says how to resume, 130.
    const Child first = start(args, dir, "first");
    ASSERT_GT(wait_for_progress(state, 1), 0u) << slurp(first.err);
    kill(first.pid, SIGINT);
    EXPECT_EQ(finish(first), 130);
    const std::string said = slurp(first.err);
    EXPECT_NE(said.find("hexlet-digits: stopped by SIGINT; saved "), std::string::npos) << said;
    EXPECT_NE(said.find("resume with: hexlet-digits --checkpoint " + state + " --checkpoint-interval 1 -t 2 -n 20 "
                        "--verify 2000000\n"),
              std::string::npos)
        << said;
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

// A state that does not check out is refused, with its status, and the
// file is left byte for byte as it was.
TEST(Checkpoint, RefusedStatesAreLeftAsTheyAre)
{
    const std::string dir = scratch("refused");
    const std::string good = dir + "/good.state";
    // A state halfway through a run of position 300000.
    std::atomic<bool> stop{false};
    Context ctx;
    ctx.stop = &stop;
    std::atomic<int> ranges{0};
    ctx.compute = [&](const exact::Formula& f, const exact::Range& r, std::uint64_t p, int limbs, exact::Kernel k) {
        if (++ranges == 40) stop = true;
        return exact::partial_sum(f, r.series, r.k0, r.k1, p, limbs, k);
    };
    ASSERT_EQ(run({"--checkpoint", good, "-t", "1", "300000"}, ctx).status, 128 + SIGINT);
    const std::string text = slurp(good);
    ASSERT_NE(text.find("\ndone 0-"), std::string::npos) << text;

    std::string flipped = text;
    flipped[text.find("done") + 6] ^= 0x04;
    std::string future = text;
    future.replace(0, 21, "hexlet-digits state 2");
    const struct {
        const char* name;
        std::string file;
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {"another position", text, {"300001"}, 2, "belongs to a run of position 300000, formula bellard, 16 digits"},
        {"another formula", text, {"-f", "bbp", "300000"}, 2, "belongs to a run of"},
        {"another digit count", text, {"-n", "12", "300000"}, 2, "belongs to a run of"},
        {"with --verify", text, {"--verify", "300000"}, 2, "belongs to a run of"},
        {"a later version", sealed(future.substr(0, future.rfind("checksum"))), {"300000"}, 2, "format version 2"},
        {"truncated", text.substr(0, text.size() / 2), {"300000"}, 1, "damaged"},
        {"one flipped bit", flipped, {"300000"}, 1, "damaged"},
        {"empty", "", {"300000"}, 1, "not a state"},
        {"not a state", "position 300000\n", {"300000"}, 1, "not a state"},
        {"sound checksum, bad line", sealed("hexlet-digits state 1\nconstant pi\nposition x\n"), {"300000"}, 1, "bad position"},
    };
    for (const auto& c : cases) {
        const std::string file = dir + "/case.state";
        spit(file, c.file);
        std::vector<std::string> args{"--checkpoint", file, "-t", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Context never;
        never.compute = [](auto&&...) -> exact::PartialSum { throw std::logic_error("computed"); };
        const Outcome o = run(args, never);
        EXPECT_EQ(o.status, c.status) << c.name << ": " << o.err;
        EXPECT_EQ(o.out, "") << c.name;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << c.name << ": " << o.err;
        EXPECT_EQ(slurp(file), c.file) << c.name << ": the file was changed";
    }

    // The good one resumes to the digits of a run without a checkpoint.
    const Outcome resumed = run({"--checkpoint", good, "-t", "2", "300000"});
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(resumed.out, run({"300000"}).out);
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

// ---- work units ----

std::vector<std::string> files_in(const std::string& dir, const std::string& suffix)
{
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == suffix) out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(Units, PlanUnitsInAnyOrderAndCombineGiveTheDirectRun)
{
    // Pi's two formulas, and pi squared's, whose files name their constant;
    // log 2's and G's check at a shifted position (8 digits before, or at 2
    // for position 1), whose plans say format version 2.
    const struct {
        const char* constant;
        const char* formula;
        const char* position;
        const char* check;  // the check pass as the plan names it
    } cases[] = {{"pi", "bellard", "3000000", "bbp"},
                 {"pi", "bbp", "3000000", "bellard"},
                 {"pi2", "base64", "300000", "pi2:base16"},
                 {"pi2", "base16", "300000", "pi2:base64"},
                 {"log2", "base16", "300000", "log2:base2@299992"},
                 {"log2", "base2", "1", "log2:base16@2"},
                 {"catalan", "base4096", "30000", "catalan:base4096@29992"}};
    for (const auto& c : cases) {
        const std::string dir = scratch(std::string("plan_") + c.constant + c.formula + c.position) + "/p";
        const Outcome plan = run({"plan", "-c", c.constant, "-f", c.formula, "--verify", "-n", "24", "-t", "2",
                                  c.position, "--units", "7", "-o", dir});
        ASSERT_EQ(plan.status, 0) << plan.err;
        EXPECT_NE(plan.out.find("unit-6: "), std::string::npos) << plan.out;
        const std::string plan_file = slurp(dir + "/plan");
        EXPECT_NE(plan_file.find(std::string("\nconstant ") + c.constant + "\n"), std::string::npos);
        EXPECT_NE(plan_file.find(std::string("\npass ") + c.check + " "), std::string::npos) << plan_file;
        const bool shifted = std::string(c.check).find('@') != std::string::npos;
        EXPECT_EQ(plan_file.rfind(shifted ? "hexlet-digits plan 2\n" : "hexlet-digits plan 1\n", 0), 0u) << plan_file;
        auto units = files_in(dir, ".unit");
        ASSERT_EQ(units.size(), 7u);
        std::reverse(units.begin(), units.end());
        for (const std::string& u : units) {
            const Outcome o = run({"unit", "-t", "3", u});
            ASSERT_EQ(o.status, 0) << u << ": " << o.err;
        }
        // Again: a finished unit is not computed again.
        Context never;
        never.compute = [](auto&&...) -> exact::PartialSum { throw std::logic_error("computed again"); };
        EXPECT_EQ(run({"unit", units[0]}, never).status, 0);

        const Outcome combined = run({"combine", dir});
        EXPECT_EQ(combined.status, 0) << combined.err;
        const Outcome direct = run({"-c", c.constant, "-f", c.formula, "--verify", "-n", "24", c.position});
        ASSERT_EQ(direct.status, 0) << direct.err;
        EXPECT_EQ(combined.out, direct.out) << c.constant << " " << c.formula;
        const Outcome json = run({"combine", "--json", dir});
        EXPECT_EQ(json.out.rfind(std::string("{\"position\":") + c.position + ",\"constant\":\"" + c.constant +
                                     "\",\"digits\":\"",
                                 0),
                  0u)
            << json.out;
        EXPECT_NE(json.out.find(std::string("\"formula\":\"") + c.formula + "\",\"verified\":true,"), std::string::npos)
            << json.out;
    }
}

// At 10^17 a pass costs more than 2^64 squarings: the units still share it
// equally, each unit's file holds the true cost of its ranges (recomputed
// here in 128 bits) and the units add up to the passes.
TEST(Units, PlansAtTheLargestPositionsAreBalanced)
{
    const struct {
        std::string name;
        std::vector<std::string> options;
    } cases[] = {{"pi2", {"-c", "pi2", "-f", "base16"}}, {"bbp_verify", {"-f", "bbp", "--verify"}}};
    for (const auto& [name, options] : cases) {
        const std::string dir = scratch("large_" + name) + "/p";
        std::vector<std::string> args{"plan", "-t", "2", "1e17", "--units", "10", "-o", dir};
        args.insert(args.end(), options.begin(), options.end());
        const Outcome o = run(args);
        ASSERT_EQ(o.status, 0) << o.err;
        const Plan plan = parse_plan(slurp(dir + "/plan"));
        exact::Squarings planned = 0;
        for (const PlanPass& pp : plan.passes) planned += pp.squarings;
        EXPECT_GT(planned, exact::Squarings(1) << 64) << name;
        exact::Squarings least = ~exact::Squarings(0), most = 0, sum = 0;
        for (const std::string& file : files_in(dir, ".unit")) {
            const Unit u = parse_unit(slurp(file));
            exact::Squarings cost = 0;
            for (const UnitRange& r : u.ranges) {
                const NamedPass pass = *named_pass(r.formula);
                cost += exact::range_cost(pass.formula, pass.position ? pass.position : u.position, r.limbs, r.range);
            }
            EXPECT_EQ(u.squarings, cost) << file;
            // The report prints each unit at its own size.
            char line[64];
            std::snprintf(line, sizeof line, "unit-%llu: %.3g squarings", static_cast<unsigned long long>(u.index),
                          static_cast<double>(cost));
            EXPECT_NE(o.out.find(line), std::string::npos) << line << "\n" << o.out;
            least = std::min(least, cost);
            most = std::max(most, cost);
            sum += cost;
        }
        EXPECT_EQ(sum, planned) << name;
        EXPECT_LT(static_cast<double>(most) / static_cast<double>(least), 1.0001) << name << ": " << o.out;
    }
}

// The count fields of plan and unit files hold up to 128 bits; a count
// within 64 bits is written as it always was, so older files read and
// write back the same.
TEST(Units, SquaringCountsBeyond64BitsRoundTrip)
{
    const exact::Squarings big = (exact::Squarings(3) << 64) + 12345;
    Plan plan;
    plan.id = "0123456789abcdef";
    plan.request = {"pi", 1'000'000, "bellard", 16, true};
    plan.units = 4;
    plan.passes = {{"bellard", 2, big}, {"bbp", 2, 188208}};
    const std::string text = plan_text(plan);
    EXPECT_NE(text.find("\npass bellard 2 squarings 55340232221128667193\npass bbp 2 squarings 188208\n"),
              std::string::npos)
        << text;
    const Plan back = parse_plan(text);
    ASSERT_EQ(back.passes.size(), 2u);
    EXPECT_EQ(back.passes[0].squarings, big);
    EXPECT_EQ(back.passes[1].squarings, 188208u);
    EXPECT_EQ(plan_text(back), text);

    const Unit unit{"0123456789abcdef", 1'000'000, 1, 4, big, {{"bellard", 2, {0, 0, 1000}}}};
    const std::string unit_file = unit_text(unit);
    EXPECT_NE(unit_file.find("\nsquarings 55340232221128667193\n"), std::string::npos) << unit_file;
    EXPECT_EQ(parse_unit(unit_file).squarings, big);
    EXPECT_EQ(unit_text(parse_unit(unit_file)), unit_file);

    // The edges of 64 and 128 bits, and what no writer writes.
    const std::string body = unit_file.substr(0, unit_file.rfind("checksum"));
    const std::string line = "squarings 55340232221128667193";
    auto with = [&](const std::string& count) {
        std::string b = body;
        return sealed(b.replace(b.find(line), line.size(), "squarings " + count));
    };
    for (const char* count : {"18446744073709551615", "18446744073709551616", "340282366920938463463374607431768211455", "0"}) {
        const std::string t = with(count);
        EXPECT_EQ(unit_text(parse_unit(t)), t) << count;
    }
    for (const char* count : {"340282366920938463463374607431768211456", "999999999999999999999999999999999999999999", "012",
                              "-1", "+1", "1e20", ""})
        EXPECT_THROW(parse_unit(with(count)), Malformed) << count;
}

TEST(Units, CombineRefusesBrokenPlans)
{
    const std::string base = scratch("broken");
    const std::string dir = base + "/p", other = base + "/q";
    ASSERT_EQ(run({"plan", "-n", "8", "200000", "--units", "4", "-o", dir}).status, 0);
    ASSERT_EQ(run({"plan", "-n", "8", "200000", "--units", "4", "-o", other}).status, 0);
    for (const auto& d : {dir, other})
        for (const std::string& u : files_in(d, ".unit")) ASSERT_EQ(run({"unit", "-t", "1", u}).status, 0);
    const std::string r1 = dir + "/unit-1.result", r2 = dir + "/unit-2.result";
    const std::string good1 = slurp(r1), good2 = slurp(r2);

    std::string flipped = good2;
    flipped[flipped.find("sum") + 12] ^= 0x01;
    const struct {
        const char* name;
        std::function<void()> damage;
        const char* listed;
    } cases[] = {
        {"a missing result", [&] { fs::remove(r1); }, "unit 1: no intact result"},
        {"a damaged result", [&] { spit(r2, flipped); }, "unit-2.result: damaged"},
        {"a foreign result", [&] { spit(r1, slurp(other + "/unit-1.result")); }, "unit-1.result: the result of another plan"},
        {"a duplicate result", [&] { spit(dir + "/copy.result", good2); }, "unit 2: 2 results (copy.result, unit-2.result)"},
        {"a result of other ranges", [&] { spit(r1, sealed(good2.substr(0, good2.rfind("checksum")))); },
         "unit 1: no intact result"},
    };
    for (const auto& c : cases) {
        c.damage();
        const Outcome o = run({"combine", dir});
        EXPECT_EQ(o.status, 1) << c.name;
        EXPECT_EQ(o.out, "") << c.name << ": no digits from a broken plan";
        EXPECT_NE(o.err.find(c.listed), std::string::npos) << c.name << ": " << o.err;
        spit(r1, good1);
        spit(r2, good2);
        fs::remove(dir + "/copy.result");
    }
    EXPECT_EQ(run({"combine", dir}).status, 0);
}

// A shifted position that does not agree: a result of the check pass
// altered and sealed again, as a faulty or forged worker would send it,
// fails the combination as the direct run's check fails; and a plan that
// names such a check under format version 1 is refused.
TEST(Units, CombineCatchesAWrongCheckAtAShiftedPosition)
{
    const std::string dir = scratch("shifted_wrong") + "/p";
    ASSERT_EQ(run({"plan", "-c", "catalan", "--verify", "-n", "20", "5000", "--units", "3", "-o", dir}).status, 0);
    for (const std::string& u : files_in(dir, ".unit")) ASSERT_EQ(run({"unit", "-t", "2", u}).status, 0);
    ASSERT_EQ(run({"combine", dir}).status, 0);

    // Digit 11 of the check's sum (from 4992): digit 3 of those printed.
    const std::string key = "\nsum catalan:base4096@4992 ";
    std::string result;
    for (const std::string& r : files_in(dir, ".result"))
        if (slurp(r).find(key) != std::string::npos) result = r;
    ASSERT_FALSE(result.empty());
    std::string text = slurp(result);
    const std::size_t word = text.find(' ', text.find(key) + key.size()) + 1;
    text[word + 10] = text[word + 10] == '0' ? '1' : '0';
    spit(result, sealed(text.substr(0, text.rfind("checksum"))));
    const Outcome o = run({"combine", dir});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find("hexlet-digits: the formulas disagree at position 5000:\n  catalan:base4096 "), std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("\n  catalan:base4096@4992 "), std::string::npos) << o.err;

    std::string plan = slurp(dir + "/plan");
    ASSERT_EQ(plan.rfind("hexlet-digits plan 2\n", 0), 0u);
    plan[19] = '1';
    spit(dir + "/plan", sealed(plan.substr(0, plan.rfind("checksum"))));
    const Outcome old = run({"combine", dir});
    EXPECT_EQ(old.status, 1);
    EXPECT_NE(old.err.find("a check at a shifted position in a file of format version 1"), std::string::npos) << old.err;
}

TEST(Units, TooLittlePrecisionPrintsOnlyProvenDigitsAndSaysHowToPlanAgain)
{
    // One word cannot prove 14 digits at 10^6 (the bound takes 23 of its 64
    // bits, 14 digits 56): combine prints the digits that both passes prove,
    // never more. log 2's check starts 8 digits earlier and needs 22 digits
    // of its word, so it covers 8 fewer of those printed.
    const struct {
        const char* constant;
        const char* formula;
        const exact::Formula &first, &check;
        std::uint64_t check_position;
        const char* want;
    } cases[] = {{"pi", "bellard", exact::bellard, exact::bbp, 1000000, "26C65E52CB4593"},
                 {"log2", "base16", exact::log2_base16, exact::log2_base2, 999992, "418489A9406EC9"}};
    for (const auto& c : cases) {
        const std::string dir = scratch(std::string("words_") + c.constant) + "/p";
        ASSERT_EQ(run({"plan", "-c", c.constant, "--verify", "-n", "14", "--words", "1", "1000000", "--units", "2",
                       "-o", dir})
                      .status,
                  0);
        for (const std::string& u : files_in(dir, ".unit")) ASSERT_EQ(run({"unit", u}).status, 0);
        const Outcome o = run({"combine", dir});
        EXPECT_EQ(o.status, 1);
        exact::RunOptions ro;
        ro.threads = 2;
        const int both = std::min(exact::proven_digits(exact::evaluate(c.first, 1000000, 1, ro)),
                                  exact::proven_digits(exact::evaluate(c.check, c.check_position, 1, ro)) -
                                      static_cast<int>(1000000 - c.check_position));
        ASSERT_GT(both, 0);
        ASSERT_LT(both, 14);
        EXPECT_EQ(o.out, "1000000 " + std::string(c.want).substr(0, static_cast<std::size_t>(both)) + "\n")
            << c.constant << ": " << o.err;
        EXPECT_NE(o.err.find(std::string("plan again with more precision:\n  hexlet-digits plan ") +
                             (std::string(c.constant) == "pi" ? "" : "-c " + std::string(c.constant) + " ") + "-n 14 -f " +
                             c.formula + " --verify --words 2 "),
                  std::string::npos)
            << o.err;
    }
}

}  // namespace

// ---- estimates ----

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
                 {"zeta3", 19876, 57}};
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
