// Pi from MPFR, the reference the exact engine is tested against: the
// fraction frac(16^(position-1) * pi) truncated to whole words, and hex digits.
#pragma once

#include <gmp.h>
#include <mpfr.h>

#include <cctype>
#include <cstdint>
#include <mutex>
#include <string>

#include "exact/fixed.hpp"

namespace hexlet::exact::testing {

// floor(pi * 2^bits), computed once for the largest request so far.
class PiReference {
public:
    static PiReference& instance()
    {
        static PiReference r;
        return r;
    }

    // floor(2^(64 limbs) * frac(16^(position-1) * pi)).
    Fixed fraction(std::uint64_t position, int limbs)
    {
        const std::uint64_t w = 64 * static_cast<std::uint64_t>(limbs);
        std::lock_guard g(lock_);
        ensure(4 * (position - 1) + w);
        mpz_t t;
        mpz_init(t);
        mpz_fdiv_q_2exp(t, pi_, bits_ - 4 * (position - 1) - w);
        mpz_fdiv_r_2exp(t, t, w);
        Fixed f;
        f.limbs = limbs;
        for (int i = 0; i < limbs; ++i) f.w[i] = mpz_getlimbn(t, i);
        mpz_clear(t);
        return f;
    }

    std::string hex(std::uint64_t position, int count)
    {
        return hex_digits(fraction(position, (count + 15) / 16), count);
    }

    // Hex digits 1 .. count of pi, as one string: digit p is at index p - 1.
    std::string all_hex(std::uint64_t count)
    {
        std::lock_guard g(lock_);
        ensure(4 * count + 4);
        mpz_t t;
        mpz_init(t);
        mpz_fdiv_q_2exp(t, pi_, bits_ - 4 * count);  // floor(pi * 16^count)
        std::string s(mpz_sizeinbase(t, 16) + 2, '\0');
        mpz_get_str(s.data(), 16, t);
        mpz_clear(t);
        s.resize(s.find('\0'));
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s.substr(1);  // past the integer part 3
    }

    // Makes sure positions up to `position` with `limbs` words need no recomputation.
    void reserve(std::uint64_t position, int limbs)
    {
        std::lock_guard g(lock_);
        ensure(4 * (position - 1) + 64 * static_cast<std::uint64_t>(limbs));
    }

private:
    PiReference() { mpz_init(pi_); }

    void ensure(std::uint64_t bits)
    {
        static_assert(sizeof(mp_limb_t) == 8, "64-bit GMP limbs");
        if (bits <= bits_) return;
        bits += 1024;  // room for a few more requests
        mpfr_t x;
        mpfr_init2(x, static_cast<mpfr_prec_t>(bits + 2));  // 2 bits for the integer part 3
        mpfr_const_pi(x, MPFR_RNDZ);
        mpfr_mul_2ui(x, x, bits, MPFR_RNDZ);
        mpfr_get_z(pi_, x, MPFR_RNDZ);
        mpfr_clear(x);
        bits_ = bits;
    }

    std::mutex lock_;
    mpz_t pi_;
    std::uint64_t bits_ = 0;
};

}  // namespace hexlet::exact::testing
