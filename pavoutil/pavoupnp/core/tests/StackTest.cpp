// The published stack over real connections: SOAP control and GENA event
// publishing as a control point on another host sees them, in a network
// namespace of the test's own on its loopback.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "Controller.h"
#include "OwnNetwork.h"
#include "PublishedTree.h"
#include "RawHttp.h"
#include "SOAPManager.h"
#include "UpnpProtocol.h"
#include "kz/Clock.h"
#include "kz/Log.h"
#include "pavotest/Prerequisite.h"

using namespace pavo_upnp;
using publish_test::CallbackServer;
using publish_test::HttpMessage;
using publish_test::chunk;
using publish_test::exchange;
using publish_test::onStack;
using publish_test::startStackInOwnNetwork;

namespace {

// Collects log lines; a hook may act on a line on the thread that logs it.
class LogWatch
{
public:
    // Installs this object as the logging sink and passes itself as the context that sink() gets
    // back. Lines logged before construction are not collected, so a test creates the watch before
    // the step whose output it wants to see.
    LogWatch() { logging_set_sink(&LogWatch::sink, this); }
    // Takes the sink away before the mutex and the text are destroyed, so no later log line is
    // sent to an object that is gone.
    ~LogWatch() { logging_set_sink(nullptr, nullptr); }

    // Called with each message before it is stored and without mMutex held, so a hook may use the
    // watch itself. What it captures must stay alive until the hook is cleared or the watch is
    // destroyed.
    std::function<void(const std::string&)> hook;

    // Searches everything collected since construction, not just new lines, so a line logged
    // before the call is found at once. Returns false when the time runs out.
    bool waitFor(const std::string& text, int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return mText.find(text) != std::string::npos; });
    }
    bool contains(const std::string& text)
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mText.find(text) != std::string::npos;
    }

private:
    // Static because the logger takes a plain function and a context pointer. The hook runs first
    // and the line is stored afterwards, so once waitFor() sees a line, the hook has finished with
    // it.
    static void sink(int, const char*, const char*, int, const char* message, void* context)
    {
        LogWatch* self = static_cast<LogWatch*>(context);
        if (self->hook)
            self->hook(message);
        std::lock_guard<std::mutex> guard(self->mMutex);
        // The newline between messages keeps a searched phrase from matching across the end of one
        // message and the start of the next.
        self->mText += std::string(message) + "\n";
        self->mChanged.notify_all();
    }

    std::mutex mMutex;
    std::condition_variable mChanged;
    std::string mText;
};

// Wraps the arguments in a SOAP envelope, binding the prefix u to the service type. The arguments
// are inserted as raw XML, for example "<Speed>3</Speed>", so a caller can leave one out or add
// one the action does not know.
std::string soapBody(const std::string& action, const std::string& type, const std::string& arguments)
{
    return "<?xml version=\"1.0\"?>\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" +
           action + " xmlns:u=\"" + type + "\">" + arguments + "</u:" + action + "></s:Body></s:Envelope>";
}

class PublishedStack : public ::testing::Test
{
protected:
    // The namespace is entered once for the whole suite. The outcome is kept in statics because
    // this runs before any fixture object exists, and SetUp() consults it for each test.
    static void SetUpTestSuite() { sReady = startStackInOwnNetwork(sWhy); }

    void SetUp() override
    {
        if (!sReady)
            PAVO_MISSING_PREREQUISITE(std::string("no network namespace: ") + sWhy);
        // A new device tree for each test, so Count begins at 0 and no subscriber is carried over
        // from the test before.
        mRoot.reset(new publish_test::TestRoot());
        Controller::getInstance()->addRootDevice(mRoot.get());
        // The port is asked of the running controller instead of being fixed here. Every request
        // helper of the fixture builds its address and HOST field from it.
        mPort = Controller::getInstance()->getTcpPort();
    }

    void TearDown() override
    {
        // Off the stack before it is destroyed, as every owner does.
        Controller::getInstance()->removeDevice(mRoot.get());
        mRoot.reset();
    }

