// The constants from MPFR, the reference the engine's other constants are
// tested against: log 2, pi squared, Catalan's G, zeta(3), log 3, pi sqrt(3)
// and (log 2)^2, as floor(C * 2^bits), and their fractions at hex and
// ternary positions.
#pragma once

#include <gmp.h>
#include <mpfr.h>

#include <cctype>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "exact/fixed.hpp"

namespace hexlet::exact::testing {

// C to `prec` bits (rounded toward zero where MPFR computes C itself).
inline void mpfr_constant(mpfr_t x, const std::string& name)
{
    if (name == "pi") {
        mpfr_const_pi(x, MPFR_RNDZ);
    } else if (name == "log2") {
        mpfr_const_log2(x, MPFR_RNDZ);
    } else if (name == "pi2") {
        mpfr_const_pi(x, MPFR_RNDZ);
        mpfr_sqr(x, x, MPFR_RNDZ);  // off by a few units in the last of the guard bits
    } else if (name == "catalan") {
        mpfr_const_catalan(x, MPFR_RNDZ);
    } else if (name == "zeta3") {
        mpfr_zeta_ui(x, 3, MPFR_RNDZ);
    } else if (name == "log3") {
        mpfr_set_ui(x, 3, MPFR_RNDZ);
        mpfr_log(x, x, MPFR_RNDZ);
    } else if (name == "pisqrt3") {
        mpfr_t r;
        mpfr_init2(r, mpfr_get_prec(x));
        mpfr_sqrt_ui(r, 3, MPFR_RNDZ);
        mpfr_const_pi(x, MPFR_RNDZ);
        mpfr_mul(x, x, r, MPFR_RNDZ);
        mpfr_clear(r);
    } else if (name == "log2sq") {
        mpfr_const_log2(x, MPFR_RNDZ);
        mpfr_sqr(x, x, MPFR_RNDZ);
    } else if (name.starts_with("log:")) {
        // log(N/D) for "log:N/D" or "log:N".
        const std::string q = name.substr(4);
        const std::size_t slash = q.find('/');
        mpfr_set_ui(x, std::stoul(q.substr(0, slash)), MPFR_RNDN);
        if (slash != std::string::npos) mpfr_div_ui(x, x, std::stoul(q.substr(slash + 1)), MPFR_RNDN);
        mpfr_log(x, x, MPFR_RNDZ);
    } else {
        throw std::invalid_argument("no reference for " + name);
    }
}

class ConstantReference {
public:
    static ConstantReference& of(const std::string& name)
    {
        static std::mutex lock;
        static std::map<std::string, std::unique_ptr<ConstantReference>> all;
        std::lock_guard g(lock);
        auto& r = all[name];
        if (!r) r.reset(new ConstantReference(name));
        return *r;
    }

    ~ConstantReference() { mpz_clear(c_); }
    ConstantReference(const ConstantReference&) = delete;
    ConstantReference& operator=(const ConstantReference&) = delete;

    // floor(2^(64 limbs) * frac(16^(position-1) * C)), from C to 64 more
    // bits than that (a wrong last word would need 64 ones or zeros in a row).
    Fixed fraction(std::uint64_t position, int limbs)
    {
        const std::uint64_t w = 64 * static_cast<std::uint64_t>(limbs);
        std::lock_guard g(lock_);
        ensure(4 * (position - 1) + w);
        mpz_t t;
        mpz_init(t);
        mpz_fdiv_q_2exp(t, c_, bits_ - 4 * (position - 1) - w);
        mpz_fdiv_r_2exp(t, t, w);
        Fixed f;
        f.limbs = limbs;
        for (int i = 0; i < limbs; ++i) f.w[i] = mpz_getlimbn(t, i);
        mpz_clear(t);
        return f;
    }

    std::string hex(std::uint64_t position, int count) { return hex_digits(fraction(position, (count + 15) / 16), count); }

    // Hex digits 1 .. count after the point, digit p at index p - 1.
    std::string all_hex(std::uint64_t count)
    {
        std::lock_guard g(lock_);
        ensure(4 * count + 4);
        mpz_t t;
        mpz_init(t);
        mpz_fdiv_q_2exp(t, c_, bits_ - 4 * count);
        mpz_fdiv_r_2exp(t, t, 4 * count);  // the fraction's first `count` digits
        mpz_setbit(t, 4 * count);          // a leading 1 keeps the leading zeros
        std::string s(mpz_sizeinbase(t, 16) + 2, '\0');
        mpz_get_str(s.data(), 16, t);
        mpz_clear(t);
        s.resize(s.find('\0'));
        for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        return s.substr(1);
    }

    // The same for ternary positions: floor(2^(64 limbs) frac(3^(position-1) C)).
    Fixed ternary_fraction(std::uint64_t position, int limbs)
    {
        const std::uint64_t w = 64 * static_cast<std::uint64_t>(limbs);
        std::lock_guard g(lock_);
        ensure(ternary_bits(position - 1) + w);
        mpz_t t;
        mpz_init(t);
        mpz_ui_pow_ui(t, 3, position - 1);
        mpz_mul(t, t, c_);
        mpz_fdiv_q_2exp(t, t, bits_ - w);
        mpz_fdiv_r_2exp(t, t, w);
        Fixed f;
        f.limbs = limbs;
        for (int i = 0; i < limbs; ++i) f.w[i] = mpz_getlimbn(t, i);
        mpz_clear(t);
        return f;
    }

    // Ternary digits position .. position + count - 1 after the point.
    std::string ternary(std::uint64_t position, std::uint64_t count)
    {
        std::lock_guard g(lock_);
        ensure(ternary_bits(position - 1 + count) + 64);
        mpz_t t, m;
        mpz_inits(t, m, static_cast<mpz_ptr>(nullptr));
        mpz_ui_pow_ui(t, 3, position - 1 + count);
        mpz_mul(t, t, c_);
        mpz_fdiv_q_2exp(t, t, bits_);
        mpz_ui_pow_ui(m, 3, count);
        mpz_fdiv_r(t, t, m);
        mpz_add(t, t, m);  // a leading 1 keeps the leading zeros
        std::string s(mpz_sizeinbase(t, 3) + 2, '\0');
        mpz_get_str(s.data(), 3, t);
        mpz_clears(t, m, static_cast<mpz_ptr>(nullptr));
        s.resize(s.find('\0'));
        return s.substr(1);
    }

    void reserve(std::uint64_t position, int limbs)
    {
        std::lock_guard g(lock_);
        ensure(4 * (position - 1) + 64 * static_cast<std::uint64_t>(limbs));
    }

private:
    // Bits of C that 3^x C needs to be exact to the point: x log2 3, rounded up.
    static std::uint64_t ternary_bits(std::uint64_t x) { return x * 1585 / 1000 + 1; }

    explicit ConstantReference(std::string name) : name_(std::move(name)) { mpz_init(c_); }

    void ensure(std::uint64_t bits)
    {
        static_assert(sizeof(mp_limb_t) == 8, "64-bit GMP limbs");
        if (bits + 64 <= bits_) return;
        bits += 1024 + 64;
        mpfr_t x;
        mpfr_init2(x, static_cast<mpfr_prec_t>(bits + 8));  // room for the integer part (pi^2 < 16)
        mpfr_constant(x, name_);
        mpfr_mul_2ui(x, x, bits, MPFR_RNDZ);
        mpfr_get_z(c_, x, MPFR_RNDZ);
        mpfr_clear(x);
        bits_ = bits;
    }

    std::string name_;
    std::mutex lock_;
    mpz_t c_;
    std::uint64_t bits_ = 0;
};

}  // namespace hexlet::exact::testing
