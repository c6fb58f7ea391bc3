// The self test's HTTP client against the DLNA test server, and its port-80
// file server, in a network namespace of its own, fetched with curl.

#include "SelftestBox.h"

#include "DlnaServer.h"

#include "server/bist_http.h"

#include "library/bist_status.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace selftest_test;

namespace {

// Fetches a 5000-byte patterned file through the HTTP client from a local test server, then starts
// the port-80 file server and fetches from it with curl. The client tests call startPeer first,
// since it sets the port that connect uses, and then follow one connection from connect through
// reads to disconnect. The file server tests run in a child with its own network namespace, so
// port 80 is free there whatever the host runs. The request parser is tested on plain strings
// without a socket.
std::string content(size_t bytes)
{
    std::string data(bytes, '\0');
    // The letters repeat every 26 bytes, so byte 3000 is 'k' (3000 % 26 = 10). A second read of
    // 3000 that wrongly began again at 'a' would not match.
    for (size_t i = 0; i < bytes; ++i)
        data[i] = static_cast<char>('a' + i % 26);
    return data;
}

class BistHttp : public ::testing::Test
{
protected:
    // The test server with a 5000-byte "movie.ts"; only the client's
    // tests need it.
    void startPeer()
    {
        mRoot = boxFile("/srv");
        std::filesystem::create_directories(mRoot);
        std::ofstream(mRoot + "/movie.ts", std::ios::binary) << content(5000);
        std::string why;
        // A failed ASSERT leaves only this helper, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_TRUE(mServer.start(mRoot, why)) << why;
        const std::string url = mServer.url("");
        mPort = static_cast<u32>(std::atoi(url.c_str() + url.rfind(':') + 1));
    }

    u32 connect(const std::string& path, u8 loop, HTTPCLIENT** client, u32* length)
    {
        return HTTPCLIENT_Connect("lo", "127.0.0.1", mPort, path.c_str(), loop, client, length);
    }

    u32 mPort = 0;

    std::string mRoot;
    mediatransfer_test::DlnaServer mServer;
};

// curl's body of http://127.0.0.1/<path>, or "" with its failure.
std::string curl(const std::string& path)
{
    const std::string out = boxFile("/curl.out");
    // A body left by an earlier fetch must not be taken for the answer to this one.
    std::filesystem::remove(out);
    // With -f an HTTP error makes curl exit non-zero, so an error page comes back as "" and not as
    // a body. An empty file gives "" too.
    const std::string command = "curl -sf --max-time 20 -o " + out + " http://127.0.0.1" + path;
    if (std::system(command.c_str()) != 0)
        return "";
    return readBoxFile("/curl.out");
}

// In the namespace, loopback comes up down.
bool loopbackUp()
{
    return std::system("ip link set lo up") == 0;
}

} // namespace

TEST_F(BistHttp, ReadsTheWholeContentOfAPathGivenWithoutSlash)
{
    ASSERT_NO_FATAL_FAILURE(startPeer());
    HTTPCLIENT* client = nullptr;
    u32 length = 0;
    ASSERT_EQ(0u, connect("movie.ts", 0, &client, &length));
    EXPECT_EQ(5000u, length);
    const auto requests = mServer.requests();
    ASSERT_EQ(1u, requests.size());
    // The path was given as "movie.ts"; the client has to put the slash in front itself.
    EXPECT_EQ("GET /movie.ts HTTP/1.1", requests[0].requestLine);
    std::string got;
    std::vector<u8> buffer(3000);
    // The count goes in as the room in the buffer and comes out as the bytes read. With full reads
    // that is 3000, 2000 and 0, so a read at the end still succeeds.
    for (int i = 0; i < 3; ++i) {
        u32 n = static_cast<u32>(buffer.size());
        ASSERT_EQ(0u, HTTPCLIENT_Read(client, buffer.data(), &n));
        got.append(reinterpret_cast<char*>(buffer.data()), n);
    }
    EXPECT_EQ(content(5000), got);   // never beyond the content
    EXPECT_EQ(0u, HTTPCLIENT_Disconnect(&client));
    EXPECT_EQ(nullptr, client);
    // The first disconnect cleared the pointer, and a null client is a parameter error.
    EXPECT_EQ(BIST_ERR_PARAMETER, HTTPCLIENT_Disconnect(&client));
}

