// hexlet-digits: proven hex digits of pi at any position up to 10^17.
// Option parsing, output and progress; the arithmetic is in exact/.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/threads.hpp"
#include "exact/engine.hpp"
#include "exact/position.hpp"
#include "exact/selfcheck.hpp"

namespace {

using namespace hexlet::exact;
using Clock = std::chrono::steady_clock;

constexpr const char* program = "hexlet-digits";
constexpr unsigned max_threads = 4096;

const char* const help_text =
    "Usage: hexlet-digits [OPTION]... POSITION...\n"
    "Print hexadecimal digits of pi starting at each POSITION (1 is the first\n"
    "digit after the point), one line 'POSITION DIGITS' per position. Every\n"
    "digit printed is proven: the engine bounds its rounding error and computes\n"
    "again with more precision where the bound leaves a digit in doubt.\n"
    "\n"
    "POSITION is a decimal integer or a power such as 1e12, 10^12 or 2^40,\n"
    "from 1 to 10^17.\n"
    "\n"
    "  -n, --digits N       digits per position, 1 to 64 (default 16)\n"
    "  -f, --formula NAME   bellard (default: seven series in base 2^10)\n"
    "                       or bbp (four series in base 16)\n"
    "      --verify         compute again with the other formula and check\n"
    "                       that the digits agree\n"
    "  -t, --threads N      worker threads (default: every hardware thread this\n"
    "                       process may run on); the digits do not depend on it\n"
    "  -q, --quiet          no progress line on stderr\n"
    "      --time           print the elapsed seconds per position on stderr\n"
    "      --json           one JSON object per line: position, digits, formula,\n"
    "                       verified, seconds, threads\n"
    "      --test           check the engine against known values and exit\n"
    "  -h, --help           show this help and exit\n"
    "  -v, --version        show the version and exit\n"
    "\n"
    "Examples:\n"
    "  hexlet-digits 1                      1 243F6A8885A308D3\n"
    "  hexlet-digits -n 20 1e6              1000000 26C65E52CB459350050E\n"
    "  hexlet-digits --verify 2^30 10^9\n"
    "\n"
    "Exit status: 0 on success, 1 if a check fails, 2 on bad usage.\n";

struct Options {
    int digits = 16;
    Formula formula = bellard;
    bool verify = false;
    unsigned threads = 1;
    bool quiet = false;
    bool time = false;
    bool json = false;
    bool test = false;
    bool help = false;
    bool version = false;
    std::vector<std::uint64_t> positions;
};

struct UsageError {
    std::string what;
};

// The value of an option: "--digits=8", "--digits 8", "-n8" or "-n 8".
std::string_view option_value(std::string_view name, std::string_view inline_value, bool has_inline, int& i,
                              int argc, char** argv)
{
    if (has_inline) return inline_value;
    if (i + 1 >= argc) throw UsageError{"option '" + std::string(name) + "' needs a value"};
    return argv[++i];
}

// Bundled short options apart: "-qv" is "-q -v", "-qn8" is "-q -n8".
std::vector<std::string> unbundle(int argc, char** argv)
{
    std::vector<std::string> out{argv[0]};
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        options_done = options_done || arg == "--";
        if (options_done || arg.size() <= 2 || arg[0] != '-' || arg[1] == '-' || (arg[1] >= '0' && arg[1] <= '9')) {
            out.push_back(arg);
            continue;
        }
        std::size_t j = 1;
        while (j < arg.size() && std::string_view("qhv").find(arg[j]) != std::string_view::npos)
            out.push_back(std::string("-") + arg[j++]);
        if (j < arg.size()) out.push_back("-" + arg.substr(j));
    }
    return out;
}

