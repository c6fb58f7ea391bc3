// ccplay playing a transport stream through the box's streaming service with
// the caption manager in charge and brokerd's settings, as the application
// runs captions: an A/53 stream made with ffmpeg and tools/a53cc shows what
// FFmpeg's caption decoder shows; nothing shows before the remote UI allows
// it, and the local UI's hide takes the captions off the screen. Each test
// runs in a network namespace of its own, beside a brokerd of its own.

#include "BrokerHarness.h"
#include "Picture.h"
#include "pavotest/CommandOutput.h"
#include "pavotest/Prerequisite.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

struct Event {
    int64_t ms;
    std::string rows;   // tab between rows; empty: nothing shown
};

std::vector<Event> events(const std::string& lines)
{
    std::vector<Event> out;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) {
        unsigned h, m, s, ms;
        if (sscanf(line.c_str(), "%u:%u:%u.%u", &h, &m, &s, &ms) != 4 || line.size() < 12) {
            ADD_FAILURE() << "not an event: " << line;
            continue;
        }
        out.push_back(Event{((int64_t(h) * 60 + m) * 60 + s) * 1000 + ms, line.size() > 13 ? line.substr(13) : ""});
    }
    return out;
}

class CCPlayStream : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string why;
        if (!broker_harness::enterOwnNetwork(why))
            PAVO_MISSING_PREREQUISITE(why);
        mDir = mRoot.path();
        mBroker.reset(new broker_harness::Broker(mDir + "/broker"));
        ASSERT_TRUE(mBroker->start());
        // Black video, so that on the blender's picture only captions shine.
        ASSERT_EQ("", run("ffmpeg -nostdin -y -loglevel error -f lavfi -i color=c=black:s=320x240:r=30000/1001 "
                          "-frames:v 150 -c:v mpeg2video -bf 0 -f mpeg2video " + mDir + "/in.m2v"));
        ASSERT_EQ("", run("python3 " A53CC " " CC608_DATA "/a53_popon.txt " + mDir + "/in.m2v " + mDir + "/cc.m2v"));
        ASSERT_EQ("", run("ffmpeg -nostdin -y -loglevel error -fflags +genpts -r 30000/1001 -f mpegvideo -i " + mDir +
                          "/cc.m2v -c copy -f mpegts " + mDir + "/cc.ts"));
    }

    void TearDown() override
    {
        if (mBroker && HasFailure())
            std::cerr << mBroker->log();
        mBroker.reset();
    }

    std::string run(const std::string& command)
    {
        int exitCode = -1;
        const std::string out = pavo_test::commandOutput(command, exitCode);
        EXPECT_EQ(0, exitCode) << command << "\n" << out;
        return out;
    }

    void setCaptioning(const char* value) { run(BROKERCTL " set Display.CC.Captioning " + std::string(value)); }

    // ccplay's events; its log goes to ccplay.log.
    std::string ccplay(const std::string& steps)
    {
        return run(CCPLAY " -v --ts " + mDir + "/cc.ts --via-manager --events " + steps + " 2>" + mDir +
                   "/ccplay.log");
    }

    // Bright pixels of the picture: caption text on black video.
    static unsigned brightPixels(const std::string& png)
    {
        kz_widgets_test::Picture picture;
        std::string why;
        EXPECT_TRUE(picture.readPng(png, why)) << why;
        unsigned bright = 0;
        for (uint32_t y = 0; y < picture.height(); ++y)
            for (uint32_t x = 0; x < picture.width(); ++x) {
                const pavo_rendering::Color c = picture.at(x, y);
                bright += c.red > 160 && c.green > 160 && c.blue > 160;
            }
        return bright;
    }

    broker_harness::TempRoot mRoot;
    std::string mDir;
    std::unique_ptr<broker_harness::Broker> mBroker;
};

} // namespace

TEST_F(CCPlayStream, A53CaptionsShowWhatFFmpegShows)
{
    setCaptioning("Display.CC.Captioning.On");
    const std::string srt = run("ffmpeg -nostdin -loglevel error -f lavfi -i \"movie=" + mDir +
                                "/cc.ts[out0+subcc]\" -map 0:1 -f srt " + mDir + "/ff.srt");
    const std::vector<Event> theirs = events(run("python3 " SRT_EVENTS " " + mDir + "/ff.srt"));
    ASSERT_EQ(3u, theirs.size());   // two captions and the erase

    const std::vector<Event> ours = events(ccplay("--step \"rui-show 1\""));
    ASSERT_EQ(theirs.size(), ours.size()) << run("cat " + mDir + "/ccplay.log | tail -n 40");
    for (size_t i = 0; i < ours.size(); ++i) {
        EXPECT_EQ(theirs[i].rows, ours[i].rows) << "event " << i;
        // Timed from the start of play, a picture or two after the first
        // presentation time FFmpeg counts from.
        EXPECT_NEAR(double(theirs[i].ms), double(ours[i].ms), 100) << "event " << i;
    }
    // The handler is the streaming service's from the start: the stream is
    // configured without complaint.
    const std::string log = run("cat " + mDir + "/ccplay.log");
    EXPECT_EQ(std::string::npos, log.find("Failed to Get Closed Caption Data Handler"));
}

