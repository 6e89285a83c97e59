// The head sums of the fast engine: the quotients t/ak in their integer
// form, and the running sums of series() over them, the same bits as its
// two roundings per step (an integer step for the common case, the x87 one
// for the rest).
#include <emmintrin.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "common/cpu.hpp"
#include "engine/extended.hpp"
#include "engine/fast.hpp"

namespace hexlet {

namespace {

// The four series of the digit sum, summed side by side by add_*4.
constexpr int nseries = 4;

// One head step of series(): s = t/ak + s with the quotient q = t/ak and
// the sum rounded to extended and the sum then stored, followed by
// s - floor(s). Both addends lie in [0, 1), so the sum lies in [0, 2) and
// the floor is a comparison.
inline double add_term(double s, extended q)
{
    // Without a branch: the comparison is a coin toss.
    __m128d x = _mm_set_sd(stored(q + s));
    __m128d one = _mm_set_sd(1.0);
    return _mm_cvtsd_f64(_mm_sub_sd(x, _mm_and_pd(_mm_cmpge_sd(x, one), one)));
}

}  // namespace

Quotient to_quotient(extended q)
{
    // q = m * 2^(e - 16383 - 63) with the explicit leading bit in m.
    std::uint64_t m;
    std::uint16_t e;
    std::memcpy(&m, &q, sizeof m);
    std::memcpy(&e, reinterpret_cast<const char*>(&q) + 8, sizeof e);
    if (m == 0) return {0, 0};
    int sh = e - (16383 + 63 - 127);  // 1 .. 63 for q in [2^-63, 1)
    return {m >> (64 - sh), m << sh};
}

extended to_extended(Quotient q)
{
    // Both parts convert exactly and their sum, q itself, has 64 bits.
    return extended(q.hi) * 0x1p-63L + extended(q.lo) * 0x1p-127L;
}

Quotient from_head(std::uint64_t hi, std::uint32_t ak)
{
    // q = t/ak rounded to extended lies within 2^-65 of t/ak, and q * 2^63
    // within 1 of hi: hi * ak / 2^63 is within 2^-35 of t.
    const auto t = static_cast<std::uint64_t>((static_cast<unsigned __int128>(hi) * ak + (std::uint64_t{1} << 62)) >> 63);
    return to_quotient(static_cast<extended>(t) / static_cast<double>(ak));
}

double add_quotients_x87(double s, const extended* q, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) s = add_term(s, q[i]);
    return s;
}

