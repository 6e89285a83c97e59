#include "digits/progress.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "digits/options.hpp"

namespace hexlet::digits {

std::string format_seconds(double s)
{
    char buf[48];
    if (s < 60) {
        std::snprintf(buf, sizeof buf, "%.1f s", s);
    } else {
        const long long t = static_cast<long long>(s + 0.5);
        if (t < 3600)
            std::snprintf(buf, sizeof buf, "%lld:%02lld", t / 60, t % 60);
        else if (t < 86400)
            std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", t / 3600, t / 60 % 60, t % 60);
        else
            std::snprintf(buf, sizeof buf, "%lldd %02lld:%02lld:%02lld", t / 86400, t / 3600 % 24, t / 60 % 60,
                          t % 60);
    }
    return buf;
}

ProgressStyle progress_style(ProgressMode mode, bool terminal)
{
    if (mode == ProgressMode::never) return ProgressStyle::none;
    // Where nobody watches the line being redrawn (a log under nohup, a
    // batch system), a plain line every interval: the first after one
    // interval, so a run shorter than that prints none.
    return terminal ? ProgressStyle::redrawn : ProgressStyle::lines;
}

bool progress_terminal(int fd)
{
    const char* v = std::getenv("HEXLET_PROGRESS");
    if (v && std::strcmp(v, "1") == 0) return true;
    if (v && std::strcmp(v, "0") == 0) return false;
    return isatty(fd) != 0;
}

void Progress::start(std::string label, std::uint64_t done, std::uint64_t total, std::string units)
{
    label_ = std::move(label);
    units_ = std::move(units);
    first_ = done;
    total_ = total;
    next_ = interval_;
    start_ = std::chrono::steady_clock::now();
}

void Progress::update(std::uint64_t done)
{
    if (style_ == ProgressStyle::none) return;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    if (total_ == 0 || done >= total_) return;
    if (style_ == ProgressStyle::redrawn ? elapsed < 0.5 : elapsed < next_) return;
    const double part = static_cast<double>(done) / static_cast<double>(total_);
    const double session = static_cast<double>(done - std::min(done, first_));
    const double rate = session / elapsed;  // units per second in this session
    const std::string left = rate > 0 && session > 0.001 * static_cast<double>(total_ - first_)
                                 ? format_seconds(static_cast<double>(total_ - done) / rate)
                                 : "?";
    if (style_ == ProgressStyle::redrawn) {
        std::fprintf(out_, "\r%s: %5.1f%%, %s elapsed, %s left\033[K", label_.c_str(), 100 * part,
                     format_seconds(elapsed).c_str(), left.c_str());
        shown_ = true;
    } else {
        // A whole line for a log, with the rate; after a stall the next
        // one is a full interval away, not due at once.
        std::fprintf(out_, "%s: %s: %.1f%%, %s elapsed, %s left, %.3g %s/s\n", program, label_.c_str(),
                     100 * part, format_seconds(elapsed).c_str(), left.c_str(), rate, units_.c_str());
        next_ += interval_;
        if (next_ <= elapsed) next_ = elapsed + interval_;
    }
    std::fflush(out_);
}

void Progress::clear()
{
    if (shown_) {
        std::fputs("\r\033[K", out_);
        std::fflush(out_);
    }
    shown_ = false;
}

}  // namespace hexlet::digits
