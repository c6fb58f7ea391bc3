// The pipes between server and client: the handshake between processes, the
// connect record the server takes, and the answers the server's side writes.

#include "AnsweringServer.h"
#include "SelftestBox.h"

#include "library/app.h"
#include "library/comms.h"
#include "library/debug.h"
#include "library/osal_path.h"

#include <array>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace selftest_test;
namespace fs = std::filesystem;

namespace {

// Reads that may wait as long as they need: the test clock stands still.
constexpr u32 kForever = 0xFFFFFFF0u;
// Indexed by the COMMS_FIFO_ constants; the connect record lists the names in the same order.
const char* const kChannels[] = {"cmd", "resp", "async", "key"};

// Channel 0 of process 812 gives "_gui_cmd_812", and its pipe is /tmp/bistfifo_gui_cmd_812 in the
// box.
std::string pipeName(u32 channel, u32 pid, const char* app = "_gui")
{
    return std::string(app) + "_" + kChannels[channel] + "_" + std::to_string(pid);
}

std::string pipePath(u32 channel, u32 pid)
{
    return boxFile("/tmp/bistfifo" + pipeName(channel, pid));
}

// The checksum comes from the library itself, so tests using this check the framing around it and
// not the sum.
std::string withChecksum(const std::string& text)
{
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", COMMS_PKT_Checksum(text.data(), static_cast<u32>(text.size())));
    return text + digits;
}

// Type at byte 0, process id at 4, then four name fields of 255 bytes at 8, 263, 518 and 773, in
// the machine's byte order. Unused bytes stay zero; a name of 255 characters or more fills its
// field and leaves no ending zero.
std::array<u8, COMMS_CONNECT_RECORD_SIZE> record(u32 type, u32 pid, const std::vector<std::string>& names)
{
    std::array<u8, COMMS_CONNECT_RECORD_SIZE> out{};
    std::memcpy(out.data(), &type, 4);
    std::memcpy(out.data() + 4, &pid, 4);
    for (size_t i = 0; i < names.size() && i < 4; ++i)
        std::memcpy(out.data() + 8 + 255 * i, names[i].data(), std::min<size_t>(names[i].size(), 255));
    return out;
}

std::vector<std::string> ownNames(u32 pid)
{
    return {pipeName(0, pid), pipeName(1, pid), pipeName(2, pid), pipeName(3, pid)};
}

// Everything waiting on a pipe, read without waiting.
std::string drain(OSAL_FIFO* fifo)
{
    std::string text;
    char c[2];
    u32 count = 0;
    // One byte at a time with no wait, up to the first read that fails. An empty result therefore
    // means that nothing was waiting on the pipe.
    while (OSAL_FIFO_Read(fifo, c, 1, &count, 0) == 0)
        text += c[0];
    return text;
}

// Only names are kept, enough to see whether a call made or removed something directly under /tmp.
std::set<std::string> boxTmp()
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(boxFile("/tmp")))
        names.insert(entry.path().filename());
    return names;
}

// For a listen that gets no client, where a task is required but does not run.
void noTask(void*) {}

} // namespace

class CommsChannels : public ::testing::Test
{
protected:
    // The pipes live under /tmp of the box, so the folder comes first. The program type decides
    // the "_gui" in the pipe names and the type in the client's record.
    void SetUp() override
    {
        ASSERT_EQ(0u, OSAL_PATH_Create("/tmp"));
        APP_Init(APP_TYPE_GUI);
    }

    // Also runs after a failed assertion, when only some of the handles may be open, hence the
    // null checks.
    void TearDown() override
    {
        for (OSAL_FIFO* fifo : mPeer)
            if (fifo)
                OSAL_FIFO_Close(fifo);
        if (mServer)
            COMMS_ServerDisconnectClient(mServer);
        COMMS_ServerTerm();
    }

