// The drawing surface: canvas units to window pixels at both window sizes,
// the clamp, protect and crop rules, clip computation, and the primitives'
// refusals, seen at the blitter (RecordingBlitter in front of the rendering
// service's own) and in the pixels it drew.

#include "RecordingBlitter.h"
#include "TestWidgets.h"
#include "WidgetBox.h"

#include <functional>

using namespace kz_widgets;
using namespace kz_widgets_test;
using pavo_rendering::kBlitSourceOver;

namespace {

const Color kRed{255, 200, 0, 0};
const Color kGreen{255, 0, 180, 0};
// What the window's pixels are expected to be where no fill has reached.
const Color kNone{0, 0, 0, 0};

} // namespace

class DrawableTest : public WidgetBox
{
protected:
    void SetUp() override
    {
        WidgetBox::SetUp();
        // The recorder passes each blit on to the real blitter, so the primitives' answers are
        // real too, refusals included. It can be made only after the base class is set up, which
        // provides blitter().
        mRecorder = new RecordingBlitter(blitter());
        Drawable::setBlitterInterface(mRecorder);
        mRoot = container("root");
    }

    void TearDown() override
    {
        mRoot = nullptr;
        // The blitter is set for all drawables at once and not for one test. It is taken back
        // before the recorder goes and before the base class is torn down, so nothing later can
        // draw through this recorder.
        Drawable::setBlitterInterface(nullptr);
        mRecorder = nullptr;
        WidgetBox::TearDown();
    }

    // A window buffer of the size the platform asks for, given to the root.
    Tolvane::SmartPtr<IGraphicsBuffer> window(bool hd)
    {
        // True stands for a 1920 x 1080 window, false for 1280 x 720. The size has to be chosen
        // before the buffer is made, since the buffer takes its size from it.
        useWindowSize(hd);
        Tolvane::SmartPtr<IGraphicsBuffer> buffer = newWindowBuffer();
        mRoot->setBuffer(buffer);
        mRecorder->calls.clear();
        return buffer;
    }

    // A 40 x 40 source, green.
    Tolvane::SmartPtr<IGraphicsBuffer> source()
    {
        Tolvane::SmartPtr<IGraphicsBuffer> made(mRoot->allocBackBuffer(RectSizeI{40, 40}));
        EXPECT_TRUE(made);
        if (made) {
            // Filled through the inner blitter and not the recorder, so preparing a source does
            // not count as a call.
            EXPECT_TRUE(blitter()->fillBlit(made, Rect{0, 0, 40, 40}, kGreen));
        }
        return made;
    }

    // The one call made, "" for none.
    std::string takeCall()
    {
        std::string call;
        // More than one call fails the test here and still returns "", so a case that expects no
        // blit cannot pass by mistake. The list is emptied either way, and the next case starts
        // afresh.
        if (mRecorder->calls.size() == 1)
            call = mRecorder->calls.front();
        else if (mRecorder->calls.size() > 1)
            ADD_FAILURE() << mRecorder->calls.size() << " calls, the first " << mRecorder->calls.front();
        mRecorder->calls.clear();
        return call;
    }

    EventLog mLog;   // outlives every widget of the test
    Tolvane::SmartPtr<RecordingBlitter> mRecorder;
    Tolvane::SmartPtr<Container> mRoot;
};

