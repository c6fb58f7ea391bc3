/*
 * Implements IMediaTransfer without playing anything: its operations keep what a test may ask for
 * and then pass through one private record(). That function logs the call line, wakes waiting
 * tests, tells the observer and last queues the scripted reactions for a single worker thread,
 * which delivers them to the state listeners. Calling threads, the test and the worker share one
 * mutex, released before an observer or listener runs, so that these may call back into the
 * object. Listeners are held as plain pointers and must stay valid while reports for them are
 * still queued.
 */
#pragma once

// A media transfer for tests of its callers: records every call as a line of
// text, hands back scripted answers, and reports states and activities when
// the test says so or in reaction to a call, as the real one does from its
// player thread.
//
//   Tolvane::SmartPtr<rvu_test::MediaTransferDouble> transfer(new rvu_test::MediaTransferDouble);
//   transfer->reactTo("stop", {pavo_mediatransfer::kMediaStateStopped});
//   ... the code under test calls transfer->stop() ...
//   EXPECT_EQ("stop()", transfer->lastCall());
//
// Call lines: the operation's name and its arguments in order, texts quoted,
// booleans as true/false, numbers in decimal, e.g.
//   setAVTransportURI("http://h/s.ts", "DLNA.ORG_PN=AVC_TS_HD", "video/mpeg", false)
//   play(500)   seek(true, 90000)   setBookmark(7)   setBreakAuxStreamPlaylist(3, "0:10:00", "NOEXPIRATION", 2)
// Records and playlists are kept whole as well (lastBookmark, lastPlaylist).

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "IMediaTransfer.h"
#include "kz/Supports.h"

namespace rvu_test {

class MediaTransferDouble final : public KZCOM::Supports<pavo_mediatransfer::IMediaTransfer>
{
public:
    typedef pavo_mediatransfer::MediaState MediaState;

    // The worker starts here and runs until the destructor joins it, so the captured this stays
    // valid for the thread's whole life.
    MediaTransferDouble() : mPlayer([this] { runPlayer(); }) {}

    // ---- what the test scripts ----

    // After each later call of the named operation ("stop", "play",
    // "setAVTransportURI", ...), report these states in order on the
    // double's player thread. An empty list removes the reaction.
    void reactTo(const std::string& operation, std::vector<MediaState> states)
    {
        // The list replaces an earlier one for the same operation and stays in force for later
        // calls until it is changed. The name must match the text before "(" in the call line
        // exactly; one that matches no operation is stored and has no effect.
        std::lock_guard<std::mutex> lock(mMutex);
        if (states.empty())
            mReactions.erase(operation);
        else
            mReactions[operation] = std::move(states);
    }

    void setAbsTime(const std::string& absTime, const std::string& duration)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mAbsTime = absTime;
        mDuration = duration;
    }

    // Told of each call line as it is recorded, on the caller's thread.
    void setCallObserver(std::function<void(const std::string&)> observer)
    {
        // An empty function switches the observer off. A call already past its copy of the old
        // observer in record() still uses that copy.
        std::lock_guard<std::mutex> lock(mMutex);
        mObserver = std::move(observer);
    }

