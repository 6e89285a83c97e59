// hexlet-digits' command line on arbitrary arguments (the input split at
// NUL bytes): parsing never crashes and throws nothing but UsageError, and
// what it accepts is within the limits the program promises.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "digits/options.hpp"
#include "exact/evaluation.hpp"

namespace {

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "accepted options with %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace hexlet::digits;
    std::vector<std::string> args(1);
    for (std::size_t i = 0; i < size && args.size() <= 32; ++i) {
        if (data[i] == 0)
            args.emplace_back();
        else
            args.back() += static_cast<char>(data[i]);
    }
    try {
        const Options o = parse_options(args);
        check(o.digits >= 1 && o.digits <= hexlet::exact::max_digits, "a digit count out of range");
        check(o.threads >= 1 && o.threads <= max_threads, "a thread count out of range");
        check(o.checkpoint_interval >= 1, "a checkpoint interval of 0");
        for (std::uint64_t p : o.positions) check(p >= 1 && p <= hexlet::exact::max_position, "a position out of range");
        const bool computes = o.mode == Mode::positions || o.mode == Mode::estimate || o.mode == Mode::plan;
        // Positions given, or read from standard input ("-").
        check(!computes || !o.positions.empty() || o.input, "nothing to compute");
        check(!o.checkpoint || o.positions.size() == 1, "a checkpoint for several positions");
        check(o.mode != Mode::plan || (o.units >= 1 && !o.path.empty() && o.positions.size() == 1), "an incomplete plan");
        check((o.mode != Mode::unit && o.mode != Mode::combine && o.mode != Mode::status && o.mode != Mode::check &&
               o.mode != Mode::audit) ||
                  !o.path.empty(),
              "no file");
        check(o.progress_interval > 0, "a progress interval of 0");
        // Ternary digits exactly for a ternary formula.
        check(o.base == 10 || (o.base == 3) == (o.formula.radix == 3), "a base that is not the formula's");
        check(!o.certificate || (!o.certificate->empty() && (o.mode == Mode::combine || o.positions.size() == 1)),
              "a certificate of several positions");
    } catch (const UsageError&) {
    }
    return 0;
}
