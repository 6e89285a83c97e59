// The head sums of the fast engine: the quotients t/ak in their integer
// form, and the running sums of series() over them, the same bits as its
// two roundings per step (an integer step for the common case, the x87 one
// for the rest).
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "common/cpu.hpp"
#include "common/intrinsics.hpp"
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

// A rare step of a sum taken from a guessed start, which notes the step
// in ties where x = s + q lies in [1, 2) and its rounding to a double is a
// tie (see GuessedSum): its 64-bit rounding ends in half the double's last
// place, 2^-53. The guessed sum rounds to even: up where bit 11 of that
// rounding, in units of 2^-63, is set. Every such step is a rare one: the
// others' bits below the double's place are neither r - 1 nor r.
[[gnu::noinline]] Sum rare_noted(Sum a, std::uint64_t hi, std::uint32_t ak, std::uint32_t at, GuessedSum& g)
{
    constexpr std::uint64_t half = std::uint64_t{1} << 63;
    const Quotient q = from_head(hi, ak);
    int up = 2;  // no such tie
    if (a.fs == nofix) {
        if (a.s + to_extended(q) >= 1) up = 0;
    } else if (const std::uint64_t xh = a.fs + q.hi; xh >= half) {
        const std::uint64_t r64 = xh + ((q.lo > half) | ((q.lo == half) & xh & 1));
        if ((r64 & 0x7ff) == 0x400) up = (r64 >> 11) & 1 ? 1 : -1;
    }
    if (up != 2) {
        if (g.ties < GuessedSum::max_ties) {
            g.tie_at[g.ties] = at;
            g.tie_up[g.ties] = static_cast<std::int8_t>(up);
            ++g.ties;
        } else {
            g.more_ties = true;
        }
    }
    return rare_step(a, q);
}

// Head words whose rare steps note their ties: word i is step i0 + i of
// the block.
struct NotedHeads : Heads {
    GuessedSum* g;
    std::uint32_t i0;
    Sum rare(Sum a, std::size_t i) const
    {
        const auto j = static_cast<std::uint32_t>(i);
        return rare_noted(a, h[i], ak0 + 8 * j, i0 + j, *g);
    }
};

template <class Source>
[[gnu::always_inline]] inline Sum step(Sum a, const Source& q, std::size_t i)
{
    if (a.fs != nofix && common_step(a.fs, q.hi(i))) [[likely]]
        return a;
    return q.rare(a, i);
}

// common_step with the place of the rounding known ahead. Its dependency
// chain is fs -> xh -> z -> r -> y -> fs, five operations, and only the
// first, the add, and the last, the mask, need fs itself: z, and with it r
// and the mask, depend on fs merely through the binade of xh = fs + q. So
// they are taken from a guess instead, p = g + q, where g follows the sum
// without its roundings (g = p less its integer bit, every step): the
// roundings move a sum by at most 2^10 units a step, so the guess stays
// within a few million units of fs over a block, and p lies in the binade
// of xh but for about one step in 2^40. The step is then y = fs + (q + r)
// and fs = y & keep, two operations on the chain through fs; whether the
// guess was right, and the tie test of common_step, are asked off it.
//
// Returns true only where common_step returns true and with its fs, for
// any guess: z = countl_zero(p) is z of xh, checked, and z <= 10 (the
// places below make the test fail for z >= 10, as common_step's test fails
// for z = 10 and its first one for z >= 11); y is xh + r; and
// (y + 1) & (2r - 2) == 0 is common_step's ((y + 1) & (2r - 1)) <= 1.
// False leaves fs alone, with g moved on; the caller takes the step
// another way and sets g to the new fs.
struct Places {
    std::uint64_t r[65], keep[65], low[65];  // by z = countl_zero(p), 0 .. 64
};

constexpr Places make_places()
{
    Places t{};
    for (int z = 0; z < 65; ++z) {
        const std::uint64_t r = z <= 10 ? std::uint64_t{1024} >> z : 0;
        t.r[z] = r;
        t.keep[z] = z <= 10 ? ~(2 * r - 1) & ~(std::uint64_t{1} << 63) : 0;
        t.low[z] = z < 10 ? 2 * r - 2 : 0;  // 0: the test below always fails
    }
    return t;
}

constexpr Places places = make_places();

