// lui_run: the local-UI controller and its providers on a fresh simulated
// box, driven by a list of commands, for trying screens and element flows
// by hand and from scripts:
//
//   lui_run --do "start org.rvualliance.LuiTest; print stack; print calls; dump a.png"
//
// The box: the real rendering service and window-manager module, the
// in-process status manager (or, with --broker, the broker proxy to a
// brokerd already running), the settings manager over the box's settings
// file, the test clock (time moves only with "advance"), and recording
// stand-ins for the server's clock, the remote UI's callback, the caption
// control and the remote UI's key listener after the controller.

#include "LuiRunStandIns.h"
#include "LuiTestProvider.h"
#include "Picture.h"

#include "ComponentProvider.h"
#include "FakeControl.h"
#include "FileSettingsManager.h"
#include "ICaptionControl.h"
#include "ILocalUICallback.h"
#include "LocalUI.h"
#include "LuiClock.h"
#include "NetworkDiscoveryProvider.h"
#include "OSDProvider.h"
#include "ScreenManager.h"
#include "SettingNames.h"
#include "SettingsLocation.h"
#include "ServerSearcher.h"
#include "ScriptedRCS.h"
#include "SettingsProviders.h"
#include "TextGrid.h"
#include "XMPRCSProvider.h"
#include "XMPScreen.h"
#include "XMPScreenFactory.h"
#include "pavocommon/StringManager.h"

#include "Container.h"
#include "Drawable.h"
#include "IInputDispatcher.h"
#include "IInputDispatcherListener.h"
#include "IOutputService.h"
#include "IRenderingService.h"
#include "IWindowManager.h"
#include "KeyCodeTables.h"
#include "StatusManager.h"
#include "StatusManagerProxy.h"
#include "cdisim/KeyInputNode.h"
#include "cdisim/Rf4ceControlNode.h"
#include "cdisim/Simulator.h"
#include "cdisim/SurfaceNode.h"
#include "kz/BoxPath.h"
#include "kz/Clock.h"
#include "kz/ComponentManagerUtils.h"
#include "kz/EventAgent.h"
#include "kz/Log.h"
#include "netmesh/WirelessManager.h"
#include "pavocommon/LanguageManager.h"
#include "pavocommon/PavoAssets.h"
#include "pavotest/BoxAssets.h"
#include "platform/Q600BcmPlatformSettings.h"
#include "platform/SimulatedPlatformSettings.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The in-process status manager stands for the broker, unless --broker asks
// for the real one: the wireless manager posts over the broker's socket, as
// outside libraries do, and only a real broker passes those posts on.
namespace {
bool gUseBroker = false;
// --xmp: the RF4CE service over the simulated remote, and the XMP setup.
bool gXmp = false;
// --description FILE: a provider's screen description in place of the
// shipped one of the same name, to see how screens cope with a faulty one.
std::string gDescription;

class InProcessStatusManager final : public StatusManager
{
public:
    InProcessStatusManager() {}
};
} // namespace

StatusManager* createProcessStatusManager()
{
    if (gUseBroker)
        return new StatusManagerProxy();
    return new InProcessStatusManager();
}

namespace {

using pavo_rendering::InputEvent;
namespace Keys = pavo_rendering::InputEventEnums;

// What the stand-ins were asked, in order.
class Calls
{
public:
    void note(const std::string& what)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mLines.push_back(what);
    }
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> guard(mLock);
        std::vector<std::string> lines;
        lines.swap(mLines);
        return lines;
    }

private:
    std::mutex mLock;
    std::vector<std::string> mLines;
};

Calls gCalls;

std::string keyText(const InputEvent& event)
{
    return std::to_string(int(event.key)) + (event.released ? " release" : " press");
}

class RecordingCallback final : public pavo_localui::ILocalUICallback
{
public:
    bool Request(const std::string& element) override
    {
        gCalls.note("callback Request " + element);
        return true;
    }
    void Start(const std::string& element, InputEvent event) override
    {
        gCalls.note("callback Start " + element + " key " + std::to_string(int(event.key)));
    }
    void Stop(const std::string& element, InputEvent event) override
    {
        gCalls.note("callback Stop " + element + " key " + std::to_string(int(event.key)));
    }
    void Shutdown() override { gCalls.note("callback Shutdown"); }
};

class RecordingCaptions final : public pavo_localui::ICaptionControl
{
public:
    void luiEnableCC(bool enable) override
    {
        gCalls.note(std::string("captions luiEnableCC ") + (enable ? "1" : "0"));
    }
    void luiShowCC(bool show) override { gCalls.note(std::string("captions luiShowCC ") + (show ? "1" : "0")); }
    void applySettings() override { gCalls.note("captions applySettings"); }
};

// Where the remote UI's manager listens: after the controller, so it hears
// only the keys the local UI left.
class RemoteKeys final : public pavo_rendering::IInputDispatcherListener
{
public:
    bool handleEvent(InputEvent event) override
    {
        gCalls.note("remote key " + keyText(event));
        return true;
    }
};

// First of all listeners, taking nothing: tells when the dispatcher's thread
// has begun to hand a key out, so that the tool can wait for the hand-out
// to end (the dispatcher holds its listener lock throughout).
class KeyWitness final : public pavo_rendering::IInputDispatcherListener
{
public:
    bool handleEvent(InputEvent) override
    {
        std::lock_guard<std::mutex> guard(mLock);
        ++mSeen;
        mChanged.notify_all();
        return false;
    }
    unsigned seen()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mSeen;
    }
    // False when no key came within the bound.
    bool waitBeyond(unsigned count)
    {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, std::chrono::seconds(10), [&] { return mSeen > count; });
    }

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    unsigned mSeen = 0;
};

class EventRecorder final : public IStatusUpdateListener
{
public:
    void notifyStatusChanged(StatusMap) override {}
    void notifyEventPosted(std::string name, std::string value) override
    {
        std::lock_guard<std::mutex> guard(mLock);
        mEvents.push_back(name + "=" + value);
    }
    std::vector<std::string> events()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mEvents;
    }

private:
    std::mutex mLock;
    std::vector<std::string> mEvents;
};

struct LogLine {
    int level;
    std::string text;
};
std::mutex gLogLock;
std::vector<LogLine> gLog;
bool gVerbose = false;

void collect(int level, const char*, const char*, int, const char* message, void*)
{
    std::lock_guard<std::mutex> guard(gLogLock);
    gLog.push_back(LogLine{level, message});
    if (gVerbose)
        fprintf(stderr, "<%d> %s\n", level, message);
}

// Whether a line logged so far holds TEXT.
bool logged(const std::string& text)
{
    std::lock_guard<std::mutex> guard(gLogLock);
    return std::any_of(gLog.begin(), gLog.end(),
                       [&](const LogLine& line) { return line.text.find(text) != std::string::npos; });
}

// What the waits look for comes from other threads and processes, on their
// own time: until DONE holds, or false after 30 s of real time.
template <typename Done>
bool pollFor(Done done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Wall time once "time" set it: that time plus the test clock's travel.
std::atomic<int64_t> gWallBase{-1};
std::atomic<uint64_t> gWallMonoBase{0};
int64_t toolWallClock()
{
    return gWallBase.load() + static_cast<int64_t>((Tolvane::Clock::nowMs() - gWallMonoBase.load()) / 1000);
}

std::string trim(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\n");
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(" \t\n") - first + 1);
}

std::vector<std::string> words(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string word; in >> word;)
        out.push_back(word);
    return out;
}

bool number(const std::string& text, long long& out)
{
    char* end = nullptr;
    out = strtoll(text.c_str(), &end, 10);
    return !text.empty() && end && *end == '\0';
}

// "xmp probe": a screen laid on top that notes each screen event it gets,
// with what the XMP provider shows for TV at that moment, and hands the
// low-battery key to the provider as the XMP screens do.
class XMPEventProbe final : public kz_widgets::Screen
{
public:
    static constexpr const char* kName = "LuiRun_XMPProbe";

    explicit XMPEventProbe(pavo_localui::XMPRCSProvider* provider) : Screen(kName), mProvider(provider)
    {
        mForeground = new kz_widgets::Container();
    }
    void handleScreenEvent(const std::string& event) override
    {
        gCalls.note("screen event " + event + " TV [" + mProvider->mProgrammedTVInfo + "]");
    }
    bool handleUIKey(InputEvent event, bool) override
    {
        if (event.key == Keys::kKeyLowBattery)
            mProvider->lowBatteryDetected(event);
        return true;
    }

private:
    ~XMPEventProbe() override = default;
    pavo_localui::XMPRCSProvider* mProvider;   // the tool's, which outlives the screen manager's use
};

