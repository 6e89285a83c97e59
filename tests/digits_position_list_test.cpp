// Many positions in one run (digits/position_list): positions from standard
// input, their lines in the order given whatever runs side by side, a text
// that is no position, a failure and a stop among positions that run side
// by side.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "digits/position_list.hpp"
#include "digits_program.hpp"

namespace {

using namespace hexlet;
using namespace hexlet::digits;
using namespace hexlet::digits::testing;

// The program with `input` as its standard input.
Outcome run_with_input(const std::vector<std::string>& args, const std::string& input, Context ctx = {})
{
    ctx.in = std::tmpfile();
    std::fputs(input.c_str(), ctx.in);
    std::rewind(ctx.in);
    const Outcome o = run(args, ctx);
    std::fclose(ctx.in);
    return o;
}

TEST(PositionList, StandardInputKeepsTheOrderAndSaysWhichLineIsBad)
{
    const struct {
        std::vector<std::string> args;
        const char* input;
        int status;
        const char* out;
        const char* err;
    } cases[] = {
        // Several on a line, tabs, blank lines, comments, CRLF; "-" where
        // the input goes among the command line's positions.
        {{"-n", "4", "-t", "4", "1", "-", "2"},
         "25 3\t4\n\n# a comment\n  1e6 # after one\r\n2^20\n",
         0,
         "1 243F\n25 0370\n3 3F6A\n4 F6A8\n1000000 26C6\n1048576 60DF\n2 43F6\n",
         ""},
        // A bad text: said with its line, the others printed, status 2.
        {{"-n", "4", "-t", "3", "-"},
         "1\nabc 2\n1e18\n3\n",
         2,
         "1 243F\n2 43F6\n3 3F6A\n",
         "hexlet-digits: standard input, line 2: not a position: 'abc'\n"
         "hexlet-digits: standard input, line 3: position too large (at most 10^17): '1e18'\n"},
        // On one thread, the same lines one after the other.
        {{"-n", "4", "-t", "1", "-"}, "x\n3 1\n", 2, "3 3F6A\n1 243F\n",
         "hexlet-digits: standard input, line 1: not a position: 'x'\n"},
        {{"-n", "4", "-"}, "", 0, "", ""},
        {{"-n", "4", "-"}, "# nothing but a comment\n\n", 0, "", ""},
        {{"-n", "4", "-c", "zeta3", "-"}, "1e12\n", 2, "",
         "hexlet-digits: standard input, line 1: position too large for zeta3 (at most 10^11): '1e12'\n"},
        // Decimal digits: their own limit, and no bit positions.
        {{"-b", "10", "-n", "6", "-t", "3", "-"}, "1000 1\n5b\n2e9\n762\n", 2, "1000 938095\n1 141592\n762 999999\n",
         "hexlet-digits: standard input, line 2: a bit position is a hex one: not with -b 10: '5b'\n"
         "hexlet-digits: standard input, line 3: position too large for base 10 (at most 10^9): '2e9'\n"},
    };
    for (const auto& c : cases) {
        const Outcome o = run_with_input(c.args, c.input);
        EXPECT_EQ(o.status, c.status) << c.input << o.err;
        EXPECT_EQ(o.out, c.out) << c.input;
        EXPECT_EQ(o.err, c.err) << c.input;
    }
}

TEST(PositionList, SideBySideGivesTheLinesOfOneAtATime)
{
    // Small positions, and dear ones among them that run alone on all
    // threads, with --verify: every line as on one thread, in order.
    std::string input;
    for (int i = 0; i < 120; ++i) input += std::to_string(1 + 7919 * i % 400000) + (i % 5 == 4 ? "\n" : " ");
    input += "1.6e7\n17 2e7 5\n";
    const Outcome one = run_with_input({"--verify", "-n", "10", "-t", "1", "-"}, input);
    const Outcome many = run_with_input({"--verify", "-n", "10", "-t", "6", "-"}, input);
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(std::count(one.out.begin(), one.out.end(), '\n'), 124);
    EXPECT_EQ(many.status, 0) << many.err;
    EXPECT_EQ(many.out, one.out);
    EXPECT_EQ(many.err, "");
}

TEST(PositionList, AFailureAndAStopAmongPositionsSideBySide)
{
    // A position whose computation throws: said in its place, the others
    // printed, status 1 (also with a bad text beside it).
    Context throwing;
    throwing.compute = [](const exact::Formula& f, const exact::Range& r, std::uint64_t p, int limbs, exact::Kernel k) {
        if (p == 777) throw std::runtime_error("the kernel refused a modulus");
        return exact::partial_sum(f, r.series, r.k0, r.k1, p, limbs, k);
    };
    const Outcome thrown = run_with_input({"-t", "4", "-n", "4", "-"}, "1 777 2\nzz 3\n", throwing);
    EXPECT_EQ(thrown.status, 1);
    EXPECT_EQ(thrown.out, "1 243F\n2 43F6\n3 3F6A\n");
    EXPECT_EQ(thrown.err,
              "hexlet-digits: position 777: the kernel refused a modulus\n"
              "hexlet-digits: standard input, line 2: not a position: 'zz'\n");

    // A stop request while position 5000 is computed: the lines before it,
    // none after, status 128 + SIGTERM.
    std::atomic<bool> stop{false};
    Context stopping;
    stopping.stop = &stop;
    stopping.stop_signal = [] { return SIGTERM; };
    stopping.compute = [&stop](const exact::Formula& f, const exact::Range& r, std::uint64_t p, int limbs,
                               exact::Kernel k) {
        // Long enough for the positions before it, each well under a
        // millisecond, to be done.
        if (p == 5000) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            stop = true;
        }
        return exact::partial_sum(f, r.series, r.k0, r.k1, p, limbs, k);
    };
    std::string input;
    for (int p = 1; p <= 40; ++p) input += std::to_string(p == 20 ? 5000 : p) + "\n";
    const Outcome stopped = run_with_input({"-t", "4", "-n", "2", "-"}, input, stopping);
    EXPECT_EQ(stopped.status, 128 + SIGTERM) << stopped.err;
    const std::string digits = "243F6A8885A308D313198A2E";
    std::string want;
    for (int p = 1; p < 20; ++p) want += std::to_string(p) + " " + digits.substr(p - 1, 2) + "\n";
    EXPECT_EQ(stopped.out, want);
}

