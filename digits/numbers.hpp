// Reading positions and counts from the command line, exactly (no floating
// point): decimal integers, powers written 1e12, 10^12 or 2^40, and for
// positions sums, differences and products of them.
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

// A position in 1 .. max_position: "123", "1e12", "5e6", "10^12", "2^40",
// "2.5e11" (a decimal mantissa needs an exponent that makes it whole), or
// sums, differences and products of those without spaces: "10^17-1",
// "4*10^12+1", "2^40-3" (* before + and -, left to right). A single number
// of any size is read exactly: whatever is above max_position, however
// many digits or however large an exponent, is refused as too large, never
// taken modulo 2^64. In an expression every number, product and partial
// sum must be from 1 to 2^128 - 1 (it may pass max_position on the way);
// only the result is held to max_position.
// A "b" at the end makes the value a bit position: the index of the first
// bit of a hex digit after the point, counted from 1 (hex digit P is bits
// 4P-3 to 4P), which gives P; a bit inside a hex digit is refused with the
// digits that start before and after it.
Parsed parse_position(std::string_view text);

// A plain decimal count in lo .. hi; `what` names it in the error, which
// gives both limits. Any number above hi is refused, however many digits.
Parsed parse_count(std::string_view text, std::uint64_t lo, std::uint64_t hi, std::string_view what);

}  // namespace hexlet::digits
