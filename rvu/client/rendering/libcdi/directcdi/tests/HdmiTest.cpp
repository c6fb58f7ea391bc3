/*
 * Drives the HDMI output with a simulated transmitter and sink, and checks the node's state, the
 * driver trace, the log and the calls to the listener. Plugging in an EDID makes the output's own
 * thread read and parse it, choose a video mode, start the link and, after a pause in simulated
 * time, tell the listener. Because that work runs on another thread, tests wait for a log line or
 * a note before they look at the result. The output is started before a sink is plugged in, and
 * table-driven tests unplug after each case so that the next one starts without a sink. An
 * external decoder serves as a second opinion on the parser.
 */
#include "HdmiTestSupport.h"

#include "directcdi/edid/EEDIDImage.h"
#include "directcdi/edid/VideoCodes.h"

#include "EdidTestSupport.h"
#include "StatusNames.h"

#include <cstdio>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>

using namespace DirectCDI;
using namespace pavo_rendering;
using cdisim::Op;
using edidtest::Base;
using edidtest::ceaBlock;
using edidtest::dataBlock;
using edidtest::join;

namespace {

// Collects the standard output of a shell command. The caller does the quoting. The exit status is
// not passed on, so a command that is not installed shows as empty text.
std::string run(const std::string& command)
{
    std::string text;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return text;
    char buffer[4096];
    size_t n;
    // fread gives 0 at the end of the output, which is when the command has closed its side of the
    // pipe.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, n);
    pclose(pipe);
    return text;
}

// What edid-decode reads in an E-EDID file, in the parser's terms.
struct Decoded {
    std::string maker;
    unsigned model = 0;
    std::string name;
    uint32_t resolutions = 0;
    bool cec = false;
    uint16_t cecAddress = 0;
    unsigned tmdsClock = 0;
    unsigned tmdsRate = 0;
};

// Goes through the decoder's text line by line and remembers the section it is in, because a line
// with a video code says nothing about the data block it belongs to. Values that do not appear
// keep their defaults, so an empty maker means that nothing was decoded.
Decoded edidDecode(const std::string& path)
{
    Decoded d;
    std::istringstream lines(run("edid-decode '" + path + "' 2>/dev/null"));
    std::string line, section;
    while (std::getline(lines, line)) {
        // No position means an empty line or one of spaces alone. Skipping it also makes sure that
        // body has a last character to look at below.
        const size_t indent = line.find_first_not_of(' ');
        if (indent == std::string::npos)
            continue;
        const std::string body = line.substr(indent);
        // A line indented by exactly two spaces and ending in a colon opens a section. Deeper
        // lines leave the section as it is.
        if (indent == 2 && body.back() == ':')
            section = body;
        unsigned a, b, c, e;
        char text[64];
        // sscanf gives 1 just when the literal text before the number or word matched too. The
        // width 63 leaves room for the terminating zero in text. For the name, 23 is the length of
        // the prefix with its opening quote, and taking off 24 drops the closing quote as well.
        if (sscanf(body.c_str(), "Manufacturer: %63s", text) == 1)
            d.maker = text;
        else if (sscanf(body.c_str(), "Model: %u", &a) == 1)
            d.model = a;
        else if (body.rfind("Display Product Name: '", 0) == 0)
            d.name = body.substr(23, body.size() - 24);
        else if (sscanf(body.c_str(), "VIC %u", &a) == 1 &&
                 (section == "Video Data Block:" || section == "YCbCr 4:2:0 Video Data Block:"))
            d.resolutions |= convertVICtoResolution(int(a));
        else if (sscanf(body.c_str(), "Source physical address: %u.%u.%u.%u", &a, &b, &c, &e) == 4) {
            d.cec = true;
            d.cecAddress = uint16_t(a << 12 | b << 8 | c << 4 | e);
        } else if (sscanf(body.c_str(), "Maximum TMDS clock: %u", &a) == 1)
            d.tmdsClock = a;
        else if (sscanf(body.c_str(), "Maximum TMDS Character Rate: %u", &a) == 1)
            d.tmdsRate = a;
    }
    return d;
}

// A 2160p sink with an HF-VSDB of the given 4:2:0 deep colour bits and rate.
std::vector<uint8_t> uhdSink(uint8_t deepColour420, unsigned rateMHz, bool ycbcr444)
{
    Base base;
    // Announces the one extension block that is joined on behind the base block.
    base.extensions = 1;
    // The rate is stored in steps of 5 MHz: 600 becomes 120 and 370 becomes 74. A rate that is not
    // a multiple of 5 would be rounded down. The last argument gains the bit 0x20 when the sink is
    // to take YCbCr 4:4:4.
    return join({base.build(),
                 ceaBlock({dataBlock(2, {16, 97}),
                           dataBlock(3, {0x03, 0x0C, 0x00, 0x20, 0x00, 0x38, 60}),
                           dataBlock(3, {0xD8, 0x5D, 0xC4, 0x01, uint8_t(rateMHz / 5), 0x80, deepColour420})},
                          ycbcr444 ? 0x30 : 0x10)});
}

// A listener that its owner frees right after taking it away: the call
// named `parkOn` stops at a gate, and what it does after the gate touches
// the listener's own state. Every call is noted in the test's waiter.
class ParkedListener final : public IHDMIEventListener
{
public:
    // Takes the journal by reference, so the journal must outlive the listener.
    ParkedListener(Waiter& waiter, std::string parkOn) : mWaiter(waiter), mParkOn(std::move(parkOn)) {}

