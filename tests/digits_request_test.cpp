// A run's request (digits/request): its passes, where a check at a shifted
// position overlaps the first pass, the --verify message, and the request's
// lines in both layouts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "digits/request.hpp"

namespace {

using namespace hexlet;
using namespace hexlet::digits;

TEST(Request, PassesAndWhatEachComputes)
{
    const struct {
        Request request;
        std::vector<std::string> passes;
        std::uint64_t check_position;
        int check_digits;
    } cases[] = {
        {{"pi", 1000, "bellard", 16, false}, {"bellard"}, 0, 0},
        {{"pi", 1000, "bbp", 16, true}, {"bbp", "bellard"}, 1000, 16},
        {{"log2", 1000, "base16", 10, true}, {"base16", "base2@992"}, 992, 18},
        {{"catalan", 5, "base4096", 4, true}, {"base4096", "base4096@1"}, 1, 8},
        // Position 1 has nothing before it: the check runs at 2, as many digits.
        {{"zeta3", 1, "base4096", 12, true}, {"base4096", "base4096@2"}, 2, 12},
    };
    for (const auto& c : cases) {
        const Request& r = c.request;
        EXPECT_EQ(formulas_of(r), c.passes) << describe(r);
        EXPECT_EQ(pass_target(r, c.passes[0]).position, r.position);
        if (c.passes.size() == 2) {
            const PassTarget t = pass_target(r, c.passes[1]);
            EXPECT_EQ(t.position, c.check_position) << describe(r);
            EXPECT_EQ(t.digits, c.check_digits) << describe(r);
        }
    }
    EXPECT_THROW(pass_target({"pi", 1000, "bellard", 16, false}, "bbp"), std::logic_error);
    EXPECT_EQ(describe({"pi", 7, "bbp", 1, false}), "position 7, formula bbp, 1 digit");
    EXPECT_EQ(describe({"log2", 7, "base16", 9, true}), "log2, position 7, formula base16, 9 digits, verified");
}

TEST(Request, TheCheckIsComparedWhereItOverlapsTheFirstPass)
{
    // At 1000 the check starts 8 digits before: its last 10 are compared.
    const Request log2{"log2", 1000, "base16", 10, true};
    EXPECT_FALSE(disagreement(log2, {"base16", "0123456789"}, {"base2@992", "ABCDEFAB0123456789"}));
    const std::optional<std::string> m = disagreement(log2, {"base16", "0123456789"}, {"base2@992", "ABCDEFAB0123456780"});
    ASSERT_TRUE(m);
    EXPECT_EQ(*m, "the formulas disagree at position 1000:\n  base16 0123456789\n  base2@992 ABCDEFAB0123456780");
    // At 1 the check starts at 2: the first digit is the first pass's alone.
    const Request at1{"zeta3", 1, "base4096", 4, true};
    EXPECT_EQ(overlap(at1, "1234", "2345"), (std::pair<std::string, std::string>{"234", "234"}));
    EXPECT_FALSE(disagreement(at1, {"a", "1234"}, {"b", "2345"}));
    EXPECT_TRUE(disagreement(at1, {"a", "1234"}, {"b", "2245"}));
    // An independent second formula: all digits.
    const Request pi{"pi", 50, "bellard", 4, true};
    EXPECT_TRUE(disagreement(pi, {"bellard", "ABCD"}, {"bbp", "ABCE"}));
    EXPECT_FALSE(disagreement(pi, {"bellard", "ABCD"}, {"bbp", "ABCD"}));
}

TEST(Request, LinesInEachLayoutAreReadBackAndChecked)
{
    const Request r{"catalan", 123456, "base4096", 24, true};
    EXPECT_EQ(request_text(r, RequestLayout::state),
              "constant catalan\nposition 123456\nformula base4096\ndigits 24\nverify yes\n");
    EXPECT_EQ(request_text(r, RequestLayout::plan),
              "constant catalan\nposition 123456\ndigits 24\nformula base4096\nverify yes\n");
    for (const RequestLayout layout : {RequestLayout::state, RequestLayout::plan}) {
        KeyLines in(*words_of_lines(request_text(r, layout)));
        EXPECT_EQ(read_request(in, layout), r);
        in.end();
    }
    // Each layout checks the position against the constant's own limit.
    for (const RequestLayout layout : {RequestLayout::state, RequestLayout::plan}) {
        KeyLines in(*words_of_lines(request_text({"zeta3", 100'000'000'001ULL, "base4096", 16, false}, layout)));
        EXPECT_THROW(read_request(in, layout), FormatError);
    }
    // Read in the other layout, the lines are out of order.
    KeyLines swapped(*words_of_lines(request_text(r, RequestLayout::plan)));
    EXPECT_THROW(read_request(swapped, RequestLayout::state), FormatError);
}

}  // namespace
