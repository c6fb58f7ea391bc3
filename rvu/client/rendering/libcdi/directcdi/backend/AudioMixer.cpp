#include "directcdi/backend/AudioMixer.h"

#include "kz/Log.h"

KZ_LOG_MODULE()

namespace DirectCDI {

AudioMixer::AudioMixer() : Device(CDI_NODE_AUDIO_MIXER, -1), mCaps() {}

AudioMixer::~AudioMixer()
{
    close();
}

bool AudioMixer::initialize()
{
    Tolvane::AutoLock lock(mLock);
    if (request(AUDIO_MIXER_GET_CAPS, &mCaps) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool AudioMixer::getCaps(AudioMixerCaps_cdi& caps)
{
    Tolvane::AutoLock lock(mLock);
    caps = mCaps;
    return true;
}

bool AudioMixer::attach(uint8_t port, const Device* decoder)
{
    Tolvane::AutoLock lock(mLock);
    if (!decoder)
        return false;
    AudioMixerAttach_cdi record{port, static_cast<uint8_t>(decoder->getIndex())};
    if (request(AUDIO_MIXER_ATTACH, &record) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool AudioMixer::setAttenuation(uint8_t port, uint8_t attenuation)
{
    Tolvane::AutoLock lock(mLock);
    uint32_t value = attenuation;
    // A step of 0 would divide by zero: the value then goes as it is.
    const uint32_t step = mCaps.attenuationStep;
    if (step != 0 && value % step != 0)
        value = (value / step + 1) * step;
    // Rounded up past 255 it would wrap to little or no attenuation: the
    // largest multiple of the step that fits a byte stands in for it.
    if (value > 0xFF)
        value = 0xFF - 0xFF % step;
    if (value > mCaps.maxAttenuation)
        value = mCaps.maxAttenuation;
    AudioMixerAttenuation_cdi record{port, static_cast<uint8_t>(value)};
    if (request(AUDIO_MIXER_SET_ATTENUATION, &record) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

} // namespace DirectCDI
