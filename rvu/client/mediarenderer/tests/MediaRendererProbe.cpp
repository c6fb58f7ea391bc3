// Publishes the client's media renderer, bound to the media-transfer double,
// in whatever network namespace it is started in, and lets a test drive the
// double from outside. Prints, one line each:
//   ready <UDN> <description path> <HTTP port>   once the renderer is published
//   call <line>                         each call the renderer made on the double
//   ok <id>.                            each command once it has run
// Commands, one per line, from the FIFO, each after an id of the caller's
// choosing that comes back in its "ok" line:
//   report N                 the double reports media state N from its player thread
//   react OP N...            after each later call of OP, report these states
//   abstime ABS DURATION     what getAbsTime answers ("-" for an empty text)
//   bookmark JSON | splice JSON   activity reported to the renderer's listeners
//   reset                    the control's resetTransportState; its ok comes once the
//                            states the double reported meanwhile are delivered
//   remove | add             removeMediaRenderer, addMediaRenderer again
//   post KEY=VALUE           posts a status through brokerd and waits for it
//   quit
// brokerd must be running beside it.
// Usage: media_renderer_probe INTERFACE FIFO module|module-managed MODULE_DIR
//        media_renderer_probe INTERFACE FIFO direct SPLICING BOOKMARKS WITH_BOOKMARKS WITH_MANAGEMENT
//        (each 0 or 1)
// "module" loads libpavo_upnp_common and publishes through addMediaRenderer as
// the client does ("module-managed" with the management device); "direct" builds the renderer on a platform with the
// switches given.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "Controller.h"
#include "MediaRenderer.h"
#include "MediaTransferDouble.h"
#include "StatusManager.h"
#include "kz/KZCOM.h"
#include "mediarenderer/IRvuUPnPControl.h"
#include "netmesh/NetworkInterfaceMonitor.h"
#include "platform/PlatformSettings.h"

using namespace pavo_rvu_upnp;

