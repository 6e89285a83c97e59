// Fixed-point fractions modulo 1: `limbs` 64-bit words, least significant
// first, value sum w[i] 2^(64 i) / 2^(64 limbs). Addition and subtraction
// wrap around, which is exactly arithmetic modulo 1.
#pragma once

#include <immintrin.h>

#include <array>
#include <cstdint>
#include <string>

namespace hexlet::exact {

inline constexpr int max_limbs = 10;

struct Fixed {
    int limbs = 1;
    std::array<std::uint64_t, max_limbs> w{};

    friend bool operator==(const Fixed&, const Fixed&) = default;
};

inline void add_to(Fixed& x, const Fixed& y)
{
    unsigned char c = 0;
    for (int i = 0; i < x.limbs; ++i) {
        unsigned long long out;
        c = _addcarry_u64(c, x.w[i], y.w[i], &out);
        x.w[i] = out;
    }
}

inline void sub_from(Fixed& x, const Fixed& y)
{
    unsigned char b = 0;
    for (int i = 0; i < x.limbs; ++i) {
        unsigned long long out;
        b = _subborrow_u64(b, x.w[i], y.w[i], &out);
        x.w[i] = out;
    }
}

// x + u (u >= 0), modulo 1; sets `wrapped` when the sum passes 1.
Fixed add_ulps(const Fixed& x, std::uint64_t u, bool& wrapped);
// x - u (u >= 0), modulo 1; sets `wrapped` when the difference passes 0.
Fixed sub_ulps(const Fixed& x, std::uint64_t u, bool& wrapped);

// Hex digit i (0 = the first after the point) of x, i < 16 * limbs.
int hex_digit(const Fixed& x, int i);

// The first `count` hex digits of x, upper case.
std::string hex_digits(const Fixed& x, int count);

}  // namespace hexlet::exact