    // The server's side of client 812, whose pipes the test also holds.
    void serveClient812()
    {
        // The pipes have to exist before the server connects, since it opens a client's pipes and
        // does not make them. The test's handles on the same four pipes then play the client: it
        // writes commands there and reads the answers.
        makePipes(812);
        ASSERT_EQ(0u, COMMS_ServerConnectClient(record(APP_TYPE_GUI, 812, ownNames(812)).data(), &mServer));
        for (u32 i = 0; i < COMMS_FIFO_COUNT; ++i)
            ASSERT_EQ(0u, OSAL_FIFO_Open(pipeName(i, 812).c_str(), &mPeer[i], 0));
    }

    COMMS_SERVER_CLIENT* mServer = nullptr;
    OSAL_FIFO* mPeer[COMMS_FIFO_COUNT] = {};

    // The four pipes of a client of this test, as the client makes them.
    void makePipes(u32 pid)
    {
        for (u32 i = 0; i < COMMS_FIFO_COUNT; ++i) {
            OSAL_FIFO* fifo = nullptr;
            // The last argument 1 makes the pipe. Closing the handle leaves the pipe in the folder
            // for others to open.
            ASSERT_EQ(0u, OSAL_FIFO_Open(pipeName(i, pid).c_str(), &fifo, 1));
            OSAL_FIFO_Close(fifo);
        }
    }
};

TEST_F(CommsChannels, ClientStartedBeforeTheServerConnectsOnceTheConnectPipeAppears)
{
    // A real second process, because the pipe names carry the process id and the two sides must
    // not share handles.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // _exit ends the child here, so it does not go on into the parent's part of the test or
        // run the test program's exit handlers.
        _exit([]() -> int {
            COMMS_CLIENT* client = nullptr;
            // Filled with ones so that a version left unwritten would show.
            u8 version[4] = {1, 1, 1, 1};
            CHILD_CHECK(10, COMMS_ClientOpen(&client, COMMS_TRANSPORT_FIFO, 0, 0) == 0);
            CHILD_CHECK(11, COMMS_ClientConnect(client, 60000, version) == 0);
            // The server answers "0812", two bytes in hex: 8 and 0x12, which is 18. The client
            // fills its four bytes by repeating the pair.
            const u8 expected[4] = {8, 18, 8, 18};
            CHILD_CHECK(12, std::memcmp(version, expected, 4) == 0);
            CHILD_CHECK(13, COMMS_ClientDisconnect(client) == 0);
            COMMS_ClientClose(client);
            return 0;
        }());
    }
    // The client is waiting once its pipes are there; the server is not.
    EXPECT_TRUE(pavo_test::eventually([&] { return fs::exists(pipePath(COMMS_FIFO_KEY, child)); }, 30000));
    // Without the connect pipe no server can have answered yet, so the client really did start
    // first.
    EXPECT_FALSE(fs::exists(boxFile("/tmp/bistfifoConnect")));
    AnsweringServer server;
    ASSERT_TRUE(server.start());
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(0, exitCodeOf(status));
    // The child's exit does not mean that the server has read its last command, so this waits for
    // the second one. The texts are the version request and the disconnect.
    EXPECT_TRUE(pavo_test::eventually([&] { return server.received().size() == 2; }, 30000));
    EXPECT_EQ((std::vector<std::string>{"EA088200", "EA002300"}), server.received());
    for (u32 i = 0; i < COMMS_FIFO_COUNT; ++i)
        EXPECT_FALSE(fs::exists(pipePath(i, child))) << kChannels[i];
}

