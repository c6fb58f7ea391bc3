/*
 * Drives the process-wide WebServer over real loopback sockets and checks which provider takes a
 * request and what the client gets back. A typical test opens a listening socket on a free port,
 * registers NamedProviders that answer with their own name, sends raw text through roundTrip and
 * reads the name out of the body. The server outlives the fixture, so TearDown unregisters what a
 * test added before its owners free it. Handlers can run on a selector's thread, so NamedProvider
 * guards its records with a lock, and the datagram test, which gets no answer, waits on the
 * provider's log.
 */
#include "HttpTestSupport.h"

#include "WebRequest.h"
#include "WebResponse.h"
#include "WebServer.h"
#include "WebSocket.h"

#include "kz/Selector.h"
#include "kz/ServerSocket.h"
#include "kz/SmartPtr.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <pthread.h>
#include <sstream>
#include <string>
#include <vector>

using http_test::EventLog;
using http_test::LogCapture;
using http_test::RawClient;
using http_test::eventually;
using http_test::roundTrip;
using pavo_http::WebRequest;
using pavo_http::WebResponse;
using pavo_http::WebServer;
using pavo_http::WebSocket;
using Tolvane::SmartPtr;

namespace {

std::string readCapture(const char* name)
{
    // Binary mode keeps the bytes and their count as stored; a file that cannot be opened gives an
    // empty string.
    std::ifstream in(std::string(PAVOHTTP_TEST_DATA) + "/" + name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Answers 200 with its own name as the body, after reading any body the
// request announced, and remembers what it was given.
class NamedProvider : public pavo_http::IWebServiceProvider
{
public:
    explicit NamedProvider(const std::string& name) : mName(name) {}

    void handleRequest(WebSocket* connection, WebRequest* request) override
    {
        std::string body;
        int length = 0;
        // Without the field length stays 0 and nothing is read, so a request with no body does not
        // wait for one.
        if (request->getFieldInt("Content-Length", length) && length > 0) {
            body.resize(length);
            const int got = connection->readAll(&body[0], length);
            // Cuts the body to what really arrived. A negative result becomes an empty body, since
            // as a size it would turn into a huge number.
            body.resize(got > 0 ? got : 0);
        }
        Tolvane::Socket::Address from;
        connection->getRemoteAddress(from);
        char thread[32] = "";
        // The thread's name shows which selector ran the handler; a test that gives the provider
        // its own selector compares it.
        pthread_getname_np(pthread_self(), thread, sizeof thread);
        {
            // Recorded before the answer goes out, so a test that has its response can look at
            // seen() without waiting.
            std::lock_guard<std::mutex> guard(mLock);
            mSeen.push_back(request->getMethod() + " " + request->getPath() + (body.empty() ? "" : " " + body));
            mThread = thread;
            mSocket = connection->getSocket();
            mFrom = from;
        }
        // A datagram gets no answer and no close here: its socket is the server's shared one and
        // has to stay open for the next datagram.
        if (connection->getSocket()->isStream()) {
            SmartPtr<WebResponse> ok(new WebResponse(200));
            ok->addField("Content-Type", "text/plain");
            ok->addFieldInt("Content-Length", static_cast<int>(mName.size()));
            connection->send(ok);
            connection->write(mName.data(), static_cast<int>(mName.size()));
            connection->close();
        }
        // Noted last and outside the lock, so a test woken by this note finds the records
        // complete.
        log.note(mName);
    }

    std::vector<std::string> seen()
    {
        // The copy is made under the lock, because a handler may be adding to the list on another
        // thread.
        std::lock_guard<std::mutex> guard(mLock);
        return mSeen;
    }
    std::string thread()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mThread;
    }
    Tolvane::Socket* socket()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mSocket;
    }
    Tolvane::Socket::Address from()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mFrom;
    }

    EventLog log;

private:
    std::string mName;
    std::mutex mLock;
    std::vector<std::string> mSeen;
    std::string mThread;
    // Borrowed and meant for comparing pointers only; a stream's connection is closed before its
    // handler returns.
    Tolvane::Socket* mSocket = nullptr;
    Tolvane::Socket::Address mFrom;
};

// Takes each request on its own selector and reads the body there, as the
// SOAP control does, then answers: 200 with the body when it came whole, 400
// when the connection says it did not.
class BodyReader : public pavo_http::IWebServiceProvider, public pavo_http::IWebSocketListener
{
public:
    explicit BodyReader(Tolvane::Selector* selector) : mSelector(selector) {}

