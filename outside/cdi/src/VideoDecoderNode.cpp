/*
 * Simulates a video decoder device: it takes a stream in, cuts it into pictures and presents them
 * on a timer. Bytes arrive through write, takePesLocked or takeElementaryLocked and meet in
 * feedLocked, which records them and feeds the parser; queueLocked then puts each parsed picture
 * both in mQueue, awaiting presentation, and in mKept, for real decoding on request. A timer or a
 * step calls presentNextLocked, which updates the status, frees room and raises events. Methods
 * ending in Locked, and the ioctl and write hooks, need the simulator's lock held. A successful
 * configure must come before write, start or step.
 */
#include "cdisim/VideoDecoderNode.h"

#include "CaptionExtractor.h"
#include "CaptureFile.h"
#include "PesReader.h"
#include "PictureDecoder.h"
#include "VideoStreamParser.h"
#include "cdisim/RequestInfo.h"
#include "cdisim/Simulator.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace cdisim {

namespace {

// A presentation time stamp has 33 bits at 90 kHz, so sums are masked with this to wrap as the
// stream's own stamps do.
constexpr uint64_t kPtsMask = (uint64_t(1) << 33) - 1;
// Pictures looked at to find the next one in presentation order: enough
// for the B-pictures between two reference pictures.
constexpr size_t kReorderWindow = 4;

// Reads the low 32 bits as signed, so that a negative display speed prints as such and not as a
// large number.
std::string signedValue(const void* argument)
{
    return std::to_string(static_cast<int32_t>(argumentValue(argument)));
}

std::string configuration(const void* argument)
{
    if (!argument)
        return "null";
    const auto* c = static_cast<const VideoDecoderConfiguration_cdi*>(argument);
    return "{memoryInput=" + std::to_string(c->memoryInput) + ", streamFormat=" +
           std::to_string(c->streamFormat) + ", encodedFormat=" + hexValue(c->encodedFormat) + "}";
}

std::string configurationEx(const void* argument)
{
    if (!argument)
        return "null";
    const auto* c = static_cast<const VideoDecoderConfigurationEx_cdi*>(argument);
    return "{memoryInput=" + std::to_string(c->memoryInput) + ", streamFormat=" +
           std::to_string(c->streamFormat) + ", encodedFormat=" + hexValue(c->encodedFormat) + "}";
}

std::string caps(const void* argument)
{
    const auto* c = static_cast<const VideoDecoderCaps_cdi*>(argument);
    return "{encodedFormats=" + hexValue(c->encodedFormats) + ", streamFormats=" +
           hexValue(c->streamFormats) + ", clockSyncConnections=" +
           std::to_string(c->numClockSyncConnections) + "}";
}

std::string rateBuffer(const void* argument)
{
    const auto* s = static_cast<const VideoDecoderRateBufferState_cdi*>(argument);
    return "{size=" + std::to_string(s->size) + ", level=" + std::to_string(s->level) + "}";
}

std::string params(const void* argument)
{
    const auto* p = static_cast<const VideoParams_cdi*>(argument);
    return "{" + std::to_string(p->width) + "x" + std::to_string(p->height) + ", frameRate=" +
           std::to_string(p->frameRate) + ", aspect=" + std::to_string(p->aspectRatio) +
           ", scan=" + std::to_string(p->scanType) + "}";
}

std::string parameters(const void* argument)
{
    const auto* p = static_cast<const VideoParameters_cdi*>(argument);
    return "{" + std::to_string(p->width) + "x" + std::to_string(p->height) + "}";
}

std::string qrtCaps(const void* argument)
{
    return "{" + std::to_string(static_cast<const VideoDecoderQrtCaps*>(argument)->caps) + "}";
}

// The high word is widened before the shift, as shifting a 32-bit value by 32 is undefined. High 1
// and low 0 print as 4294967296.
std::string pts(const void* argument)
{
    const auto* p = static_cast<const VideoDecoderPts_cdi*>(argument);
    return "{pts=" + std::to_string((uint64_t(p->high) << 32) | p->low) + "}";
}

// The time stamp sits behind a second pointer, which is checked as well as the argument.
std::string trigger(const void* argument)
{
    if (!argument)
        return "null";
    const auto* t = static_cast<const VideoDecoderPtsTrigger_cdi*>(argument);
    std::string at = t->pts ? std::to_string((uint64_t(t->pts->high) << 32) | t->pts->low) : "null";
    return "{pts=" + at + ", mode=" + hexValue(t->mode) + "}";
}

std::string ccIn(const void* argument)
{
    if (!argument)
        return "null";
    return "{count=" + std::to_string(static_cast<const VideoDecoderCCRead_cdi*>(argument)->count) + "}";
}

std::string ccOut(const void* argument)
{
    return "{count=" + std::to_string(static_cast<const VideoDecoderCCRead_cdi*>(argument)->count) + "}";
}

const RequestTable kRequests{
    {VIDEO_DECODER_SUBSCRIBE_EVENTS, "VIDEO_DECODER_SUBSCRIBE_EVENTS", &showValueHex, nullptr},
    {VIDEO_DECODER_GET_EVENTS, "VIDEO_DECODER_GET_EVENTS", nullptr, &showWordHex},
    {VIDEO_DECODER_GET_CLOCK_SYNC_IDS, "VIDEO_DECODER_GET_CLOCK_SYNC_IDS", nullptr, &showWordHex},
    {VIDEO_DECODER_GET_CAPS, "VIDEO_DECODER_GET_CAPS", nullptr, &caps},
    {VIDEO_DECODER_ATTACH_CLOCK_SYNC, "VIDEO_DECODER_ATTACH_CLOCK_SYNC", &showValueHex, nullptr},
    {VIDEO_DECODER_CONFIGURE, "VIDEO_DECODER_CONFIGURE", &configuration, nullptr},
    {VIDEO_DECODER_SET_DECODING_MODE, "VIDEO_DECODER_SET_DECODING_MODE", &showValueHex, nullptr},
    {VIDEO_DECODER_SET_DISPLAY_SPEED, "VIDEO_DECODER_SET_DISPLAY_SPEED", &signedValue, nullptr},
    {VIDEO_DECODER_STEP, "VIDEO_DECODER_STEP", &showValueHex, nullptr},
    {VIDEO_DECODER_START, "VIDEO_DECODER_START", nullptr, nullptr},
    {VIDEO_DECODER_STOP, "VIDEO_DECODER_STOP", nullptr, nullptr},
    {VIDEO_DECODER_FLUSH_RATE_BUFFER, "VIDEO_DECODER_FLUSH_RATE_BUFFER", nullptr, nullptr},
    {VIDEO_DECODER_GET_RATE_BUFFER_STATE, "VIDEO_DECODER_GET_RATE_BUFFER_STATE", nullptr, &rateBuffer},
    {VIDEO_DECODER_SET_LOW_THRESHOLD, "VIDEO_DECODER_SET_LOW_THRESHOLD", &showWordDecimal, &showWordDecimal},
    {VIDEO_DECODER_GET_PARAMS, "VIDEO_DECODER_GET_PARAMS", nullptr, &params},
    {VIDEO_DECODER_CONFIGURE_EX, "VIDEO_DECODER_CONFIGURE_EX", &configurationEx, nullptr},
    {VIDEO_DECODER_GET_PARAMETERS, "VIDEO_DECODER_GET_PARAMETERS", nullptr, &parameters},
    {VIDEO_DECODER_GET_PARAMETERS_EX, "VIDEO_DECODER_GET_PARAMETERS_EX", nullptr, nullptr},
    {VIDEO_DECODER_GET_QRT_CAPS, "VIDEO_DECODER_GET_QRT_CAPS", nullptr, &qrtCaps},
    {VIDEO_DECODER_ENABLE_CC_DATA, "VIDEO_DECODER_ENABLE_CC_DATA", &showValueHex, nullptr},
    {VIDEO_DECODER_GET_PTS, "VIDEO_DECODER_GET_PTS", nullptr, &pts},
    {VIDEO_DECODER_GET_CC_DATA, "VIDEO_DECODER_GET_CC_DATA", &ccIn, &ccOut},
    {VIDEO_DECODER_SET_PTS_TRIGGER, "VIDEO_DECODER_SET_PTS_TRIGGER", &trigger, nullptr},
    {VIDEO_DECODER_CLEAR_PTS_TRIGGER, "VIDEO_DECODER_CLEAR_PTS_TRIGGER", nullptr, nullptr},
    {VIDEO_DECODER_ENABLE_PTS_DISCONTINUITY, "VIDEO_DECODER_ENABLE_PTS_DISCONTINUITY", &showValueHex, nullptr},
};

// The literals join, so the node's name ends in 0. The node must be owned by a shared_ptr, because
// scheduleLocked and presentedPicture call shared_from_this.
const NodeRegistration kNodes{
    {CDI_NODE_VIDEO_DECODER "0", [] { return std::make_shared<VideoDecoderNode>(); }},
};

// The filter given to the PES reader: stream ids 0xE0 to 0xEF are video, and 0xFD is the extended
// id that some codecs use.
bool videoStream(uint8_t id)
{
    return (id & 0xF0) == 0xE0 || id == 0xFD;
}

// Decides whether a presented picture raises the params-changed event, comparing just these five
// fields.
bool sameParams(const VideoParams_cdi& a, const VideoParams_cdi& b)
{
    return a.width == b.width && a.height == b.height && a.frameRate == b.frameRate &&
           a.aspectRatio == b.aspectRatio && a.scanType == b.scanType;
}

} // namespace

