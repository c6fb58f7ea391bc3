/*
 * Blocks the client loop's thread until the LUI thread supplies a server or ends the wait. Status
 * changes arrive in notifyStatusChanged and go to one handler each, which starts or stops the
 * search, arms a time-out or opens the connection check. A finished search either answers the wait
 * directly or pushes the server list, whose choice returns through serverSelected. The answer
 * passes through mSelectedServer and mAnswered under mMutex, with mCondition waking the waiter.
 * Start must have set mRunning, otherwise the wait returns at once and most status handlers do
 * nothing.
 */
#include "NetworkDiscoveryProvider.h"

#include "NetworkDiscoveryScreens.h"

#include "ScreenManager.h"
#include "StatusManager.h"
#include "StatusNames.h"

#include "kz/Log.h"
#include "platform/Q600BcmPlatformSettings.h"

KZ_LOG_MODULE()

namespace pavo_localui {

namespace {

// These texts are compared with status values, and some also serve as the connection check reason.
// ConnectionCheckScreen matches that reason against its own literals, so both places have to
// change together.
const char kNetworkNotConnected[] = "Network Not Connected";
const char kNoServer[] = "No Server";
const char kNoValidURI[] = "No Valid URI";
const char kRuiConnectionFailed[] = "RUI Connection Failed";
const char kCommonTrue[] = "Common.True";
const char kCommonFalse[] = "Common.False";
const char kCommonYes[] = "Common.Yes";
// The screens compare incoming events with the same two texts, so the wording is part of the
// contract between provider and screens.
const char kRefresh4KTVEvent[] = "Refresh 4K TV Status";
const char kNetworkDisconnectedEvent[] = "Network Disconnected";

bool has4KSupport()
{
    return Tolvane::Q600BcmPlatformSettings().has4KSupport();
}

bool hasWifi()
{
    return Tolvane::Q600BcmPlatformSettings().hasWifi();
}

} // namespace

NetworkDiscoveryProvider::NetworkDiscoveryProvider(LocalUI* localUI, pavo_rvu_upnp::IRvuUPnPControl* upnp)
    : ComponentProvider(kNetworkDiscovery_ProviderName, localUI),
      mNetworkStatus(kNetworkNotConnected),
      mServerConnectStatus(kNoServer),
      mServerFoundStatus(kCommonFalse),
      mRunning(false),
      mWaitingForServer(false),
      mAnswered(false),
      mSearching(false),
      mListening(false),
      m4KTVConnected(false),
      mServerSearcher(nullptr),
      mMutex(true),
      mUPnPControl(upnp)
{
    mRequiresServer = false;
    mScreensaverDismissable = false;
    if (mLocalUI)
        mLocalUI->addProviderStackListener(this);
    for (const char* name : {kNetworkConnecting_ScreenName, kServerSelect_ScreenName, kConnectionCheck_ScreenName,
                             kConnectionCheckMoreInfo_ScreenName})
        mScreenNames.push_back(name);
}

NetworkDiscoveryProvider::~NetworkDiscoveryProvider()
{
    shutdown();
}

pavo_rendering::InputEvent NetworkDiscoveryProvider::emptyKeyEvent()
{
    return pavo_rendering::InputEvent();   // key 0 from the remote, no paired device
}

void NetworkDiscoveryProvider::createScreens()
{
    Tolvane::SmartPtr<LocalUIScreen> screens[] = {
        new NetworkConnectingScreen(kNetworkConnecting_ScreenName, this),
        new ConnectionCheckScreen(kConnectionCheck_ScreenName, this),
        new ConnectionCheckMoreInfo(kConnectionCheckMoreInfo_ScreenName, this),
        new ServerSelectScreen(kServerSelect_ScreenName, this),
    };
    for (Tolvane::SmartPtr<LocalUIScreen>& screen : screens)
        initAndRegister(screen.get());
}

std::string NetworkDiscoveryProvider::currentStatus(const std::string& key)
{
    return mStatusManager ? mStatusManager->getClientInfoValue(key) : std::string();
}

bool NetworkDiscoveryProvider::Start(const std::string& element, const pavo_rendering::InputEvent& event)
{
    if (!mStatusManager) {
        KZ_LOG(0, "Status Manager not found");
        return false;
    }
    // Connectivity is watched for whichever element starts. The server status is added only for
    // the connecting element, and the 4K status only on platforms that support it.
    StatusKeys keys{pavo_status::kNetworkConnectivity};
    Tolvane::AutoLock lock(mMutex);
    if (!mRunning) {
        KZ_LOG(5, "Network Discovery provider is now running!");
        mRunning = true;
    }
    // The broker keeps the network's state; a network that came up before
    // we started sends no change, so take the value it holds now.
    const std::string network = currentStatus(pavo_status::kNetworkConnectivity);
    if (!network.empty())
        mNetworkStatus = network;
    if (element == kNetworkConnecting_ScreenName)
        keys.push_back(pavo_status::kCurrentServerStatus);
    // The network can come back between the time-out that asked for the check and this call, and
    // then there is nothing left to report. A check opened for another reason, such as No Valid
    // URI, still starts with the network up.
    if (element == kConnectionCheck_ScreenName &&
        currentStatus(pavo_status::kNetworkConnectivity) != kNetworkNotConnected &&
        mConnectionCheckReason == kNetworkNotConnected) {
        KZ_LOG(5, "Not starting ConnectionCheck because network is already up");
        return false;
    }
    if (has4KSupport())
        keys.push_back(pavo_status::k4KTVConnected);
    const bool started = ComponentProvider::Start(element, event);
    if (started) {
        // The status handlers choose their action by mElement, so it changes only once the element
        // has really started.
        mElement = element;
        // One listener registration serves all elements. A second Start before a Stop adds its
        // status keys to the registration that exists.
        if (!mListening) {
            mStatusManager->registerListener(this, mLuiThread);
            mListening = true;
        }
        mStatusManager->registerForStatus(this, keys);
        KZ_LOG(5, "Successfully started Network Discovery element [%s]", element.c_str());
    } else {
        KZ_LOG(0, "Failed to start Network Discovery element [%s]", element.c_str());
    }
    return started;
}

bool NetworkDiscoveryProvider::Stop(const std::string& element, const pavo_rendering::InputEvent& event)
{
    // Takes the last connect failure out of the status, so that the same failure counts as a
    // change when it is posted again.
    if (element == kConnectionCheck_ScreenName && mStatusManager)
        mStatusManager->postStatus(pavo_status::kCurrentServerStatus, kNoServer);
    // This has to come before the listener is removed, because stopServerSearch drops its status
    // registration only while mListening is set.
    stopServerSearch();
    {
        // The block ends before the base class call, so ComponentProvider::Stop runs without this
        // lock.
        Tolvane::AutoLock lock(mMutex);
        if (mListening && mStatusManager) {
            mStatusManager->unregisterListener(this);
            mListening = false;
        }
        cancelTimeout();
        if (mLuiThread)
            mLuiThread->removeAgentsByReceiver(this);
        KZ_LOG(5, "Stopping Network Discovery element [%s]", element.c_str());
        mElement.clear();
    }
    return ComponentProvider::Stop(element, event);
}

void NetworkDiscoveryProvider::ResetToFactoryDefaults()
{
    if (!mUPnPControl) {
        KZ_LOG(2, "Cannot clear known server, Network Discovery has no UPnP Controller");
        return;
    }
    if (!mUPnPControl->clearKnownRvuServer())
        KZ_LOG(2, "Clearing known server failed");
}

pavo_rvu_upnp::RvuServer NetworkDiscoveryProvider::waitForServerSelected(pavo_rvu_upnp::IServerSearcher* searcher)
{
    Tolvane::AutoLock lock(mMutex);
    mWaitingForServer = true;
    mAnswered = false;
    // A choice left from an earlier wait is no answer to this one.
    mSelectedServer = pavo_rvu_upnp::RvuServer();
    KZ_LOG(2, "Pavo is now waiting for a server");
    mServerSearcher = searcher;
    // If the provider is not running, nobody could answer, so the search and the wait are skipped
    // and the empty record set above is returned.
    if (mRunning) {
        // A network that is already up sends no further change to start the search, so it starts
        // here. If the network is still down, handleNetworkStatus starts the search later, because
        // mWaitingForServer is set.
        if (mElement == kNetworkConnecting_ScreenName && mNetworkStatus != kNetworkNotConnected) {
            KZ_LOG(5, "Network is up, starting search");
            startServerSearch();
        }
        // Only an answer meant for this wait ends it, never a stray wake-up.
        while (mRunning && !mAnswered)
            mCondition.Wait(mMutex);
    }
    // The search is stopped while mServerSearcher is still set. After that the borrowed pointer is
    // dropped, since the caller lends it only for this call.
    stopServerSearch();
    mServerSearcher = nullptr;
    mWaitingForServer = false;
    KZ_LOG(2, "Pavo is done waiting for a server");
    return mSelectedServer;
}

// Callers hold mMutex and have already stored the result in mSelectedServer, so the waiter finds
// both in place when it wakes.
void NetworkDiscoveryProvider::answer()
{
    mAnswered = true;
    mCondition.Broadcast();
}

void NetworkDiscoveryProvider::startServerSearch()
{
    Tolvane::AutoLock lock(mMutex);
    if (!mServerSearcher) {
        KZ_LOG(0, "ServerSearcher not found, cannot start server search");
        return;
    }
    // The time-out is armed before the check for a running search, so a repeated call gives that
    // search another 10 seconds without starting it twice. Retry after a time-out takes this path,
    // because handleSearchTimeout leaves mSearching set.
    armTimeout(&NetworkDiscoveryProvider::handleSearchTimeout, kSearchTimeoutMs);
    if (mSearching) {
        KZ_LOG(5, "Search already in progress");
        return;
    }
    if (mStatusManager) {
        // So that the searcher's "found" is a change and reaches us.
        mStatusManager->postStatus(pavo_status::kServerFoundStatus, kCommonFalse);
        mStatusManager->registerForStatus(this, std::string(pavo_status::kServerFoundStatus));
    }
    mSearching = true;
    mServerSearcher->startSearch();
}

void NetworkDiscoveryProvider::stopServerSearch()
{
    Tolvane::AutoLock lock(mMutex);
    // The listener may be gone by now: Stop removes it, and the released client loop can call this
    // method again at the end of its wait.
    if (mStatusManager && mListening)
        mStatusManager->unregisterForStatus(this, std::string(pavo_status::kServerFoundStatus));
    if (mServerSearcher)
        mServerSearcher->stopSearch();
    else
        KZ_LOG(2, "No server searcher to stop");
    mSearching = false;
}

void NetworkDiscoveryProvider::armTimeout(void (NetworkDiscoveryProvider::*handler)(), unsigned delayMs)
{
    Tolvane::AutoLock lock(mMutex);
    // Search and network time-outs share one slot, so arming either one cancels the other.
    cancelTimeout();
    if (!mLuiThread)
        return;
    mTimeoutEvent = new Timer(this, handler);
    mTimeoutEvent->sendTimed(mLuiThread, delayMs);
}

void NetworkDiscoveryProvider::cancelTimeout()
{
    Tolvane::AutoLock lock(mMutex);
    if (mTimeoutEvent) {
        if (mLuiThread)
            mTimeoutEvent->remove(mLuiThread);
        mTimeoutEvent = nullptr;
    }
}

void NetworkDiscoveryProvider::handleServersFound()
{
    Tolvane::AutoLock lock(mMutex);
    cancelTimeout();
    mServerList = mServerSearcher->getServers();
    mSearching = false;
    // A single server is taken without asking the user. With none, or with two or more, the list
    // is pushed and the client loop goes on waiting.
    if (mServerList.size() == 1) {
        mSelectedServer = mServerList[0];
        answer();
        return;
    }
    if (mScreenManager) {
        mScreenManager->notifyScreenEvent(kRefresh4KTVEvent);
        mScreenManager->pushScreen(kServerSelect_ScreenName);
        mScreenManager->update();
    }
}

void NetworkDiscoveryProvider::handleSearchTimeout()
{
    Tolvane::AutoLock lock(mMutex);
    // This timer has already fired, so its reference is only dropped and there is nothing to
    // remove from the queue.
    mTimeoutEvent = nullptr;
    KZ_LOG(5, "Server search timed out, displaying empty server list");
    // An empty list makes ServerSelectScreen show its Retry layout. The wait is not answered, so
    // the client loop stays blocked until the user acts or the wait is ended.
    mServerList.clear();
    if (mScreenManager) {
        mScreenManager->pushScreen(kServerSelect_ScreenName);
        mScreenManager->update();
    }
}

void NetworkDiscoveryProvider::handleNetworkTimeout()
{
    {
        Tolvane::AutoLock lock(mMutex);
        mTimeoutEvent = nullptr;
        KZ_LOG(2, "Timed out waiting for network connection, starting ConnectionCheck screen");
        // The reason is stored before the provider is started, because both Start and the check
        // screen's background read it. The lock is released in between, so startProvider is called
        // without it.
        mConnectionCheckReason = kNetworkNotConnected;
    }
    if (mLocalUI)
        mLocalUI->startProvider(kConnectionCheck_ScreenName, emptyKeyEvent());
}

void NetworkDiscoveryProvider::serverSelected(int index)
{
    // Off the LUI thread the call is repeated there, and the rest of the method runs only in that
    // second call.
    if (mLuiThread && !mLuiThread->isThreadCurrent()) {
        (new Tolvane::SyncEventAgent1<NetworkDiscoveryProvider, int>(this, &NetworkDiscoveryProvider::serverSelected,
                                                                      index))
            ->send(mLuiThread);
        return;
    }
    if (mScreenManager)
        mScreenManager->popScreen();
    Tolvane::AutoLock lock(mMutex);
    // With two servers, 0 and 1 are accepted while -1 and 2 are refused. A refused index gives no
    // answer, so the client loop keeps waiting.
    if (index < 0 || unsigned(index) >= mServerList.size()) {
        KZ_LOG(0, "Server choice %d outside the list of %u servers: nothing selected", index,
               unsigned(mServerList.size()));
        return;
    }
    mSelectedServer = mServerList[index];
    answer();
}

void NetworkDiscoveryProvider::abortWaitForServer()
{
    Tolvane::AutoLock lock(mMutex);
    // From here on the network and server handlers ignore changes until Start sets the flag again.
    // The waiting client loop receives the empty record.
    mRunning = false;
    cancelTimeout();
    if (mLuiThread)
        mLuiThread->removeAgentsByReceiver(this);
    mSelectedServer = pavo_rvu_upnp::RvuServer();
    answer();
    KZ_LOG(2, "Network Discovery Provider aborted");
}

void NetworkDiscoveryProvider::providerPopped(const std::string& element)
{
    // Only the connecting element stands for the wait. Popping the connection check leaves the
    // client loop blocked.
    if (element != kNetworkConnecting_ScreenName)
        return;
    KZ_LOG(5, "Network Discovery has been popped, signaling server selection condition");
    Tolvane::AutoLock lock(mMutex);
    mSelectedServer = pavo_rvu_upnp::RvuServer();
    answer();
    mRunning = false;
}

void NetworkDiscoveryProvider::notifyStatusChanged(StatusMap changes)
{
    if (!mLuiThread || !mLuiThread->isThreadCurrent()) {
        KZ_LOG(0, "NetworkProvider::notifyStatusChanged must be on LocalUI thread");
        return;
    }
    // The network is handled before the found status. If one batch says that the network is down
    // and servers were found, the connecting element stops the search first, and the found report
    // is then ignored because mSearching is clear.
    auto it = changes.find(pavo_status::kNetworkConnectivity);
    if (it != changes.end())
        handleNetworkStatus(it->second);
    it = changes.find(pavo_status::kCurrentServerStatus);
    if (it != changes.end())
        handleServerConnectStatus(it->second);
    it = changes.find(pavo_status::kServerFoundStatus);
    if (it != changes.end())
        handleServerFoundStatus(it->second);
    if (has4KSupport()) {
        it = changes.find(pavo_status::k4KTVConnected);
        if (it != changes.end())
            handle4KTVStatus(it->second);
    }
}

void NetworkDiscoveryProvider::handleNetworkStatus(const std::string& value)
{
    // The decision is made under the lock and carried out after it is released, so stopProvider is
    // called without mMutex.
    bool closeCheck = false;
    {
        Tolvane::AutoLock lock(mMutex);
        if (!mRunning)
            return;
        mNetworkStatus = value;
        if (mElement == kNetworkConnecting_ScreenName) {
            if (value == kNetworkNotConnected) {
                stopServerSearch();
                // On a Wi-Fi platform whose wireless side is initialised but has no primary SSID,
                // waiting for the network would lead nowhere. The client loop is released with the
                // empty record and no time-out is armed.
                if (hasWifi() && currentStatus(pavo_status::kPrimarySSID).empty() &&
                    currentStatus(pavo_status::kWifiNetworkInitalized) == kCommonYes) {
                    KZ_LOG(5, "No primary SSID configured, canceling any wait for survey and waiting for site survey");
                    abortWaitForServer();
                    return;
                }
                if (mScreenManager)
                    mScreenManager->notifyScreenEvent(kNetworkDisconnectedEvent);
                KZ_LOG(5, "Network is down, sending timeout");
                armTimeout(&NetworkDiscoveryProvider::handleNetworkTimeout, kNetworkTimeoutMs);
            } else if (mWaitingForServer) {
                // Starting the search also replaces a pending network time-out, since armTimeout
                // keeps only one timer.
                startServerSearch();
            }
        } else if (mElement == kConnectionCheck_ScreenName) {
            // Only a check opened because the network was down closes by itself. One opened for a
            // failed server connection stays, as connectivity says nothing about that server.
            if (value != kNetworkNotConnected && mConnectionCheckReason == kNetworkNotConnected) {
                KZ_LOG(5, "Network is now up. Closing ConnectionCheck");
                closeCheck = true;
            }
        }
    }
    if (closeCheck && mLocalUI)
        mLocalUI->stopProvider(kConnectionCheck_ScreenName, emptyKeyEvent());
}

void NetworkDiscoveryProvider::handleServerConnectStatus(const std::string& value)
{
    {
        Tolvane::AutoLock lock(mMutex);
        if (!mRunning)
            return;
        mServerConnectStatus = value;
        // Other server statuses are stored but open nothing, and a failure reported while another
        // element is current does not open the check either.
        if (mElement != kNetworkConnecting_ScreenName || (value != kNoValidURI && value != kRuiConnectionFailed))
            return;
        KZ_LOG(5, "Starting connection check due to server connect failure");
        mConnectionCheckReason = value;
    }
    if (mLocalUI)
        mLocalUI->startProvider(kConnectionCheck_ScreenName, emptyKeyEvent());
}

void NetworkDiscoveryProvider::handleServerFoundStatus(const std::string& value)
{
    Tolvane::AutoLock lock(mMutex);
    if (!mRunning)
        return;
    mServerFoundStatus = value;
    // All four conditions are needed: a late report after the search ended must not reopen the
    // list, and handleServersFound uses mServerSearcher without checking it.
    if (value == kCommonTrue && mWaitingForServer && mSearching && mServerSearcher)
        handleServersFound();
}

void NetworkDiscoveryProvider::handle4KTVStatus(const std::string& value)
{
    Tolvane::AutoLock lock(mMutex);
    // The value is kept even when the provider is not running, so a screen opened later reads the
    // latest state. Only the refresh event depends on mRunning.
    m4KTVConnected = value == kCommonTrue;
    if (mRunning && mScreenManager)
        mScreenManager->notifyScreenEvent(kRefresh4KTVEvent);
}

Tolvane::vector<pavo_rvu_upnp::RvuServer> NetworkDiscoveryProvider::getServerList()
{
    Tolvane::AutoLock lock(mMutex);
    // The copy is made under the lock, so the caller can walk through it while a new search
    // replaces the list.
    return mServerList;
}

std::string NetworkDiscoveryProvider::getConnectionCheckReason()
{
    Tolvane::AutoLock lock(mMutex);
    return mConnectionCheckReason;
}

bool NetworkDiscoveryProvider::is4KTVConnected()
{
    Tolvane::AutoLock lock(mMutex);
    return m4KTVConnected;
}

void NetworkDiscoveryProvider::shutdown()
{
    if (mLuiThread && !mLuiThread->isThreadCurrent()) {
        (new Tolvane::SyncEventAgent0<NetworkDiscoveryProvider>(this, &NetworkDiscoveryProvider::shutdown))
            ->send(mLuiThread);
        return;
    }
    if (mLocalUI)
        mLocalUI->removeProviderStackListener(this);
    // mListening keeps the listener from being removed twice, since Stop may have done it already
    // and the destructor calls this method again after an explicit shutdown.
    if (mListening && mStatusManager) {
        mStatusManager->unregisterListener(this);
        mListening = false;
    }
    Tolvane::AutoLock lock(mMutex);
    cancelTimeout();
    mServerSearcher = nullptr;
    // Gives up the reference taken in the constructor. A factory reset after this point only logs
    // that there is no controller.
    mUPnPControl = nullptr;
    if (mLuiThread)
        mLuiThread->removeAgentsByReceiver(this);
}

} // namespace pavo_localui
