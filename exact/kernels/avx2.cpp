// The avx2 kernel: residues in doubles, exact products by FMA.
//
// Residues are kept signed, |x| <= n - 1, for odd n < 2^52. A step squares
// x, or multiplies it by 2x when the exponent bit is set, which folds the
// doubling into the product: P = a*x with |a| <= 2(n - 1), so |P| < 2n^2.
// With u = 2^-53 and every operation rounding to nearest, both steps start
//
//   h = fl(P) and l = P - h, exact by FMA; |l| <= u|h|, and h and l are
//       integers (h = P when |P| < 2^53, and l = 0).
//   mi = fl(1/n) = (1 + d)/n with |d| <= u, computed once per modulus.
//
// and end with x = fl(h - q*n) + l for an integer q with |P/n - q| < 1:
// then |P - q*n| < n, and the new residue, an integer, is again at most
// n - 1 in magnitude. h - q*n = (P - q*n) - l is an integer, and it is
// formed exactly by the FMA where its magnitude stays below 2^53; adding l
// then gives P - q*n exactly. No correction is ever needed. One
// conditional addition at the end moves x into [0, n).
//
// Narrow step, n < 2^50:
//   q = fl(h*mi + C) - C with C = 3 * 2^51: one rounding of the exact
//       h*mi, and since |h*mi| < 2n(1 + u)^2 < 2^51, h*mi + C lies in
//       (2^52, 2^53) where the doubles are the integers, so q is h*mi
//       rounded to the nearest integer, |q - h*mi| <= 1/2. The
//       subtraction of C is exact (both in [2^52, 2^53)).
//   |P/n - h*mi| <= |l|/n + |h| |1/n - mi| <= (u + u(1 + u)) |P|/n, so
//   |P - q*n| <= n/2 + (2u + u^2) |P| < n/2 + (4u + 2u^2) n^2 < n for
//       n <= 2^50 - 1, as (2^50 - 1)(4u + 2u^2) < 1/2.
//   |h - q*n| < 2^50 + 2^48: the FMA is exact.
// The error term grows with n^2, so beyond 2^50 it exceeds n/2. (Rounding
// h*mi first and then to an integer, a third rounding, would stop at 2^49.)
//
// Wide step, 2^50 <= n < 2^52 (valid below too, but three operations
// longer): the two error terms above, each up to 2un <= 1, are computed.
//   mlo = fl(fl(1 - n*mi) * mi): 1 - n*mi = -d, so mlo = -d(1 + e)/n with
//       |e| < 3.01u, and |1/n - mi - mlo| < 3.01u^2/n.
//   c = fl(l*mi + fl(h*mlo)), |c| < 2.01, with rounding errors below 2^-52
//       in all.
//   P/n = (h + l)/n differs from h*mi + h*mlo + l*mi by at most
//       |h| 3.01u^2/n + |l| u/n < 2n (3.01u^2 + u^2) < 2^-50 for n < 2^52,
//   so P/n is within 2^-49 of the exact h*mi + c.
//   q = round(fl(h*mi + c)) (vroundpd): |P/n| < 2n <= 2^53 - 2, so
//       |h*mi + c| < 2^53 - 1, where the doubles are spaced 1 or less.
//       Where fl(h*mi + c) is at least 2^52 it is an integer already,
//       within 1/2 of the exact sum; below, the doubles are spaced 1/2 or
//       less, so it is within 1/4, and the rounding to an integer adds at
//       most 1/2. So |P/n - q| <= 3/4 + 2^-49 < 1.
//   |h - q*n| < n + |l| <= 2^52 + 2^51 (|l| <= ulp(h)/2 <= 2^51 as
//       |h| <= 2^105): the FMA is exact.
// The bound 3/4 is reached (a test drives the step to it), and the step
// would fail without either error term. Beyond 2^52, |h - q*n| can pass
// 2^53 and residues no longer fit the doubles' 53 bits.
//
// Powers of three take a = 3x where the bit is set, |P| < 3n^2, which moves
// both limits down by the factor 3/2 and a little more: in the narrow step
// |h*mi| < 3n(1 + u)^2 < 2^51 and 3n (2u + u^2) < 1/2 for n < 2^49; in the
// wide one |P/n| < 3n < 2^53 - 2 and 3n (3.01u^2 + u^2) < 2^-50 for
// n < 2^51, where |l| <= 2^51 still and |h - q*n| < 2^52. So base 3 takes
// the narrow step below 2^49 and the wide one below 2^51 (3x itself is
// exact: |3x| < 3 * 2^51).
//
// A group is twelve vectors of four lanes. Its exponents are close together
// (neighbouring terms of a series), so their high bits agree: a step on a
// bit that every lane has set doubles all lanes, one that no lane has set
// doubles none, and only the few low bits where the lanes differ need a
// per-lane selection.
#include "exact/kernels/avx2.hpp"

#include <algorithm>

namespace hexlet::exact::kernels {

namespace {

using avx2_group::group;
using avx2_group::width;

template <bool Wide, bool Inverses, int Base = 2>
u64 run_group(const u64* e, const u64* n, u64* r, u64* inv)
{
    if constexpr (Inverses) {
        avx2_group::InverseSide side{n, inv};
        return group<Wide, avx2_group::InverseSide, Base>(e, n, r, side);
    } else {
        avx2_group::NoSide side;
        return group<Wide, avx2_group::NoSide, Base>(e, n, r, side);
    }
}

template <bool Wide, bool Inverses, int Base = 2>
u64 avx2_groups(const u64* e, const u64* n, u64* r, u64* inv, std::size_t count)
{
    u64 steps = 0;
    std::size_t i = 0;
    for (; i + width <= count; i += width)
        steps += run_group<Wide, Inverses, Base>(e + i, n + i, r + i, Inverses ? inv + i : nullptr);
    if (i < count) {
        // The last group, padded with copies of its first input.
        const std::size_t c = count - i;
        u64 pe[width], pn[width], pr[width], pinv[width];
        for (std::size_t j = 0; j < width; ++j) {
            pe[j] = e[i + (j < c ? j : 0)];
            pn[j] = n[i + (j < c ? j : 0)];
        }
        steps += run_group<Wide, Inverses, Base>(pe, pn, pr, pinv) / width * c;
        std::copy(pr, pr + c, r + i);
        if constexpr (Inverses) std::copy(pinv, pinv + c, inv + i);
    }
    return steps;
}

}  // namespace

u64 avx2(const u64* e, const u64* n, u64* r, std::size_t count, bool wide, u64* inv)
{
    if (wide)
        return inv != nullptr ? avx2_groups<true, true>(e, n, r, inv, count)
                              : avx2_groups<true, false>(e, n, r, nullptr, count);
    return inv != nullptr ? avx2_groups<false, true>(e, n, r, inv, count)
                          : avx2_groups<false, false>(e, n, r, nullptr, count);
}

u64 avx2_3(const u64* e, const u64* n, u64* r, std::size_t count, bool wide)
{
    return wide ? avx2_groups<true, false, 3>(e, n, r, nullptr, count)
                : avx2_groups<false, false, 3>(e, n, r, nullptr, count);
}

}  // namespace hexlet::exact::kernels
