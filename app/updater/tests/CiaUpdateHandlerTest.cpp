// The update client against a scripted control point and the process's own
// status manager: which server it selects and when it looks again, what it
// offers and how the answers, the urgency and the failed-twice rule decide
// whether an update runs, and the texts of its screen. Updates run in test
// mode, and the process's end is recorded instead of taken.

#include "FlashBox.h"

#include "BoxProcesses.h"
#include "CiaUpdateHandler.h"
#include "ImageDownload.h"
#include "ImageManager.h"
#include "UpdateFlashManagerCallback.h"

#include "QuietDispatcher.h"
#include "QuietRendering.h"
#include "IBlitter.h"
#include "IDisplayService.h"
#include "IFont.h"
#include "IFontManager.h"
#include "IGraphicsBuffer.h"
#include "StatusManager.h"
#include "StatusNames.h"
#include "kz/EventDispatcher.h"
#include "kz/KZCOM.h"
#include "kz/Supports.h"
#include "pavocommon/StringManager.h"
#include "pavocommon/StringParser.h"
#include "pavotest/Eventually.h"
#include "pavotest/ForkEndingWithTest.h"
#include "pavotest/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace boot_test;
using pavo_boot::CiaUpdateHandler;
using pavo_rvu_cia_upnp::CheckImageInputs;
using pavo_rvu_cia_upnp::CheckImageOutputs;
using pavo_rvu_cia_upnp::RvuServer;

namespace {

constexpr char kUdn[] = "uuid:00000000-1111-2222-3333-444444444444";
constexpr int kWaitMs = 20000;

// Things that happen on other threads, kept in order, with a wait for the
// one a test expects.
class Journal
{
public:
    void add(const std::string& entry)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mEntries.push_back(entry);
        mChanged.notify_all();
    }
    bool waitFor(const std::string& entry, int count = 1, int ms = kWaitMs)
    {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, std::chrono::milliseconds(ms), [&] { return countLocked(entry) >= count; });
    }
    int count(const std::string& entry)
    {
        std::lock_guard<std::mutex> guard(mLock);
        return countLocked(entry);
    }
    std::vector<std::string> entries()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mEntries;
    }

private:
    int countLocked(const std::string& entry) const
    {
        int n = 0;
        for (const std::string& e : mEntries)
            n += e == entry;
        return n;
    }
    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<std::string> mEntries;
};

// The server side as the update client sees it through its control point.
class ScriptedControl final : public pavo_rvu_cia_upnp::IRvuCiaUPnPControl
{
public:
    explicit ScriptedControl(Journal& journal) : mJournal(journal) {}

    std::vector<RvuServer> getRvuServers() override
    {
        mJournal.add("servers");
        std::lock_guard<std::mutex> guard(mLock);
        return mServers;
    }
    bool setServerSelection(RvuServer* server) override
    {
        mJournal.add(server ? "select " + server->udn : "deselect");
        return !server || selectable;
    }
    CheckImageOutputs checkImage(const CheckImageInputs& inputs) override
    {
        std::lock_guard<std::mutex> guard(mLock);
        mInputs = inputs;
        mJournal.add("check");
        return mOffer;
    }
    bool subscribeToClientImageManager(pavo_rvu_cia_upnp::ICiaUpdateHandler*) override
    {
        mJournal.add("subscribe");
        return subscribable;
    }
    void unsubscribeClientImageManager() override { mJournal.add("unsubscribe"); }

    void addServer(const std::string& udn, const std::string& host)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mServers.push_back(RvuServer{Tolvane::URI("http://" + host + ":8200/description.xml"), "Den", udn});
    }
    void offer(int major, int minor, bool urgent, const std::string& location = "pavo.img")
    {
        std::lock_guard<std::mutex> guard(mLock);
        mOffer.imageLocation = Tolvane::URI(location);
        mOffer.updateAvailable = true;
        mOffer.urgent = urgent;
        mOffer.offeredMajorVersion = major;
        mOffer.offeredMinorVersion = minor;
    }
    CheckImageInputs inputs()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mInputs;
    }

    std::atomic<bool> selectable{true};
    std::atomic<bool> subscribable{true};

private:
    Journal& mJournal;
    std::mutex mLock;
    std::vector<RvuServer> mServers;
    CheckImageOutputs mOffer;
    CheckImageInputs mInputs;
};

// Events and statuses of the process as the client application and the
// watchdog would hear them.
class Listener final : public IStatusUpdateListener
{
public:
    explicit Listener(Journal& journal) : mJournal(journal), mThread("listener")
    {
        StatusManager* status = StatusManager::getInstance(false);
        status->registerListener(this, &mThread);
        status->registerForEvent(this, EventKeys{pavo_status::kIPCUpdateAvaliableEvent,
                                                 pavo_status::kIPCUrgentUpdateAvaliableEvent,
                                                 pavo_status::kIPCStopWatchdogEvent,
                                                 pavo_status::kIPCWatchdogRebootEvent});
        status->registerForStatus(this, StatusKeys{pavo_status::kSoftwareDownloadIgnored});
    }
    ~Listener() override { StatusManager::getInstance(false)->unregisterListener(this); }

    void notifyEventPosted(std::string name, std::string) override { mJournal.add(name); }
    void notifyStatusChanged(StatusMap values) override
    {
        for (const auto& entry : values)
            if (!entry.second.empty())
                mJournal.add(entry.first + "=" + entry.second);
    }

private:
    Journal& mJournal;
    Tolvane::EventThread mThread;
};

Journal* gEnded = nullptr;

void recordEnd(int status)
{
    if (gEnded)
        gEnded->add("end " + std::to_string(status));
}

// Short enough for a test, long enough that an answer posted at once comes
// within the offer's time.
pavo_boot::UpdateTimes testTimes()
{
    pavo_boot::UpdateTimes times;
    times.offerAnswerMs = 5000;
    times.declinedRetryMs = 600;
    times.autonomousRecheckMs = 300;
    times.discoveryRetryMs = 50;
    times.killPauseMs = 1;
    times.testModeStepMs = 1;
    times.failedRebootPauseMs = 1;
    times.successRebootPauseMs = 1;
    times.ledPeriodMs = 5;
    times.downloadStallMs = 2000;
    return times;
}

void post(const std::string& event, const std::string& value = "")
{
    StatusManager::getInstance(false)->postEvent(event, value, 0);
}

