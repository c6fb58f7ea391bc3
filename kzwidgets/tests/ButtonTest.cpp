// Buttons and pair buttons: when a state change renders the text again, the
// text's colour by focus and disabled state in real pictures (the real font
// and image modules, both window sizes), the glow frame's eight pieces and
// glow images that cannot serve, and clones.

#include "RecordingBlitter.h"
#include "TestWidgets.h"
#include "TextPictureBox.h"

#include "Button.h"
#include "PairButton.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

using namespace kz_widgets;
using namespace kz_widgets_test;

namespace {

// The three inks differ by far more than the tolerance of 1 that inkIs allows, so text drawn in
// the colour of another state can't pass for the expected one.
const Color kWhite{255, 255, 255, 255};
const Color kOrange{255, 255, 160, 0};
const Color kGrey{255, 120, 120, 120};

// Tests delete or overwrite the image at this path, so a step that prepares it must not count on
// what an earlier step left there.
std::string glowImagePath()
{
    return Tolvane::Q600BcmPlatformSettings().getAssetsPath() + "/pngs/" + Button::kGlowImage;
}

// The blitter's pixels for a canvas rectangle at the window size: each edge
// scaled as a coordinate, as the widgets scale them.
std::string pixels(const RectI& r, bool hd)
{
    // The product is taken in 64 bits and the division truncates: at 1280 x 720, 188 becomes 125
    // and 200 becomes 133.
    const auto sx = [hd](int32_t v) { return hd ? v : int32_t(int64_t(v) * 1280 / 1920); };
    const auto sy = [hd](int32_t v) { return hd ? v : int32_t(int64_t(v) * 720 / 1080); };
    // Width and height are differences of scaled edges, so neighbouring rectangles meet without a
    // gap or overlap. At 720 lines, y 100 with height 40 runs from 66 to 93, which is 27 pixels;
    // scaling the height by itself would give 26.
    const pavo_rendering::Rect p{sx(r.x), sy(r.y), uint32_t(sx(r.x + r.width) - sx(r.x)),
                                 uint32_t(sy(r.y + r.height) - sy(r.y))};
    return RecordingBlitter::rect(p);
}

} // namespace

class ButtonTest : public TextPictureBox
{
protected:
    // The blitter interface is static, shared by all drawables, and tests put a local recorder
    // there. Some don't put the real one back, and a failed ASSERT leaves a test early, so it is
    // restored here before the base class tears down.
    void TearDown() override
    {
        Drawable::setBlitterInterface(blitter());
        TextPictureBox::TearDown();
    }

    // A screen holding the button and another widget that can take the
    // focus from it; the button has the focus to begin with.
    template <class T>
    struct Screen {
        Tolvane::SmartPtr<Container> root;
        Tolvane::SmartPtr<T> button;
        Tolvane::SmartPtr<Probe> other;
    };

    template <class T>
    Screen<T> screen(RectSizeI size, PointI origin, const char* text = "MMM")
    {
        Screen<T> s;
        s.root = container("root");
        s.button = new T(size, origin);
        s.button->setName("button");
        s.button->setFontSize(80);
        s.button->setFontColor(kWhite);
        // With a null text the button has nothing of its own to blend, so the glow test sees only
        // the pieces of the frame among the recorded calls.
        if (text)
            s.button->setText(text);
        s.root->addWidget(s.button);
        s.other = probe("other", nullptr, RectSizeI{10, 10}, PointI{0, 0});
        s.root->addWidget(s.other);
        return s;
    }

