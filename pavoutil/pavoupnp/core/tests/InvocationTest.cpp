// Invoking actions of a remote service against a loopback peer playing the
// control URL: what goes out, outputs, faults, answers that do not fit, an
// action the service lacks, and a server that never answers.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "HttpPeer.h"
#include "IActionListener.h"
#include "IUPnPErrorHandler.h"
#include "RemoteBlockingInvoke.h"
#include "RemoteDevice.h"
#include "RemoteFixtures.h"
#include "RemoteService.h"
#include "XMLDoc.h"

using namespace pavo_upnp;
using namespace upnp_test;

namespace {

// Drives blocking and asynchronous invocations of a remote service against a loopback peer,
// checking both the bytes sent and the results, codes and texts that come back. The Invocation
// fixture builds the device tree from descriptions held in memory whose URLs point at its peer, so
// a test only sets the reply of the control URL and then invokes. Failures are looked for in two
// places: the invoker's own code and text, and the Codes handler that the fixture hands to the
// blocking invokers. Asynchronous results are collected by Outcome under its own lock, and the
// test thread waits on it.
const char* const kCounterType = "urn:pavo-test:service:Counter:2";

// Keeps the reported codes in the order they come, duplicates and zeros included, so a test can
// compare the whole history and notice a report that is missing or doubled.
class Codes : public IUPnPErrorHandler
{
public:
    void handleUPnPError(uint32_t code) override
    {
        std::lock_guard<std::mutex> lock(mLock);
        mCodes.push_back(code);
    }
    // Returns a copy made under the lock, so the comparison runs on a snapshot that later reports
    // cannot change.
    std::vector<uint32_t> codes()
    {
        std::lock_guard<std::mutex> lock(mLock);
        return mCodes;
    }

private:
    std::mutex mLock;
    std::vector<uint32_t> mCodes;
};

// The inner text is pasted in unescaped: callers pass finished markup, and must escape character
// data themselves.
std::string answerEnvelope(const std::string& inner)
{
    return "<?xml version=\"1.0\"?>\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>" +
           inner + "</s:Body></s:Envelope>";
}

std::string fault(const std::string& detail)
{
    return answerEnvelope("<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>" +
                          detail + "</detail></s:Fault>");
}

// Each test gets a peer, a device tree and a code recorder of its own, so routes, recorded
// requests and codes start empty.
class Invocation : public ::testing::Test
{
protected:
    Invocation() : mCodes(new Codes())
    {
        // The peer is listening by now, because members are constructed before this body runs; its
        // URLs therefore already hold the port it was given.
        Tolvane::vector<XMLDoc> docs;
        const std::pair<std::string, std::string> documents[] = {
            {"/description.xml", fixtureDescription()},
            {"/scpd/counter.xml", counterScpd()},
            {"/scpd/clock.xml", plainScpd("Time")},
            {"/scpd/light.xml", plainScpd("Level")}};
        for (const auto& document : documents) {
            std::shared_ptr<TiXmlDocument> parsed(new TiXmlDocument());
            parsed->Parse(document.second.c_str());
            // docs.empty() is true for the first entry alone, so the device description has to
            // stay at the head of the list, before the service descriptions.
            docs.push_back(XMLDoc{parsed, Tolvane::URI(mPeer.url(document.first)), docs.empty()});
        }
        mRoot = new RemoteDevice(&docs, nullptr, nullptr);
        // Has to name the same type as kCounterType: domain pavo-test, service Counter, version 2.
        mCounter = mRoot->getRemoteService(TypeID("Counter", "pavo-test", 2, false));
    }

    Tolvane::vector<Tolvane::SmartPtr<IUPnPErrorHandler>> handlers()
    {
        Tolvane::vector<Tolvane::SmartPtr<IUPnPErrorHandler>> list;
        // The same recorder goes into every list, so codes from several invocations add up in one
        // sequence.
        list.push_back(mCodes.get());
        return list;
    }
    // Tests call this again between invocations to change what the same control URL answers.
    void answer(const PeerReply& reply) { mPeer.route("POST", "/control/counter", reply); }

