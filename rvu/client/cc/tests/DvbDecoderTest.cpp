// The DVB subtitle decoder on the simulated box: PES packets reassembled
// from pieces of any size, displays drawn when the video clock reaches
// them, the page time-out, the limits of the display queue, start, stop
// and reset, a filled region as the caption window shows it, and where
// regions land on planes smaller and larger than their picture.

#include "DvbBox.h"
#include "DvbStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

using namespace cc_test;
using namespace dvb_test;

namespace {

const uint64_t kSecond = 90000;

std::string describe(const std::vector<pavo_cc::DVB::DisplayEvent>& events)
{
    std::string out;
    for (const auto& e : events) {
        out += (e.shown ? "shown " : "cleared ") + std::to_string(e.pts);
        for (const auto& r : e.regions)
            out += " " + std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "x" +
                   std::to_string(r.height);
        out += ";";
    }
    return out;
}

// Three display sets as a stream carries them, each packet preceded by
// bytes of no packet (the end of the last TS payload, stuffing).
Bytes threeDisplays()
{
    Bytes stream{0xFF, 0x00, 0x00, 0x01};
    for (const Bytes& p : {simpleDisplay(1 * kSecond, 100, 400, 40, 6), simpleDisplay(2 * kSecond, 60, 500, 16, 2),
                           emptyDisplay(3 * kSecond)}) {
        stream.insert(stream.end(), p.begin(), p.end());
        stream.insert(stream.end(), {0xFF, 0xFF, 0x00});
    }
    return stream;
}

class DVBDecoder : public DvbBox
{
};

} // namespace

TEST_F(DVBDecoder, EqualDisplaysForChunkSizes1To188)
{
    mStreaming->pts = 3 * kSecond + 1;   // everything due at once, in order
    // Without a window the renderer skips its plane-wide work: only the
    // decoding is repeated 188 times.
    mGc->setWindow(nullptr);
    const std::string expected = "shown 90000 100,400,40x6;shown 180000 60,500,16x2;shown 270000;";
    const Bytes stream = threeDisplays();
    mDvb->start();
    for (size_t chunk = 1; chunk <= 188; ++chunk) {
        SCOPED_TRACE(chunk);
        feed(stream, chunk);
        EXPECT_EQ(expected, describe(takeEvents(3)));
        mDvb->reset();
    }
}

TEST_F(DVBDecoder, PacketsWithoutEndOfDisplaySetOrStartingWithStuffing)
{
    mStreaming->pts = 10 * kSecond;
    mDvb->start();
    // Closed by the packet's end all the same.
    feed(pes(1 * kSecond, {pcs(5, 2, {}), segment(0x42, 1, {1, 2})}));
    // A packet whose first segment is stuffing carries nothing.
    feed(pes(2 * kSecond, {segment(0xFF, 1, {1, 2}), pcs(5, 2, {}), eds()}));
    // A length too short for its own header is dropped; the next is taken.
    Bytes bad = pes(3 * kSecond, {pcs(5, 2, {}), eds()});
    bad[4] = 0;
    bad[5] = 4;
    feed(bad);
    feed(emptyDisplay(4 * kSecond));
    EXPECT_EQ("shown 90000;shown 360000;", describe(eventsNow()));
    EXPECT_EQ(1u, mDvb->getDroppedPackets());
}

TEST_F(DVBDecoder, DisplaysWaitForTheVideoClock)
{
    mStreaming->pts = 0;
    mDvb->start();
    feed(simpleDisplay(1 * kSecond, 10, 20));
    feed(simpleDisplay(1 * kSecond, 30, 40));   // the same PTS: shown after the first
    EXPECT_EQ("", describe(eventsNow()));
    mStreaming->pts = 1 * kSecond - 1;
    advance(450);
    EXPECT_EQ("", describe(eventsNow()));
    mStreaming->pts = 1 * kSecond;
    advance(450);
    EXPECT_EQ("shown 90000 10,20,8x4;shown 90000 30,40,8x4;", describe(takeEvents(2)));

    // An earlier display queued behind a far one wakes the check at once.
    feed(simpleDisplay(30 * kSecond, 1, 1));
    mStreaming->pts = 2 * kSecond;
    feed(simpleDisplay(2 * kSecond, 2, 2));
    EXPECT_EQ("shown 180000 2,2,8x4;", describe(takeEvents(1)));
    EXPECT_EQ(1u, mDvb->getQueuedDisplays());
}

