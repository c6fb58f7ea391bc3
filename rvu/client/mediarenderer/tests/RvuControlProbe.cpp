// Runs the control as the client application does, in whatever network
// namespace it is started in: loads libpavo_upnp_common, starts it on one
// interface and prints the servers it offers, one line each:
//   server <location> <friendly name>
//   found <count>
//   done
// "search" runs one blocking search; "watch" runs the background discovery
// until the cache offers COUNT servers or SECONDS have passed; "session"
// runs its steps in order, as the client loop does around a connection:
//   search:SECONDS[:COUNT]  blocking search, its servers printed as above;
//                      with COUNT, searched again (up to ten times) until that
//                      many are offered, as the client's background search
//                      keeps searching
//   select:NAME        selects the server of that friendly name ("selected 1"),
//                      or one that was never found when NAME is "-"
//   remember           setKnownRvuServer ("remembered 1")
//   uis                "ui ID|NAME|DESCRIPTION|PROTOCOL|URI" each, then "uis N"
//   time               "time T", sets the box clock through the broker and
//                      prints the "Time Offset" status the broker then holds
//   language, scrolling, cc:FLAG   their values ("cc NAME=VALUE,...")
//   subscribe          ClientOverride and ClientImageManager subscriptions;
//                      their callbacks print "override-language X",
//                      "override-scrolling X", "override-cc N", "image-new"
//   init               initClientOverride
//   unsubscribe        ends both subscriptions
//   hold:FILE:SECONDS  waits until FILE exists
//   policy:KEY=VALUE   an entry of the interface policy given to init (read
//                      before the other steps)
// Usage: rvu_control_probe MODULE_DIR INTERFACE search SECONDS
//        rvu_control_probe MODULE_DIR INTERFACE watch SECONDS COUNT
//        rvu_control_probe MODULE_DIR INTERFACE session STEP...

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

#include "StatusManager.h"
#include "StatusNames.h"
#include "kz/KZCOM.h"
#include "kz/SmartPtr.h"
#include "mediarenderer/IRvuUPnPControl.h"
#include "mediarenderer/ICiaUpdateHandler.h"
#include "mediarenderer/IClientOverrideListener.h"
#include "mediarenderer/IServerListListener.h"
#include "netmesh/NetworkInterfaceMonitor.h"

using namespace pavo_rvu_upnp;