// Both edges of a rectangle are scaled as coordinates and rounded down, and the width is their
// difference. Neighbouring rectangles therefore meet without gap or overlap, but the same width in
// units can give different widths in pixels, depending on where it lies.
TEST_F(DrawableTest, EdgesScaleAsCoordinatesAtBothWindowSizes)
{
    struct Case {
        const char* what;
        PointI parent;       // of the widget's container
        PointI origin;       // of the widget in it
        RectI rect;          // filled, own space
        // The coordinates as the blitter gets them, in window pixels.
        const char* at1920;  // "" for no blit
        bool ok1920;
        const char* at1280;
        bool ok1280;
    };
    // At 1280 every coordinate is multiplied by 2/3. One unit at 0 has its edges at 0 and 0.67,
    // both 0, so nothing is drawn; one at 1 has them at 0.67 and 1.33, that is 0 and 1, and gets
    // one pixel. The fill from 1900 to 1940 goes from 1266 to 1293, 27 wide.
    const Case cases[] = {
        {"right edge of the canvas", {0, 0}, {1620, 0}, {0, 0, 300, 30},
         "fill (1620, 0, 300, 30)", true, "fill (1080, 0, 200, 20)", true},
        {"one unit at 0 has both edges at 0", {0, 0}, {0, 0}, {0, 0, 1, 30}, "fill (0, 0, 1, 30)", true, "", true},
        {"one unit at 1 has edges 0 and 1", {0, 0}, {0, 0}, {1, 0, 1, 30}, "fill (1, 0, 1, 30)", true,
         "fill (0, 0, 1, 20)", true},
        {"one unit at 2 has edges 1 and 2", {0, 0}, {0, 0}, {2, 0, 1, 30}, "fill (2, 0, 1, 30)", true,
         "fill (1, 0, 1, 20)", true},
        {"left of the canvas is clamped", {0, 0}, {0, 0}, {-10, 0, 30, 30}, "fill (0, 0, 20, 30)", true,
         "fill (0, 0, 13, 20)", true},
        {"absolute through the parent", {300, 150}, {30, 15}, {0, 0, 60, 30}, "fill (330, 165, 60, 30)", true,
         "fill (220, 110, 40, 20)", true},
        {"bottom row", {0, 0}, {0, 1079}, {0, 0, 90, 1}, "fill (0, 1079, 90, 1)", true, "fill (0, 719, 60, 1)", true},
        {"negative extent", {0, 0}, {0, 0}, {0, 0, -5, 30}, "", true, "", true},
        {"wholly left of the canvas", {0, 0}, {0, 0}, {-50, 0, 30, 30}, "", true, "", true},
        {"past the right edge is the blitter's to refuse", {0, 0}, {1900, 0}, {0, 0, 40, 30},
         "fill (1900, 0, 40, 30)", false, "fill (1266, 0, 27, 20)", false},
    };
    for (bool hd : {true, false}) {
        Tolvane::SmartPtr<IGraphicsBuffer> buffer = window(hd);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (hd ? " at 1920" : " at 1280"));
            // A holder for each case, because the parent's origin is part of what is tested: 300
            // and 30 add up to 330, which becomes 220 at 1280.
            Tolvane::SmartPtr<Container> holder = container("holder", RectSizeI{1920, 1080}, c.parent);
            Tolvane::SmartPtr<Probe> w = probe("w", nullptr, RectSizeI{10, 10}, c.origin);
            holder->addWidget(w);
            mRoot->addWidget(holder);
            // False comes only from the blitter's refusal. An empty or wholly clamped rectangle
            // answers true without a blit, and a refused one is recorded all the same, so the
            // answer and the call are checked apart.
            EXPECT_EQ(hd ? c.ok1920 : c.ok1280, w->drawFilledRect(c.rect, kRed));
            EXPECT_EQ(hd ? c.at1920 : c.at1280, takeCall());
            mRoot->removeWidget(holder);
        }
    }
}

TEST_F(DrawableTest, AScaledFillCoversExactlyItsPixels)
{
    // 300 units from the right edge: columns 1080 to 1279 of a 1280 window.
    struct Case {
        bool hd;
        Rect inside;
        uint32_t firstColumn;
        uint32_t lastRow;
    };
    // 60 rows are 0 to 59 at full size and, scaled to 40, 0 to 39 in the smaller window. The fill
    // ends at the window's right edge in both: 1620 + 300 is 1920 and 1080 + 200 is 1280.
    const Case cases[] = {{true, Rect{1620, 0, 300, 60}, 1620, 59}, {false, Rect{1080, 0, 200, 40}, 1080, 39}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hd ? "1920" : "1280");
        Tolvane::SmartPtr<IGraphicsBuffer> buffer = window(c.hd);
        Tolvane::SmartPtr<Probe> w = probe("w", nullptr, RectSizeI{300, 60}, PointI{1620, 0}, fillWith(kRed));
        mRoot->addWidget(w);
        mRoot->draw();
        Picture picture;
        std::string why;
        ASSERT_TRUE(picture.capture(buffer, why)) << why;
        EXPECT_TRUE(allPixelsAre(picture, c.inside, kRed));
        // The pixel just left of the fill and the one just below it must be untouched. To the
        // right there is nothing to look at, as the window ends there.
        EXPECT_EQ(kNone, picture.at(c.firstColumn - 1, 0));
        EXPECT_EQ(kNone, picture.at(c.firstColumn, c.lastRow + 1));
        mRoot->removeWidget(w);
    }
}

