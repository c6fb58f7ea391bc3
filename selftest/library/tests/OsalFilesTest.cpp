/*
 * Checks the file, path, log, RAM disk and USB stick functions by their exact status numbers and
 * by what they leave on disk. The functions get plain paths such as /tmp/a.txt, while the set-up
 * and the checks reach the same files through the box helpers. Tests that mount run in a child
 * with its own mount namespace, so their mounts do not reach the parent. The stick test also swaps
 * in partition operations that share one locked map, and takes them out again at its end. Changing
 * owners and mounting need the matching privileges.
 */
#include "SelftestBox.h"

#include "library/debug.h"
#include "library/log.h"
#include "library/osal_file.h"
#include "library/osal_path.h"
#include "library/osal_time.h"
#include "library/posix.h"
#include "library/usb.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/statfs.h>
#include <sys/syscall.h>

#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace selftest_test;
namespace fs = std::filesystem;

namespace {

// Uses lstat, so a link reports its own mode and not its target's. The mask drops the file type
// and keeps the permission, set-id and sticky bits. A path that cannot be examined gives 0, which
// no expected mode here equals.
unsigned modeOf(const std::string& boxPath)
{
    struct stat info;
    return lstat(boxFile(boxPath).c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Given as both user and group to chown, so that a file belongs to someone other than the user
// running the tests.
constexpr uid_t kStranger = 12345;

} // namespace

// Status 0 is success, 1 a refused argument and 9 a missing file; 12 is what Touch gives when it
// cannot make the file. Deleting a missing file counts as success, so callers may delete without
// looking first.
TEST(OsalFiles, ExistsDeleteAndTouch)
{
    EXPECT_EQ(9u, OSAL_FILE_Exists("/tmp/a.txt"));
    EXPECT_EQ(1u, OSAL_FILE_Exists(nullptr));
    writeBoxFile("/tmp/a.txt", "x");
    EXPECT_EQ(0u, OSAL_FILE_Exists("/tmp/a.txt"));
    EXPECT_EQ(0u, OSAL_FILE_Exists(boxFile("/tmp/a.txt").c_str()));   // a path already in the box
    EXPECT_EQ(0u, OSAL_FILE_Delete("/tmp/a.txt"));
    EXPECT_EQ(9u, OSAL_FILE_Exists("/tmp/a.txt"));
    EXPECT_EQ(0u, OSAL_FILE_Delete("/tmp/a.txt"));
    EXPECT_EQ(1u, OSAL_FILE_Delete(nullptr));

    EXPECT_EQ(0u, OSAL_FILE_Touch("/tmp/marker"));
    EXPECT_EQ(0644u, modeOf("/tmp/marker"));
    EXPECT_EQ(0u, OSAL_FILE_Touch("/tmp/marker"));
    // Touch makes the file but not the folders above it.
    EXPECT_EQ(12u, OSAL_FILE_Touch("/tmp/no/such/folder/marker"));
    EXPECT_STREQ("b.bin", OSAL_FILE_Basename("/a/b.bin"));
    EXPECT_STREQ("b.bin", OSAL_FILE_Basename("b.bin"));
    EXPECT_EQ(nullptr, OSAL_FILE_Basename(nullptr));
}

// The third argument is the offset: bytes from there on are overwritten and the rest of the file
// stays. An offset of -1 appends, and other negative values such as -5 are refused.
TEST(OsalFiles, WriteIsInPlaceAndNeverTruncates)
{
    writeBoxFile("/tmp/ten", "0123456789");
    EXPECT_EQ(0u, OSAL_FILE_Write("/tmp/ten", "abc", 0, 3));
    EXPECT_EQ("abc3456789", readBoxFile("/tmp/ten"));
    // Offset 8 plus 2 bytes ends exactly at the old length of 10, so the size does not change.
    EXPECT_EQ(0u, OSAL_FILE_Write("/tmp/ten", "XY", 8, 2));
    EXPECT_EQ("abc34567XY", readBoxFile("/tmp/ten"));
    EXPECT_EQ(0u, OSAL_FILE_Write("/tmp/ten", "!", -1, 1));
    EXPECT_EQ("abc34567XY!", readBoxFile("/tmp/ten"));
    EXPECT_EQ(12u, OSAL_FILE_Write("/tmp/ten", "!", -5, 1));

    // Appending to a missing file creates it, but a missing folder further down gives 9.
    EXPECT_EQ(0u, OSAL_FILE_Write("/tmp/new", "n", -1, 1));
    EXPECT_EQ(0644u, modeOf("/tmp/new"));
    struct Case { const char* path; const void* buffer; u32 length; };
    // One bad argument per row: null path, empty path, null buffer, zero length.
    const Case refused[] = {{nullptr, "x", 1}, {"", "x", 1}, {"/tmp/new", nullptr, 1}, {"/tmp/new", "x", 0}};
    for (const Case& c : refused)
        EXPECT_EQ(1u, OSAL_FILE_Write(c.path, c.buffer, 0, c.length));
    EXPECT_EQ(9u, OSAL_FILE_Write("/tmp/missing/folder/f", "x", 0, 1));
}

TEST(OsalFiles, WriteAndTouchNeverFollowALinkOrUseAStrangersFile)
{
    writeBoxFile("/outside/victim", "keep");
    // create_symlink does not make parent folders, and so far only /outside has been written to.
    fs::create_directories(boxFile("/tmp"));
    // The link holds the full box path, so a write that followed it would really reach the victim
    // and change "keep".
    fs::create_symlink(boxFile("/outside/victim"), boxFile("/tmp/link"));
    EXPECT_EQ(9u, OSAL_FILE_Write("/tmp/link", "evil", -1, 4));
    EXPECT_EQ(12u, OSAL_FILE_Touch("/tmp/link"));
    EXPECT_EQ("keep", readBoxFile("/outside/victim"));

    writeBoxFile("/tmp/theirs", "theirs");
    ASSERT_EQ(0, chown(boxFile("/tmp/theirs").c_str(), kStranger, kStranger));
    // The owner is what gets this refused: the same call on a file of our own succeeds in the test
    // above.
    EXPECT_EQ(9u, OSAL_FILE_Write("/tmp/theirs", "ours", 0, 4));
    EXPECT_EQ("theirs", readBoxFile("/tmp/theirs"));
    fs::create_directories(boxFile("/tmp/folder"));
    EXPECT_EQ(9u, OSAL_FILE_Write("/tmp/folder", "x", 0, 1));
}

// Four writers add 200 lines each to one file, and each line is unique by writer and number. Lines
// that were lost or run together would bring the set below 800 entries.
TEST(OsalFiles, LinesAppendedAtOnceAllLandWhole)
{
    OSAL_PATH_Create("/tmp/bistlog");
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                LOG_AddLine("/tmp/bistlog/test.log", 0, 0, "writer %d line %03d\n", t, i);
        });
    }
    // The writers must all be joined before the log is read, or lines still on their way would be
    // missed.
    for (std::thread& writer : writers)
        writer.join();
    std::istringstream log(readBoxFile("/tmp/bistlog/test.log"));
    std::set<std::string> lines;
    for (std::string line; std::getline(log, line);)
        lines.insert(line);
    EXPECT_EQ(static_cast<size_t>(kThreads * kLines), lines.size());
    EXPECT_EQ(1u, lines.count("writer 3 line 199"));
}

