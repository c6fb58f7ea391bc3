// The RF4CE service as the application runs it: over the code-database and
// remote-programming stand-ins, its frames going out through the remote API
// and the rendering module's RF4CE control to the simulated box's network
// node, whose rules play the remote's answers. Programming, copying, the
// model search's fuzzy thresholds, the battery query, the records of several
// remotes and the transport without a service.

#include "RF4CE_RCS.h"
#include "RemoteOnBox.h"
#include "RenderingBox.h"
#include "ScriptedSettings.h"

#include "IInputDispatcher.h"
#include "IRenderingService.h"
#include "IStatusUpdateListener.h"
#include "StatusManager.h"

#include "cdi/cdi_rf4ce.h"
#include "cdisim/Rf4ceControlNode.h"
#include "kz/ComponentManagerUtils.h"
#include "kz/EventDispatcher.h"
#include "kz/SmartPtr.h"
#include "pavotest/LogCapture.h"
#include "qs/QsLog.h"
#include "rccomm/RcCommLog.h"
#include "rccomm/rccomm.h"
#include "uapi/UapiRecorder.h"
#include "uapi/uapi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

using pavo_rcs::RCS;
using pavo_rcs::RF4CERCS;
using namespace remote_on_box;

namespace {

// Only limits a failing test. Under ThreadSanitizer on a busy machine a
// programming run takes over a minute, most of it in the sanitizer's own
// clearing of shadow memory as the rendering service maps and unmaps.
constexpr auto kBound = std::chrono::seconds(240);
const char kControl[] = "/dev/vaz/rf4ce/control";

std::vector<uint8_t> codeSetBinary()
{
    std::vector<uint8_t> binary(450);   // three frames' worth
    for (size_t i = 0; i < binary.size(); ++i)
        binary[i] = static_cast<uint8_t>(i * 7 + 3);
    return binary;
}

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

// Waits for the answer itself, however slow the machine; a wait that would
// have run out adds its length, so a test tells an answer that beat the
// time-out without timing it.
struct PatientClock {
    std::atomic<int> expiredMs{0};
    void install()
    {
        RF4CERCS::setWait([this](std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int ms,
                                 const std::function<bool()>& done) {
            if (cv.wait_for(lock, kBound, done))
                return true;
            expiredMs += ms;
            return false;
        });
    }
    ~PatientClock() { RF4CERCS::setWait(nullptr); }
};

} // namespace