// A queued picture, from parsing until it is presented. A pts of -1 means the stream gave none,
// and presentLocked then derives one. The default duration of 3003 ticks of 90 kHz is one frame at
// 29.97 per second. The coded data is shared with mKept, so it can outlive this entry.
struct VideoDecoderNode::Picture {
    uint64_t id = 0;
    int64_t pts = -1;
    size_t bytes = 0;
    bool intra = false;
    VideoParams_cdi params{};
    uint32_t duration = 3003;
    std::vector<VideoDecoderCCRecord_cdi> captions;
    std::shared_ptr<const CodedPicture> coded;
};

VideoDecoderNode::VideoDecoderNode()
    : mPes(new PesReader(&videoStream)), mParser(new VideoStreamParser), mCaptions(new CaptionExtractor),
      mDecoder(std::make_shared<PictureDecoder>())
{
}

VideoDecoderNode::~VideoDecoderNode() = default;

// ---------------------------------------------------------------------------
// Control

VideoDecoderNode::Status VideoDecoderNode::status() const
{
    auto guard = lock();
    Status s = mStatus;
    s.level = levelLocked();
    s.queued = mQueue.size();
    s.captions = mReadable.size();
    s.decoded = mDecoder->decoded();
    return s;
}

// Copies the list of kept pictures under the lock and decodes from that copy, so later flushes or
// presentations cannot change what the decoder works on. Returns null when nothing has been
// presented or the parser is not open.
std::shared_ptr<const VideoPicture> VideoDecoderNode::presentedPicture()
{
    std::vector<std::shared_ptr<const CodedPicture>> pictures;
    uint64_t target = 0;
    int codec = 0;
    std::shared_ptr<PictureDecoder> decoder;
    std::shared_ptr<NodeModel> keep;
    {
        auto guard = lock();
        if (!mPresented || !mParser->isOpen())
            return nullptr;
        pictures.assign(mKept.begin(), mKept.end());
        target = mPresented->id;
        codec = mParser->codecId();
        decoder = mDecoder;
        // Keeps the node alive until decoding is done, even if its other owners let go once the
        // lock is released.
        keep = shared_from_this();
    }
    // The codec's work runs outside the simulator's lock, so the box's
    // devices go on meanwhile; the pictures are shared, not copied.
    return decoder->decode(codec, pictures, target);
}