namespace {

// Told on the stack's thread; the main thread looks at the cache itself.
struct ChangeSignal : IServerListListener {
    void serverListChanged() override
    {
        std::lock_guard<std::mutex> hold(lock);
        ++changes;
        changed.notify_all();
    }
    std::mutex lock;
    std::condition_variable changed;
    int changes = 0;
};

// Prints what the selected server pushes, as the local UI would show it.
struct PrintingOverrides : IClientOverrideListener, ICiaUpdateHandler {
    void handleUpdateLanguage(std::string language) override { printf("override-language %s\n", language.c_str()); }
    void handleUpdateCCParameters(CCParameters& parameters) override
    {
        printf("override-cc %u\n", parameters.size());
    }
    void handleUpdateScrollingEffects(const std::string& effects) override
    {
        printf("override-scrolling %s\n", effects.c_str());
    }
    bool getCCStatus() const override { return true; }
    void handleNewImageIdReceived() override { printf("image-new\n"); }
};

void printServers(const Tolvane::vector<RvuServer>& servers)
{
    for (unsigned i = 0; i < servers.size(); ++i)
        printf("server %s %s\n", servers[i].location.getString().c_str(), servers[i].friendlyName.c_str());
    printf("found %u\n", servers.size());
}

// Waits for something the test does once it has seen the probe's output.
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

// The broker stores posts in order, but the probe's read may come first.
std::string waitForStatus(StatusManager* status, const std::string& key)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string value;
    while ((value = status->getClientInfoValue(key)).empty() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return value;
}

int runSession(IRvuUPnPControl* control, int count, char** steps)
{
    Tolvane::vector<RvuServer> servers;
    PrintingOverrides overrides;
    bool subscribed = false;
    for (int i = 0; i < count; ++i) {
        const std::string step = steps[i];
        const size_t colon = step.find(':');
        const std::string verb = step.substr(0, colon);
        const std::string arg = colon == std::string::npos ? "" : step.substr(colon + 1);
        if (verb == "policy") {
            continue;   // given to init
        } else if (verb == "search") {
            const size_t second = arg.find(':');
            const unsigned wanted = second == std::string::npos ? 0 : static_cast<unsigned>(atoi(arg.c_str() + second + 1));
            for (int tries = 0; tries < 10; ++tries) {
                servers = control->findRvuServers(static_cast<unsigned>(atoi(arg.c_str())));
                if (servers.size() >= wanted)
                    break;
            }
            printServers(servers);
        } else if (verb == "select") {
            RvuServer chosen;
            chosen.location = Tolvane::URI("http://192.0.2.99:1/never-found.xml");
            chosen.friendlyName = arg;
            for (unsigned s = 0; s < servers.size(); ++s) {
                if (servers[s].friendlyName == arg)
                    chosen = servers[s];
            }
            printf("selected %d\n", control->setServerSelection(&chosen) ? 1 : 0);
        } else if (verb == "remember") {
            printf("remembered %d\n", control->setKnownRvuServer() ? 1 : 0);
        } else if (verb == "uis") {
            Tolvane::vector<RemoteUI> uis = control->getCompatibleUIs();
            for (unsigned u = 0; u < uis.size(); ++u)
                printf("ui %s|%s|%s|%s|%s\n", uis[u].uiID.c_str(), uis[u].name.c_str(), uis[u].description.c_str(),
                       uis[u].protocol.c_str(), uis[u].uri.getString().c_str());
            printf("uis %u\n", uis.size());
        } else if (verb == "time") {
            const uint32_t now = control->getCurrentTime();
            printf("time %u\n", now);
            StatusManager* status = StatusManager::getInstance(false);
            // As the client loop does with the server's time: the broker
            // hands it to the platform's clock.
            if (now != 0)
                status->updateSystemTime(now);
            printf("offset %s\n", waitForStatus(status, pavo_status::kTimeOffset).c_str());
        } else if (verb == "language") {
            printf("language %s\n", control->getLanguage().c_str());
        } else if (verb == "scrolling") {
            printf("scrolling %s\n", control->getScrollingEffects().c_str());
        } else if (verb == "cc") {
            CCParameters parameters = control->getCCParameters(arg == "1");
            std::string text;
            for (unsigned p = 0; p < parameters.size(); ++p)
                text += (p ? "," : "") + *parameters.getKey(p) + "=" + *parameters.get(p);
            printf("cc %s\n", text.c_str());
        } else if (verb == "subscribe") {
            control->subscribeToClientOverride(&overrides);
            control->subscribeToClientImageManager(&overrides);
            subscribed = true;
            printf("subscribed\n");
        } else if (verb == "init") {
            control->initClientOverride();
        } else if (verb == "unsubscribe") {
            control->unsubscribeClientOverride(&overrides);
            control->unsubscribeClientImageManager();
            subscribed = false;
            printf("unsubscribed\n");
        } else if (verb == "hold") {
            const size_t at = arg.rfind(':');
            if (!waitForFile(arg.substr(0, at), static_cast<unsigned>(atoi(arg.substr(at + 1).c_str()))))
                printf("hold timed out\n");
        } else {
            fprintf(stderr, "unknown step %s\n", step.c_str());
            return 2;
        }
    }
    // Nothing may call the listeners once they are gone.
    if (subscribed) {
        control->unsubscribeClientOverride(&overrides);
        control->unsubscribeClientImageManager();
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 3 ? argv[3] : "";
    if (!((mode == "search" && argc == 5) || (mode == "watch" && argc == 6) || mode == "session")) {
        fprintf(stderr, "usage: %s MODULE_DIR INTERFACE search SECONDS | watch SECONDS COUNT | session STEP...\n",
                argv[0]);
        return 2;
    }
    const unsigned seconds = mode == "session" ? 0 : static_cast<unsigned>(atoi(argv[4]));
    setvbuf(stdout, nullptr, _IOLBF, 0);
    KZCOM::IComponentManager* manager = KZCOM::getComponentManager();
    manager->setModuleDirectory(argv[1]);
    if (manager->loadLibrary("libpavo_upnp_common.so") != KZCOM::kOk) {
        fprintf(stderr, "cannot load the module\n");
        return 1;
    }
    void* out = nullptr;
    if (manager->getService(kRvuUPnPControlService, kRvuUPnPControlIid, &out) != KZCOM::kOk || !out) {
        fprintf(stderr, "no control service\n");
        return 1;
    }
    IRvuUPnPControl* control = static_cast<IRvuUPnPControl*>(out);

    Tolvane::SmartPtr<pavo::net::NetworkInterfaceMonitor> monitor(new pavo::net::NetworkInterfaceMonitor());
    Tolvane::vector<std::string> interfaces;
    interfaces.push_back(argv[2]);
    Tolvane::map<std::string, remoteDeviceAllowedInterfaces> policy;
    for (int i = 4; mode == "session" && i < argc; ++i) {
        const std::string step = argv[i];
        const size_t equals = step.find('=');
        if (step.rfind("policy:", 0) == 0 && equals != std::string::npos)
            policy.add(step.substr(7, equals - 7),
                       static_cast<remoteDeviceAllowedInterfaces>(atoi(step.substr(equals + 1).c_str())));
    }
    control->init(monitor, interfaces, policy);

    Tolvane::vector<RvuServer> servers;
    int rc = 0;
    if (mode == "session") {
        rc = runSession(control, argc - 4, argv + 4);
    } else if (mode == "search") {
        servers = control->findRvuServers(seconds);
    } else {
        const unsigned wanted = static_cast<unsigned>(atoi(argv[5]));
        ChangeSignal signal;
        control->addServerListListener(&signal);
        control->enableRvuServerCache(true);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        std::unique_lock<std::mutex> hold(signal.lock);
        for (;;) {
            hold.unlock();
            servers = control->getRvuServers();
            hold.lock();
            if (servers.size() >= wanted || !signal.changed.wait_until(hold, end, [&] { return signal.changes > 0; }))
                break;
            signal.changes = 0;
        }
        hold.unlock();
        servers = control->getRvuServers();
        control->enableRvuServerCache(false);
        control->removeServerListListener(&signal);
    }
    if (mode != "session")
        printServers(servers);

    control->shutdown();
    control->Release();
    manager->unregisterService(kRvuUPnPControlService);
    printf("done\n");
    return rc;
}