    void handleHDMIConnect() override { call("connect"); }
    void handleHDMIDisconnect() override { call("disconnect"); }
    VideoResolution handleGetResolution() override { return kVideoResolution_1080p; }
    VideoFrameRate handleGetFrameRate() override { return kVideoFrameRate_60; }

    // Sets one of the two gate flags and wakes the waiters. The flag changes under the lock, so a
    // thread that has just tested it and is about to sleep cannot miss the change.
    static void open(std::mutex& lock, std::condition_variable& changed, bool& flag)
    {
        std::lock_guard<std::mutex> guard(lock);
        flag = true;
        changed.notify_all();
    }

    // Shared with the test, which outlives the listener.
    struct Gate {
        // Two flags for two directions: the listener sets entered when its call has begun, and the
        // test sets open to let that call go on.
        std::mutex lock;
        std::condition_variable changed;
        bool entered = false;
        bool open = false;
    };
    // Without a gate no call parks, whatever mParkOn says.
    Gate* gate = nullptr;

private:
    // Parks if this is the chosen call, then uses the listener's own string and the journal. A
    // listener freed while its call is parked would therefore be touched after its end.
    void call(const std::string& what)
    {
        if (what == mParkOn && gate) {
            Gate& g = *gate;
            // Must come before the lock below is taken, because open() locks the same mutex, which
            // cannot be locked twice by one thread.
            open(g.lock, g.changed, g.entered);
            std::unique_lock<std::mutex> lock(g.lock);
            // The flag is tested first, so a gate that is already open does not hold the call up.
            g.changed.wait(lock, [&] { return g.open; });
        }
        // Touches the listener's own memory after the gate, which is what makes freeing it too
        // early matter.
        mCalls += what + " ";
        mWaiter.note(what + " ended");
    }

    Waiter& mWaiter;
    const std::string mParkOn;
    std::string mCalls;
};

} // namespace

TEST_F(HdmiTest, HotPlugReachesTheListenerAfterThePause)
{
    startOutput();
    EXPECT_TRUE(logged(2, "HDMI not present initially"));
    DVIHDMIAudioConfiguration_cdi mode{};
    EXPECT_TRUE(mHdmi->getAudioMode(mode));
    EXPECT_EQ(1, mode.bytes[0]);
    EXPECT_EQ(1, mode.bytes[1]);
    EXPECT_FALSE(mHdmi->isAttached());

    ASSERT_TRUE(mNode->plug(fixture("hd_tv.bin")));
    // The log line marks the point where the sink is read and the link started, but the listener
    // has not been told yet.
    ASSERT_TRUE(waitForLog(5, "Sleeping to avoid switch replug event"));
    EXPECT_TRUE(mHdmi->isAttached());
    EXPECT_TRUE(logged(5, "Successfully started HDMI"));
    EXPECT_TRUE(mNode->state().started);
    EXPECT_TRUE(mWaiter.notes().empty()) << "told before the pause ended";
    // The two steps together make up the pause of 1000, after which the connect call is due.
    advance(999);
    advance(1);
    ASSERT_TRUE(mWaiter.waitFor(1));
    EXPECT_EQ(std::vector<std::string>{"connect"}, mWaiter.notes());
    EXPECT_TRUE(logged(5, "End sleep calling hotplug listener"));
    // 0x10 is the bit for 1080p.
    EXPECT_EQ(0x10u, mHdmi->getEEDIDInformation().getSupportedVideoResolutions() & 0x10);

    unplug();
    EXPECT_EQ((std::vector<std::string>{"connect", "disconnect"}), mWaiter.notes());
    EXPECT_FALSE(mHdmi->isAttached());
    // Version 0 means that nothing is parsed: the unplug has cleared the information of the old
    // sink.
    EXPECT_EQ(0, mHdmi->getEEDIDInformation().getVersion());

    // An unplug within the pause cancels the connect call that waits.
    mNode->plug(fixture("hd_tv.bin"));
    // The log still holds this line from the first plug, so the test waits for the second one.
    ASSERT_TRUE(waitForCount(5, "Sleeping to avoid switch replug event", 2));
    unplug();
    // Twice the length of the pause. A connect call still waiting would have come by now and would
    // stand in the notes after the disconnect.
    advance(2000);
    EXPECT_EQ((std::vector<std::string>{"connect", "disconnect", "disconnect"}), mWaiter.notes());
}

