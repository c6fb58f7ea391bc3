// The caption renderer on the simulated box: the grid over the safe area at
// each output and locale, font scaling, panels and the colour of text over
// them, word-by-word drawing, centring, rows outside the safe area, roll-up
// as one copy and one fill, and what buffer calls redraw.

#include "CaptionBox.h"

#include "pavotest/LogCapture.h"

#include <gtest/gtest.h>

#include <functional>

using namespace cc_test;
using pavo_cc::GridPoint;

namespace {

// Narrows character by character, which suits the plain ASCII these tests type. It lets a mismatch
// print as readable text.
std::string text(const std::wstring& wide)
{
    return std::string(wide.begin(), wide.end());
}

// Lit pixels of the picture outside the rectangle.
uint32_t litOutside(const kz_widgets_test::Picture& picture, const Rect& area)
{
    // A pixel counts as lit as soon as its alpha is not zero, so a black panel outside the area is
    // caught as well as a glyph. The right and bottom edges of the area are exclusive.
    uint32_t outside = 0;
    // Positions and sizes are widened to int64_t before they are added and compared, so mixing
    // signed and unsigned 32-bit values can neither wrap nor turn a negative edge into a huge one.
    for (uint32_t y = 0; y < picture.height(); ++y)
        for (uint32_t x = 0; x < picture.width(); ++x)
            if (picture.at(x, y).alpha)
                outside += int64_t(x) < area.x || int64_t(x) >= area.x + int64_t(area.width) || int64_t(y) < area.y ||
                           int64_t(y) >= area.y + int64_t(area.height);
    return outside;
}

} // namespace

// An empty fixture: it adds nothing to CaptionBox and gives the geometry tests a group name of
// their own.
class CCRendererGeometry : public CaptionBox
{
};

// The expected cells agree with a grid of 42 columns and 15 rows over the safe area, with
// fractions cut off. At 1280x720 in locale 0, 1152 / 42 gives 27 and 648 / 15 gives 43. Locale 2
// narrows the area to 936, so a column is 22 wide while the row height stays the same.
TEST_F(CCRendererGeometry, TheSafeAreaGridAndFontScaleFollowTheOutputAndLocale)
{
    struct Case {
        uint32_t width, height;
        int locale;
        Rect safe;
        uint32_t column, row;
        uint8_t font24, font26;
    };
    // Font sizes are given for 480 lines and scale with the height of the output: 26 at 1080 lines
    // is 26 * 1080 / 480 = 58.5, cut to 58.
    const Case cases[] = {
        {720, 480, 0, {36, 24, 648, 432}, 15, 28, 24, 26},
        {720, 480, 2, {96, 24, 526, 432}, 12, 28, 24, 26},
        {1280, 720, 0, {64, 36, 1152, 648}, 27, 43, 36, 39},
        {1280, 720, 2, {172, 36, 936, 648}, 22, 43, 36, 39},
        {1920, 1080, 0, {96, 54, 1728, 972}, 41, 64, 54, 58},
        {1920, 1080, 2, {258, 54, 1404, 972}, 33, 64, 54, 58},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " locale " + std::to_string(c.locale));
        // The locale has to be in place before the renderer is made, because the safe area is read
        // straight after that with no further call that could pick it up.
        setPlatform("\"hasWidgetsHDUI\": true, \"getLocale\": " + std::to_string(c.locale));
        makeRenderer(c.width, c.height);
        const Rect safe = mRenderer->getSafeCaptioningArea();
        EXPECT_EQ(c.safe.x, safe.x);
        EXPECT_EQ(c.safe.y, safe.y);
        EXPECT_EQ(c.safe.width, safe.width);
        EXPECT_EQ(c.safe.height, safe.height);
        EXPECT_EQ(c.column, mRenderer->columnWidth());
        EXPECT_EQ(c.row, mRenderer->rowHeight());
        EXPECT_EQ(c.font24, mRenderer->getScaledFontSize());
        // The padding is a space of the regular font at that size.
        EXPECT_EQ(c.font24 * 5 / 9, mRenderer->getHorizontalRowPadding());
        const Rect bounds = mForeground->getBounds();
        EXPECT_EQ(0, bounds.x);
        EXPECT_EQ(c.width, bounds.width);
        EXPECT_EQ(c.height, bounds.height);

        // The size has to differ from the 24 already in use, since setting the same size again
        // loads no font and the log would stay empty.
        ASSERT_TRUE(mRenderer->setFontSize(26));
        EXPECT_EQ(c.font26, mRenderer->getScaledFontSize());
        const std::string at = "@" + std::to_string(c.font26);
        // The list must match exactly: one load of the regular font and one of the italics, both
        // at the scaled size and not at the 26 that was asked for.
        EXPECT_EQ((std::vector<std::string>{"CC_VXC_TG_BC.ttf" + at, "CC_VXC_TG_BCO.ttf" + at}),
                  mFontLog.takeLoaded());
        // Lets go of this case's renderer before the next pass changes the platform settings.
        mRenderer = nullptr;
    }
}

