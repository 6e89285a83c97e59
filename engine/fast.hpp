// The fast engine: the same fraction as fraction(ic), bit for bit, with the
// modular powers computed in parallel and in SIMD lanes.
//
// Threads compute blocks of head quotients t/ak, t = 16^(ic-k) mod (8k+m),
// and sum each block on the same thread with the same two roundings as
// series(), the sum rounded to extended, then stored: from the sum of the
// blocks before where it is known, otherwise from a guess of it, fixed once
// it is known (see GuessedSum).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/cpu.hpp"
#include "engine/series.hpp"

namespace hexlet {

// The modular power kernels (named in common/cpu.hpp). All give exactly
// expm(p, ak), the rounded odd squares above 2^53 included.
//   scalar: 64-bit integers; the square is rounded to 53 bits by hand and
//           reduced with a precomputed reciprocal. Runs on any x86-64.
//   avx2:   four doubles per register with fused multiply-add; needs a
//           processor with AVX2 and FMA.
//   avx512: the avx2 kernel's operations in eight lanes; needs AVX-512 F,
//           DQ, VL and BW besides.
// There is no ifma kernel here (see Kernel). The functions below take one
// of these three, which kernel_available(kernel) says the processor runs.

// The kernel that fast_fraction uses by default: the fastest this processor
// has, capped by HEXLET_KERNEL (see common/cpu.hpp): avx512 where allowed
// (HEXLET_KERNEL unset, avx512 or ifma), else avx2, else scalar.
Kernel best_kernel();

// t[i] = expm(p[i], ak[i]) for i < n.
// Preconditions: 1 <= p[i] <= 16777216 and 1 <= ak[i] <= 134217726, and
// kernel_available(kernel).
void powmod16(Kernel kernel, const std::uint32_t* p, const std::uint32_t* ak, double* t,
              std::size_t n);

// A head quotient t/ak rounded to extended, held as the integer q * 2^127
// in two words. Exact for q = 0 and for q in [2^-63, 1), which covers every
// head quotient (q >= 1/ak > 2^-27 when t > 0).
struct Quotient {
    std::uint64_t hi, lo;
};
Quotient to_quotient(long double q);
long double to_extended(Quotient q);

// q[i] = to_quotient(t[i] / ak[i]) with the quotient rounded to extended,
// for integers 0 <= t[i] < ak[i] <= 134217726: x87 division for the scalar
// kernel, double arithmetic with FMA for the avx2 and avx512 ones.
void quotients(Kernel kernel, const double* t, const std::uint32_t* ak, Quotient* q, std::size_t n);

// Both of the above in one: q[i] = to_quotient(expm(p[i], ak[i]) / ak[i]),
// with the preconditions of powmod16.
void head_quotients(Kernel kernel, const std::uint32_t* p, const std::uint32_t* ak, Quotient* q,
                    std::size_t n);

// The head words alone: h[i] = head_quotients' q[i].hi, with the
// preconditions of powmod16.
void head_words(Kernel kernel, const std::uint32_t* p, const std::uint32_t* ak, std::uint64_t* h,
                std::size_t n);

// The head words of the terms k0 .. k0 + n - 1 of one series, the exponents
// ic - k and moduli 8k + m made from k rather than read: h[i] is head_words'
// word for p = ic - k0 - i, ak = 8(k0 + i) + m. Preconditions: k0 >= 0,
// k0 + n <= ic, and those of powmod16.
void series_head_words(Kernel kernel, std::int32_t ic, std::int32_t k0, std::uint32_t m, std::uint64_t* h,
                       std::size_t n);

// The head steps of one series over n precomputed quotients q[i] = t/ak:
// s = stored(q[i] + s), then s - floor(s), in order. Returns the last s.
// Preconditions: s in [0, 1), every q[i] in [0, 1 - 2^-27] (as t/ak is).
// add_quotients_x87 is that expression as written, on the x87 unit.
// add_quotients gives the same bits faster: while s and the sum stay above
// 2^-11 it works on s * 2^63 in an integer and performs both roundings of
// the sum (to 64 bits, then to 53) by hand; otherwise it takes the x87 step.
double add_quotients_x87(double s, const long double* q, std::size_t n);
double add_quotients(double s, const Quotient* q, std::size_t n);

// The quotient t/ak of a head term found again from its head word hi =
// to_quotient(t/ak).hi alone: for 0 <= t < ak <= 134217726, t is hi * ak / 2^63
// rounded to an integer, so the result is to_quotient(t/ak) itself.
Quotient from_head(std::uint64_t hi, std::uint32_t ak);

// add_quotients on head words h[i] = q[i].hi of quotients q[i] = t/ak with
// ak = ak0 + 8i (the terms of one series), each whole quotient found by
// from_head where a step needs it. Preconditions: those of add_quotients and
// from_head.
double add_heads(double s, const std::uint64_t* h, std::uint32_t ak0, std::size_t n);
void add_heads4(double* s, const std::uint64_t* const* h, const std::uint32_t* ak0, std::size_t n);

// add_quotients for four series at once, s[c] over q[c][0 .. n-1], in one
// loop: the four chains of dependent steps overlap.
void add_quotients4(double* s, const Quotient* const* q, std::size_t n);

// Whether add_heads4 and add_quotients4 take the four series in the lanes
// of one vector (AVX-512 with CD, unless HEXLET_KERNEL caps the engines
// below avx512), rather than in an interleaved scalar loop.
bool sums_in_lanes();

// A block's sums taken from a guessed start, ahead of the sums before it.
// From a start s0 + d instead of s0, with d a multiple of 2^-52, the head
// steps give the sums s_k + d of s0's, step for step, while every x_k =
// s_k + q_k and x_k + d lie in one binade and s_k + d in [0, 1): both
// roundings of the sum then round on grids that d is a multiple of, and the
// floor drops the same; only where x_k lies in [1, 2) and the rounding to a
// double is a tie, an odd multiple d of the grid 2^-52 sends the even
// choice the other way, and d moves by 2^-52 there (to an even multiple,
// which later ties keep). After a step whose x is 1 or more, a sum is a
// multiple of 2^-52. So a block's sums are taken from a guess of its start,
// the sum of the terms before it without its roundings (the sum of their
// head words), before the true start is known, noting such ties; fix_sum
// then takes the steps from the true start until its sum and the guessed
// one differ by a multiple of 2^-52, and adds the difference to the end.
struct GuessedSum {
    static constexpr int early = 16;
    double s[early + 1];      // the sum from the guess before step i (s[0]: the start)
    std::uint64_t h[early];   // the head words of those steps
    double end;               // the sum after the block
    bool near;                // an unrounded sum of the block lay near a binade's end
    // The first ties of the block in [1, 2): their steps, and +1 where the
    // guessed sum rounded up, -1 down, 0 where that is not known.
    static constexpr int max_ties = 4;
    int ties;
    bool more_ties;           // more than max_ties
    std::uint32_t tie_at[max_ties];
    std::int8_t tie_up[max_ties];
};

// The head words' sum modulo 2^63: what a block adds to the guess, the
// unrounded sum times 2^63 modulo 2^63.
std::uint64_t head_total(const std::uint64_t* h, std::size_t n);

// Whether one of the unrounded sums g[c] + h[c][0] + ... + h[c][i]
// (modulo 2^63 after each word) lies within 2^32 of a power of two or below
// 2^32, in bit c for each of the four series. Where none does, every x_k of
// the sums from g[c] is at least 2^32 - 2^24 from the ends of its binade,
// for n <= 8192: a difference d below 2^31 keeps them there.
unsigned near_binades(const std::uint64_t* g, const std::uint64_t* const* h, std::size_t n);

// The blocks of four series, each of n head words h[c][i] with moduli
// ak0[c] + 8i, summed from the guesses g[c] (times 2^63, below 2^63).
// Preconditions: those of add_heads.
void guess_sums4(const std::uint64_t* g, const std::uint64_t* const* h, const std::uint32_t* ak0, std::size_t n,
                 GuessedSum* out);

// The sum after the block summed in gs, from its true start s: true, with
// that sum in s, or false, with s the sum after the block's first
// min(n, GuessedSum::early) steps, where the guess does not give it (the
// caller takes the rest with add_heads).
bool fix_sum(double& s, const GuessedSum& gs, std::uint32_t ak0, std::size_t n);

// Bit-identical to fraction(ic) for 0 <= ic <= max_ic, whatever the number
// of threads; threads == 0 means all hardware threads. Where fewer threads
// can start than asked for, it runs on those that did, with the same bits.
Fraction fast_fraction(std::int32_t ic, unsigned threads = 0);

// The same with a chosen kernel (for tests and benchmarks; automatic is
// best_kernel()); throws std::invalid_argument for ifma, which this engine
// lacks, and for a kernel this processor cannot run.
Fraction fast_fraction(std::int32_t ic, unsigned threads, Kernel kernel);

// fast_fraction with every guessed sum refused, as if each block had come
// near a binade's end: the fix takes those blocks' steps itself, from the
// true start (for the tests of that path, which real blocks take rarely).
Fraction fast_fraction_refusing_guesses(std::int32_t ic, unsigned threads);

}  // namespace hexlet