TEST_F(HdmiTest, FixturesReadThroughTheDriverAgreeWithEdidDecodeAndMd5sum)
{
    startOutput();
    for (const char* name : {"hd_tv.bin", "uhd_hdr_tv.bin", "tv_3d.bin", "dvi_monitor.bin", "rvu_tv.bin"}) {
        SCOPED_TRACE(name);
        const std::string file = std::string(EDID_TEST_DATA) + "/" + name;
        plug(fixture(name));
        // Refers to the output's own object, which an unplug clears, so all comparisons come
        // before the unplug at the end of the round.
        const EEDIDInformation& edid = mHdmi->getEEDIDInformation();
        ASSERT_TRUE(edid.isParsed());

        // The blocks as read from the sink, block by block, are the file.
        const std::string dump = root() + "/dump.bin";
        ASSERT_TRUE(edid.dumpToFile(dump));
        EXPECT_EQ(readFile(file), readFile(dump));
        // md5sum prints 32 hexadecimal digits and then the file name.
        EXPECT_EQ(run("md5sum '" + file + "'").substr(0, 32), edid.getHash());

        // The dump is decoded, and it has just been shown to equal the file, so the decoder and
        // the parser judge the same bytes.
        const Decoded d = edidDecode(dump);
        ASSERT_FALSE(d.maker.empty()) << "edid-decode is needed (scripts/deps.sh installs it)";
        EXPECT_EQ(d.maker, edid.getManufacturerId());
        const unsigned product = edid.getDeviceId() & 0xFFFF;   // byte 10 high
        // The parser keeps the two product bytes in the opposite order to the decoder: 0x3412 here
        // is model 0x1234 there.
        EXPECT_EQ(d.model, (product & 0xFF) << 8 | product >> 8);
        EXPECT_EQ(d.name, edid.getMonitorName());
        EXPECT_EQ(d.resolutions, edid.getSupportedVideoResolutions());
        EXPECT_EQ(d.cec, edid.hasCECSourceAddress());
        EXPECT_EQ(d.cecAddress, edid.getCECSourceAddress());
        EXPECT_EQ(d.tmdsClock, edid.getMaxTmdsClock());
        EXPECT_EQ(d.tmdsRate, edid.getMaxTmdsCharacterRate());

        // The summary as the parser renders it from the same bytes.
        EEDIDInformation direct;
        // Parsed a second time without output or driver, so a difference in the summary would come
        // from the way through them.
        const std::vector<uint8_t> image = readFile(file);
        ASSERT_TRUE(parseEEDIDImage(direct, image.data(), image.size()));
        direct.doNativeRVUSupportTest();   // as the output ran it after its parse
        const std::string json = edid.getJsonString();
        EXPECT_EQ(direct.getJsonString(), json);
        // Position 0 means the text starts like this.
        EXPECT_EQ(0u, json.find("{\n\"EDID version\":\"1.3\",\n\"Manufacturer code\": "));
        EXPECT_NE(std::string::npos, json.find("\"Manufacturer ID\": \"[" + d.maker + "]\",\n"));
        // The closing text has three characters, so finding it at size - 3 means the summary ends
        // with it.
        EXPECT_EQ(json.size() - 3, json.rfind("\n}\n"));
        unplug();
    }
}

