#pragma once

#include "cdi/cdi_videodecoder.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

struct AVCodecContext;
struct AVCodecParserContext;

namespace cdisim {

// Cuts a video elementary stream into pictures with libavcodec's parser and
// reads what a decoder reports of each: its size, the picture size, aspect,
// frame rate and scan, and whether it is an I-frame.
//
// Threads: one user at a time.
class VideoStreamParser
{
public:
    struct Picture {
        int64_t pts = -1;              // 33-bit, -1 when the stream gave none
        size_t bytes = 0;
        bool intra = false;
        VideoParams_cdi params{};
        uint32_t durationTicks = 3003; // 90 kHz
    };
    using Sink = std::function<void(const Picture& picture, const uint8_t* data, size_t length)>;

    VideoStreamParser();
    ~VideoStreamParser();

    VideoStreamParser(const VideoStreamParser&) = delete;
    VideoStreamParser& operator=(const VideoStreamParser&) = delete;

    // An encodedFormat of cdi_videodecoder.h; false for one it does not know.
    bool open(uint32_t encodedFormat);
    void close();
    bool isOpen() const { return mParser != nullptr; }
    // The codec of the open parser (an AVCodecID), 0 when closed.
    int codecId() const { return mCodecId; }

    // pts belongs to the first byte of data (-1: none).
    void parse(const uint8_t* data, size_t length, int64_t pts, const Sink& sink);
    // Hands out the picture still held: the stream has ended.
    void flush(const Sink& sink);
    // Forgets a picture begun, keeps the codec.
    void reset();
    bool holdsData() const { return mHeld > 0; }
    size_t heldBytes() const { return mHeld; }

    // The aspect code of VideoParams_cdi for a picture size and its sample
    // aspect ratio (0/0 or 0/1: square samples).
    static uint8_t aspectCode(uint32_t width, uint32_t height, int sarNum, int sarDen);

private:
    void picture(const uint8_t* data, size_t length, const Sink& sink);
    void readMpeg2Headers(const uint8_t* data, size_t length);

    AVCodecParserContext* mParser = nullptr;
    AVCodecContext* mContext = nullptr;
    int mCodecId = 0;
    size_t mHeld = 0;               // bytes given to the parser and not yet out
    // What the MPEG-2 sequence header said last.
    uint8_t mMpegAspect = 0;
    uint8_t mMpegRate = 0;
    int64_t mNextPts = -1;          // for pictures the stream gave no PTS
    std::vector<uint8_t> mPadded;   // the parser's input with its padding, kept between calls
};

} // namespace cdisim
