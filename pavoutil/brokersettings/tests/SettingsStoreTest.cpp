/*
 * Drives SettingsStore against throwaway folders and checks both what the store reports and the
 * exact bytes it leaves in settings3.txt. The usual path is to write an input file into a
 * TempFolder, construct a store with a locale, load, change or upgrade something, save, and read
 * the result back. Expected files come from testData, and inode numbers tell a replaced file from
 * an untouched one. The last test forks writer processes and kills them in mid-work, then checks
 * the file they leave line by line.
 */
#include "SettingsStore.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TempFolder.h"

#include "pavotest/ForkEndingWithTest.h"

using pavo_settings::SettingsStore;

namespace {

constexpr int kLocaleUSA = 0;
// Under this locale a stored Spanish subtitle setting is expected to stay as it is, while
// kLocaleUSA turns it into CC1.
constexpr int kLocaleOther = 2;

// Loads, settles the version and saves, as the broker does at start.
std::string loadAndSave(const TempFolder& folder, int locale = kLocaleUSA)
{
    SettingsStore store(locale);
    EXPECT_TRUE(store.load(folder.path()));
    store.upgradeVersion();
    EXPECT_TRUE(store.save());
    return readBytes(folder.file("settings3.txt"));
}

// Returns only entries that are missing from the defaults or differ from them, so a test can list
// just what its text contributed. An entry equal to its default drops out, so test content needs
// keys or values the defaults do not have.
std::map<std::string, std::string> parseLoaded(const std::string& content)
{
    TempFolder folder;
    writeBytes(folder.file("settings3.txt"), content);
    SettingsStore store(kLocaleOther);
    EXPECT_TRUE(store.load(folder.path()));
    std::map<std::string, std::string> loaded;
    for (const auto& entry : store.settings()) {
        if (!store.defaults().count(entry.first) || store.defaults().at(entry.first) != entry.second)
            loaded.insert(entry);
    }
    return loaded;
}

TEST(SettingsStore, EmptyFolderGetsTheDefaultsFileWithOwnerOnlyMode)
{
    TempFolder folder;
    EXPECT_EQ(testData("expected-fresh.txt"), loadAndSave(folder));

    struct stat st;
    ASSERT_EQ(0, stat(folder.file("settings3.txt").c_str(), &st));
    // st_mode also carries the file type, so the mask leaves just the permission bits for the
    // comparison.
    EXPECT_EQ(0600u, st.st_mode & 0777);
    // Nothing but the settings file is left behind.
    EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(folder.path()),
                               std::filesystem::directory_iterator()));
}