TEST_F(DrawableTest, SourcesAreClampedButNeitherMovedNorScaled)
{
    struct Case {
        const char* what;
        std::function<void(Probe&, IGraphicsBuffer*)> blit;
        const char* at1920;
        const char* at1280;
    };
    // Destinations are in canvas units and get scaled; source rectangles are in the pixels of
    // their own buffer and do not. Clamping one side leaves the other as it was: a copy to x = -10
    // lands at 0 and still takes its source from 0, all 40 pixels wide.
    const Case cases[] = {
        {"copy to a point left of the canvas",
         [](Probe& w, IGraphicsBuffer* src) { w.copyRect(PointI{-10, 5}, src, RectI{0, 0, 40, 20}); },
         "copy (0, 5) from (0, 0, 40, 20)", "copy (0, 3) from (0, 0, 40, 20)"},
        {"copy from a source above and left of its buffer",
         [](Probe& w, IGraphicsBuffer* src) { w.copyRect(PointI{10, 10}, src, RectI{-5, -5, 40, 20}); },
         "copy (10, 10) from (0, 0, 35, 15)", "copy (6, 6) from (0, 0, 35, 15)"},
        {"blend keeps the source in pixels",
         [](Probe& w, IGraphicsBuffer* src) { w.blendRect(PointI{0, 0}, src, RectI{10, 0, 20, 20}, kBlitSourceOver); },
         "blend (0, 0) from (10, 0, 20, 20)", "blend (0, 0) from (10, 0, 20, 20)"},
        {"resize to a clamped destination keeps the whole source",
         [](Probe& w, IGraphicsBuffer* src) { w.drawResizeRect(RectI{-10, 0, 30, 30}, src, RectI{0, 0, 16, 16}); },
         "resize (0, 0, 20, 30) from (0, 0, 16, 16)", "resize (0, 0, 13, 20) from (0, 0, 16, 16)"},
        {"resize and blend from a clamped source",
         [](Probe& w, IGraphicsBuffer* src) {
             // Only the part of the source left of 0 goes: -8 to 8 becomes 0 to 8. The destination
             // keeps its 90 units, so the smaller source is stretched over all of them.
             w.drawResizeAndBlendRect(RectI{60, 0, 90, 60}, src, RectI{-8, 0, 16, 16}, kBlitSourceOver);
         },
         "resizeAndBlend (60, 0, 90, 60) from (0, 0, 8, 16)", "resizeAndBlend (40, 0, 60, 40) from (0, 0, 8, 16)"},
        {"alpha blend over the buffer's own pixels",
         [](Probe& w, IGraphicsBuffer* src) {
             // The buffer is a second source here, read where the result is written, so its
             // rectangle scales like a destination. At 1280, 30 to 50 becomes 20 to 33 and 30 to
             // 40 becomes 20 to 26, which is 13 x 6, while the first source stays 20 x 10.
             w.blendRectWithAlpha(PointI{30, 30}, src, RectI{0, 0, 20, 10}, 128, kBlitSourceOver);
         },
         "multiSourceBlend (30, 30) from (0, 0, 20, 10) over (30, 30, 20, 10)",
         "multiSourceBlend (20, 20) from (0, 0, 20, 10) over (20, 20, 13, 6)"},
    };
    for (bool hd : {true, false}) {
        Tolvane::SmartPtr<IGraphicsBuffer> buffer = window(hd);
        Tolvane::SmartPtr<IGraphicsBuffer> src = source();
        ASSERT_TRUE(src);
        Tolvane::SmartPtr<Probe> w = probe("w");
        mRoot->addWidget(w);
        mRecorder->calls.clear();
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (hd ? " at 1920" : " at 1280"));
            // The primitives' answers are dropped; this test looks only at the call that reached
            // the blitter.
            c.blit(*w, src);
            EXPECT_EQ(hd ? c.at1920 : c.at1280, takeCall());
        }
        mRoot->removeWidget(w);
    }
}

