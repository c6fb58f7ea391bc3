#pragma once

#include "cdisim/VideoPicture.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace cdisim {

// One coded picture as the video decoder cut it from its stream.
struct CodedPicture {
    uint64_t id = 0;          // decode order, increasing
    int64_t pts = -1;
    bool intra = false;
    uint64_t run = 0;         // pictures of one run follow each other unbroken
    std::vector<uint8_t> bytes;
};

// Turns the coded pictures of the video decoder model into pixels with
// libavcodec, only when somebody looks: the decoder keeps the coded
// pictures from the last random-access point on, and a look decodes from
// there up to the picture on the screen. Where the last look left the
// codec in the same run of pictures it goes on from there instead, so a
// look each second decodes each picture at most once.
//
// Threads: any; one decode at a time, under the decoder's own lock, never
// under the simulator's.
class PictureDecoder
{
public:
    using Coded = CodedPicture;
    using CodedRef = std::shared_ptr<const Coded>;

    PictureDecoder();
    ~PictureDecoder();

    PictureDecoder(const PictureDecoder&) = delete;
    PictureDecoder& operator=(const PictureDecoder&) = delete;

    // The picture `target` of `pictures` (decode order, the pictures the
    // decoder holds); null when it cannot be decoded and nothing was before.
    // codecId is an AVCodecID.
    std::shared_ptr<const VideoPicture> decode(int codecId, const std::vector<CodedRef>& pictures, uint64_t target);
    // Forget the codec's state: the stream starts anew.
    void reset();
    // Pictures given to the codec so far.
    uint64_t decoded() const { return mDecoded.load(); }

private:
    bool openLocked(int codecId);
    void closeLocked();
    // Sends one picture (null: the end) and takes what comes out; true
    // once the target came (into mFound).
    bool sendLocked(const Coded* picture, uint64_t target);
    void collectLocked();
    bool pickLocked(uint64_t target);
    void dropPendingLocked();
    std::shared_ptr<const VideoPicture> convertLocked(const AVFrame* frame);

    std::mutex mMutex;
    AVCodecContext* mContext = nullptr;
    AVPacket* mPacket = nullptr;
    AVFrame* mFrame = nullptr;
    AVFrame* mFound = nullptr;      // the target's picture
    std::deque<AVFrame*> mPending;  // pictures out of the codec, not looked at yet
    SwsContext* mScaler = nullptr;
    int mCodecId = 0;
    bool mFresh = true;             // nothing fed since the last flush
    bool mEnded = false;            // drained: needs a flush before the next picture
    uint64_t mFedId = 0;
    uint64_t mFedRun = 0;
    std::shared_ptr<const VideoPicture> mLast;
    std::atomic<uint64_t> mDecoded{0};
};

} // namespace cdisim
