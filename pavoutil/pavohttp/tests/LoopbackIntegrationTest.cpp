// Real peers over loopback: Python's http.server as the server the client
// library fetches from, curl as the client of the web server.

#include "HttpTestSupport.h"

#include "BlockingHTTPRequest.h"
#include "ClientTransaction.h"
#include "WebRequest.h"
#include "WebResponse.h"
#include "WebServer.h"
#include "WebSocket.h"

#include "kz/ServerSocket.h"
#include "kz/SmartPtr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "pavotest/ForkEndingWithTest.h"

using http_test::EventLog;
using http_test::RawClient;
using http_test::eventually;
using pavo_http::BlockingHTTPRequest;
using pavo_http::ClientTransaction;
using pavo_http::WebRequest;
using pavo_http::WebResponse;
using pavo_http::WebServer;
using pavo_http::WebSocket;
using Tolvane::SmartPtr;

namespace {

std::string tempDir()
{
    char pattern[] = "/tmp/pavohttp-www-XXXXXX";
    const char* dir = mkdtemp(pattern);
    return dir ? dir : "";
}

uint16_t freePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sin;
    memset(&sin, 0, sizeof sin);
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
    socklen_t len = sizeof sin;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
    ::close(fd);
    return ntohs(sin.sin_port);
}

// `python3 -m http.server` serving a folder of its own on 127.0.0.1; stopped
// and its folder removed when the object goes.
class PythonServer
{
public:
    PythonServer() : mDir(tempDir()), mPid(-1), mPort(0)
    {
        // A port found free may be taken before Python binds it: try again.
        for (int attempt = 0; attempt < 3 && mPid < 0; ++attempt) {
            mPort = freePort();
            const std::string port = std::to_string(mPort);
            mPid = pavo_test::forkEndingWithTest();
            if (mPid == 0) {
                freopen("/dev/null", "w", stdout);
                freopen("/dev/null", "w", stderr);
                execlp("python3", "python3", "-m", "http.server", port.c_str(), "--bind", "127.0.0.1",
                       "--directory", mDir.c_str(), static_cast<char*>(nullptr));
                _exit(127);
            }
            // Up or ended; the bound only stops a hang.
            const bool up = eventually([this] { return RawClient(mPort).connected() || exited(); }, 180000);
            if (!up || exited()) {
                stop();
                mPid = -1;
            }
        }
    }
    ~PythonServer()
    {
        stop();
        std::error_code ignored;
        std::filesystem::remove_all(mDir, ignored);
    }

    bool running() const { return mPid > 0; }
    std::string url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(mPort) + path;
    }
    void put(const std::string& name, const std::vector<uint8_t>& bytes) const
    {
        std::ofstream out(mDir + "/" + name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }

private:
    bool exited()
    {
        int status;
        return waitpid(mPid, &status, WNOHANG) == mPid;
    }
    void stop()
    {
        if (mPid > 0) {
            kill(mPid, SIGTERM);
            waitpid(mPid, nullptr, 0);
        }
    }

    std::string mDir;
    pid_t mPid;
    uint16_t mPort;
};

std::vector<uint8_t> randomBytes(size_t size, unsigned seed)
{
    std::vector<uint8_t> bytes(size);
    std::mt19937_64 random(seed);
    for (size_t i = 0; i + 8 <= size; i += 8) {
        const uint64_t word = random();
        memcpy(&bytes[i], &word, 8);
    }
    return bytes;
}

// Streams a body into memory the way the media pipeline does: it reads what
// it is offered, and every few megabytes it pauses by dropping itself as the
// listener until the test hands it back.
class StreamingListener : public pavo_http::ClientTransactionListener
{
public:
    explicit StreamingListener(size_t expected) { mBody.reserve(expected); }

    void handleError(ClientTransaction*) override { log.note("error"); }
    void handleHeaderComplete(ClientTransaction*) override { log.note("header"); }
    void handleData(ClientTransaction* transaction) override
    {
        for (int n = transaction->getBytesAvailable(); n > 0; n = transaction->getBytesAvailable()) {
            // No further than the next pause: a slow reader finds megabytes
            // waiting in the socket, and the pauses are what is under test.
            n = static_cast<int>(std::min<size_t>(n, kPauseEvery - mSincePause));
            const size_t before = mBody.size();
            mBody.resize(before + n);
            const int got = transaction->read(&mBody[before], n);
            mBody.resize(before + (got > 0 ? got : 0));
            if (got <= 0)
                break;
            mSincePause += got;
            if (mSincePause >= kPauseEvery) {
                mSincePause = 0;
                transaction->setListener(nullptr);
                log.note("paused");
                return;
            }
        }
    }
    void handleClose(ClientTransaction*) override { log.note("close"); }

    const std::vector<uint8_t>& body() const { return mBody; }
    EventLog log;

private:
    static constexpr size_t kPauseEvery = 4u << 20;
    std::vector<uint8_t> mBody;   // touched on the selector's thread only, until the close
    size_t mSincePause = 0;
};

// Answers GET /status with a fixed document and echoes POST bodies.
class StatusProvider : public pavo_http::IWebServiceProvider
{
public:
    static constexpr const char* kDocument = "<status><state>PLAYING</state></status>\n";