TEST(SettingsStore, ConvertsOlderFilesAndLeavesThemAlone)
{
    struct Case { const char* fixture; const char* oldName; int locale; const char* expected; };
    const Case cases[] = {
        {"settings-v1.txt", "settings.txt", kLocaleUSA, "expected-v1-usa.txt"},
        {"settings2-v2.txt", "settings2.txt", kLocaleUSA, "expected-v2-usa.txt"},
        {"settings2-v2.txt", "settings2.txt", kLocaleOther, "expected-v2-locale2.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        TempFolder folder;
        const std::string old = testData(c.fixture);
        writeBytes(folder.file(c.oldName), old);
        EXPECT_EQ(testData(c.expected), loadAndSave(folder, c.locale));
        // Conversion may write settings3.txt only; the old file has to stay the same byte for
        // byte.
        EXPECT_EQ(old, readBytes(folder.file(c.oldName)));
    }
}

TEST(SettingsStore, NewestFileWins)
{
    TempFolder folder;
    writeBytes(folder.file("settings.txt"), "Language=Common.Portuguese\n");
    writeBytes(folder.file("settings2.txt"), "Language=Common.Spanish\n");
    std::string value;
    {
        // With both older files present, settings2.txt must win over settings.txt. The save at the
        // end of this block creates the settings3.txt that the second store below depends on.
        SettingsStore store(kLocaleUSA);
        ASSERT_TRUE(store.load(folder.path()));
        ASSERT_TRUE(store.get("Language", value));
        EXPECT_EQ("Common.Spanish", value);
        EXPECT_TRUE(store.save());
    }
    // The old file now says something else than the saved one, so the two sources can be told
    // apart: a store that still read settings2.txt would report Portuguese.
    writeBytes(folder.file("settings2.txt"), "Language=Common.Portuguese\n");
    SettingsStore store(kLocaleUSA);
    ASSERT_TRUE(store.load(folder.path()));
    ASSERT_TRUE(store.get("Language", value));
    EXPECT_EQ("Common.Spanish", value);   // settings3.txt now exists and is read
}

TEST(SettingsStore, ConversionIsWrittenEvenWhenNothingChanged)
{
    TempFolder folder;
    // The old file already holds exactly the bytes a save would produce, so no value changes. The
    // save must still create settings3.txt; if it did not, readBytes would return an empty string
    // for the missing file and the comparison would fail.
    writeBytes(folder.file("settings2.txt"), testData("expected-fresh.txt"));
    EXPECT_EQ(testData("expected-fresh.txt"), loadAndSave(folder));
}

TEST(SettingsStore, ReadsLinesLikeTheWriterAndToleratesDamage)
{
    using Loaded = std::map<std::string, std::string>;
    struct Case { const char* name; std::string content; Loaded expected; };
    // Two rows look alike but differ: "A=" before a line end loads as an empty value, while "B="
    // as the very last bytes gives no entry. The zero byte row passes its length, 12, because a
    // string built from the bare literal would stop at the zero and never contain C=3.
    const Case cases[] = {
        {"line feeds", "A=1\nB=2\n", {{"A", "1"}, {"B", "2"}}},
        {"CR LF and blank lines", "A=1\r\n\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},
        {"tabs end a value", "A=1\tB=2\t\t", {{"A", "1"}, {"B", "2"}}},
        {"last line without line end", "A=1\nB=2", {{"A", "1"}, {"B", "2"}}},
        {"last key with nothing after =", "A=1\nB=", {{"A", "1"}}},
        {"empty value before a line end", "A=\nB=2", {{"A", ""}, {"B", "2"}}},
        {"later line wins", "A=1\nA=2\n", {{"A", "2"}}},
        {"value keeps further =", "A=x=y\n", {{"A", "x=y"}}},
        {"line without = is skipped", "# comment\nA=1\n", {{"A", "1"}}},
        {"zero byte ends the text", std::string("A=1\nB=2\0C=3\n", 12), {{"A", "1"}, {"B", "2"}}},
        {"no = at all", "garbage", {}},
        {"empty file", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, parseLoaded(c.content));
    }
}

TEST(SettingsStore, VersionIsComparedAsANumber)
{
    struct Case { const char* stored; const char* after; bool rewritten; };
    const Case cases[] = {
        {"3.0", "3.0", false},
        {"3", "3", false},          // the same number: left as it is
        {"2.0", "3.0", true},
        {"banana", "3.0", true},
        {nullptr, "3.0", true},     // no version line at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(none)");
        TempFolder folder;
        std::string content = testData("expected-fresh.txt");
        const std::string line = "Settings.File.Version=3.0\n";
        // The fixture must contain this exact line: if find returned npos, erase would throw. The
        // version under test is then appended at the end, or left out altogether for the null
        // case.
        content.erase(content.find(line), line.size());
        if (c.stored)
            content += std::string("Settings.File.Version=") + c.stored + "\n";
        writeBytes(folder.file("settings3.txt"), content);
        // Taken before the store touches the folder, so that the comparison at the end shows
        // whether save replaced the file. For "3" it must not, since 3 equals 3.0 and the stored
        // text is kept.
        const ino_t before = inodeOf(folder.file("settings3.txt"));

        SettingsStore store(kLocaleUSA);
        ASSERT_TRUE(store.load(folder.path()));
        store.upgradeVersion();
        EXPECT_TRUE(store.save());
        std::string version;
        EXPECT_TRUE(store.get("Settings.File.Version", version));
        EXPECT_EQ(c.after, version);
        EXPECT_EQ(c.rewritten, before != inodeOf(folder.file("settings3.txt")));
    }
}

TEST(SettingsStore, SubtitlesFollowTheLocale)
{
    struct Case { int locale; const char* stored; const char* loaded; };
    // The None rows show two steps: Display.CC.EdgeType.None first becomes
    // Subtitles.Language.None, which the other locale keeps and the USA locale turns into CC1. CC3
    // and Korean pass unchanged even in the USA.
    const Case cases[] = {
        {kLocaleUSA, "Subtitles.Language.Spanish", "Subtitles.Language.CC1"},
        {kLocaleUSA, "Subtitles.Language.Other", "Subtitles.Language.CC1"},
        {kLocaleUSA, "Subtitles.Language.CC3", "Subtitles.Language.CC3"},
        {kLocaleUSA, "Subtitles.Language.Korean", "Subtitles.Language.Korean"},
        {kLocaleUSA, "Display.CC.EdgeType.None", "Subtitles.Language.CC1"},   // via ...None
        {kLocaleOther, "Subtitles.Language.Spanish", "Subtitles.Language.Spanish"},
        {kLocaleOther, "Display.CC.EdgeType.None", "Subtitles.Language.None"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.locale) + " " + c.stored);
        TempFolder folder;
        // There is no line end after the value, so these rows also rely on the last line being
        // read without one.
        writeBytes(folder.file("settings3.txt"), std::string("Subtitles.Language=") + c.stored);
        SettingsStore store(c.locale);
        ASSERT_TRUE(store.load(folder.path()));
        std::string value;
        EXPECT_TRUE(store.get("Subtitles.Language", value));
        EXPECT_EQ(c.loaded, value);
    }
}

TEST(SettingsStore, SetNormalisesAndRefusesTextThatWouldBreakTheFile)
{
    using Result = SettingsStore::SetResult;
    // A null `stored` means that get must find no such key afterwards. For a refused value on an
    // existing key, `stored` is the value from before the call.
    struct Case { std::string key; std::string value; Result result; const char* stored; };
    // The same word can resolve differently by key: Black becomes HDTV.Video.BarColor.Black for
    // one and Common.Black for another. The refused values contain characters that end a value
    // when read, so "Sony\nPavo.StartCount=99" would come back as two settings. A key with '='
    // would shift the split: "RCS.TV.BRAND.1=x" set to Sony would read back as key RCS.TV.BRAND.1
    // with value "x=Sony".
    const Case cases[] = {
        {"Language", "ENGLISH", Result::kStored, "Common.English"},
        {"Display.CC.FontColor", "White", Result::kStored, "Common.White"},
        {"Display.CC.Captioning", "on", Result::kStored, "Display.CC.Captioning.On"},
        {"HDTV.TVResolutions.720p", "on", Result::kStored, "Common.On"},
        {"HDTV.Video.BarColor", "Black", Result::kStored, "HDTV.Video.BarColor.Black"},
        {"Display.CC.PanelColor", "Black", Result::kStored, "Common.Black"},
        {"HDTV.Video.ScreenFormat", "Pillarbox", Result::kStored,
         "HDTV.Video.ScreenFormat.Pillarbox"},
        {"Display.CC.FontColor", "Common.Cyan", Result::kStored, "Common.Cyan"},
        {"Reset.Timestamp", "anything at all", Result::kStored, "anything at all"},
        {"RCS.TV.BRAND.3", "Sony", Result::kAdded, "Sony"},
        {"No.Such.Key", "1", Result::kUnknownKey, nullptr},
        {"RCS.TV.BRAND", "Sony\nPavo.StartCount=99", Result::kRefused, "unknown"},
        {"RCS.TV.BRAND", "Sony\rX", Result::kRefused, "unknown"},
        {"RCS.TV.BRAND", "Sony\tX=1", Result::kRefused, "unknown"},
        {"RCS.TV.BRAND", std::string("Sony\0X", 6), Result::kRefused, "unknown"},
        {"RCS.TV.BRAND.1=x", "Sony", Result::kRefused, nullptr},
        {"RCS.TV.BRAND.1\n", "Sony", Result::kRefused, nullptr},
    };
    TempFolder folder;
    // One store serves all rows in order, so a row sees what earlier ones stored. The refused rows
    // expect RCS.TV.BRAND to be "unknown", which holds only while no row before them stores a
    // value under that key.
    SettingsStore store(kLocaleUSA);
    ASSERT_TRUE(store.load(folder.path()));
    ASSERT_TRUE(store.save());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key + " = " + c.value);
        std::string normalised;
        EXPECT_EQ(c.result, store.set(c.key, c.value, normalised));
        std::string value;
        EXPECT_EQ(c.stored != nullptr, store.get(c.key, value));
        // When get finds nothing, `value` must still be the empty string it started as.
        EXPECT_EQ(c.stored ? c.stored : "", value);
    }

    // Whatever was accepted reads back exactly as it was stored.
    ASSERT_TRUE(store.save());
    SettingsStore reloaded(kLocaleUSA);
    ASSERT_TRUE(reloaded.load(folder.path()));
    EXPECT_EQ(store.settings(), reloaded.settings());
}

