// The StreamBookmark and StreamSplicing services published on the stack, as
// a server on the network uses them: SOAP requests with curl reach the media
// transfer (the double) or get their faults, and GENA subscribers hear the
// activity the media transfer reports; and the renderer that hosts them
// leaving the stack. Runs in a network namespace of the test's own, on its
// loopback.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "BoxNetwork.h"
#include "Controller.h"
#include "LocalDevice.h"
#include "MediaRenderer.h"
#include "MediaTransferDouble.h"
#include "OwnNetwork.h"
#include "RawHttp.h"
#include "StreamBookmarkService.h"
#include "StreamSplicingService.h"
#include "pavotest/Prerequisite.h"
#include "platform/PlatformSettings.h"

using pavo_rvu_upnp::StreamBookmarkService;
using pavo_rvu_upnp::StreamSplicingService;
using publish_test::CallbackServer;
using publish_test::HttpMessage;
using publish_test::runCapture;
using publish_test::startStackInOwnNetwork;

namespace {

// These go into both the SOAPACTION header and the namespace of the action element, and the
// response is checked against them.
const char* const kBookmarkType = "urn:schemas-rvualliance-org:service:StreamBookmark:1";
const char* const kSplicingType = "urn:schemas-rvualliance-org:service:StreamSplicing:1";

// Quotes stay as they are, so the result fits between tags but not inside an attribute. An address
// ending in a=1&b=2 becomes a=1&amp;b=2, and the stack turns it back while parsing.
std::string xmlEscaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

// The text of one evented variable in a NOTIFY body, its entities resolved;
// "<absent>" when the body does not carry it.
std::string eventedValue(const HttpMessage& message, const std::string& name)
{
    const std::string& body = message.body;
    // An empty variable may be written as a self-closed element, with or without a space. That is
    // told apart from an absent one, because the tests expect empty values as real events.
    if (body.find("<" + name + " />") != std::string::npos || body.find("<" + name + "/>") != std::string::npos)
        return "";
    const size_t open = body.find("<" + name + ">");
    const size_t close = body.find("</" + name + ">");
    if (open == std::string::npos || close == std::string::npos)
        return "<absent>";
    // The 2 stands for the angle brackets of the opening tag. For BookmarkActivity, 16 characters
    // long, the value starts 18 characters after the tag does.
    const std::string raw = body.substr(open + name.size() + 2, close - open - name.size() - 2);
    std::string out;
    const std::pair<const char*, char> entities[] = {
        {"&quot;", '"'}, {"&apos;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}};
    // One pass from left to right, and what has been replaced is not looked at again: &amp;lt;
    // becomes &lt; and stops there.
    for (size_t i = 0; i < raw.size();) {
        // Numeric references are handled here, so a tab may arrive as &#9; or &#x9;. Reading
        // starts behind "&#" or "&#x" and ends at the semicolon. The result is a single char,
        // which is enough for the tabs and line feeds in the reported texts.
        if (raw.compare(i, 2, "&#") == 0 && raw.find(';', i) != std::string::npos) {
            const bool hex = raw.compare(i, 3, "&#x") == 0;
            out += static_cast<char>(strtol(raw.c_str() + i + (hex ? 3 : 2), nullptr, hex ? 16 : 10));
            i = raw.find(';', i) + 1;
            continue;
        }
        bool replaced = false;
        for (const auto& entity : entities) {
            if (raw.compare(i, strlen(entity.first), entity.first) == 0) {
                out += entity.second;
                i += strlen(entity.first);
                replaced = true;
                break;
            }
        }
        if (!replaced)
            out += raw[i++];
    }
    return out;
}

// A root device with the two services, the way the renderer hosts them.
class StreamRoot : public pavo_upnp::RootDevice
{
public:
    // The order counts: type and name are set first, and the description is generated last, once
    // both services are in the list, so that it includes them.
    StreamRoot()
    {
        setDevTypeID(new pavo_upnp::TypeID("MediaRenderer", "schemas-upnp-org", 1, true));
        setFriendlyName("stream services");
        makeURLs();
        makeUDN();
        mSplicing = new StreamSplicingService(this, this);
        mBookmarks = new StreamBookmarkService(this, this);
        addService(mSplicing);
        addService(mBookmarks);
        genXMLDefinition();
    }

    // Plain pointers kept so that the tests can reach the services; they become invalid together
    // with the root and must not be deleted on their own.
    StreamBookmarkService* mBookmarks;   // in the service list, which owns it
    StreamSplicingService* mSplicing;
};

class PublishedStreamServices : public ::testing::Test
{
protected:
    // The stack is started once for the whole suite. The outcome and its reason are kept in
    // statics, so that SetUp can report them for each test.
    static void SetUpTestSuite() { sReady = startStackInOwnNetwork(sWhy); }

    void SetUp() override
    {
        if (!sReady)
            PAVO_MISSING_PREREQUISITE(std::string("no network namespace: ") + sWhy);
        // The shell prints the path of curl if it finds one, so empty output means it is not
        // there.
        if (runCapture("command -v curl").empty())
            PAVO_MISSING_PREREQUISITE("curl is not installed");
        char work[] = "/tmp/stream-services-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(work));
        mWork = work;
        mTransfer = new rvu_test::MediaTransferDouble;
        mRoot.reset(new StreamRoot());
        // Both services get the transfer before the root goes on the stack, so the first request
        // that arrives already finds one.
        mRoot->mBookmarks->setMediaTransfer(mTransfer);
        mRoot->mSplicing->setMediaTransfer(mTransfer);
        pavo_upnp::Controller::getInstance()->addRootDevice(mRoot.get());
        // The port is asked of the running stack and not fixed, and each request below is built
        // with it.
        mPort = pavo_upnp::Controller::getInstance()->getTcpPort();
        // Connecting the services may have made calls on the double; the tests compare whole call
        // lists and need to start from an empty one.
        mTransfer->clearCalls();
    }

    void TearDown() override
    {
        // Off the stack before it is destroyed, as every owner does.
        if (mRoot)
            pavo_upnp::Controller::getInstance()->removeDevice(mRoot.get());
        // Comes after the withdrawal above. The root, like the work folder below, can be missing
        // if SetUp stopped early.
        mRoot.reset();
        if (!mWork.empty())
            runCapture("rm -rf " + mWork);
    }

    struct Answer
    {
        // Stays 0 when curl printed nothing that can be split, which matches no expected status.
        int status = 0;
        std::string body;
    };

    // One SOAP request with curl; arguments are given as XML already.
    Answer invoke(const char* type, const std::string& action, const std::string& path, const std::string& arguments)
    {
        // The body goes through a file so that the quotes and line breaks of the JSON never pass
        // through the shell's command line.
        const std::string file = mWork + "/request.xml";
        // The stream is a temporary that closes at the end of this statement, so the request is
        // completely written before curl reads it.
        std::ofstream(file) << "<?xml version=\"1.0\"?>\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                               "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:"
                            << action << " xmlns:u=\"" << type << "\">" << arguments << "</u:" << action
                            << "></s:Body></s:Envelope>";
        // curl prints the body, then a line feed and the status code. The data is sent as binary
        // because the plain option would strip line breaks, and -m 20 ends a request that gets no
        // answer.
        const std::string output = runCapture(
            "curl -s -m 20 -X POST -H 'Content-Type: text/xml; charset=\"utf-8\"' -H 'SOAPACTION: \"" +
            std::string(type) + "#" + action + "\"' --data-binary @" + file + " -w '\\n%{http_code}' http://127.0.0.1:" +
            std::to_string(mPort) + path);
        Answer answer;
        // The last line feed is the one curl added, whatever line feeds the body has. An output of
        // "<x/>", a line feed and "200" splits into the body "<x/>" and the status 200.
        const size_t last = output.rfind('\n');
        if (last != std::string::npos) {
            answer.status = atoi(output.c_str() + last + 1);
            answer.body = output.substr(0, last);
        }
        return answer;
    }

    Answer setBookmark(const std::string& json)
    {
        // The JSON travels as the text of an XML element, so it is escaped here; invoke() itself
        // puts its arguments in unchanged.
        return invoke(kBookmarkType, "SetBookmark", "/upnp/control/StreamBookmark1",
                      "<Bookmark>" + xmlEscaped(json) + "</Bookmark>");
    }

    Answer setPlaylist(unsigned int breakId, const std::string& expiration, const std::string& json)
    {
        // The splice-out position is the same for each call. Only the JSON is escaped, so
        // expiration has to be text that needs no escaping.
        return invoke(kSplicingType, "SetBreakAuxStreamPlaylist", "/upnp/control/StreamSplicing1",
                      "<BreakId>" + std::to_string(breakId) +
                          "</BreakId><BreakSpliceOutPosition>0:12:00.000</BreakSpliceOutPosition><ExpirationTime>" +
                          expiration + "</ExpirationTime><AuxStreamPlaylist>" + xmlEscaped(json) +
                          "</AuxStreamPlaylist>");
    }

    // SUBSCRIBE with curl; true when the stack answered with a SID.
    bool subscribe(const std::string& path, const CallbackServer& callback)
    {
        // The headers are printed and the body thrown away, because the subscription id comes as a
        // header.
        const std::string headers = runCapture("curl -s -m 20 -D - -o /dev/null -X SUBSCRIBE -H 'CALLBACK: <" +
                                               callback.url() + ">' -H 'NT: upnp:event' -H 'TIMEOUT: Second-300' "
                                               "http://127.0.0.1:" + std::to_string(mPort) + path);
        // Header names may come in either case, so the text is lowered before the search. A
        // refused subscription has no such line and gives false.
        return publish_test::lowered(headers).find("sid: uuid:") != std::string::npos;
    }

    // Static because they are set once, before the first fixture object exists.
    static bool sReady;
    static std::string sWhy;
    std::string mWork;
    // A counted reference: the double stays alive for the test while the services hold references
    // of their own.
    Tolvane::SmartPtr<rvu_test::MediaTransferDouble> mTransfer;
    std::unique_ptr<StreamRoot> mRoot;
    int mPort = 0;
};

bool PublishedStreamServices::sReady = false;
std::string PublishedStreamServices::sWhy;

TEST_F(PublishedStreamServices, BookmarksReachTheMediaTransferOrGetTheirFault)
{
    Answer answer = setBookmark(R"({"ID": 7, "Trigger": {"Type": "PTS", "PTSHigh": 1, "PTSLow": 5000},
                                    "Action": "Pause", "Notify": true, "Expiration": "NOEXPIRATION"})");
    EXPECT_EQ(200, answer.status) << answer.body;
    // The response element has to be in the namespace of the service that was called, which also
    // shows that the request reached the right one.
    EXPECT_NE(std::string::npos, answer.body.find(std::string("<u:SetBookmarkResponse xmlns:u=\"") + kBookmarkType))
        << answer.body;
    EXPECT_EQ(std::vector<std::string>{"setBookmark(7)"}, mTransfer->calls());
    const pavo_mediatransfer::BookmarkTrigger trigger = mTransfer->lastBookmark();
    EXPECT_EQ(1u, trigger.ptsTriggerHigh);
    EXPECT_EQ(5000u, trigger.ptsTriggerLow);
    // The request gives no time, and a PTS bookmark then carries this default.
    EXPECT_EQ("00:00:00.000", trigger.nptTrigger);
    EXPECT_EQ("Pause", trigger.action);
    EXPECT_TRUE(trigger.notify);
    EXPECT_EQ("NOEXPIRATION", trigger.expiration);

    // The codes are text here, since they are searched for inside the XML of the fault and not
    // compared as numbers.
    struct Case {
        std::string json;
        const char* code;
        const char* description;
    };
    // The second document contains a "<". It has to arrive as that character and fail as JSON,
    // with the service's own fault; left unescaped it would spoil the XML envelope instead.
    const Case refused[] = {
        {"", "402", "Empty Bookmark"},
        {"{\"Trigger\": <", "402", "Failure parsing Bookmark"},
        {R"({"ID": 8, "Trigger": {"Type": 5}})", "501", "Missing or invalid Type"},
        {R"({"Trigger": {"Type": "Scene"}})", "402", "Invalid Trigger type"},
        {R"({"Trigger": {"Type": "PTS", "PTSLow": "5000"}})", "402", "Invalid Bookmark key PTSLow"},
        {R"({"Trigger": {"Type": "PlayTime", "Time": "00:10:00.000"}, "Notify": "yes"})", "402",
         "Invalid Bookmark key Notify"},
    };
    mTransfer->clearCalls();
    for (const Case& c : refused) {
        SCOPED_TRACE(c.json);
        answer = setBookmark(c.json);
        // A fault travels with HTTP status 500 whatever the UPnP code is; the code and its
        // description are in the body.
        EXPECT_EQ(500, answer.status);
        EXPECT_NE(std::string::npos, answer.body.find(std::string("<errorCode>") + c.code + "</errorCode>"))
            << answer.body;
        EXPECT_NE(std::string::npos,
                  answer.body.find(std::string("<errorDescription>") + c.description + "</errorDescription>"))
            << answer.body;
    }
    // The list was emptied before the loop, so this covers all the refused requests together.
    EXPECT_TRUE(mTransfer->calls().empty());

    answer = invoke(kBookmarkType, "ClearBookmarks", "/upnp/control/StreamBookmark1", "");
    EXPECT_EQ(200, answer.status) << answer.body;
    EXPECT_EQ(std::vector<std::string>{"clearBookmarks()"}, mTransfer->calls());
}

TEST_F(PublishedStreamServices, PlaylistsAndTriggersReachTheMediaTransferOrGetTheirFault)
{
    // The address contains an ampersand on purpose: it is escaped for the request and has to reach
    // the transfer as a single & again.
    const std::string ad = R"({"AuxStreamID": 21, "AuxStreamURL": "http://192.0.2.20/ad21.ts?a=1&b=2",
        "AuxStreamVideoPID": 481, "AuxStreamAudioPID": 482, "ProfileName": "AVC_TS_HD_60_AC3_ISO",
        "AuxStreamLastPTSHigh": 0, "AuxStreamLastPTSLow": 2700000, "AuxStreamDuration": "0:00:30.000",
        "AuxStreamSize": 5000000})";
    Answer answer = setPlaylist(9, "NOEXPIRATION", "{\"AuxStreams\": [" + ad + "]}");
    EXPECT_EQ(200, answer.status) << answer.body;
    // The last number is how many playlist items were passed on, one here.
    EXPECT_EQ(std::vector<std::string>{"setBreakAuxStreamPlaylist(9, \"0:12:00.000\", \"NOEXPIRATION\", 1)"},
              mTransfer->calls());
    const std::vector<pavo_mediatransfer::AuxStreamPlaylist> items = mTransfer->lastPlaylist();
    ASSERT_EQ(1u, items.size());
    EXPECT_EQ(21, items[0].auxStreamId);
    EXPECT_EQ("http://192.0.2.20/ad21.ts?a=1&b=2", items[0].auxStreamUrl);
    EXPECT_EQ(481u, items[0].auxStreamVideoPid);
    EXPECT_EQ(2700000u, items[0].auxStreamLastPtsLow);
    EXPECT_EQ(5000000u, items[0].auxStreamSize);