    // Sends one POST and returns the parsed answer. The extra fields go in verbatim, each needing
    // its own line end, and can replace the length that would otherwise be computed. This is how
    // the tests announce sizes that differ from what they send.
    HttpMessage post(const std::string& path, const std::string& soapAction, const std::string& body,
                     const std::string& extra = "", int timeoutMs = 10000)
    {
        std::string request = "POST " + path + " HTTP/1.1\r\nHOST: 127.0.0.1:" + std::to_string(mPort) +
                              "\r\nCONTENT-TYPE: text/xml; charset=\"utf-8\"\r\n";
        // With no action given, the field is left out altogether instead of being sent without a
        // value.
        if (!soapAction.empty())
            request += "SOAPACTION: " + soapAction + "\r\n";
        request += extra;
        // A length or a transfer coding in the extra fields stands alone, so that the request
        // never carries two framings. With "Content-Length: 1048577" and a shorter body, the stack
        // is promised bytes that never come. The search is case sensitive, so callers must spell
        // these names exactly so.
        if (extra.find("Content-Length") == std::string::npos &&
            extra.find("Transfer-Encoding") == std::string::npos)
            request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        return exchange("127.0.0.1", mPort, request + "\r\n" + body, timeoutMs);
    }

    // SUBSCRIBE or UNSUBSCRIBE with the fields given, each "Name: value\r\n".
    HttpMessage gena(const std::string& method, const std::string& path, const std::string& fields)
    {
        // The fields are followed by the blank line that ends the header. No body and no
        // Content-Length are sent, so each field passed in must already end with its own line
        // break.
        return exchange("127.0.0.1", mPort,
                        method + " " + path + " HTTP/1.1\r\nHOST: 127.0.0.1:" + std::to_string(mPort) + "\r\n" +
                            fields + "\r\n");
    }

    // Asks for no TIMEOUT, so the period in the answer is the one the stack chooses by itself.
    HttpMessage subscribe(const std::string& callback, const std::string& path = "/upnp/event/Main2")
    {
        return gena("SUBSCRIBE", path, "CALLBACK: <" + callback + ">\r\nNT: upnp:event\r\n");
    }

    // Sets two evented variables in one action. The default label differs from the starting value
    // "start", so a test's first call changes both Count and Label, and later calls with a new
    // count change Count alone.
    HttpMessage setCount(unsigned int count, const std::string& label = "x")
    {
        return post("/upnp/control/Main2", "\"urn:pavo-test:service:Main:2#Set\"",
                    soapBody("Set", "urn:pavo-test:service:Main:2",
                             "<Count>" + std::to_string(count) + "</Count><Label>" + label + "</Label>"));
    }

    // Reads the count on the stack's own thread, where subscriptions are kept, and waits for the
    // result. The local variable can be captured by reference only because onStack() returns after
    // the function has run.
    unsigned int subscribers()
    {
        unsigned int count = 0;
        onStack([&] { count = mRoot->mainService()->getNumSubscribers(); });
        return count;
    }

    static bool sReady;
    static std::string sWhy;
    // The fixture owns the device, while the controller gets just the raw pointer. This is why
    // TearDown() removes it from the controller before resetting it.
    std::unique_ptr<publish_test::TestRoot> mRoot;
    int mPort = 0;
};

bool PublishedStack::sReady = false;
std::string PublishedStack::sWhy;