void selectServer(const std::string& udn)
{
    StatusManager::getInstance(false)->postStatus(pavo_status::kSelectedServer, udn);
}

// A box booted from slot 0 (version 3.31 of the test images), the
// download record given, the keys the test images are signed with.
void layOutBox(const std::vector<uint32_t>& block)
{
    layOutFlash();
    bootedFrom(0);
    setModel("Q600");
    placeImage(0, validImage(4, 1), true);
    putPartition("kz_boot_vars", blockBytes(block));
    installKey(pavo_boot::ImageManager::kProductionKeyFile, signingKey());
    installKey(pavo_boot::ImageManager::kDevelopmentKeyFile, signingKey());
}

// One update client on the box, in a child of its own (see FlashBox.h),
// with the journal of its control calls, events and process ends.
void withClient(bool testMode, const std::function<void(CiaUpdateHandler&, ScriptedControl&, Journal&)>& body,
                const pavo_boot::UpdateTimes& times = testTimes())
{
    inChild([&] {
        Journal journal;
        gEnded = &journal;
        Listener listener(journal);
        Tolvane::SmartPtr<ScriptedControl> control(new ScriptedControl(journal));
        control->addServer(kUdn, "192.168.1.20");
        {
            CiaUpdateHandler handler(control, nullptr, testMode, times);
            handler.setProcessEnd(&recordEnd);
            body(handler, *control, journal);
        }
        gEnded = nullptr;
    });
}

// The download record of the boot-variable block: major, minor, count.
std::vector<uint32_t> downloadRecord()
{
    const std::vector<uint8_t> block = storedBlock();
    std::vector<uint32_t> fields;
    for (size_t at = 20; at < 32; at += 4)
        fields.push_back(uint32_t(block[at]) | uint32_t(block[at + 1]) << 8 | uint32_t(block[at + 2]) << 16 |
                         uint32_t(block[at + 3]) << 24);
    return fields;
}

bool logged(pavo_test::LogCapture& log, const std::string& text)
{
    return pavo_test::eventually([&] { return log.contains(text); }, kWaitMs);
}

} // namespace

TEST(CiaUpdateHandler, ASelectedServerIsSubscribedAndAskedWithTheBootedImagesIdentity)
{
    layOutBox({1, 0, 0, 0, 0, 0});
    withClient(false, [](CiaUpdateHandler& handler, ScriptedControl& control, Journal& journal) {
        pavo_test::LogCapture log;
        selectServer(kUdn);
        ASSERT_TRUE(logged(log, "No update necessary"));
        const std::vector<std::string> expected = {"servers", std::string("select ") + kUdn, "subscribe", "check"};
        EXPECT_EQ(expected, journal.entries());
        const CheckImageInputs inputs = control.inputs();
        EXPECT_EQ("Corrin", inputs.manufacturer);
        EXPECT_EQ("Q600", inputs.modelName);
        EXPECT_EQ("", inputs.hardwareVersion);
        EXPECT_EQ("", inputs.serialNumber);
        EXPECT_EQ(3, inputs.softwareMajorVersion);
        EXPECT_EQ(31, inputs.softwareMinorVersion);
        EXPECT_FALSE(handler.isAutonomous());
        EXPECT_FALSE(handler.isUpdating());
    });
}

// The server list is the control point's of the moment: a server it does
// not know yet is looked for again after the pause, and refusals leave the
// client without a selection until the next one.
TEST(CiaUpdateHandler, ServersAreLookedForAgainAndRefusalsLeaveNoSelection)
{
    layOutBox({1, 0, 0, 0, 0, 0});
    withClient(false, [](CiaUpdateHandler&, ScriptedControl& control, Journal& journal) {
        pavo_test::LogCapture log;
        const std::string other = "uuid:99999999-1111-2222-3333-444444444444";
        selectServer(other);
        ASSERT_TRUE(logged(log, "Server Discovery error. Trying again in 5 seconds..."));
        control.addServer(other, "192.168.1.21");
        ASSERT_TRUE(journal.waitFor("check"));
        EXPECT_EQ(1, journal.count("select " + other));

        control.subscribable = false;
        selectServer(kUdn);
        ASSERT_TRUE(logged(log, "Unable to subscribe to selected RVU server ClientImageManager"));
        ASSERT_TRUE(journal.waitFor("deselect"));
        EXPECT_EQ(1, journal.count("check"));

        control.selectable = false;
        selectServer("");
        selectServer(kUdn);
        ASSERT_TRUE(logged(log, "Unable to select RVU server..."));
        EXPECT_EQ(2, journal.count("subscribe"));
        EXPECT_EQ(1, journal.count("check"));
    });
}

TEST(CiaUpdateHandler, AutonomousSearchTakesTheFirstServerWithoutSubscribingAndChecksAgain)
{
    layOutBox({1, 0, 0, 0, 0, 0});
    withClient(false, [](CiaUpdateHandler& handler, ScriptedControl&, Journal& journal) {
        pavo_test::LogCapture log;
        selectServer(CiaUpdateHandler::kAutonomousSearch);
        ASSERT_TRUE(journal.waitFor("check", 2));
        EXPECT_TRUE(log.contains("Scheduling another image check in 300 seconds..."));
        EXPECT_EQ(0, journal.count("subscribe"));
        EXPECT_LE(2, journal.count(std::string("select ") + kUdn));
        // An empty selection ends the autonomous checks; one under way
        // finishes.
        selectServer("");
        EXPECT_TRUE(pavo_test::eventually([&] { return !handler.isAutonomous(); }, kWaitMs));
        const unsigned period = testTimes().autonomousRecheckMs;
        std::this_thread::sleep_for(std::chrono::milliseconds(period));
        const int checks = journal.count("check");
        std::this_thread::sleep_for(std::chrono::milliseconds(period * 3));
        EXPECT_EQ(checks, journal.count("check"));
    });
}

