#pragma once

#include "ComponentProvider.h"
#include "IProviderStackListener.h"
#include "IStatusUpdateListener.h"
#include "LocalUI.h"

#include "kz/EventAgent.h"
#include "kz/Mutex.h"
#include "kz/SmartPtr.h"
#include "kz/Vector.h"
#include "mediarenderer/IRvuUPnPControl.h"
#include "mediarenderer/IServerSearcher.h"

#include <string>

namespace pavo_localui {

// Stands between the client loop, which needs a server before it can
// connect, and the user: follows the network and server statuses, runs the
// background server search, shows the found servers and hands the chosen
// one to the client loop, which blocks in waitForServerSelected meanwhile.
// When the network stays down, or the chosen server cannot be reached, it
// opens the connection check.
//
// Threads: waitForServerSelected on the client loop's thread; everything
// else on the LUI thread (serverSelected and shutdown re-post themselves
// there synchronously). mMutex guards the state the two share.
class NetworkDiscoveryProvider final : public ComponentProvider,
                                       public IProviderStackListener,
                                       public IStatusUpdateListener
{
public:
    static constexpr const char* kNetworkDiscovery_ProviderName = "NetworkDiscoveryProvider";
    static constexpr const char* kNetworkConnecting_ScreenName = "NetworkConnecting";
    static constexpr const char* kServerSelect_ScreenName = "ServerSelect";
    static constexpr const char* kConnectionCheck_ScreenName = "ConnectionCheck";
    static constexpr const char* kConnectionCheckMoreInfo_ScreenName = "ConnectionCheckMoreInfo";

    static constexpr unsigned kSearchTimeoutMs = 10000;
    static constexpr unsigned kNetworkTimeoutMs = 15000;

    NetworkDiscoveryProvider(LocalUI* localUI, pavo_rvu_upnp::IRvuUPnPControl* upnp);   // holds a reference on upnp

    bool Start(const std::string& element, const pavo_rendering::InputEvent& event) override;
    bool Stop(const std::string& element, const pavo_rendering::InputEvent& event) override;
    void ResetToFactoryDefaults() override;

    // Blocks until a server is chosen or the wait is ended; the empty
    // record when none was chosen. searcher is used only during the call.
    pavo_rvu_upnp::RvuServer waitForServerSelected(pavo_rvu_upnp::IServerSearcher* searcher);
    void serverSelected(int index);
    void startServerSearch();
    void stopServerSearch();
    void abortWaitForServer();

    void providerPopped(const std::string& element) override;
    void notifyStatusChanged(StatusMap changes) override;

    Tolvane::vector<pavo_rvu_upnp::RvuServer> getServerList();
    std::string getConnectionCheckReason();
    bool is4KTVConnected();

    void shutdown();

protected:
    ~NetworkDiscoveryProvider() override;   // only Release() deletes

    void createScreens() override;

private:
    using Timer = Tolvane::AsyncEventAgent0<NetworkDiscoveryProvider>;

    void handleNetworkStatus(const std::string& value);
    void handleServerConnectStatus(const std::string& value);
    void handleServerFoundStatus(const std::string& value);
    void handle4KTVStatus(const std::string& value);
    void handleServersFound();
    void handleSearchTimeout();
    void handleNetworkTimeout();
    void armTimeout(void (NetworkDiscoveryProvider::*handler)(), unsigned delayMs);
    void cancelTimeout();
    void answer();   // wakes the waiting client loop
    std::string currentStatus(const std::string& key);
    static pavo_rendering::InputEvent emptyKeyEvent();

    std::string mNetworkStatus;
    std::string mServerConnectStatus;
    std::string mServerFoundStatus;
    std::string mConnectionCheckReason;
    std::string mElement;            // the current element, readable off the LUI thread
    bool mRunning;
    bool mWaitingForServer;
    bool mAnswered;                  // the current wait has its answer
    bool mSearching;
    bool mListening;                 // registered with the status manager
    bool m4KTVConnected;
    pavo_rvu_upnp::IServerSearcher* mServerSearcher;   // borrowed for the length of a wait
    Tolvane::vector<pavo_rvu_upnp::RvuServer> mServerList;
    pavo_rvu_upnp::RvuServer mSelectedServer;
    Tolvane::Mutex mMutex;           // recursive: the operations call each other
    Tolvane::Condition mCondition;
    Tolvane::SmartPtr<Timer> mTimeoutEvent;   // the one pending time-out
    Tolvane::SmartPtr<pavo_rvu_upnp::IRvuUPnPControl> mUPnPControl;
};

} // namespace pavo_localui