TEST_F(BistHttp, LoopingStartsTheContentAgain)
{
    ASSERT_NO_FATAL_FAILURE(startPeer());
    HTTPCLIENT* client = nullptr;
    u32 length = 0;
    ASSERT_EQ(0u, connect("/movie.ts", 1, &client, &length));
    std::vector<u8> buffer(5000);
    u32 n = 5000;
    ASSERT_EQ(0u, HTTPCLIENT_Read(client, buffer.data(), &n));
    ASSERT_EQ(5000u, n);
    // The 5000 bytes are used up, so these ten can only come from a fresh start of the content,
    // for which the client sends a second request.
    n = 10;
    ASSERT_EQ(0u, HTTPCLIENT_Read(client, buffer.data(), &n));
    EXPECT_EQ(content(10), std::string(reinterpret_cast<char*>(buffer.data()), n));
    EXPECT_EQ(2u, mServer.requests().size());
    HTTPCLIENT_Disconnect(&client);
}

TEST_F(BistHttp, RefusesAnswersThatAreNotWholeOkAnswers)
{
    ASSERT_NO_FATAL_FAILURE(startPeer());
    for (const char* path : {"/http10/movie.ts", "/status/206/movie.ts", "/nolength/movie.ts", "/missing.ts"}) {
        SCOPED_TRACE(path);
        HTTPCLIENT* client = nullptr;
        u32 length = 0;
        EXPECT_EQ(BIST_ERR_NET_HTTP_HEADER, connect(path, 0, &client, &length));
        // A refused connect hands out no client, so there is nothing to disconnect in this loop.
        EXPECT_EQ(nullptr, client);
    }
    HTTPCLIENT* client = nullptr;
    u32 length = 0;
    EXPECT_EQ(BIST_ERR_NET_INTERFACE,
              HTTPCLIENT_Connect("nosuch0", "127.0.0.1", mPort, "/movie.ts", 0, &client, &length));
    // The loop argument takes 0 or 1; 2 is refused as a parameter error.
    EXPECT_EQ(BIST_ERR_PARAMETER, connect("/movie.ts", 2, &client, &length));
}

// A peer that goes in the middle of the body ends the read with what came.
TEST_F(BistHttp, APeerThatHangsUpEndsTheRead)
{
    ASSERT_NO_FATAL_FAILURE(startPeer());
    HTTPCLIENT* client = nullptr;
    u32 length = 0;
    ASSERT_EQ(0u, connect("/short/1000/movie.ts", 0, &client, &length));
    // The length is the one announced, not what will arrive: the peer sends only 1000 of these
    // 5000 bytes.
    EXPECT_EQ(5000u, length);
    std::vector<u8> buffer(5000);
    u32 n = 5000;
    // The cut-off read reports success, so a caller sees the loss only by comparing the count with
    // the length. The error comes with the next read, which has no bytes to give.
    EXPECT_EQ(0u, HTTPCLIENT_Read(client, buffer.data(), &n));
    EXPECT_EQ(1000u, n);
    n = 5000;
    EXPECT_EQ(BIST_ERR_NET_HTTP_DATA, HTTPCLIENT_Read(client, buffer.data(), &n));
    EXPECT_EQ(0u, n);
    HTTPCLIENT_Disconnect(&client);
}