std::string VideoDecoderNode::captureFile()
{
    auto guard = lock();
    return captureLocked().flush();
}

// Puts the record straight into the readable list, with the time stamp it came with and whether or
// not captions are enabled.
void VideoDecoderNode::injectCaption(const VideoDecoderCCRecord_cdi& record)
{
    auto guard = lock();
    pushCaptionLocked(record);
    raiseEvents(VIDEO_DECODER_EVENT_CC_DATA);
}

// Queued data is never cut to fit a smaller size; roomLocked just reports 0 until enough of it has
// been presented.
void VideoDecoderNode::setRateBufferSize(uint32_t bytes)
{
    auto guard = lock();
    mRateBuffer = bytes;
    roomFreedLocked();
}

void VideoDecoderNode::setQrtCaps(uint8_t caps, bool supported)
{
    auto guard = lock();
    mQrtCaps = caps;
    mQrtSupported = supported;
}

void VideoDecoderNode::endOfStream()
{
    auto guard = lock();
    endOfStreamLocked();
    levelChangedLocked();
    scheduleLocked();
}

// Empties the stages in stream order. The PES reader goes first because its last bytes still have
// to pass through the parser; with the order reversed, they would stay behind in the parser.
void VideoDecoderNode::endOfStreamLocked()
{
    mPes->flush([this](const uint8_t* es, size_t n, int64_t pts) { feedLocked(es, n, pts); });
    flushParserLocked();
    writeOutCaptureLocked();
}

// Makes the parser give up the picture it is still collecting. The caption extractor finishes
// afterwards, so that the last picture is already queued when its captions look for it.
void VideoDecoderNode::flushParserLocked()
{
    mParser->flush([this](const VideoStreamParser::Picture& p, const uint8_t* data, size_t length) {
        queueLocked(&p, data, length);
    });
    if (mStatus.ccEnabled)
        mCaptions->finish([this](uint64_t id, const uint8_t* triplets, size_t count) {
            captionsLocked(id, triplets, count);
        });
}

// ---------------------------------------------------------------------------
// Stream input

void VideoDecoderNode::takePesLocked(const uint8_t* data, size_t length, bool packetStart)
{
    mPes->feed(data, length, packetStart,
               [this](const uint8_t* es, size_t n, int64_t pts) { feedLocked(es, n, pts); });
}

// For data that is already free of PES headers, with its time stamp supplied by the caller.
void VideoDecoderNode::takeElementaryLocked(const uint8_t* data, size_t length, int64_t pts)
{
    feedLocked(data, length, pts);
}

// Counts the parser's unfinished picture as well as the queue. With a buffer of 1000, 700 queued
// and 200 held leave 100; with 400 held the sum passes the size and the result is 0, since the
// comparison prevents an unsigned underflow.
size_t VideoDecoderNode::roomLocked() const
{
    if (!mStatus.configured)
        return SIZE_MAX;   // kept in the capture only
    const size_t used = mQueuedBytes + mParser->heldBytes();
    return used < mRateBuffer ? mRateBuffer - used : 0;
}