    void setSinkProtocolInfo(const std::string& info)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mSinkProtocolInfo = info;
    }

    // Reports to the state listeners on the calling thread, as the player
    // does from its own; not recorded as a call.
    void reportState(MediaState state)
    {
        // The state is stored before anyone is told, so a listener that asks getMediaState() does
        // not get the earlier one. Listeners are called from a copy and without the mutex: they
        // may call operations such as stop(), which lock it again, or add and remove listeners
        // without disturbing the loop. A listener removed during the loop can still receive this
        // report.
        std::vector<pavo_mediatransfer::IMediaStateListener*> listeners;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mState = state;
            listeners = mStateListeners;
        }
        for (pavo_mediatransfer::IMediaStateListener* listener : listeners)
            listener->mediaStateUpdate(state);
    }

    // The same from the double's player thread; waitIdle() sees it delivered.
    void reportStateLater(MediaState state)
    {
        post([this, state] { reportState(state); });
    }

    void reportBookmarkActivity(const std::string& json)
    {
        // There is one listener slot, and the report is dropped when it is null. The call happens
        // after the lock is released, on the calling thread rather than the player thread, so
        // waitIdle() is not needed to see it delivered.
        pavo_mediatransfer::IBookmarkActivityListener* listener;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            listener = mBookmarkListener;
        }
        if (listener)
            listener->handleBookmarkActivity(json);
    }

    void reportSpliceActivity(const std::string& json)
    {
        pavo_mediatransfer::INewSpliceActivityListener* listener;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            listener = mSpliceListener;
        }
        if (listener)
            listener->handleNewSpliceActivity(json);
    }

    // ---- what the test reads back ----

    std::vector<std::string> calls() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mCalls;
    }

    std::string lastCall() const
    {
        // Returns an empty text when nothing has been recorded since the start or the last
        // clearCalls().
        std::lock_guard<std::mutex> lock(mMutex);
        return mCalls.empty() ? std::string() : mCalls.back();
    }

    // The calls whose line starts with the operation's name and "(".
    std::vector<std::string> callsOf(const std::string& operation) const
    {
        // Including "(" in the comparison keeps names that begin alike apart: "setBookmark"
        // matches "setBookmark(7)" but not "setBookmarkActivityListener(null)".
        std::lock_guard<std::mutex> lock(mMutex);
        std::vector<std::string> out;
        for (const std::string& call : mCalls)
            if (call.compare(0, operation.size() + 1, operation + "(") == 0)
                out.push_back(call);
        return out;
    }

    void clearCalls()
    {
        // Empties the log only; reactions, scripted answers, listeners and the kept bookmark and
        // playlist remain.
        std::lock_guard<std::mutex> lock(mMutex);
        mCalls.clear();
    }

    // Waits until the exact call line has been recorded.
    bool waitForCall(const std::string& line, int timeoutMs = 10000) const
    {
        // The whole log is searched, so a line recorded before the wait began satisfies it at
        // once. To wait for a second identical call, such as another "stop()", clear the log
        // first. Returns false if the time runs out.
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            for (const std::string& call : mCalls)
                if (call == line)
                    return true;
            return false;
        });
    }

    // Waits until every report queued on the player thread has been delivered.
    bool waitIdle(int timeoutMs = 10000) const
    {
        // An empty queue is not enough, because runPlayer() takes an item off before running it:
        // with one report queued, the queue is already empty while its listeners are still being
        // called, and mRunning covers that gap. Called from a listener on the player thread it
        // could only time out, since mRunning stays true until that listener returns. Returns
        // false on timeout.
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return mQueue.empty() && !mRunning; });
    }

    size_t stateListenerCount() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mStateListeners.size();
    }

    pavo_mediatransfer::IBookmarkActivityListener* bookmarkListener() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mBookmarkListener;
    }

    pavo_mediatransfer::INewSpliceActivityListener* spliceListener() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mSpliceListener;
    }

    pavo_mediatransfer::BookmarkTrigger lastBookmark() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mLastBookmark;
    }

    // Copies of the records of the last setBreakAuxStreamPlaylist, null
    // entries left out.
    std::vector<pavo_mediatransfer::AuxStreamPlaylist> lastPlaylist() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mLastPlaylist;
    }

    // ---- IMediaTransfer ----

    bool init(pavo_rendering::IRenderingService*) override
    {
        record("init()");
        return true;
    }

    void getSinkProtocolInfo(std::string& info) override
    {
        // Recording comes first and outside the lock, because record() takes the same
        // non-recursive mutex. The answer is read afterwards, so an observer that changes it
        // during this call decides what the caller gets.
        record("getSinkProtocolInfo()");
        std::lock_guard<std::mutex> lock(mMutex);
        info = mSinkProtocolInfo;
    }

    void setAVTransportURI(const std::string& uri, const std::string& dlnaParameters, const std::string& mimeType,
                           bool dlnaRequest) override
    {
        if (!uri.empty()) {
            std::lock_guard<std::mutex> lock(mMutex);
            mHasUri = true;   // an empty URI later does not forget it, as in the player
        }
        record(line("setAVTransportURI") << quote(uri) << ", " << quote(dlnaParameters) << ", " << quote(mimeType)
                                         << ", " << flag(dlnaRequest) << ")");
    }

    void updateAudioSelection(uint32_t pid, const std::string& encoding) override
    {
        record(line("updateAudioSelection") << pid << ", " << quote(encoding) << ")");
    }

    void updateVideoSelection(uint32_t pid, const std::string& encoding) override
    {
        record(line("updateVideoSelection") << pid << ", " << quote(encoding) << ")");
    }

    void pause() override { record("pause()"); }
    void play(int32_t speed) override { record(line("play") << speed << ")"); }

    void seek(bool isAbsolute, int32_t positionMsec) override
    {
        record(line("seek") << flag(isAbsolute) << ", " << positionMsec << ")");
    }

    void stop() override { record("stop()"); }
    void mute(bool on) override { record(line("mute") << flag(on) << ")"); }

    void getAbsTime(std::string& absTime, std::string& duration) override
    {
        // Same order as getSinkProtocolInfo(): an observer may call setAbsTime() while this call
        // is being recorded, and the new texts are the ones returned.
        record("getAbsTime()");
        std::lock_guard<std::mutex> lock(mMutex);
        absTime = mAbsTime;
        duration = mDuration;
    }

    void getMediaState(bool& hasUri, MediaState& state) override
    {
        // Both answers are read under one lock. The state is the last one reported, not one
        // derived from the operations: play() or stop() alone leaves it as it was.
        record("getMediaState()");
        std::lock_guard<std::mutex> lock(mMutex);
        hasUri = mHasUri;
        state = mState;
    }

    void addMediaStateListener(pavo_mediatransfer::IMediaStateListener* listener) override
    {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            // Duplicates are kept: a listener added twice is told twice and counts twice in
            // stateListenerCount().
            mStateListeners.push_back(listener);
        }
        record("addMediaStateListener()");
    }

    void removeMediaStateListener(pavo_mediatransfer::IMediaStateListener* listener) override
    {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            // Removes one registration at most, the earliest. The loop must end after erase(),
            // which invalidates the iterator. An unknown listener changes nothing, but the call is
            // recorded all the same.
            for (auto it = mStateListeners.begin(); it != mStateListeners.end(); ++it)
                if (*it == listener) {
                    mStateListeners.erase(it);
                    break;
                }
        }
        record("removeMediaStateListener()");
    }

    void informStateChange(MediaState state) override
    {
        // Listeners are told before this returns, on the caller's thread; a reaction scripted for
        // this operation goes through the player thread instead.
        record(line("informStateChange") << static_cast<int>(state) << ")");
        reportState(state);
    }

    void setBookmarkActivityListener(pavo_mediatransfer::IBookmarkActivityListener* listener) override
    {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mBookmarkListener = listener;
        }
        record(line("setBookmarkActivityListener") << (listener ? "listener" : "null") << ")");
    }

    void setBookmark(const pavo_mediatransfer::BookmarkTrigger& trigger) override
    {
        {
            // Stored before the line is recorded, so a test woken by waitForCall() for this line
            // already finds the record in lastBookmark().
            std::lock_guard<std::mutex> lock(mMutex);
            mLastBookmark = trigger;
        }
        record(line("setBookmark") << trigger.id << ")");
    }

    void clearBookmarks() override { record("clearBookmarks()"); }

    void setNewSpliceActivityListener(pavo_mediatransfer::INewSpliceActivityListener* listener) override
    {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mSpliceListener = listener;
        }
        record(line("setNewSpliceActivityListener") << (listener ? "listener" : "null") << ")");
    }

    void setBreakAuxStreamPlaylist(uint32_t breakId, const std::string& spliceOutPosition,
                                   const std::string& expirationTime,
                                   Tolvane::vector<Tolvane::SmartPtr<pavo_mediatransfer::AuxStreamPlaylist>>& playlist)
        override
    {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            // Each call replaces the kept records, and the records themselves are copied, so later
            // changes to the caller's objects do not show. The call line gives the caller's full
            // count, nulls included: three entries with one null end the line with "3)" while
            // lastPlaylist() holds two.
            mLastPlaylist.clear();
            for (unsigned i = 0; i < playlist.size(); ++i)
                if (playlist[i])
                    mLastPlaylist.push_back(*playlist[i]);
        }
        record(line("setBreakAuxStreamPlaylist") << breakId << ", " << quote(spliceOutPosition) << ", "
                                                 << quote(expirationTime) << ", " << playlist.size() << ")");
    }

    void setBreakAuxStreamTrigger(uint32_t breakId, uint32_t triggerHigh, uint32_t triggerLow) override
    {
        record(line("setBreakAuxStreamTrigger") << breakId << ", " << triggerHigh << ", " << triggerLow << ")");
    }

    bool shutdown() override
    {
        record("shutdown()");
        return true;
    }

    void setDefaultAudio(const std::string& language) override
    {
        record(line("setDefaultAudio") << quote(language) << ")");
    }

    void setVideoAutoBlind(bool on) override { record(line("setVideoAutoBlind") << flag(on) << ")"); }

