// The remote-UI module as the application runs it: loaded by file name
// beside the rendering and window-manager modules on the simulated box, a
// session with the test remote-UI server in a network namespace of the
// process's own (the callback port is fixed), and a broker of its own that
// takes the box's statuses. The server draws into the remote-UI window, asks
// for the key list, and receives the box's keys; it calls up and hears of
// local-UI elements, hears of output and video-window changes, and writes,
// plays and streams audio into the clip decoders.

#include "RuiScreenBox.h"

#include "AudioProvider.h"
#include "IRUIManager.h"
#include "LocalUI.h"
#include "RUIManager.h"
#include "PngFile.h"
#include "RuiTestPeers.h"

#include "BrokerHarness.h"
#include "EdidTestSupport.h"
#include "IOutputService.h"
#include "StatusNames.h"
#include "cdisim/AudioDecoderNode.h"
#include "cdisim/BlenderNode.h"
#include "cdisim/KeyInputNode.h"
#include "kz/EventAgent.h"
#include "pavotest/Prerequisite.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>

using namespace pavo_rendering;

namespace {

// Runs the work on the thread and returns once it has run there.
void runOn(Tolvane::EventThread& thread, std::function<void()> work)
{
    struct Job {
        std::function<void()> work;
        void run() { work(); }
    } job{std::move(work)};
    (new Tolvane::SyncEventAgent0<Job>(&job, &Job::run))->send(&thread);
}

// Until `condition` holds, looking every few milliseconds; false after the
// bound.
bool eventually(const std::function<bool()>& condition)
{
    const rui_test::Clock::time_point start = rui_test::Clock::now();
    while (!condition()) {
        if (rui_test::msSince(start) > rui_test::kWaitMs)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::vector<uint8_t> readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Runs cdictl against this process's simulator; its output on failure.
bool cdictl(const std::string& root, const std::string& arguments, std::string& out)
{
    const std::string line = std::string(CDICTL_PATH) + " --root " + root + " " + arguments + " 2>&1";
    FILE* pipe = popen(line.c_str(), "r");
    if (!pipe)
        return false;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe))
        out += buffer;
    return pclose(pipe) == 0;
}

std::string pair(const std::string& key, const std::string& value)
{
    return "[\"" + key + "\", \"" + value + "\"]";
}

// The local UI as the manager sees it, passed on to the real one, with the
// manager's callback behind a stand-in whose Shutdown holds until the
// manager has begun to clear it: a standby on its way into the manager
// meets the end of the session at its worst moment.
class ShutdownAtTheEnd final : public pavo_localui::ILocalUI, public pavo_localui::ILocalUICallback
{
public:
    explicit ShutdownAtTheEnd(pavo_localui::LocalUI& localUI) : mLocalUI(localUI) {}

    bool listLocalUIElements(Tolvane::vector<std::string>& elements) override
    {
        return mLocalUI.listLocalUIElements(elements);
    }
    bool startProvider(std::string element, InputEvent event) override
    {
        return mLocalUI.startProvider(element, event);
    }
    bool waitForElementClosed(const std::string& element, int32_t timeoutMs) override
    {
        return mLocalUI.waitForElementClosed(element, timeoutMs);
    }
    bool waitForElementStarted(const std::string& element, int32_t timeoutMs) override
    {
        return mLocalUI.waitForElementStarted(element, timeoutMs);
    }
    bool stopProvider(const std::string& element, InputEvent event) override
    {
        return mLocalUI.stopProvider(element, event);
    }
    void setLocalUICallback(pavo_localui::ILocalUICallback* callback) override
    {
        if (callback) {
            mManager = callback;
            mLocalUI.setLocalUICallback(this);
            return;
        }
        {
            std::lock_guard<std::mutex> hold(mLock);
            mClearing = true;
            mChanged.notify_all();
        }
        mLocalUI.setLocalUICallback(nullptr);
    }
    void handleRuiVideoWindowUpdate() override { mLocalUI.handleRuiVideoWindowUpdate(); }

    bool Request(const std::string& element) override { return mManager->Request(element); }
    void Start(const std::string& element, InputEvent event) override { mManager->Start(element, event); }
    void Stop(const std::string& element, InputEvent event) override { mManager->Stop(element, event); }
    void Shutdown() override
    {
        {
            std::unique_lock<std::mutex> hold(mLock);
            mInShutdown = true;
            mChanged.notify_all();
            mChanged.wait(hold, [this] { return mClearing; });
        }
        mManager->Shutdown();
    }

