/*
 * Checks how string tables are read from XML and text files, and how the manager serves texts from
 * the library chosen last. StringFiles writes real files into a temporary box and hands their
 * paths to the parser; Strings builds on it and passes the same parser functions to the manager as
 * loaders. The manager is shared by the whole process, so these tests register libraries under
 * keys of their own and drop alternate keys before and after each test. Failures are judged by an
 * empty table or a false result, often together with the level 2 message in the box's log.
 */
#include "pavocommon/StringManager.h"
#include "pavocommon/StringParser.h"

#include "platform/tests/TempBox.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using pavo_common::StringManager;
using pavo_common::StringParser;
using pavo_common::StringTable;

typedef std::vector<std::pair<std::string, std::string>> Entries;

// Flattens a table in index order into a vector of pairs, so a comparison also checks the order of
// entries and keeps duplicate keys apart. A std::map would hide a second "a".
Entries entries(const StringTable& table)
{
    Entries out;
    for (unsigned i = 0; i < table.size(); ++i)
        out.emplace_back(*table.getKey(i), *table.get(i));
    return out;
}

// Stands in for a parser that finds nothing, whatever the path. It makes a switch fail although
// the library is registered and its file is good.
StringTable noStrings(const std::string&)
{
    return StringTable();
}

class StringFiles : public ::testing::Test
{
protected:
    std::string file(const std::string& name, const std::string& text)
    {
        // The box takes a path relative to its root, while the parser needs the full one, hence
        // the two forms.
        mBox.write("/strings/" + name, text);
        return mBox.root() + "/strings/" + name;
    }

    TempBox mBox;
};

// Of the eight elements below the root, six become entries: the string without a name and the
// element called "other" are passed over. The doubled backslash puts a backslash and an "n" into
// the file, which the parser turns into a line feed.
TEST_F(StringFiles, XmlKeepsNamedStringsWithTheirWhiteSpace)
{
    const std::string path = file("a.xml",
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<strings>\n"
        "  <string name=\"a\">x\\ny</string>\n"
        "  <string>z</string>\n"
        "  <other name=\"b\">w</other>\n"
        "  <!-- a comment between entries -->\n"
        "  <string name=\"k\"></string>\n"
        "  <string name=\"blanks\">  two  inner  </string>\n"
        "  <string name=\"refs\">&lt;&amp;&gt; caf&#233;</string>\n"
        "  <string name=\"lines\">one\r\ntwo\rthree</string>\r\n"
        "  <string name=\"a\">second a</string>\n"
        "</strings>\n");
    // Entries keep the order of the file, and a repeated name is kept as a second entry. An empty
    // element still counts, with an empty text. "&#233;" comes out as the UTF-8 bytes C3 A9, and
    // both "\r\n" and a lone "\r" are read as "\n".
    EXPECT_EQ((Entries{{"a", "x\ny"},
                       {"k", ""},
                       {"blanks", "  two  inner  "},
                       {"refs", "<&> caf\xC3\xA9"},
                       {"lines", "one\ntwo\nthree"},
                       {"a", "second a"}}),
              entries(StringParser::getStringsFromXML(path)));
}

