// mtplay, the script driver of the media-transfer module, as a process of
// its own on a simulated box: a plain DLNA MPEG stream from the DLNA test
// server is classified, played to its end, reaches the decoders as ffmpeg
// copies it out, and ends as END_OF_MEDIA; an empty URI gives no media; a
// bookmark and an ad break have their activity documents printed.

#include "DlnaServer.h"

#include "SimBox.h"
#include "StreamTools.h"

#include "pavotest/Prerequisite.h"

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

    DlnaServer mServer;
};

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

constexpr char kRvuParameters[] =
    "DLNA.ORG_PN=MPEG_TS_SD_NA_ISO;RVUALLIANCE.ORG_VPID=256;RVUALLIANCE.ORG_APID=257";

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

} // namespace
