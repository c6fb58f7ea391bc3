/*
 * Runs HTTP client transactions and the blocking wrapper against scripted peers and checks status
 * codes, bodies and the exact order of callbacks. The test thread plays the server and starts the
 * transaction, while the callbacks come on a selector's thread and are noted in an event log.
 * Tests therefore wait for an event or a condition before they compare anything that the other
 * thread produces. The later tests cover pausing, cancelling, release after the selector has
 * stopped, time-outs and answers that come too late.
 */
#include "HttpTestSupport.h"

#include "BlockingHTTPRequest.h"
#include "ClientTransaction.h"
#include "WebRequest.h"
#include "WebResponse.h"

#include "kz/EventAgent.h"
#include "kz/Selector.h"
#include "kz/SmartPtr.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

using http_test::EventLog;
using http_test::LogCapture;
using http_test::ScriptedPeer;
using http_test::eventually;
using pavo_http::BlockingHTTPRequest;
using pavo_http::ClientTransaction;
using pavo_http::WebRequest;
using pavo_http::WebResponse;
using Tolvane::SmartPtr;

namespace {

std::string threadName()
{
    // The kernel keeps 15 characters and a terminator, so 32 bytes are ample. A thread named
    // ClientTransaction, 17 letters, reads back as ClientTransacti. If the call fails, the name
    // stays empty.
    char name[32] = "";
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// Notes every callback and, unless told otherwise, reads what it is offered.
class Listener : public pavo_http::ClientTransactionListener
{
public:
    void handleConnected(ClientTransaction*) override { note("connected"); }
    void doneWithBody(ClientTransaction*) override { note("bodySent"); }
    void handleError(ClientTransaction*) override { note("error"); }
    void handleHeaderComplete(ClientTransaction*) override { note("header"); }
    void handleData(ClientTransaction* transaction) override
    {
        if (readData) {
            // Asks for no more than has already arrived, so the read takes one portion and later
            // portions bring their own event.
            const int n = transaction->getBytesAvailable();
            if (n > 0) {
                std::string buffer(n, '\0');
                const int got = transaction->read(reinterpret_cast<uint8_t*>(&buffer[0]), n);
                std::lock_guard<std::mutex> guard(mLock);
                // A read that returns zero or a negative result appends nothing; the buffer still
                // has its full size n, so the count must come from got.
                mBody.append(buffer, 0, got > 0 ? got : 0);
            }
        }
        // Detaches before the event is noted: a test that has seen "data" can rely on both the
        // body being stored and the listener being gone.
        if (pauseAfterData)
            transaction->setListener(nullptr);
        note("data");
    }
    void handleClose(ClientTransaction*) override { note("close"); }

    std::string body()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mBody;
    }
    std::string thread()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mThread;
    }

    EventLog log;
    // Plain flags without the lock. The tests change them only before start() or while the
    // listener is detached.
    bool readData = true;
    bool pauseAfterData = false;

private:
    void note(const char* event)
    {
        {
            // The thread name is stored before the event is logged, so whoever waits for the event
            // finds the name in place. The lock is released first, so the two locks are never held
            // together here.
            std::lock_guard<std::mutex> guard(mLock);
            mThread = threadName();
        }
        log.note(event);
    }
    // Guards mBody and mThread, which the callbacks write on the selector's thread and the tests
    // read on their own.
    std::mutex mLock;
    std::string mBody;
    std::string mThread;
};

// Passes no selector, so the transaction runs on the shared mAnonymousSelector. The listener is
// handed over as a plain pointer; the tests declare it before the transaction, so that it is
// destroyed after it.
SmartPtr<ClientTransaction> makeTransaction(const std::string& url, Listener* listener,
                                            const char* method = "GET")
{
    return new ClientTransaction(new WebRequest(url, method, "HTTP/1.1"), new WebResponse(), listener,
                                 nullptr, 0, 0);
}

} // namespace

