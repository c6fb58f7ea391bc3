// The real brokerd, started as its own process, and a client that talks to
// it over real sockets. The ports are fixed, so every test runs in a network
// namespace of its own (each ctest entry is its own process), with a fresh
// box root for the settings file.

#include "SettingsFileLock.h"
#include "JsonText.h"
#include "MessageFraming.h"
#include "StatusProtocol.h"

#include "kz/BoxPath.h"
#include "platform/SimulatedPlatformSettings.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zmq.h>

#include "pavotest/CommandOutput.h"
#include "pavotest/ForkEndingWithTest.h"
#include "pavotest/Prerequisite.h"

namespace fs = std::filesystem;
namespace wire = pavo_status::wire;

namespace {

constexpr int kWaitMs = 20000;   // generous: the test build runs sanitized

// Moves this process into a network namespace of its own with the loopback
// interface up. Threads and children made afterwards live there too.
bool enterOwnNetwork(std::string& why)
{
    if (unshare(CLONE_NEWNET) != 0) {
        why = std::string("unshare(CLONE_NEWNET): ") + strerror(errno);
        return false;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct ifreq request;
    memset(&request, 0, sizeof request);
    strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    if (!up)
        why = std::string("loopback up: ") + strerror(errno);
    if (fd >= 0)
        close(fd);
    return up;
}

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// One brokerd process with its own box root and log file.
class BrokerProcess
{
public:
    explicit BrokerProcess(const fs::path& root) : mRoot(root) {}
    ~BrokerProcess()
    {
        if (mPid > 0) {
            kill(mPid, SIGKILL);
            waitpid(mPid, nullptr, 0);
        }
        if (mPidFd >= 0)
            close(mPidFd);
    }

    bool start()
    {
        const std::string log = (mRoot / "brokerd.log").string();
        mPid = pavo_test::forkEndingWithTest();
        if (mPid == 0) {
            setenv("PAVO_BOX_ROOT", mRoot.c_str(), 1);
            const struct rlimit noCore = {0, 0};   // the crash cases leave no core behind
            setrlimit(RLIMIT_CORE, &noCore);
            const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out >= 0) {
                dup2(out, STDOUT_FILENO);
                dup2(out, STDERR_FILENO);
            }
            execl(BROKERD_PATH, "brokerd", static_cast<char*>(nullptr));
            _exit(127);
        }
        if (mPid < 0)
            return false;
        mPidFd = static_cast<int>(syscall(SYS_pidfd_open, mPid, 0));
        return mPidFd >= 0;
    }

    // Waits for the process to end; its wait status, or -1 when it did not
    // end in time.
    int waitForExit(int timeoutMs = kWaitMs)
    {
        struct pollfd item = {mPidFd, POLLIN, 0};
        if (poll(&item, 1, timeoutMs) != 1)
            return -1;
        int status = 0;
        if (waitpid(mPid, &status, 0) != mPid)
            return -1;
        mPid = -1;
        return status;
    }

    int terminate(int signal = SIGTERM)
    {
        kill(mPid, signal);
        return waitForExit();
    }

    std::string log() const { return readFile(mRoot / "brokerd.log"); }
    bool running() const { return mPid > 0; }

private:
    fs::path mRoot;
    pid_t mPid = -1;
    int mPidFd = -1;
};

// A client with one socket of each kind, like a process with both proxies.
class Brokerd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string why;
        if (!enterOwnNetwork(why))
            PAVO_MISSING_PREREQUISITE(std::string("no network namespace: ") + why);
        char pattern[] = "/tmp/brokerd-test-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        mRoot = pattern;
        // The box's storage partition is always there on the box itself.
        Tolvane::setBoxRoot(mRoot);
        const std::string storage = Tolvane::SimulatedPlatformSettings().getStoragePath();
        ASSERT_EQ(0, storage.rfind(mRoot.string(), 0)) << storage;
        fs::create_directories(storage);
        mContext = zmq_ctx_new();
    }

    void TearDown() override
    {
        for (void* socket : {mStatus, mPost, mNotify, mSetting}) {
            if (socket) {
                const int linger = 0;
                zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof linger);
                zmq_close(socket);
            }
        }
        if (mContext)
            zmq_ctx_term(mContext);
        if (mBroker && mBroker->running()) {
            const int status = mBroker->terminate();
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1)
                << "status " << status << "\n" << mBroker->log();
        }
        mBroker.reset();
        if (!mRoot.empty())
            fs::remove_all(mRoot);
    }

    void* connect(int type, const char* endpoint)
    {
        void* socket = zmq_socket(mContext, type);
        const int timeoutMs = kWaitMs;
        zmq_setsockopt(socket, ZMQ_RCVTIMEO, &timeoutMs, sizeof timeoutMs);
        zmq_setsockopt(socket, ZMQ_SNDTIMEO, &timeoutMs, sizeof timeoutMs);
        if (type == ZMQ_SUB)
            zmq_setsockopt(socket, ZMQ_SUBSCRIBE, "", 0);
        EXPECT_EQ(0, zmq_connect(socket, endpoint));
        return socket;
    }

    // Starts the broker and waits until it answers and until posts reach it
    // and its notifications reach us: a publisher only sends once the
    // broker's subscription has arrived, so probes go out until one returns.
    void startBroker()
    {
        mBroker.reset(new BrokerProcess(mRoot));
        ASSERT_TRUE(mBroker->start());
        mStatus = connect(ZMQ_REQ, wire::kStatusRequestConnect);
        mSetting = connect(ZMQ_REQ, wire::kSettingRequestConnect);
        mPost = connect(ZMQ_PUB, wire::kPostConnect);
        mNotify = connect(ZMQ_SUB, wire::kNotifyConnect);
        ASSERT_EQ("SyncAck", request(mStatus, "Sync")) << mBroker->log();

        const int rounds = kWaitMs / 50;
        for (int i = 0; i < rounds; ++i) {
            const std::string value = std::to_string(i);
            post("{\"postStatus\":{\"Probe\":\"" + value + "\"}}");
            std::string note;
            while (nextNotification(note, 50)) {
                if (note == "{\"statusUpdate\":{\"Probe\":\"" + value + "\"}}")
                    return;
            }
        }
        FAIL() << "no notification came back\n" << mBroker->log();
    }

    std::string request(void* socket, const std::string& text)
    {
        if (!wire::sendMessage(socket, text))
            return "<send failed>";
        std::string reply;
        if (wire::receiveMessage(socket, reply, "Brokerd") != wire::ReceiveResult::Ok)
            return "<no reply>";
        return reply;
    }

    void post(const std::string& text) { ASSERT_TRUE(wire::sendMessage(mPost, text)); }

    bool nextNotification(std::string& text, int timeoutMs = kWaitMs)
    {
        zmq_pollitem_t item = {mNotify, 0, ZMQ_POLLIN, 0};
        if (zmq_poll(&item, 1, timeoutMs) != 1)
            return false;
        return wire::receiveMessage(mNotify, text, "Brokerd") == wire::ReceiveResult::Ok;
    }

    // Posts a change of its own and returns every notification published
    // before it: posts are handled in order, so what the earlier posts
    // caused has been published by then.
    std::vector<std::string> notificationsSoFar()
    {
        const std::string marker = "{\"postStatus\":{\"Marker\":\"" + std::to_string(++mMarker) + "\"}}";
        const std::string expected =
            "{\"statusUpdate\":{\"Marker\":\"" + std::to_string(mMarker) + "\"}}";
        post(marker);
        std::vector<std::string> seen;
        std::string note;
        while (nextNotification(note)) {
            if (note == expected)
                return seen;
            seen.push_back(note);
        }
        ADD_FAILURE() << "marker not published";
        return seen;
    }

    std::string statusValue(const std::string& key)
    {
        const std::string reply = request(mStatus, "{\"getClientInfoValue\":\"" + key + "\"}");
        Json::Value root;
        if (!wire::parseJson(reply, root))
            return "<" + reply + ">";
        return root["statusValue"].asString();
    }

    fs::path settingsFile() const
    {
        for (const auto& entry : fs::recursive_directory_iterator(mRoot)) {
            if (entry.path().filename() == "settings3.txt")
                return entry.path();
        }
        return fs::path();
    }

    fs::path mRoot;
    std::unique_ptr<BrokerProcess> mBroker;
    void* mContext = nullptr;
    void* mStatus = nullptr;
    void* mPost = nullptr;
    void* mNotify = nullptr;
    void* mSetting = nullptr;
    int mMarker = 0;
};

