// Speed of the exact engine: modular squarings per second on one core for
// every kernel the processor has and moduli near 2^32, 2^48, 2^52 and 2^60,
// then whole positions on the CPUs the process may run on, automatic and
// with each kernel forced (s/squaring/thread is the time per squaring per
// core); the 128-bit path of the other constants beside them, and their
// whole positions. Pin it to idle cores: taskset -c 2,3 build/exact_bench
//
//   build/exact_bench                        kernels, positions 10^8 and 10^9
//   build/exact_bench --long                 also position 10^10 (a minute or more)
//   build/exact_bench --benchmark_filter=pow2mod
#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <cstring>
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
    double squarings = 0;
    for (auto _ : state) {
        Digits d = compute_digits(f, p, 16, opts);
        benchmark::DoNotOptimize(d.digits.data());
        squarings += static_cast<double>(d.squarings);
        state.SetLabel(d.digits + " threads=" + std::to_string(opts.threads));
    }
    // Over the whole run, per thread: terms, reductions and all.
    state.counters["squarings"] = squarings / static_cast<double>(state.iterations());
    state.counters["s/squaring/thread"] = benchmark::Counter(
        squarings / opts.threads, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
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
void pow2mod128_kernel(benchmark::State& state, Kernel kernel)
{
    const int bits = static_cast<int>(state.range(0));
    if (!kernel_available(kernel)) {
        state.SkipWithError((std::string("this processor cannot run the ") + kernel_name(kernel) + " kernel").c_str());
        return;
    }

    std::mt19937_64 rng(bits);
    std::vector<std::uint64_t> e;
    std::vector<u128> n, r(4096);
    const u128 n0 = (u128(1) << (bits - 1)) | ((((u128(rng()) << 64) | rng()) >> (129 - bits)) | 1);
    const std::uint64_t e0 = (std::uint64_t(1) << 40) + (rng() >> 30);
    for (std::size_t i = 0; i < r.size(); ++i) {
        n.push_back(n0 + 48 * i);
        e.push_back(e0 - 12 * i);
    }
    std::vector<std::uint64_t> inv;
    for (const u128 m : n) inv.push_back(inverse64(static_cast<std::uint64_t>(m)));
    const double squarings =
        static_cast<double>(pow2mod128(e.data(), n.data(), inv.data(), r.data(), r.size(), kernel));
    for (auto _ : state) {
        pow2mod128(e.data(), n.data(), inv.data(), r.data(), r.size(), kernel);
        benchmark::DoNotOptimize(r.data());
        benchmark::ClobberMemory();
    }
    const double total = squarings * static_cast<double>(state.iterations());
    state.counters["squarings/s"] = benchmark::Counter(total, benchmark::Counter::kIsRate);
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
    // Kernels side by side: moduli just above 2^31, 2^47, 2^51 and 2^59
    // (near 2^32, 2^48, 2^52, 2^60); a kernel skips the sizes beyond it.
    for (Kernel k : all_kernels) {
        auto* b = benchmark::RegisterBenchmark((std::string("pow2mod/") + kernel_name(k)).c_str(),
                                               [k](benchmark::State& s) { pow2mod_kernel(s, k); });
        for (int bits : {32, 48, 52, 60}) b->Arg(bits);
    }
    for (Kernel k : {Kernel::scalar, Kernel::ifma}) {
        auto* b = benchmark::RegisterBenchmark((std::string("pow2mod128/") + kernel_name(k)).c_str(),
                                               [k](benchmark::State& s) { pow2mod128_kernel(s, k); });
        for (int bits : {62, 64, 65, 90, 99, 110, 124}) b->Arg(bits);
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
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
