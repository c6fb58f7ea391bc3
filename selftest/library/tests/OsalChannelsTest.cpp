/*
 * Drives the handle layer and the channels built on it, from plain files and pipes up to FIFOs,
 * TCP sockets and a serial line, and pins down the status numbers their calls return. The channels
 * are real kernel objects, while device nodes come from the simulator and the serial device is a
 * link to a pseudo-terminal. The fixture holds the state for those two: a test calls useSimulator
 * or openLine before it opens such a device, and TearDown undoes what was begun. Some timed reads
 * run on a test clock that stands still, which tells an end by data from an end by time.
 */
#include "SelftestBox.h"

#include "library/debug.h"
#include "library/osal_fifo.h"
#include "library/osal_path.h"
#include "library/osal_socket.h"
#include "library/posix.h"
#include "library/rs232.h"

#include "cdi/cdi_temperature.h"
#include "cdisim/KeyInputNode.h"
#include "cdisim/Simulator.h"
#include "pavotest/CommandOutput.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <thread>

using namespace selftest_test;
namespace fs = std::filesystem;

namespace {

cdisim::Simulator& sim()
{
    return cdisim::Simulator::instance();
}

// The debug log of the test, where the handle layer reports failures.
void openDebugLog()
{
    ASSERT_EQ(0u, OSAL_PATH_Create("/tmp/bistlog"));
    DEBUG_Init(0x78, "/tmp/bistlog/main.log");
}

std::string debugLog()
{
    return readBoxFile("/tmp/bistlog/main.log");
}

} // namespace

// The simulated devices and a serial line, for the tests that need them.
class OsalChannels : public ::testing::Test
{
protected:
    // The simulator is reset only if the test used it, so the other tests do not reach its
    // instance at all. A master of -1 means that no line was opened.
    void TearDown() override
    {
        if (mSimulated)
            sim().reset();
        if (mMaster >= 0)
            close(mMaster);
    }

    // A freshly reset simulator under this test's box root.
    void useSimulator()
    {
        mSimulated = true;
        sim().reset();
    }

    // A pseudo-terminal standing in for the box's serial device /dev/ttyS1.
    void openLine()
    {
        int code = -1;
        pavo_test::commandOutput("stty --version", code);
        if (code != 0)
            PAVO_MISSING_PREREQUISITE("stty is not installed");
        mMaster = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(mMaster, 0);
        // Non-blocking, so that a test can poll the master for output in a loop without getting
        // stuck in read when nothing has arrived.
        fcntl(mMaster, F_SETFL, fcntl(mMaster, F_GETFL) | O_NONBLOCK);
        // The slave side cannot be opened until grantpt and unlockpt have run, so both come before
        // its name is taken and linked into the box.
        ASSERT_EQ(0, grantpt(mMaster));
        ASSERT_EQ(0, unlockpt(mMaster));
        char name[64];
        ASSERT_EQ(0, ptsname_r(mMaster, name, sizeof name));
        mSlave = name;
        fs::create_directories(boxFile("/dev"));
        fs::create_symlink(mSlave, boxFile("/dev/ttyS1"));
    }

    // The line's settings as stty reports them, word by word.
    std::set<std::string> stty()
    {
        int code = -1;
        std::string out = pavo_test::commandOutput("stty -a -F " + mSlave + " 2>&1", code);
        EXPECT_EQ(0, code) << out;
        std::replace(out.begin(), out.end(), ';', ' ');
        std::istringstream words(out);
        std::set<std::string> settings;
        std::string word;
        std::string previous;
        while (words >> word) {
            // A rate is stored together with the word before it: "speed 9600 baud; rows 0;" gives
            // "speed", "speed 9600", "baud", "rows" and "0". A bare 9600 could not be told from
            // some other number.
            settings.insert(previous == "speed" ? "speed " + word : word);
            previous = word;
        }
        return settings;
    }

    bool mSimulated = false;
    int mMaster = -1;
    std::string mSlave;
};