class RF4CEService : public RenderingBox
{
protected:
    void SetUp() override
    {
        mStatuses = StatusManager::getInstance(false);
        RenderingBox::SetUp();
        CodeDatabase::write(root(), R"({"version": "test 1",
              "devices": [{"name": "TV", "brands": [
                            {"name": "Alderon", "codesets": ["T0001", "T0002"],
                             "models": [{"name": "ALX10000-Z", "codesets": ["T0002"]}]}]},
                          {"name": "AV1", "brands": [{"name": "Brightvale", "codesets": ["A0001"]}]}],
              "codesets": {"T0001": ")" + hex(codeSetBinary()) +
                                        R"(", "T0002": "0102", "A0001": ")" + hex(codeSetBinary()) + R"("}})");
        mStatuses->registerListener(&mEvents, mEvents.dispatcher());
        mStatuses->registerForEvent(&mEvents, EventKeys{RCS::kProgramSuccess, RCS::kProgramFailure,
                                                        RCS::kCopySuccess, RCS::kCopyFailure,
                                                        RCS::kBatteryStatusReceived});
        mSettings = new pavo_rcs::ScriptedSettings();
        rccommsim::RcCommLog::clear();
        qssim::QsLog::clear();
        uapisim::UapiRecorder::clear();
    }

    void TearDown() override
    {
        pavo_rcs::destroyRCSInstance();
        mStatuses->unregisterListener(&mEvents);
        mKeys = nullptr;
        if (mRendering)
            mRendering->shutdown();
        mRendering = nullptr;
        KZCOM::getComponentManager()->unregisterService("RenderingService");
        CodeDatabase::leave(root());
        RenderingBox::TearDown();
    }

    // The box with two remotes paired, its pairing table reporting tableMax,
    // and the rendering module's key dispatcher, whose RF4CE remote brings
    // the control that the remote API sends through.
    void startBox(uint32_t tableMax = RF4CE_PAIRING_TABLE_LIMIT)
    {
        auto* node = sim().model<cdisim::Rf4ceControlNode>("rf4ce/control");
        ASSERT_NE(nullptr, node);
        node->setPairingTableMaxSize(tableMax);
        ASSERT_TRUE(command("rf4ceremote 1 0xA0001"));
        ASSERT_TRUE(command("rf4ceremote 1 0xA0002"));
        KZCOM::getComponentManager()->setModuleDirectory(MODULE_DIR);
        ASSERT_EQ(KZCOM::kOk, KZCOM::getComponentManager()->loadLibrary("libpavo_rendering.so"));
        mRendering = KZCOM::GetServiceHelper("RenderingService", nullptr, true);
        ASSERT_TRUE(mRendering);
        ASSERT_TRUE(mRendering->init());
        mKeys = mRendering->getInputDispatcher(pavo_rendering::InputEventEnums::kInputSourceAll);
        ASSERT_TRUE(mKeys);
        ASSERT_EQ(tableMax, mKeys->getPairingTableMax());
    }

    RF4CERCS* start(int pairedIndex = 0, uint32_t tableMax = RF4CE_PAIRING_TABLE_LIMIT)
    {
        startBox(tableMax);
        if (HasFatalFailure())
            return nullptr;
        CodeDatabase::serviceMade(root());
        RCS* service = pavo_rcs::createRCSInstance(mKeys, mSettings.get());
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

    // The command byte of each programming frame sent, in order.
    static std::vector<int> commandBytes()
    {
        std::vector<int> bytes;
        for (const std::vector<uint8_t>& cmd : sentCommands())
            bytes.push_back(cmd[0]);
        return bytes;
    }

    StatusManager* mStatuses = nullptr;
    Events mEvents;
    Tolvane::SmartPtr<pavo_rcs::ScriptedSettings> mSettings;
    Tolvane::SmartPtr<pavo_rendering::IRenderingService> mRendering;
    pavo_rendering::IInputDispatcher* mKeys = nullptr;   // the rendering service's
};

TEST_F(RF4CEService, TransportWithoutServiceSendsNothing)
{
    startBox();
    acknowledgeCommands(0);
    unsigned char command[] = {UEIC_RCCOMM_CMD_SET_VOLUME_LOCK, 2};
    unsigned char answer[1040];
    EXPECT_EQ(0, ueic_transport_sendCommand(command, sizeof command, answer));
    EXPECT_TRUE(sentFrames().empty());
}

// The code set reaches the remote whole, the record and the history are
// stored, and the last programmed mode holds the volume lock.
TEST_F(RF4CEService, ProgrammingATVCodeSetStoresTheRecord)
{
    RF4CERCS* service = start();
    ASSERT_NE(nullptr, service);
    acknowledgeCommands(0);
    program(service, RCS::kDeviceTV, RCS::kModeTV, "Alderon");
    EXPECT_EQ(RCS::kProgramSuccess, mEvents.next());
    EXPECT_EQ(codeSetBinary(), sentCodeSet());
    EXPECT_EQ("Alderon", setting("RCS.TV.BRAND"));
    EXPECT_EQ("Television", setting("RCS.TV.DEVTYPE"));
    EXPECT_EQ("T0001", setting("RCS.TV.CODESET"));
    EXPECT_EQ("TV", setting("RCS.VolumeLock"));
    EXPECT_EQ(0u, setting("RCS.ProgramDates").find("Alderon:"));
    EXPECT_EQ((std::vector<std::string>{"RemoveUpgradeImage", "sendToRemote", "SetCodeToMode", "setVolumeLock"}),
              rccommsim::RcCommLog::calls());
    // One frame per command, the code set in its three pieces, and the
    // volume lock with the TV's mode code.
    EXPECT_EQ((std::vector<int>{1, 3, 3, 3, 4, 5}), commandBytes());
    EXPECT_EQ((std::vector<uint8_t>{UEIC_RCCOMM_CMD_SET_VOLUME_LOCK, 2}), sentCommands().back());
    EXPECT_EQ("TV", service->getVolumeLockString());
    EXPECT_EQ(RCS::kModeTV, service->getVolumeLockMode());
    EXPECT_EQ("Alderon Television", service->getProgrammedInfo(RCS::kModeTV, -1));
}