// Accepts as much as fits and returns that count, so a caller must send the rest again. A full
// buffer gives -EAGAIN, but a write of length 0 succeeds. Data written this way carries no time
// stamp, hence the -1.
ssize_t VideoDecoderNode::write(OpenFile&, const void* buffer, size_t length)
{
    if (!mStatus.configured)
        return -EINVAL;
    const size_t room = roomLocked();
    if (length > 0 && room == 0)
        return -EAGAIN;
    const size_t taken = std::min(length, room);
    feedLocked(static_cast<const uint8_t*>(buffer), taken, -1);
    return static_cast<ssize_t>(taken);
}

// All input ends up here. It is recorded and counted even before the decoder is configured, but
// only parsed afterwards. The room is not checked again, so callers that respect the buffer size
// must ask roomLocked first.
void VideoDecoderNode::feedLocked(const uint8_t* data, size_t length, int64_t pts)
{
    captureLocked().append(data, length);
    mStatus.fed += length;
    if (!mStatus.configured)
        return;
    mParser->parse(data, length, pts, [this](const VideoStreamParser::Picture& p, const uint8_t* d, size_t n) {
        queueLocked(&p, d, n);
    });
    // With the queue empty, the held bytes are all that fills the buffer, so roomLocked would
    // report 0 from here on.
    if (mQueue.empty() && mParser->heldBytes() >= mRateBuffer) {
        // A picture that can never fit would hold the demux for good: the
        // decoder gives it up as broken.
        mParser->reset();
        ++mStatus.dropped;
    }
    levelChangedLocked();
    scheduleLocked();
}

// Called for each picture the parser completes; parsed must point to a VideoStreamParser::Picture.
// The copies in mKept and mQueue get the same id, as mNextId moves on only once both have it. Ids
// therefore rise along mKept, which the pruning in presentLocked and flushLocked depends on.
void VideoDecoderNode::queueLocked(const void* parsed, const uint8_t* data, size_t length)
{
    const auto& p = *static_cast<const VideoStreamParser::Picture*>(parsed);
    auto coded = std::make_shared<CodedPicture>();
    coded->id = mNextId;
    coded->pts = p.pts;
    coded->intra = p.intra;
    // The run number changes at every flush, marking pictures that do not continue the ones before
    // them.
    coded->run = mRun;
    coded->bytes.assign(data, data + length);
    mKept.push_back(coded);
    mKeptBytes += length;
    // The newest picture stays even if it alone exceeds the limit.
    while (mKeptBytes > kMaxKept && mKept.size() > 1) {
        // A stream without random-access points for this long: the oldest
        // go, and a look shows what the codec makes of the rest.
        mKeptBytes -= mKept.front()->bytes.size();
        mKept.pop_front();
    }
    Picture picture;
    picture.coded = std::move(coded);
    picture.id = mNextId++;
    picture.pts = p.pts;
    picture.bytes = p.bytes;
    picture.intra = p.intra;
    picture.params = p.params;
    picture.duration = p.durationTicks;
    mQueue.push_back(std::move(picture));
    mQueuedBytes += p.bytes;
    // Must follow the push into mQueue: the callback finds the picture there by its id, and would
    // otherwise treat the captions as late.
    if (mStatus.ccEnabled && mCaptions->isOpen()) {
        mCaptions->decode(data, length, mQueue.back().id,
                          [this](uint64_t id, const uint8_t* triplets, size_t count) {
                              captionsLocked(id, triplets, count);
                          });
    }
}

// Sorts the caption triplets of one picture into records and attaches them to it while it is
// queued. The first byte of a triplet holds a valid flag in bit 2 and the type in bits 0 and 1:
// 0xFC is valid type 0 and goes to CEA-608, 0xFF is type 3 and goes to DTVCC, and 0xFA is skipped
// as padding.
void VideoDecoderNode::captionsLocked(uint64_t id, const uint8_t* triplets, size_t count)
{
    // One kernel record holds 32 CEA-608 and 4 CEA-708 triplets; a picture
    // with more DTVCC data takes several records.
    std::vector<VideoDecoderCCRecord_cdi> records(1);
    memset(&records.back(), 0, sizeof records.back());
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* t = triplets + 3 * i;
        if (!(t[0] & 0x04))
            continue;   // not valid: padding
        const bool dtvcc = (t[0] & 0x03) >= 2;
        VideoDecoderCCRecord_cdi* r = &records.back();
        // A new record starts when the array this triplet needs is full, even if the other has
        // space. Nine DTVCC triplets thus make three records of 4, 4 and 1. Later triplets of
        // either kind go to the newest record, which keeps their order.
        if ((dtvcc && r->cc708Count == VIDEO_CC708_TRIPLETS) ||
            (!dtvcc && r->cc608Count == VIDEO_CC608_TRIPLETS)) {
            records.emplace_back();
            r = &records.back();
            memset(r, 0, sizeof *r);
        }
        uint8_t* slot = dtvcc ? r->cc708[r->cc708Count++] : r->cc608[r->cc608Count++];
        memcpy(slot, t, 3);
    }
    // Checking the first record is enough, since a second one is started only after the first has
    // filled an array.
    if (records.front().cc608Count == 0 && records.front().cc708Count == 0)
        return;
    for (Picture& picture : mQueue) {
        if (picture.id == id) {
            picture.captions.insert(picture.captions.end(), records.begin(), records.end());
            return;
        }
    }
    // The picture went out before its captions were decoded: they are late,
    // not lost.
    for (VideoDecoderCCRecord_cdi& r : records) {
        r.ptsHigh = static_cast<uint32_t>(mStatus.pts >> 32);
        r.ptsLow = static_cast<uint32_t>(mStatus.pts);
        pushCaptionLocked(r);
    }
    raiseEvents(VIDEO_DECODER_EVENT_CC_DATA);
}

