// The command-frame codec: scanning tags into commands, cutting a stream at
// the end of each frame, and writing commands back.

#include <gtest/gtest.h>

#include <string>

#include "Command.h"
#include "Parser.h"
#include "XMLTagParser.h"

namespace {

using pavo_rui::Command;
using pavo_rui::Parser;
using pavo_rui::XMLTagParser;

// "Name k=v;k=v;" or "none".
std::string describe(const Command* command)
{
    // Only a null pointer gives "none". A command without attributes still gives its name and one
    // blank, so the two outcomes stay apart in the expectations below.
    if (!command)
        return "none";
    std::string text = command->getName();
    text += ' ';
    for (size_t i = 0; i < command->getAttributeCount(); ++i) {
        const Command::Attribute* attribute = command->getAttributeAt(i);
        text += attribute->first + "=" + attribute->second + ";";
    }
    return text;
}

TEST(CommandFrame, ScannerCutsAtTheEndOfTheTag)
{
    // One row serves two readers: the scanner itself, and the parser call that wraps it and
    // reports its progress through a length argument.
    struct Case {
        const char* text;
        int consumed;           // 0: incomplete
        const char* command;
    };
    const Case cases[] = {
        // The bytes after the tag stay for the next frame.
        {"<Hello commandToken=\"1\" version=\"1.0\" /><Next a=\"1\" />", 40, "Hello commandToken=1;version=1.0;"},
        {"<A x=\"a b\" />", 13, "A x=a b;"},
        // A quoted "/>" still ends the tag there; the unfinished value is lost.
        {"<A y=\"1\" x=\"a/>b\" />", 15, "A y=1;"},
        {"<A x=5/>", 8, "A x=5;"},
        {"<A x=5 y=6 />", 13, "A x=5;y=6;"},
        // A name ended by "/>" without a blank: consumed, but no command.
        {"<Hello/>", 8, "none"},
        // Leading garbage counts as consumed.
        {"xx\r\n> /><A b=\"1\" />", 19, "A b=1;"},
        {"<A\tb=\"1\"\t/>", 11, "A b=1;"},
        // '<' is dropped everywhere inside a tag; '=', '/' and a lone '>' are kept.
        {"<A x=\"a<b\" y=\"=\" />", 19, "A x=ab;y==;"},
        {"<A x=\"a=b/c>d\" />", 17, "A x=a=b/c>d;"},
        // A blank inside a key is dropped; a key without a value is lost.
        {"<A k ey=\"1\" lone />", 19, "A key=1;"},
        {"<A x=\"1\" x=\"2\" />", 17, "A x=2;"},
        {"<A line\r\n=\"1\" />", 16, "A line\r\n=1;"},
        {"<A x=\"1\" /", 0, "none"},
        {"<A x=\"1\" ", 0, "none"},
        {"", 0, "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text(c.text);
        // A new scanner for each row, so that a tag left unfinished by one row cannot leak into
        // the next.
        XMLTagParser scanner;
        EXPECT_EQ(c.consumed, scanner.parse(text.data(), static_cast<int>(text.size())));
        EXPECT_EQ(c.command, describe(scanner.takeCommand()));

        // Passed by reference: it goes in as the bytes at hand and comes back as the bytes used.
        // In the first row it comes back as 40, which leaves the second tag in place.
        int length = static_cast<int>(text.size());
        Tolvane::SmartPtr<Command> parsed = Parser::parseCommandFrame(text.data(), length);
        EXPECT_EQ(c.command, describe(parsed));
        // Without a command the length must stay as passed in, even where the scanner reports 0:
        // the row cut off after the slash hands in 10 bytes and must still read 10.
        EXPECT_EQ(parsed ? c.consumed : static_cast<int>(text.size()), length);
    }
}

TEST(CommandFrame, SplitAtAnyByteGivesTheSameCommandOnce)
{
    const std::string frame = "junk<CDIKeyEvent commandToken=\"12\" keyCode=\"0x41\" text=\"a b/c\" down=1 />";
    // Each pass starts again at byte 0 with a longer prefix, up to one byte short of the full
    // frame. An incomplete frame must leave the length alone, since a changed value would report
    // bytes as used although no command came of them.
    for (size_t cut = 0; cut < frame.size(); ++cut) {
        SCOPED_TRACE(cut);
        int length = static_cast<int>(cut);
        EXPECT_EQ(nullptr, Parser::parseCommandFrame(frame.data(), length));
        EXPECT_EQ(static_cast<int>(cut), length);
    }
    // The full length counts the four bytes of "junk" too, because bytes ahead of the tag are
    // consumed along with it.
    int length = static_cast<int>(frame.size());
    Tolvane::SmartPtr<Command> command = Parser::parseCommandFrame(frame.data(), length);
    EXPECT_EQ("CDIKeyEvent commandToken=12;keyCode=0x41;text=a b/c;down=1;", describe(command));
    EXPECT_EQ(static_cast<int>(frame.size()), length);
}

TEST(CommandFrame, OverlongNameKeyOrValueIsRefused)
{
    // Exactly the longest token allowed. The rows below put it to use as it is once, then go one
    // byte over in a quoted value, a bare value, a key and a name.
    const std::string limit(XMLTagParser::kMaxTokenBytes, 'v');
    struct Case { std::string text; bool accepted; };
    const Case cases[] = {
        {"<A x=\"" + limit + "\" />", true},
        {"<A x=\"" + limit + "v\" />", false},
        {"<A x=" + limit + "v />", false},
        {"<A " + limit + "k=\"1\" />", false},
        {"<" + limit + "N />", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.size());
        XMLTagParser scanner;
        const int consumed = scanner.parse(c.text.data(), static_cast<int>(c.text.size()));
        // Refusal is -1, distinct from the 0 that asks for more bytes. The parser call below
        // returns null for both, so its pointer alone does not tell them apart.
        EXPECT_EQ(c.accepted ? static_cast<int>(c.text.size()) : -1, consumed);
        int length = static_cast<int>(c.text.size());
        EXPECT_EQ(c.accepted, Parser::parseCommandFrame(c.text.data(), length) != nullptr);
    }
    // Refused as soon as the limit passes, without the rest of the tag.
    const std::string open = "<A x=\"" + limit + "vv";
    // The value has no closing quote yet, so a scanner that checked the limit only at the end of a
    // token would answer 0 here and go on collecting bytes.
    XMLTagParser scanner;
    EXPECT_EQ(-1, scanner.parse(open.data(), static_cast<int>(open.size())));
}

TEST(CommandFrame, WritesAttributesInOrderAndReadsBack)
{
    Command response("Response");
    response.setAttribute("errCode", "ERR_SUCCESS");
    response.setAttribute("commandToken", "7");
    const std::string text = Parser::createCommandFrame(&response);
    EXPECT_EQ("<Response errCode=\"ERR_SUCCESS\" commandToken=\"7\" />", text);

    // Blanks, a slash, an equals sign and an ampersand go out as they are, with no escaping, and
    // must come back unchanged.
    Command odd("Odd");
    odd.setAttribute("empty", "");
    odd.setAttribute("blank", " a/b = c&d ");
    odd.setAttribute("empty", "now set");   // replaced where it stands
    const std::string oddText = Parser::createCommandFrame(&odd);
    EXPECT_EQ("<Odd empty=\"now set\" blank=\" a/b = c&d \" />", oddText);
    int length = static_cast<int>(oddText.size());
    // The parsed command is a temporary that lives until the end of this full expression, long
    // enough for describe() to use the plain pointer.
    EXPECT_EQ(describe(&odd), describe(Parser::parseCommandFrame(oddText.data(), length)));

    EXPECT_EQ("<Bare />", Parser::createCommandFrame(Tolvane::SmartPtr<Command>(new Command("Bare"))));
    EXPECT_EQ("", Parser::createCommandFrame(nullptr));
}

TEST(CommandFrame, ValueThatWouldChangeTheFrameIsNotWritten)
{
    // Each value holds a quote or an angle bracket. One such value refuses the entire frame: the
    // valid commandToken set beside it is not written either, and the result is the same empty
    // string a null command gives.
    const char* values[] = {"say \"hi\"", "a<b", "a>b", "x/>", ">"};
    for (const char* value : values) {
        SCOPED_TRACE(value);
        Command command("Text");
        command.setAttribute("commandToken", "3");
        command.setAttribute("text", value);
        EXPECT_EQ("", Parser::createCommandFrame(&command));
    }
}

TEST(CommandFrame, TokenReadsLeadingDigits)
{
    // A null value means the attribute is never set. That, an empty value and one without leading
    // digits all read as -1. The last row needs a result wider than 32 bits: cut to a signed
    // 32-bit number, 4294967295 would become -1 and look like no token.
    struct Case { const char* value; long long token; };
    const Case cases[] = {
        {nullptr, -1},
        {"", -1},
        {"12", 12},
        {" 7", 7},
        {"7x", 7},
        {"abc", -1},
        {"4294967295", 4294967295LL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(absent)");
        Command command("Hello");
        if (c.value)
            command.setAttribute("commandToken", c.value);
        EXPECT_EQ(c.token, command.getToken());
    }
}

TEST(CommandFrame, AttributeLookupIsExact)
{
    Command command("A");
    command.setAttribute("Key", "1");
    EXPECT_EQ("1", command.getAttribute("Key"));
    // A missing attribute reads as an empty string, so this call cannot tell it from one set to
    // "". An index equal to the count gives null instead.
    EXPECT_EQ("", command.getAttribute("key"));
    EXPECT_EQ(nullptr, command.getAttributeAt(1));
}

} // namespace