    // Every fully covered pixel of the rectangle (canvas units) is the
    // colour; there are some.
    static ::testing::AssertionResult inkIs(const Picture& picture, const RectI& area, const Color& color)
    {
        // Edges are scaled from canvas units to this picture's pixels in unsigned arithmetic, so
        // the area must not have negative coordinates. In a picture 1280 wide, x from 100 to 500
        // becomes 66 to 333, with the right edge excluded.
        const uint32_t left = uint32_t(area.x) * picture.width() / 1920;
        const uint32_t top = uint32_t(area.y) * picture.height() / 1080;
        const uint32_t right = uint32_t(area.x + area.width) * picture.width() / 1920;
        const uint32_t bottom = uint32_t(area.y + area.height) * picture.height() / 1080;
        uint32_t ink = 0;
        for (uint32_t y = top; y < bottom; ++y) {
            for (uint32_t x = left; x < right; ++x) {
                const Color c = picture.at(x, y);
                // Glyph edges are only partly covered, and what they hold depends on the coverage
                // as well as the ink, so only full alpha is compared.
                if (c.alpha != 255)
                    continue;
                ++ink;
                // One step of difference per channel is allowed for rounding in the rendering.
                if (std::abs(c.red - color.red) > 1 || std::abs(c.green - color.green) > 1 ||
                    std::abs(c.blue - color.blue) > 1)
                    return ::testing::AssertionFailure()
                           << "pixel " << x << "," << y << " is " << describe(c) << ", not " << describe(color);
            }
        }
        // Without a minimum, an empty picture would pass, since no pixel would contradict the
        // colour. The text must therefore be large enough to leave 100 fully covered pixels at
        // both window sizes.
        if (ink < 100)
            return ::testing::AssertionFailure() << "only " << ink << " pixels of ink";
        return ::testing::AssertionSuccess();
    }

};

// A button with a drawn text, put in the state setUp makes, then act: is
// the text to be rendered again?
template <class T>
void checkDamage(Tolvane::SmartPtr<pavo_rendering::IGraphicsBuffer> buffer,
                 const std::function<void(T&, Widget& other)>& setUp,
                 const std::function<void(T&, Widget& other)>& act, bool damaged)
{
    // A new tree is made for each call, so focus, colours and disabled state never carry over from
    // one case to the next. The button is added first and starts with the focus.
    Tolvane::SmartPtr<Container> root = container("root");
    Tolvane::SmartPtr<T> button(new T(RectSizeI{300, 80}, PointI{50, 50}));
    button->setText("OK");
    root->addWidget(button);
    Tolvane::SmartPtr<Probe> other = probe("other");
    root->addWidget(other);
    // The set-up runs before the first draw, so damage it causes is cleared by that draw and what
    // is seen afterwards comes from act alone.
    setUp(*button, *other);
    root->setBuffer(buffer);
    root->draw();
    // A failure here returns from this function only: act is skipped for this case, and the caller
    // goes on with the next one.
    ASSERT_FALSE(button->isRenderDamaged());
    act(*button, *other);
    EXPECT_EQ(damaged, button->isRenderDamaged());
}