// The leading zeros of x, 64 for 0: the instruction itself where the
// build has it (countl_zero adds a branch for 0 around it).
template <bool lzcnt>
[[gnu::always_inline]] inline std::uint64_t leading_zeros(std::uint64_t x)
{
    if constexpr (lzcnt) {
        std::uint64_t z;
        asm("lzcnt %1, %0" : "=r"(z) : "r"(x) : "cc");
        return z;
    } else {
        return static_cast<std::uint64_t>(std::countl_zero(x));
    }
}

template <bool lzcnt>
[[gnu::always_inline]] inline bool guessed_step(std::uint64_t& fs, std::uint64_t& g, std::uint64_t qhi)
{
    const std::uint64_t p = g + qhi;
    g = p & ~(std::uint64_t{1} << 63);
    const std::uint64_t z = leading_zeros<lzcnt>(p);
    std::uint64_t qr = qhi + places.r[z];
    // q + r apart from fs: the compiler would otherwise add r to xh, a
    // third operation on the chain.
    asm("" : "+r"(qr));
    const std::uint64_t y = fs + qr;
    const std::uint64_t xh = fs + qhi;
    if (leading_zeros<lzcnt>(xh) != z || ((y + 1) & places.low[z]) == 0) [[unlikely]]
        return false;
    fs = y & places.keep[z];
    return true;
}

// The step that guessed_step leaves, kept out of the loops.
template <class Source>
[[gnu::noinline]] Sum missed_step(std::uint64_t fs, const Source& q, std::size_t i)
{
    return step(Sum{fs, 0.0}, q, i);
}

// The loop, inlined into two builds: with and without LZCNT. Guessed steps
// while the sum has its integer form, the others one at a time, with the
// guess set to the sum after each.
template <bool lzcnt, class Source>
[[gnu::always_inline]] inline double add_impl(double s, Source q, std::size_t n)
{
    Sum a = enter(s);
    std::size_t i = 0;
    while (i < n) {
        if (a.fs != nofix) {
            std::uint64_t g = a.fs;
            while (i < n && guessed_step<lzcnt>(a.fs, g, q.hi(i))) ++i;
            if (i == n) break;
        }
        a = step(a, q, i);
        ++i;
    }
    return leave(a);
}

template <class Source>
[[gnu::target("lzcnt,bmi2")]] double add_lzcnt(double s, Source q, std::size_t n)
{
    return add_impl<true>(s, q, n);
}

template <class Source>
double add_plain(double s, Source q, std::size_t n)
{
    return add_impl<false>(s, q, n);
}

// W series at once in one loop: their chains of dependent steps overlap,
// where one chain alone leaves most of the core idle. Guessed steps while
// every sum has its integer form; a missed one is taken at once by
// missed_step, and a sum that leaves the integer form sends the loop to
// plain steps until all four have it again.
template <bool lzcnt, int W, class Source>
[[gnu::always_inline]] inline void add_interleaved_impl(double* s, const Source* q, std::size_t n)
{
    Sum a[W];
    for (int c = 0; c < W; ++c) a[c] = enter(s[c]);
    std::size_t i = 0;
    while (i < n) {
        bool fixed = true;
        for (int c = 0; c < W; ++c) fixed &= a[c].fs != nofix;
        if (fixed) {
            std::uint64_t fs[W], g[W];
            for (int c = 0; c < W; ++c) fs[c] = g[c] = a[c].fs;
            bool left = false;
            for (; i < n && !left; ++i) {
                for (int c = 0; c < W; ++c) {
                    if (!guessed_step<lzcnt>(fs[c], g[c], q[c].hi(i))) [[unlikely]] {
                        a[c] = missed_step(fs[c], q[c], i);
                        fs[c] = g[c] = a[c].fs;
                        left |= a[c].fs == nofix;
                    }
                }
            }
            for (int c = 0; c < W; ++c)
                if (a[c].fs != nofix) a[c].fs = fs[c];
            continue;
        }
        for (int c = 0; c < W; ++c) a[c] = step(a[c], q[c], i);
        ++i;
    }
    for (int c = 0; c < W; ++c) s[c] = leave(a[c]);
}

