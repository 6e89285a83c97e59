// Work units (digits/units): plans whose units, computed in any order and
// combined, give the direct run's line; plans that combine refuses; a
// check at a shifted position that does not agree; too little precision.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "digits/files.hpp"
#include "digits/unit_files.hpp"
#include "digits_program.hpp"
#include "exact/evaluation.hpp"

namespace {

using namespace hexlet;
using namespace hexlet::digits;
using namespace hexlet::digits::testing;

TEST(Units, PlanUnitsInAnyOrderAndCombineGiveTheDirectRun)
{
    // Pi's two formulas, and pi squared's, whose files name their constant;
    // log 2's and G's check at a shifted position (8 digits before, or at 2
    // for position 1), whose plans say format version 2; decimal digits,
    // units over ranges of primes, version 3.
    const struct {
        const char* constant;
        const char* formula;
        const char* position;
        const char* check;  // the check pass as the plan names it
        const char* base = "16";
    } cases[] = {{"pi", "gosper", "20000", "gosper@19992", "10"},
                 {"pi", "bellard", "3000000", "bbp"},
                 {"pi", "bbp", "3000000", "bellard"},
                 {"pi2", "base64", "300000", "pi2:base16"},
                 {"pi2", "base16", "300000", "pi2:base64"},
                 {"log2", "base16", "300000", "log2:base2@299992"},
                 {"log2", "base2", "1", "log2:base16@2"},
                 {"catalan", "base4096", "30000", "catalan:base4096@29992"}};
    for (const auto& c : cases) {
        const std::string dir = scratch(std::string("plan_") + c.constant + c.formula + c.position) + "/p";
        const bool decimal = std::string(c.base) == "10";
        // Base 10 has one formula, which -f does not name.
        const std::vector<std::string> what = decimal ? std::vector<std::string>{"-b", "10"}
                                                      : std::vector<std::string>{"-c", c.constant, "-f", c.formula};
        std::vector<std::string> plan_args{"plan"};
        plan_args.insert(plan_args.end(), what.begin(), what.end());
        for (const char* a : {"--verify", "-n", "24", "-t", "2", c.position, "--units", "7", "-o"}) plan_args.push_back(a);
        plan_args.push_back(dir);
        const Outcome plan = run(plan_args);
        ASSERT_EQ(plan.status, 0) << plan.err;
        EXPECT_NE(plan.out.find("unit-6: "), std::string::npos) << plan.out;
        const std::string plan_file = slurp(dir + "/plan");
        EXPECT_NE(plan_file.find(std::string("\nconstant ") + c.constant + "\n"), std::string::npos);
        EXPECT_NE(plan_file.find(std::string("\npass ") + c.check + " "), std::string::npos) << plan_file;
        const bool shifted = std::string(c.check).find('@') != std::string::npos;
        EXPECT_EQ(plan_file.rfind(decimal   ? "hexlet-digits plan 3\n"
                                  : shifted ? "hexlet-digits plan 2\n"
                                            : "hexlet-digits plan 1\n",
                                  0),
                  0u)
            << plan_file;
        EXPECT_EQ(plan_file.find("\nbase 10\n") != std::string::npos, decimal) << plan_file;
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
        std::vector<std::string> direct_args = what;
        for (const char* a : {"--verify", "-n", "24", c.position}) direct_args.push_back(a);
        const Outcome direct = run(direct_args);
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

TEST(Units, AUnitByItsIndex)
{
    // 12 units: names of two digits (unit-03), indices of one or two.
    const std::string dir = scratch("index") + "/p";
    ASSERT_EQ(run({"plan", "-n", "8", "200000", "--units", "12", "-o", dir}).status, 0);
    for (int k = 11; k >= 0; --k) {
        const Outcome o = run({"unit", "-t", "2", "--index", std::to_string(k), dir});
        ASSERT_EQ(o.status, 0) << k << ": " << o.err;
    }
    EXPECT_TRUE(fs::exists(dir + "/unit-03.result"));
    EXPECT_TRUE(fs::exists(dir + "/unit-11.result"));
    const Outcome combined = run({"combine", dir});
    EXPECT_EQ(combined.status, 0) << combined.err;
    EXPECT_EQ(combined.out, run({"-n", "8", "200000"}).out);

    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } refused[] = {
        {{"unit", "--index", "12", dir}, 2, "hexlet-digits: " + dir + " has units 0 to 11, not unit 12\n"},
        {{"unit", "--index", "1", dir + "/none"}, 1, "hexlet-digits: " + dir + "/none/plan: cannot open: No such file or directory\n"},
        {{"unit", "--index", "x", dir}, 2, "hexlet-digits: unit index is not a number: 'x'\nTry 'hexlet-digits unit --help'.\n"},
        {{"unit", "--index", "1"}, 2, "hexlet-digits: no plan directory given\nTry 'hexlet-digits unit --help'.\n"},
    };
    for (const auto& c : refused) {
        const Outcome o = run(c.args);
        EXPECT_EQ(o.status, c.status) << c.args.back();
        EXPECT_EQ(o.err, c.err);
    }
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

// The line each unit leaves in a batch log, and combine's account of the
// units it lacks: ranges, not a line per unit; the files at fault, the
// first ten of them.
TEST(Units, UnitSaysWhatItDidAndCombineListsTheUnitsItLacksAsRanges)
{
    const std::string dir = scratch("lines") + "/p";
    ASSERT_EQ(run({"plan", "-n", "8", "-t", "2", "300000", "--units", "12", "-o", dir}).status, 0);
    auto unit = [&](const char* k) { return dir + "/unit-" + k + ".unit"; };
    for (const char* k : {"00", "01", "02", "03", "05", "07", "08"}) {
        const Outcome o = run({"unit", "-t", "2", unit(k)});
        ASSERT_EQ(o.status, 0) << o.err;
        const std::string head = "hexlet-digits: " + unit(k) + ": unit " + std::to_string(std::stoi(k)) + " of 12 computed in ";
        EXPECT_EQ(o.err.rfind(head, 0), 0u) << o.err;
        EXPECT_TRUE(o.err.ends_with(" s on 2 threads\n") && o.err.find('\n') == o.err.size() - 1) << o.err;
    }
    EXPECT_EQ(run({"unit", unit("07")}).err, "hexlet-digits: " + unit("07") + ": unit 7 of 12 has its result already; skipped\n");
    EXPECT_EQ(run({"unit", "-q", unit("07")}).err, "");
    const Outcome quiet = run({"unit", "-q", unit("11")});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");

    spit(dir + "/unit-05.result", "damaged\n");
    fs::remove(unit("09"));
    fs::remove(unit("10"));
    const Outcome o = run({"combine", dir});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "hexlet-digits: " + dir + ": the plan cannot be combined:\n"
                     "  units 9-10: their unit files are missing or damaged\n"
                     "  units 4-6,9-10: no intact result\n"
                     "  unit-05.result: not a result file of hexlet-digits\n");
    for (int i = 0; i < 11; ++i) spit(dir + "/junk-" + std::to_string(i) + ".result", "junk\n");
    const Outcome many = run({"combine", dir});
    EXPECT_TRUE(many.err.ends_with("\n  junk-8.result: not a result file of hexlet-digits\n  and 2 more\n")) << many.err;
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
    // never more, and names the passes short of precision. log 2's check
    // starts 8 digits earlier and needs 22 digits of its word, so it covers
    // 8 fewer of those printed; with 8 digits only the check is short.
    const struct {
        const char* constant;
        const char* formula;
        int digits;
        const exact::Formula &first, &check;
        std::uint64_t check_position;
        const char* want;
        const char* cause;
    } cases[] = {{"pi", "bellard", 14, exact::bellard, exact::bbp, 1000000, "26C65E52CB4593",
                  "(the bellard pass proves 10 of its 14 digits, which need 2 words; the bbp pass proves 10 of its 14 "
                  "digits, which need 2 words)"},
                 {"log2", "base16", 14, exact::log2_base16, exact::log2_base2, 999992, "418489A9406EC9",
                  "; the log2:base2@999992 pass proves 10 of its 22 digits, which need 2 words)"},
                 {"log2", "base16", 8, exact::log2_base16, exact::log2_base2, 999992, "418489A9",
                  "(the log2:base2@999992 pass proves 10 of its 16 digits, which need 2 words)"}};
    for (const auto& c : cases) {
        const std::string n = std::to_string(c.digits);
        const std::string dir = scratch(std::string("words_") + c.constant + n) + "/p";
        ASSERT_EQ(run({"plan", "-c", c.constant, "--verify", "-n", n, "--words", "1", "1000000", "--units", "2",
                       "-o", dir})
                      .status,
                  0);
        for (const std::string& u : files_in(dir, ".unit")) ASSERT_EQ(run({"unit", u}).status, 0);
        const Outcome o = run({"combine", dir});
        EXPECT_EQ(o.status, 1);
        exact::RunOptions ro;
        ro.threads = 2;
        const int both = std::min({c.digits, exact::proven_digits(exact::evaluate(c.first, 1000000, 1, ro)),
                                   exact::proven_digits(exact::evaluate(c.check, c.check_position, 1, ro)) -
                                       static_cast<int>(1000000 - c.check_position)});
        ASSERT_GT(both, 0);
        ASSERT_LT(both, c.digits);
        EXPECT_EQ(o.out, "1000000 " + std::string(c.want).substr(0, static_cast<std::size_t>(both)) + "\n")
            << c.constant << ": " << o.err;
        EXPECT_NE(o.err.find(std::string(c.cause) + "; plan again with more precision:\n  hexlet-digits plan " +
                             (std::string(c.constant) == "pi" ? "" : "-c " + std::string(c.constant) + " ") + "-n " +
                             n + " -f " + c.formula + " --verify --words 2 "),
                  std::string::npos)
            << o.err;
        EXPECT_EQ(o.err.find("0s or Fs"), std::string::npos) << o.err;
    }
}

// The command that combine suggests is one plan takes: for ternary digits
// it names the base (plan refuses a ternary formula without -b 3), and the
// plan it makes proves every digit.
TEST(Units, TheSuggestedPlanOfTernaryDigitsRuns)
{
    auto units_and_combine = [](const std::string& plan_dir) {
        for (const std::string& u : files_in(plan_dir, ".unit")) EXPECT_EQ(run({"unit", u}).status, 0);
        return run({"combine", plan_dir});
    };
    const std::string dir = scratch("ternary_words") + "/p";
    ASSERT_EQ(run({"plan", "-c", "pi2", "-b", "3", "--verify", "-n", "30", "--words", "1", "--units", "2", "-o", dir,
                   "1000000"})
                  .status,
              0);
    const Outcome short_of_words = units_and_combine(dir);
    EXPECT_EQ(short_of_words.status, 1);
    const std::string said = "plan again with more precision:\n  hexlet-digits plan ";
    const auto at = short_of_words.err.find(said);
    ASSERT_NE(at, std::string::npos) << short_of_words.err;
    std::istringstream suggested(short_of_words.err.substr(at + said.size()));
    std::vector<std::string> again{"plan"};
    for (std::string word; suggested >> word;) again.push_back(word == "NEW_DIR" ? dir + "2" : word);
    ASSERT_EQ(run(again).status, 0) << short_of_words.err;
    const Outcome enough = units_and_combine(dir + "2");
    EXPECT_EQ(enough.status, 0) << enough.err;
    const Outcome direct = run({"-c", "pi2", "-b", "3", "-n", "30", "1000000"});
    EXPECT_EQ(enough.out, direct.out);
    EXPECT_EQ(short_of_words.out.substr(0, short_of_words.out.size() - 1),
              direct.out.substr(0, short_of_words.out.size() - 1));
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

}  // namespace
