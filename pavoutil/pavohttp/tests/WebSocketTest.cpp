/*
 * Drives WebSocket as a client against a scripted peer on loopback, then compares what its
 * listener was told, which body bytes it read and what the peer saw of the socket. Client connects
 * and accepts in its constructor; a test then delivers bytes in chosen pieces, waits on the
 * listener's event log and checks the outcome. Callbacks run on the selector's thread while the
 * checks run on the test's, so the log and the locked body carry results across. A test has to
 * wait for an event before it looks at what that event left behind. The last test needs no
 * selector: it covers the one-shot quickSend.
 */
#include "HttpTestSupport.h"

#include "WebRequest.h"
#include "WebResponse.h"
#include "WebSocket.h"

#include "kz/EventAgent.h"
#include "kz/Selector.h"
#include "kz/SmartPtr.h"
#include "kz/Socket.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

using http_test::EventLog;
using http_test::LogCapture;
using http_test::ScriptedPeer;
using http_test::eventually;
using pavo_http::WebRequest;
using pavo_http::WebResponse;
using pavo_http::WebSocket;
using Tolvane::SmartPtr;

namespace {

// Reads every body byte it is offered and notes what it was told.
class Recorder : public pavo_http::IWebSocketListener
{
public:
    void handleConnected(WebSocket*, bool connected) override { log.note(connected ? "connected" : "refused"); }
    void handleHeaderComplete(WebSocket*) override { log.note("header"); }
    void handleData(WebSocket* connection) override
    {
        // A test's own onData replaces the reading below entirely, so body() stays empty in such a
        // test.
        if (onData) {
            onData(connection);
        } else {
            // The count is asked again after each read, because one offer can hold more than one
            // read hands out. A read that gives nothing ends the loop, so it cannot spin.
            for (int n = connection->getBytesAvailable(); n > 0; n = connection->getBytesAvailable()) {
                std::string buffer(n, '\0');
                const int got = connection->read(&buffer[0], n);
                if (got <= 0)
                    break;
                // The lock covers only the append, not the read, so body() never waits on the
                // connection.
                std::lock_guard<std::mutex> guard(mLock);
                mBody.append(buffer, 0, got);
            }
        }
        // Noted last, so a test that has seen "data" finds the bytes already in body().
        log.note("data");
    }
    bool handleClose(WebSocket*) override
    {
        log.note("close");
        // False leaves the socket to the connection, which closes it; true keeps it open for the
        // listener.
        return keepSocket;
    }

    std::string body()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mBody;
    }

    EventLog log;
    // This and onData are read on the selector's thread without a lock, so set them before
    // delivering the bytes that trigger the callback.
    bool keepSocket = false;
    std::function<void(WebSocket*)> onData;

private:
    std::mutex mLock;
    std::string mBody;
};

// One client connection to a scripted peer, served on the test's selector.
class Client
{
public:
    explicit Client(Tolvane::Selector* selector, uint64_t maxBody = WebSocket::kDefaultMaxBodyLength)
        : mSelector(selector), mResponse(new WebResponse())
    {
        mConnection = new WebSocket(mResponse, nullptr);
        mConnection->setMaxBodyLength(maxBody);
        // The listener is in place before the connect starts, so "connected" cannot be missed.
        mConnection->setSelector(&listener, selector);
        // Zero means only that the connect was started; its outcome arrives through
        // handleConnected, which the wait below needs.
        EXPECT_EQ(0, mConnection->connectAsync(Tolvane::Socket::Address("127.0.0.1", peer.port())));
        EXPECT_TRUE(peer.accept());
        EXPECT_TRUE(listener.log.waitFor("connected"));
    }
    ~Client()
    {
        mConnection->setSelector(nullptr, nullptr);   // no callback after this
    }

    // Sends bytes and waits until the connection has taken them off its socket.
    void deliver(const std::string& bytes)
    {
        // The wait keeps pieces apart. Without it two sends could be taken in one read, and a test
        // that cuts a message at a certain byte would no longer exercise that cut.
        peer.send(bytes);
        EXPECT_TRUE(eventually([this] {
            // The socket is the selector thread's, which may close it at any
            // moment: it is looked at there.
            return (new Tolvane::SyncRetEventAgent0<Client, bool>(this, &Client::drained))->send(mSelector);
        }));
    }

    WebSocket* connection() { return mConnection; }
    WebResponse* response() { return mResponse; }

