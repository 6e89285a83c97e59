// Speed of the exact engine: modular squarings per second on one core for
// every kernel the processor has and moduli near 2^32, 2^48, 2^52, 2^56 and 2^60,
// then whole positions on the CPUs the process may run on, automatic and
// with each kernel forced (s/squaring/thread is the time per squaring per
// core); the 128-bit path of the other constants beside them, and their
// whole positions (vs_kernel: a position's squarings per CPU-second over
// its kernel's alone, in CPU time so that other load on the machine cancels); last the plain baseline, the textbook Montgomery
// ladder one term at a time, against the engine on 8 threads at 10^8 (about
// a minute). Pin it to idle cores: taskset -c 2,3 build/exact_bench
//
//   build/exact_bench                        kernels, positions 10^8 and 10^9
//   build/exact_bench --long                 also position 10^10 (a minute or more)
//   build/exact_bench --benchmark_filter=pow2mod
//   build/exact_bench --benchmark_filter=pow.mod/    powers of 2 and of 3 side by side
#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <immintrin.h>
#include <cstring>
#include <ctime>
#include <string>
#include <random>
#include <thread>
#include <vector>

#include "common/threads.hpp"
#include "exact/constants.hpp"
#include "exact/evaluation.hpp"
#include "exact/modpow128.hpp"

