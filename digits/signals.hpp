// SIGINT, SIGTERM and SIGHUP as a request to stop: the handler only records
// the signal; the run sees the flag between ranges, saves what it must and
// exits with 128 + the signal number. A second signal ends the process at
// once (the files it writes are replaced atomically, so nothing is torn).
#pragma once

#include <atomic>

namespace hexlet::digits {

void catch_stop_signals();

// Set once a stop signal has arrived.
const std::atomic<bool>& stop_requested();

// The number of the first stop signal, 0 before one arrives.
int stop_signal();

// A stop request as if signal `sig` had arrived (from another process that
// got it, say); the first request's signal is the one that counts.
void request_stop(int sig);

}  // namespace hexlet::digits
