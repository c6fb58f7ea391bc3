// The QRT demultiplexer and PES transcoder on packets built here from the
// format's description: audio reassembly, video frames and their time stamps
// and captions, time-stamp unwrapping, held PES, and input split anywhere.

#include "MediaTransferTestSupport.h"
#include "QrtToPesTranscoder.h"
#include "TestSink.h"
#include "TsMultiplexer.h"
#include "qrtdemux_api.h"
#include "qrttranscode_api.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using mediatransfer_test::LogCapture;
using pavo_mediatransfer::QrtTranscodeApi;

namespace {

typedef std::vector<uint8_t> Bytes;

// Both fit the 12 bits a QRT packet has for its PID, and they differ because the transcoder
// refuses an audio PID that video already holds.
constexpr uint16_t kVideoPid = 0x31;
constexpr uint16_t kAudioPid = 0x34;

// A PES as the transcoder delivers it.
struct Pes {
    uint16_t pid;
    Bytes bytes;
    // The time the callback was given, in 90 kHz units. The tests compare it with the PTS written
    // into `bytes`, since the two must agree.
    uint64_t pts;
};

// Takes every PES, or refuses them while `refuse` is set.
struct Recorder {
    std::vector<Pes> pes;
    bool refuse = false;
    int refused = 0;

    // The callback given to the transcoder, with the Recorder as its context. Returning 1 means
    // the PES was taken. Returning 0 makes the transcoder keep it and offer it again, so a refused
    // PES is counted but not recorded. The bytes are copied, so a recorded PES does not depend on
    // the caller's buffer after the return.
    static int take(void* context, uint16_t pid, uint8_t* data, uint32_t length, uint64_t pts)
    {
        Recorder* self = static_cast<Recorder*>(context);
        if (self->refuse) {
            ++self->refused;
            return 0;
        }
        self->pes.push_back({pid, Bytes(data, data + length), pts});
        return 1;
    }
    std::vector<Pes> of(uint16_t pid) const
    {
        std::vector<Pes> out;
        for (const Pes& p : pes)
            if (p.pid == pid)
                out.push_back(p);
        return out;
    }
};

// Builds QRT packets: byte 0 bit 6 starts a video frame, PID in 12 bits,
// counter and type in byte 2, 127 payload bytes.
class QrtStream
{
public:
    explicit QrtStream(bool tts = false) : mTts(tts) {}

    // Appends one 130-byte packet. A payload over 127 bytes is cut and a shorter one is followed
    // by zeros, so callers split and pad their data first. The first flagged packet on PID 0x31
    // begins 40 31 04, and the next one, unflagged, begins 00 31 14.
    void packet(uint16_t pid, const Bytes& payload, uint8_t type = 4, bool first = false)
    {
        Bytes p(130, 0);
        p[0] = static_cast<uint8_t>((first ? 0x40 : 0) | ((pid >> 8) & 0x0F));
        p[1] = static_cast<uint8_t>(pid);
        // The counter runs separately for each PID, and only its low four bits are sent, so 15 is
        // followed by 0.
        p[2] = static_cast<uint8_t>((mCc[pid & 0xFFF]++ & 0x0F) << 4 | type);
        std::memcpy(p.data() + 3, payload.data(), payload.size() < 127 ? payload.size() : 127);
        if (mTts) {
            // With the prefix a packet takes 134 bytes instead of 130. The last prefix byte is the
            // low byte of the stream's size so far, so it changes from packet to packet (0x00,
            // 0x86, 0x0C), and a reader that relied on a constant prefix would fail.
            const uint8_t prefix[4] = {0x12, 0x34, 0x56, static_cast<uint8_t>(bytes.size())};
            bytes.insert(bytes.end(), prefix, prefix + 4);
        }
        bytes.insert(bytes.end(), p.begin(), p.end());
    }
    // Audio PES bytes, continued across payloads; the last one padded.
    void audio(const Bytes& pesBytes, uint8_t pad = 0xFF)
    {
        // A PES of 711 bytes takes six packets: five full ones and a last one with 76 bytes and 51
        // of padding. Padding of 0xFF cannot form part of a 00 00 01 start code.
        for (size_t at = 0; at < pesBytes.size(); at += 127) {
            Bytes piece(pesBytes.begin() + at, pesBytes.begin() + std::min(pesBytes.size(), at + 127));
            piece.resize(127, pad);
            packet(kAudioPid, piece);
        }
    }
    // One video frame: its first packet flagged, zero padding.
    void video(const Bytes& frame)
    {
        // Only the piece at offset 0 carries the frame flag. The transcoder takes that flag as the
        // end of the frame before, so flagging a later piece would cut the frame in two.
        for (size_t at = 0; at < frame.size(); at += 127) {
            Bytes piece(frame.begin() + at, frame.begin() + std::min(frame.size(), at + 127));
            piece.resize(127, 0);
            packet(kVideoPid, piece, 4, at == 0);
        }
    }
    // A flagged packet that completes the frame before it. Without it the last frame of a stream
    // would stay in the transcoder, which sends a frame only when another one starts. The packet
    // has no time stamp and is itself never completed, so it adds neither a PES nor a drop.
    void endVideo() { video(Bytes{0, 0, 1, 0xB7}); }

