/*
 * Compares the platform classes with a table of expected values, one row per class. For each row
 * the object is built, its getters are grouped into strings and a set of true flags, and both are
 * compared with the row. Flags are written in a small notation that flagSet() expands, while
 * trueFlags() collects the real ones through the TOLVANE_PLATFORM_VALUES macro. All rows share one
 * TempBox, whose command line must be in place before the objects are built.
 */
#include "platform/ModelPlatformSettings.h"
#include "platform/OtherPlatformSettings.h"
#include "platform/Q600BcmPlatformSettings.h"

#include "TempBox.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <sstream>

using Tolvane::PlatformSettings;

namespace {

// Receives the bool getters. A false flag is left out, so a name missing from the set means false.
void collectFlag(std::set<std::string>& flags, const char* name, bool value)
{
    if (value)
        flags.insert(name);
}

// Takes the getters that do not return bool and drops their values. For an int this template is an
// exact match, so a threshold of 193 is not converted to true and counted as a flag. For a bool
// both overloads fit equally well and the plain function wins.
template <typename V>
void collectFlag(std::set<std::string>&, const char*, const V&)
{
}

// The getter names of every flag that is true.
std::set<std::string> trueFlags(const PlatformSettings& p)
{
    std::set<std::string> flags;
// #getter turns the name into text and p.getter() calls it, so a getter added to the macro list is
// covered without an edit here. A new flag that is true by default then fails the rows until kBase
// names it.
#define COLLECT(type, getter, field) collectFlag(flags, #getter, p.getter());
    TOLVANE_PLATFORM_VALUES(COLLECT)
#undef COLLECT
    return flags;
}

// A flag set written as the tables write it: "@base" and "@settop" stand for
// the defaults and the set-top features, "+name" and "-name" change one flag.
std::set<std::string> flagSet(const std::string& text)
{
    // Written out independently of the platform classes, so a changed default shows up as a
    // failure. The "base" row, which is "@base" alone, checks this list against a plain
    // PlatformSettings.
    static const char* kBase =
        "UseCairoPavoSurface hasBigEndianGraphicsByteOrder hasCecFeatureOneTouchPlay "
        "hasCLUT8Support useZephrinMp4 useZephrinQrt isTTSPacingRequireBufferEmpty "
        "allowsNonIFramesInTrickplay hasEnergyStar canScanWhileConnected";
    static const char* kSetTop =
        "hasStreamBookmarks hasStreamSplicing hasHWPtsTrigger hasHlsSupport hasRvuDetect "
        "hasLuiTime supportsUIUpdateFeatures supportsDumpingEEDID hasKdxSupport "
        "hasAmazonEchoSupport encryptProductionLogs";
    std::set<std::string> flags;
    std::istringstream in(text);
    std::string word;
    auto addAll = [&flags](const char* names) {
        std::istringstream list(names);
        std::string name;
        while (list >> name)
            flags.insert(name);
    };
    // Words apply from left to right, so a removal has to follow the group that adds the name:
    // "@base -hasEnergyStar" drops it, "-hasEnergyStar @base" would leave it in. Adding a name
    // twice or removing an absent one changes nothing. A misspelt "+name" is kept as it stands and
    // fails the comparison, since trueFlags() yields real getter names only.
    while (in >> word) {
        if (word == "@base")
            addAll(kBase);
        else if (word == "@settop")
            addAll(kSetTop);
        else if (word[0] == '-')
            flags.erase(word.substr(1));
        else
            flags.insert(word[0] == '+' ? word.substr(1) : word);
    }
    return flags;
}

// Equal sets give equal strings, because a std::set is walked in sorted order; a row may name its
// flags in whatever order it likes. A failure then prints both lists in full.
std::string join(const std::set<std::string>& s)
{
    std::string out;
    for (const std::string& x : s)
        out += x + " ";
    return out;
}

// One platform class and the answers expected of it. identity(), paths(), network() and numbers()
// join related getters into one string each, so their order must match the order written here, and
// an empty answer still takes its place between the bars.
struct Row {
    const char* name;
    std::function<PlatformSettings*()> make;
    const char* identity;   // id|manufacturer|model
    int sensor;
    int alarm;
    // Not a pointer to a literal, because the simulated box's paths begin with a folder name known
    // only at run time.
    std::string paths;      // storage|assets|logs
    const char* network;    // auto-IP|DHCP|MoCA|Ethernet|wireless|Wi-Fi creds|MoCA manager|SSIDs
    const char* numbers;    // copy fill videoLow locale resolutions default eosPackets
    // Owns its text, since many rows join a shared list with their own additions in a temporary
    // string; a plain pointer into that would dangle.
    std::string flags;
};

// Gives each class a factory of the same type, so that they fit in one table and an object is
// built only when its row is checked. The caller owns the result.
template <typename T>
std::function<PlatformSettings*()> make()
{
    return [] { return new T; };
}

// A class with neither maker nor model gives "||", as the base row expects.
std::string identity(const PlatformSettings& p)
{
    return p.getManufacturerId() + "|" + p.getManufacturer() + "|" + p.getModel();
}

std::string paths(const PlatformSettings& p)
{
    return p.getStoragePath() + "|" + p.getAssetsPath() + "|" + p.getLogPath();
}

// In "eth0:avahi|eth0|eth0:avahi|eth1|||Broadcom20|0" the three bars in a row mean that the
// wireless interface and the Wi-Fi credentials are both empty.
std::string network(const PlatformSettings& p)
{
    return p.getAutoIPInterface() + "|" + p.getDHCPInterface() + "|" + p.getMoCAInterface() + "|" +
           p.getEthernetInterface() + "|" + p.getWirelessInterface() + "|" +
           p.getWifiCredsMtdName() + "|" + p.getMocaManager() + "|" +
           std::to_string(p.getSSIDListSize());
}

std::string numbers(const PlatformSettings& p)
{
    std::ostringstream out;
    // The packet count is cast to int because a stream writes char-sized integers as characters;
    // with the cast 5 comes out as "5".
    out << p.getBlitterCopyThreshold() << " " << p.getBlitterFillThreshold() << " "
        << p.getVideoDecoderLowThreshold() << " " << p.getLocale() << " "
        << p.getSupportedResolutions() << " " << p.getDefaultResolution() << " "
        << int(p.getNumEoSPackets());
    return out.str();
}

// No box root in front, although a TempBox is active while the rows run: the classes that are not
// simulated, the hardware Q600 included, answer with the plain path.
constexpr const char* kBcmPaths = "/media/storage|/opt/pavo/share|/var/log";
// This and the next two differ only in the name of the MoCA manager.
constexpr const char* kBcm73649Net = "eth0:avahi|eth0|eth0:avahi|eth1|||Broadcom20|0";
constexpr const char* kBcm7408Net = "eth0:avahi|eth0|eth0:avahi|eth1|||Broadcom|0";
constexpr const char* kEntNet = "eth0:avahi|eth0|eth0:avahi|eth1|||Entropic|0";
// Copy 193, fill 193, video low 1, locale 0, resolutions 31, default resolution 2, packets 5. A
// row with another locale spells out the whole string, as Q650Gla does with 3 in fourth place.
constexpr const char* kBcmNumbers = "193 193 1 0 31 2 5";
// The chip lists open with @base, so they must come first when a row joins them with more; a later
// @base would bring back flags already removed.
constexpr const char* kBcm73649Flags =
    "@base -hasBigEndianGraphicsByteOrder -useZephrinQrt +hasEac3Support +addEoSPacketsAtEoM "
    "+supportsWaitVSync";
constexpr const char* kBcm7408Flags = "@base -useZephrinQrt +addEoSPacketsAtEoM +supportsWaitVSync";
constexpr const char* kBcm7448Flags =
    "@base -hasBigEndianGraphicsByteOrder -useZephrinQrt +hasH265Support +hasEac3Support "
    "+has4KSupport +addEoSPacketsAtEoM +supportsWaitVSync";
constexpr const char* kBcm7250Flags =
    "@base -hasBigEndianGraphicsByteOrder -useZephrinQrt +hasEac3Support +addEoSPacketsAtEoM";
// Of the ten flags in @base four go and four others come, so the Ent7160 row again has ten, six of
// them shared with the defaults.
constexpr const char* kEntFlags =
    "@base -hasBigEndianGraphicsByteOrder -hasCLUT8Support -useZephrinQrt "
    "-isTTSPacingRequireBufferEmpty +hasEndOfStreamEosPackets +hasMaxRes720p +hasMuteDiscard "
    "+hasOnlyColorKeyTransparent";
constexpr const char* kQ600Extras =
    "@settop +hasRF4CELowBattery +hasLogChunking";
constexpr const char* kTvPaths = "share|share|/tmp";
constexpr const char* kTvFlags =
    "@base +useZephrinTrickPlay +getZephrinTrickPlayKeepTTS +hasStreamSplicing +hasH265Support "
    "+hasEac3Support";
constexpr const char* kEmptyNet = "||||||Mock|0";
constexpr const char* kOtherNet = "|||eth0|||Mock|0";

class PlatformValues : public ::testing::Test
{
protected:
    // The classes that read the box maker find id 100 (GLA).
    void SetUp() override { mBox.write("/proc/cmdline", "console=ttyS0 kz_man_id=100 quiet\n"); }

