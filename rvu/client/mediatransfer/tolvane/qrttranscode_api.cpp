#include "qrttranscode_api.h"

#include "kz/Log.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

KZ_LOG_MODULE()

namespace pavo_mediatransfer {

namespace {

constexpr uint64_t kLowQuarter = 536870911ull;     // a value just after a wrap of the 32-bit clock
constexpr uint64_t kHighQuarter = 3865470565ull;   // a value just before one
constexpr uint64_t kRolloverStep = 4294967295ull;
constexpr uint64_t kPtsMask = 0x1FFFFFFFFull;
constexpr uint32_t kDroppedFrameReport = 200;

bool isStartCode(const uint8_t* p)
{
    return p[0] == 0 && p[1] == 0 && p[2] == 1;
}

// The 33-bit value of an MPEG PES time-stamp field (marker bits skipped).
uint64_t decodePts(const uint8_t* p)
{
    return (static_cast<uint64_t>(p[0] & 0x0E) << 29) | (static_cast<uint64_t>(p[1]) << 22) |
           (static_cast<uint64_t>(p[2] & 0xFE) << 14) | (static_cast<uint64_t>(p[3]) << 7) | (p[4] >> 1);
}

void encodePts(uint8_t* p, uint64_t pts)
{
    p[0] = static_cast<uint8_t>(0x21 | ((pts >> 29) & 0x0E));
    p[1] = static_cast<uint8_t>(pts >> 22);
    p[2] = static_cast<uint8_t>(((pts >> 14) & 0xFE) | 1);
    p[3] = static_cast<uint8_t>(pts >> 7);
    p[4] = static_cast<uint8_t>(((pts << 1) & 0xFE) | 1);
}

void dumpPacket(const uint8_t* packet, uint32_t length)
{
    for (uint32_t i = 0; i < length; ++i)
        printf("%02X%s", packet[i], (i % 40 == 39 || i + 1 == length) ? "\n" : " ");
}

} // namespace

QrtTranscodeApi::QrtTranscodeApi() : mDemux(nullptr)
{
    resetState();
}

QrtTranscodeApi::~QrtTranscodeApi()
{
    if (mDemux)
        qrt_demux_shutdown(&mDemux);
}

void QrtTranscodeApi::resetState()
{
    mTts = false;
    mPacketCount = 0;
    mVideoPesCount = 0;
    mDroppedVideoCount = 0;
    mAudioPid = kNoPid;
    mVideoPid = kNoPid;
    mAudioContext = nullptr;
    mAudioCallback = nullptr;
    mVideoContext = nullptr;
    mVideoCallback = nullptr;
    mResidualLength = 0;
    mAudioState = 0;
    mAudioCollected = 0;
    mAudioTotal = 0;
    mPrivateStream = false;
    memset(mFrame, 0, kVideoHeaderSize);
    mFrameLength = 0;
    mExpectedCc = 0;
    mPendingLength = 0;
    mStoredFlag = kStoredNone;
    mStoredAudioLength = 0;
    mStoredPts = 0;
    mReference = 0;
    mLastAudio = 0;
    mLastVideo = 0;
    mAudioPtsRollover = 1;
    mVideoPtsRollover = 1;
    mNoReference = true;
    mFirstAudio = true;
}

int QrtTranscodeApi::flush()
{
    if (mDemux)
        qrt_demux_shutdown(&mDemux);
    resetState();
    const int result = qrt_demux_init(&mDemux);
    if (result != QRT_DEMUX_OK)
        KZ_LOG(1, "Can not initialize demux");
    return result;
}

int QrtTranscodeApi::set_videopid(uint16_t pid, void* context, qrtDemuxPESFilterCb callback)
{
    if (!callback) {
        KZ_LOG(1, "Can not set video pid.  Received null pointer");
        return QRT_DEMUX_NULL_POINTER;
    }
    if (pid == mAudioPid) {
        KZ_LOG(1, "Can not set video pid.  Audio pid is already set to: %u\n", mAudioPid);
        return QRT_DEMUX_INVALID_VALUE;
    }
    if (mVideoPid != kNoPid) {
        KZ_LOG(1, "Can not set video pid.  Already transcoding video pid: %u.  Remove this pid before setting a "
                  "new one.\n", mVideoPid);
        return QRT_DEMUX_FULL;
    }
    if (pid > QRT_MAX_PID) {
        KZ_LOG(1, "Invalid videoPid value %u.  QRT pid values can not require more than 12 bits.\n", pid);
        return QRT_DEMUX_INVALID_VALUE;
    }
    if (qrt_demux_add_pidfilter(mDemux, pid, this, &QrtTranscodeApi::transcode_callback_wrapper) != QRT_DEMUX_OK) {
        KZ_LOG(1, "QRT Demux Error.  Can not filter pid.");
        return QRT_DEMUX_ERROR;
    }
    mVideoPid = pid;
    mVideoContext = context;
    mVideoCallback = callback;
    return QRT_DEMUX_OK;
}

int QrtTranscodeApi::set_audiopid(uint16_t pid, void* context, qrtDemuxPESFilterCb callback)
{
    if (!callback) {
        KZ_LOG(1, "Can not set audio pid.  Received null pointer");
        return QRT_DEMUX_NULL_POINTER;
    }
    if (pid == mVideoPid) {
        KZ_LOG(1, "Can not set audio pid.  Video pid is already set to: %u\n", mVideoPid);
        return QRT_DEMUX_INVALID_VALUE;
    }
    if (mAudioPid != kNoPid) {
        KZ_LOG(1, "Can not set audio pid.  Already transcoding audio pid: %u.  Remove this pid before setting a "
                  "new one.\n", mAudioPid);
        return QRT_DEMUX_FULL;
    }
    if (pid > QRT_MAX_PID) {
        KZ_LOG(1, "Invalid audioPid value %u.  QRT pid values can not require more than 12 bits.\n", pid);
        return QRT_DEMUX_INVALID_VALUE;
    }
    if (qrt_demux_add_pidfilter(mDemux, pid, this, &QrtTranscodeApi::transcode_callback_wrapper) != QRT_DEMUX_OK) {
        KZ_LOG(1, "QRT Demux Error.  Can not filter pid");
        return QRT_DEMUX_ERROR;
    }
    mAudioPid = pid;
    mAudioContext = context;
    mAudioCallback = callback;
    return QRT_DEMUX_OK;
}

int QrtTranscodeApi::remove_pid(uint16_t pid)
{
    if (pid > QRT_MAX_PID) {
        KZ_LOG(1, "Invalid pid value %u.  QRT pid values can not require more than 12 bits.\n", pid);
        return QRT_DEMUX_INVALID_VALUE;
    }
    if (pid != mAudioPid && pid != mVideoPid) {
        KZ_LOG(1, "Can not remove this pid.  Not currently transcoding this pid value.");
        return QRT_DEMUX_INVALID_VALUE;
    }
    if (qrt_demux_remove_pidfilter(mDemux, pid) != QRT_DEMUX_OK) {
        KZ_LOG(1, "Can Not remove this pid.  QRT Demux reports error.");
        return QRT_DEMUX_ERROR;
    }
    if (pid == mAudioPid) {
        mAudioPid = kNoPid;
        mAudioContext = nullptr;
        mAudioCallback = nullptr;
        mAudioState = 0;
        mAudioCollected = 0;
        mAudioTotal = 0;
        if (mStoredFlag == kStoredAudio)
            mStoredFlag = kStoredNone;   // nobody to deliver it to any more
    } else {
        mVideoPid = kNoPid;
        mVideoContext = nullptr;
        mVideoCallback = nullptr;
        mFrameLength = 0;
        memset(mFrame, 0, kVideoHeaderSize);
        mPendingLength = 0;
        mStoredFlag = kStoredNone;
    }
    return QRT_DEMUX_OK;
}

// ---------------------------------------------------------------------------
// Framing

void QrtTranscodeApi::demuxPacket(const uint8_t* packet)
{
    ++mPacketCount;
    // The demultiplexer's interface is C and takes no const; nothing writes
    // into the packet on the way.
    qrt_demux_handleData(mDemux, const_cast<uint8_t*>(packet), QRT_PACKET_SIZE);
}

int QrtTranscodeApi::handleData(const uint8_t* data, uint32_t length)
{
    if (!data || !mDemux)
        return 0;
    if (mStoredFlag != kStoredNone && !offerStored())
        return 0;

    const uint32_t prefix = mTts ? 4 : 0;
    const uint32_t packetSize = QRT_PACKET_SIZE + prefix;
    uint32_t taken = 0;

    if (mResidualLength > 0 && mResidualLength + length >= packetSize) {
        taken = packetSize - mResidualLength;
        memcpy(mResidual + mResidualLength, data, taken);
        mResidualLength = 0;
        demuxPacket(mResidual + prefix);
    }
    while (length - taken >= packetSize && mStoredFlag == kStoredNone) {
        demuxPacket(data + taken + prefix);
        taken += packetSize;
    }
    if (taken < length && mStoredFlag == kStoredNone) {
        // Less than a packet is left; together with what is kept it still is.
        memcpy(mResidual + mResidualLength, data + taken, length - taken);
        mResidualLength += length - taken;
        taken = length;
    }
    return static_cast<int>(taken);
}

bool QrtTranscodeApi::offerStored()
{
    if (mStoredFlag == kStoredAudio) {
        if (!mAudioCallback || !mAudioCallback(mAudioContext, mAudioPid, mStoredAudio, mStoredAudioLength, mStoredPts)) {
            KZ_LOG(2, "could not send stored audio packet:  bytes: %u ", mStoredAudioLength);
            return false;
        }
        KZ_LOG(7, "stored audio packet sent");
        mStoredFlag = kStoredNone;
        return true;
    }
    if (mStoredFlag == kStoredVideo) {
        if (!mVideoCallback ||
            !mVideoCallback(mVideoContext, mVideoPid, mFrame, mFrameLength + kVideoHeaderSize, mStoredPts)) {
            KZ_LOG(2, "could not send stored video packet");
            return false;
        }
        memset(mFrame, 0, kVideoHeaderSize);
        memcpy(mFrame + kVideoHeaderSize, mPending, mPendingLength);
        mFrameLength = mPendingLength;
        mPendingLength = 0;
        KZ_LOG(7, "stored video packet sent");
        mStoredFlag = kStoredNone;
        return true;
    }
    KZ_LOG(2, "Invalid packet buffered flag");
    mStoredFlag = kStoredNone;
    return true;
}

void QrtTranscodeApi::transcode_callback_wrapper(void* context, uint16_t pid, uint8_t* packet, uint32_t length)
{
    static_cast<QrtTranscodeApi*>(context)->transcode_callback(pid, packet, length);
}

void QrtTranscodeApi::transcode_callback(uint16_t pid, uint8_t* packet, uint32_t length)
{
    if (length != QRT_PACKET_SIZE) {
        KZ_LOG(1, "Incorrect Packet length.  A packet without TTS should be %u bytes.\n", QRT_PACKET_SIZE);
        return;
    }
    if (pid == mAudioPid) {
        if ((packet[2] & 0x0F) == 4)
            internal_handleAudio(packet + 3);
    } else if (pid == mVideoPid) {
        internal_handleVideo(pid, packet);
    } else {
        KZ_LOG(1, "Pid %u has not been added to this transcoder.\n", pid);
    }
}

// ---------------------------------------------------------------------------
// Audio

void QrtTranscodeApi::internal_handleAudio(const uint8_t* payload)
{
    static const uint8_t kStart[3] = {0x00, 0x00, 0x01};
    uint32_t i = 0;
    while (i < QRT_PAYLOAD_SIZE) {
        const uint8_t byte = payload[i];
        if (mAudioState < 6) {
            bool match = true;
            switch (mAudioState) {
            case 0:
            case 1:
            case 2:
                match = byte == kStart[mAudioState];
                break;
            case 3:
                match = byte == 0xC0 || byte == 0xBD;
                mPrivateStream = byte == 0xBD;
                break;
            case 4:
                mAudioTotal = 256u * byte + 6;
                break;
            case 5:
                mAudioTotal += byte;
                break;
            }
            ++i;
            if (!match) {
                // 0x00 0x00 0x00 still may be the first two bytes of a start.
                if (mAudioState == 2 && byte == 0) {
                    continue;
                }
                mAudioState = 0;
                mAudioCollected = 0;
                continue;
            }
            mAudio[mAudioState] = byte;
            mAudioCollected = ++mAudioState;
            if (mAudioState == 6 && mAudioTotal > kAudioBufferSize) {
                KZ_LOG(1, "The size of the MPEG audio frame exceedes the buffer for reconstructing QRT packets "
                          "into MPEG audio frames.\n");
                KZ_LOG(1, "The MPEG audio frame size is: %u bytes, while the buffer size is %u bytes.\n",
                       mAudioTotal, kAudioBufferSize);
                mAudioState = 0;
                mAudioCollected = 0;
                return;
            }
            if (mAudioState == 6 && mAudioCollected == mAudioTotal) {
                internal_audio_fixPTSAndSend();
                mAudioState = 0;
                mAudioCollected = 0;
            }
            continue;
        }
        // State 6: PES byte k goes to offset k + 3.
        uint32_t count = mAudioTotal - mAudioCollected;
        if (count > QRT_PAYLOAD_SIZE - i)
            count = QRT_PAYLOAD_SIZE - i;
        memcpy(mAudio + mAudioCollected + 3, payload + i, count);
        mAudioCollected += count;
        i += count;
        if (mAudioCollected == mAudioTotal) {
            internal_audio_fixPTSAndSend();
            mAudioState = 0;
            mAudioCollected = 0;
        }
    }
}

void QrtTranscodeApi::internal_audio_fixPTSAndSend()
{
    const bool privateStream = mPrivateStream;
    // The time stamp must lie inside what was received.
    const uint32_t needed = privateStream ? 14 : 11;
    if (mAudioCollected < needed) {
        KZ_LOG(1, "audio PES of %u bytes is too short for its time stamp, dropped", mAudioCollected);
        return;
    }
    if (privateStream)
        memmove(mAudio + 9, mAudio + 12, 5);
    if ((mAudio[9] & 0xF0) != 0x20) {
        KZ_LOG(1, "\n\n\nPresentation time stamp start byte does not begin with proper four bit start code '0010'");
        KZ_LOG(1, "Current QRT Packet is: %" PRIu64, mPacketCount);
        return;
    }
    uint64_t value = decodePts(mAudio + 9);
    if (privateStream)
        value *= 300;

    if (mVideoPid == kNoPid && mNoReference) {
        mNoReference = false;
        mReference = value;
    }
    if (mNoReference)
        return;   // audio waits for the first timed video frame

    if (mFirstAudio) {
        if (mReference <= kLowQuarter && value > kHighQuarter) {
            --mAudioPtsRollover;
            KZ_LOG(5, "first audio about to roll over and video just rolled over. adjust audio rollover(%" PRIu64 ")",
                   mAudioPtsRollover);
        } else if (mReference > kHighQuarter && value <= kLowQuarter) {
            ++mAudioPtsRollover;
            KZ_LOG(5, "first audio just rolled over but video is about to. adjust audio rollover(%" PRIu64 ")",
                   mAudioPtsRollover);
        }
        mLastAudio = value;
    }
    const uint64_t pts = unwrap(value, mAudioPtsRollover, mLastAudio, true);
    if (mFirstAudio || KZ_LOG_ON(7))
        KZ_LOG(mFirstAudio ? 5 : 7, "audio MPEG PTS: mpegPTS(%" PRIu64 ") mAudioPtsRollover(%" PRIu64 ")", pts,
               mAudioPtsRollover);
    mFirstAudio = false;

    mAudio[6] = 0x83;
    mAudio[7] = 0x80;
    mAudio[8] = privateStream ? 8 : 5;
    encodePts(mAudio + 9, pts);
    const uint32_t pesLength = ((static_cast<uint32_t>(mAudio[4]) << 8) | mAudio[5]) + 3;
    mAudio[4] = static_cast<uint8_t>(pesLength >> 8);
    mAudio[5] = static_cast<uint8_t>(pesLength);
    mLastAudio = value;

    const uint32_t length = mAudioCollected + 3;
    if (mAudioCallback && mAudioCallback(mAudioContext, mAudioPid, mAudio, length, pts))
        return;
    if (mStoredFlag != kStoredNone) {
        // Only one PES can wait; a second one finished in the same payload
        // while the receiver was stopping has nowhere to go.
        KZ_LOG(1, "audio PES of %u bytes dropped: another PES is already held", length);
        return;
    }
    memcpy(mStoredAudio, mAudio, length);
    mStoredAudioLength = length;
    mStoredPts = pts;
    mStoredFlag = kStoredAudio;
}

// ---------------------------------------------------------------------------
// Video

void QrtTranscodeApi::internal_handleVideo(uint16_t pid, const uint8_t* packet)
{
    const uint16_t packetPid = static_cast<uint16_t>(((packet[0] & 0x0F) << 8) | packet[1]);
    if (pid != mVideoPid) {
        KZ_LOG(1, "Incorrect uint16_t pid %u", pid);
        return;
    }
    if (packetPid != mVideoPid) {
        KZ_LOG(1, "QRT Packet Problem");
        dumpPacket(packet, QRT_PACKET_SIZE);
        KZ_LOG(1, "Incorrect pid,  pid: %u, pidCheck %u, DROPPING PACKET!!  This should NEVER happen!", pid,
               packetPid);
        return;
    }
    const uint8_t type = packet[2] & 0x0F;
    const uint8_t counter = packet[2] >> 4;
    if (!(type & 0x04)) {
        if (counter != 0 && KZ_LOG_ON(7))
            KZ_LOG(7, "The continuity counter for an aux data packet should be 0.  %d found", counter);
        return;
    }
    if (counter != mExpectedCc && KZ_LOG_ON(7))
        KZ_LOG(7, "Current qrt packet continuity counter (%X) not expected.  Continuity Counter (%X) expected, "
                  "packet: (%" PRIu64 ") - data should be dumped - unimplemented", counter, mExpectedCc,
               mPacketCount);
    mExpectedCc = static_cast<uint8_t>((counter + 1) & 0x0F);

    const uint8_t* payload = packet + 3;
    const bool starts = (payload[0] == 0 && payload[1] == 0 && payload[2] == 1 && payload[3] == 0xB3) ||
                        (packet[0] & 0x40);
    if (starts) {
        if (mFrameLength == 0 || mFrameLength == QRT_PAYLOAD_SIZE) {
            appendVideo(payload);
            return;
        }
        internal_createVideoPesHeaderAndSend();
        if (mStoredFlag == kStoredVideo) {
            memcpy(mPending, payload, QRT_PAYLOAD_SIZE);
            mPendingLength = QRT_PAYLOAD_SIZE;
        } else {
            appendVideo(payload);
        }
        return;
    }
    if (mFrameLength > 0) {
        appendVideo(payload);
        return;
    }
    KZ_LOG(6, "Dumping QRT Video Packet.  Looking for the start of a new frame and received an intermediate packet.");
}

void QrtTranscodeApi::appendVideo(const uint8_t* payload)
{
    if (mFrameLength + QRT_PAYLOAD_SIZE > kFrameBufferSize - kVideoHeaderSize) {
        // The packets after this one are dropped too: with nothing collected
        // they wait for the next frame start.
        KZ_LOG(1, "video frame of more than %u bytes does not fit the frame buffer, dropped",
               kFrameBufferSize - kVideoHeaderSize);
        dropVideoFrame();
        return;
    }
    memcpy(mFrame + kVideoHeaderSize + mFrameLength, payload, QRT_PAYLOAD_SIZE);
    mFrameLength += QRT_PAYLOAD_SIZE;
}

void QrtTranscodeApi::dropVideoFrame()
{
    ++mDroppedVideoCount;
    if (mDroppedVideoCount % kDroppedFrameReport == 0) {
        KZ_LOG(1, "Dumping a PES Video Packet with no PTS found.");
        KZ_LOG(1, "A high percentage means many QRT packets are missing from the data being received.  This should "
                  "NOT happen.");
        KZ_LOG(1, "Total Dumped PES Video Packets:  %u, All PES Video Packets:  %u", mDroppedVideoCount,
               mVideoPesCount);
    }
    memset(mFrame, 0, kVideoHeaderSize);
    mFrameLength = 0;
}

void QrtTranscodeApi::internal_createVideoPesHeaderAndSend()
{
    ++mVideoPesCount;
    for (uint32_t i = 0; i < kVideoHeaderSize; ++i) {
        if (mFrame[i] != 0) {
            KZ_LOG(1, "Data incorrectly written to area for PES Video Header.  Video buffer has been corrupted");
            break;
        }
    }
    static const uint8_t kHeader[9] = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x83, 0x80, 0x05};
    memcpy(mFrame, kHeader, sizeof kHeader);