TEST(ClientTransaction, SharedSelectorAndTheOrderOfCallbacks)
{
    ScriptedPeer peer;
    ScriptedPeer otherPeer;
    Listener listener;
    Listener otherListener;
    SmartPtr<ClientTransaction> post = makeTransaction(peer.url("/ctl"), &listener, "POST");
    SmartPtr<ClientTransaction> get = makeTransaction(otherPeer.url("/x"), &otherListener);
    // The length is set by hand and must match the body: 5 for "hello".
    post->getRequest()->addFieldInt("Content-Length", 5);
    post->setBody(std::string("hello"));
    EXPECT_FALSE(post->hasConnected());

    post->start();
    get->start();
    ASSERT_TRUE(peer.accept());
    ASSERT_TRUE(otherPeer.accept());
    EXPECT_EQ(post->getRequest()->getHeaderString() + "hello", peer.receive("hello"));
    // The peer keeps its connection open. The close event comes from the message being complete
    // after the 2 bytes that Content-Length announces.
    peer.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    ASSERT_TRUE(listener.log.waitFor("close"));

    EXPECT_EQ("connected bodySent header data close ", listener.log.events());
    EXPECT_EQ("ok", listener.body());
    EXPECT_EQ(200u, post->getResponse()->getResponseCode());
    EXPECT_TRUE(post->hasConnected());
    EXPECT_TRUE(post->hasClosed());

    otherPeer.receive("\r\n\r\n");
    otherPeer.send("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n");
    ASSERT_TRUE(otherListener.log.waitFor("close"));
    // A GET without a body gives no bodySent, and a length of 0 gives no data event, so the header
    // is followed directly by the close.
    EXPECT_EQ("connected header close ", otherListener.log.events());
    // Both ran on the one shared thread.
    EXPECT_EQ(std::string("ClientTransaction").substr(0, 15), listener.thread());   // the kernel keeps 15
    EXPECT_EQ(listener.thread(), otherListener.thread());
    EXPECT_NE(nullptr, ClientTransaction::mAnonymousSelector);
}

