/*
 * Turns the argument list into a checked Options value, or throws a UsageError that carries the
 * subcommand's name. The work has two passes: read_command_line lets CLI11 collect option values
 * as raw text in a Given, then parse_options converts that text with the small parsers whose names
 * end in _from. Shared settings come first and in a fixed order: base and constant, then
 * ternary_choice, which may change either, then the formula, looked up in the constant that
 * results. The partly filled Options then goes by value to plan_options, file_options or
 * main_options, which add mode, positions and files and refuse options that do not go together.
 * The help texts and the position readers offered to other callers stand beside this.
 */
#include "digits/options.hpp"

#include <CLI/CLI.hpp>

#include "common/threads.hpp"
#include "exact/decimal.hpp"
#include "exact/evaluation.hpp"
#include "exact/user_formula.hpp"
#include "digits/files.hpp"
#include "digits/numbers.hpp"

namespace hexlet::digits {

namespace {

// The limits and defaults quoted in these help texts are plain text, not built from the constants
// the parsers use. Whoever changes a limit such as exact::max_digits or a base-10 bound has to
// change the wording here as well.
const char* const main_help =
    "Usage: hexlet-digits [OPTION]... POSITION...\n"
    "  or:  hexlet-digits plan|unit|combine|status ...  (see 'hexlet-digits plan --help')\n"
    "Print hexadecimal digits of pi (or of another constant, -c) starting at\n"
    "each POSITION (1 is the first digit after the point), one line\n"
    "'POSITION DIGITS' per position. Every digit printed is proven: the engine\n"
    "bounds its rounding error and computes again with more precision where\n"
    "the bound leaves a digit in doubt.\n"
    "\n"
    "POSITION is a decimal integer or a power such as 1e12, 10^12, 2^40 or\n"
    "2.5e11, or sums, differences and products of them without spaces\n"
    "(10^12+1, 2^40-3, 4*10^12), from 1 to the constant's largest position\n"
    "(10^17 for pi). A b at the end makes it a bit position, counting bits\n"
    "after the point from 1: hex digit P starts at bit 4P-3, so\n"
    "4000000000001b is hex digit 10^12+1.\n"
    "\n"
    "A POSITION of - stands for the positions of standard input, one or more\n"
    "a line (# starts a comment), all read before the first is computed. Small\n"
    "positions run side by side, one per thread; the lines keep the order of\n"
    "the positions, and a text that is no position is said with its line.\n"
    "\n"
    "  -c, --constant NAME  pi (default), log2, pi2 (pi squared), catalan\n"
    "                       (Catalan's G), zeta3 (zeta(3)), log3, pisqrt3\n"
    "                       (pi sqrt(3)) or log2sq ((log 2)^2); see --constants;\n"
    "                       or a formula 'P(s, b, m, (A_1, ..., A_m))', b a\n"
    "                       power of 2 or of 3, with a factor and sums of such\n"
    "                       terms\n"
    "                       ('9/8*P(2,64,6,(16,-24,-8,-6,1,0))')\n"
    "      --series FILE    the formula of -c read from FILE\n"
    "      --constants      list the constants, their formulas and limits\n"
    "  -b, --base B         16 (default) or 10: decimal digits, of pi only, from\n"
    "                       position 1 to 10^9 (see --constants)\n"
    "                       or 3: ternary digits (0, 1, 2), positions counting\n"
    "                       them, of log2, pi2, pisqrt3 or a formula whose b is\n"
    "                       a power of 3\n"
    "  -n, --digits N       digits per position, 1 to 64 (default 16)\n"
    "  -f, --formula NAME   for pi: bellard (default: seven series in base\n"
    "                       2^10) or bbp (four series in base 16); for the\n"
    "                       others see --constants\n"
    "      --verify         compute again with a second formula (pi, pi2) or,\n"
    "                       where there is no independent one, at a position\n"
    "                       up to 8 digits before, and check that the digits\n"
    "                       agree\n"
    "  -t, --threads N      worker threads (default: every hardware thread this\n"
    "                       process may run on); the digits do not depend on it\n"
    "  -q, --quiet          no progress on stderr (--progress=never)\n"
    "      --progress=WHEN  auto (default): a progress line redrawn in place when\n"
    "                       stderr is a terminal, else (a log) a plain line\n"
    "                       every interval; always: the same, even with -q;\n"
    "                       never. HEXLET_PROGRESS=1 takes stderr for a\n"
    "                       terminal (behind mpirun's pipe), 0 for a log\n"
    "      --progress-interval SECONDS  between plain progress lines (default\n"
    "                       60; the first comes after one interval)\n"
    "      --time           print the elapsed seconds per position on stderr\n"
    "      --json           one JSON object per line: position, constant,\n"
    "                       digits, formula, verified, seconds, threads\n"
    "      --check-every N  check the kernels as they run: compute the power of\n"
    "                       one term in N again on a path that shares nothing\n"
    "                       with them (default 1024, about 1% of the time; 0:\n"
    "                       none); a wrong power is reported, and the pass is\n"
    "                       computed again without kernels\n"
    "      --checkpoint FILE  keep the state of the run (one position) in FILE,\n"
    "                       so that an interrupted run goes on where it stopped\n"
    "                       when started again with the same FILE\n"
    "      --checkpoint-interval SECONDS  how often to save it (default 60)\n"
    "      --output FILE    write the lines to FILE, flushed to disk at the end,\n"
    "                       instead of standard output (under mpirun, the\n"
    "                       one way to learn that they could not be written)\n"
    "      --certificate FILE  write a certificate of the digits (one position)\n"
    "                       to FILE, for 'hexlet-digits check FILE'\n"
    "      --estimate       print the work and the expected time of each\n"
    "                       position, from a short calibration, and exit\n"
    "      --test           check the engine against known values and exit\n"
    "  -h, --help           show this help and exit\n"
    "  -v, --version        show the version and exit\n"
    "\n"
    "Commands, for one position shared out among many jobs:\n"
    "  plan POSITION --units N -o DIR   cut the work into N unit files\n"
    "  unit FILE                        compute one unit, writing its result\n"
    "  combine DIR                      add the results and print the digits\n"
    "  status FILE|DIR                  how far a state file or a plan has come\n"
    "  check CERT                       confirm a certificate (--certificate)\n"
    "  audit DIR --sample K             recompute K units of a plan\n"
    "\n"
    "Examples:\n"
    "  hexlet-digits 1                      1 243F6A8885A308D3\n"
    "  hexlet-digits -n 20 1e6              1000000 26C65E52CB459350050E\n"
    "  hexlet-digits --verify 2^30 10^9\n"
    "  hexlet-digits -c log2 1              1 B17217F7D1CF79AB\n"
    "  hexlet-digits -b 10 1000000          1000000 1309275628320845\n"
    "  hexlet-digits --checkpoint run.state 1e12\n"
    "  hexlet-digits -t 4 - < positions.txt\n"
    "\n"
    "Environment:\n"
    "  HEXLET_KERNEL        cap the kernels at scalar, avx2, avx512 or ifma\n"
    "                       (default: the fastest the processor has)\n"
    "  HEXLET_PROGRESS      1: take stderr for a terminal, 0: for a log (see\n"
    "                       --progress)\n"
    "  HEXLET_MPI_STATS     read by hexlet-digits-mpi\n"
    "\n"
    "Exit status: 0 on success, 1 if a check or the computation fails, 2 on\n"
    "bad usage, a checkpoint in use by another run, or a text of standard\n"
    "input that is no position (unless one failed), 128+N when stopped by\n"
    "signal N.\n";

// The range of --units is stated here and enforced separately in plan_options, and file_options
// derives the largest --index from the same million. The three have to move together.
const char* const plan_help =
    "Usage: hexlet-digits plan [OPTION]... POSITION --units N -o DIR\n"
    "Cut the computation of one position into N work units of about equal\n"
    "cost, written as DIR/unit-*.unit beside a file DIR/plan. Any scheduler\n"
    "may run 'hexlet-digits unit' on each, in any order and anywhere; then\n"
    "'hexlet-digits combine DIR' prints the digits. DIR is created; an\n"
    "existing DIR must be empty.\n"
    "\n"
    "      --units N        number of units, 1 to 1000000\n"
    "  -o, --output DIR     where to write the plan\n"
    "  -c, --constant NAME  pi (default), log2, pi2, catalan, zeta3, log3,\n"
    "                       pisqrt3 or log2sq, or a\n"
    "                       formula P(s, b, m, (A_1, ..., A_m)) as for the main\n"
    "                       command\n"
    "  -b, --base B         16 (default), 3: ternary digits, as for the main\n"
    "                       command, or 10: decimal digits of pi, the units\n"
    "                       ranges of primes\n"
    "      --series FILE    the formula of -c read from FILE\n"
    "  -n, --digits N       digits, 1 to 64 (default 16)\n"
    "  -f, --formula NAME   for pi bellard (default) or bbp; see --constants\n"
    "      --verify         plan the check of hexlet-digits --verify too: the\n"
    "                       other formula (pi, pi2) or the position up to 8\n"
    "                       digits before (the others); combine\n"
    "                       checks that the digits agree\n"
    "      --words N        64-bit words of precision, 1 to 10 (default: what\n"
    "                       the digits need); more if combine asks for it\n"
    "  -t, --threads N      threads that the expected times are given for\n"
    "  -h, --help           show this help and exit\n";

// With --index the operand is the plan's directory instead of a unit file; file_options changes
// the noun in its messages to match this second usage line.
const char* const unit_help =
    "Usage: hexlet-digits unit [OPTION]... FILE\n"
    "  or:  hexlet-digits unit [OPTION]... --index K DIR\n"
    "Compute the work unit FILE (X.unit) and write its result to X.result.\n"
    "A unit that has an intact result already is left alone; a unit that was\n"
    "interrupted is simply run again. One line on stderr says which it was\n"
    "('FILE: unit 7 of 200 computed in 46.6 s on 16 threads', or 'has its\n"
    "result already; skipped'). A unit that another process is computing is\n"
    "left to it: exit status 75 (try again later), not 1.\n"
    "\n"
    "      --index K        the unit numbered K (from 0) of the plan in DIR,\n"
    "                       such as a job array's task number\n"
    "  -t, --threads N      worker threads (default: every hardware thread this\n"
    "                       process may run on)\n"
    "      --check-every N  check one kernel power in N (default 1024; 0: none)\n"
    "  -q, --quiet          neither that line nor progress on stderr\n"
    "      --progress=WHEN  auto (default), always or never, as for\n"
    "                       hexlet-digits POSITION\n"
    "      --progress-interval SECONDS  between plain progress lines (default 60)\n"
    "  -h, --help           show this help and exit\n";

const char* const combine_help =
    "Usage: hexlet-digits combine [OPTION]... DIR\n"
    "Check that every unit of the plan in DIR has exactly one intact result\n"
    "of this plan, add the results, and print the line 'POSITION DIGITS' as\n"
    "hexlet-digits POSITION does.\n"
    "\n"
    "      --json           print a JSON object instead\n"
    "      --certificate FILE  write a certificate of the digits to FILE\n"
    "  -h, --help           show this help and exit\n";

// The default sample named here is not set in file_options, which stores a sample size when
// --sample is given and otherwise leaves the initial value of Options in place.
const char* const check_help =
    "Usage: hexlet-digits check [OPTION]... CERT\n"
    "Confirm the certificate CERT (written by --certificate): every field\n"
    "against the others and the built-in formulas, the digits by the proof\n"
    "from the recorded sums and bound, and, by computing them again, K random\n"
    "blocks of the cut (about K/256 of the run), or with --plan K random units\n"
    "of the plan and the SHA-256 of its result files. Exit status 0 when all\n"
    "agree, 1 for an altered certificate, 2 for a file that is not one.\n"
    "\n"
    "      --sample K       blocks or units to compute again (default 3; 0: none)\n"
    "      --plan DIR       the plan directory of a certificate from combine\n"
    "  -t, --threads N      worker threads (default: all)\n"
    "  -h, --help           show this help and exit\n";

const char* const audit_help =
    "Usage: hexlet-digits audit [OPTION]... DIR\n"
    "Compute K random units of the finished plan in DIR again and compare each\n"
    "with its result file: a faulty or dishonest worker is caught at K/N of\n"
    "the plan's cost. Each mismatch is listed (unit, expected, recorded), exit\n"
    "status 1.\n"
    "\n"
    "      --sample K       units to compute again (default 3)\n"
    "  -t, --threads N      worker threads (default: all)\n"
    "  -h, --help           show this help and exit\n";

const char* const status_help =
    "Usage: hexlet-digits status [OPTION]... FILE|DIR\n"
    "Say how far a long run has come, changing no file. For a state file\n"
    "(--checkpoint FILE): its request, the pass under way with its ranges done,\n"
    "the share of the run's squarings done, the computing time so far, and\n"
    "the time left on this machine from a calibration of about 1.5 s. For a\n"
    "plan directory: the units done, missing (no result) and damaged (a unit\n"
    "or result file that cannot be used), each as ranges such as 0-41,57; the\n"
    "seconds the done units took; and the squarings left, with the unit time\n"
    "they need at the rate of the units done.\n"
    "\n"
    "      --json           one JSON object instead\n"
    "  -t, --threads N      threads the time left of a state is estimated for\n"
    "                       (default: every hardware thread this process may\n"
    "                       run on)\n"
    "  -h, --help           show this help and exit\n";

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// Zero is refused, and so is a number above max_threads; it is not lowered to the limit. The range
// check comes first, so the narrowing cast sees a bounded value.
unsigned threads_from(const std::string& text)
{
    const Parsed p = parse_count(text, 1, max_threads, "thread count");
    if (!p.ok) throw UsageError{p.error};
    return static_cast<unsigned>(p.value);
}

// Parses the text up to twice, so that a well-formed but excessive number gets a message about
// what can be proven, while other bad text keeps the ordinary one.
int digits_from(const std::string& text)
{
    const Parsed p = parse_count(text, 1, exact::max_digits, "digit count");
    if (!p.ok) {
        // Succeeds for a plain number above the limit that still fits in 64 bits. With a limit of
        // 64, "100" fails the first parse and passes this one, giving "at most 64 digits ... asked
        // for 100"; "0" and "abc" fail both and get the first parse's error, as does a number
        // beyond 2^64 - 1.
        if (parse_count(text, exact::max_digits + 1, ~std::uint64_t(0), "").ok)
            throw UsageError{"at most " + std::to_string(exact::max_digits) +
                             " digits can be proven at a position, asked for " + text};
        throw UsageError{p.error};
    }
    return static_cast<int>(p.value);
}

// Built-in names are tried before formulas. The result is a pointer that Options keeps and that
// other code here compares by address with exact::pi_constant, so it has to refer to the shared
// object, not to a copy.
const exact::Constant* constant_from(const std::string& text)
{
    if (const exact::Constant* c = exact::constant_named(text)) return c;
    // A formula: anything with a parenthesis in it.
    if (text.find('(') != std::string::npos) {
        // The parenthesis decides which error a bad text gets: with one, the formula parser's own
        // explanation; without one, the list of known names. A mistyped "lgo2" is therefore called
        // an unknown constant rather than a bad formula.
        try {
            // The address of the returned reference outlives this call inside Options, so
            // user_constant must hand out an object that stays alive as long as the options are
            // used.
            return &exact::user_constant(text);
        } catch (const exact::FormulaError& e) {
            throw UsageError{std::string("bad formula: ") + e.what()};
        }
    }
    // Each name brings its own ", ", and the last one leads straight into "or a formula" in the
    // message below.
    std::string names;
    for (const exact::Constant* c : exact::constants) names += std::string(c->name) + ", ";
    throw UsageError{"unknown constant " + quoted(text) + " (" + names + "or a formula P(s, b, m, (A_1, ..., A_m)))"};
}

// The formula of --series FILE.
const exact::Constant* series_from(const std::string& path)
{
    // Refused before the read so that an empty name gets the same message as the other file
    // options, not whatever error opening it would give.
    if (path.empty()) throw UsageError{"an empty file name"};
    std::string text;
    try {
        // Reading and parsing have separate try blocks because their failures are worded
        // differently: one concerns the file, the other the formula inside it.
        text = read_file(path);
    } catch (const FileError& e) {
        throw UsageError{std::string("--series: ") + e.what()};
    }
    try {
        // The whole text goes to the formula parser without a look at the built-in names, so a
        // file that holds just "log2" is not taken as that constant, unlike the same text after
        // -c.
        return &exact::user_constant(text);
    } catch (const exact::FormulaError& e) {
        throw UsageError{"bad formula in " + quoted(path) + ": " + e.what()};
    }
}

// The name is looked up among the formulas of this one constant, so the caller must pass the
// constant after ternary_choice has had its say; before that, a ternary formula would be sought in
// the wrong list.
exact::Formula formula_from(const exact::Constant& c, const std::string& text)
{
    // An unknown name is answered with the names this constant does accept. For pi, the default,
    // the message leaves out "for pi".
    const auto f = exact::formula_named(c, text);
    if (!f) {
        throw UsageError{"unknown formula " + quoted(text) + (&c == &exact::pi_constant ? "" : " for " + std::string(c.name)) +
                         " (" + exact::formula_names(c) + ")"};
    }
    return *f;
}

// Compares text rather than numbers, so other spellings of the same base, such as "016" or "0x10",
// are refused.
int base_from(const std::string& text)
{
    if (text == "16") return 16;
    if (text == "10") return 10;
    if (text == "3") return 3;
    throw UsageError{"unknown base " + quoted(text) + " (16, 10 or 3)"};
}

// Reads a hex or ternary position and holds it to the limit of the constant, which parse_position
// does not know. Base 10 goes through decimal_position_from instead.
std::uint64_t position_from(const std::string& text, const exact::Constant& c)
{
    // Has to come before parse_position, which turns a trailing b into a hex digit's index:
    // "4000000000001b" solves 4P-3 = 4000000000001 and gives P = 1000000000001. Counted in ternary
    // digits that number would name an unrelated place. The constant's first formula tells whether
    // its digits are ternary.
    if (c.formulas[0]->radix == 3 && !text.empty() && (text.back() == 'b' || text.back() == 'B'))
        throw UsageError{"a bit position is a hex one: not with ternary digits: " + quoted(text)};
    const Parsed p = parse_position(text);
    if (!p.ok) throw UsageError{p.error};
    // A formula of the user's gets its own message, since its limit follows from the size of its
    // moduli. This test must precede the general one below, which would match as well.
    if (p.value > c.max_position && exact::is_user_constant(c))
        throw UsageError{"position too large for this formula: its moduli d(m k + j)^s pass the 128-bit limit of "
                         "2^124 (or 2^61 on the fast path) beyond position " + std::string(c.limit_text) + ": " +
                         quoted(text)};
    if (p.value > c.max_position)
        throw UsageError{"position too large for " + std::string(c.name) + " (at most " + std::string(c.limit_text) +
                         "): " + quoted(text)};
    return p.value;
}

// Matches the three words exactly; case variants and abbreviations are refused.
ProgressMode progress_from(const std::string& text)
{
    if (text == "auto") return ProgressMode::automatic;
    if (text == "always") return ProgressMode::always;
    if (text == "never") return ProgressMode::never;
    throw UsageError{"--progress is auto, always or never, not " + quoted(text)};
}

// Seconds as a decimal, "60" or "0.25": above 0 and at most 10^6.
double interval_from(const std::string& text)
{
    // Splits at the first point. Without a point, dot is npos and substr(0, npos) takes the whole
    // text. A second point lands in the fraction and fails the digit test: "1.2.3" gives "1" and
    // "2.3".
    const auto dot = text.find('.');
    const std::string whole = text.substr(0, dot), part = dot == std::string::npos ? "" : text.substr(dot + 1);
    const bool digits_only = whole.find_first_not_of("0123456789") == std::string::npos &&
                             part.find_first_not_of("0123456789") == std::string::npos;
    // Demands digits on both sides of a point, so ".5" and "5." are refused, as are signs,
    // exponents and words such as "inf" that std::stod would accept. Seven whole digits are enough
    // for 1000000, and the length limits mean that stod cannot overflow or throw.
    if (whole.empty() || !digits_only || (dot != std::string::npos && part.empty()) || whole.size() > 7 || part.size() > 6)
        throw UsageError{"progress interval is not a number of seconds: " + quoted(text)};
    const double s = std::stod(text);
    // Catches what has the right form but the wrong size: "0.000000" is zero, and "1000000.5" has
    // seven whole digits yet passes the maximum.
    if (s <= 0 || s > 1e6) throw UsageError{"progress interval must be above 0 and at most 1000000 seconds: " + quoted(text)};
    return s;
}

// CLI11 keeps the last of repeated options, as GNU tools do, and every
// value is taken as text and read by this program's own parsers, whose
// messages name what is wrong.
// An option's text and whether it was given at all (an empty text is a
// value too, and a wrong one).
struct Value {
    std::string text;
    bool given = false;
};

// Binds an option to a Value. The callback holds a reference to it, so the Value must outlive the
// parse. Because of TakeLast, "-n 5 -n 20" leaves the text "20" instead of raising an error.
CLI::Option* value_option(CLI::App& app, const std::string& names, Value& into)
{
    // The text alone cannot tell an absent option from one given as an empty string, so the
    // callback below records that a value was seen.
    return app.add_option(names, into.text)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->each([&into](const std::string&) { into.given = true; });
}

// Disabling the override makes CLI11 reject "--json=false", which message_of then words as "takes
// no value". TakeLast lets a flag be repeated.
CLI::Option* flag_option(CLI::App& app, const std::string& names, bool& into)
{
    return app.add_flag(names, into)->disable_flag_override()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

// The spelling the user gave of an option that CLI11 names by its first
// long name in messages: "-n" rather than "--digits" when "-n" was typed.
std::string spelled(const CLI::App& app, const std::vector<std::string>& args, const std::string& name)
{
    // First finds the option that CLI11 means by the name, then looks through the arguments for
    // one of its spellings. For "--digits" and the arguments "-n" it finds the option declared as
    // "-n,--digits", matches the letter n and returns "-n".
    for (const CLI::Option* o : app.get_options()) {
        if (!o->check_name(name)) continue;
        // Goes from the back because the last of repeated options is the one that counts.
        for (auto it = args.rbegin(); it != args.rend(); ++it) {
            // Drops a value attached with "=", so that "--digits=20" compares as "--digits". A
            // short option is compared by its first letter alone and cut to two characters on
            // return, which makes "-n20" into "-n".
            const std::string arg = it->substr(0, it->find('='));
            if (arg.starts_with("--") ? o->check_lname(arg.substr(2))
                                      : arg.size() >= 2 && arg[0] == '-' && o->check_sname(arg.substr(1, 1)))
                return arg.starts_with("--") ? arg : arg.substr(0, 2);
        }
    }
    // Reached when no argument matches, for example when the letter stands second in a group such
    // as "-qn"; the library's name is then used unchanged.
    return name;
}

// This program's message for a CLI11 parse error.
std::string message_of(const CLI::ParseError& e, const CLI::App& app, const std::vector<std::string>& args)
{
    // CLI11's wording is the sole source for the cases below, so they depend on phrases in its
    // messages. If a library update changes these phrases, the text falls through to the last
    // return and is shown as CLI11 wrote it.
    const std::string m = e.what();
    const std::size_t colon = m.find(':');
    // A missing value is reported with the option's name before the first colon; that name is what
    // spelled() needs.
    const std::string name = colon == std::string::npos ? "" : m.substr(0, colon);
    if (m.find("required") != std::string::npos && m.find("missing") != std::string::npos)
        return "option " + quoted(spelled(app, args, name)) + " needs a value";
    // Here the name is the first word of the message and may lack its dashes, so they are added
    // before spelled() looks it up.
    if (m.find("flag override") != std::string::npos) {
        const std::string flag = m.substr(0, m.find(' '));
        return "option " + quoted(spelled(app, args, flag.starts_with("-") ? flag : "--" + flag)) +
               " takes no value";
    }
    return m;
}

// Arguments CLI11 could not place: unknown options first.
void refuse_extras(const std::vector<std::string>& extras)
{
    // Two passes, so that in "foo --bar=3" the unknown option '--bar' is named rather than the
    // stray word before it. A lone "-" and texts such as "-5" do not count as options and are left
    // to the second pass, which calls them unexpected arguments. The separator "--" is skipped in
    // both.
    for (const std::string& x : extras)
        if (x != "--" && x.size() > 1 && x[0] == '-' && !(x[1] >= '0' && x[1] <= '9'))
            throw UsageError{"unknown option " + quoted(x.substr(0, x.find('=')))};
    for (const std::string& x : extras)
        if (x != "--") throw UsageError{"unexpected argument " + quoted(x)};
}

// The command line as CLI11 reads it: each option's text, which this
// program's own parsers read next, and the subcommand used.
struct Given {
    // The main command and the subcommands write to the same members where they share an option.
    // One spelling differs: --output of plan fills path, a directory, while --output of the main
    // command fills output, the file for the lines.
    Value constant, series, digits, formula, threads, interval, checkpoint, units, path, words, check_every, progress,
        progress_interval, output, certificate, sample, plan_dir, base, index;
    std::vector<std::string> positions;  // of the main command
    std::vector<std::string> operands;   // of a subcommand
    // The main command's help flag and the subcommands' one are kept apart here, though
    // parse_options treats them alike. The member list belongs to --constants.
    bool verify = false, quiet = false, time = false, json = false, test = false, estimate = false, help = false,
         version = false, list = false, sub_help = false;
    std::string command;  // the subcommand used, or ""
};

// Reads the arguments into `g`. Throws UsageError naming the subcommand.
void read_command_line(const std::vector<std::string>& args, Given& g)
{
    // Every option below writes through a reference into g, which therefore has to stay in place
    // until the parse is over; app itself is needed no longer than this function.
    CLI::App app{"", program};
    // Called without arguments, this removes CLI11's built-in help option. -h becomes an ordinary
    // flag and leads to this program's own text, not to an exception with a generated one.
    app.set_help_flag();
    // Arguments that fit nowhere are collected instead of thrown, so that refuse_extras can word
    // the error and choose which one to name.
    app.allow_extras();
    value_option(app, "-c,--constant", g.constant);
    value_option(app, "--series", g.series);
    value_option(app, "-b,--base", g.base);
    value_option(app, "-n,--digits", g.digits);
    value_option(app, "-f,--formula", g.formula);
    value_option(app, "-t,--threads", g.threads);
    value_option(app, "--checkpoint", g.checkpoint);
    value_option(app, "--checkpoint-interval", g.interval);
    value_option(app, "--check-every", g.check_every);
    value_option(app, "--output", g.output);
    value_option(app, "--certificate", g.certificate);
    flag_option(app, "--verify", g.verify);
    flag_option(app, "-q,--quiet", g.quiet);
    value_option(app, "--progress", g.progress);
    value_option(app, "--progress-interval", g.progress_interval);
    flag_option(app, "--time", g.time);
    flag_option(app, "--json", g.json);
    flag_option(app, "--test", g.test);
    flag_option(app, "--estimate", g.estimate);
    flag_option(app, "--constants", g.list);
    flag_option(app, "-h,--help", g.help);
    flag_option(app, "-v,--version", g.version);
    // Positions stay text at this stage, since how they are read depends on the base and the
    // constant, which may come later on the command line.
    app.add_option("positions", g.positions);

    // Each subcommand has its own options; those it shares with the main
    // command are read into the same variables.
    auto subcommand = [&](const char* name) {
        // Help and extras are set up again for each subcommand, in the same way as for the main
        // command.
        CLI::App* s = app.add_subcommand(name, "");
        s->set_help_flag();
        s->allow_extras();
        flag_option(*s, "-h,--help", g.sub_help);
        // A vector even though the subcommands take one operand: surplus ones are collected here,
        // and the later check can say how many were given.
        s->add_option("operands", g.operands);
        return s;
    };
    CLI::App* plan = subcommand("plan");
    value_option(*plan, "--units", g.units);
    // Goes to path, not to output as the main command's --output does.
    value_option(*plan, "-o,--output", g.path);
    value_option(*plan, "-c,--constant", g.constant);
    value_option(*plan, "-b,--base", g.base);
    value_option(*plan, "--series", g.series);
    value_option(*plan, "-n,--digits", g.digits);
    value_option(*plan, "-f,--formula", g.formula);
    value_option(*plan, "--words", g.words);
    value_option(*plan, "-t,--threads", g.threads);
    flag_option(*plan, "--verify", g.verify);
    CLI::App* unit = subcommand("unit");
    value_option(*unit, "-t,--threads", g.threads);
    value_option(*unit, "--check-every", g.check_every);
    value_option(*unit, "--index", g.index);
    flag_option(*unit, "-q,--quiet", g.quiet);
    value_option(*unit, "--progress", g.progress);
    value_option(*unit, "--progress-interval", g.progress_interval);
    CLI::App* combine = subcommand("combine");
    flag_option(*combine, "--json", g.json);
    CLI::App* status = subcommand("status");
    flag_option(*status, "--json", g.json);
    value_option(*status, "-t,--threads", g.threads);
    value_option(*combine, "--certificate", g.certificate);
    CLI::App* check = subcommand("check");
    value_option(*check, "--sample", g.sample);
    value_option(*check, "--plan", g.plan_dir);
    value_option(*check, "-t,--threads", g.threads);
    CLI::App* audit = subcommand("audit");
    value_option(*audit, "--sample", g.sample);
    value_option(*audit, "-t,--threads", g.threads);

    // CLI11's parse of a vector expects the arguments in reverse order, because it takes them from
    // the back.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    CLI::App* used = nullptr;
    try {
        app.parse(reversed);
        for (CLI::App* s : {plan, unit, combine, status, check, audit})
            if (s->parsed()) used = s;
        // Set before the extras are examined, because the handler below copies it into the error.
        // In the other order, an unknown option of plan would be reported without its command.
        g.command = used ? used->get_name() : "";
        // The subcommand's leftovers are examined first, then those of the main command, which can
        // hold words typed before the subcommand.
        refuse_extras(used ? used->remaining() : app.remaining());
        if (used) refuse_extras(app.remaining());
    } catch (UsageError& e) {
        e.command = g.command;
        throw;
    } catch (const CLI::ParseError& e) {
        // When parse() throws, the loop above has not run, so the subcommand is looked up here
        // again. message_of needs it to search the right set of options: the -o of plan is unknown
        // to the main app.
        for (CLI::App* s : {plan, unit, combine, status, check, audit})
            if (s->parsed()) used = s;
        throw UsageError{message_of(e, used ? *used : app, args), used ? used->get_name() : ""};
    }
}

// A position of base 10 as the command line and standard input take it.
std::uint64_t decimal_position_from(const std::string& text)
{
    // Refused before parsing, for the same reason as with ternary digits: parse_position would
    // quietly turn the bit position into a hex digit's index.
    if (!text.empty() && (text.back() == 'b' || text.back() == 'B'))
        throw UsageError{"a bit position is a hex one: not with -b 10: " + quoted(text)};
    const Parsed p = parse_position(text);
    if (!p.ok) throw UsageError{p.error};
    // The test uses the engine's constant, but the 10^9 in the message is plain text and has to be
    // kept in step with it.
    if (p.value > exact::decimal::max_position)
        throw UsageError{"position too large for base 10 (at most 10^9): " + quoted(text)};
    return p.value;
}

// What base 10 refuses of the options of every command: another constant
// or formula, and what has no decimal form yet.
void refuse_for_decimal(const Given& g, const Options& o)
{
    // Compares addresses, not values, so a formula typed by the user is refused even if its sum
    // happens to be pi.
    if (o.constant != &exact::pi_constant)
        throw UsageError{"base 10 is for pi only: there is no decimal method for " + std::string(o.constant->name)};
    // Asks whether -f was given, not what o.formula holds: parse_options fills o.formula with the
    // constant's first formula when the option is absent.
    if (g.formula.given) throw UsageError{"-f names a hex formula: base 10 has one, Gosper's series"};
    if (g.test) throw UsageError{"--test checks the hex engine: not with -b 10"};
    if (g.certificate.given)
        throw UsageError{"--certificate records hex digits only: a certificate of -b 10 could not be checked"};
}

// hexlet-digits plan POSITION --units N -o DIR [--words N].
Options plan_options(const Given& g, Options o)
{
    // Receives the shared settings by value, adds those of plan and returns the result. The
    // position is read before the unit count and the directory, so with several mistakes the
    // position's is reported.
    o.mode = Mode::plan;
    if (o.base == 10) refuse_for_decimal(g, o);
    if (g.operands.empty()) throw UsageError{"no position given"};
    if (g.operands.size() > 1) throw UsageError{"a plan is for one position, given " + std::to_string(g.operands.size())};
    // The base selects the parser, and with it the limit: the decimal method's own or that of the
    // constant. Ternary positions take the second way, with the ternary constant already in
    // o.constant.
    o.positions.push_back(o.base == 10 ? decimal_position_from(g.operands[0]) : position_from(g.operands[0], *o.constant));
    // Absence is tested apart from the value, so that a forgotten --units is called missing
    // instead of producing a parse error about an empty text.
    if (!g.units.given) throw UsageError{"the number of units is missing (--units N)"};
    const Parsed u = parse_count(g.units.text, 1, 1'000'000, "unit count");
    if (!u.ok) throw UsageError{u.error};
    o.units = u.value;
    if (!g.path.given) throw UsageError{"the plan's directory is missing (-o DIR)"};
    if (g.path.text.empty()) throw UsageError{"an empty file name"};
    o.path = g.path.text;
    // Without --words the initial value of Options stays. The largest value allowed depends on the
    // base, as the decimal method has a limit of its own; bases 16 and 3 share the other.
    if (g.words.given) {
        const Parsed w =
            parse_count(g.words.text, 1, o.base == 10 ? exact::decimal::max_limbs : exact::max_limbs, "word count");
        if (!w.ok) throw UsageError{w.error};
        o.words = static_cast<int>(w.value);
    }
    return o;
}

// The file given to --certificate.
std::string certificate_from(const Value& v)
{
    // Used by the main command and by file_options, so both refuse an empty name in the same
    // words.
    if (v.text.empty()) throw UsageError{"an empty file name"};
    return v.text;
}

// hexlet-digits unit FILE, combine DIR, status FILE|DIR, check CERT, audit DIR.
Options file_options(const Given& g, Options o)
{
    // Five commands share this path because each takes exactly one file or directory. Options that
    // belong to just some of them need no check by command: they are copied when given.
    const bool unit = g.command == "unit", status = g.command == "status";
    // The last branch is audit by elimination. That holds because parse_options sends just these
    // five names here; a new command sent this way without a branch of its own would run as audit.
    o.mode = unit ? Mode::unit : status ? Mode::status : g.command == "combine" ? Mode::combine
           : g.command == "check" ? Mode::check : Mode::audit;
    // The noun for the messages below. For unit it depends on --index: "no unit file given"
    // without it, "no plan directory given" with it.
    const char* what = unit && !g.index.given ? "unit file" : status ? "state file or plan directory"
                     : o.mode == Mode::check ? "certificate" : "plan directory";
    if (g.certificate.given) o.certificate = certificate_from(g.certificate);
    // Zero is accepted, unlike for counts such as --units, because check offers it as a way to
    // compute nothing again.
    if (g.sample.given) {
        const Parsed p = parse_count(g.sample.text, 0, 1'000'000, "sample size");
        if (!p.ok) throw UsageError{p.error};
        o.sample = p.value;
    }
    if (g.plan_dir.given) {
        if (g.plan_dir.text.empty()) throw UsageError{"an empty file name"};
        o.plan_dir = g.plan_dir.text;
    }
    if (g.operands.empty()) throw UsageError{std::string("no ") + what + " given"};
    if (g.operands.size() > 1)
        throw UsageError{std::string("one ") + what + " at a time, given " + std::to_string(g.operands.size())};
    if (g.operands[0].empty()) throw UsageError{"an empty file name"};
    o.path = g.operands[0];
    // Indices start at 0, so the largest is one less than the largest unit count, 1000000. The
    // plan is not opened here, so the index is not compared with its real size: for a plan of 200
    // units, 200 passes this test although the last unit is 199.
    if (g.index.given) {
        const Parsed k = parse_count(g.index.text, 0, 999'999, "unit index");
        if (!k.ok) throw UsageError{k.error};
        o.unit_index = k.value;
    }
    return o;
}

// Ternary digits: -b 3 takes a constant's ternary form, and a user
// formula's digits are in the base of its b unless -b says otherwise, which
// must then agree.
void ternary_choice(const Given& g, Options& o)
{
    // A user formula has one form, whose radix fixes the base of its digits. Without -b the base
    // is set to fit; with -b 3 or -b 16 a mismatch is an error. -b 10 matches neither test and is
    // left to the later checks.
    if (exact::is_user_constant(*o.constant)) {
        const bool ternary = o.constant->formulas[0]->radix == 3;
        if (!g.base.given) {
            o.base = ternary ? 3 : 16;
        } else if (o.base == 3 && !ternary) {
            throw UsageError{"-b 3 asks for ternary digits, but this formula's b is a power of 2: its digits are hex "
                             "(a b that is a power of 3 gives ternary ones)"};
        } else if (o.base == 16 && ternary) {
            throw UsageError{"-b 16 asks for hex digits, but this formula's b is a power of 3: its digits are "
                             "ternary (-b 3)"};
        }
        return;
    }
    // The exception for --constants matters because the constant is then still the default, pi,
    // and the test below would refuse "-b 3 --constants" if that constant has no ternary form.
    // With an explicit -c the test does apply.
    if (o.base != 3 || (g.list && !g.constant.given)) return;  // --constants lists them all
    if (!o.constant->ternary) {
        // Collects the constants that do have a ternary form, so that the message follows the
        // table when one is added.
        std::string names;
        for (const exact::Constant* c : exact::constants)
            if (c->ternary) names += (names.empty() ? "" : ", ") + std::string(c->name);
        throw UsageError{"no ternary formula for " + std::string(o.constant->name) + ": -b 3 is for " + names +
                         " and formulas whose b is a power of 3"};
    }
    // From here on the ternary form stands in for the constant, and the formula lookup, the
    // position limit and the bit position test all see it. That is why this runs before
    // formula_from and before any position is read.
    o.constant = o.constant->ternary;
}

// hexlet-digits [--constants | --test | --estimate | --checkpoint FILE] POSITION...
Options main_options(const Given& g, Options o)
{
    // Checked first, ahead of the early returns for the other modes, which would otherwise ignore
    // the option silently.
    if (g.output.given) {
        if (g.list || g.test || g.estimate) throw UsageError{"--output takes the lines of positions only"};
        if (g.output.text.empty()) throw UsageError{"an empty file name"};
        o.output = g.output.text;
    }
    // Returns before the base-10 restrictions and before any position is read, so "-b 10
    // --constants" is not refused for options that do not matter to a list.
    if (g.list) {
        if (!g.positions.empty()) throw UsageError{"--constants takes no position"};
        o.mode = Mode::constants;
        return o;
    }
    if (o.base == 10) refuse_for_decimal(g, o);
    for (const std::string& p : g.positions) {
        // Marks where the positions of standard input belong by the number of positions before the
        // "-". For "5 - 7" the mark is 1 and positions holds 5 and 7, so the input's positions go
        // between them and the order of the lines can be kept.
        if (p == "-") {
            if (o.input) throw UsageError{"'-' (the positions of standard input) given twice"};
            o.input = o.positions.size();
            continue;
        }
        o.positions.push_back(o.base == 10 ? decimal_position_from(p) : position_from(p, *o.constant));
    }
    // The loop above has already read the positions, so "--test abc" reports the bad position
    // first, and "--test 5" reaches the refusal here.
    if (g.test) {
        if (!o.positions.empty() || o.input) throw UsageError{"--test takes no position"};
        o.mode = Mode::test;
        return o;
    }
    // "-" alone is enough: the list may be empty here as long as standard input is to supply the
    // positions.
    if (o.positions.empty() && !o.input) throw UsageError{"no position given"};
    // Refused whatever the input holds, since it has not been read yet and its number of positions
    // is unknown.
    if (o.input && g.checkpoint.given)
        throw UsageError{"--checkpoint keeps the state of one position, not of those of standard input"};
    if (o.input && g.certificate.given)
        throw UsageError{"--certificate records one position, not those of standard input"};
    // An estimate has nothing to save or to certify, so those options are refused, not ignored. It
    // returns before the code below that would store them.
    if (g.estimate) {
        if (o.input) throw UsageError{"--estimate takes its positions from the command line, not '-'"};
        if (g.checkpoint.given) throw UsageError{"--estimate computes nothing to keep: no --checkpoint"};
        if (g.certificate.given) throw UsageError{"--estimate proves no digits: no --certificate"};
        o.mode = Mode::estimate;
        return o;
    }
    if (g.checkpoint.given) {
        if (g.checkpoint.text.empty()) throw UsageError{"an empty file name"};
        // Counting is enough here because "-" was already excluded above; at this point the list
        // holds exactly the positions of the run, and at least one.
        if (o.positions.size() > 1)
            throw UsageError{"--checkpoint keeps the state of one position, given " + std::to_string(o.positions.size())};
        o.checkpoint = g.checkpoint.text;
    }
    if (g.certificate.given) {
        if (o.positions.size() > 1)
            throw UsageError{"--certificate records one position, given " + std::to_string(o.positions.size())};
        o.certificate = certificate_from(g.certificate);
    }
    // An interval without a checkpoint file is an error, so that nobody believes the run is being
    // saved. Unlike --progress-interval it takes whole seconds, read by parse_count, and its
    // maximum of 1000000 is checked before the cast to unsigned.
    if (g.interval.given) {
        if (!g.checkpoint.given) throw UsageError{"--checkpoint-interval needs --checkpoint FILE"};
        const Parsed p = parse_count(g.interval.text, 1, 1'000'000, "checkpoint interval");
        if (!p.ok) throw UsageError{p.error};
        o.checkpoint_interval = static_cast<unsigned>(p.value);
    }
    return o;
}

}  // namespace

// Lets position texts from outside the argument list follow the same rules and messages. The
// constant should be the one parse_options chose, since that may be the ternary form with its own
// limit. A UsageError thrown from here has had no command name filled in.
std::uint64_t read_position(const std::string& text, const exact::Constant& c) { return position_from(text, c); }

// The counterpart for base 10; the caller has to choose between the two by the base, as
// main_options does.
std::uint64_t read_decimal_position(const std::string& text) { return decimal_position_from(text); }

// Returns pointers to string literals, which stay valid for the whole run and must not be freed.
// The empty name, which stands for the main command, matches no test and gets main_help, as does
// an unknown one.
const char* help_text(const std::string& command)
{
    if (command == "plan") return plan_help;
    if (command == "unit") return unit_help;
    if (command == "combine") return combine_help;
    if (command == "status") return status_help;
    if (command == "check") return check_help;
    if (command == "audit") return audit_help;
    return main_help;
}

Options parse_options(const std::vector<std::string>& args)
{
    Given g;
    // Outside the try block because it puts the subcommand's name into its own errors, including
    // those raised before g.command is set.
    read_command_line(args, g);
    Options o;
    o.command = g.command;
    try {
        // What every command shares; then each command's own.
        o.threads = std::min(hexlet::hardware_threads(), max_threads);
        // The default is the hardware's thread count lowered to max_threads if need be, while a
        // number the user asks for above that limit is refused.
        if (g.threads.given) o.threads = threads_from(g.threads.text);
        if (g.digits.given) o.digits = digits_from(g.digits.text);
        // Neither option overrides the other, whatever their order; without this test the file
        // would win silently, as it is read last.
        if (g.constant.given && g.series.given) throw UsageError{"-c and --series both name the constant: give one"};
        if (g.base.given) o.base = base_from(g.base.text);
        if (g.constant.given) o.constant = constant_from(g.constant.text);
        if (g.series.given) o.constant = series_from(g.series.text);
        // Needs both the base and the constant, and may change either, so it stands after the
        // lines that read them and before the formula, which is looked up in the resulting
        // constant.
        ternary_choice(g, o);
        o.formula = g.formula.given ? formula_from(*o.constant, g.formula.text) : *o.constant->formulas[0];
        // ternary_choice judged the constant, not the formula named by -f, so the formula finally
        // chosen is compared with the base here.
        if (o.formula.radix == 3 && o.base != 3)
            throw UsageError{"formula '" + g.formula.text + "' gives ternary digits: add -b 3"};
        // Zero is a valid value and turns the checks off; the upper bound is 2^40.
        if (g.check_every.given) {
            const Parsed p = parse_count(g.check_every.text, 0, std::uint64_t(1) << 40, "check sample");
            if (!p.ok) throw UsageError{p.error};
            o.check_every = p.value;
        }
        o.verify = g.verify;
        o.quiet = g.quiet;
        // --progress is applied after -q and so prevails wherever it stands: "--progress=always
        // -q" still shows progress, while o.quiet stays true for whatever else depends on it.
        if (g.quiet) o.progress = ProgressMode::never;
        if (g.progress.given) o.progress = progress_from(g.progress.text);
        if (g.progress_interval.given) o.progress_interval = interval_from(g.progress_interval.text);
        o.time = g.time;
        o.json = g.json;

        // Placed after the shared options, so "-n 0 --help" reports the bad count, but before the
        // commands' own checks, so "plan --help" asks for neither a position nor a directory.
        if (g.help || g.sub_help) {
            o.mode = Mode::help;
            return o;
        }
        // Counts just for the main command; together with a subcommand the flag does not keep that
        // command from running.
        if (g.version && g.command.empty()) {
            o.mode = Mode::version;
            return o;
        }
        if (g.command == "plan") return plan_options(g, o);
        if (g.command == "unit" || g.command == "combine" || g.command == "status" || g.command == "check" ||
            g.command == "audit")
            return file_options(g, o);
        return main_options(g, o);
    } catch (UsageError& e) {
        // The parsers throw without knowing which command they serve. The name is added here and
        // the same exception goes on, so that the caller can tell which command was misused.
        e.command = o.command;
        throw;
    }
}

}  // namespace hexlet::digits