TEST(SettingsStore, SavesOnlyWhatChanged)
{
    TempFolder folder;
    const std::string path = folder.file("settings3.txt");
    SettingsStore store(kLocaleUSA);
    ASSERT_TRUE(store.load(folder.path()));
    ASSERT_TRUE(store.save());

    const ino_t first = inodeOf(path);
    EXPECT_TRUE(store.save());
    EXPECT_EQ(first, inodeOf(path));   // nothing changed: not written again

    std::string normalised;
    store.set("Pavo.StartCount", "5", normalised);
    EXPECT_TRUE(store.save());
    const ino_t second = inodeOf(path);
    EXPECT_NE(first, second);
    EXPECT_TRUE(store.save());
    EXPECT_EQ(second, inodeOf(path));
    // The inode shows only that the file was replaced; this shows that the new file carries the
    // changed value.
    EXPECT_NE(std::string::npos, readBytes(path).find("Pavo.StartCount=5\n"));
}

TEST(SettingsStore, ResetKeepsOnlyTheDefaultsUntilTheNextStart)
{
    TempFolder folder;
    writeBytes(folder.file("settings2.txt"), testData("settings2-v2.txt"));
    SettingsStore store(kLocaleUSA);
    ASSERT_TRUE(store.load(folder.path()));
    // Reset also drops the version line, so the file saved next is the fresh one without it.
    store.reset();
    ASSERT_TRUE(store.save());

    std::string fresh = testData("expected-fresh.txt");
    const std::string version = "Settings.File.Version=3.0\n";
    const std::string withoutVersion = fresh.substr(0, fresh.find(version)) +
                                       fresh.substr(fresh.find(version) + version.size());
    EXPECT_EQ(withoutVersion, readBytes(folder.file("settings3.txt")));
    // The next start brings the version line back. The old settings2.txt is still in the folder,
    // so this also shows that the reset file is read and the old settings are not converted again.
    EXPECT_EQ(fresh, loadAndSave(folder));
}

