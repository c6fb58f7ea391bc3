// Publishes the daemon's manageable device in whatever network namespace it
// is started in, as the daemon does: on the interface given, with the
// stack's control point watching for RVU servers, the settings module loaded
// by file name and brokerd (which must be running beside it) for statuses
// and settings. It plays the client's part of starting the uptime timer.
// Prints, one line each:
//   ready <UDN> <description path> <HTTP port>   once the device is published
//   found <host>                                 each host where an RVU server was found
// Reads, one line each, on its standard input:
//   refresh-wait <ms>   how long SetValues waits for the client from now on;
//                       echoed once it holds
// Runs until it is stopped.
// Usage: kdx_device_probe INTERFACE

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "ConfigurationManagementService.h"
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

// Takes in what has come on standard input within `ms` and carries out
// each whole line; false once the input has ended.
bool obey(pavo_kdx::ManageableDevice* device, std::string& pending, int ms)
{
    struct pollfd item = {STDIN_FILENO, POLLIN, 0};
    if (poll(&item, 1, ms) <= 0)
        return true;
    char buffer[256];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0)
        return false;
    pending.append(buffer, static_cast<size_t>(n));
    for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        const std::string command = "refresh-wait ";
        if (line.compare(0, command.size(), command) == 0) {
            device->getConfigurationManagementService()->setRefreshWaitMs(
                static_cast<unsigned>(strtoul(line.c_str() + command.size(), nullptr, 10)));
            say(line);
        } else {
            fprintf(stderr, "kdx_device_probe: unknown command [%s]\n", line.c_str());
        }
    }
    return true;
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
    std::string pending;
    bool listening = true;   // to standard input, until it ends
    for (;;) {
        if (pavo_upnp::SearchManager* search = controller->getSearchManager()) {
            for (const pavo_upnp::DevCache& entry : search->getCache()) {
                if (entry.device && found.insert(entry.location.getHost()).second)
                    say("found " + entry.location.getHost());
            }
        }
        if (listening)
            listening = obey(device.get(), pending, 100);
        else
            usleep(100 * 1000);
    }
}
