/*
 * Turns the text of a formula, a sum of P(s, b, m, (A_1, ..., A_m)) terms with rational factors,
 * into a Constant the engine can evaluate. Reader parses the text into terms with the factors
 * multiplied out, canonical_text() writes these in one normal form, and engine_formula() brings
 * them to a common base and splits them into series. user_constant() joins these steps, asks
 * largest_position() how far the moduli reach and files the result in a registry keyed by the
 * canonical text and guarded by a mutex. Entries are added and never removed, so references handed
 * out stay valid.
 */
#include "exact/user_formula.hpp"

#include <algorithm>
#include <bit>
#include <memory>
#include <mutex>
#include <numeric>

#include "exact/general.hpp"
#include "exact/partial_sum.hpp"

namespace hexlet::exact {

namespace {

using u64 = std::uint64_t;
using i64 = std::int64_t;

// a if b = 3^a with a >= 1, else 0.
int power_of_three(u64 b)
{
    // 27 goes to 9, 3, 1 and gives 3; 18 stops at 2 and gives 0. b = 1 gives 0 as well.
    int a = 0;
    while (b > 1 && b % 3 == 0) b /= 3, ++a;
    return b == 1 ? a : 0;
}

// ---- reading ----

class Reader {
public:
    // Keeps only a view, so the text must outlive the Reader.
    explicit Reader(std::string_view text) : t_(text) {}

    UserFormula formula()
    {
        UserFormula f;
        space();
        if (at_ == t_.size()) throw FormulaError("an empty formula");
        f.terms = sum(0);
        space();
        // sum() returns at the first character it cannot use, so a stray ')' or a missing sign
        // between terms shows up here.
        if (at_ != t_.size()) fail("expected '+' or '-' between terms");
        return f;
    }

private:
    std::string_view t_;
    std::size_t at_ = 0;
    std::string where_;  // "term 2: "

    void space()
    {
        while (at_ < t_.size() && (t_[at_] == ' ' || t_[at_] == '\t' || t_[at_] == '\n' || t_[at_] == '\r')) ++at_;
    }

    // Describes the character at at_, so at_ must still stand at the offending place. Control and
    // non-ASCII bytes are named instead of copied into the message, and positions count from 1.
    [[noreturn]] void fail(const std::string& what) const
    {
        std::string found = at_ < t_.size() ? "'" + std::string(1, t_[at_]) + "'" : "the end";
        if (at_ < t_.size() && static_cast<unsigned char>(t_[at_]) < 0x20) found = "a control character";
        if (at_ < t_.size() && static_cast<unsigned char>(t_[at_]) >= 0x80) found = "a byte that is not ASCII";
        throw FormulaError(where_ + what + ", found " + found + " at character " + std::to_string(at_ + 1));
    }