TEST_F(HdmiTest, ResolutionPicksDepthAndPixelFormatFromSinkAndTransmitter)
{
    // Set before the output starts; the checks right after the start already depend on it.
    setPlatform("\"has4KSupport\": true");
    startOutput();
    EXPECT_TRUE(mHdmi->isVideoCodeMode());
    // The depths are bits: 1 for 8, 2 for 10 and 4 for 12 bits per component. 7 is all three, and
    // 16 bits is not among them.
    EXPECT_EQ(7u, mHdmi->getSupportedComponentDepths());
    EXPECT_TRUE(logged(5, "STB DVIHDMISPEC_HDMI_2_0"));
    struct Case {
        const char* sink;
        std::vector<uint8_t> edid;
        uint32_t resolution;
        uint8_t vic, depth;
        int format;
    };
    // The expected format is 16 for 4:2:0, 32 for 4:2:2, 64 for 4:4:4 and 0 for the DVI monitor.
    // 2160p60 in 4:2:0 needs 297 MHz at 8 bits and 297 x 1.25 = 371.25 MHz at 10 bits. A sink of
    // 400 MHz therefore gets 10 bits, while one of 370 MHz falls back to 8. At 16 bits it would
    // need 594 MHz, which the 600 MHz sink could take but the transmitter cannot send, so 12 bits
    // are chosen.
    const Case cases[] = {
        {"UHD TV, 12-bit 4:2:0 at 600 MHz", fixture("uhd_hdr_tv.bin"), 0x1000, 97, 4, 16},
        {"UHD TV, 4:4:4 30-bit", fixture("uhd_hdr_tv.bin"), 0x10, 16, 2, 64},
        {"10-bit 4:2:0 at 400 MHz", uhdSink(0x01, 400, false), 0x1000, 97, 2, 16},
        {"10-bit 4:2:0 at 370 MHz", uhdSink(0x01, 370, false), 0x1000, 97, 1, 16},
        {"16-bit 4:2:0, transmitter without 16 bits", uhdSink(0x07, 600, false), 0x1000, 97, 4, 16},
        {"HD TV without deep colour", fixture("hd_tv.bin"), 0x8, 5, 1, 64},
        {"4:2:2 only", uhdSink(0, 600, false), 0x4, 4, 1, 32},
        {"DVI monitor", fixture("dvi_monitor.bin"), 0x2, 2, 1, 0},
        {"2160p30", fixture("uhd_hdr_tv.bin"), 0x800, 93, 2, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sink);
        plug(c.edid);
        EXPECT_TRUE(mHdmi->setVideoResolution(ExtendedVideoResolution(c.resolution)));
        // A copy of the state, taken before the sink is unplugged.
        const cdisim::HdmiNode::State s = mNode->state();
        EXPECT_EQ(c.vic, s.videoCode);
        EXPECT_EQ(c.depth, s.componentDepth);
        EXPECT_EQ(c.format, s.pixelFormat);
        unplug();
    }
    // There is no video code for this resolution in the conversion, so the call fails and no other
    // mode is tried in its place.
    EXPECT_FALSE(mHdmi->setVideoResolution(kExtendedVideoResolution_576i));
    EXPECT_TRUE(logged(2, "Unable to convert resolution [0x20] to VIC code"));
}

TEST_F(HdmiTest, FourKOnAPlatformWithoutItIs1080p)
{
    // Started without the 4K setting, so the output works with video standards and not with video
    // codes.
    startOutput();
    EXPECT_FALSE(mHdmi->isVideoCodeMode());
    plug(fixture("uhd_hdr_tv.bin"));
    sim().clearTrace();
    EXPECT_TRUE(mHdmi->setVideoResolution(kExtendedVideoResolution_2160p60));
    EXPECT_TRUE(logged(2, "Attempt to set 4K resolution on non-4K platform, using 1080p instead"));
    // Kept to be compared with the calls that a plain request for 1080p makes: both must send the
    // same single request.
    const std::vector<std::string> after4K = sim().traceLines("digitaloutput0/hdmi");
    sim().clearTrace();
    EXPECT_TRUE(mHdmi->setVideoResolution(kExtendedVideoResolution_1080p));
    EXPECT_EQ(sim().traceLines("digitaloutput0/hdmi"), after4K);
    EXPECT_EQ(std::vector<std::string>{"ioctl /dev/vaz/digitaloutput0/hdmi DVIHDMI_SET_VIDEO_STANDARD('P' 7, write, 4) "
                                       "{0x20000} = 0"},
              after4K);
    // In this mode too a resolution without a match is refused, here with a different message.
    EXPECT_FALSE(mHdmi->setVideoResolution(kExtendedVideoResolution_576p));
    EXPECT_TRUE(logged(2, "Unknown resolution [0x40]"));
}

TEST_F(HdmiTest, ListenerDecidesTheResolutionOfANewSink)
{
    setPlatform("\"has4KSupport\": true");
    startOutput();
    // What the listener answers, whether there is one, and the video code that must come out.
    struct Case { bool listener; VideoResolution resolution; VideoFrameRate rate; uint8_t vic; };
    const Case cases[] = {
        {true, kVideoResolution_2160p, kVideoFrameRate_59_94, 97},
        {true, kVideoResolution_2160p, kVideoFrameRate_25, 93},
        {true, kVideoResolution_720p, kVideoFrameRate_60, 4},
        {false, kVideoResolution_1080p, kVideoFrameRate_60, 2},
    };
    // At 2160p a rate of 59.94 gives code 97, while 25 gives 93, the code that 2160p30 has in the
    // depth test. In the last case mListener holds 1080p but is not attached, so its answer has no
    // effect and the output settles on code 2.
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.vic));
        mListener.resolution = c.resolution;
        mListener.rate = c.rate;
        mHdmi->setHDMIListener(c.listener ? &mListener : nullptr);
        // Counted before the plug, because the lines of earlier rounds stay in the log; one more
        // than this number means this round's start.
        const int started = count(5, "Successfully started HDMI");
        mNode->plug(fixture("uhd_hdr_tv.bin"));
        ASSERT_TRUE(waitForCount(5, "Successfully started HDMI", started + 1));
        EXPECT_EQ(c.vic, mNode->state().videoCode);
        // The unplug is followed by way of the event's log line, since a round without a listener
        // gets no disconnect call to wait for.
        const int detached = count(6, "got event mask [0x00000002]");
        mNode->unplug();
        ASSERT_TRUE(waitForCount(6, "got event mask [0x00000002]", detached + 1));
    }
    // A resolution the output cannot set: 8192 in the message is its value, and connecting fails
    // with it.
    mListener.resolution = kVideoResolution_4320p;
    mHdmi->setHDMIListener(&mListener);
    plug(fixture("uhd_hdr_tv.bin"));
    EXPECT_TRUE(logged(2, "Couldn't set resolution: [8192]"));
    EXPECT_TRUE(logged(2, "Failed to connect to HDMI"));
}

