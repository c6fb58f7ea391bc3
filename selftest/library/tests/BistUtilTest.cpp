// bistutil runs the library's calls in a process of its own, with the box
// root of this test, as the self-test programs will.

#include "SelftestBox.h"

#include "pavotest/CommandOutput.h"

#include <string>

using namespace selftest_test;

namespace {

std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string bistutil(const std::string& arguments)
{
    int code = -1;
    const std::string out = pavo_test::commandOutput(
        "PAVO_BOX_ROOT=" + quoted(Tolvane::getBoxRoot()) + " " + BISTUTIL_PATH + " " + arguments + " 2>&1", code);
    EXPECT_EQ(0, code) << arguments << "\n" << out;
    return out;
}

} // namespace

TEST(BistUtil, CommandCodesThroughTheChildAndDirectly)
{
    struct Case { const char* command; const char* throughChild; const char* direct; };
    const Case cases[] = {
        {"exit 49", "12\n", "49\n"},
        {"exit 32", "32\n", "32\n"},
        {"exit 48", "48\n", "48\n"},
        {"true", "0\n", "0\n"},
        {"kill -9 $$", "12\n", "137\n"},   // a signal is no success
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(c.throughChild, bistutil("cmd " + quoted(c.command)));
        EXPECT_EQ(c.direct, bistutil("cmd --direct " + quoted(c.command)));
    }
    // The server's folders are made in the box, nowhere else.
    EXPECT_TRUE(std::filesystem::is_directory(boxFile("/tmp/bistglobal")));
    EXPECT_TRUE(std::filesystem::is_directory(boxFile("/tmp/bistlog")));
}

TEST(BistUtil, CommandTextsUpTo511Characters)
{
    const std::string fits = "exit 7 #" + std::string(511 - 8, 'x');
    ASSERT_EQ(511u, fits.size());
    EXPECT_EQ("7\n", bistutil("cmd " + quoted(fits)));
    EXPECT_EQ("1\n", bistutil("cmd " + quoted(fits + "x")));
    EXPECT_EQ("1\n", bistutil("cmd ''"));
    EXPECT_EQ("1\n", bistutil("cmd --direct " + quoted(fits + "x")));
}

TEST(BistUtil, GpsDates)
{
    EXPECT_EQ("6 1 1980\n", bistutil("gpsdate 0"));
    EXPECT_EQ("1 1 2017\n", bistutil("gpsdate 1167264000"));
}

TEST(BistUtil, ConversionsAndResourceNames)
{
    EXPECT_EQ("0x123456\n", bistutil("hex 123456 3"));
    EXPECT_EQ("0x12\n", bistutil("hex 12 5"));
    EXPECT_EQ("1 1.2.3.44\n", bistutil("scanip 1.2.3.300"));
    EXPECT_EQ("0\n", bistutil("scanip 1.2.3"));
    EXPECT_EQ("kind=2\nhost=host\nport=8080\nsource=/media/clip.ts\nfile=clip.ts\nlocal=\nrc=0\n",
              bistutil("getdata HTTP://host:8080/media/clip.ts"));
    EXPECT_EQ("kind=1\nhost=\nport=80\nsource=dir/a.bin\nfile=a.bin\nlocal=/tmp/mntbist/dir/a.bin\nrc=0\n",
              bistutil("getdata usb://dir/a.bin"));
    writeBoxFile("/tmp/ramdiskbist/only.bin", "x");
    EXPECT_EQ("kind=4\nhost=\nport=80\nsource=/tmp/ramdiskbist/only.bin\nfile=only.bin\n"
              "local=/tmp/ramdiskbist/only.bin\nrc=0\n",
              bistutil("getdata only.bin"));
}

TEST(BistUtil, TagsOfABoxFile)
{
    writeBoxFile("/tmp/bistglobal/boxInfo.txt", "ManufacturerID:0x1F\nModel:Q600\n");
    EXPECT_EQ("text 0 0x1F\nint 0 31\n", bistutil("tag /tmp/bistglobal/boxInfo.txt ManufacturerID"));
    EXPECT_EQ("text 0 Q600\nint 6 0\n", bistutil("tag /tmp/bistglobal/boxInfo.txt Model"));
    EXPECT_EQ("text 257 \nint 6 0\n", bistutil("tag /tmp/bistglobal/boxInfo.txt Serial"));
}
