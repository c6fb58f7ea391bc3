// The DVB subtitle decoder on a stream written here field by field from the
// subtitling syntax, with none of the decoder's own readers or the other
// tests' helpers: a page built by a mode change and then updated by
// normal-case display sets (objects redrawn, regions moved, hidden, shown
// again, described anew, the page emptied), an acquisition point and a
// second mode change, once without a display definition and once with a
// 1280 x 720 one in every display set. Each display set's regions (place,
// size and every pixel code) are held against libavcodec's DVB subtitle
// decoder fed the same PES packets, and so are the colours of a table of
// entries.

#include "DvbMemoryRendering.h"

#include "DVB.h"
#include "GCRenderer.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Fields of any width, most significant bit first.
class Bits
{
public:
    Bits& put(uint32_t value, unsigned width)
    {
        for (unsigned i = width; i-- > 0;) {
            if (mUsed % 8 == 0)
                mBytes.push_back(0);
            if ((value >> i) & 1)
                mBytes.back() |= uint8_t(0x80 >> (mUsed % 8));
            ++mUsed;
        }
        return *this;
    }
    Bits& align()
    {
        mUsed = (mUsed + 7) / 8 * 8;
        return *this;
    }
    Bits& bytes(const Bytes& b)
    {
        align();
        mBytes.insert(mBytes.end(), b.begin(), b.end());
        mUsed += 8 * b.size();
        return *this;
    }
    const Bytes& data() const { return mBytes; }

private:
    Bytes mBytes;
    size_t mUsed = 0;
};

const uint16_t kPage = 1;

Bytes subtitlingSegment(uint8_t type, const Bytes& body)
{
    Bits b;
    b.put(0x0F, 8).put(type, 8).put(kPage, 16).put(uint32_t(body.size()), 16).bytes(body);
    return b.data();
}

struct RegionPlace {
    uint8_t id;
    uint16_t x, y;
};

Bytes pageComposition(uint8_t version, uint8_t state, const std::vector<RegionPlace>& regions)
{
    Bits b;
    b.put(60, 8).put(version & 15, 4).put(state, 2).put(0, 2);   // time-out 60 s
    for (const RegionPlace& r : regions)
        b.put(r.id, 8).put(0, 8).put(r.x, 16).put(r.y, 16);
    return subtitlingSegment(0x10, b.data());
}

struct ObjectPlace {
    uint16_t id;
    uint16_t x, y;
};

// depth: 1 two bits, 2 four bits, 3 eight bits a pixel.
Bytes regionComposition(uint8_t id, uint8_t version, bool fill, uint16_t width, uint16_t height, uint8_t depth,
                        uint8_t clut, uint8_t background, const std::vector<ObjectPlace>& objects)
{
    Bits b;
    b.put(id, 8).put(version & 15, 4).put(fill, 1).put(0, 3).put(width, 16).put(height, 16);
    b.put(depth, 3).put(depth, 3).put(0, 2).put(clut, 8);
    b.put(background, 8).put(background & 15, 4).put(background & 3, 2).put(0, 2);
    for (const ObjectPlace& o : objects)
        b.put(o.id, 16).put(0, 2).put(0, 2).put(o.x, 12).put(0, 4).put(o.y, 12);
    return subtitlingSegment(0x11, b.data());
}

Bytes clutDefinition(uint8_t id, uint8_t version)
{
    Bits b;
    b.put(id, 8).put(version & 15, 4).put(0, 4);
    for (unsigned entry = 1; entry < 4; ++entry)   // full range, into the 4-bit table
        b.put(entry, 8).put(0, 1).put(1, 1).put(0, 1).put(0, 4).put(1, 1).put(60 * entry, 8).put(128, 8).put(128, 8)
            .put(0, 8);
    return subtitlingSegment(0x12, b.data());
}

struct ClutColour {
    uint8_t y, cr, cb, t;
};

// Full-range entries 1, 2, ... into the 8-bit table.
Bytes clutDefinition8(uint8_t id, uint8_t version, const std::vector<ClutColour>& colours)
{
    Bits b;
    b.put(id, 8).put(version & 15, 4).put(0, 4);
    for (size_t i = 0; i < colours.size(); ++i) {
        const ClutColour& c = colours[i];
        b.put(uint32_t(i + 1), 8).put(0, 1).put(0, 1).put(1, 1).put(0, 4).put(1, 1);
        b.put(c.y, 8).put(c.cr, 8).put(c.cb, 8).put(c.t, 8);
    }
    return subtitlingSegment(0x12, b.data());
}