namespace {

// One head step on the integer form fs = s * 2^63: returns the next fs, or
// false when the sum x = s + q falls below 2^-11, where it would lose bits.
[[gnu::always_inline]] inline bool add_fixed(std::uint64_t& fs, Quotient q)
{
    constexpr std::uint64_t half = std::uint64_t{1} << 63;
    // x = xh * 2^-63 + xl * 2^-127 exactly; s, q < 1, so no carry.
    std::uint64_t xh = fs + q.hi, xl = q.lo;
    if (xh < (std::uint64_t{1} << 52)) return false;
    // Normalized: the leading bit of x at bit 63 of yh, z <= 11. yh holds
    // the 64-bit significand, yl the bits below it.
    int z = std::countl_zero(xh);
    std::uint64_t yh = (xh << z) | (xl >> 1 >> (63 - z));
    std::uint64_t yl = xl << z;
    // Rounded to 64 bits, ties to even: up is the increment of yh.
    std::uint64_t up = (yl > half) | ((yl == half) & yh);
    // Then to 53 bits: the low 11 bits of yh + up dropped, ties to even.
    // Taking the even bit from yh rather than yh + up changes nothing: they
    // differ only when up carries out of the low 11 bits, which leaves them
    // zero, and then neither choice rounds.
    std::uint64_t lo;
    bool c1 = __builtin_add_overflow(yh, 0x3ff + ((yh >> 11) & 1), &lo);
    bool c2 = __builtin_add_overflow(lo, up, &lo);
    // The 65-bit result carries only when it is a power of two that starts
    // the next binade; for z = 0 that is x rounded to 2, which floor drops.
    std::uint64_t carry = (c1 | c2) & (z != 0);
    lo = (lo & ~std::uint64_t{0x7ff}) | carry;
    // Back to s * 2^63, with the carry at bit 64 - z, less floor(s). The
    // rotation loses nothing: the low 11 bits are clear but the carry.
    fs = std::rotr(lo, z) & (half - 1);
    return true;
}

// The running sum of one series: s * 2^63 in fs, or s itself when it is not
// a multiple of 2^-63 (fs = nofix then).
struct Sum {
    std::uint64_t fs;
    double s;
};
constexpr std::uint64_t nofix = ~std::uint64_t{0};

Sum enter(double s)
{
    double f = s * 0x1p63;
    return {f == std::floor(f) ? static_cast<std::uint64_t>(f) : nofix, s};
}

double leave(Sum a) { return a.fs != nofix ? static_cast<double>(a.fs) * 0x1p-63 : a.s; }

// The steps that the common case below leaves: the exact integer step, or
// the x87 step while s or the sum is below 2^-11.
[[gnu::noinline]] Sum rare_step(Sum a, Quotient q)
{
    if (a.fs != nofix) {
        if (add_fixed(a.fs, q)) return a;
        a.s = leave(a);
    }
    return enter(add_term(a.s, to_extended(q)));
}

// The common case of a head step, on the high word alone: with x = s + q
// in [2^-z, 2^(1-z)), z <= 10 (xh = fs + q.hi at least 2^53), the double's
// last place is 2r, r = 2^(10-z), in units of 2^-63. Unless the bits of xh
// below it are r - 1 or r (within 2^-11 of half a place), the two roundings
// come to rounding half up: y = xh + r with the bits below the last place
// and the integer bit (floor) cleared. The exception is asked of y, whose
// bits below the last place are then 2r - 1 or 0, so that xh + r is the
// only sum on the dependency chain through fs; both tests are rarely true
// and off that chain. False leaves fs alone.
[[gnu::always_inline]] inline bool common_step(std::uint64_t& fs, std::uint64_t qhi)
{
    const std::uint64_t xh = fs + qhi;
    if (xh < std::uint64_t{1} << 53) [[unlikely]]
        return false;
    const int z = std::countl_zero(xh);
    const std::uint64_t r = std::uint64_t{1024} >> z;
    const std::uint64_t keep = static_cast<std::uint64_t>(std::int64_t{-2048} >> z) & ~(std::uint64_t{1} << 63);
    const std::uint64_t y = xh + r;
    if (((y + 1) & (2 * r - 1)) <= 1) [[unlikely]]
        return false;
    fs = y & keep;
    return true;
}

// Where a sum's quotients come from: whole, or as head words and the
// divisor of the first, the whole quotient found again by from_head for the
// rare steps alone.
struct Whole {
    const Quotient* q;
    std::uint64_t hi(std::size_t i) const { return q[i].hi; }
    Sum rare(Sum a, std::size_t i) const { return rare_step(a, q[i]); }
};

[[gnu::noinline]] Sum rare_head(Sum a, std::uint64_t hi, std::uint32_t ak) { return rare_step(a, from_head(hi, ak)); }

struct Heads {
    const std::uint64_t* h;
    std::uint32_t ak0;
    std::uint64_t hi(std::size_t i) const { return h[i]; }
    Sum rare(Sum a, std::size_t i) const { return rare_head(a, h[i], ak0 + 8 * static_cast<std::uint32_t>(i)); }
};

template <class Source>
[[gnu::always_inline]] inline Sum step(Sum a, const Source& q, std::size_t i)
{
    if (a.fs != nofix && common_step(a.fs, q.hi(i))) [[likely]]
        return a;
    return q.rare(a, i);
}

// The loop, inlined into two builds: with and without LZCNT.
template <class Source>
[[gnu::always_inline]] inline double add_impl(double s, Source q, std::size_t n)
{
    Sum a = enter(s);
    for (std::size_t i = 0; i < n; ++i) a = step(a, q, i);
    return leave(a);
}

template <class Source>
[[gnu::target("lzcnt,bmi2")]] double add_lzcnt(double s, Source q, std::size_t n)
{
    return add_impl(s, q, n);
}

template <class Source>
double add_plain(double s, Source q, std::size_t n)
{
    return add_impl(s, q, n);
}

// W series at once in one loop: their chains of dependent steps overlap,
// where one chain alone leaves most of the core idle.
template <int W, class Source>
[[gnu::always_inline]] inline void add_interleaved_impl(double* s, const Source* q, std::size_t n)
{
    Sum a[W];
    for (int c = 0; c < W; ++c) a[c] = enter(s[c]);
    for (std::size_t i = 0; i < n; ++i)
        for (int c = 0; c < W; ++c) a[c] = step(a[c], q[c], i);
    for (int c = 0; c < W; ++c) s[c] = leave(a[c]);
}

template <int W, class Source>
[[gnu::target("lzcnt,bmi2")]] void add_interleaved_lzcnt(double* s, const Source* q, std::size_t n)
{
    add_interleaved_impl<W>(s, q, n);
}

template <int W, class Source>
void add_interleaved_plain(double* s, const Source* q, std::size_t n)
{
    add_interleaved_impl<W>(s, q, n);
}

// Both LZCNT and BMI2 (for the shifts by a register) in the fast build.
const bool use_lzcnt = cpu::features().lzcnt && cpu::features().bmi2;

}  // namespace

double add_quotients(double s, const Quotient* q, std::size_t n)
{
    return use_lzcnt ? add_lzcnt(s, Whole{q}, n) : add_plain(s, Whole{q}, n);
}

void add_quotients4(double* s, const Quotient* const* q, std::size_t n)
{
    const Whole w[nseries] = {{q[0]}, {q[1]}, {q[2]}, {q[3]}};
    use_lzcnt ? add_interleaved_lzcnt<nseries>(s, w, n) : add_interleaved_plain<nseries>(s, w, n);
}

double add_heads(double s, const std::uint64_t* h, std::uint32_t ak0, std::size_t n)
{
    return use_lzcnt ? add_lzcnt(s, Heads{h, ak0}, n) : add_plain(s, Heads{h, ak0}, n);
}

void add_heads4(double* s, const std::uint64_t* const* h, const std::uint32_t* ak0, std::size_t n)
{
    const Heads w[nseries] = {{h[0], ak0[0]}, {h[1], ak0[1]}, {h[2], ak0[2]}, {h[3], ak0[3]}};
    use_lzcnt ? add_interleaved_lzcnt<nseries>(s, w, n) : add_interleaved_plain<nseries>(s, w, n);
}

}  // namespace hexlet
