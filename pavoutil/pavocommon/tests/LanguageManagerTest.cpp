/*
 * Drives the language manager and the string manager together. A temporary box supplies string
 * files, key map and locale, an in-memory settings object supplies the stored language, and the
 * tests compare settings, log lines and texts afterwards. Files and locale have to be in place
 * before init, because init reads the stored value, falls back to the locale's default and loads
 * the table. Both managers are singletons that outlive a test, so the tests unload the key map and
 * hand back a null settings pointer when they end.
 */
#include "pavocommon/LanguageManager.h"
#include "pavocommon/StringManager.h"
#include "pavocommon/StringParser.h"

#include "platform/tests/TempBox.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

using pavo_common::StringManager;

// Settings in memory, recording every change the language manager makes.
class MemorySettings final : public pavo_localui::ISettingsManager
{
public:
    int AddRef() override { return ++mRefs; }
    int Release() override { return --mRefs; }   // lives on the test's stack
    void* QueryInterface(KZCOM::ComId, KZCOM::ErrorCode* error) override
    {
        // The error slot may be null, and whichever id is asked for gets the same refusal.
        if (error)
            *error = KZCOM::kNoInterface;
        return nullptr;
    }
    bool Init() override { return true; }
    bool Get(const std::string& key, std::string& value) override
    {
        // An absent key leaves value untouched and returns false, while a key stored with an empty
        // string is found and returns true. The tests below use both situations.
        const auto it = values.find(key);
        if (it == values.end())
            return false;
        value = it->second;
        return true;
    }
    bool Set(const std::string& key, const std::string& value) override
    {
        // Kept in call order, so a test can compare the whole sequence of writes and saves. A test
        // that assigns to values directly leaves no record here.
        calls.push_back("Set " + key + "=" + value);
        values[key] = value;
        return true;
    }
    bool Reset() override { return true; }
    bool Save() override
    {
        calls.push_back("Save");
        return true;
    }
    void shutdown() override {}

    std::map<std::string, std::string> values;
    std::vector<std::string> calls;

private:
    int mRefs = 0;
};

