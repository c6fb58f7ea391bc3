// The frame queue on frame maps and end-of-stream packets, and the trick
// stage on ffmpeg-made streams: what it hands on is read back with ffprobe.

#include "BufferFlags.h"
#include "DlnaServer.h"
#include "FrameQueue.h"
#include "MediaTransferTestSupport.h"
#include "MpegPtsTrickSink.h"
#include "NptTime.h"
#include "TestSink.h"
#include "TrickPlayTestSupport.h"

#include "pavotest/Prerequisite.h"

#include <memory>

using namespace mediatransfer_test;
using pavo_mediatransfer::FrameEntry;
using pavo_mediatransfer::FrameQueue;
using pavo_mediatransfer::MpegPtsTrickSink;
using pavo_mediatransfer::PlayControl;
using pavo_rendering::StreamDefinition;

namespace {

// The stage between a sink and a source that record what passes, as the
// player puts it in its pipeline; whether it started.
bool wire(MpegPtsTrickSink& stage, TestSink& sink, CountingSource& source, RecordingControl& control)
{
    const bool started = stage.init();
    stage.setBufferSink(&sink);
    stage.setBufferSource(&source);
    stage.setPlayControl(&control);
    sink.setBufferSource(&stage);
    return started;
}

typedef std::vector<uint8_t> Bytes;

TEST(FrameQueueTest, EntriesParseOrAreRefused)
{
    struct Case {
        const char* text;
        bool parses;
        int32_t sequence;
        uint32_t timeMs;
        int32_t offset;
    };
    const Case cases[] = {
        {"Frame:12 00:01:02.500 1048576", true, 12, 62500, 1048576},
        {"Frame:3   2.880\t 77", true, 3, 2880, 77},
        {"Frame:3 2.880", false, 0, 0, 0},
        {"Frame:3 2.880 77 9", false, 0, 0, 0},
        {"Frm:3 2.880 77", false, 0, 0, 0},
        {"Frame:x 2.880 77", false, 0, 0, 0},
        {"Frame:3 later 77", false, 0, 0, 0},
        {"Frame:3 2.880 77b", false, 0, 0, 0},
        {"Frame:3 2.880 99999999999", false, 0, 0, 0},
        {"Frame:3 2.880 2147483647", true, 3, 2880, 2147483647},
        {"Frame:3 2.880 -1", false, 0, 0, 0},
        {"Frame:3 2.880 -2147483648", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Tolvane::SmartPtr<FrameEntry> entry(FrameQueue::parseFrameEntry(c.text));
        ASSERT_EQ(c.parses, entry != nullptr);
        if (!entry)
            continue;
        EXPECT_EQ(c.sequence, entry->mSequence);
        EXPECT_EQ(c.timeMs, entry->mTimeMs);
        EXPECT_EQ(c.offset, entry->mByteOffset);
    }
}

TEST(FrameQueueTest, MapsGiveLengthsSkipMarksAndCompletedTimes)
{
    FrameQueue queue;
    LogCapture log;
    queue.parseFrameMap("Frame:0 1.000 0, Frame:1 2.000 1000,Frame:2 bad, Frame:3 2.000 3000 ,", 4, 500, false);
    EXPECT_TRUE(log.contains("Invalid number of parameters in a frame map entry"));
    ASSERT_EQ(3u, queue.getFrameCount());
    FrameEntry* first = queue.getFirstFrame();
    EXPECT_EQ(1000u, first->mTotalLength);
    EXPECT_FALSE(first->mSkip);
    queue.dropFrameInfo();
    EXPECT_EQ(2000u, queue.getFirstFrame()->mTotalLength);
    EXPECT_FALSE(queue.getFirstFrame()->mSkip);
    queue.queueCompletedFrameTime();
    // Same time as the frame before it: not presented again.
    EXPECT_TRUE(queue.getFirstFrame()->mSkip);
    EXPECT_EQ(FrameQueue::kDefaultMaxFrameSize, queue.getFirstFrame()->mTotalLength);

    // The next map's first entry compares with the time the player gives.
    queue.parseFrameMap("Frame:0 4.000 0, Frame:1 5.000 500", 2, 4000, false);
    ASSERT_EQ(3u, queue.getFrameCount());
    queue.dropIncompleteFrameEntries();   // up to the end of the first map
    ASSERT_EQ(1u, queue.getFrameCount());
    uint32_t timeMs = 1;
    EXPECT_TRUE(queue.peekCompletedFrameTime(timeMs));
    EXPECT_EQ(2000u, timeMs);
    EXPECT_TRUE(queue.dequeueCompletedFrameTime(timeMs));
    EXPECT_FALSE(queue.dequeueCompletedFrameTime(timeMs));
    EXPECT_EQ(0u, timeMs);
}

// The extreme offsets of a hostile map: the negative entry is refused, so no
// length is made from the two.
TEST(FrameQueueTest, AMapWithANegativeOffsetKeepsOnlyItsValidEntries)
{
    FrameQueue queue;
    LogCapture log;
    queue.parseFrameMap("Frame:0 1.000 -2147483648, Frame:1 2.000 2147483647", 2, 0, false);
    EXPECT_TRUE(log.contains("Invalid byte_offset field in entry"));
    ASSERT_EQ(1u, queue.getFrameCount());
    EXPECT_EQ(2147483647, queue.getFirstFrame()->mByteOffset);
    EXPECT_EQ(FrameQueue::kDefaultMaxFrameSize, queue.getFirstFrame()->mTotalLength);
}

// Offsets that go back would make a frame's length wrap to gigabytes, and
// offsets that jump forward would make it the whole gap: either way that
// frame would take in the rest of the answer. The map is refused whole, and
// what earlier maps left stays as it was.
TEST(FrameQueueTest, AMapWhoseOffsetsGoBackOrJumpPastTheLargestFrameIsRefused)
{
    const char* const maps[] = {
        "Frame:0 1.000 5000, Frame:1 2.000 1000",
        "Frame:0 1.000 0, Frame:1 2.000 3000, Frame:2 3.000 2999, Frame:3 4.000 9000",
        "Frame:0 1.000 2147483647, Frame:1 2.000 0",
        "Frame:0 1.000 0, Frame:1 2.000 2000000000, Frame:2 3.000 2000001000",
        "Frame:0 1.000 0, Frame:1 2.000 1000, Frame:2 3.000 1049577, Frame:3 4.000 1050000",
        "Frame:0 1.000 0, Frame:1 2.000 2147483647",
    };
    for (const char* map : maps) {
        SCOPED_TRACE(map);
        FrameQueue queue;
        ASSERT_TRUE(queue.parseFrameMap("Frame:7 0.500 0", 1, 0, false));
        LogCapture log;
        EXPECT_FALSE(queue.parseFrameMap(map, 4, 500, false));
        EXPECT_TRUE(log.contains("frame map refused"));
        ASSERT_EQ(1u, queue.getFrameCount());
        EXPECT_EQ(7, queue.getFirstFrame()->mSequence);
        EXPECT_EQ(FrameQueue::kDefaultMaxFrameSize, queue.getFirstFrame()->mTotalLength);
    }
    // Offsets that stay put give an empty frame, not a wrapped one.
    FrameQueue queue;
    EXPECT_TRUE(queue.parseFrameMap("Frame:0 1.000 100, Frame:1 2.000 100, Frame:2 3.000 400", 3, 0, false));
    ASSERT_EQ(3u, queue.getFrameCount());
    EXPECT_EQ(0u, queue.getFirstFrame()->mTotalLength);
    queue.dropFrameInfo();
    EXPECT_EQ(300u, queue.getFirstFrame()->mTotalLength);

    // A frame as long as the largest one is still a frame.
    FrameQueue full;
    EXPECT_TRUE(full.parseFrameMap("Frame:0 1.000 0, Frame:1 2.000 1048576, Frame:2 3.000 1049576", 3, 0, false));
    ASSERT_EQ(3u, full.getFrameCount());
    EXPECT_EQ(FrameQueue::kDefaultMaxFrameSize, full.getFirstFrame()->mTotalLength);
    full.dropFrameInfo();
    EXPECT_EQ(1000u, full.getFirstFrame()->mTotalLength);
}

TEST(FrameQueueTest, EndOfStreamPacketsFollowTheTransport)
{
    setPlatform(R"({"getNumEoSPackets": 2})");
    struct Case {
        pavo_rendering::TsTypes type;
        bool tts;
        int length;
    };
    const Case cases[] = {
        {pavo_rendering::kTsMpeg, true, 384},
        {pavo_rendering::kTsMpeg, false, 376},
        {pavo_rendering::kTsQrt, false, 260},
        {pavo_rendering::kTsQrt, true, 268},
        {pavo_rendering::kTsMpegProgram, false, 0},
        {pavo_rendering::kTsNone, true, 0},
    };
    FrameQueue queue;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + (c.tts ? " with timestamps" : ""));
        StreamDefinition definition;
        definition.TsType = c.type;
        definition.TTS = c.tts;
        definition.VideoPid = 0x1234;
        ASSERT_EQ(c.length, FrameQueue::getEoSLength(definition));
        std::vector<char> out(400, 'x');
        int length = -1;
        queue.getEoSPackets(definition, out.data(), length);
        ASSERT_EQ(c.length, length);
        EXPECT_EQ('x', out[length]);
        const uint8_t* p = reinterpret_cast<const uint8_t*>(out.data());
        const int size = c.length / 2;
        for (int k = 0; k < 2 && length; ++k) {
            const uint8_t* packet = p + k * size + (c.tts ? 4 : 0);
            if (c.tts) {
                EXPECT_EQ(0xFF, p[k * size]);
            }
            if (c.type == pavo_rendering::kTsMpeg) {
                EXPECT_EQ(0x47, packet[0]);
                EXPECT_EQ(0x12, packet[1]);
                EXPECT_EQ(0x34, packet[2]);
                EXPECT_EQ(0x10 | (k + 1), packet[3]);
                EXPECT_EQ(0x010A, (packet[186] << 8) | packet[187]);
                EXPECT_EQ(0, packet[185]);
            } else {
                EXPECT_EQ(k == 0 ? 0x22 : 0xA2, packet[0]);
                EXPECT_EQ(0x01B7, (packet[128] << 8) | packet[129]);
            }
        }
    }
    setPlatform("{}");
}