void VideoDecoderNode::pushCaptionLocked(const VideoDecoderCCRecord_cdi& record)
{
    if (mReadable.size() >= kCaptionRecords)
        mReadable.pop_front();   // nobody reads them: the oldest go
    mReadable.push_back(record);
}

// Covers queued pictures only, not the bytes the parser holds, so it can be lower than the usage
// roomLocked works with.
uint32_t VideoDecoderNode::levelLocked() const
{
    return static_cast<uint32_t>(std::min<size_t>(mQueuedBytes, UINT32_MAX));
}

// Raises the drained event once per fall below the threshold. With a threshold of 1000, levels of
// 1500, 900 and 800 give one event, at 900, and the next needs a rise to 1000 first. A threshold
// of 0 never gives one, because no level is below it. Call this after every change to
// mQueuedBytes.
void VideoDecoderNode::levelChangedLocked()
{
    const uint32_t level = levelLocked();
    if (level >= mStatus.lowThreshold) {
        mAboveThreshold = level > 0;
    } else if (mAboveThreshold) {
        mAboveThreshold = false;
        raiseEvents(VIDEO_DECODER_EVENT_STREAM_DRAINED);
    }
}

// ---------------------------------------------------------------------------
// Presentation

void VideoDecoderNode::cancelTimerLocked()
{
    ++mEpoch;
    mTimerPending = false;
    mCarryUs = 0;
}

// Arms the timer for the next picture, with at most one pending. It does nothing while stopped, at
// speed 0 or with no data, so whatever ends one of those states must call it again.
void VideoDecoderNode::scheduleLocked()
{
    if (!mStatus.running || mStatus.speed == 0 || mTimerPending)
        return;
    if (mQueue.empty() && !mParser->holdsData())
        return;
    // Only the size of the speed sets the pace, and its sign is dropped. Widening to 64 bits first
    // keeps abs valid for the lowest 32-bit value.
    const uint64_t speed = static_cast<uint64_t>(std::abs(static_cast<int64_t>(mStatus.speed)));
    const uint32_t ticks = mQueue.empty() ? mLastDuration : mQueue.front().duration;
    // Speed 1000 is normal pace. For 3003 ticks this gives 33366 us, which is a 33 ms wait with
    // 366 us carried; the next waits are 33 ms with 732 carried, then 34 ms with 98 carried.
    // Without the carry, playback would run steadily fast. At speed 2000 the first wait is 16 ms.
    const uint64_t us = uint64_t(ticks) * 1000000 / 90000 * 1000 / speed + mCarryUs;
    const unsigned ms = static_cast<unsigned>(std::max<uint64_t>(1, us / 1000));
    // Below 1 ms the wait is rounded up, so there is no unspent time to carry.
    mCarryUs = us >= 1000 ? us % 1000 : 0;
    mTimerPending = true;
    const uint64_t epoch = mEpoch;
    // The captured pointer keeps the node alive until the callback has run. The callback takes no
    // lock itself and relies on being run with it held.
    std::shared_ptr<NodeModel> keep = shared_from_this();
    sim().schedule(ms, [this, keep, epoch] {
        if (epoch != mEpoch)
            return;
        // Cleared first, since scheduleLocked would otherwise see a pending timer and playback
        // would end after one picture.
        mTimerPending = false;
        if (mStatus.running && mStatus.speed != 0) {
            presentNextLocked(mStatus.decodingMode == VIDEO_DECODING_MODE_I_ONLY);
            scheduleLocked();
            roomFreedLocked();
        }
    });
}

