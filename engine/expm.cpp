#include "engine/expm.hpp"

#include <cmath>

namespace hexlet {

double expm(double p, double ak)
{
    if (ak == 1) return 0;

    // pt: the largest power of two not above p (the last entry for larger p).
    int i = 0;
    while (i < ntp && tp[i] <= p) ++i;
    double pt = tp[i - 1];

    double p1 = p;
    double r = 1;
    // 16*r, p1 - pt and 0.5*pt are exact. r*r of two integers below 2^27
    // is exact in extended precision and rounded once, to double, when
    // passed to fmod; a double product rounds the same way.
    while (pt >= 1) {
        if (p1 >= pt) {
            r = std::fmod(16 * r, ak);
            p1 = p1 - pt;
        }
        pt = 0.5 * pt;
        if (pt >= 1) r = std::fmod(r * r, ak);
    }
    return std::fmod(r, ak);
}

}  // namespace hexlet
