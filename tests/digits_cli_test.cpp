// hexlet-digits as a user runs it: output, errors and exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include "process.hpp"

namespace {

using hexlet::testing::Result;
using hexlet::testing::slurp;

// Runs hexlet-digits with these arguments.
Result run(std::vector<std::string> args)
{
    // The program's path goes in front as argv[0], so the tables below hold just what a user would
    // type after the program's name.
    args.insert(args.begin(), HEXLET_DIGITS_PROGRAM);
    return hexlet::testing::run(args);
}

// Stdout is compared whole, so the order of the positions, the single space and the final newline
// are all part of what is tested. 1000000, 1e6 and 10^6 are three spellings of one position and
// must print the same number, and the bbp formula must agree with the default one.
TEST(DigitsCli, PrintsProvenDigits)
{
    // Several rows pin the parsing rather than the digits. A repeated option takes its last value:
    // -n 8 -n 4 prints four digits, and --base=10 followed by -b 16 prints hex. Options may also
    // stand between or after positions, and they then hold for the positions before them too.
    const struct {
        std::vector<std::string> args;
        const char* out;
    } cases[] = {
        {{"1000000"}, "1000000 26C65E52CB459350\n"},
        {{"1"}, "1 243F6A8885A308D3\n"},
        {{"1e6"}, "1000000 26C65E52CB459350\n"},
        {{"10^6", "--formula", "bbp"}, "1000000 26C65E52CB459350\n"},
        {{"-n", "20", "10000000"}, "10000000 17AF5863EFED8DE97033\n"},
        {{"--digits=4", "1", "2", "-fbbp", "3"}, "1 243F\n2 43F6\n3 3F6A\n"},
        {{"-n64", "1"}, "1 243F6A8885A308D313198A2E03707344A4093822299F31D0082EFA98EC4E6C89\n"},
        {{"-n", "3", "2^20"}, "1048576 60D\n"},
        {{"--verify", "-q", "-n", "12", "--", "123456"}, "123456 41DAB1D818A0\n"},
        {{"-qn12", "123456"}, "123456 41DAB1D818A0\n"},
        {{"-n", "4", "1", "-t2", "--threads=3", "2"}, "1 243F\n2 43F6\n"},
        {{"-n", "8", "-n", "4", "1"}, "1 243F\n"},
        {{"-b", "10", "1", "1000", "1e5"}, "1 1415926535897932\n1000 9380952572010654\n100000 6412600243796845\n"},
        {{"--base=10", "-n", "5", "--verify", "1", "762", "-b", "16"}, "1 243F6\n762 6E96C\n"},
        {{"-b10", "-n", "12", "--verify", "1", "2", "755"}, "1 141592653589\n2 415926535897\n755 072113499999\n"},
        // Ternary digits, position 1 the first after the point.
        {{"-b", "3", "-c", "pi2", "-n", "12", "1"}, "1 212110221102\n"},
        {{"-c", "log2", "--base=3", "--verify", "-n", "12", "1", "1000"}, "1 200201022012\n1000 102210211110\n"},
        {{"-c", "P(1,-3,2,(1,0))*6", "-n", "12", "1000"}, "1000 002121000002\n"},
    };
    // A run that succeeds must leave stderr empty, so a new notice written there breaks every row,
    // even when the digits are right.
    for (const auto& c : cases) {
        const Result r = run(c.args);
        EXPECT_EQ(r.status, 0) << c.args[0] << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << c.args[0];
        EXPECT_EQ(r.err, "") << c.args[0] << ": no progress line when stderr is not a terminal";
    }
}

// Digits are text of exactly n characters, not a number. The first three groups of eight are 24
// digits, so position 25 opens the fourth group, and printing it as an unpadded number would give
// 370 instead of 0370.
TEST(DigitsCli, LeadingZerosArePrinted)
{
    // 243F6A88 85A308D3 13198A2E 03707344: position 25 starts with a 0.
    const Result r = run({"-n", "4", "25"});
    EXPECT_EQ(r.out, "25 0370\n");
}

// The split of the work among threads must not show in the output, neither in the digits nor in
// the order of the lines, which follows the command line although the positions differ widely in
// cost.
TEST(DigitsCli, SameOutputForOneAndEightThreads)
{
    const std::vector<std::string> positions{"-n", "40", "987654", "31", "2^21", "1e5"};
    std::vector<std::string> one{"--threads", "1"}, eight{"--threads", "8"};
    one.insert(one.end(), positions.begin(), positions.end());
    eight.insert(eight.end(), positions.begin(), positions.end());
    const Result a = run(one), b = run(eight);
    EXPECT_EQ(a.status, 0);
    // Four spaces, four times 40 digits with a newline, and the positions written out in full:
    // 987654 has 6 characters, 31 has 2, 2097152 has 7 and 100000 has 6. That makes 4 + 164 + 21 =
    // 189.
    EXPECT_EQ(a.out.size(), 4 * 1u + 4 * 41u + 6 + 2 + 7 + 6);
    EXPECT_EQ(a.out, b.out);
}

// Every row must end with status 2, nothing on stdout, a message that starts with the program's
// name, and a pointer to the right help text. Rows such as 12 x1 put a good position before the
// bad word, so the empty stdout shows that the arguments are checked before a digit is printed.
TEST(DigitsCli, BadInputIsAUsageError)
{
    // The message is a fragment looked for anywhere in stderr, so a row can pin only the part that
    // matters. Many rows sit just past a limit, where an off-by-one would show: 65 digits when 64
    // is the most, 11 words of 10, or position 1000000001 in base 10.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{}, "no position given"},
        {{"abc"}, "not a position: 'abc'"},
        {{"12", "x1"}, "not a position: 'x1'"},
        {{"0"}, "at least 1"},
        {{"-5"}, "at least 1"},
        {{"100000000000000001"}, "too large"},
        {{"1e18"}, "too large"},
        {{"--foo", "1"}, "unknown option '--foo'"},
        {{"-x", "1"}, "unknown option '-x'"},
        {{"-qx", "1"}, "unknown option '-x'"},
        {{"-n", "0", "1"}, "digit count must be from 1 to 64"},
        {{"-n", "65", "1"}, "at most 64 digits"},
        {{"--digits=many", "1"}, "digit count is not a number"},
        {{"1", "-n"}, "option '-n' needs a value"},
        {{"-f", "euler", "1"}, "unknown formula 'euler'"},
        {{"-t", "0", "1"}, "thread count must be from 1"},
        {{"--threads=two", "1"}, "thread count is not a number"},
        {{"--json=yes", "1"}, "'--json' takes no value"},
        {{"--test", "1"}, "--test takes no position"},
        {{"--checkpoint", "s", "1", "2"}, "--checkpoint keeps the state of one position, given 2"},
        {{"--checkpoint-interval", "5", "1"}, "--checkpoint-interval needs --checkpoint FILE"},
        {{"--checkpoint", "s", "--checkpoint-interval", "0", "1"}, "checkpoint interval must be from 1"},
        {{"--estimate", "--checkpoint", "s", "1"}, "no --checkpoint"},
        {{"plan", "1e6", "-o", "d"}, "the number of units is missing (--units N)"},
        {{"plan", "1e6", "--units", "0", "-o", "d"}, "unit count must be from 1"},
        {{"plan", "1e6", "2", "--units", "2", "-o", "d"}, "a plan is for one position, given 2"},
        {{"plan", "--units", "2", "1e6"}, "the plan's directory is missing (-o DIR)"},
        {{"plan", "--units", "2", "-o", "d", "--words", "11", "1e6"}, "word count must be from 1 to 10"},
        {{"plan", "--json", "1e6"}, "unknown option '--json'"},
        {{"unit"}, "no unit file given"},
        {{"unit", "a.unit", "b.unit"}, "one unit file at a time, given 2"},
        {{"combine"}, "no plan directory given"},
        {{"-t4", "--threads=x", "1"}, "thread count is not a number"},
        {{"-n", "", "1"}, "digit count is not a number: ''"},
        {{"--checkpoint", "", "1"}, "an empty file name"},
        {{"combine", "--json", ""}, "an empty file name"},
        {{"plan", "1e6", "--units", "2", "-o", ""}, "an empty file name"},
        {{"-c", "e", "1"}, "unknown constant 'e' (pi, log2, pi2, catalan, zeta3, "},
        {{"-c", "log2", "-f", "bellard", "1"}, "unknown formula 'bellard' for log2 (base16 or base2)"},
        {{"-c", "zeta3", "100000000001"}, "position too large for zeta3 (at most 10^11): '100000000001'"},
        {{"--constant=pi2", "1e18"}, "too large"},
        {{"--constants", "1"}, "--constants takes no position"},
        {{"--progress=sometimes", "1"}, "--progress is auto, always or never, not 'sometimes'"},
        {{"--progress-interval", "0", "1"}, "progress interval must be above 0"},
        {{"unit", "--progress-interval=1e3", "a.unit"}, "progress interval is not a number of seconds: '1e3'"},
        {{"plan", "--progress=never", "1e6", "--units", "2", "-o", "d"}, "unknown option '--progress'"},
        {{"status"}, "no state file or plan directory given"},
        {{"status", "a.state", "p"}, "one state file or plan directory at a time, given 2"},
        {{"status", "-q", "a.state"}, "unknown option '-q'"},
        {{"-c", "P(1, 6, 2, (1, 0))", "1"}, "bad formula: term 1: b = 6 is not a power of 2"},
        {{"-c", "P(1,4,2,(1,0)) + 1/0*P(1,2,1,(1))", "1"}, "bad formula: term 2: a zero denominator in the factor"},
        {{"-c", "P(4,16,8,(1,1,1,1,1,1,1,1))", "1e12"},
         "position too large for this formula: its moduli d(m k + j)^s pass the 128-bit limit of 2^124 (or 2^61 on "
         "the fast path) beyond position 268435291: '1e12'"},
        {{"-c", "P(1,4,2,(1,0))", "-f", "base4", "1"}, "unknown formula 'base4' for P(1,4,2,(1,0)) (user)"},
        {{"-c", "log2", "--series", "f", "1"}, "-c and --series both name the constant: give one"},
        {{"--series", "/nonexistent/f", "1"}, "--series: "},
        {{"plan", "-b", "10", "--units", "2", "-o", "d", "--words", "7", "1"}, "word count must be from 1 to 6"},
        {{"-b", "3", "1"}, "no ternary formula for pi: -b 3 is for log2, pi2, pisqrt3"},
        {{"-b", "3", "-c", "P(1,4,2,(1,0))", "1"}, "-b 3 asks for ternary digits, but this formula's b is a power of 2"},
        {{"-b", "16", "-c", "P(1,-3,1,(1))", "1"}, "-b 16 asks for hex digits, but this formula's b is a power of 3"},
        {{"-c", "pi2", "-f", "base729", "1"}, "formula 'base729' gives ternary digits: add -b 3"},
        {{"-b", "3", "-c", "pi2", "5b"}, "a bit position is a hex one: not with ternary digits"},
        {{"-b", "10", "-c", "log2", "1"}, "base 10 is for pi only: there is no decimal method for log2"},
        {{"-b", "8", "1"}, "unknown base '8' (16, 10 or 3)"},
        {{"-b", "10", "-f", "bbp", "1"}, "base 10 has one, Gosper's series"},
        {{"-b", "10", "1000000001"}, "position too large for base 10 (at most 10^9)"},
        {{"-b", "10", "5b"}, "a bit position is a hex one"},
        {{"-b", "10", "--certificate", "c", "1"}, "--certificate records hex digits only"},
        {{"-", "1", "-"}, "'-' (the positions of standard input) given twice"},
        {{"--checkpoint", "s", "-"}, "--checkpoint keeps the state of one position, not of those of standard input"},
        {{"--estimate", "-"}, "--estimate takes its positions from the command line, not '-'"},
        {{"--certificate", "c", "-"}, "--certificate records one position, not those of standard input"},
        {{"--test", "-"}, "--test takes no position"},
    };
    for (const auto& c : cases) {
        const Result r = run(c.args);
        // The first row has no arguments, so args[0] may not be read without this test.
        const std::string what = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(r.status, 2) << what;
        EXPECT_EQ(r.out, "") << what << ": no digits for a bad run";
        // Searching backwards from index 0 can match only at the very start, so a result of 0
        // means that the text begins with the prefix. The same idiom is used throughout these
        // tests.
        EXPECT_EQ(r.err.rfind("hexlet-digits: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << what << ": " << r.err;
        // The hint names the subcommand when there is one: plan --json must point to
        // 'hexlet-digits plan --help', not to the general help. A row for another subcommand needs
        // its name added here, or the general hint is expected of it.
        const bool sub = !c.args.empty() &&
                         (c.args[0] == "plan" || c.args[0] == "unit" || c.args[0] == "combine" || c.args[0] == "status");
        const std::string try_help = sub ? "\nTry 'hexlet-digits " + c.args[0] + " --help'.\n" : "\nTry 'hexlet-digits --help'.\n";
        EXPECT_NE(r.err.find(try_help), std::string::npos) << r.err;
    }
}

// Whether `s` is `prefix`, then a decimal number with exactly `decimals`
// digits after the point, then `suffix`.
bool number_between(const std::string& s, const std::string& prefix, const std::string& suffix, int decimals)
{
    // The length is tested first because the subtractions here and below are unsigned and would
    // wrap on a short string. It also keeps prefix and suffix from sharing characters.
    if (s.size() < prefix.size() + suffix.size() || s.rfind(prefix, 0) != 0 ||
        s.compare(s.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const std::string num = s.substr(prefix.size(), s.size() - prefix.size() - suffix.size());
    const auto dot = num.find('.');
    // Refuses an empty number, a sign, an exponent or a space, a leading point and a second point.
    // Without any point, dot is npos and dot + 1 wraps to 0, so the search covers the whole number
    // and finds nothing, as it should.
    if (num.empty() || num.find_first_not_of("0123456789.") != std::string::npos || dot == 0 ||
        num.find('.', dot + 1) != std::string::npos)
        return false;
    // For 0.123 the size is 5 and the point is at 1, which leaves 5 - 1 - 1 = 3 decimals. A number
    // without a point counts as having none.
    const int after = dot == std::string::npos ? 0 : static_cast<int>(num.size() - dot - 1);
    return after == decimals;
}

// The seconds differ from run to run, so a line cannot be compared whole. The fixed fields before
// and after them are matched exactly, and number_between checks only the form of the number in the
// middle.
TEST(DigitsCli, JsonLinePerPosition)
{
    const Result r = run({"--json", "--verify", "-t", "3", "-n", "8", "1000000", "7"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream in(r.out);
    std::string l;
    std::vector<std::string> lines;
    while (std::getline(in, l)) lines.push_back(l);
    // An assertion that stops the test, since the loop below indexes both lines.
    ASSERT_EQ(lines.size(), 2u) << r.out;
    // The lines come in the order given, the large position first. Pi begins 243F6A8885A308, so
    // the eight digits from position 7 are 8885A308.
    const char* head[] = {R"({"position":1000000,"constant":"pi","digits":"26C65E52",)",
                          R"({"position":7,"constant":"pi","digits":"8885A308",)"};
    for (int i = 0; i < 2; ++i) {
        const std::string rest = lines[i].substr(std::string(head[i]).size());
        EXPECT_EQ(lines[i].rfind(head[i], 0), 0u) << lines[i];
        // Two small positions on three threads run side by side, on one
        // thread each.
        EXPECT_TRUE(number_between(rest.substr(0, rest.find(R"(,"checked":)")),
                                   R"("formula":"bellard","verified":true,"seconds":)", R"(,"threads":1)", 3))
            << lines[i];
        // The kernel check's figures: none wrong.
        EXPECT_NE(lines[i].find(R"(,"checked":)"), std::string::npos) << lines[i];
        EXPECT_TRUE(lines[i].ends_with(R"(,"kernel_faults":0})")) << lines[i];
    }
    // Decimal digits say their base; hex lines above have no base field.
    const Result d = run({"--json", "-b", "10", "-t", "2", "-n", "12", "1000"});
    EXPECT_EQ(d.status, 0) << d.err;
    const std::string dhead = R"({"position":1000,"constant":"pi","digits":"938095257201",)";
    // Must stop the test on a mismatch, because the next check cuts the output by the length of
    // this head.
    ASSERT_EQ(d.out.rfind(dhead, 0), 0u) << d.out;
    // The line break inside the raw string is the newline that ends the output, so the suffix also
    // proves that this one line is all there is. A single position gets both threads, unlike the
    // two small ones above.
    EXPECT_TRUE(number_between(d.out.substr(dhead.size()), R"("formula":"gosper","verified":false,"seconds":)",
                               R"(,"threads":2,"base":10}
)", 3))
        << d.out;
    // And so do ternary ones.
    const Result t = run({"--json", "-c", "pi2", "-b", "3", "-n", "12", "1"});
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(t.out.rfind(R"({"position":1,"constant":"pi2","digits":"212110221102","formula":"base729",)", 0), 0u)
        << t.out;
    EXPECT_TRUE(t.out.ends_with(",\"base\":3}\n")) << t.out;
}

// The number of terms follows from the position and the word count and is pinned exactly. The
// times depend on the machine, so only the words around them are checked.
TEST(DigitsCli, DecimalEstimateSaysTheWork)
{
    const Result r = run({"-b", "10", "--estimate", "-t", "2", "1e9"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("base 10, position 1000000000, 2 words: 884694491 terms, ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(" modular multiplications, about "), std::string::npos) << r.out;
    // Timed on the position's own walks, with the spread of the rounds.
    EXPECT_NE(r.out.find(" calibration rounds) on 2 threads ("), std::string::npos) << r.out;
}

TEST(DigitsCli, TimeGoesToStderr)
{
    const Result r = run({"--time", "5000"});
    EXPECT_EQ(r.status, 0);
    // The timing must not disturb what a script reads from stdout, so it has to equal that of a
    // run without --time.
    EXPECT_EQ(r.out, run({"5000"}).out);
    EXPECT_TRUE(number_between(r.err, "hexlet-digits: position 5000: ", " s\n", 3)) << r.err;
}

TEST(DigitsCli, HelpVersionAndSelfCheck)
{
    const Result help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: hexlet-digits [OPTION]... POSITION...\n", 0), 0u);
    EXPECT_NE(help.out.find("--verify"), std::string::npos);
    EXPECT_EQ(run({"-h"}).out, help.out);

    const Result version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    // The literals are joined at compile time, so HEXLET_VERSION has to be a string literal, not a
    // number or a variable.
    EXPECT_EQ(version.out, "hexlet-digits " HEXLET_VERSION "\n");
    EXPECT_EQ(run({"-v"}).out, version.out);

    for (const char* sub : {"plan", "unit", "combine", "status"}) {
        const Result h = run({sub, "--help"});
        EXPECT_EQ(h.status, 0) << sub;
        EXPECT_EQ(h.out.rfind(std::string("Usage: hexlet-digits ") + sub + " ", 0), 0u) << h.out;
    }

    const Result list = run({"--constants"});
    EXPECT_EQ(list.status, 0);
    // The leading newline ties each row to the start of a line, and base2 has a blank first column
    // because it belongs to log2 above it. In these rows the last number is four times the fourth
    // column over the bits of the base: 7 * 4 / 10 = 2.80 for 2^10, and 5 * 4 / 6 = 3.33 for 64.
    for (const char* line : {"\npi        bellard   2^10       7       1         2.80",
                             "\nlog2      base16    16         4       1         4.00",
                             "\n          base2     2          1       1         4.00",
                             "\npi2       base64    64         5       2         3.33",
                             "\ncatalan   base4096  2^12      21       2         7.00",
                             "\nzeta3     base4096  2^12      23       3         7.67"})
        EXPECT_NE(list.out.find(line), std::string::npos) << line << "\n" << list.out;
    EXPECT_NE(list.out.find("  10^11\n"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("\nBase 10 (-b 10), pi only: formula gosper"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("Largest position 10^9"), std::string::npos) << list.out;

    // The self-check has to report success and also contain no FAILED line. The list after it
    // makes sure that the checks of these constants and kernels really ran and were not left out.
    const Result test = run({"--test", "-t", "2"});
    EXPECT_EQ(test.status, 0) << test.out;
    EXPECT_NE(test.out.find("all checks passed"), std::string::npos);
    EXPECT_EQ(test.out.find("FAILED"), std::string::npos);
    for (const char* c : {"\nok: log2, ", "\nok: pi2, ", "\nok: catalan, ", "\nok: zeta3, ", "\nok: 128-bit",
                          "\nok: 128-bit powers of three against the reference\n",
                          "\nok: kernels' powers of three against the reference\n"})
        EXPECT_NE(test.out.find(c), std::string::npos) << c;
}

// Runs the program with stdout on `out` (a path, or "pipe" for a pipe whose
// reader has gone) and an address-space limit when `memory` is not 0.
Result run_with(const std::vector<std::string>& args, const std::string& out, rlim_t memory = 0)
{
    // The process id in the name keeps test processes that run at the same time from writing to
    // one file.
    const std::string err = ::testing::TempDir() + "digits_cli_with_" + std::to_string(getpid()) + ".err";
    int pipefd[2] = {-1, -1};
    if (out == "pipe" && pipe(pipefd) != 0) return {};
    // Closed before the fork, so the child does not inherit it. One open read end would be enough
    // for the program's writes to succeed instead of failing with EPIPE.
    if (pipefd[0] >= 0) close(pipefd[0]);  // nobody will read
    std::vector<std::string> all{HEXLET_DIGITS_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    // execv wants a null-terminated array of mutable char pointers. They point into the strings of
    // all, which must therefore not change or go away before the exec.
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // An ignored signal stays ignored across exec, so a write to the closed pipe returns an
        // error to the program instead of killing it.
        signal(SIGPIPE, SIG_IGN);  // as some parents leave it: the program must not depend on it
        // Opened without O_CREAT: an ordinary file must exist before the call, which is why the
        // thread test creates its own first.
        const int o = pipefd[1] >= 0 ? pipefd[1] : open(out.c_str(), O_WRONLY);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(o, 1);
        dup2(e, 2);
        // Set in the child, so the limit survives the exec and binds the program without touching
        // the test process.
        if (memory) {
            const rlimit lim{memory, memory};
            setrlimit(RLIMIT_AS, &lim);
        }
        execv(argv[0], argv.data());
        // Reached only if execv failed. _exit skips the exit handlers and stdio buffers copied
        // from the test process, which would otherwise run or be written twice; 127 is the shell's
        // status for a command that cannot be run.
        _exit(127);
    }
    if (pipefd[1] >= 0) close(pipefd[1]);
    Result r;
    int st = 0;
    // Stderr goes to a file, so the child cannot block on a full pipe while the parent waits, and
    // the file is complete when it is read afterwards.
    waitpid(pid, &st, 0);
    // The shell's convention: death by SIGPIPE, signal 13, reads as 141. An exit with status 141
    // gives the same value, so callers cannot tell the two apart.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.err = slurp(err);
    unlink(err.c_str());
    // The out field is not filled here; a caller that wants stdout reads the file it named.
    return r;
}

TEST(DigitsCli, AKernelThatIsNoneIsAUsageError)
{
    setenv("HEXLET_KERNEL", "avx3", 1);
    const Result r = run({"1"});
    // Removed before the checks, as the variable lives in the test process and would otherwise
    // reach the runs of later tests.
    unsetenv("HEXLET_KERNEL");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("hexlet-digits: HEXLET_KERNEL=avx3: not a kernel", 0), 0u) << r.err;
}

// /dev/full opens like any file but fails each write with ENOSPC. Output this short may sit in a
// buffer until the end, so the program has to check its last flush too. Stderr is compared whole,
// which for the pipe row means that it stays empty.
TEST(DigitsCli, FailuresToWriteAreReported)
{
    const struct {
        std::vector<std::string> args;
        const char* out;
        int status;
        const char* err;
    } cases[] = {
        {{"1"}, "/dev/full", 1, "hexlet-digits: write error on standard output: No space left on device\n"},
        {{"--help"}, "/dev/full", 1, "hexlet-digits: write error on standard output: No space left on device\n"},
        {{"--json", "1", "2"}, "/dev/full", 1, "hexlet-digits: write error on standard output: No space left on device\n"},
        // --output FILE is checked the same way, to the end (flushed, closed).
        {{"--output", "/dev/full", "1"}, "/dev/null", 1, "hexlet-digits: write error on /dev/full: No space left on device\n"},
        {{"--output", "/no/such/dir/out", "1"}, "/dev/null", 1,
         "hexlet-digits: /no/such/dir/out: cannot create: No such file or directory\n"},
        // A closed pipe ends the program quietly, as SIGPIPE does other tools.
        {{"1", "2", "3"}, "pipe", 128 + SIGPIPE, ""},
    };
    for (const auto& c : cases) {
        const Result r = run_with(c.args, c.out);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " > " << c.out << ": " << r.err;
        EXPECT_EQ(r.err, c.err) << c.args[0] << " > " << c.out;
    }
}

// Off a terminal, a long run without --checkpoint says nothing of it, and
// stops as ever: the status alone.
TEST(DigitsCli, ALongRunOffATerminalStopsQuietly)
{
    hexlet::testing::Process p({HEXLET_DIGITS_PROGRAM, "-t", "1", "1e12"});
    // Gives the program time to get into the computation, so that the signal interrupts a run
    // under way. The position is large enough for one thread to be still busy by then.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    kill(p.pid(), SIGINT);
    const Result r = p.wait();
    // 128 + 2, the shell's status for a program ended by SIGINT.
    EXPECT_EQ(r.status, 130);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

TEST(DigitsCli, ThreadsThatCannotStartAreSaidAndTheRunGoesOn)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' shadow memory does not fit under an address-space limit";
#else
    // 400 MB of address space holds some dozens of thread stacks, not 4096.
    const std::string out = ::testing::TempDir() + "digits_cli_threads.out";
    { std::ofstream touch(out); }
    // 400u << 20 is 419430400 bytes. The limit makes thread creation fail partway, after some
    // threads have started.
    const Result r = run_with({"-q", "-t", "4096", "1e6"}, out, 400u << 20);
    // Threads that fail to start are no error: the status stays 0 and the digits are those of an
    // ordinary run.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(out), "1000000 26C65E52CB459350\n");
    // How many threads start depends on the system, so only the text around that number is
    // checked. The notice appears even though -q was given.
    EXPECT_EQ(r.err.rfind("hexlet-digits: only ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(" of 4096 threads could start; the run went on with those\n"), std::string::npos) << r.err;
    unlink(out.c_str());
#endif
}

}  // namespace
