/*
 * Turns values into checksummed lines of text and back, puts that text on disk, and keeps a second
 * process off a file in use. On the way in, the text from read_file goes through open_sealed,
 * which checks the checksum and splits the body into words; KeyLines then hands out the lines in
 * order and the parse functions convert single words. On the way out, sealed closes the text
 * before write_atomically or write_new_file stores it. Bad content surfaces as FormatError, false
 * or an empty optional, while failed system calls become a FileError built from errno. FileLock is
 * independent of the writers: they do not check it, so the caller must hold it around them.
 */
#include "digits/files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <thread>
#include <utility>

namespace hexlet::digits {

namespace {

// Always gives eight digits, padded with zeros, because unsealed compares exactly eight
// characters. An empty body is valid and gives 00000000.
std::string crc_text(std::string_view body)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes at most uInt bytes at a time.
    for (std::size_t at = 0; at < body.size();) {
        const std::size_t n = std::min<std::size_t>(body.size() - at, 1u << 30);
        // The running value is fed back in, so the result does not depend on where the pieces are
        // cut.
        crc = crc32(crc, reinterpret_cast<const Bytef*>(body.data() + at), static_cast<uInt>(n));
        at += n;
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08lx", static_cast<unsigned long>(crc & 0xffffffffUL));
    return buf;
}

// Reads errno, so it must be called straight after the failed call. Callers that still have to
// close or unlink build the error first and throw it afterwards, since those calls may overwrite
// errno.
FileError error_of(const std::string& path, const char* doing)
{
    return FileError{path + ": " + doing + std::strerror(errno)};
}

// Writes all of `data` to fd, or sets errno and returns false.
bool write_all(int fd, std::string_view data)
{
    while (!data.empty()) {
        // write may accept only part of the data; the loop then goes on with the rest. An
        // interruption by a signal before anything was written is simply tried again.
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

// The body must be empty or end with a newline; otherwise the checksum key would not start a line
// and unsealed would refuse the text.
std::string sealed(std::string body)
{
    const std::string crc = crc_text(body);
    body += "checksum " + crc + "\n";
    return body;
}

std::optional<std::string> unsealed(std::string_view text)
{
    constexpr std::string_view key = "checksum ";
    // 9 characters of key, 8 digits and the newline make 18, so in a text of 100 bytes the
    // checksum line must start at offset 82 and the body is bytes 0 to 81.
    constexpr std::size_t line = key.size() + 8 + 1;
    if (text.size() < line || text.back() != '\n') return std::nullopt;
    const std::size_t at = text.size() - line;
    // The byte before the checksum line must end another line, unless the body is empty.
    if (at > 0 && text[at - 1] != '\n') return std::nullopt;
    if (text.substr(at, key.size()) != key) return std::nullopt;
    const std::string_view body = text.substr(0, at);
    if (text.substr(at + key.size(), 8) != crc_text(body)) return std::nullopt;
    return std::string(body);
}

std::optional<std::vector<std::vector<std::string>>> words_of_lines(std::string_view text)
{
    std::vector<std::vector<std::string>> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) return std::nullopt;
        std::string_view l = text.substr(0, end);
        text.remove_prefix(end + 1);
        std::vector<std::string> words;
        for (;;) {
            const std::size_t sp = l.find(' ');
            // Without a further space sp is npos, and substr then takes the rest of the line as
            // its last word. A trailing space leaves an empty last word, which is refused like a
            // doubled one.
            words.emplace_back(l.substr(0, sp));
            if (words.back().empty()) return std::nullopt;  // empty line or doubled space
            if (sp == std::string_view::npos) break;
            l.remove_prefix(sp + 1);
        }
        lines.push_back(std::move(words));
    }
    return lines;
}

SealedFile open_sealed(const std::string& text, const std::string& kind, const std::string& noun)
{
    // The start is compared before the checksum, so a file of another kind is reported as such and
    // not as damaged.
    const std::string magic = "hexlet-digits " + kind + " ";
    if (text.compare(0, magic.size(), magic) != 0) throw FormatError{"not a " + noun + " of hexlet-digits"};
    const auto body = unsealed(text);
    if (!body) throw FormatError{"damaged (the checksum does not match: truncated or altered)"};
    auto lines = words_of_lines(*body);
    // The first line must be exactly program name, kind and version. An empty text passes
    // words_of_lines as zero lines, hence the test for empty before the first line is used.
    if (!lines || lines->empty() || (*lines)[0].size() != 3) throw FormatError{"damaged (malformed lines)"};
    SealedFile f{(*lines)[0][2], {}};
    f.lines.assign(std::make_move_iterator(lines->begin() + 1), std::make_move_iterator(lines->end()));
    return f;
}

// The key stays at index 0 of the result, so the `count` words are at 1 to count. The reference
// points into this object and lasts no longer than it does. On a mismatch the position does not
// move.
const std::vector<std::string>& KeyLines::take(const char* key, std::size_t count)
{
    if (!next_is(key) || lines_[at_].size() != count + 1)
        throw FormatError{std::string("bad or missing line '") + key + "'"};
    return lines_[at_++];
}

void KeyLines::end() const
{
    if (at_ != lines_.size()) throw FormatError{"unexpected line '" + lines_[at_][0] + "'"};
}

// "0" is accepted, "007" is not, so each number has one spelling. from_chars stops at the first
// character that is no digit, hence the test that it reached the end. v may have been changed even
// when the result is false.
bool parse_decimal(const std::string& s, std::uint64_t& v)
{
    if (s.empty() || (s[0] == '0' && s.size() > 1)) return false;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && p == s.data() + s.size();
}

// w[0] is the low word and is written last: two limbs with w[1] = 10 and w[0] = 1 give "
// 000000000000000A 0000000000000001". The leading space lets the result follow a key directly.
std::string words_text(const exact::Fixed& x)
{
    std::string s;
    for (int i = x.limbs - 1; i >= 0; --i) {
        char w[24];
        std::snprintf(w, sizeof w, " %016llX", static_cast<unsigned long long>(x.w[i]));
        s += w;
    }
    return s;
}

// `words` must point to at least `limbs` strings, and x must have room for that many limbs. After
// false, x is partly overwritten.
bool parse_words(const std::string* words, int limbs, exact::Fixed& x)
{
    x.limbs = limbs;
    for (int i = 0; i < limbs; ++i) {
        const std::string& w = words[limbs - 1 - i];
        if (w.size() != 16 || w.find_first_not_of("0123456789ABCDEF") != std::string::npos) return false;
        // Sixteen hex digits always fit 64 bits and were checked just above, so the result needs
        // no test.
        std::from_chars(w.data(), w.data() + w.size(), x.w[i], 16);
    }
    return true;
}

std::string read_file(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw error_of(path, "cannot open: ");
    std::string data;
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const FileError e = error_of(path, "cannot read: ");
            ::close(fd);
            throw e;
        }
        if (n == 0) break;
        data.append(buf, static_cast<std::size_t>(n));
        // Bounds the memory a wrong path can take: reading stops once more than 2^30 bytes have
        // arrived.
        if (data.size() > (std::size_t(1) << 30)) {
            ::close(fd);
            throw FileError{path + ": too large to be a file of this program"};
        }
    }
    ::close(fd);
    return data;
}

