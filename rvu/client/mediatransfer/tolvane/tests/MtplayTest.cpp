// mtplay, the script driver of the media-transfer module, as a process of
// its own on a simulated box: a plain DLNA MPEG stream from the DLNA test
// server is classified, played to its end, reaches the decoders as ffmpeg
// copies it out, and ends as END_OF_MEDIA; an empty URI gives no media. An
// MP4 file and a QRT stream play through their transcode stages to the
// decoders. A bookmark and an ad break have their activity documents printed.

#include "DlnaServer.h"

#include "SimBox.h"
#include "StreamTools.h"

#include "pavotest/Prerequisite.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace mediatransfer_test;

namespace {

class Mtplay : public SimBox
{
protected:
    void SetUp() override
    {
        SimBox::SetUp();
        if (!streamtools::run("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi "
                              "-i sine=frequency=440 -t 3 -c:v mpeg2video -g 12 -c:a ac3 -f mpegts " + media()))
            PAVO_MISSING_PREREQUISITE("ffmpeg could not make the test stream");
        std::string why;
        if (!mServer.start(root(), why))
            PAVO_MISSING_PREREQUISITE(why);
    }

    std::string media() const { return root() + "/main.ts"; }

    // Runs the script on a box root of its own; the output's lines.
    std::vector<std::string> play(const std::string& script, int& status)
    {
        const std::string box = root() + "/box";
        std::filesystem::create_directories(box);
        std::ofstream(root() + "/script") << script;
        const std::string command = std::string(MTPLAY) + " --root " + box + " < " + root() + "/script > " +
                                    root() + "/out 2>" + root() + "/err";
        status = std::system(command.c_str());
        std::vector<std::string> lines;
        std::istringstream out(readFile(root() + "/out"));
        for (std::string line; std::getline(out, line);)
            lines.push_back(line);
        return lines;
    }

    static std::string after(const std::vector<std::string>& lines, const std::string& prefix)
    {
        for (const std::string& line : lines)
            if (line.compare(0, prefix.size(), prefix) == 0)
                return line.substr(prefix.size());
        return "";
    }

    std::string extract(const char* map, const char* format)
    {
        const std::string out = root() + "/ref." + format;
        EXPECT_TRUE(streamtools::run("ffmpeg -v error -y -i " + media() + " -map " + map + " -c copy -f " + format +
                                     " " + out));
        return readFile(out);
    }

    // The checksums of the pictures ffmpeg decodes from `input` (its
    // arguments), in order, without their time stamps.
    static std::vector<std::string> pictures(const std::string& input)
    {
        std::vector<std::string> sums;
        std::istringstream lines(streamtools::output("ffmpeg -v error " + input + " -map 0:v:0 -f framemd5 -"));
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && line[0] != '#')
                sums.push_back(line.substr(line.rfind(',') + 1));
        return sums;
    }

    // The box root mtplay runs on (a platform.json there changes its values).
    std::string box() const { return root() + "/box"; }

    DlnaServer mServer;
};

// "h:mm:ss.mmm" in milliseconds; -1 when it is not that form.
long durationMs(const std::string& text)
{
    unsigned h = 0, m = 0, s = 0, ms = 0;
    char end = 0;
    if (std::sscanf(text.c_str(), "%u:%2u:%2u.%3u%c", &h, &m, &s, &ms, &end) != 4)
        return -1;
    return static_cast<long>(((h * 60 + m) * 60 + s) * 1000 + ms);
}