TEST_F(BistHttp, ParsesOnlyWellFormedRequests)
{
    struct Case {
        std::string request;
        const char* path;   // null: refused
    };
    // Longer than the 256-byte path buffer below. It is tried as the path and as a header line
    // before a good GET, and both are refused.
    const std::string longPath(300, 'a');
    const std::vector<Case> cases = {
        {"GET /main.log HTTP/1.1\r\nHost: x\r\n\r\n", "/main.log"},
        {"get / HTTP/1.0\r\n\r\n", "/"},
        {"Host: x\r\nGET /a HTTP/1.1\r\n\r\n", "/a"},
        {"GET /main.log\r\n\r\n", nullptr},              // no version
        {"GET  HTTP/1.1\r\n\r\n", nullptr},              // empty path
        {"GET /main.log HTTP/1.1", nullptr},             // no line end
        {"Host: x\r\n\r\n", nullptr},                    // no GET
        {"GET /" + longPath + " HTTP/1.1\r\n\r\n", nullptr},
        {"X-Long: " + longPath + "\r\nGET / HTTP/1.1\r\n\r\n", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        char path[256] = "";
        const u32 status = HTTPSERVER_ParseRequest(c.request.data(), static_cast<u32>(c.request.size()), path);
        if (c.path) {
            ASSERT_EQ(0u, status);
            EXPECT_STREQ(c.path, path);
        } else {
            // Refused requests need only some non-zero status; which one is left open.
            EXPECT_NE(0u, status);
        }
    }
}

TEST_F(BistHttp, ServesTheIndexAndTheSelfTestFiles)
{
    writeBoxFile("/tmp/bistlog/main.log", "the debug log\n");
    writeBoxFile("/etc/secret", "not for the station\n");
    std::filesystem::create_directories(boxFile("/tmp/bistlog/folder"));
    // Each check has its own number, and reaching the final return gives the 0 expected here.
    EXPECT_CHILD(0, inChild(CLONE_NEWNET, [] {
        // This has to come before any curl call, which would otherwise find no route to 127.0.0.1.
        CHILD_CHECK(1, loopbackUp());
        CHILD_CHECK(2, HTTPSERVER_Start() == 0);
        CHILD_CHECK(3, HTTPSERVER_Start() == BIST_ERR_BUSY);
        const std::string index = curl("/");
        CHILD_CHECK(4, index.find("<title>BIST HTTP File Server</title>") != std::string::npos);
        CHILD_CHECK(5, index.find("<p>") == std::string::npos);
        CHILD_CHECK(6, curl("/main.log") == "the debug log\n");
        CHILD_CHECK(7, curl("/tmp/bistlog/main.log") == "the debug log\n");
        CHILD_CHECK(8, curl("/etc/secret").empty());
        CHILD_CHECK(9, curl("/tmp/bistlog/../../etc/secret").empty());
        CHILD_CHECK(10, curl("/folder").empty());
        // The production line names files only.
        writeBoxFile("/tmp/bistglobal/production", "");
        // The running server heeds the new file without a restart: the full path that worked in
        // check 7 now fails, while the bare name still works.
        CHILD_CHECK(11, curl("/tmp/bistlog/main.log").empty());
        CHILD_CHECK(12, curl("/main.log") == "the debug log\n");
        CHILD_CHECK(13, HTTPSERVER_Stop() == 0);
        // Nothing listens any more, so curl fails and the body is empty.
        CHILD_CHECK(14, curl("/main.log").empty());
        CHILD_CHECK(15, HTTPSERVER_Stop() == 0);
        return 0;
    }));
}

TEST_F(BistHttp, ATakenPortIsReported)
{
    EXPECT_CHILD(0, inChild(CLONE_NEWNET, [] {
        CHILD_CHECK(1, loopbackUp());
        const int holder = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(80);
        // The address stays zero, which means all interfaces. The socket is held open across the
        // start below, or the port would be free again.
        CHILD_CHECK(2, bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
        CHILD_CHECK(3, listen(holder, 1) == 0);
        // This is a different code from BIST_ERR_BUSY, which a second start of the server itself
        // gives.
        CHILD_CHECK(4, HTTPSERVER_Start() == BIST_ERR_PORT_BUSY);
        return 0;
    }));
}
