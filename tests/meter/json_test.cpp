#include <gtest/gtest.h>

#include "meter/json.h"

namespace kvnt::meter::json {
namespace {

TEST(Json, ReadsTheDocumentsItWrites) {
    const std::string text =
        "{\"a\": [1, -2.5e3, true, false, null], \"b\": " + quoted("电压 \"V\"\n\x01") + "}";
    const Parsed parsed = parse(text);
    ASSERT_TRUE(parsed.value) << parsed.error;
    const Value* a = parsed.value->find("a");
    ASSERT_TRUE(a);
    ASSERT_EQ(a->items.size(), 5u);
    EXPECT_EQ(a->items[0].integer(), 1);
    EXPECT_EQ(a->items[1].integer(), std::nullopt); // not written as an integer
    EXPECT_EQ(a->items[1].number(), -2500.0);
    EXPECT_TRUE(a->items[2].boolean);
    EXPECT_EQ(parsed.value->find("b")->text, "电压 \"V\"\n\x01");
    // \u escapes, a surrogate pair among them (U+1F50B), become UTF-8.
    EXPECT_EQ(parse("\"\\u7535\\ud83d\\udd0b\"").value->text, "电\xF0\x9F\x94\x8B");
}

TEST(Json, RefusesWhatTheGrammarDoesNotAllow) {
    const char* bad[] = {
        "",                     // nothing
        "{\"a\": 1,}",          // trailing comma
        "[1 2]",                // missing comma
        "{'a': 1}",             // single quotes
        "{\"a\": 01}",          // leading zero
        "{\"a\": .5}",          // no digit before the point
        "{\"a\": 1.}",          // no digit after the point
        "{\"a\": +1}",          // plus sign
        "{\"a\": NaN}",         // not a JSON number
        "\"tab\there\"",        // raw control character in a string
        "\"\\x41\"",            // unknown escape
        "\"\\ud83d\"",          // high surrogate alone
        "\"\\udd0b\"",          // low surrogate alone
        "\"\xC0\xAF\"",         // overlong UTF-8
        "\"\xED\xA0\x80\"",     // a surrogate encoded in UTF-8
        "\xEF\xBB\xBF{}",       // byte-order mark
        "{} {}",                // two documents
        "{\"a\": 1, \"a\": 2}", // duplicate key
        "// comment\n{}",       // comments are not JSON
        "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]"
        "]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]", // deeper than 32
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        const Parsed parsed = parse(text);
        EXPECT_FALSE(parsed.value);
        EXPECT_FALSE(parsed.error.empty());
    }
}

} // namespace
} // namespace kvnt::meter::json
