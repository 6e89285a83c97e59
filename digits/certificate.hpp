// Certificates: the record of proven digits that a third party can check.
//
// A certificate holds everything the digits follow from: the request, the
// formulas with every coefficient, each pass's whole sum, its cut and the
// bound of its error, what the proof makes of them (digits proven, margin to
// the nearest digit boundary), sums of parts of the work to recompute
// (blocks of a direct run's cut, or a plan's units with one SHA-256 over
// its result files), and how and where it was computed. `check` confirms
// every field against the others and against the built-in formulas, runs
// the proof again on the recorded sums, and recomputes a random sample of
// the parts. Sealed as the other files (digits/files.hpp), version 1:
//
//   hexlet-digits certificate 1
//   constant pi                           (the request, as a state has it)
//   position 1000000                      P: the first digit printed
//   formula bellard
//   digits 16
//   verify yes
//   exponent 999999                       d = P - 1: the digits of frac(16^d x)
//                                         (ternary digits: of frac(3^d x))
//   first-bit 3999997                     4P - 3 (hex digits only: a ternary
//                                         digit is not a whole number of bits)
//   result 26C65E52CB459350               the digits printed
//   pass bellard words 2 position 1000000 (each pass, in order)
//   coefficients bellard step 10 alternating yes series 7
//   series 0 - -1 4 1 1 1 1               (index, sign, shift, a, b, c, d, power)
//   cut ranges 40 terms 2799997 squarings 47945728
//   sum 26C65E52CB459350 01234567890ABCDE (modulo 1, high word first)
//   bound 2800011                         |true fraction - sum| < bound ulps
//   proven 16 digits 26C65E52CB459350 margin 123456789012
//   blocks 40                             the cut's ranges in blocks, each block's sum,
//   block 0 0123456789ABCDEF 0123456789ABCDEF   or "-" where it was not kept
//   plan 9f86d081884c7d659a2feaa0c55ad015 units 8    (a plan's, instead of blocks)
//   unit 0 bellard 0123456789ABCDEF 0123456789ABCDEF (each unit's sum of each pass it holds)
//   results sha256 e3b0c442...            of the result files, in unit order
//   program hexlet-digits 1.0.0
//   commit 339db38... (or unknown)
//   compiler g++ 12.2.0
//   processor avx2 bmi2 lzcnt avx512 ifma (or none)
//   kernels avx512 ifma                   the automatic choice for the cut's moduli
//   check 2734 faults 0                   kernel check, all sessions: powers computed
//                                         again, faults found ("check unknown": not counted)
//   threads 15                            (of a plan: the most of any unit)
//   seconds 12.345                        computing time
//   finished 2025-01-31T12:34:56Z
//   checksum 89abcdef
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "digits/passes.hpp"
#include "digits/request.hpp"
#include "digits/unit_files.hpp"
#include "exact/evaluation.hpp"

namespace hexlet::digits {

inline constexpr int certificate_version = 1;

// Most blocks a direct run's cut is recorded in: a check that recomputes K
// of them costs about K / max_blocks of the run.
inline constexpr std::uint64_t max_blocks = 256;

// The blocks of a cut of `ranges` ranges, and block b's ranges [lo, hi).
std::uint64_t block_count(std::uint64_t ranges);
std::pair<std::uint64_t, std::uint64_t> block_ranges(std::uint64_t ranges, std::uint64_t b);

struct CertificatePass {
    std::string name;  // as formulas_of names it
    int limbs = 0;
    std::uint64_t position = 0;
    // The formula as recorded: its name, step, sign of the terms, series.
    std::string formula;
    int step = 0;
    bool alternating = false;
    std::vector<exact::Series> series;
    std::uint64_t ranges = 0, terms = 0;
    exact::Squarings squarings = 0;  // the cost model's estimate of the cut
    exact::Fixed sum;
    std::uint64_t bound = 0;
    int proven = 0;
    std::string digits;  // the sum's digits, as many as the pass asks
    std::string margin;  // in ulps, decimal
    std::vector<std::optional<exact::Fixed>> blocks;  // direct runs
};

struct CertificateUnit {
    std::uint64_t index = 0;
    std::string pass;  // the name of one of the passes
    exact::Fixed sum;
};

struct CertificatePlan {
    std::string id;
    std::uint64_t units = 0;
    std::vector<CertificateUnit> sums;  // by unit, then pass
    std::string sha256;                 // of the result files in unit order
};

struct Certificate {
    Request request;
    std::uint64_t exponent = 0;
    std::optional<std::uint64_t> first_bit;  // hex digits; nothing for ternary ones
    std::string result;
    std::vector<CertificatePass> passes;
    std::optional<CertificatePlan> plan;
    // How and where: each a line of words.
    std::string program, commit, compiler, processor, kernels;
    std::optional<std::uint64_t> checked, faults;  // kernel check; nothing where not counted
    unsigned threads = 0;
    double seconds = 0;
    std::string finished;  // UTC, 2025-01-31T12:34:56Z
};

std::string certificate_text(const Certificate& c);

// Why a certificate is refused: not a certificate (or of another format
// version; status 2), or one that is damaged or altered (status 1).
struct CertificateError : Error {
    enum Kind { foreign, altered } kind;
    CertificateError(Kind k, const std::string& what) : Error(what, k == foreign ? exit_usage : exit_failed), kind(k) {}
};

// The certificate in a file's text: the checksum and every line's form are
// checked (not what the fields say: that is check's). Throws
// CertificateError.
Certificate parse_certificate(const std::string& text);

// The record of a direct run of one position as it runs: the sweeper to
// run its passes with (the workforce's own, watched), and the proof of each
// pass as advance reports it.
class CertificateRecorder {
public:
    // `inner`: the sweeper to watch, or empty for this process's threads.
    CertificateRecorder(const Workforce& workforce, Sweeper inner);
    Sweeper sweeper();
    void proven(const std::string& name, const Pass& pass);
    // The certificate of the finished run; throws std::logic_error for a
    // pass whose proof it did not see.
    Certificate certificate(const RunState& state, unsigned threads) const;

private:
    struct Watched;
    const Workforce& workforce_;
    Sweeper inner_;
    std::vector<std::shared_ptr<Watched>> watched_;
    std::vector<std::pair<std::string, Pass>> proven_;
};

// The certificate of a combined plan from its results in unit order (file
// name, result), read again for the digest. Throws FileError.
Certificate plan_certificate(const std::string& dir, const Plan& plan,
                             const std::vector<std::pair<std::string, const Result*>>& results, double seconds,
                             unsigned threads);

// Writes it (atomically); throws FileError.
void write_certificate(const std::string& path, const Certificate& c);

// hexlet-digits check CERT [--sample K] [--plan DIR].
int check_certificate(const std::string& file, std::uint64_t sample, const std::optional<std::string>& plan_dir,
                      const Workforce& workforce, std::FILE* out, std::FILE* err);

// hexlet-digits audit DIR [--sample K].
int audit_plan(const std::string& dir, std::uint64_t sample, const Workforce& workforce, std::FILE* out,
               std::FILE* err);

}  // namespace hexlet::digits
