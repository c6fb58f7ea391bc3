/*
 * Tells the S/PDIF formatter which audio sources to use, in which mode, and whether to mute.
 * attach() and setAudioMode() store their setting in a member before sending it, and reattach()
 * sends both stored settings again, attachment first. Until something is set, the members hold no
 * source and PCM.
 */
#include "directcdi/backend/SPDIF.h"

#include "directcdi/backend/AudioMixer.h"

#include "kz/Log.h"

#include <fcntl.h>

KZ_LOG_MODULE()

namespace DirectCDI {

namespace {

// Null, a negative index and an index at or above SPDIF_NO_SOURCE all give SPDIF_NO_SOURCE, so the
// narrowing to uint8_t cannot wrap a large index into another device's number.
uint8_t indexOf(const Device* device)
{
    return device && device->getIndex() >= 0 && device->getIndex() < int(SPDIF_NO_SOURCE)
               ? static_cast<uint8_t>(device->getIndex())
               : static_cast<uint8_t>(SPDIF_NO_SOURCE);
}

} // namespace

SPDIF::SPDIF()
    : Device(CDI_NODE_SPDIF, -1),
      mAttachment{SPDIF_NO_SOURCE, SPDIF_NO_SOURCE},
      mMode{SPDIF_FORMAT_PCM, 1}
{
}

SPDIF::~SPDIF()
{
    close();
}

bool SPDIF::sendAttachment()
{
    if (request(SPDIF_ATTACH, &mAttachment) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool SPDIF::sendAudioMode()
{
    if (request(SPDIF_SET_AUDIO_MODE, &mMode) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool SPDIF::attach(const Device* decoder, const AudioMixer* mixer)
{
    Tolvane::AutoLock lock(mLock);
    if (!close() || !open(0, O_RDWR))
        return false;
    // Stored before the request, so reattach() sends this pair even if the driver refuses it now.
    mAttachment = SPDIFAttachment_cdi{indexOf(decoder), indexOf(mixer)};
    return sendAttachment();
}

bool SPDIF::reattach()
{
    Tolvane::AutoLock lock(mLock);
    return sendAttachment() && sendAudioMode();
}

bool SPDIF::setAudioMode(SPDIFAudioConfiguration& mode)
{
    Tolvane::AutoLock lock(mLock);
    mMode = mode;
    return sendAudioMode();
}

bool SPDIF::mute(bool on)
{
    Tolvane::AutoLock lock(mLock);
    if (requestValue(SPDIF_MUTE, on ? 1 : 0) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool SPDIF::useTranscodeDecoderOutput(bool transcoded)
{
    uint8_t source = transcoded ? 2 : 1;
    if (request(SPDIF_USE_TRANSCODE_OUTPUT, &source) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

} // namespace DirectCDI
