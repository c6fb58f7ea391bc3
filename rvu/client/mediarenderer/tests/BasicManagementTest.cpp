// The BasicManagement service in a network namespace of its own (it serves
// the fixed port 80): which requests get a log file and which a bare 404,
// how LogURIs follows the syslog file and the E-EDID dump, and how log
// files are streamed.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "BasicManagementService.h"
#include "LocalDevice.h"
#include "OwnNetwork.h"
#include "StatusManager.h"
#include "TempBox.h"
#include "TypeID.h"
#include "kz/IReaderWriter.h"
#include "mediarenderer/IBasicManagementListener.h"
#include "platform/SimulatedPlatformSettings.h"
#include "pavotest/Prerequisite.h"

using pavo_rvu_upnp::BasicManagementService;

namespace {

// A bare root device for the service under test to hang from. It has a type, URLs and a UDN, and
// no service until the fixture adds one.
class Parent : public pavo_upnp::RootDevice
{
public:
    Parent()
    {
        setDevTypeID(new pavo_upnp::TypeID("MediaRenderer", "schemas-upnp-org", 1, true));
        makeURLs();
        makeUDN();
    }
};

// Gives the same settable answer for all five files, so a test can switch between "written" and
// "could not be written" with one flag.
class Listener : public pavo_rvu_upnp::IBasicManagementListener
{
public:
    bool updateProcEntries() override { return answer; }
    bool updateNetstat() override
    {
        ++netstatCalls;
        return answer;
    }
    bool updateFdStatus() override { return answer; }
    bool updateProcessList() override { return answer; }
    bool updateWifiChipLogFile() override { return answer; }

    // Set by the test, read on the web server's thread: the answer that
    // orders them travels through curl, which the sanitizer cannot see.
    std::atomic<bool> answer{true};
    // Lets a test tell a 404 that came after asking the listener from one given without asking it.
    std::atomic<int> netstatCalls{0};
};

// Returns what the command wrote to its standard output. The exit status is dropped, and a pipe
// that cannot be opened gives an empty text, so a failed command shows up as missing output in the
// caller's comparison.
std::string run(const std::string& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        return output;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        // Appending by length and not as a C string keeps zero bytes, so a body is compared as it
        // was sent.
        output.append(buffer, n);
    }
    pclose(pipe);
    return output;
}

// The status line's code and the body of a GET on port 80.
struct Fetched {
    std::string code;
    // Kept as text, so that an absent header (empty) differs from a length of "0".
    std::string length;
    std::string body;
};

// --path-as-is stops curl from resolving "/../" itself, without which the climbing paths would
// never reach the server. "-D -" prints the headers ahead of the body on the same stream, which is
// then cut apart here. If nothing answers within 10 seconds the fields stay empty and match no
// expected code.
Fetched fetch(const std::string& path)
{
    const std::string out = run("curl -s --path-as-is --max-time 10 -D - 'http://127.0.0.1:80" + path + "'");
    Fetched result;
    const size_t space = out.find(' ');
    if (space != std::string::npos) {
        // In "HTTP/1.1 404 Not Found" the first space is at 8, so the three characters from 9 are
        // "404".
        result.code = out.substr(space + 1, 3);
    }
    const size_t length = out.find("Content-Length: ");
    if (length != std::string::npos) {
        // The header name with its colon and space is 16 characters long. For "Content-Length: 11"
        // the value starts 16 after the match and the line end stands at 18, which leaves the two
        // characters "11".
        result.length = out.substr(length + 16, out.find('\r', length) - length - 16);
    }
    // The first empty line ends the headers; later ones belong to the body and stay in it.
    const size_t body = out.find("\r\n\r\n");
    if (body != std::string::npos) {
        result.body = out.substr(body + 4);
    }
    return result;
}

class BasicManagement : public ::testing::Test
{
protected:
    // Runs once, so all tests of the suite share one namespace and the one port 80 in it.
    static void SetUpTestSuite()
    {
        StatusManager::getInstance(true);
        // Everything the service starts later (the web server's thread and
        // its sockets) lives in this namespace.
        sInNamespace = publish_test::enterOwnNetwork(sWhy);
    }

    void SetUp() override
    {
        // Checked before a test can start the service, which would otherwise go for port 80 of the
        // host itself.
        if (!sInNamespace) {
            PAVO_MISSING_PREREQUISITE(std::string("no network namespace of our own here: ") + sWhy);
        }
        // The file has to be written before the reload, and the log path asked for after it, so
        // that the folder made below is the one the service uses. The E-EDID flag is on for the
        // LogURIs test.
        mBox.write("/platform.json", "{\"supportsDumpingEEDID\": true, \"hasWifi\": false}");
        Tolvane::SimulatedPlatformSettings::reload();
        mLogDir = Tolvane::SimulatedPlatformSettings().getLogPath();
        std::filesystem::create_directories(mLogDir);
    }

