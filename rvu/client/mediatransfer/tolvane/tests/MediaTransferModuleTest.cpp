// The media-transfer module as the application uses it: loaded by file name
// with the rendering module on the simulated box, the service obtained by
// name and interface and initialised with the rendering service; its state
// reports, the status "Media State" and the listener list.

#include "PlayerBox.h"

#include "platform/SimulatedPlatformSettings.h"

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

} // namespace
