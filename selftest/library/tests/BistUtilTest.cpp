// bistutil runs the library's calls in a process of its own, with the box
// root of this test, as the self-test programs will.

#include "SelftestBox.h"

#include "pavotest/CommandOutput.h"

#include <string>

using namespace selftest_test;

namespace {

// Quotes a text for the shell. A single quote inside ends the quoting, adds an escaped quote and
// starts again: it's becomes 'it'\''s'.
std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The arguments reach the shell as they are, so callers quote what needs it. The program must exit
// with 0 even when the call it runs fails; that call's status is part of the printed text, and
// stderr is merged into it.
std::string bistutil(const std::string& arguments)
{
    int code = -1;
    const std::string out = pavo_test::commandOutput(
        "PAVO_BOX_ROOT=" + quoted(Tolvane::getBoxRoot()) + " " + BISTUTIL_PATH + " " + arguments + " 2>&1", code);
    EXPECT_EQ(0, code) << arguments << "\n" << out;
    return out;
}

} // namespace

// Through the child, 32 and 48 come back unchanged while 49 turns into 12; directly, the shell's
// own code is returned. The quoting keeps $$ for the shell that runs the command, which kills
// itself: 128 + 9 gives 137.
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
    // The # starts a shell comment, so the padding changes the length but not the result. A text
    // cut to 511 characters would still print 7, so the 1 for 512 shows that it is refused and not
    // shortened.
    const std::string fits = "exit 7 #" + std::string(511 - 8, 'x');
    ASSERT_EQ(511u, fits.size());
    EXPECT_EQ("7\n", bistutil("cmd " + quoted(fits)));
    EXPECT_EQ("1\n", bistutil("cmd " + quoted(fits + "x")));
    EXPECT_EQ("1\n", bistutil("cmd ''"));
    EXPECT_EQ("1\n", bistutil("cmd --direct " + quoted(fits + "x")));
}

// 1167264000 is exactly 13510 days of 86400 seconds after 6 January 1980. Taking leap seconds off
// would give 31 December 2016.
TEST(BistUtil, GpsDates)
{
    EXPECT_EQ("6 1 1980\n", bistutil("gpsdate 0"));
    EXPECT_EQ("1 1 2017\n", bistutil("gpsdate 1167264000"));
}

TEST(BistUtil, ConversionsAndResourceNames)
{
    // The count limits the bytes but does not pad: two digits with a count of 5 stay 0x12.
    EXPECT_EQ("0x123456\n", bistutil("hex 123456 3"));
    EXPECT_EQ("0x12\n", bistutil("hex 12 5"));
    // Parts of an address wrap at 256, so 300 becomes 44; three parts are no address.
    EXPECT_EQ("1 1.2.3.44\n", bistutil("scanip 1.2.3.300"));
    EXPECT_EQ("0\n", bistutil("scanip 1.2.3"));
    // The scheme is matched in upper case too, and the port is 80 where none is given, even for a
    // USB name.
    EXPECT_EQ("kind=2\nhost=host\nport=8080\nsource=/media/clip.ts\nfile=clip.ts\nlocal=\nrc=0\n",
              bistutil("getdata HTTP://host:8080/media/clip.ts"));
    EXPECT_EQ("kind=1\nhost=\nport=80\nsource=dir/a.bin\nfile=a.bin\nlocal=/tmp/mntbist/dir/a.bin\nrc=0\n",
              bistutil("getdata usb://dir/a.bin"));
    // A bare name is resolved by finding the file, so it has to exist before the call.
    writeBoxFile("/tmp/ramdiskbist/only.bin", "x");
    EXPECT_EQ("kind=4\nhost=\nport=80\nsource=/tmp/ramdiskbist/only.bin\nfile=only.bin\n"
              "local=/tmp/ramdiskbist/only.bin\nrc=0\n",
              bistutil("getdata only.bin"));
}

