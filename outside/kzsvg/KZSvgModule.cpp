#include "kz/ModuleBase.h"

namespace {

// libkzsvg.so: loaded by the client application's start like the image and
// font modules; nothing of the box fetches a service of it.
class KZSvgModule final : public KZCOM::ModuleBase
{
public:
    KZSvgModule() : KZCOM::ModuleBase("KZSvgModule") {}

    KZCOM::ErrorCode registerServices() override { return KZCOM::kOk; }
    KZCOM::ErrorCode unregisterServices() override { return KZCOM::kOk; }
};

} // namespace

extern "C" KZCOM::IModule* KZCOM_GetModule()
{
    return new KZSvgModule();
}
