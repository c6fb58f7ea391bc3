// Icons: the image shown for each state, secondary images, the two-state
// mark with its glow geometry, the offset icon's scaling around its
// centre, and the per-name cache, with a scripted decoder under the image
// class id.

#include "CountingDecoder.h"
#include "RecordingBlitter.h"
#include "TestWidgets.h"
#include "WidgetBox.h"

#include "ActivationIcon.h"
#include "Icon.h"
#include "MultiImageIcon.h"
#include "OffsetIcon.h"

#include <fstream>

using namespace kz_widgets;
using namespace kz_widgets_test;
using pavo_rendering::IImageDecoder;

namespace {

// Every asset here is loaded as this one type, so cache results in these cases differ by name
// alone.
const IImageDecoder::ImageType kPng = IImageDecoder::kImageTypePNG;

} // namespace

// The decoder registration and the icon cache are static and outlive a single case, so both are
// reset around each one. The exact decode counts asserted below hold only when a case starts from
// an empty cache.
class IconTest : public WidgetBox
{
protected:
    void SetUp() override
    {
        WidgetBox::SetUp();
        CountingDecoder::install();
        // An image left in the cache would be handed out without a decode and make the counts come
        // out too low.
        Icon::clearAllCachedImages();
        // "missing.png" and "later.png" are left out on purpose: cases below rely on those lookups
        // failing.
        installImageFiles({"normal.png", "high.png", "off.png", "one.png", "two.png", "three.png", "four.png"});
    }

    void TearDown() override
    {
        // The cached buffers are dropped before the base fixture is torn down, in the reverse
        // order of SetUp.
        Icon::clearAllCachedImages();
        CountingDecoder::unregister();
        WidgetBox::TearDown();
    }
};

