// Pi from MPFR in decimal, the reference of the decimal digits: the digits
// after the point, and floor(2^(64 limbs) frac(10^(position-1) pi)).
#pragma once

#include <gmp.h>
#include <mpfr.h>

#include <cmath>
#include <cstdint>
#include <mutex>
#include <string>

#include "exact/fixed.hpp"

namespace hexlet::exact::testing {

class DecimalPiReference {
public:
    static DecimalPiReference& instance()
    {
        static DecimalPiReference r;
        return r;
    }

    // Digits position .. position + count - 1 after the point.
    std::string digits(std::uint64_t position, int count)
    {
        std::lock_guard g(lock_);
        ensure(position + static_cast<std::uint64_t>(count));
        return digits_.substr(position - 1, static_cast<std::size_t>(count));
    }

    // floor(2^(64 limbs) frac(10^(position-1) pi)), from pi to 128 bits more
    // than the fraction needs.
    Fixed fraction(std::uint64_t position, int limbs)
    {
        const std::uint64_t w = 64 * static_cast<std::uint64_t>(limbs);
        const std::uint64_t bits = static_cast<std::uint64_t>(std::ceil((position - 1) * std::log2(10.0))) + w + 128;
        mpfr_t x;
        mpfr_init2(x, static_cast<mpfr_prec_t>(bits + 8));
        mpfr_const_pi(x, MPFR_RNDZ);
        mpfr_mul_2ui(x, x, bits, MPFR_RNDZ);
        mpz_t c, t;
        mpz_inits(c, t, nullptr);
        mpfr_get_z(c, x, MPFR_RNDZ);
        mpz_ui_pow_ui(t, 10, position - 1);
        mpz_mul(c, c, t);
        mpz_fdiv_r_2exp(c, c, bits);  // frac(10^(p-1) pi) * 2^bits
        mpz_fdiv_q_2exp(c, c, bits - w);
        Fixed f;
        f.limbs = limbs;
        for (int i = 0; i < limbs; ++i) f.w[i] = mpz_getlimbn(c, i);
        mpz_clears(c, t, nullptr);
        mpfr_clear(x);
        return f;
    }

private:
    void ensure(std::uint64_t count)
    {
        if (digits_.size() >= count) return;
        count += 1000;
        mpfr_t x;
        mpfr_init2(x, static_cast<mpfr_prec_t>(std::ceil((count + 40) * std::log2(10.0))));
        mpfr_const_pi(x, MPFR_RNDZ);
        mpfr_exp_t e = 0;
        // 3 and the digits, with 30 more than kept: a wrong kept digit would
        // need 30 nines in a row after it.
        char* s = mpfr_get_str(nullptr, &e, 10, count + 31, x, MPFR_RNDZ);
        digits_.assign(s + 1, count);
        mpfr_free_str(s);
        mpfr_clear(x);
    }

    std::mutex lock_;
    std::string digits_;
};

}  // namespace hexlet::exact::testing