TEST_F(Brokerd, SyncIsAnsweredOnBothRequestPortsAndPostedSyncPublishesNothing)
{
    ASSERT_NO_FATAL_FAILURE(startBroker());
    EXPECT_EQ("SyncAck", request(mStatus, "Sync"));
    EXPECT_EQ("SyncAck", request(mSetting, "Sync"));
    post("Sync");
    EXPECT_EQ(std::vector<std::string>{}, notificationsSoFar());
    // Between other requests too.
    EXPECT_EQ("{\"statusValue\":\"No Media\"}", request(mStatus, "{\"getClientInfoValue\":\"Media State\"}"));
    EXPECT_EQ("SyncAck", request(mStatus, "Sync"));
}

TEST_F(Brokerd, PostsPublishOneNotificationPerChange)
{
    ASSERT_NO_FATAL_FAILURE(startBroker());
    using Notes = std::vector<std::string>;
    post(R"({"postStatus":{"Test Key":"1"}})");
    EXPECT_EQ(Notes{R"({"statusUpdate":{"Test Key":"1"}})"}, notificationsSoFar());
    post(R"({"postStatus":{"Test Key":"1"}})");
    EXPECT_EQ(Notes{}, notificationsSoFar());
    post(R"({"postStatus":{"Test Key":"1","Other Key":"2"}})");
    EXPECT_EQ(Notes{R"({"statusUpdate":{"Other Key":"2"}})"}, notificationsSoFar());
    post(R"({"resetStatus":["Test Key"]})");
    post(R"({"postEvent":{"Media State Event":"PLAYING"}})");
    post(R"({"postEvent":{"Media State Event":"PLAYING"}})");
    EXPECT_EQ((Notes{R"({"statusUpdate":{"Test Key":""}})",
                     R"({"eventUpdate":{"Media State Event":"PLAYING"}})",
                     R"({"eventUpdate":{"Media State Event":"PLAYING"}})"}),
              notificationsSoFar());
    EXPECT_EQ("2", statusValue("Other Key"));
}