    // White space is skipped even when c does not follow, so at_ may move although the result is
    // false.
    bool take(char c)
    {
        space();
        if (at_ < t_.size() && t_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }

    void expect(char c, const char* after)
    {
        if (!take(c)) fail(std::string("expected '") + c + "' " + after);
    }

    bool digit_next()
    {
        space();
        return at_ < t_.size() && t_[at_] >= '0' && t_[at_] <= '9';
    }

    // A decimal integer, signed if `sign`, of magnitude at most `most`.
    i64 integer(const std::string& what, bool sign, i64 most = max_user_number)
    {
        space();
        bool negative = false;
        if (sign && at_ < t_.size() && (t_[at_] == '-' || t_[at_] == '+')) {
            negative = t_[at_] == '-';
            ++at_;
            space();
        }
        if (!digit_next()) fail("expected " + what);
        i64 v = 0;
        const std::size_t from = at_;
        while (at_ < t_.size() && t_[at_] >= '0' && t_[at_] <= '9') {
            const int d = t_[at_] - '0';
            // Tested before multiplying, so v cannot overflow. With most = 100 and v = 10, d = 0
            // passes (10 > 10 is false) and gives 100, while d = 1 is refused because (100 - 1) /
            // 10 = 9.
            if (v > (most - d) / 10)
                throw FormulaError(where_ + what + " beyond " + std::to_string(most) + " at character " +
                                   std::to_string(from + 1));
            v = v * 10 + d;
            ++at_;
        }
        return negative ? -v : v;
    }

    // Terms joined by + and -, up to the end or a ')'.
    std::vector<UserTerm> sum(int depth)
    {
        std::vector<UserTerm> out;
        int sign = +1;
        // One leading sign is optional. It is handed to term(), which applies it to each part of a
        // parenthesised sum.
        if (take('-'))
            sign = -1;
        else
            take('+');
        for (;;) {
            for (UserTerm& u : term(sign, depth)) {
                // Tested before each push, in nested sums too, so no list grows past max_series.
                if (static_cast<int>(out.size()) == max_series) fail("more than " + std::to_string(max_series) + " terms");
                out.push_back(std::move(u));
            }
            if (take('+'))
                sign = +1;
            else if (take('-'))
                sign = -1;
            else
                return out;
        }
    }

    // x * y / z for the factors, within max_user_number after reduction.
    i64 scaled(i64 x, i64 y, const char* what)
    {
        // Dividing the limit tests the product without forming it, so it cannot overflow. y must
        // not be negative, or the comparisons would turn round; term() passes only positive
        // values.
        if (y != 0 && (x > max_user_number / y || x < -max_user_number / y))
            throw FormulaError(where_ + "the factor's " + what + " beyond " + std::to_string(max_user_number));
        return x * y;
    }

    // [N[/D]*] P(...) or [N[/D]*] (sum), then [*N | /D]...: one term, or
    // the terms of a parenthesised sum, each times the factors and `sign`.
    std::vector<UserTerm> term(int sign, int depth)
    {
        // The number is provisional: the next P(...) has not been read yet, and p_term() counts it
        // when it is.
        where_ = "term " + std::to_string(index_ + 1) + ": ";
        i64 num = 1, den = 1;
        space();
        if (digit_next() || (at_ < t_.size() && t_[at_] == '(')) {
            // A '(' may open a factor, as in "(1/2)*P(...)", or a sum, as in "(P(...) + ...)". The
            // factor is tried first, and `from` is the place to go back to. No P(...) is read on
            // the way, so index_ needs no restoring.
            const std::size_t from = at_;
            const bool parenthesised = take('(');
            if (!parenthesised || digit_next()) {
                num = integer("the factor's numerator", false);
                if (take('/')) den = integer("the factor's denominator", false);
                if (parenthesised && !take(')')) {
                    // A parenthesised sum that starts with a number: "(2*P(...) + ...)".
                    at_ = from;
                    // The number belongs to the first term inside, which will read it again;
                    // keeping it here would apply it twice.
                    num = den = 1;
                } else {
                    expect('*', "after the factor");
                }
            } else {
                at_ = from;  // "(P(...) ...)"
            }
        }
        std::vector<UserTerm> parts;
        if (take('(')) {
            // Bounds the recursion between sum() and term(). depth is 0 outside all parentheses,
            // so the ninth level is refused.
            if (depth >= 8) fail("parentheses nested more than 8 deep");
            parts = sum(depth + 1);
            where_.clear();
            expect(')', "to close the parenthesis");
        } else {
            parts.push_back(p_term());
        }
        // Factors after it: P(...)*N/D, (...)*N/D.
        for (;;) {
            // Each '*' or '/' takes one number: "*3/4" multiplies num by 3 and den by 4, and
            // "/2/3" divides by 6.
            const bool times = take('*');
            if (!times && !take('/')) break;
            const i64 x = integer(times ? "a factor after P(...)" : "a divisor after P(...)", false);
            i64& into = times ? num : den;
            // x = 0 skips the division here and is refused below, as a zero factor or a zero
            // denominator.
            if (x != 0 && into > max_user_number / x)
                throw FormulaError(where_ + "the factor's " + (times ? "numerator" : "denominator") + " beyond " +
                                   std::to_string(max_user_number));
            into *= x;
        }
        if (den == 0) throw FormulaError(where_ + "a zero denominator in the factor");
        if (num == 0) throw FormulaError(where_ + "a factor of 0");
        const i64 g = std::gcd(num, den);
        num /= g;
        den /= g;
        for (UserTerm& u : parts) {
            // (u.num / u.den) (num / den), cross-reduced first.
            const i64 g1 = std::gcd(u.num, den), g2 = std::gcd(num, u.den);
            // For 6/35 times 14/9, g1 = 3 and g2 = 7 give 2*2 = 4 over 5*3 = 15; the unreduced 84
            // and 315 are never formed, so the limit applies to the reduced values. The sign stays
            // in the numerator.
            u.num = sign * scaled(u.num / g1, num / g2, "numerator");
            u.den = scaled(u.den / g2, den / g1, "denominator");
        }
        where_.clear();
        return parts;
    }

    // P(s, b, m, (A_1, ..., A_m)), its numbers checked.
    UserTerm p_term()
    {
        where_ = "term " + std::to_string(++index_) + ": ";
        UserTerm u;
        if (!take('P')) fail("expected P(s, b, m, (A_1, ..., A_m))");
        expect('(', "after P");
        // The limits given to integer() for s, b and m only bound the reading. The true ranges are
        // checked after the closing parenthesis, with messages that name the value.
        u.s = static_cast<int>(integer("the degree s", true, 1000));
        expect(',', "after s");
        u.base = integer("the base b", true, i64(1) << 62);
        expect(',', "after b");
        const i64 m = integer("m", true, 100'000);
        expect(',', "after m");
        expect('(', "before A_1");
        do {
            u.A.push_back(integer("A_" + std::to_string(u.A.size() + 1), true));
            // Stops a long list while it is being read, before its length is compared with m.
            if (u.A.size() > static_cast<std::size_t>(max_user_m)) fail("more than " + std::to_string(max_user_m) + " coefficients");
        } while (take(','));
        expect(')', "after the last A_j");
        expect(')', "to close P(");
        if (u.s < 1 || u.s > max_general_power)
            throw FormulaError(where_ + "degree s = " + std::to_string(u.s) + "; s must be 1 to " +
                               std::to_string(max_general_power));
        // A negative base is allowed; its alternating sign is dealt with in engine_formula(). With
        // |b| at most 2^62 the negation cannot overflow.
        const u64 b = static_cast<u64>(u.base < 0 ? -u.base : u.base);
        if (b < 2) throw FormulaError(where_ + "b = " + std::to_string(u.base) + "; |b| must be 2 or more");
        if (!std::has_single_bit(b) && power_of_three(b) == 0)
            throw FormulaError(where_ + "b = " + std::to_string(u.base) + " is not a power of 2 or of 3");
        if (m < 1 || m > max_user_m)
            throw FormulaError(where_ + "m = " + std::to_string(m) + "; m must be 1 to " + std::to_string(max_user_m));
        if (static_cast<i64>(u.A.size()) != m)
            throw FormulaError(where_ + "m = " + std::to_string(m) + " but " + std::to_string(u.A.size()) +
                               (u.A.size() == 1 ? " coefficient A_j" : " coefficients A_j"));
        // Single zeros are fine, as engine_formula() skips them, but a term of zeros alone would
        // yield no series.
        if (std::all_of(u.A.begin(), u.A.end(), [](i64 a) { return a == 0; }))
            throw FormulaError(where_ + "every A_j is 0");
        return u;
    }

    int index_ = 0;  // P(...) terms read
};

// ---- the engine's series ----

// The radix of a term's digits, 2 or 3, and a in |b| = radix^a.
int radix_of(i64 base) { return std::has_single_bit(static_cast<u64>(base < 0 ? -base : base)) ? 2 : 3; }
// -8 gives 3 and 81 gives 4. It relies on the |b| >= 2 check in p_term(): |b| = 1 would give 0,
// and engine_formula() divides by the result.
int log2_of(i64 base)
{
    const u64 b = static_cast<u64>(base < 0 ? -base : base);
    return std::has_single_bit(b) ? std::countr_zero(b) : power_of_three(b);
}

// 64-bit FNV-1a: xor first, then multiply modulo 2^64. The cast keeps the result independent of
// whether char is signed.
std::uint64_t fnv1a(std::string_view s)
{
    u64 h = 0xcbf29ce484222325ULL;
    for (const char c : s) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    return h;
}

// Whether every modulus a pass at `position` with the most words may meet
// fits its path: up to one term beyond the longest head (term_count looks
// at it), with 16 bits to spare, as the built-in constants are tested.
bool moduli_fit(const Formula& f, u64 position)
{
    for (int j = 0; j < f.count; ++j) {
        const Series& s = f.series[j];
        // Ternary: the head runs on past e = 0 while 3^e 2^W reaches d n^s.
        const i64 top = term_exponent(f, j, position, max_limbs, 0) + 16 +
                        (f.radix == 3 ? 64 * max_limbs * 631 / 1000 : 0);
        if (top < 0) continue;
        // n = a k + b grows with k, so testing the largest k covers the smaller ones. With top =
        // 100 and step = 4, the last term with an exponent of 0 or more is 25, and k is 26.
        const u64 k = static_cast<u64>(top) / static_cast<u64>(f.step) + 1;
        u128 n = static_cast<u128>(s.a) * k + s.b;
        if (n >> 63) return false;
        // A simple series in radix 2 has n itself as its modulus and is held to the scalar limit;
        // the others have d n^s and are held to the wide one.
        if (simple_series(s) && f.radix == 2) {
            if (n >= scalar_modulus_limit) return false;
            continue;
        }
        u128 m = s.d;
        for (int i = 0; i < s.power; ++i)
            if (__builtin_mul_overflow(m, n, &m)) return false;
        if (m >= wide_modulus_limit) return false;
    }
    return true;
}

// One registered formula. `constant` holds the address of `formula`, so an Entry must stay where
// it was built.
struct Entry {
    std::string text, limit;
    Formula formula{};
    Constant constant{};
    u64 hash = 0;
};

// The vector may reallocate while callers hold references to constants; the unique_ptrs keep each
// Entry in place. `lock` guards the vector, and an Entry is not changed once it is in it.
struct Registry {
    std::mutex lock;
    std::vector<std::unique_ptr<Entry>> entries;
};

// Built at the first call, and the language lets only one thread construct it.
Registry& registry()
{
    static Registry r;
    return r;
}

// Also serves as a mark: is_user_constant() compares the address of these characters, not the
// words.
constexpr std::string_view user_source = "a formula given by the user";

}  // namespace

UserFormula parse_user_formula(std::string_view text) { return Reader(text).formula(); }

// Spellings of the same terms in the same order get one text: "2/4 * P(1, 2, 1, (1))" becomes
// "1/2*P(1,2,1,(1))". Terms are neither sorted nor merged, so another order is another formula.
// The result can be parsed again, which user_constant_canonical() relies on.
std::string canonical_text(const UserFormula& f)
{
    std::string t;
    for (std::size_t i = 0; i < f.terms.size(); ++i) {
        const UserTerm& u = f.terms[i];
        if (u.num < 0)
            t += '-';
        else if (i > 0)
            t += '+';
        const i64 num = u.num < 0 ? -u.num : u.num;
        // A factor of 1 is left out, so -1 shows only as the '-' already written.
        if (num != 1 || u.den != 1) {
            t.append(std::to_string(num));
            if (u.den != 1) t.append("/").append(std::to_string(u.den));
            t.append("*");
        }
        t.append("P(").append(std::to_string(u.s)).append(",").append(std::to_string(u.base)).append(",");
        t.append(std::to_string(u.A.size())).append(",(");
        for (std::size_t j = 0; j < u.A.size(); ++j) {
            if (j) t.append(",");
            t.append(std::to_string(u.A[j]));
        }
        t.append("))");
    }
    return t;
}

Formula engine_formula(const UserFormula& uf, std::string_view name)
{
    // One radix for the whole formula: its digits are hex or ternary.
    const int radix = radix_of(uf.terms[0].base);
    for (std::size_t i = 1; i < uf.terms.size(); ++i)
        if (radix_of(uf.terms[i].base) != radix)
            throw FormulaError("term " + std::to_string(i + 1) + ": b = " + std::to_string(uf.terms[i].base) +
                               " is a power of " + (radix == 2 ? "3" : "2") + ", but term 1's b = " +
                               std::to_string(uf.terms[0].base) + " is a power of " + std::to_string(radix) +
                               ": the terms of a formula must all give hex digits or all ternary ones");
    const char* base_name = radix == 2 ? "2^" : "3^";
    // The common base radix^L (log2_of is the exponent of either radix).
    u64 L = 1;
    for (const UserTerm& u : uf.terms) {
        // Bases 4 and 8 give lcm(2, 3) = 6, so both are rewritten in base 2^6. A term with
        // exponent a needs at least L / a series and a is at most 62, so an L beyond 64 max_series
        // could not fit anyway. Testing in each round also keeps lcm from overflowing.
        L = std::lcm(L, static_cast<u64>(log2_of(u.base)));
        if (L > 64 * static_cast<u64>(max_series))
            throw FormulaError("the terms' bases need a common base " + std::string(base_name) + std::to_string(L) +
                               " or more: too many series");
    }
    // (-1)^k with k = t k' + r is (-1)^r (-1)^k' for t = L / a odd, (-1)^r
    // for t even: the formula alternates in k' if every term is alternating
    // with t odd; with terms of both kinds, L doubles and none does.
    auto alternates = [&](const UserTerm& u) { return u.base < 0 && (L / static_cast<u64>(log2_of(u.base))) % 2 == 1; };
    const bool first = alternates(uf.terms[0]);
    bool alternating = first;
    for (const UserTerm& u : uf.terms)
        if (alternates(u) != first) {
            // With b = -4 and b = 8, L is 6 and t is 3 and 2: the first alternates and the second
            // does not. L = 12 makes t 6 and 4, both even, and the signs move into the separate
            // series.
            L *= 2;
            alternating = false;
            break;
        }
    // Each nonzero A_j becomes t = L / a series, one for each r. Counting them first keeps the
    // loops below from writing past max_series entries.
    u64 needed = 0;
    for (const UserTerm& u : uf.terms) {
        const u64 nonzero = static_cast<u64>(std::count_if(u.A.begin(), u.A.end(), [](i64 a) { return a != 0; }));
        needed += nonzero * (L / static_cast<u64>(log2_of(u.base)));
    }
    if (needed > static_cast<u64>(max_series))
        throw FormulaError("the formula needs " + std::to_string(needed) + " series in base " + base_name + std::to_string(L) +
                           "; at most " + std::to_string(max_series) + " are possible");

    Formula f{name, static_cast<int>(L), alternating, 0, {}, radix};
    for (std::size_t i = 0; i < uf.terms.size(); ++i) {
        const UserTerm& u = uf.terms[i];
        const int a = log2_of(u.base);
        const u64 t = L / static_cast<u64>(a), m = u.A.size();
        // Splits the sum by k = t k' + r: m k + j becomes (m t) k' + (m r + j), and |b|^-k leaves
        // a shift of -a r. For b = 16, m = 8 and L = 8, a is 4 and t is 2, so r = 1, j = 1 gives
        // 16 k' + 9 with shift -4.
        for (u64 r = 0; r < t; ++r) {
            for (u64 j = 1; j <= m; ++j) {
                const i64 A = u.A[j - 1];
                if (A == 0) continue;
                Series s = bbp_series(u.s, A, u.num, u.den, m * t, m * r + j, -a * static_cast<int>(r), radix);
                // This is the (-1)^r part of a negative base; the (-1)^k' part, if there is one,
                // is f.alternating.
                if (u.base < 0 && r % 2 == 1) s.sign = -s.sign;
                if (s.c >= general_coefficient_limit || s.d >= general_coefficient_limit)
                    throw FormulaError("term " + std::to_string(i + 1) + ", A_" + std::to_string(j) + " = " +
                                       std::to_string(A) + ": with the factor it is " + std::to_string(s.c) + "/" +
                                       std::to_string(s.d) + " times a power of " + std::to_string(radix) + "; numerator and denominator must be below " +
                                       std::to_string(general_coefficient_limit));
                // count is also the next free slot.
                f.series[static_cast<std::size_t>(f.count++)] = s;
            }
        }
    }
    return f;
}

// Finds the last position at which moduli_fit() holds, by bisection. That works because the moduli
// grow with the position, so after the first failure the later positions fail too. Returns 0 if
// not even position 1 fits.
u64 largest_position(const Formula& f)
{
    if (moduli_fit(f, max_position)) return max_position;
    if (!moduli_fit(f, 1)) return 0;
    u64 lo = 1, hi = max_position;  // fits at lo, not at hi
    while (hi - lo > 1) {
        const u64 mid = lo + (hi - lo) / 2;
        (moduli_fit(f, mid) ? lo : hi) = mid;
    }
    return lo;
}

const Constant& user_constant(std::string_view text)
{
    const UserFormula uf = parse_user_formula(text);
    const std::string canonical = canonical_text(uf);
    Registry& reg = registry();
    {
        // The lock covers only the look-up. It is released while the entry is built, so other
        // threads need not wait for the search for the largest position.
        std::lock_guard g(reg.lock);
        for (const auto& e : reg.entries)
            if (e->text == canonical) return e->constant;
    }
    auto e = std::make_unique<Entry>();
    e->text = canonical;
    e->formula = engine_formula(uf, user_formula_name);
    const u64 largest = largest_position(e->formula);
    if (largest == 0) {
        int s = 1;
        for (const UserTerm& u : uf.terms) s = std::max(s, u.s);
        throw FormulaError("degree s = " + std::to_string(s) +
                           " is too large for the 128-bit moduli: they pass 2^124 at every position");
    }
    e->limit = largest == max_position ? "10^17" : std::to_string(largest);
    e->hash = user_hash(canonical);
    Entry& x = *e;
    // The formula has to be in the entry before its address is taken here. x still refers to the
    // same Entry after e is moved into the vector, since only the pointer moves.
    x.constant = Constant{x.text, x.text, 1, {&x.formula, nullptr}, false, largest, x.limit, user_source};
    std::lock_guard g(reg.lock);
    // Another thread may have entered the same text while the lock was free. Its entry wins and
    // this one is dropped, so each canonical text has a single Constant.
    for (const auto& other : reg.entries)
        if (other->text == canonical) return other->constant;
    reg.entries.push_back(std::move(e));
    return x.constant;
}

const Constant* user_constant_canonical(std::string_view text)
{
    // Refuses, without parsing, text with a character that canonical_text() never writes; one
    // space is enough.
    if (text.empty() || text.find_first_not_of("0123456789+-*/(),P") != std::string_view::npos) return nullptr;
    try {
        // The text must survive the round trip unchanged: "1*P(1,2,1,(1))" is valid but comes back
        // as "P(1,2,1,(1))", so it gives null. A formula that parses but that user_constant()
        // refuses ends in the handler below and gives null too.
        if (canonical_text(parse_user_formula(text)) != text) return nullptr;
        return &user_constant(text);
    } catch (const FormulaError&) {
        return nullptr;
    }
}

bool is_user_constant(const Constant& c) { return c.source.data() == user_source.data(); }

// The shift drops the lowest bit, so the result is below 2^63.
u64 user_hash(std::string_view canonical) { return fnv1a(canonical) >> 1; }

// Compares contents and not addresses, so a copy of a registered formula is found as well. The
// counts are compared before the series, and only the first `count` series are looked at. If
// several entries match, the one registered first is returned.
const Constant* user_constant_of_formula(const Formula& f)
{
    auto same = [](const Series& x, const Series& y) {
        return x.sign == y.sign && x.shift == y.shift && x.a == y.a && x.b == y.b && x.c == y.c && x.d == y.d &&
               x.power == y.power;
    };
    Registry& reg = registry();
    std::lock_guard g(reg.lock);
    for (const auto& e : reg.entries) {
        const Formula& x = e->formula;
        if (x.step != f.step || x.alternating != f.alternating || x.count != f.count || x.name != f.name ||
            x.radix != f.radix)
            continue;
        if (std::equal(x.series.begin(), x.series.begin() + x.count, f.series.begin(), same)) return &e->constant;
    }
    return nullptr;
}

// Knows only formulas already registered in this process; a hash cannot be turned back into a
// text. If two texts share a hash, the earlier entry is returned.
const Constant* user_constant_of_hash(u64 hash)
{
    Registry& reg = registry();
    std::lock_guard g(reg.lock);
    for (const auto& e : reg.entries)
        if (e->hash == hash) return &e->constant;
    return nullptr;
}

}  // namespace hexlet::exact