TEST_F(CCRendererGeometry, AnOutputAboveTheMaximumIsLimitedAndSetAgainEachTime)
{
    // The limit depends on the widgets: 3840x2160 becomes 1920x1080 with HD widgets and 1280x720
    // with SD ones. The window must take the limited size too, not just the renderer.
    for (bool hd : {true, false}) {
        SCOPED_TRACE(hd ? "HD widgets" : "SD widgets");
        useWindowSize(hd);
        makeRenderer(3840, 2160);
        const uint32_t width = hd ? 1920 : 1280, height = hd ? 1080 : 720;
        EXPECT_EQ(width, mRenderer->getResolution().width);
        EXPECT_EQ(height, mRenderer->getResolution().height);
        const Rect bounds = mForeground->getBounds();
        EXPECT_EQ(0, bounds.x);
        EXPECT_EQ(0, bounds.y);
        EXPECT_EQ(width, bounds.width);
        EXPECT_EQ(height, bounds.height);

        // The size already in use does nothing; one above the maximum never
        // equals it, so the fonts are scaled and the window redrawn again.
        const uint32_t updates = mForeground->getUpdateCount();
        mRenderer->setResolution(width, height);
        EXPECT_EQ(updates, mForeground->getUpdateCount());
        EXPECT_TRUE(mFontLog.takeLoaded().empty());
        EXPECT_TRUE(takeBlits().empty());
        mRenderer->setResolution(3840, 2160);
        EXPECT_EQ(updates + 1, mForeground->getUpdateCount());
        EXPECT_EQ(2u, mFontLog.takeLoaded().size());
        mRenderer = nullptr;
    }
}

TEST_F(CCRendererGeometry, FontSizesAreHeldToTheRowAndFailedFontsLeaveTheOldOnes)
{
    pavo_test::LogCapture log;
    struct Case {
        uint32_t height;
        uint8_t size, scaled;
        const char* logged;
    };
    // Scaling comes first and the limits after it. Size 40 at 720 lines scales to 60, which is
    // more than the 43-pixel row, so 43 is used. The 12 that replaces a size of 0 is final and is
    // not scaled up again. Size 25 at 480 lines fits the 28-pixel row, so nothing is logged.
    const Case cases[] = {
        {720, 40, 43, "Scaled font height [60] exceeds row height. Using row height as font size instead [43]."},
        {1080, 200, 64, "Scaled font height [194] exceeds row height. Using row height as font size instead [64]."},
        {720, 0, 12, "Scaled font size is 0. Forcing it to 12."},
        {480, 25, 25, nullptr},
    };
    makeRenderer();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.height) + " lines, size " + std::to_string(c.size));
        // The size follows from a 16:9 picture, so 720 gives 1280 and 1080 gives 1920, while 480
        // gives 853. Resolution goes first because both the scale and the row limit depend on it.
        mRenderer->setResolution(c.height * 16 / 9, c.height);
        ASSERT_TRUE(mRenderer->setFontSize(c.size));
        EXPECT_EQ(c.scaled, mRenderer->getScaledFontSize());
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged));
        }
    }
    // The same size again does nothing.
    mFontLog.takeLoaded();
    EXPECT_TRUE(mRenderer->setFontSize(25));
    EXPECT_TRUE(mFontLog.takeLoaded().empty());

    // A font that does not load: false, and names and size as they were.
    mRenderer->setResolution(1280, 720);
    mFonts->refuse = "CC_Courier_Bold_Italic.ttf";
    EXPECT_FALSE(mRenderer->setFont("cc/CC_Courier_Bold.ttf", "cc/CC_Courier_Bold_Italic.ttf", 20));
    EXPECT_TRUE(log.contains("Could not set font (standardFileName = cc/CC_Courier_Bold.ttf, italicsFileName = "
                             "cc/CC_Courier_Bold_Italic.ttf, size = 20)."));
    // Still the size 25 of the last case, now at 720 lines: 25 * 720 / 480 = 37.5, cut to 37. Had
    // the refused call left its size of 20 behind, this would be 30.
    EXPECT_EQ(37, mRenderer->getScaledFontSize());
    // Refusing the italics alone shows that the pair is taken as a whole: a regular font that
    // loads is not enough to change the size.
    mFonts->refuse = "CC_VXC_TG_BCO.ttf";
    EXPECT_FALSE(mRenderer->setFontSize(30));
    EXPECT_TRUE(log.contains("Failed to set new font size [30]."));
    EXPECT_EQ(37, mRenderer->getScaledFontSize());
    mFonts->refuse.clear();
    mFontLog.takeLoaded();
    ASSERT_TRUE(mRenderer->setFontSize(30));
    // 30 scales to 45 at 720 lines and is held to the row height of 43. The old file names are
    // loaded, which proves that the failed setFont did not keep its new ones.
    EXPECT_EQ((std::vector<std::string>{"CC_VXC_TG_BC.ttf@43", "CC_VXC_TG_BCO.ttf@43"}), mFontLog.takeLoaded());
    ASSERT_TRUE(mRenderer->setFont("cc/CC_Courier_Bold.ttf", "cc/CC_Courier_Bold_Italic.ttf", 20));
    EXPECT_EQ((std::vector<std::string>{"CC_Courier_Bold.ttf@30", "CC_Courier_Bold_Italic.ttf@30"}),
              mFontLog.takeLoaded());
}