// A descriptor of -1 gives 10, while a missing name or a null handle gives 1. The nameless handle
// carries descriptor 3, which may well be open in this process, so the refusal has to come before
// the descriptor is touched.
TEST_F(OsalChannels, HandlesAreCheckedBeforeAnyCall)
{
    POSIX_Handle closed{-1, O_RDWR, "/dev/vaz/temperaturesensors"};
    POSIX_Handle nameless{3, O_RDWR, nullptr};
    u8 buffer[8];
    u32 count = 0;
    u32 flags = POSIX_POLL_IN;
    POSIX_MemoryMap map{0, 4096, nullptr, POSIX_MAP_READ};
    for (POSIX_Handle* handle : {&closed, &nameless, static_cast<POSIX_Handle*>(nullptr)}) {
        const u32 expected = handle == &closed ? 10u : 1u;
        SCOPED_TRACE(expected);
        EXPECT_EQ(expected, POSIX_ioctl(handle, TEMPERATURE_SENSORS_GET_CAPS, buffer));
        EXPECT_EQ(expected, POSIX_read(handle, buffer, sizeof buffer, &count));
        EXPECT_EQ(expected, POSIX_write(handle, buffer, sizeof buffer, &count));
        EXPECT_EQ(expected, POSIX_readTimeout(handle, buffer, 4, &count, 0));
        EXPECT_EQ(expected, POSIX_lseek(handle, 0));
        EXPECT_EQ(expected, POSIX_poll(handle, 0, &flags));
        EXPECT_EQ(expected, POSIX_mmap(handle, &map));
        EXPECT_EQ(expected, POSIX_munmap(handle, &map));
        EXPECT_EQ(expected, POSIX_msync(handle, &map));
    }
    // Closing is the exception: a handle that is already closed succeeds with 0, so cleanup code
    // may close twice. A handle without a name is still refused, and its descriptor 3 stays as it
    // is.
    EXPECT_EQ(0u, POSIX_close(&closed));
    EXPECT_EQ(1u, POSIX_close(&nameless));
    EXPECT_EQ(1u, POSIX_open(&nameless));
    POSIX_PollEntry entries[6] = {};
    // An empty list is a bad argument and gives 1, whereas a list whose entry has descriptor -1
    // gives 10, the same status as for a single closed handle.
    EXPECT_EQ(1u, POSIX_pollList(entries, 0, 0));
    entries[0].descriptor = -1;
    EXPECT_EQ(10u, POSIX_pollList(entries, 1, 0));
}

// The log line carries the name from the handle, the system's text and the negated errno: ENOENT
// is 2 and appears as (-2).
TEST_F(OsalChannels, FailedOpenIsLoggedWithTheSystemsReason)
{
    openDebugLog();
    POSIX_Handle handle{-1, O_RDWR, "/dev/nothing"};
    EXPECT_EQ(272u, POSIX_open(&handle));
    EXPECT_EQ(-1, handle.descriptor);
    EXPECT_NE(std::string::npos, debugLog().find("bist_posix: open(/dev/nothing): No such file or directory (-2)\n"))
        << debugLog();
    // The same failure with 0 as second argument returns the same status but adds no line, so the
    // log still holds the single newline written by POSIX_open.
    EXPECT_EQ(272u, POSIX_open_impl(&handle, 0));
    const std::string log = debugLog();
    EXPECT_EQ(1, std::count(log.begin(), log.end(), '\n'));   // quiet when asked
    EXPECT_EQ(nullptr, DEBUG_GetLastFunction());
}

// Each errno injected into the simulated node must come back as its own layer status. ENOTTY and
// EOPNOTSUPP share 257, so a caller cannot tell those two apart.
TEST_F(OsalChannels, RequestFailuresAreTranslatedAndLogged)
{
    useSimulator();
    openDebugLog();
    POSIX_Handle node{-1, O_RDWR, CDI_NODE_TEMPERATURE};
    ASSERT_EQ(0u, POSIX_open(&node));
    u32 caps = 0;
    // One request without an injected failure shows that the node answers, so the statuses below
    // come from the injected errors and not from a broken set-up.
    EXPECT_EQ(0u, POSIX_ioctl(&node, TEMPERATURE_SENSORS_GET_CAPS, &caps));

    struct Case { int error; u32 status; };
    const Case cases[] = {{EPERM, 260}, {EINVAL, 258}, {ENOTTY, 257}, {EOPNOTSUPP, 257}, {ETIMEDOUT, 263}, {EIO, 256}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        sim().failRequest(CDI_NODE_TEMPERATURE, cdisim::Op::Ioctl, TEMPERATURE_SENSORS_GET_CAPS, c.error);
        EXPECT_EQ(c.status, POSIX_ioctl(&node, TEMPERATURE_SENSORS_GET_CAPS, &caps));
    }
    // The match stops before the text that follows the request number, and the end of the line is
    // looked for separately. EPERM is 1 and therefore appears as (-1).
    const std::string expected = "bist_posix: ioctl(/dev/vaz/temperaturesensors, TEMPERATURE_SENSORS_GET_CAPS "
                                 "<0x80044E02>, ";
    EXPECT_NE(std::string::npos, debugLog().find(expected)) << debugLog();
    EXPECT_NE(std::string::npos, debugLog().find("): Operation not permitted (-1)\n")) << debugLog();
    EXPECT_EQ(0u, POSIX_close(&node));
    EXPECT_EQ(-1, node.descriptor);
}

