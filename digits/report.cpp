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
    return line + "}\n";
}

void put(std::FILE* f, std::string_view text, const char* name)
{
    errno = 0;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fflush(f) == 0;
    if (!ok) throw OutputError{std::string("write error on ") + name + ": " + std::strerror(errno ? errno : EIO)};
}

void say(std::FILE* err, const std::string& what)
{
    put(err, std::string(program) + ": " + what + "\n", "standard error");
}

}  // namespace hexlet::digits
