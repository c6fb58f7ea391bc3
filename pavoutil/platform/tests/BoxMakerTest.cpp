/*
 * Checks how a maker id on the kernel command line becomes a manufacturer, a temperature sensor
 * and an alarm temperature. The first test covers the text search alone; the other two write
 * /proc/cmdline into a fresh TempBox, build a platform object and compare it with an expected
 * Maker. The box has to be written first, because the id is read when the object is built. One
 * test runs many command lines through the Q600, the other runs a few ids through several models.
 */
#include "platform/ModelPlatformSettings.h"
#include "platform/Q600BcmPlatformSettings.h"

#include "TempBox.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using Tolvane::PlatformSettings;

namespace {

TEST(GetValueFromKey, ReadsUpToABlankOrTheLineEnd)
{
    struct Case {
        const char* line;
        const char* value;
    };
    const Case cases[] = {
        {"console=ttyS0 kz_man_id=200 quiet\n", "200"},
        {"console=ttyS0 kz_man_id=700\n", "700"},        // last item: the newline is not part of it
        {"console=ttyS0 kz_man_id=700", "700"},          // no newline: nothing is cut
        {"console=ttyS0 quiet\n", ""},
        {"kz_man_id\n", ""},
        {"kz_man_id=\n", ""},
        {"kz_man_id= quiet\n", ""},
        {"xkz_man_id=500 kz_man_id=100\n", "500"},       // plain text search: the longer key matches
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(c.value, Tolvane::getValueFromKey(c.line, "kz_man_id"));
    }
}

// What one box maker yields on one model. An unknown or missing id gives an empty manufacturer and
// 0 for both numbers, but a known maker can have 0 as well, as PLM does on the Q600.
struct Maker {
    const char* id;
    const char* manufacturer;
    int sensor;
    int alarm;
};

void expectMaker(const Maker& m, const PlatformSettings& p)
{
    EXPECT_EQ(m.id, p.getManufacturerId());
    EXPECT_EQ(m.manufacturer, p.getManufacturer());
    EXPECT_EQ(m.sensor, p.getTemperatureSensor());
    EXPECT_EQ(m.alarm, p.getTemperatureSensorAlarmTemp());
}

// The build's platform, on the box and simulated, from the kernel command
// line of a fresh box.
TEST(BoxMaker, Q600ReadsTheKernelCommandLine)
{
    struct Case {
        const char* cmdline;   // null: no file
        Maker maker;
        int level;             // of the expected log line, -1: none
        const char* logged;
    };
    // 1000 and 10 mark the edges of the prefix match: 1000 counts as 100 and gets GLA, sensor 2
    // and alarm 358, while 10 matches nothing. An unsupported id is still stored, so it comes back
    // with no name beside it.
    const Case cases[] = {
        {"console=ttyS0 kz_man_id=200 quiet\n", {"200", "Varnell", 1, 373}, -1, ""},
        {"console=ttyS0 kz_man_id=700\n", {"700", "Corrin", 1, 367}, -1, ""},
        {"console=ttyS0 quiet\n", {"", "", 0, 0}, 0, "Couldn't get manufacturerId"},
        {"kz_man_id=100\n", {"100", "GLA", 2, 358}, -1, ""},
        {"kz_man_id=1000\n", {"1000", "GLA", 2, 358}, -1, ""},
        {"kz_man_id=400\n", {"400", "PLM", 0, 0}, -1, ""},
        {"kz_man_id=500\n", {"500", "Brannock", 9, 362}, -1, ""},
        {"kz_man_id=10\n", {"10", "", 0, 0}, 0, "mManufacturerId[10] is currently unsupported"},
        {"kz_man_id=900\n", {"900", "", 0, 0}, 0, "mManufacturerId[900] is currently unsupported"},
        {"xkz_man_id=500 kz_man_id=100\n", {"500", "Brannock", 9, 362}, -1, ""},
        {"", {"", "", 0, 0}, 0, "Couldn't read /proc/cmdline\n"},
        {nullptr, {"", "", 0, 0}, 2, "Couldn't open /proc/cmdline\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cmdline ? c.cmdline : "(no file)");
        TempBox box;
        if (c.cmdline)
            box.write("/proc/cmdline", c.cmdline);
        const Tolvane::hardware::Q600BcmPlatformSettings onTheBox;
        expectMaker(c.maker, onTheBox);
        // Checked before the simulated object is built, so the log holds only what the first
        // object caused. log[0] is read only when the check fails, and then there is an entry.
        if (c.level >= 0)
            EXPECT_TRUE(box.logged(c.level, c.logged));
        else
            EXPECT_TRUE(box.log.empty()) << box.log[0].message;

        const Tolvane::Q600BcmPlatformSettings simulated;
        expectMaker(c.maker, simulated);
        EXPECT_FALSE(simulated.noBackspaceForCC608ExtendedChars());
    }
}

TEST(BoxMaker, EachModelAppliesItsOwnSensorRules)
{
    struct Case {
        const char* model;
        std::function<PlatformSettings*()> make;
        const char* id;
        Maker maker;
    };
    auto q620 = [] { return new Tolvane::Q620BcmPlatformSettings; };
    auto q610 = [] { return new Tolvane::Q610BcmPlatformSettings; };
    auto q500 = [] { return new Tolvane::Q500BcmPlatformSettings; };
    auto q630 = [] { return new Tolvane::Q630BcmPlatformSettings; };
    // The same id gives different results by model: 700 means alarm 373 on the Q620, 367 on the
    // Q610 and 0 on the Q500.
    const Case cases[] = {
        {"Q620", q620, "400", {"400", "PLM", 1, 378}},
        {"Q620", q620, "700", {"700", "Corrin", 1, 373}},
        {"Q620", q620, "100", {"100", "GLA", 0, 0}},
        {"Q610", q610, "100", {"100", "GLA", 0, 0}},
        {"Q610", q610, "700", {"700", "Corrin", 1, 367}},
        {"Q500", q500, "100", {"100", "GLA", 1, 384}},
        {"Q500", q500, "500", {"500", "Brannock", 2, 365}},
        {"Q500", q500, "700", {"700", "Corrin", 0, 0}},
        {"Q630", q630, "200", {"200", "Varnell", 1, 373}},
        {"Q630", q630, "500", {"500", "Brannock", 9, 362}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " with " + c.id);
        TempBox box;
        // The id stands between two other items, so a blank ends its value. The file must exist
        // before make() runs the constructor.
        box.write("/proc/cmdline", std::string("root=/dev/mtd kz_man_id=") + c.id + " rw\n");
        std::unique_ptr<PlatformSettings> p(c.make());
        expectMaker(c.maker, *p);
        EXPECT_EQ(c.model, p->getModel());
    }
}

} // namespace