// The name of the running request must be visible to another thread while the call is blocked, and
// gone once it has returned. The step clock holds the call inside the node for as long as the test
// needs.
TEST_F(OsalChannels, RequestNameIsTracedWhileTheRequestRuns)
{
    useSimulator();
    openDebugLog();
    sim().useStepClock(true);
    POSIX_Handle node{-1, O_RDWR, CDI_NODE_TEMPERATURE};
    ASSERT_EQ(0u, POSIX_open(&node));
    sim().delayRequest(CDI_NODE_TEMPERATURE, cdisim::Op::Ioctl, TEMPERATURE_SENSORS_GET_CAPS, 1000, 1);
    std::atomic<u32> result{99};
    std::thread caller([&] {
        u32 caps = 0;
        result = POSIX_ioctl(&node, TEMPERATURE_SENSORS_GET_CAPS, &caps);
    });
    // The name may be read only after the simulator reports the call as delayed. Before that the
    // other thread may not have entered the request yet.
    ASSERT_TRUE(sim().waitForDelayedCalls(1, 30000));
    EXPECT_STREQ("TEMPERATURE_SENSORS_GET_CAPS", DEBUG_GetLastFunction());
    // The delay was set to 1000, so this single step releases the call and lets the join below
    // finish.
    sim().advance(1000);
    caller.join();
    EXPECT_EQ(0u, result.load());
    EXPECT_EQ(nullptr, DEBUG_GetLastFunction());
    POSIX_close(&node);
}

TEST_F(OsalChannels, KeyNodeIsPolledAndRead)
{
    useSimulator();
    openDebugLog();
    POSIX_Handle node{-1, O_RDWR, "/dev/vaz/userinputremote0"};
    ASSERT_EQ(0u, POSIX_open(&node));
    u32 flags = POSIX_POLL_IN | POSIX_POLL_PRI;
    // No key has been injected yet, so a poll with time-out 0 returns 4 at once.
    EXPECT_EQ(4u, POSIX_poll(&node, 0, &flags));
    ASSERT_TRUE(sim().model<cdisim::KeyInputNode>("/dev/vaz/userinputremote0")->injectKey(0xE001, true));
    // The flags go in as the conditions to wait for and come out as those that were met, so they
    // are set afresh before the next poll.
    flags = POSIX_POLL_IN;
    ASSERT_EQ(0u, POSIX_poll(&node, 30000, &flags));
    EXPECT_EQ(POSIX_POLL_IN, flags);
    u32 word = 0;
    u32 count = 0;
    ASSERT_EQ(0u, POSIX_read(&node, &word, sizeof word, &count));
    EXPECT_EQ(4u, count);
    // The word read is the injected code 0xE001 with bit 16 set, for a key injected with true:
    // 0x10000 + 0xE001 = 0x1E001.
    EXPECT_EQ(0x1E001u, word);
    POSIX_close(&node);
}