namespace {

using namespace hexlet::exact;

// A batch like the engine's: consecutive terms of one series, whose
// moduli and exponents are close together.
struct Batch {
    std::vector<std::uint64_t> e, n, inv, r;
    double squarings = 0;
};

Batch make_batch(int modulus_bits, std::size_t count)
{
    Batch b;
    std::mt19937_64 rng(modulus_bits);
    std::uint64_t n0 = (std::uint64_t(1) << (modulus_bits - 1)) + (rng() >> (65 - modulus_bits));
    n0 |= 1;
    const std::uint64_t e0 = 4 * (n0 / 10);  // as at a position where n reaches 10k+9
    for (std::size_t i = 0; i < count; ++i) {
        b.n.push_back(n0 + 10 * i);
        b.e.push_back(e0 - 10 * i);
        b.inv.push_back(inverse64(b.n.back()));
    }
    b.r.resize(count);
    // The squarings one exponentiation alone needs, from the largest power
    // of two below n: the same work for every kernel, however it groups.
    for (std::size_t i = 0; i < count; ++i)
        b.squarings += std::bit_width(b.e[i]) - std::bit_width(static_cast<std::uint64_t>(std::bit_width(b.n[i]) - 1));
    return b;
}

void pow2mod_kernel(benchmark::State& state, Kernel kernel)
{
    const int bits = static_cast<int>(state.range(0));
    if (!kernel_available(kernel)) {
        state.SkipWithError((std::string("this processor cannot run the ") + kernel_name(kernel) + " kernel").c_str());
        return;
    }
    if ((std::uint64_t(1) << (bits - 1)) >= modulus_limit(kernel)) {
        state.SkipWithError("moduli beyond the kernel's limit");
        return;
    }
    Batch b = make_batch(bits, 4096);
    // The kernel alone: the largest modulus is known, as it is to the
    // engine, so no scan for it is timed.
    const std::uint64_t top = *std::max_element(b.n.begin(), b.n.end());
    for (auto _ : state) {
        pow2mod_below(top, b.e.data(), b.n.data(), b.inv.data(), b.r.data(), b.e.size(), kernel);
        benchmark::DoNotOptimize(b.r.data());
        benchmark::ClobberMemory();
    }
    const double total = b.squarings * static_cast<double>(state.iterations());
    state.counters["squarings/s"] = benchmark::Counter(total, benchmark::Counter::kIsRate);
    state.counters["s/squaring"] =
        benchmark::Counter(total, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The same for powers of three, on a batch of moduli prime to 3 and the
// squarings counted from the largest power of three below n: beside
// pow2mod/KERNEL at the same widths.
void pow3mod_kernel(benchmark::State& state, Kernel kernel)
{
    const int bits = static_cast<int>(state.range(0));
    if (!kernel_available(kernel)) {
        state.SkipWithError((std::string("this processor cannot run the ") + kernel_name(kernel) + " kernel").c_str());
        return;
    }
    Batch b = make_batch(bits, 4096);
    b.squarings = 0;
    for (std::size_t i = 0; i < b.n.size(); ++i) {
        while (b.n[i] % 3 == 0) b.n[i] += 2;
        b.inv[i] = inverse64(b.n[i]);
        int log3 = 0;
        for (std::uint64_t p = 3; p <= b.n[i] / 3; p *= 3) ++log3;
        b.squarings += std::bit_width(b.e[i]) - std::bit_width(static_cast<std::uint64_t>(log3 + 1));
    }
    const std::uint64_t top = *std::max_element(b.n.begin(), b.n.end());
    if (top >= modulus_limit(kernel, 3)) {
        state.SkipWithError("moduli beyond the kernel's base-3 limit");
        return;
    }
    for (auto _ : state) {
        pow3mod(b.e.data(), b.n.data(), b.inv.data(), b.r.data(), b.e.size(), kernel);
        benchmark::DoNotOptimize(b.r.data());
        benchmark::ClobberMemory();
    }
    const double total = b.squarings * static_cast<double>(state.iterations());
    state.counters["squarings/s"] = benchmark::Counter(total, benchmark::Counter::kIsRate);
    state.counters["s/squaring"] =
        benchmark::Counter(total, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// CPU time of the calling thread or of the whole process, in seconds.
double cpu_seconds(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// Squarings per second of one kernel alone on a batch with moduli of the
// given width, timed for about 0.3 s on the calling thread (the kernel the
// automatic choice takes for such moduli when kernel is automatic).
double kernel_squarings_per_second(Kernel kernel, int bits)
{
    Batch b = make_batch(bits, 4096);
    const std::uint64_t top = *std::max_element(b.n.begin(), b.n.end());
    if (kernel == Kernel::automatic) kernel = select_kernel(kernel, top);
    if (!kernel_available(kernel) || top >= modulus_limit(kernel)) return 0;
    double squarings = 0;
    const double t0 = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
    double t = 0;
    while (t < 0.3) {
        pow2mod_below(top, b.e.data(), b.n.data(), b.inv.data(), b.r.data(), b.e.size(), kernel);
        benchmark::DoNotOptimize(b.r.data());
        benchmark::ClobberMemory();
        squarings += b.squarings;
        t = cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - t0;
    }
    return squarings / t;
}

// One position, proven 16 digits, on every CPU this process may run on
// (pin it with taskset to measure a few cores), with the given kernel.
void position(benchmark::State& state, const Formula& f, Kernel kernel)
{
    if (!kernel_available(kernel)) {
        state.SkipWithError((std::string("this processor cannot run the ") + kernel_name(kernel) + " kernel").c_str());
        return;
    }
    RunOptions opts;
    opts.threads = hexlet::hardware_threads();
    opts.kernel = kernel;
    const auto p = static_cast<std::uint64_t>(state.range(0));
    double squarings = 0, position_cpu = 0;
    for (auto _ : state) {
        const double t0 = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
        Digits d = compute_digits(f, p, 16, opts);
        position_cpu += cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - t0;
        benchmark::DoNotOptimize(d.digits.data());
        squarings += static_cast<double>(d.squarings);
        state.SetLabel(d.digits + " threads=" + std::to_string(opts.threads));
    }
    // Over the whole run, per thread: terms, reductions and all.
    state.counters["squarings"] = squarings / static_cast<double>(state.iterations());
    state.counters["s/squaring/thread"] = benchmark::Counter(
        squarings / opts.threads, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Against the kernel alone (as pow2mod/KERNEL times it) on moduli as wide
    // as the position's largest, on one thread right after: the share of the
    // kernel's rate that the whole position keeps per CPU-second.
    const double kernel_rate = kernel_squarings_per_second(kernel, std::bit_width(4 * p));
    const double per_cpu_second = position_cpu > 0 ? squarings / position_cpu : 0;
    if (kernel_rate > 0) state.counters["vs_kernel"] = per_cpu_second / kernel_rate;
}

// The plain baseline: the textbook scalar Montgomery ladder, one term at a
// time. Term k of a series is floor(2^W * frac(2^(E-W) / n)) for E >= W
// (W = 64 limbs, E the term's exponent in ulps), from r = 2^(E-W) mod n by
// left-to-right square-and-double in Montgomery form (R = 2^64, a final
// subtraction after every reduction) and a long division of r * 2^W by n
// (hardware divisions);
// for E < W it is floor(2^E / n), by the long division alone. No lanes, no
// interleaving, no exact division: what the engine's kernels and sums are
// measured against. Odd moduli only (Bellard's series have no other).
namespace baseline {

using u64 = std::uint64_t;
using u128 = unsigned __int128;

u64 redc(u128 t, u64 n, u64 neg_inv)
{
    const u64 m = static_cast<u64>(t) * neg_inv;
    const u128 s = (t >> 64) + ((static_cast<u128>(m) * n + static_cast<u64>(t)) >> 64);
    const u64 x = static_cast<u64>(s);
    return s >= n ? x - n : x;
}

// (hi * 2^64 + lo) / n for hi < n: one hardware division, the quotient in
// lo, the remainder returned.
u64 divq(u64 hi, u64& lo, u64 n)
{
    asm("divq %2" : "+a"(lo), "+d"(hi) : "r"(n) : "cc");
    return hi;
}

// 2^e mod n for odd n < 2^63; counts one squaring per bit below the top.
u64 pow2mod(u64 e, u64 n, u64& squarings)
{
    if (n == 1) return 0;
    const u64 neg_inv = 0 - inverse64(n);
    u64 zero = 0;
    const u64 one = divq(1, zero, n);  // R mod n
    u64 x = one;
    for (int b = std::bit_width(e) - 1; b >= 0; --b) {
        x = redc(static_cast<u128>(x) * x, n, neg_inv);
        ++squarings;
        // Doubled where the bit is set, without a branch (the bits are a
        // coin toss): below 2n < 2^64, then reduced.
        const u64 d = x + (x & (0 - ((e >> b) & 1)));
        x = d >= n ? d - n : d;
    }
    return redc(x, n, neg_inv);
}

// floor(D / n) modulo 2^W for the W-bit number D = words[L-1..0], with
// the carried-in remainder `rem` < n above it.
void divide(u64 rem, u64* words, int L, u64 n)
{
    for (int i = L - 1; i >= 0; --i) rem = divq(rem, words[i], n);
}

PartialSum partial_sum(const Formula& f, const Range& range, u64 position, int limbs, Kernel)
{
    const Series& s = f.series[range.series];
    const std::int64_t W = 64 * limbs;
    u64 even[max_limbs] = {}, odd[max_limbs] = {};
    PartialSum out;
    for (u64 k = range.k0; k < range.k1; ++k) {
        const std::int64_t E = term_exponent(f, range.series, position, limbs, k);
        if (E < 0) break;
        const u64 n = s.a * k + s.b;
        u64 q[max_limbs] = {};
        if (E >= W) {
            divide(pow2mod(static_cast<u64>(E - W), n, out.squarings), q, limbs, n);
        } else {
            q[E / 64] = u64(1) << (E % 64);
            divide(0, q, limbs, n);
        }
        u64* acc = (k & 1) ? odd : even;
        unsigned char cy = 0;
        for (int j = 0; j < limbs; ++j) cy = _addcarry_u64(cy, acc[j], q[j], reinterpret_cast<unsigned long long*>(&acc[j]));
    }
    const bool even_negative = s.sign < 0, odd_negative = (s.sign < 0) != f.alternating;
    u64 plus[max_limbs] = {}, minus[max_limbs] = {};
    auto add = [limbs](u64* to, const u64* x) {
        unsigned char cy = 0;
        for (int j = 0; j < limbs; ++j) cy = _addcarry_u64(cy, to[j], x[j], reinterpret_cast<unsigned long long*>(&to[j]));
    };
    add(even_negative ? minus : plus, even);
    add(odd_negative ? minus : plus, odd);
    out.value.limbs = limbs;
    unsigned char b = 0;
    for (int j = 0; j < limbs; ++j)
        b = _subborrow_u64(b, plus[j], minus[j], reinterpret_cast<unsigned long long*>(&out.value.w[j]));
    out.error = range.k1 - range.k0;
    return out;
}

}  // namespace baseline

// A whole position of Bellard's formula on one thread with the baseline's
// partial sums, then the engine on 8 threads, alternately; the digits must
// agree. `ratio` is the baseline's time over the engine's.
void baseline_against_engine(benchmark::State& state)
{
    const auto p = static_cast<std::uint64_t>(state.range(0));
    RunOptions one;
    one.threads = 1;
    one.compute = baseline::partial_sum;
    RunOptions eight;
    eight.threads = 8;
    double base = 0, engine = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const Digits a = compute_digits(bellard, p, 16, one);
        const auto t1 = std::chrono::steady_clock::now();
        const Digits b = compute_digits(bellard, p, 16, eight);
        const auto t2 = std::chrono::steady_clock::now();
        if (a.digits != b.digits) {
            state.SkipWithError("the baseline's digits differ from the engine's");
            return;
        }
        base += std::chrono::duration<double>(t1 - t0).count();
        engine += std::chrono::duration<double>(t2 - t1).count();
        state.SetLabel(a.digits);
    }
    state.counters["baseline_s"] = base / static_cast<double>(state.iterations());
    state.counters["engine_8_threads_s"] = engine / static_cast<double>(state.iterations());
    state.counters["ratio"] = base / engine;
}

// One thread on a range of 2^16 terms of Bellard's series 2 (10k + 1) at
// position 10^17 whose moduli are near 2^bits: the whole per-term path,
// kernel, quotient and sum, for narrow and wide moduli alike.
void partial_sum_at_top(benchmark::State& state, Kernel kernel)
{
    if (!kernel_available(kernel)) {
        state.SkipWithError((std::string("this processor cannot run the ") + kernel_name(kernel) + " kernel").c_str());
        return;
    }
    const int bits = static_cast<int>(state.range(0));
    const std::uint64_t k0 = (std::uint64_t(1) << bits) / 10, k1 = k0 + (1 << 16);
    if (10 * k1 + 1 >= modulus_limit(kernel)) {
        state.SkipWithError("moduli beyond the kernel's limit");
        return;
    }
    double squarings = 0;
    for (auto _ : state) {
        const PartialSum p = partial_sum(bellard, 2, k0, k1, max_position, 6, kernel);
        benchmark::DoNotOptimize(p.value.w.data());
        squarings += static_cast<double>(p.squarings);
    }
    state.counters["s/term"] = benchmark::Counter(static_cast<double>(k1 - k0) * static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["s/squaring"] =
        benchmark::Counter(squarings, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// What the kernel check costs: one thread on a range of 2^18 terms in the
// middle of every series of a formula at position 10^10, with one term in
// `every` checked (0: none). Compare the arguments 0 and 1024 of a run.
void kernel_check_cost(benchmark::State& state, const Formula& f)
{
    constexpr std::uint64_t position = 10'000'000'000;
    KernelCheck check;
    check.every = static_cast<std::uint64_t>(state.range(0));
    double terms = 0, checked = 0;
    for (auto _ : state) {
        for (int j = 0; j < f.count; ++j) {
            const std::uint64_t k0 = term_count(f, j, position, 2) / 2;
            const PartialSum p = partial_sum(f, j, k0, k0 + (1 << 18), position, 2, Kernel::automatic, check);
            benchmark::DoNotOptimize(p.value.w.data());
            terms += 1 << 18;
            checked += static_cast<double>(p.checked);
        }
    }
    state.counters["s/term"] = benchmark::Counter(terms, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["checked"] = checked / static_cast<double>(state.iterations());
}

// The wide path on a batch like a degree-2 or degree-3 series': moduli of
// the given width close together, exponents of 40 bits or so; a kernel
// skips the widths beyond its limit.
// For base 3 (pow3mod128/KERNEL) the moduli are prime to 3 (n0 is, and
// the step of 48 keeps it so), and the timed call finds their bounds itself.
// powers/s beside squarings/s: the base-3 kernels count every bit of the
// exponent, the base-2 ifma ones skip the first 104 or 156.
void pow2mod128_kernel(benchmark::State& state, Kernel kernel, int base = 2)
{
    const int bits = static_cast<int>(state.range(0));
    if (!kernel_available(kernel)) {
        state.SkipWithError((std::string("this processor cannot run the ") + kernel_name(kernel) + " kernel").c_str());
        return;
    }

    std::mt19937_64 rng(bits);
    std::vector<std::uint64_t> e;
    std::vector<u128> n, r(4096);
    u128 n0 = (u128(1) << (bits - 1)) | ((((u128(rng()) << 64) | rng()) >> (129 - bits)) | 1);
    if (base == 3)
        while (n0 % 3 == 0) n0 += 2;
    const std::uint64_t e0 = (std::uint64_t(1) << 40) + (rng() >> 30);
    for (std::size_t i = 0; i < r.size(); ++i) {
        n.push_back(n0 + 48 * i);
        e.push_back(e0 - 12 * i);
    }
    std::vector<std::uint64_t> inv;
    for (const u128 m : n) inv.push_back(inverse64(static_cast<std::uint64_t>(m)));
    // The kernel alone: the moduli rise, so the first and last bound them,
    // and no scan for them is timed.
    auto run = [&] {
        return base == 2 ? pow2mod128_within(n.front(), n.back(), e.data(), n.data(), inv.data(), r.data(), r.size(),
                                             kernel)
                         : pow3mod128(e.data(), n.data(), inv.data(), r.data(), r.size(), kernel);
    };
    const double squarings = static_cast<double>(run());
    for (auto _ : state) {
        run();
        benchmark::DoNotOptimize(r.data());
        benchmark::ClobberMemory();
    }
    const double total = squarings * static_cast<double>(state.iterations());
    state.counters["squarings/s"] = benchmark::Counter(total, benchmark::Counter::kIsRate);
    state.counters["powers/s"] =
        benchmark::Counter(static_cast<double>(r.size()) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    state.counters["s/squaring"] = benchmark::Counter(total, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The other constants, every formula: BM_position_log2_base16 and so on.
void register_constants(bool long_run)
{
    for (const Constant* c : constants) {
        if (c == &pi_constant) continue;
        for (int i = 0; i < c->count; ++i) {
            const Formula* f = c->formulas[i];
            const std::string name = "BM_position_" + std::string(c->name) + "_" + std::string(f->name);
            auto* b = benchmark::RegisterBenchmark(name.c_str(), [f](benchmark::State& s) { position(s, *f, Kernel::automatic); });
            b->Arg(1'000'000)->Arg(100'000'000);
            if (long_run && c->max_position >= 1'000'000'000) b->Arg(1'000'000'000);
            b->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
        }
    }
}

constexpr Kernel all_kernels[] = {Kernel::scalar, Kernel::avx2, Kernel::avx512, Kernel::ifma};

}  // namespace

int main(int argc, char** argv)
{
    bool long_run = false;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--long") == 0)
            long_run = true;
        else
            args.push_back(argv[i]);
    }
    // Kernels side by side: moduli just above 2^31, 2^47, 2^51, 2^55 and
    // 2^59 (near 2^32, 2^48, 2^52, 2^56, 2^60; the last two the ifma
    // kernel's alone); a kernel skips the sizes beyond it.
    for (Kernel k : all_kernels) {
        auto* b = benchmark::RegisterBenchmark((std::string("pow2mod/") + kernel_name(k)).c_str(),
                                               [k](benchmark::State& s) { pow2mod_kernel(s, k); });
        for (int bits : {32, 48, 52, 56, 60}) b->Arg(bits);
    }
    for (Kernel k : all_kernels) {
        auto* b = benchmark::RegisterBenchmark((std::string("pow3mod/") + kernel_name(k)).c_str(),
                                               [k](benchmark::State& s) { pow3mod_kernel(s, k); });
        for (int bits : {32, 48, 50, 56, 60}) b->Arg(bits);
    }
    for (Kernel k : {Kernel::scalar, Kernel::ifma}) {
        auto* b = benchmark::RegisterBenchmark((std::string("pow2mod128/") + kernel_name(k)).c_str(),
                                               [k](benchmark::State& s) { pow2mod128_kernel(s, k); });
        for (int bits : {62, 64, 65, 80, 90, 99, 110, 124}) b->Arg(bits);
    }
    for (Kernel k : {Kernel::scalar, Kernel::ifma}) {
        auto* b = benchmark::RegisterBenchmark((std::string("pow3mod128/") + kernel_name(k)).c_str(),
                                               [k](benchmark::State& s) { pow2mod128_kernel(s, k, 3); });
        for (int bits : {62, 80, 98, 110, 124}) b->Arg(bits);
    }
    for (Kernel k : {Kernel::automatic, Kernel::scalar, Kernel::avx2, Kernel::avx512, Kernel::ifma}) {
        auto* b = benchmark::RegisterBenchmark((std::string("partial_sum_1e17/") + kernel_name(k)).c_str(),
                                               [k](benchmark::State& s) { partial_sum_at_top(s, k); });
        for (int bits : {40, 48, 51, 58}) b->Arg(bits);
    }
    for (const Formula* f : {&bellard, &pi2_base64, &zeta3_base4096}) {
        auto* b = benchmark::RegisterBenchmark((std::string("kernel_check_1e10/") + std::string(f->name)).c_str(),
                                               [f](benchmark::State& s) { kernel_check_cost(s, *f); });
        b->Arg(0)->Arg(1024)->Unit(benchmark::kMillisecond);
    }
    // Whole positions: the automatic choice, then each kernel forced (the
    // narrow ones only where their moduli reach).
    std::vector<long> positions{100'000'000, 1'000'000'000};
    if (long_run) positions.push_back(10'000'000'000);
    for (const Formula* f : {&bellard, &bbp}) {
        for (Kernel k : {Kernel::automatic, Kernel::scalar, Kernel::avx2, Kernel::avx512, Kernel::ifma}) {
            auto* b = benchmark::RegisterBenchmark(
                (std::string("position/") + std::string(f->name) + "/" + kernel_name(k)).c_str(),
                [f, k](benchmark::State& s) { position(s, *f, k); });
            for (long p : positions) b->Arg(p);
            b->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
        }
    }
    register_constants(long_run);
    benchmark::RegisterBenchmark("baseline_montgomery/bellard", baseline_against_engine)
        ->Arg(100'000'000)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