    // The frame's first user data: a chain of items (length, type, data).
    uint8_t* const frame = mFrame + kVideoHeaderSize;
    const uint32_t end = mFrameLength;
    uint32_t userData = end;
    for (uint32_t i = 0; i + 4 <= end; ++i) {
        if (isStartCode(frame + i) && frame[i + 3] == 0xB2) {
            userData = i + 4;
            break;
        }
    }
    uint32_t userEnd = end;   // the next start code, or the end of the frame
    bool endsAtStartCode = false;
    for (uint32_t i = userData; i + 3 <= end; ++i) {
        if (isStartCode(frame + i)) {
            userEnd = i;
            endsAtStartCode = true;
            break;
        }
    }
    const uint8_t* stamp = nullptr;
    const uint8_t* pairs[2] = {nullptr, nullptr};
    unsigned pairCount = 0;
    for (uint32_t p = userData; p + 2 <= userEnd;) {
        const uint8_t length = frame[p];
        const uint8_t type = frame[p + 1];
        if (type == 2 && p + 7 <= userEnd)
            stamp = frame + p + 2;
        else if (type == 9 && p + 4 <= userEnd && pairCount++ < 2)
            pairs[pairCount - 1] = frame + p + 2;
        p += length + (type == 0xFF ? 2u : 1u);
    }

