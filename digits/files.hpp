// The text files of long runs: run states, plans, units and results.
//
// Each is plain text, one "key value..." line after another, and ends with
// the line "checksum XXXXXXXX": the CRC-32 (as zlib computes it) of every
// byte before that line, in eight lower-case hex digits. The checksum
// catches accidents (a truncated copy, a flipped bit), not a forger.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "digits/errors.hpp"
#include "exact/fixed.hpp"

namespace hexlet::digits {

// `body` with its checksum line appended.
std::string sealed(std::string body);

// The body of a sealed text, or nothing if the checksum line is missing,
// malformed or does not match.
std::optional<std::string> unsealed(std::string_view text);

// The lines of a text as words separated by single spaces. A text whose
// last line does not end with a newline gives nothing.
std::optional<std::vector<std::vector<std::string>>> words_of_lines(std::string_view text);

// A sealed file "hexlet-digits KIND VERSION" ...: the version word and the
// lines after the first. Throws FormatError "not a NOUN of hexlet-digits"
// for another start, and "damaged (...)" where the checksum or the lines
// do not check out; the caller checks the version.
struct SealedFile {
    std::string version;
    std::vector<std::vector<std::string>> lines;
};
SealedFile open_sealed(const std::string& text, const std::string& kind, const std::string& noun);

// The lines of a sealed file one by one, each a key and its words. Throws
// FormatError.
class KeyLines {
public:
    explicit KeyLines(std::vector<std::vector<std::string>> lines) : lines_(std::move(lines)) {}

    bool next_is(const char* key) const { return at_ < lines_.size() && lines_[at_][0] == key; }
    // The next line, which must be `key` and `count` words.
    const std::vector<std::string>& take(const char* key, std::size_t count);
    // The next line, whatever its length; null at the end.
    const std::vector<std::string>* peek() const { return at_ < lines_.size() ? &lines_[at_] : nullptr; }
    void skip() { ++at_; }
    // Refuses lines left over.
    void end() const;

private:
    std::vector<std::vector<std::string>> lines_;
    std::size_t at_ = 0;
};

// A decimal number as the files write it: digits without a sign or a
// leading zero, within 64 bits.
bool parse_decimal(const std::string& text, std::uint64_t& v);

// A fixed-point sum as the files write it: a space and 16 upper-case hex
// digits for each word, the high word first; parse_words reads `limbs`
// such words.
std::string words_text(const exact::Fixed& x);
bool parse_words(const std::string* words, int limbs, exact::Fixed& x);

// The whole content of a file; throws FileError naming the file.
std::string read_file(const std::string& path);

// Replaces `path` by `content` so that a crash at any moment leaves either
// the old file or the new one: a temporary file in the same directory
// (PATH.tmp), flushed to disk, renamed over `path`, then the directory
// flushed. Throws FileError naming the file. Two processes must not write
// the same path at once: the run states and the unit results are written
// only under their FileLock, the plan only into a directory of its own.
// `fault`, for tests, is called with "partial" when half of the temporary
// file is written (what it throws fails the write there, as a full disk
// would) and "written" before the rename.
void write_atomically(const std::string& path, std::string_view content,
                      const std::function<void(const char* stage)>& fault = {});

// Seconds as the files write them, "%.3f": "12.345". parse_seconds accepts
// exactly that form (digits without a leading zero, a point, three digits).
std::string seconds_text(double s);
bool parse_seconds(const std::string& text, double& s);

// Writes a new file without waiting for the disk, for many files at once;
// sync_directory then flushes the file system that holds `dir`. Throw
// FileError.
void write_new_file(const std::string& path, std::string_view content);
void sync_directory(const std::string& dir);

// An advisory lock (flock) that one process holds on a file it writes, for
// as long as it works on it: the lock file PATH.lock beside the file (the
// file itself is replaced by renames, so it cannot carry the lock), which
// holds the process id of its holder. The kernel releases the lock when
// the process ends in any way, kill -9 included; a lock file left behind
// then is taken over by the next process. Released (and the lock file
// removed) by the destructor.
class FileLock {
public:
    FileLock() = default;
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    ~FileLock();

    // Takes the lock of `path` (whose lock file is path + ".lock"); when
    // another process holds it, returns false and sets `holder` to its
    // process id (0 when it cannot be read). Throws FileError when the lock
    // file cannot be made.
    bool take(const std::string& path, long& holder);
    bool held() const { return fd_ >= 0; }

private:
    void release();
    int fd_ = -1;
    std::string path_;  // of the lock file
};

// A file name for messages and commands: quoted for a POSIX shell where it
// has anything but letters, digits and -_./=:,+@%.
std::string shell_quoted(std::string_view s);

}  // namespace hexlet::digits
