/*
 * Exercises a list of name and value pairs in three roles: parsed from delimited text, searched by
 * name with conversion to text or numbers, and saved to a file and read back. A saved file opens
 * with NVP, its own path and the number of pairs, and the pairs follow. The reader compares path
 * and count with what it finds; on a mismatch it deletes the file, logs a warning and returns an
 * empty list. The tests turn lists back into text to compare them whole, and a temporary box
 * provides the folder and collects the log.
 */
#include "pavocommon/NameValuePairs.h"

#include "platform/tests/TempBox.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Uses = and ; whatever delimiters the list was parsed with. Order and duplicates are kept, so two
// lists give the same text only if they hold the same pairs in the same order.
std::string pairs(const NameValuePairs& list)
{
    std::string text;
    for (unsigned int i = 0; i < list.size(); ++i)
        text += list.getName(i) + "=" + list.getValue(i) + ";";
    return text;
}

// A file that cannot be opened reads as empty text, just like an empty file; exists() tells the
// two apart.
std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

TEST(NameValuePairs, ParsesPairsAndDropsMalformedPieces)
{
    struct Case {
        const char* text;
        char pairDelimiter;
        bool trim;
        const char* pairs;     // as name=value; whatever the delimiters
        int warnings;
    };
    // Empty pieces between delimiters are skipped silently. A piece that does not split into
    // exactly one name and one value is dropped with one warning, and its neighbours survive.
    // Trimming strips the blanks around both name and value; without it they belong to the text,
    // as in the name " a ".
    const Case cases[] = {
        {"a=1;b=2;", ';', false, "a=1;b=2;", 0},
        {"a=1;;b=2", ';', false, "a=1;b=2;", 0},
        {"a=;b=2", ';', false, "b=2;", 1},          // no value
        {"a=1=2;b=2", ';', false, "b=2;", 1},       // value holds the delimiter
        {" a = 1 ; b=2", ';', true, "a=1;b=2;", 0},
        {" a = 1 ; b=2", ';', false, " a = 1 ; b=2;", 0},
        {"x=1 quiet y=2", ' ', true, "x=1;y=2;", 1},  // a kernel command line
        {"", ';', false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TempBox box;   // collects the log
        const NameValuePairs list(c.text, c.pairDelimiter, '=', c.trim);
        EXPECT_EQ(c.pairs, pairs(list));
        int warnings = 0;
        // rfind with position 0 matches only at the start of the message. The comparison gives 0
        // or 1, so the sum counts the matching warnings.
        for (const TempBox::Line& line : box.log)
            warnings += line.level == 2 && line.message.rfind("Invalid StrToken parsed:", 0) == 0;
        EXPECT_EQ(c.warnings, warnings);
    }
}

TEST(NameValuePairs, LooksUpTheFirstPairOfAName)
{
    const NameValuePairs list("a=1;b=x;a=2;n=12abc;neg=-1;big=4294967296;w= 7", ';', '=', false);
    // Starts at 99 to show that a failed search still sets the index to 0. Since 0 is also a valid
    // position, only the return value tells whether the name was found.
    unsigned int index = 99;
    EXPECT_FALSE(list.findName("zz", index));
    EXPECT_EQ(0u, index);
    EXPECT_TRUE(list.findName("b", index));
    EXPECT_EQ(1u, index);
    EXPECT_TRUE(list.contains("a"));
    EXPECT_FALSE(list.contains("A"));

    std::string text = "untouched";
    EXPECT_TRUE(list.get("a", text));
    EXPECT_EQ("1", text);
    text = "untouched";
    EXPECT_FALSE(list.get("zz", text));
    EXPECT_EQ("untouched", text);

    struct NumberCase {
        const char* name;
        bool ok;
        unsigned int value;
    };
    // Conversion reads from the front and ignores what follows the digits, so 12abc gives 12, and
    // the blank before 7 is skipped. For an unsigned target -1 wraps to 4294967295. The value
    // 4294967296 is 2^32, one more than 32 bits hold, and is refused, not wrapped to 0.
    const NumberCase numbers[] = {
        {"n", true, 12}, {"b", false, 0}, {"zz", false, 0}, {"neg", true, 4294967295u},
        {"big", false, 0}, {"w", true, 7},
    };
    for (const NumberCase& c : numbers) {
        SCOPED_TRACE(c.name);
        unsigned int value = 5;
        EXPECT_EQ(c.ok, list.get(c.name, value));
        // On failure the caller's value stays as it was, so a default set beforehand survives.
        EXPECT_EQ(c.ok ? c.value : 5u, value);
    }
    int signedValue = 5;
    EXPECT_TRUE(list.get("neg", signedValue));
    EXPECT_EQ(-1, signedValue);
    EXPECT_FALSE(list.get("big", signedValue));
    EXPECT_EQ(-1, signedValue);
}

TEST(NameValuePairs, GetU32ReadsLikePercentIAndThrowsText)
{
    const NameValuePairs list("oct=010;hex=0x10;neg=-1;dec=42tail;word=abc;top=0xffffffff", ';',
                              '=', false);
    // The prefix chooses the base: 010 is octal and gives 8, 0x10 is hexadecimal and gives 16. As
    // with get, text after the digits is ignored and -1 wraps.
    EXPECT_EQ(8u, list.getU32("oct"));
    EXPECT_EQ(16u, list.getU32("hex"));
    EXPECT_EQ(4294967295u, list.getU32("neg"));
    EXPECT_EQ(42u, list.getU32("dec"));
    EXPECT_EQ(4294967295u, list.getU32("top"));
    EXPECT_EQ("abc", list.getStr("word"));

    // Runs the call and returns the text it threw. The thrown object is a bare C string and not a
    // std::exception, so a handler for the latter would miss it; any other type escapes from here
    // and fails the test.
    auto thrown = [&](auto call) -> std::string {
        try {
            call();
        } catch (const char* text) {
            return text;
        }
        return "nothing";
    };
    EXPECT_EQ("Name not found in NameValuePairs", thrown([&] { list.getStr("zz"); }));
    EXPECT_EQ("Name not found in NameValuePairs", thrown([&] { list.getU32("zz"); }));
    EXPECT_EQ("cannot convert string to uint32_t in NameValuePairs::getU32",
              thrown([&] { list.getU32("word"); }));
}

class NvpFile : public ::testing::Test
{
protected:
    // The full path also becomes part of the file's header, so the expected texts are built from
    // it.
    std::string path(const char* name) const { return mBox.root() + "/" + name; }

    TempBox mBox;
};

TEST_F(NvpFile, WritesTheHeaderAndReadsBack)
{
    const std::string file = path("state");
    NameValuePairs("a=1;b=2", ';', '=', false).dumpToFile(file.c_str(), ';', '=');
    EXPECT_EQ("NVP" + file + "=2;a=1;b=2;", readText(file));
    EXPECT_EQ("a=1;b=2;", pairs(NameValuePairs::readFromFile(file.c_str(), ';', '=')));

    // Rewriting with fewer pairs leaves no tail of the longer file.
    NameValuePairs("c=3", ';', '=', false).dumpToFile(file.c_str(), ';', '=');
    EXPECT_EQ("NVP" + file + "=1;c=3;", readText(file));

    // An empty list is a valid file that stays.
    NameValuePairs("", ';', '=', false).dumpToFile(file.c_str(), ';', '=');
    EXPECT_EQ("NVP" + file + "=0;", readText(file));
    EXPECT_EQ(0u, NameValuePairs::readFromFile(file.c_str(), ';', '=').size());
    EXPECT_TRUE(exists(file));

    // Other delimiters work the same way.
    NameValuePairs("x=1;y=2", ';', '=', false).dumpToFile(file.c_str(), '\n', ':');
    // The chosen delimiters apply to the header as well: a colon separates path and count, a
    // newline ends it.
    EXPECT_EQ("NVP" + file + ":2\nx:1\ny:2\n", readText(file));
    EXPECT_EQ("x=1;y=2;", pairs(NameValuePairs::readFromFile(file.c_str(), '\n', ':')));
}

TEST_F(NvpFile, DamagedFilesAreDeletedAndReadAsEmpty)
{
    const std::string file = path("state");
    const std::string header = "NVP" + file;
    struct Case {
        const char* name;
        std::string text;
    };
    // The file cut off mid-pair claims two pairs, but "b=" has no value and is dropped, which
    // leaves one: damage shows up as a wrong count. The last row holds a matching count but names
    // a bare "state" where the full path is required.
    const Case cases[] = {
        {"count too high", header + "=3;a=1;b=2;"},
        {"count too low", header + "=1;a=1;b=2;"},
        {"cut off mid-pair", header + "=2;a=1;b="},
        {"no header", "a=1;b=2;"},
        {"count not a number", header + "=x;a=1;"},
        {"empty file", ""},
        {"header of another path", "NVPstate=1;a=1;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mBox.log.clear();
        // The box takes paths relative to its root, so the root is cut off the full path. The file
        // is written anew for each row because the read before deleted it.
        mBox.write(file.substr(mBox.root().size()), c.text);
        EXPECT_EQ(0u, NameValuePairs::readFromFile(file.c_str(), ';', '=').size());
        EXPECT_FALSE(exists(file));
        EXPECT_TRUE(mBox.logged(2, "File " + file + " does not have valid header removing file"));
    }
}

TEST_F(NvpFile, ValueHoldingTheFileDelimiterMakesTheFileUnreadable)
{
    const std::string file = path("state");
    // Parsed with other delimiters, the value "x=y" is fine; in the file it
    // splits into three parts and the pair is lost.
    NameValuePairs("a:x=y|b:2", '|', ':', false).dumpToFile(file.c_str(), ';', '=');
    // The header says 2, but reading drops "a=x=y" and leaves 1, so the whole file is refused and
    // the good pair b is lost too.
    EXPECT_EQ("NVP" + file + "=2;a=x=y;b=2;", readText(file));
    EXPECT_EQ(0u, NameValuePairs::readFromFile(file.c_str(), ';', '=').size());
    EXPECT_FALSE(exists(file));
}

TEST_F(NvpFile, PathMustBeSpelledAsWhenWritten)
{
    const std::string file = path("state");
    NameValuePairs("a=1", ';', '=', false).dumpToFile(file.c_str(), ';', '=');
    // Reaches the same file on disk, but the header is compared as text. The mismatch counts as
    // damage, so merely reading through another spelling deletes the file.
    const std::string otherSpelling = mBox.root() + "/./state";
    EXPECT_EQ(0u, NameValuePairs::readFromFile(otherSpelling.c_str(), ';', '=').size());
    EXPECT_FALSE(exists(file));
}

TEST_F(NvpFile, MissingFileIsEmptyAndLogged)
{
    const std::string file = path("absent");
    // The caller gets the same empty list as for a damaged file; the log is what tells the two
    // cases apart.
    EXPECT_EQ(0u, NameValuePairs::readFromFile(file.c_str(), ';', '=').size());
    EXPECT_TRUE(mBox.logged(0, "Could not find file " + file + " for reading"));
}

TEST_F(NvpFile, MissingFolderIsLogged)
{
    const std::string file = path("gone/state");
    // Saving does not create parent folders, and the failure reaches the log, not the caller as an
    // exception.
    NameValuePairs("a=1", ';', '=', false).dumpToFile(file.c_str(), ';', '=');
    EXPECT_FALSE(exists(file));
    EXPECT_TRUE(mBox.logged(0, "Could not open " + file + " for writing"));
}

// A process killed at any point of a save leaves the previous file or the
// new one, never a torn one that the next read would throw away.
TEST_F(NvpFile, SaveKilledMidwayLeavesAWholeFile)
{
    const std::string file = path("state");
    std::string textA, textB;
    // Both lists share their names and differ in each value, so a file mixing the two would match
    // neither expected text.
    for (int i = 0; i < 3000; ++i) {
        textA += "name" + std::to_string(i) + "=a" + std::to_string(i) + ";";
        textB += "name" + std::to_string(i) + "=b" + std::to_string(i) + ";";
    }
    const NameValuePairs listA(textA, ';', '=', false);
    const NameValuePairs listB(textB, ';', '=', false);
    listA.dumpToFile(file.c_str(), ';', '=');
    const std::string expectA = pairs(listA);
    const std::string expectB = pairs(listB);

    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        // The child sends one byte through this pipe after each finished save, which lets the
        // parent count them.
        int saved[2];
        ASSERT_EQ(0, pipe(saved));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(saved[0]);
            logging_set_sink(nullptr, nullptr);
            // Alternates B, A, B and so on, so consecutive saves differ in content. The loop has
            // no end of its own: the child leaves by the kill, or when the pipe can no longer be
            // written.
            for (int i = 0;; ++i) {
                (i % 2 ? listA : listB).dumpToFile(file.c_str(), ';', '=');
                const char done = 1;
                // _exit skips the exit handlers and stream flushing that the child inherited from
                // the test process.
                if (write(saved[1], &done, 1) != 1)
                    _exit(1);
            }
        }
        // The parent has to drop its own copy of the write end; otherwise a child that died early
        // would leave the read below waiting forever instead of returning 0.
        close(saved[1]);
        // Let a few saves finish, then kill the child in the middle of
        // whatever it is doing; vary the point from round to round.
        char done;
        // Waits for 2 finished saves in the first round and 6 in the last.
        for (int i = 0; i < 2 + round; ++i)
            ASSERT_EQ(1, read(saved[0], &done, 1));
        kill(child, SIGKILL);
        int status = 0;
        // Waiting for the child makes sure that it is gone, and no longer writing, before the file
        // is read.
        ASSERT_EQ(child, waitpid(child, &status, 0));
        close(saved[0]);

        // A torn file would fail the header check and come back as an empty list, which equals
        // neither text.
        const std::string text = pairs(NameValuePairs::readFromFile(file.c_str(), ';', '='));
        EXPECT_TRUE(text == expectA || text == expectB) << "read " << text.size() << " bytes";
        ASSERT_TRUE(exists(file));
    }
}

} // namespace
