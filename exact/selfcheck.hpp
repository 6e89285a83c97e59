// The built-in self-check: known digits of pi, both formulas, every kernel
// this processor has, and thread-count independence. Runs in a few seconds.
#pragma once

#include <string>
#include <vector>

namespace hexlet::exact {

struct Check {
    std::string name;
    bool passed = false;
    std::string detail;  // what was found, when it failed
};

std::vector<Check> self_check(unsigned threads);

}  // namespace hexlet::exact
