// The remote-UI module as the application runs it: loaded by file name
// beside the rendering and window-manager modules on the simulated box, a
// session with the test remote-UI server in a network namespace of this
// test's own (the callback port is fixed). The server draws into the
// remote-UI window, asks for the key list, and receives the box's keys.

#include "RuiScreenBox.h"

#include "IRUIManager.h"
#include "LocalUI.h"
#include "RUIManager.h"
#include "PngFile.h"
#include "RuiTestPeers.h"

#include "BrokerHarness.h"
#include "cdisim/BlenderNode.h"
#include "cdisim/KeyInputNode.h"
#include "pavotest/Prerequisite.h"

using namespace pavo_rendering;

class RUIManagerTest : public RuiScreenBox
{
protected:
    void SetUp() override
    {
        std::string why;
        if (!broker_harness::enterOwnNetwork(why))
            PAVO_MISSING_PREREQUISITE("no network namespace: " + why);
        RuiScreenBox::SetUp();
        if (HasFatalFailure())
            return;
        Tolvane::vector<uint32_t> display;
        display.push_back(kZListCurrentDisplay);
        ASSERT_TRUE(mRendering->getDisplayService()->setZList(display));
        ASSERT_TRUE(mRendering->getDisplayService()->setBackgroundColor(Color{255, 0, 0, 0}));
        ASSERT_EQ(KZCOM::kOk, KZCOM::getComponentManager()->loadLibrary("libpavo_rui.so"));
        mRui = KZCOM::GetServiceHelper("RUIManager", nullptr, true);
        ASSERT_TRUE(mRui);
        const std::string dir = root() + "/server";
        std::filesystem::create_directories(dir);
        ASSERT_TRUE(mServer.start(dir, "{}"));
    }

    void TearDown() override
    {
        if (mRui)
            mRui->shutdown();
        mRui = nullptr;
        KZCOM::getComponentManager()->unregisterService("RUIManager");
        if (HasFailure())
            std::cerr << "server log:\n" << mServer.log();
        mServer.stop();
        RuiScreenBox::TearDown();
    }

    // Sends a command on the server's channel 2 and waits for the client's
    // answer; the answer's log line.
    std::string ask(const std::string& command)
    {
        EXPECT_TRUE(mServer.run("send 2 " + command));
        std::string line;
        EXPECT_TRUE(mServer.waitFor({"\"event\": \"received\"", "\"name\": \"Response\""}, rui_test::kWaitMs, &line,
                                    &mAnswersSeen));
        return line;
    }

    uint32_t screenRgb(uint32_t x, uint32_t y)
    {
        const std::string file = root() + "/hd.png";
        std::string why;
        PngImage png;
        EXPECT_TRUE(sim().model<cdisim::BlenderNode>("blender1")->dumpPng(file, why)) << why;
        EXPECT_TRUE(readPng(file, png, why)) << why;
        const uint8_t* p = png.at(x, y);
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }

    rui_test::TestServer mServer;
    size_t mAnswersSeen = 0;
    pavo_localui::LocalUI mLocalUI;   // outlives the manager's session
    Tolvane::SmartPtr<pavo_rui::IRUIManager> mRui;
};

TEST_F(RUIManagerTest, ServerDrawsOnTheScreenAndReceivesTheKeys)
{
    ASSERT_TRUE(mRui->Init(&mThread, &mLocalUI, mWindow.get()));
    Tolvane::Socket::Address server("127.0.0.1", static_cast<uint16_t>(mServer.port()));
    ASSERT_TRUE(mRui->clientConnect(server));
    ASSERT_TRUE(mServer.run("open command 2"));
    // The answer to the channel's Hello comes first.
    ASSERT_TRUE(mServer.waitFor({"\"event\": \"received\"", "\"name\": \"Response\""}, rui_test::kWaitMs, nullptr,
                                &mAnswersSeen));

    // One unqueued fill of the display: one window update, on the screen.
    EXPECT_NE(std::string::npos,
              ask("FillBlit dstBufId=2147483647 dstX=0 dstY=0 width=16 height=8 color=FFC80000").find("ERR_SUCCESS"));
    EXPECT_EQ(1u, mWindow->getUpdateCount());
    EXPECT_EQ(0xC80000u, screenRgb(15, 7));
    EXPECT_EQ(0u, screenRgb(16, 8));

    EXPECT_NE(std::string::npos, ask("GetKeyList keyFormat=HDMI").find("\"00,01,02,"));
    EXPECT_NE(std::string::npos, ask("GetMemInfo").find("[\"curGraphicsAllocations\", \"0\"]"));

    // A key of the remote control reaches the server in the CDI form.
    ASSERT_TRUE(sim().model<cdisim::KeyInputNode>("/dev/vaz/userinputremote0")->injectKey(0xE004, true));
    EXPECT_TRUE(mServer.waitFor({"\"event\": \"received\"", "\"CDIKeyEvent\"", "[\"keyVal\", \"1E004\"]"}));

    // The session's end leaves the window's buffer transparent; a second
    // shutdown changes nothing.
    mRui->shutdown();
    mRui->shutdown();
    uint8_t* memory = nullptr;
    uint32_t pitch = 0;
    ASSERT_TRUE(mWindow->getGraphicsBuffer("")->lockBuffer(memory, pitch));
    EXPECT_EQ(0u, memory[0]);
    mWindow->getGraphicsBuffer("")->unlockBuffer();
}

// Before a session is set up nothing starts: no window, no client.
TEST(RUIManagerWithoutSession, RefusesEverythingUntilInitialised)
{
    Tolvane::EventThread thread("pavo::rvu");
    Tolvane::SmartPtr<pavo_rui::RUIManager> manager(new pavo_rui::RUIManager());
    EXPECT_FALSE(manager->Request("org.rvualliance.guide"));
    EXPECT_FALSE(manager->Init(&thread, nullptr, nullptr));
    Tolvane::Socket::Address server("127.0.0.1", 1);
    EXPECT_FALSE(manager->clientConnect(server));
    EXPECT_FALSE(manager->handleEvent(InputEvent()));
    manager->shutdown();
}
