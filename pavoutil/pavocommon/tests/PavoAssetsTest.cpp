/*
 * Checks how an asset name becomes a path. The finder goes through its base folders and their
 * sub-folders, first inside the folder of the asset's type and then without it, and takes the
 * first place that holds a file. The tests lay files out in a temporary box and compare the path
 * found, the log and the order of the search folders. The box root has to be the working folder
 * during a search, because one search folder is relative.
 */
#include "pavocommon/PavoAssets.h"

#include "platform/tests/TempBox.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace {

using pavo_common::PavoAssets;

// A box whose working folder is the box root, so that "./data" lies in it too.
class Assets : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The old folder is saved before the change, since TearDown needs it to go back.
        ASSERT_TRUE(getcwd(mOldCwd, sizeof mOldCwd));
        ASSERT_EQ(0, chdir(mBox.root().c_str()));
        mStorage = mBox.root() + "/media/storage";
        mAssets = mBox.root() + "/opt/pavo/share";
        mLogs = mBox.root() + "/var/log";
    }

    // Leaves the box's folder while the box still exists; mBox is destroyed later, together with
    // the fixture.
    void TearDown() override { ASSERT_EQ(0, chdir(mOldCwd)); }

    // Creates the missing parent folders first, because opening a stream for writing does not.
    void put(const std::string& path) const
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << "x";
    }

    std::vector<std::string> searchPaths(const PavoAssets& assets) const
    {
        std::vector<std::string> paths;
        for (const Tolvane::Path& p : assets.getSearchPaths())
            paths.push_back(p.getString());
        return paths;
    }

    // Each failed pass logs one such line, so the count shows how many passes a search needed or
    // lost.
    int errorLines() const
    {
        int count = 0;
        for (const TempBox::Line& line : mBox.log)
            count += line.level == 0 && line.message.rfind("Failed to find asset", 0) == 0;
        return count;
    }

    TempBox mBox;
    char mOldCwd[4096];
    std::string mStorage, mAssets, mLogs;
};

TEST_F(Assets, StorageCopiesComeFirst)
{
    PavoAssets assets;
    EXPECT_EQ(mStorage, assets.getStoragePath());
    // The list is searched from its back: storage, logs, assets, then ./data. Storage stands in it
    // twice, which is why it wins although it also appears before the logs.
    EXPECT_EQ((std::vector<std::string>{"./data", mAssets, mStorage, mLogs, mStorage}),
              searchPaths(assets));

    // Every place an image may lie, in the order they win; the search finds
    // each in turn as the ones before it are taken away.
    std::vector<std::string> places;
    // The loops nest as the search does, with the type outermost, so an image in a pngs folder
    // under ./data beats one lying directly in storage. That makes 2 x 4 x 3 = 24 places.
    for (const char* type : {"/pngs", ""})
        for (const std::string& base : {mStorage, mLogs, mAssets, std::string("./data")})
            for (const char* sub : {"/black_ui", "/locale_resources", ""})
                places.push_back(base + sub + type + "/a.png");
    for (const std::string& place : places)
        put(place);
    for (const std::string& place : places) {
        Tolvane::Path found;
        ASSERT_TRUE(assets.findImage("a.png", found)) << place;
        EXPECT_EQ(place, found.getString());
        // Taking the winner away makes the next place in the list the expected one.
        std::filesystem::remove(found.getString());
    }

    Tolvane::Path found("unchanged");
    mBox.log.clear();
    EXPECT_FALSE(assets.findImage("a.png", found));
    EXPECT_EQ("unchanged", found.getString());
    // Both passes log their miss, the second with an empty type, and the caller's path keeps its
    // old value.
    EXPECT_TRUE(mBox.logged(0, "Failed to find asset a.png of type pngs"));
    EXPECT_TRUE(mBox.logged(0, "Failed to find asset a.png of type "));
}

TEST_F(Assets, TypedFindersFallBackAfterLoggingTheMiss)
{
    struct Case {
        const char* type;
        bool (PavoAssets::*find)(const std::string&, Tolvane::Path&) const;
    };
    const Case cases[] = {
        {"fonts", &PavoAssets::findFont},     {"xml", &PavoAssets::findLUIXML},
        {"json", &PavoAssets::findLUIJSON},   {"pngs", &PavoAssets::findImage},
        {"lang", &PavoAssets::findStrings},   {"sounds", &PavoAssets::findSound},
        {"schemas", &PavoAssets::findSchema},
    };
    PavoAssets assets;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const std::string typed = mAssets + "/" + c.type + "/typed";
        put(typed);
        // Lies directly in the share folder, where only the pass without a type reaches it. The
        // typed pass fails first, so the count of error lines goes from 0 to 1.
        put(mAssets + "/loose");
        mBox.log.clear();
        Tolvane::Path found;
        EXPECT_TRUE((assets.*c.find)("typed", found));
        EXPECT_EQ(typed, found.getString());
        EXPECT_EQ(0, errorLines());
        EXPECT_TRUE((assets.*c.find)("loose", found));
        EXPECT_EQ(mAssets + "/loose", found.getString());
        EXPECT_EQ(1, errorLines());
    }
    // The overload that fills a plain string must give the same path as the one that fills a Path.
    std::string fontPath;
    EXPECT_TRUE(assets.findFont("typed", fontPath));
    EXPECT_EQ(mAssets + "/fonts/typed", fontPath);
}