TEST_F(OsalChannels, FilesMapSeekAndReadThroughHandles)
{
    // Ten digits and 4086 fillers make 4096 bytes, exactly the length mapped below, so the mapping
    // does not reach past the end of the file.
    writeBoxFile("/tmp/device.bin", std::string("0123456789") + std::string(4086, 'x'));
    POSIX_Handle file{-1, O_RDWR, "/tmp/device.bin"};
    ASSERT_EQ(0u, POSIX_open(&file));
    // Offset 4 is the digit 4, so the two bytes read from there are "45".
    EXPECT_EQ(0u, POSIX_lseek(&file, 4));
    char two[2];
    u32 count = 0;
    ASSERT_EQ(0u, POSIX_read(&file, two, 2, &count));
    EXPECT_EQ("45", std::string(two, 2));

    POSIX_MemoryMap map{0, 4096, nullptr, POSIX_MAP_READWRITE};
    ASSERT_EQ(0u, POSIX_mmap(&file, &map));
    ASSERT_NE(nullptr, map.address);
    static_cast<char*>(map.address)[0] = 'A';
    EXPECT_EQ(0u, POSIX_msync(&file, &map));
    EXPECT_EQ(0u, POSIX_munmap(&file, &map));
    // Unmapping clears the address in the map, and that is how the second munmap and the msync
    // after it know that nothing is mapped and return 10.
    EXPECT_EQ(nullptr, map.address);
    EXPECT_EQ(10u, POSIX_munmap(&file, &map));
    EXPECT_EQ(10u, POSIX_msync(&file, &map));
    EXPECT_EQ('A', readBoxFile("/tmp/device.bin")[0]);
    // Neither an access value of 3 nor a length of 0 is accepted. The length is valid in the first
    // call and the access in the second, so each refusal has one cause.
    POSIX_MemoryMap bad{0, 4096, nullptr, 3};
    EXPECT_EQ(1u, POSIX_mmap(&file, &bad));
    bad.access = POSIX_MAP_READ;
    bad.length = 0;
    EXPECT_EQ(1u, POSIX_mmap(&file, &bad));
    POSIX_close(&file);

    int pipeEnds[2];
    ASSERT_EQ(0, pipe(pipeEnds));
    POSIX_Handle reader{pipeEnds[0], O_RDONLY, "pipe"};
    EXPECT_EQ(256u, POSIX_lseek(&reader, 1));   // a pipe cannot seek
    close(pipeEnds[1]);
    EXPECT_EQ(4u, POSIX_read(&reader, two, 2, &count));   // the writer is gone: nothing to read
    POSIX_close(&reader);
}

// The handle is non-blocking and the pipe is full, so a plain write would fail with EAGAIN.
// POSIX_write has to wait for room and then leave the descriptor's mode as it found it.
TEST_F(OsalChannels, WriteWaitsOnAFullPipeInsteadOfFailing)
{
    int pipeEnds[2];
    ASSERT_EQ(0, pipe2(pipeEnds, O_NONBLOCK));
    const char block[4096] = {};
    // Writes whole blocks until the pipe refuses one, so that the single byte sent by the thread
    // finds no room.
    while (write(pipeEnds[1], block, sizeof block) > 0)
        ;
    POSIX_Handle writer{pipeEnds[1], O_WRONLY | O_NONBLOCK, "pipe"};
    std::atomic<u32> result{99};
    u32 written = 0;
    std::thread thread([&] { result = POSIX_write(&writer, "z", 1, &written); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));   // longer than the EAGAIN tries
    char drained[8192];
    // Reading makes room and lets the waiting write finish. It comes after the sleep, or the write
    // might succeed at once without having waited.
    ASSERT_GT(read(pipeEnds[0], drained, sizeof drained), 0);
    thread.join();
    EXPECT_EQ(0u, result.load());
    EXPECT_EQ(1u, written);
    EXPECT_TRUE(fcntl(pipeEnds[1], F_GETFL) & O_NONBLOCK);   // put back
    close(pipeEnds[0]);
    close(pipeEnds[1]);
}

// A timed read gathers pieces until it has the wanted count, the time is up or the writer has
// gone. It also ends the text with a zero, so the buffer needs one byte more than is asked for: 7
// for 6.
TEST_F(OsalChannels, ReadTimeoutCollectsPiecesAndStopsAtAHangUp)
{
    Tolvane::TestClock clock;
    int pipeEnds[2];
    ASSERT_EQ(0, pipe2(pipeEnds, O_NONBLOCK));
    POSIX_Handle reader{pipeEnds[0], O_RDONLY | O_NONBLOCK, "pipe"};
    char buffer[7];
    u32 count = 0;
    EXPECT_EQ(4u, POSIX_readTimeout(&reader, buffer, 6, &count, 0));
    EXPECT_EQ(0u, count);

    // Time stands still: the pieces, not time, end the read.
    ASSERT_EQ(3, write(pipeEnds[1], "abc", 3));
    std::thread late([&] { EXPECT_EQ(3, write(pipeEnds[1], "def", 3)); });
    // Three bytes are there already and three come from the other thread, at a moment that does
    // not matter. With the clock stopped, a read that returned early would show a count below 6.
    ASSERT_EQ(0u, POSIX_readTimeout(&reader, buffer, 6, &count, 1000));
    late.join();
    EXPECT_EQ(6u, count);
    EXPECT_STREQ("abcdef", buffer);

    // Fewer bytes than asked for by the end of the time-out still succeed.
    ASSERT_EQ(2, write(pipeEnds[1], "gh", 2));
    std::atomic<bool> done{false};
    u32 result = 99;
    std::thread waiter([&] {
        result = POSIX_readTimeout(&reader, buffer, 6, &count, 1000);
        done = true;
    });
    // Nothing else moves this clock, so the read of 6 with just 2 bytes to be had ends only
    // because time is advanced here.
    EXPECT_TRUE(advanceUntil(clock, done, 500));
    waiter.join();
    EXPECT_EQ(0u, result);
    EXPECT_EQ(2u, count);
    // The buffer still held "abcdef", so comparing equal to "gh" shows that the zero is written
    // behind the 2 bytes received.
    EXPECT_STREQ("gh", buffer);

    // Once the writer is gone nothing more can come: no waiting out the time.
    close(pipeEnds[1]);
    // The clock is not moved during this call, so a read that waited for its 60000 to pass would
    // not come back.
    EXPECT_EQ(4u, POSIX_readTimeout(&reader, buffer, 6, &count, 60000));
    close(pipeEnds[0]);
}

