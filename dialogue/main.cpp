// hexlet: asks for a position and prints the hex digits of pi there.
#include <iostream>

#include "dialogue/dialogue.hpp"
#include "engine/fast.hpp"

int main()
{
    hexlet::run_dialogue(std::cin, std::cout, [](std::int32_t ic) { return hexlet::fast_fraction(ic); });
    return 0;
}