// A PES header that starts late in its packet, after a long adaptation
// field, has its time stamps run past the packet's end: they are left as
// they are, and nothing past the packet (here the end of the buffer) is
// touched. The I-frame before it sets the PTS base, so a rewrite would
// otherwise take place. The buffer ends the answer, so the second packet,
// whose frame type no later packet can show, is decided where it lies.
TEST(TrickStageEdgeTest, TimeStampsPastThePacketAreLeftAlone)
{
    setPlatform(R"({"allowsNonIFramesInTrickplay": true})");
    constexpr uint16_t kPid = 0x100;
    Bytes iFrame(188, 0xFF);
    const uint8_t iHeader[] = {0x47, 0x41, 0x00, 0x30, 0x07, 0x40};   // random access
    memcpy(iFrame.data(), iHeader, sizeof iHeader);
    const uint8_t iPes[] = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80, 0x80, 0x05,
                            0x21, 0x00, 0x05, 0xBF, 0x21,   // PTS 90000
                            0x00, 0x00, 0x01, 0xB3};
    memcpy(iFrame.data() + 12, iPes, sizeof iPes);
    Bytes late(188, 0xFF);
    const uint8_t lateHeader[] = {0x47, 0x41, 0x00, 0x31, 171, 0x00};
    memcpy(late.data(), lateHeader, sizeof lateHeader);
    const uint8_t latePes[] = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80, 0xC0, 0x0A, 0x31, 0x00, 0x0B};
    memcpy(late.data() + 176, latePes, sizeof latePes);

    HeapDmaBuffer* buffer = new HeapDmaBuffer(376);   // nothing after the second packet
    Tolvane::SmartPtr<pavo_rendering::IDmaBuffer> held(buffer);
    memcpy(buffer->getBuffer(), iFrame.data(), 188);
    memcpy(buffer->getBuffer() + 188, late.data(), 188);
    buffer->setFlags(pavo_mediatransfer::kMediaSocketClosed);
    TestSink sink(false);
    RecordingControl control;
    CountingSource source;
    {
        MpegPtsTrickSink stage(nullptr, 5);
        ASSERT_TRUE(wire(stage, sink, source, control));
        StreamDefinition definition;
        definition.TsType = pavo_rendering::kTsMpeg;
        definition.VideoMode = pavo_rendering::kVideoMpeg2;
        definition.VideoPid = kPid;
        stage.setStreamDefinition(definition);
        stage.setMode(PlayControl::kModeIFrame);
        stage.play(4000);
        stage.queueData(buffer, 376, 0);
        ASSERT_TRUE(source.waitReturned(1));
        stage.shutdown();
    }
    const std::string out = sink.bytes();
    ASSERT_EQ(376u, out.size());
    EXPECT_EQ(std::string(iFrame.begin() + 4, iFrame.end()), out.substr(4, 184));
    EXPECT_EQ(std::string(late.begin() + 4, late.end()), out.substr(188 + 4, 184));
    setPlatform("{}");
}