TEST_F(PublishedStack, ControlRequestsGetTheirAnswers)
{
    const std::string main = "urn:pavo-test:service:Main:2";
    const std::string play = soapBody("Play", main, "<Speed>3</Speed>");
    // One request and what its answer must show. The status tells two kinds of refusal apart: 500
    // comes with a SOAP fault that holds an error code, while 400 and 413 reject the HTTP request
    // itself before any action is looked up.
    struct Case {
        const char* name;
        std::string path;
        std::string soapAction;
        std::string body;
        std::string extra;
        int status;
        std::string mustHold;
    };
    // Some numbers: 1048577 is 1 MiB (1048576) plus one byte, the smallest length over the limit.
    // In the "chunked" case the size "10" is hexadecimal for 16, matching the 16 characters sent,
    // so the framing is correct and ends properly, but the envelope is cut short and the answer is
    // 400.
    const Case cases[] = {
        {"outputs", "/upnp/control/Main2", "\"" + main + "#Play\"", play, "", 200,
         "<Tag>main:3</Tag>\n            <Count>0</Count>"},
        // The same action name in another service runs that service's own.
        {"other service", "/upnp/control/Other1", "\"urn:pavo-test:service:Other:1#Play\"", play, "", 200,
         "<Tag>other:3</Tag>"},
        {"no such control path", "/upnp/control/Nowhere", "\"" + main + "#Play\"", play, "", 500,
         "<errorCode>401</errorCode>"},
        {"unquoted action", "/upnp/control/Main2", main + "#Play", play, "", 200, "<Tag>main:3</Tag>"},
        {"unknown action", "/upnp/control/Main2", "\"" + main + "#Seek\"", play, "", 500,
         "<errorCode>401</errorCode>"},
        {"failing action", "/upnp/control/Main2", "\"" + main + "#Fail\"",
         soapBody("Fail", main, "<Code>718</Code>"), "", 500,
         "<errorCode>718</errorCode>\n                    <errorDescription>Invalid InstanceID"},
        {"unknown argument", "/upnp/control/Main2", "\"" + main + "#Play\"",
         soapBody("Play", main, "<Speed>1</Speed><Volume>2</Volume>"), "", 500, "<errorCode>402</errorCode>"},
        {"missing argument", "/upnp/control/Main2", "\"" + main + "#Play\"", soapBody("Play", main, ""), "", 500,
         "<errorCode>402</errorCode>"},
        {"no SOAPACTION", "/upnp/control/Main2", "", play, "", 400, ""},
        {"SOAPACTION without #", "/upnp/control/Main2", "\"" + main + "\"", play, "", 400, ""},
        {"not an envelope", "/upnp/control/Main2", "\"" + main + "#Play\"", "<a>", "", 400, ""},
        {"empty body", "/upnp/control/Main2", "\"" + main + "#Play\"", "", "", 400, ""},
        {"body over 1 MiB", "/upnp/control/Main2", "\"" + main + "#Play\"", "",
         "Content-Length: 1048577\r\n", 413, ""},
        {"chunked", "/upnp/control/Main2", "\"" + main + "#Play\"",
         "10\r\n" + play.substr(0, 16) + "\r\n" + std::to_string(0) + "\r\n\r\n", "Transfer-Encoding: chunked\r\n",
         400, ""},
        // Broken framing ends the body at once: no wait for more, and what
        // came before the break is no call.
        {"chunk-size line without a size", "/upnp/control/Main2", "\"" + main + "#Play\"", "zz\r\n",
         "Transfer-Encoding: chunked\r\n", 400, ""},
        {"whole call, then a chunk-size line without a size", "/upnp/control/Main2", "\"" + main + "#Play\"",
         chunk(play) + "zz\r\n", "Transfer-Encoding: chunked\r\n", 400, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpMessage answer = post(c.path, c.soapAction, c.body, c.extra);
        EXPECT_EQ(c.status, answer.status) << answer.firstLine << "\n" << answer.body;
        EXPECT_NE(std::string::npos, answer.body.find(c.mustHold)) << answer.body;
        // Only answers to a call and faults carry an envelope, so the XML content type and an
        // exact Content-Length are demanded for these two statuses alone.
        if (c.status == 200 || c.status == 500) {
            EXPECT_EQ("text/xml; charset=\"utf-8\"", answer.field("Content-Type"));
            EXPECT_EQ(std::to_string(answer.body.size()), answer.field("Content-Length"));
        }
    }

    // A whole chunked body is read like any other.
    char size[16];
    // HTTP writes chunk sizes in hexadecimal, so a body of 300 bytes is announced as "12c".
    // Formatting it as decimal would announce a different length and break the framing.
    snprintf(size, sizeof(size), "%zx", play.size());
    const HttpMessage chunked = post("/upnp/control/Main2", "\"" + main + "#Play\"",
                                     std::string(size) + "\r\n" + play + "\r\n0\r\n\r\n",
                                     "Transfer-Encoding: chunked\r\n");
    EXPECT_EQ(200, chunked.status);
    EXPECT_NE(std::string::npos, chunked.body.find("<Tag>main:3</Tag>"));
}

// Only a service's control path reaches its actions: a POST anywhere else
// names no service, whatever action it asks for.
TEST_F(PublishedStack, ActionsRunOnlyAtTheirControlPath)
{
    const std::string main = "urn:pavo-test:service:Main:2";
    const std::string set = soapBody("Set", main, "<Count>7</Count><Label>moved</Label>");
    // The last path is one the device really publishes, for its description. Being known to the
    // stack is not enough: it is no control path, so the action is refused there as well.
    const std::string paths[] = {"/", "/anything", mRoot->getDescriptionURL().getPath()};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const HttpMessage answer = post(path, "\"" + main + "#Set\"", set);
        EXPECT_EQ(500, answer.status) << answer.firstLine;
        EXPECT_NE(std::string::npos, answer.body.find("<errorCode>401</errorCode>")) << answer.body;
    }
    // Both services are checked because both have a Count. Had the action run in either one, its
    // value would now be 7 instead of 0.
    std::string mainCount, otherCount;
    onStack([&] {
        mainCount = mRoot->mainService()->getVars()["Count"].getVal();
        otherCount = mRoot->otherService()->getVars()["Count"].getVal();
    });
    EXPECT_EQ("0", mainCount);
    EXPECT_EQ("0", otherCount);
}