// A field of rows of pixel codes, each row one code string and an end of
// line; runs coded in the shortest form of the depth.
Bytes pixelField(const std::vector<Bytes>& rows, uint8_t depth)
{
    Bits b;
    for (const Bytes& row : rows) {
        b.put(depth == 1 ? 0x10 : depth == 2 ? 0x11 : 0x12, 8);
        for (size_t at = 0; at < row.size();) {
            const uint8_t code = row[at];
            size_t run = 1;
            while (at + run < row.size() && row[at + run] == code)
                ++run;
            if (depth == 1) {
                run = std::min<size_t>(run, 284);
                if (code != 0 && run < 3)
                    b.put(code, 2), run = 1;
                else if (code == 0 && run == 1)
                    b.put(0, 2).put(0, 1).put(1, 1);
                else if (code == 0 && run == 2)
                    b.put(0, 2).put(0, 1).put(0, 1).put(1, 2);
                else if (run <= 10)
                    b.put(0, 2).put(1, 1).put(uint32_t(run - 3), 3).put(code, 2);
                else if (run < 12)
                    b.put(0, 2).put(1, 1).put(7, 3).put(code, 2), run = 10;
                else if (run <= 27)
                    b.put(0, 2).put(0, 1).put(0, 1).put(2, 2).put(uint32_t(run - 12), 4).put(code, 2);
                else if (run < 29)
                    b.put(0, 2).put(0, 1).put(0, 1).put(2, 2).put(15, 4).put(code, 2), run = 27;
                else
                    b.put(0, 2).put(0, 1).put(0, 1).put(3, 2).put(uint32_t(run - 29), 8).put(code, 2);
            } else if (depth == 2) {
                run = std::min<size_t>(run, 280);
                if (code != 0 && run < 4)
                    b.put(code, 4), run = 1;
                else if (code == 0 && run == 1)
                    b.put(0, 4).put(1, 1).put(1, 1).put(0, 2);
                else if (code == 0 && run == 2)
                    b.put(0, 4).put(1, 1).put(1, 1).put(1, 2);
                else if (code == 0 && run <= 9)
                    b.put(0, 4).put(0, 1).put(uint32_t(run - 2), 3);
                else if (run <= 7)
                    b.put(0, 4).put(1, 1).put(0, 1).put(uint32_t(run - 4), 2).put(code, 4);
                else if (run == 8)
                    b.put(0, 4).put(1, 1).put(0, 1).put(3, 2).put(code, 4), run = 7;
                else if (run <= 24)
                    b.put(0, 4).put(1, 1).put(1, 1).put(2, 2).put(uint32_t(run - 9), 4).put(code, 4);
                else
                    b.put(0, 4).put(1, 1).put(1, 1).put(3, 2).put(uint32_t(run - 25), 8).put(code, 4);
            } else {
                run = std::min<size_t>(run, 127);
                if (code != 0 && run < 3)
                    b.put(code, 8), run = 1;
                else if (code == 0)
                    b.put(0, 8).put(0, 1).put(uint32_t(run), 7);
                else
                    b.put(0, 8).put(1, 1).put(uint32_t(run), 7).put(code, 8);
            }
            at += run;
        }
        if (depth == 1)
            b.put(0, 2).put(0, 1).put(0, 1).put(0, 2);
        else if (depth == 2)
            b.put(0, 4).put(0, 1).put(0, 3);
        else
            b.put(0, 8).put(0, 1).put(0, 7);
        b.align().put(0xF0, 8);
    }
    return b.data();
}

// Rows of a picture like text: strokes of codes 1 to 3 on code 0, varied
// by the seed.
std::vector<Bytes> textRows(uint16_t width, uint16_t height, unsigned seed, uint8_t maxCode = 3)
{
    std::vector<Bytes> rows(height, Bytes(width, 0));
    uint32_t state = seed * 2654435761u + 1;
    for (uint16_t y = 0; y < height; ++y) {
        for (uint16_t x = 0; x < width;) {
            state = state * 1103515245u + 12345u;
            const uint16_t run = uint16_t(1 + (state >> 16) % 40);
            const uint8_t code = uint8_t((state >> 8) % (maxCode + 1));
            for (uint16_t i = 0; i < run && x < width; ++i, ++x)
                rows[y][x] = code;
        }
    }
    return rows;
}

