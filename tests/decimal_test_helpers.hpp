// What the decimal engine's test files share: options with a thread count,
// and the walk kernels this processor can run.
#pragma once

#include <vector>

#include "exact/decimal.hpp"

namespace hexlet::exact::decimal::testing {

inline RunOptions with_threads(unsigned t)
{
    RunOptions o;
    o.threads = t;
    return o;
}

inline std::vector<Kernel> runnable_kernels()
{
    std::vector<Kernel> out{Kernel::scalar};
    for (Kernel k : {Kernel::avx2, Kernel::avx512})
        if (kernel_available(k)) out.push_back(k);
    return out;
}

}  // namespace hexlet::exact::decimal::testing