// Names from screen descriptions stay inside the asset folders, whatever
// lies outside them.
TEST_F(Assets, NamesThatLeadOutOfTheAssetFoldersAreRefused)
{
    // This file lies where the climbing names would lead: four steps up from share/pngs is the box
    // root. It exists, so the refusals below are not mere misses.
    put(mBox.root() + "/etc/passwd");
    put(mAssets + "/pngs/a.png");
    put(mAssets + "/fonts/ui/a.otf");
    struct Case {
        const char* name;
        bool image;
        bool found;
    };
    // An image has to be a bare file name. Even "../pngs/a.png", which leads back to an existing
    // image, and "sub/a.png", which stays inside, are refused. A font may name a sub-folder, but
    // not climb out through it.
    const Case cases[] = {
        {"a.png", true, true},
        {"../../../../etc/passwd", true, false},
        {"../pngs/a.png", true, false},
        {"sub/a.png", true, false},
        {"/etc/passwd", true, false},
        {"..", true, false},
        {"ui/a.otf", false, true},   // fonts keep sub-folders of their own
        {"ui/../../../../../etc/passwd", false, false},
        {"../../../../etc/passwd", false, false},
        {"/etc/passwd", false, false},
    };
    PavoAssets assets;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.image ? "image " : "font ") + c.name);
        mBox.log.clear();
        Tolvane::Path found("unchanged");
        EXPECT_EQ(c.found, c.image ? assets.findImage(c.name, found) : assets.findFont(c.name, found));
        if (!c.found) {
            EXPECT_EQ("unchanged", found.getString());
            EXPECT_TRUE(mBox.logged(0, std::string(c.image ? "Image" : "Font") + " name [" + c.name +
                                           "] leads out of the asset folders; refused"));
        }
    }
}

TEST_F(Assets, AFolderOfTheAssetsNameIsNoMatch)
{
    // Storage is searched before the share folder, so this folder would win if bare existence were
    // enough.
    std::filesystem::create_directories(mStorage + "/json/screen.json");
    put(mAssets + "/json/screen.json");
    Tolvane::Path found;
    EXPECT_TRUE(PavoAssets().findLUIJSON("screen.json", found));
    EXPECT_EQ(mAssets + "/json/screen.json", found.getString());
}

TEST_F(Assets, SearchPathsStayUniqueAndStorageMovesLast)
{
    PavoAssets assets;
    assets.addSearchPath(mAssets);
    assets.addSubSearchPath("black_ui");
    // Both additions were already present, so the counts stay at five paths, storage counting
    // twice, and three sub-folders, one of them the empty name.
    EXPECT_EQ(5u, assets.getSearchPaths().size());
    EXPECT_EQ(3u, assets.getSubSearchPaths().size());

    // Removes the first entry of the old storage path and appends the new one. With the path
    // unchanged, its earlier entry disappears from before the logs and the list ends in storage
    // twice.
    assets.setStoragePath(mStorage);
    EXPECT_EQ((std::vector<std::string>{"./data", mAssets, mLogs, mStorage, mStorage}),
              searchPaths(assets));
    // Again one entry of the old path goes, so the other stays and is still searched, right after
    // the new folder.
    assets.setStoragePath("/elsewhere");
    EXPECT_EQ((std::vector<std::string>{"./data", mAssets, mLogs, mStorage, "/elsewhere"}),
              searchPaths(assets));
    EXPECT_EQ("/elsewhere", assets.getStoragePath());
}

TEST_F(Assets, TheSingletonBelongsToTheCurrentBox)
{
    PavoAssets* first = PavoAssets::getSingleton();
    EXPECT_EQ(first, PavoAssets::getSingleton());
    EXPECT_EQ(mStorage, first->getStoragePath());

    // Creating a second box changes which box is current, and the next getSingleton call answers
    // for that one.
    TempBox other;
    PavoAssets* moved = PavoAssets::getSingleton();
    EXPECT_EQ(other.root() + "/media/storage", moved->getStoragePath());
    EXPECT_EQ(mStorage, first->getStoragePath());   // still usable by whoever holds it
}

} // namespace
