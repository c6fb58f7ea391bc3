#include "KZFontManager.h"

#include "kz/Log.h"
#include "kz/ModuleBase.h"

KZ_LOG_MODULE()

namespace {

const char kName[] = "KZFontManager";

// Hands out the one font manager, so that the fonts and glyphs it keeps
// serve every user, however it was reached.
class FontManagerFactory final : public KZCOM::Supports<KZCOM::IClassFactory>
{
public:
    explicit FontManagerFactory(kz_font::KZFontManager* manager) : mManager(manager) {}

    KZCOM::ErrorCode createInstance(KZCOM::ComId iid, void** out) override
    {
        KZCOM::ErrorCode error = KZCOM::kOk;
        *out = mManager->QueryInterface(iid, &error);
        return error;
    }

private:
    Tolvane::SmartPtr<kz_font::KZFontManager> mManager;
};

// libkzfont.so: "KZFontManager" as a service and as a class id (interface
// "IFontManager"); both give the same manager.
class KZFontModule final : public KZCOM::ModuleBase
{
public:
    KZFontModule() : KZCOM::ModuleBase("KZFontModule") {}

    KZCOM::ErrorCode registerServices() override
    {
        Tolvane::SmartPtr<kz_font::KZFontManager> manager(new kz_font::KZFontManager());
        // The component manager takes each; a refused one is released there.
        if (KZCOM::getComponentManager()->registerService(kName, manager.get()) != KZCOM::kOk)
            KZ_LOG(0, "Failed to register %s", kName);
        if (KZCOM::getComponentManager()->registerClass(kName, new FontManagerFactory(manager.get())) != KZCOM::kOk)
            KZ_LOG(0, "Failed to register class %s", kName);
        return KZCOM::kOk;
    }

    KZCOM::ErrorCode unregisterServices() override
    {
        KZCOM::getComponentManager()->unregisterClass(kName);
        KZCOM::getComponentManager()->unregisterService(kName);
        return KZCOM::kOk;
    }
};

} // namespace

extern "C" KZCOM::IModule* KZCOM_GetModule()
{
    return new KZFontModule();
}