// A box whose assets hold the English and Spanish string files and the key map
// (no Portuguese file unless a test adds one), on a platform of the given locale.
class Language : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The files are copied into a new box for each test, so a test can delete or add one
        // without changing the source data.
        for (const char* name : {"english_lui.xml", "spanish_lui.xml", "KZ2VXC_Key_Map.txt"})
            addAsset(name, readData(name));
        // The key map lives in the singleton; one left over from an earlier test would hide a map
        // that failed to load in this one.
        StringManager::getSingleton()->unloadAlternateKeys();
        mBox.log.clear();
    }

    void TearDown() override
    {
        // The settings object dies with the fixture but the manager does not, so the manager must
        // let go of the pointer here.
        LanguageManager::getInstance()->init(nullptr);   // drops the settings of this test
        StringManager::getSingleton()->unloadAlternateKeys();
    }

    static std::string readData(const std::string& name)
    {
        std::ifstream in(std::string(STRINGS_TEST_DATA) + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    void addAsset(const std::string& name, const std::string& text)
    {
        mBox.write("/opt/pavo/share/lang/" + name, text);
    }
    // Locale 2, for example, is written as {"getLocale": 2}. In these tests 0 goes with English
    // and 2 with Portuguese, while 4 is used where no default is to be found.
    void setLocale(int locale) { mBox.write("/platform.json", "{\"getLocale\": " + std::to_string(locale) + "}"); }

    std::string text(const std::string& key) { return StringManager::getSingleton()->requestString(key); }

    TempBox mBox;
    MemorySettings mSettings;
};

TEST_F(Language, StoredLanguageIsApplied)
{
    setLocale(0);
    mSettings.values["Language"] = "Common.Spanish";
    LanguageManager::getInstance()->init(&mSettings);

    // The library carries the name of the setting in upper case, while the setting itself keeps
    // its spelling.
    EXPECT_EQ("COMMON.SPANISH", StringManager::getSingleton()->currentLibrary());
    EXPECT_TRUE(mBox.logged(5, "Using stored language setting [Common.Spanish]"));
    // The program's keys go through the key map to the file's keys.
    EXPECT_EQ("S\xC3\xAD", text("YES_BUTTON"));
    EXPECT_EQ(std::wstring(L"S\u00ed"), StringManager::getSingleton()->requestWString("YES_BUTTON"));
}

TEST_F(Language, MissingFileFallsBackToThePlatformDefault)
{
    // Has to happen before init, which is where the table is loaded.
    std::filesystem::remove(mBox.root() + "/opt/pavo/share/lang/spanish_lui.xml");
    setLocale(0);
    mSettings.values["Language"] = "Common.Spanish";
    LanguageManager::getInstance()->init(&mSettings);

    // The stored value is written back before its file turns out missing.
    EXPECT_EQ((std::vector<std::string>{"Set Language=Common.Spanish", "Save",
                                        "Set Language=Common.English", "Save"}),
              mSettings.calls);
    EXPECT_EQ("Common.English", mSettings.values["Language"]);
    EXPECT_EQ("COMMON.ENGLISH", StringManager::getSingleton()->currentLibrary());
    EXPECT_TRUE(mBox.logged(5, "Using default language setting [Common.English]"));
    EXPECT_EQ("Main menu", text("MAIN_TITLE"));
}

TEST_F(Language, EmptyStoredValueTakesTheLocaleDefault)
{
    // One string is enough: the key map turns YES_BUTTON into Common.Yes, which this file answers
    // with Sim.
    addAsset("portuguese_lui.xml",
             "<strings><string name=\"Common.Yes\">Sim</string></strings>");
    setLocale(2);
    // The key exists but names no language, so the manager picks the default of locale 2 and
    // writes it back to the settings.
    mSettings.values["Language"] = "";
    LanguageManager::getInstance()->init(&mSettings);

    EXPECT_EQ("Common.Portuguese", mSettings.values["Language"]);
    EXPECT_EQ("Sim", text("YES_BUTTON"));
}

TEST_F(Language, NoUsableLanguageStillLoadsTheKeyMap)
{
    std::filesystem::remove(mBox.root() + "/opt/pavo/share/lang/english_lui.xml");
    setLocale(4);
    mSettings.values["Language"] = "Common.Portuguese";   // no file for it
    LanguageManager::getInstance()->init(&mSettings);

    EXPECT_EQ("", LanguageManager::getInstance()->getDefaultLanguage());
    EXPECT_TRUE(mBox.logged(1, "Invalid language defined in platform setting!"));
    EXPECT_TRUE(mBox.logged(0, "Failed to configure language using either stored setting "
                               "[Common.Portuguese] or default setting []!"));
    EXPECT_TRUE(mBox.logged(1, "Aborting Pavo.  Incorrect Platform Default Language has been "
                               "set or language file missing"));
    // No table could be loaded, yet the key map is in force and still turns the program's key into
    // the file's key.
    EXPECT_EQ("Common.Yes", StringManager::getSingleton()->getBridgeKey("YES_BUTTON"));
}

TEST_F(Language, SwitchesOnlyToTheThreeLanguages)
{
    setLocale(0);
    LanguageManager* manager = LanguageManager::getInstance();
    manager->init(&mSettings);   // nothing stored: English
    // Forgets what init wrote, so that the empty check below speaks for the refused switch alone.
    mSettings.calls.clear();

    // The comparison is case-sensitive. The refusal comes before the settings are touched, so a
    // bad name cannot replace the stored language.
    EXPECT_FALSE(manager->updateLanguage("common.english"));
    EXPECT_TRUE(mBox.logged(2, "Unrecognized language setting [common.english] not handled"));
    EXPECT_TRUE(mSettings.calls.empty());

    EXPECT_TRUE(manager->updateLanguage("Common.Spanish"));
    EXPECT_EQ("Common.Spanish", manager->getLanguage());
    EXPECT_EQ("Men\xC3\xBA principal", text("MAIN_TITLE"));
}

TEST_F(Language, NothingWorksBeforeASettingsManager)
{
    LanguageManager* manager = LanguageManager::getInstance();
    manager->init(nullptr);
    // Cleared so that the line expected below comes from the two calls and not from init.
    mBox.log.clear();
    EXPECT_EQ("", manager->getLanguage());
    EXPECT_FALSE(manager->updateLanguage("Common.English"));
    EXPECT_TRUE(mBox.logged(0, "LanguageManager not yet initialized"));
}

// The box's own string tables and key map, as the box is installed: the map
// is found and loaded, and through it every text of each table reads as the
// table holds it (a key the map left out would read as no text at all).
TEST(BoxStrings, EveryTextOfEachTableReadsThroughTheKeyMap)
{
    TempBox box;
    box.write("/proc/cmdline", "console=ttyS0,115200 kz_man_id=200 image=0\n");
    std::filesystem::create_directories(box.root() + "/opt/pavo/share/lang");
    std::filesystem::copy(BOX_STRINGS, box.root() + "/opt/pavo/share/lang", std::filesystem::copy_options::recursive);
    MemorySettings settings;
    StringManager* strings = StringManager::getSingleton();
    struct Case { const char* language; const char* file; };
    const Case cases[] = {
        {"Common.English", "english_lui.xml"},
        {"Common.Spanish", "spanish_lui.xml"},
        {"Common.Portuguese", "portuguese_lui.xml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        // Without this the map loaded for the previous language would stay, and the check that it
        // is in use would pass even if this init had loaded nothing.
        strings->unloadAlternateKeys();
        box.log.clear();
        settings.values["Language"] = c.language;
        LanguageManager::getInstance()->init(&settings);
        // Levels 0 to 2 are where the tests above expect failures and refusals, so an init that
        // goes well may log only above them.
        for (const TempBox::Line& line : box.log)
            EXPECT_GT(line.level, 2) << line.message;
        ASSERT_EQ("Common.OK", strings->getBridgeKey("Common.OK"));   // the map is in use
        // The expected texts come from parsing the source file directly, bypassing both managers
        // and the key map.
        const pavo_common::StringTable table =
            pavo_common::StringParser::getStringsFromXML(std::string(BOX_STRINGS) + "/" + c.file);
        // An empty table would let the loop below pass without comparing anything.
        ASSERT_GT(table.size(), 0u);
        for (unsigned i = 0; i < table.size(); ++i)
            EXPECT_EQ(*table.get(i), strings->requestString(*table.getKey(i))) << *table.getKey(i);
    }
    // The settings object is a local here and no fixture cleans up, so the singletons are reset by
    // hand before it goes out of scope.
    LanguageManager::getInstance()->init(nullptr);
    strings->unloadAlternateKeys();
}

} // namespace