// Every 188-byte packet with a 4-byte timestamp in front.
Bytes withTimestamps(const Bytes& ts)
{
    Bytes out;
    for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
        const uint8_t stamp[4] = {0x00, 0x01, static_cast<uint8_t>(at >> 8), static_cast<uint8_t>(at)};
        out.insert(out.end(), stamp, stamp + 4);
        out.insert(out.end(), ts.begin() + at, ts.begin() + at + 188);
    }
    return out;
}

// A hand-made H.264 trick answer as an encoder that puts parameter sets and
// caption SEI before every picture makes it: the first packet of each
// picture's PES holds the PES header, the access unit delimiter, SPS and PPS
// (I pictures) and an SEI without a recovery point, and nothing else, so the
// slice that tells the picture's type begins in the next packet of the PID
// (a few bytes into it for some pictures, the SEI running on). Every third
// picture, the first among them, is an I picture; an audio packet comes
// between the first two packets of every other picture.
constexpr uint16_t kH264Pid = 0x100;
constexpr uint16_t kAudioPid = 0x101;

struct H264Answer {
    Bytes ts;
    unsigned iPictures = 0;
    unsigned iPackets = 0;                 // video packets of the I pictures
    std::vector<size_t> pictureStarts;     // offset of each picture's first packet
};