TEST_F(CommsChannels, DisconnectWritesItsCommandBeforeThePipesGo)
{
    // Made before the fork, so the client finds the connect pipe at its first try.
    ASSERT_EQ(0u, COMMS_ServerInit());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        _exit([]() -> int {
            COMMS_CLIENT* client = nullptr;
            u8 version[4];
            CHILD_CHECK(10, COMMS_ClientOpen(&client, COMMS_TRANSPORT_FIFO, 0, 0) == 0);
            CHILD_CHECK(11, COMMS_ClientConnect(client, 60000, version) == 0);
            CHILD_CHECK(12, COMMS_ClientDisconnect(client) == 0);
            CHILD_CHECK(13, client->connected == 0);
            COMMS_ClientClose(client);
            return 0;
        }());
    }
    // The server's side by hand: the listen hands the client to a task,
    // which leaves it to the test.
    static std::atomic<COMMS_SERVER_CLIENT*> accepted{nullptr};
    // A task is a plain function pointer, so the lambda cannot capture and hands the client over
    // through a static. The task may still be running when the listen returns, which is why the
    // test waits for the pointer.
    const COMMS_TaskFn keep = [](void* client) { accepted = static_cast<COMMS_SERVER_CLIENT*>(client); };
    ASSERT_EQ(0u, COMMS_ServerListen(keep, 60000));
    ASSERT_TRUE(pavo_test::eventually([] { return accepted.load() != nullptr; }, 30000));
    COMMS_SERVER_CLIENT* client = accepted;
    EXPECT_EQ(APP_TYPE_GUI, client->appType);
    EXPECT_EQ(static_cast<u32>(child), client->pid);
    COMMS_PKT* packet = nullptr;
    ASSERT_EQ(0u, COMMS_PKT_Create(&packet));
    // From here the test answers in the server's place. The child's connect returns only once it
    // has both the ACK and the version.
    ASSERT_EQ(0u, COMMS_ServerReceiveCmd(client, packet, 60000));
    EXPECT_STREQ("EA088200", packet->text);
    EXPECT_EQ(0u, COMMS_ServerSendAck(client, packet->command, packet->behaviour));
    EXPECT_EQ(0u, COMMS_ServerSendResp(client, packet->command, packet->behaviour, 0, 0, "0812", 0));
    COMMS_PKT_Destroy(&packet);

    int status = 0;
    // Waiting for the exit first makes the order visible: the names of the pipes are gone, yet the
    // command written before that can still be read through the open handle.
    waitpid(child, &status, 0);
    EXPECT_EQ(0, exitCodeOf(status));
    for (u32 i = 0; i < COMMS_FIFO_COUNT; ++i)
        EXPECT_FALSE(fs::exists(pipePath(i, child))) << kChannels[i];
    // What the server's handle still holds is the whole last word.
    EXPECT_EQ("EA002300", drain(client->channels[COMMS_FIFO_CMD]));
    EXPECT_EQ(0u, COMMS_ServerDisconnectClient(client));
}

TEST_F(CommsChannels, SecondConnectLeavesEverythingAsItIs)
{
    // Answers any command after the handshake with an ACK and an empty success.
    AnsweringServer server([](AnsweringServer& self, COMMS_SERVER_CLIENT* client, const COMMS_PKT& command) {
        COMMS_ServerSendAck(client, command.command, command.behaviour);
        COMMS_ServerSendResp(client, command.command, command.behaviour, 0, 0, nullptr, 0);
        (void)self;
    });
    ASSERT_TRUE(server.start());
    COMMS_CLIENT* client = nullptr;
    ASSERT_EQ(0u, COMMS_ClientOpen(&client, COMMS_TRANSPORT_FIFO, 0, 0));
    u8 version[4];
    ASSERT_EQ(0u, COMMS_ClientConnect(client, 30000, version));
    EXPECT_EQ(18u, version[1]);
    // The inode number tells a pipe that was left alone from one removed and made again under the
    // same name.
    struct stat before;
    ASSERT_EQ(0, stat(pipePath(COMMS_FIFO_CMD, getpid()).c_str(), &before));
    // With the listener gone, a second connect record would stay in the connect pipe, where the
    // check below finds it.
    server.stopListening();

    // Connecting again succeeds at once but asks the server nothing, so the version comes back as
    // zeros.
    EXPECT_EQ(0u, COMMS_ClientConnect(client, 0, version));
    const u8 zeros[4] = {0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(zeros, version, 4));
    struct stat after;
    ASSERT_EQ(0, stat(pipePath(COMMS_FIFO_CMD, getpid()).c_str(), &after));
    EXPECT_EQ(before.st_ino, after.st_ino);
    // No second record on the connect pipe, no second version request: the
    // next command's answer comes behind everything sent before it.
    OSAL_FIFO* connect = nullptr;
    ASSERT_EQ(0u, OSAL_FIFO_Open(COMMS_CONNECT_PIPE, &connect, 0));
    EXPECT_EQ("", drain(connect));
    OSAL_FIFO_Close(connect);
    ASSERT_EQ(0u, COMMS_ClientSend(client, "EA228310", 8));
    COMMS_PKT* answer = nullptr;
    ASSERT_EQ(0u, COMMS_PKT_Create(&answer));
    // The first read takes the ACK, the second the result. Answers to a second version request
    // would have come before them and failed the text comparison.
    EXPECT_EQ(0u, COMMS_ClientReceiveResp(client, answer, 30000));
    EXPECT_EQ(0u, COMMS_ClientReceiveResp(client, answer, 30000));
    EXPECT_STREQ("E2228310", answer->text);
    COMMS_PKT_Destroy(&answer);
    EXPECT_EQ((std::vector<std::string>{"EA088200", "EA228310"}), server.received());
    EXPECT_EQ(1, server.clients());

    EXPECT_EQ(0u, COMMS_ClientDisconnect(client));
    EXPECT_EQ(0u, COMMS_ClientDisconnect(client));   // a second one only notes the time
    EXPECT_EQ(0u, COMMS_ClientClose(client));
}