// Presents one picture and returns true, or returns false if there is none. Serves both the timer
// and the step request. With intraOnly, pictures ahead of the next intra one are discarded and
// their bytes given back, which may empty the queue.
bool VideoDecoderNode::presentNextLocked(bool intraOnly)
{
    if (mQueue.empty()) {
        // Run dry: what the parser still holds is the stream's last picture.
        if (mParser->holdsData())
            flushParserLocked();
    }
    if (intraOnly) {
        while (!mQueue.empty() && !mQueue.front().intra) {
            mQueuedBytes -= mQueue.front().bytes;
            mQueue.pop_front();
        }
    }
    if (mQueue.empty()) {
        levelChangedLocked();
        return false;
    }
    // The earliest PTS among the next few pictures is the next one shown.
    size_t next = 0;
    // Pictures arrive in decoding order. With stamps 12012, 6006, 9009 and 21021 queued, 6006 is
    // shown first, then 9009, then 12012. If the front picture has no stamp, there is nothing to
    // compare and it is simply next; others without one are passed over.
    if (!intraOnly && mQueue.front().pts >= 0) {
        const size_t window = std::min(kReorderWindow, mQueue.size());
        for (size_t i = 1; i < window; ++i)
            if (mQueue[i].pts >= 0 && mQueue[i].pts < mQueue[next].pts)
                next = i;
    }
    // Moved out before the erase, which would destroy it; presentLocked needs its captions and
    // coded data.
    Picture picture = std::move(mQueue[next]);
    mQueue.erase(mQueue.begin() + static_cast<std::ptrdiff_t>(next));
    mQueuedBytes -= picture.bytes;
    presentLocked(picture);
    levelChangedLocked();
    return true;
}

// Makes the picture the current one and gathers all resulting events into a single raise. A
// picture without a stamp follows the last one by that picture's duration, wrapping at 33 bits:
// 8589934000 plus 3003 becomes 2411. The very first picture without one gets 0. mLastDuration may
// be updated only after this sum.
void VideoDecoderNode::presentLocked(Picture& picture)
{
    const uint64_t pts = picture.pts >= 0 ? static_cast<uint64_t>(picture.pts)
                         : mPresentedAny    ? (mStatus.pts + mLastDuration) & kPtsMask
                                            : 0;
    mStatus.pts = pts;
    mPresentedAny = true;
    mPresented = picture.coded;
    if (picture.intra && picture.coded) {
        // A random-access point on the screen: nothing before it is needed
        // to decode what follows.
        while (!mKept.empty() && mKept.front()->id < picture.coded->id) {
            mKeptBytes -= mKept.front()->bytes.size();
            mKept.pop_front();
        }
    }
    mLastDuration = picture.duration;
    ++mStatus.presented;

    uint32_t events = VIDEO_DECODER_EVENT_FRAME_PRESENTED;
    if (!sameParams(picture.params, mStatus.params)) {
        mStatus.params = picture.params;
        events |= VIDEO_DECODER_EVENT_PARAMS_CHANGED;
    }
    if (mStatus.ccEnabled && !picture.captions.empty()) {
        // Captions get their time stamp only now, because a missing one is not known until
        // presentation.
        for (VideoDecoderCCRecord_cdi& r : picture.captions) {
            r.ptsHigh = static_cast<uint32_t>(pts >> 32);
            r.ptsLow = static_cast<uint32_t>(pts);
            pushCaptionLocked(r);
        }
        events |= VIDEO_DECODER_EVENT_CC_DATA;
    }
    // The trigger fires once, at the first picture at or past its stamp, so it need not match a
    // picture exactly. The mode value is itself the event bit. In stop mode, clearing running also
    // keeps the timer callback from arming the next picture.
    if (mStatus.triggerArmed && pts >= mStatus.triggerPts) {
        mStatus.triggerArmed = false;
        events |= mStatus.triggerMode;
        if (mStatus.triggerMode == VIDEO_PTS_TRIGGER_STOP) {
            mStatus.running = false;
            cancelTimerLocked();
        }
    }
    raiseEvents(events);
}

// Drops even the picture on the screen, as a newly configured codec could not decode it. mNextId
// keeps counting, so ids are not reused.
void VideoDecoderNode::forgetPicturesLocked()
{
    mKept.clear();
    mKeptBytes = 0;
    mPresented.reset();
    ++mRun;
    mDecoder->reset();
}

// Kept pictures up to the presented one remain, so presentedPicture can still decode what is
// shown. Queue, parser, PES reader and caption extractor are cleared together; a leftover in one
// would be joined to the new data.
void VideoDecoderNode::flushLocked()
{
    // The picture on the screen stays; the queued ones go, and what comes
    // next follows them unbroken no more.
    const uint64_t shown = mPresented ? mPresented->id : 0;
    while (!mKept.empty() && mKept.back()->id > shown) {
        mKeptBytes -= mKept.back()->bytes.size();
        mKept.pop_back();
    }
    ++mRun;
    mQueue.clear();
    mQueuedBytes = 0;
    mReadable.clear();
    mParser->reset();
    mPes->reset();
    mCaptions->reset();
    // Cleared so that a flush does not count as running dry and raise the drained event.
    mAboveThreshold = false;
}

