/*
 * Hands the caller's mode word by address to the power driver, to set or to read it, under the
 * device lock; a negative result is logged and returned as false.
 */
#include "directcdi/Power.h"

#include "cdi/cdi_power.h"
#include "kz/Log.h"

KZ_LOG_MODULE()

namespace DirectCDI {

Power::Power() : Device(CDI_NODE_POWER, -1) {}

Power::~Power() = default;

bool Power::setPowerMode(uint32_t* mode)
{
    Tolvane::AutoLock lock(mLock);
    if (request(POWER_SET_MODE, mode) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool Power::getPowerMode(uint32_t* mode)
{
    Tolvane::AutoLock lock(mLock);
    if (request(POWER_GET_MODE, mode) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

} // namespace DirectCDI
