/*
 * Turns the number of a stop signal into a message and an exit status: SIGINT (2) gives "stopped
 * by SIGINT" and 130.
 */
#include "digits/errors.hpp"

#include <csignal>

namespace hexlet::digits {

Stopped::Stopped(int sig) : Error("stopped by " + signal_name(sig), exit_stopped(sig)), signal(sig) {}

std::string signal_name(int sig)
{
    switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "signal " + std::to_string(sig);
    }
}

}  // namespace hexlet::digits
