/*
 * Drives a SettingsController through its request strings and checks the reply, the JSON text to
 * post and the settings file on disk. The fixture loads a controller from a temporary folder in
 * which it puts no settings file, so its tests start from the defaults. The two plain tests
 * prepare their own folders: one holds a settings file that cannot be read, the other serves as
 * the box root for the shared instance.
 */
#include "SettingsController.h"

#include <gtest/gtest.h>

#include <string>

#include "JsonText.h"
#include "TempFolder.h"
#include "kz/BoxPath.h"

namespace {

class SettingsRequests : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string post;
        mController.loadSettings(mFolder.path(), post);
        Json::Value root;
        ASSERT_TRUE(pavo_status::wire::parseJson(post, root));
        // 53 defaults and the version entry that loading adds; the Reset test counts the 53 alone,
        // so a new default changes both numbers.
        ASSERT_EQ(54u, root["postStatus"].size());
        ASSERT_EQ("3.0", root["postStatus"]["Settings.File.Version"].asString());
    }

    TempFolder mFolder;
    SettingsController mController{0};
};

TEST_F(SettingsRequests, AnswersEachRequest)
{
    struct Case { std::string request; std::string reply; std::string post; };
    // The rows run in order on one controller and build on each other: the Get of RCS.TV.BRAND.3
    // needs the Set before it, and the closing Save writes the file read below.
    const Case cases[] = {
        {"{\"Get\":\"Language\"}", "{\"settingValue\":\"Common.English\"}", ""},
        {"{\"Get\":\"No.Such.Key\"}", "{\"settingValue\":\"\"}", ""},
        {"{\"Get\":\"RCS.TV.BRAND.2\"}", "{\"settingValue\":\"\"}", ""},
        {"{\"Set\":{\"Language\":\"ENGLISH\"}}", "Success",
         "{\"postStatus\":{\"Language\":\"Common.English\"}}"},
        {"{\"Set\":{\"Display.CC.FontColor\":\"White\"}}", "Success",
         "{\"postStatus\":{\"Display.CC.FontColor\":\"Common.White\"}}"},
        {"{\"Set\":{\"No.Such.Key\":\"1\"}}", "Error", ""},
        {"{\"Set\":{\"RCS.TV.BRAND.3\":\"Sony\"}}", "Success",
         "{\"postStatus\":{\"RCS.TV.BRAND.3\":\"Sony\"}}"},
        {"{\"Get\":\"RCS.TV.BRAND.3\"}", "{\"settingValue\":\"Sony\"}", ""},
        // Several members: the one whose name sorts first.
        {"{\"Set\":{\"Pavo.StartCount\":\"7\",\"Language\":\"SPANISH\"}}", "Success",
         "{\"postStatus\":{\"Language\":\"Common.Spanish\"}}"},
        {"{\"Set\":{\"RCS.TV.BRAND\":\"Sony\\nPavo.StartCount=99\"}}", "Error", ""},
        {"{\"Set\":{\"RCS.TV.BRAND=\":\"Sony\"}}", "Error", ""},
        {"{\"Set\":{\"Language\":1}}", "Error", ""},
        {"{\"Set\":{}}", "Error", ""},
        {"{\"Set\":\"Language\"}", "Error", ""},
        {"{\"Get\":[\"Language\"]}", "Error", ""},
        {"{\"Other\":\"Language\"}", "Error", ""},
        {"[\"Get\",\"Language\"]", "Error", ""},
        {"Get Language", "Error", ""},
        {"{\"Get\":", "Error", ""},
        {"Save", "Success", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        // Filled beforehand so that a request expected to post nothing also proves that old text
        // is cleared.
        std::string post = "stale";
        std::string reply;
        mController.handleRequestMessage(c.request, post, reply);
        EXPECT_EQ(c.reply, reply);
        EXPECT_EQ(c.post, post);
    }

    // The saved file holds what was accepted and nothing that was refused.
    const std::string file = readBytes(mFolder.file("settings3.txt"));
    // The leading line feed ties the match to the start of a line; without it a key that merely
    // ends in "Language", such as Subtitles.Language, could match.
    EXPECT_NE(std::string::npos, file.find("\nLanguage=Common.Spanish\n"));
    EXPECT_NE(std::string::npos, file.find("\nRCS.TV.BRAND.3=Sony\n"));
    // Still 0: neither the 7 from the Set with two members nor the 99 behind the line feed was
    // taken.
    EXPECT_NE(std::string::npos, file.find("\nPavo.StartCount=0\n"));
    EXPECT_NE(std::string::npos, file.find("\nRCS.TV.BRAND=unknown\n"));
}

TEST_F(SettingsRequests, ResetPostsEveryDefaultAndSaveWritesThem)
{
    std::string post;
    std::string reply;
    mController.handleRequestMessage("{\"Set\":{\"RCS.TV.BRAND.1\":\"LG\"}}", post, reply);
    mController.handleRequestMessage("Reset", post, reply);
    EXPECT_EQ("Success", reply);
    Json::Value root;
    ASSERT_TRUE(pavo_status::wire::parseJson(post, root));
    EXPECT_EQ(53u, root["postStatus"].size());
    EXPECT_EQ("Common.English", root["postStatus"]["Language"].asString());
    EXPECT_FALSE(root["postStatus"].isMember("RCS.TV.BRAND.1"));

    mController.handleRequestMessage("Save", post, reply);
    EXPECT_EQ("Success", reply);
    EXPECT_EQ("", post);
    const std::string file = readBytes(mFolder.file("settings3.txt"));
    EXPECT_EQ(std::string::npos, file.find("RCS.TV.BRAND.1"));
    // Reset dropped the version entry and Save does not put it back.
    EXPECT_EQ(std::string::npos, file.find("Settings.File.Version"));
}

TEST(SettingsController, FallsBackToDefaultsWhenTheFileCannotBeRead)
{
    TempFolder folder;
    // A directory in place of the file can be opened but not read, so loading fails even for the
    // root user, whom file modes would not stop.
    ASSERT_EQ(0, mkdir(folder.file("settings3.txt").c_str(), 0700));
    SettingsController controller(0);
    std::string post;
    controller.loadSettings(folder.path(), post);
    Json::Value root;
    ASSERT_TRUE(pavo_status::wire::parseJson(post, root));
    EXPECT_EQ("Common.English", root["postStatus"]["Language"].asString());

    std::string reply;
    controller.handleRequestMessage("{\"Get\":\"PowerSaving.Enabled\"}", post, reply);
    EXPECT_EQ("{\"settingValue\":\"PowerSaving.Enabled.On\"}", reply);

    // The unreadable file is kept, so a change cannot be saved.
    controller.handleRequestMessage("{\"Set\":{\"Language\":\"SPANISH\"}}", post, reply);
    // The change is accepted in memory; only writing it is refused.
    EXPECT_EQ("Success", reply);
    controller.handleRequestMessage("Save", post, reply);
    EXPECT_EQ("Error", reply);
}

// The broker's own store finds the settings in the box's storage folder and
// takes its locale from the platform.
TEST(SettingsController, ProcessStoreUsesTheBoxStorageAndLocale)
{
    TempFolder root;
    Tolvane::setBoxRoot(root.path());
    // A locale other than 0 keeps the Spanish choice; on locale 0 it would become the first
    // caption channel.
    writeBytes(root.file("platform.json"), "{\"getLocale\": 2}");
    std::filesystem::create_directories(root.file("media/storage"));
    writeBytes(root.file("media/storage/settings3.txt"),
               "Subtitles.Language=Subtitles.Language.Spanish\n");

    std::string post;
    SettingsController::getInstance()->getDefaultSettings(post);
    // Done before the first assertion, since a failing ASSERT returns at once and would leave the
    // temporary root set for later tests.
    Tolvane::setBoxRoot("");

    Json::Value json;
    ASSERT_TRUE(pavo_status::wire::parseJson(post, json));
    EXPECT_EQ("Subtitles.Language.Spanish", json["postStatus"]["Subtitles.Language"].asString());
    // The file was prepared without this entry, so finding it shows that the store was written
    // back with no Save request.
    EXPECT_NE(std::string::npos, readBytes(root.file("media/storage/settings3.txt"))
                                     .find("Settings.File.Version=3.0\n"));
}

} // namespace
