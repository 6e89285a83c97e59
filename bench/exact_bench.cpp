// Speed of the exact engine: modular squarings per second per core for each
// kernel (the 128-bit path beside the 64-bit ones), and whole positions
// with every hardware thread.
//
//   build/exact_bench                        kernels; pi at 10^8 and 10^9; the
//                                            other constants at 10^6 and 10^8
//   build/exact_bench --long                 also pi at 10^10, the others at 10^9
//   build/exact_bench --benchmark_filter=pow2mod
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "exact/constants.hpp"
#include "exact/engine.hpp"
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
    b.squarings = static_cast<double>(pow2mod(b.e.data(), b.n.data(), b.inv.data(), b.r.data(), count));
    return b;
}

void pow2mod_kernel(benchmark::State& state, Kernel kernel)
{
    if (kernel == Kernel::avx2 && !avx2_available()) {
        state.SkipWithError("no AVX2/FMA on this processor");
        return;
    }
    Batch b = make_batch(static_cast<int>(state.range(0)), 4096);
    for (auto _ : state) {
        pow2mod(b.e.data(), b.n.data(), b.inv.data(), b.r.data(), b.e.size(), kernel);
        benchmark::DoNotOptimize(b.r.data());
        benchmark::ClobberMemory();
    }
    const double total = b.squarings * static_cast<double>(state.iterations());
    state.counters["squarings/s"] = benchmark::Counter(total, benchmark::Counter::kIsRate);
    state.counters["s/squaring"] =
        benchmark::Counter(total, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_pow2mod_scalar(benchmark::State& s) { pow2mod_kernel(s, Kernel::scalar); }
void BM_pow2mod_avx2(benchmark::State& s) { pow2mod_kernel(s, Kernel::avx2); }
BENCHMARK(BM_pow2mod_scalar)->Arg(30)->Arg(36)->Arg(49)->Arg(56)->Arg(61);
BENCHMARK(BM_pow2mod_avx2)->Arg(30)->Arg(36)->Arg(48);

// The 128-bit path on a batch like a degree-2 or degree-3 series': moduli
// of the given width close together, exponents of 40 bits or so.
void BM_pow2mod128(benchmark::State& state)
{
    const int bits = static_cast<int>(state.range(0));
    std::mt19937_64 rng(bits);
    std::vector<std::uint64_t> e;
    std::vector<u128> n, r(4096);
    const u128 n0 = (u128(1) << (bits - 1)) | ((((u128(rng()) << 64) | rng()) >> (129 - bits)) | 1);
    const std::uint64_t e0 = (std::uint64_t(1) << 40) + (rng() >> 30);
    for (std::size_t i = 0; i < r.size(); ++i) {
        n.push_back(n0 + 48 * i);
        e.push_back(e0 - 12 * i);
    }
    const double squarings = static_cast<double>(pow2mod128(e.data(), n.data(), r.data(), r.size()));
    for (auto _ : state) {
        pow2mod128(e.data(), n.data(), r.data(), r.size());
        benchmark::DoNotOptimize(r.data());
        benchmark::ClobberMemory();
    }
    const double total = squarings * static_cast<double>(state.iterations());
    state.counters["squarings/s"] = benchmark::Counter(total, benchmark::Counter::kIsRate);
    state.counters["s/squaring"] = benchmark::Counter(total, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_pow2mod128)->Arg(62)->Arg(64)->Arg(65)->Arg(90)->Arg(110)->Arg(124);

// One position, proven 16 digits, Bellard's formula, all hardware threads.
void position(benchmark::State& state, const Formula& f)
{
    RunOptions opts;
    opts.threads = std::max(1u, std::thread::hardware_concurrency());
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

void BM_position_bellard(benchmark::State& s) { position(s, bellard); }
void BM_position_bbp(benchmark::State& s) { position(s, bbp); }

// The other constants, every formula: BM_position_log2_base16 and so on.
void register_constants(bool long_run)
{
    for (const Constant* c : constants) {
        if (c == &pi_constant) continue;
        for (int i = 0; i < c->count; ++i) {
            const Formula* f = c->formulas[i];
            const std::string name = "BM_position_" + std::string(c->name) + "_" + std::string(f->name);
            auto* b = benchmark::RegisterBenchmark(name.c_str(), [f](benchmark::State& s) { position(s, *f); });
            b->Arg(1'000'000)->Arg(100'000'000);
            if (long_run && c->max_position >= 1'000'000'000) b->Arg(1'000'000'000);
            b->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
        }
    }
}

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
    for (const Formula* f : {&bellard, &bbp}) {
        auto* b = benchmark::RegisterBenchmark(f == &bellard ? "BM_position_bellard" : "BM_position_bbp",
                                               f == &bellard ? BM_position_bellard : BM_position_bbp);
        b->Arg(100'000'000)->Arg(1'000'000'000);
        if (long_run) b->Arg(10'000'000'000);
        b->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
    }
    register_constants(long_run);
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
