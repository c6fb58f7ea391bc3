#include "MediaTransfer.h"

#include "kz/Log.h"
#include "kz/ModuleBase.h"

KZ_LOG_MODULE()

namespace {

// libpavo_mediatransfer.so: one service, "MediaTransfer", registered
// uninitialised; the application calls init with the rendering service.
class KZMediaTransferModule final : public KZCOM::ModuleBase
{
public:
    KZMediaTransferModule() : KZCOM::ModuleBase("KZMediaTransferModule") {}

    KZCOM::ErrorCode registerServices() override
    {
        // The manager takes the service; a refused one is released there.
        if (KZCOM::getComponentManager()->registerService(pavo_mediatransfer::kMediaTransferService,
                                                          new pavo_mediatransfer::MediaTransfer()) != KZCOM::kOk)
            KZ_LOG(0, "Failed to register %s", pavo_mediatransfer::kMediaTransferService);
        return KZCOM::kOk;
    }

    KZCOM::ErrorCode unregisterServices() override
    {
        KZCOM::getComponentManager()->unregisterService(pavo_mediatransfer::kMediaTransferService);
        return KZCOM::kOk;
    }
};

} // namespace

extern "C" KZCOM::IModule* KZCOM_GetModule()
{
    return new KZMediaTransferModule();
}
