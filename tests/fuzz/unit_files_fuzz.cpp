// The readers of plans, units and results on arbitrary bytes: they never
// crash, throw nothing but Malformed, and whatever they accept is exactly
// what the writers write for what they read.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "digits/unit_files.hpp"

namespace {

template <class Parse, class Write>
void round_trip(const std::string& text, Parse parse, Write write, const char* kind)
{
    try {
        if (write(parse(text)) != text) {
            std::fprintf(stderr, "accepted a %s file the writer would write otherwise\n", kind);
            std::abort();
        }
    } catch (const hexlet::digits::Malformed&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace hexlet::digits;
    const std::string text(reinterpret_cast<const char*>(data), size);
    round_trip(text, parse_plan, plan_text, "plan");
    round_trip(text, parse_unit, unit_text, "unit");
    round_trip(text, parse_result, result_text, "result");
    return 0;
}
