// The kernels of both engines, named by the instruction sets they need, and
// what this processor and the user let them use: the one place that asks
// the processor, and the one vocabulary both engines choose kernels in.
//
// The binaries are built for plain x86-64; the faster kernels are compiled
// with target attributes and chosen at run time from these answers. The
// environment variable HEXLET_KERNEL (scalar, avx2, avx512 or ifma) caps the
// choice, so that every lower path can be run on a processor that has them
// all; it never raises the choice above what the processor has.
#pragma once

#include <cpuid.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

namespace hexlet {

// A kernel by the instructions it needs, each level including the ones
// before it (so a cap compares with <=):
//   scalar  any x86-64 (BMI2 and LZCNT are used where present, inside it)
//   avx2    AVX2 and FMA
//   avx512  AVX-512 F, DQ, VL and BW
//   ifma    the above and AVX-512 IFMA (52-bit integer multiply-add)
// automatic is no kernel: it asks the engine for the fastest one allowed.
// The faithful engine stops at avx512: its arithmetic is in doubles, which
// IFMA does not speed up, so it has no ifma kernel.
enum class Kernel { automatic, scalar, avx2, avx512, ifma };

// "automatic", "scalar", "avx2", "avx512", "ifma".
constexpr const char* kernel_name(Kernel k)
{
    switch (k) {
    case Kernel::scalar: return "scalar";
    case Kernel::avx2: return "avx2";
    case Kernel::avx512: return "avx512";
    case Kernel::ifma: return "ifma";
    case Kernel::automatic: break;
    }
    return "automatic";
}

// The kernel a HEXLET_KERNEL value names (scalar, avx2, avx512 or ifma);
// throws std::invalid_argument for any other text.
inline Kernel parse_kernel(std::string_view text)
{
    for (Kernel k : {Kernel::scalar, Kernel::avx2, Kernel::avx512, Kernel::ifma})
        if (text == kernel_name(k)) return k;
    throw std::invalid_argument("HEXLET_KERNEL=" + std::string(text) +
                                ": not a kernel (scalar, avx2, avx512 or ifma)");
}

namespace cpu {

struct Features {
    bool avx2 = false;    // AVX2 and FMA
    bool bmi2 = false;
    bool lzcnt = false;
    bool avx512 = false;  // F, DQ, VL, BW
    bool ifma = false;    // avx512 and IFMA
    bool avx512cd = false;  // avx512 and CD (leading zeros in lanes)
};

// __builtin_cpu_supports also checks that the system saves the vector
// registers (XCR0), so a yes here means the instructions can run. LZCNT is
// read from CPUID itself (leaf 0x80000001, ECX): clang's
// __builtin_cpu_supports has no name for it.
inline const Features& features()
{
    static const Features f = [] {
        __builtin_cpu_init();
        Features r;
        r.avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
        r.bmi2 = __builtin_cpu_supports("bmi2");
        unsigned a, b, c, d;
        r.lzcnt = __get_cpuid(0x80000001, &a, &b, &c, &d) && (c & bit_LZCNT);
        r.avx512 = r.avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                   __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw");
        r.ifma = r.avx512 && __builtin_cpu_supports("avx512ifma");
        r.avx512cd = r.avx512 && __builtin_cpu_supports("avx512cd");
        return r;
    }();
    return f;
}

// The highest kernel this processor can run.
inline Kernel processor_level()
{
    const Features& f = features();
    return f.ifma ? Kernel::ifma : f.avx512 ? Kernel::avx512 : f.avx2 ? Kernel::avx2 : Kernel::scalar;
}

// The highest kernel the engines may use by default: the processor's, capped
// by HEXLET_KERNEL when it is set and not empty. Read once; an unknown name
// throws std::invalid_argument on every call, so a program that calls this
// at start-up reports it as a usage error.
inline Kernel allowed_level()
{
    struct Answer {
        Kernel level = Kernel::scalar;
        std::string error;
    };
    static const Answer a = [] {
        Answer r;
        r.level = processor_level();
        const char* env = std::getenv("HEXLET_KERNEL");
        if (env == nullptr || *env == '\0') return r;
        try {
            const Kernel cap = parse_kernel(env);
            if (cap < r.level) r.level = cap;
        } catch (const std::invalid_argument& e) {
            r.error = e.what();
        }
        return r;
    }();
    if (!a.error.empty()) throw std::invalid_argument(a.error);
    return a.level;
}

}  // namespace cpu

// Whether this processor can run the kernel (automatic and scalar: always).
// HEXLET_KERNEL does not enter: a kernel asked for by name runs if it can.
inline bool kernel_available(Kernel k) { return k <= cpu::processor_level(); }

}  // namespace hexlet
