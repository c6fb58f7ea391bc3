// The media transfer behind the published media renderer, on a network of
// two namespaces: the box runs a probe that loads the UPnP module, this
// module and the rendering module as the client does; the other host runs
// the DLNA test server and controls the renderer over SOAP with curl. A
// SetAVTransportURI with DIDL-Lite metadata and a Play make the stream play:
// the transport says PLAYING, the position advances, and what reaches the
// decoders is what ffmpeg copies out of the stream. A bookmark set over SOAP
// pauses the stream at its PTS, and the GUPnP control point subscribed to
// the StreamBookmark service hears it as "BookmarkActivity".

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <thread>
#include <map>
#include <sstream>
#include <string>

#include <tinyxml.h>

#include "BoxNetwork.h"
#include "RawHttp.h"
#include "SoapAnswer.h"
#include "pavotest/Prerequisite.h"

using namespace publish_test;

namespace {

// Used in three places: to find the service in the description, as the XML namespace of the action
// element, and before the "#" in the SOAPACTION header. All three need the same spelling, version
// suffix included.
const char* const kAVTransport = "urn:schemas-upnp-org:service:AVTransport:1";
const char* const kStreamBookmark = "urn:schemas-rvualliance-org:service:StreamBookmark:1";

// Reads a position of the form h:m:s.f. The part after the dot is added as a plain count of
// milliseconds, so it has to have three digits: "0:01:02.500" gives ((0 * 60 + 1) * 60 + 2) * 1000
// + 500 = 62500. Text that doesn't yield all four numbers, "END_OF_MEDIA" for one, gives 0.
uint32_t milliseconds(const std::string& time)
{
    unsigned h = 0, m = 0, s = 0, f = 0;
    if (sscanf(time.c_str(), "%u:%u:%u.%u", &h, &m, &s, &f) != 4)
        return 0;
    return ((h * 60 + m) * 60 + s) * 1000 + f;
}

// Each test gets its own network, directory, media server and probe, so no transport state or
// decoder capture carries over from one test to the next. The tests talk to the renderer over SOAP
// only. The FIFO is for what SOAP can't tell them, the paths of the decoder captures, and for an
// orderly end.
class MediaTransferBehindTheRenderer : public ::testing::Test
{
protected:
    // The order matters: the server and the probe run inside namespaces that must exist first, the
    // probe opens a FIFO that must already be there, and the description can be fetched only once
    // the probe has printed its path and port. A fatal failure here skips the test body, but gtest
    // still calls TearDown, which therefore has to cope with a half-built fixture.
    void SetUp() override
    {
        std::string why;
        if (!mNetwork.create(why))
            PAVO_MISSING_PREREQUISITE(why);
        // mkdtemp overwrites the X characters in place, so this has to be a writable array and not
        // a pointer to a literal. mRoot is set only after it succeeds, and an empty mRoot tells
        // TearDown that there is no directory to remove.
        char root[] = "/tmp/mediatransfer-net-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(root));
        mRoot = root;
        runQuiet("mkdir -p " + mRoot + "/box/media/storage " + mRoot + "/served");
        // Five seconds: the sound track stays within the simulated audio
        // decoder's 64 KiB rate buffer, which on this box is all it takes in
        // beside a video stream.
        if (runQuiet("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=frequency=440 "
                     "-t 5 -c:v mpeg2video -g 12 -c:a ac3 -f mpegts " + media()) != 0)
            PAVO_MISSING_PREREQUISITE("ffmpeg could not make the test stream");
        mFifo = mRoot + "/commands";
        // Made before the probe starts, because the probe opens this path by name once its
        // renderer is published.
        ASSERT_EQ(0, mkfifo(mFifo.c_str(), 0600));

        ASSERT_TRUE(mServer.start({"ip", "netns", "exec", mNetwork.peer(), "/usr/bin/python3", DLNA_TEST_SERVER,
                                   "--host", BoxNetwork::kPeerAddress, "--root", mRoot + "/served", "--log",
                                   mRoot + "/requests.json"},
                                  mRoot, mRoot + "/server.log"));
        std::string ready;
        ASSERT_TRUE(mServer.waitForLine("{\"event\": \"ready\"", 30000, &ready));
        // The server announces its port inside a JSON line. The 8 skips the characters of "port":
        // with its quotes, colon and blank, and atoi stops at the first character after the
        // digits, so the rest of the line does no harm.
        mServerPort = std::to_string(std::atoi(ready.c_str() + ready.find("\"port\": ") + 8));

        ASSERT_TRUE(mProbe.start({"ip", "netns", "exec", mNetwork.box(), PROBE, "eth0", mFifo, MODULE_DIR},
                                 mRoot + "/box", mRoot + "/probe.log"));
        ASSERT_TRUE(mProbe.waitForLine("ready ", 40000, &ready)) << "the renderer did not come up";
        // Skips the six characters of "ready ", which leaves the description path and the HTTP
        // port separated by a blank.
        std::istringstream fields(ready.substr(6));
        fields >> mDescriptionPath >> mPort;
        ASSERT_TRUE(readDescription());
    }