template <int W, class Source>
[[gnu::target("lzcnt,bmi2")]] void add_interleaved_lzcnt(double* s, const Source* q, std::size_t n)
{
    add_interleaved_impl<true, W>(s, q, n);
}

template <int W, class Source>
void add_interleaved_plain(double* s, const Source* q, std::size_t n)
{
    add_interleaved_impl<false, W>(s, q, n);
}

#define HEXLET_SUMS_TARGET target("lzcnt,bmi2,avx2,avx512f,avx512vl,avx512cd,avx512dq,avx512bw")

// The head words of steps i .. i+3 of the four series, as four vectors of
// one step each, lane c for series c.
template <class Source>
[[gnu::HEXLET_SUMS_TARGET, gnu::always_inline]] inline void load_steps(const Source* q, std::size_t i, __m256i* v)
{
    if constexpr (std::is_base_of_v<Heads, Source>) {
        // Four words of each series, transposed.
        __m256i l[nseries];
        for (int c = 0; c < nseries; ++c) l[c] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q[c].h + i));
        const __m256i t0 = _mm256_unpacklo_epi64(l[0], l[1]), t1 = _mm256_unpackhi_epi64(l[0], l[1]);
        const __m256i t2 = _mm256_unpacklo_epi64(l[2], l[3]), t3 = _mm256_unpackhi_epi64(l[2], l[3]);
        v[0] = _mm256_permute2x128_si256(t0, t2, 0x20);
        v[1] = _mm256_permute2x128_si256(t1, t3, 0x20);
        v[2] = _mm256_permute2x128_si256(t0, t2, 0x31);
        v[3] = _mm256_permute2x128_si256(t1, t3, 0x31);
    } else {
        for (std::size_t k = 0; k < 4; ++k)
            v[k] = _mm256_set_epi64x(static_cast<std::int64_t>(q[3].hi(i + k)), static_cast<std::int64_t>(q[2].hi(i + k)),
                                     static_cast<std::int64_t>(q[1].hi(i + k)), static_cast<std::int64_t>(q[0].hi(i + k)));
    }
}

// The lanes of step i that add_vector4 found bad: each takes missed_step
// from before[c], its sum before the step, and after[c] becomes its sum
// after it (the others keep the vector's). Returns whether one of them
// left the integer form; its Sum, with the value, is then in a[c].
template <class Source>
[[gnu::noinline]] bool missed_lanes(Sum* a, const Source* q, std::size_t i, unsigned bad, const std::uint64_t* before,
                                    std::uint64_t* after)
{
    bool left = false;
    for (int c = 0; c < nseries; ++c) {
        if ((bad >> c) & 1) {
            a[c] = missed_step(before[c], q[c], i);
            after[c] = a[c].fs;
            left |= a[c].fs == nofix;
        }
    }
    for (int c = 0; c < nseries; ++c)
        if (after[c] != nofix) a[c].fs = after[c];
    return left;
}

