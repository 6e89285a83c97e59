// The run-state reader on arbitrary bytes: it never crashes, throws nothing
// but StateError, and whatever it accepts is exactly what the writer writes
// for the state it read (so it accepts no second spelling of a state).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "digits/state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const hexlet::digits::RunState s = hexlet::digits::parse_state(text);
        if (hexlet::digits::state_text(s) != text) {
            std::fprintf(stderr, "accepted a state the writer would write otherwise\n");
            std::abort();
        }
    } catch (const hexlet::digits::StateError&) {
    }
    return 0;
}
