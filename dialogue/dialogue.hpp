// The console dialogue: the banner, then prompt, reply and report until
// the user asks to stop.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>

#include "engine/series.hpp"

namespace hexlet {

namespace dialogue {

// The identification texts of the banner.
extern const char* const name;
extern const char* const version;
extern const char* const author;
extern const char* const address;

// Writes the banner.
void init(std::ostream& out);

}  // namespace dialogue

// Writes the banner, then asks for positions until a reply of 0 or less,
// a reply that is not a number, or the end of the input. Positions above
// 16777217 are refused by asking again; every other one is answered with
// the fraction and the twelve hex digits that `compute` gives for st - 1.
// Returns as well as soon as `out` has failed (it is checked after each
// prompt, which is flushed), leaving the reason to the caller.
void run_dialogue(std::istream& in, std::ostream& out,
                  const std::function<Fraction(std::int32_t ic)>& compute);

}  // namespace hexlet
