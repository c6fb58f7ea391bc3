#pragma once

#include "kz/RefCount.h"

#include <cstdint>

namespace pavo_rendering {

// Hears how full a clip decoder's buffer is: whoever streams into it (the
// streaming service for streamed audio).
//
// Threads: called on the hardware decoder's "pavodirectcdi::audiodecoder"
// thread. The decoder holds a plain pointer; the owner outlives it.
class AudioBufferListener
{
public:
    virtual void supplyAudioData() = 0;    // below the low threshold: write more
    virtual void audioBufferEmpty() = 0;   // everything written has played
    virtual ~AudioBufferListener() {}
};

// A clip audio decoder: one of the secondary hardware audio decoders, mixed
// with the programme audio, for sounds the client supplies itself (PCM or
// compressed). Opened through IRenderingService::openAudioDecoder.
//
// Formats are masks with one bit per choice; configure takes exactly one bit
// of each (pcmFlags may hold several):
//   encodedFormat  bit 2 is PCM; the PCM values count only for it, and a
//                  PCM clip leaves the programme audio playing
//   streamFormat   4 bits; pcmSampleRate 12 bits; pcmSampleSize 4 bits;
//   pcmFlags       6 bits
// attenuation runs from 0 (none) to 255 (the mixer's largest).
//
// Threads: no lock; one caller at a time. playBuffer blocks until the clip
// is written.
class IAudioDecoder : public Tolvane::RefCount
{
public:
    static constexpr uint32_t kFormatPcm = 0x4;   // encodedFormat of PCM clips

    virtual uint32_t getIndex() = 0;
    // The formats the decoder supports, as masks of the bits above; the
    // stream formats always include bit 3.
    virtual bool getCapabilities(uint32_t& codecs, uint32_t& streamFormats, uint32_t& pcmFlags,
                                 uint32_t& pcmSampleRates, uint32_t& pcmSampleSizes) = 0;
    // The values are kept, and reported by getConfiguration, even when the
    // decoder refuses them.
    virtual bool configure(uint32_t streamFormat, uint32_t encodedFormat, uint32_t pcmFlags,
                           uint32_t pcmSampleRate, uint32_t pcmSampleSize, uint32_t streamId,
                           uint32_t attenuation, bool nonBlocking) = 0;
    virtual bool getConfiguration(uint32_t& streamFormat, uint32_t& encodedFormat, uint32_t& pcmFlags,
                                  uint32_t& pcmSampleRate, uint32_t& pcmSampleSize, uint32_t& streamId,
                                  uint32_t& attenuation) = 0;
    // Starts the decoder when it is not running (stopping the programme
    // audio unless the clip is PCM) and writes bytes offset to
    // offset + length - 1 of data, waiting for room as it plays.
    virtual bool playBuffer(const uint8_t* data, uint32_t length, uint32_t offset) = 0;
    // Empties and stops the decoder; the programme audio may play again.
    virtual bool flush(bool wait) = 0;
    // One write: the bytes taken, 0 when a non-blocking decoder is full, -1
    // on an error.
    virtual int write(uint8_t* data, int length) = 0;
};

} // namespace pavo_rendering