TEST_F(DrawableTest, ProtectScaledAreaSavesOnlyWhatScalingShrank)
{
    // The small window, because scaling takes nothing away at 1920. The returned pointer is not
    // kept: the root's reference holds the buffer.
    window(false);
    Tolvane::SmartPtr<IGraphicsBuffer> src = source();
    ASSERT_TRUE(src);
    struct Case {
        const char* what;
        bool protect;
        std::function<bool(Probe&)> blit;
        const char* call;
    };
    // Protection gives a side at least one pixel if scaling alone made it 0. One unit at 0 scales
    // to a width of 0 and is drawn 1 wide, with its height still 30 to 20. A side that was 0 when
    // asked for stays 0, in the source as in the destination.
    const Case cases[] = {
        {"one unit scales to nothing", false, [](Probe& w) { return w.drawFilledRect(RectI{0, 0, 1, 30}, kRed); }, ""},
        {"protected, it is drawn one pixel wide", true,
         [](Probe& w) { return w.drawFilledRect(RectI{0, 0, 1, 30}, kRed); }, "fill (0, 0, 1, 20)"},
        {"a shaded unit square becomes one pixel", true,
         [](Probe& w) { return w.shadeRect(RectI{0, 0, 1, 1}, kRed, kBlitSourceOver); }, "shade (0, 0, 1, 1)"},
        {"a rectangle asked empty stays undrawn", true,
         [](Probe& w) { return w.drawFilledRect(RectI{0, 0, 0, 30}, kRed); }, ""},
        {"an empty source stays undrawn", true,
         [src](Probe& w) { return w.copyRect(PointI{0, 0}, src, RectI{0, 0, 0, 10}); }, ""},
        {"a resize to one unit is widened", true,
         [src](Probe& w) { return w.drawResizeRect(RectI{0, 0, 1, 1}, src, RectI{0, 0, 8, 8}); },
         "resize (0, 0, 1, 1) from (0, 0, 8, 8)"},
        {"unprotected, the same resize is skipped", false,
         [src](Probe& w) { return w.drawResizeRect(RectI{0, 0, 1, 1}, src, RectI{0, 0, 8, 8}); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tolvane::SmartPtr<Probe> w = probe("w");
        mRoot->addWidget(w);
        w->setProtectScaledArea(c.protect);
        mRecorder->calls.clear();
        EXPECT_TRUE(c.blit(*w));   // a skipped blit counts as drawn
        EXPECT_EQ(c.call, takeCall());
        mRoot->removeWidget(w);
    }

    // A widget without width or height draws nothing at all, protected or not.
    Tolvane::SmartPtr<Probe> flat = probe("flat", &mLog, RectSizeI{0, 30}, PointI{0, 0},
                                          [](Probe& self) { self.drawFilledRect(RectI{0, 0, 0, 30}, kRed); });
    flat->setProtectScaledArea(true);
    mRoot->addWidget(flat);
    mRoot->draw();
    // The probe's draw function is not even run, or its "draw" would be in the log. Protection
    // belongs to the single blit and does not bring back a widget that has no area itself.
    EXPECT_EQ("", mLog.take());
    EXPECT_EQ("", takeCall());
}

TEST_F(DrawableTest, CroppingCutsSourceAndDestinationInStep)
{
    struct Case {
        const char* what;
        std::function<bool(Probe&, IGraphicsBuffer*)> blit;
        const char* at1920;
        const char* at1280;
    };
    // Cropping cuts after scaling, in pixels. At 1280 the fill from 1900 to 1940 covers 1266 to
    // 1293 and is cut at 1280, which leaves 14. Without cropping the same fill goes out 27 wide
    // and is refused.
    const Case cases[] = {
        {"a fill past the right edge is cut to it",
         [](Probe& w, IGraphicsBuffer*) { return w.drawFilledRect(RectI{1900, 0, 40, 30}, kRed); },
         "fill (1900, 0, 20, 30)", "fill (1266, 0, 14, 20)"},
        {"a fill wholly past the edge is dropped",
         [](Probe& w, IGraphicsBuffer*) { return w.drawFilledRect(RectI{1930, 0, 20, 20}, kRed); }, "", ""},
        // Half the source lies outside its buffer: the destination loses the
        // same half, scaled, and keeps its place.
        {"a source cut on the right keeps the destination's place",
         [](Probe& w, IGraphicsBuffer* src) {
             // The source has 20 of its 40 columns inside the buffer. At 1280 the destination goes
             // from 66 to 120, 54 wide, and keeps half of that, 27; its height, 0 to 53, is not
             // touched.
             return w.drawResizeRect(RectI{100, 0, 80, 80}, src, RectI{20, 0, 40, 40});
         },
         "resize (100, 0, 40, 80) from (20, 0, 20, 40)", "resize (66, 0, 27, 53) from (20, 0, 20, 40)"},
        {"a destination cut by the window cuts the source in proportion",
         [](Probe& w, IGraphicsBuffer* src) {
             // At 1280 the destination goes from 1253 to 1306, 53 wide, of which 27 fit into the
             // window. The source then keeps 40 * 27 / 53, rounded down to 20.
             return w.drawResizeRect(RectI{1880, 0, 80, 80}, src, RectI{0, 0, 40, 40});
         },
         "resize (1880, 0, 40, 80) from (0, 0, 20, 40)", "resize (1253, 0, 27, 53) from (0, 0, 20, 40)"},
        {"a copy into the corner",
         [](Probe& w, IGraphicsBuffer* src) { return w.copyRect(PointI{1900, 1070}, src, RectI{0, 0, 40, 40}); },
         "copy (1900, 1070) from (0, 0, 20, 10)", "copy (1266, 713) from (0, 0, 14, 7)"},
        {"a source wholly outside its buffer draws nothing",
         [](Probe& w, IGraphicsBuffer* src) {
             // The source starts at 50 in a buffer 40 wide, so nothing of it is left. The
             // destination lies wholly inside the window and is dropped with it, and the answer is
             // still true.
             return w.drawResizeRect(RectI{0, 0, 80, 80}, src, RectI{50, 0, 10, 10});
         },
         "", ""},
    };
    for (bool hd : {true, false}) {
        Tolvane::SmartPtr<IGraphicsBuffer> buffer = window(hd);
        Tolvane::SmartPtr<IGraphicsBuffer> src = source();
        ASSERT_TRUE(src);
        Tolvane::SmartPtr<Probe> w = probe("w");
        w->setCropping(true);
        mRoot->addWidget(w);
        mRecorder->calls.clear();
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (hd ? " at 1920" : " at 1280"));
            EXPECT_TRUE(c.blit(*w, src));   // every cut blit is one the blitter takes
            EXPECT_EQ(hd ? c.at1920 : c.at1280, takeCall());
        }
        mRoot->removeWidget(w);
    }
}

