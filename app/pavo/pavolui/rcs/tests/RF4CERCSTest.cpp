// The RF4CE service over the code-database and remote-programming stand-ins,
// with a simulated remote behind the remote API's send: programming, copying,
// the model search's fuzzy thresholds, the battery query, the records of
// several remotes and the transport without a service.

#include "RF4CE_RCS.h"
#include "ScriptedRemote.h"
#include "ScriptedSettings.h"

#include "IStatusUpdateListener.h"
#include "StatusManager.h"

#include "kz/BoxPath.h"
#include "kz/EventDispatcher.h"
#include "kz/SmartPtr.h"
#include "pavotest/LogCapture.h"
#include "platform/Q600BcmPlatformSettings.h"
#include "qs/QsLog.h"
#include "rccomm/RcCommLog.h"
#include "rccomm/rccomm.h"
#include "uapi/uapi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using pavo_rcs::RCS;
using pavo_rcs::RF4CERCS;

namespace {

namespace fs = std::filesystem;

constexpr auto kBound = std::chrono::seconds(60);   // only limits a failing test

std::vector<uint8_t> codeSetBinary()
{
    std::vector<uint8_t> binary(450);   // three frames' worth
    for (size_t i = 0; i < binary.size(); ++i)
        binary[i] = static_cast<uint8_t>(i * 7 + 3);
    return binary;
}

std::string hex(const std::vector<uint8_t>& bytes)
{
    std::string text;
    char pair[3];
    for (uint8_t byte : bytes) {
        snprintf(pair, sizeof pair, "%02X", byte);
        text += pair;
    }
    return text;
}

// The remote at the other end of the remote API: it takes frames from the
// library's send and answers on a thread of its own, as the radio would.
class SimRemote
{
public:
    enum class Mode { kAcknowledge, kSilent };

    static SimRemote& get()
    {
        static SimRemote* const remote = new SimRemote();
        return *remote;
    }

    void reset(Mode mode)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mMode = mode;
        mSent.clear();
        mRefuseCodeSetFrames = 0;
        mBattery = -1;
        mHaveNextAnswer = false;
    }
    void refuseCodeSetFrames(int count)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mRefuseCodeSetFrames = count;
    }
    // The next command frame gets this answer instead of the acknowledgement,
    // in as many pieces as it takes.
    void answerNextWith(std::vector<uint8_t> answer)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mNextAnswer = std::move(answer);
        mHaveNextAnswer = true;
    }
    void answerBattery(int status)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mBattery = status;
    }
    // Every frame handed over, header then payload.
    std::vector<std::vector<uint8_t>> sent()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mSent;
    }

    uint16_t send(const UAPIDataPkt* packet)
    {
        std::vector<uint8_t> frame(packet->header, packet->header + 4);
        if (packet->payload)
            frame.insert(frame.end(), packet->payload, packet->payload + packet->length);
        std::lock_guard<std::mutex> guard(mLock);
        if (frame[0] == UAPI_FRAME_QS_COMMAND && frame.size() > 4 && frame[4] == UEIC_RCCOMM_CMD_SEND_CODESET &&
            mRefuseCodeSetFrames > 0) {
            --mRefuseCodeSetFrames;
            return UAPI_RF4CE_SEND_FAILED;
        }
        mSent.push_back(frame);
        if (mMode == Mode::kSilent)
            return UAPI_RF4CE_SEND_OK;
        if (frame[0] == UAPI_FRAME_QS_COMMAND && mHaveNextAnswer) {
            mHaveNextAnswer = false;
            const size_t pieces = (mNextAnswer.size() + UAPI_RF4CE_PAYLOAD_MAX - 1) / UAPI_RF4CE_PAYLOAD_MAX;
            for (size_t piece = 0; piece < pieces; ++piece) {
                std::vector<uint8_t> answer = {UAPI_FRAME_QS_ANSWER, static_cast<uint8_t>(piece),
                                               static_cast<uint8_t>(pieces), frame[3]};
                const size_t from = piece * UAPI_RF4CE_PAYLOAD_MAX;
                const size_t to = std::min(mNextAnswer.size(), from + UAPI_RF4CE_PAYLOAD_MAX);
                answer.insert(answer.end(), mNextAnswer.begin() + from, mNextAnswer.begin() + to);
                mAnswers.push_back(answer);
            }
        } else if (frame[0] == UAPI_FRAME_QS_COMMAND && frame.size() > 4)
            mAnswers.push_back({UAPI_FRAME_QS_ANSWER, 0, 1, frame[3], 0x00, frame[4]});
        else if (frame[0] == UAPI_FRAME_BATTERY_REQUEST && mBattery >= 0)
            mAnswers.push_back({UAPI_FRAME_BATTERY_STATUS, 0, 1, frame[3], static_cast<uint8_t>(mBattery)});
        mWake.notify_all();
        return UAPI_RF4CE_SEND_OK;
    }

