/*
 * Turns written MPEG-2 bytes into one picture in the memory that a surface has attached to this
 * node. Writes gather in mInput and in a capture; the start request decodes what has gathered,
 * scales it into the target and empties the buffer, whether or not the decode worked. A start
 * needs an earlier configure, and its outcome reaches the caller as an event, not as the return
 * value. mStatus carries the configuration, the counters and the last good picture's size and
 * aspect ratio between requests.
 */
#include "cdisim/IFrameDecoderNode.h"

#include "CaptureFile.h"
#include "LibavQuiet.h"
#include "VideoStreamParser.h"
#include "cdisim/DecodeTarget.h"
#include "cdisim/RequestInfo.h"
#include "cdisim/Simulator.h"
#include "kz/Log.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <cerrno>
#include <cstring>

KZ_LOG_MODULE()

namespace cdisim {

namespace {

std::string caps(const void* argument)
{
    const auto* c = static_cast<const IframeDecoderCaps_cdi*>(argument);
    return "{streamFormats=" + hexValue(c->streamFormats) + ", max=" + std::to_string(c->maxWidth) + "x" +
           std::to_string(c->maxHeight) + "}";
}

std::string parameters(const void* argument)
{
    const auto* p = static_cast<const IframeParameters_cdi*>(argument);
    return "{" + std::to_string(p->width) + "x" + std::to_string(p->height) + ", aspect=" +
           std::to_string(p->aspectRatio) + "}";
}

const RequestTable kRequests{
    {IFRAME_DECODER_SUBSCRIBE_EVENTS, "IFRAME_DECODER_SUBSCRIBE_EVENTS", &showValueHex, nullptr},
    {IFRAME_DECODER_GET_EVENTS, "IFRAME_DECODER_GET_EVENTS", nullptr, &showWordHex},
    {IFRAME_DECODER_GET_CAPS, "IFRAME_DECODER_GET_CAPS", nullptr, &caps},
    {IFRAME_DECODER_CONFIGURE, "IFRAME_DECODER_CONFIGURE", &showWordHex, nullptr},
    {IFRAME_DECODER_START, "IFRAME_DECODER_START", nullptr, nullptr},
    {IFRAME_DECODER_ABORT, "IFRAME_DECODER_ABORT", nullptr, nullptr},
    {IFRAME_DECODER_GET_PARAMETERS, "IFRAME_DECODER_GET_PARAMETERS", nullptr, &parameters},
};

const NodeRegistration kNodes{
    {CDI_NODE_IFRAME_DECODER "0", [] { return std::make_shared<IFrameDecoderNode>(); }},
};

// The libav names give the byte order in memory, so Bgra has blue in the first byte and Argb has
// alpha there. A layout without a counterpart becomes AV_PIX_FMT_NONE, which decodeLocked answers
// with the error event.
AVPixelFormat pixelFormat(DecodePicture::Layout layout)
{
    switch (layout) {
    case DecodePicture::Layout::Bgra:
        return AV_PIX_FMT_BGRA;
    case DecodePicture::Layout::Argb:
        return AV_PIX_FMT_ARGB;
    case DecodePicture::Layout::Rgb:
        return AV_PIX_FMT_RGB24;
    default:
        return AV_PIX_FMT_NONE;
    }
}

// Owns what one decode allocates.
struct DecodeJob {
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwsContext* scaler = nullptr;