TEST_F(DVBDecoder, PtsComparesAcrossTheWrapAndFarDisplaysAreDropped)
{
    const uint64_t wrap = uint64_t(1) << 33;
    mStreaming->pts = wrap - kSecond / 2;
    mDvb->start();
    feed(simpleDisplay(kSecond / 2, 5, 5));    // one second on, after the wrap
    feed(simpleDisplay(wrap - 11 * kSecond, 6, 6));   // eleven seconds late
    feed(simpleDisplay(70 * kSecond, 7, 7));          // seventy seconds ahead
    EXPECT_EQ("", describe(eventsNow()));
    EXPECT_EQ(1u, mDvb->getQueuedDisplays());
    EXPECT_EQ(2u, mDvb->getDroppedDisplays());
    mStreaming->pts = kSecond / 2;
    advance(450);
    EXPECT_EQ("shown 45000 5,5,8x4;", describe(takeEvents(1)));
}

TEST_F(DVBDecoder, QueueKeepsTheNewest16Displays)
{
    mStreaming->pts = 0;
    mDvb->start();
    for (uint64_t i = 1; i <= 20; ++i)
        feed(simpleDisplay(i * kSecond, uint16_t(i), 0));
    EXPECT_EQ(16u, mDvb->getQueuedDisplays());
    EXPECT_EQ(4u, mDvb->getDroppedDisplays());
    mStreaming->pts = 5 * kSecond;
    advance(450);
    // The first four were dropped; the fifth is due.
    EXPECT_EQ("shown 450000 5,0,8x4;", describe(takeEvents(1)));
}

TEST_F(DVBDecoder, PageStaysForItsTimeOutOrUntilTheNextDisplay)
{
    mStreaming->pts = 10 * kSecond;
    mDvb->start();
    feed(simpleDisplay(10 * kSecond, 0, 0, 8, 4, 3));
    EXPECT_EQ("shown 900000 0,0,8x4;", describe(takeEvents(1)));
    advance(2900);
    EXPECT_EQ("", describe(eventsNow()));
    advance(200);
    EXPECT_EQ("cleared 900000;", describe(takeEvents(1)));

    feed(simpleDisplay(10 * kSecond, 0, 0, 8, 4, 3));
    EXPECT_EQ("shown 900000 0,0,8x4;", describe(takeEvents(1)));
    mStreaming->pts = 11 * kSecond;
    feed(emptyDisplay(11 * kSecond));
    EXPECT_EQ("shown 990000;", describe(takeEvents(1)));
}

// A check decides its wait, then posts the next check; on a busy box time
// moves in between, and the next check runs that much later. A display fed
// meanwhile is still shown as soon as it is due: the decoder must not take
// the queued check for one due earlier than it is and leave the display to
// it.
TEST_F(DVBDecoder, ADisplayIsShownWhenTimeMovedAsTheCheckPostedItsNext)
{
    mStreaming->pts = 10 * kSecond;
    mDvb->start();
    eventsNow();
    auto stepped = std::make_shared<std::atomic<bool>>(false);
    Tolvane::TestClock* clock = mClock.get();
    mDvb->setBeforeNextCheck([stepped, clock] {
        if (!stepped->exchange(true))
            clock->advance(2900);
    });
    feed(simpleDisplay(10 * kSecond, 0, 0));
    EXPECT_EQ("shown 900000 0,0,8x4;", describe(eventsNow()));
    ASSERT_TRUE(*stepped);

    mStreaming->pts = 10 * kSecond + 2900 * 90;
    feed(simpleDisplay(mStreaming->pts, 8, 8));
    EXPECT_EQ("shown 1161000 8,8,8x4;", describe(eventsNow()));
}

TEST_F(DVBDecoder, StartStopAndReset)
{
    mStreaming->pts = 10 * kSecond;
    struct Case {
        const char* name;
        std::function<void()> before;   // with the decoder stopped
        std::string expected;           // after a display is fed and the decoder settles
    };
    const Case cases[] = {
        {"reset while stopped does nothing", [&] { mDvb->reset(); }, ""},
        {"stop while stopped does nothing", [&] { mDvb->stop(); }, ""},
        {"started", [&] { mDvb->start(); }, "shown 900000 0,0,8x4;"},
        {"started twice, stopped once", [&] { mDvb->start(); mDvb->start(); mDvb->stop(); }, ""},
        {"stopped and started again", [&] { mDvb->start(); mDvb->stop(); mDvb->start(); }, "shown 900000 0,0,8x4;"},
    };
    const Bytes display = simpleDisplay(10 * kSecond, 0, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        feed(display);
        EXPECT_EQ(c.expected, describe(eventsNow()));
        mDvb->stop();
    }

    // Stop and reset drop the queue and a half-collected packet.
    for (bool viaReset : {false, true}) {
        SCOPED_TRACE(viaReset ? "reset" : "stop");
        mStreaming->pts = 0;
        mDvb->start();
        feed(simpleDisplay(5 * kSecond, 1, 1));
        feed(Bytes(display.begin(), display.begin() + 30));
        EXPECT_EQ(1u, mDvb->getQueuedDisplays());
        if (viaReset) {
            mDvb->reset();
        } else {
            mDvb->stop();
            mDvb->start();
        }
        EXPECT_EQ(0u, mDvb->getQueuedDisplays());
        feed(Bytes(display.begin() + 30, display.end()));
        feed(emptyDisplay(1));
        mStreaming->pts = 6 * kSecond;
        advance(450);
        EXPECT_EQ("shown 1;", describe(eventsNow()));
        mDvb->stop();
    }
}