TEST_F(HdmiTest, BadEdidLeavesTheSinkUnknownAndStillSetsTheResolution)
{
    startOutput();
    struct Case { const char* what; std::vector<uint8_t> edid; const char* message; };
    std::vector<uint8_t> badSum = fixture("hd_tv.bin");
    // Byte 200 lies in block 1, which covers bytes 128 to 255. One flipped bit breaks that block's
    // checksum and leaves block 0 intact.
    badSum[200] ^= 0x40;
    std::vector<uint8_t> old = fixture("hd_tv.bin");
    const std::vector<uint8_t> whole = fixture("hd_tv.bin");
    // Byte 19 is the revision, so version 1.3 becomes 1.2. The checksum is then made right again,
    // so the revision is the one thing left to complain about.
    old[19] = 2;
    edidtest::fixChecksum(old);
    const Case cases[] = {
        {"checksum of block 1", badSum, "Couldn't read E-EDID block 1"},
        {"revision 1.2", old, "EDID version (1.2) less than minimum supported (1.3)"},
        {"block 1 missing", std::vector<uint8_t>(whole.begin(), whole.begin() + 128),
         "Couldn't read E-EDID block 1"},
    };
    // The last case keeps the first 128 bytes, whose header still announces the extension, so
    // reading block 1 fails as it does with a bad checksum.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim().clearTrace();
        plug(c.edid);
        EXPECT_TRUE(logged(0, c.message));
        EXPECT_TRUE(logged(2, "Couldn't parse EDID information"));
        EXPECT_TRUE(logged(2, "Failed to connect to HDMI"));
        EXPECT_EQ(0, mHdmi->getEEDIDInformation().getVersion());
        // Counts the requests by name: each matching line adds 1. One is expected, neither none
        // nor a repeat.
        int resolutions = 0;
        for (const std::string& line : sim().traceLines())
            resolutions += line.find("DVIHDMI_SET_VIDEO_STANDARD") != std::string::npos;
        EXPECT_EQ(1, resolutions) << "the resolution is set all the same";
        unplug();
    }
    EXPECT_TRUE(logged(6, "EDID checksum does not pass, invalid EDID detected"));
}

TEST_F(HdmiTest, EventWordWithAttachAndCecIsTakenAsAttachOnly)
{
    startOutput();
    // Needed for the standby message below to be taken up at all once its event is seen.
    mHdmi->setCEC(true);
    // A sink without a CEC address: no claim, no answers from the TV.
    std::vector<uint8_t> edid = fixture("dvi_monitor.bin");
    // The next event read waits until both events are pending.
    sim().delayRequest("digitaloutput0/hdmi", Op::Ioctl, DVIHDMI_GET_EVENTS, 10, 1);
    ASSERT_TRUE(mNode->plug(edid));
    // The output's thread is now inside the delayed event read. The CEC message is added while it
    // waits, so the read returns both events in one word: 0x00020000 for the message and
    // 0x00000001 for the attach.
    ASSERT_TRUE(sim().waitForDelayedCalls(1, kBoundMs));
    mNode->deliverRaw(0x0F, {0x36});   // the TV goes to standby, broadcast
    sim().advance(10);   // the output's thread waits in the delayed request: no settling
    ASSERT_TRUE(waitForLog(6, "got event mask [0x00020001]"));
    ASSERT_TRUE(waitForLog(5, "Sleeping to avoid switch replug event"));
    // The message is still queued in the driver: the attach was handled and the CEC bit in the
    // same word passed over.
    EXPECT_FALSE(logged(6, "Received Standby CEC Message"));
    // The next message brings the event back: both are read.
    mNode->deliverRaw(0x0F, {0x36});
    // Two lines for one new event: the first message was waiting and is read along with the
    // second.
    ASSERT_TRUE(waitForCount(6, "Received Standby CEC Message", 2));
}

