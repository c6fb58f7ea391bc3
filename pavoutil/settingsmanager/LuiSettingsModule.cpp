#include "FileSettingsManager.h"
#include "SettingsManagerProxy.h"

#include "kz/Log.h"
#include "kz/ModuleBase.h"

KZ_LOG_MODULE()

namespace {

const char kFileService[] = "FileSettingsManager";
const char kProxyService[] = "SettingsManagerProxy";

// The settings-manager module: the broker's settings proxy for the box's
// processes, and beside it a manager that keeps the settings file itself.
// Both are registered unprepared; a user calls Init after obtaining one.
class LuiSettingsModule final : public KZCOM::ModuleBase
{
public:
    LuiSettingsModule() : KZCOM::ModuleBase("LuiSettingsModule") {}

    KZCOM::ErrorCode registerServices() override
    {
        KZCOM::IComponentManager* manager = KZCOM::getComponentManager();
        // The manager keeps the reference it takes; a refused object is released there.
        if (manager->registerService(kFileService, new pavo_localui::FileSettingsManager()) !=
            KZCOM::kOk)
            KZ_LOG(0, "Failed to register %s", kFileService);
        // Waits for brokerd to answer.
        if (manager->registerService(kProxyService, new pavo_localui::SettingsManagerProxy()) !=
            KZCOM::kOk)
            KZ_LOG(0, "Failed to register %s", kProxyService);
        return KZCOM::kOk;
    }

    KZCOM::ErrorCode unregisterServices() override
    {
        KZCOM::IComponentManager* manager = KZCOM::getComponentManager();
        manager->unregisterService(kFileService);
        manager->unregisterService(kProxyService);
        return KZCOM::kOk;
    }
};

} // namespace

extern "C" KZCOM::IModule* KZCOM_GetModule()
{
    return new LuiSettingsModule();
}