// A client calling one action after another gets every call answered: calls
// that were answered take no room from the next ones.
TEST_F(PublishedStack, BackToBackCallsAreAllAnswered)
{
    const std::string main = "urn:pavo-test:service:Main:2";
    const std::string play = soapBody("Play", main, "<Speed>1</Speed>");
    int answered = 0;
    // Failures are counted, but only the first is reported in detail: other++ == 0 holds once. A
    // stack that stops answering midway then prints one message with the call's number instead of
    // hundreds.
    int other = 0;
    for (int i = 0; i < 500; ++i) {
        const HttpMessage answer = post("/upnp/control/Main2", "\"" + main + "#Play\"", play);
        if (answer.status == 200 && answer.body.find("<Tag>main:1</Tag>") != std::string::npos)
            ++answered;
        else if (other++ == 0)
            ADD_FAILURE() << "call " << i << ": " << answer.firstLine;
    }
    EXPECT_EQ(500, answered);
    // The first visit waits out the report that answered the last call and
    // queued its release; the second comes after that release, long before
    // any tick.
    onStack([] {});
    // Starts at 1 so that the check cannot pass unless the visit to the stack really stores the
    // manager's count.
    unsigned int pending = 1;
    onStack([&] { pending = Controller::getInstance()->getSOAPManager()->getPendingCount(); });
    EXPECT_EQ(0u, pending);
}

// A request that announces more than a connection takes is still answered
// before the connection closes.
TEST_F(PublishedStack, OversizedRequestsAreAnsweredTooLarge)
{
    const std::string soapAction = "SOAPACTION: \"urn:pavo-test:service:Main:2#Play\"\r\n";
    struct Case {
        const char* name;
        std::string request;
    };
    // Each request ends after its header with no body behind it, so the 413 has to come from the
    // announced length alone. 4000000000 still fits in 32 unsigned bits but not in 32 signed ones,
    // so a length read as signed would turn negative here.
    const Case cases[] = {
        {"control, past the connection's limit",
         "POST /upnp/control/Main2 HTTP/1.1\r\n" + soapAction + "Content-Length: 4000000000\r\n"},
        {"control, past the control body limit",
         "POST /upnp/control/Main2 HTTP/1.1\r\n" + soapAction + "Content-Length: 1048577\r\n"},
        {"subscription", "SUBSCRIBE /upnp/event/Main2 HTTP/1.1\r\nNT: upnp:event\r\n"
                         "CALLBACK: <http://127.0.0.1:9/event>\r\nContent-Length: 4000000000\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpMessage answer = exchange(
            "127.0.0.1", mPort, c.request + "HOST: 127.0.0.1:" + std::to_string(mPort) + "\r\n\r\n");
        EXPECT_EQ("HTTP/1.1 413 Request Entity Too Large", answer.firstLine);
    }
    // The refused SUBSCRIBE carried a valid NT and CALLBACK, so this shows that the size check
    // came before the subscription was made.
    EXPECT_EQ(0u, subscribers());
}

