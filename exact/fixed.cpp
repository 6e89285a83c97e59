/*
 * Moves a fraction by whole ulps, reporting a wrap past 0 or 1 through the carry out of the top
 * word, and reads its hex digits from the top down.
 */
#include "exact/fixed.hpp"

namespace hexlet::exact {

Fixed add_ulps(const Fixed& x, std::uint64_t u, bool& wrapped)
{
    Fixed y = x;
    unsigned char c = _addcarry_u64(0, y.w[0], u, reinterpret_cast<unsigned long long*>(&y.w[0]));
    for (int i = 1; i < y.limbs; ++i)
        c = _addcarry_u64(c, y.w[i], 0, reinterpret_cast<unsigned long long*>(&y.w[i]));
    wrapped = c != 0;
    return y;
}

Fixed sub_ulps(const Fixed& x, std::uint64_t u, bool& wrapped)
{
    Fixed y = x;
    unsigned char b = _subborrow_u64(0, y.w[0], u, reinterpret_cast<unsigned long long*>(&y.w[0]));
    for (int i = 1; i < y.limbs; ++i)
        b = _subborrow_u64(b, y.w[i], 0, reinterpret_cast<unsigned long long*>(&y.w[i]));
    wrapped = b != 0;
    return y;
}

int hex_digit(const Fixed& x, int i)
{
    // With one limb, digit 0 starts at bit 60 and digit 15 at bit 0. As 4 divides 64, no digit
    // straddles two words.
    const int bit = 64 * x.limbs - 4 * (i + 1);  // lowest bit of the digit
    return static_cast<int>((x.w[bit / 64] >> (bit % 64)) & 15);
}

std::string hex_digits(const Fixed& x, int count)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string s;
    for (int i = 0; i < count; ++i) s += hex[hex_digit(x, i)];
    return s;
}

}  // namespace hexlet::exact