private:
    SimRemote() : mThread([this] { run(); }) { mThread.detach(); }

    void run()
    {
        std::unique_lock<std::mutex> lock(mLock);
        for (;;) {
            mWake.wait(lock, [this] { return !mAnswers.empty(); });
            std::vector<uint8_t> answer = mAnswers.front();
            mAnswers.pop_front();
            lock.unlock();
            UAPIDataPkt packet = {};
            packet.remoteIndex = answer[3];
            memcpy(packet.header, answer.data(), 4);
            packet.length = static_cast<uint16_t>(answer.size() - 4);
            packet.payload = answer.data() + 4;
            UAPIDeMultiplexer(&packet);
            lock.lock();
        }
    }

    std::mutex mLock;
    std::condition_variable mWake;
    Mode mMode = Mode::kAcknowledge;
    std::vector<std::vector<uint8_t>> mSent;
    std::deque<std::vector<uint8_t>> mAnswers;
    int mRefuseCodeSetFrames = 0;
    int mBattery = -1;
    std::vector<uint8_t> mNextAnswer;
    bool mHaveNextAnswer = false;
    std::thread mThread;
};

// The result events the service posts.
class Events final : public IStatusUpdateListener
{
public:
    Events() : mThread("rf4ce_test_events") {}
    Tolvane::EventDispatcher* dispatcher() { return &mThread; }
    void notifyEventPosted(std::string name, std::string) override
    {
        std::lock_guard<std::mutex> guard(mLock);
        mNames.push_back(name);
        mChanged.notify_all();
    }
    // The first event named after what was seen by earlier calls.
    std::string next()
    {
        std::unique_lock<std::mutex> lock(mLock);
        if (!mChanged.wait_for(lock, kBound, [this] { return mNames.size() > mTaken; }))
            return "(none)";
        return mNames[mTaken++];
    }

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<std::string> mNames;
    size_t mTaken = 0;
    Tolvane::EventThread mThread;
};

// Stands in for real time where the remote never answers: every wait that
// is not already done ends at once, its length added to the clock.
struct SteppingClock {
    std::atomic<int> elapsedMs{0};
    void install()
    {
        RF4CERCS::setWait([this](std::unique_lock<std::mutex>&, std::condition_variable&, int ms,
                                 const std::function<bool()>& done) {
            if (done())
                return true;
            elapsedMs += ms;
            return false;
        });
    }
    ~SteppingClock() { RF4CERCS::setWait(nullptr); }
};

