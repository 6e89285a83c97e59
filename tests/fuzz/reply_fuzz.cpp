// The dialogue's reply reader against the standard library's formatted
// integer input with no base set, which its contract names: for any input,
// reply after reply as the dialogue reads them, both must give the same
// value (0 where there is no number, saturated beyond 32 bits) and leave
// the same rest of the input, and the reader must say "no reply" exactly
// where only white space is left.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>

#include "dialogue/reply.hpp"

namespace {

struct Read {
    std::optional<std::int32_t> value;
    std::size_t used = 0;  // characters taken from the input
};

Read reference(const std::string& text)
{
    std::istringstream in(text);
    in.unsetf(std::ios::basefield);
    Read r;
    in >> std::ws;
    if (in.eof()) return r;
    std::int32_t v = 0;
    in >> v;  // on failure the value is 0, or the saturated one
    r.value = v;
    in.clear();
    r.used = static_cast<std::size_t>(in.tellg());
    return r;
}

Read ours(const std::string& text)
{
    std::istringstream in(text);
    Read r;
    r.value = hexlet::read_reply(in);
    r.used = static_cast<std::size_t>(in.rdbuf()->pubseekoff(0, std::ios::cur, std::ios::in));
    return r;
}

[[noreturn]] void mismatch(const std::string& text, const Read& want, const Read& got)
{
    std::fprintf(stderr, "reply reader differs on the %zu characters left: reference %s%d after %zu, ours %s%d after %zu\n",
                 text.size(), want.value ? "" : "none/", want.value.value_or(0), want.used, got.value ? "" : "none/",
                 got.value.value_or(0), got.used);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    // The dialogue goes on after a positive reply only; each one takes at
    // least a digit, so this ends.
    for (;;) {
        const Read want = reference(text), got = ours(text);
        if (want.value != got.value || (want.value && want.used != got.used)) mismatch(text, want, got);
        if (!got.value || *got.value <= 0) return 0;
        text.erase(0, got.used);
    }
}
