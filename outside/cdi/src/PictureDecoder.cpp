#include "PictureDecoder.h"

#include "LibavQuiet.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <cstring>

namespace cdisim {

namespace {

constexpr uint32_t kMaxSide = 8192;
constexpr size_t kMaxPending = 16;

} // namespace

PictureDecoder::PictureDecoder() = default;

PictureDecoder::~PictureDecoder()
{
    std::lock_guard<std::mutex> guard(mMutex);
    closeLocked();
}

void PictureDecoder::reset()
{
    std::lock_guard<std::mutex> guard(mMutex);
    if (mContext) {
        avcodec_flush_buffers(mContext);
        dropPendingLocked();
    }
    mFresh = true;
    mEnded = false;
    mLast.reset();
}

bool PictureDecoder::openLocked(int codecId)
{
    if (mContext && mCodecId == codecId)
        return true;
    closeLocked();
    quietLibav();
    const AVCodec* codec = avcodec_find_decoder(static_cast<AVCodecID>(codecId));
    if (!codec)
        return false;
    mContext = avcodec_alloc_context3(codec);
    mPacket = av_packet_alloc();
    mFrame = av_frame_alloc();
    mFound = av_frame_alloc();
    if (!mContext || !mPacket || !mFrame || !mFound) {
        closeLocked();
        return false;
    }
    // One thread: a look must not keep pictures back for other threads.
    mContext->thread_count = 1;
    if (avcodec_open2(mContext, codec, nullptr) < 0) {
        closeLocked();
        return false;
    }
    mCodecId = codecId;
    mFresh = true;
    mEnded = false;
    return true;
}

void PictureDecoder::closeLocked()
{
    sws_freeContext(mScaler);
    mScaler = nullptr;
    if (mFrame)
        dropPendingLocked();
    av_frame_free(&mFound);
    av_frame_free(&mFrame);
    av_packet_free(&mPacket);
    avcodec_free_context(&mContext);
    mCodecId = 0;
}

void PictureDecoder::collectLocked()
{
    while (avcodec_receive_frame(mContext, mFrame) == 0) {
        AVFrame* out = av_frame_alloc();
        if (!out) {
            av_frame_unref(mFrame);
            continue;
        }
        av_frame_move_ref(out, mFrame);
        mPending.push_back(out);
        // A codec keeps only a few pictures back; more waiting means the
        // pictures wanted are not among them.
        if (mPending.size() > kMaxPending) {
            av_frame_free(&mPending.front());
            mPending.pop_front();
        }
    }
}

bool PictureDecoder::pickLocked(uint64_t target)
{
    // Each picture comes out with the number of the coded picture it was
    // made from, in the order they are shown: those before the target are
    // done with, those after it wait for the next look.
    for (size_t i = 0; i < mPending.size(); ++i) {
        if (mPending[i]->pts != int64_t(target))
            continue;
        av_frame_unref(mFound);
        av_frame_move_ref(mFound, mPending[i]);
        for (size_t k = 0; k <= i; ++k)
            av_frame_free(&mPending[k]);
        mPending.erase(mPending.begin(), mPending.begin() + static_cast<std::ptrdiff_t>(i + 1));
        return true;
    }
    return false;
}

void PictureDecoder::dropPendingLocked()
{
    for (AVFrame*& frame : mPending)
        av_frame_free(&frame);
    mPending.clear();
}

bool PictureDecoder::sendLocked(const Coded* picture, uint64_t target)
{
    av_packet_unref(mPacket);
    if (picture) {
        if (picture->bytes.empty() || av_new_packet(mPacket, static_cast<int>(picture->bytes.size())) < 0)
            return false;
        memcpy(mPacket->data, picture->bytes.data(), picture->bytes.size());
        mPacket->pts = static_cast<int64_t>(picture->id);
        if (picture->intra)
            mPacket->flags |= AV_PKT_FLAG_KEY;
        mFedId = picture->id;
        mFedRun = picture->run;
        mFresh = false;
        ++mDecoded;
    }
    int sent = avcodec_send_packet(mContext, picture ? mPacket : nullptr);
    collectLocked();
    if (sent == AVERROR(EAGAIN))   // it gave its pictures out first
        sent = avcodec_send_packet(mContext, picture ? mPacket : nullptr);
    collectLocked();
    return pickLocked(target);
}

std::shared_ptr<const VideoPicture> PictureDecoder::convertLocked(const AVFrame* frame)
{
    if (frame->width <= 0 || frame->height <= 0 || frame->width > int(kMaxSide) || frame->height > int(kMaxSide))
        return nullptr;
    mScaler = sws_getCachedContext(mScaler, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                   frame->width, frame->height, AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr,
                                   nullptr);
    if (!mScaler)
        return nullptr;
    auto picture = std::make_shared<VideoPicture>();
    picture->width = static_cast<uint32_t>(frame->width);
    picture->height = static_cast<uint32_t>(frame->height);
    picture->rgb.resize(size_t(picture->width) * picture->height * 3);
    uint8_t* planes[4] = {picture->rgb.data(), nullptr, nullptr, nullptr};
    int pitches[4] = {static_cast<int>(picture->width * 3), 0, 0, 0};
    if (sws_scale(mScaler, frame->data, frame->linesize, 0, frame->height, planes, pitches) <= 0)
        return nullptr;
    return picture;
}

std::shared_ptr<const VideoPicture> PictureDecoder::decode(int codecId, const std::vector<CodedRef>& pictures,
                                                           uint64_t target)
{
    std::lock_guard<std::mutex> guard(mMutex);
    if (mLast && mLast->id == target)
        return mLast;
    size_t t = pictures.size();
    for (size_t i = pictures.size(); i-- > 0;)
        if (pictures[i]->id == target) {
            t = i;
            break;
        }
    if (t == pictures.size() || !openLocked(codecId))
        return mLast;
    const Coded& want = *pictures[t];

    // Where decoding can begin: the picture itself when it stands alone,
    // else the last intra picture of its run that is shown no later.
    size_t start = t;
    if (!want.intra) {
        while (start > 0 && pictures[start - 1]->run == want.run) {
            --start;
            const Coded& c = *pictures[start];
            if (c.intra && (c.pts < 0 || want.pts < 0 || c.pts <= want.pts))
                break;
        }
    }

    // Go on from the last look when it stopped inside this stretch.
    size_t next = start;
    bool goOn = !want.intra && !mFresh && !mEnded && mFedRun == want.run && mFedId >= pictures[start]->id &&
                mFedId < target;
    if (goOn) {
        goOn = false;
        for (size_t i = start; i < pictures.size(); ++i)
            if (pictures[i]->id == mFedId) {
                next = i + 1;
                goOn = true;
                break;
            }
    }
    av_frame_unref(mFound);
    bool found = false;
    if (!goOn) {
        avcodec_flush_buffers(mContext);
        dropPendingLocked();
        mFresh = true;
        mEnded = false;
        next = start;
    } else {
        found = pickLocked(target);
    }
    // Pictures after the target only to push it out of the codec, and never
    // past the end of its run; a picture that stands alone is drained.
    for (size_t i = next; !found && i < pictures.size(); ++i) {
        const Coded& c = *pictures[i];
        if (c.run != want.run || (want.intra && i > t))
            break;
        found = sendLocked(&c, target);
    }
    if (!found) {
        found = sendLocked(nullptr, target);
        mEnded = true;
        if (!found && !mPending.empty()) {
            // A broken target: the picture shown last before it stays.
            av_frame_move_ref(mFound, mPending.back());
        }
        dropPendingLocked();
    }
    if (!mFound->data[0])
        return mLast;
    std::shared_ptr<const VideoPicture> converted = convertLocked(mFound);
    av_frame_unref(mFound);
    if (!converted)
        return mLast;
    std::const_pointer_cast<VideoPicture>(converted)->id = target;
    mLast = converted;
    return mLast;
}

} // namespace cdisim
