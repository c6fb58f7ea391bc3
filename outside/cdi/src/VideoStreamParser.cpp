/*
 * Feeds elementary-stream bytes to libavcodec's parser in padded chunks and passes each picture it
 * completes to the caller's sink, together with a record of its size, aspect, rate, scan and
 * duration. open() must succeed before parse() does anything; parse() may leave a begun picture in
 * the parser, which flush() hands out and reset() drops. Both parse() and flush() end in
 * picture(), which fills the record from the parser's state or, for MPEG-2 aspect and rate, from
 * the header bytes. The sink runs inside those calls, before they return.
 */
#include "VideoStreamParser.h"

#include "LibavQuiet.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace cdisim {

namespace {

// The parsers read a little past the bytes they are given.
constexpr size_t kChunk = 64 * 1024;

AVCodecID codecOf(uint32_t encodedFormat)
{
    switch (encodedFormat) {
    case VIDEO_ENCODED_FORMAT_MPEG2:
        return AV_CODEC_ID_MPEG2VIDEO;
    case VIDEO_ENCODED_FORMAT_H264:
        return AV_CODEC_ID_H264;
    case VIDEO_ENCODED_FORMAT_H265:
        return AV_CODEC_ID_HEVC;
    default:
        return AV_CODEC_ID_NONE;
    }
}

// The frame-rate codes of the MPEG-2 sequence header, which the decoder's
// parameter record uses for every codec.
uint8_t rateCode(const AVRational& rate)
{
    if (rate.num <= 0 || rate.den <= 0)
        return 0;
    static const double kRates[] = {24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60};
    const double fps = double(rate.num) / rate.den;
    // The code is the index plus one. 29.97 and 30 are 0.03 apart, so the tolerance of 0.01 keeps
    // them distinct: 30000/1001 gives 4, 30/1 gives 5.
    for (unsigned i = 0; i < 8; ++i)
        if (std::fabs(fps - kRates[i]) < 0.01)
            return static_cast<uint8_t>(i + 1);
    return 0;
}

uint32_t ticksOfCode(uint8_t code)
{
    // 90000 divided by the rate, rounded to whole ticks: 24000/1001 pictures a second last 3753.75
    // ticks each, stored as 3754.
    static const uint32_t kTicks[] = {3754, 3750, 3600, 3003, 3000, 1800, 1502, 1500};
    return code >= 1 && code <= 8 ? kTicks[code - 1] : 0;
}

} // namespace

uint8_t VideoStreamParser::aspectCode(uint32_t width, uint32_t height, int sarNum, int sarDen)
{
    AVRational sar{sarNum, sarDen};
    if (width == 0 || height == 0)
        return VIDEO_ASPECT_UNKNOWN;
    if (sar.num <= 0 || sar.den <= 0)
        sar = AVRational{1, 1};
    // The shape as displayed, not as stored: 720x576 with 16:15 samples is 11520/8640, which is
    // 4:3.
    const double dar = double(width) * sar.num / (double(height) * sar.den);
    struct Shape { double ratio; uint8_t code; };
    static const Shape kShapes[] = {
        {1.0, VIDEO_ASPECT_1_1}, {4.0 / 3, VIDEO_ASPECT_4_3}, {16.0 / 9, VIDEO_ASPECT_16_9}, {2.21, VIDEO_ASPECT_21_9},
        {21.0 / 9, VIDEO_ASPECT_21_9}};
    // The tolerance absorbs coded sizes that are slightly off: 1920x1088 with square samples is
    // 1.765 and still matches 16:9.
    for (const Shape& s : kShapes)
        if (std::fabs(dar - s.ratio) < 0.06)
            return s.code;
    return VIDEO_ASPECT_UNKNOWN;
}

VideoStreamParser::VideoStreamParser() = default;

VideoStreamParser::~VideoStreamParser()
{
    close();
}

bool VideoStreamParser::open(uint32_t encodedFormat)
{
    quietLibav();
    // Closing first means a failed open leaves the object closed, not on its former codec.
    close();
    const AVCodecID id = codecOf(encodedFormat);
    if (id == AV_CODEC_ID_NONE)
        return false;
    mParser = av_parser_init(id);
    mContext = avcodec_alloc_context3(nullptr);
    if (!mParser || !mContext) {
        close();
        return false;
    }
    mContext->codec_id = id;
    mContext->codec_type = AVMEDIA_TYPE_VIDEO;
    // The H.264 parser counts the stream's time base in fields, as the
    // decoder's context does.
    if (id == AV_CODEC_ID_H264)
        mContext->ticks_per_frame = 2;
    mCodecId = id;
    return true;
}

void VideoStreamParser::close()
{
    if (mParser)
        av_parser_close(mParser);
    mParser = nullptr;
    avcodec_free_context(&mContext);
    mCodecId = 0;
    mHeld = 0;
    mMpegAspect = 0;
    mMpegRate = 0;
}

