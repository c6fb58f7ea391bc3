#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace cdisim {

// Decodes pictures with libavcodec for one thing only: the A/53 caption
// data of their user data, which the decoder exports as side data. Each
// picture goes in with an id and its captions come out under the same id,
// in display order, once the decoder releases the picture.
//
// Threads: one user at a time.
class CaptionExtractor
{
public:
    // triplets: cc_data entries of 3 bytes (marker, valid and type; data 1; data 2).
    using Sink = std::function<void(uint64_t id, const uint8_t* triplets, size_t count)>;

    CaptionExtractor();
    ~CaptionExtractor();

    CaptionExtractor(const CaptionExtractor&) = delete;
    CaptionExtractor& operator=(const CaptionExtractor&) = delete;

    // codecId: an AVCodecID; false when there is no decoder for it.
    bool open(int codecId);
    void close();
    bool isOpen() const { return mContext != nullptr; }
    void decode(const uint8_t* data, size_t length, uint64_t id, const Sink& sink);
    // The stream has ended: the pictures the decoder still holds come out.
    void finish(const Sink& sink);
    // Forgets the pictures inside (a flush of the stream).
    void reset();

private:
    void drain(const Sink& sink);

    AVCodecContext* mContext = nullptr;
    AVPacket* mPacket = nullptr;
    AVFrame* mFrame = nullptr;
};

} // namespace cdisim
