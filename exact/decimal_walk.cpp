/*
 * Computes, for single primes p, the residue of the partial sum's part over p^e, where m is the
 * power of ten it is multiplied by. The fast path sets up lanes at k = terms, steps a Horner
 * fraction num / den down towards k = 0 with one of the kernels, and stops at each k where some
 * lane's prime divides a factor, to do that step with p-free values. Only after the full walk is
 * the fraction turned into a residue, with one inversion per prime. The reference path adds the
 * terms upwards one by one, with separate units and valuations, and also covers p = 2.
 */
#include "exact/decimal_walk.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "common/cpu.hpp"
#include "exact/decimal_lanes.hpp"

namespace hexlet::exact::decimal {

namespace {

using i128 = __int128;

// Largest e with p^e <= x (x >= 1).
int floor_log(u64 p, u64 x)
{
    // q is 128 bits wide so that the last multiplication, which passes x, cannot wrap and keep the
    // loop alive. For p = 2, x = 12 it takes 2, 4 and 8, so e = 3.
    int e = 0;
    for (u128 q = p; q <= x; q *= p) ++e;
    return e;
}

// x = p^v * u with p not dividing u (x >= 1).
struct Split {
    int v = 0;
    u64 unit = 0;
};
// x = 0 would never leave the loop; the factors passed in are at least 1 because k starts at 1.
Split split(u64 x, u64 p)
{
    Split s;
    while (x % p == 0) {
        x /= p;
        ++s.v;
    }
    s.unit = x;
    return s;
}

// a^-1 mod m for a coprime to m (m >= 2).
u64 inverse_mod(u64 a, u64 m)
{
    // Extended Euclid: r0 = t0 a and r1 = t1 a modulo m hold throughout, so when r1 reaches 0, r0
    // is the gcd and t0 the inverse. The t values take both signs, hence the signed type. For a =
    // 3, m = 7 it ends with t0 = -2, returned as 5.
    i128 r0 = m, r1 = a % m, t0 = 0, t1 = 1;
    while (r1 != 0) {
        const i128 q = r0 / r1;
        const i128 r2 = r0 - q * r1, t2 = t0 - q * t1;
        r0 = r1, r1 = r2, t0 = t1, t1 = t2;
    }
    if (r0 != 1) throw std::logic_error("decimal walk: no inverse of " + std::to_string(a) + " modulo " + std::to_string(m));
    if (t0 < 0) t0 += m;
    return static_cast<u64>(t0);
}

u64 mulmod(u64 a, u64 b, u64 m) { return static_cast<u64>(static_cast<u128>(a) * b % m); }

// Square and multiply. With m = 2^64 - 1 and a result below that, nothing is reduced on the way
// into r, so callers use it to get p^e exactly.
u64 powmod(u64 b, u64 e, u64 m)
{
    u64 r = 1 % m;
    b %= m;
    for (; e; e >>= 1, b = mulmod(b, b, m))
        if (e & 1) r = mulmod(r, b, m);
    return r;
}

// v_p(C(3n, n)) by Legendre's formula.
int binomial_valuation(u64 p, u64 n)
{
    // Each power q adds 0 or 1, the carry at that digit when n and 2n are added in base p. For p =
    // 5, n = 2 only q = 5 counts: 1 - 0 - 0 = 1, and C(6, 2) = 15.
    int v = 0;
    for (u128 q = p; q <= 3 * static_cast<u128>(n); q *= p)
        v += static_cast<int>(3 * n / q - n / q - 2 * n / q);
    return v;
}

// The 2-part: arithmetic modulo 2^128, wrapping, cut to 2^e at the end.
u128 inverse128(u128 u)
{
    u128 x = u;  // right to 3 bits for odd u
    // Each Newton step doubles the correct low bits: 3, 6, 12, 24, 48, 96, then past 128. Five
    // steps would stop at 96.
    for (int i = 0; i < 6; ++i) x *= 2 - u * x;
    return x;
}

PrimePart reference_part_two(u64 m, u64 terms)
{
    const int e = part_exponent(2, m, terms);
    if (e <= 0) return {};
    if (e > 127) throw std::logic_error("decimal: the 2-part needs more than 127 bits");
    const u128 mask = (u128(1) << e) - 1;
    u128 five = 1, b = 5;
    for (u64 x = m; x; x >>= 1, b *= b)
        if (x & 1) five *= b;
    u128 un = 1, ud = 1, sum = 0;
    // c is the 2-adic valuation of C(3k, k), kept apart from the odd units un and ud, which stay
    // invertible modulo 2^128.
    std::int64_t c = 0;
    for (u64 k = 1; k <= terms; ++k) {
        for (u64 f : {u64(3), 3 * k - 1, 3 * k - 2}) {
            const Split s = split(f, 2);
            c += s.v;
            un *= s.unit;
        }
        for (u64 f : {2 * k, 2 * k - 1}) {
            const Split s = split(f, 2);
            c -= s.v;
            ud *= s.unit;
        }
        const Split a = split(25 * k - 3, 2);
        // The power of 2 left in the term's denominator: k - 1 from 2^(k-1), plus c, less what 25k
        // - 3 and 10^m cancel. At d <= 0 the term is an integer for this prime and adds nothing
        // modulo 1.
        const std::int64_t d = static_cast<std::int64_t>(k - 1) + c - a.v - static_cast<std::int64_t>(m);
        if (d <= 0) continue;
        const u128 unit = u128(a.unit) * five * ud * inverse128(un);
        // unit / 2^d is written over 2^e. The shift is not negative, as d never exceeds the bound
        // in part_exponent; bits lost at the top are multiples of 2^128 and so of 2^e.
        sum += unit << (e - d);
    }
    return {sum & mask, u128(1) << e};
}

}  // namespace

// An upper bound for the power of p in any term's denominator, since v_p(C(3k, k)) is at most the
// largest t with p^t <= 3k. The factor 10^m cancels powers of 2 and 5 only, and 2^(k-1) adds up to
// terms - 1 for p = 2. With terms = 100, m = 90 and p = 2: 99 + 8 - 90 = 17.
int part_exponent(u64 p, u64 m, u64 terms)
{
    const int top = floor_log(p, 3 * terms);
    if (p == 2) {
        const i128 e = i128(terms) - 1 + top - i128(m);
        return e > 0 ? static_cast<int>(std::min<i128>(e, 1 << 20)) : 0;
    }
    if (p == 5) return m >= u64(top) ? 0 : top - static_cast<int>(m);
    return top;
}

PrimePart reference_part(u64 p, u64 m, u64 terms)
{
    if (p == 2) return reference_part_two(m, terms);
    const int e = part_exponent(p, m, terms);
    if (e <= 0) return {};
    const u64 mod = powmod(p, static_cast<u64>(e), ~u64(0));  // p^e <= 3N, exact
    // For p = 5 the 5^m in 10^m lowers every term's valuation by m, so it is counted here and only
    // 2^m goes into the unit.
    const std::int64_t offset = p == 5 ? static_cast<std::int64_t>(m) : 0;
    const u64 ten = p == 5 ? powmod(2, m, mod) : powmod(10, m, mod);  // the p-free part of 10^m
    u64 un = 1, ud = 1, two = 1, sum = 0;
    std::int64_t c = 0;
    for (u64 k = 1; k <= terms; ++k) {
        for (u64 f : {u64(3), 3 * k - 1, 3 * k - 2}) {
            const Split s = split(f, p);
            c += s.v;
            un = mulmod(un, s.unit, mod);
        }
        for (u64 f : {2 * k, 2 * k - 1}) {
            const Split s = split(f, p);
            c -= s.v;
            ud = mulmod(ud, s.unit, mod);
        }
        if (k > 1) two = mulmod(two, 2, mod);  // 2^(k-1)
        const Split a = split(25 * k - 3, p);
        const std::int64_t d = c - a.v - offset;
        if (d <= 0) continue;
        u64 x = mulmod(mulmod(a.unit % mod, ten, mod), ud, mod);
        x = mulmod(x, inverse_mod(mulmod(un, two, mod), mod), mod);
        // A term unit / p^d becomes unit p^(e-d) / p^e, so that all terms share one denominator:
        // with e = 3 and d = 1 the unit is multiplied by p^2.
        x = mulmod(x, powmod(p, static_cast<u64>(e - d), mod), mod);
        sum = (sum + x) % mod;
    }
    return {sum, mod};
}

// The walk has no separate ifma kernel, so that level runs the avx512 one. An explicit request the
// processor cannot run throws instead of falling back.
Kernel walk_kernel(Kernel kernel)
{
    if (kernel == Kernel::automatic) {
        static const Kernel allowed = cpu::allowed_level();
        return allowed >= Kernel::avx512 ? Kernel::avx512 : allowed >= Kernel::avx2 ? Kernel::avx2 : Kernel::scalar;
    }
    if (!kernel_available(kernel))
        throw std::invalid_argument(std::string("the ") + kernel_name(kernel) + " kernel cannot run on this processor");
    return kernel == Kernel::ifma ? Kernel::avx512 : kernel;
}

namespace {

// Primes below this walk alone: their events (about 5k/p of k steps) would
// stop a whole group too often.
constexpr u64 group_min_prime = 1024;

// The factors a k - b whose divisibility by p are the events: 3k - 1 and
// 3k - 2 (of P), 2k and 2k - 1 (of Q), 25k - 3 (of Y).
constexpr u64 factor_a[5] = {3, 3, 2, 2, 25};
constexpr u64 factor_b[5] = {1, 2, 0, 1, 3};

// What a lane needs beyond the kernels' state.
struct LaneExtra {
    u64 p = 0, r = 0;  // the prime, R mod m
    int e = 0, c = 0;  // the exponent and the valuation v_p(C(3k, k)) at the current k
    u64 next[5] = {};  // the next k (going down) where p divides factor i; 0: none
    u64 pw[33] = {};   // p^i mod m
};

// One walk of up to group_lanes primes. The constructor puts every lane at k = terms and run()
// moves the state down, so a Group serves one run, and result() is meaningful only after a run
// with until = 0.
class Group {
public:
    Group(const u64* primes, int width, u64 m, u64 terms) : width_(width), terms_(terms), ten_(m)
    {
        // Spare lanes repeat the first prime so that the wide kernels always have a valid modulus
        // to work on. Their events are not handled and their results are not read.
        for (int i = 0; i < group_lanes; ++i) init(i, primes[i < width ? i : 0]);
    }