TEST_F(PublishedStack, StalledBodyIsAnsweredWithAFault)
{
    const auto start = std::chrono::steady_clock::now();
    // Announces 400 bytes, sends 14 and then falls silent with the connection open. The client
    // waits up to 20 s, longer than the stack should need, so the answer comes from the stack's
    // own timeout and not from the test giving up.
    const HttpMessage answer =
        post("/upnp/control/Main2", "\"urn:pavo-test:service:Main:2#Play\"", "<?xml version=",
             "Content-Length: 400\r\n", 20000);
    // The cast drops the fraction, so the bounds below are coarse: an answer after 8.9 s still
    // counts as 8.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(500, answer.status);
    EXPECT_NE(std::string::npos, answer.body.find("<errorCode>500</errorCode>"));
    EXPECT_NE(std::string::npos, answer.body.find("Download timed out"));
    EXPECT_GE(seconds, 3);   // five ticks without data
    EXPECT_LE(seconds, 8);
}

TEST_F(PublishedStack, SubscriberGetsEveryVariableThenTheChangedOnes)
{
    CallbackServer callback;
    const HttpMessage granted = subscribe(callback.url());
    ASSERT_EQ(200, granted.status);
    // The SID names the subscription in every later step: events must carry it, and renewals and
    // the UNSUBSCRIBE present it.
    const std::string sid = granted.field("SID");
    EXPECT_EQ(0u, sid.find("uuid:"));
    EXPECT_EQ("Second-1800", granted.field("TIMEOUT"));
    EXPECT_FALSE(granted.field("SERVER").empty());

    // Waits for a number of messages in total since the server was created. Asserting it before
    // indexing keeps messages()[0] within range.
    ASSERT_TRUE(callback.waitFor(1));
    HttpMessage initial = callback.messages()[0];
    EXPECT_EQ("NOTIFY /event HTTP/1.1", initial.firstLine);
    EXPECT_EQ("0", initial.field("SEQ"));
    EXPECT_EQ(sid, initial.field("SID"));
    EXPECT_EQ("upnp:event", initial.field("NT"));
    EXPECT_EQ("upnp:propchange", initial.field("NTS"));
    EXPECT_EQ(std::to_string(initial.body.size()), initial.field("Content-Length"));
    // The first event carries the full state, including variables without a value yet, so that a
    // new subscriber starts from a known base. Variables with A_ARG in their name only describe
    // arguments and must not be evented.
    for (const char* variable : {"<Count>0</Count>", "<Label>start</Label>", "<LastChange></LastChange>"})
        EXPECT_NE(std::string::npos, initial.body.find(variable)) << initial.body;
    EXPECT_EQ(std::string::npos, initial.body.find("A_ARG"));

    // One action changes Count and Label, and both arrive in a single event with the next SEQ.
    // LastChange did not change, so it is left out.
    ASSERT_EQ(200, setCount(5).status);
    ASSERT_TRUE(callback.waitFor(2));
    HttpMessage change = callback.messages()[1];
    EXPECT_EQ("1", change.field("SEQ"));
    EXPECT_NE(std::string::npos, change.body.find("<Count>5</Count>"));
    EXPECT_NE(std::string::npos, change.body.find("<Label>x</Label>"));
    EXPECT_EQ(std::string::npos, change.body.find("LastChange"));

    // Renewals: a known SID is granted again, anything else refused.
    HttpMessage renewed = gena("SUBSCRIBE", "/upnp/event/Main2", "SID: " + sid + "\r\nTIMEOUT: Second-infinite\r\n");
    // The renewal asks for an infinite period and is granted 3600 s under the same SID, so the
    // stack sets an upper bound instead of echoing the wish.
    EXPECT_EQ(200, renewed.status);
    EXPECT_EQ(sid, renewed.field("SID"));
    EXPECT_EQ("Second-3600", renewed.field("TIMEOUT"));
    // The two refusals differ: 412 is for a SID nobody holds, while 400 is for a request that
    // mixes a SID with NT or CALLBACK, fields that belong only to a new subscription.
    EXPECT_EQ(412, gena("SUBSCRIBE", "/upnp/event/Main2", "SID: uuid:nobody\r\n").status);
    EXPECT_EQ(400, gena("SUBSCRIBE", "/upnp/event/Main2", "SID: " + sid + "\r\nNT: upnp:event\r\n").status);
    EXPECT_EQ(400, gena("UNSUBSCRIBE", "/upnp/event/Main2", "SID: " + sid + "\r\nCALLBACK: <" + callback.url() + ">\r\n").status);
    // The known SID was part of two malformed requests by now. The count shows that neither ended
    // the subscription nor added a second one.
    EXPECT_EQ(1u, subscribers());
    EXPECT_EQ(200, gena("UNSUBSCRIBE", "/upnp/event/Main2", "SID: " + sid + "\r\n").status);
    EXPECT_EQ(0u, subscribers());
    EXPECT_EQ(412, gena("UNSUBSCRIBE", "/upnp/event/Main2", "SID: " + sid + "\r\n").status);
}

