#include "dialogue/dialogue.hpp"

#include <istream>
#include <ostream>

#include "dialogue/printed_form.hpp"
#include "dialogue/reply.hpp"

namespace hexlet {

namespace dialogue {

const char* const name = "Hexlet - Uses digit extraction scheme to produce hex digits of pi.";
const char* const version = "Hexlet Version 1.00, last revised: 1995-10-18, 0600 hour";
const char* const author = "Written by the Hexlet developers.";
const char* const address = "Questions and reports go to the Hexlet project's issue tracker.";

void init(std::ostream& out)
{
    out << "\n" << name << "\n" << version << "\n" << author << "\n" << address << "\n"
        << "\nIn hex, Pi = 3.243F6A8885,A308D31319,8A2E037073,"
        << "44A4093822,299F31D008,2EFA9 ...\n"
        << "\nThere are times when the answer is only good to 10 hex digits.\n"
        << "If the 11th or 12th hex digit output is 0 or F you should disreguard\n"
        << "trailing 0's of F's respectively and disreguard one more digit.\n"
        << "Input 6006 to see what I am driving at. Correct answer is A28C0F586E00\n"
        << "\nInput can be from 1 through 16777217 = 2^24 + 1.\n";
}

}  // namespace dialogue

void run_dialogue(std::istream& in, std::ostream& out,
                  const std::function<Fraction(std::int32_t ic)>& compute)
{
    dialogue::init(out);
    std::int32_t st = 100000;
    while (st > 0) {
        out << "\nAt what fractional hex digit would you like to start? (0 to exit): " << std::flush;
        // Output that cannot be written ends the dialogue: there is no
        // one to answer.
        if (!out) return;
        std::optional<std::int32_t> reply = read_reply(in);
        // At the end of the input there is nothing more to answer: stop as
        // a reply of 0 would, rather than repeat the last position forever.
        if (!reply) return;
        st = *reply;
        if (st <= 0) continue;
        std::int32_t ic = st - 1;
        if (ic > max_ic) continue;

        Fraction f = compute(ic);
        out << "Computed sum = " << printed_form(f.pid) << "\nStarting at position " << st
            << " the hex digits are: ";
        out.write(f.chx.data(), f.chx.size());
        out << "\n";
    }
}

}  // namespace hexlet