    answer = invoke(kSplicingType, "SetBreakAuxStreamTrigger", "/upnp/control/StreamSplicing1",
                    "<BreakId>9</BreakId><BreakTriggerHigh>1</BreakTriggerHigh><BreakTriggerLow>90000</BreakTriggerLow>");
    EXPECT_EQ(200, answer.status) << answer.body;
    EXPECT_EQ("setBreakAuxStreamTrigger(9, 1, 90000)", mTransfer->lastCall());

    mTransfer->clearCalls();
    // The first "481" in the text is the value of the video PID, which is replaced by the same
    // digits in quotes. The item then differs from the accepted one only in the type of that
    // member.
    std::string wrongPid = ad;
    wrongPid.replace(wrongPid.find("481"), 3, "\"481\"");
    struct Case {
        std::string expiration;
        std::string json;
        const char* code;
        const char* description;
    };
    // In the first row both arguments are wrong, since "{}" has no AuxStreams, and the fault names
    // the expiration: it is checked first. In the fourth row a good item comes before the bad one,
    // and the playlist is refused as a whole, without passing on the good part.
    const Case refused[] = {
        {"", "{}", "402", "Invalid ExpirationTime"},
        {"NOEXPIRATION", "", "402", "Invalid AuxStreamPlaylist"},
        {"NOEXPIRATION", "{\"AuxStreams\": [", "501", "Failure parsing AuxStreamPlaylist"},
        {"NOEXPIRATION", "{\"AuxStreams\": [" + ad + ", " + wrongPid + "]}", "501",
         "Missing or invalid AuxStreamPlaylist key AuxStreamVideoPID"},
        {"NOEXPIRATION", "{\"AuxStreams\": 5}", "501", "Missing or invalid AuxStreamPlaylist key AuxStreams"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.json);
        // Break 10 and not 9, so a call that got through could be told from the accepted playlist
        // above.
        answer = setPlaylist(10, c.expiration, c.json);
        EXPECT_EQ(500, answer.status);
        EXPECT_NE(std::string::npos, answer.body.find(std::string("<errorCode>") + c.code + "</errorCode>"))
            << answer.body;
        EXPECT_NE(std::string::npos,
                  answer.body.find(std::string("<errorDescription>") + c.description + "</errorDescription>"))
            << answer.body;
    }
    // A BreakTriggerHigh of 1 was accepted above; 2 is refused before the transfer hears of it.
    answer = invoke(kSplicingType, "SetBreakAuxStreamTrigger", "/upnp/control/StreamSplicing1",
                    "<BreakId>9</BreakId><BreakTriggerHigh>2</BreakTriggerHigh><BreakTriggerLow>0</BreakTriggerLow>");
    EXPECT_EQ(500, answer.status);
    EXPECT_NE(std::string::npos, answer.body.find("<errorCode>402</errorCode>")) << answer.body;
    EXPECT_TRUE(mTransfer->calls().empty());
}

