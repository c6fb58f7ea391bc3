#include "RUIManager.h"

#include "kz/Log.h"
#include "kz/ModuleBase.h"

KZ_LOG_MODULE()

namespace {

const char kServiceName[] = "RUIManager";

// libpavo_rui.so: one manager per process, "RUIManager", which every
// session initialises again.
class RUIManagerModule final : public KZCOM::ModuleBase
{
public:
    RUIManagerModule() : KZCOM::ModuleBase("RUIManagerModule") {}

    KZCOM::ErrorCode registerServices() override
    {
        // The component manager takes the service; a refused one is released there.
        if (KZCOM::getComponentManager()->registerService(kServiceName, new pavo_rui::RUIManager()) != KZCOM::kOk)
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
    return new RUIManagerModule();
}
