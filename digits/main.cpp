// hexlet-digits: proven hex digits of pi at any position up to 10^17.
// The program is the library in this folder; main only connects it to the
// process: arguments, standard streams, terminal, signals.
#include <unistd.h>

#include <csignal>

#include "digits/run.hpp"
#include "digits/signals.hpp"

int main(int argc, char** argv)
{
    using namespace hexlet::digits;
    // A closed pipe ends the program quietly, as it does other Unix tools,
    // even where the parent ignores SIGPIPE.
    std::signal(SIGPIPE, SIG_DFL);
    catch_stop_signals();
    Context ctx;
    ctx.terminal = progress_terminal(STDERR_FILENO);
    ctx.stop = &stop_requested();
    ctx.stop_signal = [] { return stop_signal(); };
    ctx.command.assign(argv, argv + argc);
    return run_program(std::vector<std::string>(argv + 1, argv + argc), ctx);
}
