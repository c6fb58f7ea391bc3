/*
 * Drives the component video DAC through driver requests. initialize() reads the capabilities and
 * status, sends the output setting and hands over to setResolution(), which turns the resolution
 * into the driver's code and sends that. Neither method opens the node, so it has to be open
 * before they are called.
 */
#include "directcdi/backend/HDDAC.h"

#include "cdi/cdi_avoutput.h"
#include "kz/Log.h"

KZ_LOG_MODULE()

namespace DirectCDI {

namespace {

uint32_t standardCode(pavo_rendering::VideoResolution resolution)
{
    switch (resolution) {
    case pavo_rendering::kVideoResolution_480i: return 0x8;
    case pavo_rendering::kVideoResolution_480p: return 0x2;
    case pavo_rendering::kVideoResolution_720p: return 0x4000;
    case pavo_rendering::kVideoResolution_1080i: return 0x2000000;
    case pavo_rendering::kVideoResolution_1080p: return 0x20000;
    default: return 0;
    }
}

} // namespace

HDDAC::HDDAC() : Device(CDI_NODE_HDDAC, -1) {}

HDDAC::~HDDAC()
{
    close();
}

bool HDDAC::initialize(pavo_rendering::VideoResolution resolution)
{
    // Held across the nested setResolution() call, which takes the same lock again, so this relies
    // on the device lock being recursive.
    Tolvane::AutoLock lock(mLock);
    HDDACCaps_cdi caps{};
    uint32_t scratch = 0;
    uint8_t output = 1;
    if (request(HDDAC_GET_CAPS, &caps) < 0 || request(HDDAC_GET_STATUS, &scratch) < 0 ||
        request(HDDAC_SET_OUTPUT, &output) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    if (!setResolution(resolution)) {
        KZ_LOG(1, "Couldn't set resolution");
        return false;
    }
    return true;
}

bool HDDAC::setResolution(pavo_rendering::VideoResolution resolution)
{
    const uint32_t code = standardCode(resolution);
    // Zero is standardCode()'s mark for an unsupported resolution: 2160p falls to its default case
    // and is turned away here, before the lock is taken.
    if (code == 0)
        return false;
    Tolvane::AutoLock lock(mLock);
    HDDACResolution_cdi record{code, 1, 4, 0};
    if (request(HDDAC_SET_RESOLUTION, &record) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

} // namespace DirectCDI
