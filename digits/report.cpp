/*
 * Formats an answer as a plain or JSON line, and writes text so that a failed write becomes an
 * OutputError. Messages from say go through put and are checked the same way.
 */
#include "digits/report.hpp"

#include <cerrno>
#include <cstring>

#include "digits/options.hpp"

namespace hexlet::digits {

std::string text_line(const Answer& a) { return std::to_string(a.position) + " " + a.digits + "\n"; }

std::string json_line(const Answer& a)
{
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "{\"position\":%llu,\"constant\":\"%s\",\"digits\":\"%s\",\"formula\":\"%s\",\"verified\":%s,\"seconds\":%.3f,"
                  "\"threads\":%u",
                  static_cast<unsigned long long>(a.position), a.constant.c_str(), a.digits.c_str(), a.formula.c_str(),
                  a.verified ? "true" : "false", a.seconds, a.threads);
    std::string line = buf;
    if (a.checks)
        line += ",\"checked\":" + std::to_string(a.checks->first) + ",\"kernel_faults\":" + std::to_string(a.checks->second);
    if (a.base != 16) line += ",\"base\":" + std::to_string(a.base);
    return line + "}\n";
}

// Each round of the outer loop takes one run of consecutive values, i to j. A repeated value
// breaks the run: {3, 3, 4} gives "3,3-4".
std::string index_ranges(const std::vector<std::uint64_t>& sorted)
{
    std::string t;
    for (std::size_t i = 0; i < sorted.size();) {
        std::size_t j = i;
        while (j + 1 < sorted.size() && sorted[j + 1] == sorted[j] + 1) ++j;
        if (!t.empty()) t += ',';
        t += std::to_string(sorted[i]);
        if (j > i) (t += '-') += std::to_string(sorted[j]);
        i = j + 1;
    }
    return t;
}

void put(std::FILE* f, std::string_view text, const char* name)
{
    // Cleared so that a failure that sets no errno is reported as EIO, not as some earlier error.
    errno = 0;
    // fwrite may only fill the buffer; the flush makes a full disk show here.
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fflush(f) == 0;
    if (!ok) throw OutputError{std::string("write error on ") + name + ": " + std::strerror(errno ? errno : EIO)};
}

void say(std::FILE* err, const std::string& what)
{
    put(err, std::string(program) + ": " + what + "\n", "standard error");
}

}  // namespace hexlet::digits
