#include "dialogue/printed_form.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/extended.hpp"

namespace hexlet {

namespace {

constexpr int significant = 17;

// D with 10^(D-1) <= v < 10^D, for a finite v > 0. glibc writes the exact
// decimal expansion when asked for enough digits; a double has at most 767
// significant decimal digits, so with 800 nothing is rounded and the
// exponent shown is that of v itself.
int decimal_exponent(double v)
{
    char text[900];
    std::snprintf(text, sizeof text, "%.800e", v);
    const char* e = std::strchr(text, 'e');
    return std::atoi(e + 1) + 1;
}

// 10^n in extended: exact for n <= 27.
extended power_of_ten(int n)
{
    extended p = 1;
    for (int i = 0; i < n; ++i) p *= 10;
    return p;
}

// Drops trailing zeros of a digit string, keeping at least `keep` digits.
std::string trimmed(std::string digits, std::size_t keep)
{
    while (digits.size() > keep && digits.back() == '0') digits.pop_back();
    return digits;
}

}  // namespace

std::string printed_form(double v)
{
    if (v == 0) return "0";
    if (std::isnan(v)) return "nan";
    std::string out = std::signbit(v) ? "-" : "";
    v = std::fabs(v);
    if (std::isinf(v)) return out + "inf";

    int d = decimal_exponent(v);
    int n = significant - d;
    extended product = n >= 0 ? extended(v) * power_of_ten(n) : extended(v) / power_of_ten(-n);
    auto whole = static_cast<std::uint64_t>(std::nearbyint(product));  // ties to even
    if (whole >= 100000000000000000ULL) {
        whole = 10000000000000000ULL;
        ++d;
    }
    std::string digits = std::to_string(whole);  // 17 digits

    int x = d - 1;  // decimal exponent of the first significant digit
    if (x < -4 || x >= significant) {
        std::string rest = trimmed(digits.substr(1), 0);
        out += digits[0];
        if (!rest.empty()) out += "." + rest;
        char exponent[16];
        std::snprintf(exponent, sizeof exponent, "e%c%02d", x < 0 ? '-' : '+', std::abs(x));
        return out + exponent;
    }
    if (d <= 0) return out + "0." + std::string(-d, '0') + trimmed(digits, 1);
    std::string fraction = trimmed(digits.substr(d), 0);
    out += digits.substr(0, d);
    if (!fraction.empty()) out += "." + fraction;
    return out;
}

}  // namespace hexlet
