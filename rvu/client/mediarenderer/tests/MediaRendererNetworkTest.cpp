// The published media renderer on the box of a two-namespace network, bound
// to the media-transfer double, seen from the other host: found by an
// independent SSDP browser, described, controlled over SOAP with curl (each
// action's answer and the call it made on the double), and heard by an
// independent event subscriber.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <tinyxml.h>

#include "BoxNetwork.h"
#include "RawHttp.h"
#include "SoapAnswer.h"
#include "pavotest/Eventually.h"
#include "pavotest/Prerequisite.h"

using namespace publish_test;

namespace {

// Service types double as keys of mServices and as the first half of the SOAPACTION header, so
// they must match the description letter by letter, version included.
const char* const kAVTransport = "urn:schemas-upnp-org:service:AVTransport:1";
const char* const kRenderingControl = "urn:schemas-upnp-org:service:RenderingControl:1";
const char* const kConnectionManager = "urn:schemas-upnp-org:service:ConnectionManager:1";
const char* const kRendererType = "urn:schemas-upnp-org:device:MediaRenderer:1";
const char* const kStreamSplicing = "urn:schemas-rvualliance-org:service:StreamSplicing:1";
const char* const kStreamBookmark = "urn:schemas-rvualliance-org:service:StreamBookmark:1";
const char* const kConfiguration = "urn:schemas-upnp-org:service:ConfigurationManagement:1";
// The renderer's error when nobody hears a change of the transport's state.
const char* const kUnsubscribedError = "Server is not UPnP subscribed to handle AVTransport notifications.";

// Metadata of a usual item. Its protocolInfo splits at the last two colons into "video/mpeg" and
// "DLNA.ORG_PN=MPEG_TS_HD_NA;DLNA.ORG_OP=01", the two texts the double is expected to receive.
const char* const kDidl =
    "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\">"
    "<item id=\"42\" parentID=\"0\" restricted=\"1\"><dc:title>Show</dc:title>"
    "<upnp:class>object.item.videoItem</upnp:class>"
    "<res protocolInfo=\"http-get:*:video/mpeg:DLNA.ORG_PN=MPEG_TS_HD_NA;DLNA.ORG_OP=01\">"
    "http://192.0.2.20:8080/show.ts</res></item></DIDL-Lite>";

// The element paths of a document by local name, in document order:
// "Envelope/Body/GetProtocolInfoResponse/Source", ...
void collectShape(const TiXmlElement* element, const std::string& prefix, std::vector<std::string>& out)
{
    // Walks the siblings and goes down into each before moving on. The namespace prefix is cut
    // off, so "s:Envelope" holding "s:Body" gives "Envelope" and "Envelope/Body", and two stacks
    // that choose different prefixes still compare equal. A null element ends the recursion.
    for (; element; element = element->NextSiblingElement()) {
        const std::string name = element->ValueStr();
        const size_t colon = name.find(':');
        const std::string path = prefix + (colon == std::string::npos ? name : name.substr(colon + 1));
        out.push_back(path);
        collectShape(element->FirstChildElement(), path + "/", out);
    }
}

// A body that cannot be parsed gives a short or empty list, and two empty lists are equal, so a
// caller has to check the size as well.
std::vector<std::string> shape(const std::string& body)
{
    TiXmlDocument document;
    document.Parse(body.c_str());
    std::vector<std::string> out;
    collectShape(document.FirstChildElement(), "", out);
    return out;
}

// One service as the description lists it. The URLs are kept as written there and are joined to
// the box's address when used.
struct ServiceEntry
{
    std::string type;
    std::string controlUrl;
    std::string eventUrl;
    std::string scpdUrl;
};

// Runs the renderer in a probe program on the box's side and does everything else from the peer's
// side. Tests steer the probe by commands through a FIFO and read its printed lines, and see the
// renderer itself over the network alone.
class RendererOnANetwork : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string why;
        // Without the two namespaces there is nothing to test against, so this comes before any
        // file or program is made.
        if (!mNetwork.create(why))
            PAVO_MISSING_PREREQUISITE(why);
        char root[] = "/tmp/renderer-net-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(root));
        mRoot = root;
        runQuiet("mkdir -p " + mRoot + "/media/storage");
        mFifo = mRoot + "/commands";
        // The FIFO has to exist before the probe starts, because its path is one of the probe's
        // arguments.
        ASSERT_EQ(0, mkfifo(mFifo.c_str(), 0600));
    }

    // Takes things down in the reverse order of their start: the probe is asked to quit and given
    // time to finish, then the broker stops. A test that ended the probe itself has reset mProbe,
    // so no command is sent to a program that is gone.
    void TearDown() override
    {
        if (mProbe) {
            command("quit");
            mProbe->waitForLine("done", 20000);
            mProbe->stop();
        }
        if (mBroker)
            mBroker->stop();
        // Printed before the folder is removed, as the log lies inside it.
        if (HasFailure())
            std::cerr << runCapture("tail -n 80 " + mRoot + "/probe.log");
        if (!mRoot.empty())
            runQuiet("rm -rf " + mRoot);
    }

    // "module" publishes through the control as the client does.
    void startProbe(const std::vector<std::string>& mode = {"module", MODULE_DIR})
    {
        // The probe runs inside the box's namespace and gets its interface and command FIFO first;
        // the mode and its arguments follow.
        std::vector<std::string> argv = {"ip", "netns", "exec", mNetwork.box(), RENDERER_PROBE, "eth0", mFifo};
        argv.insert(argv.end(), mode.begin(), mode.end());
        mBroker.reset(new Program());
        // The broker is up before the probe is started and stays until after the probe has
        // stopped.
        ASSERT_TRUE(mBroker->start({"ip", "netns", "exec", mNetwork.box(), BROKERD}, mRoot, mRoot + "/broker.log"));
        mProbe.reset(new Program());
        ASSERT_TRUE(mProbe->start(argv, mRoot, mRoot + "/probe.log"));
        std::string ready;
        ASSERT_TRUE(mProbe->waitForLine("ready ", 40000, &ready)) << "the renderer did not come up";
        // The line reads "ready", the UDN, the description's path and the port. Dropping its first
        // 6 characters leaves three fields separated by spaces.
        std::istringstream fields(ready.substr(6));
        fields >> mUdn >> mDescriptionPath >> mPort;
        ASSERT_TRUE(readDescription());
    }

    // Runs one probe command and waits until it has been carried out.
    void command(const std::string& line)
    {
        // Each command gets a number of its own, so an answer cannot be taken for that of an
        // earlier command.
        const std::string id = std::to_string(++mCommands);
        const std::string text = id + " " + line + "\n";
        // Not blocking: a probe that is gone must fail the test, not hang it.
        const int fifo = open(mFifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        // Opening a FIFO for writing without blocking fails when nobody has it open for reading,
        // which is how a dead probe is noticed.
        ASSERT_GE(fifo, 0) << "the probe is not reading its commands";
        const ssize_t written = write(fifo, text.data(), text.size());
        close(fifo);
        ASSERT_EQ(static_cast<ssize_t>(text.size()), written);
        // The full stop ends the number: without it "ok 1" would also match "ok 12".
        ASSERT_TRUE(mProbe->waitForLine("ok " + id + ".", 20000)) << line;
    }

    // The double's calls since the last look. A call line is printed before
    // the answer goes out, but the test may read the answer before it reads
    // the line; a command's answer comes after it on the same stream.
    std::vector<std::string> newCalls()
    {
        // Answered on the same stream as the call lines, so every call made before it has been
        // read once its answer is there.
        command("sync");
        std::vector<std::string> calls;
        std::vector<std::string> lines = mProbe->lines();
        for (size_t i = mSeenLines; i < lines.size(); ++i)
            if (lines[i].compare(0, 5, "call ") == 0)
                calls.push_back(lines[i].substr(5));
        // The mark moves past all lines and not just the calls, so the next look begins with what
        // is printed from here on. A test calls this once for its effect alone to drop earlier
        // calls.
        mSeenLines = lines.size();
        return calls;
    }

    // Sends from the other host and asks for the headers too, so the status can be parsed. The
    // limit of 40 seconds leaves room for actions that answer late, such as a Stop that waits for
    // its report.
    HttpMessage curl(const std::string& arguments)
    {
        const std::string out = runCapture(mNetwork.inPeer("curl -s -i --max-time 40 " + arguments));
        HttpMessage answer;
        parseMessage(out, answer);
        return answer;
    }

    std::string url(const std::string& path) const { return "http://192.0.2.10:" + mPort + path; }

    SoapAnswer soap(const std::string& type, const std::string& action, const std::string& arguments)
    {
        // at() throws for a service the description did not list, which fails the test here and
        // not with a puzzling answer from a wrong URL.
        return soapAt(url(mServices.at(type).controlUrl), type, action, arguments);
    }

    static std::string envelope(const std::string& type, const std::string& action, const std::string& arguments)
    {
        // The arguments go in as they are. Text that contains markup must be escaped by the caller
        // beforehand, or it would become part of the envelope.
        return "<?xml version=\"1.0\"?>\n<s:Envelope "
               "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
               "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" +
               action + " xmlns:u=\"" + type + "\">" + arguments + "</u:" + action + "></s:Body></s:Envelope>";
    }

    SoapAnswer soapAt(const std::string& controlUrl, const std::string& type, const std::string& action,
                      const std::string& arguments)
    {
        // The body travels in a file because it holds quotes and angle brackets that the shell
        // would take for its own. The stream is closed at the end of the statement, before curl
        // reads the file, and --data-binary sends the bytes unchanged.
        std::ofstream(mRoot + "/body.xml") << envelope(type, action, arguments);
        return readSoap(curl("-H 'Content-Type: text/xml; charset=\"utf-8\"' -H 'SOAPACTION: \"" + type + "#" +
                             action + "\"' --data-binary @" + mRoot + "/body.xml " + controlUrl));
    }

    SoapAnswer avt(const std::string& action, const std::string& arguments = "")
    {
        // Instance 1 is the one that Play, Pause and Stop accept; other numbers get error 718.
        return soap(kAVTransport, action, "<InstanceID>1</InstanceID>" + arguments);
    }

    SoapAnswer setUri(const std::string& uri, const std::string& metadata)
    {
        // The metadata is XML carried as text inside XML, so it is escaped once here and arrives
        // as the original string, which GetMediaInfo then answers.
        return avt("SetAVTransportURI", "<CurrentURI>" + xmlEscaped(uri) + "</CurrentURI><CurrentURIMetaData>" +
                                            xmlEscaped(metadata) + "</CurrentURIMetaData>");
    }

    // Fetches the description afresh and rebuilds the service tables from it. It is needed again
    // after the renderer has been withdrawn and published anew. False means that no device element
    // could be read.
    bool readDescription()
    {
        HttpMessage description = curl(url(mDescriptionPath));
        mDescription.Clear();
        mDescription.Parse(description.body.c_str());
        const TiXmlElement* device = child(child(&mDescription, "root"), "device");
        // Emptied first, or a service that is no longer published would still be found. An
        // embedded device's services are not read here; readManagementServices adds them.
        mServices.clear();
        mServiceOrder.clear();
        for (const TiXmlElement* s = child(child(device, "serviceList"), "service"); s;
             s = s->NextSiblingElement("service")) {
            ServiceEntry entry{text(child(s, "serviceType")), text(child(s, "controlURL")),
                               text(child(s, "eventSubURL")), text(child(s, "SCPDURL"))};
            mServices[entry.type] = entry;
            mServiceOrder.push_back(entry.type);
        }
        return device != nullptr;
    }

    // Points into mDescription, so the element is gone after the next readDescription.
    const TiXmlElement* device() const { return child(child(&mDescription, "root"), "device"); }

    // Whether GetTransportInfo answers the state within 20 s. A state report
    // reaches the variables on the stack's thread, which answers the action
    // only after it, with whatever it logged before.
    bool transportStateBecomes(const std::string& state)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            if (avt("GetTransportInfo")["CurrentTransportState"] == state)
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    // The lines of the probe's log that hold the text.
    size_t probeLogLines(const std::string& text) const
    {
        std::ifstream log(mRoot + "/probe.log");
        size_t count = 0;
        // Adds the result of the comparison as 0 or 1, so a line counts once however often it
        // holds the text.
        for (std::string line; std::getline(log, line);)
            count += line.find(text) != std::string::npos;
        return count;
    }

    // The probe's log lines at levels 0 and 1 (errors) from line `from` on.
    std::vector<std::string> probeErrorsFrom(size_t from) const
    {
        std::ifstream log(mRoot + "/probe.log");
        std::vector<std::string> errors;
        size_t index = 0;
        for (std::string line; std::getline(log, line); ++index) {
            // Log lines may be indented, so the level mark is looked for at the first character
            // that is not a space.
            const size_t start = line.find_first_not_of(' ');
            if (index >= from && start != std::string::npos &&
                (line.compare(start, 4, "<0> ") == 0 || line.compare(start, 4, "<1> ") == 0))
                errors.push_back(line);
        }
        return errors;
    }

    // Taken before a step and passed to probeErrorsFrom after it, this limits the search to the
    // errors of that step.
    size_t probeLogLength() const
    {
        std::ifstream log(mRoot + "/probe.log");
        size_t count = 0;
        for (std::string line; std::getline(log, line);)
            ++count;
        return count;
    }

    // Adds the services of the embedded management device to mServices;
    // their types in description order.
    std::vector<std::string> readManagementServices()
    {
        // Needs a description read before. It adds to mServices and leaves mServiceOrder alone, so
        // the order checks on the renderer's own services are not disturbed.
        std::vector<std::string> types;
        const TiXmlElement* embedded = child(child(device(), "deviceList"), "device");
        for (const TiXmlElement* s = child(child(embedded, "serviceList"), "service"); s;
             s = s->NextSiblingElement("service")) {
            ServiceEntry entry{text(child(s, "serviceType")), text(child(s, "controlURL")),
                               text(child(s, "eventSubURL")), text(child(s, "SCPDURL"))};
            mServices[entry.type] = entry;
            types.push_back(entry.type);
        }
        return types;
    }

    // Declared first and so destroyed last, after the programs that run in its namespaces.
    BoxNetwork mNetwork;
    std::string mRoot;
    std::string mFifo;
    std::unique_ptr<Program> mBroker;
    std::unique_ptr<Program> mProbe;
    int mCommands = 0;
    // The index of the first probe line that newCalls has not looked at; it has to go back to 0
    // when another probe is started.
    size_t mSeenLines = 0;
    std::string mUdn;
    std::string mDescriptionPath;
    std::string mPort;
    TiXmlDocument mDescription;
    std::map<std::string, ServiceEntry> mServices;
    // The map sorts by type, so the order of the description is kept separately.
    std::vector<std::string> mServiceOrder;
};

