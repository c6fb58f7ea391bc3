// rui_probe: a remote-UI session on the simulated box, as the client
// application runs one: loads the rendering, window-manager and remote-UI
// modules by name, shows the remote-UI window as the only plane, connects
// to the server and waits for the session's end.
//
//   rui_probe <box root> <server port on 127.0.0.1>
//
// Prints "connected <width> <height>" (the screen's size) once the session
// runs; cdictl drives the box's devices meanwhile.

#include "IDisplayService.h"
#include "IRUIManager.h"
#include "IRenderingService.h"
#include "IWindowManager.h"
#include "LocalUI.h"

#include "StatusManager.h"
#include "kz/BoxPath.h"
#include "kz/ComponentManagerUtils.h"
#include "kz/EventDispatcher.h"

#include <cstdio>
#include <cstdlib>

using namespace pavo_rendering;

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: rui_probe <box root> <server port>\n");
        return 2;
    }
    Tolvane::setBoxRoot(argv[1]);
    StatusManager::getInstance(true);
    KZCOM::IComponentManager* components = KZCOM::getComponentManager();
    components->setModuleDirectory(MODULE_DIR);
    for (const char* module : {"libpavo_rendering.so", "libpavo_wm.so", "libkzimage.so", "libpavo_rui.so"})
        if (components->loadLibrary(module) != KZCOM::kOk) {
            fprintf(stderr, "rui_probe: %s did not load\n", module);
            return 1;
        }
    int result = 1;
    {
        Tolvane::EventThread thread("pavo::rvu");
        pavo_localui::LocalUI localUI;   // the least local UI: no elements of its own
        Tolvane::SmartPtr<IRenderingService> rendering;
        rendering = KZCOM::GetServiceHelper("RenderingService", nullptr, true);
        Tolvane::SmartPtr<pavo_windowmanager::IWindowManager> windows;
        windows = KZCOM::GetServiceHelper("WindowManager", nullptr, true);
        Tolvane::SmartPtr<pavo_rui::IRUIManager> rui;
        rui = KZCOM::GetServiceHelper("RUIManager", nullptr, true);
        IGraphicsBuffer* plane = nullptr;
        if (rendering && windows && rui && rendering->init() && windows->init())
            plane = rendering->getDisplayService()->getDisplay();
        Tolvane::SmartPtr<pavo_windowmanager::IWindow> window;
        if (plane)
            window = windows->createWindow(rendering->getDisplayService()->getNativeDisplay(), plane->getSize(),
                                           "RUIWindow");
        Tolvane::vector<uint32_t> zlist;
        zlist.push_back(kZListCurrentDisplay);
        Tolvane::Socket::Address server("127.0.0.1", static_cast<uint16_t>(atoi(argv[2])));
        if (window && rendering->getDisplayService()->setZList(zlist) && rui->Init(&thread, &localUI, window.get()) &&
            rui->clientConnect(server)) {
            printf("connected %u %u\n", plane->getSize().width, plane->getSize().height);
            fflush(stdout);
            rui->clientWait();
            result = 0;
        } else {
            fprintf(stderr, "rui_probe: no session\n");
        }
        if (rui)
            rui->shutdown();
        if (windows)
            windows->shutdown();
        if (rendering)
            rendering->shutdown();
    }
    for (const char* service : {"RUIManager", "WindowManager", "RenderingService"})
        components->unregisterService(service);
    return result;
}