// The four series in the four lanes of one vector, guessed steps as in
// guessed_step, lane by lane the same operations: p = g + q, g = p less its
// integer bit, z = leading zeros of p, r = 1024 >> z, keep = -2048 >> z
// (arithmetic) less the integer bit, y = fs + (q + r), fs = y & keep. The
// shifts by z give what the places table holds: r = 0 for z >= 11, and the
// tie test's mask 2047 >> z = 2r - 1 for z <= 11, 0 above, so that
// (y + 1) & (2047 >> z) <= 1 is common_step's test for z <= 9 and always
// true for z >= 10, where common_step fails too. A lane whose guess or
// test fails takes missed_step; the others keep the vector's result. On
// one core this adds the four series at about a cycle a step each, where
// the scalar loop, bound by the integer units, needs four or more.
template <class Source>
[[gnu::HEXLET_SUMS_TARGET]] void add_vector4(double* s, const Source* q, std::size_t n)
{
    Sum a[nseries];
    for (int c = 0; c < nseries; ++c) a[c] = enter(s[c]);
    const __m256i c1024 = _mm256_set1_epi64x(1024), cm2048 = _mm256_set1_epi64x(-2048);
    const __m256i c2047 = _mm256_set1_epi64x(2047), one = _mm256_set1_epi64x(1);
    const __m256i m63 = _mm256_set1_epi64x(std::numeric_limits<std::int64_t>::max());
    std::size_t i = 0;
    while (i < n) {
        bool fixed = true;
        for (int c = 0; c < nseries; ++c) fixed &= a[c].fs != nofix;
        if (fixed && i + 4 <= n) {
            __m256i fs = _mm256_set_epi64x(static_cast<std::int64_t>(a[3].fs), static_cast<std::int64_t>(a[2].fs),
                                           static_cast<std::int64_t>(a[1].fs), static_cast<std::int64_t>(a[0].fs));
            __m256i g = fs;
            for (; i + 4 <= n; i += 4) {
                __m256i v[4];
                load_steps(q, i, v);
                #pragma GCC unroll 4
                for (int k = 0; k < 4; ++k) {
                    const __m256i p = _mm256_add_epi64(g, v[k]);
                    g = _mm256_and_si256(p, m63);
                    const __m256i z = _mm256_lzcnt_epi64(p);
                    __m256i qr = _mm256_add_epi64(v[k], _mm256_srlv_epi64(c1024, z));
                    // q + r apart from fs (see guessed_step).
                    asm("" : "+v"(qr));
                    const __m256i y = _mm256_add_epi64(fs, qr);
                    const __m256i xh = _mm256_add_epi64(fs, v[k]);
                    const __m256i t = _mm256_and_si256(_mm256_add_epi64(y, one), _mm256_srlv_epi64(c2047, z));
                    const __mmask8 wrong = _mm256_cmpneq_epi64_mask(_mm256_lzcnt_epi64(xh), z);
                    const __mmask8 tie = _mm256_cmple_epu64_mask(t, one);
                    // y & keep & m63, keep = -2048 >> z.
                    const __m256i next = _mm256_ternarylogic_epi64(y, _mm256_srav_epi64(cm2048, z), m63, 0x80);
                    if (!_kortestz_mask8_u8(wrong, tie)) [[unlikely]] {
                        alignas(32) std::uint64_t before[nseries], after[nseries];
                        _mm256_store_si256(reinterpret_cast<__m256i*>(before), fs);
                        _mm256_store_si256(reinterpret_cast<__m256i*>(after), next);
                        if (missed_lanes(a, q, i + k, wrong | tie, before, after)) {
                            i += k + 1;
                            goto left;
                        }
                        fs = g = _mm256_load_si256(reinterpret_cast<const __m256i*>(after));
                    } else {
                        fs = next;
                    }
                }
            }
            {
                alignas(32) std::uint64_t out[nseries];
                _mm256_store_si256(reinterpret_cast<__m256i*>(out), fs);
                for (int c = 0; c < nseries; ++c) a[c].fs = out[c];
            }
        left:
            continue;
        }
        for (int c = 0; c < nseries; ++c) a[c] = step(a[c], q[c], i);
        ++i;
    }
    for (int c = 0; c < nseries; ++c) s[c] = leave(a[c]);
}

// Both LZCNT and BMI2 (for the shifts by a register) in the fast build.
const bool use_lzcnt = cpu::features().lzcnt && cpu::features().bmi2;

}  // namespace

bool sums_in_lanes()
{
    // The leading zeros in lanes are AVX-512 CD's.
    static const bool yes = use_lzcnt && cpu::features().avx512cd && cpu::allowed_level() >= Kernel::avx512;
    return yes;
}

double add_quotients(double s, const Quotient* q, std::size_t n)
{
    return use_lzcnt ? add_lzcnt(s, Whole{q}, n) : add_plain(s, Whole{q}, n);
}

namespace {

template <class Source>
void add4(double* s, const Source* w, std::size_t n)
{
    if (sums_in_lanes())
        add_vector4(s, w, n);
    else
        use_lzcnt ? add_interleaved_lzcnt<nseries>(s, w, n) : add_interleaved_plain<nseries>(s, w, n);
}

}  // namespace

void add_quotients4(double* s, const Quotient* const* q, std::size_t n)
{
    const Whole w[nseries] = {{q[0]}, {q[1]}, {q[2]}, {q[3]}};
    add4(s, w, n);
}

double add_heads(double s, const std::uint64_t* h, std::uint32_t ak0, std::size_t n)
{
    return use_lzcnt ? add_lzcnt(s, Heads{h, ak0}, n) : add_plain(s, Heads{h, ak0}, n);
}