TEST_F(ButtonTest, TheTextIsRenderedAgainOnlyWhenAStateChangeChangesItsColour)
{
    // The button is passed twice, once as its text renderer and once as its widget, so that one
    // step can serve both Button and PairButton.
    typedef std::function<void(TextRenderer& text, Widget& self, Widget& other)> Step;
    struct Case {
        const char* what;
        Step setUp;
        Step act;
        bool damaged;
    };
    // The colour setters of both classes, as steps.
    const auto setHighlight = [](Color c) -> Step {
        return [c](TextRenderer&, Widget& self, Widget&) {
            // The pointer cast gives null for a PairButton, which sends it to the other branch.
            // The reference cast there throws std::bad_cast if the widget is of neither class.
            if (Button* b = dynamic_cast<Button*>(&self))
                b->setHighlightFontColor(c);
            else
                dynamic_cast<PairButton&>(self).setHighlightFontColor(c);
        };
    };
    const auto setDisabled = [](Color c) -> Step {
        return [c](TextRenderer&, Widget& self, Widget&) {
            if (Button* b = dynamic_cast<Button*>(&self))
                b->setDisabledFontColor(c);
            else
                dynamic_cast<PairButton&>(self).setDisabledFontColor(c);
        };
    };
    // Both steps are captured by value, because the arguments are often temporaries that are gone
    // by the time the combined step runs.
    const auto both = [](Step first, Step second) -> Step {
        return [first, second](TextRenderer& t, Widget& s, Widget& o) {
            first(t, s, o);
            second(t, s, o);
        };
    };
    const Step nothing = [](TextRenderer&, Widget&, Widget&) {};
    const Step select = [](TextRenderer&, Widget& self, Widget&) { self.select(); };
    const Step deselect = [](TextRenderer&, Widget& self, Widget&) { self.deselect(); };
    const Step disable = [](TextRenderer&, Widget& self, Widget&) { self.disableWidget(); };
    const Step enable = [](TextRenderer&, Widget& self, Widget&) { self.enableWidget(); };
    const Step focusOther = [](TextRenderer&, Widget&, Widget& other) { other.select(); };
    // The pointer handed over is the one already assigned, and the text must still be rendered
    // again: the same buffer is not taken as a sign that nothing changed.
    const Step sameBuffer = [](TextRenderer&, Widget& self, Widget&) {
        self.internalSetBuffer(self.getAssignedBuffer());
    };
    const Step noBuffer = [](TextRenderer& text, Widget& self, Widget&) {
        self.internalSetBuffer(nullptr);
        EXPECT_EQ(nullptr, text.getRenderCache());   // the cache goes too
    };
    // checkDamage sets no font colour, so the rows with kWhite rest on white being the default.
    // Selecting with a white highlight goes from white to white and leaves the text alone, while
    // an orange highlight changes it. A colour set for a state the button isn't in does no damage
    // either. The two buffer rows are different: they damage the text with no change of colour.
    const Case cases[] = {
        {"select, highlight as the font colour", both(setHighlight(kWhite), focusOther), select, false},
        {"select, highlight of its own", both(setHighlight(kOrange), focusOther), select, true},
        {"deselect, highlight of its own", both(setHighlight(kOrange), select), deselect, true},
        {"select, no highlight", focusOther, select, false},
        {"disable, disabled colour of its own", setDisabled(kGrey), disable, true},
        {"enable, disabled colour of its own", both(setDisabled(kGrey), disable), enable, true},
        {"disable, disabled colour as the font colour", setDisabled(kWhite), disable, false},
        {"disable, no disabled colour", nothing, disable, false},
        {"highlight set while focused", nothing, setHighlight(kOrange), true},
        {"highlight set while another has the focus", focusOther, setHighlight(kOrange), false},
        {"disabled colour set while disabled", disable, setDisabled(kGrey), true},
        {"disabled colour set while enabled", nothing, setDisabled(kGrey), false},
        {"the buffer handed again", nothing, sameBuffer, true},
        {"no buffer", nothing, noBuffer, true},
    };
    Tolvane::SmartPtr<pavo_rendering::IGraphicsBuffer> buffer = newWindowBuffer();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            SCOPED_TRACE("Button");
            // The same object fills the renderer and the widget parameter. Capturing by reference
            // is fine because checkDamage runs both steps before it returns.
            checkDamage<Button>(buffer, [&](Button& b, Widget& o) { c.setUp(b, b, o); },
                                [&](Button& b, Widget& o) { c.act(b, b, o); }, c.damaged);
        }
        {
            SCOPED_TRACE("PairButton");
            checkDamage<PairButton>(buffer, [&](PairButton& b, Widget& o) { c.setUp(b, b, o); },
                                    [&](PairButton& b, Widget& o) { c.act(b, b, o); }, c.damaged);
        }
    }
}

