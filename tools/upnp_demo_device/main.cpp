// A UPnP device for tests and for real control points: publishes a root
// device with an embedded device and two services, prints the HTTP port it
// serves on, and runs until SIGINT or SIGTERM.
//
//   upnp_demo_device [-b] [-i INTERFACE]... [-n FRIENDLY_NAME]
//
// -b: statuses go through brokerd (which must be running), and the stack's
// failure events are printed as "event NAME=VALUE" lines. Without it the
// process keeps no statuses.

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "Controller.h"
#include "DemoRootDevice.h"
#include "StatusManager.h"
#include "StatusNames.h"
#include "StatusPrinter.h"
#include "kz/EventDispatcher.h"
#include "netmesh/NetworkInterfaceMonitor.h"

namespace {

void usage()
{
    fprintf(stderr, "usage: upnp_demo_device [-b] [-i INTERFACE]... [-n FRIENDLY_NAME]\n");
}

} // namespace

int main(int argc, char** argv)
{
    Tolvane::vector<std::string> interfaces;
    std::string friendlyName = "Pavo demo device";
    bool broker = false;
    int option;
    while ((option = getopt(argc, argv, "bi:n:h")) != -1) {
        switch (option) {
        case 'b': broker = true; break;
        case 'i': interfaces.push_back(optarg); break;
        case 'n': friendlyName = optarg; break;
        default: usage(); return 2;
        }
    }

    // Blocked before any thread starts, so every thread leaves them to sigwait.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // Made before the stack needs it, so that its first failure event does
    // not wait for a broker on the stack's thread.
    StatusManager* status = StatusManager::getInstance(!broker);
    Tolvane::EventThread printerThread("StatusPrinter");
    StatusPrinter printer;
    if (broker) {
        status->registerListener(&printer, &printerThread);
        status->registerForEvent(&printer, std::string(pavo_status::kKDXTrackedParameterEvent));
        status->sync(-1);
    }

    pavo_upnp::Controller* controller = pavo_upnp::Controller::getInstance();
    Tolvane::SmartPtr<pavo::net::NetworkInterfaceMonitor> monitor(
        new pavo::net::NetworkInterfaceMonitor());
    if (!controller->init(monitor, interfaces, Tolvane::vector<std::string>())) {
        fprintf(stderr, "upnp_demo_device: no HTTP port could be bound\n");
        return 1;
    }

    DemoRootDevice* device = new DemoRootDevice(friendlyName);
    controller->addRootDevice(device);
    printf("port %d\n", controller->getTcpPort());
    printf("description %s\n", device->getDescriptionURL().getPath().c_str());
    printf("udn %s\n", device->getUDN().c_str());
    fflush(stdout);

    int received = 0;
    sigwait(&stopSignals, &received);

    // Withdrawn before it is destroyed: a request or a search on the stack's
    // thread may be calling it until the removal returns.
    controller->removeDevice(device);
    delete device;
    controller->shutdown();
    if (broker)
        status->unregisterListener(&printer);
    printerThread.shutdown();
    return 0;
}
