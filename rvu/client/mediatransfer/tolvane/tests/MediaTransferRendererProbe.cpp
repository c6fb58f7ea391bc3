// Publishes the client's media renderer bound to the real media transfer, in
// whatever network namespace it is started in: it loads the UPnP module, the
// rendering module and the media-transfer module by file name, initialises
// them in the application's order and adds the renderer. Prints, one line
// each:
//   ready <description path> <HTTP port>   once the renderer is published
//   capture video|audio <path>             for the command "captures"
//   ok <id>.                               each command once it has run
// Commands, one per line from the FIFO, after an id of the caller's choice:
//   captures | quit
// The box root comes from PAVO_BOX_ROOT.
// Usage: mediatransfer_renderer_probe INTERFACE FIFO MODULE_DIR

#include "Controller.h"
#include "LocalDevice.h"
#include "IMediaTransfer.h"
#include "IRenderingService.h"
#include "StatusManager.h"
#include "mediarenderer/IRvuUPnPControl.h"
#include "netmesh/NetworkInterfaceMonitor.h"

#include "cdisim/AudioDecoderNode.h"
#include "cdisim/Simulator.h"
#include "cdisim/VideoDecoderNode.h"

#include "kz/ComponentManagerUtils.h"
#include "kz/KZCOM.h"

#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>

using namespace pavo_rvu_upnp;

namespace {

std::mutex gOutput;

void say(const std::string& line)
{
    std::lock_guard<std::mutex> hold(gOutput);
    printf("%s\n", line.c_str());
    fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: %s INTERFACE FIFO MODULE_DIR\n", argv[0]);
        return 2;
    }
    cdisim::Simulator::instance().reset();
    StatusManager* status = StatusManager::getInstance(false);
    status->postStatus("ESN", "ESN-0042");

    KZCOM::IComponentManager* manager = KZCOM::getComponentManager();
    manager->setModuleDirectory(argv[3]);
    if (manager->loadLibrary("libpavo_rendering.so") != KZCOM::kOk ||
        manager->loadLibrary("libpavo_mediatransfer.so") != KZCOM::kOk ||
        manager->loadLibrary("libpavo_upnp_common.so") != KZCOM::kOk) {
        fprintf(stderr, "cannot load the modules\n");
        return 1;
    }
    int result = 0;
    {
        Tolvane::SmartPtr<pavo_rendering::IRenderingService> rendering;
        rendering = KZCOM::GetServiceHelper("RenderingService", nullptr, true);
        Tolvane::SmartPtr<pavo_mediatransfer::IMediaTransfer> transfer;
        transfer = KZCOM::GetServiceHelper(pavo_mediatransfer::kMediaTransferService, nullptr, true);
        Tolvane::SmartPtr<IRvuUPnPControl> control;
        control = KZCOM::GetServiceHelper(kRvuUPnPControlService, nullptr, true);
        if (!rendering || !transfer || !control || !rendering->init() || !transfer->init(rendering)) {
            fprintf(stderr, "the services did not come up\n");
            return 1;
        }
        Tolvane::SmartPtr<pavo::net::NetworkInterfaceMonitor> monitor(new pavo::net::NetworkInterfaceMonitor());
        Tolvane::vector<std::string> interfaces;
        interfaces.push_back(argv[1]);
        control->init(monitor, interfaces, Tolvane::map<std::string, remoteDeviceAllowedInterfaces>());
        RvuDeviceInfo info;
        info.friendlyName = "Corrin RVU Client";
        info.manufacturer = "Corrin";
        info.modelName = "Q600";
        info.modelNumber = "700";
        info.modelDescription = "PAVO Q600-700";
        if (!control->addMediaRenderer(transfer, info, false, true)) {
            fprintf(stderr, "addMediaRenderer refused\n");
            return 1;
        }
        FILE* commands = fopen(argv[2], "r+");   // r+: a writer closing it does not end the reads
        if (!commands) {
            fprintf(stderr, "cannot open %s\n", argv[2]);
            return 1;
        }
        {
            pavo_upnp::Controller* controller = pavo_upnp::Controller::getInstance();
            const Tolvane::vector<pavo_upnp::RootDevice*>& roots = controller->getRootDevices();
            for (unsigned int i = 0; i < roots.size(); ++i)
                say("ready " + roots[i]->getDescriptionURL().getPath() + " " +
                    std::to_string(controller->getTcpPort()));
        }
        char buffer[1024];
        while (fgets(buffer, sizeof(buffer), commands)) {
            std::istringstream in(buffer);
            std::string id;
            std::string command;
            in >> id >> command;
            if (command == "quit") {
                say("ok " + id + ".");
                break;
            }
            if (command == "captures") {
                cdisim::Simulator& sim = cdisim::Simulator::instance();
                say("capture video " + sim.model<cdisim::VideoDecoderNode>("videodecoder0")->captureFile());
                say("capture audio " + sim.model<cdisim::AudioDecoderNode>("audiodecoder0")->captureFile());
            } else {
                say("unknown " + command);
            }
            say("ok " + id + ".");
        }
        fclose(commands);
        control->removeMediaRenderer();
        control->shutdown();
        transfer->shutdown();
        rendering->shutdown();
    }
    manager->unregisterService(kRvuUPnPControlService);
    manager->unregisterService(pavo_mediatransfer::kMediaTransferService);
    manager->unregisterService("RenderingService");
    return result;
}
