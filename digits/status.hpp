// hexlet-digits status FILE|DIR: how far a long run has come, from its
// state file (--checkpoint) or its plan directory, as text or one JSON
// object. It reads the files and changes none of them.
//
// A state: the request, the pass under way and its ranges done, the share
// of the run's estimated squarings done, the computing time so far, and the
// time left on this machine from a calibration of about a second and a half.
// A plan: every unit done (one intact result of this plan by its name, for
// the unit's ranges), missing (no result file) or damaged (a unit or result
// file that cannot be used), each group as ranges ("0-41,57"); the seconds
// the done units took; the squarings left and, at the rate the done units
// had, the unit time they need.
#pragma once

#include <cstdio>

#include "digits/options.hpp"
#include "digits/passes.hpp"

namespace hexlet::digits {

int show_status(const Options& o, const Workforce& workforce, std::FILE* out, std::FILE* err);

}  // namespace hexlet::digits