std::vector<Bytes> packetize(uint16_t pid, const Bytes& pes, uint8_t& cc)
{
    std::vector<Bytes> packets;
    for (size_t at = 0; at < pes.size();) {
        const size_t n = std::min<size_t>(184, pes.size() - at);
        Bytes p(188, 0xFF);
        p[0] = 0x47;
        p[1] = static_cast<uint8_t>((at == 0 ? 0x40 : 0) | (pid >> 8));
        p[2] = static_cast<uint8_t>(pid);
        size_t payload = 4;
        if (n == 184) {
            p[3] = static_cast<uint8_t>(0x10 | cc);
        } else {
            // A short last piece: an adaptation field of stuffing fills up.
            p[3] = static_cast<uint8_t>(0x30 | cc);
            p[4] = static_cast<uint8_t>(183 - n);
            if (p[4] > 0)
                p[5] = 0x00;
            payload = 5 + p[4];
        }
        memcpy(p.data() + payload, pes.data() + at, n);
        packets.push_back(p);
        cc = (cc + 1) & 0x0F;
        at += n;
    }
    return packets;
}

void appendPts(Bytes& pes, uint8_t prefix, uint64_t pts)
{
    pes.push_back(static_cast<uint8_t>(prefix << 4 | ((pts >> 29) & 0x0E) | 1));
    pes.push_back(static_cast<uint8_t>(pts >> 22));
    pes.push_back(static_cast<uint8_t>(((pts >> 14) & 0xFE) | 1));
    pes.push_back(static_cast<uint8_t>(pts >> 7));
    pes.push_back(static_cast<uint8_t>(((pts << 1) & 0xFE) | 1));
}

H264Answer makeH264Answer(unsigned pictures)
{
    H264Answer answer;
    uint8_t videoCc = 0, audioCc = 0;
    auto audioPacket = [&] {
        Bytes pes = {0x00, 0x00, 0x01, 0xC0, 0x00, 0x00, 0x80, 0x80, 0x05};
        appendPts(pes, 0x2, 90000);
        pes.resize(184, 0xAA);
        return packetize(kAudioPid, pes, audioCc)[0];
    };
    for (unsigned k = 0; k < pictures; ++k) {
        const bool intra = k % 3 == 0;
        const uint64_t pts = 90000 + 9000 * k;   // a trick answer's pace: I pictures lie 1.5 steps apart
        Bytes pes = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80, 0xC0, 0x0A};
        appendPts(pes, 0x3, pts);
        appendPts(pes, 0x1, pts - 3600);
        const uint8_t aud[] = {0x00, 0x00, 0x00, 0x01, 0x09, 0xF0};
        pes.insert(pes.end(), aud, aud + sizeof aud);
        if (intra) {
            const uint8_t sets[] = {0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0xC0, 0x1E, 0xD9, 0x00, 0xA0, 0x47, 0xFE, 0xC8,
                                    0x00, 0x00, 0x00, 0x01, 0x68, 0xCE, 0x3C, 0x80};
            pes.insert(pes.end(), sets, sets + sizeof sets);
        }
        // Caption SEI (registered user data), sized so that the packet ends
        // in it and the slice begins `spill` bytes into the next packet.
        const size_t spill = (k * 11) % 40;
        const size_t seiSize = 184 + spill - pes.size() - 7;
        const uint8_t sei[] = {0x00, 0x00, 0x01, 0x06, 0x04, static_cast<uint8_t>(seiSize),
                               0xB5, 0x00, 0x31, 'G', 'A', '9', '4', 0x03};
        pes.insert(pes.end(), sei, sei + sizeof sei);
        pes.resize(pes.size() + seiSize - 8, 0xFA);
        pes.push_back(0x80);
        const uint8_t slice[] = {0x00, 0x00, 0x01, static_cast<uint8_t>(intra ? 0x65 : 0x41), 0x88, 0x84};
        pes.insert(pes.end(), slice, slice + sizeof slice);
        const size_t sliceBytes = intra ? 300 + 97 * k : 150 + 31 * k;
        for (size_t i = 0; i < sliceBytes; ++i)
            pes.push_back(static_cast<uint8_t>(0x10 | ((i * 7 + k) & 0x6F)));
        const std::vector<Bytes> packets = packetize(kH264Pid, pes, videoCc);
        answer.pictureStarts.push_back(answer.ts.size());
        for (size_t i = 0; i < packets.size(); ++i) {
            if (i == 1 && k % 2 == 1) {
                const Bytes audio = audioPacket();
                answer.ts.insert(answer.ts.end(), audio.begin(), audio.end());
            }
            answer.ts.insert(answer.ts.end(), packets[i].begin(), packets[i].end());
        }
        if (intra) {
            ++answer.iPictures;
            answer.iPackets += static_cast<unsigned>(packets.size());
        }
        const Bytes audio = audioPacket();
        answer.ts.insert(answer.ts.end(), audio.begin(), audio.end());
    }
    return answer;
}