class LuiRun
{
public:
    // wifiScript: the wireless manager's script ("name=value" lines).
    bool start(const std::string& platformJson, const std::string& wifiScript);
    void stop(bool keep);
    bool run(const std::string& command);

private:
    template <class F>
    void onThread(Tolvane::EventThread* thread, F f)
    {
        struct Call final : public Tolvane::SyncEventAgent {
            explicit Call(F& f) : mF(f) {}
            void deliver() override { mF(); }
            void* getDeliveryTarget() const override { return nullptr; }
            F& mF;
        };
        (new Call(f))->send(thread);
    }
    template <class F>
    void onLui(F f)
    {
        onThread(mLui.get(), f);
    }
    void settle();
    bool key(const std::vector<std::string>& args, Keys::UserInputSource source);
    bool inject(const InputEvent& event);
    bool findKey(const std::string& name, Keys::Keys& key);
    bool print(const std::string& what);
    bool printText(const std::string& widget);
    bool printNoticeText(const std::string& notice, const std::string& widget);
    bool printValue(const std::string& widget);
    bool printBackground(const std::string& widget);
    bool burst(const std::string& keys);
    bool servers(const std::vector<std::string>& args);
    bool remote(const std::vector<std::string>& args);
    bool client(const std::vector<std::string>& args);
    bool printFile(const std::string& name);
    // The shared settings changed since the start, not set by a command:
    // "KEY=VALUE (saved)" when the settings file holds that value.
    void printChangedSettings();
    void printTree(kz_widgets::Widget* widget, int depth);
    bool dump(const std::string& file);
    bool probe(long long x, long long y);

    std::string mRoot;
    std::unique_ptr<Tolvane::TestClock> mClock;
    Tolvane::SmartPtr<pavo_rendering::IRenderingService> mRendering;
    Tolvane::SmartPtr<pavo_windowmanager::IWindowManager> mWindows;
    Tolvane::SmartPtr<pavo_windowmanager::IWindow> mBackground, mForeground, mRemoteUi;
    Tolvane::SmartPtr<pavo_localui::FileSettingsManager> mSettings;
    Tolvane::SmartPtr<pavo_test::FakeControl> mControl;
    Tolvane::SmartPtr<pavo_localui::NetworkDiscoveryProvider> mDiscovery;
    Tolvane::SmartPtr<pavo::net::WirelessManager> mWifi;   // on platforms with Wi-Fi
    bool waitFor(const std::vector<std::string>& args, const std::string& rest);
    pavo_rcs::ScriptedRCS* mRemote = nullptr;   // the process's; destroyed by stop
    pavo_localui::LegacyRCSProvider* mLegacyRCS = nullptr;   // held by the local UI
    // With --xmp: the process's real service and the XMP setup.
    pavo_rcs::RCS* mService = nullptr;
    Tolvane::SmartPtr<pavo_localui::XMPRCSProvider> mXMP;
    bool mRemoteFails = false;   // the simulated remote refuses code sets
    bool xmp(const std::vector<std::string>& args);
    void answerRemoteFrames();
    // The client loop's wait for a server, on a thread of its own.
    std::unique_ptr<pavoapp::ServerSearcher> mSearcher;
    std::future<pavo_rvu_upnp::RvuServer> mClientWait;
    std::unique_ptr<Tolvane::EventThread> mLui;
    std::unique_ptr<pavo_localui::LocalUI> mUI;
    Tolvane::EventThread* mPowerSavingTimers = nullptr;   // borrowed: the provider's, which the local UI keeps
    RecordingCallback mCallback;
    RecordingCaptions mCaptions;
    RemoteKeys mRemoteKeys;
    KeyWitness mKeyWitness;
    EventRecorder mEvents;
    pavo_rendering::IInputDispatcher* mKeys = nullptr;
    size_t mWindowCallsSeen = 0;
    std::vector<std::string> mSettingKeys;
    std::map<std::string, std::string> mSettingsAtStart;   // the shared settings once the providers stood
    std::map<std::string, Keys::Keys> mKeyNames;
    // The notices' part of a settings push and the updater's answers.
    lui_run::UpdaterStandIn mUpdater{[](const std::string& what) { gCalls.note(what); }};
    bool answerOrWait(const std::vector<std::string>& args);
};

bool LuiRun::start(const std::string& platformJson, const std::string& wifiScript)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "luirun.XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        fprintf(stderr, "lui_run: cannot make a box folder\n");
        return false;
    }
    mRoot = pattern;
    Tolvane::setBoxRoot(mRoot);
    cdisim::Simulator::instance().reset();
    std::string json = "{\"getManufacturer\": \"Tester\", \"getTemperatureSensorAlarmTemp\": 367, "
                       "\"hasLuiTime\": true";
    if (!platformJson.empty()) {
        const std::string members = trim(platformJson);
        // An object's members, or the members alone.
        const std::string inner =
            members.size() >= 2 && members.front() == '{' ? members.substr(1, members.size() - 2) : members;
        if (!trim(inner).empty())
            json += ", " + inner;
    }
    std::ofstream(mRoot + "/platform.json", std::ios::binary) << json << "}";
    Tolvane::SimulatedPlatformSettings::reload();
    const Tolvane::Q600BcmPlatformSettings platform;

    // Before anything posts a timer: time moves with "advance" only.
    mClock.reset(new Tolvane::TestClock());
    StatusManager* status = StatusManager::getInstance(false);

    if (!pavo_test::installBoxAssets(platform.getAssetsPath())) {
        fprintf(stderr, "lui_run: cannot install the assets in %s\n", platform.getAssetsPath().c_str());
        return false;
    }
    if (!gDescription.empty()) {
        std::error_code copied;
        const std::filesystem::path from(gDescription);
        std::filesystem::copy_file(from, std::filesystem::path(platform.getAssetsPath()) / "json" / from.filename(),
                                   std::filesystem::copy_options::overwrite_existing, copied);
        if (copied) {
            fprintf(stderr, "lui_run: cannot use the description %s: %s\n", gDescription.c_str(),
                    copied.message().c_str());
            return false;
        }
    }
    pavo_common::PavoAssets::getSingleton()->addSearchPath(platform.getAssetsPath());
    pavo_common::PavoAssets::getSingleton()->addSearchPath(LUI_RUN_ASSETS);

    KZCOM::IComponentManager* components = KZCOM::getComponentManager();
    components->setModuleDirectory(MODULE_DIR);
    for (const char* module : {"libpavo_rendering.so", WM_MODULE, KZFONT_MODULE, KZIMAGE_MODULE})
        if (components->loadLibrary(module) != KZCOM::kOk) {
            fprintf(stderr, "lui_run: cannot load %s\n", module);
            return false;
        }
    mRendering = KZCOM::GetServiceHelper("RenderingService", nullptr, true);
    if (!mRendering || !mRendering->init()) {
        fprintf(stderr, "lui_run: the rendering service did not start\n");
        return false;
    }
    mWindows = KZCOM::GetServiceHelper("WindowManager", nullptr, true);
    if (!mWindows || !mWindows->init()) {
        fprintf(stderr, "lui_run: the window manager did not start\n");
        return false;
    }
    const pavo_rendering::RectSize size = platform.hasWidgetsHDUI() ? pavo_rendering::RectSize{1920, 1080}
                                                                     : pavo_rendering::RectSize{1280, 720};
    void* native = mRendering->getDisplayService()->getNativeDisplay();
    mRemoteUi = mWindows->createWindow(native, size, "RUIWindow");
    mBackground = mWindows->createWindow(native, size, "LuiBackgroundWindow");
    mForeground = mWindows->createWindow(native, size, "CCWindow");
    // As the application starts them: the remote UI's and the local UI's
    // background hidden until used; the caption window, which the local UI
    // draws its screens into, stays shown (clear) as the caption manager
    // keeps it.
    for (pavo_windowmanager::IWindow* window : {mRemoteUi.get(), mBackground.get()})
        if (window)
            window->hide("");

    mSettings = new pavo_localui::FileSettingsManager();
    if (!mSettings->Init())
        fprintf(stderr, "lui_run: the settings file did not load, defaults hold\n");
    // The screens' texts in the stored language, as the application has them.
    LanguageManager::getInstance()->init(mSettings.get());
    mControl = new pavo_test::FakeControl();
    mLui.reset(new Tolvane::EventThread("pavo::rvu"));
    if (gXmp) {
        // The real service over the simulated RF4CE remote: its code
        // database, and one remote paired that answers what it is sent.
        std::error_code copied;
        std::filesystem::copy_file(std::string(LUI_RUN_ASSETS) + "/xmp/cmd.conf",
                                   platform.getAssetsPath() + "/cmd.conf",
                                   std::filesystem::copy_options::overwrite_existing, copied);
        if (copied) {
            fprintf(stderr, "lui_run: cannot install the code database\n");
            return false;
        }
        cdisim::Rf4ceControlNode* radio = cdisim::Simulator::instance().model<cdisim::Rf4ceControlNode>("rf4ce/control");
        if (!radio || radio->addRemote(0xC0, 0x0011223344556677ull) < 0) {
            fprintf(stderr, "lui_run: no simulated RF4CE network\n");
            return false;
        }
        answerRemoteFrames();
    } else {
        // Remotes are scripted: the local UI makes the scripted service.
        pavo_rcs::ScriptedRCS::install();
    }
    mUI.reset(new pavo_localui::LocalUI());
    if (!mUI->Init(mRendering, mLui.get(), mBackground, mForeground, mRemoteUi, mSettings.get(), mControl.get())) {
        fprintf(stderr, "lui_run: the local UI did not start\n");
        return false;
    }
    mUI->mCaptionControl = &mCaptions;
    mUI->setLocalUICallback(&mCallback);

    using namespace pavo_localui;
    LocalUI* ui = mUI.get();
    mDiscovery = new NetworkDiscoveryProvider(ui, mControl.get());
    ui->registerProvider(mDiscovery.get());
    ui->registerProvider(new OSDProvider(ui));
    ui->registerProvider(new DolbyProvider(ui));
    ui->registerProvider(new CCProvider(ui));
    ui->registerProvider(new LanguageOSDProvider(ui));
    ui->registerProvider(new ClientInfoProvider(ui));
    ui->registerProvider(new HDTVProvider(ui));
    ui->registerProvider(new ResetProvider(ui));
    PowerSavingProvider* powerSaving = new PowerSavingProvider(ui);
    mPowerSavingTimers = powerSaving->getTimerThread();
    ui->registerProvider(powerSaving);
    if (platform.hasWifi()) {
        std::ofstream script(mRoot + pavo::net::WirelessManager::kScriptFile, std::ios::binary);
        for (char c : wifiScript)
            script << (c == ';' ? '\n' : c);
        script.close();
        mWifi = new pavo::net::WirelessManager();
        mWifi->init();
        mWifi->start();
        ui->registerProvider(new WifiProvider(ui, mWifi.get(), false));
    }
    if (gXmp) {
        mService = ui->getRemoteControlService();
        if (!mService) {
            fprintf(stderr, "lui_run: the remote-control service did not start\n");
            return false;
        }
        // What the key of a paired remote tells the service.
        mService->saveRemoteIndex(0);
    } else {
        mRemote = pavo_rcs::ScriptedRCS::instance();
        if (!mRemote || !mRemote->loadCodeDatabase(RCS_CODE_DATABASE)) {
            fprintf(stderr, "lui_run: the scripted remote-control service did not start\n");
            return false;
        }
    }
    ui->registerProvider(new RCSProvider(ui));
    mLegacyRCS = new LegacyRCSProvider(ui);
    ui->registerProvider(mLegacyRCS);
    ui->registerProvider(new RF4CERCSProvider(ui));
    ui->registerProvider(new lui_run::LuiTestProvider(ui));
    if (gXmp) {
        // Nothing in the application registers it: the dispatcher starts
        // the legacy setup for these remotes.
        onLui([&] { mXMP = new XMPRCSProvider(ui); });
        ui->registerProvider(mXMP.get());
    }

    mKeys = mRendering->getInputDispatcher(Keys::kInputSourceAll);
    if (mKeys) {
        mKeys->addListener(&mKeyWitness, 0);
        mKeys->addListener(ui, 99);
        mKeys->addListener(&mRemoteKeys, 100);
    }
    status->registerListener(&mEvents, mLui.get());
    mUpdater.listen();
    status->registerForEvent(&mEvents, EventKeys{"Settings Refresh Completed Event", "Settings Refresh Error Event",
                                                 lui_run::UpdaterStandIn::kRequest});
    status->sync(10000);
    settle();
    for (const char* key : pavo_settings::kSettingKeyList) {
        std::string value;
        mSettings->Get(key, value);
        mSettingsAtStart[key] = value;
    }
    // From here on, the window calls are those of the commands.
    mWindowCallsSeen = mWindows->getCallLog().size();

    // Key names as the dispatcher's tables give them.
    const pavo_rendering::KeyCodeTables tables;
    for (int code = 1000; code < 1200; ++code) {
        const Keys::Keys key = static_cast<Keys::Keys>(code);
        const uint32_t raw = tables.cdiKeyCode(key, false);
        if (!(raw & 0xFFFF))
            continue;
        if (const char* name = tables.nameOf(raw))
            mKeyNames.emplace(name, key);
    }
    return true;
}

