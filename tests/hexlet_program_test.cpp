// Whole runs of the hexlet program with its input piped in, compared byte
// for byte with the transcript the dialogue must write.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/series.hpp"

namespace {

// Starts the built program as a separate process for the transcript, failure and kernel tests and
// compares what it leaves behind: exit status, signal and text. Ordinary dialogues go through
// run_hexlet, which uses a shell and files; runs with a broken standard stream go through
// run_hexlet_in, which forks and wires up pipes itself. The expected texts are pieced together
// from the banner, the prompt and report(), so a change of wording in the program must be made
// here too. The man page test reuses the same prompt and report for its example.
const std::string banner =
    "\n"
    "Hexlet - Uses digit extraction scheme to produce hex digits of pi.\n"
    "Hexlet Version 1.00, last revised: 1995-10-18, 0600 hour\n"
    "Written by the Hexlet developers.\n"
    "Questions and reports go to the Hexlet project's issue tracker.\n"
    "\n"
    "In hex, Pi = 3.243F6A8885,A308D31319,8A2E037073,44A4093822,299F31D008,2EFA9 ...\n"
    "\n"
    "There are times when the answer is only good to 10 hex digits.\n"
    "If the 11th or 12th hex digit output is 0 or F you should disreguard\n"
    "trailing 0's of F's respectively and disreguard one more digit.\n"
    "Input 6006 to see what I am driving at. Correct answer is A28C0F586E00\n"
    "\n"
    "Input can be from 1 through 16777217 = 2^24 + 1.\n";

const std::string prompt = "\nAt what fractional hex digit would you like to start? (0 to exit): ";

// The sum comes in as text, not as a double, so the comparison also covers how many digits the
// program prints.
std::string report(const std::string& pid, const std::string& st, const std::string& chx)
{
    return "Computed sum = " + pid + "\nStarting at position " + st + " the hex digits are: " + chx + "\n";
}

struct Outcome {
    int status;
    std::string output;
};

Outcome run_hexlet(const std::string& input)
{
    namespace fs = std::filesystem;
    // The process id keeps test processes running side by side apart; calls within one process
    // reuse the directory, so each must finish before the next.
    fs::path dir = fs::temp_directory_path() / ("hexlet-test-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::path in = dir / "in", out = dir / "out";
    // The temporary stream is closed at the end of this statement, so the whole input is in the
    // file before the program starts.
    std::ofstream(in, std::ios::binary) << input;
    std::string command = std::string("'") + HEXLET_PROGRAM + "' < '" + in.string() + "' > '" + out.string() + "'";
    int status = std::system(command.c_str());
    std::ifstream result(out, std::ios::binary);
    std::stringstream text;
    // With an empty result file this sets only the fail bit of text, and str() still gives the
    // empty string.
    text << result.rdbuf();
    fs::remove_all(dir);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.str()};
}

// Where standard output goes, or what standard input is, in a failing run.
enum class Plumbing { full_disk, closed_output, closed_pipe, closed_pipe_sigpipe_ignored, input_directory };

// After a successful wait one of status and signal is set; both at their defaults mean that the
// setup, the fork or the wait failed.
struct Ended {
    int status = -1;  // the exit status, or -1
    int signal = 0;   // the signal that ended it, or 0
    std::string output, errors;
};

// Takes over fd and closes it. End of file comes only once every copy of the pipe's write end is
// closed, so the caller must close its own first.
std::string drain(int fd)
{
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    close(fd);
    return text;
}

// Runs hexlet on `input` in the given setup; what it writes is small
// enough for the pipes, so they are read after it ends.
Ended run_hexlet_in(Plumbing setup, const std::string& input)
{
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return {};
    // Nobody reads yet, so the input must fit into the pipe's buffer or this write would block.
    if (write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) return {};
    // Closed before the fork: a copy inherited by the child would keep its standard input from
    // ever reaching the end.
    close(in[1]);
    // Also before the fork, so that the child holds no read end either and its writes really find
    // the pipe without a reader.
    if (setup == Plumbing::closed_pipe || setup == Plumbing::closed_pipe_sigpipe_ignored) close(out[0]);
    const pid_t pid = fork();
    if (pid == 0) {
        // Both dispositions survive exec, so the program starts with the one chosen here, whatever
        // the test runner inherited.
        std::signal(SIGPIPE, setup == Plumbing::closed_pipe_sigpipe_ignored ? SIG_IGN : SIG_DFL);
        if (setup == Plumbing::input_directory) {
            dup2(open(".", O_RDONLY | O_DIRECTORY), 0);
        } else {
            dup2(in[0], 0);
        }
        if (setup == Plumbing::full_disk) dup2(open("/dev/full", O_WRONLY), 1);
        else dup2(out[1], 1);
        // Descriptor 1 stays closed across the next dup2, which names 2 as its target, so the
        // program's writes fail with "Bad file descriptor".
        if (setup == Plumbing::closed_output) close(1);
        dup2(err[1], 2);
        execl(HEXLET_PROGRAM, HEXLET_PROGRAM, static_cast<char*>(nullptr));
        // Reached only when exec fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process, and no case expects 127.
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    Ended e;
    // In the closed pipe setups out[0] is already closed. Otherwise output is read to its end
    // before errors, so the program must not fill the error pipe meanwhile.
    if (setup != Plumbing::closed_pipe && setup != Plumbing::closed_pipe_sigpipe_ignored) e.output = drain(out[0]);
    e.errors = drain(err[0]);
    int st = 0;
    if (pid < 0 || waitpid(pid, &st, 0) != pid) return {};
    if (WIFEXITED(st)) e.status = WEXITSTATUS(st);
    if (WIFSIGNALED(st)) e.signal = WTERMSIG(st);
    return e;
}

// Neighbouring sums check each other: 0.14159265358979334 * 16 = 2.26548..., whose whole part is
// the first digit, 2, and whose fraction is the sum at position 2.
const std::string at1 = report("0.14159265358979334", "1", "243F6A8885A3");
const std::string at2 = report("0.26548245743669185", "2", "43F6A8885A30");
const std::string at3 = report("0.247719318987069", "3", "3F6A8885A308");
const std::string at11 = report("0.63685340133955792", "11", "A308D313198A");
const std::string at12 = report("0.18965442143292943", "12", "308D313198A2");
// This is what the program prints, not the A28C0F586E00 its banner calls correct: the two differ
// by one in the last digit, 6DFF + 1 = 6E00.
const std::string at6006 = report("0.63494964512756202", "6006", "A28C0F586DFF");
const std::string at100000 = report("0.3256626977239867", "100000", "535EA16C406C");
const std::string at1000000 = report("0.15146436234787061", "1000000", "26C65E52CB29");
const std::string at11863944 = report("0.35392015854747694", "11863944", "5A9A82F25B46");
const std::string at11863945 = report("0.66272249459908794", "11863945", "A9A82E70A06A");
const std::string at12000000 = report("0.068604782384126484", "12000000", "11901540B063");
const std::string at16777217 = report("0.77706776546087197", "16777217", "C6EDE9BF6E24");

struct Transcript {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    std::string input;
    std::string output;
};

class Dialogue : public testing::TestWithParam<Transcript> {};

TEST_P(Dialogue, WritesExactlyTheTranscript)
{
    const Transcript& t = GetParam();
    Outcome run = run_hexlet(t.input);
    // Zero is expected however the dialogue ends: by 0, a negative number, something that is no
    // number, or the end of input.
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, t.output);
}

const std::string p = prompt;

// A position above 16777217 is refused without a message, so two prompts follow each other. 0x0b
// and 013 are both 11; 08 reads as octal 0, stopping before the 8, and ends the run. 4294967297 is
// 2^32 + 1 and would wrap to 1, giving a report; saturated, it is too large and the prompt
// returns. After 12abc the report for 12 comes first, then abc ends the run before 11 is read.
INSTANTIATE_TEST_SUITE_P(
    Hexlet, Dialogue,
    testing::Values(
        Transcript{"positions_then_zero", "1\n6006\n0\n", banner + p + at1 + p + at6006 + p},
        Transcript{"high_positions_up_to_the_top", "100000\n1000000\n11863944\n11863945\n12000000\n16777217\n16777218\n0\n",
                   banner + p + at100000 + p + at1000000 + p + at11863944 + p + at11863945 + p + at12000000 + p +
                       at16777217 + p + p},
        Transcript{"refused_position_asks_again", "16777218\n11\n0\n", banner + p + p + at11 + p},
        Transcript{"three_replies_on_one_line", "1 2 3\n0\n", banner + p + at1 + p + at2 + p + at3 + p},
        Transcript{"rest_of_line_is_not_a_number", "12abc\n11\n", banner + p + at12 + p},
        Transcript{"prefixes_signs_and_blank_lines", "\n  \t0x0b\n\n+1\n013\n-2\n",
                   banner + p + at11 + p + at1 + p + at11 + p},
        Transcript{"octal_digit_eight_ends", "08\n1\n", banner + p},
        Transcript{"hex_prefix_without_digit_ends", "0x\n1\n", banner + p},
        Transcript{"letters_end", "abc\n1\n", banner + p},
        Transcript{"lone_minus_ends", "-\n1\n", banner + p},
        Transcript{"negative_ends", "-1\n1\n", banner + p},
        Transcript{"beyond_32_bits_is_refused_not_wrapped", "4294967297\n1\n0\n", banner + p + p + at1 + p},
        Transcript{"beyond_32_bits_negative_ends", "-4294967295\n1\n", banner + p},
        Transcript{"end_of_input_after_a_report", "2\n", banner + p + at2 + p},
        Transcript{"end_of_input_inside_a_number", "3", banner + p + at3 + p},
        Transcript{"empty_input", "", banner + p}),
    [](const testing::TestParamInfo<Transcript>& info) { return std::string(info.param.name); });

// Output that cannot be written is a failure, with the reason on standard
// error; a reader that went away ends the program quietly.
TEST(HexletFailures, Table)
{
    // An empty expected output has two reasons: for the full disk and closed output nothing
    // reaches the pipe, and for the closed pipes run_hexlet_in does not read it.
    const struct {
        const char* name;
        Plumbing setup;
        std::string input;
        int status, signal;
        std::string output, errors;
    } cases[] = {
        {"full_disk", Plumbing::full_disk, "1\n2\n0\n", 1, 0, "",
         "hexlet: write error on standard output: No space left on device\n"},
        {"full_disk_no_input", Plumbing::full_disk, "", 1, 0, "",
         "hexlet: write error on standard output: No space left on device\n"},
        {"closed_output", Plumbing::closed_output, "1\n0\n", 1, 0, "",
         "hexlet: write error on standard output: Bad file descriptor\n"},
        {"closed_pipe_ends_by_sigpipe", Plumbing::closed_pipe, "1\n2\n0\n", -1, SIGPIPE, "", ""},
        {"closed_pipe_with_sigpipe_ignored", Plumbing::closed_pipe_sigpipe_ignored, "1\n2\n0\n", 1, 0, "", ""},
        {"input_is_a_directory", Plumbing::input_directory, "", 1, 0, banner + p,
         "hexlet: read error on standard input: Is a directory\n"},
    };
    // The checks do not stop the loop, so every row runs, and the name tells which one failed.
    for (const auto& c : cases) {
        const Ended e = run_hexlet_in(c.setup, c.input);
        EXPECT_EQ(e.status, c.status) << c.name;
        EXPECT_EQ(e.signal, c.signal) << c.name;
        EXPECT_EQ(e.output, c.output) << c.name;
        EXPECT_EQ(e.errors, c.errors) << c.name;
    }
}

}  // namespace

