/*
 * Connects the wireless link's statuses to the screens that report on it. One table ties each
 * element handle to its screen, and Start() translates a handle through it before handing over to
 * the base class. Status changes arrive in notifyStatusChanged(), which keeps the signal level for
 * the screens, sends them events, and starts or stops the signal-lost notice through the local UI.
 * Requests from the screens go the other way, through small methods that pass them to the wireless
 * manager and, where a screen is done, stop its element.
 */
#include "WifiProvider.h"

#include "WifiScreens.h"

#include "LocalUI.h"
#include "ScreenManager.h"
#include "StatusManager.h"
#include "StatusNames.h"

#include "kz/Log.h"
#include "netmesh/WirelessManager.h"
#include "pavocommon/PavoUtil.h"

KZ_LOG_MODULE()

namespace pavo_localui {

namespace {

// These names are compared with what topElement() returns, which can be a full handle like this
// one or a bare name like the next two.
const char kClientInfoHandle[] = "org.rvualliance.Info";
const char kInstallerInfoScreen[] = "InstallerInfo";
const char kNetworkConnectingScreen[] = "NetworkConnecting";
const char kConnectionCheckScreen[] = "ConnectionCheck";
const char kNetworkConnected[] = "Network Connected";
// The one signal quality that counts as a loss; notifyStatusChanged() treats every other text as a
// working link.
const char kSignalLost[] = "Signal Lost";

// One row per element. Start() finds the row by handle, passes the screen name on and copies the
// two flags into the provider.
struct Element {
    const char* handle;
    const char* screen;
    bool stackable;
    int requiresServer;   // -1: left as it is
};

const Element kElements[] = {
    {WifiProvider::kWirelessTNQSurveyMode_ProviderHandle, WifiProvider::kWirelessTNQSurveyMode_ScreenName, true, -1},
    {WifiProvider::kWirelessSetupInstructions_ProviderHandle, WifiProvider::kWirelessSetupInstructions_ScreenName,
     true, -1},
    {WifiProvider::kWirelessTNQWPSMode_ProviderHandle, WifiProvider::kWirelessTNQWPSMode_ScreenName, false, -1},
    {WifiProvider::kTNQConnectionFailed_ProviderHandle, WifiProvider::kTNQConnectionFailed_ScreenName, false, -1},
    {WifiProvider::kWirelessVideoSignalLost_ProviderHandle, WifiProvider::kWirelessVideoSignalLost_ScreenName, false,
     1},
    {WifiProvider::kWirelessVideoSignalLostMoreInfo_ProviderHandle,
     WifiProvider::kWirelessVideoSignalLostMoreInfo_ScreenName, true, 0},
    {WifiProvider::kResetWirelessConnection_ProviderHandle, WifiProvider::kResetWirelessConnection_ScreenName, true,
     0},
};

// What a provider passes when it starts or stops an element on its own
// account.
pavo_rendering::InputEvent emptyKeyEvent()
{
    return pavo_rendering::InputEvent();
}

} // namespace

WifiProvider::WifiProvider(LocalUI* localUI, pavo::net::INetworkInterfaceMonitor* monitor, bool setupForced)
    : ComponentProvider(kWifi_ProviderName, localUI),
      mWirelessManager(dynamic_cast<pavo::net::WirelessManager*>(monitor)),
      mSetupForced(setupForced),
      mStackable(false),
      mCurrentRSSI(0),
      mListening(false)
{
    // Holds until Start() meets a table row whose requiresServer is 0 or 1; rows with -1 keep
    // whatever the element before them set.
    mRequiresServer = false;
    if (!mWirelessManager)
        KZ_LOG(0, "Failed to cast WirelessManager");
    // Both lists are filled from the same table in the same order, so a handle and its screen
    // share an index.
    for (const Element& element : kElements)
        mProviderHandles.push_back(element.handle);
    for (const Element& element : kElements)
        mScreenNames.push_back(element.screen);
    // The link's statuses are followed for as long as we live, whether or
    // not one of our elements shows: the signal-lost notice starts from them.
    if (mStatusManager && mLuiThread) {
        mStatusManager->registerListener(this, mLuiThread);
        mStatusManager->registerForStatus(
            this, StatusKeys{pavo_status::kSignalQualityWireless, pavo_status::kRSSIOfStrongestSecondarySSID,
                             pavo_status::kWirelessConnectionError, pavo_status::kNetworkConnectivity});
        // Set only after a registration was made, so the destructor unregisters only what was
        // registered here.
        mListening = true;
    }
}

// Unregisters first and then clears what is still queued for this object on the LUI thread. The
// other way round, a notification could be queued after the clearing and reach a destroyed object.
WifiProvider::~WifiProvider()
{
    if (mListening && mStatusManager)
        mStatusManager->unregisterListener(this);
    mWirelessManager = nullptr;
    if (mLuiThread)
        mLuiThread->removeAgentsByReceiver(this);
}

// The names given here must be those in kElements, since Start() asks the base class for a screen
// by that name. The array's references end with this function, so a screen lives on only through a
// reference taken during registration.
void WifiProvider::createScreens()
{
    Tolvane::SmartPtr<LocalUIScreen> screens[] = {
        new WirelessTNQSurveyModeScreen(kWirelessTNQSurveyMode_ScreenName, this),
        new WirelessSetupInstructionsScreen(kWirelessSetupInstructions_ScreenName, this),
        new WirelessTNQWPSModeScreen(kWirelessTNQWPSMode_ScreenName, this),
        new TNQConnectionFailedScreen(kTNQConnectionFailed_ScreenName, this),
        new WirelessVideoSignalLostScreen(kWirelessVideoSignalLost_ScreenName, this),
        new WirelessVideoSignalLostMoreInfoScreen(kWirelessVideoSignalLostMoreInfo_ScreenName, this),
        new ResetWirelessConnectionScreen(kResetWirelessConnection_ScreenName, this),
    };
    for (Tolvane::SmartPtr<LocalUIScreen>& screen : screens)
        initAndRegister(screen.get());
}

// Without a local UI the result is empty, which matches none of the names it is compared with:
// Start() is then not refused and disconnect() does not stop early.
std::string WifiProvider::topElement() const
{
    return mLocalUI ? mLocalUI->getElement() : std::string();
}

// Maps a handle to its screen and sets the flags before the base class runs. For the WPS handle
// the screen becomes "WirelessTNQWPSMode", mStackable turns false and mRequiresServer stays as it
// was. A name that is not in the table is passed on unchanged and leaves both flags alone.
bool WifiProvider::Start(const std::string& element, const pavo_rendering::InputEvent& event)
{
    const std::string top = topElement();
    if (top == kClientInfoHandle || top == kInstallerInfoScreen) {
        KZ_LOG(2, "Not starting wifi setup because installer screen is open");
        return false;
    }
    std::string screen = element;
    for (const Element& entry : kElements) {
        if (element != entry.handle)
            continue;
        screen = entry.screen;
        mStackable = entry.stackable;
        if (entry.requiresServer >= 0)
            mRequiresServer = entry.requiresServer == 1;
        break;
    }
    if (element == kWirelessVideoSignalLost_ProviderHandle)
        KZ_LOG(4, "Wireless Video Signal Lost... displaying OSD");
    else if (element == kWirelessVideoSignalLostMoreInfo_ProviderHandle)
        KZ_LOG(2, "Starting Informational screen");
    else if (element == kResetWirelessConnection_ProviderHandle)
        KZ_LOG(4, "Starting Reset Connection screen");
    // The handle, not the screen name, is remembered, because connect() compares it with handles
    // and exitSurvey() stops the element by it. A failed start does not record the new one.
    const bool started = ComponentProvider::Start(screen, event);
    if (started)
        mCurrentElement = element;
    return started;
}

// Posted whichever element stops; it is the counterpart of the "Common.Yes" the survey screen
// posts when its survey begins.
bool WifiProvider::Stop(const std::string& element, const pavo_rendering::InputEvent& event)
{
    if (mStatusManager)
        mStatusManager->postStatus(pavo_status::kWirelessSurveyMode, "Common.No");
    return ComponentProvider::Stop(element, event);
}

// One call may carry several statuses. Each is looked up on its own, and one that is absent leaves
// its part of the state untouched.
void WifiProvider::notifyStatusChanged(StatusMap changes)
{
    auto connectivity = changes.find(pavo_status::kNetworkConnectivity);
    if (connectivity != changes.end()) {
        KZ_LOG(4, "New connection state: [%s]", connectivity->second.c_str());
        if (connectivity->second == kNetworkConnected && mScreenManager)
            mScreenManager->notifyScreenEvent(kWifiConnectedEvent);
    }
    auto rssi = changes.find(pavo_status::kRSSIOfStrongestSecondarySSID);
    if (rssi != changes.end()) {
        int level = 0;
        if (!pavo_util::fromString(level, rssi->second)) {
            KZ_LOG(2, "RSSI value [%s] is no number, taken as 0", rssi->second.c_str());
            // Whatever the failed conversion left in level is discarded; 0 means to the survey
            // screen that no bridge is heard.
            level = 0;
        }
        if (level != mCurrentRSSI) {
            // Stored before the event goes out, because the survey screen answers the event by
            // reading getCurrentRSSI(). A repeated value sends nothing: levels 3, 3, 0 after a 2
            // give two events.
            mCurrentRSSI = level;
            KZ_LOG(4, "New RSSI value: [%d]", level);
            if (mScreenManager)
                mScreenManager->notifyScreenEvent(kWifiScanUpdateEvent);
        }
    }
    auto quality = changes.find(pavo_status::kSignalQualityWireless);
    if (quality != changes.end()) {
        KZ_LOG(4, "New connection state: [%s]", quality->second.c_str());
        if (quality->second == kSignalLost)
            disconnect();
        else
            connect();
    }
}

// Shows the signal-lost notice unless a setup or information screen is on top, which the notice
// would otherwise interrupt.
void WifiProvider::disconnect()
{
    const std::string top = topElement();
    if (top == kWirelessTNQSurveyMode_ProviderHandle || top == kNetworkConnectingScreen || top == kClientInfoHandle ||
        top == kInstallerInfoScreen) {
        KZ_LOG(4, "Received disconnect on critical screen... ignoring");
        return;
    }
    KZ_LOG(4, "Displaying WirelessVideoSignalLost OSD");
    if (mLocalUI)
        mLocalUI->startProvider(kWirelessVideoSignalLost_ProviderHandle, emptyKeyEvent());
}

// On the survey element, a returning signal may be the outcome of a pairing, so it is only
// announced: the WPS screen answers the event by checking the SSID. Elsewhere it takes the
// signal-lost notice down, if that is the element last started.
void WifiProvider::connect()
{
    if (topElement() == kWirelessTNQSurveyMode_ProviderHandle) {
        if (mScreenManager)
            mScreenManager->notifyScreenEvent(kWifiConnectAttemptEvent);
        return;
    }
    if (mCurrentElement == kWirelessVideoSignalLost_ProviderHandle ||
        mCurrentElement == kWirelessVideoSignalLostMoreInfo_ProviderHandle) {
        KZ_LOG(4, "Dismissing WirelessVideoSignalLost OSD");
        if (mLocalUI)
            mLocalUI->stopProvider(mCurrentElement, emptyKeyEvent());
    }
}

void WifiProvider::connectToNetwork()
{
    if (mWirelessManager)
        mWirelessManager->startWpsConnection();
}

// Returns true even without a wireless manager, so the result does not tell whether a pairing was
// under way.
bool WifiProvider::cancelConnection()
{
    if (mWirelessManager)
        mWirelessManager->cancelWpsConnection();
    return true;
}

void WifiProvider::startSurvey()
{
    if (mWirelessManager)
        mWirelessManager->enterSurveyMode();
}

bool WifiProvider::exitSurvey()
{
    KZ_LOG(4, "WIFI is exiting, ISSUING exitSurveyMode");
    if (mWirelessManager)
        mWirelessManager->exitSurveyMode();
    pavo_rendering::InputEvent stopKey;
    getStopKeyEvent(stopKey);
    // The WPS and reset screens end through here too. With the survey element on top that one is
    // stopped, otherwise the element last started, so a finished reset closes the reset element.
    const std::string element = topElement() == kWirelessTNQSurveyMode_ProviderHandle
                                    ? std::string(kWirelessTNQSurveyMode_ProviderHandle)
                                    : mCurrentElement;
    return mLocalUI ? mLocalUI->stopProvider(element, stopKey) : false;
}

// The SSID status is posted before the manager is told to reset, and the screens are closed last.
// exitSurvey() does the closing, so survey mode ends here as well.
void WifiProvider::resetWirelessConnection()
{
    if (mStatusManager)
        mStatusManager->postStatus(pavo_status::kPrimarySSID, "");
    if (mWirelessManager)
        mWirelessManager->resetConnection();
    if (mLocalUI)
        mLocalUI->stopProvider(kConnectionCheckScreen, emptyKeyEvent());
    exitSurvey();
}

} // namespace pavo_localui