    // The four free functions accept null, so decodeLocked can return at any step and release just
    // what it had allocated by then.
    ~DecodeJob()
    {
        sws_freeContext(scaler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&context);
    }
};

} // namespace

IFrameDecoderNode::IFrameDecoderNode() = default;

IFrameDecoderNode::~IFrameDecoderNode() = default;

IFrameDecoderNode::Status IFrameDecoderNode::status() const
{
    auto guard = lock();
    Status s = mStatus;
    // The fill level is taken from mInput at the time of the call; the other fields are copied as
    // the requests left them.
    s.buffered = mInput.size();
    return s;
}

std::string IFrameDecoderNode::captureFile()
{
    auto guard = lock();
    return captureLocked().flush();
}

ssize_t IFrameDecoderNode::write(OpenFile&, const void* buffer, size_t length)
{
    // A full buffer refuses the write, while one with some room takes what fits and returns a
    // short count. With 10 bytes of room, a write of 50 returns 10 and the next one -ENOSPC. A
    // write of length 0 returns 0 even when the buffer is full.
    if (length > 0 && mInput.size() >= kMaxInput)
        return -ENOSPC;
    const size_t taken = std::min(length, kMaxInput - mInput.size());
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    mInput.insert(mInput.end(), bytes, bytes + taken);
    captureLocked().append(bytes, taken);
    return static_cast<ssize_t>(taken);
}

// Gives back the event to raise, not an errno. mStatus.last changes just when every step has
// worked, so a failed decode leaves the previous picture's values in place.
uint32_t IFrameDecoderNode::decodeLocked()
{
    quietLibav();
    if (mInput.empty())
        return IFRAME_DECODER_EVENT_ERROR;
    DecodeJob job;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
    job.context = codec ? avcodec_alloc_context3(codec) : nullptr;
    job.packet = av_packet_alloc();
    job.frame = av_frame_alloc();
    if (!job.context || !job.packet || !job.frame)
        return IFRAME_DECODER_EVENT_ERROR;
    job.context->thread_count = 1;
    if (avcodec_open2(job.context, codec, nullptr) < 0 ||
        av_new_packet(job.packet, static_cast<int>(mInput.size())) < 0)
        return IFRAME_DECODER_EVENT_ERROR;
    // The copy is needed for more than ownership: av_new_packet adds zeroed padding behind the
    // data, which libavcodec's readers may run into and which mInput does not have.
    memcpy(job.packet->data, mInput.data(), mInput.size());
    // One picture in, then the end of the stream, so the decoder gives it up.
    if (avcodec_send_packet(job.context, job.packet) < 0 || avcodec_send_packet(job.context, nullptr) < 0 ||
        avcodec_receive_frame(job.context, job.frame) < 0) {
        KZ_LOG(5, "%s: %zu bytes hold no picture", node().c_str(), mInput.size());
        return IFRAME_DECODER_EVENT_ERROR;
    }
    const AVFrame* picture = job.frame;
    if (picture->width <= 0 || picture->height <= 0 || picture->width > int(kMaxSide) ||
        picture->height > int(kMaxSide))
        return IFRAME_DECODER_EVENT_ERROR;

    DecodePicture target;
    // The target is looked up at each start, and after the decoding, so a broken picture is
    // reported as such even when no surface is attached.
    if (!DecodeTarget::findLocked(node(), target)) {
        KZ_LOG(5, "%s: no surface has the decoder attached", node().c_str());
        return IFRAME_DECODER_EVENT_ERROR;
    }
    const AVPixelFormat format = pixelFormat(target.layout);
    const uint32_t pixelBytes = target.layout == DecodePicture::Layout::Rgb ? 3 : 4;
    // The pitch must cover a whole row, or the scaler would write one row into the next. A target
    // 720 wide needs at least 2160 bytes for Rgb and 2880 for the four-byte layouts.
    if (format == AV_PIX_FMT_NONE || !target.data || target.width == 0 || target.height == 0 ||
        target.width > kMaxSide || target.height > kMaxSide || target.pitch < target.width * pixelBytes) {
        KZ_LOG(5, "%s: the attached memory takes no picture", node().c_str());
        return IFRAME_DECODER_EVENT_ERROR;
    }
    // The picture is stretched to the target's full size without keeping its shape: 720x576 into a
    // 1280x720 target fills all of it.
    job.scaler = sws_getContext(picture->width, picture->height, static_cast<AVPixelFormat>(picture->format),
                                static_cast<int>(target.width), static_cast<int>(target.height), format,
                                SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!job.scaler)
        return IFRAME_DECODER_EVENT_ERROR;
    // The accepted layouts are packed, so the first plane holds all the components and the other
    // three stay empty.
    uint8_t* planes[4] = {target.data, nullptr, nullptr, nullptr};
    int pitches[4] = {static_cast<int>(target.pitch), 0, 0, 0};
    if (sws_scale(job.scaler, picture->data, picture->linesize, 0, picture->height, planes, pitches) <= 0)
        return IFRAME_DECODER_EVENT_ERROR;

    // These are the coded picture's own dimensions, not those of the target it was scaled to.
    mStatus.last.width = static_cast<uint32_t>(picture->width);
    mStatus.last.height = static_cast<uint32_t>(picture->height);
    mStatus.last.aspectRatio = VideoStreamParser::aspectCode(
        mStatus.last.width, mStatus.last.height, picture->sample_aspect_ratio.num, picture->sample_aspect_ratio.den);
    mStatus.last.word3 = 0;
    return IFRAME_DECODER_EVENT_DECODED;
}

int IFrameDecoderNode::ioctl(OpenFile& file, uint32_t request, void* argument)
{
    switch (request) {
    case IFRAME_DECODER_SUBSCRIBE_EVENTS:
        return subscribeEvents(file, argument);
    case IFRAME_DECODER_GET_EVENTS:
        return giveEvents(file, argument);
    case IFRAME_DECODER_GET_CAPS: {
        if (!argument)
            return -EFAULT;
        auto* c = static_cast<IframeDecoderCaps_cdi*>(argument);
        c->streamFormats = IFRAME_STREAM_FORMAT_MPEG2;
        c->maxWidth = kMaxSide;
        c->maxHeight = kMaxSide;
        return 0;
    }
    case IFRAME_DECODER_CONFIGURE: {
        if (!argument)
            return -EFAULT;
        const uint32_t format = *static_cast<const uint32_t*>(argument);
        // A refused format leaves an earlier configuration in force.
        if (format != IFRAME_STREAM_FORMAT_MPEG2)
            return -EINVAL;
        mStatus.configured = true;
        mStatus.format = format;
        return 0;
    }
    case IFRAME_DECODER_START: {
        // Without a configuration the buffered bytes stay, so the caller can configure and start
        // again.
        if (!mStatus.configured)
            return -ENXIO;
        const uint32_t outcome = decodeLocked();
        // The input goes after a failure too, so that the next picture does not begin with the
        // remains of this one.
        mInput.clear();
        writeOutCaptureLocked();
        if (outcome == IFRAME_DECODER_EVENT_DECODED)
            ++mStatus.decoded;
        else
            ++mStatus.failed;
        // Raised after the counters and mStatus.last are set, so whoever acts on the event finds
        // the values of this decode. The request itself returns 0 for a failed decode as well.
        raiseEvents(outcome);
        return 0;
    }
    // A decode runs to its end inside the start request, so what is left to abort is the gathered
    // input. The configuration stays and no event is raised.
    case IFRAME_DECODER_ABORT:
        mInput.clear();
        writeOutCaptureLocked();
        return 0;
    case IFRAME_DECODER_GET_PARAMETERS:
        return fillRecord<IframeParameters_cdi>(argument, mStatus.last);
    default:
        return -ENOTTY;
    }
}

} // namespace cdisim