// No fixture is needed: both functions tested here are static and work on nothing but the
// rectangles and sizes they are given.
TEST(DrawableCrop, EmptySidesEndEmptyWithoutDividing)
{
    struct Case {
        const char* what;
        Rect src;
        RectSize srcBuf;
        Rect dst;
        RectSize dstBuf;
        Rect srcOut;
        Rect dstOut;
    };
    // When any side is empty, both rectangles end as all zeros, position included: the destination
    // at (5, 5) does not keep its place. In the cut on the left, 10 of 20 source columns go, each
    // worth 2 in the destination, which moves from 100 to 120 and shrinks from 40 to 20.
    const Case cases[] = {
        {"empty source", {0, 0, 0, 10}, {40, 40}, {0, 0, 10, 10}, {40, 40}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"empty destination", {0, 0, 10, 10}, {40, 40}, {5, 5, 10, 0}, {40, 40}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"empty source buffer", {0, 0, 10, 10}, {0, 0}, {0, 0, 10, 10}, {40, 40}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"empty destination buffer", {0, 0, 10, 10}, {40, 40}, {0, 0, 10, 10}, {0, 40}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"nothing to cut", {0, 0, 10, 10}, {20, 20}, {5, 5, 10, 10}, {20, 20}, {0, 0, 10, 10}, {5, 5, 10, 10}},
        {"source cut on the left moves the destination by the cut, scaled", {-10, 0, 20, 10}, {40, 40},
         {100, 0, 40, 20}, {1920, 1080}, {0, 0, 10, 10}, {120, 0, 20, 20}},
        {"destination cut at the bottom", {0, 0, 10, 10}, {40, 40}, {0, 1070, 20, 20}, {1920, 1080},
         {0, 0, 10, 5}, {0, 1070, 20, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Copies, because the rectangles are cut in place and the table is const.
        Rect src = c.src, dst = c.dst;
        Drawable::cropSrcAndDestToBufSize(src, c.srcBuf, dst, c.dstBuf);
        EXPECT_EQ(RecordingBlitter::rect(c.srcOut), RecordingBlitter::rect(src));
        EXPECT_EQ(RecordingBlitter::rect(c.dstOut), RecordingBlitter::rect(dst));
    }

    // One rectangle as both sides, as fills pass it, ends as the cut destination.
    Rect both{1900, 0, 40, 30};
    // Both references name the same variable, so whatever is written for one side is at once seen
    // on the other. Cutting 1900 to 1940 at 1920 must take off 20 only once.
    Drawable::cropSrcAndDestToBufSize(both, RectSize{1920, 1080}, both, RectSize{1920, 1080});
    EXPECT_EQ("(1900, 0, 20, 30)", RecordingBlitter::rect(both));

    // The first rectangle is carried over from the second one's space into the third's. A space
    // without width has no scale, so the result is all zeros instead of a division by zero.
    EXPECT_EQ("(0, 0, 0, 0)", RecordingBlitter::rect(Drawable::scaleRect(Rect{1, 2, 3, 4}, Rect{0, 0, 0, 10},
                                                                          Rect{0, 0, 10, 10})));
    // From 100 x 100 into 50 x 200: x and width are halved, 10 to 5 and 30 to 15, y and height
    // doubled, 20 to 40 and 40 to 80.
    EXPECT_EQ("(5, 40, 15, 80)", RecordingBlitter::rect(Drawable::scaleRect(Rect{10, 20, 30, 40},
                                                                             Rect{0, 0, 100, 100},
                                                                             Rect{0, 0, 50, 200})));
}

TEST_F(DrawableTest, ClipRectAgainstOverlappingAndDisjointParents)
{
    // The widget lies at (100, 100), 200 x 100.
    struct Case {
        const char* what;
        // Says whether visible is to be set at all; an empty rectangle would otherwise itself be
        // taken for a setting.
        bool setVisible;
        RectI visible;
        // In absolute canvas units, while the visible rect and the resulting clip are in the
        // widget's own space. The second case meets the widget from (150, 120) to (300, 200); less
        // the widget's origin of (100, 100), that is (50, 20, 150, 80).
        RectI parentClip;
        RectI clip;
        bool drawn;
    };
    const Case cases[] = {
        {"parent covers it", false, {}, {0, 0, 1920, 1080}, {0, 0, 200, 100}, true},
        {"parent overlaps its lower right", false, {}, {150, 120, 400, 400}, {50, 20, 150, 80}, true},
        {"parent overlaps its upper left", false, {}, {0, 0, 150, 150}, {0, 0, 50, 50}, true},
        {"parent inside it", false, {}, {120, 110, 20, 20}, {20, 10, 20, 20}, true},
        {"parent beside it", false, {}, {400, 0, 100, 100}, {0, 0, 0, 0}, false},
        {"parent touching its right edge", false, {}, {300, 100, 50, 50}, {0, 0, 0, 0}, false},
        {"a visible rect moves the target", true, {50, 0, 100, 100}, {0, 0, 1920, 1080}, {50, 0, 100, 100}, true},
        {"a visible rect wider than the widget is invalid", true, {0, 0, 300, 100}, {0, 0, 1920, 1080},
         {0, 0, 0, 0}, false},
    };
    window(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mLog.take();   // the last case's widget has gone
        Tolvane::SmartPtr<Probe> w = probe("w", &mLog, RectSizeI{200, 100}, PointI{100, 100});
        mRoot->addWidget(w);
        EXPECT_EQ(RectI({0, 0, 200, 100}), w->getClipRect());   // full until computed
        if (c.setVisible)
            w->setVisibleRect(c.visible);
        // Computing the clip also turns clipping on, and from then on an empty clip rect means
        // that draw() leaves the widget out.
        w->updateClipRect(c.parentClip);
        EXPECT_TRUE(w->isClipEnabled());
        EXPECT_EQ(c.clip, w->getClipRect());
        w->draw();
        EXPECT_EQ(c.drawn ? "w:draw " : "", mLog.take());
        mRoot->removeWidget(w);
    }
    EXPECT_TRUE(logged(0, "Drawable [w] has Invalid clip rect width"));
}

TEST_F(DrawableTest, ContainersClipChildrenToWhatTheirAncestorsShow)
{
    window(true);
    EventLog& log = mLog;
    // The middle container hangs over the window's lower right corner.
    Tolvane::SmartPtr<Container> mid = container("mid", RectSizeI{300, 200}, PointI{1800, 1000});
    Tolvane::SmartPtr<Probe> inside = probe("inside", &log, RectSizeI{200, 100}, PointI{50, 40});
    Tolvane::SmartPtr<Probe> away = probe("away", &log, RectSizeI{50, 50}, PointI{-200, 0});
    mid->addWidget(inside);
    mid->addWidget(away);
    mRoot->addWidget(mid);
    // Only the root is given a visible rect, and no updateClipRect() is called. Drawing the root
    // works the clips out on the way down, each container's from its parent's.
    mRoot->setVisibleRect(RectI{0, 0, 1920, 1080});
    mRoot->draw();
    // From (1800, 1000) to the window's corner there are 120 x 80 left. inside starts at (50, 40)
    // in that and so shows 70 x 40.
    EXPECT_EQ(RectI({0, 0, 120, 80}), mid->getClipRect());
    EXPECT_EQ(RectI({0, 0, 70, 40}), inside->clipAtDraw);
    // away lies at (1600, 1000), well within the window. It is left out because it lies outside
    // mid, which clips its children to its own area.
    EXPECT_EQ(RectI({0, 0, 0, 0}), away->getClipRect());
    EXPECT_EQ("inside:draw ", log.take());
}

TEST_F(DrawableTest, PrimitivesNeedABufferAndABlitter)
{
    Tolvane::SmartPtr<IGraphicsBuffer> buffer = window(true);
    Tolvane::SmartPtr<IGraphicsBuffer> src = source();
    ASSERT_TRUE(src);
    // The two primitives without a source come first. The loop for the missing source starts at
    // index 2 and depends on this order.
    const std::pair<const char*, std::function<bool(Drawable&, IGraphicsBuffer*)>> primitives[] = {
        {"fill", [](Drawable& d, IGraphicsBuffer*) { return d.drawFilledRect(RectI{0, 0, 10, 10}, kRed); }},
        {"shade", [](Drawable& d, IGraphicsBuffer*) { return d.shadeRect(RectI{0, 0, 10, 10}, kRed, kBlitSourceOver); }},
        {"copy", [](Drawable& d, IGraphicsBuffer* s) { return d.copyRect(PointI{0, 0}, s, RectI{0, 0, 10, 10}); }},
        {"blend",
         [](Drawable& d, IGraphicsBuffer* s) {
             return d.blendRect(PointI{0, 0}, s, RectI{0, 0, 10, 10}, kBlitSourceOver);
         }},
        {"resize",
         [](Drawable& d, IGraphicsBuffer* s) { return d.drawResizeRect(RectI{0, 0, 20, 20}, s, RectI{0, 0, 10, 10}); }},
        {"resize and blend",
         [](Drawable& d, IGraphicsBuffer* s) {
             return d.drawResizeAndBlendRect(RectI{0, 0, 20, 20}, s, RectI{0, 0, 10, 10}, kBlitSourceOver);
         }},
        {"alpha blend",
         [](Drawable& d, IGraphicsBuffer* s) {
             return d.blendRectWithAlpha(PointI{0, 0}, s, RectI{0, 0, 10, 10}, 200, kBlitSourceOver);
         }},
    };
    Tolvane::SmartPtr<Probe> unattached = probe("unattached");
    // Without a buffer there is no window to measure, so sizes and scaled values are 0.
    EXPECT_EQ(0, unattached->getOutputSize().width);
    EXPECT_EQ(0, unattached->getOutputHeight());
    EXPECT_EQ(0, unattached->scaleToHorizontalDisplay(1920));
    EXPECT_EQ(0, unattached->getDisplayWidth());
    Tolvane::SmartPtr<Probe> attached = probe("attached");
    attached->setBuffer(buffer);
    for (const auto& primitive : primitives) {
        SCOPED_TRACE(primitive.first);
        EXPECT_FALSE(primitive.second(*unattached, src));
        EXPECT_TRUE(primitive.second(*attached, src));
        mRecorder->calls.clear();
    }
    // Source primitives refuse a missing source rather than hand it on.
    for (size_t i = 2; i < sizeof primitives / sizeof primitives[0]; ++i) {
        SCOPED_TRACE(primitives[i].first);
        EXPECT_FALSE(primitives[i].second(*attached, nullptr));
    }
    // The refusal has to come before the blitter is asked: a null source leaves no recorded call
    // at all.
    EXPECT_TRUE(mRecorder->calls.empty());

    // Buffers change hands whole, each side holding its own reference.
    attached->swapBuffers(*unattached);
    EXPECT_EQ(buffer.get(), unattached->getAssignedBuffer());
    EXPECT_EQ(nullptr, attached->getAssignedBuffer());
    EXPECT_EQ(1920, unattached->getOutputWidth());
    // Swapped back so that attached has its buffer again. The failures checked next can then come
    // only from the missing blitter.
    unattached->swapBuffers(*attached);
    EXPECT_EQ(buffer.get(), attached->getAssignedBuffer());

    Drawable::setBlitterInterface(nullptr);
    for (const auto& primitive : primitives) {
        SCOPED_TRACE(primitive.first);
        EXPECT_FALSE(primitive.second(*attached, src));
    }
    EXPECT_TRUE(logged(2, "blendBlit failed for Drawable [attached]"));
}

TEST_F(DrawableTest, BackBuffersComeInTheSizeAskedOrTheWindows)
{
    struct Case {
        RectSizeI asked;
        bool windowSize;   // else the size asked
    };
    // One side of 0 is enough to ask for the window's size: {0, 50} does not give a buffer 50
    // high, and the side that was given is ignored.
    const Case cases[] = {{{0, 0}, true}, {{0, 50}, true}, {{70, 0}, true}, {{300, 200}, false}, {{1, 1}, false}};
    for (bool hd : {true, false}) {
        window(hd);
        const RectSize windowSize = hd ? RectSize{1920, 1080} : RectSize{1280, 720};
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.asked.width) + "x" + std::to_string(c.asked.height) + (hd ? " hd" : ""));
            Tolvane::SmartPtr<IGraphicsBuffer> made(mRoot->allocBackBuffer(c.asked));
            ASSERT_TRUE(made);
            EXPECT_EQ(1, made->getRefCount());   // ours alone: the caller takes it over
            const RectSize expected = c.windowSize ? windowSize : RectSize{uint32_t(c.asked.width),
                                                                           uint32_t(c.asked.height)};
            EXPECT_EQ(expected.width, made->getSize().width);
            EXPECT_EQ(expected.height, made->getSize().height);
            EXPECT_EQ(pavo_rendering::PixelFormatEnum::kPixelFormatARGB32, made->getPixelFormat());
        }
    }
    // An unattached drawable asking for its window's size asks for nothing.
    Tolvane::SmartPtr<Probe> unattached = probe("unattached");
    EXPECT_EQ(nullptr, unattached->allocBackBuffer(RectSizeI{0, 0}));
    // Even a size asked outright needs the display service, which makes the buffer. This comes
    // last because the root could allocate nothing after it.
    Drawable::setDisplayServiceInterface(nullptr);
    EXPECT_EQ(nullptr, mRoot->allocBackBuffer(RectSizeI{300, 200}));
}