class RF4CEService : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // One box for the process: the code database's path is fixed at the
        // service's first start.
        static const std::string root = fs::temp_directory_path() / ("rf4ce_rcs_" + std::to_string(getpid()));
        Tolvane::setBoxRoot(root);
        const std::string assets = Tolvane::Q600BcmPlatformSettings().getAssetsPath();
        fs::create_directories(assets);
        std::ofstream(assets + "/cmd.conf")
            << R"({"version": "test 1",
                  "devices": [{"name": "TV", "brands": [
                                {"name": "Alderon", "codesets": ["T0001", "T0002"],
                                 "models": [{"name": "ALX10000-Z", "codesets": ["T0002"]}]}]},
                              {"name": "AV1", "brands": [{"name": "Brightvale", "codesets": ["A0001"]}]}],
                  "codesets": {"T0001": ")"
            << hex(codeSetBinary()) << R"(", "T0002": "0102", "A0001": ")" << hex(codeSetBinary()) << R"("}})";
    }

    void SetUp() override
    {
        mStatuses = StatusManager::getInstance(false);
        mStatuses->registerListener(&mEvents, mEvents.dispatcher());
        mStatuses->registerForEvent(&mEvents, EventKeys{RCS::kProgramSuccess, RCS::kProgramFailure,
                                                        RCS::kCopySuccess, RCS::kCopyFailure,
                                                        RCS::kBatteryStatusReceived});
        mRemote = new pavo_rcs::ScriptedRemote();
        mSettings = new pavo_rcs::ScriptedSettings();
        SimRemote::get().reset(SimRemote::Mode::kAcknowledge);
        rccommsim::RcCommLog::clear();
        qssim::QsLog::clear();
    }

    void TearDown() override
    {
        pavo_rcs::destroyRCSInstance();
        mStatuses->unregisterListener(&mEvents);
    }

    RF4CERCS* start(int pairedIndex = 0)
    {
        RCS* service = pavo_rcs::createRCSInstance(mRemote.get(), mSettings.get());
        RF4CERCS* rf4ce = dynamic_cast<RF4CERCS*>(service);
        if (rf4ce && pairedIndex >= 0)
            rf4ce->saveRemoteIndex(pairedIndex);
        return rf4ce;
    }

    // Programs the first code set of the brand onto the mode.
    void program(RF4CERCS* service, RCS::DeviceType type, RCS::RemoteMode mode, const std::string& brand)
    {
        service->selectDeviceType(type);
        service->selectRemoteMode(mode);
        service->selectBrand(brand);
        std::unique_ptr<pavo_rcs::MatchList> codeSets(service->getCodeSetList());
        ASSERT_TRUE(codeSets && !codeSets->empty());
        service->programMode(codeSets->at(0));
    }

    std::string setting(const std::string& key)
    {
        std::string value;
        return mSettings->Get(key, value) ? value : "(none)";
    }

    StatusManager* mStatuses = nullptr;
    Events mEvents;
    Tolvane::SmartPtr<pavo_rcs::ScriptedRemote> mRemote;
    Tolvane::SmartPtr<pavo_rcs::ScriptedSettings> mSettings;
};

std::vector<uint8_t> codeSetSent()
{
    std::vector<uint8_t> joined;
    for (const std::vector<uint8_t>& frame : SimRemote::get().sent())
        if (frame[0] == UAPI_FRAME_QS_COMMAND && frame.size() > 9 && frame[4] == UEIC_RCCOMM_CMD_SEND_CODESET)
            joined.insert(joined.end(), frame.begin() + 9, frame.end());
    return joined;
}

} // namespace

extern "C" uint16_t UAPI_RF4CESend(UAPIDataPkt* packet)
{
    return packet ? SimRemote::get().send(packet) : UAPI_RF4CE_SEND_FAILED;
}

TEST_F(RF4CEService, TransportWithoutServiceSendsNothing)
{
    unsigned char command[] = {UEIC_RCCOMM_CMD_SET_VOLUME_LOCK, 2};
    unsigned char answer[1040];
    EXPECT_EQ(0, ueic_transport_sendCommand(command, sizeof command, answer));
    EXPECT_TRUE(SimRemote::get().sent().empty());
}

// The code set reaches the remote whole, the record and the history are
// stored, and the last programmed mode holds the volume lock.
TEST_F(RF4CEService, ProgrammingATVCodeSetStoresTheRecord)
{
    RF4CERCS* service = start();
    ASSERT_NE(nullptr, service);
    program(service, RCS::kDeviceTV, RCS::kModeTV, "Alderon");
    EXPECT_EQ(RCS::kProgramSuccess, mEvents.next());
    EXPECT_EQ(codeSetBinary(), codeSetSent());
    EXPECT_EQ("Alderon", setting("RCS.TV.BRAND"));
    EXPECT_EQ("Television", setting("RCS.TV.DEVTYPE"));
    EXPECT_EQ("T0001", setting("RCS.TV.CODESET"));
    EXPECT_EQ("TV", setting("RCS.VolumeLock"));
    EXPECT_EQ(0u, setting("RCS.ProgramDates").find("Alderon:"));
    EXPECT_EQ((std::vector<std::string>{"RemoveUpgradeImage", "sendToRemote", "SetCodeToMode", "setVolumeLock"}),
              rccommsim::RcCommLog::calls());
    EXPECT_EQ("TV", service->getVolumeLockString());
    EXPECT_EQ(RCS::kModeTV, service->getVolumeLockMode());
    EXPECT_EQ("Alderon Television", service->getProgrammedInfo(RCS::kModeTV, -1));
}