TEST_F(PublishedStreamServices, SubscribersHearBookmarkActivityEachTimeItIsReported)
{
    // Listens for the NOTIFY requests of the stack and collects them, so it has to exist before
    // the subscription names its address.
    CallbackServer callback;
    ASSERT_TRUE(subscribe("/upnp/event/StreamBookmark1", callback));
    ASSERT_TRUE(callback.waitFor(1));   // the initial event: an empty activity
    EXPECT_EQ("", eventedValue(callback.messages()[0], "BookmarkActivity"));

    const std::string triggered = "{\n\t\"ID\" : 7,\n\t\"Status\" : \"Triggered\"\n}";
    const std::string expired = "{\n\t\"ID\" : 8,\n\t\"Status\" : \"Expired\"\n}";
    // Reported from the double's side, not the stack's thread; the same text
    // twice is two events.
    mTransfer->reportBookmarkActivity(triggered);
    // Waiting for each event before the next report keeps the order fixed and prevents two reports
    // from meeting in one notification.
    ASSERT_TRUE(callback.waitFor(2));
    mTransfer->reportBookmarkActivity(triggered);
    ASSERT_TRUE(callback.waitFor(3));
    mTransfer->reportBookmarkActivity(expired);
    ASSERT_TRUE(callback.waitFor(4));
    // Clearing the bookmarks tells the subscribers the activity is gone.
    EXPECT_EQ(200, invoke(kBookmarkType, "ClearBookmarks", "/upnp/control/StreamBookmark1", "").status);
    ASSERT_TRUE(callback.waitFor(5));

    const std::vector<HttpMessage> events = callback.messages();
    // An exact count, so an event sent twice fails as surely as one that is lost.
    ASSERT_EQ(5u, events.size());
    const std::string expected[] = {"", triggered, triggered, expired, ""};
    for (size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i], eventedValue(events[i], "BookmarkActivity"));
        // GENA numbers the events of a subscription from 0, which is the initial one, so the
        // number equals the index. A gap would tell a real subscriber that it missed something.
        EXPECT_EQ(std::to_string(i), events[i].field("SEQ"));
    }
}

