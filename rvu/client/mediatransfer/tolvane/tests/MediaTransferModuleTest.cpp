// The media-transfer module as the application uses it: loaded by file name
// with the rendering module on the simulated box, the service obtained by
// name and interface and initialised with the rendering service; its state
// reports, the status "Media State" and the listener list.

#include "PlayerBox.h"

#include "platform/SimulatedPlatformSettings.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <sstream>
#include <thread>

using namespace mediatransfer_test;
using pavo_mediatransfer::IMediaTransfer;

namespace {

class MediaTransferModule : public PlayerBox
{
protected:
    void SetUp() override { SetUpBox(1); }
};

TEST_F(MediaTransferModule, InitPassesThePlayersFailureOnAndReportsNoMedia)
{
    StatusRecorder statuses({pavo_status::kMediaState});
    // Without a rendering service the player cannot stand: the application
    // must hear of it.
    EXPECT_FALSE(mTransfer->init(nullptr));
    EXPECT_TRUE(mRecorder->next(pavo_mediatransfer::kMediaStateNoMedia));
    EXPECT_TRUE(mTransfer->init(mRendering));
    EXPECT_TRUE(mRecorder->next(pavo_mediatransfer::kMediaStateNoMedia));
    // A status changes once: the second report posts the same text again.
    EXPECT_EQ((std::vector<std::string>{"No Media"}), statuses.posted(pavo_status::kMediaState));

    std::string info;
    mTransfer->getSinkProtocolInfo(info);
    EXPECT_EQ("http-get:*:video/mp4:*", info);

    // Closed and opened again, as around a hibernation.
    EXPECT_TRUE(mTransfer->shutdown());
    EXPECT_TRUE(mTransfer->init(mRendering));
    EXPECT_TRUE(mRecorder->next(pavo_mediatransfer::kMediaStateNoMedia));
}

TEST_F(MediaTransferModule, InitFailsWhenTheDmaPoolCannotHoldThePlayersBuffers)
{
    ASSERT_TRUE(mRendering->getDmaMemService()->init(4096));   // taken before the player asks
    EXPECT_FALSE(mTransfer->init(mRendering));
    EXPECT_TRUE(logged(1, "DmaMemService initialization failed!"));
    EXPECT_TRUE(mRecorder->next(pavo_mediatransfer::kMediaStateNoMedia));
    // Nothing of the failed attempt is left to take for a working player.
    mTransfer->setAVTransportURI(mServer.url("main.ts"), "DLNA.ORG_OP=01", "video/mpeg", true);
    bool hasUri = true;
    MediaState state = pavo_mediatransfer::kMediaStatePlayingNormal;
    mTransfer->getMediaState(hasUri, state);
    EXPECT_FALSE(hasUri);
    EXPECT_EQ(pavo_mediatransfer::kMediaStateNoMedia, state);
}

TEST_F(MediaTransferModule, AClosedPlayerRefusesStreamsUntilItIsInitialisedAgain)
{
    ASSERT_TRUE(mTransfer->init(mRendering));
    EXPECT_TRUE(mTransfer->shutdown());
    EXPECT_TRUE(mTransfer->shutdown());   // twice, as the destructor does after the application
    mTransfer->setAVTransportURI(mServer.url("main.ts"), "DLNA.ORG_OP=01", "video/mpeg", true);
    mTransfer->play(1000);
    bool hasUri = true;
    MediaState state = pavo_mediatransfer::kMediaStatePlayingNormal;
    mTransfer->getMediaState(hasUri, state);
    EXPECT_FALSE(hasUri);
    EXPECT_NE(pavo_mediatransfer::kMediaStatePlayingNormal, state);
    const std::string refused = "MediaPlayer is closed, client is unable to setup pipeline";
    const std::vector<std::string> warnings = loggedAt(2);
    EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(),
                            [&](const std::string& line) { return line.compare(0, refused.size(), refused) == 0; }));
    ASSERT_TRUE(mTransfer->init(mRendering));
    mTransfer->setAVTransportURI(mServer.url("main.ts"), "DLNA.ORG_OP=01", "video/mpeg", true);
    EXPECT_TRUE(mRecorder->next(pavo_mediatransfer::kMediaStateDlnaHeaderFinished));
}