void add_heads4(double* s, const std::uint64_t* const* h, const std::uint32_t* ak0, std::size_t n)
{
    const Heads w[nseries] = {{h[0], ak0[0]}, {h[1], ak0[1]}, {h[2], ak0[2]}, {h[3], ak0[3]}};
    add4(s, w, n);
}

// Block sums from a guessed start (see GuessedSum). The guess g, times
// 2^63, is the sum of the head words before the block modulo 2^63: the
// sum without its roundings, which the rounded one follows within a few
// million units over a whole series (each step rounds by at most 2^10).

namespace {

constexpr std::uint64_t low63 = (std::uint64_t{1} << 63) - 1;

// Whether p, in units of 2^-63, lies within 2^32 units of a power of two
// (or below 2^32): y = p / 2^32 is 0, a power of two, or one less.
inline bool near_power(std::uint64_t p)
{
    const std::uint64_t y = p >> 32;
    return ((y & (y - 1)) == 0) | ((y & (y + 1)) == 0);
}

[[gnu::HEXLET_SUMS_TARGET]] std::uint64_t head_total_avx512(const std::uint64_t* h, std::size_t n)
{
    __m512i t0 = _mm512_setzero_si512(), t1 = _mm512_setzero_si512();
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        t0 = _mm512_add_epi64(t0, _mm512_loadu_si512(h + i));
        t1 = _mm512_add_epi64(t1, _mm512_loadu_si512(h + i + 8));
    }
    alignas(64) std::uint64_t lanes[8];
    _mm512_store_si512(lanes, _mm512_add_epi64(t0, t1));
    std::uint64_t t = 0;
    for (const std::uint64_t l : lanes) t += l;
    for (; i < n; ++i) t += h[i];
    return t;
}

// near_binades with each series' words cut in two halves of l words, the
// second from the first's sum on: the eight runs in the lanes of one
// vector, series c in lanes c and c + 4. The words past 2l follow alone.
[[gnu::HEXLET_SUMS_TARGET]] unsigned near_binades_avx512(const std::uint64_t* g0, const std::uint64_t* const* h,
                                                         std::size_t n)
{
    const std::size_t l = n / 8 * 4;
    const Heads first[nseries] = {{h[0], 0}, {h[1], 0}, {h[2], 0}, {h[3], 0}};
    const Heads second[nseries] = {{h[0] + l, 0}, {h[1] + l, 0}, {h[2] + l, 0}, {h[3] + l, 0}};
    alignas(64) std::uint64_t gs[2 * nseries];
    for (int c = 0; c < nseries; ++c) {
        gs[c] = g0[c];
        gs[c + nseries] = (g0[c] + head_total_avx512(h[c], l)) & low63;
    }
    __m512i g = _mm512_load_si512(gs);
    const __m512i m63 = _mm512_set1_epi64(static_cast<std::int64_t>(low63)), one = _mm512_set1_epi64(1);
    __m512i least = _mm512_set1_epi64(-1);
    for (std::size_t i = 0; i < l; i += 4) {
        __m256i u[4], w[4];
        load_steps(first, i, u);
        load_steps(second, i, w);
        #pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            const __m512i p = _mm512_add_epi64(g, _mm512_inserti64x4(_mm512_castsi256_si512(u[k]), w[k], 1));
            g = _mm512_and_si512(p, m63);
            // y & (y - 1) or y & (y + 1) is 0 in a lane near a binade's end.
            const __m512i y = _mm512_srli_epi64(p, 32);
            least = _mm512_min_epu64(least, _mm512_and_si512(y, _mm512_sub_epi64(y, one)));
            least = _mm512_min_epu64(least, _mm512_and_si512(y, _mm512_add_epi64(y, one)));
        }
    }
    _mm512_store_si512(gs, g);
    const __mmask8 near = _mm512_testn_epi64_mask(least, least);
    unsigned out = (near | (near >> nseries)) & 0xf;
    for (int c = 0; c < nseries; ++c)
        for (std::size_t j = 2 * l; j < n; ++j) {
            const std::uint64_t p = gs[c + nseries] + h[c][j];
            gs[c + nseries] = p & low63;
            out |= static_cast<unsigned>(near_power(p)) << c;
        }
    return out;
}

}  // namespace

