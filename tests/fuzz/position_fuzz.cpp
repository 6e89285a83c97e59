// The position and count parser against an exact parse of the same
// grammar in GMP integers: whatever the reference finds in range must be
// accepted with the same value, everything else refused for the same
// reason. Inputs are arbitrary bytes, of any length.
#include <gmp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "exact/evaluation.hpp"
#include "digits/numbers.hpp"

namespace {

using hexlet::digits::Parsed;

// An integer of any size.
class Big {
public:
    Big() { mpz_init(z_); }
    explicit Big(std::string_view digits)
    {
        mpz_init_set_str(z_, std::string(digits).c_str(), 10);
    }
    Big(const Big&) = delete;
    Big& operator=(const Big&) = delete;
    ~Big() { mpz_clear(z_); }
    mpz_t& z() { return z_; }
    int cmp(unsigned long v) const { return mpz_cmp_ui(z_, v); }
    int cmp(const Big& b) const { return mpz_cmp(z_, b.z_); }
    std::uint64_t u64() const
    {
        std::uint64_t v = 0;
        mpz_export(&v, nullptr, -1, sizeof v, 0, 0, z_);
        return v;
    }

private:
    mpz_t z_;
};

bool is_digits(std::string_view s)
{
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

enum class Verdict { ok, not_a_number, below, above };

struct Reference {
    Verdict verdict;
    std::uint64_t value = 0;
};

Reference judge(Big& v, std::uint64_t lo, std::uint64_t hi)
{
    Big top;
    mpz_set_ui(top.z(), 0);
    mpz_import(top.z(), 1, -1, sizeof hi, 0, 0, &hi);
    if (v.cmp(lo) < 0) return {Verdict::below};
    if (v.cmp(top) > 0) return {Verdict::above};
    return {Verdict::ok, v.u64()};
}

// "D", "DeD", "DED", "D^D" with D one or more decimal digits, optionally
// after a "-" (which makes it below 1).
Reference position_reference(std::string_view text)
{
    const bool negative = !text.empty() && text[0] == '-';
    std::string_view body = negative ? text.substr(1) : text;
    std::string_view a = body, b;
    char op = 0;
    for (std::size_t i = 0; i < body.size(); ++i)
        if (body[i] == 'e' || body[i] == 'E' || body[i] == '^') {
            op = body[i];
            a = body.substr(0, i);
            b = body.substr(i + 1);
            break;
        }
    if (!is_digits(a) || (op && !is_digits(b))) return {Verdict::not_a_number};
    if (negative) return {Verdict::below};
    const std::uint64_t top = hexlet::exact::max_position;  // 10^17 < 2^57
    Big x(a), v;
    if (!op) {
        mpz_set(v.z(), x.z());
    } else {
        Big y(b);
        if (op == '^') {
            // x^y for y >= 1 and x >= 2 passes 10^17 once y > 57: the
            // exponent is cut down before the power is taken.
            if (y.cmp(0ul) == 0) mpz_set_ui(v.z(), 1);
            else if (x.cmp(1ul) <= 0) mpz_set(v.z(), x.z());
            else if (y.cmp(64ul) > 0 || x.cmp(top) > 0) mpz_set_ui(v.z(), top + 1);
            else mpz_pow_ui(v.z(), x.z(), mpz_get_ui(y.z()));
        } else {
            // x * 10^y: above 10^17 for x >= 1 once y > 17.
            if (x.cmp(0ul) == 0) mpz_set_ui(v.z(), 0);
            else if (y.cmp(17ul) > 0) mpz_set_ui(v.z(), top + 1);
            else {
                mpz_ui_pow_ui(v.z(), 10, mpz_get_ui(y.z()));
                mpz_mul(v.z(), v.z(), x.z());
            }
        }
    }
    return judge(v, 1, top);
}

Reference count_reference(std::string_view text, std::uint64_t lo, std::uint64_t hi)
{
    if (!is_digits(text)) return {Verdict::not_a_number};
    Big v(text);
    return judge(v, lo, hi);
}

// The reason each kind of refusal must give.
const char* reason(Verdict v, bool position)
{
    switch (v) {
    case Verdict::not_a_number: return position ? "not a position: '" : " is not a number: '";
    case Verdict::below: return position ? "position must be at least 1: '" : " must be from ";
    case Verdict::above: return position ? "position too large (at most 10^17): '" : " must be from ";
    case Verdict::ok: break;
    }
    return "";
}

void check(const char* what, std::string_view text, const Reference& want, const Parsed& got, bool position)
{
    const bool accept = want.verdict == Verdict::ok;
    bool fine = got.ok == accept;
    if (fine && accept) fine = got.value == want.value;
    if (fine && !accept) fine = got.error.find(reason(want.verdict, position)) != std::string::npos;
    if (fine) return;
    std::fprintf(stderr, "%s of %zu bytes: reference %s %llu, parser %s %llu (%s)\n", what, text.size(),
                 accept ? "accepts" : "refuses", static_cast<unsigned long long>(want.value),
                 got.ok ? "accepts" : "refuses", static_cast<unsigned long long>(got.value), got.error.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check("position", text, position_reference(text), hexlet::digits::parse_position(text), true);
    // The limits hexlet-digits uses: digits, threads, and the test for
    // "more digits than can be proven".
    const struct {
        std::uint64_t lo, hi;
    } limits[] = {{1, 64}, {1, 4096}, {65, ~std::uint64_t{0}}};
    for (const auto& l : limits)
        check("count", text, count_reference(text, l.lo, l.hi), hexlet::digits::parse_count(text, l.lo, l.hi, "count"),
              false);
    return 0;
}
