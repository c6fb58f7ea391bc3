// mtplay, the script driver of the media-transfer module, as a process of
// its own on a simulated box: a plain DLNA MPEG stream from the DLNA test
// server is classified, played to its end, reaches the decoders as ffmpeg
// copies it out, and ends as END_OF_MEDIA; an empty URI gives no media.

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

} // namespace
