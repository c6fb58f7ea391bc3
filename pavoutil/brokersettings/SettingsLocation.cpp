/*
 * Answers where settings are stored and which locale applies by asking the asset singleton and one
 * file-local platform object.
 */
#include "SettingsLocation.h"

#include "pavocommon/PavoAssets.h"
#include "platform/Q600BcmPlatformSettings.h"

namespace pavo_settings {

namespace {
Tolvane::Q600BcmPlatformSettings platform;
} // namespace

std::string storageFolder()
{
    return pavo_common::PavoAssets::getSingleton()->getStoragePath();
}

int platformLocale()
{
    return platform.getLocale();
}

} // namespace pavo_settings
