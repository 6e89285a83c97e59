// Work sized for a Release build, and less of it under the sanitizers, where
// the same work takes five to ten times as long: a test that must watch,
// stop or kill a run while it goes asks for a shorter run, and a test that
// sweeps many cases through the same code for fewer of them.
#pragma once

namespace hexlet::testing {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool sanitized_build = true;
#else
inline constexpr bool sanitized_build = false;
#endif

// `release` in a Release build, `sanitized` under the sanitizers.
template <class T>
constexpr T run_length(T release, T sanitized)
{
    return sanitized_build ? sanitized : release;
}

}  // namespace hexlet::testing
