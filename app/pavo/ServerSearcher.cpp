/*
 * Searches for RVU servers in repeated passes on a thread of its own until one pass finds some,
 * then keeps the list and posts the result as a status. Calls from other threads are handed over
 * to that thread, so the search state needs no lock. startSearch queues the first pass and each
 * empty pass queues the next; after shutdown no search can be started.
 */
#include "ServerSearcher.h"

#include "StatusManager.h"
#include "SettingNames.h"
#include "StatusNames.h"

#include "kz/Log.h"

#include <cassert>

KZ_LOG_MODULE()

namespace pavoapp {

using pavo_rvu_upnp::RvuServer;

ServerSearcher::ServerSearcher(pavo_rvu_upnp::IRvuUPnPControl* control)
    : mServers(4), mControl(control), mThread("localui::serverSearch", 0), mSearching(false)
{
    // One agent serves all passes, so that stopSearch and shutdown can take a queued pass back out
    // by its pointer.
    mSearchEvent = new Tolvane::AsyncEventAgent0<ServerSearcher>(this, &ServerSearcher::searchServers);
}

ServerSearcher::~ServerSearcher()
{
    // Has to come before the thread ends, since it hands itself over to that thread and waits.
    shutdown();
    mThread.shutdown();
}

void ServerSearcher::shutdown()
{
    if (!mThread.isThreadCurrent()) {
        (new Tolvane::SyncEventAgent0<ServerSearcher>(this, &ServerSearcher::shutdown))->send(&mThread);
        return;
    }
    mSearching = false;
    if (mSearchEvent) {
        mSearchEvent->remove(&mThread);
        mSearchEvent = nullptr;
    }
    mServers.clear();
    mControl = nullptr;
    mThread.removeAgentsByReceiver(this);
}

void ServerSearcher::startSearch()
{
    if (!mThread.isThreadCurrent()) {
        (new Tolvane::AsyncEventAgent0<ServerSearcher>(this, &ServerSearcher::startSearch))->send(&mThread);
        return;
    }
    if (mSearching) {
        KZ_LOG(2, "A search is already in progress");
        return;
    }
    if (!mSearchEvent) {
        KZ_LOG(2, "ServerSearcher: shut down, no search started");
        return;
    }
    // The old result is withdrawn before the first pass, so an earlier find is not taken for this
    // search's.
    clearServers();
    postFound(false);
    KZ_LOG(5, "Starting a new server search");
    mSearching = true;
    mSearchEvent->send(&mThread);
}

void ServerSearcher::stopSearch()
{
    if (!mThread.isThreadCurrent()) {
        (new Tolvane::AsyncEventAgent0<ServerSearcher>(this, &ServerSearcher::stopSearch))->send(&mThread);
        return;
    }
    mSearching = false;
    if (mSearchEvent)
        mSearchEvent->remove(&mThread);
}

// Waits its turn on the search thread, so a caller may be held until the pass under way returns.
bool ServerSearcher::isSearching()
{
    if (!mThread.isThreadCurrent())
        return (new Tolvane::SyncRetEventAgent0<ServerSearcher, bool>(this, &ServerSearcher::isSearching))
            ->send(&mThread);
    return mSearching;
}

Tolvane::vector<RvuServer> ServerSearcher::getServers()
{
    if (!mThread.isThreadCurrent())
        return (new Tolvane::SyncRetEventAgent0<ServerSearcher, Tolvane::vector<RvuServer>>(
                    this, &ServerSearcher::getServers))
            ->send(&mThread);
    return mServers;
}

void ServerSearcher::clearServers()
{
    if (!mThread.isThreadCurrent()) {
        (new Tolvane::SyncEventAgent0<ServerSearcher>(this, &ServerSearcher::clearServers))->send(&mThread);
        return;
    }
    mServers.clear();
}

void ServerSearcher::searchServers()
{
    assert(mThread.isThreadCurrent());
    KZ_LOG(6, "Doing a server search");
    if (!mSearching) {
        KZ_LOG(2, "Search aborted");
        return;
    }
    if (!mControl) {
        KZ_LOG(0, "Aborting server search because there is no UpnpController.");
        stopSearch();
        return;
    }
    mServers = mControl->findRvuServers(kPassSeconds);
    if (!mServers.empty()) {
        KZ_LOG(5, "Search ended, [%d] servers found.", static_cast<int>(mServers.size()));
        // mServers is filled before the post, so a listener that reacts with getServers receives
        // this pass's list.
        postFound(true);
        mSearching = false;
        return;
    }
    // Queued instead of looped, so that a waiting stopSearch, getServers or shutdown gets its turn
    // between passes. The number of passes has no limit.
    KZ_LOG(6, "No servers found. Enqueuing another search.");
    if (mSearchEvent)
        mSearchEvent->send(&mThread);
}

void ServerSearcher::postFound(bool found)
{
    StatusManager::getInstance(false)->postStatus(pavo_status::kServerFoundStatus,
                                                  found ? pavo_settings::kCommonTrue : pavo_settings::kCommonFalse);
}

} // namespace pavoapp
