// selftest_main as a process of its own, in mount and network namespaces
// of its own: its start in fresh working folders, its end when the connect
// pipe goes, and the report every client gets when a signal ends it.

#include "SelftestBox.h"

#include "library/app.h"
#include "library/comms.h"
#include "library/comms_pkt.h"

#include "pavotest/Eventually.h"
#include "pavotest/ForkEndingWithTest.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace selftest_test;

namespace {

class ServerLifecycle : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // A server ended by a signal leaves its command child behind until
        // the child's next idle check (five minutes): each server's process
        // group goes whole, the server still running with it.
        for (pid_t group : mGroups)
            kill(-group, SIGKILL);
        if (mServer > 0)
            waitpid(mServer, nullptr, 0);
        for (pid_t client : mClients) {
            kill(client, SIGKILL);
            waitpid(client, nullptr, 0);
        }
    }

    void start()
    {
        const std::string root = Tolvane::getBoxRoot();
        fflush(nullptr);
        mServer = pavo_test::forkEndingWithTest();
        ASSERT_GE(mServer, 0);
        if (mServer == 0) {
            setpgid(0, 0);
            if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0 ||
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                _exit(kNoNamespace);
            setenv("PAVO_BOX_ROOT", root.c_str(), 1);
            const int out = open((root + "/server.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
            execl(SELFTEST_MAIN_PATH, "selftest_main", static_cast<char*>(nullptr));
            _exit(127);
        }
        setpgid(mServer, mServer);   // whichever of the two runs first
        mGroups.push_back(mServer);
        // The pipe is made before the server opens it, and a pipe removed in
        // between ends the server at once: it listens only once it says so.
        // Its log is this start's once the pipe is there (the folder is
        // wiped first).
        const bool up = pavo_test::eventually([this] {
            return (std::filesystem::exists(boxFile("/tmp/bistfifoConnect")) &&
                    readBoxFile("/tmp/bistlog/main.log").find(" initialization finished. ") != std::string::npos) ||
                   exited();
        }, 60000);
        if (mExit == kNoNamespace)
            PAVO_MISSING_PREREQUISITE("cannot make namespaces here (unshare)");
        ASSERT_TRUE(up && mExit < 0) << readBoxFile("/server.out");
    }

    bool exited()
    {
        if (mServer <= 0)
            return true;
        int status = 0;
        if (waitpid(mServer, &status, WNOHANG) != mServer)
            return false;
        mExit = exitCodeOf(status);
        mServer = -1;
        return true;
    }

    int waitExit()
    {
        EXPECT_TRUE(pavo_test::eventually([this] { return exited(); }, 60000));
        return mExit;
    }

    void stopByRemovingTheConnectPipe()
    {
        std::filesystem::remove(boxFile("/tmp/bistfifoConnect"));
        EXPECT_EQ(0, waitExit());
        mExit = -1;
    }

    pid_t mServer = -1;
    int mExit = -1;
    std::vector<pid_t> mClients;   // not yet reaped
    std::vector<pid_t> mGroups;    // the process group of each server started
};

// Reads a byte from each of `count` writers of the pipe; false when they
// ended first or the time ran out.
bool eachSaysReady(int fd, size_t count, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (size_t said = 0; said < count;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        struct pollfd item = {fd, POLLIN, 0};
        const int ready = poll(&item, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char byte;
        const ssize_t n = read(fd, &byte, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        ++said;
    }
    return true;
}

// How the children ended so far, left unreaped: "1234 exit 2, 1235 running".
std::string howTheyEnded(const std::vector<pid_t>& pids)
{
    std::string out;
    for (pid_t pid : pids) {
        siginfo_t info = {};
        const bool ended = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                           info.si_pid == pid;
        out += std::to_string(pid) + (ended ? " ended with " + std::to_string(info.si_status) : " running") + ", ";
    }
    return out;
}

// A client in a process of its own: runs VersionGetBIST, says so on ready,
// then waits for one more answer and exits 0 when it is the crash report
// of that command.
pid_t crashWitness(int ready)
{
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    APP_Init(APP_TYPE_DPI);
    COMMS_CLIENT* client = nullptr;
    u8 version[4];
    COMMS_PKT* packet = nullptr;
    COMMS_PKT_Create(&packet);
    if (COMMS_ClientOpen(&client, COMMS_TRANSPORT_FIFO, 0, 0) != 0 || COMMS_ClientConnect(client, 30000, version) != 0)
        _exit(1);
    COMMS_PKT_MakeCmd(0x8820, 0, nullptr, packet);
    COMMS_ClientSend(client, packet->text, static_cast<u32>(strlen(packet->text)));
    if (COMMS_ClientReceiveResp(client, packet, 30000) != 0 || COMMS_ClientReceiveResp(client, packet, 30000) != 0)
        _exit(2);
    if (write(ready, "r", 1) != 1)
        _exit(3);
    const u32 status = COMMS_ClientReceiveResp(client, packet, 60000);
    const bool report = status == 0 && packet->kind == COMMS_PKT_FAIL && packet->error == 0xDEAD &&
                        packet->command == 0x8820;
    COMMS_ClientDisconnect(client);
    COMMS_ClientClose(client);
    _exit(report ? 0 : 4);
}

// A client in a process of its own that sends one command without
// parameters; exits 0 when the command passed.
pid_t oneCommand(u32 command)
{
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    APP_Init(APP_TYPE_DPI);
    COMMS_CLIENT* client = nullptr;
    u8 version[4];
    COMMS_PKT* packet = nullptr;
    COMMS_PKT_Create(&packet);
    if (COMMS_ClientOpen(&client, COMMS_TRANSPORT_FIFO, 0, 0) != 0 || COMMS_ClientConnect(client, 30000, version) != 0)
        _exit(1);
    COMMS_PKT_MakeCmd(command, 0, nullptr, packet);
    COMMS_ClientSend(client, packet->text, static_cast<u32>(strlen(packet->text)));
    if (COMMS_ClientReceiveResp(client, packet, 30000) != 0 || COMMS_ClientReceiveResp(client, packet, 30000) != 0)
        _exit(2);
    _exit(packet->kind == COMMS_PKT_PASS && packet->command == command ? 0 : 3);
}

// The Internal module's close as a client sees it.
class SmallCommands : public ServerLifecycle
{
};

} // namespace

TEST_F(SmallCommands, InternalCloseBistAnswersAndEndsTheServer)
{
    start();
    const pid_t client = oneCommand(0x0232);
    int status = 0;
    waitpid(client, &status, 0);
    EXPECT_EQ(0, exitCodeOf(status));
    EXPECT_EQ(0, waitExit()) << readBoxFile("/server.out");
    EXPECT_NE(std::string::npos, readBoxFile("/tmp/bistlog/main.log").find("selftest_main terminated\n"));
}

TEST_F(ServerLifecycle, RemovingTheConnectPipeEndsTheServer)
{
    start();
    stopByRemovingTheConnectPipe();
    const std::string log = readBoxFile("/tmp/bistlog/main.log");
    EXPECT_NE(std::string::npos, log.find("selftest_main initialization finished. Took "));
    EXPECT_NE(std::string::npos, log.find("selftest_main: Closing because Connect disappeared\n")) << log;
    EXPECT_NE(std::string::npos, log.find("selftest_main terminated\n"));
}

TEST_F(ServerLifecycle, ASignalReportsToEveryClientAndExits255)
{
    struct Case {
        int signal;
        const char* logged;   // null: nothing
    };
    const Case cases[] = {{SIGTERM, nullptr}, {SIGQUIT, "selftest_main: Received SIGQUIT\n"},
                          {SIGSEGV, "selftest_main: Received SIGSEGV\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(strsignal(c.signal));
        start();
        int ready[2];
        ASSERT_EQ(0, pipe(ready));
        mClients = {crashWitness(ready[1]), crashWitness(ready[1])};
        // Only the clients write now: a client that ends without its word
        // ends the wait instead of holding it for ever.
        close(ready[1]);
        const bool clientsReady = eachSaysReady(ready[0], mClients.size(), 90000);
        close(ready[0]);
        ASSERT_TRUE(clientsReady) << "the clients: " << howTheyEnded(mClients) << "\nthe server's output:\n"
                                  << readBoxFile("/server.out") << "the server's log:\n"
                                  << readBoxFile("/tmp/bistlog/main.log");
        ASSERT_EQ(0, kill(mServer, c.signal));
        EXPECT_EQ(255, waitExit()) << readBoxFile("/server.out");
        mExit = -1;
        for (pid_t client : mClients) {
            int status = 0;
            waitpid(client, &status, 0);
            EXPECT_EQ(0, exitCodeOf(status));
        }
        mClients.clear();
        const std::string log = readBoxFile("/tmp/bistlog/main.log");
        if (c.logged)
            EXPECT_NE(std::string::npos, log.find(c.logged)) << log;
        else
            EXPECT_EQ(std::string::npos, log.find("Received")) << log;
        EXPECT_FALSE(std::filesystem::exists(boxFile("/tmp/bistfifoConnect")));
    }
}

TEST_F(ServerLifecycle, ASecondStartWipesLogsAndMarkers)
{
    start();
    stopByRemovingTheConnectPipe();
    writeBoxFile("/tmp/bistlog/old.log", "from before");
    writeBoxFile("/tmp/bistglobal/usb", "");
    std::filesystem::remove(boxFile("/tmp/bistglobal/dhcpServer"));

    start();
    EXPECT_FALSE(std::filesystem::exists(boxFile("/tmp/bistlog/old.log")));
    EXPECT_FALSE(std::filesystem::exists(boxFile("/tmp/bistglobal/usb")));
    // The initialized marker went too: the shell library detected anew.
    EXPECT_TRUE(std::filesystem::exists(boxFile("/tmp/bistglobal/initialized")));
    EXPECT_EQ("DHCP IP servers\n", readBoxFile("/tmp/bistglobal/dhcpServer"));
    const std::string log = readBoxFile("/tmp/bistlog/main.log");
    EXPECT_EQ(log.find("BIST 8.18"), log.rfind("BIST 8.18"));
    EXPECT_EQ("ManufacturerID:100\nModelID:Q600\nReceiverID:000000000000\n",
              readBoxFile("/tmp/bistglobal/boxInfo.txt"));

    struct stat info;
    ASSERT_EQ(0, stat(boxFile("/tmp/bistscripts").c_str(), &info));
    EXPECT_EQ(0700u, info.st_mode & 07777);
    ASSERT_EQ(0, stat(boxFile("/tmp/bistscripts/bist_globals.sh").c_str(), &info));
    EXPECT_EQ(0700u, info.st_mode & 07777);
    ASSERT_EQ(0, stat(boxFile("/tmp/bistglobal/boxInfo.txt").c_str(), &info));
    EXPECT_EQ(0644u, info.st_mode & 07777);
    stopByRemovingTheConnectPipe();
}
