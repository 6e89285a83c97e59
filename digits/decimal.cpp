#include "digits/decimal.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "digits/report.hpp"
#include "exact/decimal.hpp"
#include "exact/decimal_walk.hpp"

namespace hexlet::digits {

namespace {

using u64 = std::uint64_t;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The check of --verify: the digits from up to 8 places before, to the end
// of those asked for (position 1 has nothing before it: its check starts at
// 2 and covers all digits but the first). Every residue 10^(n-1) mod p^e,
// the number of terms and so every step of every walk differ.
struct Check {
    u64 position;
    int digits;
};
Check check_of(u64 position, int digits)
{
    if (position == 1) return {2, digits};
    const u64 shift = std::min<u64>({8, position - 1, static_cast<u64>(exact::decimal::max_digits - digits)});
    if (shift == 0) return {position + 1, digits};  // 64 digits asked: one later
    return {position - shift, digits + static_cast<int>(shift)};
}

}  // namespace

int decimal_positions(const Options& o, const Workforce& workforce, Progress& progress, std::FILE* out,
                      std::FILE* err)
{
    int status = 0;
    for (const u64 position : o.positions) {
        const auto start = Clock::now();
        exact::RunOptions ro = workforce.run_options();
        ro.compute = {};
        auto run = [&](u64 p, int n, const std::string& label) {
            // The sweep counts ranges; the line shows thousandths.
            ro.progress = [&](u64 done, u64 total) { progress.update(total ? done * 1000 / total : 0); };
            progress.start(label, 0, 1000);
            exact::Digits d = exact::decimal::compute_digits(p, n, ro);
            progress.clear();
            return d.digits;
        };
        std::string digits;
        try {
            digits = run(position, o.digits, "position " + std::to_string(position));
            if (o.verify) {
                const Check c = check_of(position, o.digits);
                const std::string again = run(c.position, c.digits, "check at " + std::to_string(c.position));
                // The stretch of positions both computed.
                const u64 lo = std::max(position, c.position);
                const u64 hi = std::min(position + digits.size(), c.position + again.size());
                if (digits.substr(lo - position, hi - lo) != again.substr(lo - c.position, hi - lo)) {
                    say(err, "the checks disagree at position " + std::to_string(position) + ": " + digits +
                                 " from position " + std::to_string(position) + ", " + again + " from position " +
                                 std::to_string(c.position));
                    status = exit_failed;
                    continue;
                }
            }
        } catch (const std::runtime_error& e) {
            progress.clear();
            if (workforce.stop_requested()) return workforce.stopped().status();
            say(err, "position " + std::to_string(position) + ": " + e.what());
            status = exit_failed;
            continue;
        }
        const double seconds = since(start);
        Answer a;
        a.position = position;
        a.digits = digits;
        a.formula = decimal_formula;
        a.verified = o.verify;
        a.seconds = seconds;
        a.threads = o.threads;
        a.base = 10;
        put(out, o.json ? json_line(a) : text_line(a), "standard output");
        if (o.time) {
            char t[64];
            std::snprintf(t, sizeof t, "position %llu: %.3f s", static_cast<unsigned long long>(position), seconds);
            say(err, t);
        }
        if (workforce.stop_requested()) return workforce.stopped().status();
    }
    return status;
}

namespace {

// Primes up to x, estimated (x / (ln x - 1.08), within a few per cent in
// this range; exact from the sieve below 10^7).
double prime_count(u64 x)
{
    if (x < 10'000'000) {
        std::vector<bool> composite(x + 1);
        u64 n = 0;
        for (u64 i = 2; i <= x; ++i) {
            if (composite[i]) continue;
            ++n;
            for (u64 j = i * i; j <= x; j += i) composite[j] = true;
        }
        return static_cast<double>(n);
    }
    const double l = std::log(static_cast<double>(x));
    return static_cast<double>(x) / (l - 1.08);
}

// Multiplications per second of one thread, from the walk of 16 primes near
// 10^6 for about 0.3 s.
double calibrate_walk()
{
    std::vector<u64> primes;
    for (u64 n = 1'000'003; primes.size() < 16; n += 2) {
        bool prime = true;
        for (u64 d = 3; d * d <= n && prime; d += 2) prime = n % d != 0;
        if (prime) primes.push_back(n);
    }
    u64 r[16], m[16], mults = 0;
    const auto start = Clock::now();
    while (since(start) < 0.3) mults += exact::decimal::walk_parts(primes.data(), 16, 100'000, 400'000, r, m);
    return static_cast<double>(mults) / since(start);
}

}  // namespace

int decimal_estimate(const Options& o, const Workforce& workforce, std::FILE* out)
{
    const double rate = calibrate_walk() * workforce.threads;
    for (const u64 position : o.positions) {
        double all = 0;
        for (int pass = 0; pass < (o.verify ? 2 : 1); ++pass) {
            const u64 p = pass == 0 ? position : check_of(position, o.digits).position;
            const int digits = pass == 0 ? o.digits : check_of(position, o.digits).digits;
            const int limbs = exact::decimal::first_limbs(p, digits);
            const u64 terms = exact::decimal::term_count(p, limbs);
            const double primes = prime_count(3 * terms);
            const double mults = 3.0 * static_cast<double>(terms) * primes;
            all += mults;
            char line[512];
            std::snprintf(line, sizeof line,
                          "base 10, position %llu%s, %d words: %llu terms, %.4g primes, %.3g modular multiplications, "
                          "about %s on %u threads (%.3g multiplications/s)\n",
                          static_cast<unsigned long long>(p), pass ? " (check)" : "", limbs,
                          static_cast<unsigned long long>(terms), primes, mults, format_seconds(mults / rate).c_str(),
                          workforce.threads, rate);
            put(out, line, "standard output");
        }
        if (o.verify) {
            char line[256];
            std::snprintf(line, sizeof line, "base 10, position %llu, both passes: about %s on %u threads\n",
                          static_cast<unsigned long long>(position), format_seconds(all / rate).c_str(),
                          workforce.threads);
            put(out, line, "standard output");
        }
    }
    return 0;
}

std::string decimal_constants_lines()
{
    return "\nBase 10 (-b 10), pi only: formula gosper, Gosper's series\n"
           "  pi = sum_k (25k-3) / (2^(k-1) C(3k,k)), 0.885 terms per digit, split into one\n"
           "  residue modulo p^e per prime p <= 3N (N terms), each walked over all N terms:\n"
           "  3 N pi(3N) modular multiplications, about 2.3 n^2 / ln(2.65 n), O(n^2 / log n):\n"
           "  6.2e9 at 10^5, 5.1e11 at 10^6 (growth n^1.92), at up to 5.8e9 a second per\n"
           "  core (AVX-512); 10^6 took 10.8 s on 8 threads of a shared 15-thread machine.\n"
           "  Largest position 10^9 (--estimate -b 10 tells what a position costs).\n"
           "  --verify computes again from up to 8 digits before and checks the overlap.\n"
           "  Papers: S. Plouffe (1996), F. Bellard (1997), X. Gourdon (2003).\n";
}

}  // namespace hexlet::digits
