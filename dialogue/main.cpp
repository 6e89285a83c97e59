// hexlet: asks for a position and prints the hex digits of pi there.
//
// Standard output that cannot be written (a full disk, a closed
// descriptor) is reported on standard error with exit status 1, and so is
// standard input that cannot be read. A reader that closed the pipe ends
// the program quietly: SIGPIPE keeps its default, so the process ends by
// that signal, as Unix filters do; where whoever started it ignores
// SIGPIPE, the write fails with EPIPE instead, and that ends it without a
// message, with status 1.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include <stdexcept>

#include "common/cpu.hpp"
#include "dialogue/dialogue.hpp"
#include "engine/fast.hpp"

namespace {

int failure(const char* what, int error)
{
    if (error != EPIPE) std::fprintf(stderr, "hexlet: %s: %s\n", what, std::strerror(error));
    return 1;
}

}  // namespace

int main()
{
    // A HEXLET_KERNEL that names no kernel is refused before the banner.
    try {
        hexlet::cpu::allowed_level();
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "hexlet: %s\n", e.what());
        return 2;
    }
    // std::cout and std::cin go through stdout and stdin (synchronized with
    // stdio, the default), so errno and ferror tell what failed.
    errno = 0;
    hexlet::run_dialogue(std::cin, std::cout, [](std::int32_t ic) { return hexlet::fast_fraction(ic); });
    if (!std::cout) return failure("write error on standard output", errno);
    if (std::ferror(stdin)) return failure("read error on standard input", errno);
    errno = 0;
    if (std::fflush(stdout) != 0) return failure("write error on standard output", errno);
    return 0;
}
