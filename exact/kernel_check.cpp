#include "exact/kernel_check.hpp"

#include <algorithm>
#include <bit>
#include <optional>
#include <stdexcept>

namespace hexlet::exact {

namespace {

using u64 = std::uint64_t;

// A 64-bit mix with full avalanche (the finaliser of splitmix64).
u64 mix(u64 x)
{
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

std::string decimal(u128 x)
{
    std::string s;
    do {
        s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(x % 10)));
        x /= 10;
    } while (x != 0);
    return s;
}

// ---- 64-bit moduli ----

// x - n if x >= n, else x, for x < 2^63 and n < 2^62, without a branch: the
// ladders' comparisons go either way at random, which a branch would pay
// for in mispredictions.
inline u64 lower(u64 x, u64 n)
{
    const u64 t = x - n;
    return t + (n & static_cast<u64>(static_cast<std::int64_t>(t) >> 63));
}
//
// With k = bit_width(n) and mu = floor(2^2k / n) < 2^(k+1), for x < n^2:
// q = floor(floor(x / 2^(k-1)) mu / 2^(k+1)) is at most two below
// floor(x / n), so x - q n < 3n.
struct Barrett64 {
    u64 n, mu;
    int k;
    explicit Barrett64(u64 modulus) : n(modulus), k(std::bit_width(modulus))
    {
        mu = static_cast<u64>((u128(1) << (2 * k)) / n);
    }
    // Without branches on the data: the corrections are conditional moves.
    u64 reduce(u128 x) const
    {
        const u64 top = static_cast<u64>(x >> (k - 1));  // below 2^(k+1) <= 2^63
        const u64 q = static_cast<u64>((static_cast<u128>(top) * mu) >> (k + 1));
        u64 r = static_cast<u64>(x) - q * n;  // below 3n < 2^63 for n < 2^61
        r = r >= n ? r - n : r;
        return r >= n ? r - n : r;
    }
};

// ---- 128-bit moduli ----

struct U256 {
    u128 lo, hi;
};

U256 multiply(u128 a, u128 b)
{
    const u128 a0 = static_cast<u64>(a), a1 = a >> 64, b0 = static_cast<u64>(b), b1 = b >> 64;
    const u128 p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const u128 mid = (p00 >> 64) + static_cast<u64>(p01) + static_cast<u64>(p10);
    U256 out;
    out.lo = (mid << 64) | static_cast<u64>(p00);
    out.hi = p11 + (p01 >> 64) + (p10 >> 64) + (mid >> 64);
    return out;
}

// x >> s for 0 < s < 128.
u128 shifted_down(const U256& x, int s) { return (x.lo >> s) | (x.hi << (128 - s)); }

// x - n if x >= n, else x, for x < 2^127, without a branch.
inline u128 lower128(u128 x, u128 n)
{
    const u128 t = x - n;
    return t + (n & (0 - (t >> 127)));
}

struct Barrett128 {
    u128 n, mu;
    int k;
    explicit Barrett128(u128 modulus)
        : n(modulus),
          k(modulus >> 64 ? 128 - std::countl_zero(static_cast<u64>(modulus >> 64))
                          : 64 - std::countl_zero(static_cast<u64>(modulus)))
    {
        // floor(2^2k / n) by long division, one bit at a time: below 2^(k+1).
        // Its top k bits are 0 (2^(k-1) < n), so the division starts from
        // the remainder 2^(k-1) with the k + 1 bits left, without branches.
        u128 rem = u128(1) << (k - 1);
        mu = 0;
        for (int bit = k; bit >= 0; --bit) {
            const u128 twice = rem << 1, t = twice - n;
            const u128 below = t >> 127;  // 1 when twice < n (all values below 2^126)
            mu = (mu << 1) | (1 - below);
            rem = below ? twice : t;
        }
    }
    // x < n^2 < 2^248.
    u128 reduce(const U256& x) const
    {
        const U256 p = multiply(shifted_down(x, k - 1), mu);  // below 2^(2k+2)
        const u128 q = shifted_down(p, k + 1);
        return lower128(lower128(x.lo - q * n, n), n);  // x - q n < 3n < 2^126: the low words suffice
    }
};

}  // namespace

