/*
 * Makes the UPnP control singleton available to the component manager under kRvuUPnPControlService
 * when the module's services are registered, and withdraws it under the same name.
 */
#include "RvuUPnPControl.h"

#include "kz/Log.h"
#include "kz/ModuleBase.h"

KZ_LOG_MODULE()

namespace {

// libpavo_upnp_common.so: one service, "pavo_controller".
class KZMediaRendererModule final : public KZCOM::ModuleBase
{
public:
    KZMediaRendererModule() : KZCOM::ModuleBase("KZMediaRendererModule") {}

    KZCOM::ErrorCode registerServices() override
    {
        if (KZCOM::getComponentManager()->registerService(pavo_rvu_upnp::kRvuUPnPControlService,
                                                          pavo_rvu_upnp::RvuUPnPControl::getInstance()) != KZCOM::kOk)
            KZ_LOG(0, "Failed to register %s", pavo_rvu_upnp::kRvuUPnPControlService);
        return KZCOM::kOk;
    }

    KZCOM::ErrorCode unregisterServices() override
    {
        KZCOM::getComponentManager()->unregisterService(pavo_rvu_upnp::kRvuUPnPControlService);
        return KZCOM::kOk;
    }
};

} // namespace

// C linkage keeps the exported name unmangled, so it can be looked up by that plain name. Each
// call creates a new module object.
extern "C" KZCOM::IModule* KZCOM_GetModule()
{
    return new KZMediaRendererModule();
}