TEST(OsalFiles, LogLinesCarryTheTimeAndEcho)
{
    OSAL_TIME_Init();
    ASSERT_EQ(0u, OSAL_PATH_Create("/tmp"));
    testing::internal::CaptureStdout();
    // The two flags turn on the time prefix and the echo to standard output; with both 0, as
    // further down, only the text goes to the file.
    EXPECT_EQ(0u, LOG_AddLine("/tmp/t.log", 1, 1, "hello %s\n", "box"));
    const std::string echoed = testing::internal::GetCapturedStdout();
    const std::string line = readBoxFile("/tmp/t.log");
    EXPECT_EQ(echoed, line);
    // 8 characters of time plus the 13 of " | hello box\n" make 21. This is an ASSERT because
    // substr(8) below would throw on a line shorter than 8.
    ASSERT_EQ(21u, line.size()) << line;
    EXPECT_EQ(" | hello box\n", line.substr(8));
    EXPECT_EQ(0u, LOG_AddLine("/tmp/t.log", 0, 0, "%s", std::string(2000, 'z').c_str()));
    // The text of 2000 characters is cut to 1024, and without the time flag nothing is put before
    // it: 21 + 1024 = 1045 bytes.
    EXPECT_EQ(21u + 1024u, readBoxFile("/tmp/t.log").size());
    EXPECT_EQ(1u, LOG_AddLine(nullptr, 0, 0, "x"));
}

