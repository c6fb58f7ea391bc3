// The texts of event publishing: TIMEOUT and CALLBACK values, event bodies
// and LastChange.

#include <gtest/gtest.h>

#include <string>

#include "GenaMessages.h"
#include "Var.h"

using namespace pavo_upnp;

namespace {

TEST(GenaMessages, TimeoutIsHeldWithinFiveSecondsAndAnHour)
{
    struct Case {
        const char* text;
        unsigned int seconds;
    };
    // Values are clamped: 2 rises to 5 and 86400 drops to 3600, as do "infinite" and a number too
    // large to hold. An empty header gives 1800, but "Second-" without a number gives the minimum
    // of 5. Digits count up to the first other character, so "12x" is 12, and the prefix may be
    // missing.
    const Case cases[] = {
        {"Second-1800", 1800}, {"Second-2", 5},        {"Second-86400", 3600}, {"Second-infinite", 3600},
        {"", 1800},            {"Second-", 5},         {"Second-12x", 12},     {"300", 300},
        {"Second-99999999999999999999", 3600},         {"Second--5", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.seconds, subscriptionSeconds(c.text));
    }
}

TEST(GenaMessages, CallbackKeepsAtMostThreeUrls)
{
    struct Case {
        const char* text;
        bool ok;
        std::vector<std::string> urls;
    };
    // A fourth URL is dropped without failing the parse, but one invalid URL rejects the whole
    // header. Text without angle brackets is taken as a single URL, and a missing closing bracket
    // is tolerated.
    const Case cases[] = {
        {"<http://192.0.2.20:4000/a>", true, {"http://192.0.2.20:4000/a"}},
        {"<http://a/1><http://a/2><http://a/3><http://a/4>", true, {"http://a/1", "http://a/2", "http://a/3"}},
        {"http://192.0.2.20/whole", true, {"http://192.0.2.20/whole"}},
        {"<http://a/1><not a url>", false, {}},
        {"<http://a/1", true, {"http://a/1"}},
        {"", false, {}},
        {"<>", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Tolvane::vector<Tolvane::URI> urls;
        ASSERT_EQ(c.ok, parseCallbackUrls(c.text, urls));
        if (!c.ok)
            continue;
        // Fatal, so that the loop below does not index past the end of the expected list.
        ASSERT_EQ(c.urls.size(), urls.size());
        for (size_t i = 0; i < urls.size(); ++i)
            EXPECT_EQ(c.urls[i], urls[static_cast<unsigned int>(i)].getString());
    }
}

TEST(GenaMessages, SidsAreRandomUuids)
{
    const std::string a = generateSid();
    const std::string b = generateSid();
    EXPECT_EQ(0u, a.find("uuid:"));
    // Five characters for "uuid:" and 36 for the UUID itself.
    EXPECT_EQ(41u, a.size());
    EXPECT_NE(a, b);
}

TEST(GenaMessages, PropertySetHoldsEventedVariablesOnly)
{
    Vars vars;
    vars.push_back(Var("Count", "1", kVarUi4, true));
    vars.push_back(Var("Quiet", "x", kVarString, false));
    vars.push_back(Var("Label", "a<b", kVarString, true));
    // Assigning through the index operator marks a variable as changed. Count is left alone, so it
    // is the evented variable that the changed-only body must omit.
    vars["Label"] = std::string("c&d");
    vars["Quiet"] = std::string("y");

    // Quiet has changed but is not evented, so it is missing even though this call asks for
    // unchanged variables too.
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
              "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\">\n"
              "    <e:property>\n"
              "        <Count>1</Count>\n"
              "    </e:property>\n"
              "    <e:property>\n"
              "        <Label>c&amp;d</Label>\n"
              "    </e:property>\n"
              "</e:propertyset>\n",
              buildPropertySet(vars, false));
    const std::string changed = buildPropertySet(vars, true);
    EXPECT_EQ(std::string::npos, changed.find("Count"));
    EXPECT_NE(std::string::npos, changed.find("<Label>c&amp;d</Label>"));
    EXPECT_TRUE(vars["Label"].hasChanged());   // the caller clears the flags
}

TEST(GenaMessages, LastChangeKeepsOneEntryPerVariable)
{
    // Empty input starts a new document with its InstanceID element.
    const std::string first = addToLastChangeText("", 0, "TransportState", "PLAYING");
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
              "<Event xmlns=\"urn:schemas-upnp-org:metadata-1-0/AVT_RCS\">\n"
              "    <InstanceID val=\"0\">\n"
              "        <TransportState val=\"PLAYING\" />\n"
              "    </InstanceID>\n"
              "</Event>\n",
              first);
    // A second value for the same variable replaces the first, so the older state is no longer
    // reported.
    const std::string second = addToLastChangeText(first, 0, "TransportState", "STOPPED");
    EXPECT_EQ(std::string::npos, second.find("PLAYING"));
    EXPECT_NE(std::string::npos, second.find("<TransportState val=\"STOPPED\" />"));
    // A value holding a double quote is written in a single-quoted attribute, with the quote still
    // escaped as &quot;.
    const std::string third = addToLastChangeText(second, 0, "Speed", "2 & \"x\"");
    EXPECT_NE(std::string::npos, third.find("<Speed val='2 &amp; &quot;x&quot;' />"));
    // The first and last opening tags are at the same position, so the new variable joined the
    // existing instance element.
    EXPECT_EQ(third.find("<InstanceID"), third.rfind("<InstanceID"));
    // Another instance while instance 0 is there: nothing is added.
    EXPECT_EQ(third, addToLastChangeText(third, 1, "Speed", "1"));
    // Text that is not a LastChange document is left alone.
    EXPECT_EQ("garbage", addToLastChangeText("garbage", 0, "Speed", "1"));
}

} // namespace