// A filled region shows its fill colour under and around its objects, in
// the table of its depth: the window holds the fill where no object lies
// and the object's colour where it does.
TEST_F(DVBDecoder, AFilledRegionShowsItsFillAroundItsObject)
{
    struct Case {
        const char* name;
        uint8_t depth;
        unsigned stringBits;
        uint8_t clutFlag;
        uint8_t objectIndex;   // the object's code 1 as the region holds it
        uint8_t fillIndex;     // the region's background code of its depth
    };
    const Case cases[] = {
        {"2-bit region", 1, 2, 0x80, 1, 2},
        {"4-bit region", 2, 4, 0x40, 1, 5},
        // 4-bit strings in an 8-bit region go through the 4-to-8 table.
        {"8-bit region", 3, 4, 0x20, 0x11, 0x42},
    };
    // A plane that holds the whole picture: the region at its own size.
    mGc->setResolution(720, 576);
    mStreaming->pts = 10 * kSecond;
    mDvb->start();
    eventsNow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ClutEntry fill{c.fillIndex, c.clutFlag, 82, 90, 240, 0};     // blue
        const ClutEntry object{c.objectIndex, c.clutFlag, 145, 34, 54, 0};  // green
        // A 20 x 10 region at (100, 200); a 3 x 4 object at (6, 4) in it.
        feed(pes(10 * kSecond, {pcs(5, 2, {{0, 100, 200}}),
                                rcs(0, 20, 10, c.depth, {{1, 0, 6, 4}}, 7, true, c.depth, 1, 0x42, 5, 2),
                                cds(7, {fill, object}), ods(1, pixelRows({{1, 1, 1}, {1, 1, 1}}, c.stringBits), {}),
                                eds()}));
        ASSERT_EQ(1u, takeEvents(1).size());
        drainLui();
        const kz_widgets_test::Picture picture = captions();
        const pavo_rendering::RectSize plane = mGc->getPlaneSize();
        const int32_t x = int32_t(plane.width * 100 / 720), y = int32_t(plane.height * 200 / 576);
        const Color fillColour{255, 16, 64, 255};
        const Color objectColour{255, 0, 255, 1};
        EXPECT_TRUE(kz_widgets_test::allPixelsAre(picture, Rect{x, y, 20, 4}, fillColour));
        EXPECT_TRUE(kz_widgets_test::allPixelsAre(picture, Rect{x, y + 4, 6, 6}, fillColour));
        EXPECT_TRUE(kz_widgets_test::allPixelsAre(picture, Rect{x + 6, y + 4, 3, 4}, objectColour));
        EXPECT_TRUE(kz_widgets_test::allPixelsAre(picture, Rect{x + 9, y + 4, 11, 6}, fillColour));
        EXPECT_TRUE(kz_widgets_test::allPixelsAre(picture, Rect{x + 6, y + 8, 3, 2}, fillColour));
        // Nothing beyond the region.
        EXPECT_TRUE(kz_widgets_test::allPixelsAre(picture, Rect{x + 20, y, 4, 10}, Color{0, 0, 0, 0}));
        EXPECT_TRUE(kz_widgets_test::allPixelsAre(picture, Rect{x, y + 10, 20, 4}, Color{0, 0, 0, 0}));
    }
}