// Whether an offer leads to an update: the user's answer, its urgency, and
// silence for the whole time of the offer.
TEST(CiaUpdateHandler, AnOfferUpdatesWhenAcceptedUrgentOrUnanswered)
{
    struct Case {
        const char* name;
        bool urgent;
        const char* answer;   // an event, or nullptr for none
        bool updates;
    };
    const Case cases[] = {
        {"accepted", false, pavo_status::kIPCUpdateAcceptedEvent, true},
        {"declined", false, pavo_status::kIPCUpdateDeclinedEvent, false},
        {"unanswered", false, nullptr, true},
        {"urgent, declined", true, pavo_status::kIPCUpdateDeclinedEvent, true},
        {"urgent, unanswered", true, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Silence is waited out quickly; an answer has all the time it needs.
        pavo_boot::UpdateTimes times = testTimes();
        times.offerAnswerMs = c.answer ? 30000 : 300;
        times.declinedRetryMs = 60000;
        layOutBox({1, 0, 0, 0, 0, 0});
        // The 4K notice was shown: an update keeps that over the reboot.
        writeBoxFile("/tmp/4KOsdDisplayed", "");
        withClient(
            true,
            [&](CiaUpdateHandler& handler, ScriptedControl& control, Journal& journal) {
                pavo_test::LogCapture log;
                control.offer(12, 3, c.urgent);
                selectServer(kUdn);
                const char* offer =
                    c.urgent ? pavo_status::kIPCUrgentUpdateAvaliableEvent : pavo_status::kIPCUpdateAvaliableEvent;
                ASSERT_TRUE(journal.waitFor(offer));
                if (c.answer)
                    post(c.answer);
                if (c.updates) {
                    ASSERT_TRUE(journal.waitFor("end 0"));
                    // Events reach the listener on its own thread, after the end maybe.
                    EXPECT_TRUE(journal.waitFor(pavo_status::kIPCStopWatchdogEvent));
                    // Test mode: the box is not rebooted.
                    EXPECT_EQ(0, journal.count(pavo_status::kIPCWatchdogRebootEvent));
                    EXPECT_TRUE(handler.isUpdating());
                    EXPECT_FALSE(std::filesystem::exists(Tolvane::boxPath("/tmp/4KOsdDisplayed")));
                    EXPECT_TRUE(std::filesystem::exists(Tolvane::boxPath("/media/storage/4KOsdDisplayed")));
                } else {
                    ASSERT_TRUE(pavo_test::eventually([&] { return log.contains("Retrying update in [3600] seconds"); }));
                    EXPECT_EQ(0, journal.count(pavo_status::kIPCStopWatchdogEvent));
                    EXPECT_FALSE(handler.isUpdating());
                }
            },
            times);
    }
}

// After a decline only the retry checks: the server's new-image events do
// not, until the retry has run.
TEST(CiaUpdateHandler, ADeclinedOfferIsCheckedAgainOnlyByTheRetry)
{
    layOutBox({1, 0, 0, 0, 0, 0});
    withClient(true, [](CiaUpdateHandler& handler, ScriptedControl& control, Journal& journal) {
        pavo_test::LogCapture log;
        control.offer(12, 3, false);
        selectServer(kUdn);
        ASSERT_TRUE(journal.waitFor(pavo_status::kIPCUpdateAvaliableEvent));
        post(pavo_status::kIPCUpdateDeclinedEvent);
        ASSERT_TRUE(logged(log, "Retrying update in [3600] seconds"));
        const int checks = journal.count("check");
        handler.handleNewImageIdReceived();
        handler.handleNewImageIdReceived();
        // The retry comes after its time and offers again.
        ASSERT_TRUE(journal.waitFor(pavo_status::kIPCUpdateAvaliableEvent, 2));
        EXPECT_EQ(checks + 1, journal.count("check"));
        post(pavo_status::kIPCUpdateDeclinedEvent);
    });
}

// The download record decides before the user is asked: a version that
// failed twice is skipped and said so, another version starts a new count,
// and the "no version" offers clear the record.
TEST(CiaUpdateHandler, TheDownloadRecordSkipsAVersionThatFailedTwice)
{
    struct Case {
        const char* name;
        int major, minor;
        std::vector<uint32_t> record;   // major, minor, count
        bool offered;
        std::vector<uint32_t> after;
    };
    const Case cases[] = {
        {"failed twice", 12, 3, {12, 3, 2}, false, {12, 3, 2}},
        {"failed once", 12, 3, {12, 3, 1}, true, {12, 3, 1}},
        {"another version", 12, 3, {12, 2, 5}, true, {12, 3, 0}},
        {"0.0", 0, 0, {12, 3, 2}, true, {0, 0, 0}},
        {"0.65535", 0, 65535, {12, 3, 2}, true, {0, 0, 0}},
    };
    pavo_boot::UpdateTimes times = testTimes();
    times.offerAnswerMs = 60000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        layOutBox({1, 0, 0, c.record[0], c.record[1], c.record[2]});
        withClient(
            false,
            [&](CiaUpdateHandler&, ScriptedControl& control, Journal& journal) {
                pavo_test::LogCapture log;
                control.offer(c.major, c.minor, false);
                selectServer(kUdn);
                if (c.offered) {
                    ASSERT_TRUE(journal.waitFor(pavo_status::kIPCUpdateAvaliableEvent));
                    EXPECT_EQ(0, journal.count(std::string(pavo_status::kSoftwareDownloadIgnored) + "=Yes"));
                } else {
                    ASSERT_TRUE(journal.waitFor(std::string(pavo_status::kSoftwareDownloadIgnored) + "=Yes"));
                    EXPECT_TRUE(log.contains("Skipping the Download of version 12.3, that version has failed twice "
                                             "already"));
                    EXPECT_EQ(0, journal.count(pavo_status::kIPCUpdateAvaliableEvent));
                }
                EXPECT_EQ(c.after, downloadRecord());
            },
            times);
    }
}

