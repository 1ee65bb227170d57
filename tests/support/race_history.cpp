#include "tests/support/race_history.h"

#include <algorithm>

namespace kest::test::race {
namespace {

const char* state_word(bool attached) { return attached ? "attached" : "not attached"; }

std::string describe(const fact& f, long long origin) {
    return std::string(state_word(f.attached)) + (f.own_change ? " (made)" : " (seen)") +
           " within [" + std::to_string(f.when.from - origin) + ", " +
           std::to_string(f.when.to - origin) + "] ns";
}

}  // namespace

states possible_states(const fact& a, const span& at, const std::vector<bulk_change>& bulk) {
    // Certainly after a's instant and before at's, whatever the instants.
    const auto inside = [&](const bulk_change& c) {
        return c.when.from > a.when.to && c.when.to < at.from;
    };
    // Possibly between them: its span meets the stretch from a to at.
    const auto may_fall_between = [&](const bulk_change& c) {
        return c.when.to >= a.when.from && c.when.from <= at.to;
    };

    states s;
    if (std::none_of(bulk.begin(), bulk.end(), inside)) s.possible[a.attached] = true;
    for (const bulk_change& c : bulk) {
        if (!may_fall_between(c)) continue;
        // c is the last change before at's instant in some order, unless a
        // change that certainly falls between certainly comes after it.
        const bool overtaken = std::any_of(bulk.begin(), bulk.end(), [&](const bulk_change& d) {
            return inside(d) && d.when.from > c.when.to;
        });
        if (!overtaken) s.possible[c.attached] = true;
    }
    return s;
}

verdict check_volume(const std::vector<fact>& facts, const std::vector<bulk_change>& bulk) {
    verdict v;
    const long long origin = facts.empty() ? 0 : facts.front().when.from;
    for (std::size_t i = 1; i < facts.size(); ++i) {
        const fact& b = facts[i];
        if (b.own_change) continue;
        const fact& a = facts[i - 1];
        const states s = possible_states(a, b.when, bulk);
        if (!s.possible[b.attached]) {
            v.contradiction = "fact " + std::to_string(i) + ", " + describe(b, origin) +
                              ", cannot follow " + describe(a, origin) +
                              " under any order of the bulk changes";
            return v;
        }
        if (s.possible[0] && s.possible[1])
            ++v.open;
        else
            ++v.exact;
    }
    return v;
}

}  // namespace kest::test::race
