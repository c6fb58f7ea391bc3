/*
 * Pins down the JSON text helpers by exact output, by comparison with the library's writer, and by
 * which inputs are accepted. Values built in memory go out through writeJson, and appendJsonString
 * must give the same bytes for a lone string. In the other direction parseJson fills a
 * Json::Value, and findMember looks a key up in it, giving null when there is none.
 */
#include "JsonText.h"

#include <gtest/gtest.h>

#include <string>

using pavo_status::wire::appendJsonString;
using pavo_status::wire::findMember;
using pavo_status::wire::parseJson;
using pavo_status::wire::writeJson;

namespace {

TEST(JsonText, WritesCompactSortedTextWithoutLineFeed)
{
    Json::Value root;
    Json::Value& update = root["statusUpdate"];
    update["b"] = "2";
    update["B"] = "x\"y";
    update["a b"] = "\xC3\xA9";   // UTF-8 passes byte for byte
    update["a"] = "";
    // Keys come out in byte order: B (0x42) before a (0x61), and a before "a b" because a prefix
    // sorts first.
    EXPECT_EQ("{\"statusUpdate\":{\"B\":\"x\\\"y\",\"a\":\"\",\"a b\":\"\xC3\xA9\",\"b\":\"2\"}}",
              writeJson(root));
    EXPECT_EQ("{}", writeJson(Json::Value(Json::objectValue)));
}

// The library's own writer is the oracle: every byte value, alone and
// between plain text, comes out the same.
TEST(JsonText, AppendedStringsAreWrittenAsTheWriterWritesThem)
{
    for (int byte = 0; byte < 256; ++byte) {
        for (const std::string& text : {std::string(1, static_cast<char>(byte)),
                                        "ab" + std::string(1, static_cast<char>(byte)) + "cd"}) {
            SCOPED_TRACE(byte);
            // Starting from x shows that the call appends and keeps what the string already held.
            std::string appended = "x";
            appendJsonString(appended, text.data(), text.size());
            EXPECT_EQ("x" + writeJson(Json::Value(text)), appended);
        }
    }
    std::string empty;
    appendJsonString(empty, "", 0);
    EXPECT_EQ("\"\"", empty);
}

TEST(JsonText, ParsesOnlyWholeJsonTexts)
{
    struct Case { std::string text; bool ok; };
    // The case with an embedded NUL gives its length, 9, because a plain literal would be cut at
    // the NUL and leave an unfinished object.
    const Case cases[] = {
        {"{\"postStatus\":{\"A\":\"1\"}}", true},
        {"[1,2]", true},
        {"Sync", false},
        {"", false},
        {"{\"a\":\"b\"} trailing", false},
        {"{\"a\":", false},
        {std::string("{\"a\":\"\0\"}", 9), true},
        {std::string(100000, '['), false},   // nesting refused, not recursed into
        {"{\"a\":\"\xFF\xFE\"}", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        Json::Value value;
        EXPECT_EQ(c.ok, parseJson(c.text, value));
    }
}

TEST(JsonText, FindsMembersOfObjectsOnly)
{
    Json::Value value;
    ASSERT_TRUE(parseJson("{\"Get\":\"Language\"}", value));
    ASSERT_NE(nullptr, findMember(value, "Get"));
    EXPECT_EQ("Language", findMember(value, "Get")->asString());
    EXPECT_EQ(nullptr, findMember(value, "Set"));

    ASSERT_TRUE(parseJson("[\"Get\"]", value));
    EXPECT_EQ(nullptr, findMember(value, "Get"));
    // The text equals the key here, yet a string has no members, so the lookup still gives null.
    ASSERT_TRUE(parseJson("\"Get\"", value));
    EXPECT_EQ(nullptr, findMember(value, "Get"));
}

} // namespace