    // Asks the probe to leave by itself first, so that it removes the renderer and shuts its
    // services down in order, and only then stops the programs. The log is shown before the
    // directory that holds it is deleted.
    void TearDown() override
    {
        // A probe that never said "ready" may not have opened the FIFO, so there is no use in
        // sending it a command. The timeout of 0 only asks whether the line has already come.
        if (!mRoot.empty() && !mFifo.empty() && mProbe.waitForLine("ready ", 0)) {
            command("quit");
            mProbe.waitForLine("ok quit.", 20000);
        }
        mProbe.stop();
        mServer.stop();
        if (HasFailure())
            std::cerr << runCapture("tail -n 60 " + mRoot + "/probe.log");
        if (!mRoot.empty())
            runQuiet("rm -rf " + mRoot);
    }

    std::string media() const { return mRoot + "/served/main.ts"; }

    // Sends the command word as its own id: "captures" goes out as "captures captures", the probe
    // takes the first word as the id and the second as the command, and answers "ok captures.". A
    // command must therefore be a single word. True means that the probe has finished it, so
    // whatever it prints for the command is already out.
    bool command(const std::string& line)
    {
        const std::string text = line + " " + line + "\n";
        // Without O_NONBLOCK, opening a FIFO for writing blocks until somebody reads it. With it
        // the open fails at once when there is no reader, so a probe that has died makes the
        // command return false and does not hang the test.
        const int fifo = open(mFifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fifo < 0)
            return false;
        const bool written = write(fifo, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        close(fifo);
        return written && mProbe.waitForLine("ok " + line + ".", 20000);
    }

    // Runs in the peer's namespace, since the box's address belongs to the test network and not to
    // the host's. The -i option keeps the status line and headers in the output, so that
    // parseMessage is given a complete HTTP message. A renderer that doesn't answer costs at most
    // 40 seconds.
    HttpMessage curl(const std::string& arguments)
    {
        HttpMessage answer;
        parseMessage(runCapture(mNetwork.inPeer("curl -s -i --max-time 40 " + arguments)), answer);
        return answer;
    }

    // The path is appended directly after the port, so it has to begin with a slash. That goes for
    // the control URLs from the description as well.
    std::string url(const std::string& path) const
    {
        return std::string("http://") + BoxNetwork::kBoxAddress + ":" + mPort + path;
    }

    // The arguments are inserted as XML elements just as they are, so the caller escapes the
    // values. The InstanceID always comes first and is always 1.
    SoapAnswer avt(const std::string& action, const std::string& arguments = "")
    {
        return soap(kAVTransport, mControlUrl, action, "<InstanceID>1</InstanceID>" + arguments);
    }

    // The envelope travels to curl in a file, which keeps its quotes and escaped markup away from
    // the shell, and --data-binary sends it with its line break intact. The calls share one
    // body.xml, so they must not overlap.
    SoapAnswer soap(const char* service, const std::string& controlUrl,
                                            const std::string& action, const std::string& arguments)
    {
        const std::string body = "<?xml version=\"1.0\"?>\n<s:Envelope "
                                 "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                                 "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" +
                                 action + " xmlns:u=\"" + service + "\">" + arguments + "</u:" + action +
                                 "></s:Body></s:Envelope>";
        // The stream is a temporary that is destroyed at the end of this statement, which flushes
        // and closes the file before curl reads it.
        std::ofstream(mRoot + "/body.xml") << body;
        return readSoap(curl("-H 'Content-Type: text/xml; charset=\"utf-8\"' -H 'SOAPACTION: \"" +
                             std::string(service) + "#" + action + "\"' --data-binary @" + mRoot +
                             "/body.xml " + url(controlUrl)));
    }

    // Fetches the description from the path the probe printed and copies the UDN and the two
    // control URLs out of it, as the parsed document is gone on return. It succeeds only if both
    // services are listed with a control URL, so the tests needn't check these again.
    bool readDescription()
    {
        TiXmlDocument description;
        description.Parse(curl(url(mDescriptionPath)).body.c_str());
        const TiXmlElement* device = child(child(&description, "root"), "device");
        mUdn = text(child(device, "UDN"));
        for (const TiXmlElement* s = child(child(device, "serviceList"), "service"); s;
             s = s->NextSiblingElement("service")) {
            if (text(child(s, "serviceType")) == kAVTransport)
                mControlUrl = text(child(s, "controlURL"));
            if (text(child(s, "serviceType")) == kStreamBookmark)
                mBookmarkControlUrl = text(child(s, "controlURL"));
        }
        return !mControlUrl.empty() && !mBookmarkControlUrl.empty();
    }

    std::string transportState() { return avt("GetTransportInfo")["CurrentTransportState"]; }

    // Asks the renderer about every 100 ms until it reports the state or the time is up. The
    // deadline is checked only between requests, so a slow answer can overrun it. A state that
    // comes and goes between two polls is missed, which is why the tests wait for states that
    // last.
    bool waitForState(const std::string& state, int ms)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < deadline) {
            if (transportState() == state)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));   // polling the renderer, not a wait for luck
        }
        return false;
    }

    // Makes the reference for a decoder capture: one elementary stream of the test file, copied
    // and not encoded again, so its bytes can be compared one for one. The format serves both as
    // ffmpeg's output format and as the suffix, as in ref.ac3, so video and audio don't overwrite
    // each other.
    std::string extract(const char* map, const char* format)
    {
        const std::string out = mRoot + "/ref." + format;
        EXPECT_EQ(0, runQuiet("ffmpeg -v error -y -i " + media() + " -map " + map + " -c copy -f " + format + " " +
                              out));
        std::ifstream in(out, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // A file that can't be opened reads as an empty string, so a missing capture shows up as a
    // size mismatch in the caller.
    static std::string readAll(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // SetAVTransportURI for a served file with the RVU metadata of an MPEG-2
    // transport stream whose PIDs ffprobe reads.
    SoapAnswer setUri(const std::string& file)
    {
        const std::string path = mRoot + "/served/" + file;
        const std::string video = runCapture("ffprobe -v error -select_streams v:0 -show_entries stream=id "
                                             "-of csv=p=0 " + path);
        const std::string audio = runCapture("ffprobe -v error -select_streams a:0 -show_entries stream=id "
                                             "-of csv=p=0 " + path);
        // ffprobe prints the stream id in hexadecimal, and base 0 makes strtoul accept the 0x
        // prefix: "0x100" becomes 256 and goes into the metadata as decimal.
        const std::string protocolInfo =
            "http-get:*:video/mpeg:DLNA.ORG_PN=MPEG_TS_SD_NA_ISO;RVUALLIANCE.ORG_VPID=" +
            std::to_string(std::strtoul(video.c_str(), nullptr, 0)) + ";RVUALLIANCE.ORG_APID=" +
            std::to_string(std::strtoul(audio.c_str(), nullptr, 0)) + ";DLNA.ORG_OP=10";
        const std::string uri = std::string("http://") + BoxNetwork::kPeerAddress + ":" + mServerPort + "/" + file;
        const std::string didl =
            "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
            "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\">"
            "<item id=\"42\" parentID=\"0\" restricted=\"1\"><dc:title>Show</dc:title>"
            "<upnp:class>object.item.videoItem</upnp:class><res protocolInfo=\"" + protocolInfo + "\">" + uri +
            "</res></item></DIDL-Lite>";
        // The DIDL document is passed as the text of an argument, not as child elements, so its
        // markup has to be escaped or it would become part of the SOAP body.
        return avt("SetAVTransportURI", "<CurrentURI>" + xmlEscaped(uri) + "</CurrentURI><CurrentURIMetaData>" +
                                            xmlEscaped(didl) + "</CurrentURIMetaData>");
    }

    BoxNetwork mNetwork;
    Program mServer;
    Program mProbe;
    // Empty until mkdtemp has succeeded. The box root, the served files, the logs and the
    // reference streams all lie below it.
    std::string mRoot;
    std::string mFifo;
    std::string mServerPort;
    // This and mPort come from the probe's "ready" line, while the control URLs and the UDN come
    // from the description found there.
    std::string mDescriptionPath;
    std::string mPort;
    std::string mControlUrl;
    std::string mBookmarkControlUrl;
    std::string mUdn;
};

// Follows one stream from the metadata to the decoders: set, play, watch the position move, wait
// for the end, then compare the captured bytes with what ffmpeg takes out of the same file.
TEST_F(MediaTransferBehindTheRenderer, SetAVTransportURIAndPlayPlayTheStreamToTheDecoders)
{
    const std::string video = runCapture("ffprobe -v error -select_streams v:0 -show_entries stream=id "
                                         "-of csv=p=0 " + media());
    const std::string audio = runCapture("ffprobe -v error -select_streams a:0 -show_entries stream=id "
                                         "-of csv=p=0 " + media());
    const std::string protocolInfo = "http-get:*:video/mpeg:DLNA.ORG_PN=MPEG_TS_SD_NA_ISO;RVUALLIANCE.ORG_VPID=" +
                                     std::to_string(std::strtoul(video.c_str(), nullptr, 0)) +
                                     ";RVUALLIANCE.ORG_APID=" +
                                     std::to_string(std::strtoul(audio.c_str(), nullptr, 0)) + ";DLNA.ORG_OP=10";
    const std::string uri = std::string("http://") + BoxNetwork::kPeerAddress + ":" + mServerPort + "/main.ts";
    const std::string didl =
        "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\">"
        "<item id=\"42\" parentID=\"0\" restricted=\"1\"><dc:title>Show</dc:title>"
        "<upnp:class>object.item.videoItem</upnp:class><res protocolInfo=\"" + protocolInfo + "\">" + uri +
        "</res></item></DIDL-Lite>";
    SoapAnswer answer =
        avt("SetAVTransportURI", "<CurrentURI>" + xmlEscaped(uri) + "</CurrentURI><CurrentURIMetaData>" +
                                     xmlEscaped(didl) + "</CurrentURIMetaData>");
    ASSERT_EQ(-1, answer.errorCode) << answer.body;
    EXPECT_TRUE(waitForState("STOPPED", 20000));

    answer = avt("Play", "<Speed>1</Speed>");
    ASSERT_EQ(-1, answer.errorCode) << answer.body;
    ASSERT_TRUE(waitForState("PLAYING", 20000));

    // The position runs while the stream plays.
    uint32_t first = 0;
    uint32_t later = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (later <= first && std::chrono::steady_clock::now() < deadline) {
        const std::string abs = avt("GetPositionInfo")["AbsTime"];
        if (abs == "END_OF_MEDIA")
            break;
        if (first == 0)
            first = std::max<uint32_t>(milliseconds(abs), 1);
        else
            later = milliseconds(abs);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));   // a second look after a while
    }
    EXPECT_GT(later, first);

    // The captures are complete only when the stream has played out, so they are asked for after
    // the transport has stopped by itself.
    ASSERT_TRUE(waitForState("STOPPED", 60000));
    ASSERT_TRUE(command("captures"));
    std::string videoCapture;
    std::string audioCapture;
    ASSERT_TRUE(mProbe.waitForLine("capture video ", 1000, &videoCapture));
    ASSERT_TRUE(mProbe.waitForLine("capture audio ", 1000, &audioCapture));
    // The video capture is expected to end with five copies of a 184-byte block after the stream's
    // own bytes: 182 zeros, then 01 and 0A, 920 bytes in all. The zeros need the count
    // constructor, since a literal would end at its first zero byte.
    std::string eos(182, '\0');
    eos += "\x01\x0A";
    std::string wanted = extract("0:v", "mpeg2video");
    for (int k = 0; k < 5; ++k)
        wanted += eos;
    // "capture video " and "capture audio " are both 14 characters long, so the same offset leaves
    // the path in either case.
    const std::string videoBytes = readAll(videoCapture.substr(14));
    // The sizes are compared separately because a mismatch then prints two readable numbers. The
    // contents are compared as a bool, which keeps gtest from dumping whole streams into the log.
    EXPECT_EQ(wanted.size(), videoBytes.size());
    EXPECT_TRUE(wanted == videoBytes);
    const std::string wantedAudio = extract("0:a", "ac3");
    const std::string audioBytes = readAll(audioCapture.substr(14));
    // Unlike the video, the audio is expected to be exactly the stream's bytes, with nothing after
    // them.
    EXPECT_EQ(wantedAudio.size(), audioBytes.size());
    EXPECT_TRUE(wantedAudio == audioBytes);
}

