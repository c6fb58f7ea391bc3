/*
 * Tests the XML reader, which opens a text or a file as an XML_Doc and walks it with a cursor. The
 * move functions shift the cursor and its depth, and the getters search below the cursor without
 * moving it. A failed call is expected to leave the cursor or the output value as it was, and
 * several tests go on from there to prove it. Doc and str keep the tests short by closing the
 * document and by folding status and text into one string.
 */
#include "SelftestBox.h"

#include "library/xml.h"

#include <string>

using namespace selftest_test;

namespace {

// Opens a text in memory and closes it at the end of the scope.
class Doc
{
public:
    // When the open fails mDoc stays null, and XML_Close answers null with a status, so the
    // destructor needs no check.
    explicit Doc(const char* text) { mStatus = XML_OpenData(text, &mDoc); }
    ~Doc() { XML_Close(mDoc); }
    u32 status() const { return mStatus; }
    XML_Doc* get() const { return mDoc; }

private:
    XML_Doc* mDoc = nullptr;
    u32 mStatus = 1;
};

std::string str(XML_Doc* doc, const char* name, u32 n = 0)
{
    // The preset text would show a getter that returns 0 without writing. A failure comes back as
    // "status 6", so one comparison covers both status and text.
    char buffer[64] = "unset";
    const u32 status = XML_GetTagDataStr(doc, name, n, buffer, sizeof(buffer));
    return status == 0 ? std::string(buffer) : "status " + std::to_string(status);
}

} // namespace

TEST(XmlReader, ReadsChildrenByNameAndCountsThem)
{
    Doc doc("<a><b>1</b><c><b>x</b></c><b>2</b></a>");
    ASSERT_EQ(0u, doc.status());
    u32 value = 0;
    // Occurrences count from 0 in document order: 1, x and 2 are numbers 0, 1 and 2, so number 3
    // is missing and gives 6.
    EXPECT_EQ(0u, XML_GetTagDataInt(doc.get(), "b", 2, &value));   // occurrences at any depth count
    EXPECT_EQ(2u, value);
    u32 count = 0;
    EXPECT_EQ(0u, XML_GetTagCount(doc.get(), "b", &count));
    EXPECT_EQ(3u, count);
    EXPECT_EQ(6u, XML_GetTagDataInt(doc.get(), "b", 3, &value));
    EXPECT_EQ(6u, XML_MoveToChild(doc.get(), "d", 0));
    // The failed move to d just above must leave the cursor on the top element, or b number 1
    // would not be found.
    EXPECT_EQ("x", str(doc.get(), "b", 1));

    // The getters leave the cursor where it was.
    ASSERT_EQ(0u, XML_MoveToChild(doc.get(), "c", 0));
    // With the cursor on c only the nested b is in reach, so it is now number 0 and the count
    // drops from 3 to 1.
    EXPECT_EQ("x", str(doc.get(), "b"));
    EXPECT_EQ(0u, XML_GetTagCount(doc.get(), "b", &count));
    EXPECT_EQ(1u, count);
    EXPECT_EQ(1u, doc.get()->depth);
    EXPECT_EQ(6u, XML_MoveToChild(doc.get(), "b", 1));   // the later b is outside c
}

TEST(XmlReader, MovesBetweenElements)
{
    Doc doc("<a><b>1</b><c>2</c></a>");
    ASSERT_EQ(0u, doc.status());
    XML_Doc* d = doc.get();
    // The cursor starts on the top element, which has no parent.
    EXPECT_EQ(5u, XML_MoveToParent(d));

    char tag[XML_TAG_TEXT_SIZE];
    ASSERT_EQ(0u, XML_MoveToFirstChild(d, tag));
    EXPECT_STREQ("<b>", tag);
    // An element without children: its first "child" is its closing tag.
    ASSERT_EQ(0u, XML_MoveToFirstChild(d, tag));
    EXPECT_STREQ("</b>", tag);
    // Stepping onto the closing tag counted as a level, so one move up leads back to b, and the
    // next sibling is c.
    EXPECT_EQ(0u, XML_MoveToParent(d));
    ASSERT_EQ(0u, XML_MoveToNextSibling(d, tag));
    EXPECT_STREQ("<c>", tag);
    EXPECT_EQ(1u, XML_MoveToNextSibling(d, tag));
    EXPECT_EQ(0u, XML_MoveToParent(d));
    EXPECT_EQ(5u, XML_MoveToParent(d));

    ASSERT_EQ(0u, XML_MoveToTag(d, "c", 0));
    EXPECT_EQ(1u, d->depth);
    // The search starts at c, which holds no b. A missing child gives 6, while XML_MoveToTag gives
    // 1 for a tag it can't find.
    EXPECT_EQ("status 6", str(d, "b"));
    EXPECT_EQ(1u, XML_MoveToTag(d, "c", 1));
    EXPECT_EQ(1u, XML_MoveToTag(d, "", 0));
}