TEST(SettingsStore, UnreadableFileFallsBackToDefaultsAndIsKept)
{
    TempFolder folder;
    // A folder in the file's place: it opens, but reading it fails.
    ASSERT_EQ(0, mkdir(folder.file("settings3.txt").c_str(), 0700));
    // Gives the folder some content, so that the check at the end can tell whether the failed load
    // and save left it alone.
    writeBytes(folder.file("settings3.txt/keep"), "x");

    SettingsStore store(kLocaleUSA);
    EXPECT_FALSE(store.load(folder.path()));
    EXPECT_EQ(store.defaults(), store.settings());
    std::string normalised;
    // After a failed load the store still accepts changes in memory, but save has to report
    // failure and not put anything in place of what could not be read.
    EXPECT_EQ(SettingsStore::SetResult::kStored, store.set("Language", "SPANISH", normalised));
    EXPECT_FALSE(store.save());
    EXPECT_EQ("x", readBytes(folder.file("settings3.txt/keep")));
}

TEST(SettingsStore, FailedSaveKeepsTheChangeForTheNextSave)
{
    TempFolder folder;
    const std::string storage = folder.file("storage");
    SettingsStore store(kLocaleUSA);
    // A missing folder counts as having no settings, so load succeeds and only save fails. Once
    // the folder exists, the same store must save without a further set, because it stayed dirty.
    ASSERT_TRUE(store.load(storage));   // the folder does not exist yet
    EXPECT_FALSE(store.save());
    EXPECT_TRUE(store.isDirty());
    ASSERT_EQ(0, mkdir(storage.c_str(), 0700));
    EXPECT_TRUE(store.save());
    EXPECT_FALSE(store.isDirty());
    EXPECT_FALSE(readBytes(storage + "/settings3.txt").empty());
}