    Bytes bytes;

private:
    bool mTts;
    uint8_t mCc[4096] = {};
};

// An MPEG-1 form audio PES: the 5-byte time field straight after the length.
Bytes audioPes(uint64_t ticks27, size_t payload, uint8_t fill = 0x55)
{
    Bytes p = {0, 0, 1, 0xC0, 0, 0};
    const uint64_t v = ticks27 & 0x1FFFFFFFFull;
    // The 33 bits are split 3, 8, 7, 8 and 7, with a marker bit at the end of the first, third and
    // fifth byte. 27000000 (0x19BFCC0) becomes 21 06 6F F9 81.
    const uint8_t time[5] = {static_cast<uint8_t>(0x21 | ((v >> 29) & 0x0E)), static_cast<uint8_t>(v >> 22),
                             static_cast<uint8_t>(((v >> 14) & 0xFE) | 1), static_cast<uint8_t>(v >> 7),
                             static_cast<uint8_t>(((v << 1) & 0xFE) | 1)};
    p.insert(p.end(), time, time + 5);
    p.insert(p.end(), payload, fill);
    // The length counts what follows the first six bytes, so it can be filled in only once the PES
    // is complete.
    p[4] = static_cast<uint8_t>((p.size() - 6) >> 8);
    p[5] = static_cast<uint8_t>(p.size() - 6);
    return p;
}

// A user data item with a 32-bit time in 27 MHz ticks, split into 2, 7, 8, 7 and 8 bits. 27000000
// becomes 06 02 00 83 37 FC C0. The set top bits in the second and fourth time bytes keep two zero
// bytes from meeting inside the item, so no time value can look like a start code.
Bytes stampItem(uint32_t v)
{
    return {6, 2, static_cast<uint8_t>((v >> 30) & 3), static_cast<uint8_t>(0x80 | ((v >> 23) & 0x7F)),
            static_cast<uint8_t>(v >> 15), static_cast<uint8_t>(0x80 | ((v >> 8) & 0x7F)), static_cast<uint8_t>(v)};
}

// A frame: sequence header, picture header, user data with the items given,
// then a slice of `size` bytes.
Bytes frame(const Bytes& items, size_t size = 300)
{
    Bytes f = {0, 0, 1, 0xB3, 0x14, 0x00, 0xF0, 0x13, 0, 0, 1, 0x00, 0x00, 0x0F, 0xFF, 0xF8};
    f.insert(f.end(), {0, 0, 1, 0xB2});
    f.insert(f.end(), items.begin(), items.end());
    f.insert(f.end(), {0, 0, 1, 0x01});
    // The filler runs from 0x20 to 0x79 and holds no zero, so the slice cannot contain an
    // accidental start code.
    for (size_t i = 0; i < size; ++i)
        f.push_back(static_cast<uint8_t>(0x20 + i % 90));
    return f;
}

// The PTS the transcoder should give for a 27 MHz stamp `v`. The first stamp of a stream counts as
// rollover 1, which leaves 0 for a stamp from before it. For rollover 1 and 27000000 the sum is
// 4321967295, and a 300th of it, rounded down, is 14406557. The mask keeps the 33 bits a PES can
// carry.
uint64_t expectedPts(uint64_t rollover, uint64_t v)
{
    return ((rollover * 4294967295ull + v) / 300) & 0x1FFFFFFFFull;
}

// Reads a 5-byte PES time field back, leaving out the marker bits. 21 00 05 BF 21 gives 65536 +
// 24448 + 16 = 90000.
uint64_t ptsField(const uint8_t* p)
{
    return (static_cast<uint64_t>(p[0] & 0x0E) << 29) | (static_cast<uint64_t>(p[1]) << 22) |
           (static_cast<uint64_t>(p[2] & 0xFE) << 14) | (static_cast<uint64_t>(p[3]) << 7) | (p[4] >> 1);
}

// A transcoder wired to its own recorder. The recorder's address is handed to the transcoder, so
// an Api must stay where it was built and not be copied. With `video` false no video PID is set,
// and audio is then delivered without waiting for a frame.
struct Api {
    explicit Api(bool tts = false, bool video = true)
    {
        api.flush();
        api.set_tts(tts);
        if (video) {
            EXPECT_EQ(0, api.set_videopid(kVideoPid, &recorder, &Recorder::take));
        }
        EXPECT_EQ(0, api.set_audiopid(kAudioPid, &recorder, &Recorder::take));
    }
    // Returns how many bytes were taken. That is less than `b.size()` when a PES is refused, and
    // the caller must then offer the rest again.
    int feed(const Bytes& b) { return api.handleData(b.data(), static_cast<uint32_t>(b.size())); }

