// The decimal engine: modular multiplications per second per core, of the
// arithmetic alone (a product reduced by division, and Montgomery's, in
// sixteen independent chains) and of the walk's kernels on a group of
// primes, then whole positions 10^5 and 10^6 on every CPU this process may
// use (--long adds 10^7).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/threads.hpp"
#include "exact/decimal.hpp"
#include "exact/decimal_lanes.hpp"
#include "exact/decimal_walk.hpp"

namespace {

using namespace hexlet::exact;
using decimal::u64;

// Sixteen odd moduli just below 2^bits, their chains x <- x * y mod m.
std::vector<u64> moduli(int bits)
{
    std::vector<u64> m;
    // Counts down by 2 from an odd number, so every modulus stays odd, as Montgomery reduction
    // needs: for 20 bits they run from 1048575 to 1048545. They need not be prime.
    for (u64 x = (u64(1) << bits) - 1; m.size() < 16; x -= 2) m.push_back(x);
    return m;
}

void BM_mulmod_division(benchmark::State& state)
{
    const std::vector<u64> m = moduli(static_cast<int>(state.range(0)));
    u64 x[16], y[16];
    // Each start lies below its modulus: for m = 1048575, x is 349525 and y is 209715. The offsets
    // in i set the chains further apart.
    for (int i = 0; i < 16; ++i) x[i] = m[i] / 3 + i, y[i] = m[i] / 5 + 7 * i;
    const u64 steps = 1 << 16;
    for (auto _ : state) {
        // Each product waits for the last one in its own chain, but the sixteen chains do not
        // depend on each other and can overlap. With both factors below 2^32 the product fits 64
        // bits; wider moduli would overflow before the division.
        for (u64 s = 0; s < steps; ++s)
            for (int i = 0; i < 16; ++i) x[i] = x[i] * y[i] % m[i];
        benchmark::DoNotOptimize(x);
    }
    // One iteration makes 65536 * 16 = 1048576 products.
    state.counters["mults/s"] = benchmark::Counter(static_cast<double>(steps * 16 * state.iterations()),
                                                   benchmark::Counter::kIsRate);
}

void BM_mulmod_montgomery(benchmark::State& state)
{
    const std::vector<u64> m = moduli(static_cast<int>(state.range(0)));
    u64 x[16], y[16], inv[16];
    // The low 32 bits of an inverse modulo 2^64 are the inverse modulo 2^32, so the cast loses
    // nothing that a 32-bit reduction needs.
    for (int i = 0; i < 16; ++i)
        x[i] = m[i] / 3 + i, y[i] = m[i] / 5 + 7 * i, inv[i] = static_cast<std::uint32_t>(inverse64(m[i]));
    const u64 steps = 1 << 16;
    for (auto _ : state) {
        // A Montgomery product carries an extra constant factor, so these values differ from the
        // division chains'; only the rates compare.
        for (u64 s = 0; s < steps; ++s)
            for (int i = 0; i < 16; ++i) x[i] = decimal::kernels::mont(x[i], y[i], m[i], inv[i]);
        benchmark::DoNotOptimize(x);
    }
    state.counters["mults/s"] = benchmark::Counter(static_cast<double>(steps * 16 * state.iterations()),
                                                   benchmark::Counter::kIsRate);
}

// The walk of 16 primes near 10^6 (moduli near 2^20, few events) over
// 10^5 terms, per kernel: three multiplications per step.
void BM_walk(benchmark::State& state, Kernel kernel)
{
    if (!kernel_available(kernel)) {
        state.SkipWithError("kernel not available here");
        return;
    }
    std::vector<u64> primes;
    // Trial division by odd d is enough because n is odd; for 1000003 it stops after d = 999. This
    // runs before the timed loop.
    for (u64 n = 1'000'003; primes.size() < 16; n += 2) {
        bool prime = true;
        for (u64 d = 3; d * d <= n && prime; d += 2) prime = n % d != 0;
        if (prime) primes.push_back(n);
    }
    const u64 terms = 400'000;  // 3N above the primes
    u64 r[16], m[16], mults = 0;
    for (auto _ : state) {
        mults += decimal::walk_parts(primes.data(), primes.size(), 100'000, terms, r, m, kernel);
        benchmark::DoNotOptimize(r);
    }
    // The walk returns its own count and the loop adds it up, so there is no factor of
    // state.iterations() here.
    state.counters["mults/s"] = benchmark::Counter(static_cast<double>(mults), benchmark::Counter::kIsRate);
}

void BM_position(benchmark::State& state)
{
    const u64 position = static_cast<u64>(state.range(0));
    RunOptions opts;
    opts.threads = hexlet::hardware_threads();
    double mults = 0;
    for (auto _ : state) {
        const Digits d = decimal::compute_digits(position, 16, opts);
        mults += static_cast<double>(d.squarings);
        benchmark::DoNotOptimize(d.digits);
    }
    state.counters["threads"] = opts.threads;
    // Main sets UseRealTime for this benchmark, so the rate is over wall time, and dividing by the
    // threads gives the share of one.
    state.counters["mults/s/thread"] = benchmark::Counter(mults / opts.threads, benchmark::Counter::kIsRate);
}

}  // namespace

int main(int argc, char** argv)
{
    bool long_run = false;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        // Taken out here so that the library never sees a flag it does not know; argv[0] stays
        // first.
        if (std::strcmp(argv[i], "--long") == 0)
            long_run = true;
        else
            args.push_back(argv[i]);
    }
    int n = static_cast<int>(args.size());
    // 32 is the widest size at which BM_mulmod_division's products still fit 64 bits.
    for (int bits : {20, 32}) {
        benchmark::RegisterBenchmark("mulmod/division", BM_mulmod_division)->Arg(bits);
        benchmark::RegisterBenchmark("mulmod/montgomery", BM_mulmod_montgomery)->Arg(bits);
    }
    for (Kernel k : {Kernel::scalar, Kernel::avx2, Kernel::avx512})
        benchmark::RegisterBenchmark((std::string("walk/") + kernel_name(k)).c_str(), BM_walk, k)
            ->Unit(benchmark::kMillisecond);
    auto* b = benchmark::RegisterBenchmark("position", BM_position)->Arg(100'000)->Arg(1'000'000);
    if (long_run) b->Arg(10'000'000);
    // These settings hold for the whole family, including the argument --long adds.
    b->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
    benchmark::Initialize(&n, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
