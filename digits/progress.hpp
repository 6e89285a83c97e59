// One status line on stderr, redrawn in place, for work that takes a while;
// drawn only when stderr is a terminal and not asked to be quiet.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace hexlet::digits {

// "12.3 s", "4:05", "1:02:03"; days beyond that as "3d 04:05:06".
std::string format_seconds(double s);

class Progress {
public:
    Progress(std::FILE* out, bool enabled) : out_(out), enabled_(enabled) {}

    // Starts a new piece of work: `done` of `total` units are done already
    // (by an earlier session); the time left rests on this session's speed.
    void start(std::string label, std::uint64_t done, std::uint64_t total);
    // `done` units are done now in all.
    void update(std::uint64_t done);
    // Wipes the line if one is shown.
    void clear();

private:
    std::FILE* out_;
    bool enabled_;
    bool shown_ = false;
    std::string label_;
    std::uint64_t first_ = 0, total_ = 0;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace hexlet::digits