    void handleRequest(WebSocket* connection, WebRequest*) override
    {
        // One reader serves several requests in turn, so the previous body has to go first.
        mBody.clear();
        // From here on this object is the connection's listener and mSelector calls it, so both
        // must outlive the connection's use of them.
        connection->setSelector(this, mSelector);
        // Body bytes that arrived with the header are already waiting and may cause no further
        // socket event, so they are read at once.
        handleData(connection);
    }
    void handleHeaderComplete(WebSocket*) override {}
    void handleData(WebSocket* connection) override
    {
        // The count is asked for again after a read, since one read need not empty the connection:
        // a later chunk may have become available.
        for (int n = connection->getBytesAvailable(); n > 0; n = connection->getBytesAvailable()) {
            std::string buffer(n, '\0');
            const int got = connection->read(&buffer[0], n);
            if (got <= 0)
                break;
            // Only the bytes really read are kept; the rest of the buffer is zero filling.
            mBody.append(buffer, 0, got);
        }
    }
    bool handleClose(WebSocket* connection) override
    {
        // This call also marks the end of the body, while an answer can still be written. Broken
        // chunk framing leaves the state at kFailed, which gives a 400 without a body even if some
        // chunks were read.
        const bool whole = connection->getState() != WebSocket::kFailed;
        SmartPtr<WebResponse> answer(new WebResponse(whole ? 200 : 400));
        connection->send(answer);
        if (whole)
            connection->write(mBody.data(), static_cast<int>(mBody.size()));
        // The answer carries no Content-Length, so closing is what tells the client where the body
        // ends.
        connection->close();
        // Detaches this reader from the finished connection, so that the selector has no reason to
        // call it again for that one.
        connection->setSelector(nullptr, nullptr);
        return true;
    }

private:
    Tolvane::Selector* mSelector;
    std::string mBody;   // on the selector's thread only
};

class WebServerTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // The server holds plain pointers to these objects. Both loops run while mOwned and
        // mSockets still own them; otherwise the server would be left with pointers to freed
        // memory.
        for (NamedProvider* provider : mProviders)
            mServer->unregisterProvider(provider);
        for (auto& socket : mSockets)
            mServer->unregisterSocket(socket.get());
    }

    // A listening socket on a free loopback port.
    Tolvane::ServerSocket* listening()
    {
        mSockets.emplace_back(new Tolvane::ServerSocket(true));
        // The pointer stays good when the vector grows, since only the owning pointers move.
        Tolvane::ServerSocket* socket = mSockets.back().get();
        // Port 0 lets the system choose a free one, so tests do not collide on a fixed number;
        // portOf reads it back.
        EXPECT_EQ(0, socket->bind(Tolvane::Socket::Address("127.0.0.1", 0)));
        EXPECT_EQ(0, socket->listen(5));
        return socket;
    }
    static uint16_t portOf(Tolvane::Socket* socket)
    {
        Tolvane::Socket::Address local;
        socket->getLocalAddress(local);
        return local.getPort();
    }

    NamedProvider* provider(const std::string& name, Tolvane::ServerSocket* socket, const std::string& method,
                            const char* path)
    {
        mOwned.emplace_back(new NamedProvider(name));
        NamedProvider* p = mOwned.back().get();
        mProviders.push_back(p);
        // An empty method name becomes -1, which stands for any method. Otherwise getMethod gives
        // the name's number, handing out a new one for a name it has not met.
        const int number = method.empty() ? -1 : static_cast<int>(mServer->getMethod(method));
        // A null socket registers the provider for any socket. The order of these calls counts,
        // because the earlier of two equal rules wins.
        mServer->registerProvider(p, socket, number, path);
        return p;
    }

    // The body of the answer: the name of the provider that took the request.
    static std::string answeredBy(const std::string& response)
    {
        // The 4 skips the blank line's CR LF CR LF. An answer without one is returned whole, so a
        // failed comparison shows what came.
        const size_t end = response.find("\r\n\r\n");
        return end == std::string::npos ? response : response.substr(end + 4);
    }

    WebServer* mServer = WebServer::getSingleton();
    std::vector<std::unique_ptr<Tolvane::ServerSocket>> mSockets;
    std::vector<std::unique_ptr<NamedProvider>> mOwned;
    std::vector<NamedProvider*> mProviders;
};

} // namespace