    // Peer and listener are declared before the connection: members are destroyed in reverse
    // order, so both outlive it.
    ScriptedPeer peer;
    Recorder listener;

private:
    // A negative count passes as drained too, so deliver does not go on waiting for a socket that
    // has no count to give.
    bool drained() { return mConnection->getSocket()->getBytesAvailable() <= 0; }

    Tolvane::Selector* mSelector;
    SmartPtr<WebResponse> mResponse;
    SmartPtr<WebSocket> mConnection;
};

class WebSocketTest : public ::testing::Test
{
protected:
    // Clients are locals of the test body, which ends before TearDown, so they have let go of the
    // selector by the time it shuts down.
    void TearDown() override { mSelector.shutdown(); }
    Tolvane::Selector mSelector{"WebSocketTest"};
};

} // namespace

// The cuts fall inside two field names, and the third piece carries the end of the header together
// with the first 5 of the 10 body bytes.
TEST_F(WebSocketTest, HeaderOverThreeEventsThenContentLengthBodyOverTwoReads)
{
    Client client(&mSelector);
    client.deliver("HTTP/1.1 200 OK\r\nContent-Ty");
    client.deliver("pe: text/xml\r\nContent-Len");
    EXPECT_EQ(0, client.listener.log.countOf("header"));
    client.deliver("gth: 10\r\n\r\n01234");
    ASSERT_TRUE(client.listener.log.waitFor("data"));
    EXPECT_EQ(0, client.listener.log.countOf("close"));   // half the body so far
    client.deliver("56789");
    ASSERT_TRUE(client.listener.log.waitFor("close"));

    // Two data events, one for "01234" and one for "56789"; the tenth byte completes the length,
    // so the close follows without the peer hanging up.
    EXPECT_EQ("connected header data data close ", client.listener.log.events());
    EXPECT_EQ("0123456789", client.listener.body());
    EXPECT_EQ(200u, client.response()->getResponseCode());
    EXPECT_EQ("text/xml", client.response()->getField("content-type"));
    // The listener did not take the socket: it is closed, and the end is told once.
    EXPECT_TRUE(client.peer.peerClosed());
    EXPECT_EQ(1, client.listener.log.countOf("close"));
}

// The cuts fall inside chunk data, between the CR and LF of a size line, and inside the last
// chunk's line. The mixed-case "Chunked" must be recognised as well.
TEST_F(WebSocketTest, ChunkedBodySplitAnywhere)
{
    Client client(&mSelector);
    client.deliver("HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n5\r\nhel");
    // The size is hexadecimal: 1a is 26, the whole alphabet, which arrives as 13 and 13 letters.
    // The extension after the semicolon must not reach the body.
    client.deliver("lo\r\n1a;name=x\r");
    client.deliver("\nabcdefghijklm");
    client.deliver("nopqrstuvwxyz\r\n0\r");
    EXPECT_EQ(0, client.listener.log.countOf("close"));
    // The first LF completes the line of the zero chunk and the CR LF after it is the empty
    // trailer; only then is the message over.
    client.deliver("\n\r\n");
    ASSERT_TRUE(client.listener.log.waitFor("close"));
    EXPECT_EQ("helloabcdefghijklmnopqrstuvwxyz", client.listener.body());
    EXPECT_TRUE(client.peer.peerClosed());
    EXPECT_EQ(1, client.listener.log.countOf("close"));
}

// The whole chunked body comes with the header: one data event; the end is
// found by the listener's own question and reported from the selector.
TEST_F(WebSocketTest, ChunkedBodyThatCameWithTheHeader)
{
    Client client(&mSelector);
    std::string reads;
    client.listener.onData = [&reads](WebSocket* connection) {
        char buffer[100];
        // The buffer is larger than the chunk, so a result of 5 shows that framing bytes are not
        // handed out. The second read finds the zero chunk and returns 0, not an error.
        const int first = connection->read(buffer, sizeof buffer);
        reads += std::string(buffer, first > 0 ? first : 0) + "|";
        reads += std::to_string(connection->read(buffer, sizeof buffer)) + "|";
        reads += std::to_string(connection->getBytesAvailable());
    };
    client.deliver("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n");
    ASSERT_TRUE(client.listener.log.waitFor("close"));
    // The string has no lock; it is compared only after "close", which is logged later than the
    // data callback that fills it.
    EXPECT_EQ("hello|0|0", reads);
    EXPECT_EQ("connected header data close ", client.listener.log.events());
}

