// What the processor can run, asked once, and how far the user lets the
// engines go: the one place both engines learn about instruction sets.
//
// The binaries are built for plain x86-64; the faster kernels are compiled
// with target attributes and chosen at run time from these answers. The
// environment variable HEXLET_KERNEL (scalar, avx2, avx512 or ifma) caps the
// choice, so that every lower path can be run on a processor that has them
// all; it never raises the choice above what the processor has.
#pragma once

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

namespace hexlet::cpu {

// Instruction-set levels, each including the ones before it.
//   scalar  any x86-64 (BMI2's mulx is used where present, separately)
//   avx2    AVX2 and FMA
//   avx512  AVX-512 F, DQ, VL and BW
//   ifma    the above and AVX-512 IFMA (52-bit integer multiply-add)
enum class Level { scalar, avx2, avx512, ifma };

inline const char* level_name(Level l)
{
    switch (l) {
    case Level::scalar: return "scalar";
    case Level::avx2: return "avx2";
    case Level::avx512: return "avx512";
    case Level::ifma: return "ifma";
    }
    return "?";
}

struct Features {
    bool avx2 = false;    // AVX2 and FMA
    bool bmi2 = false;
    bool avx512 = false;  // F, DQ, VL, BW
    bool ifma = false;    // avx512 and IFMA
};

// __builtin_cpu_supports also checks that the system saves the vector
// registers (XCR0), so a yes here means the instructions can run.
inline const Features& features()
{
    static const Features f = [] {
        __builtin_cpu_init();
        Features r;
        r.avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
        r.bmi2 = __builtin_cpu_supports("bmi2");
        r.avx512 = r.avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                   __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw");
        r.ifma = r.avx512 && __builtin_cpu_supports("avx512ifma");
        return r;
    }();
    return f;
}

// The highest level this processor has.
inline Level processor_level()
{
    const Features& f = features();
    return f.ifma ? Level::ifma : f.avx512 ? Level::avx512 : f.avx2 ? Level::avx2 : Level::scalar;
}

inline bool has(Level l) { return l <= processor_level(); }

// The level named by `text`; throws std::invalid_argument for any other text.
inline Level parse_level(std::string_view text)
{
    for (Level l : {Level::scalar, Level::avx2, Level::avx512, Level::ifma})
        if (text == level_name(l)) return l;
    throw std::invalid_argument("HEXLET_KERNEL=" + std::string(text) +
                                ": not a kernel (scalar, avx2, avx512 or ifma)");
}

// The highest level the engines may use by default: the processor's, capped
// by HEXLET_KERNEL when it is set and not empty. Read once; an unknown name
// throws std::invalid_argument on every call, so a program that calls this
// at start-up reports it as a usage error.
inline Level allowed_level()
{
    struct Answer {
        Level level = Level::scalar;
        std::string error;
    };
    static const Answer a = [] {
        Answer r;
        r.level = processor_level();
        const char* env = std::getenv("HEXLET_KERNEL");
        if (env == nullptr || *env == '\0') return r;
        try {
            const Level cap = parse_level(env);
            if (cap < r.level) r.level = cap;
        } catch (const std::invalid_argument& e) {
            r.error = e.what();
        }
        return r;
    }();
    if (!a.error.empty()) throw std::invalid_argument(a.error);
    return a.level;
}

}  // namespace hexlet::cpu
