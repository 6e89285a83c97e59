// The progress of work that takes a while, on stderr: one status line
// redrawn in place on a terminal, or, for a log (nohup, a batch system, a
// pipe), a plain line every interval.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace hexlet::digits {

// "12.3 s", "4:05", "1:02:03"; days beyond that as "3d 04:05:06".
std::string format_seconds(double s);

// What the user asked for (--progress): the redrawn line on a terminal and
// plain lines every interval elsewhere (automatic, and always, which -q does
// not silence), or nothing (never, and -q).
enum class ProgressMode { automatic, always, never };

// How progress is shown.
enum class ProgressStyle { none, redrawn, lines };

ProgressStyle progress_style(ProgressMode mode, bool terminal);

// Whether stderr (`fd`) is to be taken for a terminal: as isatty says,
// unless HEXLET_PROGRESS says otherwise: 1 for a terminal behind a pipe
// (mpirun's, or `2>&1 | tee`), 0 for a log on a terminal.
bool progress_terminal(int fd);

class Progress {
public:
    // Plain lines every `interval` seconds (the first after one interval).
    Progress(std::FILE* out, ProgressStyle style, double interval = 60)
        : out_(out), style_(style), interval_(interval)
    {
    }

    // Starts a new piece of work: `done` of `total` units are done already
    // (by an earlier session); the time left rests on this session's speed.
    // `units` names them in the rate of a plain line ("terms/s").
    void start(std::string label, std::uint64_t done, std::uint64_t total, std::string units = "terms");
    // `done` units are done now in all.
    void update(std::uint64_t done);
    // Wipes the redrawn line if one is shown.
    void clear();

private:
    std::FILE* out_;
    ProgressStyle style_;
    double interval_;
    bool shown_ = false;
    double next_ = 0;  // when the next plain line is due, in seconds from the start
    std::string label_, units_ = "terms";
    std::uint64_t first_ = 0, total_ = 0;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace hexlet::digits