TEST_F(PublishedStack, SubscriptionsThatCannotBeServedAreRefused)
{
    CallbackServer callback;
    const std::string url = callback.url();
    struct Case {
        const char* name;
        std::string path;
        std::string fields;
        int status;
    };
    // The callback server is really listening, and several cases differ from a valid request in
    // one field only. A refusal is therefore due to that field and not to a subscriber that cannot
    // be reached.
    const Case cases[] = {
        // Events may only go back to the host that asked for them.
        {"callback to another host", "/upnp/event/Main2",
         "CALLBACK: <http://127.0.0.2:" + std::to_string(callback.port()) + "/event>\r\nNT: upnp:event\r\n", 412},
        {"every callback elsewhere", "/upnp/event/Main2",
         "CALLBACK: <http://192.0.2.99/x><http://127.0.0.2:" + std::to_string(callback.port()) +
             "/event>\r\nNT: upnp:event\r\n", 412},
        {"callback by name", "/upnp/event/Main2", "CALLBACK: <http://localhost:80/x>\r\nNT: upnp:event\r\n", 412},
        {"no NT", "/upnp/event/Main2", "CALLBACK: <" + url + ">\r\n", 412},
        {"other NT", "/upnp/event/Main2", "CALLBACK: <" + url + ">\r\nNT: upnp:other\r\n", 412},
        {"no CALLBACK", "/upnp/event/Main2", "NT: upnp:event\r\n", 412},
        {"broken CALLBACK", "/upnp/event/Main2", "CALLBACK: <not a url>\r\nNT: upnp:event\r\n", 412},
        {"unpublished path", "/upnp/event/Nothing1", "CALLBACK: <" + url + ">\r\nNT: upnp:event\r\n", 412},
        {"UNSUBSCRIBE without SID", "/upnp/event/Main2", "", 412},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The method is taken from the case's name: one that starts with UNSUBSCRIBE is sent as
        // such, all others as SUBSCRIBE. Renaming a case can therefore change what it tests.
        const std::string method = std::string(c.name).find("UNSUBSCRIBE") == 0 ? "UNSUBSCRIBE" : "SUBSCRIBE";
        EXPECT_EQ(c.status, gena(method, c.path, c.fields).status);
    }
    EXPECT_EQ(0u, subscribers());
    EXPECT_TRUE(callback.messages().empty());
}