    // Runs the walk with `steps` for the runs between events; returns the
    // modular multiplications done.
    // Stops above k = until (0: the whole walk).
    template <class Steps>
    u64 run(Steps&& steps, u64 until = 0)
    {
        u64 j = terms_;
        while (j > until) {
            // The next stop is the highest event of any active lane. With terms = 100 and the
            // highest event at 93, seven plain steps cover k = 100 to 94, event() does 93, and the
            // loop goes on from 92.
            u64 next = until;
            for (int i = 0; i < width_; ++i)
                for (u64 n : x_[i].next) next = std::max(next, n);
            if (j > next) {
                steps(s_, j - next);
                j = next;
            }
            if (j == until) break;
            event(j, steps);
            --j;
        }
        // Each step costs three Montgomery products per lane: den Z, Q t and den P. Spare lanes
        // are not counted.
        return 3 * (terms_ - until) * static_cast<u64>(width_);
    }

    void result(u64* residues, u64* moduli) const
    {
        for (int i = 0; i < width_; ++i) {
            const u64 m = s_.m[i];
            // num / den is U_1 whether or not both carry the factor R.
            u64 r = mulmod(2 * s_.num[i] % m, inverse_mod(s_.den[i], m), m);
            // den is invertible because events keep powers of p out of it. The factor 2 completes
            // the term: the walk sums (25k - 3) / (2^k C(3k, k)), the series has 2^(k-1) there.
            residues[i] = mulmod(r, powmod(10, ten_, m), m);
            moduli[i] = m;
        }
    }

private:
    u64 mont_of(int i, u64 x) const { return mulmod(x % s_.m[i], x_[i].r, s_.m[i]); }