TEST_F(WebServerTest, LongestPathThenFirstRegisteredWins)
{
    Tolvane::ServerSocket* socket = listening();
    NamedProvider* a = provider("A", socket, "GET", "/a");
    provider("B", socket, "GET", "/a/");
    provider("C", socket, "POST", "");
    provider("D", socket, "GET", "/a");   // the same as A, later: never chosen
    provider("E", socket, "GET", "/a/b/c/d");
    const uint16_t port = portOf(socket);

    struct Case {
        const char* request;
        const char* provider;
    };
    // B's "/a/" takes "/a/" itself but not "/a/b", which goes to A although "/a/" is the longer
    // text. "/a/b/c" is too short for E and falls back to A, while "/a/b/c/d/e" lies below E's
    // path. C's empty path takes any POST target, "*" included.
    const Case cases[] = {
        {"GET /a/b/c?x=1 HTTP/1.1", "A"},
        {"GET /a HTTP/1.1", "A"},
        {"GET /a/ HTTP/1.1", "B"},
        {"GET /a/b HTTP/1.1", "A"},
        {"GET /a/b/c/d/e HTTP/1.1", "E"},
        {"GET /a/x/../y HTTP/1.1", "A"},          // resolved to /a/y first
        {"GET /a//b HTTP/1.1", "A"},
        {"POST /anything/at/all HTTP/1.1", "C"},
        {"POST * HTTP/1.1", "C"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        const std::string response = roundTrip(port, std::string(c.request) + "\r\nHost: x\r\n\r\n");
        EXPECT_EQ(0u, response.find("HTTP/1.1 200 OK\r\n")) << response;
        EXPECT_EQ(c.provider, answeredBy(response));
    }
    const std::vector<std::string> seen = a->seen();
    // A took rows one, two, four, six and seven of the table, so index 3 is "/a/x/../y" after
    // resolving and index 4 is "/a//b".
    ASSERT_EQ(5u, seen.size());
    EXPECT_EQ("GET /a/b/c", seen[0]);   // the path without its query
    EXPECT_EQ("GET /a/y", seen[3]);
    EXPECT_EQ("GET /a/b", seen[4]);
}

TEST_F(WebServerTest, UnclaimedRequestsGetExactlyNotFound)
{
    Tolvane::ServerSocket* socket = listening();
    NamedProvider* a = provider("A", socket, "GET", "/a");
    const uint16_t port = portOf(socket);
    static int run = 0;   // fresh names when the test is repeated in one process
    const std::string one = "PAVO-TEST-ONE-" + std::to_string(++run);
    // Looking up a new name gives it the next number, so this is both the name's number and the
    // mark to count from.
    const unsigned before = mServer->getMethod(one);

    // "/a/../../a" would end at A's path if the extra ".." were ignored; climbing above the root
    // on the way is enough to refuse it, written plainly or escaped.
    const char* requests[] = {
        "get /a HTTP/1.1",                  // names are compared exactly
        "BREW /a HTTP/1.1",                 // a method nobody registered
        "GET /b HTTP/1.1",
        "GET / HTTP/1.1",
        "GET /../a HTTP/1.1",               // would climb above the root
        "GET /a/../../a HTTP/1.1",
        "GET /a/%2e%2e/%2E%2E/a HTTP/1.1",
        "GET /a%00 HTTP/1.1",
        "GET a\x01 HTTP/1.1",               // no usable target at all
    };
    for (const char* request : requests) {
        SCOPED_TRACE(request);
        // The whole answer is compared, so an added field or a body would fail too.
        EXPECT_EQ("HTTP/1.1 404 Not Found\r\n\r\n", roundTrip(port, std::string(request) + "\r\nHost: x\r\n\r\n"));
    }
    EXPECT_TRUE(a->seen().empty());
    // The methods peers sent took no numbers.
    EXPECT_EQ(before + 1, mServer->getMethod("PAVO-TEST-TWO-" + std::to_string(run)));
    EXPECT_EQ(one, mServer->getMethodString(before));
    LogCapture log;
    // The number must lie beyond those handed out; the lookup then gives an empty string and a log
    // line.
    EXPECT_STREQ("", mServer->getMethodString(1000));
    EXPECT_TRUE(log.contains("lookup out-of-bounds for method number: 1000"));
}

TEST_F(WebServerTest, AnyMethodAndAnySocketRules)
{
    Tolvane::ServerSocket* first = listening();
    Tolvane::ServerSocket* second = listening();
    provider("GET-A", first, "GET", "/a");
    provider("ANY", first, "", "");
    provider("FALLBACK", nullptr, "", "");
    // No provider names this socket, so it has to be registered by itself before the server will
    // serve it.
    mServer->registerSocket(second);

    // This request fits all three rules and the one with the path wins. "GET /b" leaves ANY and
    // FALLBACK, of which ANY names the socket and came earlier. On the second socket FALLBACK
    // alone fits.
    EXPECT_EQ("GET-A", answeredBy(roundTrip(portOf(first), "GET /a/b HTTP/1.1\r\n\r\n")));
    EXPECT_EQ("ANY", answeredBy(roundTrip(portOf(first), "SUBSCRIBE /evt HTTP/1.1\r\n\r\n")));
    EXPECT_EQ("ANY", answeredBy(roundTrip(portOf(first), "GET /b HTTP/1.1\r\n\r\n")));
    EXPECT_EQ("FALLBACK", answeredBy(roundTrip(portOf(second), "NOTIFY /x HTTP/1.1\r\n\r\n")));
}

TEST_F(WebServerTest, ProviderWithItsOwnSelectorAndARequestBody)
{
    // The handler's thread carries the selector's name, which is how the test recognises it below.
    Tolvane::Selector own("HttpProvider");
    Tolvane::ServerSocket* socket = listening();
    NamedProvider* soap = provider("SOAP", socket, "POST", "/ctl");
    mServer->providerSetSelector(soap, &own);

    const std::string body = "<s:Envelope>play</s:Envelope>";
    const std::string response = roundTrip(portOf(socket), "POST /ctl/AVTransport HTTP/1.1\r\nContent-Length: " +
                                                              std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ("SOAP", answeredBy(response));
    ASSERT_EQ(1u, soap->seen().size());
    EXPECT_EQ("POST /ctl/AVTransport " + body, soap->seen()[0]);
    EXPECT_EQ("HttpProvider", soap->thread());
    // Done here because own is a local: by the time TearDown runs it is gone, and the server must
    // not still hand requests to it.
    mServer->unregisterProvider(soap);
    own.shutdown();
}

TEST_F(WebServerTest, BrokenAndAbandonedRequestsLeaveNothingBehind)
{
    Tolvane::ServerSocket* socket = listening();
    NamedProvider* a = provider("A", socket, "POST", "/a");
    const uint16_t port = portOf(socket);
    {
        SCOPED_TRACE("a body above the limit is refused before the provider");
        // The announced length alone decides; the client sends no body at all.
        EXPECT_EQ("HTTP/1.1 413 Request Entity Too Large\r\n\r\n",
                  roundTrip(port, "POST /a HTTP/1.1\r\nContent-Length: 999999999\r\n\r\n"));
    }
    {
        SCOPED_TRACE("a header longer than the ring");
        // A header that cannot fit is met with a closed connection and no answer, hence the empty
        // string.
        EXPECT_EQ("", roundTrip(port, "POST /a HTTP/1.1\r\nX: " + std::string(4000, 'x') + "\r\n\r\n"));
    }
    {
        SCOPED_TRACE("a client that hangs up halfway through its header");
        // Opened before the client connects, so the line cannot be logged too early to be seen.
        LogCapture log;
        RawClient client(port);
        client.send("POST /a HTTP/1.1\r\nHo");
        client.close();
        // The hang-up is noticed on the server's side at its own pace, so the log is polled
        // instead of read once.
        EXPECT_TRUE(eventually([&] { return log.contains("Should not be getting this callback"); }));
    }
    EXPECT_TRUE(a->seen().empty());
    // A sound request on the same port shows that the listening socket survived the broken ones.
    EXPECT_EQ("A", answeredBy(roundTrip(port, "POST /a HTTP/1.1\r\nContent-Length: 2\r\n\r\nok")));
}

// The body came with the header, in the server's read: the provider that
// takes the request on its own thread reads it and hears where it ends, at
// once, a broken chunk framing included.
TEST_F(WebServerTest, AProviderOnItsOwnThreadHearsTheEndOfABodyThatCameWithTheHeader)
{
    Tolvane::Selector own("HttpProvider");
    // The reader keeps a pointer to own, which is therefore declared first and destroyed last.
    BodyReader reader(&own);
    Tolvane::ServerSocket* socket = listening();
    mServer->registerProvider(&reader, socket, static_cast<int>(mServer->getMethod("POST")), "/ctl");
    mServer->providerSetSelector(&reader, &own);
    const std::string chunked = "POST /ctl HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    struct Case {
        const char* what;
        std::string request;
        std::string answer;
    };
    // "zz" is no hexadecimal size, so the framing fails. In the second row "abc" has been read by
    // then, yet the answer is a bare 400. In the third, chunks of 3 and 2 bytes join to "abcde"
    // and the zero chunk ends the body.
    const Case cases[] = {
        {"no chunk size", chunked + "zz\r\n", "HTTP/1.1 400 Bad Request\r\n\r\n"},
        {"a chunk, then no chunk size", chunked + "3\r\nabc\r\nzz\r\n", "HTTP/1.1 400 Bad Request\r\n\r\n"},
        {"sound chunks", chunked + "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", "HTTP/1.1 200 OK\r\n\r\nabcde"},
        {"a length", "POST /ctl HTTP/1.1\r\nContent-Length: 5\r\n\r\nabcde", "HTTP/1.1 200 OK\r\n\r\nabcde"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.answer, roundTrip(portOf(socket), c.request));
    }
    // The reader was not made by provider(), so TearDown does not know it and it has to be
    // unregistered here, before its selector stops.
    mServer->unregisterProvider(&reader);
    own.shutdown();
}

// A socket the server does not hold may be served by someone else: asking the
// server to let it go must not take it from its listener.
TEST_F(WebServerTest, UnregisteringOnlyLetsGoOfItsOwnSockets)
{
    struct Bystander : Tolvane::SocketListener {
        void handleData(Tolvane::Socket*) override {}
    } bystander;
    Tolvane::Selector elsewhere("Bystander");
    {
        Tolvane::ServerSocket other(true);
        ASSERT_EQ(0, other.bind(Tolvane::Socket::Address("127.0.0.1", 0)));
        ASSERT_EQ(0, other.listen(5));
        other.setSelector(&bystander, &elsewhere);
        LogCapture log;
        mServer->unregisterSocket(&other);
        EXPECT_TRUE(log.contains("Didn't find socket that you are unregistering?"));
        // The refused call must leave both listener and selector as they were set.
        EXPECT_EQ(&bystander, other.getListener());
        EXPECT_EQ(&elsewhere, other.getSelector());
    }
    // Stopped only after the inner block has destroyed the socket that was attached to it.
    elsewhere.shutdown();

    Tolvane::ServerSocket* held = listening();
    mServer->registerSocket(held);
    EXPECT_EQ(mServer->getSelector(), held->getSelector());
    mServer->unregisterSocket(held);
    // For a socket the server does hold, unregistering clears listener and selector together.
    EXPECT_EQ(nullptr, held->getListener());
    EXPECT_EQ(nullptr, held->getSelector());
}

TEST_F(WebServerTest, DatagramRequests)
{
    mSockets.emplace_back(new Tolvane::ServerSocket(false));
    Tolvane::ServerSocket* udp = mSockets.back().get();
    ASSERT_EQ(0, udp->bind(Tolvane::Socket::Address("127.0.0.1", 0)));
    NamedProvider* ssdp = provider("SSDP", udp, "M-SEARCH", "");

    Tolvane::Socket sender(false);
    // Binding gives the sender a known port, which the provider's recorded sender is compared
    // with.
    ASSERT_EQ(0, sender.bind(Tolvane::Socket::Address("127.0.0.1", 0)));
    const Tolvane::Socket::Address to("127.0.0.1", portOf(udp));
    const std::string search = readCapture("ssdp_msearch.http");

    ASSERT_EQ(static_cast<int>(search.size()), sender.sendto(search.data(), search.size(), to, 0));
    // No answer comes back for a datagram, so the provider's note is the sign that it was handled.
    ASSERT_TRUE(ssdp->log.waitFor("SSDP"));
    EXPECT_EQ(udp, ssdp->socket());                       // the shared socket, not a copy
    EXPECT_EQ(portOf(&sender), ssdp->from().getPort());  // the sender, to answer to
    EXPECT_EQ("127.0.0.1", ssdp->from().toString());

    // A truncated datagram, one nobody serves, then a good one: only the
    // good one arrives, and the socket is still being served.
    const std::string truncated = search.substr(0, 40);
    const std::string notify = "NOTIFY * HTTP/1.1\r\nNTS: ssdp:alive\r\n\r\n";
    sender.sendto(truncated.data(), truncated.size(), to, 0);
    sender.sendto(notify.data(), notify.size(), to, 0);
    // The good datagram goes last: a second note with exactly two records in all shows that the
    // other two were dropped without stopping the service.
    sender.sendto(search.data(), search.size(), to, 0);
    ASSERT_TRUE(ssdp->log.waitFor("SSDP", 2));
    EXPECT_EQ(2u, ssdp->seen().size());
    EXPECT_TRUE(udp->isOpen());
}