TEST(OsalFiles, OpenLoadsTheWholeFileAsAText)
{
    OSAL_FILE_Record record{0, 0, nullptr};
    writeBoxFile("/tmp/text", "key:value\n");
    ASSERT_EQ(0u, OSAL_FILE_Open("/tmp/text", &record));
    EXPECT_EQ(10u, record.length);   // the line feed became the end of the text
    EXPECT_STREQ("key:value", reinterpret_cast<const char*>(record.data));
    EXPECT_EQ(0u, OSAL_FILE_Close(&record));
    // Close clears the pointer, and the same record is then used again for the next files.
    EXPECT_EQ(nullptr, record.data);

    writeBoxFile("/tmp/empty", "");
    // An empty file gives 12, which tells it apart from a missing one with 9.
    EXPECT_EQ(12u, OSAL_FILE_Open("/tmp/empty", &record));
    EXPECT_EQ(9u, OSAL_FILE_Open("/tmp/none", &record));
    EXPECT_EQ(1u, OSAL_FILE_Open("", &record));
    EXPECT_EQ(1u, OSAL_FILE_Open("/tmp/text", nullptr));

    // /proc and /sys files are read with one read of at most 5120 bytes.
    writeBoxFile("/proc/big", std::string(6000, 'p'));
    ASSERT_EQ(0u, OSAL_FILE_Open("/proc/big", &record));
    EXPECT_EQ(5120u, record.length);
    // A zero byte follows the data even when the read fills its limit, so the text is terminated
    // and the buffer is at least one byte longer than the length.
    EXPECT_EQ(0, record.data[5120]);
    OSAL_FILE_Close(&record);

    u32 length = 0;
    // Length reports the same limit as Open for a /proc file: 5120, although 6000 bytes were
    // written.
    EXPECT_EQ(0u, OSAL_FILE_Length("/proc/big", &length));
    EXPECT_EQ(5120u, length);
    EXPECT_EQ(0u, OSAL_FILE_Length("/tmp/text", nullptr));
    char part[4] = {};
    // In "key:value\n" offset 4 is the 'v', so three bytes from there are "val". No terminator is
    // expected, hence the explicit length in the check.
    EXPECT_EQ(0u, OSAL_FILE_Read("/tmp/text", part, 4, 3));
    EXPECT_EQ("val", std::string(part, 3));
    // Offset 8 leaves just 'e' and the line feed, two bytes where three were asked for; a short
    // read is an error and not a partial success.
    EXPECT_EQ(5u, OSAL_FILE_Read("/tmp/text", part, 8, 3));   // past the end
    // A /proc file skips its offset by reading, even past what the buffer holds.
    writeBoxFile("/proc/numbers", std::string(1000, '.') + "42");
    EXPECT_EQ(0u, OSAL_FILE_Read("/proc/numbers", part, 1000, 2));
    EXPECT_EQ("42", std::string(part, 2));
}

TEST(OsalFiles, ReplaceAndCopyWriteWholeFiles)
{
    writeBoxFile("/var/config", "a much longer old content");
    // Unlike Write, Replace leaves no tail of the longer old content.
    ASSERT_EQ(0u, OSAL_FILE_Replace("/var/config", "new", 3));
    EXPECT_EQ("new", readBoxFile("/var/config"));
    EXPECT_EQ(0644u, modeOf("/var/config"));
    fs::create_directories(boxFile("/var/folder"));
    // A folder cannot be replaced by a file. The count below expects just config and folder, so
    // the failed attempt may not leave a working file beside them.
    EXPECT_EQ(9u, OSAL_FILE_Replace("/var/folder", "x", 1));
    size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(boxFile("/var"))) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(2u, entries);   // nothing left behind

    writeBoxFile("/tmp/src/image.bin", "image");
    writeBoxFile("/tmp/dst/image.bin", "an older and longer image");
    // A destination ending in "/." keeps the source's file name, so this lands on
    // /tmp/dst/image.bin. The older file there is longer, which shows that the copy also cuts off
    // the old tail.
    EXPECT_EQ(0u, OSAL_FILE_Copy("/tmp/src/image.bin", "/tmp/dst/.", 0));   // into the folder
    EXPECT_EQ("image", readBoxFile("/tmp/dst/image.bin"));
    EXPECT_EQ(0u, OSAL_FILE_Copy("/tmp/src/image.bin", "/tmp/dst/copy.bin", 0));
    EXPECT_EQ(0u, OSAL_FILE_Compare("/tmp/src/image.bin", "/tmp/dst/copy.bin"));
    // Same length as "image" but a different last byte, so comparing sizes alone would not notice
    // it.
    writeBoxFile("/tmp/dst/other.bin", "imagf");
    EXPECT_EQ(5u, OSAL_FILE_Compare("/tmp/src/image.bin", "/tmp/dst/other.bin"));
    EXPECT_EQ(9u, OSAL_FILE_Compare("/tmp/src/image.bin", "/tmp/dst/none.bin"));
    EXPECT_EQ(9u, OSAL_FILE_Copy("/tmp/src/none.bin", "/tmp/dst/x", 0));
    EXPECT_EQ(1u, OSAL_FILE_Copy(nullptr, "/tmp/dst/x", 0));
}