TEST_F(Mtplay, PlainDlnaStreamPlaysToItsEndAsFfmpegCopiesIt)
{
    int status = -1;
    const std::vector<std::string> lines = play("uri " + mServer.url("main.ts") + " video/mpeg - dlna\n"
                                                "wait DLNA Header Finished\n"
                                                "state\n"
                                                "play 1000\n"
                                                "wait Playing Normal\n"
                                                "pids\n"
                                                "wait STOPPED\n"
                                                "abstime\n"
                                                "state\n"
                                                "captures\n"
                                                "uri - - - rvu\n",
                                                status);
    ASSERT_EQ(0, status) << readFile(root() + "/err");
    // The reports in order: the route, then playing, then the end.
    std::vector<std::string> reports;
    for (const std::string& line : lines)
        if (line.compare(0, 7, "report ") == 0)
            reports.push_back(line.substr(7));
    const std::vector<std::string> wanted = {"No Media", "DLNA Header Finished", "Playing Normal", "Stopped"};
    ASSERT_GE(reports.size(), wanted.size());
    EXPECT_TRUE(std::equal(wanted.begin(), wanted.end(), reports.begin()));

    EXPECT_EQ("STOPPED Stopped", after(lines, "state "));
    const std::string ffprobe = "ffprobe -v error -show_entries stream=id -of csv=p=0 -select_streams ";
    const unsigned video = std::strtoul(streamtools::output(ffprobe + "v:0 " + media()).c_str(), nullptr, 0);
    const unsigned audio = std::strtoul(streamtools::output(ffprobe + "a:0 " + media()).c_str(), nullptr, 0);
    EXPECT_EQ("video=" + std::to_string(video) + " audio=" + std::to_string(audio), after(lines, "pids "));
    EXPECT_EQ("END_OF_MEDIA ", after(lines, "abstime "));

    std::string eos(182, '\0');
    eos += "\x01\x0A";
    std::string wantedVideo = extract("0:v", "mpeg2video");
    for (int k = 0; k < 5; ++k)
        wantedVideo += eos;
    const std::string capturedVideo = readFile(after(lines, "capture video "));
    EXPECT_EQ(wantedVideo.size(), capturedVideo.size());
    EXPECT_TRUE(wantedVideo == capturedVideo);
    EXPECT_TRUE(extract("0:a", "ac3") == readFile(after(lines, "capture audio ")));
}

TEST_F(Mtplay, AnEmptyUriGivesNoMedia)
{
    int status = -1;
    const std::vector<std::string> lines = play("uri " + mServer.url("main.ts") + " video/mpeg - dlna\n"
                                                "wait ROUTE_OK\n"
                                                "uri - - - rvu\n"
                                                "wait NO_MEDIA_PRESENT\n"
                                                "state\n",
                                                status);
    ASSERT_EQ(0, status) << readFile(root() + "/err");
    EXPECT_EQ("NO_MEDIA_PRESENT No Media", after(lines, "state "));
}

constexpr char kRvuParameters[] =
    "DLNA.ORG_PN=MPEG_TS_SD_NA_ISO;RVUALLIANCE.ORG_VPID=256;RVUALLIANCE.ORG_APID=257";

// An empty URI while a stream plays, whether it comes as an RVU request or
// as a plain DLNA one, leaves the decoders free for the next stream: that
// one plays to its end and all of its video reaches the decoder.
TEST_F(Mtplay, AStreamSetAfterAnEmptyUriPlaysToTheDecoders)
{
    const std::string second = root() + "/second.ts";
    ASSERT_TRUE(streamtools::run("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi "
                                 "-i sine=frequency=880 -t 2 -c:v mpeg2video -g 12 -c:a ac3 -f mpegts " + second));
    const std::string secondVideo = root() + "/second.m2v";
    ASSERT_TRUE(streamtools::run("ffmpeg -v error -y -i " + second + " -map 0:v -c copy -f mpeg2video " +
                                 secondVideo));
    std::string tail = readFile(secondVideo);
    std::string eos(182, '\0');
    eos += "\x01\x0A";
    for (int k = 0; k < 5; ++k)
        tail += eos;

    for (const char* empty : {"uri - - - rvu", "uri - - - dlna"}) {
        SCOPED_TRACE(empty);
        std::filesystem::remove_all(box());
        int status = -1;
        const std::vector<std::string> lines =
            play("uri " + mServer.url("main.ts") + " video/mpeg " + kRvuParameters + " rvu\n"
                 "play 1000\n"
                 "wait Playing Normal\n" +
                 std::string(empty) + "\n"
                 "wait NO_MEDIA_PRESENT\n"
                 "uri " + mServer.url("second.ts") + " video/mpeg " + kRvuParameters + " rvu\n"
                 "play 1000\n"
                 "wait Playing Normal\n"
                 "wait STOPPED\n"
                 "abstime\n"
                 "captures\n",
                 status);
        const std::string log = readFile(root() + "/err");
        ASSERT_EQ(0, status) << log;
        EXPECT_EQ(std::string::npos, log.find("while running"));
        EXPECT_EQ("END_OF_MEDIA ", after(lines, "abstime "));
        const std::string captured = readFile(after(lines, "capture video "));
        ASSERT_GE(captured.size(), tail.size());
        EXPECT_TRUE(captured.compare(captured.size() - tail.size(), tail.size(), tail) == 0)
            << "the second stream's video did not reach the decoder";
    }
}