TEST_F(RF4CEService, RefusedSendIsTriedAgain)
{
    RF4CERCS* service = start();
    ASSERT_NE(nullptr, service);
    // The remote turns the code set's first piece down once.
    command("rf4ceanswer " + header(UAPI_FRAME_QS_COMMAND, 0) + "03 " + header(UAPI_FRAME_QS_ANSWER, 0) +
            "0103 0 1");
    acknowledgeCommands(0);
    pavo_test::LogCapture log;
    program(service, RCS::kDeviceTV, RCS::kModeTV, "Alderon");
    EXPECT_EQ(RCS::kProgramSuccess, mEvents.next());
    EXPECT_TRUE(log.contains("sendToRemote failed 1 times before succeeding"));
    EXPECT_EQ((std::vector<std::string>{"RemoveUpgradeImage", "sendToRemote", "sendToRemote", "SetCodeToMode",
                                        "setVolumeLock"}),
              rccommsim::RcCommLog::calls());
    EXPECT_EQ((std::vector<int>{1, 3, 3, 3, 3, 4, 5}), commandBytes());
    EXPECT_EQ(codeSetBinary(), sentCodeSet());
}

// Each command waits its 5 s three times: the first step gives up after 15 s.
TEST_F(RF4CEService, SilentRemoteFailsProgramming)
{
    SteppingClock clock;
    clock.install();
    RF4CERCS* service = start();
    ASSERT_NE(nullptr, service);
    command("rf4ceanswer - silent");
    program(service, RCS::kDeviceTV, RCS::kModeTV, "Alderon");
    EXPECT_EQ(RCS::kProgramFailure, mEvents.next());
    EXPECT_EQ(15000, clock.elapsedMs.load());
    EXPECT_EQ((std::vector<std::string>{"RemoveUpgradeImage", "RemoveUpgradeImage", "RemoveUpgradeImage"}),
              rccommsim::RcCommLog::calls());
    EXPECT_EQ((std::vector<int>{1, 1, 1}), commandBytes());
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
    mSettings->Set("RCS.AV1.BRAND", "Brightvale");
    mSettings->Set("RCS.AV1.DEVTYPE", "Audio");
    mSettings->Set("RCS.AV1.CODESET", "A0001");
    mSettings->Set("RCS.VolumeLock", "AV1");
    RF4CERCS* service = start(1, 2);
    ASSERT_NE(nullptr, service);
    // The second remote reports its state, so that the control addresses it.
    ASSERT_TRUE(command("rf4ceframe 1 " + header(UAPI_FRAME_CONFIGURATION, 1) + "000501"));
    ASSERT_TRUE(uapisim::UapiRecorder::waitForCount(1, kBoundMs));
    acknowledgeCommands(1);
    service->copyPrograms();
    EXPECT_EQ(RCS::kCopySuccess, mEvents.next());
    EXPECT_EQ((std::vector<std::string>{"RemoveUpgradeImage", "sendToRemote", "SetCodeToMode", "setVolumeLock",
                                        "setVolumeLock"}),
              rccommsim::RcCommLog::calls());
    EXPECT_EQ(codeSetBinary(), sentCodeSet());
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
    const std::vector<SentFrame> frames = sentFrames();
    ASSERT_FALSE(frames.empty());
    for (const SentFrame& frame : frames) {
        EXPECT_EQ(1, frame.pairingRef);
        EXPECT_EQ(1, frame.bytes[3]);
    }
}

TEST_F(RF4CEService, PairingTableOfThreeLoadsThreeRecords)
{
    mSettings->Set("RCS.TV.BRAND", "Alderon");
    mSettings->Set("RCS.TV.DEVTYPE", "Television");
    mSettings->Set("RCS.TV.CODESET", "T0001");
    mSettings->Set("RCS.AV1.BRAND.2", "Brightvale");
    mSettings->Set("RCS.AV1.DEVTYPE.2", "Audio");
    mSettings->Set("RCS.AV1.CODESET.2", "A0001");
    mSettings->Set("RCS.VolumeLock.2", "AV1");
    mSettings->Set("RCS.VolumeLock.1", "AV1");   // a record with nothing programmed keeps no lock
    RF4CERCS* service = start(-1, 3);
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
    answerBattery(0, 0x42);
    PatientClock clock;
    clock.install();
    service->requestBatteryStatus();
    EXPECT_EQ(RCS::kBatteryStatusReceived, mEvents.next());
    EXPECT_EQ(0, clock.expiredMs.load());
    EXPECT_EQ(0x42, service->getBatteryStatus());
    ASSERT_EQ(1u, sentFrames().size());
    EXPECT_EQ(header(UAPI_FRAME_BATTERY_REQUEST, 0), hex(sentFrames()[0].bytes));
}

