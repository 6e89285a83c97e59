// What hexlet-digits prints for a position: one line "POSITION DIGITS", or
// one JSON object per line; and writes that fail are errors, not silence.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "digits/errors.hpp"

namespace hexlet::digits {

struct Answer {
    std::uint64_t position = 0;
    std::string constant = "pi";
    std::string digits;
    std::string formula;
    bool verified = false;
    double seconds = 0;
    unsigned threads = 0;
    // The kernel check's figures, where known: powers checked, faults found.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> checks;
    int base = 16;  // 10 or 3: decimal or ternary digits (the JSON says so; hex lines are as before)
};

std::string text_line(const Answer& a);  // "1000000 26C65E52CB459350\n"
std::string json_line(const Answer& a);

// Sorted indices as ranges, for messages: {0, 1, ..., 41, 57} is "0-41,57".
std::string index_ranges(const std::vector<std::uint64_t>& sorted);

// Writes `text` to `f` and flushes it; throws OutputError naming `name`.
void put(std::FILE* f, std::string_view text, const char* name);

// The line "hexlet-digits: <what>" on standard error `err`.
void say(std::FILE* err, const std::string& what);

}  // namespace hexlet::digits
