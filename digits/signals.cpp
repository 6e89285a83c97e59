/*
 * Holds one process-wide stop flag and signal number, set by the handler or by request_stop() and
 * read by polling.
 */
#include "digits/signals.hpp"

#include <csignal>

namespace hexlet::digits {

namespace {

std::atomic<bool> requested{false};
volatile std::sig_atomic_t number = 0;

static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler sets the flag");

extern "C" void on_stop_signal(int sig)
{
    if (number == 0) number = sig;
    // Set after the number, so that whoever sees the flag can already ask which signal it was.
    requested.store(true);
    // The next one takes the default action.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
}

}  // namespace

void catch_stop_signals()
{
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    // Restartable system calls that the handler interrupts resume instead of failing with EINTR.
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

const std::atomic<bool>& stop_requested() { return requested; }

int stop_signal() { return number; }

void request_stop(int sig)
{
    if (number == 0) number = sig;
    requested.store(true);
}

}  // namespace hexlet::digits