TEST_F(RendererOnANetwork, BrowserFindsItAndTheDescriptionListsItsServicesInOrder)
{
    // Asked by exit code: the import fails when the bindings, or this version of them, are absent.
    if (runQuiet("/usr/bin/python3 -c 'import gi; gi.require_version(\"GSSDP\", \"1.6\")'") != 0)
        PAVO_MISSING_PREREQUISITE("GSSDP introspection bindings are not installed");
    startProbe();

    const std::string found = runCapture(mNetwork.inPeer(std::string("/usr/bin/python3 ") + SSDP_BROWSE_SCRIPT +
                                                         " peer0 4 " + kRendererType));
    // The browser has to report the UDN the probe printed, joined by "::" to the device type, and
    // the same description address that curl uses.
    EXPECT_NE(std::string::npos, found.find("available " + mUdn + "::" + kRendererType + " " + url(mDescriptionPath)))
        << found;

    const TiXmlElement* root = child(&mDescription, "root");
    EXPECT_EQ("2", text(child(child(root, "specVersion"), "major")));
    EXPECT_EQ("0", text(child(child(root, "specVersion"), "minor")));
    EXPECT_EQ(kRendererType, text(child(device(), "deviceType")));
    // The client's own name goes in front as a prefix; the rest is fixed by the renderer.
    EXPECT_EQ("Corrin RVU Client MediaRenderer", text(child(device(), "friendlyName")));
    EXPECT_EQ("Corrin", text(child(device(), "manufacturer")));
    EXPECT_EQ("Q600", text(child(device(), "modelName")));
    EXPECT_EQ("700", text(child(device(), "modelNumber")));
    EXPECT_EQ("PAVO Q600-700", text(child(device(), "modelDescription")));
    EXPECT_EQ("ESN-0042", text(child(device(), "serialNumber")));
    EXPECT_EQ(mUdn, text(child(device(), "UDN")));
    EXPECT_EQ(nullptr, child(device(), "deviceList"));   // no management device asked for
    // The box's platform has bookmarks and splicing, and the client asks for bookmarks.
    EXPECT_EQ((std::vector<std::string>{kAVTransport, kStreamSplicing, kStreamBookmark, kRenderingControl,
                                        kConnectionManager}),
              mServiceOrder);

    // Each service description lists its actions in the order they answer.
    const std::map<std::string, std::vector<std::string>> actions = {
        {kAVTransport,
         {"SetAVTransportURI", "SetNextAVTransportURI", "GetMediaInfo", "GetTransportInfo", "GetPositionInfo",
          "GetDeviceCapabilities", "GetTransportSettings", "Stop", "Play", "Pause", "Record", "Seek", "Next",
          "Previous", "SetPlayMode", "SetRecordQualityMode", "GetCurrentTransportActions", "X_SetDefaultAudio",
          "X_SetVideoAutoBlindOnEOS"}},
        {kRenderingControl,
         {"ListPresets", "SelectPreset", "GetMute", "SetMute", "X_UpdateAudioSelection", "X_GetAudioSelection",
          "X_UpdateVideoSelection", "X_GetVideoSelection"}},
        {kConnectionManager,
         {"GetProtocolInfo", "PrepareForConnection", "ConnectionComplete", "GetCurrentConnectionIDs",
          "GetCurrentConnectionInfo"}},
        {kStreamSplicing, {"SetBreakAuxStreamPlaylist", "SetBreakAuxStreamTrigger"}},
        {kStreamBookmark, {"SetBookmark", "ClearBookmarks"}},
    };
    for (const auto& service : actions) {
        SCOPED_TRACE(service.first);
        TiXmlDocument scpd;
        // The address is taken from the device description, so a wrong SCPDURL shows up as an
        // empty list of actions.
        scpd.Parse(curl(url(mServices[service.first].scpdUrl)).body.c_str());
        std::vector<std::string> names;
        for (const TiXmlElement* a = child(child(child(&scpd, "scpd"), "actionList"), "action"); a;
             a = a->NextSiblingElement("action"))
            names.push_back(text(child(a, "name")));
        EXPECT_EQ(service.second, names);
    }
}