TEST(XmlReader, SiblingsContinueAfterTheParentEnds)
{
    Doc doc("<m><p><e>1</e></p><p><e>2</e></p></m>");
    ASSERT_EQ(0u, doc.status());
    XML_Doc* d = doc.get();
    ASSERT_EQ(0u, XML_MoveToChild(d, "p", 0));
    ASSERT_EQ(0u, XML_MoveToChild(d, "e", 0));
    char tag[XML_TAG_TEXT_SIZE];
    // e is the only element in the first p, so the search runs on past the closing p to the next
    // opening tag. The depth stays 2 although this p is a direct child of m, so depth can't be
    // taken as the true nesting after such a move.
    ASSERT_EQ(0u, XML_MoveToNextSibling(d, tag));
    EXPECT_STREQ("<p>", tag);
    EXPECT_EQ(2u, d->depth);
    EXPECT_EQ("2", str(d, "e"));
    EXPECT_EQ(1u, XML_MoveToNextSibling(d, tag));   // nothing opens after the second p
}

TEST(XmlReader, QuotedContentKeepsMarkupCharacters)
{
    // Inside single quotes < and > are plain text; without quotes "x > y" makes the document
    // malformed. The string getter removes the quotes, but the number getter still sees them and
    // fails with 5.
    Doc doc("<a><b>'1 < 2'</b><c>'x > y'</c><n>'12'</n></a>");
    ASSERT_EQ(0u, doc.status());
    EXPECT_EQ("1 < 2", str(doc.get(), "b"));
    EXPECT_EQ("x > y", str(doc.get(), "c"));
    u32 value = 7;
    EXPECT_EQ(5u, XML_GetTagDataInt(doc.get(), "n", 0, &value));   // numbers are not unquoted
    EXPECT_EQ(7u, value);
}

TEST(XmlReader, TypedValues)
{
    Doc doc("<a><h>0x1F</h><d>12</d><t>ab</t><y>yes</y><f>false</f><o>true</o><l>Spanish</l></a>");
    ASSERT_EQ(0u, doc.status());
    struct Case { const char* name; u32 status; u32 value; };
    // Status 5 means that the text is no number and 6 that the tag is missing. In both cases the
    // value keeps its 99.
    const Case ints[] = {{"h", 0, 31}, {"d", 0, 12}, {"t", 5, 99}, {"q", 6, 99}};
    for (const Case& c : ints) {
        SCOPED_TRACE(c.name);
        u32 value = 99;
        EXPECT_EQ(c.status, XML_GetTagDataInt(doc.get(), c.name, 0, &value));
        EXPECT_EQ(c.value, value);
    }
    // "yes" is not accepted as a flag, and the 9 stays in place.
    const Case flags[] = {{"y", 1, 9}, {"f", 0, 0}, {"o", 0, 1}};
    for (const Case& c : flags) {
        SCOPED_TRACE(c.name);
        u8 flag = 9;
        EXPECT_EQ(c.status, XML_GetTagDataBool(doc.get(), c.name, &flag));
        EXPECT_EQ(c.value, flag);
    }
    // The entry with a null name ends the table. The element's text is looked up by name and the
    // number beside it is returned.
    static const XML_TypeEntry kLanguages[] = {{"English", 0}, {"Spanish", 1}, {nullptr, 0}};
    u8 language = 9;
    EXPECT_EQ(0u, XML_GetTagDataType(doc.get(), "l", kLanguages, &language));
    EXPECT_EQ(1u, language);

    char small[3];
    // Two characters and the terminator fit, and the cut still returns 0, so a caller is not told
    // about it.
    EXPECT_EQ(0u, XML_GetTagDataStr(doc.get(), "l", 0, small, sizeof(small)));
    EXPECT_STREQ("Sp", small);
}

