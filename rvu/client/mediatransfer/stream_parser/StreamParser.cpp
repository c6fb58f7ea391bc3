/*
 * Works out what a stream is from its MIME type and opening bytes, and delivers one
 * StreamDefinition. The caller alternates addData and classify until a definition comes back or
 * the probing bound is passed. classify settles the container once, then runs the scan that fits
 * it; each scan resumes at mPos, so bytes already consumed are not read again. The transport scan
 * gathers PAT, PMT and PES facts into per-PID tables, and select weighs them. The program-stream
 * scan needs no tables and takes the PES ids directly.
 */
#include "StreamParser.h"

#include "kz/Log.h"

#include <algorithm>
#include <cstring>

KZ_LOG_MODULE()

namespace pavo_streaming {

using pavo_rendering::StreamDefinition;

namespace {

// Half of kMaxProbeBytes, so a stream without a PAT still has the other half in which to show both
// a video and an audio PES start.
constexpr uint32_t kPesFallbackBytes = 2621440;   // past this, PES ids alone may decide
constexpr uint32_t kNoPid = StreamDefinition::kNoPid;
// Not one of the named audio types: the stream carries no audio we know.
constexpr pavo_rendering::AudioTypes kAudioUnknown = static_cast<pavo_rendering::AudioTypes>(9);

// The mask drops the three flag bits that share the first byte, so the result stays below
// kPidCount and can index the per-PID tables. Bytes 0x41 0x00 give 0x0100, PID 256.
uint16_t pid13(const uint8_t* p)
{
    return static_cast<uint16_t>(((p[0] & 0x1F) << 8) | p[1]);
}

uint32_t length12(const uint8_t* p)
{
    return static_cast<uint32_t>(((p[0] & 0x0F) << 8) | p[1]);
}

bool isVideoId(uint8_t id)
{
    return id >= 0xE0 && id <= 0xEF;
}

// 0xBD is a private stream id rather than an audio one, but it is counted as audio here because
// AC-3 travels under it.
bool isAudioId(uint8_t id)
{
    return (id >= 0xC0 && id <= 0xDF) || id == 0xBD;
}

// select pairs streams by this kind, while accept takes the codec from videoModeOf or audioModeOf.
// A type added here needs an entry there too, or its codec is guessed from the stream id.
StreamParser::StreamType kindOf(uint8_t pmtType)
{
    switch (pmtType) {
    case 0x01:
    case 0x02:
    case 0x1B:
    case 0x24:
        return StreamParser::kStreamVideo;
    case 0x03:
    case 0x04:
    case 0x0F:
    case 0x81:
    case 0x87:
        return StreamParser::kStreamAudio;
    default:
        return StreamParser::kStreamUnidentified;
    }
}

// The PMT type names the codec where a PES stream id cannot: 0xE0 is MPEG-2
// and H.264 alike. 0 when the type says nothing beyond the stream id.
bool videoModeOf(uint8_t pmtType, pavo_rendering::VideoTypes& mode)
{
    switch (pmtType) {
    case 0x1B: mode = pavo_rendering::kVideoH264; return true;
    case 0x24: mode = pavo_rendering::kVideoH265; return true;
    case 0x01:
    case 0x02: mode = pavo_rendering::kVideoMpeg2; return true;
    default: return false;
    }
}

// On false the mode is left untouched, so the caller has to supply the fallback. The type settles
// what the id cannot: 0x81 and 0x87 may both arrive as PES id 0xBD.
bool audioModeOf(uint8_t pmtType, pavo_rendering::AudioTypes& mode)
{
    switch (pmtType) {
    case 0x0F: mode = pavo_rendering::kAudioAac; return true;
    case 0x81: mode = pavo_rendering::kAudioAc3; return true;
    case 0x87: mode = pavo_rendering::kAudioEac3; return true;
    case 0x03:
    case 0x04: mode = pavo_rendering::kAudioMpeg1; return true;
    default: return false;
    }
}

// The start-code recognizer of the pack-header search: 00 00 01 arms it, the
// byte after an armed run is the stream id.
struct StartCode {
    int zeros = 0;
    bool armed = false;