    QrtTranscodeApi api;
    Recorder recorder;
};

TEST(QrtDemuxTest, FiltersAreCheckedAndTheLastMovesIntoAFreedSlot)
{
    qrt_demux_h demux = nullptr;
    ASSERT_EQ(0, qrt_demux_init(&demux));
    auto callback = [](void*, uint16_t, uint8_t*, uint32_t) {};
    EXPECT_EQ(QRT_DEMUX_NULL_POINTER, qrt_demux_add_pidfilter(demux, 1, nullptr, nullptr));
    // 0x1000 is the first value that does not fit in 12 bits.
    EXPECT_EQ(QRT_DEMUX_INVALID_VALUE, qrt_demux_add_pidfilter(demux, 0x1000, nullptr, callback));
    EXPECT_EQ(QRT_DEMUX_NO_SUCH_FILTER, qrt_demux_remove_pidfilter(demux, 1));
    EXPECT_EQ(0, qrt_demux_add_pidfilter(demux, 0x10, nullptr, callback));
    EXPECT_EQ(0, qrt_demux_add_pidfilter(demux, 0x20, nullptr, callback));
    EXPECT_EQ(QRT_DEMUX_ERROR, qrt_demux_add_pidfilter(demux, 0x20, nullptr, callback));
    // Removing the filter in slot 0 moves the last one, 0x20, into its place, so the used slots
    // stay together at the front.
    EXPECT_EQ(0, qrt_demux_remove_pidfilter(demux, 0x10));
    ASSERT_EQ(1, demux->filterCount);
    EXPECT_EQ(0x20, demux->filters[0].pid);
    EXPECT_EQ(QRT_DEMUX_NO_SUCH_FILTER, qrt_demux_remove_pidfilter(demux, 0x10));
    // Fills the table from the one filter left to its 16 slots, with PIDs 0x100 to 0x10E. The
    // ASSERT also ends the loop if an addition fails, as the count would then stop growing.
    for (uint16_t pid = 0x100; demux->filterCount < 16; ++pid)
        ASSERT_EQ(0, qrt_demux_add_pidfilter(demux, pid, nullptr, callback));
    // 0x30 is a valid PID not yet in use, so the full table is the only ground for refusing it.
    EXPECT_EQ(QRT_DEMUX_FULL, qrt_demux_add_pidfilter(demux, 0x30, nullptr, callback));
    uint8_t byte = 0;
    EXPECT_EQ(QRT_DEMUX_NULL_POINTER, qrt_demux_handleData(demux, nullptr, 130));
    EXPECT_EQ(0, qrt_demux_handleData(demux, &byte, 1));   // no whole packet
    EXPECT_EQ(0, qrt_demux_shutdown(&demux));
    EXPECT_EQ(0, qrt_demux_shutdown(&demux));                // never allocated now: a warning
    EXPECT_EQ(QRT_DEMUX_NULL_POINTER, qrt_demux_shutdown(nullptr));
}

TEST(QrtTranscodeTest, PidsAreCheckedWhenSet)
{
    QrtTranscodeApi api;
    api.flush();
    Recorder r;
    EXPECT_EQ(QRT_DEMUX_NULL_POINTER, api.set_videopid(1, &r, nullptr));
    EXPECT_EQ(QRT_DEMUX_INVALID_VALUE, api.set_videopid(0x1000, &r, &Recorder::take));
    EXPECT_EQ(0, api.set_videopid(1, &r, &Recorder::take));
    // There is room for one video PID at a time. The old one must be removed before another is
    // set, as the last lines of this test do.
    EXPECT_EQ(QRT_DEMUX_FULL, api.set_videopid(2, &r, &Recorder::take));
    // Audio and video may not share a PID.
    EXPECT_EQ(QRT_DEMUX_INVALID_VALUE, api.set_audiopid(1, &r, &Recorder::take));
    EXPECT_EQ(0, api.set_audiopid(2, &r, &Recorder::take));
    EXPECT_EQ(QRT_DEMUX_INVALID_VALUE, api.remove_pid(3));
    EXPECT_EQ(0, api.remove_pid(1));
    EXPECT_EQ(0, api.set_videopid(3, &r, &Recorder::take));
}

// The audio parser on payload layouts that stress its start-code search.
TEST(QrtTranscodeTest, AudioPesAreRebuiltFromPayloadsWhateverTheirLayout)
{
    const uint32_t kStart = 27000000;
    struct Case {
        const char* name;
        std::vector<Bytes> payloads;   // raw audio payloads, each padded to 127
        std::vector<size_t> delivered; // payload sizes of the PES that arrive
    };
    const Bytes a = audioPes(kStart, 50, 0x11);
    const Bytes b = audioPes(kStart + 100, 30, 0x22);
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    std::vector<Case> cases;
    cases.push_back({"two PES in one payload", {cat({a, b})}, {50, 30}});
    cases.push_back({"other stream id skipped", {cat({Bytes{0, 0, 1, 0xE0, 0, 4, 1, 2, 3, 4}, a})}, {50}});
    // Changes the upper half of the first time byte from 2 to 3. `a` must be dropped, but the
    // search has to go on so that `b` behind it in the same payload is still found.
    cases.push_back({"bad time nibble drops that PES only",
                     {cat({[&] { Bytes x = a; x[6] = 0x31; return x; }(), b})}, {30}});
    // The length field says 0x9C41, which is 40001 bytes. Were it believed, `b` in the next
    // payload would be swallowed as part of this PES.
    cases.push_back({"too long for the buffer, then resync",
                     {cat({Bytes{0, 0, 1, 0xC0, 0x9C, 0x41, 0x21}, Bytes(40, 0x77)}), b}, {30}});
    // A start split after each of its 6 bytes.
    for (size_t split = 1; split <= 6; ++split) {
        // The filler is exactly as long as needed for the first `split` bytes of `a` to end the
        // payload, so no padding comes between the two halves of the start.
        Bytes first(127 - split, 0xFF);
        first.insert(first.end(), a.begin(), a.begin() + split);
        cases.push_back({"start split", {first, Bytes(a.begin() + split, a.end())}, {50}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Api t(false, false);   // no video: the first audio PES sets the reference
        QrtStream s;
        for (const Bytes& p : c.payloads) {
            Bytes padded = p;
            padded.resize(127, 0xFF);
            s.packet(kAudioPid, padded);
        }
        ASSERT_EQ(static_cast<int>(s.bytes.size()), t.feed(s.bytes));
        const std::vector<Pes> got = t.recorder.of(kAudioPid);
        ASSERT_EQ(c.delivered.size(), got.size());
        for (size_t i = 0; i < got.size(); ++i) {
            const Bytes& pes = got[i].bytes;
            // The PES comes out three bytes longer than it went in: 6 bytes of start code and
            // length, 3 of flags and header length, and 5 of PTS, against 11 before. A payload of
            // 50 gives 64 bytes and a length field of 58.
            ASSERT_EQ(14 + c.delivered[i], pes.size());
            EXPECT_EQ(0x83, pes[6]);
            EXPECT_EQ(0x80, pes[7]);
            EXPECT_EQ(5, pes[8]);
            EXPECT_EQ(pes.size() - 6, static_cast<size_t>((pes[4] << 8) | pes[5]));
            EXPECT_EQ(got[i].pts, ptsField(pes.data() + 9));
        }
    }
}

TEST(QrtTranscodeTest, AudioWaitsForTheFirstTimedVideoFrame)
{
    const uint32_t v0 = 27000000;
    Api t;
    QrtStream s;
    s.audio(audioPes(v0 - 300000, 40));   // before any video: dropped
    s.video(frame(stampItem(v0)));
    s.audio(audioPes(v0 - 200000, 40));   // the frame is sent only when the next starts: dropped
    // 1080000 ticks are 40 ms, one picture at 25 per second. The start of this frame sends the
    // first one and so opens the way for the audio that follows.
    s.video(frame(stampItem(v0 + 1080000)));
    // 900 ticks are 3 units of the 90 kHz clock, so this PES comes out at 14406560, just after the
    // first frame's 14406557.
    s.audio(audioPes(v0 + 900, 40));
    s.endVideo();
    ASSERT_EQ(static_cast<int>(s.bytes.size()), t.feed(s.bytes));
    const std::vector<Pes> audio = t.recorder.of(kAudioPid);
    ASSERT_EQ(1u, audio.size());
    EXPECT_EQ(expectedPts(1, v0 + 900), audio[0].pts);
    const std::vector<Pes> video = t.recorder.of(kVideoPid);
    ASSERT_EQ(2u, video.size());
    EXPECT_EQ(expectedPts(1, v0), video[0].pts);
    EXPECT_EQ(expectedPts(1, v0 + 1080000), video[1].pts);
    // The video PES header: unbounded length, PTS only.
    const uint8_t header[9] = {0, 0, 1, 0xE0, 0, 0, 0x83, 0x80, 5};
    EXPECT_EQ(Bytes(header, header + 9), Bytes(video[0].bytes.begin(), video[0].bytes.begin() + 9));
    EXPECT_EQ(video[0].pts, ptsField(video[0].bytes.data() + 9));
}

// The captions are written over the items in place, so the frame keeps its length and the slice
// must still follow directly. One pair fills its 11 bytes exactly. Three pairs leave 19 bytes, of
// which two pairs use 14 and zeros take the other 5; a third would have fitted, so the limit of
// two does not come from lack of room.
TEST(QrtTranscodeTest, CaptionPairsBecomeA53UserData)
{
    struct Case {
        int pairs;
        Bytes userData;   // what follows the B2 start code, up to the next start code
    };
    const Case cases[] = {
        {1, {0x47, 0x41, 0x39, 0x34, 0x03, 0xC1, 0xFF, 0xFC, 0x81, 0x82, 0xFF}},
        // Three pairs: only two are used; the rest of the items is zeroed.
        {3, {0x47, 0x41, 0x39, 0x34, 0x03, 0xC2, 0xFF, 0xFC, 0x81, 0x82, 0xFC, 0x83, 0x84, 0xFF, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pairs);
        Bytes items = stampItem(27000000);
        for (int i = 0; i < c.pairs; ++i)
            items.insert(items.end(), {3, 9, static_cast<uint8_t>(0x81 + 2 * i), static_cast<uint8_t>(0x82 + 2 * i)});
        Api t;
        QrtStream s;
        s.video(frame(items));
        s.endVideo();
        t.feed(s.bytes);
        const std::vector<Pes> video = t.recorder.of(kVideoPid);
        ASSERT_EQ(1u, video.size());
        const Bytes& pes = video[0].bytes;
        // 14 bytes of PES header, 16 of sequence and picture headers and the 4 of the user data
        // start code.
        const size_t b2 = 14 + 16 + 4;
        EXPECT_EQ(c.userData, Bytes(pes.begin() + b2, pes.begin() + b2 + c.userData.size()));
        EXPECT_EQ(Bytes({0, 0, 1, 0x01}), Bytes(pes.begin() + b2 + c.userData.size(),
                                                pes.begin() + b2 + c.userData.size() + 4));
    }
}

TEST(QrtTranscodeTest, FramesWithoutTimeStampOrTooLargeAreDroppedAndCounted)
{
    Api t;
    QrtStream s;
    s.video(frame(stampItem(27000000)));
    // These frames have a caption item but no stamp. With the oversized frame after them they make
    // the 200 drops at which the total is expected in the log.
    for (int i = 0; i < 199; ++i)
        s.video(frame(Bytes{3, 9, 0x81, 0x82}));
    s.video(frame(stampItem(28080000), 600000));   // larger than the frame buffer
    s.video(frame(stampItem(29160000)));
    s.endVideo();
    LogCapture log;
    ASSERT_EQ(static_cast<int>(s.bytes.size()), t.feed(s.bytes));
    const std::vector<Pes> video = t.recorder.of(kVideoPid);
    // Only the first frame and the last stamped one come through, so neither kind of drop disturbs
    // the frame after it.
    ASSERT_EQ(2u, video.size());
    EXPECT_EQ(expectedPts(1, 29160000), video[1].pts);
    EXPECT_EQ(200u, t.api.droppedVideoCount());
    EXPECT_TRUE(log.contains("Dumping a PES Video Packet with no PTS found."));
    EXPECT_TRUE(log.contains("Total Dumped PES Video Packets:  200"));
    EXPECT_TRUE(log.contains("does not fit the frame buffer"));
}

// A stamp far below the one before is taken as past a rollover, and one far above it as from
// before a rollover. In the first case the clock falls by 3900000000 and the count goes from 1 to
// 2. In the second it rises by as much and the count goes back to 0, giving a PTS of 13333333
// after 14649890. A rise of 100000000 leaves the count alone.
TEST(QrtTranscodeTest, TimeStampsUnwrapAcrossTheClocksRollover)
{
    struct Case {
        uint32_t first;
        uint32_t second;
        uint64_t secondRollover;
    };
    const Case cases[] = {
        {4000000000u, 100000000u, 2},
        {100000000u, 4000000000u, 0},
        {100000000u, 200000000u, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.second);
        Api t;
        QrtStream s;
        s.video(frame(stampItem(c.first)));
        s.video(frame(stampItem(c.second)));
        s.endVideo();
        t.feed(s.bytes);
        const std::vector<Pes> video = t.recorder.of(kVideoPid);
        ASSERT_EQ(2u, video.size());
        EXPECT_EQ(expectedPts(1, c.first), video[0].pts);
        EXPECT_EQ(expectedPts(c.secondRollover, c.second), video[1].pts);
    }
}

TEST(QrtTranscodeTest, ARefusedPesHoldsTheInputUntilTakenAndFlushDropsIt)
{
    Api t;
    QrtStream s;
    s.video(frame(stampItem(27000000)));
    s.video(frame(stampItem(28080000)));
    s.endVideo();
    t.recorder.refuse = true;
    // The first frame is complete when the second one starts, and its refusal stops the reading
    // there. What was read up to that point stays taken.
    const int taken = t.feed(s.bytes);
    EXPECT_GT(taken, 0);
    EXPECT_LT(taken, static_cast<int>(s.bytes.size()));
    EXPECT_TRUE(t.api.hasStoredPes());
    const Bytes rest(s.bytes.begin() + taken, s.bytes.end());
    // The held PES is offered before new input is read, so while it is refused the caller keeps
    // these bytes and has to send them again.
    EXPECT_EQ(0, t.feed(rest));   // still refused: nothing taken
    t.recorder.refuse = false;
    EXPECT_EQ(static_cast<int>(rest.size()), t.feed(rest));
    const std::vector<Pes> video = t.recorder.of(kVideoPid);
    // Two and not three: the held PES is delivered once, although it was offered several times.
    ASSERT_EQ(2u, video.size());
    EXPECT_EQ(expectedPts(1, 28080000), video[1].pts);

    Api u;
    u.recorder.refuse = true;
    u.feed(s.bytes);
    ASSERT_TRUE(u.api.hasStoredPes());
    u.api.flush();
    EXPECT_FALSE(u.api.hasStoredPes());
}

// The same stream whole, a byte at a time, and in pieces of every size from
// 1 to 300: the same PES, prefix or not.
TEST(QrtTranscodeTest, InputSplitAnywhereGivesTheSamePes)
{
    for (bool tts : {false, true}) {
        SCOPED_TRACE(tts);
        QrtStream s(tts);
        // This comes before any video and is dropped, so it must be dropped in the same way
        // however the input is cut.
        s.audio(audioPes(26000000, 700));
        for (int i = 0; i < 4; ++i) {
            s.video(frame(stampItem(27000000 + i * 1080000), 200 + 90 * i));
            s.audio(audioPes(27000000 + i * 1080000, 300 + i));
        }
        s.endVideo();
        Api whole(tts);
        ASSERT_EQ(static_cast<int>(s.bytes.size()), whole.feed(s.bytes));
        // Four frames and three audio PES. The audio after the first frame is dropped too, because
        // that frame is sent only when the second one starts.
        ASSERT_EQ(7u, whole.recorder.pes.size());

        Api bytewise(tts);
        // `byte` is a copy that the next round overwrites, so the transcoder has to keep partial
        // packets in memory of its own.
        for (uint8_t byte : s.bytes)
            ASSERT_EQ(1, bytewise.api.handleData(&byte, 1));
        Api pieces(tts);
        size_t at = 0;
        // Each piece is one byte longer than the last, and after 300 the size would go back to 1.
        // The last piece is cut to what is left.
        for (uint32_t n = 1; at < s.bytes.size(); n = n % 300 + 1) {
            const uint32_t len = static_cast<uint32_t>(std::min<size_t>(n, s.bytes.size() - at));
            ASSERT_EQ(static_cast<int>(len), pieces.api.handleData(s.bytes.data() + at, len));
            at += len;
        }
        for (const Api* other : {&bytewise, &pieces}) {
            ASSERT_EQ(whole.recorder.pes.size(), other->recorder.pes.size());
            for (size_t i = 0; i < whole.recorder.pes.size(); ++i) {
                EXPECT_EQ(whole.recorder.pes[i].bytes, other->recorder.pes[i].bytes);
                EXPECT_EQ(whole.recorder.pes[i].pts, other->recorder.pes[i].pts);
            }
        }
    }
}

// Lends the multiplexer 2-packet buffers while it has a budget, and keeps
// every byte it is sent.
class Budget final : public pavo_mediatransfer::TsMultiplexerListener
{
public:
    explicit Budget(pavo_mediatransfer::TsMultiplexer* mux) : mMux(mux) {}
    void queueOutputData(pavo_mediatransfer::BufferDescriptor* d, int) override
    {
        sent.append(reinterpret_cast<const char*>(d->mBuffer->getBuffer()), static_cast<size_t>(d->mFirst));
    }
    // The multiplexer's request for a new buffer. Returning false tells it there is none, which is
    // how a test makes it stall.
    bool updateOutputBuffer() override
    {
        if (budget == 0)
            return false;
        --budget;
        Tolvane::SmartPtr<pavo_rendering::IDmaBuffer> b(new mediatransfer_test::HeapDmaBuffer(2 * 188));
        mMux->setOutputBuffer(new pavo_mediatransfer::BufferDescriptor(b, 0, 0));
        return true;
    }
    std::string sent;
    // Counts buffers, not packets. The default is in effect unlimited; a test that wants stalls
    // sets it before each call.
    int budget = 1 << 30;

private:
    pavo_mediatransfer::TsMultiplexer* mMux;
};

// The multiplexer runs out of buffers in the middle of PES packets (as when
// the stage stops); once buffers come again the held PES goes on from where
// it stopped, and the transport stream is the same as without the stalls.
TEST(QrtTranscodeTest, APesCutShortByTheMultiplexerResumesWithoutRepeats)
{
    QrtStream s;
    for (int i = 0; i < 6; ++i) {
        s.video(frame(stampItem(27000000 + i * 1080000), 900 + 50 * i));
        s.audio(audioPes(27000000 + i * 1080000, 500));
    }
    s.endVideo();
    pavo_rendering::StreamDefinition d;
    d.TsType = pavo_rendering::kTsQrt;
    d.VideoPid = kVideoPid;
    d.AudioPid = kAudioPid;

    // The reference is the output of a run that never lacks a buffer.
    std::string expected;
    {
        Tolvane::SmartPtr<pavo_mediatransfer::TsMultiplexer> mux(new pavo_mediatransfer::TsMultiplexer());
        Budget budget(mux);
        mux->setTsMultiplexerListener(&budget);
        Tolvane::SmartPtr<pavo_mediatransfer::QrtToPesTranscoder> pes(new pavo_mediatransfer::QrtToPesTranscoder(mux));
        ASSERT_TRUE(pes->configure(d));
        ASSERT_EQ(static_cast<int>(s.bytes.size()), pes->handleQrtData(s.bytes.data(), s.bytes.size()));
        mux->queueOutputData(0);
        // The multiplexer is destroyed after `budget`, so it must let go of the listener while
        // that still exists.
        mux->setTsMultiplexerListener(nullptr);
        expected = budget.sent;
    }
    // Makes sure there is enough output for the comparison to mean something; two empty strings
    // would be equal too.
    ASSERT_GT(expected.size(), 188u * 20);

    Tolvane::SmartPtr<pavo_mediatransfer::TsMultiplexer> mux(new pavo_mediatransfer::TsMultiplexer());
    Budget budget(mux);
    mux->setTsMultiplexerListener(&budget);
    Tolvane::SmartPtr<pavo_mediatransfer::QrtToPesTranscoder> pes(new pavo_mediatransfer::QrtToPesTranscoder(mux));
    ASSERT_TRUE(pes->configure(d));
    size_t at = 0;
    int stalls = 0;
    while (at < s.bytes.size()) {
        // Six packets carry at most 6 * 184 = 1104 bytes, less than a frame and its audio
        // together, so the buffers run out inside a PES.
        budget.budget = 3;   // six packets, then none
        const int taken = pes->handleQrtData(s.bytes.data() + at, static_cast<uint32_t>(s.bytes.size() - at));
        ASSERT_GE(taken, 0);
        at += static_cast<size_t>(taken);
        // `at` has already moved on, so `taken` is added back to get the number of bytes offered.
        // With 1000 offered and 260 taken, 260 < 1000 counts as a stall.
        stalls += taken < static_cast<int>(s.bytes.size() - at + taken) ? 1 : 0;
        // Ends the test if the transcoder stops making progress, when `at` would no longer reach
        // the end.
        ASSERT_LT(stalls, 10000);
    }
    // The last packet may have left a PES held: the next call offers it first.
    budget.budget = 100;
    EXPECT_EQ(0, pes->handleQrtData(s.bytes.data(), 0));
    mux->queueOutputData(0);
    mux->setTsMultiplexerListener(nullptr);
    // Shows that the buffers did run out several times; otherwise equal output would prove nothing
    // about resuming.
    EXPECT_GT(stalls, 3);
    EXPECT_EQ(expected.size(), budget.sent.size());
    EXPECT_TRUE(expected == budget.sent);
}

TEST(QrtTranscodeTest, PidUpdatesNeedAConfigurationAndMoveTheFilter)
{
    Tolvane::SmartPtr<pavo_mediatransfer::TsMultiplexer> mux(new pavo_mediatransfer::TsMultiplexer());
    Budget budget(mux);
    mux->setTsMultiplexerListener(&budget);
    Tolvane::SmartPtr<pavo_mediatransfer::QrtToPesTranscoder> pes(new pavo_mediatransfer::QrtToPesTranscoder(mux));
    LogCapture log;
    EXPECT_FALSE(pes->updateVideoPid(0x40));
    EXPECT_TRUE(log.contains("can not update video pid of unconfigured QrtToPesTranscoder"));
    pavo_rendering::StreamDefinition d;
    d.TsType = pavo_rendering::kTsMpeg;
    EXPECT_FALSE(pes->configure(d));
    d.TsType = pavo_rendering::kTsQrt;
    d.VideoPid = kVideoPid;
    d.AudioPid = kAudioPid;
    ASSERT_TRUE(pes->configure(d));
    EXPECT_FALSE(pes->updateAudioPid(kVideoPid));   // taken by video: audio has no PID now
    // ... and a later update still works: there is nothing to remove first.
    EXPECT_TRUE(pes->updateAudioPid(kAudioPid));
    EXPECT_TRUE(pes->updateVideoPid(0x40));

    // Video now comes on 0x40: the frames on the old PID are not read.
    QrtStream s;
    s.video(frame(stampItem(27000000)));
    s.video(frame(stampItem(28080000)));
    // Only byte 1, the low eight bits of the PID, is changed, so the frame flag in byte 0
    // survives. Packets are 130 bytes apart because this stream has no prefix. The end packet is
    // added after the loop and keeps the old PID, so it does not complete the second frame.
    for (size_t at = 0; at < s.bytes.size(); at += 130)
        s.bytes[at + 1] = 0x40;
    s.endVideo();
    ASSERT_EQ(static_cast<int>(s.bytes.size()), pes->handleQrtData(s.bytes.data(), s.bytes.size()));
    mux->queueOutputData(0);
    ASSERT_GE(budget.sent.size(), 188u * 2);
    // The third byte of a transport packet holds the low bits of its PID. The first and the last
    // packet are looked at.
    EXPECT_EQ(0x40, static_cast<uint8_t>(budget.sent[2]));
    EXPECT_EQ(0x40, static_cast<uint8_t>(budget.sent[budget.sent.size() - 188 + 2]));
    mux->setTsMultiplexerListener(nullptr);
}

// Private-stream audio (MPEG-2 PES form) carries its time in 90 kHz units.
TEST(QrtTranscodeTest, PrivateStreamAudioKeepsItsHeaderBytesAndScalesItsTime)
{
    Bytes bd = {0, 0, 1, 0xBD, 0, 0, 0x84, 0x80, 0x05, 0x21, 0x00, 0x05, 0xBF, 0x21};   // PTS 90000
    bd.insert(bd.end(), 40, 0x66);
    bd[5] = static_cast<uint8_t>(bd.size() - 6);
    Api t(false, false);
    QrtStream s;
    s.audio(bd);
    t.feed(s.bytes);
    const std::vector<Pes> audio = t.recorder.of(kAudioPid);
    ASSERT_EQ(1u, audio.size());
    // 90000 units of 90 kHz are 90000 * 300 = 27000000 ticks, so this must match a 27 MHz stamp of
    // one second.
    EXPECT_EQ(expectedPts(1, 27000000), audio[0].pts);
    const Bytes& pes = audio[0].bytes;
    // As with the other audio, 11 bytes are replaced by a 14-byte header. Here those 11 end inside
    // the old PTS, whose last three bytes stay behind the new one, and the header length of 8 (5 +
    // 3) covers them so that they are not read as audio.
    ASSERT_EQ(bd.size() + 3, pes.size());
    EXPECT_EQ(0xBD, pes[3]);
    EXPECT_EQ(pes.size() - 6, static_cast<size_t>((pes[4] << 8) | pes[5]));
    EXPECT_EQ(0x83, pes[6]);
    EXPECT_EQ(0x80, pes[7]);
    EXPECT_EQ(8, pes[8]);
    EXPECT_EQ(audio[0].pts, ptsField(pes.data() + 9));
    EXPECT_EQ(Bytes({0x05, 0xBF, 0x21}), Bytes(pes.begin() + 14, pes.begin() + 17));   // the old PTS's tail
    EXPECT_EQ(Bytes(40, 0x66), Bytes(pes.begin() + 17, pes.end()));
}

} // namespace