    if (!stamp) {
        KZ_LOG(7, "No PTS value found.  Dropping packet.  Packets Dumped: %u, Total Packets: %d",
               mDroppedVideoCount + 1, static_cast<int>(mVideoPesCount));
        dropVideoFrame();
        return;
    }
    if (stamp[0] & 0xFC)
        KZ_LOG(1, "Six bit pad '000000' not found in the first six bits in the user_data_info of the presentation "
                  "time stamp");
    if (!(stamp[1] & 0x80))
        KZ_LOG(1, "Marker bit in the second PTS Byte is not equal to '1'");
    if (!(stamp[3] & 0x80))
        KZ_LOG(1, "Marker bit in the fourth PTS Byte is not equal to '1'");
    const uint64_t value = (static_cast<uint64_t>(stamp[0] & 0x03) << 30) |
                           (static_cast<uint64_t>(stamp[1] & 0x7F) << 23) | (static_cast<uint64_t>(stamp[2]) << 15) |
                           (static_cast<uint64_t>(stamp[3] & 0x7F) << 8) | stamp[4];
    uint8_t pairBytes[2][2] = {};
    for (unsigned i = 0; i < 2 && i < pairCount; ++i) {
        pairBytes[i][0] = pairs[i][0];
        pairBytes[i][1] = pairs[i][1];
    }

