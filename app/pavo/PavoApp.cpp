/*
 * Brings the client up step by step, runs its loop until the local UI wants to close, and then
 * winds down. run drives everything: startUp loads each module, fetches its service and hands it
 * to later steps, so the order of the steps is the order of their dependencies. Rendering and
 * settings come first, then UPnP, keys, network, media transfer and captions, then the local UI
 * that uses them, and the network starts last. The services live in members shared by the helper
 * methods, which therefore work only after the step that fills them. Status callbacks arrive on a
 * thread of their own.
 */
#include "PavoApp.h"

#include "ClientInfoManager.h"
#include "OSDProvider.h"
#include "SettingNames.h"
#include "StatusNames.h"

#include "kz/ComponentManagerUtils.h"
#include "kz/Log.h"
#include "kz/Selector.h"
#include "netmesh/MocaManagerFactory.h"
#include "netmesh/WirelessManager.h"
#include "pavocommon/LanguageManager.h"
#include "pavocommon/LoggingManager.h"
#include "platform/Q600BcmPlatformSettings.h"

#include <sys/resource.h>

#include <cstdio>

KZ_LOG_MODULE()

namespace pavoapp {

namespace {

// Decides the hardware branches below: Wi-Fi or MoCA, window size, CEC, and the names given to
// UPnP.
const Tolvane::Q600BcmPlatformSettings gPlatform;

// The program's version text, as -v prints it.
const char kVersion[] = "RELEASE";

const char kOSD4KDetected[] = "OSD4KDetected";
const char kAllowedManufacturer[] = "VEXACOM";

// Loads a module by file name; 0 on success.
int loadModule(const char* file)
{
    // The callers decide how serious a failure is. For rendering, settings, UPnP and media
    // transfer it ends the start. For the image, font, SVG and RUI modules the result is dropped,
    // and for the window manager the service lookup that follows finds the problem.
    return KZCOM::getComponentManager()->loadLibrary(file);
}

} // namespace

// Makes only the two event threads and fetches the status manager; the services are left to
// startUp, where a failure can be reported. The rvu thread later goes to the captions and the
// local UI, the status thread to the status callbacks and the TV detection.
PavoApp::PavoApp()
    : mRvuThread(new Tolvane::EventThread("pavo::rvu", 0)),
      mStatusThread(new Tolvane::EventThread("StatusRegisterThread", 0)),
      mLocalUI(nullptr),
      mRebootRequested(false),
      mLowPowerStandby(false),
      mResolution(2),
      mHdmiConnected(false),
      mForceTNQSurvey(false),
      mStandbyStart(false),
      mArgs(nullptr),
      mStatusManager(StatusManager::getInstance(false)),
      mLowPowerAnswered(false),
      mStatusRegistered(false)
{
}

PavoApp::~PavoApp() = default;

// Returns 0 after a finished client loop and -1 whenever startUp returns false, which includes the
// intended one-touch standby. A pointer to args is kept, so args must stay alive as long as this
// object may use it.
int PavoApp::run(PavoAppArgs& args)
{
    // Set before startUp because endUserPrompt reads it on both ways out.
    mArgs = &args;
    if (!startUp(args)) {
        // A failed step shuts down here and main shuts down again; after
        // the one-touch standby only main does, so the updater is asked for
        // low power once.
        if (!mStandbyStart)
            shutdown();
        endUserPrompt();
        return -1;
    }
    KZ_LOG(5, "UPnP Controller init complete, starting client loop");
    // One turn runs before the first question. mLocalUI can be used here because startUp returns
    // true only after initLui has made it.
    do {
        clientLoopTurn(args);
    } while (!mLocalUI->wantsToClose());
    endClientLoop();
    endUserPrompt();
    return 0;
}

void PavoApp::endUserPrompt()
{
    // Makes a second call harmless, since the first one leaves the pointer empty.
    if (!mUserPrompt)
        return;
    // The prompt may be waiting for a line that never comes.
    if (mArgs && mArgs->prompt)
        LoggingManager::getInstance()->stopPrompt();
    // The prompt runs as an event on this selector, so the stop request has to come before the
    // shutdown: an event still waiting for input would hold the selector up.
    mUserPrompt->shutdown();
    mUserPrompt.reset();
}

// Stops at the first required step that fails and returns false without undoing the earlier ones;
// run does the cleaning up. False together with mStandbyStart means that the one-touch standby was
// carried out, not that a step failed.
bool PavoApp::startUp(PavoAppArgs& args)
{
    logging_enable_syslog(1);
    if (args.consoleLog) {
        logging_set_file(stdout);
        KZ_LOG(5, "Logging to console as well as syslog");
    }
    // Printing the version does not end the program. The flush is needed because stdout may be a
    // pipe, where the text would otherwise sit in the buffer while the program runs on.
    if (args.printVersion) {
        printf("version: %s\n", kVersion);
        fflush(stdout);
    }
    KZ_LOG(4, "pavo started");

    struct rlimit files;
    // For the log only; the start goes on whatever the answer. On Linux an unlimited value appears
    // as -1 after the cast to int.
    const int ret = getrlimit(RLIMIT_NOFILE, &files);
    if (ret != 0)
        KZ_LOG(2, "Could not get file descriptor table size, ret=%d", ret);
    else
        KZ_LOG(5, "File descriptor table size current=%d, max=%d", static_cast<int>(files.rlim_cur),
               static_cast<int>(files.rlim_max));

    // Made even when no prompt was asked for. The prompt gets a selector of its own because it
    // blocks while waiting for a line and would hold up other work on a shared one.
    mUserPrompt.reset(new Tolvane::Selector("user_prompt", 0));
    if (args.prompt)
        (new Tolvane::AsyncEventAgent0<LoggingManager>(LoggingManager::getInstance(), &LoggingManager::userPrompt))
            ->send(mUserPrompt.get());

    if (loadModule("libpavo_rendering.so") != KZCOM::kOk) {
        KZ_LOG(0, "Failed to load rendering library");
        return false;
    }
    mRenderingService = nullptr;
    mRenderingService = KZCOM::GetServiceHelper("RenderingService");
    if (!mRenderingService) {
        KZ_LOG(0, "Failed to get RenderingService");
        return false;
    }
    if (!mRenderingService->init()) {
        KZ_LOG(0, "Failed to initialize RenderingService");
        return false;
    }

    // Has to follow the init of the rendering service, whose native display the windows are made
    // on.
    if (!initWindows())
        return false;

    // The results are not looked at, so a missing module here does not end the start.
    for (const char* module : {"libkzimage.so", "libkzfont.so", "libkzsvg.so", "libpavo_rui.so"})
        loadModule(module);
    KZ_LOG(5, "Rendering started");

    if (loadModule("libpavolui_settingsmanager.so") != KZCOM::kOk) {
        KZ_LOG(0, "Failed to load SettingsManager library");
        return false;
    }
    mSettingsManager = nullptr;
    mSettingsManager = KZCOM::GetServiceHelper("SettingsManagerProxy");
    if (!mSettingsManager) {
        KZ_LOG(0, "Failed to get SettingsManager");
        return false;
    }
    if (!mSettingsManager->Init()) {
        KZ_LOG(0, "Failed to initialize settings manager");
        return false;
    }

    // Done before this object registers for statuses, so that its callbacks do not begin with
    // values left from an earlier run.
    resetNonPersistantStatusValues();

    // The earliest point where standby can be requested: applyCec needs the rendering service for
    // the output and the settings for the HDMI-control choice. Returning false keeps the client
    // loop from starting, and mStandbyStart tells run to leave the shutdown to main.
    if (args.oneTouchStandby) {
        applyCec(true);
        mStandbyStart = true;
        return false;
    }

    // The local UI's texts come from the string library chosen here.
    LanguageManager::getInstance()->init(mSettingsManager.get());
    KZ_LOG(5, "Show splash");
    if (loadModule("libpavo_upnp_common.so") != KZCOM::kOk) {
        KZ_LOG(0, "Failed to load upnp library");
        return false;
    }
    mUpnpControl = nullptr;
    mUpnpControl = KZCOM::GetServiceHelper(pavo_rvu_upnp::kRvuUPnPControlService);
    if (!mUpnpControl) {
        KZ_LOG(0, "Failed to get upnp controller");
        return false;
    }
    KZ_LOG(5, "Upnp startup");

    mKeyDispatcher = mRenderingService->getInputDispatcher(pavo_rendering::InputEventEnums::kInputSourceAll);
    if (!mKeyDispatcher) {
        KZ_LOG(0, "Couldn't get key dispatcher");
        return false;
    }
    // The remote hands on what was pressed while this application was down
    // (a box killed while it hibernated is started again minutes later),
    // long before the local UI listens: a wake key among it is kept for it.
    mStartKeyKeeper.reset(new WakeKeyKeeper("before the local UI listens"));
    mKeyDispatcher->addListener(mStartKeyKeeper.get(), kWakeKeyKeeperPriority);

    if (gPlatform.hasWifi())
        mNetworkManager = new pavo::net::WirelessManager();
    else
        mNetworkManager = pavo::net::MocaManagerFactory::getMocaManager();
    // Only prepared here. start() follows at the end of startUp, when the local UI and its Wi-Fi
    // provider already hold the manager.
    mNetworkManager->init();

    if (gPlatform.hasWifi()) {
        mForceTNQSurvey = false;
        // Looks at the last key the dispatcher saw, so a press made before this point counts. It
        // must be read before initLui, which passes the flag to WifiProvider by constructor.
        if (mKeyDispatcher->getLastEvent().key == pavo_rendering::InputEventEnums::kKeyDash) {
            KZ_LOG(2, "Dash button detected. Forcing TNQ survey.");
            mForceTNQSurvey = true;
        }
    }

    mFrontPanelBehavior = pavo::createFrontPanelBehavior(mKeyDispatcher);
    mKeyDispatcher->addListener(mFrontPanelBehavior, 98);

    KZ_LOG(5, "Media Transfer startup");
    if (loadModule("libpavo_mediatransfer.so") != KZCOM::kOk) {
        KZ_LOG(0, "Failed to load media transfer library");
        return false;
    }
    mMediaTransfer = nullptr;
    mMediaTransfer = KZCOM::GetServiceHelper("MediaTransfer");
    if (!mMediaTransfer) {
        KZ_LOG(0, "Failed to get MediaTransfer");
        return false;
    }
    if (!mMediaTransfer->init(mRenderingService)) {
        KZ_LOG(0, "Failed to initialize MediaTransfer");
        return false;
    }
    KZ_LOG(5, "Media Transfer init complete");

    // Must exist before initLui, which gives it to the local UI and relies on it to keep the
    // caption window shown.
    mCaptionManager = new pavo_cc::CaptionManager();
    if (!mCaptionManager->init(mRvuThread.get(), mSettingsManager, mRenderingService, mCCWindow,
                               pavo_cc::getFontStyleTable())) {
        KZ_LOG(1, "Unable to initialize CaptionManager");
        // Cleared so that the shutdown after this failure does not find a manager that was only
        // half set up.
        mCaptionManager = nullptr;
        return false;
    }
    mCaptionManager->applySettings();

    // Posted for both true and false, so the status reflects the arguments of this start instead
    // of being left as it was.
    mStatusManager->postStatus(pavo_status::kRVU2Shadows,
                               args.rvu2Shadows ? pavo_settings::kCommonTrue : pavo_settings::kCommonFalse);
    mStatusManager->postStatus(pavo_status::kRVU2StrokeText,
                               args.rvu2StrokeText ? pavo_settings::kCommonTrue : pavo_settings::kCommonFalse);

    ClientInfoManager::getInstance()->initClientInfo(mRenderingService, mUpnpControl);

    KZ_LOG(5, "Starting local UI");
    resetZList();
    if (!initLui(args)) {
        KZ_LOG(0, "Couldn't initialize Local UI");
        return false;
    }

    {
        // The registration and its flag change under one lock, so code that takes the same lock
        // sees both or neither.
        Tolvane::AutoLock hold(mStatusMutex);
        mStatusManager->registerListener(this, mStatusThread.get());
        mStatusRegistered = true;
    }

    const std::string cachedHost = mUpnpControl->getCachedServerHost();
    KZ_LOG(6, "cached server host info is [%s]", cachedHost.c_str());
    // Needs the finished local UI, and shares the thread on which the status callbacks arrive.
    mRvuTvDetection.init(mStatusThread.get(), mLocalUI, cachedHost);

    EventKeys events = {pavo_status::kNewStreamEvent,
                        pavo_status::kVideoStreamingEvent,
                        pavo_status::kIPCPingPavoEvent,
                        pavo_status::kIPCTaplineHandleKeyEvent,
                        pavo_status::kIPCUpdateAvaliableEvent,
                        pavo_status::kIPCUrgentUpdateAvaliableEvent,
                        pavo_status::kIPCEnterLowPowerResponseEvent,
                        pavo_status::kIPCWirelessFreeEvent,
                        pavo_status::kIPCWirelessBusyEvent,
                        pavo_status::kExitStandbyEvent,
                        pavo_status::kEnterStandbyEvent};
    mStatusManager->registerForEvent(this, events);
    StatusKeys statuses = {pavo_status::kDoubleBuffering,
                           pavo_status::kPrimarySSID,
                           pavo_status::kNetworkConnectivity,
                           pavo_status::kInterfaceConnectivityEthernet,
                           pavo_status::k4KTVConnected,
                           pavo_status::kStreamType,
                           pavo_status::kVideoResolution};
    mStatusManager->registerForStatus(this, statuses);

    resetZList();
    KZ_LOG(5, "Made all local UIs");
    // Sent only after the events and statuses above are registered, so that whatever another
    // process sends in answer finds this listener ready.
    mStatusManager->postEvent(pavo_status::kIPCPavoAliveEvent, "", 0);

    KZ_LOG(5, "Update requests");
    // The rest of the factory reset was done in initLui, through the providers.
    if (args.factoryReset) {
        KZ_LOG(2, "Clearing download count");
        mLocalUI->clearDownloadCount();
    }

    // Lets the viewer finish with this element before the network window is started. A wait that
    // fails is logged and the start goes on.
    if (mLocalUI->isElementActive(kOSD4KDetected) && !mLocalUI->waitForElementClosed(kOSD4KDetected, 60000))
        KZ_LOG(2, "Unable to wait for the element [%s] to be closed", kOSD4KDetected);

    KZ_LOG(5, "Starting network discovery (before client loop)");
    // Started before the network manager, so the window is there while the connection is being
    // made. The empty input event stands for no key, as none caused it.
    if (!mLocalUI->startProvider(pavo_localui::NetworkDiscoveryProvider::kNetworkConnecting_ScreenName,
                                 pavo_rendering::InputEvent()))
        KZ_LOG(2, "Couldn't start local UI for Network Connecting Window");

    if (gPlatform.hasWifi() && gPlatform.hasMultipleTNQ())
        waitForWirelessManager();

    // UPnP comes after this because its init is given the network manager. Its error handler was
    // already added in initLui, so errors from here on have a receiver.
    mNetworkManager->start();
    initUpnpController(args);
    return true;
}

bool PavoApp::initWindows()
{
    loadModule("libpavo_wm.so");
    mWindowManager = nullptr;
    mWindowManager = KZCOM::GetServiceHelper("WindowManager");
    if (!mWindowManager) {
        KZ_LOG(0, "Failed to get window manager service");
        return false;
    }
    if (!mWindowManager->init()) {
        KZ_LOG(0, "Unable to initialize Window Manager");
        return false;
    }
    void* display = mRenderingService->getDisplayService()->getNativeDisplay();
    // All three windows take the same size, so a position means the same in each: 1920x1080 with
    // the HD widgets, otherwise 1280x720.
    const pavo_rendering::RectSize size = gPlatform.hasWidgetsHDUI() ? pavo_rendering::RectSize{1920, 1080}
                                                                      : pavo_rendering::RectSize{1280, 720};
    mRuiWindow = mWindowManager->createWindow(display, size, "RUIWindow");
    mLuiBackgroundWindow = mWindowManager->createWindow(display, size, "LuiBackgroundWindow");
    mCCWindow = mWindowManager->createWindow(display, size, "CCWindow");
    // A window that could not be made is skipped and does not end the start. The others stay
    // hidden until their user shows them, as initLui does with the caption window.
    for (pavo_windowmanager::IWindow* window : {mRuiWindow.get(), mCCWindow.get(), mLuiBackgroundWindow.get()})
        if (window)
            window->hide("");
    return true;
}

// Expects rendering, settings, UPnP control, key dispatcher, network manager and caption manager
// to be in place, since all of them are handed on here. False comes only from a failed Init of the
// local UI.
bool PavoApp::initLui(PavoAppArgs& args)
{
    using namespace pavo_localui;
    {
        // Only the assignment is locked. Init runs outside the lock, so other threads that take it
        // are not held up by the long part.
        Tolvane::AutoLock hold(mLocalUIMutex);
        mLocalUI = new LocalUI();
    }
    LocalUI* ui = mLocalUI;
    if (!ui->Init(mRenderingService, mRvuThread.get(), mLuiBackgroundWindow, mCCWindow, mRuiWindow,
                  mSettingsManager, mUpnpControl)) {
        KZ_LOG(0, "Failed to initialize the local UI");
        return false;
    }
    ui->mCaptionControl = mCaptionManager.get();
    // The local UI draws its screens into a layer of the caption window, which
    // the caption manager keeps shown (clear while there is nothing to show).
    if (mCCWindow)
        mCCWindow->show("");

    mNetworkDiscoveryProvider = new NetworkDiscoveryProvider(ui, mUpnpControl);
    ui->registerProvider(mNetworkDiscoveryProvider);
    // One object serves three callers: the local UI as a provider, rendering as the temperature
    // listener and UPnP as the error handler. The smart pointer holds it until all three have been
    // given it.
    Tolvane::SmartPtr<OSDProvider> osd(new OSDProvider(ui));
    ui->registerProvider(osd);
    mRenderingService->setTempExceededListener(osd);
    mUpnpControl->addUPnPErrorHandler(osd);
    ui->registerProvider(new DolbyProvider(ui));
    ui->registerProvider(new CCProvider(ui));
    ui->registerProvider(new LanguageOSDProvider(ui));
    mClientInfoProvider = new ClientInfoProvider(ui);
    ui->registerProvider(mClientInfoProvider);
    ui->registerProvider(new HDTVProvider(ui));
    ui->registerProvider(new ResetProvider(ui));
    ui->registerProvider(new PowerSavingProvider(ui));
    if (gPlatform.hasWifi())
        ui->registerProvider(new WifiProvider(ui, mNetworkManager, mForceTNQSurvey));
    ui->registerProvider(new RCSProvider(ui));
    ui->registerProvider(new LegacyRCSProvider(ui));
    ui->registerProvider(new RF4CERCSProvider(ui));
    // The bars beside a picture that does not fill the screen take the
    // colour the viewer chose.
    ui->initBackground();

    // A box without a video or streaming service simply gets no such callbacks.
    if (pavo_rendering::IVideoService* video = mRenderingService->getVideoService())
        video->setVideoResolutionChangedListener(this);
    if (pavo_rendering::IStreamingService* streaming = mRenderingService->getStreamingService())
        streaming->setHDMIHotPlugEventListener(this);

    // After the front panel (98) and before the remote UI: the local UI
    // takes the keys of its screens.
    mKeyDispatcher->addListener(ui, 99);
    // The local UI takes wake keys itself from here on; one kept until now
    // is its to obey (the removal waits for a key under way in the keeper).
    mKeyDispatcher->removeListener(mStartKeyKeeper.get());
    // Asked after the removal, when no further key can change the answer. The local UI was added
    // before the keeper was removed, so there is no moment at which neither of them listens.
    if (mStartKeyKeeper->woken())
        ui->wakeKeyBeforeListening(mStartKeyKeeper->wakeKey());
    // The dispatcher was given a bare pointer, so the keeper may be deleted only after it has been
    // removed there.
    mStartKeyKeeper.reset();

    // Every provider is registered by now, so each one resets its own part.
    if (args.factoryReset)
        ui->resetToFactoryDefaults();
    return true;
}

void PavoApp::initUpnpController(PavoAppArgs& args)
{
    // An interface named in the arguments replaces both defaults: with "eth1" the list holds just
    // "eth1", without it the auto-IP interface followed by the Ethernet one.
    Tolvane::vector<std::string> interfaces;
    if (args.hasInterface) {
        interfaces.push_back(args.interfaceName);
    } else {
        interfaces.push_back(gPlatform.getAutoIPInterface());
        interfaces.push_back(gPlatform.getEthernetInterface());
    }
    // Maps a manufacturer to the kind of interface on which its servers may be used; the single
    // entry ties kAllowedManufacturer to link-local addresses.
    Tolvane::map<std::string, pavo_rvu_upnp::remoteDeviceAllowedInterfaces> policy;
    policy.add(kAllowedManufacturer, pavo_rvu_upnp::kLinkLocalAddress);
    KZ_LOG(5, "Client Blacklist ENABLED.  Only connect to VEXACOM model servers on kLinkLocalAddress (AutoIp) "
              "interface.");
    mUpnpControl->init(mNetworkManager, interfaces, policy);

    // The model number carries the manufacturer id, and the description joins both: model "M1"
    // with id "200" gives "VEXACOM M1-200".
    pavo_rvu_upnp::RvuDeviceInfo info;
    info.friendlyName = gPlatform.getManufacturer() + " RVU Client";
    info.manufacturer = gPlatform.getManufacturer();
    info.modelName = gPlatform.getModel();
    info.modelNumber = gPlatform.getManufacturerId();
    info.modelDescription = "VEXACOM " + gPlatform.getModel() + "-" + gPlatform.getManufacturerId();
    KZ_LOG(2, "Identifying client as [%s]", info.modelDescription.c_str());
    const bool ptsNotify = mRenderingService && mRenderingService->hasPtsTriggerNotifySupport();
    // The third argument is the KDX support turned round: true on a box that lacks it.
    mUpnpControl->addMediaRenderer(mMediaTransfer, info, !gPlatform.hasKdxSupport(), ptsNotify);
}

void PavoApp::resetNonPersistantStatusValues()
{
    // Facts about the TV, the server and the graphics that each run has to find out anew. startUp
    // later registers for three of them: the 4K TV, the video resolution and double buffering.
    StatusKeys keys = {pavo_status::k4KTVConnected,         pavo_status::k4KContentOnNON4KTVOSD,
                       pavo_status::kVideoResolution,       pavo_status::kHDMIPlug,
                       pavo_status::kClientConnectionStatus, pavo_status::kCurrentServerStatus,
                       pavo_status::kServerFoundStatus,     pavo_status::kDoubleBuffering,
                       pavo_status::kCommandBuffers};
    mStatusManager->resetStatus(keys);
}

// Asks for a list that holds nothing but the current display. It asks for the same list each time,
// so startUp can call it both before and after the local UI is made. A missing display or failing
// call leaves the list as it is and does not end the start.
void PavoApp::resetZList()
{
    pavo_rendering::IDisplayService* display = mRenderingService ? mRenderingService->getDisplayService() : nullptr;
    if (!display)
        return;
    // Only zListSupported is used; the others are there because the call fills them all.
    uint32_t blitOps = 0, clutClut = 0, inputFormats = 0, displayFormats = 0, streams = 0, clutDest = 0;
    std::string structures3D;
    bool zListSupported = false;
    if (!display->getGraphicsCapabilities(blitOps, clutClut, inputFormats, displayFormats, streams, clutDest,
                                          structures3D, zListSupported)) {
        KZ_LOG(2, "Couldn't get graphics capabilities");
        return;
    }
    if (!zListSupported)
        return;
    Tolvane::vector<uint32_t> zlist;
    zlist.push_back(pavo_rendering::kZListCurrentDisplay);
    if (!display->setZList(zlist))
        KZ_LOG(2, "Couldn't set ZList");
}

// CEC one-touch standby (true) or play, as the HDMI-control setting allows.
void PavoApp::applyCec(bool standby)
{
    // Returns quietly when the box lacks the feature or when a service is not there yet, so it can
    // also be called after a start that ended early.
    if (!gPlatform.hasCecFeatureOneTouchPlay() || !mRenderingService || !mSettingsManager)
        return;
    pavo_rendering::IOutputService* output = mRenderingService->getOutputService();
    if (!output)
        return;
    std::string value;
    mSettingsManager->Get(pavo_settings::kHDTVVideoHDMIControl, value);
    // Set before the request below, so that the request meets the viewer's current choice. Any
    // value other than the "on" one switches CEC off.
    output->setCEC(value == pavo_settings::kHDTVVideoHDMIControlOn);
    if (standby)
        output->activateCecOneTouchStandby();
    else
        output->activateCecOneTouchPlay();
}

} // namespace pavoapp