void write_atomically(const std::string& path, std::string_view content,
                      const std::function<void(const char*)>& fault)
{
    const std::string tmp = path + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw error_of(tmp, "cannot create: ");
    const std::string_view first = content.substr(0, content.size() / 2);
    bool ok = write_all(fd, first);
    if (ok && fault) {
        // A fault thrown here fails the write as the disk would.
        try {
            fault("partial");
        } catch (...) {
            ::close(fd);
            ::unlink(tmp.c_str());
            throw;
        }
    }
    // The data must be on disk before the rename; otherwise a crash could leave the new name on
    // incomplete content.
    ok = ok && write_all(fd, content.substr(first.size())) && ::fsync(fd) == 0;
    if (!ok) {
        const FileError e = error_of(tmp, "cannot write: ");
        ::close(fd);
        ::unlink(tmp.c_str());
        throw e;
    }
    if (::close(fd) != 0) {
        const FileError e = error_of(tmp, "cannot write: ");
        ::unlink(tmp.c_str());
        throw e;
    }
    if (fault) fault("written");
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const FileError e = error_of(path, "cannot replace: ");
        ::unlink(tmp.c_str());
        throw e;
    }
    // The rename itself reaches the disk with the directory.
    const std::size_t slash = path.rfind('/');
    // "runs/a.txt" gives "runs", "a.txt" gives "." and "/a.txt" gives "/".
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

void write_new_file(const std::string& path, std::string_view content)
{
    // O_EXCL makes an existing file an error, so the unlinks below can only remove what this call
    // created.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) throw error_of(path, "cannot create: ");
    // The descriptor is closed once, whether the write or the close fails.
    if (!write_all(fd, content)) {
        const FileError e = error_of(path, "cannot write: ");
        ::close(fd);
        ::unlink(path.c_str());
        throw e;
    }
    if (::close(fd) != 0) {
        const FileError e = error_of(path, "cannot write: ");
        ::unlink(path.c_str());
        throw e;
    }
}

