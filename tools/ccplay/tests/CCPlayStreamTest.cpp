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
#include <sstream>
#include <string>
#include <vector>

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