    // Starts the service before handing it to the parent, which owns it from then on. SetUp does
    // not call this, so that a test can first take the port or write files the service reads.
    BasicManagementService* start()
    {
        mService = new BasicManagementService(&mParent, &mParent);
        mService->start();
        mParent.addService(mService);
        return mService;
    }

    void writeLog(const std::string& name, const std::string& text)
    {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the next request. Binary mode keeps the byte count equal to the text's length.
        std::ofstream(mLogDir + "/" + name, std::ios::binary) << text;
    }

    static bool sInNamespace;
    static std::string sWhy;
    // Declared before the parent and so destroyed after it: the service goes while its files still
    // exist.
    TempBox mBox;
    std::string mLogDir;
    Parent mParent;
    BasicManagementService* mService = nullptr;   // owned by the parent
};

bool BasicManagement::sInNamespace = false;
std::string BasicManagement::sWhy;

TEST_F(BasicManagement, LogFilesNeedAListenerAndOnlyLeaveTheLogFolder)
{
    start();
    ASSERT_TRUE(mService->isLogServerListening());
    writeLog("messages", "boot\nready\n");
    writeLog("netstat.log", "tcp 0 0\n");

    // The file exists and the server listens, yet without a listener it is a 404. The service
    // description comes from the same port just below, which shows that the refusal concerns log
    // files only.
    EXPECT_EQ("404", fetch(mLogDir + "/messages").code);
    const Fetched description = fetch(mService->getSCPDURL().getPath());
    EXPECT_EQ("200", description.code);
    EXPECT_NE(std::string::npos, description.body.find("GetDeviceStatus"));

    Listener listener;
    mService->setBasicManagementListener(&listener);
    const Fetched messages = fetch(mLogDir + "/messages");
    EXPECT_EQ("200", messages.code);
    // "boot\n" is 5 bytes and "ready\n" is 6, which makes 11.
    EXPECT_EQ("11", messages.length);
    EXPECT_EQ("boot\nready\n", messages.body);

    // netstat.log is on disk, but a listener that answers false keeps it from being served, since
    // its content would be stale. The count of 1 also shows that the request for "messages" did
    // not ask for netstat.
    listener.answer = false;
    EXPECT_EQ("404", fetch(mLogDir + "/netstat.log").code);
    EXPECT_EQ(1, listener.netstatCalls.load());
    EXPECT_TRUE(mBox.logged(0, "Handler for [" + mLogDir + "/netstat.log] returned FALSE"));
    listener.answer = true;
    EXPECT_EQ("tcp 0 0\n", fetch(mLogDir + "/netstat.log").body);

    // Neighbours, climbs and links out of the folder all look like files
    // that are not there.
    std::filesystem::create_directories(mLogDir + "2");
    // This folder's path begins with the log folder's path, so a plain prefix comparison without
    // the separator would let it through.
    std::ofstream(mLogDir + "2/secret") << "no";
    std::ofstream(mBox.root() + "/outside") << "no";
    // The link's name lies inside the log folder and its target outside, so the check has to look
    // at where a path leads and not at its text.
    std::filesystem::create_symlink(mBox.root() + "/outside", mLogDir + "/link");
    // The listener answers true again by now, so each 404 comes from the path. "%2e%2e" and
    // "..%2f" are escaped spellings of ".." and "../", which must not get further than the plain
    // ones.
    for (const std::string& path :
         {mLogDir + "2/secret", mLogDir + "/../" + std::filesystem::path(mLogDir).filename().string() + "2/secret",
          mLogDir + "/%2e%2e/outside", mLogDir + "/..%2foutside", mLogDir + "/link", mLogDir + "/missing",
          mLogDir, mLogDir + "/", std::string("/etc/passwd")}) {
        SCOPED_TRACE(path);
        const Fetched answer = fetch(path);
        EXPECT_EQ("404", answer.code);
        // An empty body gives no hint whether the file exists.
        EXPECT_EQ("", answer.body);
    }
}

