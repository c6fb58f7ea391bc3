// Reading XML from other hosts: the nesting limit holds however the text
// tries to hide its depth from the scan that checks it.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include <tinyxml.h>

#include "ControlPointLimits.h"
#include "XmlText.h"
#include "pavocommon/BoundedXml.h"

using namespace pavo_upnp;

namespace {

std::string repeat(const std::string& unit, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += unit;
    return text;
}

// How deep the XML reader itself nests the text, counted in the tree it
// builds (a failed parse keeps what it had read). Only for shallow texts.
int readerDepth(const std::string& text)
{
    // The reader can step over several bytes at once, for instance after a UTF-8 lead byte, so a
    // sequence cut off at the end of the text could carry it past the terminator. The extra zero
    // bytes give it an end to land on.
    std::string padded(text.c_str());
    padded.append(8, '\0');
    TiXmlDocument document;
    document.Parse(padded.c_str());
    int deepest = 0;
    struct Walk {
        // `depth` is the level of `node` itself: 0 for the document, 1 for the root element. Each
        // level of elements is one more call, which is why deep texts must not come here.
        static void down(const TiXmlNode* node, int depth, int& deepest)
        {
            for (const TiXmlElement* child = node->FirstChildElement(); child;
                 child = child->NextSiblingElement()) {
                deepest = std::max(deepest, depth + 1);
                down(child, depth + 1, deepest);
            }
        }
    };
    Walk::down(&document, 0, deepest);
    return deepest;
}

TEST(ReceivedXml, NestingHiddenFromAPlainScanIsRefused)
{
    const std::string utf8 = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
    struct Case {
        const char* name;
        std::string head;
        std::string unit;   // repeated 100 times
    };
    // The head sets a trap once and the unit then nests, or the unit hides its own end tag. In the
    // end tag case the reader takes everything up to the semicolon as an entity, so no element
    // closes and 100 units nest 100 deep, while a scan that believed the end tags would stay at 1.
    // The lead byte C3 takes one byte after it, the '<', and E0 takes two, the 'z' and the '<'.
    const Case cases[] = {
        {"plain", "", "<a>"},
        {"instruction ends at its first '>'", "<?pi >", "<a>"},
        {"declaration without '?>'", "<?xml version='1.0' >", "<a>"},
        {"'<' before no name skips to '>'", "<1 \">", "<a>"},
        {"entity swallows a quote", "<r a=\"&#x\"x41;\">", "<a>"},
        {"decimal entity swallows a quote", "<r a=\"&#\"#65;\">", "<a>"},
        {"entity swallows a comment opener", "<r>&#x<!--x41;", "<a>"},
        {"entity swallows a CDATA opener", "<r>&#<![CDATA[#65;", "<a>"},
        {"entity swallows end tags", "", "<a>&#x</x41;"},
        {"UTF-8 lead swallows end tags", utf8, "<a>\xC3</a>"},
        {"UTF-8 lead swallows a quote", utf8 + "<r a=\"\xC3\" b=\">", "<a>"},
        {"UTF-8 from a byte order mark", "\xEF\xBB\xBF<r>", "<a>\xE0z</a>"},
        {"UTF-8 lead in the declaration's value", "\xEF\xBB\xBF<?xml version=\"\xC3\" standalone=\">", "<a>"},
        {"declaration named by entities", "<?xml encoding=\"&#85;TF-8\"?>", "<a>\xC3</a>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = c.head + repeat(c.unit, 100);
        // Without this, a text that the reader gives up on early would be refused below for
        // another reason and prove nothing about nesting.
        ASSERT_GE(readerDepth(text), 100);   // the reader really nests it
        TiXmlDocument document;
        // A refusal must show in all three ways: the result, the document's error and the absence
        // of a root. A caller that looks at any one of them then notices it.
        EXPECT_FALSE(parseReceivedXml(document, text, "test document"));
        EXPECT_TRUE(document.Error());
        EXPECT_EQ(nullptr, document.RootElement());
    }
}

TEST(ReceivedXml, ShallowDocumentsAreRead)
{
    const int limit = kRemoteXmlMaxDepth;
    struct Case {
        const char* name;
        std::string text;
        bool read;
    };
    // Empty elements inside the deepest level are allowed, since the scan does not count them. The
    // 200 tags in comments, CDATA and attribute values are text; counted as elements they would be
    // past the limit. In the Latin-1 case the byte E9 would be a three-byte lead in UTF-8 and
    // swallow the start of the end tag, so the scan has to heed the declared encoding or it would
    // count 200 levels.
    const Case cases[] = {
        {"at the limit", repeat("<a>", limit) + repeat("</a>", limit), true},
        {"one past the limit", repeat("<a>", limit + 1) + repeat("</a>", limit + 1), false},
        {"empty elements at the limit", repeat("<a>", limit) + "<b/><b x='1'/>" + repeat("</a>", limit), true},
        {"many siblings", "<r>" + repeat("<a x=\"1\">t</a><b/>", 5000) + "</r>", true},
        {"tags in a comment", "<r><!--" + repeat("<a>", 200) + "--></r>", true},
        {"tags in CDATA", "<r><![CDATA[" + repeat("<a>", 200) + "]]></r>", true},
        {"tags in attribute values", "<r v=\"" + repeat("<a>", 200) + "\" w='" + repeat("<a>", 200) + "'/>", true},
        {"entities and UTF-8 text", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r>" +
                                        repeat("<a>caf\xC3\xA9 &amp; &#233; &#xE9;</a>", 200) + "</r>", true},
        {"Latin-1 text before end tags", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>" +
                                             repeat("<a>caf\xE9</a>", 200) + "</r>", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiXmlDocument document;
        EXPECT_EQ(c.read, parseReceivedXml(document, c.text, "test document"));
        EXPECT_EQ(c.read, !document.Error());
    }
}

// Random texts of markup pieces, the hiding tricks among them: whatever the
// reader nests, the scan counts at least as deep.
TEST(ReceivedXml, TheScanNeverCountsLessThanTheReaderNests)
{
    // Many pieces are only parts of a construct, so that joining them at random yields unclosed
    // quotes, broken entities and declarations put together from several pieces.
    const char* const pieces[] = {
        "<a>", "<b x=\"", "<c y='", "\"", "'", ">", "/>", "</a>", "</b>", "</c>", "<!--", "-->",
        "<![CDATA[", "]]>", "<?xml version=\"1.0\"?>", "<?xml encoding='utf-8'?>", "<?xml encoding='latin1'?>",
        "<?p", "?>", "<!", "<1", "<_", "<\x7F", "&#x", "&#", "x41;", "65;", ";", "&amp;", "\xC3", "\xE0",
        "\xF0", "\xEF\xBB\xBF", " ", "=", "t", "<a x=", "&#x41;", "<?xml ", " version=", " encoding=",
        "standalone=", "\"utf-8\"", "'latin1'",
    };
    const int pieceCount = sizeof(pieces) / sizeof(pieces[0]);
    std::mt19937 random(20261213);   // fixed: a failure is repeatable
    // Both ends of the range can be drawn, hence the count less one.
    std::uniform_int_distribution<int> pick(0, pieceCount - 1);
    std::uniform_int_distribution<int> length(1, 40);
    for (int round = 0; round < 50000; ++round) {
        std::string text;
        // The length is drawn once, when the loop starts: 1 to 40 pieces a text.
        for (int n = length(random); n > 0; --n)
            text += pieces[pick(random)];
        const int depth = readerDepth(text);
        // The scan leaves empty elements out of its count.
        if (depth >= 2) {
            // The deepest element may be an empty one that the scan skips, so the scan may count
            // one less than the reader. Two open elements with an empty one inside give a depth of
            // 3 and a count of 2, which must not pass a limit of 1. Depths below 2 are left out
            // because the limit would be negative.
            ASSERT_FALSE(pavo_common::xmlNestingWithin(text.c_str(), depth - 2)) << text;
        }
    }
}

} // namespace
