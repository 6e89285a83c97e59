// Pi from MPFR, the reference the exact engine is tested against: the
// fraction frac(16^(position-1) * pi) truncated to whole words, and hex
// digits; the same reference as the other constants'.
#pragma once

#include "constants_mpfr.hpp"

namespace hexlet::exact::testing {

struct PiReference {
    static ConstantReference& instance() { return ConstantReference::of("pi"); }
};

}  // namespace hexlet::exact::testing