// The attempt counts before the download: a version whose download itself
// fails is skipped after two tries like any other. A location that is no
// http:// one fails the download at once.
TEST(CiaUpdateHandler, AFailedDownloadCountsTheAttemptAndRebootsAfterItsText)
{
    const struct {
        const char* location;
    } cases[] = {{"ftp://192.168.1.20/pavo.img"}, {":pavo.img"}, {"192.168.1.20:"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        layOutBox({1, 0, 0, 12, 2, 7});
        withClient(false, [&](CiaUpdateHandler&, ScriptedControl& control, Journal& journal) {
            control.offer(12, 3, true, c.location);
            selectServer(kUdn);
            ASSERT_TRUE(journal.waitFor(pavo_status::kIPCUrgentUpdateAvaliableEvent));
            post(pavo_status::kIPCUpdateDeclinedEvent);   // urgent: updated all the same
            ASSERT_TRUE(journal.waitFor("end 0"));
            ASSERT_TRUE(journal.waitFor(pavo_status::kIPCWatchdogRebootEvent));
            const std::vector<std::string> events = journal.entries();
            const auto at = [&](const std::string& e) { return std::find(events.begin(), events.end(), e); };
            EXPECT_LT(at(pavo_status::kIPCStopWatchdogEvent), at(pavo_status::kIPCWatchdogRebootEvent));
            EXPECT_EQ((std::vector<uint32_t>{12, 3, 1}), downloadRecord());
        });
    }
}
namespace {

// The front panel and the screen as the update sets them: LED 1's levels
// and the frames shown, in one order. The board outlives every dispatcher;
// a dispatcher is freed with its last reference.
struct Board {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> seen;   // "on", "off" (LED 1) and "shown" (a frame), in order
    bool stepHeld = false;           // an LED step is parked inside flashLed
    bool released = false;           // and may go on
    bool ended = false;
    size_t seenAtEnd = 0;

    void note(const char* what)
    {
        std::lock_guard<std::mutex> guard(lock);
        seen.push_back(what);
        changed.notify_all();
    }
    void hold()
    {
        std::unique_lock<std::mutex> guard(lock);
        stepHeld = true;
        changed.notify_all();
        changed.wait_for(guard, std::chrono::milliseconds(kWaitMs), [&] { return released; });
    }
    void release()
    {
        std::lock_guard<std::mutex> guard(lock);
        released = true;
        changed.notify_all();
    }
    bool waitUntilHeld()
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::milliseconds(kWaitMs), [&] { return stepHeld; });
    }
    size_t ledCalls()   // under lock
    {
        return size_t(std::count_if(seen.begin(), seen.end(), [](const std::string& s) { return s != "shown"; }));
    }
};

class BoardDispatcher final : public QuietDispatcher
{
public:
    explicit BoardDispatcher(Board& board) : mBoard(board) {}

    void setIndicatorLevel(pavo_rendering::InputEventEnums::FPIndicators indicator, bool on, int) override
    {
        if (indicator == pavo_rendering::InputEventEnums::kFPIndicator1)
            mBoard.note(on ? "on" : "off");
    }

private:
    Board& mBoard;
};

// The update's screen with nothing behind it: a frame is noted as it is shown.
class BoardBuffer final : public pavo_rendering::IGraphicsBuffer
{
public:
    pavo_rendering::RectSize getSize() override { return {720, 480}; }
    pavo_rendering::PixelFormatEnum::PixelFormat getPixelFormat() override
    {
        return pavo_rendering::PixelFormatEnum::kPixelFormatARGB32;
    }
    bool setCLUT(pavo_rendering::CLUT&) override { return false; }
    const pavo_rendering::CLUT& getCLUT() override { return mClut; }
    bool lockBuffer(uint8_t*&, uint32_t&) override { return false; }
    void unlockBuffer() override {}
    bool clear() override { return true; }

private:
    pavo_rendering::CLUT mClut = {};
};

class BoardDisplay final : public pavo_rendering::IDisplayService
{
public:
    explicit BoardDisplay(Board& board) : mBoard(board) {}

    pavo_rendering::IGraphicsBuffer* getDisplay() override { return nullptr; }
    pavo_rendering::IGraphicsBuffer* getSdDisplay() override { return nullptr; }
    bool setDisplayPos(const pavo_rendering::Point&) override { return true; }
    bool configureDisplay(const pavo_rendering::RectSize&, const pavo_rendering::RectSize&,
                          pavo_rendering::PixelFormatEnum::PixelFormat) override
    {
        return true;
    }
    bool update(const pavo_rendering::Rect*) override
    {
        mBoard.note("shown");
        return true;
    }
    bool setBackgroundColor(pavo_rendering::Color) override { return true; }
    pavo_rendering::Color getBackgroundColor() override { return {0, 0, 0, 0}; }
    pavo_rendering::IGraphicsBuffer* allocateGfxBuffer(const pavo_rendering::RectSize&,
                                                       pavo_rendering::PixelFormatEnum::PixelFormat) override
    {
        return new BoardBuffer();
    }
    bool waitVSync(int) override { return true; }
    void* getNativeDisplay() override { return nullptr; }
    bool getGraphicsCapabilities(uint32_t&, uint32_t&, uint32_t&, uint32_t&, uint32_t&, uint32_t&, std::string&,
                                 bool&) override
    {
        return false;
    }
    bool getZList(Tolvane::vector<uint32_t>&) override { return false; }
    bool setZList(const Tolvane::vector<uint32_t>&) override { return true; }
    bool getGraphicsMemoryInfo(uint32_t&, uint32_t&) override { return false; }
    void setRui3DStructure(uint32_t) override {}
    void startFrameTracking() override {}
    uint32_t stopFrameTracking() override { return 0; }

private:
    Board& mBoard;
};

class BoardBlitter final : public pavo_rendering::IBlitter
{
public:
    using Buffer = pavo_rendering::IGraphicsBuffer;
    using Rect = pavo_rendering::Rect;
    using Point = pavo_rendering::Point;
    using Color = pavo_rendering::Color;

    bool copyBlit(Buffer*, const Point&, Buffer*, const Rect&, bool, bool) override { return true; }
    bool fillBlit(Buffer*, const Rect&, const Color&, bool, bool) override { return true; }
    bool resizeBlit(Buffer*, const Rect&, Buffer*, const Rect&, bool, bool) override { return true; }
    bool shadeBlit(Buffer*, const Rect&, const Color&, pavo_rendering::BlitFlags, bool, bool) override { return true; }
    bool blendBlit(Buffer*, const Point&, Buffer*, const Rect&, pavo_rendering::BlitFlags, bool, bool) override
    {
        return true;
    }
    bool resizeAndBlendBlit(Buffer*, const Rect&, Buffer*, const Rect&, pavo_rendering::BlitFlags, uint8_t, bool,
                            bool) override
    {
        return true;
    }
    bool multiSourceBlendBlit(Buffer*, const Point&, Buffer*, const Rect&, Buffer*, const Rect&, const Color&,
                              pavo_rendering::BlitFlags, bool, bool, bool, bool, bool) override
    {
        return true;
    }
    bool colorKeyResizeBlit(Buffer*, const Rect&, Buffer*, const Rect&, const Color&, const Color&,
                            pavo_rendering::ColorKeyActions, bool, bool) override
    {
        return true;
    }
    bool shadeAlphaBlit(Buffer*, const Point&, const Color&, const uint8_t*, const pavo_rendering::RectSize&,
                        pavo_rendering::BlitFlags, bool, bool) override
    {
        return true;
    }
    bool enableBlitQueue() override { return false; }
    bool dispatchBlitQueue() override { return false; }
};