TEST_F(Brokerd, RequestsAnswerDefaultsSettingsTimersAndCounters)
{
    ASSERT_NO_FATAL_FAILURE(startBroker());
    struct Case { const char* request; const char* reply; };
    const Case cases[] = {
        {R"({"getClientInfoValue":"Current Server Status"})", R"({"statusValue":"No Server"})"},
        {R"({"getClientInfoValue":"Language"})", R"({"statusValue":"Common.English"})"},
        {R"({"getClientInfoValue":"Settings.File.Version"})", R"({"statusValue":"3.0"})"},
        {R"({"getClientInfoValue":"CEC TV Version"})", R"({"statusValue":""})"},
        {R"({"getClientInfoValues":["Media State","Nope"]})", R"({"Media State":"No Media","Nope":""})"},
        {R"({"incrementCounter":"Wifi Error Counter"})", "1"},
        {R"({"getCounterValue":"Wifi Error Counter"})", "1"},
        {R"({"getTimerElapsed":"Uptime Timer"})", "0"},
        {R"({"getTimerLastStarted":"Uptime Timer"})", "0"},
        {"not json", "Error"},
        {R"({"getClientInfoValue":"Media State"})", R"({"statusValue":"No Media"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(c.reply, request(mStatus, c.request));
    }
    Json::Value all;
    ASSERT_TRUE(wire::parseJson(request(mStatus, R"({"getClientInfo":"null"})"), all));
    EXPECT_EQ("No Media", all["Media State"].asString());
    EXPECT_EQ("Common.English", all["Language"].asString());
}

TEST_F(Brokerd, LongMessagesTravelIn512ByteFrames)
{
    ASSERT_NO_FATAL_FAILURE(startBroker());
    const std::string overhead = R"({"statusValue":""})";
    struct Case { size_t length; std::vector<size_t> frames; };
    const Case cases[] = {
        {511, {511}}, {512, {512}}, {513, {512, 1}}, {1024, {512, 512}}, {1025, {512, 512, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        // The client frames the post the same way; the value must arrive whole.
        std::string value(c.length - overhead.size(), 'x');
        value.front() = '<';
        value.back() = '>';
        post(R"({"postStatus":{"Long":")" + value + "\"}}");
        ASSERT_EQ(1u, notificationsSoFar().size());

        ASSERT_TRUE(wire::sendMessage(mStatus, R"({"getClientInfoValue":"Long"})"));
        std::vector<size_t> frames;
        std::string reply;
        for (bool more = true; more;) {
            zmq_msg_t frame;
            zmq_msg_init(&frame);
            ASSERT_GE(zmq_msg_recv(&frame, mStatus, 0), 0);
            frames.push_back(zmq_msg_size(&frame));
            reply.append(static_cast<const char*>(zmq_msg_data(&frame)), zmq_msg_size(&frame));
            more = zmq_msg_more(&frame);
            zmq_msg_close(&frame);
        }
        EXPECT_EQ(c.frames, frames);
        EXPECT_EQ(R"({"statusValue":")" + value + "\"}", reply);
    }
}

TEST_F(Brokerd, SettingsChangeTheFileAndArePublished)
{
    ASSERT_NO_FATAL_FAILURE(startBroker());
    using Notes = std::vector<std::string>;
    const fs::path file = settingsFile();
    ASSERT_FALSE(file.empty()) << "no settings3.txt under " << mRoot;
    EXPECT_NE(std::string::npos,
              readFile(file).find("Display.CC.FontSize=Display.CC.FontSize.Standard\n"));

    // The stored value is the normalised one, and that is what is published.
    EXPECT_EQ("Success", request(mSetting, R"({"Set":{"Display.CC.FontSize":"Large"}})"));
    EXPECT_EQ(Notes{R"({"statusUpdate":{"Display.CC.FontSize":"Display.CC.FontSize.Large"}})"},
              notificationsSoFar());
    EXPECT_EQ(R"({"settingValue":"Display.CC.FontSize.Large"})",
              request(mSetting, R"({"Get":"Display.CC.FontSize"})"));
    EXPECT_EQ("Display.CC.FontSize.Large", statusValue("Display.CC.FontSize"));
    EXPECT_EQ("Success", request(mSetting, "Save"));
    EXPECT_NE(std::string::npos,
              readFile(file).find("Display.CC.FontSize=Display.CC.FontSize.Large\n"));

    // Setting the same value again changes no status.
    EXPECT_EQ("Success", request(mSetting, R"({"Set":{"Display.CC.FontSize":"Large"}})"));
    EXPECT_EQ(Notes{}, notificationsSoFar());

    EXPECT_EQ("Success", request(mSetting, "Reset"));
    EXPECT_EQ(Notes{R"({"statusUpdate":{"Display.CC.FontSize":"Display.CC.FontSize.Standard"}})"},
              notificationsSoFar());
    EXPECT_EQ("Success", request(mSetting, "Save"));
    EXPECT_NE(std::string::npos,
              readFile(file).find("Display.CC.FontSize=Display.CC.FontSize.Standard\n"));
}

// The caller learns of the refusal; nothing is stored or published.
TEST_F(Brokerd, RefusedSetIsAnsweredError)
{
    ASSERT_NO_FATAL_FAILURE(startBroker());
    EXPECT_EQ("Error", request(mSetting, R"({"Set":{"No.Such.Setting":"1"}})"));
    EXPECT_EQ(std::vector<std::string>{}, notificationsSoFar());
    EXPECT_EQ(R"({"settingValue":""})", request(mSetting, R"({"Get":"No.Such.Setting"})"));
    EXPECT_EQ("", statusValue("No.Such.Setting"));
}

TEST_F(Brokerd, MalformedFloodLeavesTheBrokerServing)
{
    ASSERT_NO_FATAL_FAILURE(startBroker());
    post(R"({"postStatus":{"Kept":"yes"}})");
    ASSERT_EQ(1u, notificationsSoFar().size());

    const std::string deep(100000, '[');
    const std::string garbage("\x00\xff\x01{\"", 5);
    const std::string huge = R"({"postStatus":{"Kept":")" + std::string(1 << 20, 'n');   // unterminated
    const std::vector<std::string> texts = {
        "not json", garbage, deep, huge, "[]", "null", "17", "{}", "\"postStatus\"",
        R"({"postStatus":{"Kept":1}})", R"({"postStatus":{"Kept":{"a":"b"}}})",
        R"({"postStatus":["Kept"]})", R"({"resetStatus":"Kept"})", R"({"resetStatus":[["Kept"]]})",
        R"({"postEvent":{}})", R"({"postEvent":{"E":["v"]}})", R"({"updateSystemTime":-5})",
        R"({"setCounterValue":{"C":"x"}})", R"({"startTimer":{}})",
        R"({"Get":{}})", R"({"Get":["Language"]})", R"({"Set":{"Language":1}})",
        R"({"Set":{}})", R"({"Set":"Language"})", R"({"getClientInfoValue":{}})",
        R"({"getClientInfoValues":[1,2]})", R"({"getTimerElapsed":[]})",
    };
    for (int round = 0; round < 20; ++round) {
        for (const std::string& text : texts) {
            post(text);
            EXPECT_EQ("Error", request(mStatus, text)) << text.substr(0, 40);
            EXPECT_EQ("Error", request(mSetting, text)) << text.substr(0, 40);
        }
        // Frames no client of ours sends: an empty message, an empty frame
        // inside a message, frames longer than 512 bytes.
        for (void* socket : {mStatus, mSetting}) {
            ASSERT_EQ(0, zmq_send(socket, "", 0, 0));
            std::string reply;
            ASSERT_EQ(wire::ReceiveResult::Ok, wire::receiveMessage(socket, reply, "Brokerd"));
            EXPECT_EQ("Error", reply);
            ASSERT_EQ(2, zmq_send(socket, "{\"", 2, ZMQ_SNDMORE));
            ASSERT_EQ(0, zmq_send(socket, "", 0, ZMQ_SNDMORE));
            ASSERT_EQ(1, zmq_send(socket, "}", 1, 0));
            ASSERT_EQ(wire::ReceiveResult::Ok, wire::receiveMessage(socket, reply, "Brokerd"));
            EXPECT_EQ("Error", reply);
        }
        ASSERT_EQ(0, zmq_send(mPost, "", 0, 0));
        const std::string wide = std::string("{\"postEvent\":{\"Wide\":\"") + std::string(700, 'w') + "\"}}";
        ASSERT_EQ(static_cast<int>(wide.size()), zmq_send(mPost, wide.data(), wide.size(), 0));
    }
    std::vector<std::string> notes = notificationsSoFar();
    ASSERT_EQ(20u, notes.size());   // only the wide event, once per round
    EXPECT_EQ(std::string("{\"eventUpdate\":{\"Wide\":\"") + std::string(700, 'w') + "\"}}", notes[0]);

    EXPECT_EQ("SyncAck", request(mStatus, "Sync"));
    EXPECT_EQ("SyncAck", request(mSetting, "Sync"));
    EXPECT_EQ("yes", statusValue("Kept"));
    EXPECT_EQ(R"({"settingValue":"Common.English"})", request(mSetting, R"({"Get":"Language"})"));
}