// The first video PTS of a file and its last, by ffprobe.
void ptsRange(const std::string& file, uint64_t& first, uint64_t& last)
{
    std::istringstream lines(streamtools::output(
        "ffprobe -v error -select_streams v:0 -show_entries packet=pts -of csv=p=0 " + file));
    first = UINT64_MAX;
    last = 0;
    for (std::string line; std::getline(lines, line);) {
        const uint64_t pts = std::strtoull(line.c_str(), nullptr, 10);
        first = std::min(first, pts);
        last = std::max(last, pts);
    }
}

// A PTS bookmark one second in pauses the stream and its activity is printed
// as the document the server would get.
TEST_F(Mtplay, ABookmarkPausesAndItsActivityIsPrinted)
{
    uint64_t first = 0, last = 0;
    ptsRange(media(), first, last);
    int status = -1;
    const std::vector<std::string> lines =
        play("uri " + mServer.url("main.ts") + " video/mpeg " + kRvuParameters + " rvu\n"
             "bookmark 5 " + std::to_string(first + 90000) + " - Pause 1 WHENTRIGGERED\n"
             "play 1000\n"
             "wait PAUSED_PLAYBACK\n"
             "activities 1\n",
             status);
    EXPECT_EQ(0, status) << ::testing::PrintToString(lines);
    EXPECT_EQ("{\"ID\":5,\"Status\":\"Triggered\"}", after(lines, "bookmark-activity "));
}

// A break of one ad, trigger first: the splice activities are printed in
// order, entering and then leaving the ad.
TEST_F(Mtplay, ABreakIsAnnouncedAndItsSpliceActivitiesArePrinted)
{
    const std::string ad = root() + "/ad1.ts";
    if (!streamtools::run("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi "
                          "-i sine=frequency=880 -t 1 -c:v mpeg2video -g 12 -c:a ac3 -mpegts_start_pid 0x200 "
                          "-f mpegts " + ad))
        PAVO_MISSING_PREREQUISITE("ffmpeg could not make the ad");
    uint64_t first = 0, last = 0, adFirst = 0, adLast = 0;
    ptsRange(media(), first, last);
    ptsRange(ad, adFirst, adLast);
    int status = -1;
    const std::vector<std::string> lines =
        play("uri " + mServer.url("main.ts") + " video/mpeg " + kRvuParameters + " rvu\n"
             "break-trigger 1 " + std::to_string(first + 90000) + "\n"
             "break-playlist 1 00:00:01.000 NOEXPIRATION 101," + mServer.url("ad1.ts") +
                 ",512,513,MPEG_TS_SD_NA_ISO," + std::to_string(adLast) + ",00:00:01.000\n"
             "play 1000\n"
             "activities 2\n",
             status);
    ASSERT_EQ(0, status) << ::testing::PrintToString(lines);
    std::vector<std::string> splices;
    for (const std::string& line : lines)
        if (line.compare(0, 16, "splice-activity ") == 0)
            splices.push_back(line.substr(16));
    ASSERT_EQ(2u, splices.size());
    EXPECT_NE(std::string::npos, splices[0].find("\"Type\":\"SpliceIn\""));
    EXPECT_NE(std::string::npos, splices[1].find("\"Type\":\"SpliceOut\""));
    for (const std::string& splice : splices) {
        EXPECT_NE(std::string::npos, splice.find("\"AuxStreamID\":101"));
        EXPECT_NE(std::string::npos, splice.find("\"BreakID\":1"));
    }
}