// One object of width x height: the top field holds its even rows, the
// bottom field its odd ones.
Bytes objectData(uint16_t id, uint8_t version, const std::vector<Bytes>& rows, uint8_t depth)
{
    std::vector<Bytes> top, bottom;
    for (size_t y = 0; y < rows.size(); ++y)
        (y % 2 ? bottom : top).push_back(rows[y]);
    const Bytes topField = pixelField(top, depth);
    const Bytes bottomField = pixelField(bottom, depth);
    Bits b;
    b.put(id, 16).put(version & 15, 4).put(0, 2).put(0, 1).put(0, 1);
    b.put(uint32_t(topField.size()), 16).put(uint32_t(bottomField.size()), 16);
    b.bytes(topField).bytes(bottomField);
    return subtitlingSegment(0x13, b.data());
}

Bytes displayDefinition(uint16_t width, uint16_t height)
{
    Bits b;
    b.put(0, 4).put(0, 1).put(0, 3).put(width - 1u, 16).put(height - 1u, 16);
    return subtitlingSegment(0x14, b.data());
}

Bytes endOfDisplaySet()
{
    return subtitlingSegment(0x80, {});
}

// The data field of the PES packet: from the first segment on, as
// libavcodec takes it.
Bytes segmentsOf(const std::vector<Bytes>& segments)
{
    Bytes out;
    for (const Bytes& s : segments)
        out.insert(out.end(), s.begin(), s.end());
    return out;
}

// private_stream_1, with its PTS; the data field starts with the data
// identifier and the subtitle stream id and ends with its end marker.
Bytes pesPacket(uint64_t pts, const Bytes& segments)
{
    Bits header;
    header.put(2, 2).put(0, 2).put(0, 1).put(1, 1).put(0, 1).put(0, 1);   // '10', alignment
    header.put(2, 2).put(0, 6).put(5, 8);                                  // PTS only
    header.put(2, 4).put(uint32_t(pts >> 30) & 7, 3).put(1, 1);
    header.put(uint32_t(pts >> 15) & 0x7FFF, 15).put(1, 1);
    header.put(uint32_t(pts) & 0x7FFF, 15).put(1, 1);
    Bytes body = header.data();
    body.push_back(0x20);
    body.push_back(0x00);
    body.insert(body.end(), segments.begin(), segments.end());
    body.push_back(0xFF);
    Bits b;
    b.put(0x000001, 24).put(0xBD, 8).put(uint32_t(body.size()), 16).bytes(body);
    return b.data();
}

struct Region {
    int x, y, width, height;
    Bytes codes;   // row after row
    bool operator<(const Region& o) const
    {
        return std::tie(x, y, width, height, codes) < std::tie(o.x, o.y, o.width, o.height, o.codes);
    }
    bool operator==(const Region& o) const
    {
        return std::tie(x, y, width, height, codes) == std::tie(o.x, o.y, o.width, o.height, o.codes);
    }
};

std::string describe(const std::vector<Region>& regions)
{
    std::string out = std::to_string(regions.size()) + " regions:";
    for (const Region& r : regions) {
        unsigned sum = 0;
        for (uint8_t c : r.codes)
            sum = sum * 31 + c;
        out += " " + std::to_string(r.width) + "x" + std::to_string(r.height) + "@" + std::to_string(r.x) + "," +
               std::to_string(r.y) + "#" + std::to_string(sum);
    }
    return out;
}

struct DisplaySet {
    const char* name;
    std::vector<Bytes> segments;
};

