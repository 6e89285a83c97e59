#include "exact/selfcheck.hpp"

#include <cstdint>
#include <random>

#include "exact/engine.hpp"

namespace hexlet::exact {

namespace {

struct Known {
    std::uint64_t position;
    const char* digits;
};

// Published hex digits of pi.
constexpr Known known[] = {
    {1, "243F6A8885A308D313198A2E03707344A4093822299F31D0082EFA98EC4E6C89"},
    {1'000'000, "26C65E52CB4593"},
    {10'000'000, "17AF5863EFED8D"},
};

}  // namespace

std::vector<Check> self_check(unsigned threads)
{
    std::vector<Check> out;
    RunOptions opts;
    opts.threads = threads;

    for (const Known& k : known) {
        const int n = static_cast<int>(std::string(k.digits).size());
        for (const Formula* f : {&bellard, &bbp}) {
            Check c;
            c.name = "position " + std::to_string(k.position) + ", " + std::string(f->name);
            const Digits d = compute_digits(*f, k.position, n, opts);
            c.passed = d.digits == k.digits;
            if (!c.passed) c.detail = "got " + d.digits + ", expected " + k.digits;
            out.push_back(c);
        }
    }

    {
        Check c;
        c.name = "kernels against the reference";
        c.passed = true;
        std::mt19937_64 rng(2024);
        constexpr int count = 1000;
        std::uint64_t e[count], n[count], inv[count], r[count];
        for (int i = 0; i < count; ++i) {
            n[i] = (rng() >> (15 + i % 48)) | 3;  // odd, from 2 to 49 bits
            e[i] = rng() >> 5;
            inv[i] = inverse64(n[i]);
        }
        for (Kernel k : {Kernel::scalar, Kernel::avx2, Kernel::avx512, Kernel::ifma}) {
            if (!kernel_available(k)) continue;
            pow2mod(e, n, inv, r, count, k);
            for (int i = 0; i < count && c.passed; ++i) {
                if (r[i] != pow2mod_reference(e[i], n[i])) {
                    c.passed = false;
                    c.detail = std::string(kernel_name(k)) + ": 2^" + std::to_string(e[i]) + " mod " +
                               std::to_string(n[i]) + " = " + std::to_string(r[i]);
                }
            }
        }
        out.push_back(c);
    }

    {
        Check c;
        c.name = "same sum for 1 and " + std::to_string(threads) + " threads";
        RunOptions one;
        const Evaluation a = evaluate(bellard, 123'457, 3, one);
        const Evaluation b = evaluate(bellard, 123'457, 3, opts);
        c.passed = a.value == b.value;
        if (!c.passed) c.detail = hex_digits(a.value, 48) + " against " + hex_digits(b.value, 48);
        out.push_back(c);
    }
    return out;
}

}  // namespace hexlet::exact