    // Built with the fixture, before SetUp() writes to it, and removed after the test.
    TempBox mBox;
};

// One row per class and getter family, as the platform tables give them.
TEST_F(PlatformValues, EveryClassHoldsItsValues)
{
    const std::string box = mBox.root();
    // The blank between the lists is needed: without it "+supportsWaitVSync@settop" would be read
    // as one word. The additions in the rows start with a blank for the same reason.
    const std::string q600Flags = std::string(kBcm73649Flags) + " " + kQ600Extras;
    const std::string boxPaths =
        box + "/media/storage|" + box + "/opt/pavo/share|" + box + "/var/log";
    // Some classes have a fixed maker and keep it whatever the box says: Q300Corrin answers 700
    // although the command line holds 100. For the classes that read the id, the sensor and alarm
    // columns are those of GLA, so Q620 has 0 and 0 while Q500Bcm has 1 and 384.
    const Row rows[] = {
        {"base", make<PlatformSettings>(), "||", 0, 0, "/tmp|/tmp|/tmp", kEmptyNet,
         "0 0 1 0 31 2 5", "@base"},
        {"Bcm73649", make<Tolvane::Bcm73649PlatformSettings>(), "||", 0, 0, kBcmPaths,
         kBcm73649Net, kBcmNumbers, kBcm73649Flags},
        {"Bcm7250", make<Tolvane::Bcm7250PlatformSettings>(), "||", 0, 0, kBcmPaths,
         "wln0:avahi|wln0|wln0:avahi|eth0|||mock|0", kBcmNumbers, kBcm7250Flags},
        {"Bcm7408", make<Tolvane::Bcm7408PlatformSettings>(), "||", 0, 0, kBcmPaths, kBcm7408Net,
         kBcmNumbers, kBcm7408Flags},
        {"Bcm7418", make<Tolvane::Bcm7418PlatformSettings>(), "||", 0, 0, kBcmPaths, kBcm7408Net,
         kBcmNumbers, kBcm7408Flags},
        {"Bcm7448", make<Tolvane::Bcm7448PlatformSettings>(), "||", 0, 0, kBcmPaths,
         kBcm73649Net, kBcmNumbers, kBcm7448Flags},
        {"Ent7160", make<Tolvane::Ent7160PlatformSettings>(), "||", 0, 0, kBcmPaths, kEntNet,
         "6400 900 576 0 31 2 5", kEntFlags},
        {"Q600 (box)", make<Tolvane::hardware::Q600BcmPlatformSettings>(), "100|GLA|Q600", 2, 358,
         kBcmPaths, kBcm73649Net, kBcmNumbers, q600Flags},
#if PAVO_SIMULATED_BOX
        {"Q600 (simulated)", make<Tolvane::Q600BcmPlatformSettings>(), "100|GLA|Q600", 2, 358,
         boxPaths, kBcm73649Net, kBcmNumbers, q600Flags},
#endif
        {"Q630", make<Tolvane::Q630BcmPlatformSettings>(), "100|GLA|Q630", 2, 358, kBcmPaths,
         kBcm73649Net, kBcmNumbers, q600Flags},
        {"Q650Gla", make<Tolvane::Q650GlaPlatformSettings>(), "100|GLA|Q650", 2, 358, kBcmPaths,
         kBcm73649Net, "193 193 1 3 31 2 5",
         kBcm73649Flags + std::string(" +hasPidCaptioningSupport +hasHlsSupport")},
        {"Q620", make<Tolvane::Q620BcmPlatformSettings>(), "100|GLA|Q620", 0, 0, kBcmPaths,
         "wln0:avahi|wln0||eth0|wln0:avahi|wifi_creds|mock|1", kBcmNumbers,
         kBcm7250Flags + std::string(" @settop +hasRF4CELowBattery +hasWifi +hasMultipleTNQ "
                                     "+neverDestroyWifiApi +hasWifiCredentials "
                                     "+forceTempAlarmMonitoring -hasEnergyStar "
                                     "-canScanWhileConnected")},
        {"Q610", make<Tolvane::Q610BcmPlatformSettings>(), "100|GLA|Q610", 0, 0, kBcmPaths,
         kBcm73649Net, "193 193 1 0 8095 4 5",
         kBcm7448Flags + std::string(" @settop +hasRF4CELowBattery +hasDolbyDigitalTranscode "
                                     "+hasOnlyDigitalOutputs +hasWidgetsHDUI +hasHDRSupport "
                                     "+resetDolbyOnHdmiChange +forceTempAlarmMonitoring")},
        {"Q500Bcm", make<Tolvane::Q500BcmPlatformSettings>(), "100|GLA|Q500", 1, 384, kBcmPaths,
         kBcm7408Net, kBcmNumbers,
         kBcm7408Flags + std::string(" @settop +hasRF4CELowBattery +requiresAudioDecoderReset")},
        {"Q550Gla", make<Tolvane::Q550GlaPlatformSettings>(), "100|GLA|Q550", 1, 384, kBcmPaths,
         kBcm7408Net, "193 193 1 2 31 2 5",
         kBcm7408Flags + std::string(" +hasDolbyDigitalTranscode +hasPidCaptioningSupport "
                                     "+hasCC708Support")},
        {"Q300Corrin", make<Tolvane::Q300CorrinPlatformSettings>(), "700|Corrin|Q300", 2, 378,
         kBcmPaths, kBcm7408Net, kBcmNumbers, kBcm7408Flags + std::string(" @settop")},
        {"Q400Brannock", make<Tolvane::Q400BrannockPlatformSettings>(), "500|Brannock|Q400", 2,
         357, kBcmPaths, kBcm7408Net, kBcmNumbers,
         kBcm7408Flags + std::string(" @settop +hasRF4CELowBattery +hasFlashIOByteSwap")},
        {"Q400Corrin", make<Tolvane::Q400CorrinPlatformSettings>(), "700|Corrin|Q400", 2, 378,
         kBcmPaths, kBcm7408Net, kBcmNumbers,
         kBcm7408Flags + std::string(" @settop +hasRF4CELowBattery")},
        {"Q400Gla", make<Tolvane::Q400GlaPlatformSettings>(), "100|GLA|Q400", 2, 378, kBcmPaths,
         kBcm7408Net, kBcmNumbers,
         kBcm7408Flags + std::string(" @settop +hasRF4CELowBattery +hasFlashIOByteSwap")},
        {"Q410Brannock", make<Tolvane::Q410BrannockPlatformSettings>(), "500|Brannock|Q410", 2,
         358, kBcmPaths, "eth0:avahi|eth0||eth1|eth0:avahi||Broadcom|3", kBcmNumbers,
         kBcm7408Flags + std::string(" @settop +hasRF4CELowBattery +hasFlashIOByteSwap +hasWifi "
                                     "+hasMultipleTNQ")},
        {"Q410Gla", make<Tolvane::Q410GlaPlatformSettings>(), "100|GLA|Q410", 2, 378, kBcmPaths,
         "eth0:avahi|eth0||eth1|eth0:avahi||Broadcom|3", kBcmNumbers,
         kBcm7408Flags + std::string(" @settop +hasRF4CELowBattery +hasFlashIOByteSwap +hasWifi "
                                     "+hasMultipleTNQ")},
        {"Q450Corrin", make<Tolvane::Q450CorrinPlatformSettings>(), "700|Corrin|Q450", 2, 378,
         kBcmPaths, kBcm7408Net, "193 193 1 1 31 2 5",
         kBcm7408Flags + std::string(" +hasPidCaptioningSupport +hasCC708Support")},
        {"Q500Corrin", make<Tolvane::Q500CorrinPlatformSettings>(), "700|Corrin|Q500", 1, 393,
         kBcmPaths, kEntNet, "6400 900 576 0 31 2 5",
         kEntFlags + std::string(" @settop +hasRF4CELowBattery")},
        {"Q550Corrin", make<Tolvane::Q550CorrinPlatformSettings>(), "700|Corrin|Q550", 1, 393,
         kBcmPaths, kEntNet, "6400 900 576 2 31 2 5",
         kEntFlags + std::string(" +hasCC708Support +hasDolbyDigitalTranscode "
                                 "+hasPidCaptioningSupport")},
        {"MStar", make<Tolvane::MStarPlatformSettings>(), "700|Corrin|Q300", 0, 0,
         "storage|share|/tmp", kOtherNet, "0 0 1 0 31 2 5",
         "@base +useZephrinTrickPlay +getZephrinTrickPlayKeepTTS"},
        {"Rtk", make<Tolvane::RtkPlatformSettings>(), "700|Corrin|Q300", 0, 0,
         "storage|share|/tmp", kOtherNet, "0 0 1 0 31 2 5", "@base"},
        {"Tessaly3", make<Tolvane::Tessaly3PlatformSettings>(), "700|Corrin|Q300", 0, 0,
         "persist:/|pkg:/share|/tmp", kOtherNet, "0 0 1 0 31 2 5",
         "@base +useZephrinTrickPlay +getZephrinTrickPlayKeepTTS +useFakeHalfDuplexSockets "
         "-allowsNonIFramesInTrickplay"},
        {"R31", make<Tolvane::R31NorviktvPlatformSettings>(), "NVK|Norvik|R31", 0, 0,
         "/tmp|share|/tmp", "|||eth0|wlan0||Mock|0", "0 0 1 0 31 2 5",
         "@base -useZephrinMp4 +hasH265Support +hasEac3Support"},
        {"R35", make<Tolvane::R35NorviktvPlatformSettings>(), "NVK|Norvik|R35", 0, 0, kTvPaths,
         "|||eth0|wlan0||Mock|0", "0 0 1 0 8095 2 5", kTvFlags},
        {"R35X", make<Tolvane::R35XNorviktvPlatformSettings>(), "NVK|Norvik|R35X", 0, 0, kTvPaths,
         "|||eth0|wlan0||Mock|0", "0 0 1 0 8095 2 5", kTvFlags},
        {"V4N", make<Tolvane::V4NNorviktvPlatformSettings>(), "NVK|Norvik|V4N", 0, 0, kTvPaths,
         "|||eth0|wlan0||Mock|0", "0 0 1 0 8095 2 5", kTvFlags},
        {"V4NX", make<Tolvane::V4NXNorviktvPlatformSettings>(), "NVK|Norvik|V4NX", 0, 0, kTvPaths,
         "|||eth0|wlan0||Mock|0", "0 0 1 0 8095 2 5", kTvFlags},
        {"VN35", make<Tolvane::VN35NorviktvPlatformSettings>(), "NVK|Norvik|VN35", 0, 0, kTvPaths,
         "|||eth0|wlan0||Mock|0", "0 0 1 0 8095 2 5", kTvFlags},
        {"S26", make<Tolvane::S26NorviktvPlatformSettings>(), "NVK|Norvik|S26", 0, 0, kTvPaths,
         "|||eth0|wlan0||Mock|0", "0 0 1 0 8095 2 5", kTvFlags},
        {"S26N", make<Tolvane::S26NNorviktvPlatformSettings>(), "NVK|Norvik|S26N", 0, 0, kTvPaths,
         "|||eth0|wlan0||Mock|0", "0 0 1 0 8095 2 5", kTvFlags},
        {"S24x", make<Tolvane::S24xNorviktvPlatformSettings>(), "NVK|Norvik|S24x", 0, 0, kTvPaths,
         "|||eth0|wlan0||Mock|0", "0 0 1 0 31 2 5", kTvFlags},
        {"S24", make<Tolvane::S24NorviktvPlatformSettings>(), "NVK|Norvik|S24", 0, 0, kTvPaths,
         "|||eth0|wlan0||Mock|0", "0 0 1 0 31 2 5",
         "@base +resetOnDecoderTrickChange +useZephrinTrickPlay +getZephrinTrickPlayKeepTTS"},
    };
    // EXPECT_EQ carries on after a mismatch, so one run reports the wrong values of all rows, and
    // the trace tells which row each belongs to.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<PlatformSettings> p(row.make());
        EXPECT_EQ(row.identity, identity(*p));
        EXPECT_EQ(row.sensor, p->getTemperatureSensor());
        EXPECT_EQ(row.alarm, p->getTemperatureSensorAlarmTemp());
        EXPECT_EQ(row.paths, paths(*p));
        EXPECT_EQ(row.network, network(*p));
        EXPECT_EQ(row.numbers, numbers(*p));
        // Whole sets are compared, so a true flag the row forgot fails just as a listed flag that
        // is false does.
        EXPECT_EQ(join(flagSet(row.flags)), join(trueFlags(*p)));
        // Follows from the locale and is not part of the row's flags. Locale is 2 for Q550Gla and
        // Q550Corrin, which must return true; Q650Gla with 3 and Q450Corrin with 1 must return
        // false.
        EXPECT_EQ(p->getLocale() == 2, p->noBackspaceForCC608ExtendedChars());
    }
}

} // namespace