namespace {

class ProbePlatform : public Tolvane::PlatformSettings
{
public:
    ProbePlatform(bool splicing, bool bookmarks)
    {
        mHasStreamSplicing = splicing;
        mHasStreamBookmarks = bookmarks;
    }
};

std::mutex gOutput;

void say(const std::string& line)
{
    std::lock_guard<std::mutex> hold(gOutput);
    printf("%s\n", line.c_str());
    fflush(stdout);
}

RvuDeviceInfo identity()
{
    RvuDeviceInfo info;
    info.friendlyName = "Corrin RVU Client";
    info.manufacturer = "Corrin";
    info.modelName = "Q600";
    info.modelNumber = "700";
    info.modelDescription = "PAVO Q600-700";
    return info;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 3 ? argv[3] : "";
    const bool managed = mode == "module-managed";
    if (!(((mode == "module" || managed) && argc == 5) || (mode == "direct" && argc == 8))) {
        fprintf(stderr,
                "usage: %s INTERFACE FIFO module|module-managed MODULE_DIR | direct SPLICING BOOKMARKS "
                "WITH_BOOKMARKS WITH_MANAGEMENT\n",
                argv[0]);
        return 2;
    }
    // Statuses go through brokerd (which must be running), as on the box; the
    // serial number is posted there first.
    StatusManager* status = StatusManager::getInstance(false);
    status->postStatus("ESN", "ESN-0042");
    status->sync(-1);

    Tolvane::SmartPtr<rvu_test::MediaTransferDouble> transfer(new rvu_test::MediaTransferDouble);
    transfer->setCallObserver([](const std::string& call) { say("call " + call); });

    Tolvane::SmartPtr<pavo::net::NetworkInterfaceMonitor> monitor(new pavo::net::NetworkInterfaceMonitor());
    Tolvane::vector<std::string> interfaces;
    interfaces.push_back(argv[1]);

    IRvuUPnPControl* control = nullptr;
    std::unique_ptr<ProbePlatform> platform;
    MediaRenderer* direct = nullptr;
    KZCOM::IComponentManager* manager = KZCOM::getComponentManager();
    if (mode != "direct") {
        manager->setModuleDirectory(argv[4]);
        void* out = nullptr;
        if (manager->loadLibrary("libpavo_upnp_common.so") != KZCOM::kOk ||
            manager->getService(kRvuUPnPControlService, kRvuUPnPControlIid, &out) != KZCOM::kOk || !out) {
            fprintf(stderr, "cannot load the module\n");
            return 1;
        }
        control = static_cast<IRvuUPnPControl*>(out);
        control->init(monitor, interfaces, Tolvane::map<std::string, remoteDeviceAllowedInterfaces>());
        if (!control->addMediaRenderer(transfer, identity(), managed, true)) {
            fprintf(stderr, "addMediaRenderer refused\n");
            return 1;
        }
    } else {
        pavo_upnp::Controller::getInstance()->init(monitor, interfaces, Tolvane::vector<std::string>());
        platform.reset(new ProbePlatform(argv[4][0] == '1', argv[5][0] == '1'));
        direct = new MediaRenderer(identity(), argv[7][0] == '1', argv[6][0] == '1', transfer, platform.get());
    }

    // Opened for writing too, so that a writer closing it does not end the reads.
    FILE* commands = fopen(argv[2], "r+");
    if (!commands) {
        fprintf(stderr, "cannot open %s\n", argv[2]);
        return 1;
    }
    {
        pavo_upnp::Controller* controller = pavo_upnp::Controller::getInstance();
        const Tolvane::vector<pavo_upnp::RootDevice*>& roots = controller->getRootDevices();
        for (unsigned int i = 0; i < roots.size(); ++i)
            say("ready " + roots[i]->getUDN() + " " + roots[i]->getDescriptionURL().getPath() + " " +
                std::to_string(controller->getTcpPort()));
    }

    char buffer[4096];
    while (fgets(buffer, sizeof(buffer), commands)) {
        std::string line(buffer);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        std::istringstream in(line);
        std::string id;
        std::string command;
        in >> id >> command;
        const size_t start = line.find(command, id.size());
        line = start == std::string::npos ? std::string() : line.substr(start);
        if (command == "quit") {
            say("ok " + id + ".");
            break;
        }
        if (command == "sync") {
            // Nothing to do: its answer follows every line printed before it.
        } else if (command == "report") {
            int state = 0;
            in >> state;
            transfer->reportStateLater(static_cast<pavo_mediatransfer::MediaState>(state));
            transfer->waitIdle();
        } else if (command == "react") {
            std::string operation;
            in >> operation;
            std::vector<pavo_mediatransfer::MediaState> states;
            int state;
            while (in >> state)
                states.push_back(static_cast<pavo_mediatransfer::MediaState>(state));
            transfer->reactTo(operation, states);
        } else if (command == "abstime") {
            std::string abs, duration;
            in >> abs >> duration;
            transfer->setAbsTime(abs == "-" ? "" : abs, duration == "-" ? "" : duration);
        } else if (command == "bookmark" || command == "splice") {
            const std::string json = line.size() > command.size() + 1 ? line.substr(command.size() + 1) : "";
            if (command == "bookmark")
                transfer->reportBookmarkActivity(json);
            else
                transfer->reportSpliceActivity(json);
        } else if (command == "post") {
            const std::string assignment = line.size() > command.size() + 1 ? line.substr(command.size() + 1) : "";
            const size_t equals = assignment.find('=');
            status->postStatus(assignment.substr(0, equals),
                               equals == std::string::npos ? "" : assignment.substr(equals + 1));
            status->sync(-1);
        } else if (command == "reset") {
            if (control)
                control->resetTransportState();
            else
                direct->resetTransportState();
            // The stop's report is delivered (and so queued for the stack's
            // thread) before the test's next request, which then sees it
            // applied or dropped.
            transfer->waitIdle();
        } else if (command == "remove" && control) {
            control->removeMediaRenderer();
        } else if (command == "add" && control) {
            if (!control->addMediaRenderer(transfer, identity(), managed, true))
                say("refused add");
        } else {
            say("unknown " + line);
        }
        say("ok " + id + ".");
    }
    fclose(commands);

    if (control) {
        control->shutdown();
        control->Release();
        manager->unregisterService(kRvuUPnPControlService);
    } else {
        delete direct;
        pavo_upnp::Controller::getInstance()->shutdown();
    }
    say("listeners " + std::to_string(transfer->stateListenerCount()));
    say("done");
    return 0;
}