Options parse(int argc_in, char** argv_in)
{
    std::vector<std::string> args = unbundle(argc_in, argv_in);
    std::vector<char*> ptrs;
    for (auto& a : args) ptrs.push_back(a.data());
    const int argc = static_cast<int>(ptrs.size());
    char** argv = ptrs.data();
    Options o;
    o.threads = std::min(hexlet::hardware_threads(), max_threads);
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool negative_number = arg.size() > 1 && arg[0] == '-' && arg[1] >= '0' && arg[1] <= '9';
        if (options_done || arg.size() < 2 || arg[0] != '-' || negative_number) {
            const Parsed p = parse_position(arg);
            if (!p.ok) throw UsageError{p.error};
            o.positions.push_back(p.value);
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        // Split "--name=value" and "-xVALUE".
        std::string_view name = arg, value;
        bool has_value = false;
        if (arg.starts_with("--")) {
            if (const auto eq = arg.find('='); eq != std::string_view::npos) {
                name = arg.substr(0, eq);
                value = arg.substr(eq + 1);
                has_value = true;
            }
        } else if (arg.size() > 2) {
            name = arg.substr(0, 2);
            value = arg.substr(2);
            has_value = true;
        }
        auto flag = [&](bool& b) {
            if (has_value) {
                if (name.starts_with("--")) throw UsageError{"option '" + std::string(name) + "' takes no value"};
                throw UsageError{"unknown option '" + std::string(arg) + "'"};
            }
            b = true;
        };
        if (name == "-n" || name == "--digits") {
            const std::string_view v = option_value(name, value, has_value, i, argc, argv);
            const Parsed p = parse_count(v, 1, max_digits, "digit count");
            if (!p.ok) {
                if (parse_count(v, max_digits + 1, ~std::uint64_t(0), "").ok) {
                    throw UsageError{"at most " + std::to_string(max_digits) +
                                     " digits can be proven at a position, asked for " + std::string(v)};
                }
                throw UsageError{p.error};
            }
            o.digits = static_cast<int>(p.value);
        } else if (name == "-f" || name == "--formula") {
            const std::string_view v = option_value(name, value, has_value, i, argc, argv);
            const auto f = formula_named(v);
            if (!f) throw UsageError{"unknown formula '" + std::string(v) + "' (bellard or bbp)"};
            o.formula = *f;
        } else if (name == "-t" || name == "--threads") {
            const Parsed p =
                parse_count(option_value(name, value, has_value, i, argc, argv), 1, max_threads, "thread count");
            if (!p.ok) throw UsageError{p.error};
            o.threads = static_cast<unsigned>(p.value);
        } else if (name == "--verify") {
            flag(o.verify);
        } else if (name == "-q" || name == "--quiet") {
            flag(o.quiet);
        } else if (name == "--time") {
            flag(o.time);
        } else if (name == "--json") {
            flag(o.json);
        } else if (name == "--test") {
            flag(o.test);
        } else if (name == "-h" || name == "--help") {
            flag(o.help);
        } else if (name == "-v" || name == "--version") {
            flag(o.version);
        } else {
            throw UsageError{"unknown option '" + std::string(arg) + "'"};
        }
    }
    if (!o.help && !o.version && !o.test && o.positions.empty()) throw UsageError{"no position given"};
    if (o.test && !o.positions.empty()) throw UsageError{"--test takes no position"};
    return o;
}

std::string format_seconds(double s)
{
    char buf[32];
    if (s < 60) {
        std::snprintf(buf, sizeof buf, "%.1f s", s);
    } else {
        const long t = static_cast<long>(s + 0.5);
        if (t < 3600)
            std::snprintf(buf, sizeof buf, "%ld:%02ld", t / 60, t % 60);
        else
            std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", t / 3600, t / 60 % 60, t % 60);
    }
    return buf;
}

// One status line on stderr, redrawn in place, for work that takes a while;
// only when stderr is a terminal.
class Progress {
public:
    explicit Progress(bool enabled) : enabled_(enabled) {}

    // A callback for one evaluation, or an empty one when disabled.
    std::function<void(std::uint64_t, std::uint64_t)> track(std::string label)
    {
        if (!enabled_) return {};
        label_ = std::move(label);
        start_ = Clock::now();
        return [this](std::uint64_t done, std::uint64_t total) { draw(done, total); };
    }