class CCRendererDrawing : public CaptionBox
{
};

// What the text is drawn in, and the panel under it, for opaque, translucent
// and clear font and panel colours (alpha, red, green, blue).
TEST_F(CCRendererDrawing, TheTextColourIsTheFontColourLaidOverThePanel)
{
    struct Case {
        Color font, panel, text;
    };
    // In the last case the alpha is 128 + 128 * 127 / 255 = 191. The font then has 128 / 191 of
    // the colour, about two thirds, which gives red 170 and leaves blue 85 for the panel.
    const Case cases[] = {
        {{255, 235, 235, 235}, {255, 0, 0, 0}, {255, 235, 235, 235}},     // opaque font: itself
        {{255, 255, 255, 0}, {128, 0, 0, 255}, {255, 255, 255, 0}},       //   over any panel
        {{128, 255, 0, 0}, {0, 0, 0, 0}, {128, 255, 0, 0}},               // translucent over clear
        {{0, 255, 255, 255}, {255, 0, 255, 0}, {255, 0, 255, 0}},         // clear over opaque: the panel
        {{0, 255, 0, 0}, {0, 0, 255, 0}, {0, 0, 0, 0}},                   // nothing over nothing
        {{128, 255, 0, 0}, {128, 0, 0, 255}, {191, 170, 0, 85}},          // both translucent
    };
    makeRenderer();
    visibleBuffer(GridPoint{2, 3}, 32, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.font.alpha) + " over " + std::to_string(c.panel.alpha));
        mRenderer->mFontColor = c.font;
        mRenderer->mPanelColor = c.panel;
        // The argument is a bit mask, so 1 means buffer 0. Clearing it removes the previous case's
        // text and panel, so the pixel read below can come from this case's colours alone.
        mRenderer->clearBuffers(1);
        mRenderer->setCursorPosition(GridPoint{0, 0}, 0, 0);
        mFontLog.takeDrawn();
        type(L"A ");
        const std::vector<DrawnString> drawn = mFontLog.takeDrawn();
        ASSERT_EQ(2u, drawn.size());   // the space is drawn as well
        EXPECT_EQ(c.text, drawn[0].color);
        EXPECT_EQ(c.text, drawn[1].color);
        // The panel, in the padding before the text, is the panel colour.
        const Color panel = captions().at(64 + 27 * 2 + 5, 36 + 43 * 3 + 5);
        EXPECT_EQ(c.panel.alpha, panel.alpha);
        // With an alpha of 0 the colour channels show nothing, so they are left unchecked.
        // Otherwise the alpha must be exact and the channels may be off by up to 2 from rounding.
        if (c.panel.alpha) {
            EXPECT_NEAR(c.panel.red, panel.red, 2);
            EXPECT_NEAR(c.panel.green, panel.green, 2);
            EXPECT_NEAR(c.panel.blue, panel.blue, 2);
        }
    }
}

// Characters collect in a chunk that starts at mCurrentChunkPos. A space ends the chunk and draws
// it together with the space; without one, the chunk stays undrawn until flush(), a cursor move or
// a line break.
TEST_F(CCRendererDrawing, AWordIsDrawnWithItsSpaceAndTheRestWaitsForAFlush)
{
    makeRenderer();
    mRenderer->mEdgeType = kEdgeTypeUniform;
    mRenderer->mEdgeColor = Color{255, 1, 2, 3};
    visibleBuffer(GridPoint{2, 3}, 32, 2);
    const int32_t left = 64 + 27 * 2, top = 36 + 43 * 3;   // the buffer's first cell
    // Both come from the test font at size 36, where a character is 36 * 5 / 9 = 20 pixels wide
    // and the padding is the width of a space.
    const int32_t p = 20, w = 20;                          // padding and width at 36

    type(L"HELLO");
    EXPECT_TRUE(mFontLog.takeDrawn().empty());
    type(L" ");
    std::vector<DrawnString> drawn = mFontLog.takeDrawn();
    EXPECT_EQ("HELLO ", text(textOf(drawn)));
    ASSERT_EQ(6u, drawn.size());
    // Each character at its own pen place, the text centred in the row.
    const int32_t textTop = top + (43 - 36) / 2;
    // With left at 118, the H has its pen at 138 and the space, five characters on, at 238. The
    // row top is 165, the text starts 3 pixels lower at 168, and the baseline is at 195.
    for (int32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(left + p + i * w, drawn[size_t(i)].baseline.x);
        EXPECT_EQ(textTop + 27, drawn[size_t(i)].baseline.y);
        EXPECT_EQ(kEdgeTypeUniform, drawn[size_t(i)].edge);
        EXPECT_EQ((Color{255, 1, 2, 3}), drawn[size_t(i)].edgeColor);
    }
    // A panel with a padding before the first character and after the space.
    EXPECT_EQ(std::vector<std::string>{"fill " + kz_widgets_test::RecordingBlitter::rect(
                                                      Rect{left, top, uint32_t(2 * p + 6 * w), 43})},
              takeBlits());

    type(L"WORLD");
    EXPECT_TRUE(mFontLog.takeDrawn().empty());
    mRenderer->flush(0, 0, pavo_cc::CCRenderer::kCurrentBuffer);
    drawn = mFontLog.takeDrawn();
    EXPECT_EQ("WORLD", text(textOf(drawn)));
    ASSERT_FALSE(drawn.empty());
    // The W is the seventh character, so its pen is at 118 + 20 + 120 = 258. Its panel starts
    // there too, without a leading padding, and covers the closing padding of the first panel; it
    // is 20 + 100 = 120 pixels wide.
    EXPECT_EQ(left + p + 6 * w, drawn[0].baseline.x);
    // The continuation's panel starts where the drawn text ended.
    EXPECT_EQ(std::vector<std::string>{"fill " + kz_widgets_test::RecordingBlitter::rect(
                                                      Rect{left + p + 6 * w, top, uint32_t(p + 5 * w), 43})},
              takeBlits());

    // A cursor move and a line break flush what waits; empty cells keep
    // their place but are never drawn.
    type(L"AB");
    mRenderer->setCursorPosition(GridPoint{0, 1}, 0, 0);
    EXPECT_EQ("AB", text(textOf(mFontLog.takeDrawn())));
    type(std::wstring(L"C") + wchar_t(0xFFFF) + L"D");
    // The cursor is in the second of two rows, so this line break also rolls the buffer up. The
    // log still holds just C and D, because a roll-up moves pixels and draws no glyphs.
    mRenderer->newline(0, 0);
    drawn = mFontLog.takeDrawn();
    ASSERT_EQ(2u, drawn.size());
    EXPECT_EQ("CD", text(textOf(drawn)));
    // D is in the third cell, at 118 + 20 + 2 * 20 = 178, so the empty cell before it still takes
    // up its 20 pixels.
    EXPECT_EQ(left + p + 2 * w, drawn[1].baseline.x);
}

