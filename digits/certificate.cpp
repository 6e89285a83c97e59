/*
 * Writes, reads and checks certificates: sealed texts that record a digit computation by its
 * fixed-point sums, their error bounds and the digits these prove. A certificate comes either from
 * a recorder that watches the sweeps of a direct run or from the results of a plan's units, and
 * both build a pass with pass_record, which derives the rest from the sum. The check derives the
 * same record again from the sum it read, compares, and then recomputes a random sample of blocks
 * or units. A recorder needs its sweeps finished and proven() called for the request's passes
 * before certificate().
 */
#include "digits/certificate.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>

#include "common/cpu.hpp"
#include "digits/files.hpp"
#include "digits/report.hpp"
#include "digits/sha256.hpp"
#include "digits/units.hpp"
#include "exact/constants.hpp"
#include "exact/proof.hpp"

#ifndef HEXLET_COMMIT
#define HEXLET_COMMIT "unknown"
#endif

namespace hexlet::digits {

namespace {

using u64 = std::uint64_t;
using u128 = unsigned __int128;
namespace fs = std::filesystem;

// The altered kind covers both damage and values that do not fit; the foreign kind is kept for
// texts that are no certificate or have another format version, and check_certificate words the
// two differently.
CertificateError altered(const std::string& what) { return {CertificateError::altered, what}; }

// ---- numbers as the certificate writes them ----

bool parse_squarings(const std::string& s, exact::Squarings& v)
{
    constexpr exact::Squarings most = ~exact::Squarings(0);
    // A leading zero is refused so that a value has one spelling; "0" itself passes.
    if (s.empty() || (s[0] == '0' && s.size() > 1)) return false;
    v = 0;
    for (const char c : s) {
        // Tests for overflow before multiplying: v * 10 + d fits exactly when v <= (most - d) /
        // 10. With a largest value of 255 and v = 25, the digit 5 gives a limit of 25 and is
        // taken, while 6 gives 24 and is refused. The digit test comes first, so c - '0' is from 0
        // to 9 in the division.
        if (c < '0' || c > '9' || v > (most - static_cast<unsigned>(c - '0')) / 10) return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    return true;
}

u64 number(const std::string& s, const char* what)
{
    u64 v;
    if (!parse_decimal(s, v)) throw altered(std::string("bad ") + what);
    return v;
}

// The limits are compared as unsigned numbers, so lo and hi must not be negative: -1 would turn
// into 2^64 - 1.
int small(const std::string& s, int lo, int hi, const char* what)
{
    const u64 v = number(s, what);
    if (v < static_cast<u64>(lo) || v > static_cast<u64>(hi)) throw altered(std::string("bad ") + what);
    return static_cast<int>(v);
}

// A signed decimal: "-" before a decimal other than 0.
int signed_small(const std::string& s, const char* what)
{
    // The sign is cut off and the magnitude, at most 2^20, read as a plain decimal. "-0" is
    // refused so that zero has one spelling.
    const bool negative = !s.empty() && s[0] == '-';
    const int v = small(negative ? s.substr(1) : s, 0, 1 << 20, what);
    if (negative && v == 0) throw altered(std::string("bad ") + what);
    return negative ? -v : v;
}

bool upper_hex(const std::string& s)
{
    return !s.empty() && s.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

bool lower_hex(const std::string& s, std::size_t size)
{
    return s.size() == size && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The words of a line after its key, joined by single spaces.
std::string rest_of(const std::vector<std::string>& l)
{
    std::string s;
    for (std::size_t i = 1; i < l.size(); ++i) s += (i > 1 ? " " : "") + l[i];
    return s;
}

// Text as a line's words: runs of white space as one space, none at the ends.
std::string as_words(const std::string& s)
{
    std::string out;
    for (const char c : s) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += c;
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    // The reader refuses a key with no words after it, so an empty text is written as a word.
    return out.empty() ? "unknown" : out;
}

// ---- the fixed-point numbers as integers of ulps ----

bool less(const exact::Fixed& x, const exact::Fixed& y)
{
    // Word limbs - 1 is the most significant, so the first difference from the top decides. The
    // loop runs over x.limbs words, and y must have as many.
    for (int i = x.limbs - 1; i >= 0; --i)
        if (x.w[i] != y.w[i]) return x.w[i] < y.w[i];
    return false;
}

std::string decimal(exact::Fixed x)
{
    // Long division by 10 from the top word down, repeated until the quotient is zero. The
    // remainder stays below 10, so the quotient of the two-word value by 10 fits one word. The
    // loop body runs at least once, which makes zero come out as "0". x is a copy because the
    // division uses it up, and the digits arrive lowest first, hence the reversal.
    std::string d;
    for (;;) {
        bool zero = true;
        u64 rem = 0;
        for (int i = x.limbs - 1; i >= 0; --i) {
            const u128 cur = (static_cast<u128>(rem) << 64) | x.w[i];
            x.w[i] = static_cast<u64>(cur / 10);
            rem = static_cast<u64>(cur % 10);
            zero = zero && x.w[i] == 0;
        }
        d += static_cast<char>('0' + rem);
        if (zero) break;
    }
    return std::string(d.rbegin(), d.rend());
}

// The distance in ulps from the interval sum +- bound to the nearest
// boundary of the cell of its first `proven` digits (how far the bound
// could grow before a digit would be in doubt), or "-" when the interval
// leaves that cell.
// For ternary digits the cell of the first k digits is [D, D + 1) 3^-k:
// with y = frac(3^k sum) 2^W, sum lies y / 3^k ulps above its start and
// (2^W - y) / 3^k below its end, so the distances in whole ulps are
// floor(y / 3^k) and floor((2^W - 1 - y) / 3^k), by k divisions by 3.
std::string margin_text(const exact::Fixed& sum, u64 bound, int proven, int radix)
{
    exact::Fixed low = sum, high = sum;
    if (radix == 3) {
        // Multiplying by 3 and dropping the carry out of the top word keeps the fraction alone, so
        // k rounds leave y. With an 8-bit fraction for illustration, sum = 100 and two digits
        // proven: 900 mod 256 = 132.
        for (int k = 0; k < proven; ++k) {
            u64 carry = 0;
            for (int i = 0; i < low.limbs; ++i) {
                const u128 t = static_cast<u128>(low.w[i]) * 3 + carry;
                low.w[i] = static_cast<u64>(t);
                carry = static_cast<u64>(t >> 64);
            }
        }
        // The complement of y is 2^W - 1 - y, the numerator of the distance to the cell's end.
        for (int i = 0; i < low.limbs; ++i) high.w[i] = ~low.w[i];
        // Rounding down after each division by 3 gives the same as one rounded division by 3^k,
        // and keeps the divisor to one word. In the 8-bit example 132 gives 14 and 255 - 132 = 123
        // gives 13; the cell runs from 85.33 to 113.78, so those are the whole ulps on either side
        // of 100.
        for (exact::Fixed* x : {&low, &high})
            for (int k = 0; k < proven; ++k) {
                u64 rem = 0;
                for (int i = x->limbs - 1; i >= 0; --i) {
                    const u128 cur = (static_cast<u128>(rem) << 64) | x->w[i];
                    x->w[i] = static_cast<u64>(cur / 3);
                    rem = static_cast<u64>(cur % 3);
                }
            }
    } else {
        // A hexadecimal digit is four whole bits, so the distances are masks of the sum and of its
        // complement. With two words and 14 digits, cell is 128 - 56 = 72: the low word is kept
        // whole and 8 bits of the high one. The digits must fit the words, 4 * proven <= 64 *
        // limbs.
        const int cell = 64 * sum.limbs - 4 * proven;  // bits below the digits
        for (int i = 0; i < sum.limbs; ++i) {
            const int bits = std::clamp(cell - 64 * i, 0, 64);
            // A shift by 64 is undefined in C++, so the full mask is chosen separately.
            const u64 mask = bits == 64 ? ~u64(0) : (u64(1) << bits) - 1;
            low.w[i] = sum.w[i] & mask;
            high.w[i] = ~sum.w[i] & mask;  // cell end - 1 - sum
        }
    }
    // The nearer side decides. The bound is put into a Fixed of the same length, its higher words
    // zero, so that less can compare the two; once near is known to be at least the bound, the
    // subtraction cannot wrap and its flag needs no look.
    const exact::Fixed& near = less(low, high) ? low : high;
    exact::Fixed b;
    b.limbs = sum.limbs;
    b.w[0] = bound;
    if (less(near, b)) return "-";
    bool wrapped = false;
    return decimal(exact::sub_ulps(near, bound, wrapped));
}

// ---- what the program is and runs on ----

std::string compiler_text()
{
#if defined(__clang__)
    // clang defines __GNUC__ as well, so it has to be tested first.
    return as_words(std::string("clang ") + __clang_version__);
#elif defined(__GNUC__)
    return as_words(std::string("g++ ") + __VERSION__);
#else
    return "unknown";
#endif
}

std::string processor_text()
{
    // Lists what the processor has, whatever HEXLET_KERNEL says; the effect of that cap shows in
    // kernels_text, which asks for the allowed level. The avx512cd flag is left out of the text.
    const cpu::Features& f = cpu::features();
    std::string s;
    for (const auto& [has, name] : {std::pair{f.avx2, "avx2"}, std::pair{f.bmi2, "bmi2"}, std::pair{f.lzcnt, "lzcnt"},
                                    std::pair{f.avx512, "avx512"}, std::pair{f.ifma, "ifma"}})
        if (has) s += (s.empty() ? "" : " ") + std::string(name);
    return s.empty() ? "none" : s;
}

// The kernels the automatic choice takes for the moduli of the passes' cuts:
// each series' smallest and largest, the 64-bit kernels below 2^61 and the
// 128-bit ones above.
std::string kernels_text(const std::vector<CertificatePass>& passes, const Request& req)
{
    // The set removes duplicates but sorts by spelling, so this list gives the order of the text.
    const char* order[] = {"scalar", "avx2", "avx512", "ifma", "scalar-128", "ifma-128"};
    std::set<std::string> used;
    // Computes d * (a k + b)^power. Once the product is past 64 bits a further factor makes it
    // saturate, since from there on it matters only that it lies above 2^61.
    auto modulus = [](const exact::Series& s, u64 k) {
        u128 n = static_cast<u128>(s.a) * k + s.b, m = s.d;
        for (int i = 0; i < s.power; ++i) m = m > (~u128(0) >> 64) ? ~u128(0) : m * n;
        return m;
    };
    for (const CertificatePass& p : passes) {
        const PassTarget t = pass_target(req, p.name);
        const exact::Cut cut(t.formula, t.position, p.limbs);
        for (int j = 0; j < t.formula.count; ++j) {
            // A series with an empty head runs no kernel, and head - 1 would wrap to 2^64 - 1
            // below.
            if (cut.head(j) == 0) continue;
            const exact::Series& s = t.formula.series[static_cast<std::size_t>(j)];
            // With positive coefficients the modulus grows with k, so the two ends of the head
            // bound it. A modulus under 3, such as 1 for b = d = 1 at k = 0, is raised to 3 before
            // a kernel is asked for.
            for (const u128 m : {modulus(s, 0), modulus(s, cut.head(j) - 1)}) {
                if (m >= (u128(1) << 61))
                    used.insert(cpu::allowed_level() == Kernel::ifma ? "ifma-128" : "scalar-128");
                else
                    used.insert(kernel_name(exact::select_kernel(Kernel::automatic, std::max<u64>(3, static_cast<u64>(m)))));
            }
        }
    }
    std::string s;
    for (const char* k : order)
        if (used.count(k)) s += (s.empty() ? "" : " ") + std::string(k);
    return s.empty() ? "none" : s;
}

std::string utc_now()
{
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char b[32];
    std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return b;
}

// A 0 in the form stands for a digit and the other characters must match as they are. The shape is
// what is tested, not whether month or hour is in range.
bool utc_form(const std::string& s)
{
    const std::string form = "0000-00-00T00:00:00Z";
    if (s.size() != form.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (form[i] == '0' ? (s[i] < '0' || s[i] > '9') : s[i] != form[i]) return false;
    return true;
}

// Must run after the request and the passes are filled in, because kernels_text reads both. A
// thread count of 0 is written as 1, the least the reader accepts.
void fill_build(Certificate& c, unsigned threads, double seconds)
{
    c.program = std::string(program) + " " + HEXLET_VERSION;
    c.commit = as_words(HEXLET_COMMIT);
    c.compiler = compiler_text();
    c.processor = processor_text();
    c.kernels = kernels_text(c.passes, c.request);
    c.threads = std::max(1u, threads);
    c.seconds = seconds;
    c.finished = utc_now();
}

// ---- what a pass's sum proves ----

exact::Squarings cut_squarings(const exact::Formula& f, u64 position, int limbs, const exact::Cut& cut)
{
    // Costs each non-empty head as one range from 0 to its end. The figure thus depends on
    // formula, position and word count but not on how threads or units split the work, and the
    // check can derive it again.
    exact::Squarings s = 0;
    for (int j = 0; j < f.count; ++j)
        if (cut.head(j) > 0) s += exact::range_cost(f, position, limbs, {j, 0, cut.head(j)});
    return s;
}

// The record of a pass from its sum: everything else follows.
CertificatePass pass_record(const Request& req, const std::string& name, int limbs, const exact::Fixed& sum)
{
    // Used both to write a pass and, in inconsistency, to rebuild it for comparison. A change in
    // what is derived here therefore makes certificates written before it fail the check. Blocks
    // are left empty: a direct run fills them in afterwards, a plan's certificate keeps them
    // empty.
    const PassTarget t = pass_target(req, name);
    const exact::Formula& f = t.formula;
    const exact::Cut cut(f, t.position, limbs);
    CertificatePass p;
    p.name = name;
    p.limbs = limbs;
    p.position = t.position;
    p.formula = std::string(f.name);
    p.step = f.step;
    p.alternating = f.alternating;
    p.series.assign(f.series.begin(), f.series.begin() + f.count);
    p.ranges = cut.ranges();
    p.terms = cut.terms();
    p.squarings = cut_squarings(f, t.position, limbs, cut);
    p.sum = sum;
    p.bound = exact::evaluation_bound(f, cut);
    const exact::Proof proof = exact::prove(f, cut, sum, t.digits);
    p.proven = proof.proven;
    p.digits = proof.digits;
    p.margin = margin_text(sum, p.bound, proof.proven, f.radix);
    return p;
}

// Whether the request's digits are ternary (its formulas in powers of 3):
// a ternary digit is not a whole number of bits, and its certificate has
// no first bit.
bool ternary(const Request& r) { return r.base != 10 && pass_target(r, r.formula).formula.radix == 3; }

void fill_request(Certificate& c, const Request& r)
{
    c.request = r;
    c.exponent = r.position - 1;
    // Bits count from 1 and a hexadecimal digit has four: digit 1 starts at bit 1, digit 5 at 4 *
    // 5 - 3 = 17.
    if (!ternary(r)) c.first_bit = 4 * r.position - 3;
}

// ---- the text ----

std::string series_line(int j, const exact::Series& s)
{
    // The sign is a word of its own, so the shift after it can carry its own minus; read_pass
    // takes the fields in this same order.
    return "series " + std::to_string(j) + " " + (s.sign < 0 ? "-" : "+") + " " + std::to_string(s.shift) + " " +
           std::to_string(s.a) + " " + std::to_string(s.b) + " " + std::to_string(s.c) + " " + std::to_string(s.d) +
           " " + std::to_string(s.power) + "\n";
}

// Reads one pass in the order certificate_text writes it. In a line that take returns, index 0 is
// the key, so the fixed words are tested at their places among the values. This settles the form
// and the ranges of the numbers; whether they belong together is left to inconsistency.
CertificatePass read_pass(KeyLines& in)
{
    CertificatePass p;
    const auto& l = in.take("pass", 5);
    if (l[2] != "words" || l[4] != "position") throw altered("bad pass line");
    p.name = l[1];
    p.limbs = small(l[3], 1, exact::max_limbs, "word count");
    p.position = number(l[5], "pass position");
    const auto& f = in.take("coefficients", 7);
    if (f[2] != "step" || f[4] != "alternating" || (f[5] != "yes" && f[5] != "no") || f[6] != "series")
        throw altered("bad coefficients line");
    p.formula = f[1];
    p.step = small(f[3], 1, 64, "step");
    p.alternating = f[5] == "yes";
    const int count = small(f[7], 1, exact::max_series, "series count");
    for (int j = 0; j < count; ++j) {
        const auto& s = in.take("series", 8);
        // Series must be numbered 0, 1, 2 and so on, so a dropped, repeated or swapped line is
        // noticed here.
        if (small(s[1], 0, exact::max_series, "series number") != j || (s[2] != "+" && s[2] != "-"))
            throw altered("bad series line");
        exact::Series x{s[2] == "-" ? -1 : +1, signed_small(s[3], "shift"), number(s[4], "series a"),
                        number(s[5], "series b"), number(s[6], "series c"), number(s[7], "series d"),
                        small(s[8], 1, 64, "series power")};
        p.series.push_back(x);
    }
    const auto& c = in.take("cut", 6);
    if (c[1] != "ranges" || c[3] != "terms" || c[5] != "squarings" || !parse_squarings(c[6], p.squarings))
        throw altered("bad cut line");
    p.ranges = number(c[2], "range count");
    p.terms = number(c[4], "term count");
    // The length of this line depends on the word count in the pass line, which has to be read
    // first.
    if (!parse_words(&in.take("sum", static_cast<std::size_t>(p.limbs))[1], p.limbs, p.sum))
        throw altered("bad sum line");
    p.bound = number(in.take("bound", 1)[1], "bound");
    const auto& pr = in.take("proven", 5);
    p.proven = small(pr[1], 0, 16 * exact::max_limbs, "proven digit count");
    p.digits = pr[3];
    p.margin = pr[5];
    // The margin stays text, as it can be longer than 64 bits hold, and is later compared as a
    // string with the recomputed one. That is why a leading zero, a second spelling of the same
    // number, is refused.
    if (pr[2] != "digits" || pr[4] != "margin" || !upper_hex(p.digits) ||
        (p.margin != "-" && (p.margin.size() > 200 || p.margin.find_first_not_of("0123456789") != std::string::npos ||
                             (p.margin[0] == '0' && p.margin.size() > 1))))
        throw altered("bad proven line");
    const u64 blocks = number(in.take("blocks", 1)[1], "block count");
    // Refused before the loop, so that a huge count does not start it.
    if (blocks > max_blocks) throw altered("bad block count");
    for (u64 b = 0; b < blocks; ++b) {
        const auto* bl = in.peek();
        // A block line has one of two lengths, so it is looked at with peek and consumed by skip
        // once understood. Numbers must run from 0 without gaps.
        if (!bl || (*bl)[0] != "block" || bl->size() < 3 || number((*bl)[1], "block number") != b)
            throw altered("bad or missing line 'block'");
        // "-" marks a block whose sum is not known and is stored as an empty optional. It must be
        // tested before the words: with one word per sum both kinds of line have three entries.
        if (bl->size() == 3 && (*bl)[2] == "-") {
            p.blocks.emplace_back();
        } else {
            exact::Fixed s;
            if (bl->size() != static_cast<std::size_t>(2 + p.limbs) || !parse_words(&(*bl)[2], p.limbs, s))
                throw altered("bad block line");
            p.blocks.emplace_back(s);
        }
        in.skip();
    }
    return p;
}

Certificate certificate_of(KeyLines& in)
{
    Certificate c;
    c.request = read_request(in, RequestLayout::state);
    c.exponent = number(in.take("exponent", 1)[1], "exponent");
    // Ternary digits have no such line. Its presence is noted here and held against the request in
    // inconsistency.
    if (in.next_is("first-bit")) c.first_bit = number(in.take("first-bit", 1)[1], "first bit");
    c.result = in.take("result", 1)[1];
    if (!upper_hex(c.result)) throw altered("bad result line");
    while (in.next_is("pass")) c.passes.push_back(read_pass(in));
    if (c.passes.empty()) throw altered("no pass");
    if (in.next_is("plan")) {
        const auto& l = in.take("plan", 3);
        CertificatePlan plan;
        plan.id = l[1];
        if (l[2] != "units") throw altered("bad plan line");
        plan.units = number(l[3], "unit count");
        while (in.next_is("unit")) {
            const auto& u = *in.peek();
            // The least a unit line has is key, number, pass and one word; this makes the indexes
            // below valid.
            if (u.size() < 4) throw altered("bad unit line");
            CertificateUnit cu{number(u[1], "unit number"), u[2], {}};
            // The pass has to be known by now, because its word count fixes how many words the
            // line must have. Hence the passes stand before the plan in the text.
            const auto pass = std::find_if(c.passes.begin(), c.passes.end(),
                                           [&](const CertificatePass& p) { return p.name == cu.pass; });
            if (pass == c.passes.end()) throw altered("a unit's sum of a pass the certificate does not have");
            if (u.size() != static_cast<std::size_t>(3 + pass->limbs) || !parse_words(&u[3], pass->limbs, cu.sum))
                throw altered("bad unit line");
            plan.sums.push_back(cu);
            in.skip();
        }
        const auto& r = in.take("results", 2);
        if (r[1] != "sha256" || !lower_hex(r[2], 64)) throw altered("bad results line");
        plan.sha256 = r[2];
        c.plan = plan;
    }
    // For values whose number of words is free, such as a compiler's version text; take needs a
    // fixed count.
    auto words = [&](const char* key) {
        const auto* l = in.peek();
        if (!l || (*l)[0] != key || l->size() < 2) throw altered(std::string("bad or missing line '") + key + "'");
        std::string s = rest_of(*l);
        in.skip();
        return s;
    };
    c.program = words("program");
    c.commit = in.take("commit", 1)[1];
    c.compiler = words("compiler");
    c.processor = words("processor");
    c.kernels = words("kernels");
    const auto* ch = in.peek();
    // Both counts stay empty for "check unknown", and certificate_text writes that form back
    // whenever one of them is missing.
    if (ch && ch->size() == 2 && (*ch)[0] == "check" && (*ch)[1] == "unknown") {
        in.skip();
    } else {
        const auto& k = in.take("check", 3);
        if (k[2] != "faults") throw altered("bad check line");
        c.checked = number(k[1], "check count");
        c.faults = number(k[3], "fault count");
    }
    c.threads = static_cast<unsigned>(small(in.take("threads", 1)[1], 1, 1 << 30, "thread count"));
    if (!parse_seconds(in.take("seconds", 1)[1], c.seconds)) throw altered("bad seconds");
    c.finished = in.take("finished", 1)[1];
    if (!utc_form(c.finished)) throw altered("bad finished line");
    in.end();
    return c;
}

// ---- what check finds ----

// The first thing in `c` that does not fit the rest, or nothing.
std::optional<std::string> inconsistency(const Certificate& c)
{
    // Goes from the request outwards, and the order matters: the number of passes is compared
    // before names is indexed, and the number of series before the series are compared one by one.
    // The first mismatch is returned as text for the message.
    const Request& r = c.request;
    if (c.exponent != r.position - 1) return "the exponent is not the position - 1";
    if (ternary(r)) {
        if (c.first_bit) return "a first bit in a certificate of ternary digits";
    } else if (c.first_bit != 4 * r.position - 3) {
        return "the first bit is not 4 * position - 3";
    }
    const std::vector<std::string> names = formulas_of(r);
    if (c.passes.size() != names.size()) return "the passes are not those of the request";
    for (std::size_t i = 0; i < names.size(); ++i) {
        const CertificatePass& p = c.passes[i];
        const std::string pass = "the " + p.name + " pass";
        if (p.name != names[i]) return "pass " + std::to_string(i + 1) + " is not " + names[i];
        const PassTarget t = pass_target(r, p.name);
        const exact::Formula& f = t.formula;
        if (p.position != t.position) return "the position of " + pass + " is not " + std::to_string(t.position);
        if (p.formula != f.name || p.step != f.step || p.alternating != f.alternating ||
            p.series.size() != static_cast<std::size_t>(f.count))
            return "the formula of " + pass + " is not the built-in " + std::string(f.name);
        for (int j = 0; j < f.count; ++j) {
            const exact::Series &a = p.series[static_cast<std::size_t>(j)], &b = f.series[static_cast<std::size_t>(j)];
            if (a.sign != b.sign || a.shift != b.shift || a.a != b.a || a.b != b.b || a.c != b.c || a.d != b.d ||
                a.power != b.power)
                return "series " + std::to_string(j) + " of " + pass + " is not that of the built-in " +
                       std::string(f.name);
        }
        // Rebuilds the record from the sum and word count in the certificate. The sum itself is
        // taken as given here, so a changed bound, digit or margin shows up as a difference from
        // what that sum proves.
        const CertificatePass expected = pass_record(r, p.name, p.limbs, p.sum);
        if (p.ranges != expected.ranges || p.terms != expected.terms || p.squarings != expected.squarings)
            return "the cut of " + pass + " is not the cut of its formula, position and words";
        if (p.bound != expected.bound) return "the bound of " + pass + " is not that of its cut";
        if (p.proven != expected.proven || p.digits != expected.digits)
            return "the sum of " + pass + " proves " + std::to_string(expected.proven) + " digits " +
                   expected.digits.substr(0, static_cast<std::size_t>(expected.proven)) + ", not " +
                   std::to_string(p.proven) + " digits " + p.digits;
        if (p.margin != expected.margin) return "the margin of " + pass + " is not that of its sum and bound";
        if (p.proven != t.digits) return pass + " does not prove all its digits";
        // A plan's certificate has its units' sums in place of blocks, so its blocks must be
        // empty. A direct run lists the full number, unknown ones included.
        if (c.plan ? !p.blocks.empty() : p.blocks.size() != block_count(p.ranges))
            return "the blocks of " + pass + " are not those of its cut";
        // The total can be compared only when no block is unknown; with a single "-" among them
        // this step is passed over.
        if (!p.blocks.empty() && std::all_of(p.blocks.begin(), p.blocks.end(), [](const auto& b) { return b.has_value(); })) {
            exact::Fixed s;
            s.limbs = p.limbs;
            for (const auto& b : p.blocks) exact::add_to(s, *b);
            if (s != p.sum) return "the blocks of " + pass + " do not add up to its sum";
        }
    }
    if (c.checked && c.faults && *c.faults > *c.checked)
        return "more kernel faults than powers checked";
    const CertificatePass& first = c.passes[0];
    if (c.result != first.digits.substr(0, static_cast<std::size_t>(r.digits)))
        return "the result is not the digits of the first pass";
    if (c.passes.size() == 2)
        if (const auto m = disagreement(r, {first.name, first.digits}, {c.passes[1].name, c.passes[1].digits}))
            return "the passes disagree";
    if (c.plan) {
        const CertificatePlan& plan = *c.plan;
        if (plan.units < 1) return "a plan of no units";
        std::vector<exact::Fixed> sums;
        // One running total per pass, in that pass's own word count; the units' sums are added
        // into these below.
        for (const CertificatePass& p : c.passes) {
            exact::Fixed s;
            s.limbs = p.limbs;
            sums.push_back(s);
        }
        std::set<u64> seen;
        std::pair<u64, std::size_t> last{0, 0};
        for (std::size_t k = 0; k < plan.sums.size(); ++k) {
            const CertificateUnit& u = plan.sums[k];
            // The search succeeds for a parsed certificate, since certificate_of refuses a unit
            // whose pass is not among the passes.
            const std::size_t p = static_cast<std::size_t>(
                std::find_if(c.passes.begin(), c.passes.end(), [&](const auto& x) { return x.name == u.pass; }) -
                c.passes.begin());
            if (u.index >= plan.units) return "a sum of unit " + std::to_string(u.index) + " of a plan of " +
                                              std::to_string(plan.units) + " units";
            // Pairs compare by unit, then by pass, and must rise strictly, which also rules out
            // duplicates: (3,0), (3,1), (4,0) is accepted, a second (3,1) is not. The first entry
            // is exempt because last starts at (0,0), a pair it may equal.
            if (k > 0 && std::pair{u.index, p} <= last) return "the units' sums are not in order";
            last = {u.index, p};
            seen.insert(u.index);
            exact::add_to(sums[p], u.sum);
        }
        // The indexes seen are distinct and below plan.units, so the sizes agree exactly when no
        // unit is absent. A unit may have a sum in just one of the passes, hence the count of
        // units and not of sums.
        if (seen.size() != plan.units) return "a unit without a sum";
        for (std::size_t p = 0; p < c.passes.size(); ++p)
            if (sums[p] != c.passes[p].sum) return "the units' sums of the " + c.passes[p].name + " pass do not add up to its sum";
    }
    return std::nullopt;
}

// `count` distinct numbers below `n`, in increasing order.
std::vector<u64> sample_of(u64 n, u64 count)
{
    // Seeded from the system's random source, so repeated checks draw different samples.
    std::random_device rd;
    std::mt19937_64 g((static_cast<u64>(rd()) << 32) ^ rd());
    std::set<u64> picked;
    // The cap lets the loop end, as it draws until enough distinct numbers are in the set. With n
    // = 0 it also keeps the loop from running, where n - 1 would wrap.
    count = std::min(count, n);
    while (picked.size() < count) picked.insert(std::uniform_int_distribution<u64>(0, n - 1)(g));
    return {picked.begin(), picked.end()};
}

// words_text begins with the space that separates it from a key; a message does not want it.
std::string sum_text(const exact::Fixed& s) { return words_text(s).substr(1); }

// The results of a plan in `dir`, one per unit, by unit; throws FileError,
// or the message of what is wrong.
struct PlanFiles {
    Plan plan;
    std::map<u64, Unit> units;
    std::map<u64, std::pair<std::string, Result>> results;  // file name, result
    // Trouble with single files is gathered here instead of thrown, so that one run can report it
    // together. A plan file that cannot be read or parsed does throw, since nothing could be
    // matched without it.
    std::vector<std::string> problems;
};

PlanFiles read_plan_files(const std::string& dir_name)
{
    const fs::path dir(dir_name);
    PlanFiles pf;
    try {
        pf.plan = parse_plan(read_file((dir / "plan").string()));
    } catch (const Malformed& e) {
        throw FormatError(shell_quoted((dir / "plan").string()) + ": " + e.what());
    }
    std::vector<std::string> names;
    std::error_code ec;
    // If the directory cannot be opened, the iterator starts at its end, the loop does nothing and
    // ec holds the reason.
    for (const auto& entry : fs::directory_iterator(dir, ec)) names.push_back(entry.path().filename().string());
    if (ec) throw FileError("cannot read " + shell_quoted(dir_name) + ": " + ec.message());
    // Directory order is unspecified. Sorting settles which of two files for the same unit is
    // kept, the first by name, and the order of the messages.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const bool unit = name.ends_with(".unit"), result = name.ends_with(".result");
        if (!unit && !result) continue;
        try {
            const std::string text = read_file((dir / name).string());
            if (unit) {
                Unit u = parse_unit(text);
                // A file of another plan is passed over without a word, as the id is compared
                // first. emplace leaves an existing entry in place, so a second file for a unit is
                // reported and not used.
                if (u.plan == pf.plan.id && !pf.units.emplace(u.index, u).second)
                    pf.problems.push_back("unit " + std::to_string(u.index) + ": two unit files");
            } else {
                Result r = parse_result(text);
                if (r.plan == pf.plan.id && !pf.results.emplace(r.index, std::pair{name, r}).second)
                    pf.problems.push_back("unit " + std::to_string(r.index) + ": two results");
            }
        } catch (const FileError& e) {
            pf.problems.push_back(e.what());
        } catch (const Malformed& e) {
            pf.problems.push_back(name + ": " + e.what());
        }
    }
    return pf;
}

// The digest of the result files of `results`, in unit order.
std::string results_digest(const std::string& dir, const std::vector<std::string>& names)
{
    // Hashes the files' bytes one after another, so the order of names is part of the digest. Both
    // the writer and the check must pass them by rising unit number.
    Sha256 h;
    for (const std::string& n : names) h.add(read_file((fs::path(dir) / n).string()));
    return h.hex();
}

}  // namespace

// A pass with few ranges gets one block per range, and one without ranges gets no block.
u64 block_count(u64 ranges) { return std::min(ranges, max_blocks); }

std::pair<u64, u64> block_ranges(u64 ranges, u64 b)
{
    // Block b ends where block b + 1 starts, so the blocks cover the ranges without gap or
    // overlap, and none is empty because there are no more blocks than ranges. Ten ranges in four
    // blocks would give 0-2, 2-5, 5-7 and 7-10, ends excluded. The product is formed in 128 bits
    // so that it cannot overflow, and b must be below block_count, which rules out a division by
    // zero.
    const u64 n = block_count(ranges);
    return {static_cast<u64>(static_cast<u128>(ranges) * b / n), static_cast<u64>(static_cast<u128>(ranges) * (b + 1) / n)};
}

std::string certificate_text(const Certificate& c)
{
    // The order of the lines is a contract with certificate_of, which takes them one after
    // another; a line added or moved here has to change there too. words_text brings its own
    // leading space, so no space follows "sum" or stands before a block's words.
    std::string t = "hexlet-digits certificate " + std::to_string(certificate_version) + "\n";
    t += request_text(c.request, RequestLayout::state);
    t += "exponent " + std::to_string(c.exponent) + "\n";
    if (c.first_bit) t += "first-bit " + std::to_string(*c.first_bit) + "\n";
    t += "result " + c.result + "\n";
    for (const CertificatePass& p : c.passes) {
        t += "pass " + p.name + " words " + std::to_string(p.limbs) + " position " + std::to_string(p.position) + "\n";
        t += "coefficients " + p.formula + " step " + std::to_string(p.step) + " alternating " +
             (p.alternating ? "yes" : "no") + " series " + std::to_string(p.series.size()) + "\n";
        for (std::size_t j = 0; j < p.series.size(); ++j) t += series_line(static_cast<int>(j), p.series[j]);
        t += "cut ranges " + std::to_string(p.ranges) + " terms " + std::to_string(p.terms) + " squarings " +
             squarings_text(p.squarings) + "\n";
        t += "sum" + words_text(p.sum) + "\n";
        t += "bound " + std::to_string(p.bound) + "\n";
        t += "proven " + std::to_string(p.proven) + " digits " + p.digits + " margin " + p.margin + "\n";
        t += "blocks " + std::to_string(p.blocks.size()) + "\n";
        for (std::size_t b = 0; b < p.blocks.size(); ++b)
            t += "block " + std::to_string(b) + (p.blocks[b] ? words_text(*p.blocks[b]) : std::string(" -")) + "\n";
    }
    if (c.plan) {
        t += "plan " + c.plan->id + " units " + std::to_string(c.plan->units) + "\n";
        for (const CertificateUnit& u : c.plan->sums)
            t += "unit " + std::to_string(u.index) + " " + u.pass + words_text(u.sum) + "\n";
        t += "results sha256 " + c.plan->sha256 + "\n";
    }
    t += "program " + c.program + "\ncommit " + c.commit + "\ncompiler " + c.compiler + "\nprocessor " + c.processor +
         "\nkernels " + c.kernels + "\n" +
         (c.checked && c.faults ? "check " + std::to_string(*c.checked) + " faults " + std::to_string(*c.faults)
                                : std::string("check unknown")) +
         "\nthreads " + std::to_string(c.threads) + "\nseconds " + seconds_text(c.seconds) +
         "\nfinished " + c.finished + "\n";
    // Sealed last, when the text is complete.
    return sealed(t);
}

Certificate parse_certificate(const std::string& text)
{
    const std::string magic = "hexlet-digits certificate ";
    // Tested ahead of the seal, so that some other file is called foreign and not a damaged
    // certificate.
    if (text.compare(0, magic.size(), magic) != 0)
        throw CertificateError{CertificateError::foreign, "not a certificate of hexlet-digits"};
    try {
        SealedFile f = open_sealed(text, "certificate", "certificate");
        // Compared before a line is interpreted, since another version may lay its lines out
        // differently.
        if (f.version != std::to_string(certificate_version))
            throw CertificateError{CertificateError::foreign, "a certificate of format version " + f.version +
                                                                  "; this hexlet-digits reads version " +
                                                                  std::to_string(certificate_version)};
        KeyLines in(std::move(f.lines));
        return certificate_of(in);
    } catch (const FormatError& e) {
        throw altered(e.what());
    }
}

// ---- a direct run's record ----

struct CertificateRecorder::Watched {
    std::string formula;
    u64 position = 0;
    int limbs = 0;
    u64 ranges = 0;
    // Guards sums, left and broken while pieces are reported during a sweep. certificate() reads
    // them without it and so must wait until the sweep has returned.
    std::mutex lock;
    std::vector<exact::Fixed> sums;
    std::vector<u64> left;       // ranges of each block still to come
    std::vector<bool> broken;    // a block not wholly computed here in pieces of its own
};

CertificateRecorder::CertificateRecorder(const Workforce& workforce, Sweeper inner)
    : workforce_(workforce), inner_(std::move(inner))
{
}

Sweeper CertificateRecorder::sweeper()
{
    // The returned function keeps a pointer to this recorder, which must therefore outlive it. A
    // call sets up a fresh Watched, wraps the finished callback to collect block sums, and hands
    // the sweep on to the inner sweeper or, where none was given, to threads_sweep.
    return [this](const exact::Formula& f, u64 position, int limbs, const exact::Cut& cut, const exact::IndexSet& skip,
                  const SweepCalls& calls) {
        auto w = std::make_shared<Watched>();
        w->formula = std::string(f.name);
        w->position = position;
        w->limbs = limbs;
        w->ranges = cut.ranges();
        const u64 n = block_count(w->ranges);
        exact::Fixed zero;
        zero.limbs = limbs;
        w->sums.assign(n, zero);
        w->broken.assign(n, false);
        for (u64 b = 0; b < n; ++b) {
            const auto [lo, hi] = block_ranges(w->ranges, b);
            w->left.push_back(hi - lo);
        }
        // Ranges done before this sweep: their blocks' sums are not known here.
        for (const auto& [lo, hi] : skip.intervals())
            for (u64 b = 0; b < n; ++b) {
                const auto [blo, bhi] = block_ranges(w->ranges, b);
                // Two half-open intervals overlap when each starts before the other ends. One
                // range done earlier is enough to leave the block's sum incomplete here.
                if (lo < bhi && blo < hi) w->broken[b] = true;
            }
        // Kept in the order of the sweeps, which certificate() relies on to find the latest.
        watched_.push_back(w);
        auto block_of = [w, n](u64 i) {
            // The proportional guess can miss because block bounds are rounded down, and the two
            // loops put it right. With ten ranges in four blocks, i = 2 gives 2 * 4 / 10 = 0, but
            // block 0 ends at 2, so the first loop moves on to block 1.
            u64 b = static_cast<u64>(static_cast<u128>(i) * n / w->ranges);
            while (block_ranges(w->ranges, b).second <= i) ++b;
            while (block_ranges(w->ranges, b).first > i) --b;
            return b;
        };
        SweepCalls watched = calls;
        // Holds the caller's calls by reference, which stays valid because the sweep ends before
        // this function returns.
        watched.finished = [w, block_of, &calls](u64 lo, u64 hi, const exact::Fixed& sum) {
            {
                std::lock_guard g(w->lock);
                // A piece must not be empty: hi is excluded, so hi - 1 is its last range.
                const u64 a = block_of(lo), b = block_of(hi - 1);
                if (a == b) {
                    exact::add_to(w->sums[a], sum);
                    // The minimum keeps the counter from wrapping below zero.
                    w->left[a] -= std::min(w->left[a], hi - lo);
                } else {
                    // The sum of a piece that spans blocks cannot be divided among them, so the
                    // blocks it touches are given up and appear as "-".
                    for (u64 x = a; x <= b; ++x) w->broken[x] = true;
                }
            }
            // Called after the lock is released, so a slow callback does not hold up other threads
            // that report pieces.
            calls.finished(lo, hi, sum);
        };
        return inner_ ? inner_(f, position, limbs, cut, skip, watched)
                      : threads_sweep(workforce_, f, position, limbs, cut, skip, watched);
    };
}

void CertificateRecorder::proven(const std::string& name, const Pass& pass) { proven_.push_back({name, pass}); }

Certificate CertificateRecorder::certificate(const RunState& state, unsigned threads) const
{
    Certificate c;
    fill_request(c, state.request);
    for (const std::string& name : formulas_of(state.request)) {
        // Searched from the back, so that if a pass was proven more than once the latest proof
        // counts.
        const auto found = std::find_if(proven_.rbegin(), proven_.rend(), [&](const auto& p) { return p.first == name; });
        if (found == proven_.rend()) throw std::logic_error("no proof of the " + name + " pass was recorded");
        const Pass& pass = found->second;
        CertificatePass p = pass_record(state.request, name, pass.limbs, pass.sum);
        p.blocks.assign(block_count(p.ranges), std::nullopt);
        const PassTarget t = pass_target(state.request, name);
        // Takes the latest sweep with this formula, position and word count; one made with another
        // number of words has sums of another length and is skipped. If no sweep fits, the blocks
        // stay unknown, which the certificate may say.
        for (auto it = watched_.rbegin(); it != watched_.rend(); ++it) {
            const Watched& w = **it;
            if (w.formula != t.formula.name || w.position != t.position || w.limbs != pass.limbs) continue;
            for (std::size_t b = 0; b < w.sums.size(); ++b)
                if (!w.broken[b] && w.left[b] == 0) p.blocks[b] = w.sums[b];
            break;
        }
        c.passes.push_back(p);
    }
    // The first pass supplies the result, as inconsistency expects, so its result must be present
    // in the state.
    c.result = state.result(formulas_of(state.request)[0])->digits;
    c.checked = state.checked;
    c.faults = state.faults;
    fill_build(c, threads, state.seconds);
    return c;
}

Certificate plan_certificate(const std::string& dir, const Plan& plan,
                             const std::vector<std::pair<std::string, const Result*>>& results, double seconds,
                             unsigned threads)
{
    const Request& req = plan.request;
    const exact::Constant& constant = *exact::constant_named(req.constant);
    const std::vector<std::string> names = formulas_of(req);
    Certificate c;
    fill_request(c, req);
    CertificatePlan cp;
    cp.id = plan.id;
    cp.units = plan.units;
    std::vector<std::string> files;
    std::vector<exact::Fixed> sums(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) sums[i].limbs = plan.passes[i].limbs;
    // The results must come by rising unit number: inconsistency refuses sums in another order,
    // and the digest is taken over the files in this one. Within a unit the loop over names puts
    // the passes in the order of the request.
    for (const auto& [file, r] : results) {
        files.push_back(file);
        for (std::size_t i = 0; i < names.size(); ++i)
            for (const PassSum& s : r->sums)
                if (s.formula == exact::qualified_name(constant, names[i]) && s.limbs == plan.passes[i].limbs) {
                    cp.sums.push_back({r->index, names[i], s.sum});
                    exact::add_to(sums[i], s.sum);
                }
    }
    cp.sha256 = results_digest(dir, files);
    // Derived from the total over the units. The kernel check counts are not set for a plan, so
    // its text says "check unknown".
    for (std::size_t i = 0; i < names.size(); ++i) c.passes.push_back(pass_record(req, names[i], plan.passes[i].limbs, sums[i]));
    c.result = c.passes[0].digits.substr(0, static_cast<std::size_t>(req.digits));
    c.plan = cp;
    fill_build(c, threads, seconds);
    return c;
}

void write_certificate(const std::string& path, const Certificate& c) { write_atomically(path, certificate_text(c)); }

// ---- check and audit ----

namespace {

// The results of `which` units recomputed from their ranges and compared
// with their sums: the mismatches, said.
std::vector<std::string> recompute_units(const PlanFiles& pf, const std::vector<u64>& which, const Workforce& workforce,
                                         std::FILE* err)
{
    std::vector<std::string> mismatches;
    Progress quiet(err, ProgressStyle::none);
    for (const u64 i : which) {
        // at throws for a unit without a result, so callers pass just those that have one:
        // check_certificate stops earlier when one is absent, and audit_plan builds its list of
        // computable units.
        const auto& [file, r] = pf.results.at(i);
        unsigned threads = 0;
        std::vector<PassSum> sums;
        try {
            // Works from the ranges stored in the result file, so the caller has to establish by
            // other means that these are the right ranges. Ranges that do not fit are reported as
            // a mismatch, and the other units still get their turn.
            sums = compute_unit(r.position, r.ranges, workforce, quiet, threads);
        } catch (const Malformed& e) {
            mismatches.push_back("unit " + std::to_string(i) + " (" + file + "): " + e.what());
            continue;
        }
        for (std::size_t k = 0; k < sums.size(); ++k) {
            // Sums are matched by place, so the recorded order must be that of compute_unit. A
            // place with no record is reported as "nothing".
            const PassSum* rec = k < r.sums.size() ? &r.sums[k] : nullptr;
            if (!rec || rec->formula != sums[k].formula || rec->sum != sums[k].sum)
                mismatches.push_back("unit " + std::to_string(i) + " (" + file + "): the " + sums[k].formula +
                                     " pass: expected " + sum_text(sums[k].sum) + ", recorded " +
                                     (rec ? sum_text(rec->sum) : std::string("nothing")));
        }
    }
    return mismatches;
}

std::string list_text(const std::vector<u64>& v)
{
    std::string s;
    for (const u64 x : v) s += (s.empty() ? "" : ", ") + std::to_string(x);
    return s;
}

// Whether the ranges of the results cover every head of every pass of the
// certificate exactly once.
bool covered(const Certificate& c, const PlanFiles& pf)
{
    const exact::Constant& constant = *exact::constant_named(c.request.constant);
    for (const CertificatePass& p : c.passes) {
        const PassTarget t = pass_target(c.request, p.name);
        const exact::Cut cut(t.formula, t.position, p.limbs);
        const std::string q = exact::qualified_name(constant, p.name);
        std::vector<std::vector<exact::Range>> by_series(static_cast<std::size_t>(t.formula.count));
        for (const auto& [i, fr] : pf.results)
            for (const UnitRange& r : fr.second.ranges)
                if (r.formula == q && r.limbs == p.limbs) by_series[static_cast<std::size_t>(r.range.series)].push_back(r.range);
        for (int j = 0; j < t.formula.count; ++j) {
            auto& rs = by_series[static_cast<std::size_t>(j)];
            std::sort(rs.begin(), rs.end(), [](const exact::Range& a, const exact::Range& b) { return a.k0 < b.k0; });
            u64 at = 0;
            // After sorting by start, a range is accepted when it begins where the last one ended.
            // 0-5 and 5-9 bring at to 9; 0-5 and 6-9, or an overlap such as 0-5 and 4-9, set it to
            // the largest number, which then differs from the head. A series with no ranges leaves
            // 0, right only for an empty head.
            for (const exact::Range& r : rs) at = r.k0 == at ? r.k1 : ~u64(0);
            if (at != cut.head(j)) return false;
        }
    }
    return true;
}

}  // namespace

int check_certificate(const std::string& file, u64 sample, const std::optional<std::string>& plan_dir,
                      const Workforce& workforce, std::FILE* out, std::FILE* err)
{
    const std::string name = shell_quoted(file);
    // Says what does not fit and yields the exit status, so that a caller can return it in one
    // step.
    auto refuse = [&](const std::string& what) {
        say(err, name + ": altered: " + what);
        return exit_failed;
    };
    Certificate c;
    try {
        c = parse_certificate(read_file(file));
    } catch (const CertificateError& e) {
        say(err, name + ": " + (e.kind == CertificateError::altered ? "altered or damaged: " : "") + e.what());
        return e.status();
    } catch (const FileError& e) {
        say(err, e.what());
        return e.status();
    }
    // The cheap comparisons come before the recomputation, which may take long, and the code below
    // relies on what they establish.
    if (const auto wrong = inconsistency(c)) return refuse(*wrong);
    if (plan_dir && !c.plan) {
        say(err, name + " is the certificate of a direct run: --plan DIR is for a plan's");
        return exit_usage;
    }
    const auto t0 = std::chrono::steady_clock::now();
    std::string done;
    if (!c.plan) {
        // Blocks of every pass, by (pass, block), the known ones.
        std::vector<std::pair<std::size_t, u64>> known;
        for (std::size_t p = 0; p < c.passes.size(); ++p)
            for (u64 b = 0; b < c.passes[p].blocks.size(); ++b)
                if (c.passes[p].blocks[b]) known.push_back({p, b});
        // Drawn from one list over the passes, so a known block has the same chance whichever pass
        // it belongs to.
        const std::vector<u64> picked = sample_of(known.size(), sample);
        std::vector<std::string> what;
        for (const u64 k : picked) {
            const auto [p, b] = known[k];
            const CertificatePass& pass = c.passes[p];
            const PassTarget t = pass_target(c.request, pass.name);
            const exact::Cut cut(t.formula, t.position, pass.limbs);
            const auto [lo, hi] = block_ranges(pass.ranges, b);
            // A sweep computes what is not in skip, so the ranges before and after the block go
            // in. For block 2-5 of ten ranges these are 0-2 and 5-10; the conditions avoid
            // inserting an empty interval at either end.
            exact::IndexSet skip;
            if (lo > 0) skip.insert(0, lo);
            if (hi < pass.ranges) skip.insert(hi, pass.ranges);
            const exact::Sweep sw = exact::sweep(t.formula, t.position, pass.limbs, cut, skip, workforce.run_options());
            // A sweep cut short holds a partial sum. Comparing it would call an intact block
            // altered, so the interruption is thrown instead.
            if (!sw.complete) throw workforce.stopped();
            if (sw.value != *pass.blocks[b])
                return refuse("block " + std::to_string(b) + " of the " + pass.name + " pass (ranges " +
                              std::to_string(lo) + "-" + std::to_string(hi) + "): recomputed " + sum_text(sw.value) +
                              ", recorded " + sum_text(*pass.blocks[b]));
            what.push_back(pass.name + " " + std::to_string(b));
        }
        done = std::to_string(picked.size()) + " of " + std::to_string(known.size()) + " blocks recomputed";
        if (!what.empty()) {
            done += " (";
            for (std::size_t i = 0; i < std::min<std::size_t>(what.size(), 8); ++i) done += (i ? ", " : "") + what[i];
            if (what.size() > 8) done += ", ...";
            done += ")";
        }
    } else if (!plan_dir) {
        done = "no unit recomputed (that needs --plan DIR)";
    } else {
        PlanFiles pf;
        try {
            pf = read_plan_files(*plan_dir);
        } catch (const Error& e) {
            say(err, e.what());
            return e.status();
        }
        const std::string dir = shell_quoted(*plan_dir);
        if (pf.plan.id != c.plan->id || pf.plan.units != c.plan->units || pf.plan.request != c.request)
            return refuse(dir + " holds plan " + pf.plan.id + ", not the certified plan " + c.plan->id);
        // Missing results join the other problems and end the check before recompute_units looks a
        // unit up.
        for (u64 i = 0; i < c.plan->units; ++i)
            if (!pf.results.count(i)) pf.problems.push_back("unit " + std::to_string(i) + ": no intact result");
        if (!pf.problems.empty()) {
            std::string m = dir + ": the results cannot be checked:";
            for (const std::string& p : pf.problems) m += "\n  " + p;
            say(err, m);
            return exit_failed;
        }
        std::vector<std::string> files;
        // The map is ordered by unit, which gives the order the digest was taken in.
        for (const auto& [i, fr] : pf.results) files.push_back(fr.first);
        try {
            if (results_digest(*plan_dir, files) != c.plan->sha256)
                return refuse("the SHA-256 of the result files in " + dir + " is not the one recorded");
        } catch (const FileError& e) {
            say(err, e.what());
            return e.status();
        }
        // The units' sums as recorded, and as the result files have them.
        const exact::Constant& constant = *exact::constant_named(c.request.constant);
        // Collected by unit and then by pass, the same order inconsistency demands of the
        // certificate, so the two lists can be compared place by place. Giving std::equal both
        // ends makes a difference in length count as well.
        std::vector<CertificateUnit> in_files;
        for (const auto& [i, fr] : pf.results)
            for (const CertificatePass& p : c.passes)
                for (const PassSum& s : fr.second.sums)
                    if (s.formula == exact::qualified_name(constant, p.name) && s.limbs == p.limbs)
                        in_files.push_back({i, p.name, s.sum});
        const auto same = [](const CertificateUnit& a, const CertificateUnit& b) {
            return a.index == b.index && a.pass == b.pass && a.sum == b.sum;
        };
        if (!std::equal(in_files.begin(), in_files.end(), c.plan->sums.begin(), c.plan->sums.end(), same))
            return refuse("the units' sums are not those of the result files in " + dir);
        // Recomputing a unit uses the ranges in its result, which shows that its sum fits those
        // ranges but not that the ranges together make up the cut. This step settles the latter.
        if (!covered(c, pf)) return refuse("the ranges of the result files in " + dir + " do not cover the cut exactly once");
        const std::vector<u64> picked = sample_of(c.plan->units, sample);
        const std::vector<std::string> bad = recompute_units(pf, picked, workforce, err);
        if (!bad.empty()) return refuse("a unit recomputed differs from its result:\n  " + bad[0]);
        done = "the result files' SHA-256 agrees; " + std::to_string(picked.size()) + " of " +
               std::to_string(c.plan->units) + " units recomputed (" + list_text(picked) + ")";
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Without a plan directory nothing was recomputed, so neither a time nor "as recorded" is
    // claimed.
    if (c.plan && !plan_dir) done = "; " + done;
    else done = "; " + done + " in " + seconds_text(secs) + " s, all as recorded";
    put(out, name + ": " + describe(c.request) + ": " + c.result + ": consistent" + done + "\n", "standard output");
    return 0;
}

// Tests a plan's results directly, without a certificate: a random sample of units is recomputed
// and held against the result files. Findings are gathered and printed together, not one at a
// time.
int audit_plan(const std::string& dir_name, u64 sample, const Workforce& workforce, std::FILE* out, std::FILE* err)
{
    PlanFiles pf;
    try {
        pf = read_plan_files(dir_name);
    } catch (const Error& e) {
        say(err, e.what());
        return e.status();
    }
    const auto t0 = std::chrono::steady_clock::now();
    const std::vector<u64> picked = sample_of(pf.plan.units, sample);
    // Starts with the problems of the whole directory, so a damaged or duplicate file fails the
    // audit even when its unit was not drawn.
    std::vector<std::string> bad = pf.problems;
    std::vector<u64> computable;
    for (const u64 i : picked) {
        const auto u = pf.units.find(i);
        const auto r = pf.results.find(i);
        // The three tests go from the unit file to the result to their ranges. The last is needed
        // because recompute_units starts from the result's own ranges, and a result for other
        // ranges would agree with itself.
        if (u == pf.units.end())
            bad.push_back("unit " + std::to_string(i) + ": no intact unit file");
        else if (r == pf.results.end())
            bad.push_back("unit " + std::to_string(i) + ": no intact result");
        else if (r->second.second.ranges != u->second.ranges)
            bad.push_back("unit " + std::to_string(i) + " (" + r->second.first + "): not the ranges of its unit");
        else
            computable.push_back(i);
    }
    const std::vector<std::string> wrong = recompute_units(pf, computable, workforce, err);
    bad.insert(bad.end(), wrong.begin(), wrong.end());
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!bad.empty()) {
        std::string m = shell_quoted(dir_name) + ": the audit found:";
        for (const std::string& b : bad) m += "\n  " + b;
        say(err, m);
        return exit_failed;
    }
    put(out,
        shell_quoted(dir_name) + ": " + std::to_string(picked.size()) + " of " + std::to_string(pf.plan.units) +
            " units recomputed (" + list_text(picked) + ") in " + seconds_text(secs) + " s: all agree with their results\n",
        "standard output");
    return 0;
}

}  // namespace hexlet::digits