// A writer killed at any moment leaves a complete file: the previous one or
// the new one.
TEST(SettingsStore, SaveKilledAtRandomAlwaysLeavesACompleteFile)
{
    TempFolder folder;
    const std::string path = folder.file("settings3.txt");
    {
        SettingsStore store(kLocaleUSA);
        ASSERT_TRUE(store.load(folder.path()));
        store.upgradeVersion();
        ASSERT_TRUE(store.save());
    }
    // Compared exactly with the number of lines in the file, so it must be changed whenever a
    // default or optional key is added or removed.
    const size_t lines = 54 + 50;   // the defaults, the version, every optional key
    // The fixed seed repeats the same delays in every run, although where each kill lands still
    // depends on scheduling.
    srand(12345);

    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        int ready[2];
        ASSERT_EQ(0, pipe(ready));
        const pid_t child = pavo_test::forkEndingWithTest();
        ASSERT_GE(child, 0);
        // The child stays in this block until it is killed or leaves through _exit. It never
        // returns from the test, so its copy of TempFolder does not delete the folder the parent
        // still needs.
        if (child == 0) {
            close(ready[0]);
            SettingsStore store(kLocaleUSA);
            if (!store.load(folder.path()))
                _exit(2);
            // Every generation rewrites every line, so a torn file would show
            // lines of two generations or too few lines.
            for (unsigned generation = 0;; ++generation) {
                // Holds both numbers, such as "3.17", so that lines left from an earlier round
                // differ from this round's as well.
                const std::string mark = std::to_string(round) + "." + std::to_string(generation);
                std::string normalised;
                for (const auto& entry : store.defaults())
                    store.set(entry.first, mark, normalised);
                for (const char* key : pavo_settings::kOptionalSettings)
                    store.set(key, mark, normalised);
                if (!store.save())
                    _exit(3);
                // Sent once, after the first complete save, so the parent does not kill before a
                // file with this round's marks is in place.
                if (generation == 0 && write(ready[1], "r", 1) != 1)
                    _exit(4);
            }
        }
        // With the parent's write end closed, a child that exits early makes the read below return
        // 0 instead of blocking for good.
        close(ready[1]);
        char byte;
        ASSERT_EQ(1, read(ready[0], &byte, 1));
        close(ready[0]);
        // Any moment will do: each kill lands somewhere in the write cycle.
        usleep(static_cast<useconds_t>(rand() % 3000));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        // A writer that ended by itself reports the step that failed: 2 for load, 3 for save, 4
        // for the ready byte.
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer failed with " << WEXITSTATUS(status);

        const std::string content = readBytes(path);
        ASSERT_FALSE(content.empty());
        // A cut in the last line would show here. The loop below also needs this: with a final
        // line end each find succeeds, whereas npos + 1 would wrap to 0 and start over.
        ASSERT_EQ('\n', content.back());
        size_t count = 0;
        std::string mark;
        for (size_t pos = 0; pos < content.size();) {
            const size_t end = content.find('\n', pos);
            const std::string line = content.substr(pos, end - pos);
            pos = end + 1;
            ++count;
            // The version line is counted but not compared, as it need not carry the mark.
            if (line.rfind("Settings.File.Version=", 0) == 0)
                continue;
            const std::string value = line.substr(line.find('=') + 1);
            // The first marked line sets the reference; a file mixing "3.17" and "3.18" fails at
            // the first line that differs.
            if (mark.empty())
                mark = value;
            ASSERT_EQ(mark, value) << line;
        }
        ASSERT_EQ(lines, count);
    }
}

} // namespace