TEST_F(RendererOnANetwork, WithoutThePlatformsStreamServicesAndWithTheManagementDevice)
{
    // In direct mode the numbers are, in order, splicing and bookmarks on the platform, the
    // client's wish for bookmarks, and the management device.
    startProbe({"direct", "0", "0", "1", "1"});
    // The client asked for bookmarks, but the platform has none, and so the service is not listed.
    EXPECT_EQ((std::vector<std::string>{kAVTransport, kRenderingControl, kConnectionManager}), mServiceOrder);
    const TiXmlElement* embedded = child(child(device(), "deviceList"), "device");
    ASSERT_NE(nullptr, embedded);
    EXPECT_EQ(nullptr, embedded->NextSiblingElement("device"));   // the only one
    // Looks for the kind of device without its version number.
    EXPECT_NE(std::string::npos, text(child(embedded, "deviceType")).find(":device:ManageableDevice:"))
        << text(child(embedded, "deviceType"));
    // The embedded device must not get in the way of the renderer's own control address.
    EXPECT_EQ(200, avt("GetTransportInfo").status);
}

TEST_F(RendererOnANetwork, ConnectionManagerAndRenderingControlAnswers)
{
    startProbe();
    // Drops the calls made while the renderer came up.
    newCalls();

    SoapAnswer protocol = soap(kConnectionManager, "GetProtocolInfo", "");
    EXPECT_EQ(200, protocol.status) << protocol.body;
    EXPECT_EQ("http-get:*:video/mp4:*", protocol["Sink"]);
    EXPECT_EQ("", protocol["Source"]);
    // The sink list is fetched from the media transfer for the request and not kept by the
    // service.
    EXPECT_EQ(std::vector<std::string>{"getSinkProtocolInfo()"}, newCalls());
    // Prepared twice to show that the same connection 1 is handed out again and no number is used
    // up.
    for (int round = 0; round < 2; ++round) {
        SoapAnswer prepared = soap(kConnectionManager, "PrepareForConnection",
                                   "<RemoteProtocolInfo>http-get:*:video/mpeg:*</RemoteProtocolInfo>"
                                   "<PeerConnectionManager>uuid:x/CM</PeerConnectionManager>"
                                   "<PeerConnectionID>7</PeerConnectionID><Direction>Input</Direction>");
        EXPECT_EQ((std::vector<std::string>{"ConnectionID", "AVTransportID", "RcsID"}), prepared.order);
        EXPECT_EQ("1", prepared["ConnectionID"]);
        EXPECT_EQ("1", prepared["AVTransportID"]);
        EXPECT_EQ("1", prepared["RcsID"]);
    }
    // Still empty after two preparations: they are answered, but no connection is recorded. For
    // the same reason the unknown connection 5 below gets zeros and empty texts and no fault.
    EXPECT_EQ("", soap(kConnectionManager, "GetCurrentConnectionIDs", "")["ConnectionIDs"]);
    SoapAnswer info = soap(kConnectionManager, "GetCurrentConnectionInfo", "<ConnectionID>5</ConnectionID>");
    EXPECT_EQ("0", info["RcsID"]);
    EXPECT_EQ("0", info["AVTransportID"]);
    EXPECT_EQ("", info["ProtocolInfo"]);
    EXPECT_EQ("0", info["PeerConnectionID"]);
    EXPECT_EQ("", info["Status"]);
    EXPECT_EQ(200, soap(kConnectionManager, "ConnectionComplete", "<ConnectionID>1</ConnectionID>").status);

    // RenderingControl is addressed with instance 0 here, unlike the transport's instance 1.
    const std::string rc = "<InstanceID>0</InstanceID>";
    // Before any update: what the variables were made with.
    EXPECT_EQ("0", soap(kRenderingControl, "GetMute", rc + "<Channel>Master</Channel>")["CurrentMute"]);
    SoapAnswer audio = soap(kRenderingControl, "X_GetAudioSelection", rc);
    EXPECT_EQ("0", audio["AudioPID"]);
    EXPECT_EQ("", audio["AudioEncoding"]);
    EXPECT_EQ("0", soap(kRenderingControl, "X_GetVideoSelection", rc)["VideoEncoding"]);
    EXPECT_EQ("", soap(kRenderingControl, "ListPresets", rc)["CurrentPresetNameList"]);
    EXPECT_EQ(200, soap(kRenderingControl, "SelectPreset", rc + "<PresetName>Any</PresetName>").status);
    // Everything since the sink list was answered from the services' own variables, without
    // troubling the media transfer.
    EXPECT_TRUE(newCalls().empty());

    // A setter does two things: it calls the media transfer and updates the variable that the
    // getter answers. Both are checked, the variable at once and the calls together at the end.
    EXPECT_EQ(200, soap(kRenderingControl, "SetMute",
                        rc + "<Channel>Master</Channel><DesiredMute>1</DesiredMute>").status);
    EXPECT_EQ("1", soap(kRenderingControl, "GetMute", rc + "<Channel>Master</Channel>")["CurrentMute"]);
    EXPECT_EQ(200, soap(kRenderingControl, "X_UpdateAudioSelection",
                        rc + "<AudioPID>68</AudioPID><AudioEncoding>ac3</AudioEncoding>").status);
    audio = soap(kRenderingControl, "X_GetAudioSelection", rc);
    EXPECT_EQ("68", audio["AudioPID"]);
    EXPECT_EQ("ac3", audio["AudioEncoding"]);
    EXPECT_EQ(200, soap(kRenderingControl, "X_UpdateVideoSelection",
                        rc + "<VideoPID>17</VideoPID><VideoEncoding>2</VideoEncoding>").status);
    SoapAnswer video = soap(kRenderingControl, "X_GetVideoSelection", rc);
    EXPECT_EQ("17", video["VideoPID"]);
    EXPECT_EQ("2", video["VideoEncoding"]);
    EXPECT_EQ((std::vector<std::string>{"mute(true)", "updateAudioSelection(68, \"ac3\")",
                                        "updateVideoSelection(17, \"\")"}),
              newCalls());
}