// The number comes from the text: 0x1F gives 31, while Q600 is no number and gives 6. A missing
// tag is 257 as text but also 6 as a number.
TEST(BistUtil, TagsOfABoxFile)
{
    writeBoxFile("/tmp/bistglobal/boxInfo.txt", "ManufacturerID:0x1F\nModel:Q600\n");
    EXPECT_EQ("text 0 0x1F\nint 0 31\n", bistutil("tag /tmp/bistglobal/boxInfo.txt ManufacturerID"));
    EXPECT_EQ("text 0 Q600\nint 6 0\n", bistutil("tag /tmp/bistglobal/boxInfo.txt Model"));
    EXPECT_EQ("text 257 \nint 6 0\n", bistutil("tag /tmp/bistglobal/boxInfo.txt Serial"));
}

TEST(SelftestStrings, LookedUpThroughBistutil)
{
    EXPECT_EQ("144 488\n", bistutil("str counts"));
    EXPECT_EQ("Operation timeout\n", bistutil("str err 4 1"));
    EXPECT_EQ("-\n", bistutil("str err 12345 0"));
    EXPECT_EQ("PlayFile\n", bistutil("str cmd 23602"));
    EXPECT_EQ("VersionGetBIST\n", bistutil("str cmd 0x8820"));
}

TEST(CommsPackets, BothWaysThroughBistutil)
{
    // Each packet is built, then read back; a case without a build reads
    // the text as given. Parse lines: rc kind command behaviour length
    // payload error.
    const std::string crashName = "AUDIO_DECODER_CONFIGURE";
    // Extended packets read as type, behaviour digit, four digits of command, payload flag,
    // length, payload and checksum: EA 0 0431 1 01 10 23. In the crash case the length 0x19 is 25,
    // two bytes of code and 23 of name, although the name is written twice.
    struct Case { std::string build; std::string text; std::string parsed; };
    const Case cases[] = {
        {"cmd 0x0431 0 10", "EA004311011023", "0 0 0x0431 0 1 10 0\n"},
        {"cmd 0x2831 2 ABCD", "EA228310", "0 0 0x2831 2 0 - 0\n"},   // a status request drops its payload
        {"", "EA004311011021", "13 10 0x0431 0 0 - 0\n"},
        {"", "EA004311011000", "0 0 0x0431 0 1 10 0\n"},              // "00" is not checked
        {"", "EA00031010A", "3 10 0x0031 0 0 - 0\n"},                 // legacy id, extended framing
        {"cmd 0x31 0 10", "FA310110", "0 0 0x0031 0 1 10 0\n"},
        {"inprogress 0x0431 0 40", "E1004311012823", "0 2 0x0431 0 0 - 0 progress 40\n"},
        {"inprogress 0x0431 0 255", "E1004310", "0 2 0x0431 0 0 - 0 progress 0\n"},
        {"fail 0x2831 0 0x2800", "E40283110228002D", "0 5 0x2831 0 0 - 10240\n"},
        {"fail 0x0431 0 0xDEAD:" + crashName, "E400431119DEAD" + crashName + crashName + "B5",
         "0 5 0x0431 0 0 - 57005\n"},
        {"fail 0x18 0 0x0102", "F418EE020102", "0 5 0x0018 0 0 - 258\n"},
        {"fail 0x18 0 9", "F4180900", "0 5 0x0018 0 0 - 9\n"},
        {"log 6 0 ok", "F7060002okF20600", "0 8 0x0006 0 2 ok 0\n0 3 0x0006 0 0 - 0\n"},
        {"key 5 48 0102030405060708", "E9053001020304050607080", "0 9 0x0005 0 0x0102030405060708 - 48\n"},
        {"log 0x0431 0 ''", "E7004311001E", "0 8 0x0431 0 0 - 0\n"},
        {"", "xy zEA004311011023", "0 0 0x0431 0 1 10 0\n"},
        {"", "E8004310", "3 10 0x0000 0 0 - 0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.build.empty() ? c.text : c.build);
        if (!c.build.empty()) {
            EXPECT_EQ(c.text + "\n", bistutil("pkt build " + c.build));
        }
        EXPECT_EQ(c.parsed, bistutil("pkt parse " + quoted(c.text)));
    }
    // 101 is refused, while 255 in the table above builds a packet without a progress value.
    EXPECT_EQ("error 1\n", bistutil("pkt build inprogress 0x0431 0 101"));
    EXPECT_EQ("error 6\n", bistutil("pkt build chk 0x31 0"));
}
