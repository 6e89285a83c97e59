// How surely the kernel check finds a faulty kernel: every formula of every
// constant at one position (10^9 by default), with a kernel wrong on a
// given fraction of its powers (10^-5 by default: a power is wrong when a
// hash of its modulus and exponent says so, the same on every run). Prints
// the wrong powers put in, the powers checked, the faults found, and the
// chance that a sample of this rate finds none of that many wrong powers.
//
//   build/kernel_check_detection [POSITION [FRACTION [THREADS]]]
//
// A figure program, not a test: it asserts nothing and runs for minutes.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/threads.hpp"
#include "exact/constants.hpp"
#include "exact/evaluation.hpp"

using namespace hexlet::exact;

int main(int argc, char** argv)
{
    const std::uint64_t position = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000'000;
    const double fraction = argc > 2 ? std::strtod(argv[2], nullptr) : 1e-5;
    const unsigned threads = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : hexlet::hardware_threads();
    const auto threshold = static_cast<std::uint64_t>(fraction * 18446744073709551616.0);
    std::printf("position %llu, one power in %.0f wrong, one in %llu checked, %u threads\n",
                static_cast<unsigned long long>(position), 1 / fraction,
                static_cast<unsigned long long>(default_check_every), threads);
    for (const Constant* c : constants) {
        if (position > c->max_position) continue;
        for (int i = 0; i < c->count; ++i) {
            const Formula& f = *c->formulas[i];
            std::atomic<std::uint64_t> wrong{0};
            RunOptions opts;
            opts.threads = threads;
            opts.check.inject = [&](u128 n, std::uint64_t e, u128& r) {
                std::uint64_t h = static_cast<std::uint64_t>(n) * 0x9E3779B97F4A7C15ULL ^ e;
                h ^= h >> 29;
                h *= 0xBF58476D1CE4E5B9ULL;
                h ^= h >> 32;
                if (h < threshold) {
                    r = r == 0 ? 1 : r - 1;
                    wrong.fetch_add(1, std::memory_order_relaxed);
                }
            };
            const int limbs = first_limbs(f, position, 16);
            const Cut cut(f, position, limbs);
            const auto t0 = std::chrono::steady_clock::now();
            const Sweep s = sweep(f, position, limbs, cut, IndexSet{}, opts);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            const double w = static_cast<double>(wrong.load());
            const double miss = std::exp(w * std::log1p(-1.0 / static_cast<double>(default_check_every)));
            std::printf("%-8s %-9s terms %.3g, wrong powers %.0f, checked %llu, faults found %llu, "
                        "P(none found) = %.2g, %.1f s\n",
                        std::string(c->name).c_str(), std::string(f.name).c_str(), static_cast<double>(cut.terms()), w,
                        static_cast<unsigned long long>(s.checked), static_cast<unsigned long long>(s.fault_count),
                        miss, seconds);
            std::fflush(stdout);
        }
    }
}