TEST_F(CCRendererDrawing, ACentredRowStartsWhereHalfItsWidthLeavesTheMiddle)
{
    makeRenderer();
    // 15 characters of 20 pixels: 300 pixels on a 1280-pixel output.
    for (int32_t column : {0, 20}) {
        SCOPED_TRACE("column " + std::to_string(column));
        // Filled while hidden, then shown: the whole row is drawn at once.
        visibleBuffer(GridPoint{column, 5}, 32, 1);
        mRenderer->hideBuffers(1);
        mRenderer->setCenter();
        // Typing starts three cells in to show that empty leading cells do not count towards the
        // width. Together with the two buffer origins it proves that neither column moves a
        // centred row.
        mRenderer->setCursorPosition(GridPoint{3, 0}, 0, 0);
        type(L"CENTRED CAPTION");
        takeBlits();
        mRenderer->showBuffers(1);
        // Showing a buffer first wipes the whole window, then draws the row with one panel. Its
        // left edge is 640 - 300 / 2 = 490; the paddings are not part of the centred width, so the
        // panel runs from 490 to 830 and the text from 510 to 810.
        EXPECT_EQ((std::vector<std::string>{"fill (0, 0, 1280, 720)",
                                            "fill " + kz_widgets_test::RecordingBlitter::rect(
                                                          Rect{490, 36 + 43 * 5, 20 + 300 + 20, 43})}),
                  takeBlits());
        const std::vector<DrawnString> drawn = mFontLog.takeDrawn();
        ASSERT_EQ(15u, drawn.size());
        EXPECT_EQ(490 + 20, drawn.front().baseline.x);
        EXPECT_EQ(490 + 20 + 14 * 20, drawn.back().baseline.x);
        // A buffer defined again at the same size keeps its text, so this one is destroyed before
        // the next pass puts a buffer of that size at another origin.
        mRenderer->destroyBuffers(1);
    }
}

// Row 14 spans 638 to 681 and fits above the lower edge of the safe area at 684. The row below it
// would end at 724, so it is left out as a whole and not cut off at the edge.
TEST_F(CCRendererDrawing, ARowBelowTheSafeAreaDrawsNothingNotEvenItsPanel)
{
    pavo_test::LogCapture log;
    makeRenderer();
    // The grid's last row is drawn; the row under it is not.
    visibleBuffer(GridPoint{0, 14}, 32, 2);
    type(L"LAST ROW \nBELOW ");
    mRenderer->flush(0, 0, pavo_cc::CCRenderer::kCurrentBuffer);
    EXPECT_EQ("LAST ROW ", text(textOf(mFontLog.takeDrawn())));
    EXPECT_EQ(2u, takeBlits().size());   // a panel for each word of the last row
    // The logged number is the top of the text, not of the row: the row would start at 681, and
    // centring 36-pixel text in 43 pixels adds 3, which gives 684.
    EXPECT_TRUE(log.contains("Not displaying caption exceeding safe area. " + std::to_string(36 + 43 * 15 + 3)));
    EXPECT_EQ(0u, litOutside(captions(), Rect{64, 36, 1152, 648}));
}