// Splice activity is sent only when its text changes, unlike bookmark activity, where the same
// text twice makes two events.
TEST_F(PublishedStreamServices, SubscribersHearEachNewSpliceActivityOnce)
{
    CallbackServer callback;
    ASSERT_TRUE(subscribe("/upnp/event/StreamSplicing1", callback));
    ASSERT_TRUE(callback.waitFor(1));
    EXPECT_EQ("", eventedValue(callback.messages()[0], "NewSpliceActivity"));

    // The two texts differ in time, id and type, so the second one counts as a change.
    const std::string out = "{\n\t\"AuxStreamID\" : 21,\n\t\"BreakID\" : 9,\n\t\"EventTime\" : \"0:12:00.000\",\n"
                            "\t\"ID\" : 1,\n\t\"Type\" : \"SpliceOut\"\n}";
    const std::string in = "{\n\t\"AuxStreamID\" : 21,\n\t\"BreakID\" : 9,\n\t\"EventTime\" : \"0:12:30.000\",\n"
                           "\t\"ID\" : 2,\n\t\"Type\" : \"SpliceIn\"\n}";
    mTransfer->reportSpliceActivity(out);
    ASSERT_TRUE(callback.waitFor(2));
    // The same text again is no news; the next different one is.
    mTransfer->reportSpliceActivity(out);
    // Follows the repeated text without a wait, so the third message must already be this one. Had
    // the repeat been sent, it would have taken that place and the comparison below would fail.
    mTransfer->reportSpliceActivity(in);
    ASSERT_TRUE(callback.waitFor(3));
    // The renderer's transport reset clears it from its own thread.
    mRoot->mSplicing->clearStreamSplicingActivity();
    ASSERT_TRUE(callback.waitFor(4));

    const std::vector<HttpMessage> events = callback.messages();
    // The initial event, the two activities and the clearing make four; a fifth would be the
    // repeated report.
    ASSERT_EQ(4u, events.size());
    const std::string expected[] = {"", out, in, ""};
    for (size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i], eventedValue(events[i], "NewSpliceActivity"));
    }
}

