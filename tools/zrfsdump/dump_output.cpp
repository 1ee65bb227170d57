/*
 * Collects a verb's lines as pairs of a name and a JSON value, then renders them on request. The
 * text form walks the lines in order and ignores the chosen form; the document is shaped by it.
 * Rendering changes nothing, so both can be taken from one object.
 */
#include "tools/zrfsdump/dump_output.h"

#include <utility>

namespace zrfsdump {

void dump_output::line(std::string name, std::uint64_t value) {
    lines_.push_back({std::move(name), json(value)});
}

void dump_output::line(std::string name, std::string text) {
    lines_.push_back({std::move(name), json(std::move(text))});
}

std::string dump_output::text() const {
    std::string out;
    for (const shown& l : lines_) {
        if (!l.name.empty()) {
            out += l.name;
            out += ' ';
        }
        // The text form shows a text's bytes as they are, not as JSON quotes them.
        out += l.value.is_string() ? l.value.get_ref<const std::string&>() : l.value.dump();
        out += '\n';
    }
    return out;
}

std::string dump_output::json_document() const {
    json doc = json::object();
    const auto values = [this] {
        json all = json::array();
        for (const shown& l : lines_) all.push_back(l.value);
        return all;
    };
    switch (form_) {
        case form::members:
            // A repeated name would overwrite the earlier value; lines that share a name need a
            // list form.
            for (const shown& l : lines_) doc[l.name] = l.value;
            break;
        case form::list:
            doc[list_name_] = values();
            break;
        case form::answer:
            // Only the first line counts here, and its name is dropped.
            doc["answer"] = lines_.empty() ? json(nullptr) : lines_.front().value;
            break;
        case form::answer_list:
            // Unlike list, which gives an empty array, no lines give null.
            doc["answer"] = lines_.empty() ? json(nullptr) : values();
            break;
        case form::done:
            doc["answer"] = true;
            break;
    }
    std::string out = doc.dump(-1, ' ', false, json::error_handler_t::replace);
    out += '\n';
    return out;
}

}  // namespace zrfsdump
