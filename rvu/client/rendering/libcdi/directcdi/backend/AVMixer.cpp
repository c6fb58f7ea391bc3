/*
 * Wraps the A/V mixer node, whose single request here fetches a state byte into mState;
 * initialize() returns false when that fails.
 */
#include "directcdi/backend/AVMixer.h"

#include "cdi/cdi_avoutput.h"
#include "kz/Log.h"

KZ_LOG_MODULE()

namespace DirectCDI {

AVMixer::AVMixer() : Device(CDI_NODE_AV_MIXER, -1), mState(0) {}

AVMixer::~AVMixer()
{
    close();
}

bool AVMixer::initialize()
{
    Tolvane::AutoLock lock(mLock);
    if (request(AV_MIXER_GET_STATE, &mState) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

} // namespace DirectCDI
