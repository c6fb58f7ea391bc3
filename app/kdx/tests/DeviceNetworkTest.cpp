// The daemon's manageable device on the box side of a two-namespace network,
// with brokerd beside it, seen from the other host: a GUPnP control point at
// the address of the test RVU server reads the tree, hears its events and
// writes settings; brokerctl plays the client's local UI and reads the
// broker; curl from another address is the peer that may not write.

#include <gtest/gtest.h>

#include <json/json.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BoxNetwork.h"
#include "BrokerHarness.h"
#include "RawHttp.h"
#include "SoapAnswer.h"
#include "pavotest/Prerequisite.h"

namespace {

using broker_harness::Child;
using publish_test::runCapture;
using publish_test::runQuiet;

typedef std::chrono::steady_clock Clock;

const char* const kIp = "/usr/sbin/ip";
const char* const kServerAddress = "192.0.2.20";   // the peer's, where the RVU server lives
const char* const kOtherAddress = "192.0.2.21";
const char* const kControlPath = "/upnp/control/ConfigurationManagement1";
const char* const kService = "urn:schemas-upnp-org:service:ConfigurationManagement:1";
const int kWaitMs = 40000;   // generous: sanitized processes on a loaded machine

const std::vector<std::string> kCaptionLeaves = {
    "/vxc/CC/CAPTIONING",  "/vxc/CC/DIGITAL_TRACK", "/vxc/CC/FONT_SIZE",     "/vxc/CC/FONT_STYLE",
    "/vxc/CC/FONT_COLOR",  "/vxc/CC/FONT_OPACITY",  "/vxc/CC/PANEL_COLOR",   "/vxc/CC/PANEL_OPACITY",
    "/vxc/CC/EDGE_COLOR",  "/vxc/CC/EDGE_TYPE"};

std::vector<std::string> texts(const std::string& xml, const std::string& name)
{
    std::vector<std::string> found;
    const std::string open = "<" + name + ">";
    const std::string close = "</" + name + ">";
    for (size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at)) {
        at += open.size();
        found.push_back(xml.substr(at, xml.find(close, at) - at));
    }
    return found;
}

std::string parameters(const std::vector<std::pair<std::string, std::string>>& entries)
{
    std::string xml = "<ParameterValueList>";
    for (const auto& entry : entries)
        xml += "<Parameter><ParameterPath>" + entry.first + "</ParameterPath><Value>" + entry.second +
               "</Value></Parameter>";
    return xml + "</ParameterValueList>";
}

Json::Value parseJson(const std::string& text)
{
    Json::Value value;
    std::istringstream in(text);
    Json::CharReaderBuilder builder;
    std::string errors;
    Json::parseFromStream(builder, in, &value, &errors);
    return value;
}

// One answer of the control point.
struct Answer
{
    bool ok = false;
    int code = 0;
    std::string description;
    Json::Value out;
    std::string operator[](const char* name) const { return out.get(name, "<absent>").asString(); }
};

