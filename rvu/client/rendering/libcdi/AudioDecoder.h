#pragma once

#include "IAudioDecoder.h"

#include "directcdi/decode/IAudioDecoderBufferLevelListener.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace DirectCDI {
class AudioDecoder;
class AudioMixer;
class Decode;
} // namespace DirectCDI

namespace pavo_rendering {

// A clip decoder over one secondary hardware audio decoder. Decoder index n
// of the interface is hardware decoder n + 1; hardware decoder 0 carries the
// programme audio, which a compressed clip stops while it plays and flush
// lets play again.
//
// Threads: the client's calls take no lock. Buffer-level reports come on the
// hardware decoder's own thread and go on to the AudioBufferListener there;
// they also wake a playBuffer waiting for room.
class AudioDecoder final : public IAudioDecoder, public DirectCDI::IAudioDecoderBufferLevelListener
{
public:
    explicit AudioDecoder(uint32_t deviceIndex);

    // False when the mixer, the decode manager or the hardware decoder is
    // missing or refuses; the caller then drops the object.
    bool Init(DirectCDI::AudioMixer* mixer, DirectCDI::Decode* decode);

    // IAudioDecoder
    uint32_t getIndex() override;
    bool getCapabilities(uint32_t& codecs, uint32_t& streamFormats, uint32_t& pcmFlags,
                         uint32_t& pcmSampleRates, uint32_t& pcmSampleSizes) override;
    bool configure(uint32_t streamFormat, uint32_t encodedFormat, uint32_t pcmFlags, uint32_t pcmSampleRate,
                   uint32_t pcmSampleSize, uint32_t streamId, uint32_t attenuation, bool nonBlocking) override;
    bool getConfiguration(uint32_t& streamFormat, uint32_t& encodedFormat, uint32_t& pcmFlags,
                          uint32_t& pcmSampleRate, uint32_t& pcmSampleSize, uint32_t& streamId,
                          uint32_t& attenuation) override;
    bool playBuffer(const uint8_t* data, uint32_t length, uint32_t offset) override;
    bool flush(bool wait) override;
    int write(uint8_t* data, int length) override;

    // DirectCDI::IAudioDecoderBufferLevelListener, on the decoder's thread
    void audioBufferLow() override;
    void audioBufferEmpty() override;

    // For the streaming service, which streams audio through a clip decoder.
    void start();
    bool stop();
    bool reset();
    bool isDecoderEmpty();
    void setAudioBufferListener(AudioBufferListener* listener);   // borrowed; null to stop

private:
    ~AudioDecoder() override;   // only Release() deletes

    bool isPcm() const { return mEncodedFormat == kFormatPcm; }
    // Waits until the decoder reports a level change after `seen`, or a
    // short while: room may come without a report once nobody listens.
    void waitForRoom(uint64_t seen);

    const uint32_t mDeviceIndex;
    DirectCDI::AudioDecoder* mDevice;   // owned
    DirectCDI::AudioMixer* mMixer;      // borrowed from the presentation manager
    DirectCDI::Decode* mDecode;         // borrowed from the CDI manager
    uint32_t mMaxAttenuation;

    uint32_t mStreamFormat;
    uint32_t mEncodedFormat;
    uint32_t mPcmFlags;
    uint32_t mPcmSampleRate;
    uint32_t mPcmSampleSize;
    uint32_t mStreamId;
    uint32_t mAttenuation;

    std::atomic<AudioBufferListener*> mListener;   // borrowed

    // Level reports, counted, so a writer waiting for room wakes on them.
    std::mutex mLevelLock;
    std::condition_variable mLevelChanged;
    uint64_t mLevelReports;
};

} // namespace pavo_rendering
