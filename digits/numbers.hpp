// Reading positions and counts from the command line, exactly (no floating
// point): decimal integers and powers written 1e12, 10^12 or 2^40.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hexlet::digits {

struct Parsed {
    bool ok = false;
    std::uint64_t value = 0;
    std::string error;  // what is wrong, when not ok
};

// A position in 1 .. max_position: "123", "1e12", "5e6", "10^12", "2^40".
// Numbers of any size are read exactly: whatever is above max_position,
// however many digits or however large an exponent, is refused as too
// large, never taken modulo 2^64.
Parsed parse_position(std::string_view text);

// A plain decimal count in lo .. hi; `what` names it in the error, which
// gives both limits. Any number above hi is refused, however many digits.
Parsed parse_count(std::string_view text, std::uint64_t lo, std::uint64_t hi, std::string_view what);

}  // namespace hexlet::digits