// The page as a service sends it, PTS half a second apart from the first;
// each display set's page version one on from the last.
std::vector<DisplaySet> page(bool withDisplayDefinition)
{
    const uint16_t w0 = 200, h0 = 24, w1 = 120, h1 = 20;
    // Region 1's objects and region 3's cover part of them: their fill
    // shows around them. (An 8-bit object as wide as its region would lose
    // libavcodec all but its first line of each field.)
    std::vector<DisplaySet> sets = {
        {"mode change: regions 0 and 1",
         {pageComposition(0, 2, {{0, 40, 500}, {1, 60, 40}}),
          regionComposition(0, 0, true, w0, h0, 2, 1, 0, {{10, 0, 0}}),
          regionComposition(1, 0, true, w1, h1, 2, 1, 2, {{11, 10, 4}}), clutDefinition(1, 0),
          objectData(10, 0, textRows(w0, h0, 1), 2), objectData(11, 0, textRows(90, 12, 2), 2)}},
        {"normal case: region 0's object drawn anew",
         {pageComposition(1, 0, {{0, 40, 500}, {1, 60, 40}}), objectData(10, 1, textRows(w0, h0, 3), 2)}},
        {"normal case: region 1 moved", {pageComposition(2, 0, {{0, 40, 500}, {1, 80, 64}})}},
        {"normal case: region 1 hidden", {pageComposition(3, 0, {{0, 40, 500}})}},
        {"normal case: region 1 shown again", {pageComposition(4, 0, {{1, 80, 64}, {0, 40, 500}})}},
        {"normal case: region 1 described anew with another object",
         {pageComposition(5, 0, {{0, 40, 500}, {1, 80, 64}}),
          regionComposition(1, 1, true, w1, h1, 2, 1, 1, {{12, 30, 2}}), objectData(12, 0, textRows(40, 16, 4), 2)}},
        {"normal case: region 0 described anew, not filled, its object kept",
         {pageComposition(6, 0, {{0, 40, 500}, {1, 80, 64}}),
          regionComposition(0, 1, false, w0, h0, 2, 1, 0, {{10, 0, 0}})}},
        {"normal case: region 0 filled anew, its object's data not sent again",
         {pageComposition(7, 0, {{0, 40, 500}, {1, 80, 64}}),
          regionComposition(0, 2, true, w0, h0, 2, 1, 0, {{10, 0, 0}})}},
        {"normal case: the page emptied", {pageComposition(8, 0, {})}},
        {"normal case: both regions shown again", {pageComposition(9, 0, {{0, 40, 500}, {1, 80, 64}})}},
        {"acquisition point: regions 3 and 1 in full",
         {pageComposition(10, 1, {{3, 300, 450}, {1, 80, 64}}),
          regionComposition(3, 0, true, 64, 16, 3, 2, 0, {{20, 2, 0}}),
          regionComposition(1, 2, true, w1, h1, 2, 1, 0, {{11, 0, 0}}), clutDefinition(1, 1),
          objectData(20, 0, textRows(60, 16, 5, 255), 3), objectData(11, 1, textRows(w1, h1, 6), 2)}},
        {"normal case: region 3's object drawn anew",
         {pageComposition(11, 0, {{3, 300, 450}, {1, 80, 64}}), objectData(20, 1, textRows(60, 16, 7, 255), 3)}},
        {"mode change: region 5, two bits a pixel",
         {pageComposition(12, 2, {{5, 100, 520}}), regionComposition(5, 0, true, 96, 10, 1, 1, 0, {{30, 0, 0}}),
          objectData(30, 0, textRows(96, 10, 8), 1)}},
        {"normal case: region 5 moved and drawn anew",
         {pageComposition(13, 0, {{5, 120, 500}}), objectData(30, 1, textRows(96, 10, 9), 1)}},
        {"normal case: the page emptied again", {pageComposition(14, 0, {})}},
    };
    if (withDisplayDefinition)
        for (DisplaySet& s : sets)
            s.segments.insert(s.segments.begin(), displayDefinition(1280, 720));
    for (DisplaySet& s : sets)
        s.segments.push_back(endOfDisplaySet());
    return sets;
}

// Each display set through one libavcodec DVB subtitle decoder, in order:
// `each` is given what it decoded, null when it showed nothing.
void decodeWithLibavcodec(const std::vector<DisplaySet>& sets,
                          const std::function<void(const DisplaySet&, const AVSubtitle*)>& each)
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_DVB_SUBTITLE);
    AVCodecContext* context = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!context || avcodec_open2(context, codec, nullptr) < 0) {
        ADD_FAILURE() << "no DVB subtitle decoder in libavcodec";
        avcodec_free_context(&context);
        return;
    }
    AVPacket* packet = av_packet_alloc();
    for (const DisplaySet& set : sets) {
        Bytes data = segmentsOf(set.segments);
        data.push_back(0xFF);
        data.resize(data.size() + AV_INPUT_BUFFER_PADDING_SIZE);
        packet->data = data.data();
        packet->size = int(data.size() - AV_INPUT_BUFFER_PADDING_SIZE);
        AVSubtitle subtitle;
        int got = 0;
        if (avcodec_decode_subtitle2(context, &subtitle, &got, packet) >= 0 && got) {
            each(set, &subtitle);
            avsubtitle_free(&subtitle);
        } else {
            each(set, nullptr);
        }
    }
    av_packet_free(&packet);
    avcodec_free_context(&context);
}