    // Declared first so that it is destroyed last: the peer outlives the device and service
    // references that hold its URLs.
    HttpPeer mPeer;
    Tolvane::SmartPtr<RemoteDevice> mRoot;
    Tolvane::SmartPtr<RemoteService> mCounter;
    Tolvane::SmartPtr<Codes> mCodes;
};

TEST_F(Invocation, AnActionSendsItsArgumentsAndReturnsItsOutputs)
{
    // Extra stands ahead of the declared output to show that outputs are found by name; the size
    // check below shows that it is dropped from the results.
    answer(PeerReply::ok(answerEnvelope("<u:IncrementResponse xmlns:u=\"" + std::string(kCounterType) +
                                        "\"><Extra>x</Extra><NewCount>42</NewCount></u:IncrementResponse>")));
    RemoteBlockingInvoke invoke(mCounter, handlers());
    ASSERT_TRUE(invoke.invoke("Increment", 7u));
    EXPECT_EQ("42", invoke.getResults()["NewCount"].getVal());
    EXPECT_EQ(1u, invoke.getResults().size());

    ASSERT_TRUE(mPeer.waitForRequests(1));
    // A copy, since requests() returns a temporary vector and a reference to its element would
    // dangle after this statement.
    const PeerRequest request = mPeer.requests()[0];
    EXPECT_EQ("POST", request.method);
    EXPECT_EQ("\"urn:pavo-test:service:Counter:2#Increment\"", request.field("soapaction"));
    EXPECT_EQ("text/xml; charset=\"utf-8\"", request.field("content-type"));
    EXPECT_EQ(std::to_string(request.body.size()), request.field("content-length"));
    // The whole body is compared byte for byte, so any change to the indentation, the line ends or
    // the attribute order of the request writer fails here.
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
              "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
              "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding\">\n"
              "    <s:Body>\n"
              "        <u:Increment xmlns:u=\"urn:pavo-test:service:Counter:2\">\n"
              "            <Amount>7</Amount>\n"
              "        </u:Increment>\n"
              "    </s:Body>\n"
              "</s:Envelope>\n",
              request.body);
    EXPECT_TRUE(mCodes->codes().empty());
}

TEST_F(Invocation, ArgumentsAreTypedByTheirVariables)
{
    // This response is in a namespace built from the service id, not the service type, and is
    // still accepted; the table of failures below shows that an unrelated namespace is not.
    answer(PeerReply::ok(answerEnvelope("<u:SetLabelResponse xmlns:u=\"urn:upnp-org:serviceId:Counter\"/>")));
    RemoteBlockingInvoke invoke(mCounter, handlers());
    // One value for each conversion: markup characters are escaped in the string, 5 becomes 1 for
    // the boolean Enabled, and -3 keeps its sign.
    ASSERT_TRUE(invoke.invoke("SetLabel", "a<b&c", 5, -3));
    mPeer.route("POST", "/control/counter",
                PeerReply::ok(answerEnvelope("<u:ResetResponse xmlns:u=\"urn:pavo-test:service:Counter:2\"/>")));
    ASSERT_TRUE(invoke.invoke("Reset"));
    ASSERT_TRUE(mPeer.waitForRequests(2));
    const std::vector<PeerRequest> requests = mPeer.requests();
    // Searching for the three elements as one piece, line breaks included, also fixes their order
    // and that nothing stands between them.
    EXPECT_NE(std::string::npos, requests[0].body.find("<Label>a&lt;b&amp;c</Label>\n"
                                                      "            <Enabled>1</Enabled>\n"
                                                      "            <Offset>-3</Offset>"));
    // An action without inputs goes out as a self-closing element.
    EXPECT_NE(std::string::npos, requests[1].body.find("<u:Reset xmlns:u=\"urn:pavo-test:service:Counter:2\" />"));
}

