// The text files' common ground (digits/files): the checksum seal, the
// lines' words, the numbers as written, quoting for messages, and writing
// a file so that a crash or a failure leaves no torn or stray file.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "digits/files.hpp"

namespace {

using namespace hexlet;
using namespace hexlet::digits;
namespace fs = std::filesystem;

// Checks that sealed text, key lines, numbers and shell words are read and written in one exact
// form, and that file writes leave either whole content or nothing. The tests share no state and
// can run in any order. Those that touch the disk first take an emptied directory from scratch,
// whose process id keeps parallel runs apart, and read results back with slurp, so that a check
// need not rest on read_file alone.
std::string scratch(const std::string& name)
{
    const std::string d = ::testing::TempDir() + "digits_files_" + std::to_string(getpid()) + "_" + name;
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(Files, TheSealCatchesAnyChangeAndTheLinesTheirForm)
{
    const std::string text = sealed("hexlet-digits state 1\nconstant pi\n");
    // The last 18 bytes are the seal: 9 for the word and its space, 9 for what follows.
    EXPECT_EQ(text.substr(text.size() - 18, 9), "checksum ");
    EXPECT_EQ(unsealed(text), "hexlet-digits state 1\nconstant pi\n");
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::string flipped = text;
        // Flips the lowest bit of each byte in turn, the seal's own bytes included, so damage to
        // the body and to the checksum line are both refused.
        flipped[i] ^= 0x01;
        EXPECT_FALSE(unsealed(flipped)) << "byte " << i;
    }
    EXPECT_FALSE(unsealed(text.substr(0, text.size() - 1)));
    EXPECT_FALSE(unsealed(text + "\n"));

    EXPECT_EQ(words_of_lines("a b\nc\n"), (std::vector<std::vector<std::string>>{{"a", "b"}, {"c"}}));
    for (const char* bad : {"a  b\n", "a \n", "\n", "a\n\nb\n", "a b"}) EXPECT_FALSE(words_of_lines(bad)) << bad;

    KeyLines in(*words_of_lines("one 1\ntwo 2 3\n"));
    EXPECT_EQ(in.take("one", 1)[1], "1");
    // The count is of words after the key. A refused take must not use up the line, since the same
    // line is taken with the right count below.
    EXPECT_THROW(in.take("two", 1), FormatError);
    EXPECT_THROW(in.end(), FormatError);
    EXPECT_EQ(in.take("two", 2)[2], "3");
    in.end();
}

TEST(Files, NumbersAreReadInExactlyTheFormWritten)
{
    std::uint64_t v = 0;
    EXPECT_TRUE(parse_decimal("0", v) && v == 0);
    EXPECT_TRUE(parse_decimal("18446744073709551615", v) && v == ~std::uint64_t(0));
    // The long one is 2^64, one above the largest value, and must be refused, not wrapped to 0.
    for (const char* bad : {"", "01", "+1", "-1", "1 ", "18446744073709551616", "1e3"})
        EXPECT_FALSE(parse_decimal(bad, v)) << bad;

    double s = 0;
    EXPECT_TRUE(parse_seconds("0.000", s) && s == 0);
    EXPECT_TRUE(parse_seconds("1234.500", s) && s == 1234.5);
    EXPECT_EQ(seconds_text(1234.5), "1234.500");
    for (const char* bad : {"1", "1.5", "01.000", ".500", "1.0000", "-1.000", "1,000"})
        EXPECT_FALSE(parse_seconds(bad, s)) << bad;

    exact::Fixed x;
    x.limbs = 2;
    x.w[0] = 0x00000000000000FFull;
    x.w[1] = 0xA000000000000001ull;
    // w[0] is the least significant word, but the text puts the highest word first, with a space
    // before each.
    EXPECT_EQ(words_text(x), " A000000000000001 00000000000000FF");
    const std::vector<std::string> words{"A000000000000001", "00000000000000FF"};
    exact::Fixed y;
    ASSERT_TRUE(parse_words(words.data(), 2, y));
    EXPECT_EQ(y.w, x.w);
    const std::vector<std::string> lower{"a000000000000001", "00000000000000FF"};
    EXPECT_FALSE(parse_words(lower.data(), 2, y));
}

TEST(Files, NamesAreQuotedForTheShellOnlyWhereNeeded)
{
    EXPECT_EQ(shell_quoted("run-1.state"), "run-1.state");
    EXPECT_EQ(shell_quoted("a/b_c=d:e,f+g@h%"), "a/b_c=d:e,f+g@h%");
    EXPECT_EQ(shell_quoted(""), "''");
    EXPECT_EQ(shell_quoted("my run"), "'my run'");
    // A single quote can't stand inside single quotes, so the text is closed, an escaped quote
    // added, and the quoting reopened.
    EXPECT_EQ(shell_quoted("it's"), "'it'\\''s'");
}

TEST(Files, WritesLeaveTheOldFileOrTheNewOneAndNothingElse)
{
    const std::string dir = scratch("writes");
    const std::string path = dir + "/f";
    write_atomically(path, "first\n");
    EXPECT_EQ(read_file(path), "first\n");
    // A failure between the halves (a crash, in effect): the old file stays whole.
    EXPECT_THROW(write_atomically(path, "second\n",
                                  [](const char* stage) {
                                      if (std::string(stage) == "partial") throw FileError("stopped here");
                                  }),
                 FileError);
    EXPECT_EQ(slurp(path), "first\n");
    // The write stopped above must not block a later one to the same path.
    write_atomically(path, "third\n");
    EXPECT_EQ(slurp(path), "third\n");
    EXPECT_FALSE(fs::exists(path + ".tmp"));

    // A new file is never written over an old one.
    write_new_file(dir + "/n", "new\n");
    EXPECT_EQ(slurp(dir + "/n"), "new\n");
    try {
        write_new_file(dir + "/n", "again\n");
        ADD_FAILURE() << "wrote over a file";
    } catch (const FileError& e) {
        EXPECT_EQ(std::string(e.what()).rfind(dir + "/n: cannot create: ", 0), 0u) << e.what();
    }
    EXPECT_EQ(slurp(dir + "/n"), "new\n");
    sync_directory(dir);
    EXPECT_THROW(read_file(dir + "/missing"), FileError);
    EXPECT_THROW(sync_directory(dir + "/missing"), FileError);
}

// Descriptors open in this process.
std::size_t open_descriptors()
{
    std::size_t n = 0;
    // The iterator's own descriptor is counted too, equally in each call, so comparing two counts
    // stays exact.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// A write that fails (the file size limit, EFBIG) closes the new file's
// descriptor, removes the file and says why.
TEST(Files, ANewFileThatCannotBeWrittenIsClosedAndRemoved)
{
    const std::string dir = scratch("full");
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process; ignored, it lets the write fail with EFBIG.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit drops, so it can be raised again without privileges.
    small.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::size_t before = open_descriptors();
    std::string said;
    for (int i = 0; i < 3; ++i) {
        try {
            write_new_file(dir + "/u" + std::to_string(i), std::string(1000, 'x'));
        } catch (const FileError& e) {
            said = e.what();
        }
    }
    const std::size_t after = open_descriptors();
    // Restored before the checks, as the limit holds for the whole process and could cut off a
    // report written to a file.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(said, dir + "/u2: cannot write: " + std::strerror(EFBIG));
    EXPECT_EQ(after, before) << "descriptors left open by failed writes";
    EXPECT_TRUE(fs::is_empty(dir));
}

}  // namespace
