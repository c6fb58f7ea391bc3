// The Wi-Fi manager's scripted link: what each operation posts to the
// broker's post socket, when by the test clock, and the call log. A
// subscriber bound where the broker binds, in a network namespace of the
// test's own, stands for the broker.

#include <gtest/gtest.h>
#include <json/json.h>
#include <zmq.h>

#include <sched.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "kz/BoxPath.h"
#include "kz/Clock.h"
#include "netmesh/WirelessManager.h"
#include "pavotest/BoxRootEnvironment.h"
#include "pavotest/Prerequisite.h"

using pavo::net::WirelessManager;
typedef std::map<std::string, std::string> Statuses;

namespace {

::testing::Environment* const kBox = pavo_test::addBoxRoot("netmesh-wifi");

class WirelessLink : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (unshare(CLONE_NEWNET) != 0)
            PAVO_MISSING_PREREQUISITE("no permission to create a network namespace");
        ASSERT_EQ(0, system("ip link set lo up >/dev/null 2>&1"));
        std::remove(Tolvane::boxPath(WirelessManager::kCallLogFile).c_str());
        mContext = zmq_ctx_new();
        mBroker = zmq_socket(mContext, ZMQ_SUB);
        const int linger = 0;
        zmq_setsockopt(mBroker, ZMQ_LINGER, &linger, sizeof linger);
        zmq_setsockopt(mBroker, ZMQ_SUBSCRIBE, "", 0);
    }

    void TearDown() override
    {
        mWifi = nullptr;   // its thread ends before the clock goes
        mClock.reset();
        zmq_close(mBroker);
        zmq_ctx_term(mContext);
    }

    void bindBroker() { ASSERT_EQ(0, zmq_bind(mBroker, "tcp://127.0.0.1:5556")); }

    void start(const std::string& script)
    {
        std::ofstream(Tolvane::boxPath(WirelessManager::kScriptFile)) << script;
        mClock.reset(new Tolvane::TestClock());
        mWifi = new WirelessManager();
        mWifi->init();
        mWifi->start();
    }

    // The next post, joined from its frames; {} after the bound.
    Statuses nextPost()
    {
        std::string text;
        zmq_pollitem_t item = {mBroker, 0, ZMQ_POLLIN, 0};
        if (zmq_poll(&item, 1, 20000) <= 0)
            return {{"<none>", ""}};
        int more = 1;
        while (more) {
            zmq_msg_t frame;
            zmq_msg_init(&frame);
            zmq_msg_recv(&frame, mBroker, 0);
            text.append(static_cast<const char*>(zmq_msg_data(&frame)), zmq_msg_size(&frame));
            more = zmq_msg_more(&frame);
            zmq_msg_close(&frame);
        }
        Json::Value root;
        std::istringstream in(text);
        EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &root, nullptr)) << text;
        Statuses values;
        const Json::Value& posted = root["postStatus"];
        for (const std::string& name : posted.getMemberNames())
            values[name] = posted[name].asString();
        return values;
    }

    // Nothing else was posted before this: the hook's post, queued behind
    // whatever the manager's thread already holds, comes next.
    void expectNothingPosted()
    {
        mWifi->loseSignal();
        EXPECT_EQ((Statuses{{"Network Connectivity", "Network Not Connected"}, {"Signal Quality (Wireless)", "Signal Lost"}}),
                  nextPost());
    }

    void* mContext = nullptr;
    void* mBroker = nullptr;
    std::unique_ptr<Tolvane::TestClock> mClock;
    Tolvane::SmartPtr<WirelessManager> mWifi;
};

TEST_F(WirelessLink, SurveyReportsItsLevelsOnScheduleUntilItEnds)
{
    bindBroker();
    start("survey.levels=0, 3\nsurvey.stepMs=1000\n");
    mWifi->enterSurveyMode();
    mClock->advance(1000);
    EXPECT_EQ((Statuses{{"RSSI of strongest secondary SSID", "0"}}), nextPost());
    mClock->advance(1000);
    EXPECT_EQ((Statuses{{"RSSI of strongest secondary SSID", "3"}}), nextPost());
    mClock->advance(5000);   // the last level stays: no more reports
    expectNothingPosted();

    mWifi->enterSurveyMode();
    mWifi->exitSurveyMode();
    mClock->advance(5000);
    expectNothingPosted();
    EXPECT_EQ("3", mWifi->getStatus("RSSI of strongest secondary SSID"));
}

TEST_F(WirelessLink, PairingAnswersAfterItsTimeUnlessCancelledOrNever)
{
    struct Case {
        const char* script;
        bool cancel;
        bool pairs;
    };
    const Case cases[] = {
        {"wps.seconds=5\nwps.ssid=Den bridge\n", false, true},
        {"wps.seconds=5\n", true, false},
        {"wps.seconds=never\n", false, false},
        {"wps.seconds=-3\n", false, false},   // not a time: never answered
    };
    bindBroker();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        start(c.script);
        mWifi->startWpsConnection();
        mClock->advance(4999);
        if (c.cancel)
            mWifi->cancelWpsConnection();
        else
            expectNothingPosted();
        mClock->advance(1);
        if (c.pairs) {
            EXPECT_EQ((Statuses{{"Primary SSID", "Den bridge"}, {"Network Connectivity", "Network Connected"}}),
                      nextPost());
            EXPECT_EQ((Statuses{{"Signal Quality (Wireless)", "Good"}}), nextPost());
            EXPECT_EQ("Den bridge", mWifi->getStatus("Primary SSID"));
        } else {
            mClock->advance(200000);
            expectNothingPosted();
        }
        mWifi = nullptr;
        mClock.reset();
    }
}

TEST_F(WirelessLink, ResetForgetsTheBridgeAndEveryCallIsLogged)
{
    bindBroker();
    start("wps.seconds=1\n");
    mWifi->startWpsConnection();
    mWifi->resetConnection();   // also ends the attempt
    EXPECT_EQ((Statuses{{"Primary SSID", ""}, {"Network Connectivity", "Network Not Connected"}}), nextPost());
    mClock->advance(2000);
    mWifi->recoverSignal();
    EXPECT_EQ((Statuses{{"Network Connectivity", "Network Connected"}, {"Signal Quality (Wireless)", "Good"}}),
              nextPost());
    const std::vector<std::string> calls = {"startWpsConnection", "resetConnection", "recoverSignal"};
    EXPECT_EQ(calls, mWifi->getCallLog());
    std::ifstream in(Tolvane::boxPath(WirelessManager::kCallLogFile));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    EXPECT_EQ(calls, lines);
}

// The broker subscribes a while after the manager starts: the first post
// waits for it rather than being dropped.
TEST_F(WirelessLink, APostBeforeTheBrokerSubscribedStillArrives)
{
    start("");
    mWifi->loseSignal();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));   // the broker comes late
    bindBroker();
    EXPECT_EQ((Statuses{{"Network Connectivity", "Network Not Connected"}, {"Signal Quality (Wireless)", "Signal Lost"}}),
              nextPost());
}

} // namespace
