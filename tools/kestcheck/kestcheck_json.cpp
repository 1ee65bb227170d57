#include "tools/kestcheck/kestcheck_json.h"

#include "tools/kestcheck/kestcheck_report.h"
#include "tools/kestcheck/kestcheck_texts.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <exception>

namespace kestcheck {
namespace {

using json = nlohmann::ordered_json;

// The driver column as JSON: the device that holds the volume, null for
// none, and the text form's "?" when the answer is unknown, so that an
// unknown is never read as "held nowhere".
json driver_of(const check_state& state, std::size_t record) {
    const std::string shown_as = driver_column(state, record);
    if (shown_as == "-") return nullptr;
    return shown_as;
}

}  // namespace

std::string json_report(const check_state& state, const verdict& v) {
    json records = json::array();
    if (!state.in_progress) {
        const auto& recs = state.scan.records;
        for (std::size_t i = 0; i < recs.size(); ++i) {
            const config_record& r = recs[i];
            records.push_back(json{{"line", r.line},
                               {"dg", shown(r.dg)},
                               {"logdev", shown(r.dev)},
                               {"volume", shown(r.log)},
                               {"recorded", r.attached ? "yes" : "no"},
                               {"driver", driver_of(state, i)}});
        }
    }
    json findings = json::array();
    json notes = json::array();
    for (const item& i : v.items) {
        const described d = describe(i);
        if (!is_finding(i)) {
            notes.push_back(json{{"kind", kind_of(i)}, {"text", d.line_text()}});
            continue;
        }
        findings.push_back(json{{"kind", kind_of(i)},
                            {"line", d.line.has_value() ? json(*d.line) : json(nullptr)},
                            {"path", d.path.has_value() ? json(*d.path) : json(nullptr)},
                            {"text", d.text},
                            {"mend", d.mend_text()}});
    }
    json doc = {{"complete", !v.incomplete()},
                {"records", std::move(records)},
                {"findings", std::move(findings)},
                {"notes", std::move(notes)}};
    return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

int print_json(const check_state& state, const verdict& v) {
    std::string doc;
    try {
        doc = json_report(state, v);
    } catch (const std::exception&) {
        // Only memory can run out here: every text was made valid above.
        return -1;
    }
    std::fwrite(doc.data(), 1, doc.size(), stdout);
    say_why_incomplete(v);
    return 0;
}

}  // namespace kestcheck