TEST_F(MediaTransferModule, AnswersItsOwnInterfaceOnly)
{
    KZCOM::ErrorCode error = 77;
    void* same = mTransfer->QueryInterface(IMediaTransfer::GetIID(), &error);
    EXPECT_EQ(KZCOM::kOk, error);
    EXPECT_EQ(static_cast<void*>(mTransfer.get()), same);
    static_cast<IMediaTransfer*>(same)->Release();
    EXPECT_EQ(nullptr, mTransfer->QueryInterface(KZCOM::ComId("IModule"), &error));
    EXPECT_EQ(KZCOM::kNoInterface, error);
}

// Records its reports; one instance may be added twice.
class Listener final : public pavo_mediatransfer::IMediaStateListener
{
public:
    void mediaStateUpdate(MediaState state) override
    {
        std::lock_guard<std::mutex> guard(lock);
        seen.push_back(state);
    }
    std::mutex lock;
    std::vector<MediaState> seen;
};

TEST_F(MediaTransferModule, StateReportsReachEachListenerEntryAndPostTheStatus)
{
    StatusRecorder statuses({pavo_status::kMediaState});
    Listener twice;
    Listener absent;
    mTransfer->addMediaStateListener(&twice);
    mTransfer->addMediaStateListener(&twice);
    mTransfer->informStateChange(pavo_mediatransfer::kMediaStateUpdateSpeed);
    mTransfer->removeMediaStateListener(&twice);   // the first entry only
    mTransfer->removeMediaStateListener(&absent);  // logged, nothing changes
    mTransfer->informStateChange(pavo_mediatransfer::kMediaStateNoDataTimeout);
    mTransfer->informStateChange(static_cast<MediaState>(9));   // no status for it
    mTransfer->removeMediaStateListener(&twice);
    mTransfer->informStateChange(pavo_mediatransfer::kMediaStatePaused);
    EXPECT_EQ((std::vector<MediaState>{pavo_mediatransfer::kMediaStateUpdateSpeed,
                                       pavo_mediatransfer::kMediaStateUpdateSpeed,
                                       pavo_mediatransfer::kMediaStateNoDataTimeout,
                                       static_cast<MediaState>(9)}),
              twice.seen);
    EXPECT_EQ((std::vector<std::string>{"Update Speed", "No Data Timeout", "Paused"}),
              statuses.posted(pavo_status::kMediaState));
    EXPECT_TRUE(absent.seen.empty());
}

// Listeners come and go on other threads while states are reported.
TEST_F(MediaTransferModule, ListenersMayComeAndGoWhileStatesAreReported)
{
    std::atomic<bool> done{false};
    std::thread churn([&] {
        std::vector<std::unique_ptr<Listener>> listeners;
        for (int i = 0; i < 2000; ++i) {
            listeners.emplace_back(new Listener());
            mTransfer->addMediaStateListener(listeners.back().get());
            if (listeners.size() > 40) {
                mTransfer->removeMediaStateListener(listeners.front().get());
                listeners.erase(listeners.begin());   // gone once removed
            }
        }
        for (const auto& listener : listeners)
            mTransfer->removeMediaStateListener(listener.get());
        done = true;
    });
    Listener steady;
    mTransfer->addMediaStateListener(&steady);
    int reports = 0;
    while (!done || reports < 100) {
        mTransfer->informStateChange(reports % 2 ? pavo_mediatransfer::kMediaStateUpdateSpeed
                                                 : pavo_mediatransfer::kMediaStateNoDataTimeout);
        ++reports;
    }
    churn.join();
    mTransfer->removeMediaStateListener(&steady);
    std::lock_guard<std::mutex> guard(steady.lock);
    EXPECT_EQ(static_cast<size_t>(reports), steady.seen.size());
}

