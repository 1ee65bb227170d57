// What a zrfsdump verb shows, held once and printed either as its text lines
// or as one JSON document, so that the two forms carry the same names and
// the same values and cannot drift apart.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zrfsdump {

// Members keep the order of the text's lines.
using json = nlohmann::ordered_json;

class dump_output {
public:
    // How the lines become a JSON document.
    enum class form {
        members,      // each line a member: {"name": value, ...}
        list,         // the lines' values under one name: {"filesets": [value, ...]}
        answer,       // a query's one value: {"answer": value}, null without a line
        answer_list,  // a query's values: {"answer": [value, ...]}, null without a line
        done,         // a request that answers nothing: no line; {"answer": true}
    };

    explicit dump_output(form f, std::string list_name = {})
        : form_(f), list_name_(std::move(list_name)) {}

    // A line "name value", or the value alone when name is empty. Numbers
    // are unsigned (64 bits, exact in both forms); texts are shown as they
    // are in the text form.
    void line(std::string name, std::uint64_t value);
    void line(std::string name, std::string text);

    // The lines, each ending in a newline.
    std::string text() const;
    // One JSON object and a newline. Bytes of a text that are no UTF-8
    // (a name field or a mount table are anybody's bytes) become U+FFFD.
    std::string json_document() const;

private:
    struct shown {
        std::string name;
        json value;
    };
    form form_;
    std::string list_name_;
    std::vector<shown> lines_;
};

}  // namespace zrfsdump
