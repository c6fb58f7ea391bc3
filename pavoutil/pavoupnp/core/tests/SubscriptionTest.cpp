// Event subscriptions of the control point against a loopback peer playing
// the publisher: SUBSCRIBE, events in sequence, NOTIFY messages that are
// refused, restarts on a gap, renewals before expiry and their failures.
// The controller's event callback is played by a port of the test that
// hands every NOTIFY to the subscription manager.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <tinyxml.h>

#include "ControlPointLimits.h"
#include "Controller.h"
#include "HttpPeer.h"
#include "ISubscriptionListener.h"
#include "IWebServiceProvider.h"
#include "RemoteDevice.h"
#include "RemoteFixtures.h"
#include "RemoteService.h"
#include "StackSelector.h"
#include "SubscriptionManager.h"
#include "WebServer.h"
#include "XMLDoc.h"
#include "kz/Clock.h"
#include "kz/EventAgent.h"
#include "kz/Log.h"
#include "kz/Selector.h"
#include "kz/ServerSocket.h"

using namespace pavo_upnp;
using namespace upnp_test;

namespace {

// Records every listener call as one line of text, so a test can compare what was heard, and in
// which order, with a list of strings. Calls may come from another thread than the test's, hence
// the lock.
class Heard : public ISubscriptionListener
{
public:
    // Lists only the variables handed over as changed, in their order. An event that touches no
    // variable of the service gives the bare line "notify".
    void notify(const Vars& changed) override
    {
        std::string line = "notify";
        for (unsigned int i = 0; i < changed.size(); ++i)
            line += " " + changed[i].getName() + "=" + changed[i].getVal();
        add(line);
    }
    void notifyFailed(Tolvane::SmartPtr<pavo_http::WebResponse> response) override
    {
        // A request that ended without any response is recorded as "failed 0", a refusal with its
        // HTTP status, such as "failed 412".
        add("failed " + std::to_string(response ? response->getResponseCode() : 0u));
    }
    // Counts the lines recorded since the last take(), so after a take() the next wait starts from
    // 1 again.
    bool waitFor(size_t n)
    {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, std::chrono::seconds(10), [&] { return mLines.size() >= n; });
    }
    // Hands over the lines and empties the record in one step under the lock, so a line added at
    // the same time is either in this result or in the next one, never lost.
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> lock(mLock);
        std::vector<std::string> lines;
        lines.swap(mLines);
        return lines;
    }

private:
    void add(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(mLock);
        mLines.push_back(line);
        mChanged.notify_all();
    }
    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<std::string> mLines;
};

// The event callback of the controller, on a port of the test's own.
class CallbackPort : public pavo_http::IWebServiceProvider
{
public:
    // Binds to port 0 so that the system picks a free one, then reads the number back for the
    // tests. Only NOTIFY requests for the callback path on this socket are handed to this object.
    explicit CallbackPort(SubscriptionManager& manager) : mManager(manager), mSocket(new Tolvane::ServerSocket(true))
    {
        mSocket->bind(Tolvane::Socket::Address("127.0.0.1", 0));
        mSocket->listen(5);
        Tolvane::Socket::Address local;
        mSocket->getLocalAddress(local);
        mPort = local.getPort();
        pavo_http::WebServer* server = pavo_http::WebServer::getSingleton();
        server->registerProvider(this, mSocket, static_cast<int>(server->getMethod("NOTIFY")), "/upnp/event/callback");
    }
    // The order matters: first no more requests for this provider, then the server lets go of the
    // socket, and only then is the socket deleted. Deleting it earlier would leave the web server
    // with a dangling pointer.
    ~CallbackPort() override
    {
        pavo_http::WebServer* server = pavo_http::WebServer::getSingleton();
        server->unregisterProvider(this);
        server->unregisterSocket(mSocket);
        delete mSocket;
    }
    void handleRequest(pavo_http::WebSocket* connection, pavo_http::WebRequest* request) override
    {
        mManager.handleSubscriptionNotify(connection, request);
    }
    int port() const { return mPort; }

private:
    // Held by reference, so the manager must outlive the port. The fixture ensures this by
    // declaring its manager first, as members are destroyed in reverse order.
    SubscriptionManager& mManager;
    Tolvane::ServerSocket* mSocket;
    int mPort = 0;
};

// The fixture's device tree, as downloaded from the peer.
Tolvane::SmartPtr<RemoteDevice> fixtureTree(HttpPeer& peer)
{
    Tolvane::vector<XMLDoc> docs;
    // The description comes first, followed by one document for each service. Every document gets
    // the address it would have on the peer, so that event URLs in the tree lead back to the
    // peer's routes.
    const std::pair<std::string, std::string> documents[] = {
        {"/description.xml", fixtureDescription()},
        {"/scpd/counter.xml", counterScpd()},
        {"/scpd/clock.xml", plainScpd("Time")},
        {"/scpd/light.xml", plainScpd("Level")}};
    for (const auto& document : documents) {
        std::shared_ptr<TiXmlDocument> parsed(new TiXmlDocument());
        parsed->Parse(document.second.c_str());
        // The last value is docs.empty(), worked out before the element is added: true for the
        // first document, the description, and false for the service documents after it.
        docs.push_back(XMLDoc{parsed, Tolvane::URI(peer.url(document.first)), docs.empty()});
    }
    return Tolvane::SmartPtr<RemoteDevice>(new RemoteDevice(&docs, nullptr, nullptr));
}