// A path that exists is returned as given. Otherwise its last part is looked up in the search
// folders, and the first folder that has it wins.
TEST(OsalFiles, FindLooksInTheSearchFoldersInOrder)
{
    char found[256];
    writeBoxFile("/tmp/here.bin", "x");
    EXPECT_EQ(0u, OSAL_FILE_Find("/tmp/here.bin", found));
    EXPECT_STREQ("/tmp/here.bin", found);
    writeBoxFile("/opt/bist/asset/tone.wav", "x");
    // /elsewhere/tone.wav does not exist, so the folder is dropped and tone.wav is found among the
    // assets.
    EXPECT_EQ(0u, OSAL_FILE_Find("/elsewhere/tone.wav", found));
    EXPECT_STREQ("/opt/bist/asset/tone.wav", found);
    writeBoxFile("/tmp/ramdiskbist/tone.wav", "x");   // earlier in the order
    EXPECT_EQ(0u, OSAL_FILE_Find("tone.wav", found));
    EXPECT_STREQ("/tmp/ramdiskbist/tone.wav", found);
    EXPECT_EQ(9u, OSAL_FILE_Find("nowhere.bin", found));
    // The buffer is filled even on failure, here with the path in the asset folder, so callers
    // must go by the status and not by the text.
    EXPECT_STREQ("/opt/bist/asset/nowhere.bin", found);
    EXPECT_EQ(1u, OSAL_FILE_Find(nullptr, found));
}