// Two publishers post as fast as they can while the one subscriber reads
// nothing; once the broker has handled every post, every notification is
// still to be had, in order.
TEST_F(Brokerd, ABurstReachesASubscriberThatFellBehindWhole)
{
    ASSERT_NO_FATAL_FAILURE(startBroker());
    constexpr int kPosts = 50000;   // per publisher
    const char* const keys[] = {"Burst A", "Burst B"};

    // Our publishers keep all they send: whatever is lost is lost in the broker.
    void* publishers[2] = {};
    for (void*& publisher : publishers) {
        publisher = zmq_socket(mContext, ZMQ_PUB);
        const int unlimited = 0;
        zmq_setsockopt(publisher, ZMQ_SNDHWM, &unlimited, sizeof unlimited);
        ASSERT_EQ(0, zmq_connect(publisher, wire::kPostConnect));
    }
    // A publisher drops what it sends before the broker's subscription
    // reached it: each proves its path before the burst.
    for (int p = 0; p < 2; ++p) {
        const std::string probe = std::string("{\"postStatus\":{\"") + keys[p] + "\":\"probe\"}}";
        bool through = false;
        for (int i = 0; i < kWaitMs / 50 && !through; ++i) {
            ASSERT_TRUE(wire::sendMessage(publishers[p], probe));
            for (int wait = 0; wait < 10 && !through; ++wait) {
                usleep(5000);
                through = statusValue(keys[p]) == "probe";
            }
        }
        ASSERT_TRUE(through) << keys[p];
    }
    std::string note;
    while (nextNotification(note, 200)) {
    }

    std::vector<std::thread> senders;
    for (int p = 0; p < 2; ++p) {
        senders.emplace_back([&, p] {
            for (int i = 0; i < kPosts; ++i) {
                wire::sendMessage(publishers[p], std::string("{\"postStatus\":{\"") + keys[p] +
                                                     "\":\"" + std::to_string(i) + "\"}}");
            }
        });
    }
    for (std::thread& sender : senders)
        sender.join();
    const std::string last = std::to_string(kPosts - 1);
    for (int i = 0; i < 12000; ++i) {   // two minutes at least: the test build is slow
        if (statusValue(keys[0]) == last && statusValue(keys[1]) == last)
            break;
        usleep(10000);
    }
    ASSERT_EQ(last, statusValue(keys[0]));
    ASSERT_EQ(last, statusValue(keys[1]));

    int next[2] = {0, 0};
    while ((next[0] < kPosts || next[1] < kPosts) && nextNotification(note)) {
        for (int p = 0; p < 2; ++p) {
            const std::string expected = std::string("{\"statusUpdate\":{\"") + keys[p] + "\":\"" +
                                         std::to_string(next[p]) + "\"}}";
            if (note == expected)
                ++next[p];
        }
    }
    EXPECT_EQ(kPosts, next[0]);
    EXPECT_EQ(kPosts, next[1]);
    for (void* publisher : publishers) {
        const int linger = 0;
        zmq_setsockopt(publisher, ZMQ_LINGER, &linger, sizeof linger);
        zmq_close(publisher);
    }
}

