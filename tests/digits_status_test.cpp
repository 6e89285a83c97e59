// hexlet-digits status (digits/status): what it says of a state file at
// each stage of a run and of a plan with missing and damaged units, as text
// and JSON; and that it changes no file.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <regex>
#include <string>
#include <vector>

#include "digits/estimate.hpp"
#include "digits/state.hpp"
#include "digits/unit_files.hpp"
#include "digits_program.hpp"
#include "exact/evaluation.hpp"

namespace {

using namespace hexlet;
using namespace hexlet::digits;
using namespace hexlet::digits::testing;

// The value of `key` in a one-line JSON object, as written.
std::string json_value(const std::string& json, const std::string& key)
{
    // Quotes and colon belong to the search text, so looking for seconds does not stop at
    // seconds_left.
    const std::string k = "\"" + key + "\":";
    const auto at = json.find(k);
    // A missing key comes back as a readable text, so a failed comparison shows which key was
    // absent.
    if (at == std::string::npos) return "(no " + key + ")";
    const auto from = at + k.size();
    // A string value runs to its closing quote and keeps both quotes; any other value ends before
    // the next comma or brace. So "units":12, gives 12. Escaped quotes inside a string are not
    // handled.
    const auto end = json[from] == '"' ? json.find('"', from + 1) + 1 : json.find_first_of(",}", from);
    return json.substr(from, end - from);
}

// Every file of a directory and its content.
std::map<std::string, std::string> snapshot(const std::string& dir)
{
    std::map<std::string, std::string> files;
    // Paths are the keys of the map, so comparing two snapshots also reveals files that were added
    // or removed, not just changed content.
    for (const auto& e : fs::directory_iterator(dir)) files[e.path().string()] = slurp(e.path().string());
    return files;
}

// Builds three states by hand, fresh, halfway through the second pass and finished, and compares
// what status prints with figures worked out here from the same cut and cost functions.
TEST(Status, OfAStateAtEachStageOfARun)
{
    const std::string dir = scratch("status_state");
    const Request req{"pi", 1000000, "bellard", 16, true};
    const PassTarget bbp = pass_target(req, "bbp");
    // Word count and cut are computed as for a real bbp pass at this position, so the state built
    // below has the range and term counts that belong to it.
    const int limbs = exact::first_limbs(bbp.formula, bbp.position, 16);
    const exact::Cut cut(bbp.formula, bbp.position, limbs);
    // With more than 8 ranges, half is a true middle, with ranges both done and left.
    ASSERT_GT(cut.ranges(), 8u);
    const std::uint64_t half = cut.ranges() / 2;

    RunState fresh;
    fresh.request = req;
    RunState mid = fresh;
    // The finished state inherits these seconds, and 83.25 s is shown there as 1:23, that is 60 +
    // 23 with the fraction dropped.
    mid.seconds = 83.25;
    mid.results.push_back({"bellard", 2, "26C65E52CB459350"});
    Pass p;
    p.formula = "bbp";
    p.limbs = limbs;
    p.ranges = cut.ranges();
    p.done.insert(0, half);
    // Terms must agree with the done ranges: these are the terms of ranges 0 to half - 1, and the
    // share printed by status is taken from them.
    p.terms = cut.terms_before(half);
    p.sum.limbs = limbs;
    mid.pass = p;
    RunState finished = mid;
    finished.pass.reset();
    finished.results.push_back({"bbp", 2, "26C65E52CB459350"});
    // What is left of the bbp pass, range by range.
    exact::Squarings bbp_left = 0;
    // Starts at half because the end given to done.insert above is exclusive: range half itself is
    // still to be computed.
    for (std::uint64_t i = half; i < cut.ranges(); ++i) bbp_left += exact::range_cost(bbp.formula, bbp.position, limbs, cut.range(i));
    char share[32];
    std::snprintf(share, sizeof share, "%.1f%%", 100.0 * static_cast<double>(p.terms) / static_cast<double>(cut.terms()));

    const struct {
        const char* name;
        // A reference to one of the three states above, which therefore must outlive the table and
        // stay unchanged while the loop runs.
        const RunState& state;
        std::vector<std::string> lines;  // after the first; "left" only in part
        const char* status;
        exact::Squarings squarings_left;  // 0: more than bbp_left
    } cases[] = {
        {"fresh", fresh,
         {"  running: pass 1 of 2 (bellard) not begun", "  done: 0.0% of the run's squarings, in 0.000 s of computing",
          "  left: "},
         "running", 0},
        {"mid-pass", mid,
         {"  running: pass 2 of 2 (bbp, 2 words), " + std::to_string(half) + " of " + std::to_string(cut.ranges()) +
              " ranges, " + share + " of its terms",
          "  done: ", "  left: "},
         "running", bbp_left},
        {"finished", finished,
         {"  finished: 26C65E52CB459350", "  done: 100.0% of the run's squarings, in 1:23 of computing"}, "finished", 0},
    };
    // The amount of work and the time depend on the cost figures and the machine, so only their
    // form is fixed. A line such as "  left: 1.23e+09 squarings, about 4.5 s on 2 threads" fits.
    const std::regex left(R"(  left: \d\.\d\de\+\d\d squarings, about \d+\.\d s on 2 threads)");
    for (const auto& c : cases) {
        const std::string file = dir + "/" + c.name + ".state";
        const std::string text = state_text(c.state);
        spit(file, text);
        // Two threads are asked for explicitly, so that the text and the JSON do not depend on how
        // many cores the machine has.
        const Outcome o = run({"status", "-t", "2", file});
        ASSERT_EQ(o.status, 0) << c.name << ": " << o.err;
        std::istringstream in(o.out);
        std::vector<std::string> got;
        for (std::string l; std::getline(in, l);) got.push_back(l);
        ASSERT_EQ(got.size(), c.lines.size() + 1) << c.name << ":\n" << o.out;
        EXPECT_EQ(got[0], file + ": position 1000000, formula bellard, 16 digits, verified");
        // Expected lines are compared as prefixes, which lets "  done: " and "  left: " stand for
        // lines whose figures are not fixed.
        for (std::size_t i = 0; i < c.lines.size(); ++i)
            EXPECT_EQ(got[i + 1].substr(0, c.lines[i].size()), c.lines[i]) << c.name;
        if (c.lines.back() == "  left: ") {
            EXPECT_TRUE(std::regex_match(got.back(), left)) << c.name << ": " << got.back();
        }

        const Outcome json = run({"status", "--json", "-t", "2", file});
        ASSERT_EQ(json.status, 0) << json.err;
        EXPECT_EQ(json.out.rfind("{\"path\":\"" + file + "\",\"kind\":\"state\",\"constant\":\"pi\",\"position\":1000000,"
                                 "\"formula\":\"bellard\",\"digits\":16,\"verify\":true,\"status\":\"" + c.status + "\"",
                                 0),
                  0u)
            << json.out;
        EXPECT_TRUE(json.out.ends_with(",\"threads\":2}\n")) << json.out;
        const std::string squarings = json_value(json.out, "squarings_left");
        if (c.squarings_left) {
            // Text output rounds the count, but JSON gives it in full, so here it must equal the
            // sum over the remaining ranges.
            EXPECT_EQ(squarings, squarings_text(c.squarings_left)) << c.name;
        }
        if (c.state.finished()) {
            EXPECT_EQ(squarings, "0");
            EXPECT_EQ(json_value(json.out, "result"), "\"26C65E52CB459350\"");
        } else {
            // A fresh run has all of both passes left.
            if (!c.squarings_left) {
                // bbp_left is the second half of one pass, so twice that is roughly the whole bbp
                // pass. The bellard pass, also not begun, must bring the total above it.
                EXPECT_GT(std::stod(squarings), 2.0 * static_cast<double>(bbp_left)) << c.name;
            }
            EXPECT_NE(json_value(json.out, "seconds_left"), "null") << c.name;
        }
        EXPECT_EQ(slurp(file), text) << c.name << ": status changed the file";
    }

    // A state it cannot read is said as the run says it, with its status.
    std::string damaged = state_text(mid);
    // One letter changes case and the text is not sealed again, so the checksum fails and the
    // state counts as damaged.
    damaged[damaged.find("terms")] = 'T';
    spit(dir + "/damaged.state", damaged);
    const Outcome bad = run({"status", dir + "/damaged.state"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err.rfind("hexlet-digits: " + dir + "/damaged.state: damaged", 0), 0u) << bad.err;
    EXPECT_EQ(run({"status", dir + "/none.state"}).status, 1);
}

// Runs 8 of 12 units, then spoils files so that 7 are done, 2 missing and 3 damaged in three
// different ways. The expected figures are added up from the files themselves.
TEST(Status, OfAPlanWithMissingAndDamagedUnits)
{
    const std::string dir = scratch("status_plan") + "/p";
    // Units of a few milliseconds, so that their seconds give a rate.
    ASSERT_EQ(run({"plan", "-n", "8", "-t", "2", "3000000", "--units", "12", "-o", dir}).status, 0);
    // Unit numbers are padded to equal width: 12 units are named 00 to 11.
    auto file = [&](const char* k, const char* suffix) { return dir + "/unit-" + k + suffix; };
    for (const char* k : {"00", "01", "02", "03", "05", "07", "08", "11"})
        ASSERT_EQ(run({"unit", "-q", "-t", "2", file(k, ".unit")}).status, 0);
    spit(file("05", ".result"), "damaged\n");                       // a result that cannot be read
    fs::remove(file("09", ".unit"));                                   // a unit that cannot be run
    // This file is sound in itself but names unit 11, so only a comparison with the unit it is
    // filed under can reveal it.
    spit(file("10", ".result"), slurp(file("11", ".result")));  // another unit's result

    // What the done units took and what the others cost, from the files.
    const Plan plan = parse_plan(slurp(dir + "/plan"));
    exact::Squarings left = 0;
    for (const PlanPass& pp : plan.passes) left += pp.squarings;
    double seconds = 0;
    // Unit 05 was run too, but its result has been overwritten, so its time does not count as
    // measured and its squarings stay in what is left.
    for (const char* k : {"00", "01", "02", "03", "07", "08", "11"}) {
        seconds += parse_result(slurp(file(k, ".result"))).seconds;
        left -= parse_unit(slurp(file(k, ".unit"))).squarings;
    }
    // Taken after the files have been spoilt on purpose and before status runs for the first time.
    const auto before = snapshot(dir);

    const Outcome o = run({"status", dir});
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string head = dir + ": plan " + plan.id + ", position 3000000, formula bellard, 8 digits, 12 units\n";
    char done[64];
    std::snprintf(done, sizeof done, "%.3f s measured\n", seconds);
    // Everything before the left line is compared exactly, including the order of the damaged
    // units and the reason given for each.
    EXPECT_EQ(o.out.substr(0, o.out.find("  left: ")),
              head + "  done: 7 units (0-3,7-8,11), " + done +
                  "  missing: 2 units (4,6)\n"
                  "  damaged: 3 units (5,9-10)\n"
                  "    unit-05.result: not a result file of hexlet-digits\n"
                  "    " + file("09", ".unit") + ": cannot open: No such file or directory\n"
                  "    unit-10.result: not the result of unit 10 of this plan\n");
    char squarings[32];
    std::snprintf(squarings, sizeof squarings, "%.3g", static_cast<double>(left));
    // Left are 2 missing and 3 damaged units, 5 in all, since a damaged one must be done again.
    // The time after "about" depends on the machine and is not compared.
    EXPECT_EQ(o.out.substr(o.out.find("  left: ")).rfind(std::string("  left: 5 units, ") + squarings + " squarings, about ", 0), 0u)
        << o.out;

    const Outcome json = run({"status", "--json", dir});
    ASSERT_EQ(json.status, 0);
    EXPECT_EQ(json.out.rfind("{\"path\":\"" + dir + "\",\"kind\":\"plan\",\"plan\":\"" + plan.id +
                             "\",\"constant\":\"pi\",\"position\":3000000,\"formula\":\"bellard\",\"digits\":8,"
                             "\"verify\":false,\"units\":12,\"done\":\"0-3,7-8,11\",\"missing\":\"4,6\",\"damaged\":"
                             "\"5,9-10\",\"units_done\":7,\"units_missing\":2,\"units_damaged\":3,",
                             0),
              0u)
        << json.out;
    EXPECT_EQ(json_value(json.out, "squarings_left"), squarings_text(left));
    // The buffer holds the seconds followed by " s measured"; cutting at the first space leaves
    // the bare number that JSON shows.
    EXPECT_EQ(json_value(json.out, "seconds"), std::string(done).substr(0, std::string(done).find(' ')));
    EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 1);
    EXPECT_EQ(snapshot(dir), before) << "status changed a file";

    // Nothing done: no rate to estimate with; everything done: combine.
    const std::string empty = scratch("status_plan_empty") + "/p";
    // A plan of a single unit has just two stages, nothing done and everything done, and status
    // words its last line differently for each.
    ASSERT_EQ(run({"plan", "-n", "8", "300000", "--units", "1", "-o", empty}).status, 0);
    EXPECT_NE(run({"status", empty}).out.find(", no unit done to measure the rate\n"), std::string::npos);
    EXPECT_EQ(json_value(run({"status", "--json", empty}).out, "seconds_left"), "null");
    // With one unit the number needs no padding, so the file is unit-0 and not unit-00.
    ASSERT_EQ(run({"unit", "-q", empty + "/unit-0.unit"}).status, 0);
    const std::string all = run({"status", empty}).out;
    EXPECT_NE(all.find("\n  done: 1 unit (0), "), std::string::npos) << all;
    EXPECT_TRUE(all.ends_with("\n  missing: none\n  damaged: none\n  left: nothing; combine the plan\n")) << all;
}

}  // namespace