StreamDefinition h264Definition(bool timestamps)
{
    StreamDefinition definition;
    definition.TsType = pavo_rendering::kTsMpeg;
    definition.TTS = timestamps;
    definition.VideoMode = pavo_rendering::kVideoH264;
    definition.VideoPid = kH264Pid;
    return definition;
}

// Where the buffers split an answer whose pictures show their type only in
// their second packet must not change what comes out, and what comes out
// must be every I picture: the packet that starts a picture waits for the
// next packet of its PID, in the same buffer or a later one. Pieces of every
// size up to two packets end a buffer at every offset of every packet; the
// LAN sizes are what the streamer's reads commonly bring.
TEST(TrickStageH264Test, PicturesWhoseTypeIsInTheNextPacketSurviveAnySplit)
{
    setPlatform(R"({"allowsNonIFramesInTrickplay": false})");
    const H264Answer answer = makeH264Answer(24);
    for (bool timestamps : {false, true}) {
        SCOPED_TRACE(timestamps ? "with timestamps" : "without timestamps");
        const Bytes input = timestamps ? withTimestamps(answer.ts) : answer.ts;
        const size_t packet = timestamps ? 192 : 188;
        RecordingControl control;
        MpegPtsTrickSink stage(nullptr, 5);
        ASSERT_TRUE(stage.init());
        stage.setPlayControl(&control);
        stage.setStreamDefinition(h264Definition(timestamps));
        stage.setMode(PlayControl::kModeIFrame);
        stage.play(2000);
        // Each piece in a buffer of its own with room after it, as the
        // streamer's buffers have: a held packet and a completed one may go
        // in front of a buffer's own.
        auto feed = [&](size_t piece) {
            stage.setStreamDefinition(h264Definition(timestamps));   // afresh
            std::string out;
            std::vector<uint8_t> buffer;
            for (size_t at = 0; at < input.size(); at += piece) {
                const size_t length = std::min(piece, input.size() - at);
                buffer.assign(length + 2 * packet, 0);
                memcpy(buffer.data(), input.data() + at, length);
                const int kept = stage.filterInPlace(buffer.data(), static_cast<int>(length),
                                                     static_cast<int>(buffer.size()));
                out.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(kept));
            }
            return out;
        };
        const std::string whole = feed(input.size());
        ASSERT_EQ(answer.iPackets * 188u, whole.size());
        unsigned starts = 0;
        uint64_t lastPts = 0;
        for (size_t at = 0; at < whole.size(); at += 188) {
            const uint8_t* p = reinterpret_cast<const uint8_t*>(whole.data()) + at;
            ASSERT_EQ(kH264Pid, ((p[1] & 0x1F) << 8) | p[2]) << at;
            ASSERT_EQ((at / 188) % 16, p[3] & 0x0Fu) << at;
            if (!(p[1] & 0x40))
                continue;
            uint8_t position = 13;
            const uint64_t pts = pavo_streaming::NptTime::readPts(p, position);
            if (starts++ > 0) {
                EXPECT_EQ(lastPts + 18000, pts) << "I picture " << starts;
            }
            lastPts = pts;
        }
        EXPECT_EQ(answer.iPictures, starts);

        std::vector<size_t> pieces;
        for (size_t piece = 1; piece <= 2 * packet; ++piece)
            pieces.push_back(piece);
        for (size_t lan : {1000, 1448, 4096, 65536})
            pieces.push_back(lan);
        for (size_t piece : pieces) {
            const std::string out = feed(piece);
            ASSERT_EQ(whole.size(), out.size()) << piece << "-byte pieces";
            ASSERT_TRUE(whole == out) << piece << "-byte pieces";
        }
        stage.shutdown();
    }
}

