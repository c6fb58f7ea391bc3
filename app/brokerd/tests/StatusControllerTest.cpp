/*
 * Drives a StatusController through its JSON text messages and checks the text it gives back. The
 * fixture owns the store; its helpers send a post and return the notification, or send a request
 * and return the reply. Messages within a test share that store, so the tables are scripts: what a
 * step should answer depends on the steps before it. The recorded system clock lies outside the
 * store and is compared with a count taken earlier.
 */
#include "StatusController.h"
#include "kz/SystemClock.h"

#include "JsonText.h"
#include "SettingNames.h"
#include "StatusNames.h"

#include "kz/BoxPath.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <sys/time.h>

namespace {

struct Exchange {
    const char* in;
    const char* out;   // notification for a post, reply for a request
};

// A fresh store for each test, with the defaults loaded.
class StatusStore : public ::testing::Test
{
protected:
    // The string starts as "stale" so that an expected empty notification proves the controller
    // cleared it; had it started empty, a handler that never touched its output would pass too.
    std::string post(const std::string& text)
    {
        std::string notification = "stale";
        mStore.handlePostMessage(text, notification);
        return notification;
    }

    std::string request(const std::string& text)
    {
        std::string reply;
        mStore.handleRequestMessage(text, reply);
        return reply;
    }

    // Asks the store directly, without a request message. The parse check is an EXPECT because
    // gtest's ASSERT macros need a function that returns void.
    std::string valueOf(const std::string& key)
    {
        std::string reply;
        mStore.getClientInfoValue(key, reply);
        Json::Value root;
        EXPECT_TRUE(pavo_status::wire::parseJson(reply, root));
        return root["statusValue"].asString();
    }

    // Carries on after a mismatch, and the steps share the store, so one wrong step can make later
    // ones fail as well.
    void runPosts(const std::vector<Exchange>& steps)
    {
        for (const Exchange& step : steps) {
            SCOPED_TRACE(step.in);
            EXPECT_EQ(step.out, post(step.in));
        }
    }