TEST_F(HdmiTest, ColorimetryFollowsWhatTheSinkSupports)
{
    startOutput();
    // A request of -1 stands for the call without an argument, where the output chooses by itself.
    // In the last row the value is unknown, and 0xEE means that nothing was sent.
    struct Case { const char* sink; int requested; bool ok; uint8_t colorimetry, extended; };
    const Case cases[] = {
        {"hd_tv.bin", -1, true, 0x80, 0},
        {"uhd_hdr_tv.bin", -1, true, 0x20, 0},
        {"hd_tv.bin", 0, true, 0, 0},
        {"hd_tv.bin", 1, true, 0x40, 0},
        {"uhd_hdr_tv.bin", 1, true, 0xC0, 0},
        {"hd_tv.bin", 2, true, 0x80, 0},
        {"uhd_hdr_tv.bin", 2, true, 0xC0, 0x10},
        {"hd_tv.bin", 4, true, 0x80, 0},
        {"uhd_hdr_tv.bin", 4, true, 0x20, 0},
        {"uhd_hdr_tv.bin", 3, false, 0xEE, 0xEE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sink) + " " + std::to_string(c.requested));
        plug(fixture(c.sink));
        // A mark that no successful case expects, used when the trace shows that no request was
        // made.
        DVIHDMIColorimetry_cdi before{0xEE, 0xEE};
        sim().clearTrace();
        const bool ok = c.requested < 0 ? mHdmi->setColorimetry()
                                        : mHdmi->setColorimetry(VideoColorimetry(c.requested));
        EXPECT_EQ(c.ok, ok);
        // The node keeps the colorimetry of earlier rounds, so its state is read just when this
        // round has sent something.
        const DVIHDMIColorimetry_cdi sent = sim().traceLines().empty() ? before : mNode->state().colorimetry;
        EXPECT_EQ(c.colorimetry, sent.colorimetry);
        EXPECT_EQ(c.extended, sent.extended);
        unplug();
    }
    EXPECT_TRUE(logged(0, "Unrecognised colorimetry value 0x3"));
}