// Transports 1 and 2 are refused with 6, the value 3 with 1, and only 0 opens. A refused open
// leaves the pointer null.
TEST_F(CommsChannels, NamedPipesAreTheOnlyTransport)
{
    struct Case { u32 transport; u32 status; };
    for (const Case& c : {Case{1, 6}, Case{2, 6}, Case{3, 1}, Case{0, 0}}) {
        SCOPED_TRACE(c.transport);
        COMMS_CLIENT* client = nullptr;
        EXPECT_EQ(c.status, COMMS_ClientOpen(&client, c.transport, 7, 8));
        EXPECT_EQ(c.status == 0, client != nullptr);
        if (client)
            COMMS_ClientClose(client);
    }
    EXPECT_EQ(1u, COMMS_ClientOpen(nullptr, 0, 0, 0));
    EXPECT_EQ(1u, COMMS_ClientSetRS232Speed(nullptr));
}

TEST_F(CommsChannels, WithoutAServerTheClientSaysWhyAndKeepsItsPipes)
{
    // Sends the debug log to a file in the box, where the message can be read back. The last line
    // of the test turns this off again for the tests after it.
    DEBUG_Init(0x78, "/tmp/bistlog/main.log");
    ASSERT_EQ(0u, OSAL_PATH_Create("/tmp/bistlog"));
    COMMS_CLIENT* client = nullptr;
    ASSERT_EQ(0u, COMMS_ClientOpen(&client, COMMS_TRANSPORT_FIFO, 0, 0));
    u8 version[4] = {9, 9, 9, 9};
    EXPECT_EQ(1u, COMMS_ClientConnect(client, 0, nullptr));
    // A time-out of 0 gives up at once with 10, as there is no connect pipe. The version is
    // cleared all the same.
    EXPECT_EQ(10u, COMMS_ClientConnect(client, 0, version));
    EXPECT_EQ(0u, version[0]);
    EXPECT_EQ(0u, client->connected);
    EXPECT_NE(std::string::npos,
              readBoxFile("/tmp/bistlog/main.log")
                  .find("Failed to connect to selftest_main. Please ensure that selftest_main is running\n"));
    for (u32 i = 0; i < COMMS_FIFO_COUNT; ++i) {
        SCOPED_TRACE(kChannels[i]);
        struct stat info;
        // lstat does not follow links, so a link to a pipe would not pass for a pipe. The mask
        // 07777 takes in the set-id and sticky bits as well as the permissions.
        ASSERT_EQ(0, lstat(pipePath(i, getpid()).c_str(), &info));
        EXPECT_TRUE(S_ISFIFO(info.st_mode));
        EXPECT_EQ(0600u, info.st_mode & 07777);
    }
    // Nothing to send on and nothing to read from.
    COMMS_PKT* packet = nullptr;
    ASSERT_EQ(0u, COMMS_PKT_Create(&packet));
    // The pipes exist, but a client that is not connected gets 10 both for sending and for
    // receiving.
    EXPECT_EQ(10u, COMMS_ClientSend(client, "EA228310", 8));
    EXPECT_EQ(10u, COMMS_ClientReceiveResp(client, packet, 0));
    COMMS_PKT_Destroy(&packet);
    EXPECT_EQ(0u, COMMS_ClientClose(client));
    DEBUG_Init(0, nullptr);
}

