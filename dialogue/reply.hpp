// Reading one reply of the dialogue: an integer in the syntax of C++'s
// formatted integer input with no base set on the stream.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>

namespace hexlet {

// Skips white space (across lines), takes one optional sign directly
// before the number, then a decimal, 0x/0X-hex or 0-octal number by its
// prefix; the first character that is not a digit of the base stays
// unread for the next reply.
//
// Returns 0 where no digit stands where one is required. A value outside
// the signed 32-bit range saturates to INT32_MAX or INT32_MIN instead of
// wrapping. Returns nothing when the input has ended before a reply.
std::optional<std::int32_t> read_reply(std::istream& in);

}  // namespace hexlet