class BoardFont final : public pavo_rendering::IFont
{
public:
    bool getLineSpace(int& lineSpace) override
    {
        lineSpace = 20;
        return true;
    }
    bool getStringSize(const std::wstring& text, pavo_rendering::RectSizeI& size, int& ascent) override
    {
        size = {int32_t(text.size()) * 10, 20};
        ascent = 16;
        return true;
    }
    bool getFittingLength(const std::wstring& text, uint32_t start, int, int& width, uint32_t& count) override
    {
        count = uint32_t(text.size()) - start;
        width = int(count) * 10;
        return true;
    }
    bool drawString(pavo_rendering::IGraphicsBuffer*, const std::wstring&, pavo_rendering::Color,
                    pavo_rendering::Point, pavo_rendering::EdgeType, pavo_rendering::Color) override
    {
        return true;
    }
    void setScaling(int, int) override {}
};

// Registered as the process's font manager for the update's text.
class BoardFonts final : public KZCOM::Supports<pavo_rendering::IFontManager>
{
public:
    BoardFonts() : mFont(new BoardFont()) {}
    pavo_rendering::IFont* findFont(const std::string&, double) override { return mFont.get(); }

private:
    Tolvane::SmartPtr<BoardFont> mFont;
};

// A rendering service with the screen above and an input dispatcher that it
// takes away (drops its own reference to) when told.
class BoardRendering final : public QuietRendering
{
public:
    explicit BoardRendering(Board& board)
        : mDispatcher(new BoardDispatcher(board)), mDisplay(new BoardDisplay(board)), mBlitter(new BoardBlitter())
    {
        // The update looks its font up by name among the box's assets.
        writeBoxFile("/media/storage/fonts/ui/TovrText-Medium.ttf", "");
        KZCOM::getComponentManager()->registerService("KZFontManager", new BoardFonts());
    }
    ~BoardRendering() { KZCOM::getComponentManager()->unregisterService("KZFontManager"); }

    void takeDispatcherAway()
    {
        std::lock_guard<std::mutex> guard(mLock);
        mDispatcher = nullptr;
    }

    pavo_rendering::IInputDispatcher* getInputDispatcher(pavo_rendering::InputEventEnums::UserInputSource) override
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mDispatcher.get();
    }
    pavo_rendering::IDisplayService* getDisplayService() override { return mDisplay.get(); }
    pavo_rendering::IBlitter* getBlitter() override { return mBlitter.get(); }

private:
    std::mutex mLock;
    Tolvane::SmartPtr<BoardDispatcher> mDispatcher;
    Tolvane::SmartPtr<BoardDisplay> mDisplay;
    Tolvane::SmartPtr<BoardBlitter> mBlitter;
};

Board* gBoard = nullptr;
BoardRendering* gBoardRendering = nullptr;

// The process's end as its owner sees it: the rendering service goes (it
// drops the dispatcher), and nothing holds the LED's thread any more.
void endAndTakeTheDispatcherAway(int)
{
    {
        std::lock_guard<std::mutex> guard(gBoard->lock);
        gBoard->ended = true;
        gBoard->seenAtEnd = gBoard->seen.size();
    }
    gBoardRendering->takeDispatcherAway();
    gBoard->release();
}