    void init(int i, u64 p)
    {
        LaneExtra& x = x_[i];
        const u64 n = terms_;
        x.p = p;
        x.e = part_exponent(p, ten_, n);
        if (p < walk_min_prime || x.e < 1) throw std::invalid_argument("decimal walk: prime " + std::to_string(p));
        const u64 m = powmod(p, static_cast<u64>(x.e), ~u64(0));
        if (m >= walk_modulus_limit) throw std::invalid_argument("decimal walk: modulus " + std::to_string(m));
        s_.m[i] = m;
        s_.minv[i] = static_cast<std::uint32_t>(inverse64(m));
        x.r = (u64(1) << 32) % m;
        x.c = binomial_valuation(p, n);
        for (int t = 0; t <= x.e; ++t) x.pw[t] = powmod(p, static_cast<u64>(t), m);
        // A term with valuation c is scaled by p^(e-c) to stand over p^e. At c = 0 the scale would
        // be p^e, which is 0 modulo m.
        const u64 f = x.c > 0 ? x.pw[x.e - x.c] : 0;
        s_.num[i] = 0;
        s_.den[i] = mont_of(i, 1);
        s_.P[i] = mont_of(i, mulmod(6 * (3 * n - 1) % m, (3 * n - 2) % m, m));
        s_.dP[i] = mont_of(i, mulmod(108, n - 1, m));
        s_.Q[i] = mont_of(i, mulmod(2 * n % m, (2 * n - 1) % m, m));
        s_.dQ[i] = mont_of(i, (8 * n - 6) % m);
        s_.Z[i] = mont_of(i, mulmod((25 * n - 3) % m, f, m));
        s_.dz[i] = mont_of(i, mulmod(25, f, m));
        s_.c108[i] = mont_of(i, 108);
        s_.c8[i] = mont_of(i, 8);
        for (int t = 0; t < 5; ++t) {
            // a k = b (mod p): k = b / a; the largest such k <= N.
            const u64 root = mulmod(factor_b[t], inverse_mod(factor_a[t], p), p);
            // back is the distance from n down to the nearest k with that root modulo p. For p =
            // 11, n = 30 and factor 3k - 1 the root is 4 and back is 4, so the first event is k =
            // 26, where 3k - 1 = 77; later ones are 15 and 4.
            const u64 back = (n % p + p - root) % p;
            x.next[t] = back < n ? n - back : 0;  // 0: no such k >= 1
        }
    }

