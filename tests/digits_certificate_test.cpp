// Certificates (digits/certificate): those of a direct run and of a plan
// are accepted by check; every forgery, sealed again so that its checksum
// is valid, is caught by a field that no longer fits or by recomputation;
// audit catches a doctored result. And the SHA-256 they rest on.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "digits/certificate.hpp"
#include "digits/files.hpp"
#include "digits/sha256.hpp"
#include "digits_program.hpp"

namespace {

using namespace hexlet;
using namespace hexlet::digits;
using namespace hexlet::digits::testing;

TEST(Sha256, StandardVectors)
{
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const std::string two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    EXPECT_EQ(sha256_hex(two_blocks), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    Sha256 pieces;  // fed in pieces that cut the 64-byte blocks anywhere
    for (std::size_t at = 0; at < two_blocks.size(); at += 7) pieces.add(std::string_view(two_blocks).substr(at, 7));
    EXPECT_EQ(pieces.hex(), sha256_hex(two_blocks));
}

// The body of a sealed text with `from` replaced by `to` (once, at its
// first place after `after`), sealed again: an edit a forger would make.
std::string edited(const std::string& text, const std::string& from, const std::string& to, const std::string& after = "")
{
    std::string body = *unsealed(text);
    const std::size_t at = body.find(from, after.empty() ? 0 : body.find(after));
    EXPECT_NE(at, std::string::npos) << from;
    if (at == std::string::npos) return text;
    return sealed(body.replace(at, from.size(), to));
}

// The words of line `key` of a text (the first such line after `after`).
std::vector<std::string> line_of(const std::string& text, const std::string& key, const std::string& after = "")
{
    const std::size_t at = text.find("\n" + key + " ", after.empty() ? 0 : text.find(after));
    std::vector<std::string> words;
    std::string line = text.substr(at + 1, text.find('\n', at + 1) - at - 1);
    for (std::size_t sp; (sp = line.find(' ')) != std::string::npos; line.erase(0, sp + 1)) words.push_back(line.substr(0, sp));
    words.push_back(line);
    return words;
}

std::string joined(const std::vector<std::string>& w)
{
    std::string s;
    for (const std::string& x : w) s += (s.empty() ? "" : " ") + x;
    return s;
}

// A word of 16 hex digits plus or minus one, modulo 2^64.
std::string word_plus(const std::string& w, int d)
{
    char b[17];
    std::snprintf(b, sizeof b, "%016llX", static_cast<unsigned long long>(std::stoull(w, nullptr, 16) + static_cast<unsigned long long>(d)));
    return b;
}

TEST(Certificate, DirectRunIsAcceptedAndEveryForgeryRefused)
{
    const std::string dir = scratch("certificate_direct");
    const std::string cert = dir + "/c";
    const Outcome o = run({"--verify", "-t", "2", "--certificate", cert, "100000"});
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string good = slurp(cert);
    EXPECT_EQ(certificate_text(parse_certificate(good)), good);
    EXPECT_NE(good.find("\nposition 100000\nformula bellard\ndigits 16\nverify yes\nexponent 99999\nfirst-bit 399997\n"
                        "result 535EA16C406363A3\n"),
              std::string::npos)
        << good;
    // Every block computed again (a block is a range: there are fewer than
    // max_blocks).
    const Outcome all = run({"check", "--sample", "1000", cert});
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_NE(all.out.find("consistent; 170 of 170 blocks recomputed"), std::string::npos) << all.out;

    // Ternary digits are not a whole number of bits: their certificate has
    // the exponent (of frac(3^d x)) and no first bit.
    const std::string tern = dir + "/t";
    const Outcome t = run({"-c", "pi2", "-b", "3", "--verify", "-t", "2", "--certificate", tern, "1000"});
    ASSERT_EQ(t.status, 0) << t.err;
    const std::string ternary = slurp(tern);
    EXPECT_EQ(certificate_text(parse_certificate(ternary)), ternary);
    EXPECT_NE(ternary.find("\nformula base729\ndigits 16\nverify yes\nexponent 999\nresult "), std::string::npos)
        << ternary;
    const Outcome tern_check = run({"check", "--sample", "1000", tern});
    EXPECT_EQ(tern_check.status, 0) << tern_check.err;
    EXPECT_NE(tern_check.out.find(": consistent; "), std::string::npos) << tern_check.out;

    // Two blocks moved by one ulp in opposite ways: the sum, digits and
    // margin still fit, only their recomputation tells.
    const std::vector<std::string> b3 = line_of(good, "block 3", "pass bbp"), b9 = line_of(good, "block 9", "pass bbp");
    std::vector<std::string> b3x = b3, b9x = b9;
    b3x.back() = word_plus(b3x.back(), +1);
    b9x.back() = word_plus(b9x.back(), -1);
    const std::string shuffled = edited(edited(good, joined(b3), joined(b3x)), joined(b9), joined(b9x));

    const std::vector<std::string> sum = line_of(good, "sum");
    std::vector<std::string> low = sum, high = sum;
    low.back() = word_plus(low.back(), 1);
    high[1] = word_plus(high[1], 1 << 20);
    const struct {
        const char* name;
        std::string text;
        int status;
        const char* says;
    } cases[] = {
        {"a byte changed, not sealed again", [&] { std::string t = good; t[t.find("result ") + 8] ^= 1; return t; }(), 1,
         "damaged (the checksum does not match"},
        {"not a certificate", sealed("hexlet-digits state 1\n"), 2, "not a certificate"},
        {"a later format", edited(good, "certificate 1\n", "certificate 2\n"), 2, "format version 2"},
        {"the position", edited(good, "position 100000\nformula", "position 100001\nformula"), 1, "the exponent is not"},
        {"the exponent", edited(good, "exponent 99999", "exponent 99998"), 1, "the exponent is not"},
        {"the first bit", edited(good, "first-bit 399997", "first-bit 399993"), 1, "the first bit is not"},
        {"no first bit", edited(good, "first-bit 399997\n", ""), 1, "the first bit is not"},
        {"a first bit of ternary digits", edited(ternary, "exponent 999\n", "exponent 999\nfirst-bit 3997\n"), 1,
         "a first bit in a certificate of ternary digits"},
        {"the result", edited(good, "result 535EA16C406363A3", "result 535EA16C406363A4"), 1, "the result is not"},
        {"a coefficient", edited(good, "series 2 + 2 10 1", "series 2 + 3 10 1"), 1,
         "series 2 of the bellard pass is not that of the built-in bellard"},
        {"the step", edited(good, "bellard step 10", "bellard step 11"), 1, "the formula of the bellard pass"},
        {"the words", edited(good, "pass bbp words 2", "pass bbp words 3"), 1, "bad or missing line 'sum'"},
        {"the cut", edited(good, "cut ranges 70 ", "cut ranges 71 "), 1, "the cut of the bellard pass"},
        {"the bound", edited(good, "bound 280090", "bound 280091"), 1, "the bound of the bellard pass"},
        {"the sum's last word", edited(good, joined(sum), joined(low)), 1, "the margin of the bellard pass"},
        {"the sum's digits", edited(good, joined(sum), joined(high)), 1, "the sum of the bellard pass proves"},
        {"the digits proven", edited(good, "proven 16 digits 535EA16C406363A3", "proven 16 digits 535EA16C406363A4"), 1,
         "the sum of the bellard pass proves"},
        {"the count proven", edited(good, "proven 16 digits", "proven 15 digits"), 1, "the sum of the bellard pass proves"},
        {"the margin", edited(good, " margin ", " margin 1"), 1, "the margin of the bellard pass"},
        {"a block", edited(good, joined(b3), joined(b3x)), 1, "the blocks of the bbp pass do not add up"},
        {"two blocks that still add up", shuffled, 1, "block 3 of the bbp pass"},
        {"the check pass", edited(good, "pass bbp", "pass bellard"), 1, "pass 2 is not bbp"},
    };
    for (const auto& c : cases) {
        spit(cert, c.text);
        const Outcome r = run({"check", "-t", "2", "--sample", "1000", cert});
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.name;
    }

    // One position only, and every pass proven in this run.
    EXPECT_EQ(run({"--certificate", cert, "1", "2"}).status, 2);
    ASSERT_EQ(run({"--checkpoint", dir + "/s", "1000"}).status, 0);
    const Outcome resumed = run({"--checkpoint", dir + "/s", "--certificate", cert, "1000"});
    EXPECT_EQ(resumed.status, 2);
    EXPECT_NE(resumed.err.find("a certificate needs every pass proven in this run"), std::string::npos) << resumed.err;
}

TEST(Certificate, PlanIsAcceptedAndItsUnitsRecomputed)
{
    // Catalan's check at a shifted position: version 2 files, a pass named
    // FORMULA@POSITION in the units' lines.
    const std::string base = scratch("certificate_plan");
    const std::string dir = base + "/p", cert = base + "/c";
    ASSERT_EQ(run({"plan", "-c", "catalan", "--verify", "-n", "20", "5000", "--units", "4", "-o", dir}).status, 0);
    for (const std::string& u : files_in(dir, ".unit")) ASSERT_EQ(run({"unit", "-t", "2", u}).status, 0);
    const Outcome combined = run({"combine", "--certificate", cert, dir});
    ASSERT_EQ(combined.status, 0) << combined.err;
    const std::string good = slurp(cert);
    EXPECT_EQ(certificate_text(parse_certificate(good)), good);
    EXPECT_NE(good.find("\npass base4096@4992 words "), std::string::npos) << good;

    const Outcome alone = run({"check", cert});
    EXPECT_EQ(alone.status, 0) << alone.err;
    EXPECT_NE(alone.out.find("no unit recomputed"), std::string::npos) << alone.out;
    const Outcome full = run({"check", "--sample", "4", "--plan", dir, cert});
    EXPECT_EQ(full.status, 0) << full.err;
    EXPECT_NE(full.out.find("4 of 4 units recomputed (0, 1, 2, 3)"), std::string::npos) << full.out;

    // Unit 0's and unit 1's sums of the first pass swapped: they still add
    // up, but are not those of the result files.
    const std::vector<std::string> u0 = line_of(good, "unit 0 base4096"), u1 = line_of(good, "unit 1 base4096");
    std::vector<std::string> u0x = u0, u1x = u1;
    std::swap_ranges(u0x.begin() + 3, u0x.end(), u1x.begin() + 3);
    const std::string swapped = edited(edited(good, joined(u0), joined(u0x)), joined(u1), joined(u1x));
    std::vector<std::string> u0y = u0;
    u0y.back() = word_plus(u0y.back(), 1);
    const std::vector<std::string> digest = line_of(good, "results");
    std::vector<std::string> digest_x = digest;
    digest_x[2][0] = digest_x[2][0] == '0' ? '1' : '0';
    const struct {
        const char* name;
        std::string text;
        const char* says;
    } cases[] = {
        {"a unit's sum swapped", swapped, "the units' sums are not those of the result files"},
        {"a unit's sum changed", edited(good, joined(u0), joined(u0y)), "do not add up to its sum"},
        {"the digest", edited(good, joined(digest), joined(digest_x)),
         "the SHA-256 of the result files"},
        {"the plan", edited(good, "\nplan ", "\nplan 0"), "not the certified plan"},
    };
    for (const auto& c : cases) {
        spit(cert, c.text);
        const Outcome r = run({"check", "--plan", dir, cert});
        EXPECT_EQ(r.status, 1) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << ": " << r.err;
    }
}

TEST(Audit, CatchesADoctoredResultSealedAgain)
{
    const std::string dir = scratch("audit") + "/p";
    ASSERT_EQ(run({"plan", "-n", "8", "200000", "--units", "4", "-o", dir}).status, 0);
    for (const std::string& u : files_in(dir, ".unit")) ASSERT_EQ(run({"unit", "-t", "1", u}).status, 0);
    const Outcome honest = run({"audit", "--sample", "4", dir});
    EXPECT_EQ(honest.status, 0) << honest.err;
    EXPECT_NE(honest.out.find("4 of 4 units recomputed (0, 1, 2, 3)"), std::string::npos) << honest.out;

    // The low word of unit 2's sum, one ulp off: combine cannot tell (the
    // digits stand), the audit can.
    const std::string r2 = dir + "/unit-2.result";
    const std::string good = slurp(r2);
    const std::vector<std::string> sum = line_of(good, "sum");
    std::vector<std::string> bad = sum;
    bad.back() = word_plus(bad.back(), 1);
    spit(r2, edited(good, joined(sum), joined(bad)));
    EXPECT_EQ(run({"combine", dir}).status, 0);
    const Outcome caught = run({"audit", "--sample", "4", dir});
    EXPECT_EQ(caught.status, 1);
    EXPECT_NE(caught.err.find("unit 2 (unit-2.result): the bellard pass: expected " + sum[3] + " " + sum[4] +
                              ", recorded " + bad[3] + " " + bad[4]),
              std::string::npos)
        << caught.err;
    EXPECT_EQ(caught.err.find("unit 1"), std::string::npos) << caught.err;
}

}  // namespace
