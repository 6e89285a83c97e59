// Work sized for a test that must watch, stop or kill a run while it goes:
// a few seconds of it in a Release build. Under the sanitizers the same
// work takes five to ten times as long, and such a test asks for less.
#pragma once

#include <string>

namespace hexlet::testing {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool sanitized_build = true;
#else
inline constexpr bool sanitized_build = false;
#endif

// `release` in a Release build, `sanitized` under the sanitizers.
inline std::string run_length(const char* release, const char* sanitized)
{
    return sanitized_build ? sanitized : release;
}

}  // namespace hexlet::testing