TEST_F(DrawableTest, VisibleAndClipRectsAndTheCanvas)
{
    Tolvane::SmartPtr<Probe> w = probe("w", nullptr, RectSizeI{200, 100}, PointI{30, 60});
    EXPECT_FALSE(w->isClipEnabled());
    EXPECT_EQ(RectI({0, 0, 200, 100}), w->getVisibleRect());
    EXPECT_EQ(RectI({0, 0, 200, 100}), w->getClipRect());
    EXPECT_EQ(RectI({30, 60, 200, 100}), w->getAbsClipRect());
    // The parent's clip is absolute. It ends at 130 and 110, the widget starts at 30 and 60, so
    // 100 x 50 of it remain.
    w->updateClipRect(RectI{0, 0, 130, 110});
    EXPECT_EQ(RectI({0, 0, 100, 50}), w->getClipRect());
    // A new size resets the visible rect, not the clip rect.
    w->setWidth(150);
    EXPECT_EQ(RectI({0, 0, 150, 100}), w->getVisibleRect());
    EXPECT_EQ(RectI({0, 0, 100, 50}), w->getClipRect());

    // Scaled each on its own: a 1-unit clip at 1 vanishes at 1280.
    window(false);
    mRoot->addWidget(w);
    // At the canvas origin the widget's own space and the absolute one are the same, so the 1-unit
    // clip below comes out at (1, 1) in both.
    w->setParentOrigin(PointI{0, 0});
    w->updateClipRect(RectI{1, 1, 1, 1});
    EXPECT_EQ(RectI({1, 1, 1, 1}), w->getClipRect());
    // Position and size are each multiplied by 2/3 and rounded down, so the width of 1 becomes 0.
    // A fill of the same rectangle goes by its edges, 0 and 1, and does get a pixel; the two ways
    // of scaling must not be exchanged.
    EXPECT_EQ(RectI({0, 0, 0, 0}), w->getClipDisplayRect());
    EXPECT_EQ(RectI({0, 0, 0, 0}), w->getAbsClipDisplayRect());
    // 100 * 2/3 rounded down; the width, 150 since setWidth(), comes out at 100 exactly.
    EXPECT_EQ(66, w->getDisplaySize().height);
    EXPECT_EQ(100, w->getDisplayWidth());

    // The canvas divides every coordinate: an empty one is never taken.
    Drawable::setDefaultCanvasSize(RectSizeI{0, 1080});
    // One empty side refuses the whole size, and the default stays as it was.
    EXPECT_EQ(1920, Drawable::getDefaultCanvasSize().width);
    // A widget's own canvas is checked as well: the height of 0 given to the constructor is not
    // kept, and the widget reports the default's 1080.
    Tolvane::SmartPtr<Widget> odd(new Widget(RectSizeI{10, 10}, PointI{0, 0}, RectSizeI{1920, 0}));
    EXPECT_EQ(1080, odd->getCanvasSize().height);
    EXPECT_TRUE(logged(0, "Refusing default canvas 0x1080; keeping 1920x1080"));
}