// What libavcodec's decoder shows for each display set.
std::vector<std::vector<Region>> libavcodecShows(const std::vector<DisplaySet>& sets)
{
    std::vector<std::vector<Region>> shown;
    decodeWithLibavcodec(sets, [&](const DisplaySet& set, const AVSubtitle* subtitle) {
        std::vector<Region> regions;
        if (subtitle) {
            for (unsigned i = 0; i < subtitle->num_rects; ++i) {
                const AVSubtitleRect* r = subtitle->rects[i];
                Region region{r->x, r->y, r->w, r->h, {}};
                for (int y = 0; y < r->h; ++y)
                    region.codes.insert(region.codes.end(), r->data[0] + y * r->linesize[0],
                                        r->data[0] + y * r->linesize[0] + r->w);
                regions.push_back(region);
            }
        } else {
            ADD_FAILURE() << set.name << ": libavcodec showed nothing";
        }
        std::sort(regions.begin(), regions.end());
        shown.push_back(regions);
    });
    return shown;
}

// The colour table libavcodec gives the one region of a display set, as
// 0xAARRGGBB, not premultiplied; empty if it shows no region.
std::vector<uint32_t> libavcodecColours(const DisplaySet& set)
{
    std::vector<uint32_t> colours;
    decodeWithLibavcodec({set}, [&](const DisplaySet&, const AVSubtitle* subtitle) {
        if (subtitle && subtitle->num_rects == 1) {
            const AVSubtitleRect* r = subtitle->rects[0];
            const uint32_t* palette = reinterpret_cast<const uint32_t*>(r->data[1]);
            colours.assign(palette, palette + r->nb_colors);
        }
    });
    return colours;
}

class DVBAgainstLibavcodec : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        mRendering = new cc_test::DvbMemoryRendering();
        mGc = new pavo_cc::GCRenderer(nullptr, mRendering.get());
        mDvb = new pavo_cc::DVB();
        ASSERT_TRUE(mDvb->init(mRendering.get(), mGc.get()));
        // The buffers live while the display is drawn: their pixels are
        // copied out at once.
        mDvb->setDisplayObserver([this](const pavo_cc::DVB::DisplayEvent& e) {
            if (!e.shown)
                return;
            std::vector<Region> regions;
            std::vector<pavo_rendering::CLUT> tables;
            for (size_t i = 0; i < e.regions.size(); ++i) {
                tables.push_back(e.buffers[i]->getCLUT());
                const pavo_rendering::Rect& r = e.regions[i];
                Region region{r.x, r.y, int(r.width), int(r.height), {}};
                uint8_t* pixels = nullptr;
                uint32_t pitch = 0;
                if (e.buffers[i]->lockBuffer(pixels, pitch)) {
                    for (uint32_t y = 0; y < r.height; ++y)
                        region.codes.insert(region.codes.end(), pixels + y * pitch, pixels + y * pitch + r.width);
                    e.buffers[i]->unlockBuffer();
                }
                regions.push_back(region);
            }
            std::sort(regions.begin(), regions.end());
            std::lock_guard<std::mutex> hold(mLock);
            mShown.push_back(regions);
            mTables.push_back(tables);
        });
        mDvb->start();
    }

    void TearDown() override
    {
        if (mDvb)
            mDvb->stop();
        mDvb = nullptr;
        mGc = nullptr;
        mRendering = nullptr;
    }

    size_t shownCount()
    {
        std::lock_guard<std::mutex> hold(mLock);
        return mShown.size();
    }

    // Each display set fed when the video reaches it, and drawn before the
    // next one comes.
    std::vector<std::vector<Region>> decoderShows(const std::vector<DisplaySet>& sets)
    {
        uint64_t pts = 90000;
        for (const DisplaySet& set : sets) {
            mRendering->streaming->pts = pts;
            const size_t wanted = shownCount() + 1;
            Bytes packet = pesPacket(pts, segmentsOf(set.segments));
            for (size_t at = 0; at < packet.size(); at += 184) {
                Bytes piece(packet.begin() + at, packet.begin() + std::min(packet.size(), at + 184));
                mDvb->handleData(piece.data(), int(piece.size()));
            }
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (shownCount() < wanted && std::chrono::steady_clock::now() < limit)
                mDvb->syncWithCheckThread();
            EXPECT_EQ(wanted, shownCount()) << set.name << ": not drawn";
            pts += 45000;
        }
        std::lock_guard<std::mutex> hold(mLock);
        return mShown;
    }

    Tolvane::SmartPtr<cc_test::DvbMemoryRendering> mRendering;
    Tolvane::SmartPtr<pavo_cc::GCRenderer> mGc;
    Tolvane::SmartPtr<pavo_cc::DVB> mDvb;
    std::mutex mLock;
    std::vector<std::vector<Region>> mShown;
    std::vector<std::vector<pavo_rendering::CLUT>> mTables;   // beside mShown, in the regions' order
};

} // namespace