void LuiRun::stop(bool keep)
{
    if (mKeys && mUI) {
        mKeys->removeListener(&mKeyWitness);
        mKeys->removeListener(mUI.get());
        mKeys->removeListener(&mRemoteKeys);
    }
    StatusManager::getInstance(false)->unregisterListener(&mEvents);
    mUpdater.forget();
    mPowerSavingTimers = nullptr;   // goes with the provider
    mXMP = nullptr;
    if (mControl)
        mControl->hold(false);   // a held pass would keep the searcher from ending
    if (mDiscovery)
        mDiscovery->abortWaitForServer();
    if (mClientWait.valid())
        mClientWait.wait();
    mSearcher.reset();
    mDiscovery = nullptr;
    if (mUI)
        mUI->shutdown();
    mUI.reset();
    mLui.reset();
    // The remote-control service's thread may still be busy (a pairing the
    // commands left waiting on the test clock): it is stopped and joined
    // here, while the dispatcher it listens to is there, not left running
    // into the process's exit.
    pavo_rcs::destroyRCSInstance();
    mRemote = nullptr;
    mService = nullptr;
    mBackground = mForeground = mRemoteUi = nullptr;
    if (mWindows)
        mWindows->shutdown();
    mWindows = nullptr;
    if (mRendering)
        mRendering->shutdown();
    mRendering = nullptr;
    mSettings = nullptr;
    mControl = nullptr;
    mWifi = nullptr;
    KZCOM::getComponentManager()->unregisterService("WindowManager");
    KZCOM::getComponentManager()->unregisterService("RenderingService");
    mClock.reset();
    if (keep) {
        printf("box kept: %s\n", mRoot.c_str());
    } else if (!mRoot.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(mRoot, ignored);
    }
}

// Everything the commands queued has run: the status manager's callbacks,
// then the LUI thread's work, twice over for work that queues more.
void LuiRun::settle()
{
    for (int pass = 0; pass < 3; ++pass) {
        // The power-saving timers that "advance" made due fire on their own
        // thread, which hands their work on: they go first.
        if (mPowerSavingTimers)
            onThread(mPowerSavingTimers, [] {});
        if (mXMP)
            onThread(mXMP->getBatteryTestThread(), [] {});
        // A query waits for everything queued on the service's thread
        // before it, the remote's answers included.
        if (mService)
            mService->getIndexOfPairedDevice();
        StatusManager::getInstance(false)->sync(10000);
        onLui([] {});
    }
}

bool LuiRun::findKey(const std::string& name, Keys::Keys& key)
{
    auto exact = mKeyNames.find(name);
    if (exact != mKeyNames.end()) {
        key = exact->second;
        return true;
    }
    // The first word of a name, when only one name starts with it.
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    int found = 0;
    for (const auto& entry : mKeyNames) {
        std::string first = entry.first.substr(0, entry.first.find(' '));
        std::transform(first.begin(), first.end(), first.begin(), ::tolower);
        if (first == lower) {
            key = entry.second;
            ++found;
        }
    }
    if (found == 1)
        return true;
    printf("key %s: %s\n", name.c_str(), found ? "names more than one key" : "no such key");
    return false;
}

bool LuiRun::key(const std::vector<std::string>& args, Keys::UserInputSource source)
{
    if (args.size() < 2 || !mKeys) {
        printf("usage: key NAME [press|release|hold MS]\n");
        return false;
    }
    // Names have spaces: the last words may be the action.
    std::vector<std::string> name(args.begin() + 1, args.end());
    std::string action = "tap";
    long long holdMs = 0;
    if (name.size() >= 3 && name[name.size() - 2] == "hold" && number(name.back(), holdMs)) {
        action = "hold";
        name.resize(name.size() - 2);
    } else if (name.size() >= 2 && (name.back() == "press" || name.back() == "release")) {
        action = name.back();
        name.pop_back();
    }
    std::string joined;
    for (const std::string& word : name)
        joined += (joined.empty() ? "" : " ") + word;
    Keys::Keys code;
    if (!findKey(joined, code))
        return false;
    InputEvent event;
    event.key = code;
    event.source = source;
    if (action != "release" && !inject(event))
        return false;
    if (action == "hold") {
        mClock->advance(static_cast<uint64_t>(holdMs));
        settle();
    }
    if (action != "press") {
        event.released = 1;
        if (!inject(event))
            return false;
    }
    return true;
}

// The key handed to every listener that takes it, and what they queued done.
bool LuiRun::inject(const InputEvent& event)
{
    const unsigned before = mKeyWitness.seen();
    mKeys->injectEvent(event);
    if (!mKeyWitness.waitBeyond(before)) {
        printf("key %d: the dispatcher did not hand it out\n", int(event.key));
        return false;
    }
    mKeys->lockListeners();
    mKeys->unlockListeners();
    settle();
    return true;
}

