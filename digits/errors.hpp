// The errors of hexlet-digits, and the exit status each ends the program
// with. Each is a digits::Error, whose what() is the message after
// "hexlet-digits: " (callers add the file or position it concerns) and
// whose status() is the one mapping from errors to exit statuses:
//   0 success, 1 a check, a file or the computation failed, 2 bad usage or
//   a state of another run (or one in use by another run), 75 a unit that
//   another process is computing (EX_TEMPFAIL of sysexits.h: not a
//   failure, try again later), 128+N stopped by signal N.
// Faults of the program itself (a name it should never have made) are
// std::logic_error; what the computation throws otherwise (std::runtime_error
// when the most precision proves too little) fails one position.
#pragma once

#include <stdexcept>
#include <string>

namespace hexlet::digits {

inline constexpr int exit_failed = 1;
inline constexpr int exit_usage = 2;
inline constexpr int exit_busy = 75;
constexpr int exit_stopped(int signal) { return 128 + signal; }

class Error : public std::runtime_error {
public:
    Error(const std::string& what, int status) : std::runtime_error(what), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

// The command line asks for something this program does not do; the
// message suggests the --help of `command` (a subcommand, or "").
struct UsageError : Error {
    UsageError(const std::string& what, std::string c = {}) : Error(what, exit_usage), command(std::move(c)) {}
    std::string command;
};

// A file cannot be opened, read or written: "<path>: <reason>".
struct FileError : Error {
    FileError(const std::string& what) : Error(what, exit_failed) {}
};

// The content of a file is not what this program writes (its callers name
// the file).
struct FormatError : Error {
    FormatError(const std::string& what) : Error(what, exit_failed) {}
};

// Why a state file is refused: damaged (status 1) or foreign, sound but of
// another run or format (status 2, as a usage error: the command names the
// wrong file).
struct StateError : Error {
    enum Kind { damaged, foreign } kind;
    StateError(Kind k, const std::string& what) : Error(what, k == damaged ? exit_failed : exit_usage), kind(k) {}
};

// Standard output or error cannot be written ("write error on standard
// output: No space left on device"); reported without the stream that may
// have failed.
struct OutputError : Error {
    OutputError(const std::string& what) : Error(what, exit_failed) {}
};

// A sweeper cannot go on (a rank of the job is lost): the run saves its
// state, says why and ends.
struct SweepFailure : Error {
    SweepFailure(const std::string& what) : Error(what, exit_failed) {}
};

// A stop request ended the work ("stopped by SIGINT"); the caller saves
// what it must.
struct Stopped : Error {
    explicit Stopped(int sig);
    int signal;
};

// "SIGINT", "SIGTERM", "SIGHUP", else "signal N".
std::string signal_name(int sig);

}  // namespace hexlet::digits