private:
    // Private, so the object cannot live on the stack or be deleted from outside; it goes through
    // its reference count. The last reference must not be dropped on the player thread, which
    // cannot join itself.
    ~MediaTransferDouble() override
    {
        {
            // The flag is set under the mutex so that the player cannot miss it between testing
            // its condition and going to sleep. Work still queued is run before the join returns.
            std::lock_guard<std::mutex> lock(mMutex);
            mStopping = true;
        }
        mWork.notify_all();
        mPlayer.join();
    }

    // Opens a call line with the name and "("; the caller appends the arguments and the closing
    // ")".
    static std::ostringstream line(const char* operation)
    {
        std::ostringstream out;
        out << operation << "(";
        return out;
    }
    // Quotes inside the text are not escaped; they appear in the call line as they are.
    static std::string quote(const std::string& text) { return "\"" + text + "\""; }
    static const char* flag(bool value) { return value ? "true" : "false"; }

    // Chained << yields a plain std::ostream, hence the cast back to reach str(). It is valid only
    // for streams that began as line(), and the temporary lives until the full expression ends,
    // after the text has been copied.
    void record(const std::ostream& out) { record(static_cast<const std::ostringstream&>(out).str()); }

    void record(const std::string& call)
    {
        std::vector<MediaState> reaction;
        std::function<void(const std::string&)> observer;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mCalls.push_back(call);
            observer = mObserver;
            // The key is the part before the parenthesis, so "play(500)" looks up "play".
            const auto it = mReactions.find(call.substr(0, call.find('(')));
            if (it != mReactions.end())
                reaction = it->second;
        }
        // Tests waiting for a call and tests waiting for idleness share this condition variable,
        // so all are woken and each checks its own condition.
        mChanged.notify_all();
        // The observer runs before the reactions are queued, so it has seen the call before any
        // state reported in answer to it. No lock is held here, since both the observer and
        // reportStateLater() may need the mutex.
        if (observer)
            observer(call);
        for (MediaState state : reaction)
            reportStateLater(state);
    }

    void post(std::function<void()> work)
    {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mQueue.push_back(std::move(work));
        }
        mWork.notify_all();
    }

    void runPlayer()
    {
        std::unique_lock<std::mutex> lock(mMutex);
        for (;;) {
            mWork.wait(lock, [&] { return mStopping || !mQueue.empty(); });
            // Waking with an empty queue can only mean mStopping. Testing the queue rather than
            // the flag lets reports queued before destruction still be delivered.
            if (mQueue.empty())
                return;
            std::function<void()> work = std::move(mQueue.front());
            mQueue.pop_front();
            // Set under the same lock as the removal from the queue, so waitIdle() never finds the
            // queue empty and nothing running while an item is pending.
            mRunning = true;
            // The work calls reportState(), which locks the mutex itself, and listeners may call
            // operations that queue more; holding the lock here would deadlock.
            lock.unlock();
            work();
            lock.lock();
            mRunning = false;
            mChanged.notify_all();
        }
    }

    // Mutable so that the const readers can lock it. It guards the members below except the
    // condition variables and the thread.
    mutable std::mutex mMutex;
    mutable std::condition_variable mChanged;   // a call recorded or a report delivered
    // Wakes the player thread when work is queued or mStopping is set.
    std::condition_variable mWork;
    std::vector<std::string> mCalls;
    std::map<std::string, std::vector<MediaState>> mReactions;
    std::function<void(const std::string&)> mObserver;
    std::string mSinkProtocolInfo = "http-get:*:video/mp4:*";
    std::string mAbsTime = "00:00:00.000";
    std::string mDuration;
    MediaState mState = pavo_mediatransfer::kMediaStateNoMedia;
    std::vector<pavo_mediatransfer::IMediaStateListener*> mStateListeners;   // borrowed
    pavo_mediatransfer::IBookmarkActivityListener* mBookmarkListener = nullptr;
    pavo_mediatransfer::INewSpliceActivityListener* mSpliceListener = nullptr;
    pavo_mediatransfer::BookmarkTrigger mLastBookmark;
    std::vector<pavo_mediatransfer::AuxStreamPlaylist> mLastPlaylist;
    std::deque<std::function<void()>> mQueue;
    bool mHasUri = false;
    // True from the moment an item leaves the queue until it has finished.
    bool mRunning = false;
    bool mStopping = false;
    std::thread mPlayer;   // declared last: started once everything above stands
};

} // namespace rvu_test