// A subscriber that reads nothing at all falls behind past what the broker
// holds for it: that is logged once, not once per dropped notification, and
// the subscriber is served again once it reads.
TEST_F(Brokerd, ASubscriberThatStopsReadingIsLoggedOncePerEpisode)
{
    ASSERT_NO_FATAL_FAILURE(startBroker());
    // Our one subscriber is the stalled one, holding as little as it can.
    zmq_close(mNotify);
    mNotify = zmq_socket(mContext, ZMQ_SUB);
    const int one = 1;
    const int smallBuffer = 4096;
    zmq_setsockopt(mNotify, ZMQ_RCVHWM, &one, sizeof one);
    zmq_setsockopt(mNotify, ZMQ_RCVBUF, &smallBuffer, sizeof smallBuffer);
    zmq_setsockopt(mNotify, ZMQ_SUBSCRIBE, "", 0);
    ASSERT_EQ(0, zmq_connect(mNotify, wire::kNotifyConnect));
    void* publisher = zmq_socket(mContext, ZMQ_PUB);
    const int unlimited = 0;
    zmq_setsockopt(publisher, ZMQ_SNDHWM, &unlimited, sizeof unlimited);
    ASSERT_EQ(0, zmq_connect(publisher, wire::kPostConnect));
    std::string note;
    bool through = false;
    for (int i = 0; i < kWaitMs / 50 && !through; ++i) {
        ASSERT_TRUE(wire::sendMessage(publisher, "{\"postStatus\":{\"Stall\":\"probe" +
                                                     std::to_string(i) + "\"}}"));
        while (!through && nextNotification(note, 50))
            through = note.find("\"Stall\":\"probe") != std::string::npos;
    }
    ASSERT_TRUE(through);
    while (nextNotification(note, 200)) {
    }

    // More than the broker's pipe and both ends' socket buffers hold.
    constexpr int kPosts = 450000;
    for (int i = 0; i < kPosts; ++i)
        wire::sendMessage(publisher, "{\"postStatus\":{\"Stall\":\"" + std::to_string(i) + "\"}}");
    const std::string last = std::to_string(kPosts - 1);
    for (int i = 0; i < 12000 && statusValue("Stall") != last; ++i)   // two minutes at least
        usleep(10000);
    ASSERT_EQ(last, statusValue("Stall"));

    int received = 0;
    while (nextNotification(note, 1000))
        ++received;
    EXPECT_GT(received, 0);
    EXPECT_LT(received, kPosts);
    // Once it reads, the subscriber is served again. On a busy machine the
    // pause above may end while the backlog is still on its way: what is
    // left of it comes first, then the new notification.
    ASSERT_TRUE(wire::sendMessage(publisher, R"({"postStatus":{"Stall":"again"}})"));
    bool again = false;
    while (!again && nextNotification(note))
        again = note == R"({"statusUpdate":{"Stall":"again"}})";
    EXPECT_TRUE(again) << note;

    const std::string log = mBroker->log();
    const std::string behind = "A subscriber fell 250000 notifications behind";
    const size_t first = log.find(behind);
    ASSERT_NE(std::string::npos, first) << log.substr(0, 2000);
    EXPECT_EQ(std::string::npos, log.find(behind, first + 1));

    const int linger = 0;
    zmq_setsockopt(publisher, ZMQ_LINGER, &linger, sizeof linger);
    zmq_close(publisher);
}

