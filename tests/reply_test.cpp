#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "dialogue/reply.hpp"

namespace {

// Every reply read from the input until its end; a reply of 0 or less
// would end the dialogue, but the reader itself goes on.
std::vector<std::int32_t> replies(const std::string& input, int at_most = 4)
{
    std::istringstream in(input);
    std::vector<std::int32_t> out;
    while (static_cast<int>(out.size()) < at_most) {
        std::optional<std::int32_t> r = hexlet::read_reply(in);
        if (!r) break;
        out.push_back(*r);
    }
    return out;
}

TEST(ReadReply, Table)
{
    struct Case {
        const char* input;
        std::vector<std::int32_t> values;
    };
    const std::vector<Case> cases = {
        {"6006\n", {6006}},
        {"  \t 42\n", {42}},                       // leading blanks and tabs
        {"\n\n\r\n 7\n", {7}},                     // empty lines are passed over
        {"+42\n", {42}},
        {"-5\n", {-5}},
        {"0\n", {0}},
        {"0x10\n", {16}},
        {"0X1f\n", {31}},
        {"0xfFg\n", {255, 0, 0, 0}},               // g ends the number and is no number
        {"010\n", {8}},
        {"0777\n", {511}},
        {"08\n", {0, 8}},                          // 0, then 8 stays for the next reply
        {"09\n", {0, 9}},
        {"0x\n", {0}},                             // no hex digit after the prefix
        {"0xg\n", {0, 0, 0, 0}},
        {"-\n", {0}},                              // a lone sign
        {"- 5\n", {0, 5}},                         // the sign must touch the number
        {"+-5\n", {0, -5}},
        {"abc\n", {0, 0, 0, 0}},                   // not read, so met again
        {"1 2 3\n", {1, 2, 3}},
        {"12abc\n", {12, 0, 0, 0}},
        {"16777217\n", {16777217}},
        {"2147483647\n", {INT_MAX}},
        {"-2147483648\n", {INT_MIN}},
        {"4294967297\n", {INT_MAX}},               // does not wrap to 1
        {"99999999999999999999999\n", {INT_MAX}},
        {"2147483648\n", {INT_MAX}},
        {"-4294967297\n", {INT_MIN}},
        {"0x100000001\n", {INT_MAX}},
        {"12", {12}},                              // a number at the very end of the input
        {"", {}},
        {" \n\t\n", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(replies(c.input), c.values) << '"' << c.input << '"';
}

TEST(ReadReply, LeavesTheRestOfTheLineForTheNextReply)
{
    std::istringstream in("12abc\n");
    ASSERT_EQ(hexlet::read_reply(in), 12);
    EXPECT_EQ(in.rdbuf()->sgetc(), 'a');
}

}  // namespace