// A chunk-size line that is no size breaks the body's framing: the call is
// refused at once and its connection closed, not left to the idle time-out
// of a body that stops arriving, and what came before the break is not run.
// Sound chunked calls go on being answered.
TEST_F(RendererOnANetwork, ABrokenChunkSizeLineIsRefusedAtOnce)
{
    startProbe();
    newCalls();
    const std::string rc = "<InstanceID>0</InstanceID><Channel>Master</Channel>";
    // Built by hand because the test needs control over each chunk, which curl would frame itself.
    const std::string setMute = envelope(kRenderingControl, "SetMute", rc + "<DesiredMute>1</DesiredMute>");
    const std::string getMute = envelope(kRenderingControl, "GetMute", rc);
    struct Case {
        const char* name;
        const char* action;
        std::string chunks;
        int status;
    };
    // The second case carries a complete, valid SetMute before the bad line. It must not run,
    // since the request as a whole is broken. The third cuts the envelope at byte 40, inside its
    // opening tag, and ends with the zero chunk, so it is answered only if the pieces are joined
    // properly.
    const Case cases[] = {
        {"no size", "SetMute", "zz\r\n", 400},
        {"a whole call, then no size", "SetMute", chunk(setMute) + "zz\r\n", 400},
        {"sound chunks", "GetMute", chunk(getMute.substr(0, 40)) + chunk(getMute.substr(40)) + "0\r\n\r\n", 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string request =
            chunkedSoapPost(BoxNetwork::kBoxAddress, mPort, mServices.at(kRenderingControl).controlUrl,
                            std::string(kRenderingControl) + "#" + c.action, c.chunks);
        HttpMessage answer;
        long ms = 0;
        // The exchange runs in the peer's namespace, as the box's address can be reached from
        // there.
        ASSERT_TRUE(mNetwork.inPeer(
            [&] { answer = timedExchange(BoxNetwork::kBoxAddress, std::stoi(mPort), request, ms); }));
        EXPECT_EQ(c.status, answer.status) << answer.firstLine << "\n" << answer.body;
        // The exchange reads until the box closes the connection: at once,
        // where one left open would end only with the call's idle time-out
        // of kSoapIdleTicks seconds.
        EXPECT_LT(ms, 3000);
        if (c.status == 200) {
            EXPECT_EQ("0", readSoap(answer)["CurrentMute"]);   // the refused SetMute did not run
        }
    }
    // SetMute would have left a mute call, and GetMute makes none, so the list has to be empty.
    EXPECT_TRUE(newCalls().empty());
}

TEST_F(RendererOnANetwork, SetAVTransportURIHandsOverTheStreamAndARefusalStoresNothing)
{
    startProbe();
    newCalls();

    SoapAnswer info = avt("GetTransportInfo");
    EXPECT_EQ("NO_MEDIA_PRESENT", info["CurrentTransportState"]);
    // 701 is the answer to a transition that the present state does not allow.
    EXPECT_EQ(701, avt("Play", "<Speed>1</Speed>").errorCode);   // nothing handed over yet

    // Refused before anything is stored: the transport stays as it was.
    struct Refusal { std::string uri; std::string metadata; int code; };
    // Empty metadata gives 400. A scheme other than http, an empty URI, an audio type the renderer
    // does not take and a res element without protocolInfo give 500.
    const Refusal refusals[] = {
        {"http://192.0.2.20/a.ts", "", 400},
        {"ftp://192.0.2.20/a.ts", kDidl, 500},
        {"file:///data/secret", kDidl, 500},
        {"", kDidl, 500},
        {"http://192.0.2.20/a.wav", "http-get:*:audio/wav:*", 500},
        {"http://192.0.2.20/a.ts", "<DIDL-Lite><item><res>http://192.0.2.20/a.ts</res></item></DIDL-Lite>", 500},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.uri + " " + r.metadata);
        SoapAnswer refused = setUri(r.uri, r.metadata);
        // A SOAP fault travels with HTTP status 500 whatever its cause; the cause is the UPnP code
        // inside it.
        EXPECT_EQ(500, refused.status);
        EXPECT_EQ(r.code, refused.errorCode);
    }
    // The refusals are checked together: one that stored its URI before failing would show here,
    // and one that reached the media transfer in the empty list of calls.
    SoapAnswer media = avt("GetMediaInfo");
    EXPECT_EQ("", media["CurrentURI"]);
    EXPECT_EQ("", media["CurrentURIMetaData"]);
    EXPECT_EQ("NO_MEDIA_PRESENT", avt("GetTransportInfo")["CurrentTransportState"]);
    EXPECT_TRUE(newCalls().empty());

    // DIDL-Lite: the protocolInfo of its res element; not a DLNA request.
    SoapAnswer accepted = setUri("http://192.0.2.20:8080/show.ts", kDidl);
    EXPECT_EQ(200, accepted.status) << accepted.body;
    // The order is URI, additional information, MIME type and the DLNA flag. The flag is false
    // because the res element was inside a DIDL-Lite document.
    EXPECT_EQ((std::vector<std::string>{"setAVTransportURI(\"http://192.0.2.20:8080/show.ts\", "
                                        "\"DLNA.ORG_PN=MPEG_TS_HD_NA;DLNA.ORG_OP=01\", \"video/mpeg\", false)"}),
              newCalls());
    media = avt("GetMediaInfo");
    EXPECT_EQ("http://192.0.2.20:8080/show.ts", media["CurrentURI"]);
    // The metadata comes back whole, though the media transfer was given just two fields of it.
    EXPECT_EQ(kDidl, media["CurrentURIMetaData"]);
    info = avt("GetTransportInfo");
    EXPECT_EQ("STOPPED", info["CurrentTransportState"]);

    // A bare protocolInfo is taken as it is.
    EXPECT_EQ(200, setUri("http://192.0.2.20/b.ts", "http-get:*:video/mpeg:DLNA.ORG_PN=AVC_TS_NA_ISO").status);
    EXPECT_EQ((std::vector<std::string>{"setAVTransportURI(\"http://192.0.2.20/b.ts\", \"DLNA.ORG_PN=AVC_TS_NA_ISO\", "
                                        "\"video/mpeg\", false)"}),
              newCalls());

    // Playing: the transport is locked and nothing changes.
    command("report 4");
    EXPECT_EQ("PLAYING", avt("GetTransportInfo")["CurrentTransportState"]);
    SoapAnswer locked = setUri("http://192.0.2.20/c.ts", kDidl);
    EXPECT_EQ(705, locked.errorCode);
    // The stream accepted before stays in place, and nothing was passed on.
    EXPECT_EQ("http://192.0.2.20/b.ts", avt("GetMediaInfo")["CurrentURI"]);
    EXPECT_TRUE(newCalls().empty());
}

TEST_F(RendererOnANetwork, DlnaRequestsWaitForTheStreamRouteUnlessMp4)
{
    startProbe();
    newCalls();
    const auto start = std::chrono::steady_clock::now();
    // A res element on its own marks a DLNA request, hence the true at the end. No reaction has
    // been set for the double, so this answer shows that MP4 does not wait for a route report.
    EXPECT_EQ(200, setUri("http://192.0.2.20/a.mp4",
                          "<res protocolInfo=\"http-get:*:video/mp4:DLNA.ORG_PN=AVC_MP4_HP_HD\">x</res>")
                       .status);
    EXPECT_EQ((std::vector<std::string>{"setAVTransportURI(\"http://192.0.2.20/a.mp4\", \"DLNA.ORG_PN=AVC_MP4_HP_HD\", "
                                        "\"video/mp4\", true)"}),
              newCalls());

    // A stopped report does not complete the route wait; the route report does.
    command("react setAVTransportURI 1 6");
    SoapAnswer routed = setUri("http://192.0.2.20/a.ts", "<res protocolInfo=\"http-get:*:video/mpeg:*\">x</res>");
    EXPECT_EQ(200, routed.status) << routed.body;
    // Counted from before the first request, so both together must stay below 6 seconds; a route
    // wait that ran into its time-out would show here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
    // "http-get:*:video/mpeg:*" has "*" as its fourth field, and it is passed on as it stands.
    EXPECT_EQ((std::vector<std::string>{"setAVTransportURI(\"http://192.0.2.20/a.ts\", \"*\", \"video/mpeg\", true)"}),
              newCalls());
}

