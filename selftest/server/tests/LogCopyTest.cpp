// LogCopy through the registry, with the real log-copy script on a box root
// whose USB stick is a plain folder: archive names and places, what goes
// into an archive, and what a failure keeps.

#include "SelftestBox.h"

#include "MocaTesting.h"

#include "library/bist_status.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

// Each test sends command 0x4430 through the parser, with no payload for a copy to the stick or
// with a destination path in hex, then compares the answer with what lies under the box root. The
// fixture lays out the logs, the box information and the markers there, and puts a folder of stub
// tools at the front of PATH. The environment has to be in place before a command runs, since the
// stubs read it when they are called. Archives are checked by listing them with tar, so names are
// compared and not contents.
extern "C" const unsigned char MAIN_GlobalsScript[];
extern "C" const unsigned MAIN_GlobalsScriptLength;

using namespace selftest_test;

namespace {

// Two upper-case digits a byte, the form in which payloads and answers travel: "box" becomes
// "626F78". The loop variable is unsigned so that a byte above 7F is not sign-extended and cut to
// "FF" by the three-character buffer.
std::string hexText(const std::string& text)
{
    std::string out;
    char digits[3];
    for (unsigned char c : text) {
        std::snprintf(digits, sizeof digits, "%02X", c);
        out += digits;
    }
    return out;
}

class LogCopy : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("PAVO_BOX_ROOT", Tolvane::getBoxRoot().c_str(), 1);
        writeBoxFile("/tmp/bistscripts/bist_globals.sh",
                     std::string(reinterpret_cast<const char*>(MAIN_GlobalsScript), MAIN_GlobalsScriptLength));
        writeBoxFile("/tmp/bistglobal/initialized", "");
        writeBoxFile("/tmp/bistglobal/usbMounted", "");   // the stick: a folder here
        std::filesystem::create_directories(boxFile("/tmp/mntbist"));
        writeBoxFile("/tmp/bistglobal/boxInfo.txt", "ManufacturerID:042\nModelID:XR7\nReceiverID:0001234567\n");
        writeBoxFile("/tmp/bistlog/test.log", "a test ran\n");
        // Tools that would reach the machine's interfaces or mounts record
        // their call instead.
        for (const char* tool : {"ifconfig", "mount", "umount"}) {
            writeBoxFile(std::string("/stubs/") + tool,
                         std::string("#!/bin/sh\necho \"") + tool + " $*\" >>\"$PAVO_BOX_ROOT/stubs/calls\"\n");
            // Without the execute right the PATH search would pass over the stub and reach the
            // machine's own tool.
            std::filesystem::permissions(boxFile(std::string("/stubs/") + tool), std::filesystem::perms::owner_all);
        }
        mPath = getenv("PATH");
        // The stubs win because they come first; the old PATH stays behind them so that tar and
        // the shell's other tools are still found.
        setenv("PATH", (boxFile("/stubs") + ":" + mPath).c_str(), 1);
        ASSERT_EQ(0u, MAIN_CLIENT_Init());
        ASSERT_EQ(0u, MAIN_PARSER_Init());
    }

    void TearDown() override
    {
        MAIN_PARSER_Term();
        MAIN_CLIENT_Term();
        setenv("PATH", mPath.c_str(), 1);
        unsetenv("PAVO_BOX_ROOT");
    }

    // The archive's member names.
    static std::string members(const std::string& archive)
    {
        std::string out;
        FILE* list = popen(("tar tf " + archive).c_str(), "r");
        char line[512];
        while (list && fgets(line, sizeof line, list))
            out += line;
        if (list)
            pclose(list);
        return out;
    }

    std::string mPath;
};

// Model, manufacturer and receiver as SetUp writes them to boxInfo.txt.
const char kStickFolder[] = "/tmp/mntbist/BIST_Logs/XR7-042/0001234567/";

} // namespace

TEST_F(LogCopy, DestinationsOutsideTheRulesRunNothing)
{
    // The first has the wrong extension; the others carry shell characters, a space or a climb
    // through "..".
    const char* refused[] = {"/tmp/logs.zip", "/tmp/a;b.tar", "/tmp/$(id).tar", "/tmp/a b.tar", "/tmp/../etc/x.tar",
                             "/tmp/x.tar`id`", "/tmp/x.tar|y"};
    for (const char* destination : refused) {
        SCOPED_TRACE(destination);
        EXPECT_EQ(BIST_ERR_PARAMETER, runCommand(0x4430, hexText(destination)).result);
    }
    // SetUp does not write this script, so its absence shows that the refusal came before the
    // script was put in place.
    EXPECT_FALSE(std::filesystem::exists(boxFile("/tmp/bistscripts/bist_logcopy.sh")));
    EXPECT_FALSE(std::filesystem::exists(boxFile("/stubs/calls")));
}

