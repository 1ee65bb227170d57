// The two forms of a verb's output, printed from the same lines.
#include "tools/zrfsdump/dump_output.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

using zrfsdump::dump_output;
using zrfsdump::json;
using form = dump_output::form;

// Every shape on the same lines: the text never changes with the form, and
// the document is one object on one line.
TEST(dump_output, each_form_from_the_same_lines) {
    const std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
    struct form_case {
        form f;
        std::string list_name;
        bool with_lines;
        std::string text, document;
    } cases[] = {
        {form::members, "", true, "a 1\nb 18446744073709551615\nc two words\n",
         R"({"a":1,"b":18446744073709551615,"c":"two words"})"},
        {form::members, "", false, "", "{}"},
        {form::list, "filesets", true, "a 1\nb 18446744073709551615\nc two words\n",
         R"({"filesets":[1,18446744073709551615,"two words"]})"},
        {form::list, "filesets", false, "", R"({"filesets":[]})"},
        {form::answer, "", true, "a 1\nb 18446744073709551615\nc two words\n", R"({"answer":1})"},
        {form::answer, "", false, "", R"({"answer":null})"},
        {form::answer_list, "", true, "a 1\nb 18446744073709551615\nc two words\n",
         R"({"answer":[1,18446744073709551615,"two words"]})"},
        {form::answer_list, "", false, "", R"({"answer":null})"},
        {form::done, "", false, "", R"({"answer":true})"},
    };
    for (const form_case& c : cases) {
        SCOPED_TRACE(c.document);
        dump_output out(c.f, c.list_name);
        if (c.with_lines) {
            out.line("a", 1);
            out.line("b", largest);
            out.line("c", std::string("two words"));
        }
        EXPECT_EQ(out.text(), c.text);
        EXPECT_EQ(out.json_document(), c.document + "\n");
        // The largest value comes back exact and unsigned.
        const json doc = json::parse(out.json_document());
        ASSERT_TRUE(doc.is_object());
        if (c.with_lines && c.f == form::members) {
            EXPECT_TRUE(doc["b"].is_number_unsigned());
            EXPECT_EQ(doc["b"].get<std::uint64_t>(), largest);
        }
    }
}

// A line without a name is its value alone.
TEST(dump_output, a_line_without_a_name_is_its_value) {
    dump_output out(form::answer_list);
    out.line("", std::string("/dev/zr/dsk/dg1/fs1"));
    out.line("", 7);
    EXPECT_EQ(out.text(), "/dev/zr/dsk/dg1/fs1\n7\n");
}

// Texts are anybody's bytes: the text form shows them as they are, the
// document stays valid JSON (quotes and control characters escaped, bytes
// that are no UTF-8 replaced) instead of failing.
TEST(dump_output, texts_that_are_no_utf8_or_need_escaping) {
    const std::string odd = std::string("a\xff\xfe\"\\\x01") + "\xc3\xa9";
    dump_output out(form::members);
    out.line("fsb_fname", odd);
    EXPECT_EQ(out.text(), "fsb_fname " + odd + "\n");
    const std::string doc = out.json_document();
    EXPECT_EQ(doc, "{\"fsb_fname\":\"a\xef\xbf\xbd\xef\xbf\xbd\\\"\\\\\\u0001\xc3\xa9\"}\n");
    EXPECT_EQ(json::parse(doc)["fsb_fname"], "a\xef\xbf\xbd\xef\xbf\xbd\"\\\x01\xc3\xa9");
}

}  // namespace