// A partly transparent colour keeps its own colour and opacity in the
// window, whichever way the region gets there: copied by the processor (a
// small region), by the blitter hardware (a large one) or shrunk from a
// larger picture. The window holds premultiplied pixels, as the screen
// lays them over the video; a colour stored unmultiplied would show
// brighter than its opacity allows.
TEST_F(DVBDecoder, TranslucentColoursReachTheWindowAtTheirOpacity)
{
    struct Case {
        const char* name;
        bool displayDefinition;   // 1280 x 720 on the 720 x 576 plane
        uint16_t width, height;   // of the region at (60, 40)
        Rect lit;                 // where it lands on the plane
    };
    const Case cases[] = {
        {"copied by the processor", false, 12, 4, {60, 40, 12, 4}},
        {"copied by the blitter", false, 40, 10, {60, 40, 40, 10}},
        {"shrunk", true, 328, 40, {33, 32, 185, 32}},
    };
    mGc->setResolution(720, 576);
    mStreaming->pts = 10 * kSecond;
    mDvb->start();
    eventsNow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> segments;
        if (c.displayDefinition)
            segments.push_back(dds(1280, 720));
        segments.push_back(pcs(5, 2, {{0, 60, 40}}));
        segments.push_back(rcs(0, c.width, c.height, 2, {{0, 0, 0, 0}}));
        // White, half transparent.
        segments.push_back(cds(0, {{0, 0x40, 0, 128, 128, 0}, {1, 0x40, 235, 128, 128, 128}}));
        segments.push_back(ods(0, pixelRows(std::vector<Bytes>(c.height / 2, Bytes(c.width, 1)), 4), {}));
        segments.push_back(eds());
        feed(pes(10 * kSecond, segments));
        ASSERT_EQ(1u, takeEvents(1).size());
        drainLui();
        const kz_widgets_test::Picture picture = captions();
        // Over black video it shows at half of white's 255.
        const Color white{127, 255, 255, 255};
        EXPECT_TRUE(kz_widgets_test::allPixelsAre(picture, c.lit, white));
    }
}

// Subtitles authored for a picture larger than the plane (a 1280 x 720
// display definition on a standard-definition plane, or the 720 x 576 of a
// stream without one on a 720 x 480 plane) shrink with their places, so
// the page shows whole; on a plane that holds their picture they keep
// their own size. Two regions, one in each half, each wholly of one
// opaque colour: the window holds that colour exactly where the region
// lands, and nothing anywhere else.
TEST_F(DVBDecoder, SubtitlesOfALargerPictureShrinkOntoThePlaneOthersKeepTheirSize)
{
    struct Area {
        uint16_t x, y, width, height;
    };
    struct Case {
        const char* name;
        bool displayDefinition;   // 1280 x 720; without it the picture is 720 x 576
        uint32_t planeW, planeH;
        Area regions[2];
        Rect lit[2];
    };
    const Case cases[] = {
        {"1280x720 on 720x576", true, 720, 576, {{60, 40, 328, 40}, {700, 600, 480, 80}},
         {{33, 32, 185, 32}, {393, 480, 270, 64}}},
        {"1280x720 on 720x480", true, 720, 480, {{60, 40, 328, 40}, {700, 600, 480, 80}},
         {{33, 26, 185, 27}, {393, 400, 270, 53}}},
        {"720x576 on 720x576", false, 720, 576, {{60, 40, 328, 40}, {380, 500, 300, 60}},
         {{60, 40, 328, 40}, {380, 500, 300, 60}}},
        {"720x576 on 720x480", false, 720, 480, {{60, 40, 328, 40}, {380, 500, 300, 60}},
         {{60, 33, 328, 33}, {380, 416, 300, 50}}},
    };
    const Color white{255, 255, 255, 255};
    mStreaming->pts = 10 * kSecond;
    mDvb->start();
    eventsNow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mGc->setResolution(c.planeW, c.planeH);
        std::vector<Bytes> segments;
        if (c.displayDefinition)
            segments.push_back(dds(1280, 720));
        segments.push_back(pcs(5, 2, {{0, c.regions[0].x, c.regions[0].y}, {1, c.regions[1].x, c.regions[1].y}}));
        for (uint8_t id : {0, 1}) {
            const Area& a = c.regions[id];
            segments.push_back(rcs(id, a.width, a.height, 2, {{id, 0, 0, 0}}));
        }
        segments.push_back(cds(0, {{0, 0x40, 0, 128, 128, 0}, {1, 0x40, 235, 128, 128, 0}}));
        for (uint8_t id : {0, 1}) {
            const Area& a = c.regions[id];
            // The top field on every line: the bottom one repeats it.
            segments.push_back(ods(id, pixelRows(std::vector<Bytes>(a.height / 2, Bytes(a.width, 1)), 4), {}));
        }
        segments.push_back(eds());
        feed(pes(10 * kSecond, segments));
        ASSERT_EQ(1u, takeEvents(1).size());
        drainLui();
        const kz_widgets_test::Picture picture = captions();
        ASSERT_EQ(c.planeW, picture.width());
        ASSERT_EQ(c.planeH, picture.height());
        uint64_t litPixels = 0;
        for (uint32_t y = 0; y < picture.height(); ++y)
            for (uint32_t x = 0; x < picture.width(); ++x)
                litPixels += picture.at(x, y).alpha != 0;
        uint64_t expected = 0;
        for (const Rect& r : c.lit) {
            EXPECT_TRUE(kz_widgets_test::allPixelsAre(picture, r, white)) << kz_widgets_test::RecordingBlitter::rect(r);
            expected += uint64_t(r.width) * r.height;
        }
        EXPECT_EQ(expected, litPixels);
    }
}