    if (mNoReference) {
        mReference = value;
        mLastVideo = value;
    }
    const uint64_t pts = unwrap(value, mVideoPtsRollover, mLastVideo, false);
    if (mNoReference || KZ_LOG_ON(7))
        KZ_LOG(mNoReference ? 5 : 7, "video MPEG PTS: mpegPTS(%" PRIu64 ") mVideoPtsRollover(%" PRIu64 ")", pts,
               mVideoPtsRollover);
    mNoReference = false;
    encodePts(mFrame + 9, pts);
    mLastVideo = value;

    if (pairCount > 0) {
        if (!endsAtStartCode) {
            KZ_LOG(1, "user data not parsed but pts found, this should NEVER happen!!");
        } else {
            const unsigned used = pairCount < 2 ? pairCount : 2;
            const uint32_t needed = 7 + 3 * used + 1;
            if (userEnd - userData < needed) {
                KZ_LOG(1, "user data of %u bytes cannot hold %u caption pairs, sent unchanged", userEnd - userData,
                       used);
            } else {
                uint8_t* out = frame + userData;
                memset(out, 0, userEnd - userData);
                static const uint8_t kA53[4] = {0x47, 0x41, 0x39, 0x34};
                memcpy(out, kA53, 4);
                out[4] = 0x03;
                out[5] = static_cast<uint8_t>(0xC0 | used);
                out[6] = 0xFF;
                for (unsigned i = 0; i < used; ++i) {
                    out[7 + 3 * i] = 0xFC;
                    out[8 + 3 * i] = pairBytes[i][0];
                    out[9 + 3 * i] = pairBytes[i][1];
                }
                out[7 + 3 * used] = 0xFF;
            }
        }
    }

