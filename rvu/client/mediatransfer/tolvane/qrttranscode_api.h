#pragma once

#include "qrtdemux_api.h"

#include <cstdint>

namespace pavo_mediatransfer {

// Receives one finished PES with its 90 kHz presentation time stamp; returns
// non-zero when it took the PES.
typedef int (*qrtDemuxPESFilterCb)(void* context, uint16_t pid, uint8_t* pes, uint32_t length, uint64_t pts);

// Turns a QRT transport stream into MPEG-2 PES packets for one video and one
// audio PID: frames the input into packets (optionally behind a 4-byte time
// prefix), rebuilds the audio PES from the 127-byte payloads, collects each
// video frame and wraps it in a PES, converts the stream's 27 MHz time stamps
// into continuous 90 kHz PTS values and rewrites caption bytes into ATSC
// cc_data user data. A PES that the receiver refuses is held, and nothing
// more is read until it is taken.
//
// Threads: none of its own and no locks; its owner serialises the calls.
// All buffers are fixed arrays inside the object: allocate it once.
class QrtTranscodeApi
{
public:
    static constexpr uint16_t kNoPid = 0xFFFF;
    static constexpr uint32_t kAudioBufferSize = 40000;
    static constexpr uint32_t kFrameBufferSize = 512000;   // the PES header included
    static constexpr uint32_t kVideoHeaderSize = 14;

    QrtTranscodeApi();
    ~QrtTranscodeApi();

    QrtTranscodeApi(const QrtTranscodeApi&) = delete;
    QrtTranscodeApi& operator=(const QrtTranscodeApi&) = delete;

    // A new demultiplexer and all state reset: no PIDs, no held PES, time
    // stamps unwrapped afresh.
    int flush();
    void set_tts(bool tts) { mTts = tts; }
    int set_videopid(uint16_t pid, void* context, qrtDemuxPESFilterCb callback);
    int set_audiopid(uint16_t pid, void* context, qrtDemuxPESFilterCb callback);
    int remove_pid(uint16_t pid);
    // The bytes taken; fewer than `length` only when a PES became held.
    int handleData(const uint8_t* data, uint32_t length);

    // For tests and diagnostics.
    uint32_t videoPesCount() const { return mVideoPesCount; }
    uint32_t droppedVideoCount() const { return mDroppedVideoCount; }
    uint64_t packetCount() const { return mPacketCount; }
    bool hasStoredPes() const { return mStoredFlag != kStoredNone; }

private:
    enum StoredFlag { kStoredNone = 0, kStoredAudio = 1, kStoredVideo = 2 };

    static void transcode_callback_wrapper(void* context, uint16_t pid, uint8_t* packet, uint32_t length);
    void transcode_callback(uint16_t pid, uint8_t* packet, uint32_t length);
    void demuxPacket(const uint8_t* packet);
    bool offerStored();
    void internal_handleAudio(const uint8_t* payload);
    void internal_audio_fixPTSAndSend();
    void internal_handleVideo(uint16_t pid, const uint8_t* packet);
    void appendVideo(const uint8_t* payload);
    void internal_createVideoPesHeaderAndSend();
    void dropVideoFrame();
    uint64_t unwrap(uint64_t value, uint64_t& rollover, uint64_t last, bool audio);
    void resetState();

    qrt_demux_h mDemux;
    bool mTts;
    uint64_t mPacketCount;
    uint32_t mVideoPesCount;
    uint32_t mDroppedVideoCount;
    uint16_t mAudioPid;
    uint16_t mVideoPid;
    void* mAudioContext;
    qrtDemuxPESFilterCb mAudioCallback;
    void* mVideoContext;
    qrtDemuxPESFilterCb mVideoCallback;

    uint8_t mResidual[QRT_PACKET_SIZE + 4];   // a packet split between calls
    uint32_t mResidualLength;

    uint8_t mAudio[kAudioBufferSize + 3];     // start bytes, 3 free bytes, then the rest
    unsigned mAudioState;                     // 0-5 find the start, 6 copy
    uint32_t mAudioCollected;                 // PES bytes so far
    uint32_t mAudioTotal;
    bool mPrivateStream;                      // stream id 0xBD

    uint8_t mFrame[kFrameBufferSize];         // 14 header bytes, then the frame
    uint32_t mFrameLength;                    // frame bytes after the header
    uint8_t mExpectedCc;
    uint8_t mPending[QRT_PAYLOAD_SIZE];       // first payload of the frame after a held one
    uint32_t mPendingLength;

    StoredFlag mStoredFlag;
    uint8_t mStoredAudio[kAudioBufferSize + 3];
    uint32_t mStoredAudioLength;
    uint64_t mStoredPts;

    uint64_t mReference;
    uint64_t mLastAudio;
    uint64_t mLastVideo;
    uint64_t mAudioPtsRollover;
    uint64_t mVideoPtsRollover;
    bool mNoReference;
    bool mFirstAudio;
};

} // namespace pavo_mediatransfer