TEST_F(OsalChannels, PollListFillsEveryEntry)
{
    int a[2];
    int b[2];
    ASSERT_EQ(0, pipe(a));
    ASSERT_EQ(0, pipe(b));
    ASSERT_EQ(1, write(a[1], "x", 1));
    // The second pipe is left empty on purpose: its entry must come back with flags 0 and not keep
    // the condition it was asked about.
    POSIX_PollEntry entries[2] = {{a[0], O_RDONLY, "a", POSIX_POLL_IN}, {b[0], O_RDONLY, "b", POSIX_POLL_IN}};
    ASSERT_EQ(0u, POSIX_pollList(entries, 2, 0));
    EXPECT_EQ(POSIX_POLL_IN, entries[0].flags);
    EXPECT_EQ(0u, entries[1].flags);

    entries[1].flags = POSIX_POLL_IN;
    EXPECT_EQ(4u, POSIX_pollList(entries + 1, 1, 0));
    close(b[0]);   // its number now names nothing
    entries[0].flags = POSIX_POLL_IN;
    entries[1].flags = POSIX_POLL_IN;
    // A bad descriptor in the list gives 279, yet the other entries are still filled in: the first
    // one reports its waiting byte.
    EXPECT_EQ(279u, POSIX_pollList(entries, 2, 0));
    EXPECT_EQ(POSIX_POLL_IN, entries[0].flags);
    EXPECT_EQ(0u, entries[1].flags);
    POSIX_PollEntry tooMany[6] = {};
    EXPECT_EQ(1u, POSIX_pollList(tooMany, 6, 0));
    for (int fd : {a[0], a[1], b[1]})
        close(fd);
}

