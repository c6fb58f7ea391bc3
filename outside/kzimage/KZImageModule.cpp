/*
 * Registers a class factory with the component manager under one fixed name, and unregisters it by
 * that same name. The exported C function hands out the module object that does this. Each
 * createInstance call makes a fresh decoder, so callers share no loaded picture.
 */
#include "KZImageDecoder.h"

#include "kz/Log.h"
#include "kz/ModuleBase.h"

KZ_LOG_MODULE()

namespace {

const char kClassName[] = "KZImageDecoder";

// Makes one decoder per picture.
class DecoderFactory final : public KZCOM::Supports<KZCOM::IClassFactory>
{
public:
    KZCOM::ErrorCode createInstance(KZCOM::ComId iid, void** out) override
    {
        kz_image::KZImageDecoder* decoder = new kz_image::KZImageDecoder();
        // A reference is held across the query, so the Release below destroys the decoder when the
        // interface asked for was refused, and leaves it to the caller otherwise.
        decoder->AddRef();
        KZCOM::ErrorCode error = KZCOM::kOk;
        *out = decoder->QueryInterface(iid, &error);
        decoder->Release();   // the caller's reference, if any, keeps it
        return error;
    }
};

// libkzimage.so: the class "KZImageDecoder" (interface
// "rendering::IImageDecoder"), created anew for each picture.
class KZImageModule final : public KZCOM::ModuleBase
{
public:
    KZImageModule() : KZCOM::ModuleBase("KZImageModule") {}

    KZCOM::ErrorCode registerServices() override
    {
        if (KZCOM::getComponentManager()->registerClass(kClassName, new DecoderFactory()) != KZCOM::kOk)
            KZ_LOG(0, "Failed to register class %s", kClassName);
        return KZCOM::kOk;
    }

    KZCOM::ErrorCode unregisterServices() override
    {
        KZCOM::getComponentManager()->unregisterClass(kClassName);
        return KZCOM::kOk;
    }
};

} // namespace

extern "C" KZCOM::IModule* KZCOM_GetModule()
{
    return new KZImageModule();
}