TEST_F(CCRendererDrawing, OffsetsFarOffTheGridStayInsideTheWindow)
{
    makeRenderer();
    // Besides origins far off on either side, column 41 is the last one of the grid, so a
    // 32-column buffer there has all but its first column beyond the edge. The INT32 limits are
    // places where adding a cell index to the origin as a plain int32_t could overflow.
    const GridPoint places[] = {{-1000, 2}, {2, -1000}, {41, 2}, {INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MIN}};
    for (const GridPoint& at : places) {
        SCOPED_TRACE(std::to_string(at.x) + "," + std::to_string(at.y));
        visibleBuffer(at, 32, 3);
        type(L"FAR AWAY \nAND BACK ");
        // The text fills two of the three rows. This break moves to the third and the next one
        // rolls up, so the copy and fill of a roll-up are tried at these origins as well.
        mRenderer->newline(0, 0);
        mRenderer->newline(0, 0);
        // Nothing may be drawn at all for an origin, and that passes; a glyph that is drawn must
        // lie within the safe area over its full 20-pixel width.
        for (const DrawnString& d : mFontLog.takeDrawn()) {
            EXPECT_GE(d.baseline.x, 64);
            EXPECT_LE(d.baseline.x + 20, 64 + 1152);
        }
        EXPECT_EQ(0u, litOutside(captions(), Rect{64, 36, 1152, 648}));
        mRenderer->destroyBuffers(1);
    }
}

class CCRendererRollUp : public CaptionBox
{
};

TEST_F(CCRendererRollUp, AFourthLineMovesThePictureUpOneRowWithoutDrawingAGlyph)
{
    makeRenderer();
    mRenderer->mFontColor = Color{255, 235, 235, 235};
    mRenderer->mPanelColor = Color{255, 0, 0, 0};
    visibleBuffer(GridPoint{4, 10}, 32, 3);
    mRenderer->setCursorPosition(GridPoint{0, 0}, 0, 0);
    type(L"ONE \nTWO TWO \nTHREE THREE THREE ");
    mFontLog.takeDrawn();
    takeBlits();
    const kz_widgets_test::Picture before = captions();

    mRenderer->newline(0, 0);
    EXPECT_TRUE(mFontLog.takeDrawn().empty());
    const int32_t top = 36 + 43 * 10;
    // With top at 466, the two lower rows, 86 pixels from 509 on, are copied to 466, and the freed
    // strip at 552 is filled. Both span the full 1152 pixels of the safe area and not the buffer's
    // 32 columns, so paddings beyond the last cell move along too.
    EXPECT_EQ((std::vector<std::string>{"copy (64, " + std::to_string(top) + ") from (64, " +
                                            std::to_string(top + 43) + ", 1152, 86)",
                                        "fill (64, " + std::to_string(top + 86) + ", 1152, 43)"}),
              takeBlits());
    // The cursor returns to the first column but stays on the last row, since it is the rows that
    // move.
    EXPECT_EQ((GridPoint{0, 2}), mRenderer->getCursorPosition());

    // Rows two and three moved up a row; the bottom strip is clear.
    const kz_widgets_test::Picture after = captions();
    // Every pixel of the two upper rows is compared with the one 43 lines below it in the earlier
    // picture, so a copy that is off by a line or overwrites its own source shows up here.
    uint32_t wrong = 0;
    for (uint32_t y = uint32_t(top); y < uint32_t(top + 86); ++y)
        for (uint32_t x = 0; x < after.width(); ++x)
            wrong += after.at(x, y) != before.at(x, y + 43);
    EXPECT_EQ(0u, wrong);
    EXPECT_TRUE(kz_widgets_test::allPixelsAre(after, Rect{0, top + 86, 1280, 43}, Color{0, 0, 0, 0}));
    EXPECT_TRUE(kz_widgets_test::allPixelsAre(after, Rect{0, 0, 1280, uint32_t(top)}, Color{0, 0, 0, 0}));

    // The cells moved too: a redraw shows the same picture.
    mRenderer->redraw(0, 0);
    const kz_widgets_test::Picture redrawn = captions();
    // The count carries on from the check above, so a difference found there fails this check as
    // well.
    for (uint32_t y = 0; y < redrawn.height(); ++y)
        for (uint32_t x = 0; x < redrawn.width(); ++x)
            wrong += redrawn.at(x, y) != after.at(x, y);
    EXPECT_EQ(0u, wrong);
    mFontLog.takeDrawn();

    // What comes next is drawn on the bottom row, word by word.
    type(L"FOUR ");
    const std::vector<DrawnString> drawn = mFontLog.takeDrawn();
    EXPECT_EQ("FOUR ", text(textOf(drawn)));
    ASSERT_FALSE(drawn.empty());
    // The bottom row starts at 466 + 86 = 552; 3 pixels of centring and 27 down to the baseline
    // give 582.
    EXPECT_EQ(top + 86 + 3 + 27, drawn[0].baseline.y);
}

TEST_F(CCRendererRollUp, AnInvisibleBufferMovesItsCellsOnly)
{
    makeRenderer();
    visibleBuffer(GridPoint{4, 10}, 8, 2);
    type(L"AB\nCD");
    mRenderer->hideBuffers(1);
    takeBlits();
    mRenderer->newline(0, 0);
    EXPECT_TRUE(takeBlits().empty());
    pavo_cc::RowBuffer& buffer = mRenderer->currentRowBuffer();
    // get() takes the column first, then the row. CD has moved up from row 1 to row 0, and the
    // freed row holds 0, which is what an empty cell contains.
    EXPECT_EQ(uint32_t('C'), buffer.get(0, 0).character);
    EXPECT_EQ(0u, buffer.get(0, 1).character);
}

