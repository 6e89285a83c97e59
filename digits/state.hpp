// The state of a run of one position, as kept in a checkpoint file.
//
// A run computes the passes of its request (digits/request.hpp), each one
// evaluation or more, an evaluation being at one precision (64-bit words).
// The state holds the passes finished with their digits and, for the pass
// under way, which ranges of its cut are done and the sum of their partial
// sums. Text form, version 1:
//
//   hexlet-digits state 1
//   constant pi
//   position 1000000000000
//   formula bellard
//   digits 16
//   verify yes
//   seconds 1234.5
//   checks 2734375 0                          (version 2: kernel powers checked, wrong)
//   result bellard 2 85895585A0428B56        (a finished pass, its digits)
//   pass bbp 2 ranges 4600 terms 2400000     (the pass under way, if any)
//   done 0-2000,2003-2100
//   sum 0123456789ABCDEF FEDCBA9876543210     (one word per limb, high first)
//   status running                            (or finished)
//   checksum 89abcdef
//
// Version 2 is the same with the checks line: a state is written in version
// 1 while the kernel check has checked nothing (--check-every 0), so that
// such files stay as they were.
//
// Version 3 is version 2 for decimal digits (-b 10): the line "base 10"
// after the constant's, formula gosper, passes "gosper" and
// "gosper@POSITION" (the check of --verify) whose ranges are those of
// exact::decimal::Cut, and the checks line always (0 0: the decimal walk
// has no sampled check). Only a state of base 10 says 3, so that no older
// hexlet-digits takes it for a hex run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "digits/request.hpp"
#include "exact/fixed.hpp"
#include "exact/ranges.hpp"

namespace hexlet::digits {

inline constexpr int state_version = 3;  // the newest read and written

struct PassResult {
    std::string formula;
    int limbs = 0;
    std::string digits;
};

struct Pass {
    std::string formula;
    int limbs = 0;
    std::uint64_t ranges = 0;  // ranges of its cut, a check
    std::uint64_t terms = 0;   // terms of the ranges done
    exact::IndexSet done;
    exact::Fixed sum;          // modulo 1, of the ranges done
};

struct RunState {
    Request request;
    double seconds = 0;  // computing time of all sessions
    std::uint64_t checked = 0, faults = 0;  // kernel check, all sessions
    std::vector<PassResult> results;
    std::optional<Pass> pass;

    bool finished() const { return !pass && results.size() == formulas_of(request).size(); }
    const PassResult* result(const std::string& formula) const;
};

std::string state_text(const RunState& s);

// The state in a file's text; throws StateError. Everything is checked: the
// checksum, every line, and that the pass fits the request.
RunState parse_state(const std::string& text);

}  // namespace hexlet::digits