TEST_F(WebSocketTest, BrokenChunkFramingEndsTheMessage)
{
    struct Case {
        const char* what;
        std::string body;
        const char* logged;
    };
    // Ten F digits are 16^10 - 1 = 1099511627775, the number expected in the log. The 70 digits
    // have no line end, so their length alone must stop the connection.
    const Case cases[] = {
        {"two empty lines", "3\r\nabc\r\n\r\n", "Got two CRLFs before chunk header, chunk sync busted."},
        {"no hex digit", "zz\r\n", "no chunk size in [zz]"},
        {"chunk above the limit", "FFFFFFFFFF\r\n", "chunk of 1099511627775 bytes announced"},
        {"size line too long", std::string(70, '1'), "chunk-size line longer than 64 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The capture starts before the client exists, and each case gets a fresh pair, so one
        // case's log lines cannot satisfy another.
        LogCapture log;
        Client client(&mSelector);
        client.deliver("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + c.body);
        ASSERT_TRUE(client.listener.log.waitFor("close"));
        EXPECT_TRUE(log.contains(c.logged));
        EXPECT_TRUE(log.contains("Error in parsing chunk"));
        EXPECT_TRUE(client.peer.peerClosed());
    }
}

TEST_F(WebSocketTest, HowBodiesEnd)
{
    {
        SCOPED_TRACE("Content-Length 0: over with the header, the peer need not close");
        Client client(&mSelector);
        client.deliver("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n");
        ASSERT_TRUE(client.listener.log.waitFor("close"));
        // No "data" here: an empty body is never offered to the listener.
        EXPECT_EQ("connected header close ", client.listener.log.events());
    }
    {
        SCOPED_TRACE("no length: the body runs until the peer closes");
        Client client(&mSelector);
        client.deliver("HTTP/1.0 200 OK\r\n\r\nabc");
        client.deliver("def");
        EXPECT_EQ(0, client.listener.log.countOf("close"));
        // With neither a length nor chunks, the peer's close is the only mark of the end, so none
        // may be reported before it.
        client.peer.close();
        ASSERT_TRUE(client.listener.log.waitFor("close"));
        EXPECT_EQ("abcdef", client.listener.body());
        EXPECT_EQ(1, client.listener.log.countOf("close"));
    }
    {
        SCOPED_TRACE("a listener that takes charge keeps the socket");
        Client client(&mSelector);
        client.listener.keepSocket = true;
        client.deliver("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc");
        ASSERT_TRUE(client.listener.log.waitFor("close"));
        EXPECT_TRUE(client.connection()->getSocket()->isOpen());
        EXPECT_FALSE(client.peer.peerClosed(100));
    }
    // The second variant gives the interim answer a field of its own, which must not survive into
    // the final response.
    for (const char* interim : {"HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n"}) {
        SCOPED_TRACE("an interim 100 answer is passed over");
        Client client(&mSelector);
        // Both answers go out in one piece, so the real status line follows directly on the
        // interim answer's empty line.
        client.deliver(std::string(interim) + "HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok");
        ASSERT_TRUE(client.listener.log.waitFor("close"));
        EXPECT_EQ(201u, client.response()->getResponseCode());
        EXPECT_FALSE(client.response()->hasField("X-Interim"));
        EXPECT_EQ("ok", client.listener.body());
    }
}

TEST_F(WebSocketTest, HeadersThatFailCloseTheConnection)
{
    struct Case {
        const char* what;
        std::string bytes;
        const char* logged;
    };
    // The third case is one byte above the default limit: 4 * 1024 * 1024 = 4194304, and 4194305
    // is refused on the announcement, before any body is sent.
    const Case cases[] = {
        {"a field line longer than the ring",
         "HTTP/1.1 200 OK\r\nX-Long: " + std::string(3000, 'a') + "\r\n\r\n",
         "reached end of circular buffer without finishing header"},
        {"a status line that does not parse", "HTTP/1.1 " + std::string(30, '2') + " OK\r\n\r\n",
         "failed to get line"},
        {"a body above the limit", "HTTP/1.1 200 OK\r\nContent-Length: 4194305\r\n\r\n",
         "peer announces a body of 4194305 bytes; at most 4194304 are taken"},
        {"a negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", "peer announces a body"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        Client client(&mSelector);
        // Sent without deliver's wait, since a connection that gives up on a header need not empty
        // its socket first.
        client.peer.send(c.bytes);
        ASSERT_TRUE(client.listener.log.waitFor("close"));
        // A refused header is not announced; the listener hears only of the close.
        EXPECT_EQ(0, client.listener.log.countOf("header"));
        EXPECT_EQ(WebSocket::kFailed, client.connection()->getState());
        EXPECT_TRUE(log.contains(c.logged));
        EXPECT_TRUE(client.peer.peerClosed());
    }
}

TEST_F(WebSocketTest, BodyGrowingPastTheLimitIsRefused)
{
    {
        SCOPED_TRACE("without a length");
        Client client(&mSelector, 8);
        int lastRead = 0;
        client.listener.onData = [&lastRead](WebSocket* connection) {
            char buffer[64];
            lastRead = connection->read(buffer, sizeof buffer);
        };
        // Twelve bytes against a limit of 8, with no length that could have warned the connection
        // at the header.
        client.deliver("HTTP/1.0 200 OK\r\n\r\n0123456789ab");
        ASSERT_TRUE(client.listener.log.waitFor("data"));   // noted once the read has returned
        EXPECT_EQ(-1, lastRead);
        // Counted without waiting for "close", so the end must have been told by the time the
        // failed read has returned.
        EXPECT_EQ(1, client.listener.log.countOf("close"));
        EXPECT_TRUE(client.peer.peerClosed());
    }
    {
        SCOPED_TRACE("chunks that add up past it");
        Client client(&mSelector, 8);
        // The first chunk brings the total to 6, within the limit of 8; the second would make it
        // 12. It is refused as a whole, although two of its bytes would still fit.
        client.deliver("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\n012345\r\n6\r\n6789ab\r\n0\r\n\r\n");
        ASSERT_TRUE(client.listener.log.waitFor("close"));
        EXPECT_EQ("012345", client.listener.body());
        EXPECT_TRUE(client.peer.peerClosed());
    }
}

TEST_F(WebSocketTest, ReadingBeforeTheHeaderIsAnError)
{
    LogCapture log;
    // Never connected and without a selector, so the read meets the initial state, logged as 0.
    // Reading is an error there, while asking for the available bytes just gives 0.
    SmartPtr<WebSocket> connection(new WebSocket(new WebResponse(), nullptr));
    char buffer[8];
    EXPECT_EQ(-1, connection->read(buffer, sizeof buffer));
    EXPECT_TRUE(log.contains("invalid state for reading: 0"));
    EXPECT_EQ(0, connection->getBytesAvailable());
}

TEST(WebSocketQuickSend, SendsAndHangsUp)
{
    {
        ScriptedPeer peer;
        SmartPtr<WebRequest> request(new WebRequest(peer.url("/notify"), "NOTIFY", "HTTP/1.1"));
        // The caller states the length itself: "<e:x/>" is 6 characters and the newline makes 7.
        request->addFieldInt("Content-Length", 7);
        std::string body = "<e:x/>\n";
        // This returns before the peer accepts: the listening socket's queue completes the
        // connection and the kernel holds the bytes until they are received.
        EXPECT_TRUE(WebSocket::quickSend(request, reinterpret_cast<uint8_t*>(&body[0]), body.size(), nullptr));
        ASSERT_TRUE(peer.accept());
        EXPECT_EQ(request->getHeaderString() + body, peer.receive(""));
    }
    {
        ScriptedPeer peer;
        SmartPtr<WebRequest> request(new WebRequest(peer.url("/a"), "GET", "HTTP/1.1"));
        // A null body of size 0 sends the header alone.
        EXPECT_TRUE(WebSocket::quickSend(request, nullptr, 0, nullptr));
        ASSERT_TRUE(peer.accept());
        EXPECT_EQ(request->getHeaderString(), peer.receive(""));
    }
    {
        // The port is taken from a peer that is gone again when its block ends, so nothing listens
        // there and the connect is refused.
        uint16_t closedPort;
        {
            ScriptedPeer gone;
            closedPort = gone.port();
        }
        LogCapture log;
        SmartPtr<WebRequest> request(
            new WebRequest("http://127.0.0.1:" + std::to_string(closedPort) + "/", "GET", "HTTP/1.1"));
        EXPECT_FALSE(WebSocket::quickSend(request, nullptr, 0, nullptr));
        EXPECT_TRUE(log.contains("Couldn't connect to 127.0.0.1:" + std::to_string(closedPort)));
    }
}
