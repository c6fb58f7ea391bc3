/*
 * Drives the analogue audio output with two requests, one choosing its source and one muting it; a
 * driver failure is logged and returned as false.
 */
#include "directcdi/backend/AudioOutput.h"

#include "cdi/cdi_avoutput.h"
#include "kz/Log.h"

#include <cstring>

KZ_LOG_MODULE()

namespace DirectCDI {

AudioOutput::AudioOutput() : Device(CDI_NODE_AUDIO_OUTPUT, -1) {}

AudioOutput::~AudioOutput()
{
    close();
}

bool AudioOutput::attach(const Device* source)
{
    Tolvane::AutoLock lock(mLock);
    if (!source)
        return false;
    const char* path = source->getDeviceName();
    // The length counts the terminating NUL, so a path of 5 characters is sent as 6.
    CDIAttachSource_cdi record{path, static_cast<uint32_t>(strlen(path) + 1)};
    if (request(AUDIO_OUTPUT_ATTACH, &record) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool AudioOutput::mute(bool on)
{
    Tolvane::AutoLock lock(mLock);
    if (requestValue(AUDIO_OUTPUT_MUTE, on ? 1 : 0) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

} // namespace DirectCDI
