// The client loop: one server session after another, with hibernation in
// between, until the local UI closes.

#include "PavoApp.h"

#include "BuildTime.h"
#include "ClientOverrideListener.h"
#include "OSDProvider.h"
#include "RCS.h"
#include "ServerSearcher.h"
#include "SettingNames.h"
#include "StatusNames.h"

#include "kz/ComponentManagerUtils.h"
#include "kz/Log.h"
#include "kz/Socket.h"
#include "kz/SystemClock.h"
#include "kz/TimerManager.h"
#include "platform/Q600BcmPlatformSettings.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

KZ_LOG_MODULE()

namespace pavoapp {

namespace {

const Tolvane::Q600BcmPlatformSettings gPlatform;

const char kAutonomousSearch[] = "AutonomousSearch";
const char kCommonConnected[] = "Common.Connected";
const char kCommonNotConnected[] = "Common.NotConnected";
const char kNoServer[] = "No Server";
const char kConnected[] = "Connected";
const char kNoValidUri[] = "No Valid URI";
const char kConnectionFailed[] = "RUI Connection Failed";
const char kNoDoubleBuffering[] = "Server does not support feature";
const char kInterfaceNotConnected[] = "Interface Not Connected";
const char kNetworkConnected[] = "Network Connected";
const char kNoAddress[] = "0.0.0.0";
const char kClientMacAddress[] = "MoreInfoWindow.ClientMacAddress";
// 1 January 1975: a clock before it was never set.
constexpr uint32_t kClockNeverSet = 157766400;

void pause(unsigned ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Compares address, name and udn. handleServerSession uses it against a default-made record to
// tell whether a server was chosen at all.
bool sameRecord(const pavo_rvu_upnp::RvuServer& a, const pavo_rvu_upnp::RvuServer& b)
{
    return a.location.getString() == b.location.getString() && a.friendlyName == b.friendlyName && a.udn == b.udn;
}

} // namespace

// Returns a copy made under the lock, so the caller can use it while the status thread writes.
// Just the three names below are known; another name gives an empty string, as does a status that
// has not arrived yet.
std::string PavoApp::cachedStatus(const std::string& member)
{
    std::lock_guard<std::mutex> guard(mStatusCacheLock);
    if (member == pavo_status::kPrimarySSID)
        return mPrimarySSID;
    if (member == pavo_status::kNetworkConnectivity)
        return mNetworkConnectivity;
    if (member == pavo_status::kInterfaceConnectivityEthernet)
        return mEthernetConnectivity;
    return std::string();
}

// One turn: finish a hibernation, refresh the HDMI state, bring up the discovery screen, set up
// Wi-Fi if needed, then serve one server session. A session that fails simply ends the turn.
// `args` is needed only to set up the UPnP control again after hibernation.
void PavoApp::clientLoopTurn(PavoAppArgs& args)
{
    using pavo_localui::NetworkDiscoveryProvider;
    KZ_LOG(5, "Top of client loop");
    // Comes first because hibernationTurn stops the network and UPnP parts and starts them again;
    // the rest of the turn needs them running.
    if (mLocalUI->inHibernation())
        hibernationTurn(args);

    pavo_rendering::IOutputService* output = mRenderingService->getOutputService();
    bool connected = false;
    pavo_rendering::VideoResolutionMask resolutions = 0;
    uint32_t deviceId = 0;
    // Without an output service the three values keep their initial state, and HDMI is reported as
    // not connected.
    if (output)
        output->checkHDMI(connected, resolutions, deviceId);
    // Asked afresh each turn, in addition to the hot-plug reports, so that the flag, the cached
    // value and the posted status start the turn in agreement.
    mHdmiConnected = connected;
    KZ_LOG(6, "initial state of mHdmiConnected: %s", connected ? "TRUE" : "FALSE");
    std::string plugValue = connected ? pavo_settings::kCommonTrue : pavo_settings::kCommonFalse;
    {
        std::lock_guard<std::mutex> guard(mStatusCacheLock);
        mHdmiPlugValue = plugValue;
    }
    mStatusManager->postStatus(pavo_status::kHDMIPlug, plugValue);

    KZ_LOG(5, "Checking if NetworkDiscovery is running");
    // handleServerSession waits for a server choice just while this screen is active, so it has to
    // be up before the session begins.
    if (!mLocalUI->isElementActive(NetworkDiscoveryProvider::kNetworkConnecting_ScreenName)) {
        resetZList();
        KZ_LOG(5, "Starting network discovery (in client loop)");
        if (!mLocalUI->startProvider(NetworkDiscoveryProvider::kNetworkConnecting_ScreenName,
                                     pavo_rendering::InputEvent()))
            KZ_LOG(2, "Couldn't start local UI for Network Connecting Window");
    }

    // An empty primary SSID means no wireless network is known yet. mForceTNQSurvey asks for the
    // survey even with one known, and is cleared after a single run, whether or not the survey
    // screen came up.
    if (gPlatform.hasWifi() && (cachedStatus(pavo_status::kPrimarySSID).empty() || mForceTNQSurvey)) {
        KZ_LOG(2, "Bring up wifi setup");
        handleSiteSurvey();
        mForceTNQSurvey = false;
    }

    // The survey may have waited a long time for the user, so a request to close that came
    // meanwhile is honoured before a session starts.
    if (mLocalUI->wantsToClose())
        return;
    KZ_LOG(5, "Calling handle ServerSession");
    handleServerSession();
    // After the session, a box whose Wi-Fi is set up but not connected shows the signal-lost
    // notice. An empty SSID is left out, since the next turn brings up the survey for it, and so
    // are the two information screens, which the notice would otherwise disturb.
    if (gPlatform.hasWifi() && cachedStatus(pavo_status::kNetworkConnectivity) != kNetworkConnected &&
        !cachedStatus(pavo_status::kPrimarySSID).empty()) {
        const std::string element = mLocalUI->getElement();
        if (element != pavo_localui::ClientInfoProvider::kInstallerInfo_ScreenName &&
            element != pavo_localui::ClientInfoProvider::kClientInfo_ProviderHandle) {
            const char* lost = pavo_localui::WifiProvider::kWirelessVideoSignalLost_ProviderHandle;
            KZ_LOG(2, "WIFI CONNECTED STATE FALSE");
            resetZList();
            mLocalUI->startProvider(lost, pavo_rendering::InputEvent());
            // Waits for the close only if the notice came up within 4 seconds; otherwise the loop
            // moves on.
            if (mLocalUI->waitForElementStarted(lost, 4000))
                mLocalUI->waitForElementClosed(lost, 0);
        }
    }
}

// Stops what the box does not need while it hibernates, blocks until it is woken, and builds the
// same parts up again. What is shut down in the first half must be set up again in the second, or
// the next session runs without it.
void PavoApp::hibernationTurn(PavoAppArgs& args)
{
    if (mRuiWindow) {
        mRuiWindow->hide("");
        mRuiWindow->clear("");
    }
    if (mFrontPanelBehavior) {
        // Taken off the dispatcher before the reference is dropped, while there is still a pointer
        // to remove it by. A new one is made and registered after the wake-up.
        mKeyDispatcher->removeListener(mFrontPanelBehavior);
        KZ_LOG(2, "mFrontPanelBehavior refcount %d before setting to NULL", mFrontPanelBehavior->getRefCount());
        mFrontPanelBehavior = nullptr;
    }
    mUpnpControl->shutdown();
    mNetworkManager->stop();
    mMediaTransfer->shutdown();
    pavo_rendering::IOutputService* output = mRenderingService->getOutputService();
    // The pointer is kept across the wait and used again to switch the outputs on, so both places
    // test it.
    if (output)
        output->disableAVOutputs();
    mStatusManager->postEvent(pavo_status::kIPCEnterHibernationEvent, "", 0);
    // The selected server reads as an autonomous search for as long as the box hibernates, and is
    // emptied after the wake-up.
    mStatusManager->postStatus(pavo_status::kSelectedServer, kAutonomousSearch);

    // Blocks the main thread here. An exit-standby event ends the wait from the status thread
    // through exitStandby.
    mLocalUI->waitForHibernationExit();

    if (output)
        output->enableAVOutputs();
    mStatusManager->postStatus(pavo_status::kSelectedServer, "");
    mStatusManager->postEvent(pavo_status::kIPCExitHibernationEvent, "", 0);
    // The updater may be using the wireless manager during hibernation. The network manager must
    // not start until it is done, so this waits for the free event.
    if (gPlatform.hasWifi() && gPlatform.hasMultipleTNQ())
        waitForWirelessManager();
    // The network comes up before the UPnP control, which works over it.
    mNetworkManager->init();
    mNetworkManager->start();
    initUpnpController(args);
    KZ_LOG(5, "UPnP Controller init complete");
    mMediaTransfer->init(mRenderingService);
    mFrontPanelBehavior = pavo::createFrontPanelBehavior(mKeyDispatcher);
    mKeyDispatcher->addListener(mFrontPanelBehavior, 98);
    // Done here on behalf of exitStandby, which leaves it out for a hibernating box, so it follows
    // once outputs, network and keys are back.
    applyCec(false);
}

// Serves one session from start to end: sets up the remote-UI manager, waits for a server choice,
// tries to connect up to kConnectAttempts times and tears the manager down again. It returns after
// the session is over, or when no connection was made.
void PavoApp::handleServerSession()
{
    using pavo_localui::NetworkDiscoveryProvider;
    KZ_LOG(5, "Initalizing RuiManager");
    // The old reference goes before a new one is requested, so this class never holds two
    // managers.
    mRuiManager = nullptr;
    mRuiManager = KZCOM::GetServiceHelper("RUIManager");
    if (!mRuiManager) {
        // The remote-UI module did not load: nothing to connect with. The
        // pause keeps the loop from spinning while the box waits to be fixed.
        KZ_LOG(0, "No RUIManager service: the remote-UI module is missing; next try in %u ms", kRetryPauseMs);
        pause(kRetryPauseMs);
        // The same two statuses as at the normal end of a session, so the connection reads as
        // closed on this way out too.
        mStatusManager->postStatus(pavo_status::kClientConnectionStatus, kCommonNotConnected);
        mStatusManager->postStatus(pavo_status::kLocalAddressUsedToConnectToServer, kNoAddress);
        return;
    }
    mRuiManager->Init(mRvuThread.get(), mLocalUI, mRuiWindow);
    mRuiManager->setRvuCaptionControl(mCaptionManager.get());
    // Passed as a bare pointer, so it is withdrawn before the manager shuts down at the end of the
    // session. hibernationTurn replaces the object, which is why it is handed over anew for each
    // session.
    mRuiManager->setClientListener(mFrontPanelBehavior.get());

    {
        // The inner block ends the searcher and the chosen record before the remote-UI manager is
        // shut down.
        ServerSearcher searcher(mUpnpControl);
        pavo_rvu_upnp::RvuServer server;
        // If the screen is not active, nothing is waited for: the record stays as default-made and
        // the session ends below as an invalid choice.
        if (mLocalUI->isElementActive(NetworkDiscoveryProvider::kNetworkConnecting_ScreenName)) {
            mLocalUI->setServerName("");
            KZ_LOG(5, "Waiting for server selection");
            server = mNetworkDiscoveryProvider->waitForServerSelected(&searcher);
            KZ_LOG(5, "Received server choice");
        }
        mStatusManager->postStatus(pavo_status::kCurrentServerStatus, kNoServer);

        if (sameRecord(server, pavo_rvu_upnp::RvuServer())) {
            KZ_LOG(2, "invalid server choice");
        } else {
            std::string lastError;
            unsigned attempts = 0;
            bool connected = false;
            bool interrupted = false;
            while (attempts < kConnectAttempts) {
                // Closing or hibernating is no connection failure: `interrupted` keeps the error
                // from being logged and posted below.
                if (mLocalUI->wantsToClose() || mLocalUI->isInHibernate()) {
                    interrupted = true;
                    break;
                }
                ++attempts;
                connected = connectionAttempt(server, lastError);
                if (connected || mLocalUI->wantsToClose() || mLocalUI->isInHibernate()) {
                    // connectionAttempt gives the UPnP control the address of the local `server`.
                    // The selection is cleared on each way out of the loop before that object
                    // goes: here, after the pause, or below once the attempts are used up.
                    mUpnpControl->setServerSelection(nullptr);
                    interrupted = !connected;
                    break;
                }
                const unsigned failures = attempts;
                // The logged number counts the attempts left after the retry about to start: with
                // 21 attempts, failure 1 logs 19, failure 19 logs 1, and failure 20 announces the
                // last attempt. Failure 21 leaves the loop without another pause.
                if (failures < kConnectAttempts - 1)
                    KZ_LOG(2, "Retrying server connection. %u attempts remain.", kConnectAttempts - 1 - failures);
                else if (failures == kConnectAttempts - 1)
                    KZ_LOG(2, "Retrying server connection. Last attempt...");
                else
                    break;
                pause(kRetryPauseMs);
                mUpnpControl->setServerSelection(nullptr);
            }
            if (!connected && !interrupted) {
                mUpnpControl->setServerSelection(nullptr);
                KZ_LOG(0, "Failed to connect to server after %u attempts. Last error was [%s]", attempts,
                       lastError.c_str());
                // The error reaches the status only when Ethernet is reported as not connected.
                // With another text, or before the status has arrived, it is just logged.
                if (cachedStatus(pavo_status::kInterfaceConnectivityEthernet) == kInterfaceNotConnected)
                    mStatusManager->postStatus(pavo_status::kCurrentServerStatus, lastError);
                else
                    KZ_LOG(5, "Ignoring the server connection failures because USB ethernet is reported as being up");
            }
        }
    }

    // The local UI's server screens go first, then the borrowed front-panel pointer, then the
    // manager itself. Afterwards the statuses take back the connected state that connectionAttempt
    // posted.
    mLocalUI->StopAllServerProviders();
    mRuiManager->setClientListener(nullptr);
    mRuiManager->shutdown();
    mRuiManager = nullptr;
    mStatusManager->postStatus(pavo_status::kClientConnectionStatus, kCommonNotConnected);
    mStatusManager->postStatus(pavo_status::kLocalAddressUsedToConnectToServer, kNoAddress);
}

// Runs a whole session, not just the connect: on success it returns after clientWait, when the
// server connection has ended. A failed step throws a string, which the handler logs, and the
// result stays false. The caller decides whether to try again.
bool PavoApp::connectionAttempt(pavo_rvu_upnp::RvuServer& server, std::string& lastError)
{
    using pavo_localui::NetworkDiscoveryProvider;
    pavo_localui::ClientOverrideListener listener(mLocalUI, mCaptionManager.get());
    bool connected = false;
    // Throw C strings only in this block: the handler catches nothing else, and the unsubscribe
    // below it has to run while `listener`, a local object, still exists.
    try {
        KZ_LOG(5, "Starting server connection attempt");
        mUpnpControl->setServerSelection(&server);
        mLocalUI->setServerName(server.friendlyName);
        mLocalUI->setServerAddress(server.location.getHost());

        KZ_LOG(5, "invoking GetCompatibleUI on server at [%s]", server.location.getString().c_str());
        const Tolvane::URI ui = mUpnpControl->getCompatibleUI();
        if (ui.getString().empty()) {
            // No URI may mean that the server has too many clients. If that notice is up, its
            // close is awaited before the attempt counts as failed.
            mLocalUI->waitForElementClosed(pavo_localui::OSDProvider::kTooManyClientsActiveOSD_ProviderHandle, 0);
            lastError = kNoValidUri;
            throw "Failed to get a valid URI from the RUI server";
        }
        mStatusManager->postStatus(pavo_status::kClientServerStatus, server.friendlyName);
        // Posted before the remote-UI connection is made, so it stays set through failed attempts
        // until handleServerSession posts the opposite at its end.
        mStatusManager->postStatus(pavo_status::kClientConnectionStatus, kCommonConnected);

        applyServerTime(server.location.getString());

        setClientInfo();
        // Subscribed before the connection is tried; initClientOverride follows only once it
        // stands.
        mUpnpControl->subscribeToClientOverride(&listener);
        if (!mRvuTvDetection.doRvuCheck())
            throw "A shutdown command was given while performing RVU checks";

        KZ_LOG(5, "attempting RUI connection to [%s:%d]", ui.getHost().c_str(), ui.getPort());
        Tolvane::Socket::Address address;
        // The port must lie between 1 and 65535 because it is narrowed to 16 bits below: 65537
        // would turn into port 1.
        if (!address.setAddress(ui.getHost().c_str()) || ui.getPort() <= 0 || ui.getPort() > 65535) {
            // The listing is the server's text: a name or a bad port is no
            // address to connect to.
            lastError = kNoValidUri;
            throw "The RUI server's URI holds no IPv4 address and port";
        }
        address.setPort(static_cast<uint16_t>(ui.getPort()));
        if (mRuiManager->clientConnect(address)) {
            // Set as soon as the connection stands, so that the caller does not retry after a
            // session that ran and ended.
            connected = true;
            KZ_LOG(4, "RUI connection successful");
            mStatusManager->postStatus(pavo_status::kCurrentServerStatus, kConnected);
            mUpnpControl->setKnownRvuServer();
            mUpnpControl->initClientOverride();
            KZ_LOG(2, "Sending server selected message in [%i] seconds...",
                   static_cast<int>(kServerSelectDelayMs / 1000));
            // The event carries a delay of 9000 ms, which the log line above shows as 9 seconds.
            mStatusManager->postEvent(pavo_status::kIPCServerSelectEvent, server.udn, kServerSelectDelayMs);
            // Keeps the connecting screen up for one more second before it is taken down.
            pause(1000);
            if (!mLocalUI->stopProvider(NetworkDiscoveryProvider::kNetworkConnecting_ScreenName,
                                        pavo_rendering::InputEvent()))
                KZ_LOG(2, "Couldn't stop local UI for Network Connecting Window");
            std::string standby;
            // A one-time notice: the stored flag is set back to false and saved once the notice is
            // started, so the next connection does not show it again.
            if (mSettingsManager->Get(pavo_settings::kPowerSavingOSDStandby, standby) &&
                standby == pavo_settings::kCommonTrue) {
                KZ_LOG(2, "Displaying ExitStandby OSD");
                mLocalUI->startProvider(pavo_localui::PowerSavingProvider::kExitStandby_ProviderHandle,
                                        pavo_rendering::InputEvent());
                mSettingsManager->Set(pavo_settings::kPowerSavingOSDStandby, pavo_settings::kCommonFalse);
                if (!mSettingsManager->Save())
                    KZ_LOG(2, "Couldn't store new settings");
            }
            KZ_LOG(6, "starting client wait...");
            // Blocks for as long as the session lasts; what follows is its clean-up. On a box with
            // Wi-Fi the signal-lost notice has to be closed before the disconnect is announced.
            mRuiManager->clientWait();
            mStatusManager->postStatus(pavo_status::kDoubleBuffering, kNoDoubleBuffering);
            if (gPlatform.hasWifi())
                mLocalUI->waitForElementClosed(pavo_localui::WifiProvider::kWirelessVideoSignalLost_ProviderHandle, 0);
            mUpnpControl->resetTransportState();
            mStatusManager->postEvent(pavo_status::kIPCServerDisconnectEvent, "", 0);
        } else {
            // Forgets the server that a successful connection would have recorded as known.
            mUpnpControl->clearKnownRvuServer();
            KZ_LOG(2, "couldn't form RUI connection to [%s:%d]", ui.getHost().c_str(), ui.getPort());
            lastError = kConnectionFailed;
        }
    } catch (const char* what) {
        KZ_LOG(2, "%s", what);
    }
    // Reached after success and after a thrown string alike, so it also runs when the attempt
    // failed before the listener was subscribed.
    mUpnpControl->unsubscribeClientOverride(&listener);
    return connected;
}

void PavoApp::applyServerTime(const std::string& location)
{
    KZ_LOG(5, "invoking GetCurrentTime on server at [%s]", location.c_str());
    // An answer of 0 is treated as no time at all and leaves the clock alone.
    const uint32_t serverTime = mUpnpControl->getCurrentTime();
    if (serverTime != 0) {
        // The answer comes unauthenticated from the network; a time before
        // this program existed is wrong for certain and would push the
        // clock back past everything the box has stored.
        if (serverTime < buildTime()) {
            KZ_LOG(2, "Server time [%u] is before this program was built; the clock keeps its time", serverTime);
        } else {
            // Read before the update, since the test below is about the old clock. If the reading
            // fails it stays zero and counts as a clock that was never set.
            struct timeval before = {};
            if (!Tolvane::readSystemClock(before))
                KZ_LOG(2, "Unable to acquire system time, error=[%d]", errno);
            KZ_LOG(5, "Setting system time to [%u]", serverTime);
            mStatusManager->updateSystemTime(serverTime);
            // Tells others that the clock has now been set for the first time, and so comes after
            // the update. A box that started counting at 0 and stands at 60 seconds posts it; one
            // that already stood at 1,600,000,000 does not.
            if (before.tv_sec <= static_cast<time_t>(kClockNeverSet))
                mStatusManager->postEvent(pavo_status::kInitialUpdatedSystemTimeEvent, "", 0);
        }
    }
    // Seeded after the clock may have been corrected, and also when the server's time was missing
    // or refused.
    srand(static_cast<unsigned>(time(nullptr)));
}

void PavoApp::setClientInfo()
{
    char mac[32] = {};
    const std::string interface = gPlatform.getDHCPInterface();
    // A failed lookup is logged but does not stop the connection attempt.
    if (Tolvane::Socket::getHardwareAddress(interface.c_str(), mac) != 0)
        KZ_LOG(0, "Cannot get Hardware Address for interface [%s]", interface.c_str());
    // Without an address the status reads empty, as before anything was known.
    mStatusManager->postStatus(kClientMacAddress, mac);
    mStatusManager->postStatus(pavo_status::kClientReceiver,
                               gPlatform.getModel() + "/" + gPlatform.getManufacturerId());
}

// Takes the local UI, the input listeners and the rendering service apart on the main thread while
// other threads may still report events. The order carries the meaning: close the door to standby
// events, keep wake keys, stop listeners, then shut down, and delete the local UI last.
void PavoApp::endClientLoop()
{
    KZ_LOG(5, "Exited client loop");
    {
        // Waits for a standby or wake-up under way on the status thread;
        // later ones leave the local UI alone.
        Tolvane::AutoLock hold(mLocalUIMutex);
        mLocalUIEnding = true;
    }
    if (!mLocalUI->wantsToReboot()) {
        // Keys are read until the rendering service goes: from here on a
        // wake key is kept by the keeper, which stands before the local UI
        // (which kept them so far) stops listening.
        mWakeKeyKeeper.reset(new WakeKeyKeeper("while pavo ends for low power"));
        mKeyDispatcher->addListener(mWakeKeyKeeper.get(), kWakeKeyKeeperPriority);
    }
    // The screens are stopped while the local UI is still fully set up; its listener and the front
    // panel's go after that.
    if (!mLocalUI->getElement().empty())
        mLocalUI->StopAllProviders();
    if (mFrontPanelBehavior)
        mKeyDispatcher->removeListener(mFrontPanelBehavior);
    mKeyDispatcher->removeListener(mLocalUI);
    // The notices are the sensor's listener and reach the local UI: taken
    // back here, a warning under way ended, whatever ends the sensor later.
    mRenderingService->setTempExceededListener(nullptr);
    // Read once no key is being handed to it any more.
    mWokenWhileEnding = mLocalUI->wokenWhileClosing();
    // Copied out because the local UI is deleted below and the answer is needed afterwards.
    mRebootRequested = mLocalUI->wantsToReboot();
    // While the windows and the rendering service are still there to let go of.
    mLocalUI->shutdown();
    // The remote-control service's thread may still be at work (a pairing
    // under way): it is stopped and joined here, while the key dispatcher it
    // listens to is still up, not left running into the process's exit.
    pavo_rcs::destroyRCSInstance();
    // Timers end before the rendering service, the providers and the local UI are let go.
    Tolvane::TimerManager::getInstance()->shutdown();
    // The output service is obtained from the rendering service, so the outputs are switched off
    // before that is shut down.
    if (pavo_rendering::IOutputService* output = mRenderingService->getOutputService())
        output->disableAVOutputs();
    // Called without mLocalUIMutex held. The HDMI handlers run on this service's threads and take
    // that mutex, so a shutdown that waited for them under the lock would not end.
    mRenderingService->shutdown();
    mNetworkDiscoveryProvider = nullptr;
    mClientInfoProvider = nullptr;
    {
        // Deleting and clearing happen under one lock, so a status or HDMI handler that tests
        // mLocalUI under it finds either a live object or null.
        Tolvane::AutoLock hold(mLocalUIMutex);
        delete mLocalUI;
        mLocalUI = nullptr;
    }
    KZ_LOG(5, "joining graphics thread");
    mNetworkManager = nullptr;
}

// The survey holds up the client loop: without a bridge there is no
// network to find a server on.
void PavoApp::handleSiteSurvey()
{
    const char* survey = pavo_localui::WifiProvider::kWirelessTNQSurveyMode_ProviderHandle;
    resetZList();
    // If the survey does not start within kSiteSurveyStartWaitMs, the method returns and the
    // client loop goes on to the session without it.
    if (!mLocalUI->startProvider(survey, pavo_rendering::InputEvent()) ||
        !mLocalUI->waitForElementStarted(survey, kSiteSurveyStartWaitMs)) {
        KZ_LOG(2, "Couldn't start local UI for WIFI");
        return;
    }
    // The wait for the user's end of the survey, entered only once the screen is known to be up,
    // since there would otherwise be nothing to close.
    mLocalUI->waitForElementClosed(survey, 0);
    KZ_LOG(5, "PavoApp: site survey closed");
}

// Called on the main thread after a hibernation; the busy and free events arrive on the status
// thread, so the wait here does not keep them from coming in.
void PavoApp::waitForWirelessManager()
{
    mWireless.waitUntilFree();
}

} // namespace pavoapp