TEST_F(Invocation, FaultsAndAnswersThatDoNotFitFailWithCodeAndText)
{
    // Left open on purpose: each case adds its outputs and the closing tag.
    const std::string response = "<u:IncrementResponse xmlns:u=\"" + std::string(kCounterType) + "\">";
    struct Case {
        const char* name;
        PeerReply reply;
        unsigned int code;
        const char* text;
    };
    // Keeps the XML body and content type of a normal answer and changes only the status, as a
    // fault sent with status 500 needs.
    auto error = [](int status, const std::string& body) {
        PeerReply reply = PeerReply::ok(body);
        reply.status = status;
        return reply;
    };
    // Error codes are read with C prefixes: 0x191 is 1*256 + 9*16 + 1 = 401, while the leading
    // zero makes 0401 octal, 4*64 + 1 = 257. Where no code can be read from the answer, the
    // expected code is 0 and the text tells what went wrong.
    const Case cases[] = {
        {"fault", error(500, fault("<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>718</errorCode>"
                                   "<errorDescription>Invalid InstanceID</errorDescription></UPnPError>")),
         718, "Invalid InstanceID"},
        {"hexadecimal code", error(500, fault("<UPnPError><errorCode>0x191</errorCode><errorDescription>Invalid Action"
                                              "</errorDescription></UPnPError>")),
         401, "Invalid Action"},
        {"octal code", error(500, fault("<UPnPError><errorCode>0401</errorCode></UPnPError>")), 257,
         "<Error Description Missing>"},
        {"fault without UPnPError", error(500, fault("")), 0, "invalid xml in error response"},
        {"fault without code", error(500, fault("<UPnPError><errorDescription>x</errorDescription></UPnPError>")), 0,
         "invalid xml in error response"},
        {"error status without XML", PeerReply::code(404), 0, "failed to parse xml response"},
        {"answer in another namespace",
         PeerReply::ok(answerEnvelope("<u:IncrementResponse xmlns:u=\"urn:other\"><NewCount>1</NewCount></u:IncrementResponse>")),
         0, "invalid xml structure"},
        {"answer without namespace",
         PeerReply::ok(answerEnvelope("<IncrementResponse><NewCount>1</NewCount></IncrementResponse>")), 0,
         "invalid xml structure"},
        {"empty output", PeerReply::ok(answerEnvelope(response + "<NewCount></NewCount></u:IncrementResponse>")), 0,
         "missing response parameter"},
        {"missing output", PeerReply::ok(answerEnvelope(response + "<Count>1</Count></u:IncrementResponse>")), 0,
         "missing response parameter"},
        {"not XML", PeerReply::ok("not xml at all"), 0, "Bad XML or failed to parse "},
    };
    // One invoker serves all cases, so the code and text of one failure must be replaced by those
    // of the next.
    RemoteBlockingInvoke invoke(mCounter, handlers());
    std::vector<uint32_t> expectedCodes;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answer(c.reply);
        EXPECT_FALSE(invoke.invoke("Increment", 1u));
        EXPECT_EQ(c.code, invoke.getErrorCode());
        EXPECT_EQ(c.text, invoke.getErrorString());
        expectedCodes.push_back(c.code);
        // Compares the full history, so each failure must reach the handler exactly once, code 0
        // too; after three cases it is 718, 401, 257.
        EXPECT_EQ(expectedCodes, mCodes->codes());
    }
}

TEST_F(Invocation, AnActionTheServiceLacksFailsWithoutTraffic)
{
    RemoteBlockingInvoke invoke(mCounter, handlers());
    EXPECT_FALSE(invoke.invoke("Explode", 1));
    EXPECT_EQ(0u, invoke.getErrorCode());
    EXPECT_EQ("No such action in service", invoke.getErrorString());
    // invoke() does not tell the handlers about an unknown action, whereas invokeExplicit() does:
    // its two failures below account for both zeros.
    EXPECT_TRUE(mCodes->codes().empty());

    Tolvane::vector<std::string> one;
    one.push_back("1");
    EXPECT_FALSE(invoke.invokeExplicit("Explode", one, 1000, 1000));
    EXPECT_EQ("No such action in service", invoke.getErrorString());
    // SetLabel takes three inputs, Label, Enabled and Offset, and gets one value here.
    EXPECT_FALSE(invoke.invokeExplicit("SetLabel", one, 1000, 1000));
    EXPECT_EQ("Bad parameter count", invoke.getErrorString());
    EXPECT_EQ(std::vector<uint32_t>({0, 0}), mCodes->codes());
    EXPECT_TRUE(mPeer.requests().empty());
}

