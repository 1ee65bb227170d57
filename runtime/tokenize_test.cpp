/*
 * Checks ks_tokenize through the globals it fills, ks_tokens and ks_ntoken, with standard error
 * captured so that a refusal is compared word for word. The split writes into its argument and the
 * table points into it, so the tests keep the split std::string alive until their last check. The
 * cases go from runs of separators to the table's limit, the text an overflow leaves behind, and a
 * second call over an earlier result.
 */
#include "runtime/tokenize.h"

#include "tests/support/runtime_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class tokenize_test : public kest::test::runtime_fixture {};

// Copies the tokens, so the result outlives the split text and the next call.
std::vector<std::string> tokens() {
    std::vector<std::string> out;
    for (int i = 0; i < ks_ntoken; ++i) out.emplace_back(ks_tokens[i]);
    return out;
}

// A blank follows each word, so even the last one has a separator to cut; that blank makes no
// further token.
std::string words(int n) {
    std::string line;
    for (int i = 0; i < n; ++i) line += "w" + std::to_string(i) + " ";
    return line;
}

TEST_F(tokenize_test, splits_at_runs_of_separators) {
    struct row {
        std::string line;
        const char* separators;
        std::vector<std::string> expected;
    };
    const row rows[] = {
        {"/dev/kest/zrlog1 /dev/zr/rdsk/dg1/vol01 dg1 1", " \t",
         {"/dev/kest/zrlog1", "/dev/zr/rdsk/dg1/vol01", "dg1", "1"}},
        {"  \ta \t\t b\t", " \t", {"a", "b"}},
        {"", " \t", {}},
        {" \t \t", " \t", {}},
        {"zrlog1 (dg1): attached", " \t:()", {"zrlog1", "dg1", "attached"}},
        {"one", " \t", {"one"}},
        {"a b", "", {"a b"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        std::string line = r.line;
        // A stale count: the empty and blank rows pass only if the call sets it back to 0.
        ks_ntoken = 99;
        const std::string err = stderr_of([&] { ks_tokenize(line.data(), r.separators); });
        EXPECT_EQ(err, "");
        EXPECT_EQ(tokens(), r.expected);
        EXPECT_EQ(ks_tokens[ks_ntoken], nullptr);  // the entry after the last token
        for (int i = 0; i < ks_ntoken; ++i) {
            // The tokens lie inside the string that was split.
            EXPECT_GE(ks_tokens[i], line.data());
            EXPECT_LT(ks_tokens[i], line.data() + line.size());
        }
    }
}

TEST_F(tokenize_test, takes_127_tokens_and_refuses_128_or_more) {
    const std::string refusal = "UX:zrfs kestattach: ERROR: Num tokens > KS_MAXTOKENS (128)\n";
    struct row {
        int words;
        int ntoken;
        const char* err;
    };
    // The table has 128 entries and the closing null needs one, which makes 127 the largest count
    // accepted.
    const row rows[] = {
        {127, 127, ""},
        {128, 0, refusal.c_str()},
        {129, 0, refusal.c_str()},
        {400, 0, refusal.c_str()},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.words);
        std::string line = words(r.words);
        EXPECT_EQ(stderr_of([&] { ks_tokenize(line.data(), " "); }), r.err);
        EXPECT_EQ(ks_ntoken, r.ntoken);
        if (r.ntoken > 0) {
            EXPECT_EQ(std::string(ks_tokens[126]), "w126");
            EXPECT_EQ(ks_tokens[127], nullptr);
        }
    }
}

TEST_F(tokenize_test, an_overflow_has_cut_the_first_128_tokens_only) {
    std::string line = words(130);
    const std::string original = line;
    stderr_of([&] { ks_tokenize(line.data(), " "); });
    EXPECT_EQ(ks_ntoken, 0);
    const std::size_t after_128th = original.find("w128");
    // The separator behind the 128th token is cut, the rest is left as it was.
    EXPECT_EQ(line[after_128th - 1], '\0');
    EXPECT_EQ(line.substr(after_128th), original.substr(after_128th));
    // c_str() stops at the first cut, right behind w0.
    EXPECT_EQ(std::string(line.c_str()), "w0");
}

TEST_F(tokenize_test, a_second_split_replaces_the_first) {
    std::string first = "a b c";
    std::string second = "x";
    ks_tokenize(first.data(), " ");
    ks_tokenize(second.data(), " ");
    EXPECT_EQ(tokens(), std::vector<std::string>{"x"});
    // Only the entry behind the last token is cleared; entry 2 still points into the first string.
    EXPECT_EQ(ks_tokens[1], nullptr);
}

}  // namespace
