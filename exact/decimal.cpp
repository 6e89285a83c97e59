/*
 * Computes decimal digits at a position as a fixed-point sum of one fraction per prime, and finds
 * how many of them the error bound proves. A Cut fixes the number of series terms and splits the
 * primes up to three times that number into ranges. Worker threads take the ranges, sum_of_primes
 * gets a residue and modulus for each prime, and part_value floors their quotient. The bound is
 * therefore applied upwards only, when proven_digits compares the sum with the sum plus the bound.
 * compute_digits repeats the evaluation with one more word until enough digits agree.
 */
#include "exact/decimal.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <mutex>
#include <stdexcept>

#include "common/threads.hpp"
#include "common/workers.hpp"
#include "exact/decimal_walk.hpp"

namespace hexlet::exact::decimal {

namespace {

using u128 = unsigned __int128;

void check_request(u64 position, int limbs)
{
    // Position 0 must stop here, because the callers go on to use position - 1 in unsigned
    // arithmetic.
    if (position < 1 || position > max_position)
        throw std::invalid_argument("decimal position " + std::to_string(position) + " outside 1.." +
                                    std::to_string(max_position));
    if (limbs < 1 || limbs > max_limbs)
        throw std::invalid_argument("decimal evaluation with " + std::to_string(limbs) + " words");
}

// log2 of the bound of 10^m T_K in ulps of 2^-W, from term_count's bound,
// with the factor 4/3 of the tail.
long double tail_log2(u64 K, u64 m, int limbs)
{
    const long double k = static_cast<long double>(K);
    // Logarithms of 2(25k - 3), 3k + 1, (2/27)^k, 10^m and 2^W are added, since 10^m itself would
    // overflow.
    return 1.0L + std::log2(4.0L / 3.0L) + std::log2(25.0L * k - 3.0L) + std::log2(3.0L * k + 1.0L) +
           k * (1.0L - 3.0L * std::log2(3.0L)) + static_cast<long double>(m) * std::log2(10.0L) +
           64.0L * limbs;
}

std::vector<std::uint32_t> small_primes(u64 top)
{
    std::vector<bool> composite(top + 1);
    std::vector<std::uint32_t> out;
    for (u64 i = 2; i <= top; ++i) {
        if (composite[i]) continue;
        out.push_back(static_cast<std::uint32_t>(i));
        for (u64 j = i * i; j <= top; j += i) composite[j] = true;
    }
    return out;
}

}  // namespace

u64 term_count(u64 position, int limbs)
{
    check_request(position, limbs);
    const u64 m = position - 1;
    // Each term is a factor 27/2 smaller: start below the answer and go up.
    const long double per_term = 3.0L * std::log2(3.0L) - 1.0L;
    u64 K = static_cast<u64>((static_cast<long double>(m) * std::log2(10.0L) + 64.0L * limbs) / per_term);
    // Starting at 2 or more keeps 25K - 3 positive for the logarithm and the returned count at
    // least 1.
    K = std::max<u64>(K, 2);
    // One bit of margin for the rounding of the logarithms (their error is
    // far below 10^-6 bits here).
    while (tail_log2(K, m, limbs) > -2.0L) ++K;
    // K is the first term left out, so K - 1 is the last one kept. For position 1 and one word the
    // estimate is 17, the loop ends at 22 and the result is 21.
    return K - 1;
}

Cut::Cut(u64 position, int limbs) : terms_(term_count(position, limbs)), top_(3 * terms_)
{
    // About 2^27 steps of the walk per range, a fraction of a second on one
    // core, but 48 primes at least: the walk takes 16 primes side by side,
    // and a range of fewer leaves most lanes of its last group idle (from
    // about 10^6 on; at 10^9 a range is then about 20 s of one core). A
    // multiple of 64, at least 256 integers.
    const long double per_range = std::ldexp(1.0L, 27) / static_cast<long double>(terms_);
    const long double density = std::log(static_cast<long double>(top_) + 2.0L);
    // density is the average gap between primes near top_, about ln(top_), so the product turns a
    // wanted number of primes into a number of integers.
    const u64 w = static_cast<u64>(std::max(per_range, 48.0L) * density);
    width_ = std::max<u64>(256, (w + 63) / 64 * 64);
    // The extra range makes sure that top_ itself is covered, even when it is a multiple of
    // width_.
    ranges_ = top_ / width_ + 1;
    sieve_primes_ = std::make_shared<const std::vector<std::uint32_t>>(
        small_primes(static_cast<u64>(std::sqrt(static_cast<double>(top_))) + 2));
}

std::vector<u64> Cut::primes(u64 index) const
{
    if (index >= ranges_) throw std::out_of_range("decimal range " + std::to_string(index));
    return primes_between(index * width_, index * width_ + width_);
}

// Segmented sieve over the half-open interval [from, to), clipped to 2..top_; composite[j - lo]
// stands for the integer j. An interval that is empty after clipping gives an empty list.
std::vector<u64> Cut::primes_between(u64 from, u64 to) const
{
    const u64 lo = std::max<u64>(from, 2), hi = std::min(to, top_ + 1);
    std::vector<u64> out;
    if (lo >= hi) return out;
    std::vector<bool> composite(hi - lo);
    for (const std::uint32_t q : *sieve_primes_) {
        const u64 qq = u64(q) * q;
        if (qq >= hi) break;
        // Starts at the first multiple of q not below lo, but never below q * q, so that q itself
        // is not crossed out. For lo = 100 and q = 7 that is 105; for lo = 2 it is 49.
        for (u64 j = std::max(qq, (lo + q - 1) / q * q); j < hi; j += q) composite[j - lo] = true;
    }
    for (u64 i = lo; i < hi; ++i)
        if (!composite[i - lo]) out.push_back(i);
    return out;
}

// Upper bound on the number of primes up to top_, and so on the parts in a full sum, as each prime
// adds at most one. Small cuts are counted exactly; larger ones use a known upper bound for the
// prime count. An estimate that could fall short would make proven_digits claim too much.
u64 Cut::part_bound() const
{
    if (top_ < (u64(1) << 20)) return primes_between(2, top_ + 1).size();
    const long double x = static_cast<long double>(top_), l = std::log(x);
    // Rounded up, with room for the rounding of the logarithm.
    return static_cast<u64>(x / l * (1.0L + 1.2762L / l) * (1.0L + 1e-9L)) + 1;
}

// Gives residue / modulus rounded down to 64 * limbs fraction bits, with w[0] the least
// significant word. Powers of two may exceed 64 bits and are handled by shifting; other moduli go
// through long division. A modulus of 0 or 1 contributes zero.
Fixed part_value(const PrimePart& part, int limbs)
{
    Fixed f;
    f.limbs = limbs;
    if (part.modulus <= 1) return f;
    const int W = 64 * limbs;
    if ((part.modulus & (part.modulus - 1)) == 0) {
        // Exact when e <= W.
        int bits = 0;
        for (u128 x = part.modulus; x > 1; x >>= 1) ++bits;
        if (bits > W) {
            const u128 r = part.residue >> (bits - W);
            f.w[0] = static_cast<u64>(r);
            if (limbs > 1) f.w[1] = static_cast<u64>(r >> 64);
            return f;
        }
        // residue * 2^(W - bits): place the 128 bits of the residue.
        const int shift = W - bits;
        for (int b = 0; b < 128; ++b)
            if ((part.residue >> b) & 1) {
                // For 3/8 in one word, shift is 61 and the residue's bits land at 61 and 62, which
                // is 3/8 of 2^64.
                const int at = b + shift;
                if (at < W) f.w[at / 64] |= u64(1) << (at % 64);
            }
        return f;
    }
    if (part.modulus >> 64) throw std::logic_error("decimal: an odd modulus of more than 64 bits");
    const u64 m = static_cast<u64>(part.modulus);
    u64 rem = static_cast<u64>(part.residue);
    // Long division in base 2^64, top word first. With rem below m each quotient fits one word,
    // and the 64-bit limit on m lets the shifted remainder fit in 128 bits.
    for (int i = limbs - 1; i >= 0; --i) {
        const u128 num = u128(rem) << 64;
        f.w[i] = static_cast<u64>(num / m);
        rem = static_cast<u64>(num % m);
    }
    return f;
}

namespace {

// Primes below walk_min_prime are evaluated one at a time by reference_part, the rest together by
// walk_parts. error goes up by one for each part added, because flooring loses less than one ulp
// per part.
PartialSum sum_of_primes(const std::vector<u64>& primes, u64 position, int limbs, u64 terms, Kernel kernel)
{
    const u64 m = position - 1;
    PartialSum out;
    out.value.limbs = limbs;
    std::vector<u64> walked, residues, moduli;
    for (const u64 p : primes) {
        if (p >= walk_min_prime) {
            walked.push_back(p);
            continue;
        }
        const PrimePart part = reference_part(p, m, terms);
        if (part.modulus <= 1) continue;
        add_to(out.value, part_value(part, limbs));
        ++out.error;
    }
    residues.resize(walked.size());
    moduli.resize(walked.size());
    out.squarings = walk_parts(walked.data(), walked.size(), m, terms, residues.data(), moduli.data(), kernel);
    for (std::size_t i = 0; i < walked.size(); ++i) {
        add_to(out.value, part_value({residues[i], moduli[i]}, limbs));
        ++out.error;
    }
    return out;
}

}  // namespace

PartialSum partial_sum(const Cut& cut, u64 index, u64 position, int limbs, Kernel kernel)
{
    check_request(position, limbs);
    return sum_of_primes(cut.primes(index), position, limbs, cut.terms(), kernel);
}

PartialSum partial_sum_between(const Cut& cut, u64 lo, u64 hi, u64 position, int limbs, Kernel kernel)
{
    check_request(position, limbs);
    // primes_between would silently clip such an interval, so a request past the top is refused
    // here instead of returning a smaller sum.
    if (lo >= hi || hi > cut.top() + 1)
        throw std::out_of_range("decimal primes [" + std::to_string(lo) + ", " + std::to_string(hi) + ")");
    return sum_of_primes(cut.primes_between(lo, hi), position, limbs, cut.terms(), kernel);
}

double estimated_multiplications(const Cut& cut, u64 lo, u64 hi)
{
    auto count = [](u64 x) {
        // pi(x) ~ x / (ln x - 1), within 1% from 10^5 on; increasing from 8,
        // and 0 below it.
        if (x < 8) return 0.0L;
        const long double v = static_cast<long double>(x);
        // The quotient rises only once ln v passes 2, near 7.39, hence the cutoff at 8. For 10^6
        // it gives about 78,030 against 78,498 primes.
        return v / (std::log(v) - 1.0L);
    };
    const u64 a = std::max<u64>(lo, 2), b = std::min(hi, cut.top() + 1);
    if (a >= b) return 0;
    return static_cast<double>(3.0L * static_cast<long double>(cut.terms()) * std::max(0.0L, count(b) - count(a)));
}

DecimalSweep sweep(const Cut& cut, u64 position, int limbs, const IndexSet& skip, const RunOptions& opts)
{
    std::vector<u64> order;
    for (const auto& [a, b] : skip.complement(cut.ranges()))
        for (u64 i = a; i < b; ++i) order.push_back(i);
    RunOptions o = opts;
    // sweep_pieces counts only the ranges still to do, so the callback's index is mapped back to
    // the range number. With 5 ranges and 1 and 2 skipped, piece 1 is reported as range 3.
    if (opts.on_range) o.on_range = [&](u64 i, const PartialSum& s) { opts.on_range(order[i], s); };
    const u64 w = cut.width();
    return sweep_pieces(
        cut, position, limbs, order.size(), [&](u64 i) { return Piece{order[i] * w, order[i] * w + w}; }, o);
}

// Each worker claims piece numbers from next, sums into its own accumulator and merges once under
// the lock when it ends. opts.on_range is called on the worker threads without a lock, so it must
// cope with concurrent calls. After a stop request the result holds the finished pieces only, and
// complete is false unless they were all done.
DecimalSweep sweep_pieces(const Cut& cut, u64 position, int limbs, u64 count, const std::function<Piece(u64)>& piece,
                          const RunOptions& opts)
{
    check_request(position, limbs);

    DecimalSweep out;
    out.value.limbs = limbs;
    std::atomic<u64> next{0}, done{0};
    std::atomic<bool> failed{false};
    std::mutex lock;
    u64 finished = 0;
    auto stopped = [&] {
        return failed.load(std::memory_order_relaxed) || (opts.stop && opts.stop->load(std::memory_order_relaxed));
    };
    auto last_report = std::chrono::steady_clock::now();
    auto work = [&](unsigned thread) {
        Fixed acc;
        acc.limbs = limbs;
        u64 mults = 0, ranges = 0, error = 0;
        auto merge = [&] {
            std::lock_guard g(lock);
            add_to(out.value, acc);
            out.squarings += mults;
            out.error += error;
            // terms counts finished pieces here, not terms of the series.
            out.terms += ranges;
            finished += ranges;
        };
        try {
            // The stop test comes before the claim, so a worker that stops does not take a piece
            // it will not compute.
            for (u64 i; !stopped() && (i = next.fetch_add(1)) < count;) {
                const Piece at = piece(i);
                const PartialSum s = sum_of_primes(cut.primes_between(at.lo, at.hi), position, limbs, cut.terms(),
                                                   opts.kernel);
                add_to(acc, s.value);
                mults += s.squarings;
                error += s.error;
                ++ranges;
                if (opts.on_range) opts.on_range(i, s);
                done.fetch_add(1, std::memory_order_relaxed);
                // Only thread 0 reports, which is why last_report needs no lock.
                if (thread == 0 && opts.progress) {
                    const auto now = std::chrono::steady_clock::now();
                    if (now - last_report >= std::chrono::milliseconds(100)) {
                        last_report = now;
                        opts.progress(done.load(std::memory_order_relaxed), count);
                    }
                }
            }
        } catch (...) {
            // The flag makes the other workers stop claiming pieces once this one has failed.
            failed = true;
            merge();
            throw;
        }
        merge();
    };
    const WorkersRun run = run_workers(opts.threads ? opts.threads : hexlet::hardware_threads(), work);
    out.threads = run.ran;
    out.complete = finished == count;
    if (out.complete && opts.progress) opts.progress(count, count);
    return out;
}

Evaluation evaluate(u64 position, int limbs, const RunOptions& opts)
{
    check_request(position, limbs);
    const Cut cut(position, limbs);
    const DecimalSweep s = sweep(cut, position, limbs, {}, opts);
    if (!s.complete) throw std::runtime_error("decimal evaluation stopped");
    Evaluation ev;
    ev.value = s.value;
    ev.terms = cut.terms();
    ev.squarings = s.squarings;
    // One ulp per part (its floor), one for the tail.
    ev.bound = cut.part_bound() + 1;
    if (s.error > cut.part_bound()) throw std::logic_error("decimal: more parts than the bound allows");
    return ev;
}

// The sum must cover every range of this cut exactly once, since the bound is taken for the whole
// cut. Only value and bound are filled in, being all that proven_digits reads.
Proven prove(const Cut& cut, const Fixed& sum, int most)
{
    Evaluation ev;
    ev.value = sum;
    ev.bound = cut.part_bound() + 1;
    return {proven_digits(ev, most), decimal_digits(sum, most)};
}

// Multiplies the fraction by ten repeatedly; the carry out of the top word is the next digit.
// 0.375 gives 3.75 and '3', then 7.5 and '7', then '5'. Digits are cut off, not rounded.
std::string decimal_digits(const Fixed& x, int count)
{
    Fixed y = x;
    std::string s;
    for (int d = 0; d < count; ++d) {
        u64 carry = 0;
        for (int i = 0; i < y.limbs; ++i) {
            const u128 t = u128(y.w[i]) * 10 + carry;
            y.w[i] = static_cast<u64>(t);
            carry = static_cast<u64>(t >> 64);
        }
        s += static_cast<char>('0' + carry);
    }
    return s;
}

// Every value between the two ends shares their common leading digits, so those are proven. A tiny
// bound can still prove little: 0.12999 and 0.13001 share only the 1. If the upper end wraps past
// 1, no digit is certain.
int proven_digits(const Evaluation& ev, int most)
{
    bool wrapped = false;
    const Fixed hi = add_ulps(ev.value, ev.bound, wrapped);
    if (wrapped) return 0;
    const std::string a = decimal_digits(ev.value, most), b = decimal_digits(hi, most);
    int n = 0;
    while (n < most && a[n] == b[n]) ++n;
    return n;
}

int first_limbs(u64 position, int digits)
{
    const int needed = static_cast<int>(std::ceil(digits * std::log2(10.0)));
    for (int limbs = 1; limbs <= max_limbs; ++limbs) {
        const u64 bound = 3 * term_count(position, limbs) + 1;
        // The 16 spare bits make it unlikely that the error interval crosses a digit boundary.
        // Twelve digits at position 1 need 40 + 7 + 16 = 63 bits, so one word will do; thirteen
        // need 67.
        if (needed + static_cast<int>(std::bit_width(bound)) + 16 <= 64 * limbs) return limbs;
    }
    return max_limbs;
}

// A nonzero limbs sets the first word count tried. Each attempt starts from scratch, so squarings
// adds up over all attempts, while limbs and bound describe the last one.
Digits compute_digits(u64 position, int digits, const RunOptions& opts, int limbs)
{
    if (digits < 1 || digits > max_digits)
        throw std::invalid_argument("decimal digits " + std::to_string(digits) + " outside 1.." +
                                    std::to_string(max_digits));
    Digits out;
    for (int l = limbs ? limbs : first_limbs(position, digits); l <= max_limbs; ++l) {
        const Evaluation ev = evaluate(position, l, opts);
        ++out.attempts;
        out.squarings += ev.squarings;
        out.limbs = l;
        out.bound = ev.bound;
        if (proven_digits(ev, digits) >= digits) {
            out.digits = decimal_digits(ev.value, digits);
            return out;
        }
    }
    throw std::runtime_error("decimal digits at position " + std::to_string(position) + ": " +
                             std::to_string(max_limbs) + " words prove fewer than " + std::to_string(digits));
}

}  // namespace hexlet::exact::decimal