TEST_F(CCPlayStream, NothingShowsUntilTheRemoteUIAllowsItAndTheLocalUIHides)
{
    setCaptioning("Display.CC.Captioning.On");
    EXPECT_EQ("", ccplay(""));

    // Shown from 0.63 s to 2.3 s; hidden by the local UI at 1.2 s.
    const std::string shown = mDir + "/shown.png", hidden = mDir + "/hidden.png";
    const std::string out = ccplay("--step \"rui-show 1\" --step \"@1000 " CDICTL " blenderdump 1 " + shown +
                                   " >/dev/null\" --step \"@1200 lui-show 0\" --step \"@1400 " CDICTL
                                   " blenderdump 1 " + hidden + " >/dev/null\"");
    EXPECT_EQ("HELLO FROM A53", events(out).at(0).rows);
    EXPECT_GT(brightPixels(shown), 100u);
    EXPECT_EQ(0u, brightPixels(hidden));

    // Switched off in the settings, nothing shows even when allowed.
    setCaptioning("Display.CC.Captioning.Off");
    EXPECT_EQ("", ccplay("--step \"rui-show 1\""));
}

// The A/53 script: one user-data block per picture with triplets, in the
// pictures' order, and the files it refuses with a reason.
TEST(A53UserData, PutsTripletsIntoTheirPicturesAndRefusesWhatDoesNotFit)
{
    const std::string dir = testing::TempDir() + "a53cc-" + std::to_string(getpid());
    ASSERT_EQ(0, system(("mkdir -p " + dir).c_str()));
    const auto write = [&](const std::string& name, const std::string& text) {
        FILE* f = fopen((dir + "/" + name).c_str(), "w");
        fputs(text.c_str(), f);
        fclose(f);
        return dir + "/" + name;
    };
    int exitCode = -1;
    const std::string make = "ffmpeg -nostdin -y -loglevel error -f lavfi -i color=c=black:s=64x48:r=25 -frames:v 4 "
                             "-c:v mpeg2video -f mpeg2video ";
    pavo_test::commandOutput(make + "-bf 0 " + dir + "/ip.m2v", exitCode);
    ASSERT_EQ(0, exitCode);
    pavo_test::commandOutput(make + "-bf 2 " + dir + "/b.m2v", exitCode);
    ASSERT_EQ(0, exitCode);

    // Pictures 0 and 2 get a block; the type byte's marker bits are set.
    const std::string cc = write("cc.txt", "049420 05 8080 # two\n\n06c1ff\n");
    EXPECT_EQ("", pavo_test::commandOutput("python3 " A53CC " " + cc + " " + dir + "/ip.m2v " + dir + "/out.m2v",
                                           exitCode));
    EXPECT_EQ(0, exitCode);
    const std::string hex = pavo_test::commandOutput("od -An -v -tx1 " + dir + "/out.m2v | tr -d ' \\n'", exitCode);
    const std::string first = "000001b24741393403" "42ff" "fc9420" "fd8080" "ff";
    const std::string second = "000001b24741393403" "41ff" "fec1ff" "ff";
    const size_t at = hex.find(first);
    EXPECT_NE(std::string::npos, at) << hex.substr(0, 400);
    EXPECT_NE(std::string::npos, hex.find(second, at));
    EXPECT_EQ(std::string::npos, hex.find("000001b2", hex.find(second, at) + 2));

    const std::string ip = dir + "/ip.m2v";
    const std::pair<std::string, std::string> refused[] = {
        {write("odd.txt", "04942\n") + " " + ip, "not up to 31 triplets"},
        {write("hex.txt", "04g420\n") + " " + ip, "not up to 31 triplets"},
        {write("many.txt", [] {
             std::string line;
             for (int i = 0; i < 32; ++i)
                 line += "048080 ";
             return line + "\n";
         }()) + " " + ip,
         "not up to 31 triplets"},
        {write("lines.txt", "048080\n048080\n048080\n048080\n048080\n") + " " + ip, "5 lines of caption data but only 4"},
        {cc + " " + dir + "/b.m2v", "B-picture"},
        {cc + " " + cc, "not an MPEG-2 video elementary stream"},
        {cc + " " + dir + "/missing.m2v", "missing.m2v"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.first);
        const std::string out =
            pavo_test::commandOutput("python3 " A53CC " " + c.first + " " + dir + "/x.m2v 2>&1", exitCode);
        EXPECT_EQ(1, exitCode);
        EXPECT_NE(std::string::npos, out.find(c.second)) << out;
    }
    ASSERT_EQ(0, system(("rm -rf " + dir).c_str()));
}
