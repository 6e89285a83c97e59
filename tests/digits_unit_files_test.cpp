// The files of a plan (digits/unit_files): plans, units and results
// written and read back exactly, the format version each needs, and the
// reader's refusals.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "digits/files.hpp"
#include "digits/unit_files.hpp"

namespace {

using namespace hexlet;
using namespace hexlet::digits;

// A plan of hex digits, one with a check at a shifted position, and one of
// decimal digits.
enum Kind { plain, shifted, decimal };

// Gives one plan for each format version. What decides the version is in the request and the
// passes: a base of 10, a check at a shifted position, or neither.
Plan sample_plan(int kind)
{
    Plan p;
    p.id = "9f86d081884c7d659a2feaa0c55ad015";
    if (kind == decimal) {
        p.request = {"pi", 5000, "gosper", 20, true, 10};
        // Passes hold formula, word count and squarings. The second is the check, 8 digits
        // earlier: 5000 - 8 = 4992.
        p.passes = {{"gosper", 1, 123456}, {"gosper@4992", 1, 123999}};
    } else if (kind == shifted) {
        p.request = {"catalan", 5000, "base4096", 20, true};
        p.passes = {{"catalan:base4096", 2, 123456}, {"catalan:base4096@4992", 2, 123999}};
    } else {
        p.request = {"pi", 1000000, "bellard", 16, true};
        // Here the check is another formula at the same position, so no name carries a shifted
        // position and version 1 is enough.
        p.passes = {{"bellard", 2, 123456789}, {"bbp", 2, 234567890}};
    }
    p.units = 8;
    return p;
}

// Gives a result of unit 3 of 8 for the same three kinds. Its ranges and its sum name the same
// formula f, and that name or the base decides the version.
Result sample_result(int kind)
{
    Result r;
    r.plan = "9f86d081884c7d659a2feaa0c55ad015";
    r.position = 5000;
    r.index = 3;
    r.of = 8;
    const std::string f = kind == decimal ? "gosper@4992" : kind == shifted ? "catalan:base4096@4992" : "catalan:base4096";
    // Decimal ranges are of primes: series 0, the integers [k0, k1).
    r.ranges = kind == decimal ? std::vector<UnitRange>{{f, 2, {0, 2, 1234}}, {f, 2, {0, 5000, 9001}}}
                               : std::vector<UnitRange>{{f, 2, {1, 0, 1234}}, {f, 2, {3, 10, 20}}};
    // Set for decimal digits only; the other kinds keep the default base, and their files have no
    // base line.
    if (kind == decimal) r.base = 10;
    PassSum s{f, 2, {}};
    s.sum.limbs = 2;
    // One word with all bits set and one that is nearly zero: the text must keep the full 64 bits
    // of the first and pad the second to 16 digits, 0000000000000001.
    s.sum.w[0] = 0xFFFFFFFFFFFFFFFFull;
    s.sum.w[1] = 1;
    r.sums = {s};
    r.seconds = 1.25;
    r.threads = 15;
    return r;
}

// Plan, result and unit of each kind are written, read and written again. The second text must
// equal the first, which also covers fields that are not compared singly.
TEST(UnitFiles, WrittenAndReadBackExactlyInTheVersionTheyNeed)
{
    for (const int kind : {plain, shifted, decimal}) {
        // The enumerators count from 0, so plain, shifted and decimal give 1, 2 and 3. Reordering
        // Kind would break this.
        const std::string version = std::to_string(kind + 1) + "\n";  // 1, 2, 3 as the kinds
        const Plan p = sample_plan(kind);
        const std::string plan = plan_text(p);
        EXPECT_EQ(plan.rfind("hexlet-digits plan " + version, 0), 0u) << plan;
        EXPECT_NE(plan.find("\nconstant " + p.request.constant + (kind == decimal ? "\nbase 10" : "") + "\nposition "),
                  std::string::npos)
            << plan;
        const Plan back = parse_plan(plan);
        EXPECT_EQ(back.request, p.request);
        EXPECT_EQ(back.passes.size(), 2u);
        EXPECT_EQ(plan_text(back), plan);

        const Result r = sample_result(kind);
        const std::string result = result_text(r);
        EXPECT_EQ(result.rfind("hexlet-digits result " + version, 0), 0u);
        // Both sides are truth values: the base line must stand between position and unit for
        // decimal digits and be absent otherwise.
        EXPECT_EQ(result.find("\nposition 5000\nbase 10\nunit 3 of 8\n") != std::string::npos, kind == decimal) << result;
        const Result rb = parse_result(result);
        EXPECT_EQ(rb.ranges, r.ranges);
        EXPECT_EQ(rb.sums.at(0).sum.w, r.sums[0].sum.w);
        EXPECT_EQ(result_text(rb), result);

        // The unit takes over the result's plan, position, index and ranges, as a unit file and
        // its result describe the same share of work; 777 is its count of squarings.
        Unit u{r.plan, r.position, r.index, r.of, 777, r.ranges, r.base};
        const std::string unit = unit_text(u);
        EXPECT_EQ(unit.rfind("hexlet-digits unit " + version, 0), 0u);
        EXPECT_EQ(unit_text(parse_unit(unit)), unit);
        EXPECT_EQ(parse_unit(unit).ranges, u.ranges);
        EXPECT_EQ(parse_unit(unit).base, u.base);
    }
}

// Each case changes one thing in a sound file and seals it again, so the checksum fits and the
// reader has to object to the content itself.
TEST(UnitFiles, TheReadersRefuseWhatTheWritersDoNotWrite)
{
    const std::string plan = plan_text(sample_plan(plain));
    const std::string result = result_text(sample_result(plain));
    const std::string decimal_result = result_text(sample_result(decimal));
    // Takes the whole file, drops its checksum line, replaces the first match and seals the rest.
    // The search text must occur, or replace throws std::out_of_range and the test ends.
    auto with = [](const std::string& text, const std::string& from, const std::string& to) {
        std::string body = text.substr(0, text.rfind("checksum"));
        const std::size_t at = body.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return sealed(body.replace(at, from.size(), to));
    };
    const struct {
        const char* name;
        std::string text;
        // The three readers return different types. A std::function returning void accepts them
        // all and discards what they return.
        std::function<void(const std::string&)> read;
        const char* what;
    } cases[] = {
        {"a plan of an unknown constant", with(plan, "constant pi", "constant e"), parse_plan, "unknown constant 'e'"},
        {"a plan above every constant's limit", with(plan, "position 1000000", "position 100000000000000001"),
         parse_plan, "bad position"},
        {"a plan in the state's order", with(plan, "digits 16\nformula bellard\n", "formula bellard\ndigits 16\n"),
         parse_plan, "bad or missing line 'digits'"},
        {"a plan of no units", with(plan, "units 8", "units 0"), parse_plan, "bad unit count"},
        {"a plan whose passes are swapped", with(plan, "pass bellard 2", "pass bbp 2"), parse_plan, "bad pass line"},
        {"a plan of version 4", with(plan, "plan 1\n", "plan 4\n"), parse_plan,
         "a plan file of format version 4; this hexlet-digits reads versions up to 3"},
        {"a hex plan of version 3", with(plan, "plan 1\n", "plan 3\n"), parse_plan,
         "a file of format version 3 without base 10"},
        {"a plan of version 2 without a shifted check", with(plan, "plan 1\n", "plan 2\n"), parse_plan,
         "a file of format version 2 without a check at a shifted position"},
        {"a result of version 1 with a shifted check",
         with(result_text(sample_result(shifted)), "result 2\n", "result 1\n"), parse_result,
         "a check at a shifted position in a file of format version 1"},
        {"a result of unit 8 of 8", with(result, "unit 3 of 8", "unit 8 of 8"), parse_result, "bad unit line"},
        {"an empty range", with(result, "3 10 20", "3 20 20"), parse_result, "an empty range"},
        {"a range of a series the formula lacks", with(result, "range catalan:base4096 2 3", "range catalan:base4096 2 99"),
         parse_result, "bad series"},
        {"a sum one word short", with(result, " 0000000000000001 FFFFFFFFFFFFFFFF", " 0000000000000001"), parse_result,
         "bad sum line"},
        {"no threads", with(result, "threads 15", "threads 0"), parse_result, "bad thread count"},
        {"a result read as a unit", result, parse_unit, "not a unit file of hexlet-digits"},
        {"a decimal result without its base", with(decimal_result, "\nbase 10\n", "\n"), parse_result,
         "unknown formula 'gosper@4992'"},
        {"a decimal range of a second series", with(decimal_result, "range gosper@4992 2 0 2 ", "range gosper@4992 2 1 2 "),
         parse_result, "bad series"},
    };
    for (const auto& c : cases) {
        try {
            c.read(c.text);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const Malformed& e) {
            // The full message is compared, so a case passes only if the file was refused for the
            // intended reason and not for some earlier line.
            EXPECT_EQ(std::string(e.what()), c.what) << c.name;
        }
    }
}

// A plan's position is checked against its own constant's largest, as a
// state's is: zeta(3) goes to 10^11 only.
TEST(UnitFiles, APlanPositionIsWithinItsConstantsLimit)
{
    Plan p;
    p.id = "9f86d081884c7d659a2feaa0c55ad015";
    p.units = 2;
    // Without verify there is a single pass, so the plan lists one.
    p.passes = {{"zeta3:base4096", 2, 1}};
    p.request = {"zeta3", 100'000'000'000ULL, "base4096", 16, false};
    // The limit itself is still allowed: 10^11 is read back, and the next position, 10^11 + 1, is
    // refused below.
    EXPECT_EQ(parse_plan(plan_text(p)).request, p.request);
    p.request.position += 1;
    try {
        parse_plan(plan_text(p));
        ADD_FAILURE() << "a zeta3 plan above 10^11 was accepted";
    } catch (const Malformed& e) {
        EXPECT_STREQ(e.what(), "bad position");
    }
}

// The count fields of plan and unit files hold up to 128 bits; a count
// within 64 bits is written as it always was, so older files read and
// write back the same.
TEST(UnitFiles, SquaringCountsBeyond64BitsRoundTrip)
{
    // The cast comes before the shift, as shifting a plain int by 64 bits is undefined. The value
    // is 3 * 2^64 + 12345 = 55340232221128667193, too large for 64 bits.
    const exact::Squarings big = (exact::Squarings(3) << 64) + 12345;
    Plan plan;
    plan.id = "0123456789abcdef";
    plan.request = {"pi", 1'000'000, "bellard", 16, true};
    plan.units = 4;
    // A large and a small count stand in one plan, to show that both are written as plain decimal
    // numbers without padding or any mark of their size.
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

    // The base is left out and takes its default, and the range covers terms 0 to 999 of series 0,
    // its end being exclusive.
    const Unit unit{"0123456789abcdef", 1'000'000, 1, 4, big, {{"bellard", 2, {0, 0, 1000}}}};
    const std::string unit_file = unit_text(unit);
    EXPECT_NE(unit_file.find("\nsquarings 55340232221128667193\n"), std::string::npos) << unit_file;
    EXPECT_EQ(parse_unit(unit_file).squarings, big);
    EXPECT_EQ(unit_text(parse_unit(unit_file)), unit_file);

    // The edges of 64 and 128 bits, and what no writer writes.
    const std::string body = unit_file.substr(0, unit_file.rfind("checksum"));
    const std::string line = "squarings 55340232221128667193";
    // Swaps in another count and seals the file again, so that only the number decides whether it
    // is read.
    auto with = [&](const std::string& count) {
        std::string b = body;
        return sealed(b.replace(b.find(line), line.size(), "squarings " + count));
    };
    // These are 2^64 - 1, 2^64, 2^128 - 1 and 0: the last count that fits 64 bits, the first that
    // does not, the largest allowed and the smallest.
    for (const char* count : {"18446744073709551615", "18446744073709551616", "340282366920938463463374607431768211455", "0"}) {
        const std::string t = with(count);
        EXPECT_EQ(unit_text(parse_unit(t)), t) << count;
    }
    // First come 2^128, one too many, and a far longer number, which must be refused and not wrap
    // around. The others are forms that would not be written back the same: a leading zero, signs,
    // an exponent and no digits at all.
    for (const char* count : {"340282366920938463463374607431768211456", "999999999999999999999999999999999999999999", "012",
                              "-1", "+1", "1e20", ""})
        EXPECT_THROW(parse_unit(with(count)), Malformed) << count;
}

}  // namespace
