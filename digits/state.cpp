/*
 * Turns a RunState into sealed text and back. state_text() writes the version, request, seconds,
 * check counts, finished results, the pass under way and the status; parse_state() opens the seal,
 * judges the version and lets state_of() take the lines in that same order. What is read is
 * checked against the formulas and digit counts that the request implies, so a change to the
 * layout has to be made on both sides.
 */
#include "digits/state.hpp"

#include "digits/files.hpp"
#include "exact/decimal.hpp"
#include "exact/evaluation.hpp"

namespace hexlet::digits {

namespace {

using u64 = std::uint64_t;

StateError damaged(const std::string& what) { return {StateError::damaged, what}; }

// Compares as u64 before narrowing, so a huge number cannot wrap into range; lo must not be
// negative, since the cast would make it huge. On failure v is left as it was.
bool small_decimal(const std::string& s, int lo, int hi, int& v)
{
    u64 x;
    if (!parse_decimal(s, x) || x < static_cast<u64>(lo) || x > static_cast<u64>(hi)) return false;
    v = static_cast<int>(x);
    return true;
}

bool hex_digits(const std::string& s)
{
    return !s.empty() && s.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

bool decimal_digits(const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

// The state in the lines after the version line; throws StateError or
// FormatError.
RunState state_of(KeyLines& in, int version)
{
    RunState s;
    s.request = read_request(in, RequestLayout::state);
    const Request& r = s.request;
    // Version 3 and base 10 imply each other, so either one without the other is refused.
    if ((version == 3) != (r.base == 10))
        throw damaged(version == 3 ? "a state of format version 3 without base 10" : "base 10 in a state of format version " +
                                                                                        std::to_string(version));
    const int most_limbs = r.base == 10 ? exact::decimal::max_limbs : exact::max_limbs;
    if (!parse_seconds(in.take("seconds", 1)[1], s.seconds)) throw damaged("bad seconds");
    if (version >= 2) {
        const auto& l = in.take("checks", 2);
        if (!parse_decimal(l[1], s.checked) || !parse_decimal(l[2], s.faults) || s.faults > s.checked)
            throw damaged("the checks line is malformed");
    }
    const std::vector<std::string> formulas = formulas_of(r);
    while (in.next_is("result")) {
        const auto& l = in.take("result", 3);
        PassResult pr{l[1], 0, l[3]};
        const std::size_t i = s.results.size();
        // Results must form a prefix of the request's formulas, in order: with two already read,
        // the next must be formulas[2].
        if (i >= formulas.size() || pr.formula != formulas[i]) throw damaged("a result of an unexpected formula");
        if (!small_decimal(l[2], 1, most_limbs, pr.limbs)) throw damaged("bad precision of a result");
        if (!(r.base == 10 ? decimal_digits(pr.digits) : hex_digits(pr.digits)) ||
            pr.digits.size() != static_cast<std::size_t>(pass_place(r, pr.formula).digits))
            throw damaged("bad digits of a result");
        s.results.push_back(pr);
    }
    if (in.next_is("pass")) {
        const auto& l = in.take("pass", 6);
        Pass p;
        p.formula = l[1];
        // The pass under way belongs to the first formula without a result; once all have one, no
        // pass may follow.
        if (s.results.size() >= formulas.size() || p.formula != formulas[s.results.size()])
            throw damaged("a pass of an unexpected formula");
        if (!small_decimal(l[2], 1, most_limbs, p.limbs) || l[3] != "ranges" || !parse_decimal(l[4], p.ranges) ||
            l[5] != "terms" || !parse_decimal(l[6], p.terms))
            throw damaged("the pass line is malformed");
        const auto done = exact::IndexSet::parse(in.take("done", 1)[1]);
        if (!done) throw damaged("the done line is malformed");
        // Looking at the last interval alone relies on IndexSet keeping them in ascending order.
        // An end equal to the cut is accepted: with 8 ranges, 8 passes and 9 does not.
        if (!done->empty() && done->intervals().back().second > p.ranges) throw damaged("done ranges beyond the cut");
        p.done = *done;
        // Element 0 is the key, so the words start at 1; p.limbs, bounded above, fixes how many
        // there must be.
        if (!parse_words(&in.take("sum", static_cast<std::size_t>(p.limbs))[1], p.limbs, p.sum))
            throw damaged("the sum is malformed");
        s.pass = p;
    }
    const std::string status = in.take("status", 1)[1];
    if (status != (s.finished() ? "finished" : "running")) throw damaged("the status does not fit the passes");
    in.end();
    return s;
}

}  // namespace

// The pointer leads into results, so it holds only until that vector changes; null means the
// formula has no result yet.
const PassResult* RunState::result(const std::string& formula) const
{
    for (const PassResult& r : results)
        if (r.formula == formula) return &r;
    return nullptr;
}

std::string state_text(const RunState& s)
{
    const bool decimal = s.request.base == 10;
    const bool checks = decimal || s.checked > 0 || s.faults > 0;
    // Takes the lowest version that can hold the state: base 10 gives 3, another base with 5
    // checks gives 2, and with no checks or faults 1, which has no checks line.
    std::string t = "hexlet-digits state " + std::to_string(decimal ? 3 : checks ? 2 : 1) + "\n";
    t += request_text(s.request, RequestLayout::state);
    t += "seconds " + seconds_text(s.seconds) + "\n";
    if (checks) t += "checks " + std::to_string(s.checked) + " " + std::to_string(s.faults) + "\n";
    for (const PassResult& r : s.results)
        t += "result " + r.formula + " " + std::to_string(r.limbs) + " " + r.digits + "\n";
    if (s.pass) {
        const Pass& p = *s.pass;
        t += "pass " + p.formula + " " + std::to_string(p.limbs) + " ranges " + std::to_string(p.ranges) + " terms " +
             std::to_string(p.terms) + "\n";
        t += "done " + p.done.text() + "\n";
        t += "sum" + words_text(p.sum) + "\n";
    }
    t += std::string("status ") + (s.finished() ? "finished" : "running") + "\n";
    return sealed(t);
}

RunState parse_state(const std::string& text)
{
    try {
        SealedFile f = open_sealed(text, "state", "state");
        int v;
        // Version 0 gets through here so that the next test reports it as foreign; text that is no
        // number counts as damaged.
        if (!small_decimal(f.version, 0, 1'000'000, v)) throw damaged("not a state of hexlet-digits");
        if (v < 1 || v > state_version)
            throw StateError{StateError::foreign, "a state of format version " + f.version +
                                                     "; this hexlet-digits reads versions up to " +
                                                     std::to_string(state_version)};
        KeyLines in(std::move(f.lines));
        return state_of(in, v);
    } catch (const FormatError& e) {
        // Format errors from the line helpers leave as StateError too, so callers have one type to
        // handle.
        throw damaged(e.what());
    }
}

}  // namespace hexlet::digits