TEST_F(RF4CEService, RefusedSendIsTriedAgain)
{
    RF4CERCS* service = start();
    ASSERT_NE(nullptr, service);
    SimRemote::get().refuseCodeSetFrames(1);
    pavo_test::LogCapture log;
    program(service, RCS::kDeviceTV, RCS::kModeTV, "Alderon");
    EXPECT_EQ(RCS::kProgramSuccess, mEvents.next());
    EXPECT_TRUE(log.contains("sendToRemote failed 1 times before succeeding"));
    EXPECT_EQ((std::vector<std::string>{"RemoveUpgradeImage", "sendToRemote", "sendToRemote", "SetCodeToMode",
                                        "setVolumeLock"}),
              rccommsim::RcCommLog::calls());
    EXPECT_EQ(codeSetBinary(), codeSetSent());
}

// Each command waits its 5 s three times: the first step gives up after 15 s.
TEST_F(RF4CEService, SilentRemoteFailsProgramming)
{
    SteppingClock clock;
    clock.install();
    SimRemote::get().reset(SimRemote::Mode::kSilent);
    RF4CERCS* service = start();
    ASSERT_NE(nullptr, service);
    program(service, RCS::kDeviceTV, RCS::kModeTV, "Alderon");
    EXPECT_EQ(RCS::kProgramFailure, mEvents.next());
    EXPECT_EQ(15000, clock.elapsedMs.load());
    EXPECT_EQ((std::vector<std::string>{"RemoveUpgradeImage", "RemoveUpgradeImage", "RemoveUpgradeImage"}),
              rccommsim::RcCommLog::calls());
    EXPECT_EQ("(none)", setting("RCS.TV.BRAND"));
}

TEST_F(RF4CEService, ModelPrefixSetsTheFuzzyThreshold)
{
    RF4CERCS* service = start();
    ASSERT_NE(nullptr, service);
    service->selectDeviceType(RCS::kDeviceTV);
    service->selectBrand("Alderon");
    const struct {
        const char* prefix;
        int threshold;
    } cases[] = {{"AL", 0}, {"ALX", 25}, {"ALX1", 25}, {"ALX10", 50}, {"ALX1000", 50}, {"ALX10000", 75}};
    for (const auto& c : cases) {
        qssim::QsLog::clear();
        std::unique_ptr<pavo_rcs::MatchList> models(service->getModelList(c.prefix));
        ASSERT_TRUE(models && models->size() == 1) << c.prefix;
        EXPECT_EQ((std::vector<int>{0, c.threshold}), qssim::QsLog::thresholds()) << c.prefix;
    }
    qssim::QsLog::clear();
    EXPECT_EQ(nullptr, service->getModelList("ZZ"));
    EXPECT_EQ((std::vector<int>{0}), qssim::QsLog::thresholds());
}

// Record 0 programmed AV1 only: the copy programs AV1, then the volume lock,
// and the paired remote's record becomes record 0.
TEST_F(RF4CEService, CopyProgramsRecordZeroOntoThePairedRemote)
{
    mRemote->pairingTableMax = 2;
    mSettings->Set("RCS.AV1.BRAND", "Brightvale");
    mSettings->Set("RCS.AV1.DEVTYPE", "Audio");
    mSettings->Set("RCS.AV1.CODESET", "A0001");
    mSettings->Set("RCS.VolumeLock", "AV1");
    RF4CERCS* service = start(1);
    ASSERT_NE(nullptr, service);
    service->copyPrograms();
    EXPECT_EQ(RCS::kCopySuccess, mEvents.next());
    EXPECT_EQ((std::vector<std::string>{"RemoveUpgradeImage", "sendToRemote", "SetCodeToMode", "setVolumeLock",
                                        "setVolumeLock"}),
              rccommsim::RcCommLog::calls());
    const std::vector<RF4CERCS::RemoteProgramming> records = service->records();
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ(records[0].volumeLockMode, records[1].volumeLockMode);
    EXPECT_EQ(RCS::kModeAV1, records[1].volumeLockMode);
    for (int mode = 0; mode < 4; ++mode) {
        EXPECT_EQ(records[0].info[mode].brand, records[1].info[mode].brand) << mode;
        EXPECT_EQ(records[0].info[mode].codeSet, records[1].info[mode].codeSet) << mode;
        EXPECT_EQ(records[0].info[mode].deviceType, records[1].info[mode].deviceType) << mode;
    }
    // Every frame went to the paired remote.
    for (const std::vector<uint8_t>& frame : SimRemote::get().sent()) {
        if (frame[0] == UAPI_FRAME_QS_COMMAND) {
            EXPECT_EQ(1, frame[3]);
        }
    }
}