std::uint64_t head_total(const std::uint64_t* h, std::size_t n)
{
    if (sums_in_lanes()) return head_total_avx512(h, n) & low63;
    std::uint64_t t = 0;
    for (std::size_t i = 0; i < n; ++i) t += h[i];
    return t & low63;
}

unsigned near_binades(const std::uint64_t* g, const std::uint64_t* const* h, std::size_t n)
{
    if (sums_in_lanes()) return near_binades_avx512(g, h, n);
    unsigned near = 0;
    for (int c = 0; c < nseries; ++c) {
        std::uint64_t gc = g[c];
        bool nc = false;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t p = gc + h[c][i];
            gc = p & low63;
            nc |= near_power(p);
        }
        near |= static_cast<unsigned>(nc) << c;
    }
    return near;
}

void guess_sums4(const std::uint64_t* g, const std::uint64_t* const* h, const std::uint32_t* ak0, std::size_t n,
                 GuessedSum* out)
{
    constexpr std::size_t early = GuessedSum::early;
    const std::size_t first = std::min(early, n);
    const unsigned near = near_binades(g, h, n);
    double s[nseries];
    for (int c = 0; c < nseries; ++c) {
        GuessedSum& o = out[c];
        o.near = (near >> c) & 1;
        o.ties = 0;
        o.more_ties = false;
        std::copy(h[c], h[c] + first, o.h);
        // Rounded down to a multiple of 2^-52, a double in [0, 1).
        s[c] = static_cast<double>(g[c] & ~std::uint64_t{2047}) * 0x1p-63;
        o.s[0] = s[c];
    }
    // The first steps one at a time, for their sums, then the others.
    for (std::size_t i = 0; i < n;) {
        const std::size_t m = i < first ? 1 : n - i;
        NotedHeads w[nseries];
        for (int c = 0; c < nseries; ++c) {
            const auto j = static_cast<std::uint32_t>(i);
            w[c] = NotedHeads{{h[c] + i, ak0[c] + 8 * j}, &out[c], j};
        }
        add4(s, w, m);
        i += m;
        if (i <= first)
            for (int c = 0; c < nseries; ++c) out[c].s[i] = s[c];
    }
    for (int c = 0; c < nseries; ++c) out[c].end = s[c];
}

namespace {

// The difference d of the true sum to the guessed one before step i, a
// multiple of 2^-52, as it is after the block's remaining steps: moved by
// 2^-52 at the first tie from step i on where it is an odd multiple (see
// GuessedSum). False where that tie is not known.
bool after_ties(std::int64_t& d, const GuessedSum& gs, std::size_t i)
{
    if ((d & 2048) == 0) return true;
    for (int t = 0; t < gs.ties; ++t) {
        if (gs.tie_at[t] < i) continue;
        if (gs.tie_up[t] == 0) return false;
        d += gs.tie_up[t] > 0 ? -2048 : 2048;
        return true;
    }
    return !gs.more_ties;
}

}  // namespace

bool fix_sum(double& s, const GuessedSum& gs, std::uint32_t ak0, std::size_t n)
{
    const std::size_t first = std::min<std::size_t>(GuessedSum::early, n);
    for (std::size_t i = 0;; ++i) {
        if (i == n) return true;  // s has taken every step
        const Sum now = enter(s), p = enter(gs.s[i]);
        if (!gs.near && now.fs != nofix && p.fs != nofix && ((now.fs - p.fs) & 2047) == 0) {
            auto d = static_cast<std::int64_t>(now.fs - p.fs);
            if (d > -(std::int64_t{1} << 31) && d < std::int64_t{1} << 31 && after_ties(d, gs, i)) {
                const Sum e = enter(gs.end);
                if (e.fs == nofix) {
                    // The true sum is a double, and so the sum of these two.
                    s = gs.end + static_cast<double>(d) * 0x1p-63;
                    return true;
                }
                const std::uint64_t f = e.fs + static_cast<std::uint64_t>(d);
                if (f <= low63) {
                    s = static_cast<double>(f) * 0x1p-63;
                    return true;
                }
            }
        }
        if (i == first) return false;
        s = add_heads(s, &gs.h[i], ak0 + 8 * static_cast<std::uint32_t>(i), 1);
    }
}

}  // namespace hexlet