// A 720p H.264/AAC transport stream as an RVU server hands it over plays in
// its own time: the decoders hold the demux back when they are full, the
// box's writes wait for room, and every byte of the sound reaches the audio
// decoder as ffmpeg's ADTS copy has it, for a short clip and a longer one.
TEST_F(Mtplay, AllOfTheSoundOfAStreamReachesTheAudioDecoder)
{
    for (int seconds : {10, 30}) {
        SCOPED_TRACE(seconds);
        const std::string clip = root() + "/clip" + std::to_string(seconds) + ".ts";
        ASSERT_TRUE(streamtools::run("ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25 -f lavfi "
                                     "-i sine=frequency=440:sample_rate=48000 -t " + std::to_string(seconds) +
                                     " -c:v libx264 -preset ultrafast -b:v 2M -g 25 -pix_fmt yuv420p -c:a aac "
                                     "-b:a 128k -f mpegts " + clip));
        ASSERT_TRUE(streamtools::run("ffmpeg -v error -y -i " + clip + " -map 0:a -c copy -f adts " + root() +
                                     "/ref.adts"));
        std::filesystem::remove_all(root() + "/box");
        int status = -1;
        const std::vector<std::string> lines =
            play("uri " + mServer.url("clip" + std::to_string(seconds) + ".ts") +
                     " video/mpeg DLNA.ORG_PN=AVC_TS_MP_HD_AAC_MULT5_ISO;RVUALLIANCE.ORG_VPID=0x100;"
                     "RVUALLIANCE.ORG_APID=0x101 rvu\n"
                     "play 1000\n"
                     "wait Playing Normal\n"
                     "timeout " + std::to_string(seconds * 1000 + 60000) + "\n"
                     "wait STOPPED\n"
                     "abstime\n"
                     "captures\n",
                 status);
        ASSERT_EQ(0, status) << readFile(root() + "/err");
        EXPECT_EQ("END_OF_MEDIA ", after(lines, "abstime "));
        const std::string audio = readFile(after(lines, "capture audio "));
        const std::string wanted = readFile(root() + "/ref.adts");
        EXPECT_EQ(wanted.size(), audio.size());
        EXPECT_TRUE(wanted == audio) << "audio differs from ffmpeg's ADTS copy";
    }
}

// An MP4 file goes through the MP4 transcode stage: its H.264 reaches the
// video decoder as ffmpeg's Annex B copy and its AAC the audio decoder as
// ffmpeg's ADTS copy; while it plays the position gives the file's duration.
TEST_F(Mtplay, AFaststartMp4PlaysThroughItsTranscodeStage)
{
    const std::string clip = root() + "/clip.mp4";
    ASSERT_TRUE(streamtools::run("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi "
                                 "-i sine=frequency=440:sample_rate=48000 -t 20 -c:v libx264 -g 25 -pix_fmt yuv420p "
                                 "-c:a aac -b:a 128k -movflags +faststart " + clip));
    int status = -1;
    const std::vector<std::string> lines = play("audiobuffer 4194304\n"
                                                "uri " + mServer.url("clip.mp4") + " video/mp4 DLNA.ORG_OP=01 dlna\n"
                                                "play 1000\n"
                                                "wait Playing Normal\n"
                                                "duration\n"
                                                "timeout 60000\n"
                                                "wait STOPPED\n"
                                                "abstime\n"
                                                "captures\n",
                                                status);
    ASSERT_EQ(0, status) << readFile(root() + "/err");
    const std::string duration = after(lines, "duration ");
    EXPECT_EQ("0:00:", duration.substr(0, 5));
    EXPECT_NEAR(20000, durationMs(duration), 40) << duration;   // within a frame
    EXPECT_EQ("END_OF_MEDIA ", after(lines, "abstime "));

    ASSERT_TRUE(streamtools::run("ffmpeg -v error -y -i " + clip + " -map 0:v -c copy -bsf:v h264_mp4toannexb "
                                 "-f h264 " + root() + "/ref.h264"));
    ASSERT_TRUE(streamtools::run("ffmpeg -v error -y -i " + clip + " -map 0:a -c copy -f adts " + root() +
                                 "/ref.adts"));
    const std::string video = readFile(after(lines, "capture video "));
    const std::string wantedVideo = readFile(root() + "/ref.h264");
    EXPECT_EQ(wantedVideo.size(), video.size());
    EXPECT_TRUE(wantedVideo == video) << "video differs from ffmpeg's Annex B copy";
    const std::string audio = readFile(after(lines, "capture audio "));
    const std::string wantedAudio = readFile(root() + "/ref.adts");
    EXPECT_EQ(wantedAudio.size(), audio.size());
    EXPECT_TRUE(wantedAudio == audio) << "audio differs from ffmpeg's ADTS copy";
}