class CCRendererBuffers : public CaptionBox
{
};

TEST_F(CCRendererBuffers, DefiningABufferAgainKeepsOrClearsItByItsSize)
{
    makeRenderer();
    visibleBuffer(GridPoint{1, 1}, 10, 2);
    type(L"KEEP ");
    mFontLog.takeDrawn();
    // Taken before the buffer is defined again and used to the end, so the test relies on
    // defineBuffer() changing the buffer in place and not replacing the object.
    pavo_cc::RowBuffer& buffer = mRenderer->currentRowBuffer();

    // The same size at a new origin: the text moves there at once.
    mRenderer->defineBuffer(0, GridPoint{5, 6}, 10, 2, 0, 0);
    std::vector<DrawnString> drawn = mFontLog.takeDrawn();
    EXPECT_EQ("KEEP ", text(textOf(drawn)));
    ASSERT_FALSE(drawn.empty());
    EXPECT_EQ(64 + 27 * 5 + 20, drawn[0].baseline.x);
    EXPECT_TRUE(buffer.isVisible());

    // Another size: empty, hidden, uncentred, cursor home, at the new origin.
    mRenderer->setCenter();
    // Centring was switched on just before so that its reset can be seen. After a change of size
    // the buffer stays hidden until it is shown again, even though it was visible before.
    mRenderer->defineBuffer(0, GridPoint{7, 8}, 12, 3, 0, 0);
    EXPECT_EQ(12u, buffer.colCount());
    EXPECT_EQ(3u, buffer.rowCount());
    EXPECT_EQ((GridPoint{7, 8}), buffer.mOffset);
    EXPECT_FALSE(buffer.mVisible);
    EXPECT_FALSE(buffer.isCentred());
    EXPECT_EQ((GridPoint{0, 0}), buffer.mCursorPosition);
    EXPECT_EQ((GridPoint{0, 0}), buffer.mCurrentChunkPos);
    EXPECT_EQ(0u, buffer.get(0, 0).character);
}