// A packet held for its frame type when its answer ends is decided as the
// last packet of the answer, no later packet to look at: not an I picture,
// kept only where non-I data may play. A flush drops it with the answer
// it came in; nothing of it reaches the next answer.
TEST(TrickStageH264Test, AHeldPacketEndsWithItsAnswer)
{
    const H264Answer answer = makeH264Answer(24);
    // The answer breaks off after the first packet of its last I picture.
    const size_t lastStart = answer.pictureStarts[21];
    const Bytes cut(answer.ts.begin(), answer.ts.begin() + lastStart + 188);
    const Bytes shorter(answer.ts.begin(), answer.ts.begin() + lastStart);
    unsigned cutVideo = 0;
    for (size_t at = 0; at < cut.size(); at += 188)
        cutVideo += ((cut[at + 1] & 0x1F) << 8 | cut[at + 2]) == kH264Pid;

    for (bool nonIFrames : {false, true}) {
        SCOPED_TRACE(nonIFrames ? "non-I data plays" : "only I pictures play");
        setPlatform(nonIFrames ? R"({"allowsNonIFramesInTrickplay": true})"
                               : R"({"allowsNonIFramesInTrickplay": false})");
        // Pieces of `piece` bytes through the whole stage; `closed`: an
        // empty buffer marks the end of the answer after them.
        struct Run {
            std::vector<Bytes> answers;
            size_t piece;
            bool closed;
        };
        auto play = [&](const Run& run) {
            TestSink sink(false);
            RecordingControl control;
            CountingSource source;
            std::vector<Tolvane::SmartPtr<pavo_rendering::IDmaBuffer>> buffers;
            MpegPtsTrickSink stage(nullptr, 5);
            EXPECT_TRUE(wire(stage, sink, source, control));
            stage.setStreamDefinition(h264Definition(false));
            stage.setMode(PlayControl::kModeIFrame);
            stage.play(2000);
            int sent = 0;
            auto send = [&](const uint8_t* data, size_t length, uint32_t flags) {
                HeapDmaBuffer* buffer = new HeapDmaBuffer(length + 2 * 188);
                buffers.emplace_back(buffer);
                if (length)
                    memcpy(buffer->getBuffer(), data, length);
                buffer->setFlags(flags);
                stage.queueData(buffer, static_cast<int>(length), 0);
                ++sent;
            };
            for (size_t a = 0; a < run.answers.size(); ++a) {
                const Bytes& input = run.answers[a];
                const bool last = a + 1 == run.answers.size();
                for (size_t at = 0; at < input.size(); at += run.piece)
                    send(input.data() + at, std::min(run.piece, input.size() - at), 0);
                if (run.closed && !last)
                    ADD_FAILURE() << "a closed answer is only ever the last one here";
                if (run.closed && last)
                    send(nullptr, 0, pavo_mediatransfer::kMediaSocketClosed);
                EXPECT_TRUE(source.waitReturned(sent));
                if (!last)
                    stage.flush();
            }
            stage.shutdown();
            return sink.bytes();
        };

        const std::string inOne = play({{cut}, cut.size(), true});
        const std::string inPieces = play({{cut}, 1000, true});
        EXPECT_EQ(inOne.size(), inPieces.size());
        EXPECT_TRUE(inOne == inPieces);
        // Every video packet where non-I data plays, the held one last;
        // else the I pictures before the break.
        const size_t iPackets = makeH264Answer(21).iPackets;
        ASSERT_EQ((nonIFrames ? cutVideo : iPackets) * 188, inPieces.size());
        if (nonIFrames) {
            const uint8_t* held = reinterpret_cast<const uint8_t*>(inPieces.data()) + inPieces.size() - 188;
            EXPECT_EQ(0x40, held[1] & 0x40);
        }

        const std::string flushedHeld = play({{cut, answer.ts}, 1000, false});
        const std::string flushedWithout = play({{shorter, answer.ts}, 1000, false});
        EXPECT_EQ(flushedWithout.size(), flushedHeld.size());
        EXPECT_TRUE(flushedWithout == flushedHeld);
    }
    setPlatform("{}");
}

class TrickStageTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/trickstage-XXXXXX";
        const char* root = mkdtemp(pattern);
        if (!root)
            return;
        sRoot = root;
        const std::string source = "ffmpeg -v error -y -f lavfi -i testsrc2=size=160x120:rate=25 "
                                   "-f lavfi -i sine=frequency=440 -t 3 -g 12 ";
        if (!run(source + "-c:v mpeg2video -c:a mp2 -f mpegts " + sRoot + "/mpeg2.ts") ||
            !run(source + "-c:v libx264 -bf 2 -sc_threshold 0 -c:a aac -f mpegts " + sRoot + "/h264.ts"))
            sRoot.clear();
    }
    static void TearDownTestSuite()
    {
        if (!sRoot.empty())
            run("rm -rf " + sRoot);
    }
    void SetUp() override
    {
        if (sRoot.empty())
            PAVO_MISSING_PREREQUISITE("ffmpeg could not make the test streams");
    }
    void TearDown() override { setPlatform("{}"); }

    static std::string sRoot;
};

std::string TrickStageTest::sRoot;

// An ordinary stream in I-frame mode, in buffers that split packets: what
// comes out is only the I-frames' video, re-timed one step apart (none for a
// reverse speed, whose PTS never falls below the first), in 188-byte packets.
TEST_F(TrickStageTest, KeepsOnlyIFramesAndRetimesThem)
{
    setPlatform(R"({"allowsNonIFramesInTrickplay": false})");
    struct Case {
        const char* file;
        pavo_rendering::VideoTypes video;
        bool timestamps;
        size_t chunk;
        int32_t speed;
        long long step;
    };
    const Case cases[] = {
        {"mpeg2.ts", pavo_rendering::kVideoMpeg2, false, 65536, 4000, 18000},
        {"mpeg2.ts", pavo_rendering::kVideoMpeg2, true, 5000, 8000, 18000},
        {"h264.ts", pavo_rendering::kVideoH264, false, 3001, 2000, 18000},
        {"h264.ts", pavo_rendering::kVideoH264, true, 65536, 2000, 18000},
        {"mpeg2.ts", pavo_rendering::kVideoMpeg2, false, 65536, -4000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.timestamps ? " with timestamps, " : ", ") + std::to_string(c.chunk) +
                     "-byte buffers, speed " + std::to_string(c.speed));
        const std::string file = sRoot + "/" + c.file;
        const std::string text = readFile(file);
        Bytes input(text.begin(), text.end());
        if (c.timestamps)
            input = withTimestamps(input);
        size_t iFrames = 0;
        for (const VideoFrame& f : probeFrames(file))
            iFrames += f.type == "I";

        TestSink sink(false);
        RecordingControl control;
        CountingSource source;
        std::vector<Tolvane::SmartPtr<pavo_rendering::IDmaBuffer>> buffers;
        {
            MpegPtsTrickSink stage(nullptr, 5);
            ASSERT_TRUE(wire(stage, sink, source, control));
            StreamDefinition definition;
            definition.TsType = pavo_rendering::kTsMpeg;
            definition.TTS = c.timestamps;
            definition.VideoMode = c.video;
            definition.VideoPid = probePid(file, "v");
            stage.setStreamDefinition(definition);
            stage.setMode(PlayControl::kModeIFrame);
            stage.play(c.speed);
            int sent = 0;
            for (size_t at = 0; at < input.size(); at += c.chunk, ++sent) {
                const size_t length = std::min(c.chunk, input.size() - at);
                HeapDmaBuffer* buffer = new HeapDmaBuffer(c.chunk + 192);
                buffers.emplace_back(buffer);
                memcpy(buffer->getBuffer(), input.data() + at, length);
                stage.queueData(buffer, static_cast<int>(length), 0);
            }
            ASSERT_TRUE(source.waitReturned(sent));
            stage.setMode(PlayControl::kModeNormal);
            stage.flush();
            stage.shutdown();
        }
        const std::vector<std::string> calls = control.calls();
        const std::vector<std::string> expected = {
            "definition TTS " + std::string(c.timestamps ? "on" : "off"), "definition TTS off", "setMode 1",
            "play 1000", "definition TTS " + std::string(c.timestamps ? "on" : "off"), "setMode 0"};
        EXPECT_EQ(expected, calls);

        const std::string out = sink.bytes();
        ASSERT_EQ(0u, out.size() % 188);
        ASSERT_FALSE(out.empty());
        for (size_t at = 0; at < out.size(); at += 188) {
            ASSERT_EQ(0x47, static_cast<uint8_t>(out[at])) << at;
            // The counters run on without a gap.
            ASSERT_EQ((at / 188 + (static_cast<uint8_t>(out[3]) & 0x0F)) % 16, static_cast<uint8_t>(out[at + 3]) & 0x0Fu);
        }
        const std::string kept = sRoot + "/kept.ts";
        std::ofstream(kept, std::ios::binary) << out;
        const std::vector<VideoFrame> frames = probeFrames(kept);
        ASSERT_EQ(iFrames, frames.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ("I", frames[i].type) << i;
            if (i > 0) {
                EXPECT_EQ(c.step, frames[i].pts - frames[i - 1].pts) << i;
            }
        }
    }
}

