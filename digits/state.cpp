#include "digits/state.hpp"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <cstdio>

#include "digits/files.hpp"
#include "exact/evaluation.hpp"

namespace hexlet::digits {

namespace {

using u64 = std::uint64_t;
using Lines = std::vector<std::vector<std::string>>;

StateError damaged(const std::string& what) { return {StateError::damaged, what}; }

bool decimal(const std::string& s, u64& v)
{
    if (s.empty() || (s[0] == '0' && s.size() > 1)) return false;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && p == s.data() + s.size();
}

bool small_decimal(const std::string& s, int lo, int hi, int& v)
{
    u64 x;
    if (!decimal(s, x) || x < static_cast<u64>(lo) || x > static_cast<u64>(hi)) return false;
    v = static_cast<int>(x);
    return true;
}


bool hex_word(const std::string& s, u64& v)
{
    if (s.size() != 16) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
    return ec == std::errc() && p == s.data() + s.size();
}

bool hex_digits(const std::string& s)
{
    if (s.empty()) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

// Reads the lines of a state one by one, each with its key first.
class Reader {
public:
    explicit Reader(const Lines& lines) : lines_(lines) {}

    bool next_is(const char* key) const { return at_ < lines_.size() && lines_[at_][0] == key; }

    // The words after the key of the next line, which must have `key` and
    // `count` words after it.
    const std::vector<std::string>& take(const char* key, std::size_t count)
    {
        if (!next_is(key)) throw damaged(std::string("expected the line '") + key + " ...'");
        const auto& l = lines_[at_++];
        if (l.size() != count + 1) throw damaged(std::string("the line '") + key + " ...' is malformed");
        return l;
    }

    bool done() const { return at_ == lines_.size(); }

private:
    const Lines& lines_;
    std::size_t at_ = 0;
};

}  // namespace

std::string describe(const Request& r)
{
    return (r.constant == "pi" ? "" : r.constant + ", ") + "position " + std::to_string(r.position) + ", formula " + r.formula + ", " + std::to_string(r.digits) +
           (r.digits == 1 ? " digit" : " digits") + (r.verify ? ", verified" : "");
}

namespace {

// The check at a shifted position: up to 8 digits before the first, so
// that every term's exponent differs, and its digits run to the end of the
// first pass's. Position 1 has none before it: the check starts at 2.
std::uint64_t shifted_position(const Request& r) { return r.position > 1 ? r.position - std::min<std::uint64_t>(8, r.position - 1) : 2; }

const exact::Constant& constant_of(const Request& r)
{
    const exact::Constant* c = exact::constant_named(r.constant);
    if (!c) throw std::invalid_argument("unknown constant " + r.constant);
    return *c;
}

}  // namespace

std::vector<std::string> formulas_of(const Request& r)
{
    std::vector<std::string> f{r.formula};
    if (!r.verify) return f;
    const exact::Constant& c = constant_of(r);
    std::string other = r.formula;
    if (c.count == 2) other = std::string(c.formulas[c.formulas[0]->name == r.formula ? 1 : 0]->name);
    f.push_back(c.second_is_independent ? other : other + "@" + std::to_string(shifted_position(r)));
    return f;
}

PassSpec pass_spec(const Request& r, const std::string& name)
{
    const std::vector<std::string> names = formulas_of(r);
    if (std::find(names.begin(), names.end(), name) == names.end())
        throw std::invalid_argument("no pass " + name + " in this run");
    const auto at = name.find('@');
    PassSpec p{*exact::formula_named(constant_of(r), name.substr(0, at)), r.position, r.digits};
    if (at != std::string::npos) {
        p.position = shifted_position(r);
        if (p.position < r.position) p.digits += static_cast<int>(r.position - p.position);
    }
    return p;
}

std::pair<std::string, std::string> overlap(const Request& r, const std::string& first, const std::string& check)
{
    const std::vector<std::string> names = formulas_of(r);
    const PassSpec p = pass_spec(r, names.back());
    if (p.position == r.position) return {first, check};
    if (p.position < r.position) return {first, check.substr(r.position - p.position)};
    const std::size_t skip = p.position - r.position;  // position 1, checked from 2
    return {first.substr(std::min(skip, first.size())), check.substr(0, first.size() - std::min(skip, first.size()))};
}

const PassResult* RunState::result(const std::string& formula) const
{
    for (const PassResult& r : results)
        if (r.formula == formula) return &r;
    return nullptr;
}

std::string state_text(const RunState& s)
{
    std::string t = "hexlet-digits state " + std::to_string(state_version) + "\n";
    t += "constant " + s.request.constant + "\n";
    t += "position " + std::to_string(s.request.position) + "\n";
    t += "formula " + s.request.formula + "\n";
    t += "digits " + std::to_string(s.request.digits) + "\n";
    t += std::string("verify ") + (s.request.verify ? "yes" : "no") + "\n";
    t += "seconds " + seconds_text(s.seconds) + "\n";
    for (const PassResult& r : s.results)
        t += "result " + r.formula + " " + std::to_string(r.limbs) + " " + r.digits + "\n";
    if (s.pass) {
        const Pass& p = *s.pass;
        t += "pass " + p.formula + " " + std::to_string(p.limbs) + " ranges " + std::to_string(p.ranges) + " terms " +
             std::to_string(p.terms) + "\n";
        t += "done " + p.done.text() + "\n";
        t += "sum";
        for (int i = p.limbs - 1; i >= 0; --i) {
            char w[24];
            std::snprintf(w, sizeof w, " %016llX", static_cast<unsigned long long>(p.sum.w[i]));
            t += w;
        }
        t += "\n";
    }
    t += std::string("status ") + (s.finished() ? "finished" : "running") + "\n";
    return sealed(t);
}

RunState parse_state(const std::string& text)
{
    constexpr std::string_view magic = "hexlet-digits state ";
    if (text.compare(0, magic.size(), magic) != 0) throw damaged("not a state of hexlet-digits");
    const auto body = unsealed(text);
    if (!body) throw damaged("damaged (the checksum does not match: truncated or altered)");
    const auto lines = words_of_lines(*body);
    if (!lines || lines->empty()) throw damaged("damaged (malformed lines)");
    Reader in(*lines);
    RunState s;
    {
        const auto& l = in.take("hexlet-digits", 2);
        int v;
        if (l[1] != "state" || !small_decimal(l[2], 0, 1'000'000, v)) throw damaged("not a state of hexlet-digits");
        if (v != state_version)
            throw StateError{StateError::foreign, "a state of format version " + l[2] + "; this hexlet-digits reads version " +
                                                     std::to_string(state_version)};
    }
    Request& r = s.request;
    r.constant = in.take("constant", 1)[1];
    const exact::Constant* constant = exact::constant_named(r.constant);
    if (!constant) throw damaged("unknown constant '" + r.constant + "'");
    if (!decimal(in.take("position", 1)[1], r.position) || r.position < 1 || r.position > constant->max_position)
        throw damaged("bad position");
    r.formula = in.take("formula", 1)[1];
    if (!exact::formula_named(*constant, r.formula)) throw damaged("unknown formula '" + r.formula + "'");
    if (!small_decimal(in.take("digits", 1)[1], 1, exact::max_digits, r.digits)) throw damaged("bad digit count");
    const std::string verify = in.take("verify", 1)[1];
    if (verify != "yes" && verify != "no") throw damaged("bad verify line");
    r.verify = verify == "yes";
    {
        const std::string& v = in.take("seconds", 1)[1];
        if (!parse_seconds(v, s.seconds)) throw damaged("bad seconds");
    }
    const std::vector<std::string> formulas = formulas_of(r);
    while (in.next_is("result")) {
        const auto& l = in.take("result", 3);
        PassResult pr{l[1], 0, l[3]};
        const std::size_t i = s.results.size();
        if (i >= formulas.size() || pr.formula != formulas[i]) throw damaged("a result of an unexpected formula");
        if (!small_decimal(l[2], 1, exact::max_limbs, pr.limbs)) throw damaged("bad precision of a result");
        if (!hex_digits(pr.digits) || pr.digits.size() != static_cast<std::size_t>(pass_spec(r, pr.formula).digits))
            throw damaged("bad digits of a result");
        s.results.push_back(pr);
    }
    if (in.next_is("pass")) {
        const auto& l = in.take("pass", 6);
        Pass p;
        p.formula = l[1];
        if (s.results.size() >= formulas.size() || p.formula != formulas[s.results.size()])
            throw damaged("a pass of an unexpected formula");
        if (!small_decimal(l[2], 1, exact::max_limbs, p.limbs) || l[3] != "ranges" || !decimal(l[4], p.ranges) ||
            l[5] != "terms" || !decimal(l[6], p.terms))
            throw damaged("the pass line is malformed");
        const auto done = exact::IndexSet::parse(in.take("done", 1)[1]);
        if (!done) throw damaged("the done line is malformed");
        if (!done->empty() && done->intervals().back().second > p.ranges) throw damaged("done ranges beyond the cut");
        p.done = *done;
        const auto& w = in.take("sum", static_cast<std::size_t>(p.limbs));
        p.sum.limbs = p.limbs;
        for (int i = 0; i < p.limbs; ++i)
            if (!hex_word(w[static_cast<std::size_t>(p.limbs - i)], p.sum.w[i])) throw damaged("the sum is malformed");
        s.pass = p;
    }
    const std::string status = in.take("status", 1)[1];
    if (status != (s.finished() ? "finished" : "running")) throw damaged("the status does not fit the passes");
    if (!in.done()) throw damaged("unexpected lines after the status");
    return s;
}

}  // namespace hexlet::digits