// A subscriber on several networks offers a callback on each: those that
// do not lead back to it are left out, the one that does is served.
TEST_F(PublishedStack, CallbacksOnOtherHostsAreLeftOut)
{
    // This server does listen on the other address, so an event sent there would be recorded. Its
    // empty list at the end then means it was never contacted, not that a connection failed.
    CallbackServer elsewhere("127.0.0.2");
    CallbackServer callback;
    const HttpMessage granted =
        gena("SUBSCRIBE", "/upnp/event/Main2",
             "CALLBACK: <" + elsewhere.url() + "><" + callback.url() + "><http://192.0.2.99/x>\r\nNT: upnp:event\r\n");
    ASSERT_EQ(200, granted.status);
    ASSERT_TRUE(callback.waitFor(1));
    EXPECT_EQ("0", callback.messages()[0].field("SEQ"));
    // A second event shows that the choice of callback lasts: it goes to the same server with the
    // next SEQ, and the first URL in the list is not tried again.
    ASSERT_EQ(200, setCount(4).status);
    ASSERT_TRUE(callback.waitFor(2));
    EXPECT_EQ("1", callback.messages()[1].field("SEQ"));
    EXPECT_TRUE(elsewhere.messages().empty());
    EXPECT_EQ(200, gena("UNSUBSCRIBE", "/upnp/event/Main2", "SID: " + granted.field("SID") + "\r\n").status);
}

// The first event follows the answer that carries its SID by a short
// moment, not by the old fifth of a second: with the clock held it waits,
// and one short step later it arrives.
TEST_F(PublishedStack, FirstEventFollowsTheAnswerAfterAShortMoment)
{
    CallbackServer callback;
    // Holds the time the stack's timers go by until advance() is called. It is created before the
    // subscription so that the delay of the first event is measured on the held clock.
    Tolvane::TestClock clock;
    const HttpMessage granted = subscribe(callback.url());
    ASSERT_EQ(200, granted.status);
    // A round trip through the stack: had the event been sent at once, it
    // would be on its way by now.
    ASSERT_EQ(200, setCount(4).status);
    EXPECT_TRUE(callback.messages().empty());
    // Advances by exactly the delay, so the event must be due at that moment and not a step later.
    clock.advance(kInitialEventDelayMs);
    ASSERT_TRUE(callback.waitFor(1));
    EXPECT_EQ("0", callback.messages()[0].field("SEQ"));
    EXPECT_EQ(granted.field("SID"), callback.messages()[0].field("SID"));
    EXPECT_EQ(200, gena("UNSUBSCRIBE", "/upnp/event/Main2", "SID: " + granted.field("SID") + "\r\n").status);
}

TEST_F(PublishedStack, FirstEventMovesOnToTheNextCallback)
{
    CallbackServer dead;
    CallbackServer alive;
    // The port is closed but its URL stays valid in form and on the right host, so the
    // subscription is granted and only delivering the event fails.
    dead.stopListening();
    const HttpMessage granted = gena("SUBSCRIBE", "/upnp/event/Main2",
                                     "CALLBACK: <" + dead.url() + "><" + alive.url() + ">\r\nNT: upnp:event\r\n");
    ASSERT_EQ(200, granted.status);
    ASSERT_TRUE(alive.waitFor(1));
    // The failed try at the first callback used up no sequence number: the event that arrives is
    // still number 0, and the next change is number 1.
    EXPECT_EQ("0", alive.messages()[0].field("SEQ"));
    ASSERT_EQ(200, setCount(2).status);
    ASSERT_TRUE(alive.waitFor(2));
    EXPECT_EQ("1", alive.messages()[1].field("SEQ"));
    EXPECT_TRUE(dead.messages().empty());
}

