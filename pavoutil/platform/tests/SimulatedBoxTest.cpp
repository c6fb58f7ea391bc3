/*
 * Checks that a simulated platform built before the tests choose a box still follows whichever box
 * is current. One file-static object serves all the tests, so its paths, maker and JSON overrides
 * have to come from the present box root and not from construction. A new box brings its own
 * overrides, while a change to the same box's file counts only after reload().
 */
#include "platform/Q600BcmPlatformSettings.h"

#include "TempBox.h"

#include <gtest/gtest.h>

namespace {

// Built before any test chose a box, as a file-static object is.
const Tolvane::Q600BcmPlatformSettings gPlatform;

TEST(SimulatedBox, PathsLieUnderTheCurrentBoxRoot)
{
    TempBox box;
    EXPECT_EQ(box.root() + "/media/storage", gPlatform.getStoragePath());
    EXPECT_EQ(box.root() + "/opt/pavo/share", gPlatform.getAssetsPath());
    EXPECT_EQ(box.root() + "/var/log", gPlatform.getLogPath());

    // Takes over as the current box while the first still exists; the same object must answer with
    // the new root.
    TempBox next;
    EXPECT_EQ(next.root() + "/media/storage", gPlatform.getStoragePath());
}

TEST(SimulatedBox, BoxMakerFollowsTheBox)
{
    {
        TempBox box;
        box.write("/proc/cmdline", "kz_man_id=200\n");
        EXPECT_EQ("Varnell", gPlatform.getManufacturer());
    }
    TempBox box;
    box.write("/proc/cmdline", "kz_man_id=700\n");
    EXPECT_EQ("Corrin", gPlatform.getManufacturer());
    // 367 belongs to maker 700. The earlier box's 200 would give 373, so the sensor values must
    // follow the box too.
    EXPECT_EQ(367, gPlatform.getTemperatureSensorAlarmTemp());
}

// One build runs both branches of a flag.
TEST(SimulatedBox, OverridesComeFromTheBoxsJsonFile)
{
    {
        // With no /platform.json the class's own values hold. Asking here also shows that the next
        // box's file is read without a reload().
        TempBox box;
        EXPECT_FALSE(gPlatform.hasWifi());
        EXPECT_EQ(0, gPlatform.getLocale());
    }
    TempBox box;
    box.write("/platform.json",
              R"({"hasWifi": true, "getLocale": 2, "getModel": "Q610", "hasKdxSupport": false,
                  "getNumEoSPackets": 7})");
    EXPECT_TRUE(gPlatform.hasWifi());
    EXPECT_EQ(2, gPlatform.getLocale());
    // Cannot be set by name; it turns true because the overridden locale is 2.
    EXPECT_TRUE(gPlatform.noBackspaceForCC608ExtendedChars());
    EXPECT_EQ("Q610", gPlatform.getModel());
    EXPECT_FALSE(gPlatform.hasKdxSupport());
    EXPECT_EQ(7, gPlatform.getNumEoSPackets());
    EXPECT_TRUE(gPlatform.hasStreamBookmarks());   // what is not named keeps its value

    // A test that rewrites the file asks for it to be read again.
    box.write("/platform.json", R"({"hasWifi": false})");
    EXPECT_TRUE(gPlatform.hasWifi());
    Tolvane::SimulatedPlatformSettings::reload();
    EXPECT_FALSE(gPlatform.hasWifi());
    // The new file does not name the locale, so the earlier 2 must be gone: a reload replaces the
    // overrides and does not merge them.
    EXPECT_EQ(0, gPlatform.getLocale());
}

TEST(SimulatedBox, BadOverridesAreLoggedAndIgnored)
{
    struct Case {
        const char* json;
        int level;
        const char* logged;
    };
    // A number out of range, such as 70000 or -1 here, is reported as a wrong type. Names are
    // matched by case, so hasWiFi is not hasWifi. One bad entry is logged at level 2, a file that
    // is no JSON object at level 0.
    const Case cases[] = {
        {R"({"hasWifi": "yes"})", 2, "/platform.json: hasWifi has the wrong type of value, ignored"},
        {R"({"getLocale": 1.5})", 2, "/platform.json: getLocale has the wrong type of value, ignored"},
        {R"({"getTemperatureSensorAlarmTemp": 70000})", 2,
         "/platform.json: getTemperatureSensorAlarmTemp has the wrong type of value, ignored"},
        {R"({"getNumEoSPackets": -1})", 2,
         "/platform.json: getNumEoSPackets has the wrong type of value, ignored"},
        {R"({"hasWiFi": true})", 2, "/platform.json: no platform value named hasWiFi, ignored"},
        {R"({"noBackspaceForCC608ExtendedChars": true})", 2,
         "/platform.json: no platform value named noBackspaceForCC608ExtendedChars, ignored"},
        {R"({"getStoragePath": "/etc"})", 2,
         "/platform.json: getStoragePath stays inside the box, not overridden"},
        {R"([true])", 0, ""},
        {R"({"hasWifi": tru)", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        TempBox box;
        box.write("/platform.json", c.json);
        EXPECT_FALSE(gPlatform.hasWifi());
        EXPECT_EQ(0, gPlatform.getLocale());
        EXPECT_EQ(0, gPlatform.getTemperatureSensorAlarmTemp());
        EXPECT_EQ(5, gPlatform.getNumEoSPackets());
        EXPECT_EQ(box.root() + "/media/storage", gPlatform.getStoragePath());
        // One matching line is enough and others are allowed. At level 0 it must also contain "is
        // not a JSON object".
        bool found = false;
        for (const TempBox::Line& line : box.log)
            found |= line.level == c.level &&
                     line.message.find(std::string(c.logged)) != std::string::npos &&
                     (c.level != 0 || line.message.find("is not a JSON object") != std::string::npos);
        EXPECT_TRUE(found);
    }
}

} // namespace