TEST_F(RF4CEService, SilentBatteryQueryGivesUpAfterFiveSeconds)
{
    SteppingClock clock;
    clock.install();
    RF4CERCS* service = start();
    ASSERT_NE(nullptr, service);
    command("rf4ceanswer - silent");
    service->requestBatteryStatus();
    EXPECT_EQ(RCS::kBatteryStatusReceived, mEvents.next());
    EXPECT_EQ(5000, clock.elapsedMs.load());
    EXPECT_EQ(RCS::kBatteryQueryFailed, service->getBatteryStatus());
    EXPECT_EQ(1u, sentFrames().size());
}

// The transport hands back exactly the remote's answer; one longer than its
// buffer fails the send at once rather than being cut, and so does a frame
// the driver refuses. Without a paired remote the frame still goes out, to
// remote 255.
TEST_F(RF4CEService, TransportCopiesTheAnswerAndRefusesAnOversizedOne)
{
    ASSERT_NE(nullptr, start(-1));
    unsigned char command[] = {UEIC_RCCOMM_CMD_SET_VOLUME_LOCK, 2};
    std::vector<unsigned char> answer(1040 + 16, 0xEE);
    const std::string volumeLock = header(UAPI_FRAME_QS_COMMAND, 255) + "05";

    remote_on_box::command("rf4ceanswer " + volumeLock + " " + header(UAPI_FRAME_QS_ANSWER, 255) + "102030 0 1");
    EXPECT_EQ(3, ueic_transport_sendCommand(command, sizeof command, answer.data()));
    EXPECT_EQ((std::vector<unsigned char>{0x10, 0x20, 0x30, 0xEE}),
              std::vector<unsigned char>(answer.begin(), answer.begin() + 4));
    ASSERT_EQ(1u, sentFrames().size());
    EXPECT_EQ(volumeLock + "02", hex(sentFrames().back().bytes));

    // 1041 bytes in five pieces: the remote's first comes by its rule, the
    // rest once it was heard.
    const std::vector<uint8_t> longAnswer(1041, 0x55);
    auto piece = [&](unsigned number) {
        const size_t from = number * UAPI_RF4CE_PAYLOAD_MAX;
        const size_t to = std::min(longAnswer.size(), from + UAPI_RF4CE_PAYLOAD_MAX);
        return hexByte(UAPI_FRAME_QS_ANSWER) + hexByte(number) + "05FF" +
               hex(std::vector<uint8_t>(longAnswer.begin() + from, longAnswer.begin() + to));
    };
    remote_on_box::command("rf4ceanswer " + volumeLock + " " + piece(0) + " 0 1");
    std::fill(answer.begin(), answer.end(), 0xEE);
    uapisim::UapiRecorder::clear();
    PatientClock clock;
    clock.install();
    std::future<int> sending = std::async(std::launch::async, [&] {
        return ueic_transport_sendCommand(command, sizeof command, answer.data());
    });
    ASSERT_TRUE(uapisim::UapiRecorder::waitForCount(1, kBoundMs));
    for (unsigned number = 1; number < 5; ++number)
        remote_on_box::command("rf4ceframe 0 " + piece(number));
    ASSERT_EQ(std::future_status::ready, sending.wait_for(kBound));
    EXPECT_EQ(0, sending.get());
    EXPECT_EQ(0, clock.expiredMs.load());
    EXPECT_EQ(std::vector<unsigned char>(answer.size(), 0xEE), answer);

    sim().failRequest(kControl, cdisim::Op::Ioctl, RF4CE_CTRL_VENDOR_FRAME_SEND, EIO, 1);
    EXPECT_EQ(0, ueic_transport_sendCommand(command, sizeof command, answer.data()));
    EXPECT_EQ(std::vector<unsigned char>(answer.size(), 0xEE), answer);
}
