#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct AVCodecContext;
struct AVCodecParserContext;

namespace cdisim {

// How fast an audio decoder plays its stream out: the bytes of the frames
// it was given over the time those frames last, read from the frame headers
// with libavcodec's parser (MPEG audio, AAC in ADTS, AC-3, E-AC-3).
//
// Threads: one user at a time.
class AudioStreamRate
{
public:
    AudioStreamRate();
    ~AudioStreamRate();

    AudioStreamRate(const AudioStreamRate&) = delete;
    AudioStreamRate& operator=(const AudioStreamRate&) = delete;

    // An encodedFormat of cdi_audiodecoder.h; false for one without frame
    // headers to read (PCM, the clip-only codes).
    bool open(uint32_t encodedFormat);
    void close();
    // Forgets a frame begun (a jump in the stream); keeps the codec and
    // what was measured.
    void reset();
    void feed(const uint8_t* data, size_t length);
    // Bytes a second over the frames seen; 0 until one was.
    double bytesPerSecond() const;
    uint64_t frames() const { return mFrames; }

private:
    AVCodecParserContext* mParser = nullptr;
    AVCodecContext* mContext = nullptr;
    int mCodecId = 0;
    uint64_t mFrames = 0;
    uint64_t mBytes = 0;
    double mSeconds = 0;
    std::vector<uint8_t> mPadded;
};

} // namespace cdisim