TEST_F(LogCopy, CopiesToTheStickAreNumberedAndNamed)
{
    const Answer first = runCommand(0x4430);
    ASSERT_EQ(0u, first.result);
    EXPECT_EQ(hexText("XR7-042_0001234567_1"), first.response);
    const std::string archive = boxFile(std::string(kStickFolder) + "XR7-042_0001234567_1.tar");
    ASSERT_TRUE(std::filesystem::exists(archive));
    struct stat info;
    ASSERT_EQ(0, stat(archive.c_str(), &info));
    // The mask drops the file-type bits that st_mode also holds.
    EXPECT_EQ(0644u, info.st_mode & 0777);
    const std::string inside = members(archive);
    EXPECT_NE(std::string::npos, inside.find("bistlog/test.log\n"));
    EXPECT_NE(std::string::npos, inside.find("bistextralog/uname.txt\n"));
    EXPECT_NE(std::string::npos, inside.find("bistglobal/boxInfo.txt\n"));
    // Searched without a newline, so a member at any depth below that folder would fail the test.
    EXPECT_EQ(std::string::npos, inside.find("bistscripts"));
    // Gathered for the archive only.
    EXPECT_FALSE(std::filesystem::exists(boxFile("/tmp/bistextralog")));
    EXPECT_TRUE(std::filesystem::exists(boxFile("/tmp/bistlog/test.log")));

    const Answer second = runCommand(0x4430);
    ASSERT_EQ(0u, second.result);
    EXPECT_EQ(hexText("XR7-042_0001234567_2"), second.response);
    EXPECT_TRUE(std::filesystem::exists(boxFile(std::string(kStickFolder) + "XR7-042_0001234567_2.tar")));
}

TEST_F(LogCopy, WithoutBoxInformationTheReceiverIsNorid)
{
    std::filesystem::remove(boxFile("/tmp/bistglobal/boxInfo.txt"));
    // This file names a maker and a model but no receiver, hence "norid" in both the folder and
    // the archive name.
    writeBoxFile("/dev/vaz/versioninformation", "Manufacturer:ACME\nModel:XR7\n");
    const Answer copied = runCommand(0x4430);
    ASSERT_EQ(0u, copied.result);
    EXPECT_EQ(hexText("XR7-ACME_norid_1"), copied.response);
    EXPECT_TRUE(std::filesystem::exists(boxFile("/tmp/mntbist/BIST_Logs/XR7-ACME/norid/XR7-ACME_norid_1.tar")));

    // A model that would climb out of the stick's folder is no model.
    writeBoxFile("/dev/vaz/versioninformation", "Manufacturer:ACME\nModel:..\n");
    EXPECT_EQ(BIST_ERR_PARAMETER, runCommand(0x4430).result);
}

TEST_F(LogCopy, AGivenDestinationTakesTheArchive)
{
    // Nothing in the set-up makes /tmp/out, so the copy has to. The answer is the file name
    // without its folder and ".tar".
    const Answer copied = runCommand(0x4430, hexText("/tmp/out/box.tar"));
    ASSERT_EQ(0u, copied.result);
    EXPECT_EQ(hexText("box"), copied.response);
    EXPECT_NE(std::string::npos, members(boxFile("/tmp/out/box.tar")).find("bistlog/test.log\n"));
}

TEST_F(LogCopy, AFailedTarKeepsTheLogsAndFails)
{
    // The stub folder leads PATH, so this replaces tar for the whole process; members() would run
    // it too and is not used here.
    writeBoxFile("/stubs/tar", "#!/bin/sh\necho 'tar: no space left' >&2\nexit 2\n");
    std::filesystem::permissions(boxFile("/stubs/tar"), std::filesystem::perms::owner_all);
    // A name from an earlier copy, there to show that a failed one does not overwrite it.
    writeBoxFile("/tmp/bistglobal/lastLog.txt", "earlier_1.tar\n");
    const Answer copied = runCommand(0x4430);
    EXPECT_EQ(BIST_ERR_DRIVER, copied.result);
    EXPECT_EQ("", copied.response);
    EXPECT_EQ("a test ran\n", readBoxFile("/tmp/bistlog/test.log"));
    // After a successful copy this folder is gone; after a failure it stays beside the logs.
    EXPECT_TRUE(std::filesystem::exists(boxFile("/tmp/bistextralog/uname.txt")));
    EXPECT_EQ("earlier_1.tar\n", readBoxFile("/tmp/bistglobal/lastLog.txt"));
    EXPECT_FALSE(std::filesystem::exists(boxFile(std::string(kStickFolder) + "XR7-042_0001234567_1.tar")));
}