TEST_F(ButtonTest, TheTextIsDrawnInTheColourOfFocusAndDisabledState)
{
    struct Case {
        const char* what;
        bool focused, disabled;
        Color ink;
    };
    // Highlight and disabled colour are both set in each case, so the last row shows which one
    // takes precedence when both states hold.
    const Case cases[] = {
        {"plain", false, false, kWhite},
        {"focused", true, false, kOrange},
        {"disabled", false, true, kGrey},
        {"disabled and focused: disabled wins", true, true, kGrey},
    };
    const RectI area{100, 100, 400, 120};
    for (bool hd : {true, false}) {
        SCOPED_TRACE(hd ? "1920x1080" : "1280x720");
        useWindowSize(hd);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            // The two buttons live in separate trees over the same area, so selecting one does not
            // take the focus from the other, and each is judged in a picture of its own.
            Screen<Button> b = screen<Button>(RectSizeI{area.width, area.height}, PointI{area.x, area.y});
            b.button->setHighlightFontColor(kOrange);
            b.button->setDisabledFontColor(kGrey);
            Screen<PairButton> p = screen<PairButton>(RectSizeI{area.width, area.height}, PointI{area.x, area.y});
            p.button->setHighlightFontColor(kOrange);
            p.button->setDisabledFontColor(kGrey);
            for (Widget* w : {static_cast<Widget*>(b.button.get()), static_cast<Widget*>(p.button.get())}) {
                // Disabling comes before selecting, so the fourth case also requires that a
                // disabled button can still take the focus.
                w->setWidgetDisabled(c.disabled);
                if (c.focused)
                    w->select();
            }
            // A button starts with the focus, so the unfocused cases must hand it to the other
            // widget explicitly.
            if (!c.focused) {
                b.other->select();
                p.other->select();
            }
            // The state is checked before the colours, so a focus problem isn't mistaken for a
            // wrong ink.
            ASSERT_EQ(c.focused, b.button->isFocused());
            EXPECT_TRUE(inkIs(drawTree(*b.root), area, c.ink)) << "Button";
            EXPECT_TRUE(inkIs(drawTree(*p.root), area, c.ink)) << "PairButton";
            // The base colour is back after the draw.
            EXPECT_EQ(kWhite, b.button->getFontColor());
            EXPECT_EQ(kWhite, p.button->getFontColor());
        }
    }
}