class Subscriptions : public ::testing::Test
{
protected:
    // Builds the device tree, listens to its Counter service and gives the peer its publisher's
    // part. The handlers read the fixture's settings at each request, so a test changes the
    // publisher's behaviour by setting a member under the lock.
    Subscriptions() : mManager(mLocalServices), mCallback(mManager)
    {
        mRoot = fixtureTree(mPeer);
        mCounter = mRoot->getRemoteService(TypeID("Counter", "pavo-test", 2, false));
        mCounter->addSubscriptionListener(&mHeard);

        mPeer.route("SUBSCRIBE", "/event/counter", [this](const PeerRequest& request) {
            std::lock_guard<std::mutex> lock(mPublisherLock);
            // Only a renewal, recognised by its SID, can be made to hang. Any other kind in
            // mRenewal is ignored and the request is answered by mSubscribeStatus, as a new
            // subscription is.
            if (request.has("sid") && mRenewal.kind == PeerReply::kHang)
                return mRenewal;
            PeerReply reply = PeerReply::code(mSubscribeStatus);
            if (mSubscribeStatus == 200) {
                // A renewal gets its own SID back, while a new subscription gets the next number:
                // "uuid:sub-1", then "uuid:sub-2". Tests rely on this counting when they name SIDs
                // directly.
                reply.fields.push_back(
                    {"SID", request.has("sid") ? request.field("sid") : "uuid:sub-" + std::to_string(++mSids)});
                reply.fields.push_back({"TIMEOUT", mGranted});
            }
            return reply;
        });
        mPeer.route("UNSUBSCRIBE", "/event/counter", [this](const PeerRequest&) {
            std::lock_guard<std::mutex> lock(mPublisherLock);
            return PeerReply::code(mUnsubscribeStatus);
        });
    }
    // The listener is removed first so that an answer to the UNSUBSCRIBE sent below can no longer
    // reach mHeard, which is about to be destroyed.
    ~Subscriptions() override
    {
        mCounter->removeSubscriptionListener(&mHeard);
        if (mCounter->isSubscribed())
            mCounter->unsubscribe();
    }