    bool waitUntilInShutdown()
    {
        std::unique_lock<std::mutex> hold(mLock);
        return mChanged.wait_for(hold, std::chrono::milliseconds(rui_test::kWaitMs), [this] { return mInShutdown; });
    }

private:
    pavo_localui::LocalUI& mLocalUI;
    pavo_localui::ILocalUICallback* mManager = nullptr;
    std::mutex mLock;
    std::condition_variable mChanged;
    bool mInShutdown = false;
    bool mClearing = false;
};

// Runs the local UI's standby from the key dispatcher's thread when Power is
// pressed, as the local UI's own key handling does.
class PowerToStandby final : public IInputDispatcherListener
{
public:
    explicit PowerToStandby(pavo_localui::LocalUI& localUI) : mLocalUI(localUI) {}

    bool handleEvent(InputEvent event) override
    {
        if (event.key != InputEventEnums::kKeyPower || event.released)
            return false;
        mLocalUI.standby(event, false);
        mDone = true;
        return true;
    }
    bool done() const { return mDone; }

private:
    pavo_localui::LocalUI& mLocalUI;
    std::atomic<bool> mDone{false};
};

} // namespace

class RUIManagerTest : public RuiScreenBox
{
protected:
    void SetUp() override
    {
        std::string why;
        // One namespace for the process: the simulator's loopback listener
        // behind every node descriptor outlives the test as well.
        if (!broker_harness::enterProcessNetwork(why))
            PAVO_MISSING_PREREQUISITE("no network namespace: " + why);
        // The box's statuses go to a broker of this test's own, where the
        // test reads them back.
        // The session's thread is made in this namespace too: the network
        // namespace belongs to the thread that entered it and those it starts.
        mRvu.reset(new Tolvane::EventThread("pavo::rvu"));
        mBroker.reset(new broker_harness::Broker(mBrokerRoot.path() + "/broker"));
        ASSERT_TRUE(mBroker->start());
        mStatus = StatusManager::getInstance(false);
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
        mRvu.reset();
        if (mBroker)
            mBroker->stop();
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

    // The manager set up and connected, with the server's command channel 2.
    void startSession() { startSession(&mLocalUI); }
    void startSession(pavo_localui::ILocalUI* localUI)
    {
        ASSERT_TRUE(mRui->Init(mRvu.get(), localUI, mWindow.get()));
        Tolvane::Socket::Address server("127.0.0.1", static_cast<uint16_t>(mServer.port()));
        ASSERT_TRUE(mRui->clientConnect(server));
        ASSERT_TRUE(mServer.run("open command 2"));
        ASSERT_TRUE(mServer.waitFor({"\"event\": \"received\"", "\"name\": \"Response\""}, rui_test::kWaitMs,
                                    nullptr, &mAnswersSeen));
    }

    // The client's answer to the server's command with this token.
    std::string answerTo(int token)
    {
        std::string line;
        EXPECT_TRUE(mServer.waitFor({"\"event\": \"received\"", "\"name\": \"Response\"",
                                     pair("commandToken", std::to_string(token))},
                                    rui_test::kWaitMs, &line))
            << token;
        return line;
    }

    // A command of the client's, received after `*from` (moved past it).
    std::string received(const std::vector<std::string>& parts, size_t* from)
    {
        std::vector<std::string> all = {"\"event\": \"received\""};
        all.insert(all.end(), parts.begin(), parts.end());
        std::string line;
        EXPECT_TRUE(mServer.waitFor(all, rui_test::kWaitMs, &line, from)) << parts.front();
        return line;
    }

    cdisim::AudioDecoderNode* decoderNode(int index)
    {
        return sim().model<cdisim::AudioDecoderNode>("audiodecoder" + std::to_string(index));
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

    std::unique_ptr<Tolvane::EventThread> mRvu;   // the application's "pavo::rvu"
    broker_harness::TempRoot mBrokerRoot;
    std::unique_ptr<broker_harness::Broker> mBroker;
    StatusManager* mStatus = nullptr;
    rui_test::TestServer mServer;
    size_t mAnswersSeen = 0;
    pavo_localui::LocalUI mLocalUI;   // outlives the manager's session
    Tolvane::SmartPtr<pavo_rui::IRUIManager> mRui;
};

TEST_F(RUIManagerTest, ServerDrawsOnTheScreenAndReceivesTheKeys)
{
    ASSERT_TRUE(mRui->Init(mRvu.get(), &mLocalUI, mWindow.get()));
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

// A key the server leaves unanswered holds the key dispatcher for the
// three seconds the box waits for an answer: the keys pressed meanwhile are
// kept, in order, and reach the server once that wait is over.
TEST_F(RUIManagerTest, KeysPressedWhileAKeyWaitsForItsAnswerFollowItInOrder)
{
    startSession();
    ASSERT_TRUE(mServer.run("answer CDIKeyEvent silent 1"));
    cdisim::KeyInputNode* remote = sim().model<cdisim::KeyInputNode>("/dev/vaz/userinputremote0");
    const rui_test::Clock::time_point pressed = rui_test::Clock::now();
    ASSERT_TRUE(remote->injectKey(0xE004, true));
    ASSERT_TRUE(remote->injectKey(0xE004, false));
    ASSERT_TRUE(remote->injectKey(0xE005, true));
    size_t from = 0;
    received({"\"CDIKeyEvent\"", "[\"keyVal\", \"1E004\"]"}, &from);
    const size_t first = from;
    received({"\"CDIKeyEvent\"", "[\"keyVal\", \"E004\"]"}, &from);
    EXPECT_GE(rui_test::msSince(pressed), 3000);
    received({"\"CDIKeyEvent\"", "[\"keyVal\", \"1E005\"]"}, &from);
    // Nothing else came between them.
    size_t probe = first;
    std::string between;
    ASSERT_TRUE(mServer.waitFor({"\"event\": \"received\"", "KeyEvent\""}, 0, &between, &probe));
    EXPECT_NE(std::string::npos, between.find("\"E004\"")) << between;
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

TEST_F(RUIManagerTest, LocalUIElementsAndStandbyReachTheServer)
{
    const std::string guide = "org.rvualliance.guide";
    const std::string remoteSetUp = "com.vexacom.rvu.RF4CE.Guided";
    mLocalUI.addElement(guide);
    mLocalUI.addElement(remoteSetUp);
    mLocalUI.addElement("diagnostics");
    startSession();
    size_t seen = 0;

    EXPECT_NE(std::string::npos, ask("ListLocalUIElements").find(pair("elements", guide + "," + remoteSetUp)));
    EXPECT_NE(std::string::npos, ask("RequestLocalUI enable=1 element=diagnostics").find("ERR_INVALID_PARAM"));
    EXPECT_FALSE(mLocalUI.isElementActive("diagnostics"));

    // Called up by the server: the element runs and the box reports its
    // start, without a key.
    EXPECT_NE(std::string::npos, ask("RequestLocalUI enable=1 keyVal=34 element=" + guide).find("ERR_SUCCESS"));
    EXPECT_TRUE(mLocalUI.isElementActive(guide));
    std::string line = received({"\"LocalUIEvent\"", pair("starting", "1"), pair("element", guide)}, &seen);
    EXPECT_EQ(std::string::npos, line.find("keyVal"));

    // Ended on the box by a key: the server learns which, in the CDI form.
    InputEvent exit;
    exit.key = InputEventEnums::kKeyExit;
    exit.rawCode = 0xE00D;
    char code[16];
    snprintf(code, sizeof code, "%X", mRendering->getInputDispatcher(InputEventEnums::kInputSourceAll)->getCDIKeyCode(exit));
    runOn(*mRvu, [&] { EXPECT_TRUE(mLocalUI.stopProvider(guide, exit)); });
    received({"\"LocalUIEvent\"", pair("starting", "0"), pair("element", guide), pair("keyVal", code),
              pair("keyFormat", "CDI")},
             &seen);

    // A remote set-up element of the box goes by the server's name.
    runOn(*mRvu, [&] {
        EXPECT_TRUE(mLocalUI.startProvider(remoteSetUp, InputEvent()));
        EXPECT_TRUE(mLocalUI.stopProvider(remoteSetUp, InputEvent()));
    });
    received({"\"LocalUIEvent\"", pair("starting", "1"), pair("element", "com.vexacom.rvu.Remote.Guided")}, &seen);
    line = received({"\"LocalUIEvent\"", pair("starting", "0"), pair("element", "com.vexacom.rvu.Remote.Guided")},
                    &seen);
    EXPECT_EQ(std::string::npos, line.find("keyVal"));

    // On the thread that dispatches the answers the local UI's request and
    // standby go out without waiting for them.
    // The manager is the local UI's callback (given in clientConnect).
    pavo_localui::ILocalUICallback* callback = static_cast<pavo_rui::RUIManager*>(mRui.get());
    bool requested = false;
    runOn(*mRvu, [&] { requested = callback->Request(guide); });
    EXPECT_TRUE(requested);
    received({"\"ClientRequestLocalUI\""}, &seen);

    std::future<void> ended = std::async(std::launch::async, [this] { mRui->clientWait(); });
    runOn(*mRvu, [&] { callback->Shutdown(); });
    received({"\"name\": \"Shutdown\""}, &seen);
    EXPECT_EQ(std::future_status::ready, ended.wait_for(std::chrono::milliseconds(rui_test::kWaitMs)));
    EXPECT_FALSE(logged(2, "shutdown timed out - continuing anyway"));
    for (const std::string& message : loggedAt(2))
        EXPECT_EQ(std::string::npos, message.find("timeout waiting for response")) << message;
}

// The local UI reports on its own threads, without the manager's lock; the
// session may end meanwhile. A report reaches the provider whole or finds
// none, never one being deleted.
TEST_F(RUIManagerTest, LocalUIReportsWhileTheSessionEndsFindTheProviderOrNone)
{
    const std::string guide = "org.rvualliance.guide";
    mLocalUI.addElement(guide);
    startSession();
    pavo_localui::ILocalUICallback* callback = static_cast<pavo_rui::RUIManager*>(mRui.get());
    std::atomic<bool> ended{false};
    std::atomic<int> reports{0};
    std::promise<void> first;
    std::thread reporter([&] {
        while (!ended) {
            // Off the dispatch thread the request waits for the server's answer.
            callback->Request(guide);
            callback->Start(guide, InputEvent());
            callback->Stop(guide, InputEvent());
            if (++reports == 1)
                first.set_value();
        }
    });
    first.get_future().wait();
    mRui->shutdown();
    ended = true;
    reporter.join();
    EXPECT_FALSE(callback->Request(guide));   // no provider after the end
}

// Standby tells the server on its own thread while the application ends
// the session: the manager clears its callback, which waits for that
// Shutdown, and the Shutdown needs the manager. Both end, and the server
// hears of the standby.
TEST_F(RUIManagerTest, StandbyWhileTheSessionEndsTellsTheServerAndBothEnd)
{
    ShutdownAtTheEnd localUI(mLocalUI);
    startSession(&localUI);
    std::thread standby([this] { mLocalUI.standby(InputEvent(), false); });
    ASSERT_TRUE(localUI.waitUntilInShutdown());
    std::promise<void> done;
    std::thread ending([&] {
        mRui->shutdown();
        done.set_value();
    });
    if (done.get_future().wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
        // Neither thread can be ended from here: the peers are, then the
        // test process.
        std::cerr << "the session's end and the standby wait for each other\n";
        mServer.stop();
        mBroker->stop();
        std::abort();
    }
    ending.join();
    standby.join();
    size_t seen = 0;
    received({"\"name\": \"Shutdown\""}, &seen);
    EXPECT_FALSE(logged(2, "shutdown timed out - continuing anyway"));
    EXPECT_TRUE(mLocalUI.wantsToClose());
}

// The same meeting with Power pressed on the remote: the standby runs on the
// key dispatcher's thread and reaches the manager's Shutdown from a key
// delivery, while the application ends the session, which removes the
// manager's key listener. Neither the dispatcher nor the manager holds a
// lock of its own while it calls the other: both end, under the thread
// sanitizer without a lock-order report, and no key reaches the server after.
TEST_F(RUIManagerTest, PowerOnTheKeyThreadWhileTheSessionEndsTellsTheServerAndBothEnd)
{
    ShutdownAtTheEnd localUI(mLocalUI);
    startSession(&localUI);
    Tolvane::SmartPtr<IInputDispatcher> keys(mRendering->getInputDispatcher(InputEventEnums::kInputSourceAll));
    PowerToStandby power(mLocalUI);
    keys->addListener(&power, 1);
    InputEvent press;
    press.key = InputEventEnums::kKeyPower;
    keys->injectEvent(press);
    ASSERT_TRUE(localUI.waitUntilInShutdown());
    std::promise<void> done;
    std::thread ending([&] {
        mRui->shutdown();
        done.set_value();
    });
    if (done.get_future().wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
        std::cerr << "the session's end and the power key's standby wait for each other\n";
        mServer.stop();
        mBroker->stop();
        std::abort();
    }
    ending.join();
    ASSERT_TRUE(eventually([&] { return power.done(); }));
    keys->removeListener(&power);
    size_t seen = 0;
    received({"\"name\": \"Shutdown\""}, &seen);
    EXPECT_TRUE(mLocalUI.wantsToClose());

    // The manager's listener went with the session: a key now reaches nobody.
    Journal journal;
    Recorder after(journal, "after");
    keys->addListener(&after, 200);
    ASSERT_TRUE(sim().model<cdisim::KeyInputNode>("/dev/vaz/userinputremote0")->injectKey(0xE004, true));
    ASSERT_TRUE(journal.waitFor(1));
    keys->removeListener(&after);
    size_t from = 0;
    std::string line;
    EXPECT_FALSE(mServer.waitFor({"\"event\": \"received\"", "\"CDIKeyEvent\""}, 0, &line, &from)) << line;
}

TEST_F(RUIManagerTest, TheServerHearsOfOutputAndVideoWindowChanges)
{
    startSession();
    size_t seen = 0;
    const RectSize output = mRendering->getOutputService()->getOutputSize();

    // The video plane: full screen, told to the server and posted.
    EXPECT_NE(std::string::npos, ask("GetVideoBuffer avtId=1").find(pair("bufId", "2147483646")));
    received({"\"OutputSettingsChanged\"", pair("fps", "59.94")}, &seen);
    received({"\"VideoDisplaySettingsChanged\"", pair("bufId", "2147483646"),
              pair("width", std::to_string(output.width))},
             &seen);
    const std::string full = "x=0;y=0;width=" + std::to_string(output.width) + ";height=" +
                             std::to_string(output.height);
    EXPECT_TRUE(eventually([&] { return mStatus->getClientInfoValue(pavo_status::kDisplayVideoWindow) == full; }))
        << mStatus->getClientInfoValue(pavo_status::kDisplayVideoWindow);

    // A cropped window: the video service tells its listeners, and so the server.
    EXPECT_NE(std::string::npos, ask("ConfigureWindowedVideoWindow srcX=0 srcY=0 width=360 height=240 srcWidth=0 "
                                     "srcHeight=0 x=100 y=50 bufId=2147483646")
                                     .find("ERR_SUCCESS"));
    received({"\"VideoDisplaySettingsChanged\"", pair("x", "100"), pair("y", "50"), pair("width", "360"),
              pair("height", "240")},
             &seen);
    EXPECT_TRUE(eventually([&] {
        return mStatus->getClientInfoValue(pavo_status::kDisplayVideoWindow) == "x=100;y=50;width=360;height=240";
    }));

    // Another sink: the output changes and the server hears it.
    const edidtest::Bytes edid = edidtest::hdmiSink({0x84, 0x90});
    const std::string file = root() + "/tv.bin";
    writeBytes(file, edid);
    std::string out;
    ASSERT_TRUE(cdictl(root(), "hdmiplug " + file, out)) << out;
    received({"\"OutputSettingsChanged\"", pair("fps", "59.94")}, &seen);
}

TEST_F(RUIManagerTest, AudioIsWrittenPlayedAndStreamedIntoTheClipDecoders)
{
    startSession();
    ASSERT_TRUE(mServer.run("open data 3"));
    EXPECT_NE(std::string::npos, ask("OpenAudioDecoder index=0").find(pair("decoderId", "0")));
    EXPECT_NE(std::string::npos, ask("OpenAudioDecoder index=1").find(pair("decoderId", "1")));
    EXPECT_NE(std::string::npos, ask("AllocateAudioBuffer size=5000").find(pair("bufId", "1")));
    EXPECT_NE(std::string::npos, ask("AllocateAudioBuffer size=10").find(pair("bufId", "2")));

    // The server fills buffer 1 from a data frame.
    std::vector<uint8_t> pcm(5000);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = uint8_t(i * 7 + i / 256);
    const std::string pcmFile = root() + "/pcm.bin";
    writeBytes(pcmFile, pcm);
    ASSERT_TRUE(mServer.run("send 2 WriteAudioData channelId=3 bufId=1 length=5000 offset=0 commandToken=100"));
    ASSERT_TRUE(mServer.run("data 3 WriteAudioData 100 file:" + pcmFile));
    EXPECT_NE(std::string::npos, answerTo(100).find("ERR_SUCCESS"));

    // Writes into buffer 2 of 10 bytes: up to its end, and no further.
    struct Write {
        const char* offset;
        const char* length;
        const char* errCode;
    };
    const Write writes[] = {
        {"9", "1", "ERR_SUCCESS"},
        {"0", "10", "ERR_SUCCESS"},
        {"10", "1", "ERR_BOUNDING"},
        {"1", "10", "ERR_BOUNDING"},
        {"4294967295", "2", "ERR_BOUNDING"},
    };
    int token = 110;
    for (const Write& w : writes) {
        ++token;
        ASSERT_TRUE(mServer.run(std::string("send 2 WriteAudioData channelId=3 bufId=2 length=") + w.length +
                                " offset=" + w.offset + " commandToken=" + std::to_string(token)));
        ASSERT_TRUE(mServer.run("data 3 WriteAudioData " + std::to_string(token) + " zeros:" + w.length));
        EXPECT_NE(std::string::npos, answerTo(token).find(pair("errCode", w.errCode))) << w.offset << "+" << w.length;
    }

    // Buffer 1 played as PCM: three passes, each status once.
    decoderNode(1)->setDrainRate(20000000);
    decoderNode(2)->setDrainRate(20000000);
    sim().clearTrace();
    const std::string format = " streamFormat=1 encodedFormat=4 pcmFlags=1 pcmSampleRate=4 pcmSampleSize=2";
    ASSERT_TRUE(mServer.run("send 2 PlayBuffer decoderId=0 bufId=1" + format + " attenuation=0 commandToken=200"));
    const std::string played = answerTo(200);
    EXPECT_NE(std::string::npos, played.find(pair("configId", "4294967295"))) << played;
    EXPECT_NE(std::string::npos, played.find("ERR_SUCCESS")) << played;
    EXPECT_EQ(1u, mServer.matching({"\"PlayStatus\"", pair("playCommandToken", "200"),
                                    pair("status", "TransferComplete")}).size());
    EXPECT_EQ(1u, mServer.matching({"\"PlayStatus\"", pair("playCommandToken", "200"),
                                    pair("status", "SampleComplete")}).size());
    std::vector<std::string> sizes;
    for (const std::string& write : traced("write", "/dev/vaz/audiodecoder1"))
        sizes.push_back(write.substr(0, write.find(" =")));
    EXPECT_EQ((std::vector<std::string>{"write /dev/vaz/audiodecoder1 2048", "write /dev/vaz/audiodecoder1 2048",
                                        "write /dev/vaz/audiodecoder1 904"}),
              sizes);
    EXPECT_EQ(pcm, readBytes(decoderNode(1)->captureFile()));

    // The same format keeps its configuration; another attenuation is the next.
    ASSERT_TRUE(mServer.run("send 2 PlayBuffer decoderId=0 bufId=1 length=0" + format + " attenuation=0 commandToken=201"));
    EXPECT_NE(std::string::npos, answerTo(201).find(pair("configId", "4294967295")));
    ASSERT_TRUE(mServer.run("send 2 PlayBuffer decoderId=0 bufId=1 length=0" + format + " attenuation=9 commandToken=202"));
    EXPECT_NE(std::string::npos, answerTo(202).find(pair("configId", "4294967294")));

    // An AC-3 clip streamed in the command's own data frame reaches decoder 1
    // as it was made.
    const std::string clipFile = root() + "/clip.ac3";
    const std::string make = "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:duration=1 "
                             "-c:a ac3 -b:a 192k -f ac3 " + clipFile;
    ASSERT_EQ(0, std::system(make.c_str()));
    const std::vector<uint8_t> clip = readBytes(clipFile);
    ASSERT_GT(clip.size(), 10000u);
    ASSERT_TRUE(mServer.run("send 2 Play decoderId=1 channelId=3 streamFormat=1 encodedFormat=8 attenuation=0 "
                            "commandToken=300"));
    ASSERT_TRUE(mServer.run("data 3 Play 300 file:" + clipFile));
    size_t seen = 0;
    EXPECT_NE(std::string::npos, received({"\"name\": \"Response\"", pair("commandToken", "300")}, &seen)
                                     .find(pair("configId", "4294967293")));
    received({"\"PlayStatus\"", pair("playCommandToken", "300"), pair("status", "TransferComplete")}, &seen);
    received({"\"PlayStatus\"", pair("playCommandToken", "300"), pair("status", "SampleComplete")}, &seen);
    EXPECT_EQ(clip, readBytes(decoderNode(2)->captureFile()));

    // A buffer the server never wrote plays silence, not whatever the
    // memory held before.
    ASSERT_TRUE(mServer.run("send 2 AllocateAudioBuffer size=3000 commandToken=302"));
    EXPECT_NE(std::string::npos, answerTo(302).find(pair("bufId", "3")));
    ASSERT_TRUE(mServer.run("send 2 PlayBuffer decoderId=1 bufId=3" + format + " attenuation=0 commandToken=301"));
    EXPECT_NE(std::string::npos, answerTo(301).find("ERR_SUCCESS"));
    received({"\"PlayStatus\"", pair("playCommandToken", "301"), pair("status", "SampleComplete")}, &seen);
    std::vector<uint8_t> silence = clip;
    silence.resize(clip.size() + 3000, 0);
    EXPECT_EQ(silence, readBytes(decoderNode(2)->captureFile()));
    ASSERT_TRUE(mServer.run("send 2 DeallocateAudioBuffer bufId=3 commandToken=303"));
    EXPECT_NE(std::string::npos, answerTo(303).find("ERR_SUCCESS"));

    // The memory report: the audio figures first, then the graphics ones.
    ASSERT_TRUE(mServer.run("send 2 GetMemInfo commandToken=400"));
    const std::string memory = answerTo(400);
    const size_t audio = memory.find("\"maxAudioMemory\"");
    const size_t graphics = memory.find("\"maxGraphicsMemory\"");
    EXPECT_NE(std::string::npos, audio) << memory;
    EXPECT_NE(std::string::npos, graphics) << memory;
    EXPECT_LT(audio, graphics) << memory;
    EXPECT_NE(std::string::npos, memory.find(pair("curAudioAllocations", "2"))) << memory;
}

TEST_F(RUIManagerTest, AClipOrATrailerThatHasNotComeHoldsNoThread)
{
    startSession();
    ASSERT_TRUE(mServer.run("open data 3"));
    EXPECT_NE(std::string::npos, ask("OpenAudioDecoder index=0").find(pair("decoderId", "0")));
    EXPECT_NE(std::string::npos, ask("AllocateAudioBuffer size=100").find(pair("bufId", "1")));
    decoderNode(1)->setDrainRate(20000000);
    const std::string play = "Play decoderId=0 channelId=3 streamFormat=1 encodedFormat=8 attenuation=0";
    struct Case {
        const char* what;
        std::string command;
        const char* early;   // what the server sends of the frame first
        const char* rest;    // and later
        const char* endKey;   // the command's end: its token under this key,
        const char* ends;     // with this
    };
    const Case cases[] = {
        {"a Play whose clip has not come", play, "", "hex:010203040d0a", "playCommandToken", "SampleComplete"},
        {"a Play whose trailer has not come", play, "hex:01020304", "hex:0d0a", "playCommandToken", "SampleComplete"},
        {"a WriteAudioData whose trailer has not come", "WriteAudioData channelId=3 bufId=1 length=4 offset=0",
         "hex:01020304", "hex:0d0a", "commandToken", "ERR_SUCCESS"},
    };
    int token = 500;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string t = std::to_string(token);
        ASSERT_TRUE(mServer.run("send 2 " + c.command + " commandToken=" + t));
        ASSERT_TRUE(mServer.run("header 3 " + c.command.substr(0, c.command.find(' ')) + " " + t + " 4"));
        if (*c.early) {
            ASSERT_TRUE(mServer.run(std::string("raw 3 ") + c.early));
        }
        // Commands of another channel are answered meanwhile.
        ASSERT_TRUE(mServer.run("send core GetNumAudioDecoders commandToken=" + std::to_string(token + 1)));
        std::string line;
        const bool answered = mServer.waitFor({"\"event\": \"received\"", "\"name\": \"Response\"",
                                               pair("commandToken", std::to_string(token + 1))},
                                              rui_test::kWaitMs, &line);
        if (!answered)
            mServer.run("close 3");   // lets a blocked thread go, so the test can end
        ASSERT_TRUE(answered);
        ASSERT_TRUE(mServer.run(std::string("raw 3 ") + c.rest));
        EXPECT_TRUE(mServer.waitFor({"\"event\": \"received\"", pair(c.endKey, t), c.ends}));
        token += 10;
    }
}

// A Play is accepted as its clip starts to stream; then its data channel is
// reset half-way through the clip, or the decoder refuses the clip's second
// half. The server hears one answer to it, the acceptance, and then one
// PlayStatus "PlayError" for it, as for a play stopped, and nothing more on
// its token; the decoder is stopped with what it held of the clip dropped,
// not left to play. Control: the clip comes whole and the Play ends in
// "SampleComplete".
TEST_F(RUIManagerTest, AnAcceptedPlayThatEndsUnfinishedEndsInOnePlayErrorWithItsDecoderEmptied)
{
    startSession();
    EXPECT_NE(std::string::npos, ask("OpenAudioDecoder index=0").find(pair("decoderId", "0")));
    cdisim::AudioDecoderNode* decoder = decoderNode(1);
    const std::string play = "Play decoderId=0 channelId=3 streamFormat=1 encodedFormat=8 attenuation=0";
    enum class End { Cut, Whole, Refused };
    struct Case {
        const char* what;
        End end;
        const char* t;
    };
    const Case cases[] = {
        {"its data channel reset half-way", End::Cut, "600"},
        {"its clip whole", End::Whole, "610"},
        {"its second half refused by the decoder", End::Refused, "620"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string t = c.t;
        const bool abandoned = c.end != End::Whole;
        // Held, what the decoder took stays in its buffer until it is dropped.
        decoder->setDrainRate(abandoned ? 0 : 20000000);
        const uint64_t fed = decoder->status().fed;
        ASSERT_TRUE(mServer.run("open data 3"));
        ASSERT_TRUE(mServer.run("send 2 " + play + " commandToken=" + t));
        ASSERT_TRUE(mServer.run("header 3 Play " + t + " 8"));
        ASSERT_TRUE(mServer.run("raw 3 hex:01020304"));
        size_t seen = 0;
        EXPECT_NE(std::string::npos, received({"\"name\": \"Response\"", pair("commandToken", t)}, &seen)
                                         .find(pair("errCode", "ERR_SUCCESS")));
        ASSERT_TRUE(eventually([&] { return decoder->status().fed == fed + 4; }));
        if (abandoned) {
            EXPECT_EQ(4u, decoder->status().level);
        }
        if (c.end == End::Refused) {
            sim().failRequest("audiodecoder1", cdisim::Op::Write, 0, EIO);
        }
        ASSERT_TRUE(mServer.run(c.end == End::Cut ? "close 3" : "raw 3 hex:050607080d0a"));
        const char* end = abandoned ? "PlayError" : "SampleComplete";
        received({"\"PlayStatus\"", pair("playCommandToken", t), pair("status", end)}, &seen);
        if (abandoned) {
            const cdisim::AudioDecoderNode::Status status = decoder->status();
            EXPECT_FALSE(status.running);
            EXPECT_EQ(0u, status.level);
        }
        if (c.end == End::Refused) {
            EXPECT_TRUE(logged(2, "Couldn't play audio buffer on decoder 0"));
        }
        // Whatever else the client would say of it comes before this answer.
        const std::string after = std::to_string(std::stoi(t) + 1);
        ASSERT_TRUE(mServer.run("send 2 GetNumAudioDecoders commandToken=" + after));
        answerTo(std::stoi(after));
        EXPECT_EQ(1u, mServer.matching({"\"event\": \"received\"", "\"name\": \"Response\"",
                                        pair("commandToken", t)}).size());
        EXPECT_EQ(1u, mServer.matching({"\"event\": \"received\"", "\"PlayStatus\"", pair("playCommandToken", t),
                                        pair("status", end)}).size());
        EXPECT_EQ(0u, mServer.matching({"\"event\": \"received\"", "ERR_TIMEOUT"}).size());
        if (c.end != End::Cut) {
            ASSERT_TRUE(mServer.run("close 3"));
        }
    }
}

TEST_F(RUIManagerTest, AudioBuffersAreCountedAgainstOneTotal)
{
    startSession();
    const uint32_t most = pavo_rui::AudioProvider::kMaxBufferBytes;
    const uint32_t fit = pavo_rui::AudioProvider::kMaxAudioMemory / most;
    // A server asking for many of the largest buffers gets as many as fit.
    int token = 600;
    for (uint32_t i = 0; i < fit + 4; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(mServer.run("send 2 AllocateAudioBuffer size=" + std::to_string(most) +
                                " commandToken=" + std::to_string(++token)));
        EXPECT_NE(std::string::npos, answerTo(token).find(i < fit ? "ERR_SUCCESS" : "ERR_FAIL"));
    }
    ASSERT_TRUE(mServer.run("send 2 GetMemInfo commandToken=700"));
    EXPECT_NE(std::string::npos, answerTo(700).find(pair("curAudioAllocations", std::to_string(fit))));
    // A buffer given back makes room for one again.
    ASSERT_TRUE(mServer.run("send 2 DeallocateAudioBuffer bufId=1 commandToken=701"));
    EXPECT_NE(std::string::npos, answerTo(701).find("ERR_SUCCESS"));
    ASSERT_TRUE(mServer.run("send 2 AllocateAudioBuffer size=" + std::to_string(most) + " commandToken=702"));
    EXPECT_NE(std::string::npos, answerTo(702).find("ERR_SUCCESS"));
}

// A server's token that holds a quote cannot be written back as it came: a
// PlayBuffer with one, played or refused, is answered with the number the
// token reads as, and its play statuses name that number too.
TEST_F(RUIManagerTest, APlayBufferWhoseTokenHoldsAQuoteIsAnsweredWithItsNumber)
{
    startSession();
    EXPECT_NE(std::string::npos, ask("OpenAudioDecoder index=0").find(pair("decoderId", "0")));
    EXPECT_NE(std::string::npos, ask("AllocateAudioBuffer size=5000").find(pair("bufId", "1")));
    const std::string format = " streamFormat=\"1\" encodedFormat=\"4\" pcmFlags=\"1\" pcmSampleRate=\"4\" "
                               "pcmSampleSize=\"2\" attenuation=\"0\"";
    struct Case {
        std::string frame;
        int token;
        const char* errCode;
    };
    const Case cases[] = {
        {"<PlayBuffer decoderId=\"0\" bufId=\"1\"" + format + " commandToken=250\" />", 250, "ERR_SUCCESS"},
        {"<PlayBuffer decoderId=\"7\" bufId=\"1\"" + format + " commandToken=251\"x />", 251, "ERR_BAD_CONFIG"},
    };
    size_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        std::string hex;   // the test server writes no quote inside a value
        for (unsigned char byte : c.frame) {
            char digits[3];
            snprintf(digits, sizeof digits, "%02x", byte);
            hex += digits;
        }
        ASSERT_TRUE(mServer.run("raw 2 hex:" + hex));
        EXPECT_NE(std::string::npos, answerTo(c.token).find(pair("errCode", c.errCode)));
    }
    received({"\"PlayStatus\"", pair("playCommandToken", "250"), pair("status", "SampleComplete")}, &seen);
}
