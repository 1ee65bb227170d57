// Text and JSON forms of a check's report.
#include "tools/zrfsck/zrfsck_report.h"

#include <nlohmann/json.hpp>

namespace zrfsck {

// The wording is fixed whatever the numbers, so a single finding reads "1 findings". The
// simulated-host test searches for " 0 findings" and " findings" before the newline, so the tail
// of this text is relied on.
std::string summary_line(const check_result& result) {
    const check_counts& c = result.counts;
    return std::to_string(c.filesets) + " filesets, " + std::to_string(c.inodes) + " inodes, " +
           std::to_string(c.extents) + " extents, " + std::to_string(c.blocks) +
           " blocks checked; " + std::to_string(result.findings.count()) + " findings";
}

// The ordered JSON type writes keys in the order they are first assigned, so reordering the
// assignments changes the document.
std::string json_report(const std::string& device, const check_result& result) {
    using json = nlohmann::ordered_json;
    const check_counts& c = result.counts;
    json findings = json::array();
    for (const finding& f : result.findings.listed()) {
        json item;
        item["kind"] = std::string(kind_word(f.kind));
        // An absent fileset, inode or block is written as null rather than left out, so each item
        // has the same five keys.
        item["fileset"] = f.fileset ? json(*f.fileset) : json(nullptr);
        item["inode"] = f.inode ? json(*f.inode) : json(nullptr);
        item["block"] = f.block ? json(*f.block) : json(nullptr);
        item["text"] = f.text;
        findings.push_back(std::move(item));
    }
    json doc;
    doc["device"] = device;
    doc["checked"] = {{"filesets", c.filesets},
                      {"inodes", c.inodes},
                      {"extents", c.extents},
                      {"blocks", c.blocks}};
    doc["findings"] = std::move(findings);
    // A device name need not be UTF-8: bytes that are not become U+FFFD.
    return doc.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

void print_report(std::FILE* out, const std::string& device, const check_result& result,
                  const report_options& options) {
    // The JSON form returns before quiet is looked at, so its counts are written either way.
    if (options.json) {
        const std::string doc = json_report(device, result);
        std::fwrite(doc.data(), 1, doc.size(), out);
        return;
    }
    // With quiet set and no listed findings, nothing at all is written.
    for (const finding& f : result.findings.listed()) std::fprintf(out, "%s\n", finding_line(f).c_str());
    if (!options.quiet) std::fprintf(out, "%s\n", summary_line(result).c_str());
}

}  // namespace zrfsck
