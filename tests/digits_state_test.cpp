// The state of a run (digits/state): written and read back exactly, every
// line checked, and through the program a refused state left as it is.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "digits/files.hpp"
#include "digits/state.hpp"
#include "digits_program.hpp"

namespace {

using namespace hexlet;
using namespace hexlet::digits;
using namespace hexlet::digits::testing;

// A verified log 2 run at 300000 with its first pass done and the check at
// the shifted position under way.
RunState sample_state()
{
    RunState s;
    // The values are constant, position, formula, digit count and verify. With verify set the run
    // needs two results, one from base16 and one from the check.
    s.request = {"log2", 300000, "base16", 20, true};
    s.seconds = 12.5;
    s.results.push_back({"base16", 2, "0123456789ABCDEF0123"});
    Pass p;
    // The check starts 8 digits before the request, at 300000 - 8 = 299992, and that position is
    // part of the formula's name in the file.
    p.formula = "base2@299992";
    p.limbs = 2;
    p.ranges = 4000;
    p.terms = 1234;
    // Two stretches with a gap between them, so the done line must be written as a list:
    // 0-10,20-31.
    p.done.insert(0, 10);
    p.done.insert(20, 31);
    p.sum.limbs = 2;
    // The sum line prints the highest word first, so w[1] stands before w[0] in the text. The two
    // words differ, so a reader or writer that swapped them would be noticed.
    p.sum.w[0] = 0x0123456789ABCDEFull;
    p.sum.w[1] = 0xFEDCBA9876543210ull;
    s.pass = p;
    return s;
}

// Four states go through state_text, parse_state and state_text again. Comparing the two texts
// covers the fields that are not compared one by one.
TEST(State, WrittenAndReadBackExactly)
{
    const RunState s = sample_state();
    const std::string text = state_text(s);
    // rfind with start 0 can match only at the very beginning, so this is a prefix test. It ends
    // at the word checksum, which leaves the checksum's own value open.
    EXPECT_EQ(text.rfind("hexlet-digits state 1\nconstant log2\nposition 300000\nformula base16\ndigits 20\nverify yes\n"
                         "seconds 12.500\nresult base16 2 0123456789ABCDEF0123\n"
                         "pass base2@299992 2 ranges 4000 terms 1234\ndone 0-10,20-31\n"
                         "sum FEDCBA9876543210 0123456789ABCDEF\nstatus running\nchecksum ",
                         0),
              0u)
        << text;
    const RunState back = parse_state(text);
    EXPECT_EQ(back.request, s.request);
    // 12.5 is exact both in binary and with three decimals, so plain equality holds after the
    // round trip.
    EXPECT_EQ(back.seconds, s.seconds);
    ASSERT_EQ(back.results.size(), 1u);
    EXPECT_EQ(back.results[0].digits, s.results[0].digits);
    ASSERT_TRUE(back.pass);
    EXPECT_EQ(back.pass->done, s.pass->done);
    EXPECT_EQ(back.pass->sum.w, s.pass->sum.w);
    EXPECT_EQ(state_text(back), text);

    // Finished: both results, no pass.
    RunState done = s;
    done.pass.reset();
    // The check's result has 28 digits for a request of 20, because it begins 8 earlier: 299992 +
    // 28 = 300000 + 20, so both end at the same digit.
    done.results.push_back({"base2@299992", 2, std::string(28, 'A')});
    EXPECT_TRUE(done.finished());
    EXPECT_NE(state_text(done).find("\nstatus finished\n"), std::string::npos);
    EXPECT_EQ(state_text(parse_state(state_text(done))), state_text(done));

    // With the kernel check's figures: version 2, read back the same.
    RunState checked = s;
    // The same state without these two figures was written above as version 1 with no checks line;
    // setting them is what raises the version to 2.
    checked.checked = 2734375;
    checked.faults = 3;
    const std::string v2 = state_text(checked);
    EXPECT_EQ(v2.rfind("hexlet-digits state 2\n", 0), 0u) << v2;
    EXPECT_NE(v2.find("\nchecks 2734375 3\n"), std::string::npos) << v2;
    const RunState back2 = parse_state(v2);
    EXPECT_EQ(back2.checked, 2734375u);
    EXPECT_EQ(back2.faults, 3u);
    EXPECT_EQ(state_text(back2), v2);

    // Decimal digits: version 3, the base named after the constant, the
    // check's pass at its own position; another base is another request.
    RunState decimal;
    // The sixth value is the base. It puts a base line into the file and makes the state version
    // 3.
    decimal.request = {"pi", 1000, "gosper", 12, true, 10};
    decimal.results.push_back({"gosper", 1, "938095257201"});
    Pass dp;
    dp.formula = "gosper@992";
    dp.limbs = 1;
    dp.ranges = 1;
    dp.sum.limbs = 1;
    decimal.pass = dp;
    const std::string v3 = state_text(decimal);
    EXPECT_EQ(v3.rfind("hexlet-digits state 3\nconstant pi\nbase 10\nposition 1000\nformula gosper\n", 0), 0u) << v3;
    // Version 3 carries the checks line even when both figures are 0, whereas version 1 has no
    // such line.
    EXPECT_NE(v3.find("\nchecks 0 0\nresult gosper 1 938095257201\npass gosper@992 1 ranges 1 terms 0\n"),
              std::string::npos)
        << v3;
    const RunState back3 = parse_state(v3);
    EXPECT_EQ(back3.request, decimal.request);
    // The parentheses around the Request are needed: the preprocessor does not treat braces as
    // grouping and would split the macro's arguments at the commas inside them.
    EXPECT_NE(back3.request, (Request{"pi", 1000, "gosper", 12, true}));
    EXPECT_EQ(state_text(back3), v3);
}

// Each line of a sound state, altered and sealed again: the reader names
// what is wrong and says whether the file is damaged or of another kind.
TEST(State, TheReaderChecksEveryLine)
{
    const std::string good = state_text(sample_state());
    // Cut off the checksum line, so that an altered body can be sealed with a matching checksum.
    // Otherwise a case would fail on the checksum before the reader reached the line it is about.
    const std::string body = good.substr(0, good.rfind("checksum"));
    // Replaces the first occurrence in a copy of the body, so the cases do not affect one another.
    // If the text is not found, replace throws std::out_of_range after the failed expectation,
    // which ends the test.
    auto with = [&](const std::string& from, const std::string& to) {
        const std::size_t at = body.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return sealed(std::string(body).replace(at, from.size(), to));
    };
    // Version 2, with the checks line given.
    auto version2 = [&](const std::string& checks) {
        std::string b = body;
        b.replace(b.find("state 1"), 7, "state 2");
        // The searched text is 16 characters long with both its newlines, so the checks line goes
        // in directly after the seconds line, where version 2 has it.
        b.replace(b.find("\nseconds 12.500\n") + 16, 0, checks + "\n");
        return sealed(b);
    };
    const struct {
        const char* name;
        std::string text;
        StateError::Kind kind;
        const char* what;
    } cases[] = {
        {"unknown constant", with("constant log2", "constant e"), StateError::damaged, "unknown constant 'e'"},
        {"position 0", with("position 300000", "position 0"), StateError::damaged, "bad position"},
        {"position with a leading zero", with("position 300000", "position 0300000"), StateError::damaged, "bad position"},
        {"formula of another constant", with("formula base16", "formula bellard"), StateError::damaged,
         "unknown formula 'bellard'"},
        {"digits in the plan's order", with("formula base16\ndigits 20\n", "digits 20\nformula base16\n"),
         StateError::damaged, "bad or missing line 'formula'"},
        {"65 digits", with("digits 20", "digits 65"), StateError::damaged, "bad digit count"},
        {"verify maybe", with("verify yes", "verify maybe"), StateError::damaged, "bad verify line"},
        {"seconds without decimals", with("seconds 12.500", "seconds 12"), StateError::damaged, "bad seconds"},
        {"a result of the check first", with("result base16 2", "result base2@299992 2"), StateError::damaged,
         "a result of an unexpected formula"},
        {"a result too short", with("0123456789ABCDEF0123\n", "0123\n"), StateError::damaged, "bad digits of a result"},
        {"11 words", with("pass base2@299992 2", "pass base2@299992 11"), StateError::damaged,
         "the pass line is malformed"},
        {"done beyond the cut", with("done 0-10,20-31", "done 0-10,20-4001"), StateError::damaged,
         "done ranges beyond the cut"},
        {"a lower-case sum", with("sum FEDCBA9876543210", "sum fedcba9876543210"), StateError::damaged,
         "the sum is malformed"},
        {"finished with a pass", with("status running", "status finished"), StateError::damaged,
         "the status does not fit the passes"},
        {"a later version", with("hexlet-digits state 1", "hexlet-digits state 4"), StateError::foreign,
         "a state of format version 4; this hexlet-digits reads versions up to 3"},
        {"version 3 of hex digits", with("hexlet-digits state 1", "hexlet-digits state 3"), StateError::damaged,
         "a state of format version 3 without base 10"},
        {"base 10 of log 2", with("state 1\nconstant log2\n", "state 3\nconstant log2\nbase 10\n"), StateError::damaged,
         "bad base line"},
        {"version 2 without its checks", with("hexlet-digits state 1", "hexlet-digits state 2"), StateError::damaged,
         "bad or missing line 'checks'"},
        {"more faults than checks", version2("checks 5 6"), StateError::damaged, "the checks line is malformed"},
        {"a checks line in version 1", with("seconds 12.500\n", "seconds 12.500\nchecks 5 0\n"), StateError::damaged,
         "bad or missing line 'status'"},
    };
    // Messages are compared whole, so rewording one in the reader means changing it here too. Only
    // StateError is caught; any other exception fails the test.
    for (const auto& c : cases) {
        try {
            parse_state(c.text);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const StateError& e) {
            EXPECT_EQ(e.kind, c.kind) << c.name;
            EXPECT_EQ(std::string(e.what()), c.what) << c.name;
            // The kind decides the exit status: 1 for a damaged file, 2 for a foreign one, such as
            // a later format version.
            EXPECT_EQ(e.status(), c.kind == StateError::damaged ? 1 : 2) << c.name;
        }
    }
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
    // Wraps the real computation and only counts the calls, so the sums that reach the state file
    // are genuine and the run can be resumed at the end.
    ctx.compute = [&](const exact::Formula& f, const exact::Range& r, std::uint64_t p, int limbs, exact::Kernel k) {
        // The stop flag is raised as the 40th range begins, and that range is still computed. The
        // counter is atomic, so the comparison holds for exactly one call.
        if (++ranges == 40) stop = true;
        return exact::partial_sum(f, r.series, r.k0, r.k1, p, limbs, k);
    };
    // A stopped run exits like a process ended by SIGINT, with 128 + 2 = 130 on POSIX systems, and
    // leaves its state behind.
    ASSERT_EQ(run({"--checkpoint", good, "-t", "1", "300000"}, ctx).status, 128 + SIGINT);
    const std::string text = slurp(good);
    // The cases below need a state with work done, and the flipped bit relies on this exact start
    // of the done line.
    ASSERT_NE(text.find("\ndone 0-"), std::string::npos) << text;

    std::string flipped = text;
    // Offset 6 from the word done is the hyphen of "done 0-". Flipping bit 0x04 turns '-' (0x2D)
    // into ')' (0x29), and the file is not sealed again, so the checksum no longer fits.
    flipped[text.find("done") + 6] ^= 0x04;
    std::string future = text;
    // The header "hexlet-digits state N" is 21 characters long, so this replaces it whole,
    // whatever version the run wrote. The case below seals the text again, which leaves the
    // version as the only thing to refuse.
    future.replace(0, 21, "hexlet-digits state 4");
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
        {"a later version", sealed(future.substr(0, future.rfind("checksum"))), {"300000"}, 2, "format version 4"},
        {"truncated", text.substr(0, text.size() / 2), {"300000"}, 1, "damaged"},
        {"one flipped bit", flipped, {"300000"}, 1, "damaged"},
        {"empty", "", {"300000"}, 1, "not a state"},
        {"not a state", "position 300000\n", {"300000"}, 1, "not a state"},
        {"sound checksum, bad line", sealed("hexlet-digits state 1\nconstant pi\nposition x\n"), {"300000"}, 1, "bad position"},
    };
    for (const auto& c : cases) {
        // Cases work on their own file, written afresh for each, so good.state stays untouched for
        // the resumed run at the end.
        const std::string file = dir + "/case.state";
        spit(file, c.file);
        std::vector<std::string> args{"--checkpoint", file, "-t", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Context never;
        // A refusal has to come before any range is computed, so computing at all throws. The
        // return type is spelled out because a body that only throws would be deduced as void.
        never.compute = [](auto&&...) -> exact::PartialSum { throw std::logic_error("computed"); };
        const Outcome o = run(args, never);
        EXPECT_EQ(o.status, c.status) << c.name << ": " << o.err;
        // Nothing may appear on standard output, where a caller would take it for digits.
        EXPECT_EQ(o.out, "") << c.name;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << c.name << ": " << o.err;
        EXPECT_EQ(slurp(file), c.file) << c.name << ": the file was changed";
    }

    // The good one resumes to the digits of a run without a checkpoint.
    const Outcome resumed = run({"--checkpoint", good, "-t", "2", "300000"});
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(resumed.out, run({"300000"}).out);
}

}  // namespace
