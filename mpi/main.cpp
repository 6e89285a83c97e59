// hexlet-digits-mpi: hexlet-digits on all the ranks of an MPI job. Rank 0
// is the program (its options, output, checkpoint and exit status); the
// other ranks compute the batches it hands out (mpi/job.hpp).
#include <mpi.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "common/threads.hpp"
#include "digits/options.hpp"
#include "digits/report.hpp"
#include "digits/run.hpp"
#include "digits/signals.hpp"
#include "mpi/job.hpp"

namespace {

using namespace hexlet;

constexpr const char* program = "hexlet-digits-mpi";

const char* const help =
    "Usage: mpirun -np R [MPIRUN OPTION]... hexlet-digits-mpi [OPTION]... POSITION...\n"
    "Print proven hexadecimal digits of pi (or of another constant, -c) at each\n"
    "POSITION, as hexlet-digits does, each position computed by all R ranks of\n"
    "an MPI job: rank 0 is hexlet-digits (its options, output, checkpoint and\n"
    "exit status) and hands out batches of each pass to the other ranks, which\n"
    "compute them with their threads. The digits do not depend on R. Started\n"
    "without mpirun, or with one rank, it is hexlet-digits.\n"
    "\n"
    "The options are those of hexlet-digits (see 'hexlet-digits --help' and\n"
    "hexlet-digits(1)); -t, --threads N is the threads of each rank. The\n"
    "commands plan, unit and combine, --estimate and --test run on rank 0\n"
    "alone; positions, those of standard input (-) too, one after another on\n"
    "all ranks (mpirun passes standard input on to rank 0).\n"
    "\n"
    "Starting it (Open MPI):\n"
    "  mpirun -np 4 --bind-to none hexlet-digits-mpi -t 15 --checkpoint run.state 1e12\n"
    "      4 ranks of 15 threads. Open MPI binds each rank to a core (two ranks\n"
    "      or fewer) or a socket by default: --bind-to none, or --map-by socket\n"
    "      --bind-to socket with -t the cores of a socket, gives each rank's\n"
    "      threads the cores they are meant for.\n"
    "  mpirun --hostfile hosts --map-by node --bind-to none -np 8 hexlet-digits-mpi -t 64 1e13\n"
    "      one rank on each of 8 machines, 64 threads each\n"
    "  mpirun --allow-run-as-root ...\n"
    "      as root (in a container, say), which mpirun refuses otherwise\n"
    "\n"
    "  -h, --help           show this help and exit\n"
    "  -v, --version        show the version and exit\n"
    "\n"
    "A run with --checkpoint that is stopped prints the command that resumes it;\n"
    "the mpirun options are yours to repeat: any number of ranks resumes it, and\n"
    "so does hexlet-digits.\n"
    "\n"
    "Environment (give it to every rank with mpirun -x NAME=VALUE):\n"
    "  HEXLET_PROGRESS=1    take rank 0's stderr, which mpirun passes on through\n"
    "                       a pipe, for a terminal: the progress line redrawn in\n"
    "                       place (by default, a plain line every interval)\n"
    "  HEXLET_KERNEL        cap the kernels at scalar, avx2, avx512 or ifma\n"
    "  HEXLET_MPI_STATS     at the end, the batches the other ranks computed and\n"
    "                       the overhead per batch, on stderr\n"
    "\n"
    "Exit status: that of hexlet-digits (0, 1, 2, 128+N), passed on by mpirun\n"
    "when rank 0 ends first; when a rank dies, mpirun ends the job with its own.\n";

// --help and --version need no job: they are answered before MPI starts,
// so that they work without mpirun too. The help of a command (plan, unit,
// combine) is hexlet-digits'. Returns the exit status when answered.
std::optional<int> answered_without_mpi(const std::vector<std::string>& args)
{
    digits::Options o;
    try {
        o = digits::parse_options(args);
    } catch (const digits::UsageError&) {
        return std::nullopt;  // said by rank 0 in the job
    }
    std::string text;
    if (o.mode == digits::Mode::help) text = o.command.empty() ? help : digits::help_text(o.command);
    else if (o.mode == digits::Mode::version) text = std::string(program) + " " + HEXLET_VERSION + "\n";
    else return std::nullopt;
    try {
        digits::put(stdout, text, "standard output");
    } catch (const digits::OutputError& e) {
        std::fprintf(stderr, "%s: %s\n", program, e.what());
        return e.status();
    }
    return 0;
}

// The threads this rank computes with: its -t, else the CPUs it may run on.
unsigned threads_of(const std::vector<std::string>& args)
{
    try {
        return digits::parse_options(args).threads;
    } catch (const digits::UsageError&) {
        // Rank 0 says what is wrong and ends the job.
        return std::min(hardware_threads(), digits::max_threads);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_DFL);
    if (const std::optional<int> status = answered_without_mpi(std::vector<std::string>(argv + 1, argv + argc)))
        return *status;
    int provided = 0;
    if (MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided) != MPI_SUCCESS) {
        std::fprintf(stderr, "%s: MPI could not start\n", digits::program);
        return 1;
    }
    // Errors come back to the caller, which ends the job with a message.
    MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN);
    digits::catch_stop_signals();
    int rank = 0, size = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    const std::vector<std::string> args(argv + 1, argv + argc);

    // Rank 0 learns every rank's threads, which size its batches.
    unsigned threads = threads_of(args);
    std::vector<unsigned> all(static_cast<std::size_t>(size));
    if (const int rc = MPI_Gather(&threads, 1, MPI_UNSIGNED, all.data(), 1, MPI_UNSIGNED, 0, MPI_COMM_WORLD)) {
        std::fprintf(stderr, "%s: rank %d: starting the job: %s\n", digits::program, rank,
                     mpi::mpi_error(rc).c_str());
        MPI_Abort(MPI_COMM_WORLD, 1);
        return 1;
    }

    if (rank != 0) {
        const int status = mpi::serve(threads);
        MPI_Finalize();
        return status;
    }

    digits::Context ctx;
    // mpirun passes rank 0's stderr on through a pipe, so whether the user
    // sees a terminal cannot be told from here: HEXLET_PROGRESS=1 says so
    // (the line redrawn in place); --progress=always gives a log its lines.
    ctx.terminal = digits::progress_terminal(STDERR_FILENO);
    ctx.stop = &digits::stop_requested();
    ctx.stop_signal = [] { return digits::stop_signal(); };
    // mpirun's other options (hosts, mapping, binding) cannot be seen from
    // here: the line that tells how to resume leaves them to the user.
    ctx.launcher = "mpirun -np " + std::to_string(size) + " [your other mpirun options]";
    ctx.command.assign(argv, argv + argc);
    mpi::Master master(all, ctx.stop);
    // With one rank, rank 0 is hexlet-digits.
    if (size > 1) {
        ctx.sweeper = master.sweeper();
        ctx.decimal_sweeper = master.decimal_sweeper();
    }
    ctx.threads = 0;
    for (unsigned t : all) ctx.threads += t;
    const int status = digits::run_program(args, ctx);
    master.finish();
    if (std::getenv("HEXLET_MPI_STATS")) {
        const mpi::Master::Stats s = master.stats();
        std::fprintf(stderr, "mpi: %llu batches from other ranks, %.3f s computing, overhead %.1f us per batch\n",
                     static_cast<unsigned long long>(s.batches), s.computing,
                     s.batches ? 1e6 * s.overhead / static_cast<double>(s.batches) : 0.0);
    }
    MPI_Finalize();
    return status;
}