    // Subscribes and waits until the publisher's answer is taken.
    void subscribed()
    {
        // Taken before the request goes out, so the wait is for one more request whatever the peer
        // has already seen.
        const size_t before = mPeer.requests().size();
        mCounter->subscribe();
        ASSERT_TRUE(mPeer.waitForRequests(before + 1));
        // The peer having received the request does not mean its answer has been processed here,
        // so the flag is polled as well, for up to 200 times 10 ms, or 2 s.
        for (int i = 0; i < 200 && !mCounter->isSubscribed(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(mCounter->isSubscribed());
    }

    // Plays the publisher: sends one NOTIFY to the callback port and returns the status of the
    // answer. The source address can be chosen, since the manager also judges an event by the host
    // it comes from.
    int notify(const std::string& sid, const std::string& seq, const std::string& body, const std::string& from = "127.0.0.1",
               const std::string& nt = "upnp:event", const std::string& extra = "")
    {
        std::string text = "NOTIFY /upnp/event/callback HTTP/1.1\r\nHOST: 127.0.0.1:" + std::to_string(mCallback.port()) +
                           "\r\nCONTENT-TYPE: text/xml; charset=\"utf-8\"\r\nNT: " + nt +
                           "\r\nNTS: upnp:propchange\r\nSID: " + sid + "\r\nSEQ: " + seq + "\r\n" + extra;
        // A length given in the extra fields replaces the computed one, which lets a case announce
        // 2000000 bytes without sending them.
        if (extra.find("Content-Length") == std::string::npos)
            text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        return sendRequest(from, "127.0.0.1", mCallback.port(), text + "\r\n" + body);
    }

    static std::string event(const std::string& name, const std::string& value)
    {
        return "<?xml version=\"1.0\"?>\n<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\"><e:property><" +
               name + ">" + value + "</" + name + "></e:property></e:propertyset>";
    }

    // Condenses the peer's requests to the method, the SID if there is one, and "new" if an NT is
    // present. A restart then reads "UNSUBSCRIBE uuid:sub-1", "SUBSCRIBE new".
    std::vector<std::string> requestLines()
    {
        std::vector<std::string> lines;
        for (const PeerRequest& request : mPeer.requests())
            lines.push_back(request.method + (request.has("sid") ? " " + request.field("sid") : "") +
                            (request.has("nt") ? " new" : ""));
        return lines;
    }

    HttpPeer mPeer;
    Tolvane::vector<LocalService*> mLocalServices;
    SubscriptionManager mManager;
    CallbackPort mCallback;
    Heard mHeard;
    Tolvane::SmartPtr<RemoteDevice> mRoot;
    Tolvane::SmartPtr<RemoteService> mCounter;
    // Guards the publisher's settings, which tests write while the peer's handlers read them.
    std::mutex mPublisherLock;
    int mSubscribeStatus = 200;
    int mUnsubscribeStatus = 200;
    std::string mGranted = "Second-1800";
    PeerReply mRenewal = PeerReply::code(200);
    int mSids = 0;
};

TEST_F(Subscriptions, EventsInSequenceUpdateTheVariablesAndReachTheListeners)
{
    subscribed();
    const PeerRequest request = mPeer.requests()[0];
    EXPECT_EQ("upnp:event", request.field("nt"));
    // The control point asks for 300 s, although this publisher grants 1800. What counts
    // afterwards is the period granted.
    EXPECT_EQ("Second-300", request.field("timeout"));
    EXPECT_TRUE(request.has("callback"));
    EXPECT_EQ("uuid:sub-1", mManager.getSID(mCounter));

    EXPECT_EQ(200, notify("uuid:sub-1", "0", event("Count", "5")));
    ASSERT_TRUE(mHeard.waitFor(1));
    // Appends a zero byte and four letters, with the length 5 given because a plain literal would
    // stop at the zero. The event before it must still be read and the rest ignored.
    EXPECT_EQ(200, notify("uuid:sub-1", "1", event("Label", "hello") + std::string("\0tail", 5)));
    ASSERT_TRUE(mHeard.waitFor(2));
    // A property that names no variable of the service still makes a round.
    EXPECT_EQ(200, notify("uuid:sub-1", "2", event("Elsewhere", "x")));
    ASSERT_TRUE(mHeard.waitFor(3));
    EXPECT_EQ(std::vector<std::string>({"notify Count=5", "notify Label=hello", "notify"}), mHeard.take());
    EXPECT_EQ("5", mCounter->getVars()["Count"].getVal());
    EXPECT_EQ("hello", mCounter->getVars()["Label"].getVal());

    // A body that is not an event is answered and dropped.
    EXPECT_EQ(200, notify("uuid:sub-1", "3", "<nothing/>"));
    EXPECT_EQ(200, notify("uuid:sub-1", "4", event("Count", "6")));
    ASSERT_TRUE(mHeard.waitFor(1));
    EXPECT_EQ(std::vector<std::string>({"notify Count=6"}), mHeard.take());
}

TEST_F(Subscriptions, AGapInTheSequenceRestartsTheSubscription)
{
    struct Case {
        const char* name;
        std::vector<const char*> accepted;
        const char* gap;
    };
    // The three ways to leave the sequence: a number skipped after several events, the same number
    // repeated, and a number skipped right after the first event.
    const Case cases[] = {
        {"after 0, 1 and 2 comes 4", {"0", "1", "2"}, "4"},
        {"after 0 comes 0 again", {"0"}, "0"},
        {"after 0 comes 2", {"0"}, "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the first case subscribes here. Each later one goes on with the subscription that
        // the restart of the case before it created, which has not had an event yet.
        if (!mCounter->isSubscribed())
            subscribed();
        const std::string sid = mManager.getSID(mCounter);
        for (const char* seq : c.accepted)
            EXPECT_EQ(200, notify(sid, seq, event("Count", seq)));
        ASSERT_TRUE(mHeard.waitFor(c.accepted.size()));
        mHeard.take();
        const size_t before = mPeer.requests().size();
        EXPECT_EQ(412, notify(sid, c.gap, event("Count", "99")));
        // A restart takes two requests, one to end the old subscription and one to begin the new,
        // so the wait is for both.
        ASSERT_TRUE(mPeer.waitForRequests(before + 2));
        std::vector<std::string> lines = requestLines();
        lines.erase(lines.begin(), lines.begin() + static_cast<long>(before));
        EXPECT_EQ(std::vector<std::string>({"UNSUBSCRIBE " + sid, "SUBSCRIBE new"}), lines);
        // The event that revealed the gap is not applied: its value 99 must not show up, since the
        // changes missed before it are unknown.
        EXPECT_NE("99", mCounter->getVars()["Count"].getVal());
        for (int i = 0; i < 200 && !mCounter->isSubscribed(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(mCounter->isSubscribed());
        EXPECT_NE(sid, mManager.getSID(mCounter));
        EXPECT_EQ(1u, mManager.getSubscriptionCount());
        // The restart stays between the manager and the publisher: listeners hear neither a
        // failure nor the refused event.
        EXPECT_TRUE(mHeard.take().empty());
    }
    // The sequence wraps from the largest value to 1.
    const std::string sid = mManager.getSID(mCounter);
    // The first event of a fresh subscription is taken whatever its number, so the sequence can be
    // put at the 32-bit maximum directly. The next is 1 and not 0, because 0 marks an initial
    // event.
    EXPECT_EQ(200, notify(sid, "4294967295", event("Count", "1")));
    EXPECT_EQ(200, notify(sid, "1", event("Count", "2")));
    ASSERT_TRUE(mHeard.waitFor(2));
}

// A program waiting for its subscription (the updater does) polls the flag
// from its own thread while the stack's thread sets and clears it.
TEST_F(Subscriptions, TheSubscribedFlagIsWatchedFromAnotherThread)
{
    std::atomic<bool> seen(false);
    // Polls for up to 2000 times 5 ms, or 10 s, and starts before subscribe() is called, so that
    // the reads and the write of the flag can overlap.
    std::thread watcher([&] {
        for (int i = 0; i < 2000 && !mCounter->isSubscribed(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        seen = mCounter->isSubscribed();
    });
    mCounter->subscribe();
    watcher.join();
    ASSERT_TRUE(seen);

    // A refused renewal: the stack's thread ends the subscription.
    std::thread ender([&] {
        for (int i = 0; i < 2000 && mCounter->isSubscribed(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        seen = mCounter->isSubscribed();
    });
    {
        std::lock_guard<std::mutex> lock(mPublisherLock);
        // From now on the publisher answers 412, which the renewal below runs into. It is set
        // before resubscribe() so that the request cannot be answered by the old setting.
        mSubscribeStatus = 412;
    }
    std::string sid = mManager.getSID(mCounter);
    mCounter->resubscribe(sid);
    ender.join();
    EXPECT_FALSE(seen);
}

// A SEQ is a 32-bit number. One past it, or a negative one, is no number
// (read as 0), not a wrapped value that would let a later event through as
// the next in sequence.
TEST_F(Subscriptions, ASeqIsReadAsTheThirtyTwoBitNumberItIs)
{
    struct Case {
        const char* seq;
        uint32_t key;
    };
    // If read with wrapping, 4294967297 (2 to the 32nd, plus 1) and -4294967295 would both become
    // 1, and -1 would become 4294967295. Each must count as 0 instead. Leading zeros do no harm:
    // "007" is 7.
    const Case cases[] = {
        {"4294967295", 4294967295u},
        {"007", 7},
        {"4294967297", 0},
        {"-1", 0},
        {"-4294967295", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seq);
        // Every case needs a subscription that has had no event yet, since only then is any SEQ
        // accepted.
        if (mCounter->isSubscribed()) {
            ASSERT_TRUE(mCounter->unsubscribe());
        }
        subscribed();
        // A new subscription's first event is taken whatever its SEQ.
        EXPECT_EQ(200, notify(mManager.getSID(mCounter), c.seq, event("Count", "1")));
        ASSERT_TRUE(mHeard.waitFor(1));
        mHeard.take();
        SubCache subscription;
        ASSERT_TRUE(mManager.getSubscription(mCounter, subscription));
        // The key kept is the one the next event is compared with, so this shows directly how the
        // text was read.
        EXPECT_EQ(c.key, subscription.lastEventKey);
    }
}

TEST_F(Subscriptions, NotifyMessagesThatDoNotBelongAreRefused)
{
    subscribed();
    struct Case {
        const char* name;
        std::string sid;
        std::string from;
        std::string nt;
        std::string extra;
        int status;
    };
    // Each case spoils one thing in an otherwise good NOTIFY. The length cases announce 2000000 or
    // 0 bytes although a small body follows, so they are decided by the announced length.
    const Case cases[] = {
        {"unknown SID", "uuid:nobody", "127.0.0.1", "upnp:event", "", 412},
        {"another host", "uuid:sub-1", "127.0.0.2", "upnp:event", "", 412},
        {"wrong NT", "uuid:sub-1", "127.0.0.1", "upnp:other", "", 412},
        {"too large", "uuid:sub-1", "127.0.0.1", "upnp:event", "Content-Length: 2000000\r\n", 413},
        {"empty", "uuid:sub-1", "127.0.0.1", "upnp:event", "Content-Length: 0\r\n", 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.status, notify(c.sid, "0", event("Count", "13"), c.from, c.nt, c.extra));
    }
    std::string answer;
    const std::string noNts = "NOTIFY /upnp/event/callback HTTP/1.1\r\nNT: upnp:event\r\nSID: uuid:sub-1\r\nSEQ: 0\r\n"
                              "Content-Length: 0\r\n\r\n";
    EXPECT_EQ(400, sendRequest("127.0.0.1", "127.0.0.1", mCallback.port(), noNts, &answer));
    // Every refused event with a body carried the value 13, so a Count still at 0 shows that none
    // was applied.
    EXPECT_EQ("0", mCounter->getVars()["Count"].getVal());
    // None of them counted: the first event of the subscription is still to come.
    EXPECT_EQ(200, notify("uuid:sub-1", "0", event("Count", "1")));
    ASSERT_TRUE(mHeard.waitFor(1));
    EXPECT_EQ(std::vector<std::string>({"notify Count=1"}), mHeard.take());
}

// Whatever the stack's thread has queued up to now has run.
void stackCaughtUp()
{
    // An empty call: what matters is that sending it waits until the stack's thread has reached
    // it, and thereby everything queued before it.
    struct Nothing {
        void run() {}
    } nothing;
    // Done twice because work already queued may queue more while it runs. The second call comes
    // after those additions too.
    for (int i = 0; i < 2; ++i)
        (new Tolvane::SyncEventAgent0<Nothing>(&nothing, &Nothing::run))->send(stackSelector());
}

// Polls for up to 1000 times 10 ms, or 10 s, and returns the condition's value from one last call.
// The condition runs many times, so it must be harmless to repeat.
bool waitUntil(const std::function<bool()>& condition)
{
    for (int i = 0; i < 1000 && !condition(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return condition();
}

TEST_F(Subscriptions, AnEventThatOvertakesTheSubscribeAnswerWaitsForIt)
{
    // Each promise can be set once only, so this test works with a single SUBSCRIBE; a second one
    // would make set_value() throw in the handler.
    std::promise<void> asked;
    std::promise<void> answered;
    mPeer.route("SUBSCRIBE", "/event/counter", [&](const PeerRequest&) {
        // The publisher's first event leaves before its answer does.
        asked.set_value();
        // Holds the answer back until the manager reports the event as waiting. This forces the
        // order the test is about instead of hoping for it through a delay.
        waitUntil([&] { return mManager.getWaitingEventCount() == 1; });
        PeerReply reply = PeerReply::code(200);
        reply.fields.push_back({"SID", "uuid:early"});
        reply.fields.push_back({"TIMEOUT", "Second-1800"});
        answered.set_value();
        return reply;
    });
    mCounter->subscribe();
    ASSERT_EQ(std::future_status::ready, asked.get_future().wait_for(std::chrono::seconds(10)));
    // Blocks until the SUBSCRIBE has been answered: the manager cannot accept or refuse the SID
    // before it learns from that answer which SID is its own.
    EXPECT_EQ(200, notify("uuid:early", "0", event("Count", "5")));
    ASSERT_EQ(std::future_status::ready, answered.get_future().wait_for(std::chrono::seconds(20)));
    ASSERT_TRUE(mHeard.waitFor(1));
    EXPECT_EQ(std::vector<std::string>({"notify Count=5"}), mHeard.take());
    EXPECT_EQ(0u, mManager.getWaitingEventCount());
    // The early event counted as number 0 of the sequence, so number 1 follows without a restart.
    EXPECT_EQ(200, notify("uuid:early", "1", event("Count", "6")));
    ASSERT_TRUE(mHeard.waitFor(1));
    EXPECT_EQ(std::vector<std::string>({"notify Count=6"}), mHeard.take());
}

// A publisher drops a subscription whose event is refused, and may have one
// on its way as our UNSUBSCRIBE reaches it: until the UNSUBSCRIBE is
// answered, an event of the subscription being ended is taken and dropped,
// so that the publisher still has the subscription our UNSUBSCRIBE ends.
TEST_F(Subscriptions, AnEventOnItsWayAsWeUnsubscribeIsTakenUntilTheAnswer)
{
    subscribed();
    std::promise<int> during;
    // Sends the event from inside the handler, so it surely arrives after the UNSUBSCRIBE went out
    // and before its answer. The handler then acts as a publisher would: if the event was refused,
    // the subscription is gone and the answer is 412.
    mPeer.route("UNSUBSCRIBE", "/event/counter", [&](const PeerRequest& request) {
        const int status = notify(request.field("sid"), "0", event("Count", "5"));
        during.set_value(status);
        return PeerReply::code(status == 200 ? 200 : 412);
    });
    ASSERT_TRUE(mCounter->unsubscribe());
    std::future<int> status = during.get_future();
    ASSERT_EQ(std::future_status::ready, status.wait_for(std::chrono::seconds(20)));
    EXPECT_EQ(200, status.get());
    // Ending the exchange and emptying the stack's queue come first. Checking at once could miss a
    // notification that is merely late.
    ASSERT_TRUE(waitUntil([&] { return mCounter->getSubscribeTransactionCount() == 0; }));
    stackCaughtUp();
    EXPECT_TRUE(mHeard.take().empty());
    EXPECT_EQ("0", mCounter->getVars()["Count"].getVal());
    // Answered, the subscription is gone on both sides.
    EXPECT_EQ(412, notify("uuid:sub-1", "1", event("Count", "6")));
    EXPECT_EQ(0u, mManager.getSubscriptionCount());
}

// The events of at most 16 subscriptions being ended are taken while their
// UNSUBSCRIBEs are unanswered: a 17th ending refuses the oldest's again.
// Once the exchanges end, every one is refused: nothing is left behind.
TEST_F(Subscriptions, EventsAreTakenForABoundedNumberOfEndingSubscriptions)
{
    mPeer.route("UNSUBSCRIBE", "/event/counter", PeerReply::hang());
    // One more than the limit: with a limit of 16 this is 17, so "uuid:sub-1" falls out while
    // "uuid:sub-2" to "uuid:sub-17" remain.
    const unsigned int ending = kEndingSubscriptionsMax + 1;
    for (unsigned int i = 0; i < ending; ++i) {
        subscribed();
        ASSERT_TRUE(mCounter->unsubscribe());
    }
    // Each round sends one SUBSCRIBE and one UNSUBSCRIBE, which makes 34 requests for 17 rounds.
    ASSERT_TRUE(mPeer.waitForRequests(2 * ending));
    ASSERT_EQ(ending, mCounter->getSubscribeTransactionCount());
    EXPECT_EQ(412, notify("uuid:sub-1", "0", event("Count", "5")));
    for (unsigned int i = 2; i <= ending; ++i)
        EXPECT_EQ(200, notify("uuid:sub-" + std::to_string(i), "0", event("Count", "5"))) << i;
    // Cuts the connections left without an answer. A failed exchange must release its SID just as
    // an answered one does.
    mPeer.closeHung();
    ASSERT_TRUE(waitUntil([&] { return mCounter->getSubscribeTransactionCount() == 0; }));
    stackCaughtUp();
    for (unsigned int i = 1; i <= ending; ++i)
        EXPECT_EQ(412, notify("uuid:sub-" + std::to_string(i), "1", event("Count", "6"))) << i;
    EXPECT_EQ("0", mCounter->getVars()["Count"].getVal());
    EXPECT_EQ(0u, mManager.getSubscriptionCount());
}

TEST_F(Subscriptions, EventsWaitForAnAnswerInBoundedNumberAndTime)
{
    mPeer.route("SUBSCRIBE", "/event/counter", PeerReply::hang());
    // Created before the subscription so that the waiting time of early events runs on the held
    // clock and passes only through advance().
    Tolvane::TestClock clock;
    mCounter->subscribe();
    ASSERT_TRUE(mPeer.waitForRequests(1));

    // Given its full size beforehand, so that each thread writes to its own element and the vector
    // never moves under them.
    std::vector<int> statuses(kEarlyEventsMax, 0);
    std::vector<std::thread> publishers;
    // One thread for each event, because notify() returns only when its event is answered. The
    // index is captured by value, since the loop changes it while the threads start.
    for (unsigned int i = 0; i < kEarlyEventsMax; ++i)
        publishers.emplace_back([&, i] { statuses[i] = notify("uuid:early-" + std::to_string(i), "0", event("Count", "5")); });
    // The results are kept and checked after the joins. A failed assertion that returned here
    // would destroy threads still running, which ends the whole program.
    const bool allWait = waitUntil([&] { return mManager.getWaitingEventCount() == kEarlyEventsMax; });
    // One more than may wait is refused at once.
    const int oneTooMany = notify("uuid:one-too-many", "0", event("Count", "5"));
    // One millisecond short of the limit every event must still be waiting; the single millisecond
    // added below then refuses them all. Together the two steps pin the limit exactly.
    clock.advance(kEarlyEventWaitMs - 1);
    stackCaughtUp();
    const unsigned int waitingBeforeTheBound = mManager.getWaitingEventCount();
    clock.advance(1);
    for (std::thread& publisher : publishers)
        publisher.join();

    EXPECT_TRUE(allWait);
    EXPECT_EQ(412, oneTooMany);
    EXPECT_EQ(kEarlyEventsMax, waitingBeforeTheBound);
    EXPECT_EQ(std::vector<int>(kEarlyEventsMax, 412), statuses);
    EXPECT_EQ(0u, mManager.getWaitingEventCount());
    EXPECT_EQ("0", mCounter->getVars()["Count"].getVal());
    EXPECT_TRUE(mHeard.take().empty());
}

// Calls the manager's tick directly, without any clock. One tick stands for one second of the
// granted period.
void tick(SubscriptionManager& manager, unsigned int times)
{
    for (unsigned int i = 0; i < times; ++i)
        manager.handleTick();
}

// Waits until the renewal's answer has been taken: the period is full again.
bool renewed(SubscriptionManager& manager, RemoteService* service, int seconds)
{
    for (int i = 0; i < 500; ++i) {
        SubCache subscription;
        // The period must be full and the renewal over: checking only that nothing is being
        // renewed would also hold before the renewal began.
        if (manager.getSubscription(service, subscription) && !subscription.renewing &&
            subscription.remaining == seconds)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST_F(Subscriptions, RenewalGoesOutThirtySecondsBeforeExpiryAndAnUnansweredOneDrops)
{
    subscribed();
    // After 1769 ticks of the granted 1800 s, 31 remain and nothing may be sent. The next tick
    // leaves 30, and the renewal goes out.
    tick(mManager, 1769);
    EXPECT_EQ(1u, mPeer.requests().size());
    tick(mManager, 1);
    ASSERT_TRUE(mPeer.waitForRequests(2));
    const PeerRequest renewal = mPeer.requests()[1];
    EXPECT_EQ("SUBSCRIBE", renewal.method);
    EXPECT_EQ("uuid:sub-1", renewal.field("sid"));
    EXPECT_EQ("Second-300", renewal.field("timeout"));
    // A renewal names its subscription by SID alone. CALLBACK and NT would make it a request for a
    // new one.
    EXPECT_FALSE(renewal.has("callback"));
    EXPECT_FALSE(renewal.has("nt"));

    // Answered: a full period again, still one subscription.
    ASSERT_TRUE(renewed(mManager, mCounter, 1800));
    EXPECT_EQ(1u, mManager.getSubscriptionCount());
    {
        std::lock_guard<std::mutex> lock(mPublisherLock);
        mRenewal = PeerReply::hang();
    }
    tick(mManager, 1769);
    EXPECT_EQ(2u, mPeer.requests().size());
    tick(mManager, 1);
    ASSERT_TRUE(mPeer.waitForRequests(3));
    // The renewal went out with 30 s left and gets no answer. After 29 more ticks one second
    // remains and the subscription still stands; the last tick ends it.
    tick(mManager, 29);
    EXPECT_EQ(1u, mManager.getSubscriptionCount());
    tick(mManager, 1);
    EXPECT_EQ(0u, mManager.getSubscriptionCount());
    EXPECT_FALSE(mCounter->isSubscribed());
    EXPECT_TRUE(mHeard.take().empty());
}

TEST_F(Subscriptions, GrantedPeriodsThatAreNotNumbers)
{
    struct Case {
        const char* granted;
        unsigned int ticksToRenewal;
    };
    // Renewal falls due 30 s before the end, so 45 granted seconds leave 15 ticks. A period that
    // is no number is renewed at the very next tick, and an infinite one is treated as a fixed
    // long period.
    const Case cases[] = {
        {"Second-infinite", kInfiniteSubscriptionSeconds - kRenewBeforeSeconds},
        {"Second-soon", 1},
        {"Second-45", 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.granted);
        {
            std::lock_guard<std::mutex> lock(mPublisherLock);
            mGranted = c.granted;
        }
        subscribed();
        const size_t before = mPeer.requests().size();
        tick(mManager, c.ticksToRenewal - 1);
        EXPECT_EQ(before, mPeer.requests().size());
        tick(mManager, 1);
        ASSERT_TRUE(mPeer.waitForRequests(before + 1));
        EXPECT_TRUE(mPeer.requests()[before].has("sid"));
        // Ends the subscription so that the next case starts with a new one, and the wait for the
        // request keeps it out of that case's count.
        ASSERT_TRUE(mCounter->unsubscribe());
        ASSERT_TRUE(mPeer.waitForRequests(before + 2));
    }
}

TEST_F(Subscriptions, RefusedRequestsReachTheListeners)
{
    // With no subscription there is nothing to end: the call returns false and sends no request.
    EXPECT_FALSE(mCounter->unsubscribe());
    EXPECT_TRUE(mPeer.requests().empty());

    {
        std::lock_guard<std::mutex> lock(mPublisherLock);
        mSubscribeStatus = 412;
    }
    mCounter->subscribe();
    ASSERT_TRUE(mHeard.waitFor(1));
    EXPECT_EQ(std::vector<std::string>({"failed 412"}), mHeard.take());
    EXPECT_FALSE(mCounter->isSubscribed());
    EXPECT_EQ(0u, mManager.getSubscriptionCount());

    {
        std::lock_guard<std::mutex> lock(mPublisherLock);
        mSubscribeStatus = 200;
        mUnsubscribeStatus = 412;
    }
    subscribed();
    // Returns true because a request was sent. The publisher's refusal comes later, through the
    // listeners, and the subscription is dropped all the same.
    ASSERT_TRUE(mCounter->unsubscribe());
    ASSERT_TRUE(mHeard.waitFor(1));
    EXPECT_EQ(std::vector<std::string>({"failed 412"}), mHeard.take());
    EXPECT_EQ(0u, mManager.getSubscriptionCount());
}

// A box that stops while its unsubscribe is still out (its server gone
// first, as when every process of a run ends at once) hears of the failure
// once its subscription manager is gone: nothing is left to do, and it is
// no error of the box's.
TEST(SubscriptionsAfterTheirManager, AnUnsubscribeThatFailsOnceTheManagerIsGoneLogsNoError)
{
    // Built without the fixture because the manager has to be destroyed in the middle of the test,
    // while the service and the peer live on.
    HttpPeer peer;
    peer.route("SUBSCRIBE", "/event/counter", [](const PeerRequest&) {
        PeerReply reply = PeerReply::code(200);
        reply.fields.push_back({"SID", "uuid:late"});
        reply.fields.push_back({"TIMEOUT", "Second-1800"});
        return reply;
    });
    peer.route("UNSUBSCRIBE", "/event/counter", PeerReply::hang());
    Tolvane::vector<LocalService*> localServices;
    std::unique_ptr<SubscriptionManager> manager(new SubscriptionManager(localServices));
    Tolvane::SmartPtr<RemoteDevice> root = fixtureTree(peer);
    Tolvane::SmartPtr<RemoteService> counter = root->getRemoteService(TypeID("Counter", "pavo-test", 2, false));
    counter->subscribe();
    ASSERT_TRUE(waitUntil([&] { return counter->isSubscribed(); }));
    ASSERT_TRUE(counter->unsubscribe());
    // The second request is the UNSUBSCRIBE. Waiting for it ensures that the exchange is under way
    // when the manager goes.
    ASSERT_TRUE(peer.waitForRequests(2));

    // Collects only messages of level 1 or lower, the more severe ones, and is installed just
    // before the manager is destroyed so that earlier output does not count.
    struct Severe {
        Severe() { logging_set_sink(&Severe::sink, this); }
        ~Severe() { logging_set_sink(nullptr, nullptr); }
        static void sink(int level, const char*, const char*, int, const char* message, void* context)
        {
            Severe* self = static_cast<Severe*>(context);
            std::lock_guard<std::mutex> guard(self->lock);
            if (level <= 1)
                self->lines.push_back(message);
        }
        std::mutex lock;
        std::vector<std::string> lines;
    } severe;
    manager.reset();
    // The peer may have read the request before it holds the connection as
    // hung: closed until the answer's failure has come.
    ASSERT_TRUE(waitUntil([&] {
        peer.closeHung();
        return counter->getSubscribeTransactionCount() == 0;
    }));
    stackCaughtUp();
    // Comparing the whole list with an empty one makes a failure print the lines that were logged.
    // The lock is released before the sink is removed, as locals are destroyed in reverse order.
    std::lock_guard<std::mutex> guard(severe.lock);
    EXPECT_EQ(std::vector<std::string>(), severe.lines);
}

} // namespace

namespace {

// Runs the controller's tick for each second of the test clock: the tick
// that falls due is queued before the first of two empty calls to its
// thread returns, and has run when the second does.
void seconds(Tolvane::TestClock& clock, unsigned int count)
{
    struct Nothing {
        void run() {}
    } nothing;
    // Works on the controller's own network thread, since here the controller's timer calls the
    // tick and not the test.
    Tolvane::Selector* stack = Controller::getInstance()->getNetworkThread();
    for (unsigned int i = 0; i < count; ++i) {
        // Goes second by second instead of in one jump, so that each tick falls due and runs by
        // itself before the next.
        clock.advance(1000);
        (new Tolvane::SyncEventAgent0<Nothing>(&nothing, &Nothing::run))->send(stack);
        (new Tolvane::SyncEventAgent0<Nothing>(&nothing, &Nothing::run))->send(stack);
    }
}

TEST(SubscriptionsOfTheController, ItsTickRenewsThirtySecondsBeforeExpiry)
{
    // Comes before init() so that the controller's timer starts on the held clock.
    Tolvane::TestClock clock;
    Controller* controller = Controller::getInstance();
    controller->init(nullptr, Tolvane::vector<std::string>(), Tolvane::vector<std::string>());
    HttpPeer peer;
    peer.route("SUBSCRIBE", "/event/counter", [](const PeerRequest& request) {
        PeerReply reply = PeerReply::code(200);
        reply.fields.push_back({"SID", request.has("sid") ? request.field("sid") : "uuid:ticked"});
        reply.fields.push_back({"TIMEOUT", "Second-60"});
        return reply;
    });
    peer.route("UNSUBSCRIBE", "/event/counter", PeerReply::code(200));
    {
        Tolvane::SmartPtr<RemoteDevice> root = fixtureTree(peer);
        Tolvane::SmartPtr<RemoteService> counter = root->getRemoteService(TypeID("Counter", "pavo-test", 2, false));
        counter->subscribe();
        ASSERT_TRUE(peer.waitForRequests(1));
        for (int i = 0; i < 200 && !counter->isSubscribed(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(counter->isSubscribed());

        // Of the 60 s granted, 31 remain after 29 ticks, so only the first SUBSCRIBE has been
        // sent. The thirtieth tick leaves 30 and brings the renewal.
        seconds(clock, 29);
        EXPECT_EQ(1u, peer.requests().size());
        seconds(clock, 1);
        ASSERT_TRUE(peer.waitForRequests(2));
        EXPECT_EQ("uuid:ticked", peer.requests()[1].field("sid"));
        EXPECT_EQ("uuid:ticked", controller->getSID(counter));
        EXPECT_TRUE(counter->unsubscribe());
        ASSERT_TRUE(peer.waitForRequests(3));
        // Lets the UNSUBSCRIBE finish, for up to 2 s, so that no exchange is still open when the
        // service is released and the controller stops.
        for (int i = 0; i < 200 && counter->getSubscribeTransactionCount() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    controller->shutdown();
}

} // namespace