// Turning captions off discards those waiting to be read and those attached to queued pictures.
// Turning them on before the decoder is configured only sets the flag, and configureLocked opens
// the extractor later. Pictures already queued are not searched again.
void VideoDecoderNode::enableCaptionsLocked(bool enable)
{
    mStatus.ccEnabled = enable;
    if (!enable) {
        mCaptions->close();
        mReadable.clear();
        for (Picture& picture : mQueue)
            picture.captions.clear();
        return;
    }
    if (!mCaptions->isOpen() && mParser->isOpen())
        mCaptions->open(mParser->codecId());
}

// Refused while running. The format checks and the parser's open come before anything is
// discarded, so a failure up to there leaves the queue and the stored configuration as they were.
// The caption extractor is closed and reopened because the codec may have changed.
int VideoDecoderNode::configureLocked(uint8_t memoryInput, uint32_t streamFormat, uint32_t encodedFormat)
{
    if (mStatus.running)
        return -EBUSY;
    if (memoryInput > 1)
        return -EINVAL;
    if (streamFormat != VIDEO_STREAM_FORMAT_DEMUX_ES && streamFormat != VIDEO_STREAM_FORMAT_QRT_SD &&
        streamFormat != VIDEO_STREAM_FORMAT_QRT_HD)
        return -EINVAL;
    if (!mParser->open(encodedFormat))
        return -EINVAL;
    flushLocked();
    forgetPicturesLocked();
    mCaptions->close();
    if (mStatus.ccEnabled)
        mCaptions->open(mParser->codecId());
    mStatus.configured = true;
    mStatus.config = VideoDecoderConfiguration_cdi{};
    mStatus.config.memoryInput = memoryInput;
    mStatus.config.streamFormat = streamFormat;
    mStatus.config.encodedFormat = encodedFormat;
    return 0;
}

// ---------------------------------------------------------------------------
// Driver hooks

