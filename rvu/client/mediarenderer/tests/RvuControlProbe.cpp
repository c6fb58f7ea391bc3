// Runs the control as the client application does, in whatever network
// namespace it is started in: loads libpavo_upnp_common, starts it on one
// interface and prints the servers it offers, one line each:
//   server <location> <friendly name>
//   found <count>
//   done
// "search" runs one blocking search; "watch" runs the background discovery
// until the cache offers COUNT servers or SECONDS have passed.
// Usage: rvu_control_probe MODULE_DIR INTERFACE search SECONDS
//        rvu_control_probe MODULE_DIR INTERFACE watch SECONDS COUNT

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "kz/KZCOM.h"
#include "kz/SmartPtr.h"
#include "mediarenderer/IRvuUPnPControl.h"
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

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 3 ? argv[3] : "";
    if (!((mode == "search" && argc == 5) || (mode == "watch" && argc == 6))) {
        fprintf(stderr, "usage: %s MODULE_DIR INTERFACE search SECONDS | watch SECONDS COUNT\n", argv[0]);
        return 2;
    }
    const unsigned seconds = static_cast<unsigned>(atoi(argv[4]));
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
    control->init(monitor, interfaces, Tolvane::map<std::string, remoteDeviceAllowedInterfaces>());

    Tolvane::vector<RvuServer> servers;
    if (mode == "search") {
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
    for (unsigned i = 0; i < servers.size(); ++i)
        printf("server %s %s\n", servers[i].location.getString().c_str(), servers[i].friendlyName.c_str());
    printf("found %u\n", servers.size());

    control->shutdown();
    control->Release();
    manager->unregisterService(kRvuUPnPControlService);
    printf("done\n");
    return 0;
}
