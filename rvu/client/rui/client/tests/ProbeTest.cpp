// The probe's session with the test server's demo UI, in a network
// namespace of this test's own, driven from outside as a developer would:
// the screen that cdictl dumps is the picture the server expects, and a key
// that cdictl injects reaches the server, which moves its highlight.

#include "ProbeBox.h"

using namespace probe_box;

class ProbeTest : public ProbeBox
{
};

TEST_F(ProbeTest, TheScreenIsTheServersPictureAndFollowsTheKeys)
{
    unsigned width = 0, height = 0;
    ASSERT_TRUE(startProbe(width, height)) << mServer.log();
    ASSERT_TRUE(mServer.run("open command 2"));
    ASSERT_TRUE(mServer.run("demo 2 " + std::to_string(width) + " " + std::to_string(height) + " " + mBox + "/expected"));
    size_t seen = 0;
    std::string out;
    ASSERT_TRUE(mServer.waitFor({"\"event\": \"drawn\"", "\"frame\": 0"}, rui_test::kWaitMs, nullptr, &seen));
    ASSERT_TRUE(cdictl(mBox, "blenderdump 1 " + mBox + "/screen-0.png", out)) << out;
    EXPECT_EQ(0, differences(mBox + "/screen-0.png", mBox + "/expected-0.png"));

    ASSERT_TRUE(cdictl(mBox, "key userinputremote0 0xE103 press", out)) << out;
    EXPECT_TRUE(mServer.waitFor({"\"event\": \"received\"", "\"CDIKeyEvent\"", "[\"keyVal\", \"1E103\"]"}));
    ASSERT_TRUE(mServer.waitFor({"\"event\": \"drawn\"", "\"frame\": 1", "\"selected\": 1"}, rui_test::kWaitMs,
                                nullptr, &seen));
    ASSERT_TRUE(cdictl(mBox, "blenderdump 1 " + mBox + "/screen-1.png", out)) << out;
    EXPECT_EQ(0, differences(mBox + "/screen-1.png", mBox + "/expected-1.png"));
}