    void handleRequest(WebSocket* connection, WebRequest* request) override
    {
        std::string body = kDocument;
        int length = 0;
        if (request->getMethod() == "POST" && request->getFieldInt("Content-Length", length) && length > 0) {
            body.assign(length, '\0');
            const int got = connection->readAll(&body[0], length);
            body.resize(got > 0 ? got : 0);
        }
        SmartPtr<WebResponse> ok(new WebResponse(200));
        ok->addField("Connection", "close");
        ok->addField("Content-Type", "text/xml; charset=\"utf-8\"");
        ok->addField("Cache-control", "no-cache");
        ok->addFieldInt("Content-Length", static_cast<int>(body.size()));
        connection->send(ok);
        connection->write(body.data(), static_cast<int>(body.size()));
        connection->close();
    }
};

std::string run(const std::string& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return output;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    pclose(pipe);
    return output;
}

} // namespace

TEST(PythonHttpServer, FiftyMegabytesWithPausesArriveIntact)
{
    PythonServer server;
    ASSERT_TRUE(server.running());
    const std::vector<uint8_t> file = randomBytes(50u << 20, 8);
    server.put("big.bin", file);

    StreamingListener listener(file.size());
    SmartPtr<ClientTransaction> transaction(new ClientTransaction(
        new WebRequest(server.url("/big.bin"), "GET", "HTTP/1.1"), new WebResponse(), &listener, nullptr, 0, 0));
    transaction->setMaxBodyLength(64u << 20);   // a stream, not a document
    transaction->start();

    // Hand the listener back each time it pauses, until the body is over.
    for (int resumed = 0;; ++resumed) {
        ASSERT_TRUE(eventually([&] {
            return listener.log.countOf("paused") > resumed || listener.log.countOf("close") > 0 ||
                   listener.log.countOf("error") > 0;
        }, 60000));
        if (listener.log.countOf("close") > 0 || listener.log.countOf("error") > 0)
            break;
        // The listener read all it was offered before it paused, so what
        // came meanwhile waits in the socket and reports itself once the
        // connection is watched again.
        transaction->setListener(&listener);
    }
    EXPECT_EQ(0, listener.log.countOf("error"));
    EXPECT_EQ(static_cast<int>(file.size() / (4u << 20)), listener.log.countOf("paused"));
    EXPECT_EQ(200u, transaction->getResponse()->getResponseCode());
    ASSERT_EQ(file.size(), listener.body().size());
    EXPECT_TRUE(file == listener.body());
}

TEST(PythonHttpServer, BlockingRequestsForAFileAndAMissingOne)
{
    PythonServer server;
    ASSERT_TRUE(server.running());
    const std::vector<uint8_t> file = randomBytes(1u << 20, 3);
    server.put("doc.bin", file);

    BlockingHTTPRequest blocking;
    std::string body;
    EXPECT_EQ(200, blocking.run(server.url("/doc.bin"), body, 10000, 0, 0));
    EXPECT_TRUE(std::string(file.begin(), file.end()) == body);

    std::string missing;
    EXPECT_EQ(404, blocking.run(server.url("/no/such/file"), missing, 10000, 0, 0));
    EXPECT_NE(std::string::npos, missing.find("File not found"));

    // A file larger than a document may be is refused, not collected.
    server.put("huge.bin", randomBytes(6u << 20, 4));
    std::string huge;
    EXPECT_EQ(0, blocking.run(server.url("/huge.bin"), huge, 10000, 0, 0));
    EXPECT_TRUE(huge.empty());
}

TEST(CurlClient, ServedProviderAndNotFound)
{
    Tolvane::ServerSocket socket(true);
    ASSERT_EQ(0, socket.bind(Tolvane::Socket::Address("127.0.0.1", 0)));
    ASSERT_EQ(0, socket.listen(5));
    Tolvane::Socket::Address local;
    socket.getLocalAddress(local);
    const std::string base = "http://127.0.0.1:" + std::to_string(local.getPort());

    WebServer* server = WebServer::getSingleton();
    StatusProvider provider;
    server->registerProvider(&provider, &socket, server->getMethod("GET"), "/status");
    server->registerProvider(&provider, &socket, server->getMethod("POST"), "/status");

    const std::string curl = "curl -s -i --max-time 10 ";
    const std::string document = std::string("HTTP/1.1 200 OK\r\n"
                                             "Connection: close\r\n"
                                             "Content-Type: text/xml; charset=\"utf-8\"\r\n"
                                             "Cache-control: no-cache\r\n"
                                             "Content-Length: ") +
                                 std::to_string(strlen(StatusProvider::kDocument)) + "\r\n\r\n" +
                                 StatusProvider::kDocument;
    EXPECT_EQ(document, run(curl + base + "/status/now?verbose=1"));
    EXPECT_EQ("HTTP/1.1 200 OK\r\n"
              "Connection: close\r\n"
              "Content-Type: text/xml; charset=\"utf-8\"\r\n"
              "Cache-control: no-cache\r\n"
              "Content-Length: 12\r\n"
              "\r\n"
              "<set>1</set>",
              run(curl + "--data-binary '<set>1</set>' " + base + "/status"));

    struct Case {
        const char* options;
        const char* path;
    };
    const Case unclaimed[] = {
        {"", "/nothing/here"},
        {"", "/%2e%2e/status"},   // above the root once decoded
        {"-X BREW ", "/status"},
        {"-X get ", "/status"},
    };
    for (const Case& c : unclaimed) {
        SCOPED_TRACE(std::string(c.options) + c.path);
        EXPECT_EQ("HTTP/1.1 404 Not Found\r\n\r\n", run(curl + "--path-as-is " + c.options + base + c.path));
    }
    server->unregisterProvider(&provider);
    server->unregisterSocket(&socket);
}