TEST_F(RendererOnANetwork, PlaySeekPauseAndStop)
{
    startProbe();
    // Play needs a stream; without one each speed below would be refused with 701.
    ASSERT_EQ(200, setUri("http://192.0.2.20:8080/show.ts", kDidl).status);
    newCalls();

    struct PlayCase { const char* speed; int code; const char* call; };
    // Speeds reach the media transfer in thousandths: "1/2" is 1000 / 2 = 500 and "1/3" is 333,
    // rounded towards zero. Texts that cannot be read give 402. "0" can be read but is not a speed
    // to play at, and gives 717.
    const PlayCase plays[] = {
        {"1/2", 0, "play(500)"},      {"2", 0, "play(2000)"},   {"-2", 0, "play(-2000)"},
        {"-1/2", 0, "play(-500)"},    {"1/3", 0, "play(333)"},  {"1/x", 402, nullptr},
        {"fast", 402, nullptr},       {"1/0", 402, nullptr},    {"0", 717, nullptr},
    };
    for (const PlayCase& p : plays) {
        SCOPED_TRACE(p.speed);
        SoapAnswer answer = avt("Play", std::string("<Speed>") + p.speed + "</Speed>");
        // An answer without a fault has the error code -1, so success is written as 0 in the table
        // and turned into -1 here.
        EXPECT_EQ(p.code == 0 ? -1 : p.code, answer.errorCode) << answer.body;
        EXPECT_EQ(p.call ? std::vector<std::string>{p.call} : std::vector<std::string>{}, newCalls());
    }
    // The neighbours of instance 1 on both sides are refused, and neither makes a call, as the
    // next check lists the one pause alone.
    EXPECT_EQ(718, soap(kAVTransport, "Play", "<InstanceID>0</InstanceID><Speed>1</Speed>").errorCode);
    EXPECT_EQ(718, soap(kAVTransport, "Pause", "<InstanceID>2</InstanceID>").errorCode);
    EXPECT_EQ(200, avt("Pause").status);
    EXPECT_EQ(std::vector<std::string>{"pause()"}, newCalls());

    struct SeekCase { const char* unit; const char* target; int code; const char* call; };
    // Time targets arrive in milliseconds: "0:01:30" is 90 seconds or 90000, and "1:00:00.250" is
    // 3600000 + 250. The frame units ignore the target, even an empty one, and pass false and 0.
    // "12" and "1:30" lack the three numbers a time needs.
    const SeekCase seeks[] = {
        {"REL_TIME", "0:01:30", 0, "seek(true, 90000)"},
        {"ABS_TIME", "1:00:00.250", 0, "seek(true, 3600250)"},
        {"REL_TIME", "0:00:05.5", 0, "seek(true, 5500)"},
        {"FRAME", "anything", 0, "seek(false, 0)"},
        {"VXC_FRAME_SEEK", "", 0, "seek(false, 0)"},
        {"REL_TIME", "12", 402, nullptr},
        {"REL_TIME", "1:30", 402, nullptr},
    };
    for (const SeekCase& s : seeks) {
        SCOPED_TRACE(s.target);
        SoapAnswer answer = avt("Seek", std::string("<Unit>") + s.unit + "</Unit><Target>" + s.target + "</Target>");
        EXPECT_EQ(s.code == 0 ? -1 : s.code, answer.errorCode) << answer.body;
        EXPECT_EQ(s.call ? std::vector<std::string>{s.call} : std::vector<std::string>{}, newCalls());
    }
    // A seek from pause resumes at normal speed.
    command("report 2");
    EXPECT_EQ("PAUSED_PLAYBACK", avt("GetTransportInfo")["CurrentTransportState"]);
    EXPECT_EQ(200, avt("Seek", "<Unit>REL_TIME</Unit><Target>0:00:10</Target>").status);
    // The last accepted Play asked for 1/3, so the 1 is not simply left over from it.
    EXPECT_EQ("1", avt("GetTransportInfo")["CurrentSpeed"]);
    newCalls();

    // Sets the position and duration that the double answers from here on.
    command("abstime 00:01:30.000 0:45:00.000");
    SoapAnswer position = avt("GetPositionInfo");
    EXPECT_EQ("00:01:30.000", position["AbsTime"]);
    EXPECT_EQ("0:45:00.000", position["TrackDuration"]);
    EXPECT_EQ("0", position["Track"]);
    EXPECT_EQ("0", position["RelCount"]);
    // The position is asked of the media transfer at the time of the request, as it moves on
    // without any report.
    EXPECT_EQ(std::vector<std::string>{"getAbsTime()"}, newCalls());

    EXPECT_EQ(200, avt("X_SetDefaultAudio", "<DefaultAudio>spa</DefaultAudio>").status);
    // An empty language is refused and not passed on: the list of calls below holds "spa" alone.
    EXPECT_EQ(500, avt("X_SetDefaultAudio", "<DefaultAudio></DefaultAudio>").status);
    EXPECT_EQ(200, avt("X_SetVideoAutoBlindOnEOS", "<AutoBlind>1</AutoBlind>").status);
    EXPECT_EQ((std::vector<std::string>{"setDefaultAudio(\"spa\")", "setVideoAutoBlind(true)"}), newCalls());

    // Stop answers once the stopped report came, and fails without one.
    command("react stop 1");
    EXPECT_EQ(200, avt("Stop").status);
    EXPECT_EQ(std::vector<std::string>{"stop()"}, newCalls());
    EXPECT_EQ("STOPPED", avt("GetTransportInfo")["CurrentTransportState"]);
    // With no state given, the double takes the stop and reports nothing.
    command("react stop");
    const auto start = std::chrono::steady_clock::now();
    SoapAnswer unanswered = avt("Stop");
    EXPECT_EQ(500, unanswered.errorCode);
    EXPECT_EQ("Could not perform Stop", unanswered.errorDescription);
    // The action waits about three seconds for the report before it gives up; the 100 ms below
    // that allow for timer tolerance.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2900));
    EXPECT_EQ(718, soap(kAVTransport, "Stop", "<InstanceID>0</InstanceID>").errorCode);
    // One call for two requests: the stop for instance 0 was refused before it reached the media
    // transfer.
    EXPECT_EQ(std::vector<std::string>{"stop()"}, newCalls());

    // 401 is the code for an action the service does not have.
    EXPECT_EQ(401, avt("Eject").errorCode);
    // These are answered as done, but make no call and leave the stream alone.
    for (const char* action : {"Next", "Previous", "Record"})
        EXPECT_EQ(200, avt(action).status) << action;
    EXPECT_TRUE(newCalls().empty());
}

TEST_F(RendererOnANetwork, ResetStopsAndForgetsTheStream)
{
    startProbe();
    ASSERT_EQ(200, setUri("http://192.0.2.20:8080/show.ts", kDidl).status);
    // Lets the reset find its stop confirmed; without the report it would have to wait in vain.
    command("react stop 1");
    newCalls();
    command("reset");
    // The order matters: the stream is stopped first and then replaced by an empty one, which
    // tells the media transfer to forget it.
    EXPECT_EQ((std::vector<std::string>{"stop()", "setAVTransportURI(\"\", \"\", \"\", false)"}), newCalls());
    EXPECT_EQ("", avt("GetMediaInfo")["CurrentURI"]);
    EXPECT_EQ("NO_MEDIA_PRESENT", avt("GetTransportInfo")["CurrentTransportState"]);

    // Withdrawn and published again: one listener on the double at any time.
    command("remove");
    command("add");
    ASSERT_TRUE(readDescription());
    EXPECT_EQ("NO_MEDIA_PRESENT", avt("GetTransportInfo")["CurrentTransportState"]);
    command("quit");
    // Waits for the count to be printed; the next line then checks with no wait that it is 0, so
    // the withdrawn and republished renderer left no listener behind on the double.
    ASSERT_TRUE(mProbe->waitForLine("listeners ", 20000));
    EXPECT_TRUE(mProbe->waitForLine("listeners 0", 0));
    mProbe->waitForLine("done", 20000);
    mProbe->stop();
    // Keeps TearDown from sending a second quit to a program that has ended.
    mProbe.reset();
}

// The box's own changes of state reach no server and are no fault: a stop
// the box makes at its start before any server has subscribed, and the reset
// after a session whose server has gone with its subscription.
TEST_F(RendererOnANetwork, TheBoxsOwnChangesOfStateWithoutASubscriberAreNoError)
{
    startProbe();
    // A state change with no stream and no subscriber, as at the box's start.
    command("report 1");
    ASSERT_TRUE(transportStateBecomes("STOPPED"));

    ASSERT_EQ(200, setUri("http://192.0.2.20:8080/show.ts", kDidl).status);
    // Both steps of the reset now bring a report: 1 for the stop and 0 for the emptied URI.
    command("react stop 1");
    command("react setAVTransportURI 0");
    command("reset");
    // Awaited before counting, because what the stack's thread logs about the change is written by
    // the time it answers with the new state.
    ASSERT_TRUE(transportStateBecomes("NO_MEDIA_PRESENT"));
    EXPECT_EQ(0u, probeLogLines(kUnsubscribedError)) << runCapture("cat " + mRoot + "/probe.log");
}

// The box's reset after a session leaves no stream behind, whatever state
// the session left the transport in and whether a server still listens or
// is gone: NO_MEDIA_PRESENT, no URI, and as the box's own act no error. The
// stop's report comes from the media transfer's thread, as on the box, so it
// reaches the stack's thread only after the reset has cleared the stream.
// The same clearing asked for by a server in those states is still refused.
TEST_F(RendererOnANetwork, TheBoxsResetEndsWithNoMediaFromEveryState)
{
    if (runQuiet("/usr/bin/python3 -c 'import gi; gi.require_version(\"GUPnP\", \"1.6\")'") != 0)
        PAVO_MISSING_PREREQUISITE("GUPnP introspection bindings are not installed");
    startProbe();
    // Stays in force for all cases, as the double keeps a reaction until another is set.
    command("react stop 1");

    struct Case { int report; const char* state; };
    // The number is what the double reports, the text what the transport then shows.
    const Case cases[] = {
        {4, "PLAYING"},
        {2, "PAUSED_PLAYBACK"},
        {8, "NO_DATA_TIMEOUT"},
        {1, "STOPPED"},
    };
    Program subscriber;
    // The round without a subscriber has to come first, since the subscriber stays on for the rest
    // of the test.
    for (const bool subscribed : {false, true}) {
        if (subscribed) {
            // It is told to end on the text "never sent", which keeps it running through all four
            // cases.
            ASSERT_TRUE(subscriber.start({"ip", "netns", "exec", mNetwork.peer(), "/usr/bin/python3",
                                          EVENT_SUBSCRIBER_SCRIPT, "peer0", mUdn, "300", kAVTransport, "LastChange",
                                          "never sent"},
                                         mRoot, mRoot + "/subscriber.log"));
            // The first event is the one sent on subscribing; once it is here, later changes will
            // be heard.
            ASSERT_TRUE(subscriber.waitForLine("event ", 40000)) << runCapture("cat " + mRoot + "/subscriber.log");
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string("from ") + c.state + (subscribed ? " with a subscriber" : " without one"));
            // Accepted in each round only because the reset of the round before left no media, so
            // a reset that stuck would fail here too.
            ASSERT_EQ(200, setUri("http://192.0.2.20:8080/show.ts", kDidl).status);
            command("report " + std::to_string(c.report));
            ASSERT_EQ(c.state, avt("GetTransportInfo")["CurrentTransportState"]);
            // STOPPED is left out because a server may change the URI in that state and would not
            // be refused.
            if (c.report != 1) {
                // A server asking for the same clearing is out of sequence.
                const size_t before = probeLogLength();
                EXPECT_EQ(705, setUri("", "").errorCode);
                const std::vector<std::string> errors = probeErrorsFrom(before);
                // Exactly one error, so that the refusal is neither silent nor logged twice.
                ASSERT_EQ(1u, errors.size()) << ::testing::PrintToString(errors);
                EXPECT_NE(std::string::npos,
                          errors[0].find(std::string("Got a SetAVTransportURI out of sequence - current transport "
                                                     "state is [") + c.state + "]"))
                    << errors[0];
                EXPECT_EQ("http://192.0.2.20:8080/show.ts", avt("GetMediaInfo")["CurrentURI"]);
            }
            // Taken after the refused request, so its error is not held against the reset.
            const size_t logged = probeLogLength();
            // Events of earlier rounds also tell of no media, so the search has to begin behind
            // them.
            const size_t heard = subscriber.lines().size();

            command("reset");
            EXPECT_EQ("NO_MEDIA_PRESENT", avt("GetTransportInfo")["CurrentTransportState"]);
            SoapAnswer media = avt("GetMediaInfo");
            EXPECT_EQ("", media["CurrentURI"]);
            EXPECT_EQ("", media["CurrentURIMetaData"]);
            // Read after the two answers above, by which time the change has been handled and
            // logged.
            EXPECT_EQ(std::vector<std::string>{}, probeErrorsFrom(logged));
            if (subscribed) {
                // One event says it all: no media and no URI.
                auto told = [&] {
                    const std::vector<std::string> lines = subscriber.lines();
                    // Both values must stand in the same line, that is in one event; an event with
                    // the state alone and another with the URI would not do.
                    for (size_t i = heard; i < lines.size(); ++i)
                        if (lines[i].find("TransportState val=\"NO_MEDIA_PRESENT\"") != std::string::npos &&
                            lines[i].find("AVTransportURI val=\"\"") != std::string::npos)
                            return true;
                    return false;
                };
                EXPECT_TRUE(pavo_test::eventually(told, 10000)) << runCapture("cat " + mRoot + "/subscriber.log");
            }
        }
    }
    subscriber.stop();
}