    // Step k of every lane, with p-free parts where p divides a factor.
    template <class Steps>
    void event(u64 k, Steps&& steps)
    {
        struct Saved {
            bool any = false, y = false;
            u64 P, dP, Q, dQ, Z;
            int dv = 0;
        } saved[group_lanes];
        for (int i = 0; i < width_; ++i) {
            LaneExtra& x = x_[i];
            const u64 m = s_.m[i];
            Split f[5];
            bool hit[5];
            for (int t = 0; t < 5; ++t) {
                hit[t] = x.next[t] == k;
                if (!hit[t]) continue;
                f[t] = split(factor_a[t] * k - factor_b[t], x.p);
                x.next[t] = k > x.p ? k - x.p : 0;
            }
            if (!(hit[0] || hit[1] || hit[2] || hit[3] || hit[4])) continue;
            Saved& sv = saved[i];
            sv = {true, hit[4], s_.P[i], s_.dP[i], s_.Q[i], s_.dQ[i], s_.Z[i], 0};
            auto unit = [&](int t) { return (hit[t] ? f[t].unit : factor_a[t] * k - factor_b[t]) % m; };
            if (hit[0] || hit[1]) s_.P[i] = mont_of(i, mulmod(6 * unit(0) % m, unit(1), m));
            if (hit[2] || hit[3]) s_.Q[i] = mont_of(i, mulmod(unit(2), unit(3), m));
            if (hit[4]) {
                // p dividing 25k - 3 cancels part of the denominator, so this one term has
                // valuation d instead of c, and vanishes modulo 1 when nothing is left.
                const int d = x.c - f[4].v;
                s_.Z[i] = d > 0 ? mont_of(i, mulmod(unit(4), x.pw[x.e - d], m)) : 0;
            }
            sv.dv = (hit[2] ? f[2].v : 0) + (hit[3] ? f[3].v : 0) - (hit[0] ? f[0].v : 0) - (hit[1] ? f[1].v : 0);
        }
        // One kernel step for the whole group: lanes without an event at k take it as an ordinary
        // step, which keeps every lane at the same k.
        steps(s_, 1);
        for (int i = 0; i < width_; ++i) {
            const Saved& sv = saved[i];
            if (!sv.any) continue;
            LaneExtra& x = x_[i];
            const u64 m = s_.m[i];
            // dP and dQ were not replaced, so the kernel has already moved them correctly; only P
            // and Q are rebuilt, from the saved values and the differences valid at k.
            s_.P[i] = kernels::subm(sv.P, sv.dP, m);
            s_.Q[i] = kernels::subm(sv.Q, sv.dQ, m);
            if (sv.y) s_.Z[i] = kernels::subm(sv.Z, s_.dz[i], m);
            if (sv.dv != 0) {
                // Going down removes step k's factors from C(3k, k): powers of p in Q_k raise the
                // valuation, those in P_k lower it. The scale f changes with it, so Z and dz are
                // computed anew.
                x.c += sv.dv;
                const u64 f = x.c > 0 ? x.pw[x.e - x.c] : 0;
                // At k = 1 the walk is over, and 25 (k - 1) - 3 would wrap below zero.
                if (k >= 2) s_.Z[i] = mont_of(i, mulmod((25 * (k - 1) - 3) % m, f, m));
                s_.dz[i] = mont_of(i, mulmod(25, f, m));
            }
        }
    }

