#pragma once

#include "cdi/cdi_videodecoder.h"
#include "cdisim/NodeModel.h"
#include "cdisim/StreamSink.h"
#include "cdisim/VideoPicture.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace cdisim {

class CaptionExtractor;
class PesReader;
class PictureDecoder;
struct CodedPicture;
class VideoStreamParser;

// The video decoder "/dev/vaz/videodecoder0". It takes an elementary stream
// from the demux (StreamSink) or from write(), keeps every byte in its
// capture file, cuts the stream into pictures and queues them in its rate
// buffer. While it runs it presents one picture per frame period on the
// simulator's clock, stretched or shortened by the display speed, in
// presentation order, and each presented picture moves its PTS clock and
// raises FRAME_PRESENTED; a picture whose size, aspect, rate or scan
// differs raises PARAMS_CHANGED, a PTS trigger it reaches raises the
// trigger's event (and stops the decoder for a stop trigger), and the rate
// buffer falling below its low threshold raises STREAM_DRAINED. With
// caption data enabled the pictures are also decoded for their A/53
// caption data, which becomes readable when the picture is presented.
//
// The rate buffer holds the demux back when it is full (StreamSink): the
// demux hands on a packet only while the buffer has room for it, and each
// picture presented makes room. Only a picture larger than the whole
// buffer is dropped, and counted. The last picture of a stream is handed
// out when the decoder runs dry, or by endOfStream().
//
// The pictures it presents are what the display shows of the video: the
// decoder keeps the coded pictures from the last random-access point on,
// and presentedPicture() decodes the one on the screen with libavcodec when
// somebody looks (a blender composing its picture); while nobody looks
// nothing is decoded.
class VideoDecoderNode : public NodeModel, public StreamSink
{
public:
    static constexpr uint32_t kDefaultRateBuffer = 3 * 1024 * 1024;
    static constexpr size_t kCaptionRecords = 256;   // readable records kept
    static constexpr uint8_t kDefaultQrtCaps = 10;
    static constexpr uint32_t kClockSyncId = 0;
    // Coded pictures kept for a look at the screen, at most.
    static constexpr size_t kMaxKept = 64u << 20;

    struct Status {
        bool configured = false;
        VideoDecoderConfiguration_cdi config{};
        bool running = false;
        int32_t speed = 1000;
        uint32_t decodingMode = VIDEO_DECODING_MODE_ALL;
        uint32_t lowThreshold = 0;
        int clockSync = -1;              // attached connection, -1 none
        bool ptsDiscontinuity = false;
        bool ccEnabled = false;
        bool triggerArmed = false;
        uint64_t triggerPts = 0;
        uint32_t triggerMode = 0;
        uint64_t pts = 0;                // last presented
        uint32_t level = 0;              // bytes in the rate buffer
        size_t queued = 0;               // pictures waiting
        uint64_t presented = 0;
        uint64_t dropped = 0;            // pictures larger than the rate buffer
        uint64_t fed = 0;                // elementary-stream bytes taken
        VideoParams_cdi params{};        // of the last presented picture
        size_t captions = 0;             // readable caption records
        uint64_t decoded = 0;            // pictures decoded for looks at the screen
    };

    VideoDecoderNode();
    ~VideoDecoderNode() override;

    // --- control (each takes the simulator's lock)
    Status status() const;
    // The capture file's path with everything fed so far written out; ""
    // when nothing was fed.
    std::string captureFile();
    // Events as the driver reports them: raise() and subscription() of
    // NodeModel.
    // A caption record as if a presented picture had carried it.
    void injectCaption(const VideoDecoderCCRecord_cdi& record);
    void setRateBufferSize(uint32_t bytes);
    // What GET_QRT_CAPS answers; unsupported: the request fails (ENOTTY).
    void setQrtCaps(uint8_t caps, bool supported = true);
    // The stream has ended: the picture the parser still holds is queued.
    void endOfStream();
    // The picture on the screen, decoded now unless it was already; null
    // before the first picture was presented or when it does not decode.
    // Called without the simulator's lock: the decode runs outside it.
    std::shared_ptr<const VideoPicture> presentedPicture();

    // --- StreamSink (the simulator's lock held)
    void takePesLocked(const uint8_t* data, size_t length, bool packetStart) override;
    void takeElementaryLocked(const uint8_t* data, size_t length, int64_t pts = -1) override;
    size_t roomLocked() const override;

    // --- driver hooks
    int ioctl(OpenFile& file, uint32_t request, void* argument) override;
    ssize_t write(OpenFile& file, const void* buffer, size_t length) override;

private:
    struct Picture;

    int configureLocked(uint8_t memoryInput, uint32_t streamFormat, uint32_t encodedFormat);
    void endOfStreamLocked();
    void flushParserLocked();
    void feedLocked(const uint8_t* data, size_t length, int64_t pts);
    void queueLocked(const void* picture, const uint8_t* data, size_t length);
    void captionsLocked(uint64_t id, const uint8_t* triplets, size_t count);
    bool presentNextLocked(bool intraOnly);
    void presentLocked(Picture& picture);
    void flushLocked();
    void levelChangedLocked();
    void scheduleLocked();
    void cancelTimerLocked();
    void enableCaptionsLocked(bool enable);
    void pushCaptionLocked(const VideoDecoderCCRecord_cdi& record);
    uint32_t levelLocked() const;
    void forgetPicturesLocked();

    Status mStatus;
    uint32_t mRateBuffer = kDefaultRateBuffer;
    uint8_t mQrtCaps = kDefaultQrtCaps;
    bool mQrtSupported = true;
    std::unique_ptr<PesReader> mPes;
    std::unique_ptr<VideoStreamParser> mParser;
    std::unique_ptr<CaptionExtractor> mCaptions;
    std::deque<Picture> mQueue;
    size_t mQueuedBytes = 0;
    std::deque<VideoDecoderCCRecord_cdi> mReadable;
    // The coded pictures in decode order, from the random-access point of
    // the picture on the screen through those still queued.
    std::deque<std::shared_ptr<const CodedPicture>> mKept;
    size_t mKeptBytes = 0;
    std::shared_ptr<const CodedPicture> mPresented;
    uint64_t mRun = 1;                   // a flush or a new stream starts another
    std::shared_ptr<PictureDecoder> mDecoder;
    uint64_t mNextId = 1;
    bool mPresentedAny = false;
    uint32_t mLastDuration = 3003;
    bool mAboveThreshold = false;
    // The presentation timer: a pending timed action runs only while its
    // epoch is the current one.
    uint64_t mEpoch = 0;
    bool mTimerPending = false;
    uint64_t mCarryUs = 0;
};

} // namespace cdisim