// A server that drives the renderer without subscribing is told in the log,
// once for each change it cannot hear.
TEST_F(RendererOnANetwork, AServerDrivingWithoutASubscriptionIsAnError)
{
    startProbe();
    ASSERT_EQ(200, setUri("http://192.0.2.20:8080/show.ts", kDidl).status);
    command("report 4");
    // Waits for the state first, since the report is handled on another thread and its log line is
    // complete by then.
    ASSERT_TRUE(transportStateBecomes("PLAYING"));
    EXPECT_EQ(1u, probeLogLines(kUnsubscribedError)) << runCapture("cat " + mRoot + "/probe.log");
}

TEST_F(RendererOnANetwork, ASecondRendererIsRefusedWhileOneIsPublished)
{
    startProbe();
    ASSERT_EQ(200, setUri("http://192.0.2.20:8080/show.ts", kDidl).status);

    // The command itself succeeds; the refusal is a line of its own that the probe prints before
    // its "ok", which is why no wait is needed for it.
    command("add");
    EXPECT_TRUE(mProbe->waitForLine("refused add", 0));
    // The published one stays, stream and all.
    ASSERT_TRUE(readDescription());
    // A refused attempt that had replaced or rebuilt the renderer would have lost the stream.
    EXPECT_EQ("http://192.0.2.20:8080/show.ts", avt("GetMediaInfo")["CurrentURI"]);

    // Once it is withdrawn, the next one is taken.
    command("remove");
    command("add");
    ASSERT_TRUE(readDescription());
    EXPECT_EQ("NO_MEDIA_PRESENT", avt("GetTransportInfo")["CurrentTransportState"]);
    // Counted over the whole run: the attempt after the withdrawal must not have added a second
    // refusal.
    size_t refusals = 0;
    for (const std::string& line : mProbe->lines())
        refusals += line == "refused add";
    EXPECT_EQ(1u, refusals);
}

TEST_F(RendererOnANetwork, SubscriberHearsPlayingInLastChange)
{
    if (runQuiet("/usr/bin/python3 -c 'import gi; gi.require_version(\"GUPnP\", \"1.6\")'") != 0)
        PAVO_MISSING_PREREQUISITE("GUPnP introspection bindings are not installed");
    startProbe();
    // Puts the transport into STOPPED, so the first event has a known state to carry.
    ASSERT_EQ(200, setUri("http://192.0.2.20:8080/show.ts", kDidl).status);

    Program subscriber;
    ASSERT_TRUE(subscriber.start({"ip", "netns", "exec", mNetwork.peer(), "/usr/bin/python3",
                                  EVENT_SUBSCRIBER_SCRIPT, "peer0", mUdn, "60"},
                                 mRoot, mRoot + "/subscriber.log"));
    std::string initial;
    ASSERT_TRUE(subscriber.waitForLine("event ", 40000, &initial)) << runCapture("cat " + mRoot + "/subscriber.log");
    // A new subscriber gets the present state at once and does not have to wait for a change.
    EXPECT_NE(std::string::npos, initial.find("TransportState val=\"STOPPED\"")) << initial;

    command("report 4");
    // The subscriber ends once it has heard PLAYING.
    subscriber.waitForLine("never printed", 30000);
    // This line never comes, so the wait above ends with the program's output or after 30 seconds,
    // and all it printed is there to be read.
    const std::vector<std::string> lines = subscriber.lines();
    ASSERT_GE(lines.size(), 2u) << runCapture("cat " + mRoot + "/subscriber.log");
    EXPECT_NE(std::string::npos, lines.back().find("TransportState val=\"PLAYING\"")) << lines.back();
    // The event names the transport's instance, the same 1 that the actions take.
    EXPECT_NE(std::string::npos, lines.back().find("<InstanceID val=\"1\">")) << lines.back();
    // A zero exit status means that the script ended by itself after hearing PLAYING.
    EXPECT_EQ(0, subscriber.stop());
}

TEST_F(RendererOnANetwork, AnswersHaveTheShapesOfAnIndependentRenderersAnswers)
{
    if (runQuiet("command -v gmediarender") != 0)
        PAVO_MISSING_PREREQUISITE("gmediarender is not installed");
    startProbe();
    // Gives the double a position to answer, so GetPositionInfo has something to show.
    command("abstime 00:00:12.000 -");

    // The independent renderer on the other host, described over HTTP.
    Program reference;
    ASSERT_TRUE(reference.start({"ip", "netns", "exec", mNetwork.peer(), "gmediarender", "-I", "peer0", "-p", "49494",
                                 "-u", "5e1ec7ed-0000-4000-8000-000000000001", "-f", "Reference",
                                 "--logfile", mRoot + "/reference.log"},
                                mRoot, mRoot + "/reference.err"));
    // It binds its port before it registers its device, and answers 404 in
    // between: ask again until the description lists the services.
    std::map<std::string, std::string> controls;
    // Up to 60 attempts half a second apart, ending as soon as the transport service is listed.
    // Within each, curl itself repeats while the port still refuses connections.
    for (int attempt = 0; attempt < 60 && controls.count(kAVTransport) == 0; ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        HttpMessage description = curl("--retry 20 --retry-connrefused --retry-delay 1 "
                                       "http://192.0.2.20:49494/description.xml");
        TiXmlDocument document;
        document.Parse(description.body.c_str());
        for (const TiXmlElement* s = child(child(child(child(&document, "root"), "device"), "serviceList"), "service");
             s; s = s->NextSiblingElement("service"))
            controls[text(child(s, "serviceType"))] = text(child(s, "controlURL"));
    }
    // Both services are checked here, so a reference that did not come up is reported with its
    // logs and not as a difference in shape.
    ASSERT_EQ(1u, controls.count(kAVTransport)) << runCapture("cat " + mRoot + "/reference.log " + mRoot +
                                                              "/reference.err");
    ASSERT_EQ(1u, controls.count(kConnectionManager));
    // A description may give a control address as a full URL, as a path from the root or as a path
    // without a leading slash; all three are turned into a full URL.
    auto referenceUrl = [&](const char* type) {
        const std::string& path = controls[type];
        return path.compare(0, 7, "http://") == 0 ? path : "http://192.0.2.20:49494" + (path[0] == '/' ? path : "/" + path);
    };

    struct Exchange { const char* type; const char* action; const char* arguments; };
    // Three actions that only read, so neither renderer's state is altered, and one that does not
    // exist.
    const Exchange exchanges[] = {
        {kConnectionManager, "GetProtocolInfo", ""},
        {kAVTransport, "GetTransportInfo", "<InstanceID>0</InstanceID>"},
        {kAVTransport, "GetPositionInfo", "<InstanceID>0</InstanceID>"},
        {kAVTransport, "Eject", "<InstanceID>0</InstanceID>"},   // no such action: a fault
    };
    for (const Exchange& e : exchanges) {
        SCOPED_TRACE(e.action);
        SoapAnswer ours = soap(e.type, e.action, e.arguments);
        SoapAnswer theirs = soapAt(referenceUrl(e.type), e.type, e.action, e.arguments);
        EXPECT_EQ(theirs.status, ours.status) << theirs.body << "\n" << ours.body;
        // At least four elements, which is an envelope, a body, an answer and one thing in it. Two
        // bodies that could not be parsed would otherwise compare as equal.
        EXPECT_LT(3u, shape(ours.body).size()) << ours.body;
        EXPECT_EQ(shape(theirs.body), shape(ours.body)) << theirs.body << "\n" << ours.body;
        // Values differ (each names its own fault code); whether it is a fault does not.
        EXPECT_EQ(theirs.errorCode == -1, ours.errorCode == -1);
    }
    reference.stop();
}

