// <immintrin.h> for the vector kernels of both engines.
//
// GCC 12's AVX-512 intrinsics start some results from _mm512_undefined_*,
// which its uninitialized-use warnings, once the intrinsics are inlined,
// take for a fault of the caller. The warnings are silenced for the lines
// of the intrinsics' headers alone: a read of an unset variable in the
// kernels themselves still warns.
#pragma once

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#pragma GCC diagnostic pop
