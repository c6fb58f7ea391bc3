// The control point of the stack as a program, for tests on a network of
// their own: initialises the controller on the given interfaces and runs the
// steps of its command line one after another, printing one line per
// finding. A test reads the lines.
//
//   upnp_cp_probe [-i INTERFACE]... STEP...
//
//   search TYPE SECONDS            devices of a type that answer an M-SEARCH
//   find LOCATION TYPE SECONDS     the device of a type at a description URL
//   invoke SERVICE ACTION [ARG]... on the first device found; texts in order
//   subscribe SERVICE              events of that service are printed as they come
//   watch TYPE                     online and offline notices of devices of a type
//   wait SECONDS                   lets events and notices come
//
// Lines: "found UDN LOCATION", "elapsed MS", "result NAME=VALUE...",
// "error CODE TEXT", "event NAME=VALUE...", "online UDN", "offline UDN",
// "subscribed", "done".

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "Controller.h"
#include "ISearchListener.h"
#include "ISubscriptionListener.h"
#include "RemoteBlockingInvoke.h"
#include "RemoteBlockingSearch.h"
#include "RemoteDevice.h"
#include "RemoteService.h"
#include "netmesh/NetworkInterfaceMonitor.h"

using namespace pavo_upnp;

namespace {

std::mutex gPrintLock;

void say(const std::string& line)
{
    std::lock_guard<std::mutex> lock(gPrintLock);
    printf("%s\n", line.c_str());
    fflush(stdout);
}

std::string values(const Vars& vars)
{
    std::string text;
    for (unsigned int i = 0; i < vars.size(); ++i)
        text += " " + vars[i].getName() + "=" + vars[i].getVal();
    return text;
}

class Events : public ISubscriptionListener
{
public:
    void notify(const Vars& changed) override { say("event" + values(changed)); }
    void notifyFailed(Tolvane::SmartPtr<pavo_http::WebResponse> response) override
    {
        say("subscription failed " + std::to_string(response ? response->getResponseCode() : 0u));
    }
};

class Watcher : public ISearchListener
{
public:
    void notifyDevice(RemoteDevice* device) override { say("online " + device->getUDN()); }
    void notifyService(RemoteService*) override {}
    void notifyDeviceOffline(RemoteDevice* device) override { say("offline " + device->getUDN()); }
    void notifyServiceOffline(RemoteService*) override {}
};

RemoteService* serviceOf(const Tolvane::vector<Tolvane::SmartPtr<RemoteDevice>>& devices, const std::string& type)
{
    if (devices.empty())
        return nullptr;
    return devices[0]->getRemoteService(TypeID(type));
}

} // namespace

int main(int argc, char** argv)
{
    Tolvane::vector<std::string> interfaces;
    int option;
    while ((option = getopt(argc, argv, "+i:")) != -1) {   // "+": the steps are not options
        if (option != 'i') {
            fprintf(stderr, "usage: upnp_cp_probe [-i INTERFACE]... STEP...\n");
            return 2;
        }
        interfaces.push_back(optarg);
    }

    Controller* controller = Controller::getInstance();
    Tolvane::SmartPtr<pavo::net::NetworkInterfaceMonitor> monitor(new pavo::net::NetworkInterfaceMonitor());
    controller->init(monitor, interfaces, Tolvane::vector<std::string>());

    RemoteBlockingSearch search;
    Tolvane::vector<Tolvane::SmartPtr<RemoteDevice>> devices;
    Events events;
    Watcher watcher;
    std::string watched;
    Tolvane::vector<Tolvane::SmartPtr<RemoteService>> subscribed;
    int status = 0;

    for (int i = optind; i < argc; ++i) {
        const std::string step = argv[i];
        auto next = [&](std::string& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        std::string a, b, c;
        if (step == "search" && next(a) && next(b)) {
            devices = search.deviceSearch(a, static_cast<unsigned int>(atoi(b.c_str())));
            for (const Tolvane::SmartPtr<RemoteDevice>& device : devices)
                say("found " + device->getUDN() + " " + device->getDescriptionURL().getString());
        } else if (step == "find" && next(a) && next(b) && next(c)) {
            const auto start = std::chrono::steady_clock::now();
            devices = search.findRemoteDevice(Tolvane::URI(a), b, static_cast<unsigned int>(atoi(c.c_str())));
            say("elapsed " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now() - start).count()));
            for (const Tolvane::SmartPtr<RemoteDevice>& device : devices)
                say("found " + device->getUDN() + " " + device->getDescriptionURL().getString());
        } else if (step == "invoke" && next(a) && next(b)) {
            Tolvane::vector<std::string> arguments;
            while (i + 1 < argc && std::string(argv[i + 1]) != "--")
                arguments.push_back(argv[++i]);
            if (i + 1 < argc)
                ++i;   // the "--" that ends the arguments
            RemoteService* service = serviceOf(devices, a);
            if (!service) {
                say("error no service " + a);
                status = 1;
                continue;
            }
            RemoteBlockingInvoke invoke(service, Tolvane::vector<Tolvane::SmartPtr<IUPnPErrorHandler>>());
            if (invoke.invokeExplicit(b, arguments, 1000, 1000))
                say("result" + values(invoke.getResults()));
            else
                say("error " + std::to_string(invoke.getErrorCode()) + " " + invoke.getErrorString());
        } else if (step == "subscribe" && next(a)) {
            RemoteService* service = serviceOf(devices, a);
            if (!service) {
                say("error no service " + a);
                status = 1;
                continue;
            }
            service->addSubscriptionListener(&events);
            service->subscribe();
            subscribed.push_back(service);
            say("subscribed");
        } else if (step == "watch" && next(a)) {
            watched = a;
            controller->registerSearch(a, &watcher, 3, false);
        } else if (step == "wait" && next(a)) {
            std::this_thread::sleep_for(std::chrono::seconds(atoi(a.c_str())));
        } else {
            fprintf(stderr, "upnp_cp_probe: cannot read step %s\n", step.c_str());
            status = 2;
            break;
        }
    }

    for (Tolvane::SmartPtr<RemoteService>& service : subscribed) {
        service->removeSubscriptionListener(&events);
        service->unsubscribe();
        // The UNSUBSCRIBE is let finish, so that nothing is cut off at exit.
        for (int wait = 0; wait < 100 && service->getSubscribeTransactionCount() != 0; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!watched.empty())
        controller->cancelSearch(watched, &watcher);
    devices.clear();
    subscribed.clear();
    controller->shutdown();
    say("done");
    return status;
}
