#include "directcdi/IRBlaster.h"

#include "cdi/cdi_irblaster.h"
#include "kz/Log.h"

KZ_LOG_MODULE()

IRBlaster::IRBlaster() : Device(CDI_NODE_IRBLASTER, -1) {}

IRBlaster::~IRBlaster() = default;

bool IRBlaster::configure(IRDeviceType)
{
    Tolvane::AutoLock lock(mLock);
    // Lives on the stack for the whole request: the driver reads it through
    // the record's address.
    const uint32_t header[2] = {2400, 600};
    IRBlasterConfiguration_cdi configuration{
        {1, 45000, 38000, 0x000C0121, 600, 600, 1200, 600, 1, 0}, header, {0, 0, 0}};
    if (request(IR_BLASTER_CONFIGURE, &configuration) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}