CheckSample::CheckSample(const Series& s, int index, u64 every, u64 k0)
    : key_(mix(mix(mix(s.a) ^ s.b) ^ (static_cast<u64>(s.power) << 32 | static_cast<u64>(index)))),
      every_(every),
      run_(every ? k0 / every : 0),
      next_(~u64(0))
{
    if (every_ == 0) return;
    place();
    if (next_ < k0) advance();
}

void CheckSample::place() { next_ = run_ * every_ + mix(key_ ^ mix(run_)) % every_; }

void CheckSample::advance()
{
    if (every_ == 0 || run_ >= (~u64(0) - every_) / every_) {
        next_ = ~u64(0);
        return;
    }
    ++run_;
    place();
}

void KernelChecker::add(const Waiting& w, Way way)
{
    waiting_[way][count_[way]++] = w;
    if (count_[way] == group) check(way);
}

void KernelChecker::compare(const Waiting& w, u128 expected, bool wide)
{
    ++checked_;
    if (w.r == expected) return;
    static constexpr const char* names[] = {"the scalar kernel", "a Barrett ladder", "a 128-bit Barrett ladder"};
    const Way way = wide ? barrett128 : w.kernel == Kernel::avx2 || w.kernel == Kernel::avx512 ? montgomery : barrett;
    faults_.push_back({std::string(kernel_name(w.kernel)) + (wide ? " (128-bit)" : ""), names[way], series_, w.k,
                       w.n, w.e, w.r, expected, base_});
}

void KernelChecker::check(Way way)
{
    const int count = count_[way];
    count_[way] = 0;
    const Waiting* w = waiting_[way];
    if (way == barrett128) {
        u64 e[group] = {};
        u128 n[group] = {}, x[group] = {};
        for (int j = 0; j < count; ++j) {
            e[j] = w[j].e;
            n[j] = w[j].n;
        }
        if (base_ == 3)
            pow3mod128_barrett(e, n, x, static_cast<std::size_t>(count));
        else
            pow2mod128_barrett(e, n, x, static_cast<std::size_t>(count));
        for (int j = 0; j < count; ++j) compare(w[j], x[j], true);
        return;
    }
    u64 e[group] = {}, n[group] = {}, x[group] = {};
    for (int j = 0; j < count; ++j) {
        e[j] = w[j].e;
        n[j] = static_cast<u64>(w[j].n);
    }
    if (way == montgomery) {
        u64 inv[group] = {};
        for (int j = 0; j < count; ++j) inv[j] = inverse64(n[j]);
        if (base_ == 3)
            pow3mod(e, n, inv, x, static_cast<std::size_t>(count), Kernel::scalar);
        else
            pow2mod(e, n, inv, x, static_cast<std::size_t>(count), Kernel::scalar);
    } else if (base_ == 3) {
        pow3mod_barrett(e, n, x, static_cast<std::size_t>(count));
    } else {
        pow2mod_barrett(e, n, x, static_cast<std::size_t>(count));
    }
    for (int j = 0; j < count; ++j) compare(w[j], x[j], false);
}

void KernelChecker::finish()
{
    for (int way = 0; way < ways; ++way)
        if (count_[way] > 0) check(static_cast<Way>(way));
}

void KernelChecker::batch(Kernel kernel, u64 k0, int count, const u64* e, const u64* n, u64* r)
{
    if (check_.inject)
        for (int j = 0; j < count; ++j) {
            u128 p = r[j];
            check_.inject(n[j], e[j], p);
            r[j] = static_cast<u64>(p);
        }
    const Way way = kernel == Kernel::avx2 || kernel == Kernel::avx512 ? montgomery : barrett;
    while (sample_.next() < k0) sample_.advance();
    for (; sample_.next() < k0 + static_cast<u64>(count); sample_.advance()) {
        const u64 j = sample_.next() - k0;
        add({kernel, sample_.next(), e[j], n[j], r[j]}, way);
    }
}

