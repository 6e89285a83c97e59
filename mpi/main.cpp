// hexlet-digits-mpi: hexlet-digits on all the ranks of an MPI job. Rank 0
// is the program (its options, output, checkpoint and exit status); the
// other ranks compute the batches it hands out (mpi/job.hpp).
#include <mpi.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "common/threads.hpp"
#include "digits/options.hpp"
#include "digits/run.hpp"
#include "digits/signals.hpp"
#include "mpi/job.hpp"

namespace {

using namespace hexlet;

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
    ctx.command = {"mpirun", "-np", std::to_string(size)};
    ctx.command.insert(ctx.command.end(), argv, argv + argc);
    mpi::Master master(all, ctx.stop);
    // With one rank, rank 0 is hexlet-digits.
    if (size > 1) ctx.sweeper = master.sweeper();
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