TEST_F(RendererOnANetwork, ManagementDeviceServesTheConfigurationTreeAndItsUpdates)
{
    // Written before the probe starts, so that its platform has captions and no Wi-Fi and the
    // lists below are fixed.
    std::ofstream(mRoot + "/platform.json") << "{\"getLocale\": 0, \"hasWifi\": false}";
    startProbe({"module-managed", MODULE_DIR});

    const TiXmlElement* embedded = child(child(device(), "deviceList"), "device");
    ASSERT_NE(nullptr, embedded) << "no management device in the description";
    EXPECT_EQ("urn:schemas-upnp-org:device:ManageableDevice:1", text(child(embedded, "deviceType")));
    EXPECT_EQ("Corrin RVU Client ManageableDevice", text(child(embedded, "friendlyName")));
    // Also adds the two services to mServices, without which the calls below would find no
    // address.
    EXPECT_EQ((std::vector<std::string>{kConfiguration, "urn:schemas-upnp-org:service:BasicManagement:1"}),
              readManagementServices());

    // The XML of an answer, read back as the elements it lists.
    auto listed = [](const std::string& xml, const char* name) {
        TiXmlDocument document;
        document.Parse(xml.c_str());
        std::vector<std::string> texts;
        std::function<void(const TiXmlNode*)> walk = [&](const TiXmlNode* node) {
            for (const TiXmlElement* e = node->FirstChildElement(); e; e = e->NextSiblingElement()) {
                if (e->ValueStr() == name)
                    texts.push_back(text(e));
                walk(e);
            }
        };
        walk(&document);
        return texts;
    };

    const SoapAnswer children = soap(kConfiguration, "GetSupportedParameters",
                                     "<StartingNode>/vxc/</StartingNode><SearchDepth>1</SearchDepth>");
    EXPECT_EQ((std::vector<std::string>{"/vxc/Audio/", "/vxc/Preferences/", "/vxc/HDTV/", "/vxc/RCS/", "/vxc/Reset/",
                                        "/vxc/PowerSaving/", "/vxc/ClientInfo/", "/vxc/Connection/", "/vxc/CC/"}),
              listed(children["Result"], "StructurePath"))
        << children.body;

    // Asks for one path and answers two lists from the same response: the paths it covers and
    // their values, which match position by position.
    auto values = [&](const std::string& path) {
        const SoapAnswer answer =
            soap(kConfiguration, "GetValues",
                 "<Parameters>" + xmlEscaped("<ContentPath>" + path + "</ContentPath>") + "</Parameters>");
        return std::make_pair(listed(answer["ParameterValueList"], "ParameterPath"),
                              listed(answer["ParameterValueList"], "Value"));
    };
    // The same ten caption rows as when the service is called directly.
    EXPECT_EQ(10u, values("/vxc/CC/").first.size());
    EXPECT_EQ(std::vector<std::string>{"ESN-0042"}, values("/vxc/RCS/ESN").second);

    // Checked only now, so that the part above runs even where the event subscriber cannot.
    if (runQuiet("/usr/bin/python3 -c 'import gi; gi.require_version(\"GUPnP\", \"1.6\")'") != 0)
        PAVO_MISSING_PREREQUISITE("GUPnP introspection bindings are not installed");
    const std::string managementUdn = text(child(embedded, "UDN"));
    const std::string before = soap(kConfiguration, "GetSupportedParametersUpdate", "")["StateVariableValue"];
    // The text begins with the update count, and atoi stops at the comma. From "12,..." the next
    // one expected is "13,"; the comma keeps "13" from matching "130".
    const std::string next = std::to_string(atoi(before.c_str()) + 1) + ",";
    Program subscriber;
    // Subscribes at the embedded device's UDN and not at the renderer's, as the configuration
    // service belongs to the former.
    ASSERT_TRUE(subscriber.start({"ip", "netns", "exec", mNetwork.peer(), "/usr/bin/python3", EVENT_SUBSCRIBER_SCRIPT,
                                  "peer0", managementUdn, "60", kConfiguration, "SupportedParametersUpdate", next},
                                 mRoot, mRoot + "/subscriber.log"));
    ASSERT_TRUE(subscriber.waitForLine("event ", 40000)) << runCapture("cat " + mRoot + "/subscriber.log");

    // Posts a status change on the box, which has to travel through the service into an event.
    command("post Display.CC.Captioning=Display.CC.Captioning.On");
    EXPECT_TRUE(subscriber.waitForLine("event " + next, 30000)) << before;
    // The event announces that something changed; the new value itself is read with GetValues.
    EXPECT_EQ(std::vector<std::string>{"On"}, values("/vxc/CC/CAPTIONING").second);
    // The script ends by itself once it has heard the expected count.
    EXPECT_EQ(0, subscriber.waitForExit(30000));
}

// XML inside arguments nested deeper than the XML reader may go (escaped,
// within the markup a request may hold) is refused with the action's fault;
// nested far deeper, as the reader's stack would not hold, the request is
// refused whole. The renderer goes on answering.
TEST_F(RendererOnANetwork, DeeplyNestedXmlInArgumentsIsRefusedAndTheRendererAnswersOn)
{
    startProbe({"module-managed", MODULE_DIR});
    // Makes the addresses of the configuration service known before the cases use them.
    ASSERT_EQ(2u, readManagementServices().size());
    newCalls();

    // 900 levels are too many for the XML reader but fit into a request. The 60000 below are too
    // many even for that.
    std::string deep;
    for (int i = 0; i < 900; ++i)
        deep += "<a>";
    std::string deeper;
    for (int i = 0; i < 60000; ++i)
        deeper += "<a>";
    struct Case {
        const char* type;
        const char* action;
        std::string arguments;
        int code;   // -1: no fault, the request is refused whole
    };
    // The same nesting gets each service's own code for a bad argument: 402 from the transport,
    // 702 from the configuration. The last case never becomes an action call, so it has no UPnP
    // code.
    const Case cases[] = {
        {kAVTransport, "SetAVTransportURI",
         "<InstanceID>1</InstanceID><CurrentURI>http://192.0.2.20/a.ts</CurrentURI><CurrentURIMetaData>" +
             xmlEscaped("<DIDL-Lite>" + deep) + "</CurrentURIMetaData>",
         402},
        {kConfiguration, "GetValues", "<Parameters>" + xmlEscaped(deep) + "</Parameters>", 702},
        {kConfiguration, "GetAttributes", "<Parameters>" + xmlEscaped(deep) + "</Parameters>", 702},
        {kConfiguration, "GetValues", "<Parameters>" + xmlEscaped(deeper) + "</Parameters>", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        const SoapAnswer refused = soap(c.type, c.action, c.arguments);
        // A fault of an action comes with HTTP 500, a request refused before any action with 400.
        EXPECT_EQ(c.code > 0 ? 500 : 400, refused.status);
        EXPECT_EQ(c.code, refused.errorCode);
        // Still answering, and nothing of the refused request was kept.
        const SoapAnswer media = avt("GetMediaInfo");
        EXPECT_EQ(200, media.status);
        EXPECT_EQ("", media["CurrentURIMetaData"]);
    }
    EXPECT_EQ("NO_MEDIA_PRESENT", avt("GetTransportInfo")["CurrentTransportState"]);
    // Nothing of the refused metadata reached the media transfer.
    EXPECT_TRUE(newCalls().empty());
}

TEST_F(RendererOnANetwork, PlatformAndClientDecideWhichStreamServicesArePublished)
{
    struct Case {
        const char* splicing;
        const char* bookmarks;
        const char* withBookmarks;
        std::vector<std::string> order;
    };
    const Case cases[] = {
        // Bookmarks need both the platform and the client's wish.
        {"1", "1", "0", {kAVTransport, kStreamSplicing, kRenderingControl, kConnectionManager}},
        {"0", "1", "1", {kAVTransport, kStreamBookmark, kRenderingControl, kConnectionManager}},
        {"1", "1", "1", {kAVTransport, kStreamSplicing, kStreamBookmark, kRenderingControl, kConnectionManager}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.splicing) + c.bookmarks + c.withBookmarks);
        // A new broker and probe for each case, because the platform's abilities are given when
        // the probe starts.
        startProbe({"direct", c.splicing, c.bookmarks, c.withBookmarks, "0"});
        EXPECT_EQ(c.order, mServiceOrder);
        // The services left out are built and bound all the same, and go
        // with the renderer.
        command("quit");
        ASSERT_TRUE(mProbe->waitForLine("done", 20000));
        mProbe->waitForLine("never printed", 20000);   // its output ends when it has exited
        // A zero status shows that the services built but not published were also taken down
        // without a crash.
        EXPECT_EQ(0, mProbe->stop());
        mProbe.reset();
        mBroker->stop();
        mBroker.reset();
        // The next probe prints from its first line again; with the old mark its first calls would
        // be skipped.
        mSeenLines = 0;
    }
}