int VideoDecoderNode::ioctl(OpenFile& file, uint32_t request, void* argument)
{
    switch (request) {
    case VIDEO_DECODER_SUBSCRIBE_EVENTS:
        return subscribeEvents(file, argument);
    case VIDEO_DECODER_GET_EVENTS:
        return giveEvents(file, argument);
    case VIDEO_DECODER_GET_CLOCK_SYNC_IDS:
        return fillRecord<uint32_t>(argument, kClockSyncId);
    case VIDEO_DECODER_GET_CAPS: {
        if (!argument)
            return -EFAULT;
        auto* c = static_cast<VideoDecoderCaps_cdi*>(argument);
        memset(c, 0, sizeof *c);
        c->encodedFormats = VIDEO_ENCODED_FORMAT_MPEG2 | VIDEO_ENCODED_FORMAT_H264 | VIDEO_ENCODED_FORMAT_H265;
        c->streamFormats = VIDEO_STREAM_FORMAT_DEMUX_ES | VIDEO_STREAM_FORMAT_QRT_SD | VIDEO_STREAM_FORMAT_QRT_HD;
        c->numClockSyncConnections = 1;
        return 0;
    }
    case VIDEO_DECODER_ATTACH_CLOCK_SYNC:
        // There is a single clock sync, so only the id that the get request returns is accepted.
        if (argumentValue(argument) != kClockSyncId)
            return -EINVAL;
        mStatus.clockSync = static_cast<int>(kClockSyncId);
        return 0;
    case VIDEO_DECODER_CONFIGURE: {
        if (!argument)
            return -EFAULT;
        const auto* c = static_cast<const VideoDecoderConfiguration_cdi*>(argument);
        const int result = configureLocked(c->memoryInput, c->streamFormat, c->encodedFormat);
        roomFreedLocked();
        return result;
    }
    case VIDEO_DECODER_CONFIGURE_EX: {
        if (!argument)
            return -EFAULT;
        const auto* c = static_cast<const VideoDecoderConfigurationEx_cdi*>(argument);
        return configureLocked(c->memoryInput, c->streamFormat, c->encodedFormat);
    }
    case VIDEO_DECODER_SET_DECODING_MODE: {
        const uintptr_t mode = argumentValue(argument);
        if (mode != VIDEO_DECODING_MODE_ALL && mode != VIDEO_DECODING_MODE_I_ONLY)
            return -EINVAL;
        mStatus.decodingMode = static_cast<uint32_t>(mode);
        return 0;
    }
    case VIDEO_DECODER_SET_DISPLAY_SPEED:
        mStatus.speed = static_cast<int32_t>(argumentValue(argument));
        // The pending timer was computed for the old speed, so it is replaced. At speed 0
        // scheduleLocked arms nothing, which pauses playback while running stays true.
        if (mStatus.running) {
            cancelTimerLocked();
            scheduleLocked();
        }
        return 0;
    case VIDEO_DECODER_STEP: {
        const uintptr_t kind = argumentValue(argument);
        if (kind > 1)
            return -EINVAL;
        if (!mStatus.configured)
            return -ENXIO;
        // Works whether or not playback is running. The result is 0 even when there was no picture
        // to show.
        presentNextLocked(kind == 1);
        roomFreedLocked();
        return 0;
    }
    case VIDEO_DECODER_START:
        if (!mStatus.configured)
            return -ENXIO;
        // A repeated start is ignored, so it does not restart the wait for the next picture.
        if (!mStatus.running) {
            mStatus.running = true;
            cancelTimerLocked();
            scheduleLocked();
        }
        return 0;
    case VIDEO_DECODER_STOP:
        // The queue is kept, and a later start goes on from it.
        mStatus.running = false;
        cancelTimerLocked();
        writeOutCaptureLocked();
        return 0;
    case VIDEO_DECODER_FLUSH_RATE_BUFFER:
        flushLocked();
        roomFreedLocked();
        return 0;
    case VIDEO_DECODER_GET_RATE_BUFFER_STATE: {
        if (!argument)
            return -EFAULT;
        auto* s = static_cast<VideoDecoderRateBufferState_cdi*>(argument);
        s->size = mRateBuffer;
        s->level = levelLocked();
        return 0;
    }
    case VIDEO_DECODER_SET_LOW_THRESHOLD: {
        if (!argument)
            return -EFAULT;
        auto* level = static_cast<uint32_t*>(argument);
        *level = std::min(*level, mRateBuffer);
        // The threshold is limited to the buffer size and written back, so the caller learns the
        // value in force: 5000 on a buffer of 1000 becomes 1000. The flag is recomputed so that
        // setting a threshold above the present level does not count as a fall.
        mStatus.lowThreshold = *level;
        mAboveThreshold = levelLocked() >= mStatus.lowThreshold && levelLocked() > 0;
        return 0;
    }
    case VIDEO_DECODER_GET_PARAMS:
        return fillRecord<VideoParams_cdi>(argument, mStatus.params);
    case VIDEO_DECODER_GET_PARAMETERS: {
        if (!argument)
            return -EFAULT;
        auto* p = static_cast<VideoParameters_cdi*>(argument);
        p->width = mStatus.params.width;
        p->height = mStatus.params.height;
        p->word2 = 0;
        return 0;
    }
    case VIDEO_DECODER_GET_PARAMETERS_EX:
        // No stream here carries HDR colour data: all fields unspecified.
        if (!argument)
            return -EFAULT;
        // The argument's size is encoded in the request number, so exactly that much is cleared.
        memset(argument, 0, CDI_IOC_SIZE(VIDEO_DECODER_GET_PARAMETERS_EX));
        return 0;
    case VIDEO_DECODER_GET_QRT_CAPS:
        if (!mQrtSupported)
            return -ENOTTY;
        if (!argument)
            return -EFAULT;
        static_cast<VideoDecoderQrtCaps*>(argument)->caps = mQrtCaps;
        return 0;
    case VIDEO_DECODER_ENABLE_CC_DATA:
        enableCaptionsLocked(argumentValue(argument) != 0);
        return 0;
    case VIDEO_DECODER_GET_PTS: {
        if (!argument)
            return -EFAULT;
        auto* p = static_cast<VideoDecoderPts_cdi*>(argument);
        p->high = static_cast<uint32_t>(mStatus.pts >> 32);
        p->low = static_cast<uint32_t>(mStatus.pts);
        return 0;
    }
    case VIDEO_DECODER_GET_CC_DATA: {
        if (!argument)
            return -EFAULT;
        auto* read = static_cast<VideoDecoderCCRead_cdi*>(argument);
        // The count is the room offered on entry and the number of records filled on return. With
        // room for 4 and 6 waiting, 4 are removed oldest first and 2 stay for the next call. A
        // count of 0 is valid without a record array.
        const size_t room = read->count;
        if (room > 0 && !read->records)
            return -EFAULT;
        size_t filled = 0;
        while (filled < room && !mReadable.empty()) {
            read->records[filled++] = mReadable.front();
            mReadable.pop_front();
        }
        read->count = static_cast<uint8_t>(filled);
        return 0;
    }
    case VIDEO_DECODER_SET_PTS_TRIGGER: {
        if (!argument)
            return -EFAULT;
        const auto* t = static_cast<const VideoDecoderPtsTrigger_cdi*>(argument);
        if (!t->pts)
            return -EFAULT;
        if (t->mode != VIDEO_PTS_TRIGGER_STOP && t->mode != VIDEO_PTS_TRIGGER_NOTIFY)
            return -EINVAL;
        // Masked to 33 bits, like the derived stamps it is compared with. A new trigger replaces
        // the old one, and one whose time has already passed fires at the next picture.
        mStatus.triggerPts = ((uint64_t(t->pts->high) << 32) | t->pts->low) & kPtsMask;
        mStatus.triggerMode = t->mode;
        mStatus.triggerArmed = true;
        return 0;
    }
    case VIDEO_DECODER_CLEAR_PTS_TRIGGER:
        mStatus.triggerArmed = false;
        return 0;
    case VIDEO_DECODER_ENABLE_PTS_DISCONTINUITY:
        mStatus.ptsDiscontinuity = argumentValue(argument) != 0;
        return 0;
    default:
        return -ENOTTY;
    }
}

} // namespace cdisim