void KernelChecker::batch(Kernel kernel, u64 k0, int count, const u64* e, const u128* n, u128* r)
{
    if (check_.inject)
        for (int j = 0; j < count; ++j) check_.inject(n[j], e[j], r[j]);
    while (sample_.next() < k0) sample_.advance();
    for (; sample_.next() < k0 + static_cast<u64>(count); sample_.advance()) {
        const u64 j = sample_.next() - k0;
        add({kernel, sample_.next(), e[j], n[j], r[j]}, barrett128);
    }
}

void KernelChecker::term(Kernel kernel, u64 k, u64 e, u128 n, u128& r, bool wide)
{
    if (check_.inject) check_.inject(n, e, r);
    while (sample_.next() < k) sample_.advance();
    if (sample_.next() != k) return;
    sample_.advance();
    add({kernel, k, e, n, r}, wide ? barrett128 : kernel == Kernel::avx2 || kernel == Kernel::avx512 ? montgomery : barrett);
}

std::string fault_text(const KernelFault& f)
{
    return "kernel " + f.kernel + " returned " + std::to_string(f.base) + "^" + std::to_string(f.exponent) + " mod " + decimal(f.modulus) + " = " +
           decimal(f.returned) + " at term " + std::to_string(f.k) + " of series " + std::to_string(f.series) +
           "; " + f.check + " gives " + decimal(f.expected);
}

void pow2mod_barrett(const u64* e, const u64* n, u64* r, std::size_t count)
{
    constexpr int lanes = 8;
    for (std::size_t i = 0; i < count; i += lanes) {
        const int m = static_cast<int>(std::min<std::size_t>(lanes, count - i));
        // Eight ladders side by side (the lanes past m repeat the first),
        // each with its own Barrett constants: k = bit_width(n), mu =
        // floor(2^2k / n), as Barrett64, in arrays the compiler keeps apart.
        u64 nn[lanes], mu[lanes], ee[lanes], x[lanes];
        int down[lanes], up[lanes];  // k - 1 and k + 1
        u64 emax = 0, nmin = ~u64(0);
        for (int j = 0; j < lanes; ++j) {
            const std::size_t at = i + static_cast<std::size_t>(j < m ? j : 0);
            ee[j] = e[at];
            nn[j] = n[at];
            if (nn[j] < 3 || nn[j] % 2 == 0 || nn[j] >> 61)
                throw std::invalid_argument("pow2mod_barrett: modulus out of range");
            const int k = std::bit_width(nn[j]);
            mu[j] = static_cast<u64>((u128(1) << (2 * k)) / nn[j]);
            down[j] = k - 1;
            up[j] = k + 1;
            emax = std::max(emax, ee[j]);
            nmin = std::min(nmin, nn[j]);
        }
        // Every lane starts from 2^(e >> s) < n, which needs no reduction,
        // and runs the last s bits of its exponent.
        const int top = std::bit_width(nmin) - 1;  // 2^top < n for every lane
        int s = 0;
        while ((emax >> s) > static_cast<u64>(top)) ++s;
        for (int j = 0; j < lanes; ++j) x[j] = u64(1) << (ee[j] >> s);
        for (int bit = s - 1; bit >= 0; --bit)
            for (int j = 0; j < lanes; ++j) {
                const u128 sq = static_cast<u128>(x[j]) * x[j];  // below n^2 < 2^2k
                const u64 lo = static_cast<u64>(sq), hi = static_cast<u64>(sq >> 64);
                // floor(sq / 2^(k-1)), below 2^(k+1): 1 <= k - 1 <= 61.
                const u64 t = (lo >> down[j]) | (hi << (64 - down[j]));
                const u128 p = static_cast<u128>(t) * mu[j];
                // floor(p / 2^(k+1)): 3 <= k + 1 <= 63.
                const u64 q = (static_cast<u64>(p) >> up[j]) | (static_cast<u64>(p >> 64) << (64 - up[j]));
                const u64 y = lower(lower(lo - q * nn[j], nn[j]), nn[j]);  // from below 3n
                x[j] = lower(y << ((ee[j] >> bit) & 1), nn[j]);         // from below 2n
            }
        for (int j = 0; j < m; ++j) r[i + static_cast<std::size_t>(j)] = x[j];
    }
}

