// Runs the server's client overrides as the client application does, in
// whatever network namespace it is started in, beside a brokerd there:
// loads libpavo_upnp_common, finds and selects the server of the given
// friendly name, and subscribes a ClientOverrideListener whose captions go
// to a caption manager (on a memory window and renderer) and whose language
// goes to the language manager on the broker's settings. It prints:
//   subscribed
//   override on=1|0 font=A,R,G,B size=N   after each caption push: what the
//                                         rendering handler was handed last
//   language SETTING                      after each language push: the
//                                         broker's "Language"
//   done
// and ends once GO_FILE exists (at most 90 s).
// Usage: override_probe MODULE_DIR INTERFACE SERVER_NAME GO_FILE

#include "ClientOverrideListener.h"

#include "FixedFonts.h"
#include "ManagerParts.h"
#include "MemoryWindow.h"

#include "CaptionManager.h"
#include "SettingsManagerProxy.h"
#include "pavocommon/LanguageManager.h"

#include "kz/ComponentManagerUtils.h"
#include "kz/EventDispatcher.h"
#include "kz/KZCOM.h"
#include "kz/SmartPtr.h"
#include "mediarenderer/IRvuUPnPControl.h"
#include "netmesh/NetworkInterfaceMonitor.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

using namespace pavo_rvu_upnp;

namespace {

// Alpha comes first, as in the printed format: alpha 255, red 10, green 20, blue 30 gives
// "255,10,20,30".
std::string rgba(pavo_rendering::Color c)
{
    return std::to_string(c.alpha) + "," + std::to_string(c.red) + "," + std::to_string(c.green) + "," +
           std::to_string(c.blue);
}

// The manager's override face, reporting what reached the handler after
// each switch.
class PrintingOverride final : public pavo_localui::ICaptionOverride
{
public:
    explicit PrintingOverride(pavo_cc::CaptionManager* manager) : m(manager) {}

