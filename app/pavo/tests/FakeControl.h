/*
 * Lets a test decide what a server search finds and when it returns. The test queues answers, and
 * the thread that searches takes one per pass; a pass reports itself as started before it waits at
 * the gate, so the test can act while the pass is parked there. The queue, the gate and the pass
 * count share one mutex, and one condition variable carries news both ways: a pass started, or the
 * gate changed. The other calls return fixed values at once, except the cached host and the clock,
 * which the test sets directly.
 */
#pragma once

// The UPnP controller as the searcher and the discovery provider see it: each
// search pass takes the next scripted answer, and a pass can be held at a
// gate so that a test acts while it runs.

#include "kz/Supports.h"
#include "mediarenderer/IRvuUPnPControl.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace pavo_test {

using namespace pavo_rvu_upnp;

// The udn comes from the name alone: two records named "A" share "uuid:A" even when their hosts,
// and so their locations, differ.
inline RvuServer server(const std::string& host, const std::string& name)
{
    RvuServer record;
    record.location = Tolvane::URI("http://" + host + ":8200/desc.xml");
    record.friendlyName = name;
    record.udn = "uuid:" + name;
    return record;
}

class FakeControl final : public KZCOM::Supports<IRvuUPnPControl>
{
public:
    // Answers of the passes to come; an empty answer when none is left.
    void script(const std::vector<std::vector<RvuServer>>& answers)
    {
        std::lock_guard<std::mutex> hold(mLock);
        // Replaces whatever is left of an earlier script; the pass count runs on.
        mAnswers.clear();
        for (const auto& answer : answers) {
            Tolvane::vector<RvuServer> servers;
            for (const RvuServer& one : answer)
                servers.push_back(one);
            mAnswers.push_back(servers);
        }
    }
    // The references held, the caller's included.
    int references()
    {
        // Release() returns the count that remains, so taking and dropping one reference reads it
        // and leaves it unchanged.
        AddRef();
        return Release();
    }
    void hold(bool on)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mHeld = on;
        mChanged.notify_all();
    }
    // Waits until `count` passes have started.
    bool waitForPasses(unsigned count)
    {
        std::unique_lock<std::mutex> lock(mLock);
        // Passes are counted from construction, so one that started before this call counts too;
        // false after 30 s without enough of them.
        return mChanged.wait_for(lock, std::chrono::seconds(30), [&] { return mPasses >= count; });
    }
    unsigned passes()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mPasses;
    }
    std::string cachedHost;

    Tolvane::vector<RvuServer> findRvuServers(unsigned int) override
    {
        std::unique_lock<std::mutex> lock(mLock);
        ++mPasses;
        mChanged.notify_all();
        // Waiting gives up the mutex, so script() and hold() work while a pass is parked. The
        // answer is taken only afterwards, so a script set meanwhile serves this pass. There is no
        // time-out: a held pass returns only after hold(false).
        mChanged.wait(lock, [this] { return !mHeld; });
        Tolvane::vector<RvuServer> answer;
        if (!mAnswers.empty()) {
            answer = mAnswers.front();
            mAnswers.pop_front();
        }
        return answer;
    }
    std::string getCachedServerHost() override { return cachedHost; }

    bool init(pavo::net::INetworkInterfaceMonitor*, Tolvane::vector<std::string>,
              Tolvane::map<std::string, remoteDeviceAllowedInterfaces>) override { return true; }
    bool shutdown() override { return true; }
    bool addMediaRenderer(pavo_mediatransfer::IMediaTransfer*, const RvuDeviceInfo&, bool, bool) override { return true; }
    void removeMediaRenderer() override {}
    void resetTransportState() override {}
    bool clearKnownRvuServer() override { return true; }
    bool setKnownRvuServer() override { return true; }
    bool setServerSelection(RvuServer*) override { return true; }
    void addUPnPErrorHandler(pavo_upnp::IUPnPErrorHandler*) override {}
    Tolvane::URI getCompatibleUI() override { return Tolvane::URI(); }
    Tolvane::vector<RemoteUI> getCompatibleUIs() override { return {}; }
    void subscribeToClientImageManager(ICiaUpdateHandler*) override {}
    void unsubscribeClientImageManager() override {}
    void subscribeToClientOverride(IClientOverrideListener*) override {}
    void initClientOverride() override {}
    void unsubscribeClientOverride(IClientOverrideListener*) override {}
    std::string getLanguage() override { return ""; }
    CCParameters getCCParameters(bool) override { return CCParameters(); }
    std::string getScrollingEffects() override { return ""; }
    // The server's clock; 0 when it could not be asked.
    std::atomic<uint32_t> currentTime{0};
    // Counts requests, those answered with 0 included; atomic like the clock, as neither is under
    // mLock.
    std::atomic<unsigned> timeAsked{0};
    uint32_t getCurrentTime() override
    {
        ++timeAsked;
        return currentTime;
    }
    bool updateUPnPServiceParam(std::string, std::string, std::string, bool) override { return false; }
    void setBasicManagementListener(IBasicManagementListener*) override {}
    void enableRvuServerCache(bool) override {}
    Tolvane::vector<RvuServer> getRvuServers() override { return {}; }
    void removeFromCache(RvuServer*) override {}
    void addServerListListener(IServerListListener*) override {}
    void removeServerListListener(IServerListListener*) override {}

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    std::deque<Tolvane::vector<RvuServer>> mAnswers;
    bool mHeld = false;
    unsigned mPasses = 0;
};

} // namespace pavo_test
