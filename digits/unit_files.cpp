/*
 * Turns plans, units and results into the text of their files and back. The writer and the parser
 * of a kind must agree line by line: the writer joins its lines and passes them to sealed, the
 * parser opens them through lines_of and takes them in the written order. The format version
 * follows from the content, so a parser calls check_version last, when the passes, ranges or sums
 * are known. Text that breaks a rule throws Malformed.
 */
#include "digits/unit_files.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "digits/files.hpp"
#include "digits/options.hpp"
#include "exact/constants.hpp"
#include "exact/decimal.hpp"
#include "exact/evaluation.hpp"

namespace hexlet::digits {

namespace {

using u64 = std::uint64_t;

// ---- reading and writing the files ----

u64 number(const std::string& s, const char* what)
{
    u64 v;
    if (!parse_decimal(s, v)) throw Malformed{std::string("bad ") + what};
    return v;
}

// Reads back what squarings_text writes. Empty text and a leading zero, except in "0" itself, are
// refused, so that a value has one spelling.
exact::Squarings squarings_of(const std::string& s)
{
    constexpr exact::Squarings most = ~exact::Squarings(0);
    if (s.empty() || (s[0] == '0' && s.size() > 1)) throw Malformed{"bad squarings"};
    exact::Squarings v = 0;
    for (const char c : s) {
        // Tests for overflow before multiplying. Were the most 255, v = 25 with digit 5 would
        // pass, as (255 - 5) / 10 is 25, while digit 6 would give 24 and be refused.
        if (c < '0' || c > '9' || v > (most - static_cast<unsigned>(c - '0')) / 10) throw Malformed{"bad squarings"};
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    return v;
}

// The lines after the version line of a sealed file of `kind`, and its
// version.
KeyLines lines_of(const std::string& text, const std::string& kind, int& version)
{
    SealedFile f = open_sealed(text, kind, kind + " file");
    version = 0;
    // Versions are compared as text, so "01" matches none; version then stays 0 and the file is
    // refused.
    for (int v = 1; v <= files_version; ++v)
        if (f.version == std::to_string(v)) version = v;
    if (!version)
        throw Malformed{"a " + kind + " file of format version " + f.version +
                        "; this hexlet-digits reads versions up to " + std::to_string(files_version)};
    return KeyLines(std::move(f.lines));
}

bool shifted(const std::string& name) { return name.find('@') != std::string::npos; }

// The version a file is written in: 3 for base 10, 2 where it names a
// shifted pass.
template <class Named>
int version_of(const std::vector<Named>& named, int base = 16)
{
    // Base 10 is tested first, so a shifted decimal pass gives 3, not 2. In base 16 an empty list
    // gives 1.
    if (base == 10) return 3;
    return std::any_of(named.begin(), named.end(), [](const Named& n) { return shifted(n.formula); }) ? 2 : 1;
}

// A file says the version its content needs, neither more nor less.
void check_version(int version, int needed)
{
    // A mismatch with 3 on one side is about the base and is reported as such. That leaves the
    // next test 1 against 2, which is about shifted passes.
    if (version != needed && (version == 3 || needed == 3))
        throw Malformed{needed == 3 ? "decimal digits in a file of format version " + std::to_string(version)
                                    : "a file of format version 3 without base 10"};
    if (version != needed)
        throw Malformed{needed == 2 ? "a check at a shifted position in a file of format version 1"
                                    : "a file of format version 2 without a check at a shifted position"};
}

// Serves hexadecimal names. A position after the @ is checked by named_pass and then dropped.
exact::Formula formula_of(const std::string& name)
{
    const std::optional<NamedPass> p = named_pass(name);
    if (!p) throw Malformed{"unknown formula '" + name + "'"};
    return p->formula;
}

int limbs_of(const std::string& s, int base = 16)
{
    const u64 v = number(s, "word count");
    // The bounds are tested in 64 bits, before the cast to int, so that a huge count cannot wrap
    // into the allowed range.
    if (v < 1 || v > static_cast<u64>(base == 10 ? exact::decimal::max_limbs : exact::max_limbs))
        throw Malformed{"bad word count"};
    return static_cast<int>(v);
}

// The formula of a pass of a file of `base`, checked.
void check_pass_name(const std::string& name, int base)
{
    // The test asks whether the optional holds a value, not what it is: decimal_pass gives 0 for
    // the unshifted name, and that passes.
    if (base == 10 ? !decimal_pass(name) : !named_pass(name)) throw Malformed{"unknown formula '" + name + "'"};
}

std::string range_line(const UnitRange& r)
{
    return "range " + r.formula + " " + std::to_string(r.limbs) + " " + std::to_string(r.range.series) + " " +
           std::to_string(r.range.k0) + " " + std::to_string(r.range.k1) + "\n";
}

// Takes a split line with its key at l[0], in the order range_line writes: "range NAME 2 0 100
// 200" is 2 words, series 0, k0 100 and k1 200. The name is checked first, since formula_of looks
// it up for the series bound.
UnitRange range_of(const std::vector<std::string>& l, int base)
{
    UnitRange r;
    r.formula = l[1];
    check_pass_name(r.formula, base);
    r.limbs = limbs_of(l[2], base);
    const u64 series = number(l[3], "series");
    if (series >= static_cast<u64>(base == 10 ? 1 : formula_of(r.formula).count)) throw Malformed{"bad series"};
    r.range = {static_cast<int>(series), number(l[4], "range"), number(l[5], "range")};
    if (r.range.k0 >= r.range.k1) throw Malformed{"an empty range"};
    return r;
}

// The first lines of a unit or result file, as unit_header reads them.
std::string unit_header_text(const char* kind, int version, const std::string& plan, u64 position, int base,
                             u64 index, u64 of)
{
    return "hexlet-digits " + std::string(kind) + " " + std::to_string(version) + "\nplan " + plan +
           "\nposition " + std::to_string(position) + (base == 10 ? "\nbase 10" : "") + "\nunit " + std::to_string(index) + " of " +
           std::to_string(of) + "\n";
}

// Reads the lines in the order unit_header_text writes them. The base must be known before the
// position is checked, as the largest position depends on it.
void unit_header(KeyLines& in, std::string& plan, u64& position, int& base, u64& index, u64& of)
{
    plan = in.take("plan", 1)[1];
    position = number(in.take("position", 1)[1], "position");
    base = 16;
    if (in.next_is("base")) {
        if (in.take("base", 1)[1] != "10") throw Malformed{"bad base line"};
        base = 10;
    }
    if (position < 1 || position > (base == 10 ? exact::decimal::max_position : exact::max_position))
        throw Malformed{"bad position"};
    const auto& u = in.take("unit", 3);
    index = number(u[1], "unit number");
    of = number(u[3], "unit count");
    // Units count from 0: "unit 4 of 5" is the last one and "unit 5 of 5" is refused, as is a
    // count of 0, since no index is below it.
    if (u[2] != "of" || index >= of) throw Malformed{"bad unit line"};
}

}  // namespace

// Decimal as parse_decimal reads it, but of up to 128 bits, so that a count
// that fits in 64 bits is written as it always was.
std::string squarings_text(exact::Squarings v)
{
    // The largest 128-bit value has 39 digits, so 40 bytes are enough. Digits come out lowest
    // first and are written from the end back: 305 puts down 5, 0, then 3. The do loop runs once
    // even for 0, which gives "0" and not an empty string.
    char d[40];
    char* at = d + sizeof d;
    do {
        *--at = static_cast<char>('0' + static_cast<int>(v % 10));
        v /= 10;
    } while (v != 0);
    return std::string(at, d + sizeof d);
}

// Splits NAME@POSITION. Without an @, substr takes the whole name and the position stays 0, which
// stands for not shifted; "@0" is therefore refused. An unknown formula or a position out of range
// gives nullopt.
std::optional<NamedPass> named_pass(std::string_view name)
{
    const auto at = name.find('@');
    const std::optional<exact::Formula> f = exact::formula_qualified(name.substr(0, at));
    if (!f) return std::nullopt;
    NamedPass p{*f, 0};
    if (at != std::string_view::npos &&
        (!parse_decimal(std::string(name.substr(at + 1)), p.position) || p.position < 1 || p.position > exact::max_position))
        return std::nullopt;
    return p;
}

// Base 10 has one formula, so the position alone is returned: 0 for the bare name, else 1 to
// max_position. A caller must tell a held 0 from nullopt.
std::optional<u64> decimal_pass(std::string_view name)
{
    const auto at = name.find('@');
    if (name.substr(0, at) != decimal_formula) return std::nullopt;
    if (at == std::string_view::npos) return u64(0);
    u64 position;
    if (!parse_decimal(std::string(name.substr(at + 1)), position) || position < 1 ||
        position > exact::decimal::max_position)
        return std::nullopt;
    return position;
}

std::string plan_text(const Plan& p)
{
    std::string t = "hexlet-digits plan " + std::to_string(version_of(p.passes, p.request.base)) + "\n";
    t += "id " + p.id + "\n";
    t += request_text(p.request, RequestLayout::plan);
    t += "units " + std::to_string(p.units) + "\n";
    for (const PlanPass& pp : p.passes)
        t += "pass " + pp.formula + " " + std::to_string(pp.limbs) + " squarings " + squarings_text(pp.squarings) + "\n";
    return sealed(t);
}

Plan parse_plan(const std::string& text)
{
    int version;
    KeyLines in = lines_of(text, "plan", version);
    Plan p;
    p.id = in.take("id", 1)[1];
    p.request = read_request(in, RequestLayout::plan);
    const exact::Constant* constant = exact::constant_named(p.request.constant);
    p.units = number(in.take("units", 1)[1], "unit count");
    if (p.units < 1) throw Malformed{"bad unit count"};
    // The request fixes which passes there are and their order, so a plan whose pass lines are
    // missing, swapped or renamed is refused.
    for (const std::string& name : formulas_of(p.request)) {
        // Passes, ranges and sums name the formula with its constant.
        const std::string f = p.request.base == 10 ? name : exact::qualified_name(*constant, name);
        const auto& l = in.take("pass", 4);
        if (l[1] != f || l[3] != "squarings") throw Malformed{"bad pass line"};
        p.passes.push_back({f, limbs_of(l[2], p.request.base), squarings_of(l[4])});
    }
    in.end();
    check_version(version, version_of(p.passes, p.request.base));
    return p;
}

std::string unit_text(const Unit& u)
{
    std::string t = unit_header_text("unit", version_of(u.ranges, u.base), u.plan, u.position, u.base, u.index, u.of);
    t += "squarings " + squarings_text(u.squarings) + "\n";
    for (const UnitRange& r : u.ranges) t += range_line(r);
    return sealed(t);
}

Unit parse_unit(const std::string& text)
{
    int version;
    KeyLines in = lines_of(text, "unit", version);
    Unit u;
    unit_header(in, u.plan, u.position, u.base, u.index, u.of);
    u.squarings = squarings_of(in.take("squarings", 1)[1]);
    while (in.next_is("range")) u.ranges.push_back(range_of(in.take("range", 5), u.base));
    in.end();
    check_version(version, version_of(u.ranges, u.base));
    return u;
}

std::string result_text(const Result& r)
{
    // Ranges and sums both name passes, so the higher of their two versions is written;
    // parse_result works out the version it expects in the same way.
    std::string t = unit_header_text("result", std::max(version_of(r.ranges, r.base), version_of(r.sums, r.base)),
                                     r.plan, r.position, r.base, r.index, r.of);
    for (const UnitRange& x : r.ranges) t += range_line(x);
    for (const PassSum& s : r.sums) t += "sum " + s.formula + " " + std::to_string(s.limbs) + words_text(s.sum) + "\n";
    t += "seconds " + seconds_text(r.seconds) + "\n";
    t += "threads " + std::to_string(r.threads) + "\n";
    return sealed(t);
}

Result parse_result(const std::string& text)
{
    int version;
    KeyLines in = lines_of(text, "result", version);
    Result r;
    unit_header(in, r.plan, r.position, r.base, r.index, r.of);
    while (in.next_is("range")) r.ranges.push_back(range_of(in.take("range", 5), r.base));
    while (in.next_is("sum")) {
        // The length of a sum line depends on its own word count, so it cannot be taken with a
        // fixed number of fields. It is looked at with peek, checked, and then passed with skip.
        const auto& l = *in.peek();
        if (l.size() < 4) throw Malformed{"bad sum line"};
        PassSum ps;
        ps.formula = l[1];
        check_pass_name(ps.formula, r.base);
        ps.limbs = limbs_of(l[2], r.base);
        // Key, name and count make three fields, so 2 limbs need 5 in all. This must hold before
        // parse_words is given the limbs to read from l[3] on.
        if (l.size() != static_cast<std::size_t>(3 + ps.limbs)) throw Malformed{"bad sum line"};
        if (!parse_words(&l[3], ps.limbs, ps.sum)) throw Malformed{"bad sum line"};
        in.skip();
        r.sums.push_back(ps);
    }
    const std::string& secs = in.take("seconds", 1)[1];
    if (!parse_seconds(secs, r.seconds)) throw Malformed{"bad seconds"};
    const u64 t = number(in.take("threads", 1)[1], "thread count");
    if (t < 1 || t > max_threads) throw Malformed{"bad thread count"};
    r.threads = static_cast<unsigned>(t);
    in.end();
    check_version(version, std::max(version_of(r.ranges, r.base), version_of(r.sums, r.base)));
    return r;
}

}  // namespace hexlet::digits
