// The fast engine beside the straightforward one, and its two inner loops
// alone: the modular power kernels and the sequential sum.
//
//   build/fast_bench                      everything but the straightforward
//                                         engine at the top position (~150 s)
//   build/fast_bench --with-top           that too
#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/threads.hpp"
#include "engine/fast.hpp"
#include "engine/series.hpp"

namespace hexlet {
namespace {

void BM_fraction(benchmark::State& state)
{
    auto ic = static_cast<std::int32_t>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(fraction(ic));
}

void BM_fast_fraction(benchmark::State& state)
{
    auto ic = static_cast<std::int32_t>(state.range(0));
    auto threads = static_cast<unsigned>(state.range(1));
    for (auto _ : state) benchmark::DoNotOptimize(fast_fraction(ic, threads));
}

// The kernel on the head arguments of series 1 at the top position. The
// rate counted is that of expm's squarings, one fewer than the bits of each
// exponent (the vector kernels skip the first two or three of them, whose
// results are plain powers of 16 below ak).
void BM_powmod16(benchmark::State& state)
{
    auto kernel = static_cast<Kernel>(state.range(0));
    if (!kernel_available(kernel)) {
        state.SkipWithError("this processor cannot run the kernel");
        return;
    }
    const std::int32_t ic = max_ic, n = 8192;
    std::vector<std::uint32_t> p(n), ak(n);
    std::vector<double> t(n);
    std::int64_t squarings = 0;
    for (std::int32_t j = 0; j < n; ++j) {
        std::int32_t k = 12000000 + j;
        p[j] = static_cast<std::uint32_t>(ic - k);
        ak[j] = static_cast<std::uint32_t>(8 * k + 1);
        squarings += std::bit_width(p[j]) - 1;
    }
    for (auto _ : state) {
        powmod16(kernel, p.data(), ak.data(), t.data(), n);
        benchmark::DoNotOptimize(t.data());
        benchmark::ClobberMemory();
    }
    // Per thread, averaged: with several threads, the rate of one core
    // while all of them work.
    state.counters["squarings"] = benchmark::Counter(static_cast<double>(squarings * state.iterations()),
                                                     benchmark::Counter::kAvgThreadsRate);
}

// A block of head words as the engine's producers compute it, the
// arguments made from k: the same terms as powmod16 above, the rate again
// that of expm's squarings. Against powmod16 it shows what the head words,
// the arguments and the stores add.
void BM_series_head_words(benchmark::State& state)
{
    auto kernel = static_cast<Kernel>(state.range(0));
    if (!kernel_available(kernel)) {
        state.SkipWithError("this processor cannot run the kernel");
        return;
    }
    const std::int32_t ic = max_ic, k0 = 12000000, n = 8192;
    std::vector<std::uint64_t> h(n);
    std::uint64_t* out = h.data();
    std::int64_t squarings = 0;
    for (std::int32_t j = 0; j < n; ++j) squarings += std::bit_width(static_cast<std::uint32_t>(ic - k0 - j)) - 1;
    for (auto _ : state) {
        series_head_words(kernel, ic, k0, 1, out, n);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.counters["squarings"] = benchmark::Counter(static_cast<double>(squarings * state.iterations()),
                                                     benchmark::Counter::kAvgThreadsRate);
}

// The sequential head sum of one series on quotients in [0, 1): the x87
// expression as written and the integer form.
std::vector<long double> sample_quotients(std::size_t n)
{
    std::vector<long double> q(n);
    std::mt19937_64 rng(1);
    for (auto& x : q) {
        auto ak = static_cast<std::uint32_t>(100000000 + rng() % 30000000);
        x = static_cast<long double>(rng() % ak) / static_cast<double>(ak);
    }
    return q;
}

void BM_add_quotients_x87(benchmark::State& state)
{
    const std::vector<long double> q = sample_quotients(8192);
    double s = 0;
    for (auto _ : state) {
        s = add_quotients_x87(s, q.data(), q.size());
        benchmark::DoNotOptimize(s);
    }
    state.counters["terms"] = benchmark::Counter(static_cast<double>(q.size() * state.iterations()),
                                                 benchmark::Counter::kIsRate);
}

void BM_add_quotients(benchmark::State& state)
{
    std::vector<Quotient> q;
    for (long double x : sample_quotients(8192)) q.push_back(to_quotient(x));
    double s = 0;
    for (auto _ : state) {
        s = add_quotients(s, q.data(), q.size());
        benchmark::DoNotOptimize(s);
    }
    state.counters["terms"] = benchmark::Counter(static_cast<double>(q.size() * state.iterations()),
                                                 benchmark::Counter::kIsRate);
}

void BM_add_quotients4(benchmark::State& state)
{
    std::vector<Quotient> q[4];
    const std::vector<long double> x = sample_quotients(4 * 8192);
    for (std::size_t i = 0; i < x.size(); ++i) q[i % 4].push_back(to_quotient(x[i]));
    const Quotient* qs[4] = {q[0].data(), q[1].data(), q[2].data(), q[3].data()};
    double s[4] = {0, 0, 0, 0};
    for (auto _ : state) {
        add_quotients4(s, qs, q[0].size());
        benchmark::DoNotOptimize(s);
    }
    state.counters["terms"] = benchmark::Counter(static_cast<double>(4 * q[0].size() * state.iterations()),
                                                 benchmark::Counter::kIsRate);
}

}  // namespace
}  // namespace hexlet

int main(int argc, char** argv)
{
    using namespace hexlet;
    bool top = false;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--with-top") == 0)
            top = true;
        else
            args.push_back(argv[i]);
    }
    const std::int64_t all = std::max(1u, std::thread::hardware_concurrency());
    // The engine's thread counts: a few fixed ones, the CPUs this process
    // may run on (as pinned by taskset: bench/fast_compare asks for these)
    // and all of the machine's.
    std::vector<std::int64_t> counts{1, 2, 4, 8, hexlet::hardware_threads(), all};
    std::sort(counts.begin(), counts.end());
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    for (std::int64_t ic : {99999, 999999, static_cast<int>(max_ic)}) {
        if (ic < max_ic || top)
            benchmark::RegisterBenchmark("fraction", BM_fraction)->Arg(ic)->Iterations(1)->Unit(benchmark::kMillisecond);
        for (std::int64_t threads : counts)
            benchmark::RegisterBenchmark("fast_fraction", BM_fast_fraction)
                ->Args({ic, threads})->ArgNames({"ic", "threads"})->UseRealTime()->Unit(benchmark::kMillisecond);
    }
    for (Kernel k : {Kernel::scalar, Kernel::avx2, Kernel::avx512})
        benchmark::RegisterBenchmark((std::string("powmod16/") + kernel_name(k)).c_str(), BM_powmod16)
            ->Arg(static_cast<int>(k))->Threads(1)->Threads(static_cast<int>(all))->UseRealTime();
    for (Kernel k : {Kernel::scalar, Kernel::avx2, Kernel::avx512})
        benchmark::RegisterBenchmark((std::string("series_head_words/") + kernel_name(k)).c_str(), BM_series_head_words)
            ->Arg(static_cast<int>(k))->UseRealTime();
    benchmark::RegisterBenchmark("add_quotients/x87", BM_add_quotients_x87);
    benchmark::RegisterBenchmark("add_quotients/integer", BM_add_quotients);
    benchmark::RegisterBenchmark("add_quotients/four_interleaved", BM_add_quotients4);

    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