TEST(PositionList, JobsAreDeliveredInOrderWithTheirShareOfThreads)
{
    const struct {
        std::size_t count;
        unsigned threads, each;
    } cases[] = {{30, 4, 1}, {2, 7, 3}, {3, 3, 1}, {1, 8, 8}, {5, 1, 1}};
    for (const auto& c : cases) {
        std::vector<std::size_t> order;
        std::vector<unsigned> given;
        std::mutex lock;
        const PositionRun r = run_side_by_side(
            c.count, c.threads,
            [&](std::size_t i, unsigned threads, std::FILE* out, std::FILE* err) {
                // Later jobs finish first.
                std::this_thread::sleep_for(std::chrono::milliseconds(i % 3 == 0 ? 6 : 1));
                std::fprintf(out, "line %zu\n", i);
                if (i % 4 == 1) std::fprintf(err, "note %zu\n", i);
                std::lock_guard g(lock);
                given.push_back(threads);
                return PositionRun{i % 5 == 2 ? 1 : 0, false};
            },
            [&](std::size_t i, const PositionRun& run, const std::string& out, const std::string& err) {
                EXPECT_EQ(out, "line " + std::to_string(i) + "\n");
                EXPECT_EQ(err, i % 4 == 1 ? "note " + std::to_string(i) + "\n" : "");
                EXPECT_EQ(run.status, i % 5 == 2 ? 1 : 0);
                order.push_back(i);
            });
        EXPECT_FALSE(r.ends);
        std::vector<std::size_t> all(c.count);
        for (std::size_t i = 0; i < c.count; ++i) all[i] = i;
        EXPECT_EQ(order, all) << c.count << " jobs on " << c.threads;
        EXPECT_EQ(given, std::vector<unsigned>(c.count, c.each)) << c.count << " jobs on " << c.threads;
    }

    // A job that ends the run is delivered last.
    std::vector<std::size_t> order;
    const PositionRun r = run_side_by_side(
        50, 4,
        [](std::size_t i, unsigned, std::FILE*, std::FILE*) {
            return i == 9 ? PositionRun{130, true} : PositionRun{};
        },
        [&](std::size_t i, const PositionRun&, const std::string&, const std::string&) { order.push_back(i); });
    EXPECT_TRUE(r.ends);
    EXPECT_EQ(r.status, 130);
    EXPECT_EQ(order.size(), 10u);
}

}  // namespace
