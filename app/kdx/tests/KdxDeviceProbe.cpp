// Publishes the daemon's manageable device in whatever network namespace it
// is started in, as the daemon does: on the interface given, with the
// stack's control point watching for RVU servers, the settings module loaded
// by file name and brokerd (which must be running beside it) for statuses
// and settings. It plays the client's part of starting the uptime timer.
// Prints, one line each:
//   ready <UDN> <description path> <HTTP port>   once the device is published
//   found <host>                                 each host where an RVU server was found
// Runs until it is stopped.
// Usage: kdx_device_probe INTERFACE

#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>

#include "Controller.h"
#include "ManageableDevice.h"
#include "RemoteDevice.h"
#include "SearchManager.h"
#include "StatusManager.h"
#include "TypeID.h"
#include "kz/SmartPtr.h"
#include "netmesh/NetworkInterfaceMonitor.h"

namespace {

void say(const std::string& line)
{
    printf("%s\n", line.c_str());
    fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s INTERFACE\n", argv[0]);
        return 2;
    }
    StatusManager::getInstance(false)->restartTimer("Uptime Timer");

    Tolvane::SmartPtr<pavo::net::NetworkInterfaceMonitor> monitor(new pavo::net::NetworkInterfaceMonitor());
    Tolvane::vector<std::string> interfaces;
    interfaces.push_back(argv[1]);
    Tolvane::vector<std::string> deviceTypes;
    deviceTypes.push_back("RVUServer");
    pavo_upnp::Controller* controller = pavo_upnp::Controller::getInstance();
    controller->init(monitor, interfaces, deviceTypes);

    pavo_kdx::UPnPDeviceInfo info;
    info.friendlyName = "Corrin RVU Client";
    info.manufacturer = "Corrin";
    info.modelName = "Q600";
    info.modelNumber = "700";
    info.modelDescription = "VEXACOM Q600-700";
    Tolvane::SmartPtr<pavo_kdx::ManageableDevice> device(new pavo_kdx::ManageableDevice(info));
    say("ready " + device->getUDN() + " " + device->getDescriptionURL().getPath() + " " +
        std::to_string(controller->getTcpPort()));

    std::set<std::string> found;
    for (;;) {
        if (pavo_upnp::SearchManager* search = controller->getSearchManager()) {
            for (const pavo_upnp::DevCache& entry : search->getCache()) {
                if (entry.device && found.insert(entry.location.getHost()).second)
                    say("found " + entry.location.getHost());
            }
        }
        usleep(100 * 1000);
    }
}
