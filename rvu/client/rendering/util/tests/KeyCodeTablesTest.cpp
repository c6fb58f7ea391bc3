#include "KeyCodeTables.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace pavo_rendering;
using namespace pavo_rendering::InputEventEnums;

TEST(KeyCodeTables, TablesHoldEveryCode)
{
    const KeyCodeTables tables;
    EXPECT_EQ(70u, tables.forwardSize());
    EXPECT_EQ(48u, tables.reverseSize());
    EXPECT_EQ(75u, tables.nameCount());
}

TEST(KeyCodeTables, RawCodesGiveKeysAndNames)
{
    struct Case { uint32_t raw; int32_t key; const char* name; };
    const Case cases[] = {
        {0x1E001, kKeySelect, "Select"},
        {0x1E520, kKeyGuide, "Guide Repeat"},       // repeat gives its plain key
        {0xE520, kKeyGuide, "Guide Repeat"},        // released
        {0x1E003, kKeyNone, "Volume Up"},           // named, mapped to no key
        {0x1E600, kKeyNone, "AV1 Satellite Key"},   // named only
        {0x1E011, kKeyNone, "Unprogrammed"},
        {0x11234, kKeyNone, "Unknown"},             // neither
        {0x1FFFF, kKeyNone, "Unknown"},
        {0xE300, kKeyNumeric0, "Numeric 0"},
        {0xE309, kKeyNumeric9, "Numeric 9"},
        {0xE406, kKeyReverse, "Reverse"},
        {0xE407, kKeyReverse, "Fast Reverse"},
        {0xE507, kKeyPowerOn, "Power On"},
        {0xE014, kKeyPowerOn, "RM90 Power On"},
        {0xE605, kKeyUnprogrammed, "Sat TVKey Unprogrammed"},
        {0xE60C, kKeyRF4CEProgram, "RF4CEProgram"},
        {0xE60B, kKeyLowBatteryPairing, "Low Battery Pairing"},
        {0xFFE000, kKeyPower, "Power"},             // only the low 16 bits count
    };
    const KeyCodeTables tables;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.key, tables.keyOf(c.raw));
        EXPECT_STREQ(c.name, tables.nameOf(c.raw));
    }
    // Lookups of unknown codes leave the tables as they were.
    EXPECT_EQ(70u, tables.forwardSize());
}

TEST(KeyCodeTables, KeysGiveTheirMarkedDeviceCode)
{
    struct Case { int32_t key; bool released; uint32_t code; };
    const Case cases[] = {
        {kKeySelect, false, 0x1E001},
        {kKeySelect, true, 0xE001},
        {kKeyPowerOn, false, 0x1E014},     // not the plain "Power On" 0xE507
        {kKeyPowerOff, true, 0xE013},
        {kKeyReverse, true, 0xE407},       // "Fast Reverse", not "Reverse"
        {kKeyGuide, false, 0x1E00B},       // not the repeat variant
        {kKeyUnprogrammed, true, 0xE608},
        {kKeyUnprogrammed, false, 0x1E608},
        {kKeyNone, false, 0x1FFFF},
        {kKeyNone, true, 0xFFFF},
        {1045, false, 0x10000},            // no code at all
        {-1, true, 0},
    };
    const KeyCodeTables tables;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(c.code, tables.cdiKeyCode(static_cast<Keys>(c.key), c.released));
    }
    EXPECT_EQ(48u, tables.reverseSize());
}

// Every key a device code produces leads back to a code that produces it.
TEST(KeyCodeTables, EveryKeyRoundTrips)
{
    const KeyCodeTables tables;
    for (uint32_t code = 0xE000; code <= 0xFFFF; ++code) {
        const Keys key = tables.keyOf(code);
        if (key == kKeyNone)
            continue;
        const uint32_t back = tables.cdiKeyCode(key, true);
        EXPECT_EQ(key, tables.keyOf(back)) << std::hex << code;
        EXPECT_STRNE("Unknown", tables.nameOf(back)) << std::hex << code;
    }
}