// A FIFO's path is "/tmp/bistfifo" followed by its name. Opening with a last argument of 0 expects
// it to exist and gives 9 if it does not, while 1 creates it.
TEST_F(OsalChannels, FifoCarriesBytesBetweenProcesses)
{
    ASSERT_EQ(0u, OSAL_PATH_Create("/tmp"));
    OSAL_FIFO* fifo = nullptr;
    EXPECT_EQ(9u, OSAL_FIFO_Exists("_gui_cmd_77"));
    EXPECT_EQ(9u, OSAL_FIFO_Open("_gui_cmd_77", &fifo, 0));
    ASSERT_EQ(0u, OSAL_FIFO_Open("_gui_cmd_77", &fifo, 1));
    EXPECT_EQ(0u, OSAL_FIFO_Exists("_gui_cmd_77"));
    struct stat info;
    ASSERT_EQ(0, lstat(boxFile("/tmp/bistfifo_gui_cmd_77").c_str(), &info));
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    // The mask takes in the set-id and sticky bits as well, so the mode must be exactly 0600:
    // nobody but the owner may read or write the pipe.
    EXPECT_EQ(0600u, info.st_mode & 07777);
    EXPECT_STREQ("/tmp/bistfifo_gui_cmd_77", fifo->path);

    // The child opens the FIFO by name, as an unrelated process would. It leaves through _exit, so
    // it does not run on into the rest of the tests.
    const pid_t peer = fork();
    ASSERT_GE(peer, 0);
    if (peer == 0) {
        OSAL_FIFO* other = nullptr;
        u32 written = 0;
        const bool sent = OSAL_FIFO_Open("_gui_cmd_77", &other, 0) == 0 &&
                          OSAL_FIFO_Write(other, "0001ABCD", 8, &written) == 0 && written == 8;
        if (other)
            OSAL_FIFO_Close(other);
        _exit(sent ? 0 : 1);
    }
    // Eight bytes and the zero that the read puts behind them.
    char packet[9];
    u32 count = 0;
    EXPECT_EQ(0u, OSAL_FIFO_Read(fifo, packet, 8, &count, 60000));
    EXPECT_EQ(8u, count);
    EXPECT_STREQ("0001ABCD", packet);
    int status = 0;
    waitpid(peer, &status, 0);
    EXPECT_EQ(0, exitCodeOf(status));

    u32 written = 0;
    std::string many(250, 'f');
    ASSERT_EQ(0u, OSAL_FIFO_Write(fifo, many.data(), 250, &written));
    EXPECT_EQ(0u, OSAL_FIFO_Flush(fifo));
    // The flush has thrown away all 250 bytes, so a read with time-out 0 finds nothing and reports
    // 4 with a count of 0.
    EXPECT_EQ(4u, OSAL_FIFO_Read(fifo, packet, 8, &count, 0));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(1u, OSAL_FIFO_Write(fifo, "x", 0, &written));

    EXPECT_EQ(0u, OSAL_FIFO_Destroy(fifo));
    EXPECT_EQ(9u, OSAL_FIFO_Exists("_gui_cmd_77"));
}

// Unlike POSIX_readTimeout, a FIFO read that gets part of what it asked for fails: 6 of 10 bytes
// give status 4, with the count still telling how many arrived.
TEST_F(OsalChannels, FifoReadReportsAShortPacketAndALostPeer)
{
    Tolvane::TestClock clock;
    ASSERT_EQ(0u, OSAL_PATH_Create("/tmp"));
    OSAL_FIFO* fifo = nullptr;
    ASSERT_EQ(0u, OSAL_FIFO_Open("main_resp_9", &fifo, 1));
    u32 written = 0;
    ASSERT_EQ(0u, OSAL_FIFO_Write(fifo, "123456", 6, &written));
    char packet[11];
    u32 count = 0;
    std::atomic<bool> done{false};
    u32 result = 99;
    std::thread reader([&] {
        result = OSAL_FIFO_Read(fifo, packet, 10, &count, 1000);
        done = true;
    });
    EXPECT_TRUE(advanceUntil(clock, done, 500));
    reader.join();
    EXPECT_EQ(4u, result);
    EXPECT_EQ(6u, count);

    // The peer removes its pipe when it goes.
    ASSERT_TRUE(fs::remove(boxFile("/tmp/bistfifomain_resp_9")));
    // The descriptor is still open here, so the 9 comes from the path being gone. That is how a
    // reader learns that its peer has left.
    EXPECT_EQ(9u, OSAL_FIFO_Read(fifo, packet, 10, &count, 0));
    EXPECT_EQ(0u, OSAL_FIFO_Close(fifo));
}

// Creating must not take over what already stands at the path. A plain file, a link and a pipe of
// another owner are refused, and the file and the link's target keep their contents.
TEST_F(OsalChannels, FifoPathHeldBySomethingElseIsRefused)
{
    OSAL_FIFO* fifo = nullptr;
    writeBoxFile("/tmp/bistfifo_file", "not a pipe");
    EXPECT_EQ(12u, OSAL_FIFO_Open("_file", &fifo, 1));
    EXPECT_EQ("not a pipe", readBoxFile("/tmp/bistfifo_file"));

    writeBoxFile("/elsewhere/target", "keep");
    fs::create_symlink(boxFile("/elsewhere/target"), boxFile("/tmp/bistfifo_link"));
    EXPECT_NE(0u, OSAL_FIFO_Open("_link", &fifo, 1));
    EXPECT_EQ("keep", readBoxFile("/elsewhere/target"));

    ASSERT_EQ(0, mkfifo(boxFile("/tmp/bistfifo_theirs").c_str(), 0666));
    // Giving the pipe to another user needs the rights of root, so this test has to run with them.
    ASSERT_EQ(0, chown(boxFile("/tmp/bistfifo_theirs").c_str(), 12345, 12345));
    EXPECT_EQ(12u, OSAL_FIFO_Open("_theirs", &fifo, 1));
    EXPECT_EQ(1u, OSAL_FIFO_Open(nullptr, &fifo, 1));
}

