/*
 * Answers each slot operation with a log line and its failure value, touching no flash and leaving
 * the output parameters as they were, so a caller must not read them after a refusal.
 */
#include "NullImageManager.h"

#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_boot {

namespace {
constexpr const char* kRefused = "This functionality is intentionally not implemented.";
}

int NullImageManager::getBootedImage()
{
    KZ_LOG(2, "%s", kRefused);
    return -1;
}

bool NullImageManager::getBootedImageHeader(ImageHeader*&)
{
    KZ_LOG(2, "%s", kRefused);
    return false;
}

bool NullImageManager::dumpImageHeader(bool, char*, uint32_t)
{
    KZ_LOG(2, "%s", kRefused);
    return false;
}

FlashIOResults NullImageManager::flashImage(uint8_t*, uint32_t)
{
    KZ_LOG(2, "%s", kRefused);
    return kFlashIOFailed;
}

bool NullImageManager::getLastSuccessfulUpdateVersion(char*, char*, char*, int&, int&)
{
    KZ_LOG(2, "%s", kRefused);
    return false;
}

} // namespace pavo_boot