TEST(ClientTransaction, FailuresToStartOrConnect)
{
    // The peer lives just long enough to be given a port. Once it is gone nobody listens there,
    // and a connection attempt is refused.
    uint16_t closedPort;
    {
        ScriptedPeer gone;
        closedPort = gone.port();
    }
    struct Case {
        const char* what;
        std::string url;
    };
    const Case cases[] = {
        {"connection refused", "http://127.0.0.1:" + std::to_string(closedPort) + "/"},
        {"a host name, not an address", "http://example.invalid:80/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Listener listener;
        SmartPtr<ClientTransaction> transaction = makeTransaction(c.url, &listener);
        transaction->start();
        ASSERT_TRUE(listener.log.waitFor("error"));
        EXPECT_EQ("error ", listener.log.events());
        EXPECT_FALSE(transaction->hasConnected());
    }
    Listener listener;
    // The null response must end in the same single error callback as a failed connection. The log
    // is compared without waiting for the event.
    SmartPtr<ClientTransaction> noResponse(
        new ClientTransaction(new WebRequest("http://127.0.0.1:1/", "GET", "HTTP/1.1"), nullptr, &listener,
                              nullptr, 0, 0));
    noResponse->start();
    EXPECT_EQ("error ", listener.log.events());   // start waits until it has run
}

TEST(ClientTransaction, CancelDuringTheBody)
{
    ScriptedPeer peer;
    Listener listener;
    SmartPtr<ClientTransaction> transaction = makeTransaction(peer.url(), &listener);
    transaction->start();
    ASSERT_TRUE(peer.accept());
    peer.receive("\r\n\r\n");
    // Announces 100 bytes but sends 5, so the message is still open when cancel is called.
    peer.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nfirst");
    ASSERT_TRUE(listener.log.waitFor("data"));

    transaction->cancel();
    // Compared right after cancel, so the close must have been reported by the time that call
    // returns.
    EXPECT_EQ("connected header data close ", listener.log.events());
    peer.send("second");
    // The next data event finds no listener and stops watching the socket,
    // which stays open until the transaction goes.
    EXPECT_TRUE(eventually([&] { return transaction->getSocket()->getSocket()->getBytesAvailable() == 6; }));
    EXPECT_FALSE(peer.peerClosed(100));
    EXPECT_EQ("connected header data close ", listener.log.events());
    // Drops the last reference. The connection made its own socket, so the socket is closed with
    // it and the peer sees the end.
    transaction = nullptr;
    EXPECT_TRUE(peer.peerClosed());

    LogCapture log;
    SmartPtr<ClientTransaction> idle = makeTransaction(peer.url(), nullptr);
    // Never started and without a listener: cancel has nobody to tell and only writes a log line.
    idle->cancel();
    EXPECT_TRUE(log.contains("cancel called without an active listener?"));
}

// The media pipeline's flow control: no listener, no reading; a listener
// again, and what waited is there to read.
TEST(ClientTransaction, PauseAndResumeByListener)
{
    ScriptedPeer peer;
    Listener listener;
    SmartPtr<ClientTransaction> transaction = makeTransaction(peer.url(), &listener);
    transaction->start();
    ASSERT_TRUE(peer.accept());
    peer.receive("\r\n\r\n");
    // The 12 announced bytes come in three parts of 4. The first is read by the listener, the
    // other two arrive during the pause.
    peer.send("HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\nabcd");
    ASSERT_TRUE(listener.log.waitFor("data"));

    transaction->setListener(nullptr);
    peer.send("efgh");
    EXPECT_TRUE(eventually([&] { return transaction->getSocket()->getSocket()->getBytesAvailable() == 4; }));
    peer.send("ijkl");
    EXPECT_TRUE(eventually([&] { return transaction->getSocket()->getSocket()->getBytesAvailable() == 8; }));
    // Checked only after 8 bytes are known to wait in the socket, so the missing second data event
    // is due to the pause and not to slow delivery.
    EXPECT_EQ(1, listener.log.countOf("data"));

    // The listener resumes and reads what waited, on the selector's thread
    // as a listener does: the connection reads its socket there too.
    struct Resume {
        void run()
        {
            // The listener goes back first, since this is what resumes the transaction; only then
            // are the waiting bytes counted and read.
            transaction->setListener(listener);
            available = transaction->getBytesAvailable();
            uint8_t buffer[16];
            // The buffer is larger than the 8 bytes that wait. On a selector, read hands out what
            // has arrived and does not wait for it to fill.
            const int got = transaction->read(buffer, sizeof buffer);
            read = std::string(reinterpret_cast<char*>(buffer), got > 0 ? got : 0);
        }
        ClientTransaction* transaction;
        Listener* listener;
        int available;
        std::string read;
    };
    // Keeps the listener's own data callback from taking bytes that are meant for Resume.
    listener.readData = false;
    // Lives on this stack frame, which works because the agent is sent synchronously: run() has
    // finished when the results are checked below.
    Resume resume{transaction, &listener, 0, ""};
    (new Tolvane::SyncEventAgent0<Resume>(&resume, &Resume::run))->send(ClientTransaction::mAnonymousSelector);
    EXPECT_EQ(8, resume.available);
    EXPECT_EQ("efghijkl", resume.read);
    // 4 bytes read before the pause and 8 by Resume make the announced 12, so the message ends.
    ASSERT_TRUE(listener.log.waitFor("close"));
    EXPECT_EQ("abcd", listener.body());
}

// The whole body was read just before the pause; its end, which comes while
// nobody listens, is told to the listener that resumes.
TEST(ClientTransaction, EndThatComesWhilePausedIsToldOnResume)
{
    ScriptedPeer peer;
    Listener listener;
    // The callback reads all 4 bytes and then detaches itself, so no listener is set when the end
    // is noticed.
    listener.pauseAfterData = true;
    SmartPtr<ClientTransaction> transaction = makeTransaction(peer.url(), &listener);
    transaction->start();
    ASSERT_TRUE(peer.accept());
    peer.receive("\r\n\r\n");
    peer.send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nabcd");
    ASSERT_TRUE(listener.log.waitFor("data"));
    EXPECT_TRUE(eventually([&] { return transaction->hasClosed(); }));
    EXPECT_EQ(0, listener.log.countOf("close"));

    listener.pauseAfterData = false;
    transaction->setListener(&listener);
    // Compared without waiting: the held-back close must be delivered before setListener returns.
    EXPECT_EQ("connected header data close ", listener.log.events());
    EXPECT_EQ("abcd", listener.body());
}

// Let go after its selector stopped: deleted at once (a leak otherwise), its
// connection closed.
TEST(ClientTransaction, ReleasedAfterItsSelectorStopped)
{
    ScriptedPeer peer;
    Listener listener;
    Tolvane::Selector selector("Stopping");
    SmartPtr<ClientTransaction> transaction(new ClientTransaction(
        new WebRequest(peer.url(), "GET", "HTTP/1.1"), new WebResponse(), &listener, &selector, 0, 0));
    transaction->start();
    ASSERT_TRUE(peer.accept());
    ASSERT_TRUE(listener.log.waitFor("connected"));
    // A connection on a selector is normally deleted on that selector's thread. After the shutdown
    // nothing there would carry out a queued deletion, so the release below has to do it itself.
    selector.shutdown();
    transaction = nullptr;
    EXPECT_TRUE(peer.peerClosed());
}

// The result of run() is the server's status, 504 after a time-out, or 0 when no connection was
// made. An answer's body is appended to the caller's string, a time-out replaces the string with a
// message, and a refused connection leaves it as it was.
TEST(BlockingHTTPRequest, AnswersTimeOutsAndFailures)
{
    {
        SCOPED_TRACE("a 404 with a body");
        ScriptedPeer peer;
        // run() blocks its caller, so the peer needs a thread of its own, joined before the peer
        // goes out of scope.
        std::thread server([&peer] {
            peer.accept();
            peer.receive("\r\n\r\n");
            peer.send("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nno such x");
        });
        BlockingHTTPRequest blocking;
        std::string body = "kept:";
        EXPECT_EQ(404, blocking.run(peer.url("/x"), body, 5000, 0, 0));
        EXPECT_EQ("kept:no such x", body);   // appended to
        server.join();
    }
    // A chunked answer however its pieces arrive together: each bit of the
    // mask joins one piece to the one before it in a single write.
    const char* const pieces[] = {"HTTP/1.1 200 OK\r\nTransfer-Enc", "oding: chunked\r\n\r\n4\r\nab", "cd\r\n",
                                  "10\r\n0123456789abcdef\r", "\n0\r\n\r\n"};
    // Five pieces have four joints, hence 16 masks. Mask 5 sets bits 0 and 2, which joins piece 1
    // to 0 and piece 3 to 2 and leaves three writes. The cuts fall inside a field name, inside
    // chunk data and between a CR and its LF. The chunk sizes are hexadecimal: 4 and 10 give 4 +
    // 16 = 20 body bytes.
    for (int mask = 0; mask < 16; ++mask) {
        SCOPED_TRACE("a chunked answer in writes grouped by mask " + std::to_string(mask));
        std::vector<std::string> writes{pieces[0]};
        for (int i = 1; i < 5; ++i) {
            if (mask & (1 << (i - 1)))
                writes.back() += pieces[i];
            else
                writes.push_back(pieces[i]);
        }
        ScriptedPeer peer;
        std::thread server([&peer, &writes] {
            peer.accept();
            peer.receive("\r\n\r\n");
            for (const std::string& piece : writes) {
                peer.send(piece.c_str());
                // A short gap, so that the writes tend to arrive separately instead of being
                // merged on the way.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        BlockingHTTPRequest blocking;
        std::string body;
        EXPECT_EQ(200, blocking.run(peer.url("/chunked"), body, 5000, 0, 0));
        EXPECT_EQ("abcd0123456789abcdef", body);
        server.join();
    }
    {
        SCOPED_TRACE("a server that never answers");
        // Never calls accept(). The system completes the connection for a listening socket anyway,
        // so the wait is for the answer and not for the connection.
        ScriptedPeer peer;
        BlockingHTTPRequest blocking;
        std::string body = "earlier";
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(504, blocking.run(peer.url("/slow"), body, 1000, 0, 0));
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ("Transaction timeout", body);
        EXPECT_GE(elapsed, 1000);
        // A loose upper bound that leaves room for a busy machine.
        EXPECT_LT(elapsed, 4000);
    }
    {
        SCOPED_TRACE("nobody listening");
        uint16_t closedPort;
        {
            ScriptedPeer gone;
            closedPort = gone.port();
        }
        BlockingHTTPRequest blocking;
        std::string body;
        EXPECT_EQ(0, blocking.run("http://127.0.0.1:" + std::to_string(closedPort) + "/", body, 5000, 0, 0));
        EXPECT_EQ("", body);
    }
}

// After a time-out the abandoned exchange may still get its answer; it must
// not reach the caller's string, which may be gone, nor the next run.
TEST(BlockingHTTPRequest, LateAnswerReachesNobody)
{
    ScriptedPeer slow;
    ScriptedPeer fast;
    BlockingHTTPRequest blocking;
    // On the heap so that it can be freed before the late answer is sent; a write through a kept
    // pointer would then hit released memory.
    std::unique_ptr<std::string> first(new std::string);
    EXPECT_EQ(504, blocking.run(slow.url("/late"), *first, 300, 0, 0));
    first.reset();
    // The connection made during the first run is still queued here, so the peer can take it and
    // answer after the caller has given up.
    ASSERT_TRUE(slow.accept());
    slow.receive("\r\n\r\n");
    slow.send("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 4\r\n\r\nlate");

    std::thread server([&fast] {
        fast.accept();
        fast.receive("\r\n\r\n");
        fast.send("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecond");
    });
    std::string second;
    // Uses the same object again: neither the late status 500 nor the text "late" may show up in
    // this result.
    EXPECT_EQ(200, blocking.run(fast.url("/next"), second, 5000, 0, 0));
    EXPECT_EQ("second", second);
    server.join();
}
