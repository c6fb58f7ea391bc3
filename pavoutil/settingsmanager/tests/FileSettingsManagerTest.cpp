/*
 * Runs FileSettingsManager on a settings file in a temporary folder made for each test, and
 * compares what its calls return with what the file then holds. The tests follow one pattern:
 * prepare the folder, make a manager, call Init, change something, and read the file again after a
 * save or shutdown. The box root is process-wide state, so the fixture sets it before a manager
 * exists and clears it afterwards.
 */
#include "FileSettingsManager.h"
#include "SettingsFileLock.h"
#include "StatusManager.h"

#include "kz/BoxPath.h"
#include "kz/SmartPtr.h"
#include "platform/SimulatedPlatformSettings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

using pavo_localui::FileSettingsManager;
namespace fs = std::filesystem;

// The settings file as key -> value, and its lines in order.
std::map<std::string, std::string> readSettings(const std::string& path, std::string* text = nullptr)
{
    // A file that cannot be opened gives an empty text and an empty map, not an error.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    if (text)
        *text = all.str();
    // Lines are split at the first '=', so a value may contain more of them. A repeated key keeps
    // its last value and does not show in the map's size.
    std::map<std::string, std::string> values;
    std::istringstream lines(all.str());
    std::string line;
    while (std::getline(lines, line))
        values[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    return values;
}

// A fresh box with an empty storage folder. Statuses go to the stub: these
// tests look at the file, not at the broker.
class FileSettings : public ::testing::Test
{
protected:
    void SetUp() override
    {
        StatusManager::getInstance(true);
        std::string pattern = (fs::temp_directory_path() / "filesettings.XXXXXX").string();
        // mkdtemp replaces the X's in place, so pattern then holds the real folder name.
        ASSERT_NE(nullptr, mkdtemp(pattern.data()));
        mRoot = pattern;
        // The root is set before the storage path is asked for, so that the path falls inside this
        // test's folder.
        Tolvane::setBoxRoot(mRoot);
        mStorage = Tolvane::SimulatedPlatformSettings().getStoragePath();
        fs::create_directories(mStorage);
        mFile = mStorage + "/settings3.txt";
    }
    void TearDown() override
    {
        Tolvane::setBoxRoot("");
        fs::remove_all(mRoot);
    }

    Tolvane::SmartPtr<FileSettingsManager> make() { return new FileSettingsManager(); }

    std::string mRoot, mStorage, mFile;
};

TEST_F(FileSettings, EmptyFolderGetsTheDefaultsAndCountsStarts)
{
    Tolvane::SmartPtr<FileSettingsManager> settings = make();
    ASSERT_TRUE(settings->Init());

    std::string text;
    std::map<std::string, std::string> file = readSettings(mFile, &text);
    EXPECT_EQ(54u, file.size());
    // As many lines as keys: no key is written twice, and the last line ends with a newline too.
    EXPECT_EQ(54, std::count(text.begin(), text.end(), '\n'));
    EXPECT_EQ("1", file["Pavo.StartCount"]);
    // Init raises this count and a clean end lowers it: 0 while running, -1 after shutdown, 0
    // again at the next start. A run that never ended cleanly would leave 0, and the next start
    // would make it 1.
    EXPECT_EQ("0", file["Pavo.UnexpectedRestartCount"]);
    EXPECT_EQ("3.0", file["Settings.File.Version"]);
    EXPECT_EQ("Common.English", file["Language"]);

    settings->shutdown();
    EXPECT_EQ("-1", readSettings(mFile)["Pavo.UnexpectedRestartCount"]);
    // A second shutdown (the destructor's) must not count the end twice.
    settings->shutdown();
    settings = nullptr;
    EXPECT_EQ("-1", readSettings(mFile)["Pavo.UnexpectedRestartCount"]);

    settings = make();
    ASSERT_TRUE(settings->Init());
    file = readSettings(mFile);
    EXPECT_EQ("2", file["Pavo.StartCount"]);
    EXPECT_EQ("0", file["Pavo.UnexpectedRestartCount"]);
    // Until the clean end, the file says this run has not ended cleanly.
}

TEST_F(FileSettings, KeysValuesAndTheModulesScreenFormat)
{
    {
        // The temporary stream closes at the end of the statement, so the text is in the file
        // before Init reads it. The start count is the largest signed 64-bit number, which Init's
        // increment must not wrap to a negative one.
        std::ofstream(mFile) << "HDTV.Video.ScreenFormat=HDTV.Video.ScreenFormat.Pillarbox\n"
                                "Settings.File.Version=3\n"
                                "Pavo.StartCount=9223372036854775807\n";
    }
    Tolvane::SmartPtr<FileSettingsManager> settings = make();
    ASSERT_TRUE(settings->Init());
    std::string value = "untouched";
    EXPECT_TRUE(settings->Get("HDTV.Video.ScreenFormat", value));
    EXPECT_EQ("HDTV.Video.ScreenFormat.Letterbox", value);
    EXPECT_TRUE(settings->Get("Pavo.StartCount", value));   // at the end of the range it stays
    EXPECT_EQ("9223372036854775807", value);

    // stored is the expected result of Set, read the value Get must give afterwards; a null read
    // means that Get must fail as well.
    struct Case { const char* key; const char* value; bool stored; const char* read; };
    // The rows run in order on one manager, so a refused Set reads back what an earlier row left:
    // the last row still finds the Common.English stored by the ENGLISH row. A short value is
    // completed according to its key, so Black gets a different prefix for BarColor than for
    // PanelColor.
    const Case cases[] = {
        {"HDTV.Video.ScreenFormat", "Pillarbox", true, "HDTV.Video.ScreenFormat.Letterbox"},
        {"HDTV.Video.ScreenFormat", "Crop", true, "HDTV.Video.ScreenFormat.Crop"},
        {"HDTV.Video.BarColor", "Black", true, "HDTV.Video.BarColor.Black"},
        {"Display.CC.PanelColor", "Black", true, "Common.Black"},
        {"Language", "ENGLISH", true, "Common.English"},
        {"RCS.TV.BRAND.3", "Sony", true, "Sony"},   // optional: added
        {"Not.A.Setting", "x", false, nullptr},
        {"Language", "two\nlines", false, "Common.English"},   // would break the file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        EXPECT_EQ(c.stored, settings->Set(c.key, c.value));
        // Set again for each row, so that a value left from the row before cannot pass for this
        // row's answer.
        value = "untouched";
        EXPECT_EQ(c.read != nullptr, settings->Get(c.key, value));
        EXPECT_EQ(c.read ? c.read : "untouched", value);
    }

    ASSERT_TRUE(settings->Save());
    EXPECT_EQ("Common.Black", readSettings(mFile)["Display.CC.PanelColor"]);

    // The optional RCS.TV.BRAND.3 added above has to go too: the 53 expected below are the 54 of a
    // fresh file less the version.
    ASSERT_TRUE(settings->Reset());
    ASSERT_TRUE(settings->Save());
    std::map<std::string, std::string> file = readSettings(mFile);
    EXPECT_EQ(53u, file.size());   // the defaults only; the version comes back at the next start
    // Common.Black is also this key's default, so it stands after the reset.
    EXPECT_EQ("Common.Black", file["Display.CC.PanelColor"]);
}

TEST_F(FileSettings, OneWriterPerSettingsFile)
{
    Tolvane::SmartPtr<FileSettingsManager> first = make();
    ASSERT_TRUE(first->Init());

    Tolvane::SmartPtr<FileSettingsManager> second = make();
    // Both managers live in one process, so the claim has to hold between objects and not just
    // between processes.
    EXPECT_FALSE(second->Init());
    std::string value = "untouched";
    EXPECT_FALSE(second->Get("Language", value));
    EXPECT_EQ("untouched", value);

    first->shutdown();
    // A refused Init is not final: the same object can load once the claim is free.
    EXPECT_TRUE(second->Init());
    second->shutdown();

    // The broker holds the same claim for its life.
    pavo_settings::SettingsFileLock broker;
    // Succeeds only because the second manager gave up its claim just above.
    ASSERT_TRUE(broker.tryLock(mStorage));
    Tolvane::SmartPtr<FileSettingsManager> third = make();
    EXPECT_FALSE(third->Init());
    const std::string before = readSettings(mFile)["Pavo.StartCount"];
    // This manager never loaded, so its shutdown must not touch the file that another writer
    // holds.
    third->shutdown();
    EXPECT_EQ(before, readSettings(mFile)["Pavo.StartCount"]);
}

TEST_F(FileSettings, UnreadableFileLeavesTheManagerEmptyAndTheFileAlone)
{
    fs::create_directories(mFile);   // there, but nothing can be read from it
    Tolvane::SmartPtr<FileSettingsManager> settings = make();
    // A failed read must not be treated like an empty folder, where Init would go on to write the
    // defaults.
    EXPECT_FALSE(settings->Init());
    std::string value;
    EXPECT_FALSE(settings->Get("Language", value));
    EXPECT_FALSE(settings->Set("Language", "Common.Spanish"));
    EXPECT_TRUE(settings->Save());   // nothing to write
    settings->shutdown();
    EXPECT_TRUE(fs::is_directory(mFile));
}

TEST_F(FileSettings, AnswersItsTwoInterfaces)
{
    Tolvane::SmartPtr<FileSettingsManager> settings = make();
    // Starts as neither expected code, so the checks below prove that QueryInterface wrote it.
    KZCOM::ErrorCode error = -1;
    void* asSettings = settings->QueryInterface("localui::ISettingsManager", &error);
    EXPECT_EQ(KZCOM::kOk, error);
    // The answer is a bare void pointer that callers cast back without adjustment, so it must be
    // the exact address of the interface part.
    EXPECT_EQ(static_cast<pavo_localui::ISettingsManager*>(settings.get()), asSettings);
    void* asSupports = settings->QueryInterface("ISupports", nullptr);
    EXPECT_EQ(asSettings, asSupports);
    EXPECT_EQ(nullptr, settings->QueryInterface("IModule", &error));
    EXPECT_EQ(KZCOM::kNoInterface, error);
    // The smart pointer's one reference and the two answers make 3, so the releases return 2 and
    // then 1. The refused IModule lookup added none, and the last reference is left to the smart
    // pointer.
    EXPECT_EQ(2, settings->Release());   // the two answers each held one
    EXPECT_EQ(1, settings->Release());
}

} // namespace
