#include "RenderingService.h"

#include "kz/Log.h"
#include "kz/ModuleBase.h"

KZ_LOG_MODULE()

namespace {

const char kServiceName[] = "RenderingService";

// The service registered by this library; the component manager owns it.
pavo_rendering::RenderingService* gService = nullptr;

// libpavo_rendering.so: one service, "RenderingService", registered
// unprepared; its user calls init or initLowPower.
class KZCdiRenderingServiceModule final : public KZCOM::ModuleBase
{
public:
    KZCdiRenderingServiceModule() : KZCOM::ModuleBase("KZCdiRenderingServiceModule") {}

    KZCOM::ErrorCode registerServices() override
    {
        gService = new pavo_rendering::RenderingService();
        // The manager takes the service; a refused one is released there.
        if (KZCOM::getComponentManager()->registerService(kServiceName, gService) != KZCOM::kOk) {
            KZ_LOG(0, "Failed to register %s", kServiceName);
            gService = nullptr;
        }
        return KZCOM::kOk;
    }

    KZCOM::ErrorCode unregisterServices() override
    {
        KZCOM::getComponentManager()->unregisterService(kServiceName);
        gService = nullptr;
        return KZCOM::kOk;
    }
};

} // namespace

extern "C" KZCOM::IModule* KZCOM_GetModule()
{
    return new KZCdiRenderingServiceModule();
}