    // Only this call prints; the setters below pass straight on to the manager. The "on" value is
    // the manager's own state after the switch, not the argument.
    void overrideEnableCC(bool enable) override
    {
        m->overrideEnableCC(enable);
        const pavo_cc::CaptionManager::State state = m->state();
        // The handler has to finish its pending work first, or lastSettings() could still show
        // what an earlier push handed it.
        m->getHandler()->waitIdle();
        const auto& settings = m->getHandler()->lastSettings();
        printf("override on=%d font=%s size=%d\n", state.overrideActive ? 1 : 0, rgba(settings.fontColor).c_str(),
               int(settings.fontSize));
    }
    void resetOverrides() override { m->resetOverrides(); }
    void overrideDigitalTrack(pavo_cc::CCService s) override { m->overrideDigitalTrack(s); }
    void overrideFontStyle(cosFontStyle::Enum s) override { m->overrideFontStyle(s); }
    void overrideFontSize(cosFontSize::Enum s) override { m->overrideFontSize(s); }
    void overrideFontColor(pavo_rendering::Color c) override { m->overrideFontColor(c); }
    void overridePanelColor(pavo_rendering::Color c) override { m->overridePanelColor(c); }
    void overrideFontOpacity(cosOpacity::Enum o) override { m->overrideFontOpacity(o); }
    void overridePanelOpacity(cosOpacity::Enum o) override { m->overridePanelOpacity(o); }
    void overrideEdgeType(pavo_rendering::EdgeType e) override { m->overrideEdgeType(e); }
    void overrideEdgeColor(pavo_rendering::Color c) override { m->overrideEdgeColor(c); }

private:
    // Borrowed: main drops the manager only after the listener that leads here has been
    // unsubscribed.
    pavo_cc::CaptionManager* m;
};

// The real listener, with the broker's language printed after each push.
class PrintingListener final : public IClientOverrideListener
{
public:
    PrintingListener(pavo_localui::ClientOverrideListener* listener, pavo_localui::ISettingsManager* settings)
        : mListener(listener), mSettings(settings)
    {
    }
    void handleUpdateLanguage(std::string language) override
    {
        // Forwarded first and then read back, so the line shows what the broker holds and not
        // merely what the server pushed.
        mListener->handleUpdateLanguage(language);
        std::string value;
        mSettings->Get("Language", value);
        printf("language %s\n", value.c_str());
    }
    void handleUpdateCCParameters(CCParameters& parameters) override
    {
        // Prints nothing itself: the real listener was given the PrintingOverride, whose switch
        // writes the line.
        mListener->handleUpdateCCParameters(parameters);
    }
    void handleUpdateScrollingEffects(const std::string& effects) override
    {
        mListener->handleUpdateScrollingEffects(effects);
    }
    bool getCCStatus() const override { return mListener->getCCStatus(); }

private:
    pavo_localui::ClientOverrideListener* mListener;
    pavo_localui::ISettingsManager* mSettings;
};

// Looks for the file before it looks at the clock, so a file that is already there gives true even
// with 0 seconds. The steady clock keeps the limit independent of changes to the system time.
bool waitForFile(const std::string& path, unsigned seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (access(path.c_str(), F_OK) != 0) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace

// Ends with 2 for a wrong number of arguments, 1 when a part does not start or the server cannot
// be selected, and 0 otherwise. A time-out while waiting for GO_FILE also ends with 0; only its
// printed line tells the difference.
int main(int argc, char** argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: %s MODULE_DIR INTERFACE SERVER_NAME GO_FILE\n", argv[0]);
        return 2;
    }
    // Line buffering lets a process reading through a pipe see each line as it is printed, instead
    // of when a buffer fills or the probe ends.
    setvbuf(stdout, nullptr, _IOLBF, 0);

    Tolvane::SmartPtr<pavo_localui::ISettingsManager> settings(new pavo_localui::SettingsManagerProxy());
    LanguageManager::getInstance()->init(settings.get());

    // The caption manager on memory parts, fonts of fixed widths.
    cc_test::FontLog fontLog;
    Tolvane::SmartPtr<cc_test::FixedFontManager> fonts(new cc_test::FixedFontManager(fontLog));
    fonts->anyPath = true;
    KZCOM::IComponentManager* components = KZCOM::getComponentManager();
    // Registered before the caption manager is made, so that a lookup of this service name finds
    // the fixed-width fonts; the name is taken back during the shutdown.
    components->registerService("KZFontManager", fonts.get());
    Tolvane::SmartPtr<cc_test::CaptionStreaming> streaming(new cc_test::CaptionStreaming(0x1));
    Tolvane::SmartPtr<cc_test::MemoryRendering> rendering(new cc_test::MemoryRendering(streaming.get()));
    Tolvane::SmartPtr<cc_test::MemoryWindow> window(new cc_test::MemoryWindow(1280, 720));
    // The manager gets this thread as a plain pointer, so the thread is destroyed only after the
    // manager has been shut down and dropped.
    std::unique_ptr<Tolvane::EventThread> rvu(new Tolvane::EventThread("pavo::rvu", 0));
    Tolvane::SmartPtr<pavo_cc::CaptionManager> manager(new pavo_cc::CaptionManager());
    if (!manager->init(rvu.get(), settings.get(), rendering.get(), window.get(), pavo_cc::getFontStyleTable())) {
        fprintf(stderr, "the caption manager did not start\n");
        return 1;
    }
    manager->applySettings();
    PrintingOverride captions(manager.get());
    pavo_localui::ClientOverrideListener real(nullptr, &captions);
    // A push travels from the control service to this listener, on to the real one, and for
    // captions through PrintingOverride to the manager. The links are plain pointers to locals of
    // main, hence the unsubscribing before the shutdown.
    PrintingListener listener(&real, settings.get());

    // The comma runs setModuleDirectory() first and drops its result; only the outcome of
    // loadLibrary() decides the branch.
    if (components->setModuleDirectory(argv[1]), components->loadLibrary("libpavo_upnp_common.so") != KZCOM::kOk) {
        fprintf(stderr, "cannot load the module\n");
        return 1;
    }
    void* out = nullptr;
    if (components->getService(kRvuUPnPControlService, kRvuUPnPControlIid, &out) != KZCOM::kOk || !out) {
        fprintf(stderr, "no control service\n");
        return 1;
    }
    // The cast from void* holds only if the service stored exactly an IRvuUPnPControl pointer for
    // this interface id. The Release() near the end gives the reference back.
    IRvuUPnPControl* control = static_cast<IRvuUPnPControl*>(out);
    Tolvane::SmartPtr<pavo::net::NetworkInterfaceMonitor> monitor(new pavo::net::NetworkInterfaceMonitor());
    Tolvane::vector<std::string> interfaces;
    interfaces.push_back(argv[2]);
    Tolvane::map<std::string, remoteDeviceAllowedInterfaces> policy;
    control->init(monitor, interfaces, policy);

    int rc = 0;
    RvuServer chosen;
    bool found = false;
    // At most ten passes, ending after the first that has the name. The inner loop does not stop
    // at a match: with A, B, A in one answer and A wanted, the third record is chosen.
    for (int tries = 0; tries < 10 && !found; ++tries) {
        Tolvane::vector<RvuServer> servers = control->findRvuServers(3);
        for (unsigned s = 0; s < servers.size(); ++s)
            if (servers[s].friendlyName == argv[3]) {
                // A copy, because the list it comes from is gone at the end of this pass.
                chosen = servers[s];
                found = true;
            }
    }
    if (!found || !control->setServerSelection(&chosen)) {
        fprintf(stderr, "the server [%s] was not found\n", argv[3]);
        // Recorded instead of returned, so the shutdown below still runs. A refused selection ends
        // here too, with the same message as a missing server.
        rc = 1;
    } else {
        // Subscribed before initClientOverride(), so that a listener is in place for whatever that
        // call brings.
        control->subscribeToClientOverride(&listener);
        control->initClientOverride();
        printf("subscribed\n");
        if (!waitForFile(argv[4], 90))
            printf("hold timed out\n");
        control->unsubscribeClientOverride(&listener);
    }
    control->shutdown();
    control->Release();
    components->unregisterService(kRvuUPnPControlService);
    // Users go before what they use: the manager, then its thread, then the font service, and the
    // settings last.
    manager->shutdown();
    manager = nullptr;
    rvu.reset();
    components->unregisterService("KZFontManager");
    settings->shutdown();
    // Also printed when the server was not found: it marks a completed shutdown, while the exit
    // code carries the result.
    printf("done\n");
    return rc;
}
