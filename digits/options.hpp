// The command line of hexlet-digits: what the user asked for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "digits/errors.hpp"
#include "digits/progress.hpp"
#include "exact/constants.hpp"
#include "exact/kernel_check.hpp"

namespace hexlet::digits {

inline constexpr const char* program = "hexlet-digits";
inline constexpr unsigned max_threads = 4096;

enum class Mode {
    positions,  // hexlet-digits POSITION...
    estimate,   // hexlet-digits --estimate POSITION...
    constants,  // hexlet-digits --constants
    test,       // hexlet-digits --test
    help,       // -h for the command or a subcommand
    version,
    plan,       // hexlet-digits plan POSITION --units N -o DIR
    unit,       // hexlet-digits unit FILE
    combine,    // hexlet-digits combine DIR
    status,     // hexlet-digits status FILE|DIR
    check,      // hexlet-digits check CERT
    audit,      // hexlet-digits audit DIR
};

struct Options {
    Mode mode = Mode::positions;
    std::string command;  // "" for the main command, else the subcommand's name

    int digits = 16;
    int base = 16;  // 10: decimal digits of pi (digits/decimal.hpp)
    const exact::Constant* constant = &exact::pi_constant;
    exact::Formula formula = exact::bellard;  // one of the constant's
    bool verify = false;
    unsigned threads = 1;
    bool quiet = false;
    ProgressMode progress = ProgressMode::automatic;  // never with -q, unless --progress is given
    double progress_interval = 60;                    // seconds between plain progress lines
    bool time = false;
    bool json = false;
    std::vector<std::uint64_t> positions;
    // "-": the positions of standard input go in before positions[*input].
    std::optional<std::size_t> input;

    // --check-every: one term in N has its power checked (0: none).
    std::uint64_t check_every = exact::default_check_every;

    std::optional<std::string> output;      // --output FILE: the lines there, not on stdout
    std::optional<std::string> checkpoint;  // --checkpoint FILE
    unsigned checkpoint_interval = 60;      // seconds

    std::uint64_t units = 0;  // plan --units
    std::string path;         // plan -o DIR, unit FILE, combine DIR, status FILE|DIR,
                              // check CERT, audit DIR
    std::optional<std::uint64_t> unit_index;  // unit --index K DIR (path: DIR)
    int words = 0;            // plan --words (0: as many as the digits need)

    std::optional<std::string> certificate;  // --certificate FILE (one position, or combine)
    std::uint64_t sample = 3;                // check and audit --sample K
    std::optional<std::string> plan_dir;     // check --plan DIR
};

// Parses the arguments after the program name; throws UsageError.
Options parse_options(const std::vector<std::string>& args);

// A position of constant `c` as the command line takes it; throws
// UsageError ("not a position: 'x'", "position too large for ...").
std::uint64_t read_position(const std::string& text, const exact::Constant& c);

// The same for base 10 (-b 10): up to 10^9, no bit positions.
std::uint64_t read_decimal_position(const std::string& text);

// The --help text of the main command ("") or of a subcommand.
const char* help_text(const std::string& command);

}  // namespace hexlet::digits
