#include "directcdi/RF4CERemote.h"

#include "cdi/cdi_ioctl.h"

namespace DirectCDI {

RF4CERemote::RF4CERemote() : KeyInput(CDI_NODE_ROOT "/rf4ce/zrcinput", -1) {}

RF4CERemote::~RF4CERemote() = default;

int RF4CERemote::getInputType()
{
    return kKeyInputRF4CE;
}

bool RF4CERemote::configure()
{
    return true;
}

} // namespace DirectCDI
