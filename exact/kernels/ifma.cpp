// The ifma kernel for moduli below 2^61 (see ifma.hpp for its arithmetic).
#include "exact/kernels/ifma.hpp"

#include "exact/modpow.hpp"

namespace hexlet::exact::kernels {

namespace {

using namespace ifma52;

// One ladder step for n < 2^61 (R = 2^104) on the residue held whole in one
// 64-bit lane, y < 4n < 2^63: its limbs are x0 = y mod 2^52, which the
// multiply-adds take from y itself (they ignore the bits above 52), and
// x1 = y >> 52 < 2^11. With d = 2 x1 < 2^12 the square's limbs are
//   t0 = lo(x0 x0),  t1 = hi(x0 x0) + lo(x0 d),  t2 = hi(x0 d) + lo(x1 x1)
// (x0 d < 2^64 and x1^2 < 2^22, whose high halves are 0), t0 < 2^52 and
// t1 < 2^53.
//
// The reduction subtracts m n, m = m0 + 2^52 m1 < R, with m0 = t0 / n and
// m1 = t1' / n modulo 2^52 (ni = 1/n modulo 2^52), where t1' is the whole
// limb above t0 once m0 n is out. Subtracting needs no carries out of the
// limbs it clears:
//
// - lo(m0 n0) = t0 (both below 2^52 and congruent), so t0 - m0 n leaves
//   0 in the low limb with no borrow, and in the next
//     t1' = t1 - (m0 n1 + hi(m0 n0)),  -2^61 - 2^52 < t1' < 2^53,
//   a signed 64-bit value held exactly (n1 = n >> 52 < 2^9, so m0 n1 <
//   2^61 is whole in a 64-bit vpmullq product: m0 and m1 are below 2^52,
//   computed from 0, not from garbage above a limb).
// - lo(m1 n0) is t1' modulo 2^52 (the multiply-add takes the low 52 bits
//   of t1' as it is, in two's complement, which is t1' modulo 2^52), so
//   t1' - lo(m1 n0) = 2^52 floor(t1' / 2^52): the carry is t1' shifted
//   right arithmetically, c1 = t1' >> 52, from -2^9 - 1 to 1.
// - So x^2 - m n = R (t2 + c1 - (m1 n1 + hi(m1 n0))), and with n added to
//   t2 (its accumulator starts at n instead of 0)
//     y' = n + t2 + c1 - (m1 n1 + hi(m1 n0)) = (x^2 - m n) / R + n.
//   As 0 <= m < R, y' > 0, and y' <= x^2 / R + n < (1 + 2^-39) n, as x^2 / R
//   < 16n^2 / 2^104 < 2^-39 n for n < 2^61. y' is computed modulo 2^64
//   (the multiply-adds add modulo 2^64 too) and lies in (0, 2^62): it is
//   exact. Doubled where the exponent bit is set, y' < 4n < 2^63 again.
//
// The square's parts of t1 and t2 come first, so that after m0 and after
// m1 only the products of m wait (a vpmullq, the multiply-add of the high
// half onto it and a subtraction).
//
// Vector operations per step and vector: 9 multiply-adds and 2 vpmullq,
// which share the two multiply pipes (5.5 cycles); x1, d, two
// subtractions, the carry's shift and its addition, and the doubling
// (nothing, a shift, or a test and a masked shift where the lanes' bits
// differ): 6 to 8 others, which the other two pipes take; 4 accumulators
// set to 0 and one loaded with n. In a loop of these steps alone, on a
// quiet core here, 5.9 cycles a step and vector. The step this replaces
// added m n (m = -t / n): the carries out of the cleared limbs, min(t0, 1)
// and (t1 + 2^52 - 1) >> 52, and the products of m added one by one took
// 3 operations more, one of them (the minimum) on a multiply pipe: 6.5
// cycles in the same loop. Here the 8 residues stay in registers and the
// moduli's 32 constant vectors are mostly read from memory by the
// multiply-adds.
//
// Base 3 (powers of 3, n prime to 3): y' < (1 + 2^-39) n, so the tripled
// y' + 2y' where the bit is set is below (3 + 2^-37) n < 4n < 2^63 again:
// the same input bound, the same modulus limit, no conditional
// subtraction. The tripling costs a shift and an addition (masked where
// the lanes' bits differ) where the doubling costs a shift.
template <Doubling doubling, int Base = 2>
HEXLET_IFMA void step61(__m512i& y, __m512i n0, __m512i n1, __m512i ni, __m512i n, __mmask8 twice = 0)
{
    const __m512i z = _mm512_setzero_si512();
    const __m512i x1 = _mm512_srli_epi64(y, 52);
    const __m512i d = _mm512_add_epi64(x1, x1);
    const __m512i t0 = _mm512_madd52lo_epu64(z, y, y);
    const __m512i m0 = _mm512_madd52lo_epu64(z, t0, ni);
    __m512i t1 = _mm512_madd52lo_epu64(_mm512_madd52hi_epu64(z, y, y), y, d);
    __m512i t2 = _mm512_madd52lo_epu64(_mm512_madd52hi_epu64(n, y, d), x1, x1);
    t1 = _mm512_sub_epi64(t1, _mm512_madd52hi_epu64(_mm512_mullo_epi64(m0, n1), m0, n0));
    const __m512i m1 = _mm512_madd52lo_epu64(z, t1, ni);
    t2 = _mm512_add_epi64(t2, _mm512_srai_epi64(t1, 52));
    t2 = _mm512_sub_epi64(t2, _mm512_madd52hi_epu64(_mm512_mullo_epi64(m1, n1), m1, n0));
    if constexpr (doubling == Doubling::none)
        y = t2;
    else if constexpr (Base == 3 && doubling == Doubling::masked)
        y = _mm512_mask_add_epi64(t2, twice, t2, _mm512_slli_epi64(t2, 1));
    else if constexpr (Base == 3)
        y = _mm512_add_epi64(t2, _mm512_slli_epi64(t2, 1));
    else if constexpr (doubling == Doubling::masked)
        y = _mm512_mask_slli_epi64(t2, twice, t2, 1);
    else
        y = _mm512_slli_epi64(t2, 1);
}

// y / R mod n for y < 4n < 2^63 (R = 2^104), in [1, n]: the step's
// reduction on y itself in place of a square. Its limbs are t0 = y mod
// 2^52 and y >> 52 < 2^11; with m0 = t0 / n and m1 = t1 / n modulo 2^52,
//   t1 = (y >> 52) - (m0 n1 + hi(m0 n0)), from -2^61 - 2^52 to 2^11,
//   y' = n + (t1 >> 52) - (m1 n1 + hi(m1 n0)) = (y - m n) / R + n,
// in (0, y / R + n] and so at most n; y' = n would make y a multiple of
// n, which no power of 3 is.
HEXLET_IFMA __m512i out_of_form(__m512i y, __m512i n0, __m512i n1, __m512i ni, __m512i n)
{
    const __m512i z = _mm512_setzero_si512();
    const __m512i t0 = _mm512_and_si512(y, _mm512_set1_epi64(limb));
    const __m512i m0 = _mm512_madd52lo_epu64(z, t0, ni);
    const __m512i t1 = _mm512_sub_epi64(_mm512_srli_epi64(y, 52),
                                        _mm512_madd52hi_epu64(_mm512_mullo_epi64(m0, n1), m0, n0));
    const __m512i m1 = _mm512_madd52lo_epu64(z, t1, ni);
    const __m512i t2 = _mm512_add_epi64(n, _mm512_srai_epi64(t1, 52));
    return _mm512_sub_epi64(t2, _mm512_madd52hi_epu64(_mm512_mullo_epi64(m1, n1), m1, n0));
}

// y * 2^52 mod n for y < n < 2^61, with rn = 1/n rounded: below n, or
// (Reduced false) a value congruent to it below 4n, which is all the
// steps need of their start.
template <bool Reduced = true>
HEXLET_IFMA __m512i times_2_52(__m512i y, __m512i n, __m512d rn)
{
    // z = y 2^52 / n < 2^52 through four roundings (y and n to doubles, the
    // quotient 1/n, the product), each within u = 2^-53: z lies within
    // (1 + u)^4 / (1 - u) - 1 < 5u of the true quotient t, less than
    // 5 * 2^-53 * 2^52 = 2.5, so q, its truncation, is floor(t) give or
    // take 3. (The three corrections each way cost a few operations a
    // group; with two, an error just above 2, which the bound does not
    // rule out, would leave the start negative.)
    const __m512d z = _mm512_mul_pd(_mm512_mul_pd(_mm512_cvtepu64_pd(y), rn), _mm512_set1_pd(0x1p52));
    const __m512i q = _mm512_cvttpd_epu64(z);
    // The remainder, in (-3n, 4n), is exact modulo 2^64 (below 2^63 in
    // size, as 4n < 2^63).
    __m512i x = _mm512_sub_epi64(_mm512_slli_epi64(y, 52), _mm512_mullo_epi64(q, n));
    const __m512i zero = _mm512_setzero_si512();
    for (int i = 0; i < 3; ++i) x = _mm512_mask_add_epi64(x, _mm512_cmplt_epi64_mask(x, zero), x, n);
    if constexpr (Reduced)
        for (int i = 0; i < 3; ++i) x = _mm512_mask_sub_epi64(x, _mm512_cmpge_epi64_mask(x, n), x, n);
    return x;
}

// 2^(j + 52) mod n, below n, for 2^j <= n < 2^61 (j whole in each lane),
// with rn = 1/n' rounded, n' = n rounded to a double. With u = 2^-53,
// rn n lies within 2u / (1 - u) of 1. The quotient's estimate
// z = rn 2^(j + 52) takes no rounding of its own (a power of two scales rn
// exactly), so for the true t = 2^(j + 52) / n, |z - t| <= 2u t / (1 - u):
// - for t <= 2^52 - 1 that is below (1 - 2^-52) / (1 - 2^-53) < 1;
// - for 2^52 - 1 < t < 2^52 (n just above 2^j), n' >= 2^j and so
//   rn <= 2^-j and z <= 2^52 = floor(t) + 1, while
//   z >= t (1 - 2u (1 + 2u)) > 2^52 - 2 = floor(t) - 1;
// - t = 2^52 only for n = 1, where rn = 1 and z = t.
// So the truncation of z is floor(t) give or take 1, and the remainder,
// in [-n, 2n), takes one correction each way. 2^(j + 52) modulo 2^64 is
// the shift, which is 0 from 64 bits on; the product is exact modulo 2^64.
HEXLET_IFMA __m512i power_times_2_52(__m512i j, __m512i n, __m512d rn)
{
    const __m512i k = _mm512_add_epi64(j, _mm512_set1_epi64(52));
    const __m512i q = _mm512_cvttpd_epu64(_mm512_scalef_pd(rn, _mm512_cvtepi64_pd(k)));
    __m512i x = _mm512_sub_epi64(_mm512_sllv_epi64(_mm512_set1_epi64(1), k), _mm512_mullo_epi64(q, n));
    x = _mm512_mask_add_epi64(x, _mm512_cmplt_epi64_mask(x, _mm512_setzero_si512()), x, n);
    return _mm512_mask_sub_epi64(x, _mm512_cmpge_epi64_mask(x, n), x, n);
}

// A group of powers of 2 or, for Base 3, of 3. Base 2 runs the ladder on
// e - 104 from 2^(g + 104) (ifma.hpp) and needs no conversion at the end;
// 3^e has no such shortcut (R is not a power of 3), so base 3 runs the
// whole of e on Montgomery forms, from 3^g R mod n (3^g < n, taken from a
// table, then twice times 2^52), and takes the result out of the form.
template <int Base>
__attribute__((target("avx2,fma,avx512f,avx512dq,avx512vl,avx512bw,avx512ifma"))) u64 ifma_group(const u64* e,
                                                                                               const u64* n,
                                                                                               const u64* inv,
                                                                                               u64* r)
{
    __m512i ev[vectors], n0[vectors], n1[vectors], ni[vectors];
    __m512i y[vectors];
    const __m512i off = _mm512_set1_epi64(Base == 2 ? offset : 0), mask = _mm512_set1_epi64(limb);
    __m512i eor = _mm512_setzero_si512(), eand = _mm512_set1_epi64(-1), nand = eand, nmin = eand;
    for (int v = 0; v < vectors; ++v) {
        ev[v] = _mm512_sub_epi64(_mm512_loadu_si512(e + 8 * v), off);
        const __m512i nv = _mm512_loadu_si512(n + 8 * v);
        eor = _mm512_or_si512(eor, ev[v]);
        eand = _mm512_and_si512(eand, ev[v]);
        if constexpr (Base == 2)
            nand = _mm512_and_si512(nand, nv);
        else
            nmin = _mm512_min_epu64(nmin, nv);
        n0[v] = _mm512_and_si512(nv, mask);
        n1[v] = _mm512_srli_epi64(nv, 52);
        ni[v] = _mm512_and_si512(_mm512_loadu_si512(inv + 8 * v), mask);
    }
    const u64 all = static_cast<u64>(_mm512_reduce_and_epi64(eand));
    const u64 any = static_cast<u64>(_mm512_reduce_or_epi64(eor));
    // An exponent below 104 wraps e - 104 past 2^63, and so does one of
    // 2^63 + 104 or more (which no position gives): both take the scalar
    // kernel, without a scan for the least exponent.
    if (Base == 2 && (any >> 63) != 0) return scalar(e, n, inv, r, width);
    const int s = Base == 2 ? start_shift(any, static_cast<u64>(_mm512_reduce_and_epi64(nand)))
                            : start_shift_below(any, floor_log3(static_cast<u64>(_mm512_reduce_min_epu64(nmin))));
    for (int v = 0; v < vectors; ++v) {
        const __m512i nv = _mm512_loadu_si512(n + 8 * v);
        const __m512d rn = _mm512_div_pd(_mm512_set1_pd(1.0), _mm512_cvtepu64_pd(nv));
        const __m512i j = _mm512_srli_epi64(ev[v], s);
        const __m512i g = Base == 2 ? power_times_2_52(j, nv, rn)
                                    : times_2_52(_mm512_i64gather_epi64(
                                                     j, reinterpret_cast<const long long*>(powers_of_3.data()), 8),
                                                 nv, rn);
        y[v] = times_2_52<false>(g, nv, rn);
    }
    const u64 differ = all ^ any;
    // The moduli whole (the steps' accumulators) are read from memory.
    for (int b = s - 1; b >= 0; --b) {
        if ((differ >> b) & 1) {
            const __m512i bit = _mm512_set1_epi64(static_cast<long long>(u64(1) << b));
            for (int v = 0; v < vectors; ++v)
                step61<Doubling::masked, Base>(y[v], n0[v], n1[v], ni[v], _mm512_loadu_si512(n + 8 * v),
                                               _mm512_test_epi64_mask(ev[v], bit));
        } else if ((all >> b) & 1) {
            for (int v = 0; v < vectors; ++v)
                step61<Doubling::all, Base>(y[v], n0[v], n1[v], ni[v], _mm512_loadu_si512(n + 8 * v));
        } else {
            for (int v = 0; v < vectors; ++v)
                step61<Doubling::none, Base>(y[v], n0[v], n1[v], ni[v], _mm512_loadu_si512(n + 8 * v));
        }
    }
    for (int v = 0; v < vectors; ++v) {
        const __m512i nv = _mm512_loadu_si512(n + 8 * v);
        __m512i x = y[v];
        if constexpr (Base == 2) {  // below 4n
            const __m512i n2 = _mm512_add_epi64(nv, nv);
            x = _mm512_mask_sub_epi64(x, _mm512_cmpge_epu64_mask(x, n2), x, n2);
        } else {  // at most n
            x = out_of_form(x, n0[v], n1[v], ni[v], nv);
        }
        x = _mm512_mask_sub_epi64(x, _mm512_cmpge_epu64_mask(x, nv), x, nv);
        _mm512_storeu_si512(r + 8 * v, x);
    }
    return static_cast<u64>(s) * width;
}

}  // namespace

u64 ifma(const u64* e, const u64* n, const u64* inv, u64* r, std::size_t count)
{
    return by_groups<width>(e, n, inv, r, count, ifma_group<2>);
}

u64 ifma3(const u64* e, const u64* n, const u64* inv, u64* r, std::size_t count)
{
    return by_groups<width>(e, n, inv, r, count, ifma_group<3>);
}

}  // namespace hexlet::exact::kernels