class KdxOnANetwork : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string why;
        if (!mNetwork.create(why))
            PAVO_MISSING_PREREQUISITE(why);
        if (runQuiet("/usr/bin/python3 -c 'import gi; gi.require_version(\"GUPnP\", \"1.6\")'") != 0)
            PAVO_MISSING_PREREQUISITE("GUPnP introspection bindings are not installed");
        char root[] = "/tmp/kdx-net-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(root));
        mRoot = root;
        runQuiet("mkdir -p " + mRoot + "/media/storage");
    }

    void TearDown() override
    {
        if (HasFailure()) {
            for (const char* log : {"probe.log", "broker.log", "server.log", "control.log", "ui.log"})
                std::cerr << "---- " << log << "\n" << runCapture("tail -n 60 " + mRoot + "/" + log);
        }
        stopBox();
        mServer.reset();
        if (!mRoot.empty())
            runQuiet("rm -rf " + mRoot);
    }

    std::vector<std::string> inBox(const std::vector<std::string>& argv) const
    {
        std::vector<std::string> all = {kIp, "netns", "exec", mNetwork.box()};
        all.insert(all.end(), argv.begin(), argv.end());
        return all;
    }
    std::vector<std::string> inPeer(const std::vector<std::string>& argv) const
    {
        std::vector<std::string> all = {kIp, "netns", "exec", mNetwork.peer()};
        all.insert(all.end(), argv.begin(), argv.end());
        return all;
    }

    // brokerd and the device on the box, on a platform with these values,
    // and the control point subscribed to the service.
    void startBox(const std::string& platform)
    {
        std::ofstream(mRoot + "/platform.json") << "{" << platform << "}";
        mBroker.reset(new Child());
        ASSERT_TRUE(mBroker->start(inBox({BROKERD_PATH}), mRoot, mRoot + "/broker.log", false));
        // The broker is up once a request is answered.
        ASSERT_TRUE(pavo_test_eventually([&] { return brokerctl("print In\\ Standby").find("In Standby=") == 0; }));
        mProbe.reset(new Child());
        ASSERT_TRUE(mProbe->start(inBox({KDX_DEVICE_PROBE, "eth0"}), mRoot, mRoot + "/probe.log", true));
        std::string ready;
        ASSERT_TRUE(mProbe->waitForPrefix("ready ", &ready, kWaitMs)) << "the device did not come up";
        std::istringstream fields(ready.substr(6));
        std::string path;
        fields >> mUdn >> path >> mPort;
        // The client's answers to SetValues come from a brokerctl started
        // once the apply event is out, which a loaded machine may take
        // seconds to do: the device waits as long as the test waits for its
        // answer.
        ASSERT_NO_FATAL_FAILURE(setRefreshWait(kWaitMs));
        mControl.reset(new Child());
        ASSERT_TRUE(mControl->start(inPeer({"/usr/bin/python3", CONTROL_POINT_SCRIPT, "peer0", mUdn}), mRoot,
                                    mRoot + "/control.log", true));
        std::string line;
        ASSERT_TRUE(mControl->waitFor([](const std::string& l) { return l.find("\"ready\"") != std::string::npos; },
                                      &line, kWaitMs))
            << "the control point did not find the device";
    }

    void stopBox()
    {
        mControl.reset();
        if (mProbe)
            mProbe->kill(SIGTERM);
        mProbe.reset();
        if (mBroker)
            mBroker->kill(SIGTERM);
        mBroker.reset();
    }

    // The test RVU server at the peer's address, and the box has found it.
    void startServer()
    {
        mServer.reset(new Child());
        ASSERT_TRUE(mServer->start(inPeer({"/usr/bin/python3", RVU_TEST_SERVER, "-i", "peer0", "-a", kServerAddress,
                                           "-u", "uuid:kdx-test-server", "-l", mRoot + "/server.log"}),
                                   mRoot, mRoot + "/server.stderr", true));
        ASSERT_TRUE(mProbe->waitForLine(std::string("found ") + kServerAddress, kWaitMs))
            << "the box did not find the RVU server";
    }

    Answer call(const std::string& action, const Json::Value& in, const std::vector<std::string>& out)
    {
        return awaitAnswer(action, sendCall(action, in, out));
    }

    // Hands the control point a call; its id.
    int sendCall(const std::string& action, const Json::Value& in, const std::vector<std::string>& out)
    {
        Json::Value request(Json::objectValue);
        request["id"] = ++mCalls;
        request["action"] = action;
        request["in"] = in.isNull() ? Json::Value(Json::objectValue) : in;
        request["out"] = Json::Value(Json::arrayValue);
        for (const std::string& name : out)
            request["out"].append(name);
        Json::StreamWriterBuilder writer;
        writer["indentation"] = "";
        EXPECT_TRUE(mControl->send(Json::writeString(writer, request)));
        return mCalls;
    }

    Answer awaitAnswer(const std::string& action, int call)
    {
        const std::string id = "{\"id\": " + std::to_string(call) + ",";
        std::string line;
        Answer answer;
        if (!mControl->waitFor([&](const std::string& l) { return l.rfind(id, 0) == 0; }, &line, kWaitMs)) {
            ADD_FAILURE() << action << " was not answered";
            return answer;
        }
        const Json::Value parsed = parseJson(line);
        answer.ok = parsed["ok"].asBool();
        answer.code = parsed.get("code", 0).asInt();
        answer.description = parsed.get("description", "").asString();
        answer.out = parsed["out"];
        return answer;
    }

    Answer getValues(const std::string& paths)
    {
        Json::Value in;
        in["Parameters"] = paths;
        return call("GetValues", in, {"ParameterValueList"});
    }

    Answer setValues(const std::string& list)
    {
        Json::Value in;
        in["ParameterValueList"] = list;
        return call("SetValues", in, {"Status"});
    }

    // SetValues with the client's local UI played by brokerctl: once the
    // apply event is out, these brokerctl commands answer it (none: the UI
    // stays silent).
    Answer setValuesAnswered(const std::string& list, const std::vector<std::vector<std::string>>& answers)
    {
        Child ui;
        startWatch(ui, {"Settings Refresh Apply Event"});
        Json::Value in;
        in["ParameterValueList"] = list;
        const int id = sendCall("SetValues", in, {"Status"});
        if (!answers.empty()) {
            EXPECT_TRUE(ui.waitForPrefix("event Settings Refresh Apply Event=", nullptr, kWaitMs));
            for (const std::vector<std::string>& answer : answers) {
                Child post;
                std::vector<std::string> argv = {BROKERCTL};
                argv.insert(argv.end(), answer.begin(), answer.end());
                EXPECT_TRUE(post.start(inBox(argv), mRoot, mRoot + "/ui.log", false));
                EXPECT_EQ(0, post.waitExit(kWaitMs));
            }
        }
        return awaitAnswer("SetValues", id);
    }

    // How long the device's SetValues waits for the client from now on.
    void setRefreshWait(int ms)
    {
        const std::string command = "refresh-wait " + std::to_string(ms);
        ASSERT_TRUE(mProbe->send(command));
        ASSERT_TRUE(mProbe->waitForLine(command, kWaitMs)) << "the device did not take the wait";
    }

    std::string value(const std::string& path)
    {
        const Answer answer = getValues("<ContentPath>" + path + "</ContentPath>");
        const std::vector<std::string> values = texts(answer["ParameterValueList"], "Value");
        return answer.ok && values.size() == 1 ? values[0] : "<no value>";
    }

    // The SupportedParametersUpdate events heard so far: (count, arrival).
    std::vector<std::pair<int, double>> notifications()
    {
        mControl->waitFor([](const std::string&) { return false; }, nullptr, 50);   // takes in what has come
        std::vector<std::pair<int, double>> heard;
        for (const std::string& line : mControl->lines()) {
            if (line.find("\"notify\"") == std::string::npos)
                continue;
            const Json::Value event = parseJson(line);
            heard.emplace_back(atoi(event["value"].asCString()), event["t"].asDouble());
        }
        return heard;
    }

    std::string brokerctl(const std::string& arguments)
    {
        return runCapture(mNetwork.inBox(std::string(BROKERCTL) + " " + arguments + " 2>/dev/null"));
    }

    // brokerctl watching these names (and a marker), past its first look at them.
    void startWatch(Child& watch, const std::vector<std::string>& names)
    {
        std::vector<std::string> argv = {BROKERCTL, "--connect-wait", std::to_string(kWaitMs / 1000), "watch",
                                         "KdxTestMarker"};
        argv.insert(argv.end(), names.begin(), names.end());
        ASSERT_TRUE(watch.start(inBox(argv), mRoot, mRoot + "/watch.log", true));
        ASSERT_TRUE(watch.waitForLine("ready", kWaitMs)) << watch.log();
        // Its subscription reaches the broker a little after "ready": it
        // stands once a marker comes back.
        bool live = false;
        for (int i = 0; i < kWaitMs / 1000 && !live; ++i)
            live = markerReturns(watch, 1000, nullptr);
        ASSERT_TRUE(live) << "the watch never heard the broker";
    }

    // Posts a marker and reads the watch until it comes back; the other
    // lines read on the way go to `heard`.
    bool markerReturns(Child& watch, int timeoutMs, std::vector<std::string>* heard)
    {
        const std::string marker = std::to_string(++mMarkers);
        brokerctl("post KdxTestMarker " + marker);
        return watch.waitFor(
            [&](const std::string& line) {
                if (line == "event KdxTestMarker=" + marker)
                    return true;
                if (heard && line.find("KdxTestMarker") == std::string::npos)
                    heard->push_back(line);
                return false;
            },
            nullptr, timeoutMs);
    }

    // What the watch heard until a marker posted now came back: everything
    // posted before the marker has been delivered by then.
    std::vector<std::string> postedSince(Child& watch)
    {
        std::vector<std::string> heard;
        EXPECT_TRUE(markerReturns(watch, kWaitMs, &heard));
        return heard;
    }

    std::string settingsFile() { return broker_harness::readFile(mRoot + "/media/storage/settings3.txt"); }

    // Polls a condition with a bound, for states no line announces.
    static bool pavo_test_eventually(const std::function<bool()>& condition, int ms = kWaitMs)
    {
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
        while (!condition()) {
            if (Clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return true;
    }

    publish_test::BoxNetwork mNetwork;
    std::string mRoot;
    std::unique_ptr<Child> mBroker;
    std::unique_ptr<Child> mProbe;
    std::unique_ptr<Child> mControl;
    std::unique_ptr<Child> mServer;
    std::string mUdn;
    std::string mPort;
    int mCalls = 0;
    int mMarkers = 0;
};

// The settings file as lines that differ between two versions of it.
std::vector<std::string> changedLines(const std::string& before, const std::string& after)
{
    std::vector<std::string> a, b, changed;
    std::istringstream in(before), out(after);
    for (std::string line; std::getline(in, line);)
        a.push_back(line);
    for (std::string line; std::getline(out, line);)
        b.push_back(line);
    for (const std::string& line : b)
        if (std::find(a.begin(), a.end(), line) == a.end())
            changed.push_back(line);
    return changed;
}

TEST_F(KdxOnANetwork, WithoutTheSettingsModuleTheDaemonEnds)
{
    mBroker.reset(new Child());
    ASSERT_TRUE(mBroker->start(inBox({BROKERD_PATH}), mRoot, mRoot + "/broker.log", false));
    // A copy of the program, away from the folder of modules beside it.
    runQuiet("mkdir -p " + mRoot + "/bin && cp " KDX_DEVICE_PROBE " " + mRoot + "/bin/");
    Child probe;
    // Leaks at an exit in the middle of construction are not the point here.
    ASSERT_TRUE(probe.start(inBox({"/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0", mRoot + "/bin/kdx_device_probe",
                                   "eth0"}),
                            mRoot, mRoot + "/probe.log", true));
    const int status = probe.waitExit(kWaitMs);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(1, WEXITSTATUS(status));
    EXPECT_NE(std::string::npos, probe.log().find("Failed to load SettingsManager library"));
    probe.waitFor([](const std::string&) { return false; }, nullptr, 200);   // takes in what it printed
    EXPECT_EQ(std::vector<std::string>{}, probe.lines()) << "it published a device";
}

TEST_F(KdxOnANetwork, AControlPointReadsEachPlatformsTree)
{
    ASSERT_NO_FATAL_FAILURE(startBox("\"getLocale\": 0, \"hasWifi\": false"));
    Json::Value walk;
    walk["StartingNode"] = "/vxc/CC/";
    walk["SearchDepth"] = 0u;
    const Answer supported = call("GetSupportedParameters", walk, {"Result"});
    EXPECT_TRUE(supported.ok) << supported.description;
    EXPECT_EQ(kCaptionLeaves, texts(supported["Result"], "StructurePath"));
    const Answer values = getValues("<ContentPath>/vxc/CC/</ContentPath>");
    EXPECT_EQ(kCaptionLeaves, texts(values["ParameterValueList"], "ParameterPath"));

    struct Fault {
        const char* argument;
        int code;
        const char* description;
    };
    for (const Fault& f : {Fault{"<ContentPath>/vxc/CC</ContentPath>", 703, "No Such Name"},
                           Fault{"this is not XML", 702, "Invalid XML Argument"},
                           Fault{"<ContentPath>/vxc/Connection/Wifi/</ContentPath>", 703, "No Such Name"}}) {
        SCOPED_TRACE(f.argument);
        const Answer answer = getValues(f.argument);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(f.code, answer.code);
        EXPECT_EQ(f.description, answer.description);
    }

    stopBox();
    ASSERT_NO_FATAL_FAILURE(startBox("\"getLocale\": 2, \"hasWifi\": true"));
    EXPECT_EQ(std::vector<std::string>{"/vxc/CC/SUBTITLES"},
              texts(getValues("<ContentPath>/vxc/CC/</ContentPath>")["ParameterValueList"], "ParameterPath"));
    EXPECT_EQ(10u, texts(getValues("<ContentPath>/vxc/Connection/Wifi/</ContentPath>")["ParameterValueList"],
                         "ParameterPath")
                       .size());
    EXPECT_EQ("NTSC", value("/vxc/HDTV/TV_ENCODING"));   // the broker's default
}

TEST_F(KdxOnANetwork, BrokerChangesReachTheTreeAndAreEventedOncePerPoll)
{
    ASSERT_NO_FATAL_FAILURE(startBox("\"getLocale\": 0"));
    ASSERT_TRUE(pavo_test_eventually([&] { return !notifications().empty(); })) << "no initial event";
    // The count goes up with each change: an event of the start, however
    // late it comes, carries no higher one.
    const int countBefore = notifications().back().first;

    const Clock::time_point posted = Clock::now();
    brokerctl("set Display.CC.FontSize Display.CC.FontSize.Large");
    EXPECT_TRUE(pavo_test_eventually([&] { return value("/vxc/CC/FONT_SIZE") == "Large"; }));
    ASSERT_TRUE(pavo_test_eventually([&] { return notifications().back().first > countBefore; }, kWaitMs));
    // One poll is 3 s; the bound only catches a change that waits for
    // something else than the next poll.
    const double waited = std::chrono::duration<double>(Clock::now() - posted).count();
    EXPECT_LT(waited, 20.0) << "the change was evented only after " << waited << " s";

    // A burst of changes, posted at once: they fall into one poll or
    // straddle two, so one event or two, the last with all of them counted.
    const int countBurst = notifications().back().first;
    const size_t beforeBurst = notifications().size();
    std::string burst = "set";
    for (const char* size : {"Small", "Standard", "Large", "Small", "Standard"})
        burst += std::string(" Display.CC.FontSize Display.CC.FontSize.") + size;
    brokerctl(burst);
    ASSERT_TRUE(pavo_test_eventually([&] { return notifications().back().first >= countBurst + 5; }, kWaitMs));
    // Nothing changes after the burst: the next poll sends nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    const std::vector<std::pair<int, double>> all = notifications();
    for (size_t i = beforeBurst; i < all.size(); ++i)
        EXPECT_GT(all[i].first, all[i - 1].first) << "an event without a change";
    EXPECT_LE(all.size() - beforeBurst, 2u);

    const long first = atol(value("/vxc/ClientInfo/UPTIME").c_str());
    EXPECT_TRUE(pavo_test_eventually([&] { return atol(value("/vxc/ClientInfo/UPTIME").c_str()) > first; }, 5000));
}

TEST_F(KdxOnANetwork, SetValuesAppliedByTheClientChangesOnlyItsSetting)
{
    ASSERT_NO_FATAL_FAILURE(startBox(""));
    ASSERT_NO_FATAL_FAILURE(startServer());
    const std::string before = settingsFile();
    const Answer answer = setValuesAnswered(parameters({{"/vxc/HDTV/SELECTED_RESOLUTION", "1080p"}}),
                                            {{"post", "Settings Refresh Completed Event"}});
    EXPECT_TRUE(answer.ok) << answer.code << " " << answer.description;
    EXPECT_EQ("ChangesApplied", answer["Status"]);
    EXPECT_EQ(std::vector<std::string>{"HDTV.TVResolutions.SelectedResolution=HDTV.TVResolutions.1080p"},
              changedLines(before, settingsFile()));
    EXPECT_EQ("HDTV.TVResolutions.1080p=Common.On\nEDID Override 1080p=EDID Override Enabled\n",
              brokerctl("print HDTV.TVResolutions.1080p 'EDID Override 1080p'"));
    EXPECT_TRUE(pavo_test_eventually([&] { return value("/vxc/HDTV/SELECTED_RESOLUTION") == "1080p"; }));
}

TEST_F(KdxOnANetwork, SetValuesFailuresSayWhatHappened)
{
    ASSERT_NO_FATAL_FAILURE(startBox(""));
    ASSERT_NO_FATAL_FAILURE(startServer());

    // No answer from the client: saved, posted, and reported as timed out.
    // Nothing answers, so the wait ends the same however short it is.
    ASSERT_NO_FATAL_FAILURE(setRefreshWait(1000));
    const Clock::time_point start = Clock::now();
    Answer answer = setValuesAnswered(parameters({{"/vxc/HDTV/NATIVE", "Off"}}), {});
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_EQ(801, answer.code);
    EXPECT_EQ("Settings Refresh Timed Out", answer.description);
    EXPECT_NE(std::string::npos, settingsFile().find("HDTV.Video.Native=HDTV.Video.Native.Off\n"));

    ASSERT_NO_FATAL_FAILURE(setRefreshWait(kWaitMs));
    answer = setValuesAnswered(parameters({{"/vxc/HDTV/NATIVE", "On"}}),
                               {{"post", "Settings Refresh Error Event", "Failed to save settings"}});
    EXPECT_EQ(802, answer.code);
    EXPECT_EQ("Failed to save settings", answer.description);

    const std::string hash = runCapture("sha256sum " + mRoot + "/media/storage/settings3.txt");
    answer = setValues(parameters(
        {{"/vxc/Audio/DOLBYDIGITAL", "Off"}, {"/vxc/HDTV/BAR_COLOR", "Black"}, {"/vxc/HDTV/BAR_COLOR", "Purple"}}));
    EXPECT_EQ(705, answer.code);
    EXPECT_EQ("Invalid Value", answer.description);
    EXPECT_EQ(hash, runCapture("sha256sum " + mRoot + "/media/storage/settings3.txt"));

    // Nothing to apply: answered, and nothing goes to the broker.
    Child watch;
    startWatch(watch, {"Settings Refresh Started Event"});
    answer = setValues(parameters({{"/vxc/KDX/MEDIA_TRANSITION", "1"}}));
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ("", answer["Status"]);
    EXPECT_EQ(std::vector<std::string>{}, postedSince(watch));
}

TEST_F(KdxOnANetwork, OnlyTheAddressOfAFoundRvuServerMaySetValues)
{
    ASSERT_NO_FATAL_FAILURE(startBox(""));
    Child watch;
    startWatch(watch, {"Settings Refresh Started Event", "HDTV.Video.Native"});

    // Nothing has been found yet: the control point's own address is not enough.
    Answer answer = setValues(parameters({{"/vxc/HDTV/NATIVE", "Off"}}));
    EXPECT_EQ(606, answer.code);
    EXPECT_EQ("Action not authorized", answer.description);

    // Found at one address, a caller at another is still refused.
    ASSERT_NO_FATAL_FAILURE(startServer());
    ASSERT_EQ(0, runQuiet(mNetwork.inPeer(std::string(kIp) + " addr add " + kOtherAddress + "/24 dev peer0")));
    const std::string body =
        "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:SetValues xmlns:u=\"" +
        std::string(kService) + "\"><ParameterValueList>" +
        publish_test::xmlEscaped(parameters({{"/vxc/HDTV/NATIVE", "Off"}})) +
        "</ParameterValueList></u:SetValues></s:Body></s:Envelope>";
    std::ofstream(mRoot + "/body.xml") << body;
    publish_test::HttpMessage reply;
    publish_test::parseMessage(
        runCapture(mNetwork.inPeer(std::string("curl -s -i --max-time 30 --interface ") + kOtherAddress +
                                   " -H 'Content-Type: text/xml; charset=\"utf-8\"' -H 'SOAPACTION: \"" + kService +
                                   "#SetValues\"' --data-binary @" + mRoot + "/body.xml http://192.0.2.10:" + mPort +
                                   kControlPath)),
        reply);
    const publish_test::SoapAnswer refused = publish_test::readSoap(reply);
    EXPECT_EQ(500, refused.status);
    EXPECT_EQ(606, refused.errorCode);
    EXPECT_EQ("Action not authorized", refused.errorDescription);

    EXPECT_EQ(std::vector<std::string>{}, postedSince(watch)) << "something was posted for a refused call";
}

} // namespace
