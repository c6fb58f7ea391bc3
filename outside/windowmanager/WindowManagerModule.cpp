#include "WindowManager.h"

#include "kz/Log.h"
#include "kz/ModuleBase.h"

KZ_LOG_MODULE()

namespace {

const char kServiceName[] = "WindowManager";

// libpavo_wm.so: one service, "WindowManager", registered uninitialised;
// its user calls init once the rendering service is up.
class WindowManagerModule final : public KZCOM::ModuleBase
{
public:
    WindowManagerModule() : KZCOM::ModuleBase("WindowManagerModule") {}

    KZCOM::ErrorCode registerServices() override
    {
        // The manager takes the service; a refused one is released there.
        if (KZCOM::getComponentManager()->registerService(kServiceName, new pavo_windowmanager::WindowManager())
            != KZCOM::kOk)
            KZ_LOG(0, "Failed to register %s", kServiceName);
        return KZCOM::kOk;
    }

    KZCOM::ErrorCode unregisterServices() override
    {
        KZCOM::getComponentManager()->unregisterService(kServiceName);
        return KZCOM::kOk;
    }
};

} // namespace

extern "C" KZCOM::IModule* KZCOM_GetModule()
{
    return new WindowManagerModule();
}