TEST_F(MediaTransferModule, AudioEncodingsMapToDecoderTypes)
{
    struct Case {
        const char* platform;
        const char* encoding;
        const char* logged;   // the warning naming the type, or the error for an unknown one
        int level;
    };
    const Case cases[] = {
        {"{}", "ac3", "APid=68, AMode=AC3", 2},
        {"{}", "mpeg1layer2", "APid=68, AMode=MPEG1", 2},
        {"{}", "aac", "APid=68, AMode=AAC", 2},
        {"{}", "heaac", "APid=68, AMode=HEAAC", 2},
        {R"({"hasEac3Support": true})", "eac3", "APid=68, AMode=EAC3", 2},
        {R"({"hasEac3Support": false})", "eac3", "Cannot recognizing audio mode [eac3] of pid [68] using AC3 as default", 1},
        {"{}", "AAC", "Cannot recognizing audio mode [AAC] of pid [68] using AC3 as default", 1},
    };
    ASSERT_TRUE(mTransfer->init(mRendering));
    StatusRecorder statuses({pavo_status::kAudioCurrentLanguage});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.encoding) + " on " + c.platform);
        writeBoxFile("/platform.json", c.platform);
        Tolvane::SimulatedPlatformSettings::reload();
        mTransfer->updateAudioSelection(0x44, c.encoding);
        EXPECT_TRUE(logged(c.level, c.logged));
    }
    EXPECT_EQ((std::vector<std::string>{"68"}), statuses.posted(pavo_status::kAudioCurrentLanguage));
}

// The component manager needs the entry point and nothing else; whatever
// else the library exported could be bound by another module or program.
TEST_F(MediaTransferModule, TheLibraryExportsOnlyItsEntryPoint)
{
    const std::string listing = streamtools::output(std::string("nm -D --defined-only --format=posix ") + MODULE_DIR +
                                                    "/libpavo_mediatransfer.so");
    ASSERT_FALSE(listing.empty());
    std::vector<std::string> exported;
    std::istringstream lines(listing);
    std::string name, type;
    while (lines >> name >> type) {
        std::string rest;
        std::getline(lines, rest);
        if (type != "A")   // the version node is no symbol of ours
            exported.push_back(name);
    }
    EXPECT_EQ(std::vector<std::string>{"KZCOM_GetModule"}, exported);
}

// The service's own lines at the levels its readers filter on: notice for
// the new URI, info for what it carries, noise for the pieces and the
// entry and exit of each call.
TEST_F(MediaTransferModule, ItsLinesComeAtTheirLevels)
{
    ASSERT_TRUE(mTransfer->init(mRendering));
    logging_set_level("MediaTransfer", 7);
    mTransfer->setAVTransportURI(mServer.url("main.ts"), "DLNA.ORG_OP=01;DLNA.ORG_CI=0", "video/mpeg", true);
    mTransfer->updateVideoSelection(256, "mpeg2");
    ASSERT_TRUE(mRecorder->next(pavo_mediatransfer::kMediaStateDlnaHeaderFinished));
    bool hasUri = false;
    MediaState state = pavo_mediatransfer::kMediaStateNoMedia;
    mTransfer->getMediaState(hasUri, state);   // the report's status line follows it in the player's turn
    struct Case {
        int level;
        std::string text;
    };
    const Case cases[] = {
        {4, "** AVTransportURI **"},
        {6, "  DLNA.ORG_OP=01;"},
        {6, "[DLNA.ORG_CI=0]"},
        {5, "URI=" + mServer.url("main.ts") + ", URIMeta=DLNA.ORG_OP=01;DLNA.ORG_CI=0"},
        {6, "-> setAVTransportURI"},
        {6, "<- setAVTransportURI"},
        {5, "VPid=256, VMode=mpeg2"},
        {6, "MediaStateUpdate to state [ROUTE_OK]"},
        {5, "Media state is now [DLNA Header Finished]"},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(logged(c.level, c.text)) << c.level << " " << c.text;
}

} // namespace