TEST_F(CommsChannels, HandshakeAnswersThatTimeOutOrDoNotFit)
{
    // Time-outs run on this clock, which moves only when the test advances it, so the machine's
    // speed cannot cause one.
    Tolvane::TestClock clock;
    ASSERT_EQ(0u, COMMS_ServerInit());
    OSAL_FIFO* connect = nullptr;
    // The test reads the connect pipe itself in place of a listen, so it can check the record byte
    // by byte.
    ASSERT_EQ(0u, OSAL_FIFO_Open(COMMS_CONNECT_PIPE, &connect, 0));
    const u32 pid = static_cast<u32>(getpid());

    struct Case { const char* name; std::string answer; u32 status; };
    // The good answer is an ACK, E0 0 8820 0, then the result E2 0 8820 1 02 0812 30: two bytes of
    // version and the checksum. Silence gives 4, while a refused, broken or cut answer gives 3.
    const Case cases[] = {
        {"a server that never answers", "", 4},
        {"a refusal", "E3088200", 3},
        {"an ACK cut short", "E008", 3},
        {"the version cut short", "E0088200E2088201", 3},
        {"a version that is not a number", "E0088200E208820102G81230", 3},
        {"another answer than the version", "E0088200E4088201020009FF", 3},
        {"the version", "E0088200E208820102081230", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        COMMS_CLIENT* client = nullptr;
        ASSERT_EQ(0u, COMMS_ClientOpen(&client, COMMS_TRANSPORT_FIFO, 0, 0));
        std::atomic<bool> done{false};
        u32 result = 99;
        u8 version[4] = {1, 1, 1, 1};
        // The connect blocks until the handshake ends, so it runs beside the test, which plays the
        // server. The result is read only after the join.
        std::thread connecting([&] {
            result = COMMS_ClientConnect(client, 1000, version);
            done = true;
        });

        // The record names the client's type, process and pipes, zero-padded.
        u8 announced[COMMS_CONNECT_RECORD_SIZE + 1];
        u32 count = 0;
        EXPECT_EQ(0u, OSAL_FIFO_Read(connect, announced, COMMS_CONNECT_RECORD_SIZE, &count, kForever));
        const auto expected = record(APP_TYPE_GUI, pid, ownNames(pid));
        EXPECT_EQ(0, std::memcmp(expected.data(), announced, COMMS_CONNECT_RECORD_SIZE));
        COMMS_SERVER_CLIENT* server = nullptr;
        // Opens the client's pipes from the record just read, as the listen would.
        EXPECT_EQ(0u, COMMS_ServerConnectClient(announced, &server));
        if (server) {
            COMMS_PKT* request = nullptr;
            COMMS_PKT_Create(&request);
            // The request is taken off the pipe before the answer is written, so the exchange has
            // the order of a real one.
            EXPECT_EQ(0u, COMMS_ServerReceiveCmd(server, request, kForever));
            EXPECT_STREQ("EA088200", request->text);
            COMMS_PKT_Destroy(&request);
            u32 written = 0;
            if (!c.answer.empty())
                OSAL_FIFO_Write(server->channels[COMMS_FIFO_RESP], c.answer.data(), (u32)c.answer.size(), &written);
        }
        // Moves time on until the connect returns; the server that never answers reaches its 1000
        // ms only this way.
        EXPECT_TRUE(advanceUntil(clock, done, 500));
        connecting.join();
        EXPECT_EQ(c.status, result);
        EXPECT_EQ(c.status == 0, client->connected == 1);
        // Each failure leaves zeros, not the ones filled in before and not part of a version.
        const u8 none[4] = {0, 0, 0, 0};
        const u8 v818[4] = {8, 18, 8, 18};
        EXPECT_EQ(0, std::memcmp(c.status == 0 ? v818 : none, version, 4));
        // All cases run in one process and so use the same pipe names; both sides let go before
        // the next client is opened.
        if (server)
            COMMS_ServerDisconnectClient(server);
        COMMS_ClientDisconnect(client);
        COMMS_ClientClose(client);
    }
    OSAL_FIFO_Close(connect);
}

TEST_F(CommsChannels, ListenEndsOnceTheConnectPipeIsDeleted)
{
    Tolvane::TestClock clock;
    ASSERT_EQ(0u, COMMS_ServerInit());
    std::atomic<bool> idled{false};
    std::atomic<bool> ended{false};
    std::atomic<u32> last{0};
    std::thread loop([&] {
        u32 status;
        // 4 means that no client came within the time-out, and the loop listens again. Any other
        // status ends it.
        while ((status = COMMS_ServerListen(noTask, 1000)) == 4)
            idled = true;
        last = status;
        ended = true;
    });
    // One time-out has to pass first, which shows that the listen was working before its pipe
    // went.
    EXPECT_TRUE(advanceUntil(clock, idled, 500));
    ASSERT_TRUE(fs::remove(boxFile("/tmp/bistfifoConnect")));
    EXPECT_TRUE(advanceUntil(clock, ended, 500));
    loop.join();
    // 9 tells a server loop that the pipe is gone and that listening again is no use.
    EXPECT_EQ(9u, last.load());
}

TEST_F(CommsChannels, ConnectRecordsNamingOtherPathsAreRefused)
{
    makePipes(812);
    // Pipes that are not all pipes of ours: a file, a link to a pipe elsewhere.
    makePipes(900);
    // Three pipes stay good and only the last is replaced, so the server has to look at each of
    // the four.
    fs::remove(pipePath(COMMS_FIFO_KEY, 900));
    writeBoxFile("/tmp/bistfifo" + pipeName(COMMS_FIFO_KEY, 900), "a file");
    makePipes(901);
    fs::remove(pipePath(COMMS_FIFO_KEY, 901));
    fs::create_directories(boxFile("/elsewhere"));
    // The link leads to a real pipe, so a check that follows it would find nothing wrong. Only the
    // link itself is reason to refuse.
    ASSERT_EQ(0, mkfifo(boxFile("/elsewhere/pipe").c_str(), 0600));
    fs::create_symlink(boxFile("/elsewhere/pipe"), pipePath(COMMS_FIFO_KEY, 901));
    makePipes(903);
    // Giving a file to another user needs root, so the test stops here without it.
    ASSERT_EQ(0, chown(pipePath(COMMS_FIFO_KEY, 903).c_str(), 12345, 12345));
    // Taken once the set-up is complete, so that each case can be compared with it.
    const std::set<std::string> files = boxTmp();

    std::vector<std::string> swapped = ownNames(812);
    std::swap(swapped[0], swapped[1]);
    std::vector<std::string> climbing = ownNames(812);
    // Behind the usual prefix this reads /tmp/bistfifo/../../elsewhere/pipe, which leads to the
    // pipe outside /tmp.
    climbing[0] = "/../../elsewhere/pipe";
    std::vector<std::string> slashed = ownNames(812);
    slashed[3] += "/x";
    std::vector<std::string> unended = ownNames(812);
    // The right name followed by 255 digits. The record keeps the first 255 characters, so the
    // field has no ending zero.
    unended[1] = pipeName(COMMS_FIFO_RESP, 812) + std::string(255, '0');

    struct Case { const char* name; u32 type; u32 pid; std::vector<std::string> names; u32 status; };
    // The record is judged in stages: 3 when type, process id and names do not agree, even if the
    // pipes exist; 12 when a name is right but what lies there is not a pipe of ours; 9 when
    // nothing is there.
    const Case cases[] = {
        {"another process's pipes", APP_TYPE_GUI, 813, ownNames(812), 3},
        {"another program's short name", APP_TYPE_SERVER, 812, ownNames(812), 3},
        {"an unknown program", 9, 812, ownNames(812), 3},
        {"channels out of order", APP_TYPE_GUI, 812, swapped, 3},
        {"a path of its own", APP_TYPE_GUI, 812, climbing, 3},
        {"a slash behind the name", APP_TYPE_GUI, 812, slashed, 3},
        {"a name without its end", APP_TYPE_GUI, 812, unended, 3},
        {"a file among the pipes", APP_TYPE_GUI, 900, ownNames(900), 12},
        {"a link among the pipes", APP_TYPE_GUI, 901, ownNames(901), 12},
        {"a pipe of another user", APP_TYPE_GUI, 903, ownNames(903), 12},
        {"pipes that are not there", APP_TYPE_GUI, 902, ownNames(902), 9},
        {"the client's own pipes", APP_TYPE_GUI, 812, ownNames(812), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        COMMS_SERVER_CLIENT* client = nullptr;
        const auto announced = record(c.type, c.pid, c.names);
        EXPECT_EQ(c.status, COMMS_ServerConnectClient(announced.data(), &client));
        EXPECT_EQ(c.status == 0, client != nullptr);
        if (client) {
            EXPECT_EQ(812u, client->pid);
            COMMS_ServerDisconnectClient(client);
        }
        EXPECT_EQ(files, boxTmp());   // nothing made, nothing removed
    }

    // Through the connect pipe: a refused record costs the next one nothing.
    ASSERT_EQ(0u, COMMS_ServerInit());
    OSAL_FIFO* connect = nullptr;
    ASSERT_EQ(0u, OSAL_FIFO_Open(COMMS_CONNECT_PIPE, &connect, 0));
    u32 written = 0;
    // Both records are waiting before the first listen. Each listen takes one whole record, so the
    // refused one gives 3 and the next starts at the right byte.
    ASSERT_EQ(0u, OSAL_FIFO_Write(connect, record(APP_TYPE_GUI, 813, ownNames(812)).data(),
                                  COMMS_CONNECT_RECORD_SIZE, &written));
    ASSERT_EQ(0u, OSAL_FIFO_Write(connect, record(APP_TYPE_GUI, 812, ownNames(812)).data(),
                                  COMMS_CONNECT_RECORD_SIZE, &written));
    OSAL_FIFO_Close(connect);
    static std::atomic<COMMS_SERVER_CLIENT*> accepted{nullptr};
    const COMMS_TaskFn keep = [](void* client) { accepted = static_cast<COMMS_SERVER_CLIENT*>(client); };
    EXPECT_EQ(3u, COMMS_ServerListen(keep, 0));
    EXPECT_EQ(0u, COMMS_ServerListen(keep, 0));
    ASSERT_TRUE(pavo_test::eventually([] { return accepted.load() != nullptr; }, 30000));
    EXPECT_EQ(812u, accepted.load()->pid);
    COMMS_ServerDisconnectClient(accepted);
}

TEST_F(CommsChannels, ServerAnswersProtocolErrorsBeforeTheCommandLayer)
{
    serveClient812();
    Tolvane::TestClock clock;
    struct Case { const char* name; std::string sent; u32 status; std::string answer; };
    // An error is answered with the type and behaviour digit it came with: E2504310 gets E3504310.
    // A wrong checksum gets E5 where the others get E3, and the id 0x31 gets the short form F331.
    // A good command writes nothing, as its ACK is sent by a separate call.
    const Case cases[] = {
        {"a command", "EA004311011023", 0, ""},
        {"a wrong checksum", "EA004311011021", 13, "E5004310"},
        {"a legacy id in extended framing", "EA00031010A", 3, "F331"},
        {"an answer instead of a command", "E2504310", 3, "E3504310"},
        {"a command cut short", "EA0043120", 2, "E3004310"},
        {"nothing", "", 4, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        u32 written = 0;
        if (!c.sent.empty()) {
            ASSERT_EQ(0u, OSAL_FIFO_Write(mPeer[COMMS_FIFO_CMD], c.sent.data(), (u32)c.sent.size(), &written));
        }
        COMMS_PKT* packet = nullptr;
        ASSERT_EQ(0u, COMMS_PKT_Create(&packet));
        std::atomic<bool> done{false};
        u32 result = 99;
        // A command cut short makes the receive wait for the rest, so it runs on its own thread
        // while the test moves the clock.
        std::thread receiving([&] {
            result = COMMS_ServerReceiveCmd(mServer, packet, 1000);
            done = true;
        });
        EXPECT_TRUE(advanceUntil(clock, done, 500));
        receiving.join();
        EXPECT_EQ(c.status, result);
        EXPECT_EQ(c.answer, drain(mPeer[COMMS_FIFO_RESP]));
        COMMS_PKT_Destroy(&packet);
    }
}

TEST_F(CommsChannels, ServerAnswersFollowTheResultCode)
{
    serveClient812();
    // The length 06 counts two bytes of code and the four letters of NAME once, although the text
    // carries the name twice.
    const std::string crash = "E402831106DEADNAMENAME";
    struct Case { const char* name; u32 result; u8 progress; const char* payload; u8 toAsync; u32 status;
                  std::string resp; std::string async; };
    // The result code picks the packet: 0 gives E2, 180 gives E1 with the progress (40 is 0x28),
    // 181 gives E7 with the text, and the others here give E4 with the code as two bytes, so 15
    // becomes 02000F. Progress 101 is refused and writes nothing.
    const Case cases[] = {
        {"success", 0, 0, "0812", 0, 0, withChecksum("E20283110208" "12"), ""},
        {"success on the async pipe", 0, 0, nullptr, 1, 0, "", "E2028310"},
        {"in progress", 180, 40, nullptr, 0, 0, withChecksum("E1028311" "0128"), ""},
        {"in progress beyond 100", 180, 101, nullptr, 0, 1, "", ""},
        {"a text", 181, 0, "done", 1, 0, "", withChecksum("E7028311" "04done")},
        {"not run", 15, 0, nullptr, 0, 0, withChecksum("E4028311" "02000F"), ""},
        {"a failure drops its values", 7, 0, "0812", 0, 0, withChecksum("E4028311" "020007"), ""},
        {"a crash names the request", 0xDEAD, 0, "NAME", 0, 0, withChecksum(crash), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.status, COMMS_ServerSendResp(mServer, 0x2831, 0, c.progress, c.result, c.payload, c.toAsync));
        // Both pipes are emptied after each case, so an answer on the wrong pipe shows at once and
        // cannot reach the next case.
        EXPECT_EQ(c.resp, drain(mPeer[COMMS_FIFO_RESP]));
        EXPECT_EQ(c.async, drain(mPeer[COMMS_FIFO_ASYNC]));
    }
    // The id 0x18 takes the short form without a behaviour digit; 0x2831 with behaviour 4 becomes
    // E3 4 2831 0.
    EXPECT_EQ(0u, COMMS_ServerSendAck(mServer, 0x18, 0));
    EXPECT_EQ(0u, COMMS_ServerSendNack(mServer, 0x2831, 4));
    EXPECT_EQ("F018" "E3428310", drain(mPeer[COMMS_FIFO_RESP]));

    // The packet has the third argument first, 05, then 48 as 0x30 and the value as 16 digits. 49
    // and 6 are just past what is accepted, and the single packet on the pipe shows that refused
    // keys write nothing.
    EXPECT_EQ(0u, COMMS_ServerSendKey(mServer, 48, 5, 0x0102030405060708ull));
    EXPECT_EQ(1u, COMMS_ServerSendKey(mServer, 49, 1, 0));
    EXPECT_EQ(1u, COMMS_ServerSendKey(mServer, 1, 6, 0));
    EXPECT_EQ("E9053001020304050607080", drain(mPeer[COMMS_FIFO_KEY]));
}