TEST_P(DVBAgainstLibavcodec, EveryDisplaySetShowsWhatLibavcodecShows)
{
    const std::vector<DisplaySet> sets = page(GetParam());
    const std::vector<std::vector<Region>> theirs = libavcodecShows(sets);
    const std::vector<std::vector<Region>> ours = decoderShows(sets);
    ASSERT_EQ(sets.size(), theirs.size());
    ASSERT_EQ(sets.size(), ours.size());
    size_t regionsShown = 0;
    for (size_t i = 0; i < sets.size(); ++i) {
        SCOPED_TRACE(sets[i].name);
        EXPECT_TRUE(ours[i] == theirs[i]) << "ours " << describe(ours[i]) << "\nlibavcodec's " << describe(theirs[i]);
        regionsShown += theirs[i].size();

    }
    // The page is not empty most of the time: the comparison has something to hold.
    EXPECT_EQ(23u, regionsShown);
}

// The colours of a region as the screen lays them over black video are
// libavcodec's: its entries widened from studio range, its transparency,
// and components beyond the range limited. (Ours are premultiplied, as
// the blitter takes them; libavcodec's are not.)
TEST_P(DVBAgainstLibavcodec, ColoursAreThoseLibavcodecShows)
{
    const std::vector<ClutColour> colours = {
        {235, 128, 128, 0},     // white
        {16, 128, 128, 0},      // black
        {126, 128, 128, 0},     // mid grey
        {235, 128, 128, 128},   // white, half transparent
        {180, 128, 128, 64},    // light grey, a quarter transparent
        {41, 240, 110, 0},      // red: green and blue below 0
        {200, 255, 128, 0},     // red above 255
        {145, 34, 54, 0},       // green
        {82, 90, 240, 0},       // blue above 255
        {210, 146, 16, 0},      // yellow
        {235, 16, 240, 200},    // beyond the range, mostly transparent
        {0, 200, 50, 0},        // Y 0: transparent
        {10, 128, 128, 0},      // below black
    };
    Bytes codes;
    for (size_t i = 1; i <= colours.size(); ++i)
        codes.insert(codes.end(), 2, uint8_t(i));
    DisplaySet set{"every colour", {pageComposition(0, 2, {{0, 40, 500}}),
                                    regionComposition(0, 0, true, uint16_t(codes.size() + 4), 2, 3, 1, 0, {{10, 0, 0}}),
                                    clutDefinition8(1, 0, colours), objectData(10, 0, {codes, codes}, 3)}};
    if (GetParam())
        set.segments.insert(set.segments.begin(), displayDefinition(1280, 720));
    set.segments.push_back(endOfDisplaySet());

    const std::vector<uint32_t> theirs = libavcodecColours(set);
    ASSERT_EQ(256u, theirs.size());
    ASSERT_EQ(1u, decoderShows({set}).size());
    std::lock_guard<std::mutex> hold(mLock);
    ASSERT_EQ(1u, mTables.size());
    ASSERT_EQ(1u, mTables[0].size());
    const pavo_rendering::CLUT& ours = mTables[0][0];
    for (size_t i = 1; i <= colours.size(); ++i) {
        const ClutColour& c = colours[i - 1];
        SCOPED_TRACE("Y " + std::to_string(c.y) + " Cr " + std::to_string(c.cr) + " Cb " + std::to_string(c.cb) +
                     " T " + std::to_string(c.t));
        const uint32_t t = theirs[i];
        const unsigned alpha = t >> 24;
        EXPECT_EQ(alpha, ours[i].alpha);
        const unsigned overBlack[3] = {((t >> 16 & 0xFF) * alpha + 127) / 255, ((t >> 8 & 0xFF) * alpha + 127) / 255,
                                       ((t & 0xFF) * alpha + 127) / 255};
        EXPECT_NEAR(overBlack[0], ours[i].red, 1);
        EXPECT_NEAR(overBlack[1], ours[i].green, 1);
        EXPECT_NEAR(overBlack[2], ours[i].blue, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(, DVBAgainstLibavcodec, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "WithA1280x720DisplayDefinition" : "WithoutDisplayDefinition";
                         });