namespace {

// Binding with port 0 lets the kernel pick an unused port, which getsockname then reads back. The
// socket is closed before the return, so that the caller can listen on that port itself.
u16 freePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return ntohs(address.sin_port);
}

} // namespace

// Both ends live in one thread. That works because the kernel completes a connection to a
// listening socket before it is accepted, so ClientConnect returns without waiting for
// ServerConnect.
TEST_F(OsalChannels, SocketsConnectExchangeAndNoticeTheirPeerLeaving)
{
    const u16 port = freePort();
    OSAL_SOCKET* server = nullptr;
    OSAL_SOCKET* busy = nullptr;
    ASSERT_EQ(0u, OSAL_SOCKET_Create(&server));
    EXPECT_STREQ("socket-tcp", server->handle.name);
    ASSERT_EQ(0u, OSAL_SOCKET_Listen(server, port));
    ASSERT_EQ(0u, OSAL_SOCKET_Create(&busy));
    EXPECT_EQ(18u, OSAL_SOCKET_Listen(busy, port));
    OSAL_SOCKET_Destroy(&busy);

    OSAL_SOCKET* accepted = nullptr;
    EXPECT_EQ(4u, OSAL_SOCKET_ServerConnect(server, &accepted, 0));
    OSAL_SOCKET* client = nullptr;
    ASSERT_EQ(0u, OSAL_SOCKET_Create(&client));
    ASSERT_EQ(0u, OSAL_SOCKET_ClientConnect(client, "127.0.0.1", port));
    ASSERT_EQ(0u, OSAL_SOCKET_ServerConnect(server, &accepted, 30000));
    EXPECT_STREQ("socket-client", accepted->handle.name);
    EXPECT_EQ(htonl(INADDR_LOOPBACK), accepted->peer.sin_addr.s_addr);

    char buffer[16];
    u32 count = 0;
    EXPECT_EQ(4u, OSAL_SOCKET_Receive(accepted, buffer, sizeof buffer, &count, 0));
    ASSERT_EQ(0u, OSAL_SOCKET_Send(client, "hello", 5));
    ASSERT_EQ(0u, OSAL_SOCKET_Receive(accepted, buffer, sizeof buffer, &count, 30000));
    // The whole buffer is offered to the receive, so the text is built from the count and not from
    // a closing zero.
    EXPECT_EQ("hello", std::string(buffer, count));
    ASSERT_EQ(0u, OSAL_SOCKET_Send(accepted, "back", 4));
    ASSERT_EQ(0u, OSAL_SOCKET_Receive(client, buffer, sizeof buffer, &count, 30000));
    EXPECT_EQ("back", std::string(buffer, count));

    const std::string burst(250, 'b');
    ASSERT_EQ(0u, OSAL_SOCKET_Send(client, burst.data(), 250));
    // Waits until all 250 bytes have reached the receiving side. A flush started sooner could find
    // the socket empty and leave the rest for the next receive.
    ASSERT_TRUE(pavo_test::eventually([&] {
        int pending = 0;
        return ioctl(accepted->handle.descriptor, FIONREAD, &pending) == 0 && pending == 250;
    }));
    EXPECT_EQ(4u, OSAL_SOCKET_Flush(accepted));
    EXPECT_EQ(4u, OSAL_SOCKET_Receive(accepted, buffer, sizeof buffer, &count, 0));

    EXPECT_EQ(0u, OSAL_SOCKET_Destroy(&client));
    EXPECT_EQ(nullptr, client);
    // The first call cleared the pointer, and destroying a null socket is an error with status 1.
    EXPECT_EQ(1u, OSAL_SOCKET_Destroy(&client));
    // A peer that has gone gives 21505 with no bytes, which keeps it apart from the 4 of a receive
    // that found nothing in time.
    EXPECT_EQ(21505u, OSAL_SOCKET_Receive(accepted, buffer, sizeof buffer, &count, 30000));
    EXPECT_EQ(0u, count);
    OSAL_SOCKET_Destroy(&accepted);
    OSAL_SOCKET_Destroy(&server);

    OSAL_SOCKET* lonely = nullptr;
    ASSERT_EQ(0u, OSAL_SOCKET_Create(&lonely));
    EXPECT_EQ(21504u, OSAL_SOCKET_ClientConnect(lonely, "127.0.0.1", port));   // nobody listens now
    // The address has to be numeric: a host name is turned down as a bad argument with 1.
    EXPECT_EQ(1u, OSAL_SOCKET_ClientConnect(lonely, "box.local", port));
    OSAL_SOCKET_Destroy(&lonely);
}