TEST_F(HdmiTest, DynamicRangeInfoFrameFollowsStreamAndSink)
{
    startOutput();
    VideoParametersEx_cdi p{};
    // Listed in the order of the info frame: three primaries as x and y, the white point, the two
    // mastering luminances and the two light levels. The numbers differ apart from the two of
    // 1000, so a swapped field shows.
    const uint16_t values[12] = {35400, 14600, 8500, 39850, 6550, 2300, 15635, 16450, 1000, 50, 1000, 400};
    for (int i = 0; i < 3; ++i) {
        p.displayPrimariesX[i] = values[2 * i];
        p.displayPrimariesY[i] = values[2 * i + 1];
    }
    p.whitePointX = values[6];
    p.whitePointY = values[7];
    p.maxMasteringLuminance = values[8];
    p.minMasteringLuminance = values[9];
    p.maxContentLightLevel = values[10];
    p.maxFrameAverageLightLevel = values[11];
    struct Case { const char* sink; bool preferred; uint8_t transfer; int eotf; const char* message; };
    // A sink that cannot take the curve gets eotf 0, the same as for an ordinary stream. Transfer
    // 18 gives HLG just when it comes as the preferred value, and 14 gives it as the plain one.
    const Case cases[] = {
        {"uhd_hdr_tv.bin", false, 14, 3, "switching to HLG 14"},
        {"hd_tv.bin", false, 14, 0, "HDR not supported on tv"},
        {"uhd_hdr_tv.bin", false, 16, 2, "switching to HDR 16"},
        {"hd_tv.bin", false, 16, 0, nullptr},
        {"uhd_hdr_tv.bin", false, 18, 0, "HLG not supported on tv"},
        {"uhd_hdr_tv.bin", true, 18, 3, "switching to HLG 18"},
        {"hd_tv.bin", true, 16, 0, "HDR not supported on tv"},
        {"uhd_hdr_tv.bin", false, 1, 0, "switching to SDR 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sink) + " " + std::to_string(c.transfer) + (c.preferred ? " preferred" : ""));
        plug(fixture(c.sink));
        // The flag says which of the two fields counts. The other one is set to 16, so reading the
        // wrong field would give eotf 2 where 3 or 0 is expected.
        p.flags = c.preferred ? VIDEO_PARAMETERS_PREFERRED_TRANSFER : 0;
        (c.preferred ? p.preferredTransferCharacteristics : p.transferCharacteristics) = c.transfer;
        (c.preferred ? p.transferCharacteristics : p.preferredTransferCharacteristics) = 16;   // not the deciding one
        // Succeeds for a sink without the feature too, since the frame that switches it off is
        // sent instead.
        EXPECT_TRUE(mHdmi->setHDRSettings(p));
        const std::vector<uint8_t> frame = mNode->state().hdrInfoFrame;
        // For eotf 0 the frame is a single zero byte, without the mastering values.
        if (c.eotf == 0) {
            EXPECT_EQ(std::vector<uint8_t>{0}, frame);
        } else {
            // Two leading bytes and 12 values of two bytes each: 2 + 24 = 26.
            ASSERT_EQ(26u, frame.size());
            EXPECT_EQ(c.eotf, frame[0]);
            EXPECT_EQ(0, frame[1]);
            // The low byte comes first: 35400 is 0x8A48 and is sent as 0x48, 0x8A.
            for (int i = 0; i < 12; ++i)
                EXPECT_EQ(values[i], frame[2 + 2 * i] | frame[3 + 2 * i] << 8) << i;
        }
        if (c.message) {
            // A feature missing on the sink is logged at level 2. A switch is logged at level 5,
            // and transfer 1 counts as a switch although its eotf is 0.
            EXPECT_TRUE(logged(c.eotf ? 5 : c.transfer == 1 ? 5 : 2, c.message));
        }
        unplug();
    }
    EXPECT_TRUE(logged(5, "Using preferred transfer characteristics"));
    EXPECT_TRUE(logged(5, "DVIHDMI_SET_HDR_INFOFRAME Success"));
}

TEST_F(HdmiTest, AspectAnd3DInfoFrames)
{
    startOutput();
    struct Aspect { AspectRatios ratio; uint8_t picture, format; };
    // The output runs without video codes here, so each ratio goes to the driver as a request of
    // its own. 21:9 has no picture aspect value and is told by the active format alone.
    for (const Aspect& a : {Aspect{kAspectRatio_4_3, 0x10, 9}, Aspect{kAspectRatio_16_9, 0x20, 10},
                            Aspect{kAspectRatio_21_9, 0, 8}}) {
        EXPECT_TRUE(mHdmi->setAspectRatio(a.ratio));
        const DVIHDMIAspect_cdi sent = mNode->state().aspect;
        EXPECT_EQ(a.picture, sent.pictureAspect);
        EXPECT_EQ(a.format, sent.activeFormat);
        EXPECT_EQ(0x10, sent.scan);
    }
    // start() sends the last ratio again.
    EXPECT_TRUE(mHdmi->setAspectRatio(kAspectRatio_16_9));
    // Cleared after the ratio was set, so the two requests counted below come from start().
    sim().clearTrace();
    EXPECT_TRUE(mHdmi->start());
    EXPECT_EQ(2u, sim().traceLines().size());

    struct Structure { e3DTVStructures structure; std::vector<uint8_t> payload; };
    for (const Structure& s : {Structure{k3DTV_None, {0}}, Structure{k3DTV_SideBySide, {0x40, 0x80, 0}},
                               Structure{k3DTV_TopBottom, {0x40, 0x60, 0}},
                               Structure{k3DTV_FramePacking, {0x40, 0, 0}}}) {
        // The model keeps the last frame sent. Going back from 3D to none is a frame too, with the
        // single byte 0.
        EXPECT_TRUE(mHdmi->configure3DStructure(s.structure));
        EXPECT_EQ(s.payload, mNode->state().vendorInfoFrame);
    }

    // With video codes the aspect travels in the code.
    mHdmi->shutdown();
    setPlatform("\"has4KSupport\": true");
    startOutput();
    sim().clearTrace();
    // Reports success although nothing is sent, since the ratio is already part of the video code.
    EXPECT_TRUE(mHdmi->setAspectRatio(kAspectRatio_4_3));
    EXPECT_TRUE(sim().traceLines().empty());
    EXPECT_TRUE(logged(2, "The aspect ratio is set via video code, exiting setAspectRatio"));
}

TEST_F(HdmiTest, OverridesAddWhatTheStatusesSay)
{
    startOutput();
    EEDIDInformation edid;
    const std::vector<uint8_t> dvi = fixture("dvi_monitor.bin");
    edid.addEdid(dvi.data());
    // No status has been given yet, so no override is on and the information stays as it was.
    mHdmi->applyOverridesToEEDID(edid);
    EXPECT_EQ(0u, edid.getSupportedVideoResolutions());

    // 1080p and Dolby are switched on and 2160p is switched off, so just the 1080p bit 0x10 and
    // the two audio formats are added.
    mHdmi->notifyStatusChanged(StatusMap{{pavo_status::kEDIDOverride1080p, "EDID Override Enabled"},
                                         {pavo_status::kEDIDOverrideDobly, "EDID Override Enabled"},
                                         {pavo_status::kEDIDOverride2160p, "EDID Override Disabled"}});
    mHdmi->applyOverridesToEEDID(edid);
    EXPECT_EQ(0x10u, edid.getSupportedVideoResolutions());
    EXPECT_TRUE(edid.supportsAC3());
    EXPECT_TRUE(edid.supportsEAC3());
    EXPECT_TRUE(logged(5, "EEDID does not support 1080p, but we will allow it because 1080p EEDID override is enabled"));
    EXPECT_TRUE(logged(5, "EEDID does not support AC3, but we will allow it because Dolby EEDID override is enabled"));

    // A key left out keeps its flag.
    mHdmi->notifyStatusChanged(StatusMap{{pavo_status::kEDIDOverride2160p, "EDID Override Enabled"}});
    mHdmi->applyOverridesToEEDID(edid);
    // 0x1810 is the 0x10 from before with 0x800 and 0x1000 for the two 2160p modes.
    EXPECT_EQ(0x1810u, edid.getSupportedVideoResolutions());
}

TEST_F(HdmiTest, ConnectionCheckWaitsForThePoweredLink)
{
    startOutput();
    mNode->plug(fixture("hd_tv.bin"));
    // Plugged in but without power on the link, which the check must not take for a connection.
    mNode->setLinkPowered(false);
    bool result = false;
    // On its own thread, because the call does not return until the link is powered or it gives
    // up.
    std::thread check([&] { result = mHdmi->startConnectionStatusCheck(); });
    // Waits for a first status request, so the check has asked at least once and is under way
    // before the power comes on.
    ASSERT_TRUE(sim().waitForTrace(
        [](const cdisim::TraceEntry& e) { return e.request == DVIHDMI_GET_CONNECTION_STATUS; }, 10000));
    mNode->setLinkPowered(true);
    // Lets simulated time pass so that the check asks again and finds the link powered.
    advance(500);
    // After the join the result can be read without a lock.
    check.join();
    EXPECT_TRUE(result);

    // Preset to the opposite of what is expected, so a call that leaves it alone would fail the
    // check below.
    HdmiVersion version = kHdmiVersion_2_0;
    EXPECT_TRUE(mHdmi->getSinkHDMIVersion(version));
    EXPECT_EQ(kHdmiVersion_1_x, version);
    mNode->setSinkVersion(8);
    EXPECT_TRUE(mHdmi->getSinkHDMIVersion(version));
    EXPECT_EQ(kHdmiVersion_2_0, version);
    EXPECT_TRUE(mHdmi->useTranscodeDecoderOutput(true));
    EXPECT_EQ(2, mNode->state().audioSource);
}

// The owner of a listener frees it as soon as it has taken it away. A call
// to it that the output's thread started just before, without the device
// lock, must have ended by then: the hot-plug calls after the pause and on
// an unplug both run so.
TEST_F(HdmiTest, TakingTheListenerAwayWaitsForItsCallUnderWay)
{
    // One round for each of the two calls that run without the device lock.
    for (const char* event : {"connect", "disconnect"}) {
        SCOPED_TRACE(event);
        Waiter journal;
        // Journal and gate belong to this round. The output keeps a hook that refers to both, so
        // it is shut down and destroyed before the round ends.
        ParkedListener::Gate gate;
        auto* listener = new ParkedListener(journal, event);
        listener->gate = &gate;
        startOutput(false);
        mHdmi->setHDMIListener(listener);
        // The removal is about to wait for the parked call: let it go on.
        mHdmi->setListenerWaitHook([&] {
            // Noted before the gate opens. The parked call cannot end earlier, so this entry has
            // to stand in front of it in the journal.
            journal.note("removal waits");
            ParkedListener::open(gate.lock, gate.changed, gate.open);
        });

        // Counted first, since the log still holds the line from the round before.
        const int pauses = count(5, "Sleeping to avoid switch replug event");
        ASSERT_TRUE(mNode->plug(fixture("hd_tv.bin")));
        ASSERT_TRUE(waitForCount(5, "Sleeping to avoid switch replug event", pauses + 1));
        settle();
        sim().advance(1000);   // the pause after the plug: the connect call
        // With disconnect as the parked call, the connect call runs through freely. It must have
        // ended before the unplug starts the call that parks.
        if (std::string(event) == "disconnect") {
            ASSERT_TRUE(journal.waitFor(1));
            mNode->unplug();
        }
        {
            // Goes on when the call has reached the gate, so the removal below truly meets a call
            // under way.
            std::unique_lock<std::mutex> lock(gate.lock);
            ASSERT_TRUE(gate.changed.wait_for(lock, std::chrono::milliseconds(SimBox::kBoundMs),
                                              [&] { return gate.entered; }))
                << "the listener was not called";
        }

        // The owner takes the listener away and frees it at once.
        std::thread owner([&] {
            // Must not return while the parked call still runs. The delete right behind it is what
            // the rule protects.
            mHdmi->setHDMIListener(nullptr);
            journal.note("removed");
            delete listener;
        });
        // By now the listener is gone and its call has ended. Opening the gate once more changes
        // nothing then.
        owner.join();
        // Without the wait the parked call goes on only now, into freed memory.
        ParkedListener::open(gate.lock, gate.changed, gate.open);
        settle();

        // In the connect round the order is: removal waits, connect ended, removed. In the
        // disconnect round it is connect ended, removal waits, disconnect ended, removed. An entry
        // for removed in front of the ended call would mean that the removal did not wait.
        std::vector<std::string> expected;
        if (std::string(event) == "disconnect")
            expected.push_back("connect ended");
        for (const char* step : {"removal waits", "", "removed"})
            expected.push_back(*step ? step : std::string(event) + " ended");
        EXPECT_EQ(expected, journal.notes());

        // No call reaches the freed listener later on.
        mNode->unplug();
        settle();
        EXPECT_EQ(expected, journal.notes());
        mHdmi->shutdown();
        // Destroys the output together with its hook, so the next round starts with a new one.
        mHdmi.reset();
    }
}