TEST_F(IconTest, TheImageShownFollowsDisabledThenSelectedState)
{
    // Loading through the cache first gives the very buffers the icons will receive for the same
    // names, so the rows can compare pointers instead of pixels.
    IGraphicsBuffer* normal = Icon::getIconBuff("normal.png", kPng);
    IGraphicsBuffer* high = Icon::getIconBuff("high.png", kPng);
    IGraphicsBuffer* off = Icon::getIconBuff("off.png", kPng);
    ASSERT_TRUE(normal && high && off);
    // A false withHighlight or withDisabled means that load is tried with a file that does not
    // exist, so the image stays unset. Disabled is looked at first, then selected, then the normal
    // image: with both states on but no disabled image, the row expects high.
    struct Case {
        const char* what;
        bool withHighlight, withDisabled, selected, disabled;
        IGraphicsBuffer* shown;
    };
    const Case cases[] = {
        {"plain", true, true, false, false, normal},
        {"selected", true, true, true, false, high},
        {"disabled wins over selected", true, true, true, true, off},
        {"disabled without its image, selected", true, false, true, true, high},
        {"disabled without its image", true, false, false, true, normal},
        {"selected without a highlight", false, true, true, false, normal},
        {"highlight file missing", false, false, true, false, normal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Renders nothing itself: notes the image it was given.
        struct Shown : Icon {
            Shown() : Icon(RectSizeI{64, 32}) {}
            void renderIcon(IGraphicsBuffer* image) override { shown = image; }
            IGraphicsBuffer* shown = nullptr;
        };
        // A fresh icon for each row keeps images and states of one row from leaking into the next.
        Tolvane::SmartPtr<Shown> icon(new Shown());
        icon->loadIconAsset("normal.png", kPng);
        icon->loadHighlightIconAsset(c.withHighlight ? "high.png" : "missing.png", kPng);
        icon->loadDisableIconAsset(c.withDisabled ? "off.png" : "missing.png", kPng);
        icon->setSelected(c.selected);
        icon->setWidgetDisabled(c.disabled);
        icon->setBuffer(newWindowBuffer());
        // draw picks the image from the current state and passes it to the overridden renderIcon,
        // which is where the row reads it.
        icon->draw();
        EXPECT_EQ(c.shown, icon->shown);
    }
    EXPECT_TRUE(logged(0, "findImage failed for: missing.png"));
    // The three decodes are those of the lookups at the top; the loads in the seven rows are
    // answered by the cache, and a missing file never reaches the decoder.
    EXPECT_EQ(3, CountingDecoder::script().decodes);   // each file once, however many icons
}

TEST_F(IconTest, TheCacheKeepsOneDecodePerNameAndFailedDecodesAsNone)
{
    // Only the first decode is scripted to give no picture; the later ones succeed, which the rest
    // of the case needs.
    CountingDecoder::script().outcomes = {CountingDecoder::Outcome::NoPicture};
    EXPECT_EQ(nullptr, Icon::getIconBuff("one.png", kPng));
    EXPECT_EQ(nullptr, Icon::getIconBuff("one.png", kPng));   // not decoded again
    EXPECT_EQ(1, CountingDecoder::script().decodes);

    Tolvane::SmartPtr<Icon> a(new Icon(RectSizeI{64, 32}));
    Tolvane::SmartPtr<Icon> b(new Icon(RectSizeI{64, 32}));
    a->loadIconAsset("two.png", kPng);
    b->loadIconAsset("two.png", kPng);
    // One decode for "one.png" and one for "two.png": the second icon's load adds none.
    EXPECT_EQ(2, CountingDecoder::script().decodes);
    ASSERT_NE(nullptr, a->getImage());
    EXPECT_EQ(a->getImage(), b->getImage());

    // Clearing the cache leaves the icons their image; the next load decodes again.
    Tolvane::SmartPtr<IGraphicsBuffer> held(a->getImage());
    Icon::clearAllCachedImages();
    // The extra reference in held keeps the buffer alive, so its address cannot be reused and
    // equal pointers really mean the same image.
    EXPECT_EQ(held.get(), a->getImage());
    EXPECT_NE(nullptr, Icon::getIconBuff("one.png", kPng));   // decoded again, and this time it works
    // Clearing also forgot the failed result, so "one.png" went to the decoder again: two decodes
    // before, three now.
    EXPECT_EQ(3, CountingDecoder::script().decodes);

    // A file not found is not cached: found later, it decodes.
    EXPECT_EQ(nullptr, Icon::getIconBuff("later.png", kPng));
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the next lookup. Its content need not be an image, as the scripted decoder supplies the
    // picture.
    std::ofstream(Tolvane::Q600BcmPlatformSettings().getAssetsPath() + "/pngs/later.png") << "later";
    EXPECT_NE(nullptr, Icon::getIconBuff("later.png", kPng));
}

TEST_F(IconTest, TheIconIsStretchedAndOnlyItsClippedPartDrawn)
{
    // With a 32x16 image in a 960x540 icon, the visible lower half starts at 270, which maps to
    // source row 270 * 16 / 540 = 8 and takes the 8 rows below it.
    CountingDecoder::script().size = RectSize{32, 16};
    Tolvane::SmartPtr<RecordingBlitter> recorder(new RecordingBlitter(blitter()));
    struct Case {
        const char* what;
        bool parent, fade;
        const char* call;
    };
    // Both rows expect the same rectangles; only the operation differs. An icon that is itself the
    // root replaces what is in the window, while one below a container is blended over it.
    const Case cases[] = {
        {"root", false, false, "resize (0, 270, 960, 270) from (0, 8, 32, 8)"},
        {"in a tree", true, false, "resizeAndBlend (0, 270, 960, 270) from (0, 8, 32, 8)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tolvane::SmartPtr<Icon> icon(new Icon(RectSizeI{960, 540}));
        icon->loadIconAsset("normal.png", kPng);
        icon->setVisibleRect(RectI{0, 270, 960, 270});
        Tolvane::SmartPtr<Container> root = container("root");
        root->setVisibleRect(RectI{0, 0, 1920, 1080});
        if (c.parent)
            root->addWidget(icon);
        Drawable::setBlitterInterface(recorder);
        Tolvane::SmartPtr<IGraphicsBuffer> window = newWindowBuffer();
        // The cast gives both branches the type Widget&, since Container and Icon references do
        // not convert to each other.
        Widget& top = c.parent ? static_cast<Widget&>(*root) : *icon;
        top.setBuffer(window);
        // Without a parent nothing passes a clip down to the icon, so it is set by hand to the
        // same lower half.
        if (!c.parent)
            icon->updateClipRect(RectI{0, 270, 960, 270});
        top.draw();
        Drawable::setBlitterInterface(blitter());
        // Comparing the whole list also proves that there was exactly one call.
        EXPECT_EQ(std::vector<std::string>{c.call}, recorder->calls);
        recorder->calls.clear();
    }

    // No width: nothing drawn, nothing divided by it.
    Tolvane::SmartPtr<Icon> thin(new Icon(RectSizeI{0, 540}));
    thin->loadIconAsset("normal.png", kPng);
    Drawable::setBlitterInterface(recorder);
    thin->setBuffer(newWindowBuffer());
    thin->draw();
    // Calling renderIcon directly reaches the scaling step even if draw has already turned the
    // empty icon away.
    thin->renderIcon(thin->getImage());
    Drawable::setBlitterInterface(blitter());
    EXPECT_TRUE(recorder->calls.empty());
}

TEST_F(IconTest, SecondaryImagesAndTheMarksFourStates)
{
    Tolvane::SmartPtr<MultiImageIcon> multi(new MultiImageIcon(RectSizeI{64, 32}));
    multi->loadIconAsset("normal.png", kPng);
    multi->addSecondaryIconAsset("one.png", kPng);
    multi->addSecondaryIconAsset("missing.png", kPng);   // adds nothing
    multi->addSecondaryIconAsset("two.png", kPng);
    // The main image counts as number 0, followed by "one.png" and "two.png"; the failed load
    // takes no number.
    EXPECT_EQ(3u, multi->getTotalNumImages());
    struct Number {
        uint32_t asked, current;
    };
    // Numbers past the end wrap around by the image count: 7 % 3 = 1 and 3 % 3 = 0.
    for (const Number& n : {Number{7, 1}, Number{2, 2}, Number{3, 0}, Number{0, 0}}) {
        multi->setCurrentImageNum(n.asked);
        EXPECT_EQ(n.current, multi->getCurrentImageNum()) << n.asked;
    }

    // The mark: image 1 to 4 by selection and activity; kept while disabled.
    struct Mark : ActivationIcon {
        Mark() : ActivationIcon(RectSizeI{32, 32}) {}
        void renderIcon(IGraphicsBuffer* image) override { shown = image; }
        IGraphicsBuffer* shown = nullptr;
    };
    Tolvane::SmartPtr<Mark> mark(new Mark());
    mark->loadIconAsset("normal.png", kPng);
    for (const char* name : {"one.png", "two.png", "three.png", "four.png"})
        mark->addSecondaryIconAsset(name, kPng);
    mark->setBuffer(newWindowBuffer());
    // Draws anew on each call, so the returned image reflects the state at that moment and not an
    // earlier draw.
    const auto shown = [&mark]() {
        mark->draw();
        return mark->shown;
    };
    EXPECT_EQ(Icon::getIconBuff("normal.png", kPng), shown());   // until the first change
    struct State {
        bool selected, active;
        uint32_t image;
        const char* name;
    };
    // The number is 1 + 2 * selected + active, so selected and inactive gives 3. Image 0 has no
    // place in this scheme and is left behind as soon as the first row sets its states, even
    // though both are false.
    const State states[] = {{false, false, 1, "one.png"}, {false, true, 2, "two.png"},
                            {true, false, 3, "three.png"}, {true, true, 4, "four.png"}};
    for (const State& s : states) {
        SCOPED_TRACE(s.name);
        mark->setSelected(s.selected);
        mark->setActive(s.active);
        // The setters choose the number at once; no draw is needed in between.
        EXPECT_EQ(s.image, mark->getCurrentImageNum());
        EXPECT_EQ(Icon::getIconBuff(s.name, kPng), shown());
    }
    // The mark enters this part selected and active, at image 4. Changes made while it is disabled
    // must not alter the number; it is worked out again on enabling and then lands on 1, neither
    // selected nor active.
    mark->disableWidget();
    mark->toggle();
    mark->deselect();
    EXPECT_EQ(4u, mark->getCurrentImageNum());
    mark->enableWidget();
    EXPECT_EQ(1u, mark->getCurrentImageNum());
}

TEST_F(IconTest, GlowRescaleDoublesTheMarkAndTheSettersConvert)
{
    Tolvane::SmartPtr<ActivationIcon> mark(new ActivationIcon(RectSizeI{40, 20}, PointI{100, 50}));
    mark->setGlowRescale(true);
    EXPECT_EQ(80, mark->getWidth());
    EXPECT_EQ(40, mark->getHeight());
    // Turning the glow on stores (8 * x - width) / 4 with the width before doubling: (800 - 40) /
    // 4 = 190, and likewise (400 - 20) / 4 = 95 for y.
    EXPECT_EQ((800 - 40) / 4, mark->getParentOrigin().x);
    EXPECT_EQ((400 - 20) / 4, mark->getParentOrigin().y);
    // A second doubling would give 160, so repeating the current setting must do nothing.
    mark->setGlowRescale(true);   // no change
    EXPECT_EQ(80, mark->getWidth());

    struct Case {
        const char* what;
        std::function<void(ActivationIcon&)> set;
        RectI stored;   // x, y, width, height
    };
    // Callers go on using unscaled values. Positions are converted with the stored, already
    // doubled size, so setX(100) gives (800 - 80) / 4 = 180, not the 190 from switching on. Sizes
    // and shifts are simply doubled, and setting a size leaves the origin where it was.
    const Case cases[] = {
        {"setX", [](ActivationIcon& m) { m.setX(100); }, RectI{180, 95, 80, 40}},
        {"setY", [](ActivationIcon& m) { m.setY(30); }, RectI{190, 50, 80, 40}},
        {"setParentOrigin", [](ActivationIcon& m) { m.setParentOrigin(PointI{100, 30}); }, RectI{180, 50, 80, 40}},
        {"setWidth", [](ActivationIcon& m) { m.setWidth(50); }, RectI{190, 95, 100, 40}},
        {"setHeight", [](ActivationIcon& m) { m.setHeight(25); }, RectI{190, 95, 80, 50}},
        {"shiftHorz", [](ActivationIcon& m) { m.shiftHorz(5); }, RectI{200, 95, 80, 40}},
        {"shiftVert", [](ActivationIcon& m) { m.shiftVert(-5); }, RectI{190, 85, 80, 40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row works on its own clone, so all start from 190, 95, 80, 40 with the glow on, and
        // mark itself stays unchanged for the checks after the loop.
        Tolvane::SmartPtr<ActivationIcon> m(mark->clone());
        c.set(*m);
        // The extra parentheses keep the commas inside the braces from being taken as separators
        // of macro arguments.
        EXPECT_EQ(c.stored, (RectI{m->getParentOrigin().x, m->getParentOrigin().y, m->getWidth(), m->getHeight()}));
    }
    mark->setVisibleRect(RectI{10, 0, 20, 10});
    EXPECT_EQ((RectI{(80 - 80) / 4, (0 - 40) / 4, 40, 20}), mark->getVisibleRect());

    // Off again: setX(100) at stored width 80 stored 180; halved, 40 wide at (720 + 40) / 8 = 95.
    mark->setX(100);
    // The position does not return to 100, because setX converted with width 80 while switching
    // off converts back with the halved width 40.
    mark->setGlowRescale(false);
    EXPECT_EQ(40, mark->getWidth());
    EXPECT_EQ(95, mark->getParentOrigin().x);
    mark->setX(100);
    EXPECT_EQ(100, mark->getParentOrigin().x);
}

TEST_F(IconTest, OffsetIconScalesAroundItsCentreAndRefusesNonPositiveModifiers)
{
    struct Case {
        float sx, sy;
        RectI stored;
    };
    // The origin moves by half the change in size so the centre stays put: at 0.5 the width goes
    // from 64 to 32 and x from 100 to 100 + 16 = 116; at 2.0 x becomes 100 - 32 = 68. Zero is
    // refused as well as negative values.
    const Case cases[] = {
        {0.5f, 1.0f, RectI{116, 50, 32, 40}},
        {1.0f, 0.5f, RectI{100, 60, 64, 20}},
        {2.0f, 1.5f, RectI{68, 40, 128, 60}},
        {0.0f, -1.0f, RectI{100, 50, 64, 40}},   // refused
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sx << " x " << c.sy);
        Tolvane::SmartPtr<OffsetIcon> icon(new OffsetIcon(RectSizeI{64, 40}, PointI{100, 50}));
        icon->setScaleModifierX(c.sx);
        icon->setScaleModifierY(c.sy);
        EXPECT_EQ(c.stored, (RectI{icon->getParentOrigin().x, icon->getParentOrigin().y, icon->getWidth(),
                                   icon->getHeight()}));
        // The stored modifiers stay 1: the setters store what they are given.
        icon->setX(7);
        icon->setWidth(9);
        EXPECT_EQ(7, icon->getParentOrigin().x);
        EXPECT_EQ(9, icon->getWidth());
    }
    EXPECT_TRUE(logged(2, "OffsetIcon [] refuses horizontal scale modifier 0: it must be above 0"));
    EXPECT_TRUE(logged(2, "OffsetIcon [] refuses vertical scale modifier -1: it must be above 0"));

    // A set visible rect shrinks around its centre too.
    Tolvane::SmartPtr<OffsetIcon> icon(new OffsetIcon(RectSizeI{64, 40}, PointI{100, 50}));
    icon->setVisibleRect(RectI{0, 0, 32, 40});
    icon->setScaleModifierX(0.5f);
    // The rect shrinks around its own centre at 16, not the icon's at 32: 16 wide from 8 to 24.
    EXPECT_EQ((RectI{8, 0, 16, 40}), icon->getVisibleRect());
}

// The box's own check mark, read by the image module from the installed
// assets and stretched to twice its size.
TEST_F(IconTest, AnAssetImageIsDecodedByTheImageModuleAndStretched)
{
    // The scripted decoder has to go first, as the real module is meant to answer for images in
    // this case.
    CountingDecoder::unregister();
    loadImageModule();
    installAssets();
    Tolvane::SmartPtr<Container> root = container("root");
    Tolvane::SmartPtr<Icon> mark(new Icon(RectSizeI{64, 64}, PointI{100, 100}));
    mark->loadIconAsset("check_on.png", kPng);
    ASSERT_NE(nullptr, mark->getImage());
    // The source is 32 wide and the icon 64, so each source pixel covers two in each direction in
    // the checks below.
    EXPECT_EQ(32u, mark->getImage()->getSize().width);
    root->addWidget(mark);
    const Picture picture = drawTree(*root);
    EXPECT_EQ(Color({255, 255, 255, 255}), picture.at(101, 101));   // the frame
    // The filled square starts 18 pixels into the icon and is 28 wide, which leaves 18 on the far
    // side as well.
    EXPECT_TRUE(allPixelsAre(picture, Rect{118, 118, 28, 28}, Color{255, 40, 120, 220}));
    EXPECT_EQ(Color({0, 0, 0, 0}), picture.at(110, 110));           // clear inside the frame
    EXPECT_EQ(Color({0, 0, 0, 0}), picture.at(99, 99));             // outside the icon
    // The icon covers 100 to 163, so 164 is the first pixel beyond it, as 99 is the last one
    // before it.
    EXPECT_EQ(Color({0, 0, 0, 0}), picture.at(164, 164));
}