bool LuiRun::run(const std::string& line)
{
    const std::vector<std::string> args = words(line);
    if (args.empty())
        return true;
    const std::string& verb = args[0];
    const std::string rest = args.size() > 1 ? trim(line.substr(line.find(verb) + verb.size())) : std::string();
    auto keyValue = [&](std::string& key, std::string& value) {
        const size_t equals = rest.find('=');
        if (equals == std::string::npos) {
            printf("%s: K=V expected\n", verb.c_str());
            return false;
        }
        key = trim(rest.substr(0, equals));
        value = trim(rest.substr(equals + 1));
        return true;
    };
    if (verb == "start" && !rest.empty()) {
        const std::string before = mUI->getElement();
        mUI->startProvider(rest, InputEvent());
        settle();
        // A dispatcher's element hands over to the element it chose.
        if (!mUI->isElementActive(rest) && !mUI->getElement().empty() && mUI->getElement() != before)
            printf("start %s: %s runs in its place\n", rest.c_str(), mUI->getElement().c_str());
        else if (!mUI->isElementActive(rest))
            printf("start %s: did not start\n", rest.c_str());
        return true;
    }
    if (verb == "stop" && !rest.empty()) {
        const bool ok = mUI->stopProvider(rest, InputEvent());
        settle();
        if (!ok)
            printf("stop %s: refused\n", rest.c_str());
        return true;
    }
    if (verb == "key")
        return key(args, Keys::kInputSourceRemote);
    if (verb == "remote")
        return remote(args);
    if (verb == "xmp")
        return xmp(args);
    if (verb == "fpkey")
        return key(args, Keys::kInputSourceFrontPanel);
    if (verb == "status" || verb == "event" || verb == "setting") {
        std::string key, value;
        if (!keyValue(key, value))
            return false;
        StatusManager* status = StatusManager::getInstance(false);
        if (verb == "status") {
            status->postStatus(key, value);
        } else if (verb == "event") {
            status->registerForEvent(&mEvents, key);
            status->sync(10000);
            status->postEvent(key, value, 0);
        } else if (key == pavo_settings::kLanguage) {
            // As the language screen does: stored and the texts switched.
            if (!LanguageManager::getInstance()->updateLanguage(value))
                printf("setting %s: refused\n", key.c_str());
            if (std::find(mSettingKeys.begin(), mSettingKeys.end(), key) == mSettingKeys.end())
                mSettingKeys.push_back(key);
        } else {
            if (!mSettings->Set(key, value))
                printf("setting %s: refused\n", key.c_str());
            if (std::find(mSettingKeys.begin(), mSettingKeys.end(), key) == mSettingKeys.end())
                mSettingKeys.push_back(key);
        }
        settle();
        return true;
    }
    if (verb == "time") {
        long long seconds = 0;
        if (args.size() != 2 || !number(args[1], seconds) || seconds < 0) {
            printf("usage: time UTC-SECONDS\n");
            return false;
        }
        gWallMonoBase = Tolvane::Clock::nowMs();
        gWallBase = seconds;
        pavo_localui::setLuiWallClock(&toolWallClock);
        mControl->currentTime = static_cast<uint32_t>(seconds);
        return true;
    }
    if (verb == "advance") {
        long long ms = 0;
        if (args.size() != 2 || !number(args[1], ms) || ms < 0) {
            printf("usage: advance MS\n");
            return false;
        }
        mClock->advance(static_cast<uint64_t>(ms));
        settle();
        return true;
    }
    if (verb == "hdmi") {
        std::string out;
        bool ok;
        if (args.size() == 3 && args[1] == "plug")
            ok = cdisim::Simulator::instance().runCommand("hdmiplug " + args[2], out);
        else if (args.size() == 2 && args[1] == "unplug")
            ok = cdisim::Simulator::instance().runCommand("hdmiunplug", out);
        else {
            printf("usage: hdmi plug EDID-FILE|unplug\n");
            return false;
        }
        // The box sees the change when the output service has taken the
        // device's event: wait for that, so that what follows finds the
        // TV as plugged (or gone).
        const bool plugged = args[1] == "plug";
        pavo_rendering::IOutputService* output = mRendering->getOutputService();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (ok && output) {
            bool connected = false;
            pavo_rendering::VideoResolutionMask mask = 0;
            uint32_t id = 0;
            output->checkHDMI(connected, mask, id);
            if (connected == plugged)
                break;
            if (std::chrono::steady_clock::now() > deadline) {
                printf("hdmi: the output service never saw the %s\n", plugged ? "plug" : "unplug");
                ok = false;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        settle();
        if (!ok)
            printf("hdmi: %s\n", out.c_str());
        return ok;
    }
    if (verb == "wait" && args.size() == 3 && args[1] == "widget") {
        // A notice another thread's answer puts over the top screen.
        const bool came = pollFor([&] {
            bool found = false;
            onLui([&] {
                kz_widgets::ScreenManager* screens = mUI->getScreenManager();
                kz_widgets::Container* tree = screens->getScreenForeground(screens->getCurrentScreen());
                found = tree && tree->findWidget(args[2]);
            });
            return found;
        });
        if (!came) {
            printf("wait: widget %s never came\n", args[2].c_str());
            return false;
        }
        settle();
        return true;
    }
    if (verb == "wait" && args.size() == 3 && args[1] == "screen") {
        // The search answers on its own thread: until its screen is on top.
        if (!pollFor([&] { return mUI->getScreenManager()->getCurrentScreen() == args[2]; })) {
            printf("wait: screen %s never came\n", args[2].c_str());
            return false;
        }
        settle();
        return true;
    }
    if (verb == "wait" && args.size() >= 2 && (args[1] == "status" || args[1] == "element"))
        return waitFor(args, rest);
    if (verb == "wait" && args.size() >= 3 && args[1] == "log") {
        // A listener hears a broker's change after the broker holds it: a
        // line the listener logs tells that it has.
        const std::string text = trim(rest.substr(args[1].size()));
        if (!pollFor([&] { return logged(text); })) {
            printf("wait: no log line with [%s]\n", text.c_str());
            return false;
        }
        settle();
        return true;
    }
    if (verb == "wifi" && args.size() == 2 && mWifi && (args[1] == "lost" || args[1] == "back")) {
        if (args[1] == "lost")
            mWifi->loseSignal();
        else
            mWifi->recoverSignal();
        settle();
        return true;
    }
    if (verb == "answer" || verb == "wait")
        return answerOrWait(args);
    if (verb == "dump" && args.size() == 2)
        return dump(args[1]);
    if (verb == "probe" && args.size() == 3) {
        long long x = 0, y = 0;
        if (!number(args[1], x) || !number(args[2], y)) {
            printf("usage: probe X Y\n");
            return false;
        }
        return probe(x, y);
    }
    if (verb == "print" && args.size() == 2)
        return print(args[1]);
    if (verb == "print" && args.size() == 3 && args[1] == "file")
        return printFile(args[2]);
    if (verb == "print" && args.size() == 3 && args[1] == "text")
        return printText(args[2]);
    if (verb == "print" && args.size() == 3 && args[1] == "value")
        return printValue(args[2]);
    if (verb == "print" && args.size() == 4 && args[1] == "notice")
        return printNoticeText(args[2], args[3]);
    if (verb == "print" && args.size() == 3 && args[1] == "background")
        return printBackground(args[2]);
    if (verb == "burst")
        return burst(rest);
    if (verb == "pop" && args.size() == 1) {
        // The top screen goes, as its own Back would take it: for a screen
        // named on the stack that has no screen of its own to take keys.
        onLui([&] { mUI->getScreenManager()->popScreen(true); });
        settle();
        return true;
    }
    if (verb == "sim" && !rest.empty()) {
        // The simulator's own commands: faults and delays on its devices.
        std::string out;
        const bool ok = cdisim::Simulator::instance().runCommand(rest, out);
        if (!out.empty())
            printf("%s%s", out.c_str(), out.back() == '\n' ? "" : "\n");
        if (!ok)
            printf("sim %s: refused\n", rest.c_str());
        settle();
        return ok;
    }
    if (verb == "servers")
        return servers(args);
    if (verb == "client")
        return client(args);
    printf("unknown command: %s\n", line.c_str());
    return false;
}

// "wait status K=V": until the status manager holds that value; "wait
// element E": until E is the current element ("none": no element). What a
// broker passes on arrives on its own time, not the test clock's.
bool LuiRun::waitFor(const std::vector<std::string>& args, const std::string& rest)
{
    const bool status = args[1] == "status";
    const std::string what = trim(rest.substr(args[1].size()));
    const size_t equals = what.find('=');
    if (status && equals == std::string::npos) {
        printf("wait status: K=V expected\n");
        return false;
    }
    const std::string key = status ? trim(what.substr(0, equals)) : std::string();
    const std::string value = status ? trim(what.substr(equals + 1)) : (what == "none" ? "" : what);
    std::string now;
    if (pollFor([&] {
            settle();
            now = status ? StatusManager::getInstance(false)->getClientInfoValue(key) : mUI->getElement();
            return now == value;
        }))
        return true;
    printf("wait: %s is [%s], never [%s]\n", status ? key.c_str() : "element", now.c_str(), value.c_str());
    return false;
}

// "answer clear-count N": the updater answers the N-th request (0: never).
// "wait clear-count N": until the N-th request came; "wait reboot": until
// the application is asked to reboot. The long power press clears on a
// thread of its own; these let a script follow it.
bool LuiRun::answerOrWait(const std::vector<std::string>& args)
{
    long long n = 0;
    if (args.size() == 3 && args[1] == "clear-count" && number(args[2], n) && n >= 0) {
        if (args[0] == "answer") {
            mUpdater.answerOn = static_cast<int>(n);
            return true;
        }
        if (!mUpdater.waitForRequests(static_cast<int>(n))) {
            printf("wait: no clear-count request %lld\n", n);
            return false;
        }
        settle();
        return true;
    }
    if (args.size() == 2 && args[0] == "wait" && args[1] == "reboot") {
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!mUI->wantsToReboot()) {
            if (std::chrono::steady_clock::now() > bound) {
                printf("wait: no reboot asked for\n");
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        settle();
        return true;
    }
    printf("usage: answer clear-count N | wait clear-count N | wait reboot\n");
    return false;
}

bool LuiRun::dump(const std::string& file)
{
    std::string out;
    if (!cdisim::Simulator::instance().runCommand("blenderdump 1 " + file, out)) {
        printf("dump: %s\n", out.c_str());
        return false;
    }
    printf("dump: %s\n", file.c_str());
    return true;
}

bool LuiRun::probe(long long x, long long y)
{
    const std::string file = mRoot + "/probe.png";
    std::string out, why;
    kz_widgets_test::Picture picture;
    if (!cdisim::Simulator::instance().runCommand("blenderdump 1 " + file, out) || !picture.readPng(file, why)) {
        printf("probe: %s%s\n", out.c_str(), why.c_str());
        return false;
    }
    if (x < 0 || y < 0 || x >= picture.width() || y >= picture.height()) {
        printf("probe: %lld,%lld lies outside the %ux%u picture\n", x, y, picture.width(), picture.height());
        return false;
    }
    const pavo_rendering::Color c = picture.at(uint32_t(x), uint32_t(y));
    printf("probe %lld %lld: a=%u r=%u g=%u b=%u\n", x, y, c.alpha, c.red, c.green, c.blue);
    return true;
}

void LuiRun::printTree(kz_widgets::Widget* widget, int depth)
{
    if (!widget)
        return;
    const pavo_rendering::PointI at = widget->getParentOrigin();
    const pavo_rendering::RectSizeI size = widget->getSize();
    printf("%*s%s (%d, %d, w:%d, h:%d)\n", depth * 2, "", widget->getName().empty() ? "-" : widget->getName().c_str(),
           at.x, at.y, size.width, size.height);
    if (kz_widgets::Container* container = dynamic_cast<kz_widgets::Container*>(widget))
        for (uint32_t i = 0; kz_widgets::Widget* child = container->getWidgetAtIndex(i); ++i)
            printTree(child, depth + 1);
}

void LuiRun::printChangedSettings()
{
    std::ifstream file(pavo_settings::storageFolder() + "/settings" +
                       std::to_string(pavo_settings::kSettingsFormatVersion) + ".txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    for (const auto& start : mSettingsAtStart) {
        if (std::find(mSettingKeys.begin(), mSettingKeys.end(), start.first) != mSettingKeys.end())
            continue;
        std::string value;
        mSettings->Get(start.first, value);
        if (value == start.second)
            continue;
        const std::string line = start.first + "=" + value;
        const bool saved = std::find(lines.begin(), lines.end(), line) != lines.end();
        printf("%s (%s)\n", line.c_str(), saved ? "saved" : "not saved");
    }
}

bool LuiRun::print(const std::string& what)
{
    if (what == "wificalls") {
        if (!mWifi) {
            printf("print wificalls: no wireless manager on this platform\n");
            return false;
        }
        for (const std::string& call : mWifi->getCallLog())
            printf("wifi %s\n", call.c_str());
        return true;
    }
    if (what == "stack") {
        std::string text;
        for (const std::string& element : mUI->getElementStack())
            text += " " + element;
        printf("stack:%s\n", text.empty() ? " (empty)" : text.c_str());
        printf("current: %s\n", mUI->getElement().empty() ? "(none)" : mUI->getElement().c_str());
    } else if (what == "screens") {
        kz_widgets::ScreenManager* screens = mUI->getScreenManager();
        printf("screens: %u, top: %s, provider: %s\n", screens->getScreenCount(),
               screens->getCurrentScreen().c_str(), screens->getCurScreenProvider().c_str());
    } else if (what == "state") {
        printf("element: %s\nclose: %d\nreboot: %d\nhibernation: %d\ntime offset: %s\nwall clock: %lld\n",
               mUI->getElement().c_str(), mUI->wantsToClose(), mUI->wantsToReboot(), mUI->inHibernation(),
               mUI->getTimeOffset().c_str(), static_cast<long long>(pavo_localui::luiWallClockSeconds()));
    } else if (what == "settings") {
        for (const std::string& key : mSettingKeys) {
            std::string value;
            printf("%s=%s\n", key.c_str(), mSettings->Get(key, value) ? value.c_str() : "(none)");
        }
        printChangedSettings();
    } else if (what == "statuses") {
        for (const auto& entry : StatusManager::getInstance(false)->getClientInfo())
            printf("%s=%s\n", entry.first.c_str(), entry.second.c_str());
    } else if (what == "events") {
        for (const std::string& event : mEvents.events())
            printf("%s\n", event.c_str());
    } else if (what == "calls") {
        const std::vector<std::string> windowCalls = mWindows->getCallLog();
        for (size_t i = std::min(mWindowCallsSeen, windowCalls.size()); i < windowCalls.size(); ++i)
            printf("window %s\n", windowCalls[i].c_str());
        mWindowCallsSeen = windowCalls.size();
        for (const std::string& call : gCalls.take())
            printf("%s\n", call.c_str());
    } else if (what == "files") {
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(mRoot, error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
            if (it->is_regular_file() && it->path().string().find("/assets/") == std::string::npos)
                printf("%s\n", it->path().string().substr(mRoot.size()).c_str());
    } else if (what == "video") {
        // The video surface's windows as the device holds them, in the
        // device's units (32767 is the whole picture).
        const SurfaceWindows_cdi windows =
            cdisim::Simulator::instance().model<cdisim::SurfaceNode>("surface0")->windows();
        for (const auto& [name, w] : {std::pair<const char*, const SurfaceWindow_cdi&>{"source", windows.source},
                                      {"destination", windows.destination}})
            printf("%s %u %u %u %u\n", name, unsigned(w.x), unsigned(w.y), unsigned(w.width), unsigned(w.height));
    } else if (what == "log") {
        std::lock_guard<std::mutex> guard(gLogLock);
        for (const LogLine& line : gLog)
            if (line.level <= 5)
                printf("<%d> %s\n", line.level, line.text.c_str());
    } else if (what == "remote") {
        if (!mRemote) {
            printf("print remote: the scripted service's calls; with --xmp, see \"xmp service\"\n");
            return false;
        }
        for (const std::string& call : mRemote->calls())
            printf("%s\n", call.c_str());
    } else if (what == "output") {
        std::lock_guard<std::mutex> guard(gLogLock);
        for (const LogLine& line : gLog)
            if (line.level <= 2)
                printf("<%d> %s\n", line.level, line.text.c_str());
    } else if (what == "filter") {
        // The receiver code the simulated IR receiver lets through.
        cdisim::KeyInputNode* node = cdisim::Simulator::instance().model<cdisim::KeyInputNode>("userinputremote0");
        if (!node) {
            printf("print filter: no simulated remote receiver\n");
            return false;
        }
        printf("filter: 0x%02x\n", static_cast<unsigned>(node->filter()));
    } else if (what == "tree") {
        kz_widgets::ScreenManager* screens = mUI->getScreenManager();
        const std::string top = screens->getCurrentScreen();
        if (top.empty()) {
            printf("tree: no screen\n");
            return true;
        }
        printf("%s\n", top.c_str());
        onLui([&] { printTree(screens->getScreenForeground(top), 1); });
    } else {
        printf("print what? stack|screens|state|settings|statuses|events|calls|files|output|tree|video\n");
        return false;
    }
    return true;
}

// "print text WIDGET": the text a widget of the top screen shows; a text
// grid's exposed cells one line each ("row N: TEXT").
bool LuiRun::printText(const std::string& widget)
{
    kz_widgets::ScreenManager* screens = mUI->getScreenManager();
    const std::string top = screens->getCurrentScreen();
    bool found = false;
    onLui([&] {
        kz_widgets::Container* tree = screens->getScreenForeground(top);
        kz_widgets::Widget* w = tree ? tree->findWidget(widget) : nullptr;
        if (!w)
            return;
        found = true;
        auto utf8 = [](const std::wstring& text) {
            std::string out;
            for (wchar_t c : text) {
                const uint32_t u = uint32_t(c);
                if (u < 0x80) {
                    out += char(u);
                } else if (u < 0x800) {
                    out += char(0xC0 | (u >> 6));
                    out += char(0x80 | (u & 0x3F));
                } else {
                    out += char(0xE0 | (u >> 12));
                    out += char(0x80 | ((u >> 6) & 0x3F));
                    out += char(0x80 | (u & 0x3F));
                }
            }
            return out;
        };
        if (auto* grid = dynamic_cast<kz_widgets::TextGrid*>(w)) {
            for (uint32_t row = 0; row < grid->getRowCount(); ++row) {
                kz_widgets::Widget* cell = grid->getWidgetAtRowColumn(row, 0);
                if (!cell || !cell->isExposed())
                    continue;
                std::wstring text;
                if (auto* renderer = dynamic_cast<kz_widgets::TextRenderer*>(cell))
                    renderer->getText(text);
                printf("row %u: %s%s\n", row, utf8(text).c_str(), cell->isSelected() ? " (focus)" : "");
            }
        } else if (auto* renderer = dynamic_cast<kz_widgets::TextRenderer*>(w)) {
            std::wstring text;
            renderer->getText(text);
            printf("%s: %s%s\n", widget.c_str(), utf8(text).c_str(), w->isExposed() ? "" : " (hidden)");
        } else {
            printf("%s: no text\n", widget.c_str());
        }
    });
    if (!found)
        printf("print text %s: no such widget on %s\n", widget.c_str(), top.empty() ? "(no screen)" : top.c_str());
    return found;
}

// "print notice OSD WIDGET": the text a widget of a registered on-screen
// display holds, whether a screen shows the display now or not: a notice
// that waits for a result is gone again once the command has settled.
bool LuiRun::printNoticeText(const std::string& notice, const std::string& widget)
{
    kz_widgets::ScreenManager* screens = mUI->getScreenManager();
    bool found = false;
    onLui([&] {
        kz_widgets::Container* tree = screens->getScreenForeground(notice);
        auto* text = dynamic_cast<kz_widgets::TextRenderer*>(tree ? tree->findWidget(widget) : nullptr);
        if (!text)
            return;
        found = true;
        std::wstring value;
        text->getText(value);
        printf("%s: %s\n", widget.c_str(), std::string(value.begin(), value.end()).c_str());
    });
    if (!found)
        printf("print notice %s %s: no such text\n", notice.c_str(), widget.c_str());
    return found;
}

// "print value WIDGET": what a drop-down of the top screen shows, its first
// row's value cell.
bool LuiRun::printValue(const std::string& widget)
{
    kz_widgets::ScreenManager* screens = mUI->getScreenManager();
    const std::string top = screens->getCurrentScreen();
    bool found = false;
    onLui([&] {
        kz_widgets::Container* tree = screens->getScreenForeground(top);
        auto* grid = dynamic_cast<kz_widgets::TextGrid*>(tree ? tree->findWidget(widget) : nullptr);
        if (!grid)
            return;
        found = true;
        std::string value = grid->getTextValue(0, 1);
        // Shown as the localised text of its string id.
        std::string shown = pavo_common::StringManager::getSingleton()->requestString(value);
        printf("%s: %s\n", widget.c_str(), shown.c_str());
    });
    if (!found)
        printf("print value %s: no drop-down of that name on %s\n", widget.c_str(),
               top.empty() ? "(no screen)" : top.c_str());
    return found;
}

// "print background WIDGET" (--xmp): what the top screen writes into a
// background text box of that name, read off a fresh screen of its class
// against the provider's state now: a background is built for one drawing
// and kept nowhere.
bool LuiRun::printBackground(const std::string& widget)
{
    kz_widgets::ScreenManager* screens = mUI->getScreenManager();
    const std::string top = screens->getCurrentScreen();
    std::string text;
    bool found = false, modified = false;
    onLui([&] {
        Tolvane::SmartPtr<pavo_localui::XMPScreen> screen(mXMP ? pavo_localui::createXMPScreen(top, mXMP.get())
                                                               : nullptr);
        if (!screen)
            return;
        found = true;
        Tolvane::SmartPtr<kz_widgets::Container> background(new kz_widgets::Container());
        Tolvane::SmartPtr<kz_widgets::TextBox> box(new kz_widgets::TextBox(pavo_rendering::RectSizeI{600, 60}));
        box->setName(widget);
        background->addWidget(box.get());
        // Headers and directions are read both ways: set as text or as a label.
        for (const char* other : {"RcsHeader", "RcsDirections"})
            if (widget != other) {
                Tolvane::SmartPtr<kz_widgets::TextBox> sibling(
                    new kz_widgets::TextBox(pavo_rendering::RectSizeI{600, 60}));
                sibling->setName(other);
                background->addWidget(sibling.get());
            }
        modified = screen->modifyBackground(background.get());
        std::wstring wide;
        box->getText(wide);
        for (wchar_t c : wide) {
            const uint32_t u = uint32_t(c);
            if (u < 0x80) {
                text += char(u);
            } else if (u < 0x800) {
                text += char(0xC0 | (u >> 6));
                text += char(0x80 | (u & 0x3F));
            } else {
                text += char(0xE0 | (u >> 12));
                text += char(0x80 | ((u >> 6) & 0x3F));
                text += char(0x80 | (u & 0x3F));
            }
        }
    });
    if (!found) {
        printf("print background %s: %s is no XMP screen\n", widget.c_str(), top.empty() ? "(no screen)" : top.c_str());
        return false;
    }
    printf("%s: %s%s\n", widget.c_str(), text.c_str(), modified ? "" : " (refused)");
    return true;
}

// "burst KEY, KEY, ...": the keys handed to the local UI one after another
// in one go on its thread, so that nothing queued meanwhile (a service's
// answer) runs between them; each KEY as for "key" (NAME, NAME press, NAME
// release), or "show WIDGET": the text of a widget of the top screen's
// foreground at that point. What a screen does while it waits shows this way.
bool LuiRun::burst(const std::string& keys)
{
    struct Step {
        InputEvent event;
        std::string show;   // not empty: print this widget instead
    };
    std::vector<Step> steps;
    std::istringstream in(keys);
    for (std::string item; std::getline(in, item, ',');) {
        std::vector<std::string> name = words(item);
        if (name.empty())
            continue;
        if (name.size() == 2 && name[0] == "show") {
            steps.push_back(Step{InputEvent(), name[1]});
            continue;
        }
        std::string action = "tap";
        if (name.size() >= 2 && (name.back() == "press" || name.back() == "release")) {
            action = name.back();
            name.pop_back();
        }
        std::string joined;
        for (const std::string& word : name)
            joined += (joined.empty() ? "" : " ") + word;
        Keys::Keys code;
        if (!findKey(joined, code))
            return false;
        InputEvent event;
        event.key = code;
        event.source = Keys::kInputSourceRemote;
        if (action != "release")
            steps.push_back(Step{event, ""});
        event.released = 1;
        if (action != "press")
            steps.push_back(Step{event, ""});
    }
    if (steps.empty()) {
        printf("usage: burst NAME [press|release] | show WIDGET, ...\n");
        return false;
    }
    onLui([&] {
        for (const Step& step : steps) {
            if (step.show.empty()) {
                mUI->handleEvent(step.event);
                continue;
            }
            kz_widgets::ScreenManager* screens = mUI->getScreenManager();
            kz_widgets::Container* tree = screens->getScreenForeground(screens->getCurrentScreen());
            auto* renderer = dynamic_cast<kz_widgets::TextRenderer*>(tree ? tree->findWidget(step.show) : nullptr);
            std::wstring text;
            if (renderer)
                renderer->getText(text);
            printf("%s: %s\n", step.show.c_str(),
                   renderer ? std::string(text.begin(), text.end()).c_str() : "(absent)");
        }
    });
    settle();
    return true;
}

// "servers N": the next search pass finds N servers, "ServerI" at
// 192.0.2.(10+I) in that order; "servers hold|release": passes wait.
bool LuiRun::remote(const std::vector<std::string>& args)
{
    using pavo_rcs::ScriptedRCS;
    if (!mRemote && !(args.size() >= 2 && args[1] == "codes")) {
        printf("remote: the scripted service's commands; with --xmp, see \"xmp\"\n");
        return false;
    }
    long long a = 0, b = 0;
    if (args.size() == 3 && args[1] == "keyinput" && number(args[2], a)) {
        mRemote->setKeyInputType(int(a));
        return true;
    }
    if (args.size() == 4 && args[1] == "battery" && number(args[2], a) && number(args[3], b) && b >= 0) {
        mRemote->setBatteryAnswer(int(a), unsigned(b));
        return true;
    }
    static const std::map<std::string, ScriptedRCS::Operation> kOperations = {
        {"pair", ScriptedRCS::kPair}, {"program", ScriptedRCS::kProgram}, {"copy", ScriptedRCS::kCopy},
        {"volumelock", ScriptedRCS::kVolumeLock}, {"multibox", ScriptedRCS::kMultibox}};
    if ((args.size() == 4 || args.size() == 5) && args[1] == "outcome" && kOperations.count(args[2]) &&
        (args[3] == "ok" || args[3] == "fail") && (args.size() == 4 || (number(args[4], b) && b >= 0))) {
        mRemote->setOutcome(kOperations.at(args[2]), args[3] == "ok", unsigned(b));
        return true;
    }
    if (args.size() == 4 && args[1] == "outcome" && kOperations.count(args[2]) && args[3] == "never") {
        mRemote->setNoAnswer(kOperations.at(args[2]));
        return true;
    }
    if (args.size() == 3 && args[1] == "type" && (args[2] == "IR" || args[2] == "RF")) {
        mRemote->setStartingRemoteType(args[2]);
        return true;
    }
    if (args.size() == 2 && args[1] == "type") {
        printf("remote type: %s, stored: %s\n", mRemote->remoteType().c_str(), mRemote->storedRemoteType().c_str());
        return true;
    }
    if (args.size() == 3 && args[1] == "receivermode" && (args[2] == "accept" || args[2] == "refuse")) {
        mRemote->setReceiverCodeAccepted(args[2] == "accept");
        return true;
    }
    if (args.size() == 3 && args[1] == "brandlimit" && number(args[2], a) && a >= 0 && a <= 2) {
        // The 30-day history filled from the code database's first brands.
        mRemote->setProgramState(pavo_rcs::RCS::ProgramState(a));
        return true;
    }
    if (args.size() == 3 && args[1] == "codedb") {
        if (!mRemote->loadCodeDatabase(args[2])) {
            printf("remote codedb %s: not a code database, the one held stays\n", args[2].c_str());
            return false;
        }
        return true;
    }
    if (args.size() >= 3 && args[1] == "codes" && mLegacyRCS) {
        std::string brand;
        for (size_t i = 2; i < args.size(); ++i)
            brand += (i > 2 ? " " : "") + args[i];
        // What choosing the brand does; the brand screens are not part of
        // this tool's flows.
        onLui([&] {
            mLegacyRCS->setRemoteMode("TV");
            mLegacyRCS->selectBrand(brand);
            mUI->getScreenManager()->pushScreen("Legacy_RemoteControlCodes");
        });
        settle();
        return true;
    }
    printf("usage: remote keyinput N | remote outcome OP ok|fail [MS] | remote outcome OP never | "
           "remote type [IR|RF] | remote battery STATUS MS | remote receivermode accept|refuse | "
           "remote codes BRAND | remote brandlimit 0|1|2 | remote codedb FILE\n");
    return false;
}

// The simulated remote acknowledges every programming command with the
// answer the remote library expects ("0x00, command"), or, while
// mRemoteFails, refuses the code-set assignment so that the attempt fails.
void LuiRun::answerRemoteFrames()
{
    cdisim::Rf4ceControlNode* radio = cdisim::Simulator::instance().model<cdisim::Rf4ceControlNode>("rf4ce/control");
    if (!radio)
        return;
    radio->clearAnswerRules();
    const uint8_t kCommand = 0x01, kAnswer = 0x81;   // the remote library's frame kinds
    for (uint8_t command : {0x01, 0x03, 0x04, 0x05}) {
        const uint8_t status = mRemoteFails && command == 0x04 ? 0x01 : 0x00;
        for (uint8_t pieces = 1; pieces <= 4; ++pieces) {
            cdisim::Rf4ceControlNode::AnswerRule rule;
            rule.match = {kCommand, 0, pieces, 0, command};
            rule.reply = {kAnswer, 0, 1, 0, status, command};
            radio->addAnswerRule(rule);
        }
    }
}

// "xmp OP ...": the XMP provider's operations, on the LUI thread as its
// screens call them, and a look at its state.
bool LuiRun::xmp(const std::vector<std::string>& args)
{
    if (!mXMP || !mService) {
        printf("xmp: start lui_run with --xmp\n");
        return false;
    }
    const std::string op = args.size() > 1 ? args[1] : "help";
    std::string arg;
    for (size_t i = 2; i < args.size(); ++i)
        arg += (i > 2 ? " " : "") + args[i];
    pavo_localui::XMPRCSProvider* x = mXMP.get();
    pavo_rcs::RCS* rcs = mService;
    using Op = std::function<void()>;
    const std::map<std::string, Op> withArg = {
        {"mode", [&] { x->setRemoteMode(arg); }},
        {"device", [&] { x->setRemoteDevice(arg); }},
        {"brand", [&] { x->selectBrand(arg); }},
        {"model", [&] { x->selectModel(arg); }},
        {"volumelock", [&] { x->setVolumeLock(arg); }},
        {"multibox", [&] { x->setMultiBoxMode(arg); }},
        {"temptype", [&] { rcs->setTempRemoteType(arg); }},
        {"erase", [&] { rcs->eraseProgrammedInfo(rcs->stringToRemoteMode(arg)); }},
    };
    const std::map<std::string, Op> plain = {
        {"sequence", [&] { x->prepareProgramRemoteSequence(); }},
        {"code", [&] { x->prepareProgramRemoteCode(); }},
        {"program", [&] { x->programRemote(); }},
        {"next", [&] { x->tryNextCode(); }},
        {"again", [&] { x->tryCodeAgain(); }},
        {"lockprogram", [&] { x->programVolumeLock(); }},
        {"resetmultibox", [&] { x->resetMultiBoxMode(); }},
        {"reset", [&] { x->resetRemote(); }},
        {"update", [&] { x->updateProgrammedInfo(); }},
        {"battery", [&] { x->startBatteryTest(); }},
        {"copy", [&] { rcs->copyPrograms(); }},
        {"store", [&] { rcs->storeSettings(); }},
        {"probe",
         [&] {
             kz_widgets::ScreenManager* screens = mUI->getScreenManager();
             if (!screens->isScreenInStack(XMPEventProbe::kName)) {
                 screens->registerScreen(new XMPEventProbe(x));
                 screens->pushScreen(XMPEventProbe::kName, false);
             }
         }},
    };
    if (op == "remote" && (arg == "ok" || arg == "fail")) {
        mRemoteFails = arg == "fail";
        answerRemoteFrames();
        return true;
    }
    if (op == "state") {
        onLui([&] {
            pavo_rcs::MatchNode* current = x->getCurrentCodeSet();
            printf("setup %d attempt %d of %d current %s sequence %d last %d\n", x->mSetupState,
                   x->getCodeSetAttempt(), x->getCodeSetSize(), current ? current->name.c_str() : "(none)",
                   x->isProgramSequence() ? 1 : 0, x->mLastResult ? 1 : 0);
            printf("mode [%s] device [%s] volumelock [%s] multibox [%s] remotecode [%s]\n", x->getRemoteMode().c_str(),
                   x->getRemoteDevice().c_str(), x->getVolumeLockDevice().c_str(), x->getMultiBoxMode().c_str(),
                   x->getReceiverModeRemoteCode().c_str());
            printf("modetext [%s] devicetext [%s] lowbattery %d\n", x->getModeTypeString().c_str(),
                   x->getDevTypeString().c_str(), x->isLowBatteryDetected() ? 1 : 0);
            printf("TV [%s|%s|%s] AV1 [%s|%s|%s] AV2 [%s|%s|%s]\n", x->mProgrammedTVInfo.c_str(),
                   x->mProgrammedTVBrand.c_str(), x->mProgrammedTVDevice.c_str(), x->mProgrammedAV1Info.c_str(),
                   x->mProgrammedAV1Brand.c_str(), x->mProgrammedAV1Device.c_str(), x->mProgrammedAV2Info.c_str(),
                   x->mProgrammedAV2Brand.c_str(), x->mProgrammedAV2Device.c_str());
        });
        return true;
    }
    if (op == "service") {
        printf("type [%s] receiver [%s] multibox %d mode %d device [%s]\n", rcs->getRemoteType().c_str(),
               rcs->getReceiverCode().c_str(), rcs->isMultiboxActivated() ? 1 : 0,
               static_cast<int>(rcs->getSelectedRemoteMode()), rcs->getSelectedDeviceType().c_str());
        return true;
    }
    if (op == "saved" && !arg.empty()) {
        // As the settings file holds it, not as the manager has it in memory.
        std::ifstream file(pavo_settings::storageFolder() + "/settings" +
                           std::to_string(pavo_settings::kSettingsFormatVersion) + ".txt");
        std::string value = "(none)";
        for (std::string line; std::getline(file, line);)
            if (line.compare(0, arg.size() + 1, arg + "=") == 0)
                value = line.substr(arg.size() + 1);
        printf("%s=%s\n", arg.c_str(), value.c_str());
        return true;
    }
    auto found = withArg.find(op);
    if (found != withArg.end() && !arg.empty()) {
        onLui([&] { found->second(); });
        settle();
        return true;
    }
    found = plain.find(op);
    if (found != plain.end() && arg.empty()) {
        onLui([&] { found->second(); });
        settle();
        return true;
    }
    printf("usage: xmp mode|device|brand|model|volumelock|multibox TEXT   the provider's setters\n"
           "       xmp sequence|code|program|next|again|lockprogram|resetmultibox|reset|update|battery\n"
           "       xmp temptype TYPE | xmp erase MODE | xmp copy | xmp store   the service itself\n"
           "       xmp state | xmp service | xmp saved KEY (the settings file's value)\n"
           "       xmp remote ok|fail (code sets refused) | xmp probe (a screen noting screen events)\n");
    return op == "help";
}

bool LuiRun::servers(const std::vector<std::string>& args)
{
    long long n = 0;
    if (args.size() == 2 && (args[1] == "hold" || args[1] == "release")) {
        mControl->hold(args[1] == "hold");
        return true;
    }
    if (args.size() != 2 || !number(args[1], n) || n < 0 || n > 200) {
        printf("usage: servers N|hold|release\n");
        return false;
    }
    std::vector<pavo_rvu_upnp::RvuServer> list;
    for (long long i = 0; i < n; ++i)
        list.push_back(pavo_test::server("192.0.2." + std::to_string(10 + i), "Server" + std::to_string(i)));
    mControl->script({list});
    return true;
}

// "client wait": the client loop waits for a server, as the application's
// does; "client result": until the wait ends, then the chosen UDN.
bool LuiRun::client(const std::vector<std::string>& args)
{
    if (args.size() == 2 && args[1] == "wait") {
        if (mClientWait.valid()) {
            printf("client: already waiting\n");
            return false;
        }
        if (!mSearcher)
            mSearcher.reset(new pavoapp::ServerSearcher(mControl.get()));
        pavo_localui::NetworkDiscoveryProvider* discovery = mDiscovery.get();
        pavoapp::ServerSearcher* searcher = mSearcher.get();
        mClientWait = std::async(std::launch::async, [discovery, searcher] {
            return discovery->waitForServerSelected(searcher);
        });
        // What follows acts on a loop that is waiting already.
        if (!pollFor([] { return logged("Pavo is now waiting for a server"); })) {
            printf("client: the wait never began\n");
            return false;
        }
        settle();
        return true;
    }
    if (args.size() == 2 && args[1] == "result") {
        if (!mClientWait.valid()) {
            printf("client: not waiting\n");
            return false;
        }
        if (mClientWait.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            printf("client: still waiting\n");
            return false;
        }
        const pavo_rvu_upnp::RvuServer server = mClientWait.get();
        printf("client: %s\n", server.udn.empty() ? "(no server)" : server.udn.c_str());
        settle();
        return true;
    }
    printf("usage: client wait|result\n");
    return false;
}

// "print file /media/storage/eedidList": a file of the box as "print
// files" names it; bytes that are not printable as \xNN.
bool LuiRun::printFile(const std::string& name)
{
    const std::filesystem::path path = std::filesystem::path(mRoot + "/" + name).lexically_normal();
    const std::string within = std::filesystem::path(mRoot + "/").lexically_normal().string();
    if (name.empty() || name[0] != '/' || path.string().compare(0, within.size(), within) != 0) {
        printf("print file %s: not a file of the box\n", name.c_str());
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        printf("print file %s: no such file\n", name.c_str());
        return false;
    }
    std::string text;
    char byte;
    while (in.get(byte)) {
        const unsigned char c = static_cast<unsigned char>(byte);
        if (c >= 0x20 && c < 0x7f) {
            text += byte;
        } else {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02X", c);
            text += escaped;
        }
    }
    printf("%s\n", text.c_str());
    return true;
}

void usage()
{
    fprintf(stderr,
            "usage: lui_run [-v] [--keep] [--platform JSON] [--broker] [--wifi SCRIPT] [--xmp] [--description FILE] --do \"cmd; cmd; ...\"\n"
            "  --xmp: the RF4CE service on the simulated remote, and the XMP setup registered\n"
            "  --description: a provider's screen description (NAME.json) instead of the shipped one\n"
            "  --broker: statuses through the brokerd that runs; --wifi: the wireless manager's\n"
            "  script, lines split at \";\" (\"survey.levels=3;wps.seconds=5\")\n"
            "  start E | stop E                      start or stop a local-UI element\n"
            "  key NAME [press|release|hold MS]      a remote key (NAME as the dispatcher names it,\n"
            "                                        or its first word when unique); fpkey: front panel\n"
            "  status K=V | event N=V | setting K=V  post a status or an event, change a setting\n"
            "  time UTC-SECONDS | advance MS         set the wall clock; move the test clock\n"
            "  hdmi plug EDID-FILE | hdmi unplug\n"
            "  answer clear-count N                  the updater answers the N-th count request (0: never)\n"
            "  wait clear-count N | wait reboot      until the N-th request came, or a reboot was asked\n"
            "  dump PNG | probe X Y                  the blended picture, or one pixel of it\n"
            "  print stack|screens|state|settings|statuses|events|calls|files|output|tree|video\n"
            "  print log | print remote              log lines to level 5; the remote service's calls\n"
            "  remote keyinput N                     the key-input type of the remote last heard (0-6)\n"
            "  remote outcome OP ok|fail [MS]        OP: pair, program, copy, volumelock, multibox\n"
            "  remote outcome OP never               the operation's result never comes\n"
            "  remote type IR|RF | remote type       the remote type the service starts from; the type\n"
            "                                        in force and the stored one\n"
            "  remote battery STATUS MS              the remote's answer after MS (5000 or more: none)\n"
            "  remote receivermode accept|refuse     whether the remote takes a receiver mode\n"
            "  remote codes BRAND                    the Legacy code list of the brand's TV codes, as\n"
            "                                        choosing the brand opens it\n"            "  remote brandlimit 0|1|2               4 (1) or 5 (2) brands programmed in the last 30 days\n"
            "  remote codedb FILE                    the code database the service answers from (JSON)\n"
            "  print file PATH                       a file of the box, as \"print files\" names it\n"
            "  print text WIDGET                     the text of a widget of the top screen\n"
            "  print notice OSD WIDGET               the text of a widget of an on-screen display\n"
            "  print value WIDGET                    the value a drop-down of the top screen shows\n"
            "  servers N | servers hold|release      the next search pass finds N servers; passes wait\n"
            "  client wait | client result           the client loop's wait for a server; its answer\n"
            "  wait screen NAME                      until NAME is the top screen\n"
            "  wait status K=V | wait element E|none until the status holds V; until E is current\n"
            "  wait log TEXT                         until a logged line holds TEXT\n"
            "  wifi lost | wifi back                 the bridge's video link drops or returns\n"
            "  print wificalls                       what was asked of the wireless manager\n"
            "  wait widget NAME                      until the top screen shows a widget NAME\n"
            "  burst NAME [press|release], ...       keys handed to the local UI in one go on its thread\n"
            "  print filter                          the key filter of the simulated IR receiver\n"
            "  pop                                   the top screen goes from the stack\n"
            "  sim COMMAND                           a command of the device simulator (\"sim help\")\n"
            "  print background WIDGET               (--xmp) the text the top screen gives that background box\n"
            "  xmp OP [ARG]                          (--xmp) an operation of the XMP setup; \"xmp help\"\n");
}

} // namespace

int main(int argc, char** argv)
{
    std::string commands, platform, wifiScript;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--do" && i + 1 < argc) {
            commands = argv[++i];
        } else if (arg == "--platform" && i + 1 < argc) {
            platform = argv[++i];
        } else if (arg == "--broker") {
            gUseBroker = true;
        } else if (arg == "--xmp") {
            gXmp = true;
        } else if (arg == "--description" && i + 1 < argc) {
            gDescription = argv[++i];
        } else if (arg == "--wifi" && i + 1 < argc) {
            wifiScript = argv[++i];
        } else if (arg == "-v") {
            gVerbose = true;
        } else if (arg == "--keep") {
            keep = true;
        } else {
            usage();
            return 2;
        }
    }
    if (commands.empty()) {
        usage();
        return 2;
    }
    // A reader that stops early (| head) must not keep the box folder from
    // being removed.
    signal(SIGPIPE, SIG_IGN);
    logging_set_sink(&collect, nullptr);
    LuiRun box;
    int status = 0;
    if (!box.start(platform, wifiScript)) {
        status = 1;
    } else {
        std::istringstream in(commands);
        for (std::string command; std::getline(in, command, ';');) {
            command = trim(command);
            if (command.empty())
                continue;
            printf("> %s\n", command.c_str());
            fflush(stdout);
            if (!box.run(command))
                status = 1;
            fflush(stdout);
        }
    }
    box.stop(keep);
    logging_set_sink(nullptr, nullptr);
    return status;
}
