// The native RVU-TV test: whether the attached TV carries its own RVU client,
// decided from its maker's rules and posted for the application.
#include "directcdi/edid/EEDIDInformation.h"

#include "directcdi/edid/VarnellRvuModels.h"

#include "StatusManager.h"
#include "StatusNames.h"
#include "kz/Log.h"
#include "platform/Q600BcmPlatformSettings.h"

#include <algorithm>

KZ_LOG_MODULE()

namespace DirectCDI {

namespace {

const Tolvane::Q600BcmPlatformSettings gPlatform;

// TVs made before this year never carried an RVU client.
constexpr int kLastYearWithoutRvu = 2013;

constexpr uint16_t kMakerVarnell = 0x5A4E;   // "VRN"
constexpr uint16_t kMakerSony = 0x4DD9;      // "SNY"
constexpr uint16_t kMakerSonyAlt = 0x4DEE;   // "SON"
constexpr uint16_t kMakerNorvik = 0x3A4B;    // "NRK"

constexpr char kNorvikRvuName[] = "Norvik TV RVU";

// Product codes as getProductCode() gives them (byte 10 high).
constexpr uint16_t kSonyRvuModels[] = {
    0x0394, 0x0397, 0x03D2, 0x03C4, 0x03C8, 0x03CA, 0x03D3,
    0x03C6, 0x039A, 0x039C, 0x039D, 0x039F, 0x03A0, 0x03A2,
};

bool contains(const std::vector<uint16_t>& codes, uint16_t code)
{
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

} // namespace

bool EEDIDInformation::doNativeRVUSupportTest()
{
    if (!gPlatform.hasRvuDetect()) {
        KZ_LOG(5, "Platform does not support RVU TV detection");
        return false;
    }
    if (!mBase) {
        KZ_LOG(0, "EDID parse has not completed.  Skipping tests");
        return false;
    }
    mNativeRVU = false;
    mNativeRVUMaybe = false;

    if (mBase->getManufacturedYear() <= kLastYearWithoutRvu) {
        KZ_LOG(5, "Manufactured year test failed - not RVU TV");
    } else {
        switch (mBase->getManufacturerCode()) {
        case kMakerVarnell:
            doVarnellRvuTests();
            break;
        case kMakerSony:
        case kMakerSonyAlt:
            doSonyRvuTests();
            break;
        case kMakerNorvik:
            doNorvikRvuTests();
            break;
        default:
            KZ_LOG(6, "Monitor not Sony, Varnell, or Norvik.  Not RVUTV.");
            break;
        }
    }

    const char* verdict = !mNativeRVU ? "Common.No" : mNativeRVUMaybe ? "RVUTV.Maybe" : "Common.Yes";
    KZ_LOG(5, "Verdict: is RVU TV? %s", verdict);
    StatusManager::getInstance(false)->postStatus(pavo_status::kRVUTVStatus, verdict);
    return true;
}

void EEDIDInformation::doNorvikRvuTests()
{
    KZ_LOG(5, "Norvik check monitor name [%s] for [%s]", mMonitorName.c_str(), kNorvikRvuName);
    if (mMonitorName.compare(0, sizeof kNorvikRvuName - 1, kNorvikRvuName) == 0)
        mNativeRVU = true;
}

void EEDIDInformation::doSonyRvuTests()
{
    const uint16_t product = mBase->getProductCode();
    for (uint16_t model : kSonyRvuModels) {
        if (model == product) {
            mNativeRVU = true;
            break;
        }
    }
}

void EEDIDInformation::doVarnellRvuTests()
{
    // A serial number ending in the byte 1 marks an RVU model whatever its
    // product code.
    if ((*mBase)[15] == 1) {
        mNativeRVU = true;
        return;
    }
    const uint16_t product = static_cast<uint16_t>((*mBase)[11] << 8 | (*mBase)[10]);
    const VarnellRvuModels models =
        VarnellRvuModels::load(gPlatform.getAssetsPath() + kVarnellModelsFile);
    if (contains(models.rvu, product)) {
        mNativeRVU = true;
    } else if (contains(models.maybe, product)) {
        mNativeRVU = true;
        mNativeRVUMaybe = true;
    }
}

} // namespace DirectCDI