TEST_F(BasicManagement, PortEightyTakenMeansNoLogServerAtAll)
{
    // Close-on-exec keeps the commands run below from inheriting the socket.
    const int blocker = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;   // earlier tests' connections may linger on the port
    setsockopt(blocker, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(80);
    // The zeroed address means all interfaces, so the service collides with it whichever local
    // address it binds.
    ASSERT_EQ(0, bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    ASSERT_EQ(0, listen(blocker, 1));
    // Taken after the blocker listens and before the service starts. An equal list afterwards
    // shows that the service opened no other port in place of 80.
    const std::string before = run("ss -Hltn");
    start();
    EXPECT_FALSE(mService->isLogServerListening());
    EXPECT_TRUE(mBox.logged(0, "Bind was not successful on port[80]"));
    EXPECT_EQ(before, run("ss -Hltn"));
    close(blocker);
}

TEST_F(BasicManagement, LogUrisFollowTheSyslogFileAndTheEedidDump)
{
    mBox.write("/tmp/syslogUrisPath.txt", "udp://10.0.0.9:514");   // no line end: not taken
    start();
    std::string uris;
    mService->GetLogURIs(uris);
    const std::string files = mLogDir + "/messages," + mLogDir + "/procEntriesStatus.log," + mLogDir +
                              "/processList.log," + mLogDir + "/fdStatus.log," + mLogDir + "/netstat.log";
    // The two leading commas are the empty syslog URI and the empty E-EDID path, which keep their
    // places ahead of the five files.
    EXPECT_EQ(",," + files, uris);

    mBox.write("/tmp/syslogUrisPath.txt", "udp://10.0.0.9:514\nrest");
    // Posted after the file is rewritten, so that reading it on the event finds the new text. Only
    // its first line turns up in the answer; "rest" does not.
    mService->notifyEventPosted("Syslog Uris Updated Event", "");
    mService->notifyStatusChanged({{"EEDID Dump File Path", "/tmp/eedid.bin"}});
    mService->GetLogURIs(uris);
    EXPECT_EQ("udp://10.0.0.9:514,/tmp/eedid.bin," + files, uris);

    // The message is logged at level 6, so the level is raised for this one call and set back to 5
    // after it.
    logging_set_level("rvu/client/mediarenderer/BasicManagementService", 6);
    mService->notifyStatusChanged({{"EEDID Dump File Path", "/tmp/eedid.bin"}});
    logging_set_level("rvu/client/mediarenderer/BasicManagementService", 5);
    EXPECT_TRUE(mBox.logged(6, "LogURIs [udp://10.0.0.9:514,/tmp/eedid.bin] have not changed"));

    std::string first;
    std::string second;
    mService->GetDeviceStatus(first);
    // Restarting the uptime timer between the two calls must not alter the answer.
    StatusManager::getInstance(false)->restartTimer("Uptime Timer");
    mService->GetDeviceStatus(second);
    EXPECT_EQ(first, second);
    // rfind from position 0 is a test for the beginning of the text.
    EXPECT_EQ(0u, first.rfind("OK,", 0));
}

TEST_F(BasicManagement, StreamsInBoundedChunksAndStopsAtAShortFile)
{
    start();
    Listener listener;
    mService->setBasicManagementListener(&listener);
    // Three mebibytes and 17 bytes, so the last chunk is a partial one. A mebibyte is no multiple
    // of 26, so a lost or doubled chunk would shift the letters and fail the comparison.
    std::string big(3 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>('a' + i % 26);
    }
    writeLog("big.log", big);
    const Fetched answer = fetch(mLogDir + "/big.log");
    EXPECT_EQ(std::to_string(big.size()), answer.length);
    // Compared inside EXPECT_TRUE so that a failure does not print megabytes of text.
    EXPECT_TRUE(answer.body == big);

    // A file that turns out shorter than announced ends the transfer.
    struct Sink : Tolvane::IReaderWriter {
        int read(void*, int) override { return 0; }
        // Takes each write whole, so the number of writes equals the number of chunks.
        int write(const void*, int length) override
        {
            ++writes;
            written += length;
            return length;
        }
        int close() override { return 0; }
        int writes = 0;
        long long written = 0;
    } sink;
    const int fd = open((mLogDir + "/big.log").c_str(), O_RDONLY);
    // Announces 4096 bytes more than the file holds. The sender passes on all there is, then meets
    // the end of the file and answers -1 instead of waiting or padding.
    EXPECT_EQ(-1, BasicManagementService::sendLogs(fd, static_cast<long long>(big.size()) + 4096, &sink));
    EXPECT_EQ(static_cast<long long>(big.size()), sink.written);
    EXPECT_EQ(4, sink.writes);   // three whole mebibytes and the rest
    close(fd);
}

} // namespace