    void clear()
    {
        if (shown_) std::fputs("\r\033[K", stderr);
        shown_ = false;
    }

private:
    void draw(std::uint64_t done, std::uint64_t total)
    {
        const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
        if (elapsed < 0.5 || total == 0 || done >= total) return;
        const double part = static_cast<double>(done) / static_cast<double>(total);
        std::string left = part > 0.001 ? format_seconds(elapsed * (1 - part) / part) : "?";
        std::fprintf(stderr, "\r%s: %5.1f%%, %s elapsed, %s left\033[K", label_.c_str(), 100 * part,
                     format_seconds(elapsed).c_str(), left.c_str());
        std::fflush(stderr);
        shown_ = true;
    }

    bool enabled_;
    bool shown_ = false;
    std::string label_;
    Clock::time_point start_;
};

int run_test(unsigned threads)
{
    bool ok = true;
    for (const Check& c : self_check(threads)) {
        std::printf("%s: %s%s%s\n", c.passed ? "ok" : "FAILED", c.name.c_str(), c.detail.empty() ? "" : ": ",
                    c.detail.c_str());
        ok = ok && c.passed;
    }
    std::printf(ok ? "all checks passed\n" : "some checks failed\n");
    return ok ? 0 : 1;
}

int run(const Options& o)
{
    Progress progress(!o.quiet && isatty(STDERR_FILENO));
    const Formula other = o.formula.name == bellard.name ? bbp : bellard;
    int status = 0;
    for (std::uint64_t p : o.positions) {
        const auto t0 = Clock::now();
        RunOptions ro;
        ro.threads = o.threads;
        Digits d, check;
        try {
            ro.progress = progress.track("position " + std::to_string(p) + ", " + std::string(o.formula.name));
            d = compute_digits(o.formula, p, o.digits, ro);
            if (o.verify) {
                ro.progress = progress.track("position " + std::to_string(p) + ", " + std::string(other.name) +
                                             " (verify)");
                check = compute_digits(other, p, o.digits, ro);
            }
        } catch (const std::exception& e) {
            progress.clear();
            std::fprintf(stderr, "%s: position %llu: %s\n", program, static_cast<unsigned long long>(p), e.what());
            status = 1;
            continue;
        }
        progress.clear();
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        if (o.verify && check.digits != d.digits) {
            std::fprintf(stderr, "%s: the formulas disagree at position %llu:\n  %.*s %s\n  %.*s %s\n", program,
                         static_cast<unsigned long long>(p), static_cast<int>(o.formula.name.size()),
                         o.formula.name.data(), d.digits.c_str(), static_cast<int>(other.name.size()),
                         other.name.data(), check.digits.c_str());
            status = 1;
            continue;
        }
        if (o.json) {
            std::printf("{\"position\":%llu,\"digits\":\"%s\",\"formula\":\"%.*s\",\"verified\":%s,"
                        "\"seconds\":%.3f,\"threads\":%u}\n",
                        static_cast<unsigned long long>(p), d.digits.c_str(),
                        static_cast<int>(o.formula.name.size()), o.formula.name.data(),
                        o.verify ? "true" : "false", seconds, o.threads);
        } else {
            std::printf("%llu %s\n", static_cast<unsigned long long>(p), d.digits.c_str());
        }
        std::fflush(stdout);
        if (o.time) std::fprintf(stderr, "%s: position %llu: %.3f s\n", program, static_cast<unsigned long long>(p), seconds);
    }
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    try {
        o = parse(argc, argv);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program, e.what.c_str(), program);
        return 2;
    }
    if (o.help) {
        std::fputs(help_text, stdout);
        return 0;
    }
    if (o.version) {
        std::printf("%s %s\n", program, HEXLET_VERSION);
        return 0;
    }
    if (o.test) return run_test(o.threads);
    return run(o);
}
