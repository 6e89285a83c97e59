// The ifma kernels for wide moduli, on two and three 52-bit limbs (see
// ifma.hpp for the arithmetic they share with the 64-bit one).
#include <algorithm>

#include "exact/kernels/ifma.hpp"
#include "exact/modpow.hpp"
#include "exact/modpow128.hpp"

#define HEXLET_IFMA_LAMBDA __attribute__((target(HEXLET_IFMA_TARGET), always_inline))

namespace hexlet::exact::kernels {

namespace {

using namespace ifma52;

// A limb of a step's result times 2 or 3, where `twice` says (masked), in
// every lane or in none.
template <Doubling doubling, int Base>
HEXLET_IFMA void times(__m512i& t, __mmask8 twice)
{
    if constexpr (doubling == Doubling::none)
        return;
    else if constexpr (Base == 3 && doubling == Doubling::masked)
        t = _mm512_mask_add_epi64(t, twice, t, _mm512_slli_epi64(t, 1));
    else if constexpr (Base == 3)
        t = _mm512_add_epi64(t, _mm512_slli_epi64(t, 1));
    else if constexpr (doubling == Doubling::masked)
        t = _mm512_mask_slli_epi64(t, twice, t, 1);
    else
        t = _mm512_slli_epi64(t, 1);
}

// ---- two limbs ----
//
// For 2^52 <= n < 2^100 (R = 2^104): x = x0 + 2^52 x1 < 4n < 2^102, where
// the register of x0 holds x0 in its low 52 bits and may hold more above
// (ignored by the multiply-adds, counted in x1), and x1 < 2^50, so that
// d = 2 x1 < 2^51 is still a 52-bit input. The square's limbs and the two
// reduction rounds (m0 = t0 n', m1 = t1 n' modulo 2^52):
//   t0 = lo(x0 x0), cleared with the carry c0 = min(t0, 1) (ifma.hpp)
//   t1 = c0 + hi(x0 x0) + lo(x0 d) + hi(m0 n0) + lo(m0 n1) < 1 + 4 2^52,
//        cleared with the carry c1 = (t1 + 2^52 - 1) >> 52 <= 4
//   t2 = c1 + hi(x0 d) + lo(x1 x1) + hi(m0 n1) + hi(m1 n0) + lo(m1 n1) < 2^55
//   t3 = hi(x1 x1) + hi(m1 n1) < 2^49   (x1^2 < 2^100, m1 n1 < 2^100)
// and t2 + 2^52 t3 = (x^2 + m n) / R < x^2 / R + n < 2n (16n < R). That is
// the next x as it stands: x0 = t2, x1 = t3 + (t2 >> 52); doubled,
// x0 = 2 t2 < 2^56 and x1 = 2 t3 + (2 t2 >> 52), below 4n.
//
// m0 and m1 enter only multiply-adds, which read their low 52 bits: each
// is the low word of one 64-bit vpmullq, t0 n' and t1 n' (whose low 52
// bits are those of m0 and m1, as t1 and its low 52 bits agree modulo
// 2^52), off the multiply-adds' count (see below). The square's parts of t1 and t2 come first; the products of
// m0 and m1 go to accumulators of their own (c0, c1, the square's part) and
// are added after, so that no chain waits for more than one multiply-add of
// m: from x to the next x, t0, m0, one multiply-add and an addition (t1),
// the carry, m1, one multiply-add and an addition (t2), the doubling and
// the split.
//
// Per step and vector: 12 multiply-adds and 2 vpmullq; d, c0, c1 (two),
// three additions, the split's shift and the doubling (none, two shifts, or
// a test and two masked shifts): 8 to 11 others; 4 accumulators set to 0.
// In the compiled loops about 4 register copies and 2 reloads a vector.
// Measured against the step before (14 multiply-adds, m0 and m1 among
// them, each product of m chained onto the square's, 6 zeroed accumulators
// and about 7 copies a vector): 1.03 to 1.06 times the squarings a second,
// at 2^80 and 2^99, powers of 2 and of 3. That is still about 1.5 times
// what 12 independent multiply-adds cost here; vpmullq beside them
// mostly overlap (16 multiply-adds 3.1 ns, with 8 vpmullq 3.4 ns).
//
// Base 3 triples where base 2 doubles: 3 t2 < 2^57 and 3 t3 < 2^51 as they
// are held, and the value 3 (t2 + 2^52 t3) < 3 (16n^2 / R + n) is below 4n
// when 48n <= R: for moduli below 2^98 (R / 48 is 2^98.4). From 2^98 on the
// three-limb kernel takes powers of 3.
template <Doubling doubling, int Base = 2>
HEXLET_IFMA void step2(__m512i& x0, __m512i& x1, __m512i n0, __m512i n1, __m512i np, __mmask8 twice)
{
    const __m512i z = _mm512_setzero_si512();
    const __m512i d = _mm512_add_epi64(x1, x1);
    const __m512i t0 = _mm512_madd52lo_epu64(z, x0, x0);
    const __m512i c0 = carry_of_limb(t0);
    const __m512i m0 = _mm512_mullo_epi64(t0, np);  // t0 n' in its low 52 bits
    // The square's parts of t1 and t2 first, then those of m0 and m1 on
    // accumulators of their own (c0, c1), added after: no chain waits for
    // more than one multiply-add of m.
    const __m512i s1 = _mm512_madd52lo_epu64(_mm512_madd52hi_epu64(z, x0, x0), x0, d);
    __m512i t2 = _mm512_madd52lo_epu64(_mm512_madd52hi_epu64(z, x0, d), x1, x1);
    const __m512i t1 = _mm512_add_epi64(_mm512_madd52hi_epu64(s1, m0, n0), _mm512_madd52lo_epu64(c0, m0, n1));
    t2 = _mm512_madd52hi_epu64(t2, m0, n1);
    const __m512i c1 = carry_of(t1);
    const __m512i m1 = _mm512_mullo_epi64(t1, np);  // as m0
    t2 = _mm512_add_epi64(_mm512_madd52lo_epu64(t2, m1, n1), _mm512_madd52hi_epu64(c1, m1, n0));
    __m512i t3 = _mm512_madd52hi_epu64(_mm512_madd52hi_epu64(z, x1, x1), m1, n1);
    times<doubling, Base>(t2, twice);
    times<doubling, Base>(t3, twice);
    x0 = t2;
    x1 = _mm512_add_epi64(t3, _mm512_srli_epi64(t2, 52));
}

// x / R mod n for x = x0 + 2^52 x1 < 4n (x0 held as the steps leave it),
// below x / R + n < n + 1: the step's two rounds on x in place of a square.
// The true limbs are l0 = x0 mod 2^52 and x1 < 2^48 (n < 2^98), so
//   t1 = c0 + x1 + hi(m0 n0) + lo(m0 n1) < 1 + 2^48 + 2^53,
//   t2 + 2^52 t3 with t2 = c1 + hi(m0 n1) + hi(m1 n0) + lo(m1 n1) and
//   t3 = hi(m1 n1) is (x + m n) / R.
HEXLET_IFMA void out_of_form2(__m512i& x0, __m512i& x1, __m512i n0, __m512i n1, __m512i np)
{
    const __m512i z = _mm512_setzero_si512();
    const __m512i l0 = _mm512_and_si512(x0, _mm512_set1_epi64(limb));
    const __m512i m0 = _mm512_madd52lo_epu64(z, l0, np);
    __m512i t1 = _mm512_add_epi64(x1, carry_of_limb(l0));
    t1 = _mm512_madd52lo_epu64(_mm512_madd52hi_epu64(t1, m0, n0), m0, n1);
    const __m512i m1 = _mm512_madd52lo_epu64(z, t1, np);
    __m512i t2 = _mm512_madd52hi_epu64(carry_of(t1), m0, n1);
    t2 = _mm512_madd52lo_epu64(_mm512_madd52hi_epu64(t2, m1, n0), m1, n1);
    const __m512i t3 = _mm512_madd52hi_epu64(z, m1, n1);
    x0 = t2;
    x1 = _mm512_add_epi64(t3, _mm512_srli_epi64(t2, 52));
}

// The start 2^(g + 104) mod n for 2^(g + 52) < n, as x0 + 2^52 x1 in
// [0, 2n). The quotient q of 2^(g + 104) by n is below 2^52; from doubles
// (n rounded once, 2^104 / n once more, times 2^g exactly) it is within 1
// of the true one, and capped below 2^52 to stay a 52-bit input. The
// remainder 2^(g + 104) - q n is then in [-n, 2n), exact in limbs.
//
// For Base 3, p = 3^g R mod n for 3^g 2^52 < n (so 3^g < 2^46, exact as a
// double, and n < 2^98): the product by 3^g is a third rounding, the
// quotient within 1.5 of the real one and q from floor - 2 to floor + 1,
// the remainder in [-n, 3n), below 2^100 in size; in [0, 3n) once
// corrected, below 4n as a step needs.
template <int Base>
HEXLET_IFMA void wide_start(__m512i g, __m512i p, __m512i n0, __m512i n1, __m512i& x0, __m512i& x1)
{
    const __m512i z = _mm512_setzero_si512(), mask = _mm512_set1_epi64(limb);
    const __m512d nd = _mm512_fmadd_pd(_mm512_cvtepu64_pd(n1), _mm512_set1_pd(0x1p52), _mm512_cvtepu64_pd(n0));
    const __m512d w = _mm512_div_pd(_mm512_set1_pd(0x1p104), nd);
    const __m512d pg = Base == 2 ? _mm512_castsi512_pd(_mm512_slli_epi64(_mm512_add_epi64(g, _mm512_set1_epi64(1023)), 52))
                                 : _mm512_cvtepu64_pd(p);
    const __m512i q = _mm512_min_epu64(_mm512_cvttpd_epu64(_mm512_mul_pd(w, pg)), mask);
    const __m512i p0 = _mm512_madd52lo_epu64(z, q, n0);
    const __m512i p1 = _mm512_madd52lo_epu64(_mm512_madd52hi_epu64(z, q, n0), q, n1);
    const __m512i p2 = _mm512_madd52hi_epu64(z, q, n1);
    // The limbs of 2^(g + 104) less those of q n, carried with signs.
    __m512i r0 = _mm512_sub_epi64(z, p0);
    __m512i r1 = _mm512_add_epi64(_mm512_sub_epi64(z, p1), _mm512_srai_epi64(r0, 52));
    r0 = _mm512_and_si512(r0, mask);
    const __m512i r2 = _mm512_add_epi64(_mm512_sub_epi64(p, p2), _mm512_srai_epi64(r1, 52));
    r1 = _mm512_and_si512(r1, mask);
    // |remainder| < 2^102: r2 is 0 or -1, and x1 = r1 + 2^52 r2 its high part.
    x1 = _mm512_add_epi64(r1, _mm512_slli_epi64(r2, 52));
    const __mmask8 negative = _mm512_cmplt_epi64_mask(x1, z);
    r0 = _mm512_mask_add_epi64(r0, negative, r0, n0);
    x1 = _mm512_mask_add_epi64(x1, negative, x1, n1);
    x0 = _mm512_and_si512(r0, mask);
    x1 = _mm512_add_epi64(x1, _mm512_srli_epi64(r0, 52));
}

// ---- ifma for the widest moduli: three limbs ----
//
// For 2^72 <= n < 2^124: x = x0 + 2^52 x1 + 2^104 x2 < 4n < 2^126, so
// x2 < 2^22 and d = 2 x2 < 2^23. R = 2^156 > 16n, so a step takes x < 4n to
// below 2n, and doubled below 4n, as in the two-limb kernels. The square's
// limbs (x0 x1 counted twice, x2^2 < 2^44 with no high part):
//   c0 = lo(x0 x0), c1 = hi(x0 x0) + 2 lo(x0 x1),
//   c2 = 2 hi(x0 x1) + lo(x1 x1) + lo(x0 d), c3 = hi(x1 x1) + hi(x0 d) + lo(x1 d),
//   c4 = hi(x1 d) + lo(x2 x2);
// three rounds of reduction each clear a limb (m0, m1, m2 from c0, c1, c2
// as they stand when their round comes) and carry ceil(limb / 2^52) into
// the next (ifma.hpp). Every accumulated limb is a sum of at most 8 terms
// below 2^52 and a carry of at most 8 (c1's) or 32 (c2's): below 2^55, and
// c3 + 2^52 c4 + 2^104 c5 = (x^2 + m n) / R < 2n.
constexpr int offset3 = 156;  // log2 R

// One reduction round: clears limb a with m = a n' and carries into b, c, d
// (the carry as in ifma.hpp: min(a, 1) for the first round's a < 2^52).
template <bool first>
HEXLET_IFMA void clear_limb(__m512i a, __m512i& b, __m512i& c, __m512i& d, __m512i n0, __m512i n1, __m512i n2,
                            __m512i np)
{
    const __m512i m = _mm512_madd52lo_epu64(_mm512_setzero_si512(), a, np);
    b = _mm512_add_epi64(b, first ? carry_of_limb(a) : carry_of(a));
    b = _mm512_madd52hi_epu64(b, m, n0);
    b = _mm512_madd52lo_epu64(b, m, n1);
    c = _mm512_madd52hi_epu64(c, m, n1);
    c = _mm512_madd52lo_epu64(c, m, n2);
    d = _mm512_madd52hi_epu64(d, m, n2);
}

// The limbs x0 and x1 are held as x0 is in two limbs: their low 52 bits in
// a register that may hold more above (c3 < 2^56 doubled, and
// c4 + (c3 >> 52) < 2^57), counted in the next limb; x2 = c5 + (x1 >> 52)
// is the whole top limb, below 2^22. Against the step before: 29
// multiply-adds instead of 32, and x0 and x1 not masked.
//
// Base 3 triples c3, c4 and c5 (3 c3 < 2^57, 3 c4 + (3 c3 >> 52) < 2^58),
// and the value, below 3 (16n^2 / R + n) < 4n for every n < 2^124.
template <Doubling doubling, int Base = 2>
HEXLET_IFMA void step3(__m512i& x0, __m512i& x1, __m512i& x2, __m512i n0, __m512i n1, __m512i n2, __m512i np,
                       __mmask8 twice)
{
    const __m512i z = _mm512_setzero_si512();
    const __m512i d = _mm512_add_epi64(x2, x2);
    const __m512i c0 = _mm512_madd52lo_epu64(z, x0, x0);
    const __m512i l01 = _mm512_madd52lo_epu64(z, x0, x1), h01 = _mm512_madd52hi_epu64(z, x0, x1);
    __m512i c1 = _mm512_madd52hi_epu64(_mm512_add_epi64(l01, l01), x0, x0);
    __m512i c2 = _mm512_madd52lo_epu64(_mm512_madd52lo_epu64(_mm512_add_epi64(h01, h01), x1, x1), x0, d);
    __m512i c3 = _mm512_madd52lo_epu64(_mm512_madd52hi_epu64(_mm512_madd52hi_epu64(z, x1, x1), x0, d), x1, d);
    __m512i c4 = _mm512_madd52lo_epu64(_mm512_madd52hi_epu64(z, x1, d), x2, x2);
    __m512i c5 = z;
    clear_limb<true>(c0, c1, c2, c3, n0, n1, n2, np);
    clear_limb<false>(c1, c2, c3, c4, n0, n1, n2, np);
    clear_limb<false>(c2, c3, c4, c5, n0, n1, n2, np);
    times<doubling, Base>(c3, twice);
    times<doubling, Base>(c4, twice);
    times<doubling, Base>(c5, twice);
    x0 = c3;
    x1 = _mm512_add_epi64(c4, _mm512_srli_epi64(c3, 52));
    x2 = _mm512_add_epi64(c5, _mm512_srli_epi64(x1, 52));
}

// x / R mod n for x < 4n in three limbs as the steps hold them, below
// n + 1: the three rounds on the true limbs x0 and x1 modulo 2^52 and x2.
HEXLET_IFMA void out_of_form3(__m512i& x0, __m512i& x1, __m512i& x2, __m512i n0, __m512i n1, __m512i n2,
                              __m512i np)
{
    const __m512i z = _mm512_setzero_si512(), mask = _mm512_set1_epi64(limb);
    __m512i c0 = _mm512_and_si512(x0, mask), c1 = _mm512_and_si512(x1, mask), c2 = x2, c3 = z, c4 = z, c5 = z;
    clear_limb<true>(c0, c1, c2, c3, n0, n1, n2, np);
    clear_limb<false>(c1, c2, c3, c4, n0, n1, n2, np);
    clear_limb<false>(c2, c3, c4, c5, n0, n1, n2, np);
    x0 = c3;
    x1 = _mm512_add_epi64(c4, _mm512_srli_epi64(c3, 52));
    x2 = _mm512_add_epi64(c5, _mm512_srli_epi64(x1, 52));
}

// Three-limb values for the start: limbs 0 and 1 in [0, 2^52), the top one
// signed.
struct Limbs3 {
    __m512i l0, l1, l2;
};

// Carries limbs 0 and 1 of a signed sum into the next.
HEXLET_IFMA Limbs3 carried(__m512i a0, __m512i a1, __m512i a2)
{
    const __m512i mask = _mm512_set1_epi64(limb);
    a1 = _mm512_add_epi64(a1, _mm512_srai_epi64(a0, 52));
    a2 = _mm512_add_epi64(a2, _mm512_srai_epi64(a1, 52));
    return {_mm512_and_si512(a0, mask), _mm512_and_si512(a1, mask), a2};
}

// a - q n for a = a0 + 2^52 a1 + 2^104 a2 + 2^156 a3 (a3 small), q < 2^52,
// when the result is below 2^155 in size: its limb above 2^156 then only
// holds the sign, which goes into the top limb.
HEXLET_IFMA Limbs3 minus_qn(__m512i a0, __m512i a1, __m512i a2, __m512i a3, __m512i q, __m512i n0, __m512i n1,
                            __m512i n2)
{
    const __m512i z = _mm512_setzero_si512();
    const __m512i p0 = _mm512_madd52lo_epu64(z, q, n0);
    const __m512i p1 = _mm512_madd52lo_epu64(_mm512_madd52hi_epu64(z, q, n0), q, n1);
    const __m512i p2 = _mm512_madd52lo_epu64(_mm512_madd52hi_epu64(z, q, n1), q, n2);
    const __m512i p3 = _mm512_madd52hi_epu64(z, q, n2);
    const Limbs3 r = carried(_mm512_sub_epi64(a0, p0), _mm512_sub_epi64(a1, p1), _mm512_sub_epi64(a2, p2));
    const __m512i top = _mm512_add_epi64(r.l2, _mm512_slli_epi64(_mm512_sub_epi64(a3, p3), 52));
    return {r.l0, r.l1, top};
}

// x + n where x is negative.
HEXLET_IFMA Limbs3 plus_n_if_negative(Limbs3 x, __m512i n0, __m512i n1, __m512i n2)
{
    const __mmask8 k = _mm512_cmplt_epi64_mask(x.l2, _mm512_setzero_si512());
    return carried(_mm512_mask_add_epi64(x.l0, k, x.l0, n0), _mm512_mask_add_epi64(x.l1, k, x.l1, n1),
                   _mm512_mask_add_epi64(x.l2, k, x.l2, n2));
}

// x - n where that is not negative.
HEXLET_IFMA Limbs3 minus_n_if_fits(Limbs3 x, __m512i n0, __m512i n1, __m512i n2)
{
    const Limbs3 t =
        carried(_mm512_sub_epi64(x.l0, n0), _mm512_sub_epi64(x.l1, n1), _mm512_sub_epi64(x.l2, n2));
    const __mmask8 k = _mm512_cmpge_epi64_mask(t.l2, _mm512_setzero_si512());
    return {_mm512_mask_mov_epi64(x.l0, k, t.l0), _mm512_mask_mov_epi64(x.l1, k, t.l1),
            _mm512_mask_mov_epi64(x.l2, k, t.l2)};
}

// The start 2^(g + 156) mod n for 2^(g + 72) <= n, in [0, 4n): first
// y = 2^(g + 104) mod n, fully reduced, then y 2^52 mod n. Both quotients
// come from doubles, capped below 2^52. The first is below 2^32, so its
// error is far below 1 and its remainder lies in [-n, 2n). The second is
// below 2^52 (y < n) with up to six roundings (of n, 2^104 / n, y and the
// product), a relative error below 6 * 2^-53: within 3 of the truth, which
// leaves a remainder in [-3n, 4n). (Its error of 2 was met: see the tests.)
// For Base 3 the first is 3^g 2^104 mod n for 3^g <= n >> 72, with p = 3^g
// (below 2^52, exact as a double): one rounding more, its quotient still
// below 2^32 and its error far below 1.
template <int Base>
HEXLET_IFMA void wide3_start(__m512i g, __m512i p, __m512i n0, __m512i n1, __m512i n2, __m512i& x0, __m512i& x1,
                             __m512i& x2)
{
    const __m512i z = _mm512_setzero_si512(), mask = _mm512_set1_epi64(limb);
    const __m512d nd = _mm512_fmadd_pd(
        _mm512_fmadd_pd(_mm512_cvtepu64_pd(n2), _mm512_set1_pd(0x1p52), _mm512_cvtepu64_pd(n1)), _mm512_set1_pd(0x1p52),
        _mm512_cvtepu64_pd(n0));
    const __m512d w = _mm512_div_pd(_mm512_set1_pd(0x1p104), nd);  // 2^104 / n
    const __m512d pg = Base == 2 ? _mm512_castsi512_pd(_mm512_slli_epi64(_mm512_add_epi64(g, _mm512_set1_epi64(1023)), 52))
                                 : _mm512_cvtepu64_pd(p);
    const __m512i q1 = _mm512_min_epu64(_mm512_cvttpd_epu64(_mm512_mul_pd(w, pg)), mask);
    Limbs3 y = minus_qn(z, z, p, z, q1, n0, n1, n2);
    y = minus_n_if_fits(plus_n_if_negative(y, n0, n1, n2), n0, n1, n2);
    // y 2^52 / n = y / 2^52 * (2^104 / n).
    const __m512d yd = _mm512_fmadd_pd(
        _mm512_fmadd_pd(_mm512_cvtepi64_pd(y.l2), _mm512_set1_pd(0x1p52), _mm512_cvtepu64_pd(y.l1)),
        _mm512_set1_pd(0x1p52), _mm512_cvtepu64_pd(y.l0));
    const __m512i q2 =
        _mm512_min_epu64(_mm512_cvttpd_epu64(_mm512_mul_pd(_mm512_mul_pd(yd, _mm512_set1_pd(0x1p-52)), w)), mask);
    Limbs3 x = minus_qn(z, y.l0, y.l1, y.l2, q2, n0, n1, n2);
    for (int i = 0; i < 3; ++i) x = plus_n_if_negative(x, n0, n1, n2);
    x0 = x.l0;
    x1 = x.l1;
    x2 = x.l2;
}

// What a group returns where one of its exponents is below the kernel's
// offset: no squarings were spent, and the caller takes those terms apart.
constexpr u64 not_taken = ~u64(0);

// A group of one of the wide kernels: `limbs` 2 (moduli 2^52 to 2^100) or 3
// (2^72 to 2^124). For Base 2 every e[i] at least the kernel's offset; Base
// 3 (moduli below 2^98 on two limbs) runs the whole exponent on Montgomery
// forms from 3^g R mod n, and takes the result out of the form (as the
// 64-bit kernel, ifma.cpp).
template <int limbs, int Base = 2>
__attribute__((target("avx2,fma,avx512f,avx512dq,avx512vl,avx512bw,avx512ifma"))) u64 ifma_wide_group(
    const u64* e, const u128* n, const u64* inv, u128* r)
{
    constexpr int off = Base == 3 ? 0 : limbs == 2 ? offset : offset3;
    // The start needs 2^g <= n >> cut: 2^(g + 52) < n for two limbs, and
    // also 2^g below 2^52 for three.
    constexpr int cut = limbs == 2 ? 52 : 72;
    __m512i ev[vectors], n0[vectors], n1[vectors], n2[vectors], np[vectors];
    __m512i x0[vectors], x1[vectors], x2[vectors];
    const __m512i offv = _mm512_set1_epi64(off), mask = _mm512_set1_epi64(limb);
    __m512i eor = _mm512_setzero_si512(), eand = _mm512_set1_epi64(-1), nmin = eand, emin = eand;
    // The low and high words of 8 moduli, from the even and odd words of
    // the two vectors that hold them.
    const __m512i even = _mm512_set_epi64(14, 12, 10, 8, 6, 4, 2, 0), odd = _mm512_set_epi64(15, 13, 11, 9, 7, 5, 3, 1);
    for (int v = 0; v < vectors; ++v) {
        const __m512i e_v = _mm512_loadu_si512(e + 8 * v);
        emin = _mm512_min_epu64(emin, e_v);
        ev[v] = _mm512_sub_epi64(e_v, offv);
        const __m512i a = _mm512_loadu_si512(n + 8 * v), b = _mm512_loadu_si512(n + 8 * v + 4);
        const __m512i l = _mm512_permutex2var_epi64(a, even, b), h = _mm512_permutex2var_epi64(a, odd, b);
        eor = _mm512_or_si512(eor, ev[v]);
        eand = _mm512_and_si512(eand, ev[v]);
        n0[v] = _mm512_and_si512(l, mask);
        n1[v] = _mm512_and_si512(_mm512_or_si512(_mm512_srli_epi64(l, 52), _mm512_slli_epi64(h, 12)),
                                 limbs == 2 ? _mm512_set1_epi64(-1) : mask);
        n2[v] = _mm512_srli_epi64(h, 40);
        // n >> cut: n1 whole for two limbs, the high word's bits from 72 up for three.
        nmin = _mm512_min_epu64(nmin, limbs == 2 ? n1[v] : _mm512_srli_epi64(h, cut - 64));
        np[v] = _mm512_and_si512(_mm512_sub_epi64(_mm512_setzero_si512(), _mm512_loadu_si512(inv + 8 * v)), mask);
    }
    // A group with an exponent below the offset is left to the caller.
    if (static_cast<u64>(_mm512_reduce_min_epu64(emin)) < off) return not_taken;
    const u64 all = static_cast<u64>(_mm512_reduce_and_epi64(eand));
    const u64 any = static_cast<u64>(_mm512_reduce_or_epi64(eor));
    const u64 least = static_cast<u64>(_mm512_reduce_min_epu64(nmin));
    const int s = Base == 2 ? start_shift(any, least) : start_shift_below(any, floor_log3(least));
    for (int v = 0; v < vectors; ++v) {
        const __m512i g = _mm512_srli_epi64(ev[v], s);
        const __m512i p = Base == 2 ? _mm512_sllv_epi64(_mm512_set1_epi64(1), g)
                                    : _mm512_i64gather_epi64(g, reinterpret_cast<const long long*>(powers_of_3.data()), 8);
        if constexpr (limbs == 2)
            wide_start<Base>(g, p, n0[v], n1[v], x0[v], x1[v]);
        else
            wide3_start<Base>(g, p, n0[v], n1[v], n2[v], x0[v], x1[v], x2[v]);
    }
    auto step = [&]<Doubling doubling>(int v, __mmask8 twice) HEXLET_IFMA_LAMBDA {
        if constexpr (limbs == 2)
            step2<doubling, Base>(x0[v], x1[v], n0[v], n1[v], np[v], twice);
        else
            step3<doubling, Base>(x0[v], x1[v], x2[v], n0[v], n1[v], n2[v], np[v], twice);
    };
    const u64 differ = all ^ any;
    for (int b = s - 1; b >= 0; --b) {
        if ((differ >> b) & 1) {
            const __m512i bit = _mm512_set1_epi64(static_cast<long long>(u64(1) << b));
            for (int v = 0; v < vectors; ++v)
                step.template operator()<Doubling::masked>(v, _mm512_test_epi64_mask(ev[v], bit));
        } else if ((all >> b) & 1) {
            for (int v = 0; v < vectors; ++v) step.template operator()<Doubling::all>(v, 0);
        } else {
            for (int v = 0; v < vectors; ++v) step.template operator()<Doubling::none>(v, 0);
        }
    }
    // Below 4n (below n + 1 for Base 3): at most three subtractions of n, in
    // 52-bit limbs (the limbs below the top as they are held: their low 52
    // bits; the top limb whole), then the words of each 128-bit result.
    // Two limbs take 2n where it fits, then n: below 2n, then below n. 2n
    // is held as its low 52 bits and 2 n1 + (2 n0 >> 52) < 2^49 (n1 < 2^48
    // for n < 2^100), so the subtraction's limbs lie as they do for n.
    const __m512i z = _mm512_setzero_si512();
    const __m512i first_words = _mm512_set_epi64(11, 3, 10, 2, 9, 1, 8, 0);
    const __m512i last_words = _mm512_set_epi64(15, 7, 14, 6, 13, 5, 12, 4);
    for (int v = 0; v < vectors; ++v) {
        if constexpr (Base == 3 && limbs == 2)
            out_of_form2(x0[v], x1[v], n0[v], n1[v], np[v]);
        else if constexpr (Base == 3)
            out_of_form3(x0[v], x1[v], x2[v], n0[v], n1[v], n2[v], np[v]);
        Limbs3 y = limbs == 2 ? Limbs3{_mm512_and_si512(x0[v], mask), x1[v], z}
                              : Limbs3{_mm512_and_si512(x0[v], mask), _mm512_and_si512(x1[v], mask), x2[v]};
        const __m512i top = limbs == 2 ? z : n2[v];
        if constexpr (Base == 2 && limbs == 2) {
            const __m512i a0 = _mm512_add_epi64(n0[v], n0[v]);
            y = minus_n_if_fits(y, _mm512_and_si512(a0, mask),
                                _mm512_add_epi64(_mm512_add_epi64(n1[v], n1[v]), _mm512_srli_epi64(a0, 52)), z);
            y = minus_n_if_fits(y, n0[v], n1[v], z);
        } else {
            for (int i = 0; i < (Base == 2 ? 3 : 1); ++i) y = minus_n_if_fits(y, n0[v], n1[v], top);
        }
        const __m512i lo = _mm512_or_si512(y.l0, _mm512_slli_epi64(y.l1, 52));
        const __m512i hi = _mm512_or_si512(_mm512_srli_epi64(y.l1, 12), _mm512_slli_epi64(y.l2, 40));
        _mm512_storeu_si512(r + 8 * v, _mm512_permutex2var_epi64(lo, first_words, hi));
        _mm512_storeu_si512(r + 8 * v + 4, _mm512_permutex2var_epi64(lo, last_words, hi));
    }
    return static_cast<u64>(s) * width;
}

template <int Base>
u64 wide_batch(const u64* e, const u128* n, const u64* inv, u128* r, std::size_t count, int limbs)
{
    // Whole groups of the batch go to the group as they lie. Exponents below
    // the offset (only at the very end of a head) go to the scalar kernel
    // one by one; the other terms of their groups, and those past the last
    // whole group, are gathered into groups, the last one padded with
    // copies of its first input.
    const u64 off = Base == 3 ? 0 : limbs == 2 ? offset : offset3;
    u64 steps = 0;
    u64 ge[width], gi[width];
    u128 gn[width], gr[width];
    std::size_t at[width], c = 0;
    auto group = [limbs](const u64* ge_, const u128* gn_, const u64* gi_, u128* gr_) {
        return limbs == 2 ? ifma_wide_group<2, Base>(ge_, gn_, gi_, gr_) : ifma_wide_group<3, Base>(ge_, gn_, gi_, gr_);
    };
    auto run = [&] {
        for (std::size_t j = c; j < width; ++j) {
            ge[j] = ge[0];
            gn[j] = gn[0];
            gi[j] = gi[0];
        }
        steps += group(ge, gn, gi, gr) / width * c;
        for (std::size_t j = 0; j < c; ++j) r[at[j]] = gr[j];
        c = 0;
    };
    // Term i into the gathered group, or to the scalar kernel.
    auto take = [&](std::size_t i) {
        if (e[i] < off) {
            steps += scalar128(e + i, n + i, inv + i, r + i, 1);
            return;
        }
        ge[c] = e[i];
        gn[c] = n[i];
        gi[c] = inv[i];
        at[c++] = i;
        if (c == width) run();
    };
    std::size_t i = 0;
    for (; i + width <= count; i += width) {
        // Whole groups in place; one with a small exponent term by term below.
        const u64 spent = group(e + i, n + i, inv + i, r + i);
        if (spent != not_taken) {
            steps += spent;
            continue;
        }
        for (std::size_t j = i; j < i + width; ++j) take(j);
    }
    for (; i < count; ++i) take(i);
    if (c > 0) run();
    return steps;
}

}  // namespace

u64 ifma_wide(const u64* e, const u128* n, const u64* inv, u128* r, std::size_t count, int limbs)
{
    return wide_batch<2>(e, n, inv, r, count, limbs);
}

u64 ifma_wide3(const u64* e, const u128* n, const u64* inv, u128* r, std::size_t count, int limbs)
{
    return wide_batch<3>(e, n, inv, r, count, limbs);
}


}  // namespace hexlet::exact::kernels
