// Checks of the overlay chains.
#include "tools/zrfsck/zrfsck_overlays.h"

#include <unordered_map>
#include <vector>

namespace zrfsck {

// Gathers the filesets into one array, reports each next name that leads nowhere, then walks the
// chains by array index to find loops. The map from fileset index to array position serves both
// passes. Marks shared by all the walks let each fileset be walked through once, which keeps the
// work linear.
void check_overlay_chains(check_context& ctx, const fileset_table& table) {
    std::vector<const fileset_entry*> all;
    all.reserve(table.users.size() + 1);
    if (table.structural.walkable) all.push_back(&table.structural);
    for (const fileset_entry& e : table.users) all.push_back(&e);
    std::unordered_map<std::uint32_t, std::size_t> at;
    at.reserve(all.size());
    // emplace keeps the first entry of an index, so if two entries share one, names lead to the
    // earlier.
    for (std::size_t i = 0; i < all.size(); ++i) at.emplace(all[i]->index, i);

    for (const fileset_entry* e : all) {
        if (e->nextidx != 0 && at.count(e->nextidx) == 0)
            ctx.find_at(finding_kind::overlay_missing, e->index, std::nullopt, std::nullopt,
                        "fsh_nextidx names fileset " + std::to_string(e->nextidx) +
                            ", of which the fileset header file holds no sound header");
    }
    // Each fileset names at most one next: a walk from each one not yet
    // passed either ends, reaches one passed before (whose chain is known),
    // or comes back into itself: a loop, reported once.
    enum class state : std::uint8_t { unseen, on_walk, done };
    std::vector<state> mark(all.size(), state::unseen);
    std::vector<std::size_t> path;
    for (std::size_t start = 0; start < all.size(); ++start) {
        path.clear();
        std::size_t i = start;
        for (;;) {
            if (mark[i] == state::done) break;
            if (mark[i] == state::on_walk) {
                // The path may hold a lead-in before the loop: for 5 -> 7 -> 9 -> 7, from becomes
                // 1 and the text is "7 -> 9 -> 7". The search ends because on_walk marks only
                // members of this path.
                std::string chain;
                std::size_t from = 0;
                while (path[from] != i) ++from;
                for (std::size_t k = from; k < path.size() && k < from + 8; ++k)
                    chain += std::to_string(all[path[k]]->index) + " -> ";
                if (path.size() - from > 8) chain += "... -> ";
                chain += std::to_string(all[i]->index);
                ctx.find_at(finding_kind::overlay_loop, all[i]->index, std::nullopt, std::nullopt,
                            "its overlay chain comes back to it: " + chain);
                break;
            }
            mark[i] = state::on_walk;
            path.push_back(i);
            const std::uint32_t next = all[i]->nextidx;
            const auto it = next == 0 ? at.end() : at.find(next);
            // A missing name just ends the walk, as the pass above has reported it.
            if (it == at.end()) break;
            i = it->second;
        }
        // Marked done only after the walk: done any sooner, a return into its own path would pass
        // for a known chain.
        for (std::size_t k : path) mark[k] = state::done;
    }
}

}  // namespace zrfsck