TEST_F(StringFiles, XmlFailuresGiveEmptyTables)
{
    // A damaged table nested 50,000 deep would take the reader's recursion
    // through the whole stack.
    std::string deep = "<strings><string name=\"a\">x</string>";
    for (int i = 0; i < 50000; ++i)
        deep += "<string name=\"b\">";
    // The message quotes the file's size, so it is built from the text itself. The "b" elements
    // are also never closed, so an empty table alone would not show what stopped the file; the
    // exact message shows that the depth did.
    const std::string deepRefusal = mBox.root() + "/strings/deep.xml (" + std::to_string(deep.size()) +
                                    " bytes) nests elements deeper than 64 levels; refused unread";
    struct Case { const char* name; std::string text; std::string warning; };
    // An empty warning means that only the empty table is checked for that case.
    const Case cases[] = {
        {"texts.xml", "<texts><string name=\"a\">x</string></texts>", "Root element [texts] is not valid"},
        {"broken.xml", "<strings><string name=\"a\">x</strings>", ""},
        {"empty.xml", "", ""},
        {"deep.xml", deep, deepRefusal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so that a message from an earlier file cannot satisfy this one.
        mBox.log.clear();
        EXPECT_EQ(0u, StringParser::getStringsFromXML(file(c.name, c.text)).size());
        if (!c.warning.empty()) {
            EXPECT_TRUE(mBox.logged(2, c.warning));
        }
    }
    EXPECT_EQ(0u, StringParser::getStringsFromXML(mBox.root() + "/missing.xml").size());
    EXPECT_TRUE(mBox.logged(2, "Couldn't load XML file [" + mBox.root() + "/missing.xml]"));
    EXPECT_EQ(0u, StringParser::getStringsFromXML("").size());
    EXPECT_TRUE(mBox.logged(2, "Null file path provided."));
}

// TinyXML keeps the condensing switch in a static member, shared by every user of the library in
// the process. A text such as "  two  inner  " needs it off while loading, so it has to be on
// again afterwards, both when the file loads and when it cannot be opened.
TEST_F(StringFiles, XmlLoadLeavesWhiteSpaceCondensingOn)
{
    file("plain.xml", "<strings><string name=\"a\">a  b</string></strings>");
    StringParser::getStringsFromXML(mBox.root() + "/strings/plain.xml");
    StringParser::getStringsFromXML(mBox.root() + "/strings/absent.xml");
    EXPECT_TRUE(TiXmlBase::IsWhiteSpaceCondensed());
}

// The key is what stands before the first "::", blanks included, as "KEY " shows. The value loses
// its "#" comment and then its outer blanks: " Hello world # greeting" becomes "Hello world".
// Lines with no separator, no key or nothing before the "#" give no entry. A carriage return is
// not stripped, so a CRLF file leaves "\r" at the end of its values.
TEST_F(StringFiles, TextLinesSplitAtTheFirstSeparator)
{
    const std::string path = file("a.txt",
        "TITLE:: Hello world # greeting\n"
        "TITLE2::Bye\n"
        "KEY ::x\n"
        "# a comment line::not an entry\n"
        "no separator here\n"
        "::no key\n"
        "\n"
        "URL::a::b\t \n"
        "CRLF::kept\r\n"
        "LAST::no line feed");
    EXPECT_EQ((Entries{{"TITLE", "Hello world"},
                       {"TITLE2", "Bye"},
                       {"KEY ", "x"},
                       {"URL", "a::b"},
                       {"CRLF", "kept\r"},
                       {"LAST", "no line feed"}}),
              entries(StringParser::getStringsFromTxt(path)));

    mBox.log.clear();
    EXPECT_EQ(0u, StringParser::getStringsFromTxt(mBox.root() + "/none.txt").size());
    EXPECT_TRUE(mBox.logged(2, "Couldn't load txt file [" + mBox.root() + "/none.txt]"));
}

TEST(StringParserHelpers, TextHelpers)
{
    EXPECT_EQ(std::make_pair(std::string("a"), std::string("b::c")),
              StringParser::splitString("a::b::c", "::"));
    // Without a separator both halves are empty; the text is not returned as a key.
    EXPECT_EQ(std::make_pair(std::string(), std::string()), StringParser::splitString("abc", "::"));
    EXPECT_EQ("x ", StringParser::removeComment("x # y # z", "#"));
    EXPECT_EQ("no mark", StringParser::removeComment("no mark", "#"));
    // Blanks, tabs and line feeds go from both ends, but trimming stops at the carriage return, so
    // the blank in front of it stays too.
    EXPECT_EQ("a \r", StringParser::stripWhiteSpace("\t a \r\n "));
    EXPECT_EQ("", StringParser::stripWhiteSpace(" \t\n"));

    struct Case { const char* in; const char* from; const char* to; const char* out; };
    // Each match is replaced once and the search goes on behind the replacement: three "a" become
    // six, and the loop ends although "aa" contains "a" again. An empty search text changes
    // nothing.
    const Case cases[] = {
        {"a\\nb\\n", "\\n", "\n", "a\nb\n"},
        {"aaa", "a", "aa", "aaaaaa"},   // the replacement is not scanned again
        {"abc", "", "x", "abc"},        // nothing to look for
        {"abab", "ab", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        std::string s = c.in;
        StringParser::swapValues(s, c.from, c.to);
        EXPECT_EQ(c.out, s);
    }
}

class Strings : public StringFiles
{
protected:
    void SetUp() override
    {
        mManager = StringManager::getSingleton();
        // The manager is one per process; leave no alternate keys behind.
        mManager->unloadAlternateKeys();
        // Cleared after the unload, because unloading when no alternate keys are in use logs a
        // warning of its own.
        mBox.log.clear();
    }
    void TearDown() override { mManager->unloadAlternateKeys(); }

    std::string library(const std::string& name, const std::string& entries)
    {
        return file(name, "<strings>" + entries + "</strings>");
    }

    StringManager* mManager = nullptr;
};

// Library keys are compared without regard to case and reported in upper case, so "Common.English"
// and "common.english" name one library. The second registration wins, which is why "Hi" reads
// "Hello" and not "Hi there".
TEST_F(Strings, LibrariesSwitchByKeyInAnyCase)
{
    ASSERT_TRUE(mManager->addStringFile(
        library("old.xml", "<string name=\"Hi\">Hi there</string>"), "Common.English"));
    // Registering again replaces the file of the library.
    ASSERT_TRUE(mManager->addStringFile(
        library("en.xml", "<string name=\"Hi\">Hello</string>"), "common.english"));
    ASSERT_TRUE(mManager->setStringLibrary("COMMON.ENGLISH", StringParser::getStringsFromXML));
    EXPECT_EQ("COMMON.ENGLISH", mManager->currentLibrary());
    EXPECT_EQ("Hello", mManager->requestString("Hi"));
    EXPECT_TRUE(mManager->hasString("Hi"));
    // Text keys, unlike library keys, keep their case.
    EXPECT_EQ(StringManager::NO_STRING, mManager->requestString("hi"));
    EXPECT_FALSE(mManager->hasString("hi"));
    EXPECT_TRUE(mBox.logged(2, "Can't find string key in string map. Key = [hi]"));
    EXPECT_EQ(StringManager::NO_STRING, mManager->requestString(""));
}

TEST_F(Strings, FailedSwitchKeepsTheTextsInUse)
{
    ASSERT_TRUE(mManager->addStringFile(
        library("keep.xml", "<string name=\"Hi\">Kept</string>"), "Keep"));
    // Registering succeeds although the file does not exist; the failure shows only when the
    // library is switched to.
    ASSERT_TRUE(mManager->addStringFile(mBox.root() + "/strings/missing.xml", "Missing"));
    ASSERT_TRUE(mManager->setStringLibrary("Keep", StringParser::getStringsFromXML));

    EXPECT_FALSE(mManager->setStringLibrary("Unregistered", StringParser::getStringsFromXML));
    EXPECT_TRUE(mBox.logged(2, "Request for unavailable string library [Unregistered]."));
    // Reloading the library already in use with a loader that yields nothing must not wipe the
    // texts it has.
    EXPECT_FALSE(mManager->setStringLibrary("Keep", noStrings));
    EXPECT_TRUE(mBox.logged(2, "Failed to load requested string library [Keep]"));
    EXPECT_FALSE(mManager->setStringLibrary("Missing", StringParser::getStringsFromXML));
    EXPECT_FALSE(mManager->setStringLibrary("Keep", nullptr));
    EXPECT_FALSE(mManager->addStringFile("", "Keep"));

    EXPECT_EQ("KEEP", mManager->currentLibrary());
    EXPECT_EQ("Kept", mManager->requestString("Hi"));
}

// The map's value is a key in the current library: "OLD_KEY" leads to "New.Key", which leads to
// "New text". While a map is loaded it stands in front of each lookup, so the library's own keys
// find nothing until it is unloaded.
TEST_F(Strings, AlternateKeysRouteEveryRequest)
{
    ASSERT_TRUE(mManager->addStringFile(
        library("alt.xml", "<string name=\"New.Key\">New text</string>"
                           "<string name=\"Other\">Other text</string>"),
        "Alt"));
    ASSERT_TRUE(mManager->setStringLibrary("Alt", StringParser::getStringsFromXML));
    ASSERT_TRUE(mManager->loadAlternateKeys(file("map.txt", "OLD_KEY::New.Key\n"),
                                            StringParser::getStringsFromTxt));

    EXPECT_EQ("New text", mManager->requestString("OLD_KEY"));
    EXPECT_TRUE(mManager->hasString("OLD_KEY"));
    // A key the map does not list is not looked up by its own name.
    EXPECT_EQ(StringManager::NO_STRING, mManager->requestString("New.Key"));
    EXPECT_FALSE(mManager->hasString("Other"));
    EXPECT_EQ("New.Key", mManager->getBridgeKey("OLD_KEY"));
    // An unlisted key gives an empty bridge key, not the NO_STRING text that a request gives.
    EXPECT_EQ("", mManager->getBridgeKey("Other"));

    EXPECT_TRUE(mManager->unloadAlternateKeys());
    EXPECT_EQ("Other text", mManager->requestString("Other"));
    EXPECT_FALSE(mManager->unloadAlternateKeys());
    EXPECT_TRUE(mBox.logged(2, "Tried to unload alternate string keys but non are being used."));

    // A map that yields nothing leaves requests unrouted.
    EXPECT_FALSE(mManager->loadAlternateKeys(file("empty.txt", "# nothing\n"),
                                             StringParser::getStringsFromTxt));
    EXPECT_EQ("Other text", mManager->requestString("Other"));
}

// Characters above U+FFFF become two units even where wchar_t could hold them in one. For U+1F600,
// subtracting 0x10000 leaves 0xF600; its upper ten bits, 0x3D, give 0xD83D and its lower ten,
// 0x200, give 0xDE00. In "broken", C3 announces a second byte that "(" cannot be.
TEST_F(Strings, WideTextIsUtf16)
{
    ASSERT_TRUE(mManager->addStringFile(
        library("wide.xml", "<string name=\"accent\">\xC3\xA9</string>"
                            "<string name=\"smile\">a\xF0\x9F\x98\x80</string>"
                            "<string name=\"broken\">\xC3(</string>"),
        "Wide"));
    ASSERT_TRUE(mManager->setStringLibrary("Wide", StringParser::getStringsFromXML));

    EXPECT_EQ(std::wstring(1, wchar_t(0x00E9)), mManager->requestWString("accent"));
    EXPECT_EQ((std::wstring{L'a', wchar_t(0xD83D), wchar_t(0xDE00)}), mManager->requestWString("smile"));
    EXPECT_EQ(L"NO_STRING", mManager->requestWString("unknown"));
    // A malformed text in a string file is reported, not thrown at the screen.
    EXPECT_EQ(L"NO_STRING", mManager->requestWString("broken"));
}

TEST(StringManagerConstants, AlphabetsAndCase)
{
    StringManager* manager = StringManager::getSingleton();
    EXPECT_STREQ("ABCDEFGHIJKLMNOPQRSTUVWXYZ", manager->getAlphabet(true));
    EXPECT_STREQ("abcdefghijklmnopqrstuvwxyz", manager->getAlphabet(false));
    EXPECT_STREQ("0123456789", manager->getNumbers());
    // The upper-casing works in place and also returns the result, so both are checked. Only ASCII
    // letters change: the two bytes of the accented letter must stay, or the text would no longer
    // be valid UTF-8.
    std::string s = "Common.\xC3\xA9x";
    EXPECT_EQ("COMMON.\xC3\xA9X", StringManager::toUpper(s));
    EXPECT_EQ("COMMON.\xC3\xA9X", s);
}

} // namespace