TEST_F(Brokerd, SystemTimeIsRecordedOnTheSimulatedBox)
{
    ASSERT_NO_FATAL_FAILURE(startBroker());
    post(R"({"updateSystemTime":1000000000})");
    notificationsSoFar();   // handled by now
    EXPECT_NE(std::string::npos, mBroker->log().find("System clock set to 1000000000"));
    EXPECT_GT(time(nullptr), 1500000000);
}

TEST_F(Brokerd, SignalsEndTheBroker)
{
    struct Case { int signal; bool exits; int code; const char* line; };
    const Case cases[] = {
        {SIGTERM, true, 1, "Received signal [15] for the Brokerd application, stopping Brokerd"},
        {SIGSEGV, false, SIGSEGV, "Brokerd exiting on SIGSEGV"},
        {SIGABRT, false, SIGABRT, "Brokerd exiting on SIGABRT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        BrokerProcess broker(mRoot);
        ASSERT_TRUE(broker.start());
        void* socket = connect(ZMQ_REQ, wire::kStatusRequestConnect);
        EXPECT_EQ("SyncAck", request(socket, "Sync"));   // polling by now
        zmq_close(socket);

        const int status = broker.terminate(c.signal);
        ASSERT_NE(-1, status) << "still running";
        if (c.exits) {
            ASSERT_TRUE(WIFEXITED(status)) << status;
            EXPECT_EQ(c.code, WEXITSTATUS(status));
        } else {
            ASSERT_TRUE(WIFSIGNALED(status)) << status;
            EXPECT_EQ(c.code, WTERMSIG(status));
        }
        EXPECT_NE(std::string::npos, broker.log().find(c.line)) << broker.log();
    }
}

TEST_F(Brokerd, TakenPortEndsTheBrokerWithFailure)
{
    struct Case { int port; const char* failure; };
    const Case cases[] = {
        {5555, "Failed to bind request socket"},
        {5556, "Failed to bind post socket"},
        {5557, "Failed to bind notify socket"},
        {5558, "Failed to bind setting request socket"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(holder, 0);
        struct sockaddr_in address;
        memset(&address, 0, sizeof address);
        address.sin_family = AF_INET;
        address.sin_port = htons(c.port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(0, bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address));
        ASSERT_EQ(0, listen(holder, 1));

        BrokerProcess broker(mRoot);
        ASSERT_TRUE(broker.start());
        const int status = broker.waitForExit();
        close(holder);
        ASSERT_NE(-1, status) << "still running with port " << c.port << " taken";
        EXPECT_TRUE(WIFEXITED(status)) << status;
        EXPECT_NE(0, WEXITSTATUS(status));
        EXPECT_NE(std::string::npos, broker.log().find(c.failure)) << broker.log();
    }
}

// Another writer of the settings file (a file-backed settings manager) holds
// its claim: the broker must not start and undo that writer's saves.
TEST_F(Brokerd, ClaimedSettingsFileEndsTheBrokerWithFailure)
{
    pavo_settings::SettingsFileLock claim;
    ASSERT_TRUE(claim.tryLock(Tolvane::SimulatedPlatformSettings().getStoragePath()));

    BrokerProcess broker(mRoot);
    ASSERT_TRUE(broker.start());
    const int status = broker.waitForExit();
    ASSERT_NE(-1, status) << "still running with the settings file claimed";
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_NE(0, WEXITSTATUS(status));
    EXPECT_NE(std::string::npos, broker.log().find("held by another writer")) << broker.log();
}

// The program's command line, and a box whose settings folder cannot be:
// each ends at once with a status and a line that say what happened. The
// time-out only ends a broker that started all the same.
TEST_F(Brokerd, CommandLineAndAMissingSettingsFolderEndAtOnce)
{
    // A box root below a plain file: its storage folder cannot be made.
    std::ofstream(mRoot / "plain") << "not a folder";
    const std::string noFolderRoot = (mRoot / "plain" / "box").string();
    struct Case { const char* arguments; std::string root; int code; std::string says; };
    const Case cases[] = {
        {"--help", mRoot.string(), 0, "usage: brokerd"},
        {"-h", mRoot.string(), 0, "usage: brokerd"},
        {"--no-such-option", mRoot.string(), 2, "unexpected argument '--no-such-option'"},
        {"", noFolderRoot, 1, "Settings folder " + noFolderRoot + "/media/storage does not exist, exiting"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        int code = -1;
        const std::string out = pavo_test::commandOutput(
            "PAVO_BOX_ROOT=" + c.root + " timeout 60 " + BROKERD_PATH + " " + c.arguments + " 2>&1", code);
        EXPECT_EQ(c.code, code) << out;
        EXPECT_NE(std::string::npos, out.find(c.says)) << out;
        EXPECT_EQ(std::string::npos, out.find("held by another writer")) << out;
        EXPECT_EQ(std::string::npos, out.find("Starting Brokerd")) << out;
    }
}

} // namespace
