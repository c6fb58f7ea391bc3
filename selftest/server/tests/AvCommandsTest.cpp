// The Audio, HD, Video and Play modules through the registry, on the
// simulated decoders, outputs and HDMI transmitter with a TV plugged in.

#include "MocaTesting.h"
#include "SimulatedDisplay.h"
#include "SimulatedStick.h"

#include "BoxNetwork.h"

#include "server/commands/cmd_common.h"
#include "server/hal/hal_hdmi.h"
#include "server/hal/hal_moca.h"
#include "server/hal/hal_network.h"
#include "server/hal/hal_vidout.h"
#include "server/main.h"
#include "server/main_client.h"
#include "server/main_parser.h"

#include "library/bist_status.h"
#include "library/comms_pkt.h"
#include "library/osal_mem.h"
#include "library/posix.h"
#include "library/usb.h"

#include "cdisim/AudioDecoderNode.h"
#include "cdisim/AvOutputNodes.h"
#include "cdisim/HdmiNode.h"
#include "cdisim/VideoDecoderNode.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

using namespace selftest_test;

namespace {

// The numbers stand for two requesters that the tone command treats differently: with 4 the
// alternating tone begins at 400 Hz, with 5 at 1000 Hz. Tests that don't care run as 5, the
// default of run().
constexpr u32 kMenuProgram = 4;
constexpr u32 kOtherProgram = 5;

// Gives a string as a command payload: two upper-case digits for each byte, high half first, then
// a zero byte as terminator. "HD" becomes "484400". An empty string still yields "00".
std::string hexText(const std::string& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Taken as unsigned so that a byte from 0x80 up shifts to 8..15; a negative char would index
    // before the table.
    for (unsigned char c : text)
        out += {kHex[c >> 4], kHex[c & 15]};
    return out + "00";
}

// Polls the condition every 5 ms until it holds or the time is up. The condition is tested before
// the clock, so one that already holds returns true without a sleep, even with a limit of 0
// seconds.
bool eventually(const std::function<bool()>& done, int seconds = 30)
{
    // The steady clock, so a change of the system time neither shortens nor stretches the wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The box's eth0 and a peer serving files over HTTP, each in a network
// namespace of their own (the test's thread, and the tasks it starts, work
// in the box's), with the MoCA stand-ins whose link the address step waits
// for. Interface commands meet a recording stand-in, never the machine's.
class HttpPeer
{
public:
    // Its assertions return from this method only, and a missing prerequisite is reported in here
    // too. The caller therefore has to check for a fatal failure and for a skip before it goes on.
    void start(const std::string& folder)
    {
        installMoca(false);
        writeBoxFile("/opt/moca/scenario", "link 0\n");
        writeBoxFile("/stubs/ifconfig", "#!/bin/sh\necho \"ifconfig $*\" >>\"$(dirname \"$0\")/calls\"\n");
        std::filesystem::permissions(boxFile("/stubs/ifconfig"), std::filesystem::perms::owner_all);
        mPath = getenv("PATH") ? getenv("PATH") : "";
        setenv("PATH", (boxFile("/stubs") + ":" + mPath).c_str(), 1);
        std::string why;
        if (!mNet.create(why))
            PAVO_MISSING_PREREQUISITE(why);
        // A network namespace belongs to a thread, hence thread-self. The descriptor is the way
        // back for the destructor and has to be taken before setns moves the thread.
        mHome = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const int box = open(("/var/run/netns/" + mNet.box()).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(mHome, 0);
        ASSERT_GE(box, 0);
        // From here on, this thread and the threads and processes it starts see the box's
        // interfaces only. Modules whose tasks were started earlier keep the namespace they had.
        ASSERT_EQ(0, setns(box, CLONE_NEWNET));
        // The thread's membership holds the namespace, so the descriptor isn't needed after the
        // move.
        close(box);
        const std::string pidFile = boxFile("/peer.pid");
        // The shell puts the server in the background, writes its process number from $! to the
        // pid file and exits, so the call returns while the server runs on. Folder and file names
        // are pasted in between single quotes and must hold no quotes or blanks.
        ASSERT_EQ(0, publish_test::runQuiet(mNet.inPeer("sh -c 'python3 -m http.server -p HTTP/1.1 -d " + folder +
                                                        " -b 192.0.2.20 8000 >" + boxFile("/peer.log") +
                                                        " 2>&1 & echo $! >" + pidFile + "'")));
        mPeerPid = std::stoi(readBoxFile("/peer.pid"));
        // The process number exists before the server listens, so requests have to wait until the
        // port shows up. The backslash keeps the trailing blank in grep's pattern through the
        // inner shell.
        ASSERT_TRUE(pavo_test::eventually([&] {
            return publish_test::runQuiet(mNet.inPeer("sh -c 'ss -ltn | grep -q :8000\\ '")) == 0;
        }, 20000));
    }

    // Undoes start() after any partial run, each step guarded by its own member. MoCA is stopped
    // while the thread is still in the box's namespace. The thread goes home before mNet,
    // destroyed after this body, takes its turn. As a local of the test body, the peer also goes
    // before the fixture's TearDown.
    ~HttpPeer()
    {
        CMD_MOCA_Term();
        HAL_MOCA_Stop(0, 0);
        // The guard matters: kill with -1, the initial value, would signal every process the test
        // may reach.
        if (mPeerPid > 0)
            kill(mPeerPid, SIGTERM);
        if (mHome >= 0) {
            setns(mHome, CLONE_NEWNET);
            close(mHome);
        }
        if (!mPath.empty())
            setenv("PATH", mPath.c_str(), 1);
    }

private:
    publish_test::BoxNetwork mNet;
    // Namespace the thread came from; -1 until start() has opened it, which also means there is
    // nothing to return to.
    int mHome = -1;
    int mPeerPid = -1;
    std::string mPath;
};

// Tests send a command with run() as hexadecimal text, the way a client's packet carries it, and
// then read the effect straight from the simulator's models or from the HAL. A command that
// answers 0 but does nothing is caught that way.
class AvCommands : public SimulatedDisplay
{
protected:
    // The simulator has to stand before the modules, which open its devices. The parser and client
    // come before the audio and video modules; TearDown goes the other way round.
    void SetUp() override
    {
        // A test that needs a mount namespace sets the box up in its child.
        if (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()).find("InItsOwnNamespace") !=
            std::string::npos) {
            // The choice hangs on the test's name alone: a test without this text in its name is
            // set up here, and one with it must do its own set-up and termination in the child.
            mInChild = true;
            return;
        }
        SimulatedDisplay::SetUp();
        // The transmitter takes every format up to 1080p, none of the 4K ones.
        hdmi()->setVideoCodes({6, 7, 2, 3, 21, 22, 17, 18, 60, 61, 62, 19, 4, 20, 5, 32, 33, 34, 31, 16});
        ASSERT_EQ(0u, MAIN_CLIENT_Init());
        ASSERT_EQ(0u, MAIN_PARSER_Init());
        ASSERT_EQ(0u, MAIN_AVInit(0));
    }

    // For a child's test nothing was set up in this process, so nothing is taken down.
    void TearDown() override
    {
        if (mInChild)
            return;
        MAIN_AVTerm(0);
        MAIN_PARSER_Term();
        MAIN_CLIENT_Term();
        SimulatedDisplay::TearDown();
    }

    // Set in SetUp, in the parent process, for tests that leave the set-up to their child.
    bool mInChild = false;

    // Builds a packet from the command and its hexadecimal payload, lets the parser execute it and
    // returns result and response text. An empty payload is passed as null, which makes a command
    // without parameters, not one with an empty string.
    static Answer run(u32 command, const std::string& payload = "", u32 requester = kOtherProgram)
    {
        COMMS_PKT* packet = nullptr;
        COMMS_PKT_Create(&packet);
        EXPECT_EQ(0u, COMMS_PKT_MakeCmd(command, 0, payload.empty() ? nullptr : payload.c_str(), packet));
        Answer answer{0, ""};
        char* response = nullptr;
        u8 progress = 0;
        answer.result = MAIN_PARSER_ExecuteTest(requester, 4242, packet, &progress, &response);
        // The response is copied before its memory is released; no response reads as an empty
        // string.
        answer.response = response ? response : "";
        OSAL_MEM_Free(&response);
        COMMS_PKT_Destroy(&packet);
        return answer;
    }

    // Plugging in is noticed by the HDMI module in its own time. The helper waits until the TV's
    // formats can be read and the transmitter has started, so that later checks don't race with
    // it.
    static void plugTv()
    {
        std::string why;
        ASSERT_TRUE(hdmi()->plugFile(std::string(EDID_FIXTURES) + "/hd_tv.bin", why)) << why;
        ASSERT_TRUE(eventually([] {
            u8 formats[HAL_HDMI_FORMATS];
            return HAL_HDMI_GetTVVIC(formats) == BIST_OK && hdmi()->state().started;
        }));
    }

    // Anything but the "not attached" answer counts as on. HDMI switched off by command gives that
    // answer too, although the TV stays plugged in.
    static bool hdmiOn()
    {
        u8 formats[HAL_HDMI_FORMATS];
        return HAL_HDMI_GetTVVIC(formats) != HAL_HDMI_ERR_NOT_ATTACHED;
    }

    static cdisim::HdmiNode* hdmi() { return sim().model<cdisim::HdmiNode>("digitaloutput0/hdmi"); }
    static cdisim::AudioDecoderNode* audio(unsigned i)
    {
        return sim().model<cdisim::AudioDecoderNode>("audiodecoder" + std::to_string(i));
    }
    static cdisim::AudioOutputNode* analog() { return sim().model<cdisim::AudioOutputNode>("avoutput0/audiooutput0"); }
    static cdisim::OutletNode* outlet(const char* name) { return sim().model<cdisim::OutletNode>(name); }
    static cdisim::VideoDecoderNode* video() { return sim().model<cdisim::VideoDecoderNode>("videodecoder0"); }

    // Attenuation of the left and right channel, in percent.
    static std::pair<unsigned, unsigned> attenuation()
    {
        const auto a = analog()->attenuation();
        return {unsigned(a.first), unsigned(a.second)};
    }

    // Makes a one-second MPEG-2 clip of 320 x 240 at 25 pictures a second, with a key picture
    // every 5 so that decoding can start soon. The file is written below the box's root, but the
    // path returned is the one the box sees, ready for a command.
    static std::string stream(const std::string& boxPath, bool withAudio)
    {
        std::filesystem::create_directories(std::filesystem::path(boxFile(boxPath)).parent_path());
        std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25 ";
        if (withAudio)
            command += "-f lavfi -i sine=frequency=440 ";
        command += "-t 1 -c:v mpeg2video -g 5 ";
        command += withAudio ? "-c:a mp2 " : "";
        command += "-f mpegts " + boxFile(boxPath);
        EXPECT_EQ(0, std::system(command.c_str()));
        return boxPath;
    }

    // PlayFile of an MPEG-2 transport stream with the muxer's default PIDs.
    static Answer playTs(u32 decoder, const std::string& resource, bool withAudio)
    {
        // Ten bytes: decoder, stream type 1, video codec, audio codec (0 for none), then 0100,
        // 0101 and 0100. ffmpeg numbers its streams from 0x100, video first. Decoder 0 without
        // audio gives "00010100010001010100", and the resource name follows as hexText.
        char head[64];
        std::snprintf(head, sizeof head, "%02X01%02X%02X010001010100", decoder, 1u, withAudio ? 1u : 0u);
        return run(0x5C32, head + hexText(resource));
    }
};

} // namespace

// Runs the tone once for each requester. Starting again while it plays is refused as busy, with or
// without parameters.
TEST_F(AvCommands, AlternatingToneUsesTheRequestersFrequenciesAndStopsPromptly)
{
    struct Case {
        u32 requester;
        unsigned low;
        unsigned high;   // 0: not waited for
    };
    for (const Case c : {Case{kMenuProgram, 400, 2000}, Case{kOtherProgram, 1000, 0}}) {
        SCOPED_TRACE(c.requester);
        ASSERT_EQ(0u, run(0x0431, "", c.requester).result);
        EXPECT_EQ(c.low, audio(0)->status().tone);
        // The pair is attenuation, not volume: 0 is full level and 100 is silence.
        EXPECT_EQ((std::pair<unsigned, unsigned>{0, 100}), attenuation());   // low tone on the left only
        EXPECT_EQ(BIST_ERR_BUSY, run(0x0431, "", c.requester).result);
        EXPECT_EQ(BIST_ERR_BUSY, run(0x0431, "0101", c.requester).result);
        if (c.high) {
            // The task's periods are real sleeps: the high tone, on the right
            // only, comes about 4 s in.
            EXPECT_TRUE(eventually(
                [&] {
                    // Frequency and channel have to match in the same poll; either alone could be
                    // a moment between the two halves.
                    return audio(0)->status().tone == c.high &&
                           attenuation() == std::pair<unsigned, unsigned>{100, 0};
                },
                10));
        }
        const auto asked = std::chrono::steady_clock::now();
        ASSERT_EQ(0u, run(0x0430).result);
        // The periods last some seconds, so a stop within 2 s shows that the task is woken and not
        // left to sleep its period out.
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
        EXPECT_EQ(0u, audio(0)->status().tone);
        EXPECT_EQ((std::pair<unsigned, unsigned>{0, 0}), attenuation());   // both channels again
    }
    EXPECT_EQ(0u, run(0x0430).result);   // nothing plays
}

// The first byte is the channel: 0 both, 1 left, 2 right. Two bytes in all choose the low or high
// default tone; three carry the frequency, high byte first, and a fourth the path. "0107D000" is
// left, 0x07D0 = 2000 Hz, path 0. A single byte is the path of the alternating tone.
TEST_F(AvCommands, FixedTonesChooseChannelFrequencyAndPath)
{
    struct Case {
        const char* payload;
        u32 result;
        unsigned tone;
        std::pair<unsigned, unsigned> attenuation;
    };
    const Case cases[] = {
        {"0101", 0, 2500, {0, 100}},     // high default tone, left only
        {"0200", 0, 1000, {100, 0}},     // low default tone, right only
        {"0002", 1, 0, {}},              // the short form takes 0 or 1 only
        {"0303E8", 1, 0, {}},            // no channel 3
        {"0003E8", 0, 1000, {0, 0}},     // 1000 Hz on both
        {"0207D004", 1, 0, {}},          // no path 4
        {"0107D000", 0, 2000, {0, 100}},
        {"04", 1, 0, {}},                // alternating on path 4
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        EXPECT_EQ(c.result, run(0x0431, c.payload).result);
        if (c.result == 0) {
            EXPECT_EQ(c.tone, audio(0)->status().tone);
            // Has to be read before the stop, which brings both channels back to full level.
            EXPECT_EQ(c.attenuation, attenuation());
            EXPECT_EQ(0u, run(0x0430).result);
            EXPECT_EQ(0u, audio(0)->status().tone);
        }
    }
}

TEST_F(AvCommands, AudioMuteReachesHdmiOnlyForTheDigitalOutputs)
{
    plugTv();
    // The mode's first two bytes as text, so that the state before muting can be compared with the
    // later ones.
    const auto hdmiAudio = [] {
        const auto mode = hdmi()->state().audioMode;
        return std::to_string(mode.bytes[0]) + "," + std::to_string(mode.bytes[1]);
    };
    const std::string sounding = hdmiAudio();
    // The first byte is the mute state, the second the output: 0 for all, 1 for analogue. State 2
    // and output 3 are refused at the end.
    ASSERT_EQ(0u, run(0x0411, "0101").result);   // analogue
    EXPECT_TRUE(analog()->muted());
    EXPECT_EQ(sounding, hdmiAudio());
    sim().clearTrace();
    ASSERT_EQ(0u, run(0x0411, "0100").result);   // all
    EXPECT_TRUE(analog()->muted());
    EXPECT_EQ(1u, hdmi()->state().attachedSources.bytes[0]);   // no audio source attached
    ASSERT_EQ(0u, run(0x0411, "0000").result);
    EXPECT_FALSE(analog()->muted());
    EXPECT_EQ(sounding, hdmiAudio());
    EXPECT_EQ(BIST_ERR_PARAMETER, run(0x0411, "0003").result);
    EXPECT_EQ(BIST_ERR_PARAMETER, run(0x0411, "0200").result);
}

TEST_F(AvCommands, HdFormatGoesToTheChosenOutputsAndTheComposition)
{
    plugTv();
    u32 hdmiBefore = 0;
    ASSERT_EQ(0u, HAL_HDMI_GetVideoFormat(&hdmiBefore));
    // HDMI must start on another format than 14, or the check below couldn't tell "left alone"
    // from "set as well".
    ASSERT_NE(14u, hdmiBefore);
    // The simulated HD DAC takes 480p, 576p, 720p50 and 1080i50.
    ASSERT_EQ(0u, run(0x3410, "020E").result);   // component only, format 14
    u32 component = 0, hdmiFormat = 0;
    ASSERT_EQ(0u, HAL_VIDOUT_GetYUVResolution(&component));
    ASSERT_EQ(0u, HAL_HDMI_GetVideoFormat(&hdmiFormat));
    EXPECT_EQ(14u, component);
    EXPECT_EQ(hdmiBefore, hdmiFormat);
    // The composition follows the component format: 1920 wide for format 14, and 1280 for format
    // 12 further down.
    EXPECT_EQ(1920u, blender(1)->canvas().width);
    char expected[8];
    std::snprintf(expected, sizeof expected, "0E%02X", hdmiBefore);
    // The answer is the component format and then the HDMI format, one byte each.
    EXPECT_EQ(expected, run(0x3424).response);
    // Every output unmuted again afterwards.
    EXPECT_TRUE(outlet("avoutput0/cvbscinch0")->driving());
    EXPECT_TRUE(hdmi()->state().started);

    // One byte alone is the format for both outputs; with two, the first chooses the output, 1 for
    // HDMI and 2 for component.
    ASSERT_EQ(0u, run(0x3410, "0C").result);   // both outputs, format 12
    EXPECT_EQ("0C0C", run(0x3424).response);
    EXPECT_EQ(1280u, blender(1)->canvas().width);
    ASSERT_EQ(0u, run(0x3410, "0111").result);   // HDMI only, format 17
    EXPECT_EQ("0C11", run(0x3424).response);
    EXPECT_EQ(BIST_ERR_DRV_NOT_SUPPORTED, run(0x3410, "0116").result);   // 22: not on this transmitter
    // 0x19 is format 25, refused as a parameter in both forms, while 22 is a known format that the
    // transmitter lacks.
    EXPECT_EQ(BIST_ERR_PARAMETER, run(0x3410, "0319").result);
    EXPECT_EQ(BIST_ERR_PARAMETER, run(0x3410, "19").result);
    // The refused requests have changed neither output.
    EXPECT_EQ("0C11", run(0x3424).response);
}

TEST_F(AvCommands, HdmiQueriesAndSettingsPassThrough)
{
    plugTv();
    // 25 flags, counted from format 0: 12 and 17, which the format test puts on HDMI, are set, and
    // 22, which it sees refused, is clear.
    EXPECT_EQ("01010101000000000000000001000101000100000000000000", run(0x3401).response);
    // The name comes back without a terminator, so the last two digits of hexText are cut off:
    // five letters, ten digits.
    EXPECT_EQ(hexText("HD TV").substr(0, 10), run(0x3421).response);
    ASSERT_EQ(0u, run(0x3416, "02").result);
    EXPECT_EQ("02", run(0x3425).response);
    EXPECT_EQ(BIST_ERR_PARAMETER, run(0x3416, "04").result);
    EXPECT_EQ(BIST_ERR_PARAMETER, run(0x3418, "05").result);
    ASSERT_EQ(0u, run(0x3412, "00").result);   // off
    EXPECT_FALSE(hdmiOn());
    ASSERT_EQ(0u, run(0x3412, "01").result);
    EXPECT_TRUE(hdmi()->state().started);
}

// The first byte mutes (1) or unmutes (0), the second is the output: 0 for all, 1 for composite.
TEST_F(AvCommands, VideoMuteOfAllOutputsTakesTheAnalogueOutletsAndHdmi)
{
    plugTv();
    ASSERT_EQ(0u, run(0x8C11, "0100").result);
    EXPECT_FALSE(outlet("avoutput0/cvbscinch0")->driving());
    EXPECT_FALSE(outlet("avoutput0/yuvcinch0")->driving());
    EXPECT_FALSE(hdmiOn());
    ASSERT_EQ(0u, run(0x8C11, "0000").result);
    EXPECT_TRUE(outlet("avoutput0/cvbscinch0")->driving());
    EXPECT_TRUE(outlet("avoutput0/yuvcinch0")->driving());
    EXPECT_TRUE(hdmi()->state().started);
    ASSERT_EQ(0u, run(0x8C11, "0101").result);   // composite alone
    EXPECT_FALSE(outlet("avoutput0/cvbscinch0")->driving());
    EXPECT_TRUE(outlet("avoutput0/yuvcinch0")->driving());
    // Output 2 is a valid number this box has no hardware for, output 6 is no valid number; the
    // two errors keep these apart.
    EXPECT_EQ(BIST_ERR_HW_RESTRICTION, run(0x8C11, "0102").result);
    EXPECT_EQ(BIST_ERR_PARAMETER, run(0x8C11, "0106").result);
    EXPECT_EQ(BIST_ERR_PARAMETER, run(0x8C11, "0200").result);
    EXPECT_EQ(BIST_ERR_HW_RESTRICTION, run(0x8C12, "0100").result);   // no second decoder
    EXPECT_EQ("00", run(0x8C23).response);
}

// One command has to reach sound, both analogue picture outlets and HDMI. The second payload byte
// decides: 2 mutes, 1 unmutes.
TEST_F(AvCommands, RunLevelMutesAndUnmutesSoundAndPicture)
{
    plugTv();
    ASSERT_EQ(0u, run(0x1810, "010200").result);   // running, outputs muted
    EXPECT_TRUE(analog()->muted());
    EXPECT_FALSE(outlet("avoutput0/cvbscinch0")->driving());
    EXPECT_FALSE(outlet("avoutput0/yuvcinch0")->driving());
    EXPECT_FALSE(hdmiOn());
    ASSERT_EQ(0u, run(0x1810, "010100").result);   // running, outputs on
    EXPECT_FALSE(analog()->muted());
    EXPECT_TRUE(outlet("avoutput0/cvbscinch0")->driving());
    EXPECT_TRUE(outlet("avoutput0/yuvcinch0")->driving());
    EXPECT_TRUE(hdmiOn());
}

TEST_F(AvCommands, PlayFileRefusesWhatThisBoxCannotPlay)
{
    // The clip exists, so the rows that name it are refused for their parameters and not for a
    // missing file.
    stream("/tmp/clip.ts", false);
    struct Case {
        const char* head;
        std::string resource;
        u32 result;
    };
    // Rows differ from the head that plays, "00010100010001010100", or from its resource in one
    // thing each, so each result has a single cause.
    const Case cases[] = {
        {"00010300010001010100", "/tmp/clip.ts", BIST_ERR_HW_RESTRICTION},   // video codec 3
        {"02010100010001010100", "/tmp/clip.ts", BIST_ERR_PARAMETER},        // decoder 2
        {"01010100010001010100", "/tmp/clip.ts", BIST_ERR_HW_RESTRICTION},   // no second video decoder
        {"00040100010001010100", "/tmp/clip.ts", BIST_ERR_NOT_SUPPORTED},    // video in stream type 4
        {"00010100010001010100", "/tmp/none.ts", BIST_ERR_FILE_NOT_FOUND},
        {"00010100010001010100", "mem://none.ts", BIST_ERR_NOT_STARTED},      // no memory buffer mapped
        {"00010100010001010100", "usb://../etc/passwd", BIST_ERR_PARAMETER},
        {"00010100010001010100", "http://192.0.2.20/clip.ts", BIST_ERR_NOT_STARTED},   // no address before MoCA
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.result, run(0x5C32, c.head + hexText(c.resource)).result) << c.head << " " << c.resource;
    EXPECT_FALSE(video()->status().running);
    // Waits for pictures: decoder, number of pictures, then four bytes of milliseconds; 0x0BB8 is
    // 3000. With nothing playing it is refused at once, and decoder 1 doesn't exist here.
    EXPECT_EQ(BIST_ERR_NOT_STARTED, run(0x5C20, "000100000BB8").result);
    EXPECT_EQ(BIST_ERR_HW_RESTRICTION, run(0x5C20, "010100000BB8").result);
}

TEST_F(AvCommands, PlayFileDecodesUntilStopped)
{
    stream("/tmp/clip.ts", false);
    ASSERT_EQ(0u, playTs(0, "/tmp/clip.ts", false).result);
    EXPECT_TRUE(video()->status().running);
    // The clip was asked for with audio codec 0, so no audio decoder may start.
    EXPECT_FALSE(audio(0)->status().running);
    EXPECT_EQ(0u, run(0x5C20, "000300007530").result);   // three pictures within 30 s
    EXPECT_EQ(BIST_ERR_BUSY, playTs(0, "/tmp/clip.ts", false).result);
    const Answer params = run(0x8C20, "00");
    ASSERT_EQ(0u, params.result);
    // 0x0140 is 320, 0x00F0 is 240, and 03 is MPEG-2's frame rate code for 25 pictures a second.
    EXPECT_EQ("014000F003", params.response.substr(0, 10));   // 320 x 240, 25 frames a second
    EXPECT_EQ(BIST_ERR_HW_RESTRICTION, run(0x5C30, "03").result);
    EXPECT_EQ(BIST_ERR_HW_RESTRICTION, run(0x5C30, "01").result);
    ASSERT_EQ(0u, run(0x5C30, "02").result);   // both decoders, here decoder 0
    EXPECT_FALSE(video()->status().running);
    EXPECT_EQ(BIST_ERR_NOT_STARTED, run(0x5C20, "000100000BB8").result);
    EXPECT_EQ(0u, run(0x5C30).result);   // nothing plays
    ASSERT_EQ(0u, playTs(0, "/tmp/clip.ts", false).result);   // and the decoder is free again
    ASSERT_EQ(0u, run(0x5C30, "00").result);
}

TEST_F(AvCommands, UsbPlaybackKeepsTheStickMountedUntilItStopsInItsOwnNamespace)
{
    plugStick();
    stream("/stick/stream.ts", false);
    // The child gets a mount namespace of its own, so the stick's mount never shows in the parent
    // or on the machine.
    EXPECT_CHILD(0, inChild(CLONE_NEWNS, [] {
        POSIX_SetPartitionOps(&kStickOps);
        // SetUp has skipped this test, so the simulator and the modules are brought up here, in
        // SetUp's order.
        sim().reset();
        CHILD_CHECK(1, CDI_Init() == 0 && MAIN_CLIENT_Init() == 0 && MAIN_PARSER_Init() == 0 && MAIN_AVInit(0) == 0);
        // The clip is seen under the mount point only while the stick is mounted there.
        const auto mounted = [] { return std::filesystem::exists(boxFile("/tmp/mntbist/stream.ts")); };
        CHILD_CHECK(2, playTs(0, "usb://none.ts", false).result == BIST_ERR_FILE_NOT_FOUND);
        CHILD_CHECK(3, !mounted());   // nothing plays: let go of at once
        CHILD_CHECK(4, playTs(0, "usb://stream.ts", false).result == 0);
        CHILD_CHECK(5, mounted());
        CHILD_CHECK(6, playTs(0, "usb://stream.ts", false).result == BIST_ERR_BUSY);
        // The refused second request must not take the mount away from the playback that is still
        // using it.
        CHILD_CHECK(7, mounted());
        CHILD_CHECK(8, run(0x5C30).result == 0);
        CHILD_CHECK(9, !mounted());
        CHILD_CHECK(10, !std::filesystem::exists(boxFile(USB_MOUNTED_MARKER)));
        // TearDown does nothing for this test, so the child takes its modules down itself, in
        // reverse order.
        MAIN_AVTerm(0);
        MAIN_PARSER_Term();
        MAIN_CLIENT_Term();
        CDI_Term();
        POSIX_SetPartitionOps(nullptr);
        return 0;
    }));
}

TEST_F(AvCommands, HttpPlaybackNeedsTheAddressAndAnAnsweringPeer)
{
    stream("/srv/clip.ts", false);
    HttpPeer peer;
    // A failed assertion in start() only leaves start(). This line ends the test on failure, and
    // the next one on a skip.
    ASSERT_NO_FATAL_FAILURE(peer.start(boxFile("/srv")));
    if (IsSkipped())
        return;
    const std::string clip = "http://192.0.2.20:8000/clip.ts";
    // The address step waits for the coax link as for every network command.
    ASSERT_EQ(0u, run(0x4C30).result);   // MoCaStart
    ASSERT_TRUE(eventually([] { return HAL_MOCA_GetLinkStatus(0, 0) == BIST_OK; }));
    // A static address: the address step asks for no lease.
    ASSERT_EQ(0u, run(0x5410, "01C000020A").result);

    struct Case {
        std::string resource;
        u32 result;
    };
    const Case refused[] = {
        {"http://192.0.2.99:8000/clip.ts", HAL_NETWORK_ERR_PING_TIMEOUT},   // nobody answers there
        {"http://peer.example:8000/clip.ts", BIST_ERR_PARAMETER},           // no IPv4 address
        // Reaches the peer as a path, which it does not serve, and no shell.
        {"http://192.0.2.20:8000/x;touch " + boxFile("/owned") + ";.ts", BIST_ERR_NET_HTTP_HEADER},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.resource);
        EXPECT_EQ(c.result, playTs(0, c.resource, false).result);
        EXPECT_FALSE(video()->status().running);
        EXPECT_EQ(BIST_ERR_NOT_STARTED, run(0x5C20, "000100000BB8").result);
    }
    // A shell given the name with ";touch" in it would have created this file; the recorded
    // ifconfig calls are searched for the same word.
    EXPECT_FALSE(std::filesystem::exists(boxFile("/owned")));
    EXPECT_EQ(std::string::npos, readBoxFile("/stubs/calls").find("owned"));

    // Played after the refusals on purpose of order: it also shows that none of them has kept the
    // decoder occupied.
    ASSERT_EQ(0u, playTs(0, clip, false).result);
    EXPECT_TRUE(video()->status().running);
    EXPECT_EQ(0u, run(0x5C20, "000300007530").result);   // three pictures within 30 s
    ASSERT_EQ(0u, run(0x5C30).result);
    EXPECT_FALSE(video()->status().running);
}