// Which buffer calls wipe and redraw the window: only those that change
// what shows.
TEST_F(CCRendererBuffers, ShowHideToggleClearAndDestroyRedrawWhenWhatShowsChanges)
{
    makeRenderer();
    // Defining a new buffer leaves it hidden, so the steps below start with nothing showing.
    mRenderer->defineBuffer(0, GridPoint{0, 0}, 4, 1, 0, 0);
    mRenderer->defineBuffer(1, GridPoint{0, 2}, 4, 1, 0, 0);
    struct Step {
        const char* what;
        std::function<void()> call;
        bool redraws;
    };
    pavo_cc::CCRenderer& r = *mRenderer;
    // The arguments are bit masks: 1 is buffer 0, 2 is buffer 1, 4 is buffer 2 and 3 is the first
    // two. Each step builds on the state left by the ones before it, so the order matters.
    // Clearing a shown buffer leaves it shown, which is why hiding 0 and 1 later still redraws.
    const Step steps[] = {
        {"show 0", [&] { r.showBuffers(1); }, true},
        {"show 0 again", [&] { r.showBuffers(1); }, false},
        {"show 2, no cells", [&] { r.showBuffers(4); }, true},
        {"hide 1, hidden", [&] { r.hideBuffers(2); }, false},
        {"clear 1, hidden", [&] { r.clearBuffers(2); }, false},
        {"clear 0, shown", [&] { r.clearBuffers(1); }, true},
        {"toggle 1", [&] { r.toggleBuffers(2); }, true},
        {"toggle none", [&] { r.toggleBuffers(0); }, false},
        {"hide 0 and 1", [&] { r.hideBuffers(3); }, true},
        {"destroy 0, hidden", [&] { r.destroyBuffers(1); }, false},
        {"show 1", [&] { r.showBuffers(2); }, true},
        {"destroy 1, shown", [&] { r.destroyBuffers(2); }, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const uint32_t updates = mForeground->getUpdateCount();
        step.call();
        // A step that changes two buffers, such as hiding 0 and 1, must still update the window
        // just once.
        EXPECT_EQ(updates + (step.redraws ? 1 : 0), mForeground->getUpdateCount());
    }
}

TEST_F(CCRendererBuffers, BadIndicesAndBrokenInvariantsChangeNothing)
{
    pavo_test::LogCapture log;
    makeRenderer();
    visibleBuffer(GridPoint{1, 1}, 4, 2);
    type(L"AB");
    // Set by hand as a marker: a cursor move that succeeds resets it to 0, so a value of 1 proves
    // that a move was refused before it changed anything.
    mRenderer->mItalics = 1;
    pavo_cc::RowBuffer& buffer = mRenderer->currentRowBuffer();

    // Thrown for the decoders to catch and reset.
    EXPECT_THROW(mRenderer->defineBuffer(8, GridPoint{0, 0}, 4, 1, 0, 0), std::string);
    EXPECT_TRUE(log.contains("Defining non-existant buffer [8]."));
    // That would be 10,000,000,000 cells, more than a 32-bit count can hold. The call throws and
    // leaves buffer 1 without cells, which the next lines make use of.
    EXPECT_THROW(mRenderer->defineBuffer(1, GridPoint{0, 0}, 100000, 100000, 0, 0), std::string);
    mRenderer->setCurrentBuffer(1);
    EXPECT_FALSE(mRenderer->currentRowBuffer().hasCells());
    EXPECT_THROW(mRenderer->newline(0, 0), std::string);   // a roll-up without cells
    mRenderer->addCharacter(L'X', 0, 0);                  // dropped: no cells, no throw
    // Valid indices run from 0 to 7. Choosing or flushing a buffer that does not exist is logged
    // and ignored, while defining one throws.
    mRenderer->setCurrentBuffer(8);
    EXPECT_TRUE(log.contains("Row buffer index [8] is too large, only 8 buffers exist."));
    mRenderer->flush(0, 0, 9);
    EXPECT_TRUE(log.contains("Row buffer index [9] is too large, only 8 buffers exist."));
    mRenderer->setCurrentBuffer(0);

    // A cursor place outside the buffer moves nothing and keeps the italics.
    for (const GridPoint& at : {GridPoint{4, 0}, GridPoint{0, 2}, GridPoint{-1, 0}}) {
        mRenderer->setCursorPosition(at, 0, 0);
        EXPECT_EQ((GridPoint{2, 0}), buffer.mCursorPosition);
        // The chunk still starts at the first cell, so the refused moves have not flushed the
        // waiting AB either.
        EXPECT_EQ((GridPoint{0, 0}), buffer.mCurrentChunkPos);
        EXPECT_EQ(1, mRenderer->mItalics);
    }
    EXPECT_TRUE(log.contains("Trying to move cursor position out of bounds to (4, 0). (currentRowBuffer[0] = "
                             "offset(1, 1), size(4, 2)) "));
    mRenderer->setCursorPosition(GridPoint{1, 1}, 0, 0);
    EXPECT_EQ(0, mRenderer->mItalics);
    EXPECT_EQ((GridPoint{1, 1}), buffer.mCurrentChunkPos);

    // The cursor keeps to the buffer: the last cell takes what comes after.
    type(L"CDEF");
    // From column 1, C, D and E fill columns 1 to 3. The cursor cannot go past column 3, so F
    // overwrites E there.
    EXPECT_EQ((GridPoint{3, 1}), buffer.mCursorPosition);
    EXPECT_EQ(uint32_t('F'), buffer.get(3, 1).character);
    // Backspace steps left first and then empties the cell it lands on. From column 3 it removes
    // the D in column 2, and the F in the last cell stays.
    mRenderer->backspace();
    EXPECT_EQ((GridPoint{2, 1}), buffer.mCursorPosition);
    EXPECT_EQ(0u, buffer.get(2, 1).character);
    EXPECT_EQ(uint32_t('F'), buffer.get(3, 1).character);
}

TEST_F(CCRendererBuffers, WithoutAWindowNothingIsDrawnAndNoBufferChanges)
{
    pavo_test::LogCapture log;
    mRenderer = new pavo_cc::CCRenderer(mRecording.get(), mLui.get());
    mRenderer->defineBuffer(0, GridPoint{0, 0}, 4, 2, 0, 0);
    mRenderer->showBuffers(1);
    type(L"AB\nC\n");
    mRenderer->show();
    mRenderer->redraw(0, 0);
    const pavo_cc::RowBuffer& buffer = mRenderer->currentRowBuffer();
    // Characters are dropped without a window, but line breaks still move the cursor down to the
    // last row. Had the characters been stored, the roll-up at the second break would have put C
    // in the first cell.
    EXPECT_EQ((GridPoint{0, 1}), buffer.mCursorPosition);
    EXPECT_EQ(0u, buffer.get(0, 0).character);
    EXPECT_TRUE(takeBlits().empty());
    EXPECT_TRUE(mFontLog.takeDrawn().empty());
    for (const char* line : {"mCCWindow == NULL, CCRenderer is inactive", "mCCWindow == NULL, can not display captioning",
                             "mCCWinodw == NULL"})
        EXPECT_TRUE(log.contains(line)) << line;

    // Without a rendering service the renderer stands but draws nothing.
    Tolvane::SmartPtr<pavo_cc::CCRenderer> none(new pavo_cc::CCRenderer(nullptr, nullptr));
    EXPECT_FALSE(none->init());
    EXPECT_FALSE(none->initCCTimeout(nullptr));
    // Even a real window leaves the resolution at 0 when there is no rendering service, so
    // setWindow() must cope with a failed init().
    none->setWindow(mForeground.get());
    EXPECT_EQ(0u, none->getResolution().width);
    EXPECT_TRUE(log.contains("CC failed to start: NULL renderingService supplied."));
}

TEST_F(CCRendererBuffers, AFreshRendererDumpsEightEmptyBuffers)
{
    makeRenderer();
    mRenderer->reset();
    mRenderer->dumpState();
    const std::vector<std::string> lines = loggedAt(2);
    // Compares whole lines, so a dump line with extra text before or after the expected words does
    // not count as found.
    const auto has = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(has(">>> Begin CCRenderer Metadata <<<"));
    EXPECT_TRUE(has("mRowBuffers has 8 buffers in it."));
    // No buffer has been defined yet, so all eight have a size of {0, 0}, not some default grid.
    for (int i = 0; i < 8; ++i) {
        const std::string b = "mRowBuffers[" + std::to_string(i) + "]";
        EXPECT_TRUE(has(b + ".mCursorPosition = {0, 0}"));
        EXPECT_TRUE(has(b + ".mCurrentChunkPos = {0, 0}"));
        EXPECT_TRUE(has(b + ".mOffset = {0, 0}"));
        EXPECT_TRUE(has(b + ".mVisible = false"));
        EXPECT_TRUE(has(b + ".{mColCount, mRowCount} = {0, 0}"));
    }
    EXPECT_TRUE(has("mSafeCaptioningArea = {position: {64, 36}, size: {1152, 648}}"));
    EXPECT_TRUE(has("mResolution = {1280, 720}"));
    EXPECT_TRUE(has("mHorizontalRowPadding = 20"));
    EXPECT_TRUE(has(">>> End CCRenderer Metadata <<<"));
}

class CCRendererWindow : public CaptionBox
{
};

// The local UI draws its screens into the caption window's layer: the
// captions showing, hiding and changing resolution leave that screen.
TEST_F(CCRendererWindow, ALocalUIScreenStaysWhileTheCaptionsShowHideAndResize)
{
    IOutputService* output = mRendering->getOutputService();
    ASSERT_NE(nullptr, output);
    output->setSupportedResolutions(kVideoResolution_ALL);
    ASSERT_TRUE(output->setResolution(kVideoResolution_1080p, true));
    // Fetched before the renderer exists and kept, so the loop at the end can tell whether the
    // captions replaced this buffer or resized it.
    IGraphicsBuffer* screen = mForeground->getGraphicsBuffer("LuiForeground");
    ASSERT_NE(nullptr, screen);
    // The blue block covers 480 to 1440 across and 270 to 540 down, well above the caption row, so
    // neither can hide the other in the blended picture.
    ASSERT_TRUE(blitter()->fillBlit(screen, Rect{480, 270, 960, 270}, Color{255, 0, 0, 0xDC}));
    ASSERT_TRUE(mForeground->show("LuiForeground"));
    ASSERT_TRUE(mForeground->showAsScreen());
    ASSERT_TRUE(mForeground->update("LuiForeground", nullptr));

    makeRenderer(1920, 1080);
    mRenderer->mPanelColor = Color{255, 0, 0xB4, 0};
    visibleBuffer(GridPoint{0, 13}, 32, 2);
    // Reads the blended output and not the caption picture, because the question is what both show
    // together. The checks inside are EXPECT ones, since a failing ASSERT returns without a value
    // and cannot be used in a lambda that returns a picture.
    const auto blended = [&] {
        const std::string file = root() + "/blended.png";
        std::string out, why;
        kz_widgets_test::Picture picture;
        EXPECT_TRUE(sim().runCommand("blenderdump 1 " + file, out)) << out;
        EXPECT_TRUE(picture.readPng(file, why)) << why;
        return picture;
    };
    // The point is given as fractions so that it fits a picture of any size: at 1920x1080 it is
    // (960, 405), the centre of the blue block.
    const auto screenShows = [&](const kz_widgets_test::Picture& picture) {
        const Color c = picture.at(picture.width() / 2, picture.height() * 3 / 8);
        return c.blue == 0xDC && c.red == 0 && c.green == 0;
    };
    // At 1920x1080 this is (100, 896): row 13 starts at 54 + 64 * 13 = 886, and its panel at 96,
    // so the point lies in the padding before the text and cannot hit a glyph.
    const auto captionShows = [&](const kz_widgets_test::Picture& picture) {
        const Color c = picture.at(picture.width() * 100 / 1920, picture.height() * (54 + 64 * 13 + 10) / 1080);
        return c.green == 0xB4;
    };
    struct Step {
        const char* what;
        std::function<void()> call;
        bool captionShown;
    };
    // The text is typed once, in the first step; the later ones have to redraw it from the
    // buffer's cells. Changing the resolution while hidden must not bring the captions back, and
    // the last step changes it while they show.
    const Step steps[] = {
        {"show", [&] { mRenderer->show(); type(L"CAPTION "); }, true},
        {"hide", [&] { mRenderer->hide(); }, false},
        {"720p while hidden", [&] { mRenderer->setResolution(1280, 720); }, false},
        {"show at 720p", [&] { mRenderer->show(); }, true},
        {"480p", [&] { mRenderer->setResolution(720, 480); }, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.call();
        const kz_widgets_test::Picture picture = blended();
        EXPECT_TRUE(screenShows(picture));
        EXPECT_EQ(step.captionShown, captionShows(picture));
        // The same buffer, still 1920 wide, must remain although the captions have gone down to
        // 1280 and then 720: a new or resized one would lose the local UI's screen, which is drawn
        // just once at the start.
        EXPECT_EQ(screen, mForeground->getGraphicsBuffer("LuiForeground"));
        EXPECT_EQ(1920u, screen->getSize().width);
    }
}
