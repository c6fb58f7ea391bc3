#include "CaptionExtractor.h"

#include "LibavQuiet.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <climits>
#include <cstring>

namespace cdisim {

CaptionExtractor::CaptionExtractor() = default;

CaptionExtractor::~CaptionExtractor()
{
    close();
}

bool CaptionExtractor::open(int codecId)
{
    quietLibav();
    close();
    const AVCodec* codec = avcodec_find_decoder(static_cast<AVCodecID>(codecId));
    if (!codec)
        return false;
    mContext = avcodec_alloc_context3(codec);
    mPacket = av_packet_alloc();
    mFrame = av_frame_alloc();
    if (!mContext || !mPacket || !mFrame) {
        close();
        return false;
    }
    // One thread keeps pictures in step with the ids given; the pixels are
    // never looked at, so the loop filter is skipped.
    mContext->thread_count = 1;
    mContext->skip_loop_filter = AVDISCARD_ALL;
    if (avcodec_open2(mContext, codec, nullptr) < 0) {
        close();
        return false;
    }
    return true;
}

void CaptionExtractor::close()
{
    avcodec_free_context(&mContext);
    av_packet_free(&mPacket);
    av_frame_free(&mFrame);
}

void CaptionExtractor::reset()
{
    if (mContext)
        avcodec_flush_buffers(mContext);
}

void CaptionExtractor::decode(const uint8_t* data, size_t length, uint64_t id, const Sink& sink)
{
    if (!mContext || length == 0 || length > INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE)
        return;
    if (av_new_packet(mPacket, static_cast<int>(length)) < 0)
        return;
    memcpy(mPacket->data, data, length);
    mPacket->pts = static_cast<int64_t>(id);
    // Every picture out is taken after each send, so the decoder always has
    // room for the next; a picture it cannot decode only has no captions.
    avcodec_send_packet(mContext, mPacket);
    av_packet_unref(mPacket);
    drain(sink);
}

void CaptionExtractor::finish(const Sink& sink)
{
    if (!mContext)
        return;
    avcodec_send_packet(mContext, nullptr);
    drain(sink);
    // Ready for the next stream.
    avcodec_flush_buffers(mContext);
}

void CaptionExtractor::drain(const Sink& sink)
{
    while (avcodec_receive_frame(mContext, mFrame) == 0) {
        const AVFrameSideData* cc = av_frame_get_side_data(mFrame, AV_FRAME_DATA_A53_CC);
        if (cc && cc->size >= 3 && mFrame->pts >= 0)
            sink(static_cast<uint64_t>(mFrame->pts), cc->data, cc->size / 3);
        av_frame_unref(mFrame);
    }
}

} // namespace cdisim