// A PTS bookmark two seconds in, set over SOAP: the stream pauses, and the
// GUPnP control point subscribed to StreamBookmark is sent its activity.
TEST_F(MediaTransferBehindTheRenderer, ABookmarkActivityReachesAGupnpSubscriber)
{
    Program subscriber;
    ASSERT_TRUE(subscriber.start({"ip", "netns", "exec", mNetwork.peer(), "/usr/bin/python3", EVENT_SUBSCRIBER_SCRIPT,
                                  "peer0", mUdn, "60", kStreamBookmark, "BookmarkActivity", "Triggered"},
                                 mRoot, mRoot + "/bookmarks.log"));
    // Waits for a first line from the subscriber before any bookmark is set, so that the
    // subscription is in place when the bookmark triggers.
    ASSERT_TRUE(subscriber.waitForLine("event", 40000)) << runCapture("cat " + mRoot + "/bookmarks.log");

    const std::string video = runCapture("ffprobe -v error -select_streams v:0 -show_entries stream=id "
                                         "-of csv=p=0 " + media());
    const std::string audio = runCapture("ffprobe -v error -select_streams a:0 -show_entries stream=id "
                                         "-of csv=p=0 " + media());
    // Only the first video packet is read. A stream's timestamps need not start at 0, so the
    // bookmark has to be placed relative to this one.
    const unsigned long long first = std::strtoull(
        runCapture("ffprobe -v error -select_streams v:0 -show_entries packet=pts -of csv=p=0 "
                   "-read_intervals %+#1 " + media()).c_str(), nullptr, 10);
    const std::string protocolInfo = "http-get:*:video/mpeg:DLNA.ORG_PN=MPEG_TS_SD_NA_ISO;RVUALLIANCE.ORG_VPID=" +
                                     std::to_string(std::strtoul(video.c_str(), nullptr, 0)) +
                                     ";RVUALLIANCE.ORG_APID=" +
                                     std::to_string(std::strtoul(audio.c_str(), nullptr, 0)) + ";DLNA.ORG_OP=10";
    const std::string uri = std::string("http://") + BoxNetwork::kPeerAddress + ":" + mServerPort + "/main.ts";
    const std::string didl =
        "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\">"
        "<item id=\"42\" parentID=\"0\" restricted=\"1\"><dc:title>Show</dc:title>"
        "<upnp:class>object.item.videoItem</upnp:class><res protocolInfo=\"" + protocolInfo + "\">" + uri +
        "</res></item></DIDL-Lite>";
    SoapAnswer answer =
        avt("SetAVTransportURI", "<CurrentURI>" + xmlEscaped(uri) + "</CurrentURI><CurrentURIMetaData>" +
                                     xmlEscaped(didl) + "</CurrentURIMetaData>");
    ASSERT_EQ(-1, answer.errorCode) << answer.body;
    ASSERT_TRUE(waitForState("STOPPED", 20000));
    // PTS values count 90000 ticks a second, so two seconds are 180000 ticks: a stream that starts
    // at 126000 gets its bookmark at 306000. That is well inside the five seconds of the stream,
    // so the pause comes before the end.
    const std::string bookmark = "{\"ID\": 7, \"Trigger\": {\"Type\": \"PTS\", \"PTSHigh\": 0, \"PTSLow\": " +
                                 std::to_string(first + 2 * 90000) +
                                 "}, \"Action\": \"Pause\", \"Notify\": true, \"Expiration\": \"WHENTRIGGERED\"}";
    // Set before Play, while the stream is still at its start, so playback can't have passed the
    // mark already.
    answer = soap(kStreamBookmark, mBookmarkControlUrl, "SetBookmark",
                  "<Bookmark>" + xmlEscaped(bookmark) + "</Bookmark>");
    ASSERT_EQ(-1, answer.errorCode) << answer.body;
    answer = avt("Play", "<Speed>1</Speed>");
    ASSERT_EQ(-1, answer.errorCode) << answer.body;
    ASSERT_TRUE(waitForState("PAUSED_PLAYBACK", 30000));

    ASSERT_TRUE(subscriber.waitForLine("event {", 30000)) << runCapture("cat " + mRoot + "/bookmarks.log");
    EXPECT_EQ(0, subscriber.waitForExit(30000));   // it ends on its own once it heard "Triggered"
    std::vector<std::string> events;
    // Keeps only the lines that carry a JSON document and cuts the six characters of "event ", so
    // that each entry starts at the brace. Other lines starting with "event" are not counted.
    for (const std::string& line : subscriber.lines())
        if (line.compare(0, 7, "event {") == 0)
            events.push_back(line.substr(6));
    // One trigger must give one notification, so a repeated event fails here as well as a missing
    // one.
    ASSERT_EQ(1u, events.size());
    std::string compact;   // the document without the styled writer's spacing
    for (char c : events[0])
        if (c != ' ' && c != '\t')
            compact += c;
    EXPECT_EQ("{\"ID\":7,\"Status\":\"Triggered\"}", compact);
}

