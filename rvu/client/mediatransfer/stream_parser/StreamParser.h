#pragma once

#include "directcdi/StreamDefinition.h"

#include <cstdint>
#include <vector>

namespace pavo_streaming {

// Decides from a MIME type and the first bytes of a stream what the stream is:
// an audio file, a transport stream of 188- or 192-byte packets, a program
// stream or, when none of these is recognised, a QRT stream; and, for
// transport and program streams, which video and audio streams to play.
// Probing is bounded: past kMaxProbeBytes the parser refuses more data and
// gives up.
//
// Threads: none of its own; used by one thread at a time.
class StreamParser
{
public:
    // What the MIME type says before any byte is read; the classifier maps
    // the text with mimeClassOf.
    enum MimeClass {
        kMimeVideoMpeg = 0,
        kMimeVideoMpegTts = 1,
        kMimeVexacomMpeg = 2,
        kMimeVexacomMpegTts = 3,
        kMimeAudioMpeg = 4,
        kMimeAudioOther = 5,
        kMimeOther = 6,
    };
    enum StreamType {
        kStreamVideo = 0,
        kStreamAudio = 1,
        kStreamUnidentified = 2,
    };
    struct PesInfo {
        uint16_t pid;
        uint8_t streamId;
    };
    // One program of the PAT; its lists stay empty until its PMT was read.
    struct PmtInfo {
        uint16_t pmtPid;
        std::vector<uint16_t> pids;
        std::vector<StreamType> kinds;
        std::vector<uint8_t> pmtTypes;   // the PMT's stream type of each PID
    };

    static constexpr uint32_t kMaxProbeBytes = 5242880;
    static constexpr uint32_t kMinContainerBytes = 1152;
    static constexpr uint32_t kPidCount = 8192;

    static MimeClass mimeClassOf(const std::string& mime);

    explicit StreamParser(MimeClass mimeClass);
    ~StreamParser();
    StreamParser(const StreamParser&) = delete;
    StreamParser& operator=(const StreamParser&) = delete;

    // 0 when the bytes were taken; past the probing bound the total received
    // so far, and nothing is taken.
    uint32_t addData(const uint8_t* data, uint32_t length);
    // The definition once the stream is known, then owned by the caller;
    // null while more data is needed or when probing gave up.
    pavo_rendering::StreamDefinition* classify();

    uint32_t getTotalReceived() const { return mTotalReceived; }

private:
    bool findContainer();
    bool scanTransport();
    bool scanProgramStream();
    void parsePat(uint32_t table, uint32_t limit);
    void parsePmt(PmtInfo& program, uint32_t table, uint32_t limit);
    bool select();
    bool accept(uint16_t pid, uint8_t streamId);
    bool lookUp(uint16_t pid);
    void notePesStart(uint16_t pid, uint8_t streamId);
    uint8_t pmtTypeOf(uint16_t pid) const;

    uint32_t bufferedLength() const { return static_cast<uint32_t>(mData.size()) - mPos; }

    MimeClass mMimeClass;
    bool mClassifyOk;
    bool mContainerKnown;
    std::vector<PmtInfo> mPrograms;
    uint32_t mTotalReceived;
    // mData[mPos..] are the bytes not consumed yet; consumed ones are dropped
    // only once they make up half of what is held, so that a slow probe does
    // not copy everything on every addData.
    uint32_t mPos;
    uint32_t mSkipPending;   // of a program-stream packet reaching past mData
    std::vector<uint8_t> mData;
    pavo_rendering::StreamDefinition* mResult;   // owned until handed out
    bool mHandedOut;
    bool mGaveUp;                                // past the bound without a result
    // The PES starts and PMTs seen, by PID (kPidCount entries each), and
    // whether the selection has not looked at the last of them yet.
    bool mSelectionStale;
    PesInfo mFirstVideo;                         // stream id 0: none yet
    PesInfo mFirstAudio;
    std::vector<uint8_t> mFirstStreamId;         // the first video or audio id on the PID; 0 none
    std::vector<uint8_t> mPmtType;               // the type the first PMT read gives the PID
    std::vector<uint16_t> mUnreadPmts;           // programs whose PMT on the PID is not read yet
};

} // namespace pavo_streaming