// A tag is a key directly followed by ':', and its value runs to the end of the line. The search
// takes the first place the key's letters appear, even inside a longer word.
TEST(OsalFiles, TagsAreReadFromTheFirstOccurrenceOfTheKey)
{
    writeBoxFile("/tmp/bistglobal/boxInfo.txt",
                 "ManufacturerID:0x1F\nModel:Q600\nSerial: 700\nNegative:-12\nWord:0xZZ\nNote ID here\nID:5\n");
    struct Case { const char* key; u32 textStatus; const char* text; u32 intStatus; s32 value; };
    // Each row is read both as text and as a number. 0x1F is hexadecimal, 1 * 16 + 15 = 31. The
    // space in " 700" stays in the text but does not disturb the number. Text that is no number
    // gives 6, and so does a missing key, where the text reader gives 257.
    const Case cases[] = {
        {"ManufacturerID", 0, "0x1F", 0, 31},
        {"Model", 0, "Q600", 6, 0},
        {"Serial", 0, " 700", 0, 700},
        {"Negative", 0, "-12", 0, -12},
        {"Word", 0, "0xZZ", 6, 0},
        {"ID", 0, "0x1F", 0, 31},       // the first ID is the end of ManufacturerID
        {"Note", 257, "", 6, 0},        // not followed by ':'
        {"Missing", 257, "", 6, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Filled beforehand, so the rows expecting "" prove that the reader empties the buffer
        // when it finds no tag.
        char text[64] = "untouched";
        s32 value = 0;
        EXPECT_EQ(c.textStatus, OSAL_FILE_GetTagString("/tmp/bistglobal/boxInfo.txt", c.key, text, sizeof text));
        EXPECT_STREQ(c.text, text);
        EXPECT_EQ(c.intStatus, OSAL_FILE_GetTagInt("/tmp/bistglobal/boxInfo.txt", c.key, &value));
        EXPECT_EQ(c.value, value);
    }
    // No line feed at the end: the value may also stop at the end of the file.
    writeBoxFile("/tmp/plain", "ManufacturerID:700");
    s32 value = 0;
    EXPECT_EQ(0u, OSAL_FILE_GetTagInt("/tmp/plain", "ManufacturerID", &value));
    EXPECT_EQ(700, value);
    // A key whose first occurrence is no tag is not found, even when a later one is.
    writeBoxFile("/tmp/twice", "Model is\nModel:X\n");
    char text[4];
    EXPECT_EQ(257u, OSAL_FILE_GetTagString("/tmp/twice", "Model", text, sizeof text));
    writeBoxFile("/tmp/long", "Name:abcdefgh\n");
    // Four bytes hold three characters and the terminator, so "abcdefgh" is cut to "abc" and still
    // reported as success. A size of 0 leaves no room for a terminator and is refused.
    EXPECT_EQ(0u, OSAL_FILE_GetTagString("/tmp/long", "Name", text, sizeof text));
    EXPECT_STREQ("abc", text);
    EXPECT_EQ(1u, OSAL_FILE_GetTagString("/tmp/long", "Name", text, 0));
    EXPECT_EQ(9u, OSAL_FILE_GetTagString("/tmp/none", "Name", text, sizeof text));
}

TEST(OsalFiles, PathCreateMakesEveryMissingFolder)
{
    EXPECT_EQ(1u, OSAL_PATH_Create("relative/path"));
    EXPECT_EQ(1u, OSAL_PATH_Create(nullptr));
    ASSERT_EQ(0u, OSAL_PATH_Create("/tmp/one/two/three"));
    EXPECT_TRUE(fs::is_directory(boxFile("/tmp/one/two/three")));
    // Looks at a folder made on the way, not the last one, so the mode is shown to apply to the
    // parents too.
    EXPECT_EQ(0755u, modeOf("/tmp/one/two"));
    // A folder that is already there counts as success, so the call can be repeated.
    EXPECT_EQ(0u, OSAL_PATH_Create("/tmp/one/two/three"));

    writeBoxFile("/tmp/afile", "x");
    // A regular file is accepted neither as the folder itself nor as a parent of it.
    EXPECT_EQ(12u, OSAL_PATH_Create("/tmp/afile"));
    EXPECT_EQ(12u, OSAL_PATH_Create("/tmp/afile/below"));
    // A stranger's folder or link in a shared place is not used.
    fs::create_directories(boxFile("/tmp/theirfolder"));
    ASSERT_EQ(0, chown(boxFile("/tmp/theirfolder").c_str(), kStranger, kStranger));
    EXPECT_EQ(12u, OSAL_PATH_Create("/tmp/theirfolder/mine"));
    fs::create_directories(boxFile("/elsewhere"));
    fs::create_directory_symlink(boxFile("/elsewhere"), boxFile("/tmp/planted"));
    // lchown changes the owner of the link itself; chown would follow it and change /elsewhere
    // instead.
    ASSERT_EQ(0, lchown(boxFile("/tmp/planted").c_str(), kStranger, kStranger));
    EXPECT_EQ(12u, OSAL_PATH_Create("/tmp/planted/bistlog"));
    // The status alone would not show whether a folder had been made through the link before the
    // refusal.
    EXPECT_FALSE(fs::exists(boxFile("/elsewhere/bistlog")));
    EXPECT_EQ(12u, OSAL_PATH_Create("/tmp/planted"));
}

TEST(OsalFiles, FileListKeepsTheMatchingNames)
{
    OSAL_PATH_FileList list;
    EXPECT_EQ(9u, OSAL_PATH_GetFileList("/tmp/list", &list, nullptr));
    for (const char* name : {"a.ts", "b.ts", "c.png"})
        writeBoxFile(std::string("/tmp/list/") + name, "x");
    ASSERT_EQ(0u, OSAL_PATH_GetFileList("/tmp/list", &list, ".ts"));
    ASSERT_EQ(2u, list.count);
    // Directory entries come in no fixed order, so the names are compared as a set.
    std::set<std::string> names{list.names[0], list.names[1]};
    EXPECT_EQ((std::set<std::string>{"a.ts", "b.ts"}), names);
    ASSERT_EQ(0u, OSAL_PATH_GetFileList("/tmp/list", &list, nullptr));
    EXPECT_EQ(3u, list.count);   // without "." and ".."
    // No matching name gives 9, the same status as a missing folder.
    EXPECT_EQ(9u, OSAL_PATH_GetFileList("/tmp/list", &list, ".mp4"));
    EXPECT_EQ(1u, OSAL_PATH_GetFileList("/tmp/list", nullptr, nullptr));
}

// Splits a resource name into kind, host, port and paths. Kind 1 is usb, 2 http, 3 fs, 4 the RAM
// disk and 0 a plain path; the scheme may be in capitals. The port is 80 unless the name gives
// another.
TEST(OsalFiles, ResourceNames)
{
    // Must exist before the table runs: the bare name only.bin is expected to resolve to this
    // file, with the kind of the RAM disk.
    writeBoxFile("/tmp/ramdiskbist/only.bin", "x");
    writeBoxFile("/tmp/local.bin", "x");
    struct Case {
        const char* name;
        u32 result;
        u32 kind;
        const char* host;
        u32 port;
        const char* source;
        const char* file;
        const char* local;
    };
    // A host before a port may have 16 characters. 99999 is above the highest port, 65535, and
    // "80x" is no number, so both are refused with the port still at 80. "a..b" is an ordinary
    // name: two dots matter only as a whole path part, as in "a/../../b", which would climb out of
    // the root.
    const Case cases[] = {
        {"HTTP://host:8080/media/clip.ts", 0, 2, "host", 8080, "/media/clip.ts", "clip.ts", ""},
        {"http://host/clip.ts", 0, 2, "host", 80, "/clip.ts", "clip.ts", ""},
        {"http://abcdefghijklmnopq:80/a", 1, 2, "", 80, "", "", ""},   // 17 characters of host
        {"http://abcdefghijklmnop:80/a", 0, 2, "abcdefghijklmnop", 80, "/a", "a", ""},
        {"http://abcdefghijklmnopq/x.ts", 0, 2, "", 80, "abcdefghijklmnopq/x.ts", "x.ts", ""},
        {"http:///x.ts", 0, 2, "", 80, "/x.ts", "x.ts", ""},
        {"http://host:8080", 1, 2, "", 80, "", "", ""},              // no path
        {"http://host:99999/a", 1, 2, "host", 80, "", "", ""},
        {"http://host:80x/a", 1, 2, "host", 80, "", "", ""},
        {"http://h/v1:2/a", 0, 2, "h", 80, "/v1:2/a", "a", ""},      // a ':' in the path is no port
        {"usb://dir/a.bin", 0, 1, "", 80, "dir/a.bin", "a.bin", "/tmp/mntbist/dir/a.bin"},
        {"fs://cfg/b.txt", 0, 3, "", 80, "cfg/b.txt", "b.txt", "/var/cfg/b.txt"},
        {"MEM://c.bin", 0, 4, "", 80, "c.bin", "c.bin", "/tmp/ramdiskbist/c.bin"},
        {"usb://../../etc/shadow", 1, 1, "", 80, "", "", ""},        // not out of the stick
        {"mem://a/../../b", 1, 4, "", 80, "", "", ""},
        {"usb://a..b", 0, 1, "", 80, "a..b", "a..b", "/tmp/mntbist/a..b"},
        {"only.bin", 0, 4, "", 80, "/tmp/ramdiskbist/only.bin", "only.bin", "/tmp/ramdiskbist/only.bin"},
        {"/tmp/local.bin", 0, 0, "", 80, "/tmp/local.bin", "local.bin", "/tmp/local.bin"},
        {"/data/none.bin", 9, 0, "", 80, "/data/none.bin", "none.bin", "/data/none.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OSAL_PATH_Data data;
        const u32 result = OSAL_PATH_GetData(c.name, &data);
        EXPECT_EQ(c.result, result);
        EXPECT_EQ(c.kind, data.kind);
        EXPECT_STREQ(c.host, data.httpHost);
        EXPECT_EQ(c.port, data.httpPort);
        // Status 9 means that the name was understood but its file is missing, so the paths are
        // filled in and compared. For refused names the three path columns are not checked.
        if (result == 0 || result == 9) {
            EXPECT_STREQ(c.source, data.sourcePath);
            EXPECT_STREQ(c.file, data.fileName);
            EXPECT_STREQ(c.local, data.localPath);
        }
    }
    OSAL_PATH_Data data;
    EXPECT_EQ(1u, OSAL_PATH_GetData("", &data));
    EXPECT_EQ(1u, OSAL_PATH_GetData(nullptr, &data));
}

namespace {

// Leaves the process without the right to mount.
bool dropMountRight()
{
    // Version 3 of the interface carries its sets in two 32-bit halves, hence the array of two.
    // Process id 0 means the caller.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    // CAP_SYS_ADMIN is 21, so this clears bit 21 of the first half. Only the effective set
    // changes, and that is the one the kernel checks on mount.
    data[CAP_SYS_ADMIN / 32].effective &= ~(1u << (CAP_SYS_ADMIN % 32));
    return syscall(SYS_capset, &header, data) == 0;
}

// Gives the size in whole megabytes, rounded down: 256 blocks of 4096 bytes are 1048576, and
// shifted by 20 that is 1. The size is also set for other file systems, but stays as it was when
// statfs fails.
bool isTmpfs(const std::string& path, unsigned long& megabytes)
{
    struct statfs info;
    if (statfs(path.c_str(), &info) != 0)
        return false;
    megabytes = static_cast<unsigned long>(info.f_blocks * info.f_bsize >> 20);
    return info.f_type == 0x01021994;   // TMPFS_MAGIC
}

} // namespace

TEST(OsalFiles, RamDiskMountsAnewAndUnmountsInAMountNamespace)
{
    // Each check has its own number, and the body returns 0 when all have passed, which is the
    // result expected here.
    EXPECT_CHILD(0, inChild(CLONE_NEWNS, [] {
        DEBUG_Init(0xF8, nullptr);
        unsigned long megabytes = 0;
        // The size is given in bytes. 3 MB comes out as a disk of 4 MB, and the single byte asked
        // for further down as 1 MB.
        CHILD_CHECK(1, OSAL_PATH_MountRamdisk(OSAL_PATH_RAMDISK, 3u << 20) == 0);
        CHILD_CHECK(2, isTmpfs(boxFile(OSAL_PATH_RAMDISK), megabytes) && megabytes == 4);
        writeBoxFile("/tmp/ramdiskbist/old.bin", "old");
        // A link inside points out of the disk: clearing must not follow it.
        writeBoxFile("/keep/precious", "x");
        fs::create_directory_symlink(boxFile("/keep"), boxFile("/tmp/ramdiskbist/link"));

        // Mounting over a disk in use replaces it: the size is new and old.bin is gone.
        CHILD_CHECK(3, OSAL_PATH_MountRamdisk(OSAL_PATH_RAMDISK, 1) == 0);
        CHILD_CHECK(4, isTmpfs(boxFile(OSAL_PATH_RAMDISK), megabytes) && megabytes == 1);
        CHILD_CHECK(5, !fs::exists(boxFile("/tmp/ramdiskbist/old.bin")));
        CHILD_CHECK(6, readBoxFile("/keep/precious") == "x");

        CHILD_CHECK(7, OSAL_PATH_Unmount(OSAL_PATH_RAMDISK) == 0);
        CHILD_CHECK(8, !isTmpfs(boxFile(OSAL_PATH_RAMDISK), megabytes));
        CHILD_CHECK(9, OSAL_PATH_Unmount(OSAL_PATH_RAMDISK) == 17);   // no longer a mount
        // A path that was never created counts as unmounted.
        CHILD_CHECK(10, OSAL_PATH_Unmount("/tmp/nothing") == 0);
        CHILD_CHECK(11, OSAL_PATH_Mount("tmpfs", "/tmp/plain", "tmpfs") == 0);
        CHILD_CHECK(12, isTmpfs(boxFile("/tmp/plain"), megabytes));
        CHILD_CHECK(13, OSAL_PATH_Mount("none", "/tmp/bad", "nosuchfs") == 16);
        return 0;
    }));
}

TEST(OsalFiles, FailedRamDiskMountRemovesItsFolder)
{
    EXPECT_CHILD(0, inChild(CLONE_NEWNS, [] {
        // Has to happen inside the child: creating the mount namespace needs this right itself,
        // and the parent must keep it for other tests.
        CHILD_CHECK(1, dropMountRight());
        CHILD_CHECK(2, OSAL_PATH_MountRamdisk(OSAL_PATH_RAMDISK, 1u << 20) == 16);
        // The folder is made before the mount is tried, so a failed mount must take it away again;
        // otherwise later writes would land in a plain folder.
        CHILD_CHECK(3, !fs::exists(boxFile(OSAL_PATH_RAMDISK)));
        return 0;
    }));
}

namespace {

// A development machine has no USB stick and no vfat: the test's partitions
// are files, the stick's answer to the ATA identity request is made up, and
// mounting it binds a folder.
std::mutex gDisksLock;
// Maps an open descriptor to the base name of its device, as the ioctl receives just the
// descriptor. Access goes through gDisksLock.
std::map<int, std::string> gDisks;

int stickOpen(const char* path, int flags)
{
    // Opens a real descriptor, so that close, read and the like work on it. Just the access mode
    // is kept from the caller's flags, since others might not suit /dev/null.
    const int fd = open("/dev/null", (flags & O_ACCMODE) | O_CLOEXEC);
    std::lock_guard<std::mutex> guard(gDisksLock);
    if (fd >= 0)
        gDisks[fd] = OSAL_FILE_Basename(path);
    return fd;
}

int stickClose(int fd)
{
    std::lock_guard<std::mutex> guard(gDisksLock);
    // Erased before the close: once closed, the number can be handed out again, and a later erase
    // could remove the new owner's entry.
    gDisks.erase(fd);
    return close(fd);
}

int stickIoctl(int fd, unsigned long request, void*)
{
    std::lock_guard<std::mutex> guard(gDisksLock);
    if (request != 0x030D) {
        errno = ENOTTY;
        return -1;
    }
    // True for names that begin with "sda", so the disk and its partitions both answer as ATA. The
    // caller's buffer is not filled; success alone is the answer. Other names fail with EINVAL.
    if (gDisks[fd].rfind("sda", 0) == 0)
        return 0;   // an ATA drive
    errno = EINVAL;
    return -1;
}

int stickMount(const char*, const char* directory, const char* type)
{
    if (std::string(type) != "vfat") {
        errno = ENODEV;
        return -1;
    }
    // The device name is ignored. /stick must already exist in the box, or the bind mount fails.
    return mount(boxFile("/stick").c_str(), directory, nullptr, MS_BIND, nullptr);
}

const POSIX_PARTITION_Ops kStick = {stickOpen, stickClose, stickIoctl, read, write, lseek, stickMount};

} // namespace

TEST(OsalFiles, UsbStickIsTheFirstPartitionThatIsNoAtaDrive)
{
    EXPECT_CHILD(0, inChild(CLONE_NEWNS, [] {
        DEBUG_Init(0xF8, nullptr);
        // Must come before the first USB_Mount, which would otherwise work with the machine's real
        // devices.
        POSIX_SetPartitionOps(&kStick);
        CHILD_CHECK(1, USB_Mount() == 272);                       // no partition list
        // Here sda and sda1 answer as ATA, sdb is a whole disk and sdb2 is not a first partition,
        // so nothing qualifies until sdb1 is added below.
        writeBoxFile("/proc/partitions", "major minor  #blocks  name\n\n"
                                         "   8        0    1000 sda\n   8        1    1000 sda1\n"
                                         "   8       16    1000 sdb\n   8       18    1000 sdb2\n");
        CHILD_CHECK(2, USB_Mount() == 33792);                     // an ATA disk and a second partition
        // The marker tells others that a stick is mounted, so a failed mount may not leave one.
        CHILD_CHECK(3, OSAL_FILE_Exists(USB_MOUNTED_MARKER) == 9);
        writeBoxFile("/proc/partitions", readBoxFile("/proc/partitions") + "   8       17    1000 sdb1\n");
        // Also creates /stick, the source of the bind mount, so it has to precede the mount.
        writeBoxFile("/stick/clip.ts", "stick");
        CHILD_CHECK(4, USB_Mount() == 0);
        CHILD_CHECK(5, readBoxFile("/tmp/mntbist/clip.ts") == "stick");
        CHILD_CHECK(6, OSAL_FILE_Exists(USB_MOUNTED_MARKER) == 0);
        CHILD_CHECK(7, USB_Mount() == 0);                         // mounted already
        CHILD_CHECK(8, USB_Umount() == 0);
        // The file still exists under /stick; it is out of sight here because the bind mount is
        // gone.
        CHILD_CHECK(9, !fs::exists(boxFile("/tmp/mntbist/clip.ts")));
        CHILD_CHECK(10, OSAL_FILE_Exists(USB_MOUNTED_MARKER) == 9);
        // Unmounting with nothing mounted is a success, just as mounting twice is.
        CHILD_CHECK(11, USB_Umount() == 0);
        POSIX_SetPartitionOps(nullptr);
        return 0;
    }));
}