// On a platform whose decoders take no QRT, a stream with a VEXACOM profile
// goes through the QRT transcode stage (and the trick stage after it, where
// the platform has one): the video decoder gets the source's pictures, the
// audio decoder the source's sound from the first picture on.
TEST_F(Mtplay, AQrtStreamPlaysThroughItsTranscodeStage)
{
    const std::string video = root() + "/v.m2v";
    const std::string audio = root() + "/a.mp2";
    ASSERT_TRUE(streamtools::run("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -t 6 "
                                 "-c:v mpeg2video -bf 0 -g 12 -b:v 2M -f mpeg2video " + video));
    ASSERT_TRUE(streamtools::run("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000 -t 6 "
                                 "-c:a mp2 -b:a 128k -f mp2 " + audio));
    if (!streamtools::run(std::string("python3 ") + QRTGEN + " --video " + video + " --audio " + audio +
                          " --captions 1 --out " + root() + "/s.qrt"))
        PAVO_MISSING_PREREQUISITE("qrtgen could not make the QRT stream");
    const std::vector<std::string> source = pictures("-i " + video);
    ASSERT_EQ(150u, source.size());
    const std::string mp2 = readFile(audio);
    // The sink closes the stream with end-of-stream packets on the video PID.
    std::string eos(182, '\0');
    eos += "\x01\x0A";
    std::string tail;
    for (int k = 0; k < 5; ++k)
        tail += eos;

    struct Case {
        const char* platform;
        const char* chain;   // the stage after the QRT stage
    };
    const Case cases[] = {
        {R"({"useZephrinQrt": true})", "===> RenderingSink"},
        {R"({"useZephrinQrt": true, "useZephrinTrickPlay": true})", "===> MpegPtsTrickSink ===>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.platform);
        std::filesystem::remove_all(box());
        std::filesystem::create_directories(box());
        std::ofstream(box() + "/platform.json") << c.platform;
        int status = -1;
        const std::vector<std::string> lines =
            play("audiobuffer 4194304\n"
                 "uri " + mServer.url("s.qrt") +
                 " video/mpeg DLNA.ORG_PN=VEXACOM_MPEG1_L2;RVUALLIANCE.ORG_VPID=0x31;RVUALLIANCE.ORG_APID=0x34 rvu\n"
                 "play 1000\n"
                 "wait Playing Normal\n"
                 "pids\n"
                 "timeout 60000\n"
                 "wait STOPPED\n"
                 "abstime\n"
                 "captures\n",
                 status);
        const std::string log = readFile(root() + "/err");
        ASSERT_EQ(0, status) << log;
        const size_t stage = log.find("===> QrtToTsTranscodeSink ===>");
        ASSERT_NE(std::string::npos, stage);
        EXPECT_NE(std::string::npos, log.find(c.chain, stage));
        EXPECT_EQ("video=49 audio=52", after(lines, "pids "));
        EXPECT_EQ("END_OF_MEDIA ", after(lines, "abstime "));

        const std::string captured = readFile(after(lines, "capture video "));
        ASSERT_GT(captured.size(), tail.size());
        ASSERT_TRUE(captured.compare(captured.size() - tail.size(), tail.size(), tail) == 0);
        const std::string es = root() + "/captured.m2v";
        std::ofstream(es, std::ios::binary) << captured.substr(0, captured.size() - tail.size());
        EXPECT_EQ(source, pictures("-f mpegvideo -i " + es));

        // Sound before the first picture has no time to go with and is dropped.
        const std::string sound = readFile(after(lines, "capture audio "));
        ASSERT_GT(sound.size(), mp2.size() * 9 / 10);
        ASSERT_LE(sound.size(), mp2.size());
        EXPECT_TRUE(mp2.compare(mp2.size() - sound.size(), sound.size(), sound) == 0) << "not the source's tail";
    }
}

} // namespace