u64 pow2mod_barrett(u64 e, u64 n)
{
    if (n < 3 || n % 2 == 0 || n >> 61) throw std::invalid_argument("pow2mod_barrett: modulus out of range");
    const Barrett64 b(n);
    u64 x = 1;
    for (int i = std::bit_width(e) - 1; i >= 0; --i) {
        x = b.reduce(static_cast<u128>(x) * x);
        if ((e >> i) & 1) {
            x <<= 1;  // below 2n < 2^63
            if (x >= n) x -= n;
        }
    }
    return x;
}

void pow2mod128_barrett(const u64* e, const u128* n, u128* r, std::size_t count)
{
    constexpr int lanes = 4;
    for (std::size_t i = 0; i < count; i += lanes) {
        const int m = static_cast<int>(std::min<std::size_t>(lanes, count - i));
        // Four ladders side by side (the lanes past m repeat the first).
        std::optional<Barrett128> b[lanes];  // no default state to build first
        u64 ee[lanes];
        u128 x[lanes];
        int top = 0;
        for (int j = 0; j < lanes; ++j) {
            const std::size_t at = i + static_cast<std::size_t>(j < m ? j : 0);
            if (n[at] < 3 || n[at] % 2 == 0 || n[at] >> 124)
                throw std::invalid_argument("pow2mod128_barrett: modulus out of range");
            b[j].emplace(n[at]);
            ee[j] = e[at];
            x[j] = 1;
            top = std::max(top, static_cast<int>(std::bit_width(ee[j])));
        }
        for (int bit = top - 1; bit >= 0; --bit)
            for (int j = 0; j < lanes; ++j) {
                const u128 y = b[j]->reduce(multiply(x[j], x[j]));
                x[j] = lower128(y << ((ee[j] >> bit) & 1), b[j]->n);  // from below 2n < 2^125
            }
        for (int j = 0; j < m; ++j) r[i + static_cast<std::size_t>(j)] = x[j];
    }
}

u64 pow3mod_barrett(u64 e, u64 n)
{
    if (n < 5 || n % 2 == 0 || n % 3 == 0 || n >> 61)
        throw std::invalid_argument("pow3mod_barrett: modulus out of range");
    const Barrett64 b(n);
    u64 x = 1;
    for (int i = std::bit_width(e) - 1; i >= 0; --i) {
        x = b.reduce(static_cast<u128>(x) * x);
        if ((e >> i) & 1) x = lower(lower(3 * x, n), n);  // 3x < 3n < 2^63
    }
    return x;
}

void pow3mod_barrett(const u64* e, const u64* n, u64* r, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) r[i] = pow3mod_barrett(e[i], n[i]);
}

u128 pow3mod128_barrett(u64 e, u128 n)
{
    if (n < 5 || n % 2 == 0 || n % 3 == 0 || n >> 124)
        throw std::invalid_argument("pow3mod128_barrett: modulus out of range");
    const Barrett128 b(n);
    u128 x = 1;
    for (int i = std::bit_width(e) - 1; i >= 0; --i) {
        x = b.reduce(multiply(x, x));
        if ((e >> i) & 1) x = lower128(lower128(3 * x, n), n);  // 3x < 3n < 2^126
    }
    return x;
}

void pow3mod128_barrett(const u64* e, const u128* n, u128* r, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) r[i] = pow3mod128_barrett(e[i], n[i]);
}

u128 pow2mod128_barrett(u64 e, u128 n)
{
    if (n < 3 || n % 2 == 0 || n >> 124) throw std::invalid_argument("pow2mod128_barrett: modulus out of range");
    const Barrett128 b(n);
    u128 x = 1;
    for (int i = std::bit_width(e) - 1; i >= 0; --i) {
        x = b.reduce(multiply(x, x));
        if ((e >> i) & 1) {
            x <<= 1;
            if (x >= n) x -= n;
        }
    }
    return x;
}

}  // namespace hexlet::exact