    // True when `byte` is the id after 00 00 01.
    bool feed(uint8_t byte)
    {
        if (armed) {
            armed = false;
            zeros = 0;
            return true;
        }
        if (byte == 0x00) {
            zeros = zeros < 2 ? zeros + 1 : 0;
        } else if (byte == 0x01 && zeros == 2) {
            armed = true;
        } else {
            zeros = 0;
        }
        return false;
    }
    // How many bytes at the end of the input belong to an unfinished start code: 2 after 00 00, 3
    // after 00 00 01. The program-stream scan steps back by this much, so a code cut between two
    // addData calls is recognised whole.
    uint32_t partial() const { return armed ? 3 : static_cast<uint32_t>(zeros); }
};

} // namespace

// Comparisons are exact and case-sensitive, so a type with parameters appended, such as
// "video/mpeg;x=1", ends as kMimeOther. "audio/mpeg" has to be tested before the general "audio/"
// search, which would also match it.
StreamParser::MimeClass StreamParser::mimeClassOf(const std::string& mime)
{
    if (mime == "audio/mpeg")
        return kMimeAudioMpeg;
    if (mime.find("audio/") != std::string::npos)
        return kMimeAudioOther;
    if (mime == "video/mpeg")
        return kMimeVideoMpeg;
    if (mime == "video/vnd.dlna.mpeg-tts")
        return kMimeVideoMpegTts;
    if (mime == "video/vnd.vexacom.mpeg")
        return kMimeVexacomMpeg;
    if (mime == "video/vnd.vexacom.mpeg-tts")
        return kMimeVexacomMpegTts;
    return kMimeOther;
}

StreamParser::StreamParser(MimeClass mimeClass)
    : mMimeClass(mimeClass), mClassifyOk(false), mContainerKnown(false), mTotalReceived(0), mPos(0),
      mSkipPending(0), mResult(nullptr), mHandedOut(false), mGaveUp(false), mSelectionStale(false),
      mFirstVideo{0, 0}, mFirstAudio{0, 0}, mFirstStreamId(kPidCount, 0), mPmtType(kPidCount, 0),
      mUnreadPmts(kPidCount, 0)
{
}

StreamParser::~StreamParser()
{
    // Once handed out, mResult still points at the definition but the caller owns it; deleting it
    // here would free it twice.
    if (!mHandedOut)
        delete mResult;
}

uint32_t StreamParser::addData(const uint8_t* data, uint32_t length)
{
    // The bound is tested before the new bytes are counted, so one call may carry the total past
    // it; the next call is the first refused.
    if (mTotalReceived > kMaxProbeBytes)
        return mTotalReceived;
    if (length == 0 || !data)
        return 0;
    // Erasing shifts the buffer, and mPos is the only index into it kept between calls;
    // mSkipPending is a count and stays valid. With 4000 bytes held, 1880 consumed bytes stay,
    // while 2068 are dropped.
    if (mPos > 0 && mPos >= mData.size() / 2) {
        mData.erase(mData.begin(), mData.begin() + mPos);
        mPos = 0;
    }
    mData.insert(mData.end(), data, data + length);
    mTotalReceived += length;
    return 0;
}

StreamDefinition* StreamParser::classify()
{
    if (mHandedOut || mGaveUp)
        return nullptr;
    // Created once and kept across calls, since the container found and any stream accepted so far
    // are stored in it. A QRT stream is handed out with these starting codecs and no PIDs, as no
    // scan follows.
    if (!mResult) {
        mResult = new StreamDefinition();
        mResult->TsType = pavo_rendering::kTsNone;
        mResult->HD = false;
        mResult->TTS = false;
        mResult->VideoMode = pavo_rendering::kVideoH264;
        mResult->VideoPid = kNoPid;
        mResult->AudioMode = pavo_rendering::kAudioAc3;
        mResult->AudioPid = kNoPid;
        mResult->ClockPid = kNoPid;
        mResult->ContentType = 0;
    }
    mClassifyOk = true;
    if (!mContainerKnown && !findContainer()) {
        KZ_LOG(2, "Couldn't parse transport container type");
        mClassifyOk = false;
        return nullptr;
    }
    switch (mResult->TsType) {
    case pavo_rendering::kTsMpeg:
        if (!scanTransport())
            mClassifyOk = false;
        break;
    case pavo_rendering::kTsMpegProgram:
        if (!scanProgramStream())
            mClassifyOk = false;
        break;
    case pavo_rendering::kTsQrt:
        break;
    default:
        KZ_LOG(5, "no transport container - should be an audio stream");
        break;
    }
    if (mClassifyOk) {
        mHandedOut = true;
        return mResult;
    }
    // Reached only when a scan wants more data. addData refuses bytes from here on, so waiting
    // would be endless; mGaveUp makes later calls return null at once.
    if (mTotalReceived > kMaxProbeBytes) {
        delete mResult;
        mResult = nullptr;
        mGaveUp = true;
        KZ_LOG(2, "Couldn't parse transport container type");
    }
    return nullptr;
}

bool StreamParser::findContainer()
{
    // An audio MIME type is taken at its word: no byte is examined, and classify can succeed
    // before any data arrives.
    if (mMimeClass == kMimeAudioMpeg || mMimeClass == kMimeAudioOther) {
        mResult->TsType = pavo_rendering::kTsNone;
        mResult->VideoMode = pavo_rendering::kVideoNone;
        mResult->AudioMode = mMimeClass == kMimeAudioMpeg ? pavo_rendering::kAudioMp3 : pavo_rendering::kAudioPcm;
        mContainerKnown = true;
        return true;
    }
    // The sync test below reads up to offset 191 + 4 * 192 = 959, which this minimum covers.
    if (bufferedLength() < kMinContainerBytes)
        return false;
    const uint8_t* d = mData.data() + mPos;
    for (uint32_t s = 0; s < 192; ++s) {
        if (d[s] != 0x47)
            continue;
        // One 0x47 may be chance, so four more must follow at the same spacing: from offset 10, at
        // 198, 386, 574 and 762 for 188-byte packets. If both spacings match, 188 wins.
        bool p188 = true;
        bool p192 = true;
        for (uint32_t k = 1; k <= 4; ++k) {
            p188 = p188 && d[s + 188 * k] == 0x47;
            p192 = p192 && d[s + 192 * k] == 0x47;
        }
        if (p188 || p192) {
            mPos += s;
            mResult->TsType = pavo_rendering::kTsMpeg;
            mResult->TTS = !p188;
            mContainerKnown = true;
            KZ_LOG(5, "transport stream, %d-byte packets from offset %u", p188 ? 188 : 192, s);
            return true;
        }
    }
    StartCode recognizer;
    const uint32_t length = bufferedLength();
    for (uint32_t i = 0; i < length; ++i) {
        if (recognizer.feed(d[i]) && d[i] == 0xBA) {
            // Leaves mPos on the 0xBA byte itself, so the program-stream scan starts just behind
            // this start code.
            mPos += i;
            mResult->TsType = pavo_rendering::kTsMpegProgram;
            mContainerKnown = true;
            KZ_LOG(5, "program stream, pack header at offset %u", i);
            return true;
        }
    }
    // This verdict is final: mContainerKnown keeps later calls from searching again, even if a
    // pack header arrives afterwards.
    KZ_LOG(5, "neither transport sync nor pack header in %u bytes: QRT", length);
    mResult->TsType = pavo_rendering::kTsQrt;
    mContainerKnown = true;
    return true;
}

bool StreamParser::scanTransport()
{
    // mPos stands on a sync byte in both layouts. With 192-byte packets the four extra bytes
    // therefore fall at the end of each step, and the header offsets are the same.
    const uint32_t packet = mResult->TTS ? 192 : 188;
    const uint32_t end = static_cast<uint32_t>(mData.size());
    const uint8_t* d = mData.data();
    for (; mPos + packet <= end; mPos += packet) {
        const uint8_t* h = d + mPos;
        // Only a packet that starts a payload unit has a table pointer or a PES start code at the
        // front of its payload; the rest are passed over.
        if (!(h[1] & 0x40))
            continue;
        const uint16_t pid = pid13(h + 1);
        uint32_t payload = mPos + 4;
        if (h[3] & 0x20)
            payload += (h[4] + 1u) & 0xFF;
        if (payload >= end)
            continue;
        if (pid == 0) {
            if (mPrograms.empty())
                parsePat(payload + d[payload], end);
            continue;
        }
        // The count spares ordinary packets the walk over the programs. If the section yields no
        // streams, the program stays unread and a later packet on this PID is tried again.
        if (mUnreadPmts[pid] > 0) {
            for (PmtInfo& program : mPrograms) {
                if (program.pmtPid == pid && program.pids.empty()) {
                    parsePmt(program, payload + d[payload], end);
                    if (!program.pids.empty()) {
                        --mUnreadPmts[pid];
                        mSelectionStale = true;
                    }
                    break;
                }
            }
        }
        if (payload + 3 < end && d[payload] == 0 && d[payload + 1] == 0 && d[payload + 2] == 1)
            notePesStart(pid, d[payload + 3]);
        if (select())
            return true;
    }
    return false;
}

// b is the byte just before the table id, because the caller adds the pointer value but not the
// pointer byte. Counted from there, b + length is where the CRC begins. With one program the
// length is 13: the entry's PID at b + 11 is read, and the next step, b + 15, is past the end.
void StreamParser::parsePat(uint32_t b, uint32_t limit)
{
    if (b + 3 >= limit)
        return;
    const uint8_t* d = mData.data();
    const uint32_t sectionEnd = b + length12(d + b + 2);
    for (uint32_t e = b + 11; e < sectionEnd && e + 1 < limit; e += 4) {
        mPrograms.push_back(PmtInfo{pid13(d + e), {}, {}, {}});
        ++mUnreadPmts[mPrograms.back().pmtPid];
        KZ_LOG(6, "PAT lists PMT PID 0x%x", mPrograms.back().pmtPid);
    }
}

void StreamParser::parsePmt(PmtInfo& program, uint32_t b, uint32_t limit)
{
    if (b + 12 >= limit)
        return;
    const uint8_t* d = mData.data();
    const uint32_t sectionEnd = b + length12(d + b + 2);
    // Skips the program descriptors to the first stream entry, then steps over each entry's 5
    // bytes and its own descriptors. Two streams without descriptors give length 23: entries at b
    // + 13 and b + 18, and b + 23 stops the loop.
    for (uint32_t e = b + 13 + length12(d + b + 11); e < sectionEnd && e + 4 < limit;
         e += 5 + length12(d + e + 3)) {
        const uint8_t type = d[e];
        StreamType kind = kindOf(type);
        if (kind == kStreamUnidentified)
            KZ_LOG(2, "Found unidentified stream type [%x]", type);
        const uint16_t pid = pid13(d + e + 1);
        program.pids.push_back(pid);
        program.kinds.push_back(kind);
        program.pmtTypes.push_back(type);
        // When several programs list the same PID, the first type read stays.
        if (mPmtType[pid] == 0)
            mPmtType[pid] = type;
    }
}

// Only the first PES start of each kind, and on each PID the first that
// names video or audio, can ever be accepted: those are all the selection
// keeps of the PES starts.
void StreamParser::notePesStart(uint16_t pid, uint8_t streamId)
{
    if (!isVideoId(streamId) && !isAudioId(streamId))
        return;
    if (mFirstStreamId[pid] == 0) {
        mFirstStreamId[pid] = streamId;
        mSelectionStale = true;
    }
    PesInfo& first = isVideoId(streamId) ? mFirstVideo : mFirstAudio;
    if (first.streamId == 0)
        first = PesInfo{pid, streamId};
}

uint8_t StreamParser::pmtTypeOf(uint16_t pid) const
{
    return mPmtType[pid];
}

// Writes straight into mResult, so a video accepted without its audio remains there until a later
// accept replaces it. The PMT type decides the codec when known; otherwise 0xE0 gives MPEG-2, 0xBD
// AC-3 and 0xC0 MPEG-1 audio.
bool StreamParser::accept(uint16_t pid, uint8_t streamId)
{
    const uint8_t pmtType = pmtTypeOf(pid);
    if (isVideoId(streamId)) {
        mResult->VideoPid = pid;
        if (!videoModeOf(pmtType, mResult->VideoMode))
            mResult->VideoMode = pavo_rendering::kVideoMpeg2;
        return true;
    }
    if (isAudioId(streamId)) {
        mResult->AudioPid = pid;
        if (!audioModeOf(pmtType, mResult->AudioMode))
            mResult->AudioMode = streamId == 0xBD ? pavo_rendering::kAudioAc3 : pavo_rendering::kAudioMpeg1;
        return true;
    }
    return false;
}

// A PID listed in a PMT counts only after a PES start was seen on it; until then this is false and
// the selection waits.
bool StreamParser::lookUp(uint16_t pid)
{
    const uint8_t streamId = mFirstStreamId[pid];
    return streamId != 0 && accept(pid, streamId);
}

bool StreamParser::select()
{
    if (mPrograms.empty()) {
        if (mTotalReceived <= kPesFallbackBytes)
            return false;
        const bool video = mFirstVideo.streamId != 0 && accept(mFirstVideo.pid, mFirstVideo.streamId);
        const bool audio = mFirstAudio.streamId != 0 && accept(mFirstAudio.pid, mFirstAudio.streamId);
        return video && audio;
    }
    // What the programs give changes only with a new PMT or a PID's first
    // stream id; a thousand programs are not walked again for every packet.
    if (!mSelectionStale)
        return false;
    mSelectionStale = false;
    bool allParsed = true;
    bool failed = false;
    for (const PmtInfo& program : mPrograms) {
        if (program.pids.empty()) {
            allParsed = false;
            continue;
        }
        uint16_t video = 0;
        uint16_t audio = 0;
        for (size_t i = 0; i < program.pids.size(); ++i) {
            if (!video && program.kinds[i] == kStreamVideo)
                video = program.pids[i];
            else if (!audio && program.kinds[i] == kStreamAudio)
                audio = program.pids[i];
        }
        if (!video || !audio)
            continue;
        if (lookUp(video) && lookUp(audio))
            return true;
        // This program has both kinds but one has not started yet, which blocks the single-stream
        // choice below until more data comes.
        failed = true;
    }
    if (!allParsed || failed)
        return false;
    // Reached only when every PMT is read and no program pairs video with audio. The first listed
    // stream that has started is then played alone.
    for (const PmtInfo& program : mPrograms) {
        for (size_t i = 0; i < program.pids.size(); ++i) {
            const uint16_t pid = program.pids[i];
            if (program.kinds[i] == kStreamUnidentified || !lookUp(pid))
                continue;
            if (mResult->VideoPid == pid) {
                mResult->AudioPid = kNoPid;
                mResult->AudioMode = kAudioUnknown;
            } else {
                mResult->TsType = pavo_rendering::kTsNone;
                mResult->VideoPid = 0;
                mResult->VideoMode = pavo_rendering::kVideoNone;
            }
            return true;
        }
    }
    return false;
}

bool StreamParser::scanProgramStream()
{
    const uint32_t end = static_cast<uint32_t>(mData.size());
    const uint8_t* d = mData.data();
    // A skip that ran past the data held goes on in what arrives since, so
    // that the PES payload is never searched for start codes, however the
    // bytes were cut.
    const uint32_t skipped = std::min(mSkipPending, end - mPos);
    mPos += skipped;
    mSkipPending -= skipped;
    if (mSkipPending > 0)
        return false;
    StartCode recognizer;
    uint32_t i = mPos;
    // Ids stored here are single bytes, so 8192 or more means not found yet; kNoPid has to lie in
    // that range. Until both are found, a later start of the same kind replaces the earlier one.
    while (mResult->VideoPid >= 8192 || mResult->AudioPid >= 8192) {
        // The last skip overran the buffer. With an id at 100, a length of 2028 and 2000 bytes
        // held, i becomes 2131, so 131 bytes are left to skip next time.
        if (i > end) {
            mSkipPending = i - end;
            mPos = end;
            return false;
        }
        if (i == end) {
            mPos = end - recognizer.partial();
            return false;
        }
        if (!recognizer.feed(d[i]) || (!isAudioId(d[i]) && !isVideoId(d[i]))) {
            ++i;
            continue;
        }
        // The two length bytes are not both here, so step back to the first 00 of the start code
        // and recognise it again with more data.
        if (i + 2 >= end) {
            mPos = i - 3;
            return false;
        }
        // A program stream has no PIDs, so the stream id fills that role; no PMT was read, so the
        // codec follows from the id.
        accept(d[i], d[i]);
        i += 3 + ((static_cast<uint32_t>(d[i + 1]) << 8) | d[i + 2]);
    }
    mPos = i < end ? i : end;
    return true;
}

} // namespace pavo_streaming