void VideoStreamParser::reset()
{
    // The context and the last MPEG-2 aspect and rate survive, so pictures after a reset still
    // carry them until a new sequence header arrives.
    const int id = mCodecId;
    if (!id)
        return;
    // A parser cannot drop what it holds: a fresh one starts clean.
    av_parser_close(mParser);
    mParser = av_parser_init(id);
    mHeld = 0;
}

void VideoStreamParser::parse(const uint8_t* data, size_t length, int64_t pts, const Sink& sink)
{
    if (!mParser)
        return;
    std::vector<uint8_t>& padded = mPadded;
    int64_t inPts = pts < 0 ? AV_NOPTS_VALUE : pts;
    while (length > 0) {
        const size_t chunk = std::min(length, kChunk);
        padded.assign(data, data + chunk);
        // libavcodec requires zeroed padding after its input, and the caller's buffer need not
        // have any, hence the copy.
        padded.resize(chunk + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        size_t at = 0;
        while (at < chunk) {
            uint8_t* out = nullptr;
            int outSize = 0;
            const int used = av_parser_parse2(mParser, mContext, &out, &outSize, padded.data() + at,
                                              static_cast<int>(chunk - at), inPts, AV_NOPTS_VALUE, 0);
            // The timestamp belongs to the first byte only. Offering it again would stamp later
            // pictures cut from the same data with the same time.
            inPts = AV_NOPTS_VALUE;
            if (used < 0)
                break;   // the parser refuses the rest: dropped like broken data
            at += static_cast<size_t>(used);
            mHeld += static_cast<size_t>(used);
            if (outSize > 0)
                picture(out, static_cast<size_t>(outSize), sink);
            // Nothing consumed and nothing produced: another round would be the same call again,
            // without end.
            if (used == 0 && outSize == 0)
                break;
        }
        data += chunk;
        length -= chunk;
    }
}

void VideoStreamParser::flush(const Sink& sink)
{
    if (!mParser || mHeld == 0)
        return;
    uint8_t* out = nullptr;
    int outSize = 0;
    // Empty input tells the parser that the stream has ended, so it releases a picture for which
    // it was still awaiting the next start code.
    av_parser_parse2(mParser, mContext, &out, &outSize, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    if (outSize > 0)
        picture(out, static_cast<size_t>(outSize), sink);
    mHeld = 0;
}

void VideoStreamParser::readMpeg2Headers(const uint8_t* data, size_t length)
{
    // The bound keeps data[i + 7] inside the picture. The values found persist, since a sequence
    // header need not come before every picture.
    for (size_t i = 0; i + 8 <= length; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1)
            continue;
        if (data[i + 3] == 0xB3) {
            // 12 bits width, 12 bits height, 4 bits aspect, 4 bits rate.
            mMpegAspect = data[i + 7] >> 4;
            mMpegRate = data[i + 7] & 0x0F;
        }
        if (data[i + 3] == 0x00)
            break;   // the picture header: no sequence header after it
    }
}

void VideoStreamParser::picture(const uint8_t* data, size_t length, const Sink& sink)
{
    mHeld = mHeld > length ? mHeld - length : 0;
    Picture p;
    // Timestamps are cut to the 33 bits of an MPEG clock; the -1 for a missing one is chosen
    // before the mask is applied.
    p.pts = mParser->pts == AV_NOPTS_VALUE ? -1 : (mParser->pts & ((int64_t(1) << 33) - 1));
    p.bytes = length;
    // key_frame is -1 while the parser does not know, so it is compared with 1 and not tested for
    // non-zero.
    p.intra = mParser->pict_type == AV_PICTURE_TYPE_I || mParser->key_frame == 1;
    const uint32_t width = mParser->width > 0 ? mParser->width : std::max(mContext->width, 0);
    const uint32_t height = mParser->height > 0 ? mParser->height : std::max(mContext->height, 0);
    p.params.width = width;
    p.params.height = height;
    if (mCodecId == AV_CODEC_ID_MPEG2VIDEO) {
        readMpeg2Headers(data, length);
        p.params.aspectRatio = mMpegAspect >= 1 && mMpegAspect <= 4 ? mMpegAspect : VIDEO_ASPECT_UNKNOWN;
        p.params.frameRate = mMpegRate >= 1 && mMpegRate <= 8 ? mMpegRate : 0;
    } else {
        p.params.aspectRatio = aspectCode(width, height, mContext->sample_aspect_ratio.num, mContext->sample_aspect_ratio.den);
        p.params.frameRate = rateCode(mContext->framerate);
    }
    switch (mParser->field_order) {
    case AV_FIELD_PROGRESSIVE:
        p.params.scanType = VIDEO_SCAN_PROGRESSIVE;
        break;
    case AV_FIELD_TT:
    case AV_FIELD_BB:
    case AV_FIELD_TB:
    case AV_FIELD_BT:
        p.params.scanType = VIDEO_SCAN_INTERLACED;
        break;
    default:
        p.params.scanType = VIDEO_SCAN_UNKNOWN;
        break;
    }
    // Zero ticks means an unknown rate; the record then keeps its default of 3003.
    if (const uint32_t ticks = ticksOfCode(p.params.frameRate))
        p.durationTicks = ticks;
    sink(p, data, length);
}

} // namespace cdisim
