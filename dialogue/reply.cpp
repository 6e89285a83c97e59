/*
 * Reads one integer straight from the stream's buffer, peeking with sgetc and advancing with
 * snextc, so the character that ends a number stays unread. The sign is taken first, then the
 * prefix picks the base, and the magnitude is gathered unsigned and clamped to 32 bits at the end.
 * Because the buffer is used directly, the stream's own state flags are left alone.
 */
#include "dialogue/reply.hpp"

#include <limits>
#include <streambuf>
#include <string>

namespace hexlet {

namespace {

constexpr int eof = std::char_traits<char>::eof();

bool is_space(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The value of c as a digit of the given base, or -1.
int digit(int c, int base)
{
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    return d < base ? d : -1;
}

}  // namespace

std::optional<std::int32_t> read_reply(std::istream& in)
{
    std::streambuf* sb = in.rdbuf();
    if (!sb) return std::nullopt;

    int c = sb->sgetc();
    while (c != eof && is_space(c)) c = sb->snextc();
    if (c == eof) return std::nullopt;

    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        c = sb->snextc();
    }
    if (digit(c, 10) < 0) return 0;

    int base = 10;
    // A lone 0 and a 0 before a digit such as 8 both give 0, the 8 staying unread.
    if (c == '0') {
        c = sb->snextc();
        if (c == 'x' || c == 'X') {
            c = sb->snextc();
            if (digit(c, 16) < 0) return 0;
            base = 16;
        } else if (digit(c, 8) >= 0) {
            base = 8;
        } else {
            return 0;
        }
    }

    // Accumulate the magnitude, stopping growth once it is past any
    // 32-bit value: the digits are still consumed.
    constexpr std::uint64_t past = std::uint64_t{1} << 32;
    std::uint64_t magnitude = 0;
    for (int d; (d = digit(c, base)) >= 0; c = sb->snextc()) {
        // From below 2^32 one step in base 16 stays below 2^36, so 64 bits hold it.
        if (magnitude < past) magnitude = magnitude * base + d;
    }

    constexpr auto lo = std::numeric_limits<std::int32_t>::min();
    constexpr auto hi = std::numeric_limits<std::int32_t>::max();
    if (negative) {
        if (magnitude >= std::uint64_t{1} << 31) return lo;
        return -static_cast<std::int32_t>(magnitude);
    }
    if (magnitude > static_cast<std::uint64_t>(hi)) return hi;
    return static_cast<std::int32_t>(magnitude);
}

}  // namespace hexlet