TEST_F(RendererOnANetwork, BookmarksAndAdBreaksReachTheMediaTransferAndTheirActivityIsHeard)
{
    // Asked at the start but acted on further below, so the calls are tested even where events
    // cannot be heard.
    const bool gupnp = runQuiet("/usr/bin/python3 -c 'import gi; gi.require_version(\"GUPnP\", \"1.6\")'") == 0;
    startProbe();
    newCalls();

    // The bookmark is JSON in a text argument; its quotes are escaped for the envelope and arrive
    // as plain JSON.
    SoapAnswer answer = soap(kStreamBookmark, "SetBookmark",
                             "<Bookmark>" +
                                 xmlEscaped(R"({"ID": 7, "Trigger": {"Type": "PlayTime", "Time": "00:10:00.000"},)"
                                            R"( "Action": "Pause", "Notify": true, "Expiration": "NOEXPIRATION"})") +
                                 "</Bookmark>");
    EXPECT_EQ(200, answer.status) << answer.body;
    EXPECT_EQ(std::vector<std::string>{"setBookmark(7)"}, newCalls());
    // The ID is a string here and not a number, which is a wrong value and gives 402 with the
    // key's name.
    answer = soap(kStreamBookmark, "SetBookmark",
                  "<Bookmark>" + xmlEscaped(R"({"ID": "7", "Trigger": {"Type": "PTS"}})") + "</Bookmark>");
    EXPECT_EQ(402, answer.errorCode);
    EXPECT_EQ("Invalid Bookmark key ID", answer.errorDescription);
    // A bookmark that lacks keys altogether is another kind of fault, 501.
    EXPECT_EQ(501, soap(kStreamBookmark, "SetBookmark", "<Bookmark>{\"ID\": 7}</Bookmark>").errorCode);
    EXPECT_TRUE(newCalls().empty());

    // A complete entry of an ad playlist. The playlist with this entry alone is accepted, so the
    // later refusal can be put down to the second entry.
    const std::string ad = R"({"AuxStreamID": 21, "AuxStreamURL": "http://192.0.2.20/ad21.ts",)"
                           R"( "AuxStreamVideoPID": 481, "AuxStreamAudioPID": 482, "ProfileName": "AVC_TS_HD_60_AC3_ISO",)"
                           R"( "AuxStreamLastPTSHigh": 0, "AuxStreamLastPTSLow": 2700000,)"
                           R"( "AuxStreamDuration": "0:00:30.000", "AuxStreamSize": 5000000})";
    const std::string breakArguments = "<BreakId>9</BreakId><BreakSpliceOutPosition>0:12:00.000</BreakSpliceOutPosition>"
                                       "<ExpirationTime>NOEXPIRATION</ExpirationTime>";
    answer = soap(kStreamSplicing, "SetBreakAuxStreamPlaylist",
                  breakArguments + "<AuxStreamPlaylist>" + xmlEscaped("{\"AuxStreams\": [" + ad + "]}") +
                      "</AuxStreamPlaylist>");
    EXPECT_EQ(200, answer.status) << answer.body;
    // The trailing 1 agrees with the one stream in the list.
    EXPECT_EQ(std::vector<std::string>{"setBreakAuxStreamPlaylist(9, \"0:12:00.000\", \"NOEXPIRATION\", 1)"},
              newCalls());
    // The first stream is complete and the second has just an ID. The playlist is refused as a
    // whole and the fault names the first key not found.
    answer = soap(kStreamSplicing, "SetBreakAuxStreamPlaylist",
                  breakArguments + "<AuxStreamPlaylist>" +
                      xmlEscaped("{\"AuxStreams\": [" + ad + ", {\"AuxStreamID\": 22}]}") + "</AuxStreamPlaylist>");
    EXPECT_EQ(501, answer.errorCode);
    EXPECT_EQ("Missing or invalid AuxStreamPlaylist key AuxStreamURL", answer.errorDescription);
    EXPECT_EQ(200, soap(kStreamSplicing, "SetBreakAuxStreamTrigger",
                        "<BreakId>9</BreakId><BreakTriggerHigh>1</BreakTriggerHigh><BreakTriggerLow>90000</BreakTriggerLow>")
                       .status);
    // A high part of 1 was accepted just above; 2 is out of range and gives 402.
    EXPECT_EQ(402, soap(kStreamSplicing, "SetBreakAuxStreamTrigger",
                        "<BreakId>9</BreakId><BreakTriggerHigh>2</BreakTriggerHigh><BreakTriggerLow>0</BreakTriggerLow>")
                       .errorCode);
    // One call for three requests: neither the faulty playlist nor the trigger out of range was
    // passed on.
    EXPECT_EQ(std::vector<std::string>{"setBreakAuxStreamTrigger(9, 1, 90000)"}, newCalls());

    if (!gupnp)
        PAVO_MISSING_PREREQUISITE("GUPnP introspection bindings are not installed");
    // One subscriber per service, each ending once it has heard the last
    // report of its service.
    Program bookmarks;
    Program splices;
    // The last argument is the text that ends the script, so each subscriber stops after the
    // report the test sends last for its service.
    ASSERT_TRUE(bookmarks.start({"ip", "netns", "exec", mNetwork.peer(), "/usr/bin/python3", EVENT_SUBSCRIBER_SCRIPT,
                                 "peer0", mUdn, "60", kStreamBookmark, "BookmarkActivity", "Expired"},
                                mRoot, mRoot + "/bookmarks.log"));
    ASSERT_TRUE(splices.start({"ip", "netns", "exec", mNetwork.peer(), "/usr/bin/python3", EVENT_SUBSCRIBER_SCRIPT,
                               "peer0", mUdn, "60", kStreamSplicing, "NewSpliceActivity", "SpliceIn"},
                              mRoot, mRoot + "/splices.log"));
    // Both subscriptions must stand before the first report, or it would not arrive as an event of
    // its own.
    ASSERT_TRUE(bookmarks.waitForLine("event", 40000)) << runCapture("cat " + mRoot + "/bookmarks.log");
    ASSERT_TRUE(splices.waitForLine("event", 40000)) << runCapture("cat " + mRoot + "/splices.log");

    const std::string triggered = R"({"ID": 7, "Status": "Triggered"})";
    const std::string spliceOut = R"({"ID": 1, "Type": "SpliceOut", "BreakID": 9, "AuxStreamID": 21, "EventTime": "0:12:00.000"})";
    const std::string spliceIn = R"({"ID": 2, "Type": "SpliceIn", "BreakID": 9, "AuxStreamID": 21, "EventTime": "0:12:30.000"})";
    command("bookmark " + triggered);
    command("splice " + spliceOut);
    // The brace tells a report from the empty first event. Each first report is heard before the
    // repeats are sent, so a repeat cannot be mistaken for it.
    ASSERT_TRUE(bookmarks.waitForLine("event {", 20000));
    ASSERT_TRUE(splices.waitForLine("event {", 20000));
    // The same bookmark report again is heard again, the same splice report is not.
    const std::string expired = R"({"ID": 7, "Status": "Expired"})";
    command("bookmark " + triggered);
    command("bookmark " + expired);
    command("splice " + spliceOut);
    command("splice " + spliceIn);
    // Neither text is ever printed; the waits end when the scripts do, and the lists are complete
    // by then.
    bookmarks.waitForLine("never printed", 30000);   // each ends after its last report
    splices.waitForLine("never printed", 30000);
    // The first line is the empty value on subscribing. The triggered bookmark follows twice,
    // while the repeated splice-out is missing from the other list.
    EXPECT_EQ((std::vector<std::string>{"event ", "event " + triggered, "event " + triggered, "event " + expired}),
              bookmarks.lines())
        << runCapture("cat " + mRoot + "/bookmarks.log");
    EXPECT_EQ((std::vector<std::string>{"event ", "event " + spliceOut, "event " + spliceIn}), splices.lines())
        << runCapture("cat " + mRoot + "/splices.log");
    // Zero from both scripts means that each heard its final report and did not run into its time
    // limit.
    EXPECT_EQ(0, bookmarks.stop());
    EXPECT_EQ(0, splices.stop());
}

} // namespace