TEST_F(PublishedStack, RetriedEventKeepsItsSeq)
{
    CallbackServer callback;
    ASSERT_EQ(200, subscribe(callback.url()).status);
    ASSERT_TRUE(callback.waitFor(1));

    // The subscriber is away for the first attempt and back for the second.
    LogWatch log;
    // Atomic because the hook runs on the thread that logs, while the test reads the flag from its
    // own.
    std::atomic<bool> reopened{false};
    // The hook runs inside the logging call of the failed first attempt, so the server is
    // listening again before that thread can go on to the next one. No sleep or guess about the
    // retry interval is needed.
    log.hook = [&](const std::string& line) {
        if (!reopened && line.find("on attempt 1 of 4") != std::string::npos) {
            callback.startListening();
            reopened = true;
        }
    };
    callback.stopListening();
    ASSERT_EQ(200, setCount(7).status);
    // Two in total: the initial event and the retried one. The attempt that failed while the port
    // was closed is not among them.
    ASSERT_TRUE(callback.waitFor(2));
    EXPECT_TRUE(reopened);
    const HttpMessage retried = callback.messages()[1];
    EXPECT_EQ("1", retried.field("SEQ"));
    EXPECT_NE(std::string::npos, retried.body.find("<Count>7</Count>"));
    log.hook = nullptr;

    // The next change gets SEQ 2, which shows that the retry of event 1 did not advance the
    // sequence.
    ASSERT_EQ(200, setCount(8).status);
    ASSERT_TRUE(callback.waitFor(3));
    EXPECT_EQ("2", callback.messages()[2].field("SEQ"));
}

TEST_F(PublishedStack, DeadSubscriberDoesNotHoldTheStack)
{
    CallbackServer callback;
    ASSERT_EQ(200, subscribe(callback.url()).status);
    ASSERT_TRUE(callback.waitFor(1));

    // A host that takes no more connections: its accept queue is full, so
    // connecting to it hangs instead of failing.
    callback.stopListening();
    // The test now takes over the port the callback server has given up, using a socket that
    // listens but never accepts.
    const int full = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    // Earlier connections on this port may still be lingering after their close, and without this
    // option they could make the bind fail.
    setsockopt(full, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address = publish_test::ipv4("127.0.0.1", callback.port());
    ASSERT_EQ(0, bind(full, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    // With a backlog of 0, Linux still lets one finished connection wait in the queue. The socket
    // opened next takes that one place, so a further connect gets no reply and hangs.
    ASSERT_EQ(0, listen(full, 0));
    const int waiting = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(0, connect(waiting, reinterpret_cast<sockaddr*>(&address), sizeof(address)));

    LogWatch log;
    ASSERT_EQ(200, setCount(1).status);
    // While the event hangs in its connect, control requests are served.
    const auto start = std::chrono::steady_clock::now();
    const HttpMessage answer = post("/upnp/control/Main2", "\"urn:pavo-test:service:Main:2#Play\"",
                                    soapBody("Play", "urn:pavo-test:service:Main:2", "<Speed>1</Speed>"));
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(200, answer.status);
    EXPECT_LT(ms, 1500);   // a connect held on the stack's thread would take 2000
    EXPECT_FALSE(log.contains("on attempt 1 of 4"));   // the first attempt is still under way

    // Four attempts of a bounded time each, counted up to their total, then
    // the subscriber is let go.
    EXPECT_TRUE(log.waitFor("Too many communication failures for SID", 20000));
    EXPECT_TRUE(log.contains("on attempt 4 of 4"));
    EXPECT_FALSE(log.contains("on attempt 4 of 3"));
    EXPECT_EQ(0u, subscribers());
    // Both sockets stay open up to this point. Closing either one earlier would free the queue or
    // make connects fail at once, and the attempts would no longer hang.
    close(waiting);
    close(full);
}

TEST_F(PublishedStack, AtMostAHundredSubscribers)
{
    CallbackServer callback;
    // All subscriptions share one callback URL, yet each counts on its own: a hundred grants lead
    // to a hundred initial events.
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(200, subscribe(callback.url()).status) << "subscription " << i;
    ASSERT_TRUE(callback.waitFor(100, 20000));
    EXPECT_EQ(100u, subscribers());
    // The 101st is refused with 500, and the count below shows that nobody else was dropped to
    // make room for it.
    EXPECT_EQ(500, subscribe(callback.url()).status);
    EXPECT_EQ(100u, subscribers());
}

} // namespace
