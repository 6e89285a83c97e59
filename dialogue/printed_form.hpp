// The decimal form in which the dialogue prints a fraction: 17 significant
// digits, general notation, as an x87 long double is written with
// precision 17.
#pragma once

#include <string>

namespace hexlet {

// v is widened to extended; its 17 digits are the integer nearest to
// v * 10^(17-D) with 10^(D-1) <= |v| < 10^D, the product rounded to
// extended first. That double rounding puts about one value in 400 one
// unit off the correctly rounded 17th digit, and that digit is printed.
// Fixed notation for 1e-4 <= |v| < 1e17, exponent notation otherwise;
// trailing zeros and a bare point are dropped; zero prints as "0".
//
// The product is exact for 1e-11 <= |v| < 1e44; outside that range
// 10^(17-D) is formed by repeated multiplication in extended.
std::string printed_form(double v);

}  // namespace hexlet