// One connection taken and held until the LED is parked, then closed
// without an answer: the download fails with the LED mid-step.
class ClosingServer
{
public:
    explicit ClosingServer(Board& board) : mBoard(board)
    {
        mListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(mListener, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(mListener, 1) != 0 ||
            getsockname(mListener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ADD_FAILURE() << "no loopback listener";
        mPort = ntohs(address.sin_port);
        mThread = std::thread([this] {
            const int connection = accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
            mBoard.waitUntilHeld();
            if (connection >= 0)
                close(connection);
        });
    }
    ~ClosingServer()
    {
        shutdown(mListener, SHUT_RDWR);   // an accept that got nothing ends
        mThread.join();
        close(mListener);
    }
    std::string location() const { return "http://127.0.0.1:" + std::to_string(mPort) + "/pavo.img"; }

private:
    Board& mBoard;
    int mListener = -1;
    uint16_t mPort = 0;
    std::thread mThread;
};

} // namespace

// The LED blinks on a thread of its own through the rendering service's
// dispatcher, which whoever ends the process takes away at once. Each end
// of an update comes while an LED step is parked inside flashLed, every
// time: it stops the blinking and waits out that step before the process
// can end, and leaves LED 1 off. With a step still under way at the end,
// the step would set an LED through a freed dispatcher. The last text (the
// failure's, or the reboot's) is shown with the LED already off: one that
// blinked on through it would be set after that frame.
TEST(CiaUpdateHandler, EveryEndOfAnUpdateStopsTheLedBeforeTheDispatcherCanGo)
{
    struct Case {
        const char* name;
        bool testMode;   // the update succeeds, ended by the handler's own end
    };
    for (const Case& c : {Case{"failed download", false}, Case{"the handler ends during a successful update", true}}) {
        SCOPED_TRACE(c.name);
        layOutBox({1, 0, 0, 12, 2, 0});
        inChild([&] {
            Journal journal;
            Board board;
            BoardRendering rendering(board);
            gBoard = &board;
            gBoardRendering = &rendering;
            ClosingServer server(board);
            Tolvane::SmartPtr<ScriptedControl> control(new ScriptedControl(journal));
            control->addServer(kUdn, "192.168.1.20");
            control->offer(12, 3, true, server.location());
            pavo_boot::UpdateTimes times = testTimes();
            times.ledPeriodMs = 1;
            times.testModeStepMs = 10 * 60 * 1000;   // the successful update waits until the handler goes
            auto handler = std::make_unique<CiaUpdateHandler>(control, &rendering, c.testMode, times);
            handler->setProcessEnd(&endAndTakeTheDispatcherAway);
            handler->setLedHooks([&] { board.hold(); }, [&] { board.release(); });
            Listener listener(journal);
            selectServer(kUdn);
            ASSERT_TRUE(journal.waitFor(pavo_status::kIPCUrgentUpdateAvaliableEvent));
            post(pavo_status::kIPCUpdateDeclinedEvent);   // urgent: updated all the same
            ASSERT_TRUE(board.waitUntilHeld());
            if (c.testMode) {
                std::thread ending([&] { handler.reset(); });
                ending.join();
            } else {
                ASSERT_TRUE(pavo_test::eventually(
                    [&] {
                        std::lock_guard<std::mutex> guard(board.lock);
                        return board.ended;
                    },
                    kWaitMs));
                handler.reset();
            }
            std::lock_guard<std::mutex> guard(board.lock);
            EXPECT_TRUE(board.ended);
            const std::vector<std::string>& seen = board.seen;
            const auto lastLed = std::find_if(seen.rbegin(), seen.rend(), [](const std::string& s) { return s != "shown"; });
            ASSERT_NE(seen.rend(), lastLed);
            EXPECT_EQ("off", *lastLed);
            EXPECT_EQ("shown", seen.back());           // the last text, after LED 1's last level
            EXPECT_EQ(board.seenAtEnd, seen.size());   // nothing after the end
            gBoard = nullptr;
            gBoardRendering = nullptr;
        });
    }
}

// The rendering service drops its dispatcher while an LED step is parked
// on its way to it: the handler's own reference keeps the dispatcher, so the
// step and the ones after it set the LED, and the update ends as usual.
// Held by a bare pointer, the step would reach a freed dispatcher.
TEST(CiaUpdateHandler, TheLedKeepsItsDispatcherWhenTheRenderingServiceLetsItGo)
{
    layOutBox({1, 0, 0, 12, 2, 0});
    inChild([&] {
        Journal journal;
        Board board;
        BoardRendering rendering(board);
        gBoard = &board;
        gBoardRendering = &rendering;
        Tolvane::SmartPtr<ScriptedControl> control(new ScriptedControl(journal));
        control->addServer(kUdn, "192.168.1.20");
        control->offer(12, 3, true);
        pavo_boot::UpdateTimes times = testTimes();
        times.ledPeriodMs = 1;
        times.testModeStepMs = 10 * 60 * 1000;   // the update waits until the handler goes
        auto handler = std::make_unique<CiaUpdateHandler>(control, &rendering, true, times);
        handler->setProcessEnd(&endAndTakeTheDispatcherAway);
        handler->setLedHooks([&] { board.hold(); }, nullptr);
        Listener listener(journal);
        selectServer(kUdn);
        ASSERT_TRUE(journal.waitFor(pavo_status::kIPCUrgentUpdateAvaliableEvent));
        post(pavo_status::kIPCUpdateDeclinedEvent);   // urgent: updated all the same
        ASSERT_TRUE(board.waitUntilHeld());
        size_t ledCalls = 0;
        {
            std::lock_guard<std::mutex> guard(board.lock);
            ledCalls = board.ledCalls();
        }
        rendering.takeDispatcherAway();
        board.release();
        // The parked step and two more, all through the dispatcher let go.
        {
            std::unique_lock<std::mutex> guard(board.lock);
            EXPECT_TRUE(board.changed.wait_for(guard, std::chrono::milliseconds(kWaitMs),
                                               [&] { return board.ledCalls() >= ledCalls + 3; }));
        }
        handler.reset();
        std::lock_guard<std::mutex> guard(board.lock);
        EXPECT_TRUE(board.ended);
        const auto lastLed =
            std::find_if(board.seen.rbegin(), board.seen.rend(), [](const std::string& s) { return s != "shown"; });
        ASSERT_NE(board.seen.rend(), lastLed);
        EXPECT_EQ("off", *lastLed);
        gBoard = nullptr;
        gBoardRendering = nullptr;
    });
}

// A location without ":" is a file on the selected server.
// The boot supervisor frees its callback as soon as it has cleared it: a
// call of it that the handler's thread is making is waited for. Here the
// call holds that thread until the clearing is about to wait, every time,
// then writes to the callback; clearing it from inside its own call returns.
TEST(CiaUpdateHandler, ClearingACallbackWaitsForItsCallUnderWay)
{
    class HeldCallback final : public CiaUpdateHandler::UpdateCallback
    {
    public:
        HeldCallback(Journal& journal, std::function<void()> inside) : mJournal(journal), mInside(std::move(inside)) {}
        void callback() override
        {
            mInside();
            mCalls.push_back("called");   // touches the callback after the hold
            mJournal.add(mCalls.back());
        }

    private:
        Journal& mJournal;
        std::function<void()> mInside;
        std::vector<std::string> mCalls;
    };

    layOutBox({1, 0, 0, 0, 0, 0});
    withClient(false, [](CiaUpdateHandler& handler, ScriptedControl&, Journal& journal) {
        std::mutex lock;
        std::condition_variable changed;
        bool parked = false;
        bool open = false;
        auto* held = new HeldCallback(journal, [&] {
            std::unique_lock<std::mutex> hold(lock);
            parked = true;
            changed.notify_all();
            changed.wait_for(hold, std::chrono::milliseconds(kWaitMs), [&] { return open; });
        });
        handler.registerResumeS2LowPowerCallback(held);
        handler.scheduleConnectAndCheckImage();
        {
            std::unique_lock<std::mutex> hold(lock);
            ASSERT_TRUE(changed.wait_for(hold, std::chrono::milliseconds(kWaitMs), [&] { return parked; }));
        }
        handler.setCallbackWaitHook([&] {
            journal.add("waiting");
            std::lock_guard<std::mutex> hold(lock);
            open = true;
            changed.notify_all();
        });
        std::thread owner([&] {
            handler.registerResumeS2LowPowerCallback(nullptr);
            journal.add("cleared");
            delete held;
        });
        owner.join();
        handler.setCallbackWaitHook(nullptr);
        {
            std::lock_guard<std::mutex> hold(lock);   // a clearing that did not wait left it shut
            open = true;
            changed.notify_all();
        }
        ASSERT_TRUE(journal.waitFor("called"));
        const std::vector<std::string> expected = {"waiting", "called", "cleared"};
        EXPECT_EQ(expected, journal.entries());

        // From inside its own call: nothing to wait for but itself.
        HeldCallback leaving(journal, [&] { handler.registerResumeS2LowPowerCallback(nullptr); });
        handler.registerResumeS2LowPowerCallback(&leaving);
        handler.scheduleConnectAndCheckImage();
        ASSERT_TRUE(journal.waitFor("called", 2));
    });
}

TEST(CiaUpdateHandler, ImageLocationsBecomeHttpUrls)
{
    const struct {
        const char* location;
        bool ok;
        const char* url;
    } cases[] = {
        {"http://10.0.0.2:8080/images/pavo.img", true, "http://10.0.0.2:8080/images/pavo.img"},
        {"HTTP://10.0.0.2/pavo.img", true, "HTTP://10.0.0.2/pavo.img"},
        {"10.0.0.2:pavo.img", true, "http://10.0.0.2/pavo.img"},
        {"10.0.0.2:/images/pavo.img", true, "http://10.0.0.2/images/pavo.img"},
        {"ftp://10.0.0.2/pavo.img", false, ""},
        {"tftp://10.0.0.2/pavo.img", false, ""},
        {"https://10.0.0.2/pavo.img", false, ""},
        {"http:///pavo.img", false, ""},
        {":pavo.img", false, ""},
        {"10.0.0.2:", false, ""},
        {"", false, ""},
        {"10.0.0.2:pavo.img HTTP/1.1\r\nX: y", false, ""},
        {"10.0.0.2:pavo\timg", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        std::string text = c.location;
        // Escapes in the table stand for the control characters themselves.
        for (const auto& escape : {std::make_pair("\\r", "\r"), std::make_pair("\\n", "\n"),
                                   std::make_pair("\\t", "\t")}) {
            for (size_t at; (at = text.find(escape.first)) != std::string::npos;)
                text.replace(at, 2, escape.second);
        }
        std::string url = "untouched";
        EXPECT_EQ(c.ok, pavo_boot::ImageDownload::urlFor(text, url));
        EXPECT_EQ(c.ok ? c.url : "untouched", url);
    }
    EXPECT_EQ("10.0.0.2:pavo.img", CiaUpdateHandler::formatServerUrl("pavo.img", "10.0.0.2"));
    EXPECT_EQ("10.0.0.3:pavo.img", CiaUpdateHandler::formatServerUrl("10.0.0.3:pavo.img", "10.0.0.2"));
    EXPECT_EQ("http://10.0.0.3/x", CiaUpdateHandler::formatServerUrl("http://10.0.0.3/x", "10.0.0.2"));
}

TEST(CiaUpdateHandler, TheScreensTextsComeFromTheCurrentLibraryOrFallBack)
{
    layOutBox({1, 0, 0, 0, 0, 0});
    writeBoxFile("/lang/test.xml",
                 "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<strings>\n"
                 "<string name=\"HD0001\">eins</string><string name=\"HD0002\">zwei</string>"
                 "<string name=\"HD0003\">--</string><string name=\"HD0004\">vier</string>"
                 "<string name=\"HD0005\">f\xc3\xbcnf</string><string name=\"HD0006\">sechs</string>"
                 "<string name=\"HD0007\">sieben</string><string name=\"HD0009\">neun</string>\n</strings>\n");
    withClient(false, [](CiaUpdateHandler& handler, ScriptedControl&, Journal&) {
        pavo_test::LogCapture log;
        const std::wstring fallback = L"[Could not load string]";
        // Before any library: every text is the fallback.
        EXPECT_EQ(fallback, handler.resolveString(CiaUpdateHandler::kUpdateStarting));
        pavo_common::StringManager* strings = pavo_common::StringManager::getSingleton();
        ASSERT_TRUE(strings->addStringFile(Tolvane::boxPath("/lang/test.xml"), "Test.Language"));
        // The user's answer names the language of the rest of the update.
        post(pavo_status::kIPCUpdateAcceptedEvent, "Test.Language");
        ASSERT_TRUE(pavo_test::eventually([&] { return strings->currentLibrary() == "TEST.LANGUAGE"; }));
        const struct {
            int key;
            std::wstring text;
        } cases[] = {
            {0, L"eins"}, {1, L"zwei"}, {2, fallback}, {3, L"vier"}, {4, L"f\u00fcnf"}, {5, L"sechs"},
            {6, L"sieben"}, {7, fallback}, {8, L"neun"}, {9, fallback}, {-1, fallback},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.key);
            EXPECT_EQ(c.text, handler.resolveString(c.key));
        }
        EXPECT_TRUE(log.contains("Unknown key requested 2."));
        EXPECT_TRUE(log.contains("Unknown key requested 7."));
        EXPECT_TRUE(log.contains("Too many keys, the resolveString() function needs to be updated."));
        post(pavo_status::kIPCUpdateAcceptedEvent, "Klingon");
        EXPECT_TRUE(logged(log, "Could not set language to Klingon."));
        EXPECT_EQ(L"eins", handler.resolveString(CiaUpdateHandler::kUpdateStarting));
    });
}

// The flash reports each write, the boot-variable block's too; the user
// sees the image's two parts as one run from 0 to 100, each step once.
TEST(CiaUpdateHandler, LocalUpdateProgressRunsOnceFrom0To100)
{
    std::vector<int> reports = {0, 100};   // the block before the image
    for (int p = 0; p <= 100; p += 7)
        reports.push_back(p);
    reports.push_back(100);
    for (int p : {0, 1, 2, 3, 50, 51, 99, 100})
        reports.push_back(p);
    reports.insert(reports.end(), {0, 100, 0, 100});   // the block afterwards, and more
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    ASSERT_NE(nullptr, out);
    {
        pavo_boot::UpdateFlashManagerCallback progress(out);
        for (int p : reports)
            progress.callback(p);
    }
    fclose(out);
    std::vector<int> printed;
    std::istringstream lines(std::string(text, size));
    free(text);
    for (std::string line; std::getline(lines, line);) {
        int value = -1;
        char rest[32] = "";
        ASSERT_EQ(2, sscanf(line.c_str(), "%d%% %31s", &value, rest)) << line;
        EXPECT_EQ("complete", std::string(rest));
        printed.push_back(value);
    }
    ASSERT_FALSE(printed.empty());
    EXPECT_EQ(0, printed.front());
    EXPECT_EQ(100, printed.back());
    for (size_t i = 1; i < printed.size(); ++i)
        EXPECT_LT(printed[i - 1], printed[i]) << "at line " << i;
    EXPECT_NE(printed.end(), std::find(printed.begin(), printed.end(), 50));
    EXPECT_NE(printed.end(), std::find(printed.begin(), printed.end(), 51));
}

// The local-file update checks and flashes the file's bytes; a file
// that is not a valid image for the box, or not all of one, leaves the flash
// as it was.
TEST(CiaUpdateHandler, ALocalImageIsFlashedOnlyWhenValid)
{
    pavo_boot::kz_dsa_key_t& stranger = otherKey();
    const std::vector<uint8_t> valid = validImage(4, 7);
    std::vector<uint8_t> changed = valid;
    changed[splitOf(valid).rootfsOffset + 1000] ^= 0x01;
    std::vector<uint8_t> longer = valid;
    longer.push_back(0);
    const struct {
        const char* name;
        std::vector<uint8_t> image;
        int result;
    } cases[] = {
        {"valid", valid, 0},
        {"signed with another key", validImage(4, 7, &stranger), 3},
        {"a root file system byte changed", changed, 3},
        {"cut short by a byte", std::vector<uint8_t>(valid.begin(), valid.end() - 1), 3},
        {"its first 4096 bytes only", std::vector<uint8_t>(valid.begin(), valid.begin() + 4096), 3},
        {"a byte more", longer, 3},
        {"empty", {}, 3},
        {"not an image", pattern(5000, 9), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        layOutBox({1, 0, 0, 0, 0, 0});
        const std::string path = root() + "/local.img";
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(c.image.data()), static_cast<std::streamsize>(c.image.size()));
        const std::vector<uint8_t> image1 = partition("image1");
        const std::vector<uint8_t> squashfs1 = partition("squashfs1");
        inChild([&] {
            pavo_boot::CiaUpdateHandler handler(nullptr, nullptr, false, testTimes());
            EXPECT_EQ(c.result, handler.performUpdate(path));
        });
        if (c.result == 0) {
            const Split s = splitOf(c.image);
            EXPECT_TRUE(sameBytes(c.image.data(), partition("image1").data(), s.firstLength));
            EXPECT_TRUE(sameBytes(c.image.data() + s.rootfsOffset, partition("squashfs1").data(), s.rootfsLength));
        } else {
            EXPECT_TRUE(image1 == partition("image1"));
            EXPECT_TRUE(squashfs1 == partition("squashfs1"));
        }
    }

    // A named pipe with no writer is no image: refused, not waited on.
    layOutBox({1, 0, 0, 0, 0, 0});
    const std::string fifo = root() + "/pipe.img";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    inChild([&] {
        pavo_boot::CiaUpdateHandler handler(nullptr, nullptr, false, testTimes());
        EXPECT_EQ(3, handler.performUpdate(fifo));
    });
}

// A local file is anyone's to change: changed in place or cut short between
// the check and the flash write, what reaches the flash is still exactly the
// image that was checked, and the updater lives on.
TEST(CiaUpdateHandler, ALocalImageChangedAfterItsCheckIsFlashedAsChecked)
{
    const std::vector<uint8_t> valid = validImage(4, 7);
    const Split s = splitOf(valid);
    const std::vector<uint8_t> other = validImage(4, 8);
    const struct {
        const char* name;
        std::function<void(int fd)> change;
    } cases[] = {
        {"cut to nothing", [](int fd) { ASSERT_EQ(0, ftruncate(fd, 0)); }},
        {"cut to its first 4096 bytes", [](int fd) { ASSERT_EQ(0, ftruncate(fd, 4096)); }},
        {"a root file system byte changed",
         [&](int fd) {
             const uint8_t changed = valid[s.rootfsOffset + 1000] ^ 0x01;
             ASSERT_EQ(1, pwrite(fd, &changed, 1, s.rootfsOffset + 1000));
         }},
        {"another valid image written over it",
         [&](int fd) {
             ASSERT_EQ(ssize_t(other.size()), pwrite(fd, other.data(), other.size(), 0));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        layOutBox({1, 0, 0, 0, 0, 0});
        const std::string path = root() + "/local.img";
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(valid.data()), static_cast<std::streamsize>(valid.size()));
        inChild([&] {
            pavo_boot::CiaUpdateHandler handler(nullptr, nullptr, false, testTimes());
            handler.setBetweenCheckAndFlash([&] {
                const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
                ASSERT_GE(fd, 0);
                c.change(fd);
                close(fd);
            });
            EXPECT_EQ(0, handler.performUpdate(path));
        });
        EXPECT_TRUE(sameBytes(valid.data(), partition("image1").data(), s.firstLength));
        EXPECT_TRUE(sameBytes(valid.data() + s.rootfsOffset, partition("squashfs1").data(), s.rootfsLength));
    }
}

// An update stops the client application of its own box only: a process of
// that name on another simulated box of the machine is left alone.
TEST(CiaUpdateHandler, OnlyTheBoxsOwnClientApplicationIsStopped)
{
    const std::string bin = root() + "/bin";
    std::filesystem::create_directories(bin);
    std::filesystem::create_symlink("/bin/sleep", bin + "/pavo");
    auto start = [&](const std::string& boxRoot) {
        const pid_t pid = pavo_test::forkEndingWithTest();
        if (pid == 0) {
            setenv("PAVO_BOX_ROOT", boxRoot.c_str(), 1);
            execl((bin + "/pavo").c_str(), "pavo", "60", static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid;
    };
    const pid_t ours = start(root() + "/");
    const pid_t theirs = start(root() + "-elsewhere");
    ASSERT_TRUE(pavo_test::eventually([&] { return pavo_boot::BoxProcesses::find("pavo").size() == 1; }));
    EXPECT_EQ(std::vector<pid_t>{ours}, pavo_boot::BoxProcesses::find("pavo"));
    EXPECT_EQ(1, pavo_boot::BoxProcesses::kill("pavo"));
    int status = 0;
    ASSERT_EQ(ours, waitpid(ours, &status, 0));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(0, kill(theirs, 0));   // still there
    kill(theirs, SIGKILL);
    waitpid(theirs, &status, 0);
}
