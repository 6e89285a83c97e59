// The avx2 kernel: residues in doubles, exact products by FMA.
//
// Residues are kept signed, |x| <= n - 1, for odd n < 2^50. A step squares
// x, or multiplies it by 2x when the exponent bit is set, which folds the
// doubling into the product: P = a*x with |a| <= 2(n - 1), so |P| < 2n^2.
// Then, with u = 2^-53 and every operation rounding to nearest:
//
//   h = fl(P) and l = P - h, exact by FMA; |l| <= u|P|.
//   mi = fl(1/n) = (1 + d)/n with |d| <= u, computed once per modulus.
//   q = fl(h*mi + C) - C with C = 3 * 2^51: one rounding of the exact
//       h*mi, and since |h*mi| < 2n(1 + u)^2 < 2^51, h*mi + C lies in
//       (2^52, 2^53) where the doubles are the integers, so q is h*mi
//       rounded to the nearest integer, |q - h*mi| <= 1/2. The
//       subtraction of C is exact (both in [2^52, 2^53)).
//   |P/n - h*mi| <= |l|/n + |h| |1/n - mi| <= (u + u(1 + u)) |P|/n, so
//   |P - q*n| <= n/2 + (2u + u^2) |P| < n/2 + (4u + 2u^2) n^2 < n for
//       n <= 2^50 - 1, as (2^50 - 1)(4u + 2u^2) < 1/2: the new residue, an
//       integer, is again at most n - 1 in magnitude.
//   h - q*n = (P - q*n) - l is an integer (h and q*n are) of magnitude
//       below 2^50 + 2^48, so the FMA that forms it is exact; adding l
//       gives P - q*n, below 2^50, exactly.
//
// No correction is ever needed, and the bound does not reach 2^51: the
// error term grows with n^2, so beyond 2^50 it exceeds n/2 and the residues
// would grow from step to step. (Rounding h*mi first and then to an
// integer, a third rounding, would stop at 2^49; residues kept in
// (-n/2, n/2] would not help either, as a step without a correction cannot
// keep them there.) One conditional addition at the end moves x into
// [0, n).
//
// A group is twelve vectors of four lanes. Its exponents are close together
// (neighbouring terms of a series), so their high bits agree: a step on a
// bit that every lane has set doubles all lanes, one that no lane has set
// doubles none, and only the few low bits where the lanes differ need a
// per-lane selection.
#include "exact/modpow_avx2.hpp"

#include <algorithm>

namespace hexlet::exact::kernels {

namespace {

using avx2_group::group;
using avx2_group::width;

template <bool Inverses>
u64 run_group(const u64* e, const u64* n, u64* r, u64* inv)
{
    if constexpr (Inverses) {
        avx2_group::InverseSide side{n, inv};
        return group(e, n, r, side);
    } else {
        avx2_group::NoSide side;
        return group(e, n, r, side);
    }
}

template <bool Inverses>
u64 by_groups(const u64* e, const u64* n, u64* r, u64* inv, std::size_t count)
{
    u64 steps = 0;
    std::size_t i = 0;
    for (; i + width <= count; i += width)
        steps += run_group<Inverses>(e + i, n + i, r + i, Inverses ? inv + i : nullptr);
    if (i < count) {
        // The last group, padded with copies of its first input.
        const std::size_t c = count - i;
        u64 pe[width], pn[width], pr[width], pinv[width];
        for (std::size_t j = 0; j < width; ++j) {
            pe[j] = e[i + (j < c ? j : 0)];
            pn[j] = n[i + (j < c ? j : 0)];
        }
        steps += run_group<Inverses>(pe, pn, pr, pinv) / width * c;
        std::copy(pr, pr + c, r + i);
        if constexpr (Inverses) std::copy(pinv, pinv + c, inv + i);
    }
    return steps;
}

}  // namespace

u64 avx2(const u64* e, const u64* n, u64* r, std::size_t count, u64* inv)
{
    return inv != nullptr ? by_groups<true>(e, n, r, inv, count) : by_groups<false>(e, n, r, nullptr, count);
}

}  // namespace hexlet::exact::kernels