TEST_F(RF4CEService, PairingTableOfThreeLoadsThreeRecords)
{
    mRemote->pairingTableMax = 3;
    mSettings->Set("RCS.TV.BRAND", "Alderon");
    mSettings->Set("RCS.TV.DEVTYPE", "Television");
    mSettings->Set("RCS.TV.CODESET", "T0001");
    mSettings->Set("RCS.AV1.BRAND.2", "Brightvale");
    mSettings->Set("RCS.AV1.DEVTYPE.2", "Audio");
    mSettings->Set("RCS.AV1.CODESET.2", "A0001");
    mSettings->Set("RCS.VolumeLock.2", "AV1");
    mSettings->Set("RCS.VolumeLock.1", "AV1");   // a record with nothing programmed keeps no lock
    RF4CERCS* service = start(-1);
    ASSERT_NE(nullptr, service);
    const std::vector<RF4CERCS::RemoteProgramming> records = service->records();
    ASSERT_EQ(3u, records.size());
    EXPECT_EQ("Alderon", records[0].info[RCS::kModeTV].brand);
    EXPECT_EQ(RCS::kDeviceTV, records[0].info[RCS::kModeTV].deviceType);
    EXPECT_EQ("unknown", records[0].info[RCS::kModeAV1].brand);
    EXPECT_EQ(RCS::kDeviceUnknown, records[0].info[RCS::kModeAV1].deviceType);
    EXPECT_EQ(RCS::kModeTV, records[0].volumeLockMode);   // no key
    for (int mode = 0; mode < 4; ++mode)
        EXPECT_EQ(RCS::kDeviceUnknown, records[1].info[mode].deviceType) << mode;
    EXPECT_EQ(RCS::kModeDisable, records[1].volumeLockMode);
    EXPECT_EQ("Brightvale", records[2].info[RCS::kModeAV1].brand);
    EXPECT_EQ(RCS::kDeviceAudio, records[2].info[RCS::kModeAV1].deviceType);
    EXPECT_EQ(RCS::kDeviceUnknown, records[2].info[RCS::kModeTV].deviceType);
    EXPECT_EQ(RCS::kModeAV1, records[2].volumeLockMode);
}

TEST_F(RF4CEService, BatteryAnswerArrivesBeforeTheTimeOut)
{
    RF4CERCS* service = start();
    ASSERT_NE(nullptr, service);
    SimRemote::get().answerBattery(0x42);
    const auto began = std::chrono::steady_clock::now();
    service->requestBatteryStatus();
    EXPECT_EQ(RCS::kBatteryStatusReceived, mEvents.next());
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(4));
    EXPECT_EQ(0x42, service->getBatteryStatus());
}

TEST_F(RF4CEService, SilentBatteryQueryGivesUpAfterFiveSeconds)
{
    SteppingClock clock;
    clock.install();
    RF4CERCS* service = start();
    ASSERT_NE(nullptr, service);
    service->requestBatteryStatus();
    EXPECT_EQ(RCS::kBatteryStatusReceived, mEvents.next());
    EXPECT_EQ(5000, clock.elapsedMs.load());
    EXPECT_EQ(RCS::kBatteryQueryFailed, service->getBatteryStatus());
}

// The transport hands back exactly the remote's answer; one longer than its
// buffer fails the send at once rather than being cut. Without a paired
// remote the frame still goes out, to remote 255.
TEST_F(RF4CEService, TransportCopiesTheAnswerAndRefusesAnOversizedOne)
{
    ASSERT_NE(nullptr, start(-1));
    unsigned char command[] = {UEIC_RCCOMM_CMD_SET_VOLUME_LOCK, 2};
    std::vector<unsigned char> answer(1040 + 16, 0xEE);

    SimRemote::get().answerNextWith({0x10, 0x20, 0x30});
    EXPECT_EQ(3, ueic_transport_sendCommand(command, sizeof command, answer.data()));
    EXPECT_EQ((std::vector<unsigned char>{0x10, 0x20, 0x30, 0xEE}),
              std::vector<unsigned char>(answer.begin(), answer.begin() + 4));
    ASSERT_FALSE(SimRemote::get().sent().empty());
    EXPECT_EQ(255, SimRemote::get().sent().back()[3]);

    SimRemote::get().answerNextWith(std::vector<uint8_t>(1041, 0x55));
    std::fill(answer.begin(), answer.end(), 0xEE);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(0, ueic_transport_sendCommand(command, sizeof command, answer.data()));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(4));
    EXPECT_EQ(std::vector<unsigned char>(answer.size(), 0xEE), answer);
}