// Where the buffers split the stream must not change what comes out: the
// streamer hands on whatever the socket held, so a piece may end anywhere in
// a packet and may be shorter than one (the end of a range of a trick answer
// often is). Pieces of every size up to two packets put a boundary at every
// offset of a packet, with and without something pending before it. A flush
// ends a stream: a packet it left unfinished is not completed from the next
// answer, however short that answer's first piece.
TEST_F(TrickStageTest, AnySplitIntoBuffersGivesWhatTheWholeStreamGives)
{
    setPlatform(R"({"allowsNonIFramesInTrickplay": false})");
    const std::string file = sRoot + "/mpeg2.ts";
    const std::string text = readFile(file);
    const Bytes plain(text.begin(), text.end());
    for (bool timestamps : {false, true}) {
        SCOPED_TRACE(timestamps ? "with timestamps" : "without timestamps");
        const Bytes input = timestamps ? withTimestamps(plain) : plain;
        const size_t packet = timestamps ? 192 : 188;
        TestSink sink(false);
        RecordingControl control;
        MpegPtsTrickSink stage(nullptr, 5);
        ASSERT_TRUE(stage.init());
        stage.setBufferSink(&sink);
        stage.setPlayControl(&control);
        StreamDefinition definition;
        definition.TsType = pavo_rendering::kTsMpeg;
        definition.TTS = timestamps;
        definition.VideoMode = pavo_rendering::kVideoMpeg2;
        definition.VideoPid = probePid(file, "v");
        stage.setStreamDefinition(definition);
        stage.setMode(PlayControl::kModeIFrame);
        stage.play(4000);

        // Bytes [from, to) of the input, each piece in a buffer of its own
        // with room after it, as the streamer's buffers have. The calls
        // before, being waited for, leave the stage idle.
        auto feed = [&](size_t from, size_t to, size_t piece) {
            std::string out;
            std::vector<uint8_t> buffer;
            for (size_t at = from; at < to; at += piece) {
                const size_t length = std::min(piece, to - at);
                buffer.assign(length + packet, 0);
                memcpy(buffer.data(), input.data() + at, length);
                const int kept = stage.filterInPlace(buffer.data(), static_cast<int>(length),
                                                     static_cast<int>(buffer.size()));
                out.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(kept));
            }
            return out;
        };
        // A new definition in I-frame mode starts the filter afresh.
        stage.setStreamDefinition(definition);
        const std::string whole = feed(0, input.size(), input.size());
        ASSERT_GT(whole.size(), 10 * 188u);
        for (size_t piece = 1; piece <= 2 * packet; ++piece) {
            stage.setStreamDefinition(definition);
            const std::string out = feed(0, input.size(), piece);
            ASSERT_EQ(whole.size(), out.size()) << piece << "-byte pieces";
            ASSERT_TRUE(whole == out) << piece << "-byte pieces";
        }

        const size_t cut = 20 * packet + packet / 3;   // in the first I-frame
        stage.setStreamDefinition(definition);
        feed(0, cut, cut);
        stage.flush();
        const std::string next = feed(0, input.size(), input.size());
        for (size_t first : {size_t(1), packet / 2, packet - 1}) {
            SCOPED_TRACE(std::to_string(first) + " bytes first after the flush");
            stage.setStreamDefinition(definition);
            feed(0, cut, cut);
            stage.flush();
            std::string out = feed(0, first, first);
            out += feed(first, input.size(), input.size());
            ASSERT_EQ(next.size(), out.size());
            ASSERT_TRUE(next == out);
        }
        stage.shutdown();
    }
}

} // namespace
