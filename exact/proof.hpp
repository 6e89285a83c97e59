// What a finished sum proves: the step after every evaluation over a whole
// cut, wherever its ranges were computed (one process, an MPI job, work
// units added up), and the precision to try next when it proves too few
// digits.
#pragma once

#include <string>

#include "exact/evaluation.hpp"

namespace hexlet::exact {

struct Proof {
    int proven = 0;      // leading digits proven, at most those asked for
    std::string digits;  // the sum's leading digits, as many as asked for and
                         // its words hold; only the first `proven` are sure
};

// The digits that `sum`, the sum of every range of `cut`, proves of the
// `digits` asked for.
Proof prove(const Formula& formula, const Cut& cut, const Fixed& sum, int digits);

// The words of the next evaluation after one with `limbs` words proved too
// few digits (a run of 0s or Fs at the last ones): one more. Throws
// std::runtime_error when `limbs` is already the most there is.
int retry_limbs(int limbs);

}  // namespace hexlet::exact