// The pieces are cut at the places of the image the box ships, 140 or 94
// pixels, whichever window size the UI has.
TEST_F(ButtonTest, TheGlowFrameIsEightPiecesAroundAFocusedButton)
{
    // With a glow radius of 12 the frame reaches from 188 to 312 across and from 88 to 152 down.
    const RectI at{200, 100, 100, 40};
    for (const bool large : {true, false})
    for (const bool hd : {true, false}) {
        SCOPED_TRACE(std::string(hd ? "1920x1080" : "1280x720") + (large ? ", 140 image" : ", 94 image"));
        useWindowSize(hd);
        // The installed file is scaled once, in the third round, and stays small for the fourth.
        // The rounds with the large image must therefore come first.
        if (!large && hd) {
            ASSERT_NO_FATAL_FAILURE(scaleInstalledImage(Button::kGlowImage, pavo_rendering::RectSize{94, 94}));
        }
        Screen<Button> s = screen<Button>(RectSizeI{at.width, at.height}, PointI{at.x, at.y}, nullptr);
        s.button->setGlowRadius(12);
        ASSERT_NE(nullptr, s.button->getGlowImage());
        // Destinations follow from the button and the radius: the left column starts at 200 - 12 =
        // 188, the right one at 200 + 100 = 300. Corners are 12 x 12 and the sides span the
        // button's width or height. The source cuts cover the whole image, 36 + 68 + 36 = 140
        // across and 35 + 68 + 37 = 140 down, or 24 + 46 + 24 = 94 both ways. The centre cut is
        // not drawn, which leaves eight.
        const std::string pieces[8][2] = {
            {pixels({188, 88, 12, 12}, hd), large ? "(0, 0, 36, 35)" : "(0, 0, 24, 24)"},
            {pixels({200, 88, 100, 12}, hd), large ? "(36, 0, 68, 35)" : "(24, 0, 46, 24)"},
            {pixels({300, 88, 12, 12}, hd), large ? "(104, 0, 36, 35)" : "(70, 0, 24, 24)"},
            {pixels({188, 100, 12, 40}, hd), large ? "(0, 35, 36, 68)" : "(0, 24, 24, 46)"},
            {pixels({300, 100, 12, 40}, hd), large ? "(104, 35, 36, 68)" : "(70, 24, 24, 46)"},
            {pixels({188, 140, 12, 12}, hd), large ? "(0, 103, 36, 37)" : "(0, 70, 24, 24)"},
            {pixels({200, 140, 100, 12}, hd), large ? "(36, 103, 68, 37)" : "(24, 70, 46, 24)"},
            {pixels({300, 140, 12, 12}, hd), large ? "(104, 103, 36, 37)" : "(70, 70, 24, 24)"},
        };
        std::vector<std::string> frame;
        // The lists are compared in order, so the pieces must come as top row, left and right
        // side, then bottom row.
        for (const auto& piece : pieces)
            frame.push_back("resizeAndBlend " + piece[0] + " from " + piece[1]);

        // The recorder wraps the real blitter, so the same draw yields both the list of calls and
        // a picture to look at.
        Tolvane::SmartPtr<RecordingBlitter> recorder(new RecordingBlitter(blitter()));
        Drawable::setBlitterInterface(recorder);
        const Picture picture = drawTree(*s.root);
        EXPECT_EQ(frame, recorder->calls);
        // The light is there just outside the button, and the button's own
        // middle stays clear.
        const uint32_t edgeX = uint32_t(250 * picture.width() / 1920), aboveY = uint32_t(97 * picture.height() / 1080);
        // Canvas point 250, 97 is halfway along the top side and 3 units above it. At 1280 x 720
        // that is pixel 166, 64, inside the top piece, which covers rows 58 to 65.
        EXPECT_LT(0, picture.at(edgeX, aboveY).alpha);
        EXPECT_EQ(0, picture.at(edgeX, uint32_t(120 * picture.height() / 1080)).alpha);

        // Without the focus, no frame.
        s.other->select();
        // Calls pile up in the recorder, so the list is emptied before each further draw that is
        // to be judged.
        recorder->calls.clear();
        drawTree(*s.root);
        EXPECT_EQ(std::vector<std::string>{}, recorder->calls);

        // A radius of 0 lets the image go; a new radius takes it from the cache.
        s.button->select();
        s.button->setGlowRadius(0);
        EXPECT_EQ(nullptr, s.button->getGlowImage());
        recorder->calls.clear();
        drawTree(*s.root);
        EXPECT_EQ(std::vector<std::string>{}, recorder->calls);
        s.button->setGlowRadius(12);
        // Pointers are compared: the button must hold the very buffer the icon cache hands out,
        // not a second decoded copy.
        EXPECT_EQ(Icon::getIconBuff(Button::kGlowImage, pavo_rendering::IImageDecoder::kImageTypePNG),
                  s.button->getGlowImage());
        // The recorder lives only for this round, so the real blitter goes back before it is
        // released.
        Drawable::setBlitterInterface(blitter());
    }
}