    StatusController mStore;
};

TEST_F(StatusStore, PostsPublishOnlyWhatChanged)
{
    // A is stored as 1, so posting 1 again publishes nothing and the next post publishes B alone.
    // An empty value still publishes for First, which had not been posted before. Resetting A and
    // Media State reports just A, as Media State is already at its default, No Media.
    runPosts({
        {R"({"postStatus":{"A":"1"}})", R"({"statusUpdate":{"A":"1"}})"},
        {R"({"postStatus":{"A":"1"}})", ""},
        {R"({"postStatus":{"A":"1","B":"2"}})", R"({"statusUpdate":{"B":"2"}})"},
        {R"({"postStatus":{"First":""}})", R"({"statusUpdate":{"First":""}})"},
        {R"({"postStatus":{}})", ""},
        // A reset goes to the key's default, or to the empty string.
        {R"({"resetStatus":["A","Media State"]})", R"({"statusUpdate":{"A":""}})"},
        {R"({"postStatus":{"Media State":"PLAYING"}})", R"({"statusUpdate":{"Media State":"PLAYING"}})"},
        {R"({"resetStatus":["Media State","Low RSSI History"]})",
         R"({"statusUpdate":{"Media State":"No Media"}})"},
        // Settings reset to their own default as statuses too.
        {R"({"postStatus":{"Language":"Common.Spanish"}})",
         R"({"statusUpdate":{"Language":"Common.Spanish"}})"},
        {R"({"resetStatus":["Language"]})", R"({"statusUpdate":{"Language":"Common.English"}})"},
        // Events are never stored: the same one publishes every time.
        {R"({"postEvent":{"E":"v"}})", R"({"eventUpdate":{"E":"v"}})"},
        {R"({"postEvent":{"E":"v"}})", R"({"eventUpdate":{"E":"v"}})"},
        {R"({"postEvent":{"b":"2","a":"1"}})", R"({"eventUpdate":{"a":"1"}})"},
        // The first known member decides; the others are not looked at.
        {R"({"postEvent":{"E":"w"},"postStatus":{"A":"9"}})", R"({"statusUpdate":{"A":"9"}})"},
        {"{\"postStatus\":{\"Quote\\\"\":\"\xC3\xA9\\n\"}}",
         "{\"statusUpdate\":{\"Quote\\\"\":\"\xC3\xA9\\n\"}}"},
        {"{\"postEvent\":{\"Quote\\\"\":\"\xC3\xA9\\n\"}}",
         "{\"eventUpdate\":{\"Quote\\\"\":\"\xC3\xA9\\n\"}}"},
    });
    EXPECT_EQ("9", valueOf("A"));
    EXPECT_EQ("2", valueOf("B"));
}

TEST_F(StatusStore, MalformedPostsAreDroppedWhole)
{
    ASSERT_EQ(R"({"statusUpdate":{"A":"1"}})", post(R"({"postStatus":{"A":"1"}})"));
    const unsigned clockPosts = Tolvane::recordedSystemClockCount();
    // An empty notification alone does not prove a drop, as a good setCounterValue or
    // updateSystemTime publishes nothing either; the checks after the loop cover those. 4294967296
    // is 2 to the power 32, one more than 32 unsigned bits hold.
    const char* posts[] = {
        "not json",
        "",
        "Sync",
        "[1,2]",
        "\"postStatus\"",
        R"({"postStatus":{"A":2}})",
        R"({"postStatus":{"B":"2","A":2}})",   // half good is not applied either
        R"({"postStatus":{"A":{"x":"y"}}})",
        R"({"postStatus":["A"]})",
        R"({"postStatus":"A"})",
        R"({"resetStatus":"A"})",
        R"({"resetStatus":["A",1]})",
        R"({"postEvent":{}})",
        R"({"postEvent":{"E":1}})",
        R"({"postEvent":"E"})",
        R"({"updateSystemTime":-1})",
        R"({"updateSystemTime":4294967296})",
        R"({"updateSystemTime":"5"})",
        R"({"startTimer":5})",
        R"({"setCounterValue":{"C":-1}})",
        R"({"setCounterValue":{"C":"1"}})",
        R"({"setCounterValue":{}})",
        R"({"unknown":{"A":"0"}})",
        R"({"postStatus":{"A":"0"}} trailing)",
    };
    for (const char* text : posts) {
        SCOPED_TRACE(text);
        EXPECT_EQ("", post(text));
    }
    EXPECT_EQ("1", valueOf("A"));
    EXPECT_EQ("", valueOf("B"));
    EXPECT_EQ("0", request(R"({"getCounterValue":"C"})"));
    EXPECT_EQ(clockPosts, Tolvane::recordedSystemClockCount());
}

TEST_F(StatusStore, RequestsAnswerFromTheStore)
{
    post(R"({"postStatus":{"A":"1"}})");
    // Order matters for the counter steps: C reads 0, is raised to 1, then reads 1. An empty name
    // is answered 0 even by an increment, and a key asked for twice gives one member.
    const Exchange steps[] = {
        {R"({"getClientInfoValue":"A"})", R"({"statusValue":"1"})"},
        {R"({"getClientInfoValue":"Never Posted"})", R"({"statusValue":""})"},
        {R"({"getClientInfoValue":"Media State"})", R"({"statusValue":"No Media"})"},
        {R"({"getClientInfoValue":"Connection Failure History"})", R"({"statusValue":"[]"})"},
        {R"({"getClientInfoValue":"Display.CC.FontSize"})",
         R"({"statusValue":"Display.CC.FontSize.Standard"})"},
        {R"({"getClientInfoValues":["X","A","A"]})", R"({"A":"1","X":""})"},
        {R"({"getClientInfoValues":[]})", "{}"},
        {R"({"getCounterValue":"C"})", "0"},
        {R"({"incrementCounter":"C"})", "1"},
        {R"({"getCounterValue":"C"})", "1"},
        {R"({"getCounterValue":""})", "0"},
        {R"({"incrementCounter":""})", "0"},
        {R"({"getTimerElapsed":"T"})", "0"},
        {R"({"getTimerLastStarted":"T"})", "0"},
        {R"({"getTimerElapsed":""})", "0"},
        // Requests that cannot be served are still answered.
        {"Sync", "Error"},
        {"not json", "Error"},
        {"[]", "Error"},
        {R"({"Get":"Language"})", "Error"},
        {R"({"getClientInfoValue":5})", "Error"},
        {R"({"getClientInfoValue":["A"]})", "Error"},
        {R"({"getClientInfoValues":"A"})", "Error"},
        {R"({"getClientInfoValues":["A",{"B":"C"}]})", "Error"},
        {R"({"getTimerElapsed":{}})", "Error"},
        {R"({"incrementCounter":null})", "Error"},
    };
    for (const Exchange& step : steps) {
        SCOPED_TRACE(step.in);
        EXPECT_EQ(step.out, request(step.in));
    }
}

TEST_F(StatusStore, ClientInfoHoldsEveryStatusInNameOrder)
{
    // Neither key may be one of the defaults, or the count below, which adds 2 for them, would no
    // longer hold.
    post(R"({"postStatus":{"Zed":"z","CEC TV Version":"1.4"}})");
    for (const char* text : {R"({"getClientInfo":"null"})", R"({"getClientInfo":0})"}) {
        SCOPED_TRACE(text);
        const std::string reply = request(text);
        Json::Value all;
        ASSERT_TRUE(pavo_status::wire::parseJson(reply, all));
        ASSERT_TRUE(all.isObject());
        // The status defaults, the settings not among them, and the two posted.
        EXPECT_EQ(pavo_status::kDefaultStatusCount + pavo_settings::kDefaultSettingsCount + 2,
                  all.size());
        EXPECT_EQ("No Server", all["Current Server Status"].asString());
        EXPECT_EQ("1.4", all["CEC TV Version"].asString());
        // Order is checked on the raw text, since JsonCpp keeps parsed members sorted whatever
        // order they arrived in.
        EXPECT_LT(reply.find("\"CEC TV Version\""), reply.find("\"Zed\""));
        EXPECT_EQ(pavo_status::wire::writeJson(all), reply);   // compact, members in order
    }
}

TEST_F(StatusStore, CountersWrapAndTakeSetValues)
{
    // 4294967295 is the largest 32-bit unsigned value, so one increment wraps to 0 instead of
    // failing.
    EXPECT_EQ("", post(R"({"setCounterValue":{"C":4294967295}})"));
    EXPECT_EQ("0", request(R"({"incrementCounter":"C"})"));
    // Several members: the first by name is used.
    post(R"({"setCounterValue":{"b":7,"a":5}})");
    EXPECT_EQ("5", request(R"({"getCounterValue":"a"})"));
    EXPECT_EQ("0", request(R"({"getCounterValue":"b"})"));
}

// Wall time in microseconds, the unit the timers' start times are compared in. The cast comes
// before the multiplication so that it is done in 64 bits even where time_t has 32. Nanoseconds
// are cut, not rounded: 5 s and 2500 ns give 5000002.
uint64_t wallMicros()
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

TEST_F(StatusStore, TimersFollowTheirPosts)
{
    // Readings on either side of the post bracket the start time. This holds as long as the wall
    // clock is not set back while the test runs.
    const uint64_t before = wallMicros();
    post(R"({"startTimer":"T"})");
    const uint64_t after = wallMicros();
    const uint64_t started = std::stoull(request(R"({"getTimerLastStarted":"T"})"));
    EXPECT_GE(started, before);
    EXPECT_LE(started, after);

    post(R"({"stopTimer":"T"})");
    const std::string stopped = request(R"({"getTimerElapsed":"T"})");
    // The bound is read after the reply, so the run from start to stop must fit inside it.
    EXPECT_LE(std::stoull(stopped), wallMicros() - before);
    EXPECT_EQ(stopped, request(R"({"getTimerElapsed":"T"})"));   // a stopped timer stands still

    post(R"({"resetTimer":"T"})");
    EXPECT_EQ("0", request(R"({"getTimerElapsed":"T"})"));
    post(R"({"restartTimer":"T"})");
    EXPECT_GE(std::stoull(request(R"({"getTimerLastStarted":"T"})")), started);
    // An empty name makes no timer.
    post(R"({"startTimer":""})");
    EXPECT_EQ("0", request(R"({"getTimerLastStarted":""})"));
}

TEST_F(StatusStore, SystemTimeIsRecordedNotApplied)
{
    // The count is shared by the tests in this process, so only its growth by one means anything.
    const unsigned count = Tolvane::recordedSystemClockCount();
    // Also with no timer in the store: the clock follows every post.
    EXPECT_EQ("", post(R"({"updateSystemTime":1000000000})"));
    EXPECT_EQ(count + 1, Tolvane::recordedSystemClockCount());
    EXPECT_EQ(1000000000u, Tolvane::recordedSystemClock());
    // 1000000000 falls in 2001 and 1500000000 in 2017, so had the post set the real clock, time()
    // would read far below the bound.
    EXPECT_GT(time(nullptr), 1500000000);   // this machine's clock is where it was
}

} // namespace