// A platform with both stream services, whatever the build's own says.
class StreamPlatform : public Tolvane::PlatformSettings
{
public:
    // The flags are set after the base class has been constructed and so replace whatever it
    // chose.
    StreamPlatform()
    {
        mHasStreamSplicing = true;
        mHasStreamBookmarks = true;
    }
};

// The renderer as the client drops it between servers: deleted on the
// client's thread right after the stack served its description. The stack's
// thread read the device to answer (nothing orders that read before the
// delete but the withdrawal), so the renderer must be off the stack before
// any part of it is destroyed; it is gone from the stack afterwards.
TEST(RendererOnTheStack, IsWithdrawnBeforeItsPartsAreDestroyed)
{
    // Stands outside the fixture and so starts the stack itself, possibly after the suite above
    // has already done so in the same process.
    std::string why;
    if (!startStackInOwnNetwork(why))
        PAVO_MISSING_PREREQUISITE(std::string("no network namespace: ") + why);
    if (runCapture("command -v curl").empty())
        PAVO_MISSING_PREREQUISITE("curl is not installed");
    pavo_upnp::Controller* controller = pavo_upnp::Controller::getInstance();
    const std::string base = "http://127.0.0.1:" + std::to_string(controller->getTcpPort());
    // Prints nothing but the status code; the path is appended at each use.
    const std::string status = "curl -s -m 20 -o /dev/null -w '%{http_code}' " + base;

    Tolvane::SmartPtr<rvu_test::MediaTransferDouble> transfer(new rvu_test::MediaTransferDouble);
    // Passed to the renderer by address, so it is declared before the renderer is made and stays
    // until after it is deleted.
    StreamPlatform platform;
    pavo_rvu_upnp::RvuDeviceInfo info;
    info.friendlyName = "leaving renderer";
    // Counted before the renderer exists, so the comparison at the end holds however many other
    // devices are on the stack.
    const size_t published = controller->getRootDevices().size();
    // A plain pointer, because the moment of deletion is what is tested and has to be chosen here.
    pavo_rvu_upnp::MediaRenderer* renderer =
        new pavo_rvu_upnp::MediaRenderer(info, false, true, transfer, &platform);
    // Copied while the renderer still exists, since the same path is asked for again once it is
    // gone.
    const std::string description = renderer->getDescriptionURL().getPath();
    // More than a check that the renderer is published: answering makes the stack's thread read
    // the device shortly before it is deleted.
    ASSERT_EQ("200", runCapture(status + description));

    delete renderer;
    EXPECT_EQ(published, controller->getRootDevices().size());
    // A 404 shows that the stack still runs and no longer knows the path. If it had stopped
    // answering, curl would print 000.
    EXPECT_EQ("404", runCapture(status + description));
}

} // namespace