    if (mVideoCallback && mVideoCallback(mVideoContext, mVideoPid, mFrame, mFrameLength + kVideoHeaderSize, pts)) {
        memset(mFrame, 0, kVideoHeaderSize);
        mFrameLength = 0;
        return;
    }
    KZ_LOG(7, "Could not send PES Video packet to hardware");
    mStoredFlag = kStoredVideo;
    mStoredPts = pts;
}

// ---------------------------------------------------------------------------
// Time stamps

uint64_t QrtTranscodeApi::unwrap(uint64_t value, uint64_t& rollover, uint64_t last, bool audio)
{
    if (value <= kLowQuarter && last > kHighQuarter) {
        ++rollover;
        KZ_LOG(5, "%s PTS wrap: rollover(%" PRIu64 ") mpegPTS(%" PRIu64 ")", audio ? "audio" : "video", rollover,
               value);
    } else if (value > kHighQuarter && last <= kLowQuarter) {
        --rollover;
        if (audio)
            KZ_LOG(1, "reverse audio PTS occurred. attempt to handle it. adjusted audio rollover(%" PRIu64 ")",
                   rollover);
        else
            KZ_LOG(5, "reverse video PTS: rollover(%" PRIu64 ") mpegPTS(%" PRIu64 ")", rollover, value);
    }
    // The multiplier is one short of 2^32; it is what the streams' PTS have
    // always been, and it stays continuous.
    return ((rollover * kRolloverStep + value) / 300) & kPtsMask;
}

} // namespace pavo_mediatransfer