void sync_directory(const std::string& dir)
{
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw error_of(dir, "cannot open: ");
    // syncfs accepts a descriptor of anything on the file system, so the open directory serves for
    // all files written there.
    if (::syncfs(fd) != 0 || ::fsync(fd) != 0) {
        const FileError e = error_of(dir, "cannot flush: ");
        ::close(fd);
        throw e;
    }
    ::close(fd);
}

namespace {

// The process id in a lock file, 0 when there is none yet: its holder
// writes it just after taking the lock, so an empty file is read again
// for a moment.
long holder_of(int fd)
{
    // Up to 50 reads 2 ms apart, about a tenth of a second in all. pread starts at offset 0 each
    // time, and the digits end at the newline: "1234\n" gives 1234.
    for (int i = 0; i < 50; ++i) {
        char buf[32] = {};
        const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
        long pid = 0;
        for (ssize_t k = 0; k < n && buf[k] >= '0' && buf[k] <= '9'; ++k) pid = pid * 10 + (buf[k] - '0');
        if (pid > 0) return pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return 0;
}

}  // namespace

// The source is left with -1, so its destructor neither removes nor unlocks what has moved here.
FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_))
{
}

FileLock& FileLock::operator=(FileLock&& other) noexcept
{
    if (this != &other) {
        // The lock held so far is given up first. Without the self test above, assigning an object
        // to itself would drop its own lock.
        release();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release()
{
    if (fd_ < 0) return;
    // Removed while still locked: a process that opened this lock file and
    // takes the lock after us finds it gone, and starts again.
    ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
}

// An object holds one lock at a time, so an earlier one is released even if this call then fails.
// `holder` is set only when the result is false.
bool FileLock::take(const std::string& path, long& holder)
{
    release();
    const std::string lock = path + ".lock";
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // There is no O_TRUNC because the file may belong to a live holder, whose process id must
        // stay readable. O_CLOEXEC keeps an executed child program from inheriting the descriptor
        // and with it the lock.
        const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) throw error_of(lock, "cannot create: ");
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) {
                ::close(fd);
                continue;
            }
            if (errno != EWOULDBLOCK) {
                const FileError e = error_of(lock, "cannot lock: ");
                ::close(fd);
                throw e;
            }
            holder = holder_of(fd);
            ::close(fd);
            return false;
        }
        // The lock is ours if the file is still the one at that name (its
        // last holder removes it before letting go).
        struct stat mine {}, named {};
        // Between open and flock the previous holder may have unlinked the file. The lock would
        // then be on a file without a name, while another process could create and lock a new one,
        // so device and inode are compared and a mismatch starts over.
        if (::fstat(fd, &mine) != 0 || ::stat(lock.c_str(), &named) != 0 || mine.st_dev != named.st_dev ||
            mine.st_ino != named.st_ino) {
            ::close(fd);
            continue;
        }
        const std::string pid = std::to_string(::getpid()) + "\n";
        // Clears the id a killed holder may have left. A reader that comes between the two calls
        // finds an empty file, which holder_of reads again.
        if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
            const FileError e = error_of(lock, "cannot write: ");
            ::unlink(lock.c_str());
            ::close(fd);
            throw e;
        }
        fd_ = fd;
        path_ = lock;
        return true;
    }
    throw FileError{lock + ": cannot lock: the lock file keeps being replaced"};
}

std::string seconds_text(double s)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f", s);
    return buf;
}

bool parse_seconds(const std::string& text, double& s)
{
    const std::size_t dot = text.find('.');
    // For "12.345" dot is 2 and the size 6 = 2 + 4. "0.500" passes, "05.000" does not.
    if (dot == std::string::npos || dot == 0 || text.size() != dot + 4 || (text[0] == '0' && dot > 1)) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (i != dot && (text[i] < '0' || text[i] > '9')) return false;
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), s, std::chars_format::fixed);
    // Printing the value again catches numbers with more digits than a double can hold.
    return ec == std::errc() && p == text.data() + text.size() && seconds_text(s) == text;
}

std::string shell_quoted(std::string_view s)
{
    // An empty name counts as not plain and comes out as '', so that it remains an argument.
    bool plain = !s.empty();
    for (char c : s) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        std::string_view("-_./=:,+@%").find(c) != std::string_view::npos;
        plain = plain && ok;
    }
    if (plain) return std::string(s);
    std::string q = "'";
    for (char c : s) {
        // Nothing can be escaped inside single quotes, so the quoting is closed, an escaped quote
        // added and the quoting opened again: it's becomes 'it'\''s'.
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

}  // namespace hexlet::digits