namespace {

TEST(HexletProgram, AKernelThatIsNoneIsRefusedBeforeTheBanner)
{
    setenv("HEXLET_KERNEL", "avx3", 1);
    const Outcome o = run_hexlet("1\n0\n");
    // Unset before the checks, so that programs started by later tests do not inherit the bad
    // name.
    unsetenv("HEXLET_KERNEL");
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.output, "");
}

// hexlet has no --help to make its man page from: the page is written by
// hand, and must stay true to the program.
TEST(HexletManPage, SaysWhatTheProgramDoes)
{
    std::ifstream file(HEXLET_MAN_PAGE);
    ASSERT_TRUE(file) << HEXLET_MAN_PAGE;
    std::stringstream text;
    text << file.rdbuf();
    std::string page = text.str();
    // Erasing one character at the match drops the backslash and keeps the hyphen, so each pass
    // leaves one match fewer and the loop ends.
    for (std::size_t at; (at = page.find("\\-")) != std::string::npos;) page.erase(at, 1);  // roff's \- is a -

    EXPECT_NE(page.find(".SH EXIT STATUS"), std::string::npos);
    // The line break is part of the search, here and in "end\nof the input" below: refilling those
    // lines of the page makes the test fail even if the words stay.
    EXPECT_NE(page.find("through\n" + std::to_string(hexlet::max_ic + 1)), std::string::npos) << "the last position";
    for (const char* word : {"0x", "octal", "sign", "end\nof the input", "SIGPIPE", "standard error"})
        EXPECT_NE(page.find(word), std::string::npos) << word;
    // The example is the program's answer (the transcripts above check it).
    EXPECT_NE(page.find(prompt.substr(1) + "6006\n" + at6006), std::string::npos) << "the example";
}

}  // namespace
