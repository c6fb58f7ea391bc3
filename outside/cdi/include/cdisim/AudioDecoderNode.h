#pragma once

#include "cdi/cdi_audiodecoder.h"
#include "cdisim/NodeModel.h"
#include "cdisim/StreamSink.h"

#include <memory>
#include <string>

namespace cdisim {

class AudioStreamRate;
class PesReader;

// An audio decoder "/dev/vaz/audiodecoder<n>". It takes an elementary
// stream from the demux (StreamSink) or from write(), keeps every byte it
// takes in its capture file and holds the bytes in its rate buffer, which
// drains while the decoder runs at the rate the stream plays at: the bytes
// of its frames over their duration, as their headers tell (a codec's own
// rate until the first frame is read, and for PCM; a test may set one).
// The level falling below the low threshold raises LOW, the buffer running
// empty while playing raises EMPTY. A write takes what fits (EAGAIN when
// nothing does); the demux hands on only what fits and waits for the rest
// (StreamSink), so nothing is lost; only a decoder that was never
// configured drops what reaches it, and counts it. Mute, transcoding, the
// codec option and the dynamic-range settings are kept as the driver was
// told. Decoder 0 has the tone generator (100 to 10000 Hz in steps of 50,
// on a decoder configured for PCM) and transcodes; decoders 1 and 2 take
// elementary streams from memory.
class AudioDecoderNode : public NodeModel, public StreamSink
{
public:
    static constexpr uint32_t kDefaultRateBuffer = 65536;
    static constexpr unsigned kTickMs = 10;
    static constexpr uint32_t kToneLowest = 100;
    static constexpr uint32_t kToneHighest = 10000;
    static constexpr uint32_t kToneStep = 50;

    struct Status {
        bool configured = false;
        AudioDecoderConfiguration_cdi config{};
        bool running = false;
        bool muted = false;
        bool transcoding = false;
        int64_t dolbyOption = -1;        // -1 never set
        int64_t heavyCompression = -1;   // -1 never set
        AudioDecoderDynamicRange_cdi dynamicRange{0, 0};
        uint32_t tone = 0;               // Hz while a tone plays, else 0
        uint32_t lowThreshold = 0;
        int clockSync = -1;
        uint32_t size = kDefaultRateBuffer;
        uint32_t level = 0;
        uint64_t fed = 0;                // bytes taken
        uint64_t dropped = 0;            // bytes that did not fit
    };

    explicit AudioDecoderNode(unsigned index);
    ~AudioDecoderNode() override;

    // --- control (each takes the simulator's lock)
    Status status() const;
    std::string captureFile();           // written out; "" when nothing was fed
    void setRateBufferSize(uint32_t bytes);
    // Puts the level where a test wants it, raising what the move crosses.
    void setLevel(uint32_t bytes);
    // Bytes played per second while running; 0 holds the level; a negative
    // rate goes back to the codec's own.
    void setDrainRate(int64_t bytesPerSecond);

    // --- StreamSink (the simulator's lock held)
    void takePesLocked(const uint8_t* data, size_t length, bool packetStart) override;
    void takeElementaryLocked(const uint8_t* data, size_t length, int64_t pts = -1) override;
    size_t roomLocked() const override;

    // --- driver hooks
    int ioctl(OpenFile& file, uint32_t request, void* argument) override;
    ssize_t write(OpenFile& file, const void* buffer, size_t length) override;

private:
    size_t takeLocked(const uint8_t* data, size_t length);
    void moveLevelLocked(uint32_t level);
    double drainRateLocked() const;
    void drainLocked();
    void scheduleLocked();

    const unsigned mIndex;
    Status mStatus;
    int64_t mDrainRate = -1;
    std::unique_ptr<PesReader> mPes;
    std::unique_ptr<AudioStreamRate> mRate;
    uint64_t mEpoch = 0;
    bool mTimerPending = false;
    uint64_t mDrainedAtMs = 0;           // Tolvane::Clock of the last drain
    double mCarry = 0;                   // part of a byte played, not yet drained
};

} // namespace cdisim
