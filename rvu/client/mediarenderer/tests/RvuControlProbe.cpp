// Runs the control as the client application does, in whatever network
// namespace it is started in: loads libpavo_upnp_common, starts it on one
// interface, searches once and prints what it found, one line each:
//   server <location> <friendly name>
//   found <count>
//   done
// Usage: rvu_control_probe MODULE_DIR INTERFACE SECONDS

#include <cstdio>
#include <cstdlib>
#include <string>

#include "kz/KZCOM.h"
#include "kz/SmartPtr.h"
#include "mediarenderer/IRvuUPnPControl.h"
#include "netmesh/NetworkInterfaceMonitor.h"

using namespace pavo_rvu_upnp;

int main(int argc, char** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: %s MODULE_DIR INTERFACE SECONDS\n", argv[0]);
        return 2;
    }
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

    Tolvane::vector<RvuServer> servers = control->findRvuServers(static_cast<unsigned>(atoi(argv[3])));
    for (unsigned i = 0; i < servers.size(); ++i)
        printf("server %s %s\n", servers[i].location.getString().c_str(), servers[i].friendlyName.c_str());
    printf("found %u\n", servers.size());

    control->shutdown();
    control->Release();
    manager->unregisterService(kRvuUPnPControlService);
    printf("done\n");
    return 0;
}