TEST_F(ButtonTest, AGlowImageThatCannotServeDrawsNoFrameAndTheButtonWorksOn)
{
    // The replacement comes from the source assets, not from the installed ones that these cases
    // alter.
    const std::string small = std::string(PAVO_ASSETS_SOURCE) + "/pngs/check_on.png";
    struct Case {
        const char* what;
        std::function<void()> prepare;
        // Whether the button keeps the image. One that decodes but is too small is still held,
        // though no frame is drawn from it.
        bool imageHeld;
        int level;
        const char* message;
    };
    // Each step works whatever the one before left: the file is removed, then created anew by the
    // stream, then overwritten by the copy.
    const Case cases[] = {
        {"missing", [] { std::filesystem::remove(glowImagePath()); }, false, 0,
         "findImage failed for: kez_icon_square_hl.png"},
        {"not a picture", [] { std::ofstream(glowImagePath(), std::ios::trunc) << "not a picture"; }, false, 2,
         "Button[button]: no glow image kez_icon_square_hl.png, glow radius 12 draws no frame"},
        {"too small for its pieces",
         [&] {
             std::filesystem::copy_file(small, glowImagePath(), std::filesystem::copy_options::overwrite_existing);
         },
         true, 2, "Button[button]: glow image kez_icon_square_hl.png is 32 x 32, its frame needs 94 x 94: no frame drawn"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A glow image decoded earlier would otherwise be served from the cache, and the changed
        // file would never be read.
        Icon::clearAllCachedImages();
        c.prepare();
        Screen<Button> s = screen<Button>(RectSizeI{300, 120}, PointI{200, 100}, "OK");
        s.button->setHighlightFontColor(kOrange);
        s.button->select();
        s.button->setGlowRadius(12);
        EXPECT_EQ(c.imageHeld, s.button->getGlowImage() != nullptr);

        Tolvane::SmartPtr<RecordingBlitter> recorder(new RecordingBlitter(blitter()));
        Drawable::setBlitterInterface(recorder);
        const Picture picture = drawTree(*s.root);
        // The text's blend is the only call allowed; a resizeAndBlend in the list would mean that
        // part of a frame was drawn.
        EXPECT_EQ(std::vector<std::string>{"blend (200, 100) from (0, 0, 300, 120)"}, recorder->calls);
        EXPECT_TRUE(logged(c.level, c.message));
        EXPECT_TRUE(inkIs(picture, RectI{200, 100, 300, 120}, kOrange));

        // It goes on working: focus moves away and back, its text follows.
        s.button->deselect();
        s.other->select();
        // White and orange differ, so losing the focus must damage the text even though the glow
        // image failed.
        EXPECT_TRUE(s.button->isRenderDamaged());
        EXPECT_TRUE(inkIs(drawTree(*s.root), RectI{200, 100, 300, 120}, kWhite));
        s.button->select();
        EXPECT_TRUE(inkIs(drawTree(*s.root), RectI{200, 100, 300, 120}, kOrange));
        Drawable::setBlitterInterface(blitter());
    }
}

TEST_F(ButtonTest, APairButtonDrawsItsTextAboveBothWidgetsAndNoneWhileHidden)
{
    EventLog log;
    Tolvane::SmartPtr<Container> root = container("root");
    Tolvane::SmartPtr<PairButton> pair(new PairButton(RectSizeI{300, 120}, PointI{40, 60}));
    pair->setName("pair");
    // The foreground is set before the background on purpose of the check below: drawing order
    // must follow the roles, not the order of the setters.
    pair->setForeground(probe("fg", &log, RectSizeI{300, 120}, PointI{0, 0}, shadeWith(Color{128, 0, 0, 255})));
    pair->setBackground(probe("bg", &log, RectSizeI{300, 120}, PointI{0, 0}, shadeWith(Color{255, 0, 90, 0})));
    pair->setText("OK");
    pair->setFontSize(80);
    root->addWidget(pair);

    Tolvane::SmartPtr<RecordingBlitter> recorder(new RecordingBlitter(blitter()));
    Drawable::setBlitterInterface(recorder);
    drawTree(*root);
    // Both widgets cover the same rectangle, so their two shade entries read alike and can't show
    // which came first. The event log below settles that; this list shows that the text is blended
    // after both.
    EXPECT_EQ((std::vector<std::string>{"shade (40, 60, 300, 120)", "shade (40, 60, 300, 120)",
                                        "blend (40, 60) from (0, 0, 300, 120)"}),
              recorder->calls);
    EXPECT_EQ("pair:Background:draw pair:Foreground:draw ", log.take());

    // Hidden, the pair's widgets are hidden with it, and so is its text.
    pair->hide();
    recorder->calls.clear();
    const Picture picture = drawTree(*root);
    EXPECT_EQ(std::vector<std::string>{}, recorder->calls);
    EXPECT_TRUE(allPixelsAre(picture, Rect{0, 0, picture.width(), picture.height()}, Color{0, 0, 0, 0}));
}

TEST_F(ButtonTest, ClonesCopyColoursAndTextAndPairButtonsCloneTheirWidgets)
{
    EventLog log;
    Tolvane::SmartPtr<PairButton> pair(new PairButton(RectSizeI{300, 80}, PointI{40, 60}));
    pair->setName("pair");
    pair->setForeground(probe("fg", &log));
    pair->setBackground(probe("bg", &log));
    pair->setText("Pair");
    pair->setHighlightFontColor(kOrange);

    // The clone must own copies of both inner widgets, with itself as their parent. Sharing them
    // would let a change of state in one pair button show in the other.
    Tolvane::SmartPtr<PairButton> copy(pair->clone());
    ASSERT_NE(nullptr, copy->getForeground());
    ASSERT_NE(nullptr, copy->getBackground());
    EXPECT_NE(pair->getForeground(), copy->getForeground());
    EXPECT_NE(pair->getBackground(), copy->getBackground());
    EXPECT_EQ(copy.get(), copy->getForeground()->getParent());
    EXPECT_EQ(300, copy->getWidth());
    EXPECT_EQ(80, copy->getHeight());
    std::wstring text;
    copy->getText(text);
    EXPECT_EQ(L"Pair", text);
    // The variable starts with a colour other than the expected one, so a getter that returns true
    // without writing is caught.
    Color colour = kGrey;
    EXPECT_TRUE(copy->getHighlightFontColor(colour));
    EXPECT_EQ(kOrange, colour);
    colour = kGrey;
    // The getter returns false for a colour that was never set, and leaves the caller's variable
    // as it was.
    EXPECT_FALSE(copy->getDisabledFontColor(colour));
    EXPECT_EQ(kGrey, colour);   // untouched

    // Selecting the copy selects its own widgets, not the original's.
    log.take();
    // The log was emptied just before, so it holds only what this select causes: the background is
    // selected first, then the foreground.
    copy->select();
    EXPECT_EQ(":Background:select :Foreground:select ", log.take());   // a copy is unnamed
    EXPECT_TRUE(copy->getForeground()->isSelected());
    EXPECT_TRUE(copy->getBackground()->isSelected());
    EXPECT_FALSE(pair->getForeground()->isSelected());
    EXPECT_FALSE(pair->getBackground()->isSelected());
    // Disabling reaches the copy's own widgets and must stop there, leaving the original's
    // enabled.
    copy->disableWidget();
    EXPECT_FALSE(copy->getForeground()->isEnabled());
    EXPECT_TRUE(pair->getForeground()->isEnabled());

    // A button's clone shares the glow image and keeps its colours.
    Tolvane::SmartPtr<Button> button(new Button(RectSizeI{100, 40}));
    button->setText("Button");
    button->setDisabledFontColor(kGrey);
    button->setGlowRadius(12);
    Tolvane::SmartPtr<Button> buttonCopy(button->clone());
    // Unlike a pair button's widgets, the glow image is shared: both buttons must return the same
    // pointer.
    EXPECT_EQ(button->getGlowImage(), buttonCopy->getGlowImage());
    EXPECT_EQ(12u, buttonCopy->getGlowRadius());
    EXPECT_TRUE(buttonCopy->getDisabledFontColor(colour));
    EXPECT_EQ(kGrey, colour);
    EXPECT_FALSE(buttonCopy->getHighlightFontColor(colour));
    buttonCopy->getText(text);
    EXPECT_EQ(L"Button", text);
}