// A server that stops a stream, clears the transport URI and sets the next
// one: the next stream plays to its end and its video reaches the decoder.
TEST_F(MediaTransferBehindTheRenderer, AStreamSetAfterAnEmptyUriPlaysToTheDecoders)
{
    // Written into the served directory, so that the server started in SetUp can hand it out
    // beside main.ts.
    const std::string second = mRoot + "/served/second.ts";
    ASSERT_EQ(0, runQuiet("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi "
                          "-i sine=frequency=880 -t 2 -c:v mpeg2video -g 12 -c:a ac3 -f mpegts " + second));
    ASSERT_EQ(0, runQuiet("ffmpeg -v error -y -i " + second + " -map 0:v -c copy -f mpeg2video " + mRoot +
                          "/second.m2v"));
    // The expected end of the capture: the second stream's video followed by the same five blocks
    // as in the first test.
    std::string tail = readAll(mRoot + "/second.m2v");
    std::string eos(182, '\0');
    eos += "\x01\x0A";
    for (int k = 0; k < 5; ++k)
        tail += eos;

    SoapAnswer answer = setUri("main.ts");
    ASSERT_EQ(-1, answer.errorCode) << answer.body;
    ASSERT_TRUE(waitForState("STOPPED", 20000));
    answer = avt("Play", "<Speed>1</Speed>");
    ASSERT_EQ(-1, answer.errorCode) << answer.body;
    ASSERT_TRUE(waitForState("PLAYING", 20000));
    // Stops the first stream partway, so how much of its video reached the decoder depends on
    // timing. That is why only the end of the capture is compared further down.
    answer = avt("Stop");
    ASSERT_EQ(-1, answer.errorCode) << answer.body;
    ASSERT_TRUE(waitForState("STOPPED", 20000));
    answer = avt("SetAVTransportURI", "<CurrentURI></CurrentURI><CurrentURIMetaData></CurrentURIMetaData>");
    ASSERT_EQ(-1, answer.errorCode) << answer.body;

    answer = setUri("second.ts");
    ASSERT_EQ(-1, answer.errorCode) << answer.body;
    answer = avt("Play", "<Speed>1</Speed>");
    ASSERT_EQ(-1, answer.errorCode) << answer.body;
    // PLAYING has to be seen first. The transport was stopped before this Play, so waiting for
    // STOPPED alone could succeed on the old state.
    ASSERT_TRUE(waitForState("PLAYING", 20000));
    ASSERT_TRUE(waitForState("STOPPED", 60000));
    // STOPPED is also what a Stop leads to, so the position is what shows that the stream ran to
    // its end.
    EXPECT_EQ("END_OF_MEDIA", avt("GetPositionInfo")["AbsTime"]);

    ASSERT_TRUE(command("captures"));
    std::string videoCapture;
    ASSERT_TRUE(mProbe.waitForLine("capture video ", 1000, &videoCapture));
    const std::string captured = readAll(videoCapture.substr(14));
    // Has to be fatal: with a capture shorter than the tail, the unsigned subtraction below would
    // wrap around and compare would throw out_of_range.
    ASSERT_GE(captured.size(), tail.size());
    EXPECT_TRUE(captured.compare(captured.size() - tail.size(), tail.size(), tail) == 0)
        << "the second stream's video did not reach the decoder";
}

} // namespace
