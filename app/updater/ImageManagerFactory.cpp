#include "ImageManagerFactory.h"

#include "NullImageManager.h"
#include "Q500BroadcomImageManager.h"
#include "Q600BroadcomImageManager.h"
#include "Q630BroadcomImageManager.h"

#include "kz/Log.h"
#include "platform/Q600BcmPlatformSettings.h"

KZ_LOG_MODULE()

namespace pavo_boot {

namespace {
const Tolvane::Q600BcmPlatformSettings gPlatform;
}

ImageManager* ImageManagerFactory::createImageManager()
{
    const std::string model = gPlatform.getModel();
    KZ_LOG(5, "image manager for model [%s]", model.c_str());
    if (model == "Q500")
        return new Q500BroadcomImageManager();
    if (model == "Q600")
        return new Q600BroadcomImageManager();
    if (model == "Q630")
        return new Q630BroadcomImageManager();
    if (model == "Q610")
        return new Q500BroadcomImageManager();
    if (model == "Q620")
        return new Q600BroadcomImageManager();
    return new NullImageManager();
}

} // namespace pavo_boot