// The failed bind leaves a SIOCGIFINDEX line in the log, which shows the step that fails: turning
// the interface name into its index.
TEST_F(OsalChannels, SocketBindsToAnInterfaceByName)
{
    openDebugLog();
    OSAL_SOCKET* socket = nullptr;
    ASSERT_EQ(0u, OSAL_SOCKET_Create(&socket));
    EXPECT_EQ(0u, OSAL_SOCKET_BindInterface(socket, "lo"));
    EXPECT_EQ(21553u, OSAL_SOCKET_BindInterface(socket, "nosuch0"));
    EXPECT_NE(std::string::npos, debugLog().find("bist_posix: ioctl(socket-tcp, SIOCGIFINDEX")) << debugLog();
    OSAL_SOCKET_Destroy(&socket);
}

TEST_F(OsalChannels, SerialPortIsRawAndRunsAt9600UnlessAsked115200)
{
    openLine();
    if (HasFatalFailure() || IsSkipped())
        return;
    RS232_Port* port = nullptr;
    // 57600 is asked for, but the line is set to 9600 and the call still succeeds.
    ASSERT_EQ(0u, RS232_Open("/dev/ttyS1", 57600, &port));
    std::set<std::string> settings = stty();
    for (const char* flag : {"speed 9600", "cs8", "-parenb", "-cstopb", "cread", "clocal", "ignbrk", "iuclc",
                             "-icrnl", "-opost", "-icanon", "-echo", "-isig"})
        EXPECT_EQ(1u, settings.count(flag)) << flag;

    ASSERT_EQ(0u, OSAL_RS232_SetAttributes(port->handle.descriptor, port->handle.openFlags, port->device, 115200));
    EXPECT_EQ(1u, stty().count("speed 115200"));

    char name[256];
    EXPECT_EQ(0u, RS232_GetDeviceName(port, name));
    // The name is the one given to RS232_Open, not that of the pseudo-terminal behind the link.
    EXPECT_STREQ("/dev/ttyS1", name);
    EXPECT_EQ(0u, RS232_Close(port));

    int pipeEnds[2];
    ASSERT_EQ(0, pipe(pipeEnds));
    EXPECT_EQ(262u, OSAL_RS232_SetAttributes(pipeEnds[0], O_RDONLY, "pipe", 9600));   // no terminal
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    EXPECT_EQ(33792u, RS232_Open("/dev/ttyS9", 9600, &port));
    EXPECT_EQ(1u, RS232_Open(nullptr, 9600, &port));
}

TEST_F(OsalChannels, SerialBytesCrossTheLineBothWays)
{
    openLine();
    if (HasFatalFailure() || IsSkipped())
        return;
    RS232_Port* port = nullptr;
    ASSERT_EQ(0u, RS232_Open("/dev/ttyS1", 115200, &port));
    // The capitals and the carriage return are bytes that case mapping or icrnl would change, so
    // their arriving intact shows that the input is left alone.
    ASSERT_EQ(6, write(mMaster, "He\rLo\n", 6));
    char buffer[7];
    u32 count = 0;
    ASSERT_EQ(0u, RS232_Receive(port, buffer, 6, &count, 30000));
    EXPECT_EQ(6u, count);
    EXPECT_STREQ("He\rLo\n", buffer);   // raw: nothing translated

    ASSERT_EQ(0u, RS232_Send(port, "ABC\n", 4));
    std::string got;
    // The output may arrive in several pieces, so they are gathered until the text is complete. A
    // newline turned into a carriage return and newline would keep "ABC\n" from being found.
    ASSERT_TRUE(pavo_test::eventually([&] {
        char piece[16];
        const ssize_t n = read(mMaster, piece, sizeof piece);
        if (n > 0)
            got.append(piece, static_cast<size_t>(n));
        return got.find("ABC\n") != std::string::npos;
    }));
    EXPECT_EQ(1u, RS232_Send(port, "x", 0));
    EXPECT_EQ(0u, RS232_Flush(port));
    EXPECT_EQ(0u, RS232_Close(port));
}
