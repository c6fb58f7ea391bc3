// Keys sent to the test remote-UI server in its own network namespace (the
// callback port is fixed): the CDI form first, the HDMI form after the
// server refused the CDI one, the form kept once a key was taken, and a new
// session starting over.

#include "Client.h"
#include "KeyListener.h"
#include "RuiTestPeers.h"

#include "BrokerHarness.h"
#include "StatusManager.h"
#include "kz/EventDispatcher.h"
#include "pavotest/Prerequisite.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace pavo_rui;
using pavo_rendering::InputEvent;

namespace {

constexpr uint16_t kCallbackPort = 31330;

InputEvent key(uint32_t rawCode, int value, bool pressed)
{
    InputEvent event;
    event.rawCode = rawCode | (pressed ? InputEvent::kPressBit : 0);
    event.key = pavo_rendering::InputEventEnums::Keys(value);
    event.released = pressed ? 0 : 1;
    return event;
}

// A key, whether the server takes it, and what the server receives for it:
// "CDI:keyVal" or "HDMI:keyVal:event", in order.
struct Step {
    InputEvent event;
    bool taken;
    std::vector<std::string> sent;
};

struct Scenario {
    const char* what;
    const char* answers;
    std::vector<Step> steps;
};

} // namespace

class KeyListenerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string why;
        if (!broker_harness::enterOwnNetwork(why))
            PAVO_MISSING_PREREQUISITE("no network namespace: " + why);
        StatusManager::getInstance(true);
    }

    void TearDown() override
    {
        mKeys.setClient(nullptr);
        stop();
    }

    bool start(const std::string& answers)
    {
        stop();
        const std::string dir = mRoot.path() + "/server" + std::to_string(++mServers);
        std::filesystem::create_directories(dir);
        if (!mServer.start(dir, "{\"answers\": " + answers + "}"))
            return false;
        mClient = new Client(Tolvane::Socket::Address("0.0.0.0", kCallbackPort), &mThread);
        mKeys.setClient(mClient.get());
        mKeys.resetFormat();
        return mClient->connect(Tolvane::Socket::Address("127.0.0.1", static_cast<uint16_t>(mServer.port())));
    }

    void stop()
    {
        if (mClient)
            mClient->shutdown();
        mClient = nullptr;
        mServer.stop();
    }

    // The key events the server received, as Step::sent writes them.
    std::vector<std::string> received()
    {
        std::vector<std::string> keys;
        for (const std::string& line : mServer.matching({"\"event\": \"received\"", "KeyEvent\""})) {
            const bool hdmi = line.find("\"HDMIKeyEvent\"") != std::string::npos;
            const auto value = [&](const char* name) {
                const std::string head = std::string("[\"") + name + "\", \"";
                const size_t at = line.find(head);
                return at == std::string::npos ? std::string("?")
                                               : line.substr(at + head.size(), line.find('"', at + head.size()) - at - head.size());
            };
            keys.push_back(hdmi ? "HDMI:" + value("keyVal") + ":" + value("event") : "CDI:" + value("keyVal"));
        }
        return keys;
    }

    broker_harness::TempRoot mRoot;
    Tolvane::EventThread mThread{"pavo::rvu"};   // the client borrows it
    rui_test::TestServer mServer;
    int mServers = 0;
    Tolvane::SmartPtr<Client> mClient;
    KeyListener mKeys;
};

TEST_F(KeyListenerTest, TheFirstKeyTakenSettlesTheForm)
{
    const InputEvent upPress = key(0xE004, 1004, true);
    const InputEvent keyWithoutCodeRelease = key(0xE020, 1032, false);
    const std::vector<Scenario> scenarios = {
        {"CDI refused, HDMI taken",
         "[{\"name\": \"CDIKeyEvent\", \"errCode\": \"ERR_KEY_FAILED\"}]",
         {{upPress, true, {"CDI:1E004", "HDMI:24:1"}}, {keyWithoutCodeRelease, true, {"HDMI:FFFF:0"}}}},
        {"CDI answered with another error",
         "[{\"name\": \"CDIKeyEvent\", \"errCode\": \"ERR_INVALID_PARAM\"}]",
         {{upPress, true, {"CDI:1E004"}}, {keyWithoutCodeRelease, true, {"CDI:E020"}}}},
        {"both refused",
         "[{\"name\": \"CDIKeyEvent\", \"errCode\": \"ERR_KEY_FAILED\"},"
         " {\"name\": \"HDMIKeyEvent\", \"errCode\": \"ERR_KEY_FAILED\"}]",
         {{upPress, false, {"CDI:1E004", "HDMI:24:1"}}, {upPress, false, {"HDMI:24:1"}}}},
        // A new session starts over with the CDI form.
        {"CDI taken", "[]", {{upPress, true, {"CDI:1E004"}}}},
    };
    // Without a client no key is taken.
    EXPECT_FALSE(mKeys.handleEvent(upPress));
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.what);
        ASSERT_TRUE(start(s.answers)) << mServer.log();
        std::vector<std::string> expected;
        for (const Step& step : s.steps) {
            EXPECT_EQ(step.taken, mKeys.handleEvent(step.event));
            expected.insert(expected.end(), step.sent.begin(), step.sent.end());
        }
        // The server logs a key before it answers; its log reaches us on
        // another thread.
        size_t from = 0;
        for (size_t i = 0; i < expected.size(); ++i)
            ASSERT_TRUE(mServer.waitFor({"\"event\": \"received\"", "KeyEvent\""}, rui_test::kWaitMs, nullptr, &from));
        EXPECT_EQ(expected, received());
    }
}