TEST_F(Invocation, AServerThatNeverAnswersFailsAfterFiveSeconds)
{
    answer(PeerReply::hang());
    RemoteBlockingInvoke invoke(mCounter, handlers());
    // A steady clock, so that setting the system time during the wait cannot spoil the
    // measurement.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(invoke.invoke("GetCount"));
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // The lower bound leaves 100 ms for timer rounding, the upper one three seconds for a loaded
    // machine.
    EXPECT_GE(waited, 4900);
    EXPECT_LT(waited, 8000);
    EXPECT_EQ(0u, invoke.getErrorCode());
    EXPECT_EQ("", invoke.getErrorString());
    // A call that times out leaves the handlers uncalled, unlike an answer that does not fit,
    // which reports code 0.
    EXPECT_TRUE(mCodes->codes().empty());
}

// Records the one outcome of an asynchronous invocation.
class Outcome : public IActionListener
{
public:
    // Reads the first output by position, so the invoked action must return at least one.
    void handleComplete(const Vars& results) override { add("complete " + results[0u].getVal()); }
    void handleError(unsigned int code, const std::string& text, Tolvane::SmartPtr<pavo_http::WebResponse>) override
    {
        add("error " + std::to_string(code) + " " + text);
    }
    bool waitFor(size_t n)
    {
        std::unique_lock<std::mutex> lock(mLock);
        // The predicate is tested before sleeping, so an outcome that came before the call is not
        // missed.
        return mChanged.wait_for(lock, std::chrono::seconds(10), [&] { return mLines.size() >= n; });
    }
    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> lock(mLock);
        return mLines;
    }

private:
    void add(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(mLock);
        mLines.push_back(line);
        // Notifies while the lock is held: a waiter cannot return and destroy this object, which
        // lives on the test's stack, before notify_all has finished.
        mChanged.notify_all();
    }
    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<std::string> mLines;
};

TEST_F(Invocation, AsynchronousOutcomesComeOnceAndACancelledOneNever)
{
    answer(PeerReply::ok(answerEnvelope("<u:GetCountResponse xmlns:u=\"urn:upnp-org:serviceId:Counter\">"
                                        "<Count>9</Count></u:GetCountResponse>")));
    Outcome done;
    mCounter->invokeAsync("GetCount", &done);
    ASSERT_TRUE(done.waitFor(1));
    EXPECT_EQ(std::vector<std::string>({"complete 9"}), done.lines());

    Outcome unknown;
    // An unknown action is reported through the listener, with the same text as in the blocking
    // case.
    mCounter->invokeAsync("Explode", &unknown);
    ASSERT_TRUE(unknown.waitFor(1));
    EXPECT_EQ(std::vector<std::string>({"error 0 No such action in service"}), unknown.lines());

    // The tree lives while the call is pending, even without our references.
    answer(PeerReply::hang());
    Outcome cancelled;
    // A plain pointer takes no reference, so once both smart pointers are cleared only the pending
    // call keeps the service alive.
    RemoteService* counter = mCounter;
    counter->invokeAsync("GetCount", &cancelled);
    // Two requests, as the unknown action sent none. The wait makes sure the call is under way
    // before the references go.
    ASSERT_TRUE(mPeer.waitForRequests(2));
    mCounter = nullptr;
    mRoot = nullptr;
    counter->cancelInvoke(&cancelled);
    // With the call cancelled nothing need hold the service any longer, so the pointer must not be
    // used from here on.
    counter = nullptr;
    EXPECT_TRUE(cancelled.lines().empty());
}

} // namespace
