// The media-transfer double that the renderer's services are tested against:
// it must record calls exactly and report on a thread of its own, or the
// services' waits would be tested against the wrong thing.

#include <gtest/gtest.h>

#include <thread>

#include "MediaTransferDouble.h"

using pavo_mediatransfer::MediaState;

namespace {

// Exercises the transfer double from both sides: first the calls made on it, read back as text
// lines, then the media states it reports to a listener. The recorder is that listener; it notes
// each state together with the id of the thread that delivered it. Reports come in on another
// thread while the test thread reads, so both lists share one mutex and the getters return copies.
// The second test scripts its reactions before making the calls, and waits for the double to go
// idle before it reads the recorder.
class StateRecorder : public pavo_mediatransfer::IMediaStateListener
{
public:
    void mediaStateUpdate(MediaState state) override
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mStates.push_back(state);
        mThreads.push_back(std::this_thread::get_id());
    }
    std::vector<MediaState> states()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mStates;
    }
    std::vector<std::thread::id> threads()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mThreads;
    }

private:
    std::mutex mMutex;
    std::vector<MediaState> mStates;
    std::vector<std::thread::id> mThreads;
};

} // namespace

TEST(MediaTransferDouble, RecordsCallsAsLines)
{
    Tolvane::SmartPtr<rvu_test::MediaTransferDouble> transfer(new rvu_test::MediaTransferDouble);
    pavo_mediatransfer::IMediaTransfer* api = transfer;
    api->setAVTransportURI("http://h/s.ts", "DLNA.ORG_PN=AVC_TS_HD", "video/mpeg", false);
    api->play(-500);
    api->seek(true, 90000);
    api->updateAudioSelection(68, "ac3");
    pavo_mediatransfer::BookmarkTrigger trigger;
    trigger.id = 7;
    trigger.action = "Pause";
    api->setBookmark(trigger);
    Tolvane::vector<Tolvane::SmartPtr<pavo_mediatransfer::AuxStreamPlaylist>> playlist;
    playlist.push_back(new pavo_mediatransfer::AuxStreamPlaylist);
    playlist[0]->auxStreamUrl = "http://h/ad.ts";
    api->setBreakAuxStreamPlaylist(3, "0:10:00", "NOEXPIRATION", playlist);

    // Strings are quoted and flags spelled out, but a bookmark shows only its id (7) and a
    // playlist only its size (1). The action and the stream URL are therefore checked through
    // lastBookmark() and lastPlaylist().
    const std::vector<std::string> expected = {
        "setAVTransportURI(\"http://h/s.ts\", \"DLNA.ORG_PN=AVC_TS_HD\", \"video/mpeg\", false)",
        "play(-500)",
        "seek(true, 90000)",
        "updateAudioSelection(68, \"ac3\")",
        "setBookmark(7)",
        "setBreakAuxStreamPlaylist(3, \"0:10:00\", \"NOEXPIRATION\", 1)",
    };
    EXPECT_EQ(expected, transfer->calls());
    EXPECT_EQ("Pause", transfer->lastBookmark().action);
    // Fatal on a mismatch, because the next line indexes element 0.
    ASSERT_EQ(1u, transfer->lastPlaylist().size());
    EXPECT_EQ("http://h/ad.ts", transfer->lastPlaylist()[0].auxStreamUrl);
    EXPECT_EQ(std::vector<std::string>{"play(-500)"}, transfer->callsOf("play"));

    // Both start as "x" so that a getAbsTime() that left an argument unwritten would fail the
    // comparison.
    std::string abs = "x", duration = "x";
    transfer->setAbsTime("00:01:30.000", "0:45:00.000");
    api->getAbsTime(abs, duration);
    EXPECT_EQ("00:01:30.000", abs);
    EXPECT_EQ("0:45:00.000", duration);
}

TEST(MediaTransferDouble, ScriptedReactionsArriveOnItsOwnThreadInOrder)
{
    Tolvane::SmartPtr<rvu_test::MediaTransferDouble> transfer(new rvu_test::MediaTransferDouble);
    StateRecorder recorder;
    transfer->addMediaStateListener(&recorder);
    transfer->reactTo("stop", {pavo_mediatransfer::kMediaStateStopped});
    transfer->reactTo("setAVTransportURI",
                      {pavo_mediatransfer::kMediaStateDlnaHeaderFinished, pavo_mediatransfer::kMediaStatePlayingNormal});

    transfer->stop();
    transfer->setAVTransportURI("http://h/s", "", "video/mpeg", true);
    // Without this wait the comparison below could run before the three scripted states have
    // arrived.
    ASSERT_TRUE(transfer->waitIdle());
    const std::vector<MediaState> expected = {pavo_mediatransfer::kMediaStateStopped,
                                              pavo_mediatransfer::kMediaStateDlnaHeaderFinished,
                                              pavo_mediatransfer::kMediaStatePlayingNormal};
    EXPECT_EQ(expected, recorder.states());
    for (std::thread::id id : recorder.threads())
        EXPECT_NE(std::this_thread::get_id(), id);

    transfer->reportState(pavo_mediatransfer::kMediaStatePaused);   // on this thread, at once
    EXPECT_EQ(pavo_mediatransfer::kMediaStatePaused, recorder.states().back());
    // Both start with values other than the expected ones, so getMediaState() has to write them:
    // the URI was set above, and the paused report replaces the earlier playing state.
    bool hasUri = false;
    MediaState state = pavo_mediatransfer::kMediaStateNoMedia;
    transfer->getMediaState(hasUri, state);
    EXPECT_TRUE(hasUri);
    EXPECT_EQ(pavo_mediatransfer::kMediaStatePaused, state);

    // The recorder is a local declared after the transfer, so it is destroyed first and must be
    // off the listener list by then.
    transfer->removeMediaStateListener(&recorder);
    EXPECT_EQ(0u, transfer->stateListenerCount());
}