TEST(XmlReader, MalformedDocumentsAreRefused)
{
    // Eleven nested elements, one more than the ten that DepthLimitLeavesTheCursorUsable opens.
    const std::string deep = "<a><a><a><a><a><a><a><a><a><a><a>x</a></a></a></a></a></a></a></a></a></a></a>";
    const std::string longName = "<" + std::string(129, 'n') + ">x</" + std::string(129, 'n') + ">";
    const char* cases[] = {
        "",
        "text<a></a>",
        "<a></b>",
        "</a>",
        "<a>x > y</a>",
        "<a><b>1</b>",          // never closed
        "<a><>x</></a>",
        "<a><b</a>",
        "<a><b>",
        deep.c_str(),
        longName.c_str(),
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        // doc starts as null for each text, so the check after the call shows that a refused open
        // hands out nothing to close.
        XML_Doc* doc = nullptr;
        EXPECT_EQ(1u, XML_OpenData(text, &doc));
        EXPECT_EQ(nullptr, doc);
    }
    XML_Doc* doc = nullptr;
    EXPECT_EQ(1u, XML_OpenData(nullptr, &doc));
    EXPECT_EQ(1u, XML_OpenData("<a></a>", nullptr));
    EXPECT_EQ(1u, XML_Close(nullptr));
    EXPECT_EQ(1u, XML_MoveToTop(nullptr));
    EXPECT_EQ(1u, XML_MoveToFirstChild(nullptr, nullptr));
    EXPECT_EQ(1u, XML_GetTagDataStr(nullptr, "a", 0, nullptr, 0));
}

TEST(XmlReader, DepthLimitLeavesTheCursorUsable)
{
    Doc doc("<a><a><a><a><a><a><a><a><a><a>x</a></a></a></a></a></a></a></a></a></a>");
    ASSERT_EQ(0u, doc.status());
    XML_Doc* d = doc.get();
    // The top element is depth 0, so nine steps reach the innermost of the ten at depth 9.
    for (int i = 0; i < 9; ++i)
        ASSERT_EQ(0u, XML_MoveToFirstChild(d, nullptr));
    // The innermost element's closing tag would count as its first child, at depth 10, so the
    // limit refuses the step. The cursor stays at 9 and can still go up to 8 and back down.
    EXPECT_EQ(1u, XML_MoveToFirstChild(d, nullptr));
    EXPECT_EQ(1u, XML_MoveToChild(d, "a", 0));
    EXPECT_EQ(9u, d->depth);
    EXPECT_EQ(0u, XML_MoveToParent(d));
    EXPECT_EQ(0u, XML_MoveToFirstChild(d, nullptr));
}

TEST(XmlReader, OpensFilesAndDropsComments)
{
    // Without its comments the file has two b elements, 1 and 2. The commented 9 and 8 must not
    // count, and the empty comment between them must end where it should.
    writeBoxFile("/opt/menus/main.xml",
                 "<!-- <a><b>9</b></a> --><a><!-- <b>8</b> --><b>1</b>\n<!---->\n<b>2</b></a>\n");
    // The bad files are a comment that never ends, an end mark before any comment has begun, and a
    // file that exceeds XML_SIZE_MAX by its tags.
    writeBoxFile("/opt/menus/open.xml", "<a><!-- <b>8</b></a>\n");
    writeBoxFile("/opt/menus/stray.xml", "<a>--><!-- x --></a>\n");
    writeBoxFile("/opt/menus/big.xml", "<a>" + std::string(XML_SIZE_MAX, 'x') + "</a>");
    writeBoxFile("/opt/menus/empty.xml", "");

    // The folder may be given with or without its closing slash.
    for (const char* dir : {"/opt/menus", "/opt/menus/"}) {
        SCOPED_TRACE(dir);
        XML_Doc* doc = nullptr;
        ASSERT_EQ(0u, XML_Open(dir, "main.xml", &doc));
        u32 count = 0;
        EXPECT_EQ(0u, XML_GetTagCount(doc, "b", &count));
        EXPECT_EQ(2u, count);
        EXPECT_EQ("1", str(doc, "b"));
        EXPECT_EQ(0u, XML_Close(doc));
    }
    XML_Doc* doc = nullptr;
    // With no folder, the name is taken as the whole path.
    ASSERT_EQ(0u, XML_Open(nullptr, "/opt/menus/main.xml", &doc));
    XML_Close(doc);
    // XML_Close gets the pointer by value and can't clear it, so it is reset here; otherwise the
    // null checks below would see the old document.
    doc = nullptr;
    for (const char* bad : {"open.xml", "stray.xml", "big.xml"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(1u, XML_Open("/opt/menus", bad, &doc));
        EXPECT_EQ(nullptr, doc);
    }
    EXPECT_NE(0u, XML_Open("/opt/menus", "empty.xml", &doc));
    EXPECT_EQ(nullptr, doc);
    // A file that does not exist gives 9, while a name that is too long or null is refused with 1.
    EXPECT_EQ(9u, XML_Open("/opt/menus", "missing.xml", &doc));
    EXPECT_EQ(1u, XML_Open("/opt/menus", std::string(300, 'f').c_str(), &doc));
    EXPECT_EQ(1u, XML_Open("/opt/menus", nullptr, &doc));
}
