/*
 * Measures the byte rate of a compressed audio stream by cutting it into frames with libavcodec's
 * parser, without decoding. open() picks the parser for a codec, feed() adds the size and duration
 * of each frame it can time, and bytesPerSecond() divides the two sums. Without an open parser,
 * feed() does nothing and the rate stays 0.
 */
#include "AudioStreamRate.h"

#include "LibavQuiet.h"
#include "cdi/cdi_audiodecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace cdisim {

namespace {

AVCodecID codecOf(uint32_t encodedFormat)
{
    switch (encodedFormat) {
    case AUDIO_ENCODED_FORMAT_MPEG1:
        return AV_CODEC_ID_MP2;   // one parser reads every MPEG audio layer
    case AUDIO_ENCODED_FORMAT_AC3:
        return AV_CODEC_ID_AC3;
    case AUDIO_ENCODED_FORMAT_EAC3:
        return AV_CODEC_ID_EAC3;
    case AUDIO_ENCODED_FORMAT_AAC:
    case AUDIO_ENCODED_FORMAT_HEAAC:
        return AV_CODEC_ID_AAC;
    default:
        return AV_CODEC_ID_NONE;
    }
}

// Bounds the padded copy made in feed() and keeps each length well within the int the parser
// takes.
constexpr size_t kChunk = 16 * 1024;

} // namespace

AudioStreamRate::AudioStreamRate() = default;

AudioStreamRate::~AudioStreamRate()
{
    close();
}

// Always drops the earlier codec and its sums first, so after a false return the object is closed
// and measures nothing.
bool AudioStreamRate::open(uint32_t encodedFormat)
{
    quietLibav();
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
    mContext->codec_type = AVMEDIA_TYPE_AUDIO;
    mCodecId = id;
    return true;
}

void AudioStreamRate::close()
{
    if (mParser)
        av_parser_close(mParser);
    mParser = nullptr;
    avcodec_free_context(&mContext);
    mCodecId = 0;
    mFrames = 0;
    mBytes = 0;
    mSeconds = 0;
}

void AudioStreamRate::reset()
{
    if (!mParser)
        return;
    // A parser cannot drop a frame begun: a fresh one starts clean.
    av_parser_close(mParser);
    mParser = av_parser_init(mCodecId);
}

void AudioStreamRate::feed(const uint8_t* data, size_t length)
{
    if (!mParser)
        return;
    while (length > 0) {
        const size_t chunk = length < kChunk ? length : kChunk;
        // The parser may read some bytes past the end of its input, so each chunk is copied and
        // followed by zeroed padding.
        mPadded.assign(data, data + chunk);
        mPadded.resize(chunk + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        size_t at = 0;
        while (at < chunk) {
            uint8_t* out = nullptr;
            int outSize = 0;
            const int used = av_parser_parse2(mParser, mContext, &out, &outSize, mPadded.data() + at,
                                              static_cast<int>(chunk - at), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            if (used < 0)
                break;
            // The parser keeps an unfinished frame between calls, so one that spans two chunks is
            // counted when its end arrives.
            at += static_cast<size_t>(used);
            if (outSize > 0) {
                // The parser of AAC leaves the sample rate alone (HE-AAC
                // halves it in the header) but tells the frame's bit rate.
                double seconds = 0;
                // An AC-3 frame of 1536 samples at 48000 Hz lasts 0.032 s; at 1792 bytes a frame
                // the rate comes to 56000 bytes a second.
                if (mParser->duration > 0 && mContext->sample_rate > 0)
                    seconds = double(mParser->duration) / mContext->sample_rate;
                else if (mContext->bit_rate > 0)
                    seconds = double(outSize) * 8 / double(mContext->bit_rate);
                if (seconds > 0) {
                    ++mFrames;
                    mBytes += static_cast<uint64_t>(outSize);
                    mSeconds += seconds;
                }
            }
            // Neither input used nor a frame given means no progress, and the loop would never
            // end.
            if (used == 0 && outSize == 0)
                break;
        }
        data += chunk;
        length -= chunk;
    }
}

double AudioStreamRate::bytesPerSecond() const
{
    return mSeconds > 0 ? double(mBytes) / mSeconds : 0;
}

} // namespace cdisim