    kernels::Lanes s_{};
    LaneExtra x_[group_lanes];
    int width_;
    u64 terms_, ten_;
};

}  // namespace

namespace {

// The walks of primes[0..count), each stopped above k = until.
u64 walk(const u64* primes, std::size_t count, u64 m, u64 terms, u64 until, u64* residues, u64* moduli, Kernel kernel)
{
    const Kernel k = walk_kernel(kernel);
    u64 mults = 0;
    std::size_t i = 0;
    auto scalar1 = [](kernels::Lanes& s, u64 n) { kernels::steps_scalar(s, 1, n); };
    auto wide = [k](kernels::Lanes& s, u64 n) {
        if (k == Kernel::avx512)
            kernels::steps_avx512(s, n);
        else if (k == Kernel::avx2)
            kernels::steps_avx2(s, n);
        else
            kernels::steps_scalar(s, group_lanes, n);
    };
    while (i < count) {
        // The lone walk uses the one-lane scalar stepper, so the other lanes are set up but never
        // stepped.
        if (primes[i] < group_min_prime) {
            Group g(primes + i, 1, m, terms);
            mults += g.run(scalar1, until);
            if (residues) g.result(residues + i, moduli + i);
            ++i;
            continue;
        }
        const int width = static_cast<int>(std::min<std::size_t>(group_lanes, count - i));
        u64 lane_primes[group_lanes];
        for (int t = 0; t < width; ++t) lane_primes[t] = primes[i + t];
        Group g(lane_primes, width, m, terms);
        mults += g.run(wide, until);
        if (residues) g.result(residues + i, moduli + i);
        i += static_cast<std::size_t>(width);
    }
    return mults;
}

}  // namespace

u64 walk_parts(const u64* primes, std::size_t count, u64 m, u64 terms, u64* residues, u64* moduli, Kernel kernel)
{
    return walk(primes, count, m, terms, 0, residues, moduli, kernel);
}

u64 walk_sample(const u64* primes, std::size_t count, u64 m, u64 terms, u64 steps, Kernel kernel)
{
    // Does the top `steps` values of k, or all of them if there are no more than that: terms =
    // 1000 and steps = 100 stop above k = 900. The fraction is then incomplete, so no residues are
    // asked for and only the multiplication count comes back.
    return walk(primes, count, m, terms, terms > steps ? terms - steps : 0, nullptr, nullptr, kernel);
}

namespace kernels {

// Lanes share no state, so the order of the two loops does not affect the result.
void steps_scalar(Lanes& s, int width, u64 count)
{
    for (u64 n = 0; n < count; ++n)
        for (int i = 0; i < width; ++i) step_lane(s, i);
}

}  // namespace kernels

}  // namespace hexlet::exact::decimal
