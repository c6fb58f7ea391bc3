// Fills, image panels and selection pairs: what each hands the blitter,
// the one-entry background cache and its retries with a scripted decoder
// under the image class id, and an MPEG still made by ffmpeg decoded by
// the rendering service's still-picture decoder, into the window itself
// for a root panel.

#include "CountingDecoder.h"
#include "RecordingBlitter.h"
#include "TestWidgets.h"
#include "WidgetBox.h"

#include "FillWidget.h"
#include "ImageBackgroundPanel.h"
#include "SelectionPair.h"
#include "SolidFillPanel.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

using namespace kz_widgets;
using namespace kz_widgets_test;
using pavo_rendering::IImageDecoder;

namespace {

// Opaque (alpha comes first), so a blend over cleared pixels leaves exactly this value. The
// scripted decoder's pictures are compared with it too, so the two colours must change together.
const Color kRed{255, 200, 40, 40};

} // namespace

// The decoder's script, the background cache and the installed blitter are reached through static
// calls and so are shared by panels and tests alike. The fixture resets the cache and the decoder
// on both sides of a test, and swaps the blitter only while recordDraw runs.
class PanelTest : public WidgetBox
{
protected:
    void SetUp() override
    {
        WidgetBox::SetUp();
        CountingDecoder::install();
        // A picture left in the cache would spare a decode and upset the counts the tests compare.
        ImageBackgroundPanel::clearAllCachedImages();
        mImages = Tolvane::Q600BcmPlatformSettings().getAssetsPath() + "/pngs";
        // image() writes with an ofstream, which makes no directories; a directory that already
        // exists is no error here.
        std::filesystem::create_directories(mImages);
        // The search path is the directory above "pngs", and the tests name their images by bare
        // file name.
        pavo_common::PavoAssets::getSingleton()->addSearchPath(Tolvane::Q600BcmPlatformSettings().getAssetsPath());
        mRecorder = new RecordingBlitter(blitter());
    }

    void TearDown() override
    {
        // Undone before the base class is torn down: the cached picture, the decoder's
        // registration and the recorder, which wraps the base's blitter.
        ImageBackgroundPanel::clearAllCachedImages();
        CountingDecoder::unregister();
        mRecorder = nullptr;
        WidgetBox::TearDown();
    }

    // A file the decoder is handed; its first bytes are checked at every load.
    void image(const std::string& name)
    {
        // Just the eight-byte PNG signature and the file's own name: with a scripted decoder no
        // real picture is needed. Binary mode matters, since a text stream may translate the line
        // ends inside the signature.
        std::ofstream(mImages + "/" + name, std::ios::binary) << "\x89PNG\r\n\x1A\n" << name;
        CountingDecoder::script().expectedStart = "\x89PNG\r\n\x1A\n";
    }

    // Draws through the recorder; its calls.
    std::vector<std::string> recordDraw(Widget& root)
    {
        // Earlier drawings are forgotten, so the result holds this one alone. It is returned by
        // value, and a later call cannot change it.
        mRecorder->calls.clear();
        // Installed before setBuffer, so blits made while the tree takes its buffer would be
        // recorded as well, not just those of draw().
        Drawable::setBlitterInterface(mRecorder);
        Tolvane::SmartPtr<IGraphicsBuffer> buffer = newWindowBuffer();
        root.setBuffer(buffer);
        root.draw();
        // The blitter is a static setting: left in place, the recorder would also serve later
        // drawings made without recordDraw, such as drawTree's.
        Drawable::setBlitterInterface(blitter());
        return mRecorder->calls;
    }

    std::string mImages;
    Tolvane::SmartPtr<RecordingBlitter> mRecorder;
};

TEST_F(PanelTest, FillsBlendInATreeAndOverwriteAsRootsWhenAnimatedOrUnblended)
{
    // The flags choose the set-up: parent puts the fill in a container, clear swaps the red for a
    // fully transparent colour. An empty list of calls means that nothing may be drawn.
    struct Case {
        const char* what;
        bool parent, animated, blending, clear;
        std::vector<std::string> calls;
    };
    // The rule behind the table: a fill blends ("shade") only if it has a parent, has no animation
    // and may blend; failing one of these it overwrites ("fill"). Transparency saves the call only
    // in the blending case.
    const Case cases[] = {
        {"in a tree", true, false, true, false, {"shade (150, 75, 300, 150)"}},
        {"a root", false, false, true, false, {"fill (150, 75, 300, 150)"}},
        {"animated", true, true, true, false, {"fill (150, 75, 300, 150)"}},
        {"blending not allowed", true, false, false, false, {"fill (150, 75, 300, 150)"}},
        // Clear over what lies below changes nothing; a clear root or an
        // unblended fill still clears its pixels.
        {"clear in a tree", true, false, true, true, {}},
        {"clear root", false, false, true, true, {"fill (150, 75, 300, 150)"}},
        {"clear, blending not allowed", true, false, false, true, {"fill (150, 75, 300, 150)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tolvane::SmartPtr<FillWidget> fill(new FillWidget(RectSizeI{300, 150}, PointI{150, 75}));
        fill->setFillColor(c.clear ? Color{0, 0, 0, 0} : kRed);
        fill->setBlendingAllowed(c.blending);
        if (c.animated)
            fill->setAnimation(reinterpret_cast<Animation*>(fill.get()));   // only compared with null
        Tolvane::SmartPtr<Container> root = container("root");
        if (c.parent)
            root->addWidget(fill);
        // The cast gives both branches of the conditional one type, Widget&; Container and
        // FillWidget alone have no common one.
        const std::vector<std::string> calls = recordDraw(c.parent ? static_cast<Widget&>(*root) : *fill);
        EXPECT_EQ(c.calls, calls);
        fill->clearAnimation();
    }

    // A solid panel paints under its children, by the same rule.
    Tolvane::SmartPtr<SolidFillPanel> panel(new SolidFillPanel(RectSizeI{600, 300}, PointI{0, 0}));
    panel->setFillColor(kRed);
    Tolvane::SmartPtr<FillWidget> child(new FillWidget(RectSizeI{60, 30}, PointI{10, 10}));
    child->setFillColor(kRed);
    panel->addWidget(child);
    // The panel is the root and overwrites, while its child has a parent and blends. Once the
    // panel itself is put under a root below, its own call turns into a shade and the child's
    // stays the same.
    EXPECT_EQ((std::vector<std::string>{"fill (0, 0, 600, 300)", "shade (10, 10, 60, 30)"}), recordDraw(*panel));
    Tolvane::SmartPtr<Container> root = container("root");
    root->addWidget(panel);
    EXPECT_EQ((std::vector<std::string>{"shade (0, 0, 600, 300)", "shade (10, 10, 60, 30)"}), recordDraw(*root));
    Tolvane::SmartPtr<SolidFillPanel> copy(panel->clone());
    EXPECT_EQ(kRed, copy->getFillColor());
    EXPECT_EQ(1u, copy->getChildrenNames().size());

    // No area: nothing drawn, nothing divided.
    Tolvane::SmartPtr<FillWidget> empty(new FillWidget(RectSizeI{0, 150}, PointI{0, 0}));
    // The width is 0 and the height is not, so one empty side is enough to suppress the call.
    EXPECT_TRUE(recordDraw(*empty).empty());
}

TEST_F(PanelTest, PanelsShareOneDecodeAndADifferentImageEvictsIt)
{
    image("a.png");
    image("b.png");
    Tolvane::SmartPtr<ImageBackgroundPanel> first(new ImageBackgroundPanel(RectSizeI{1920, 1080}));
    Tolvane::SmartPtr<ImageBackgroundPanel> second(new ImageBackgroundPanel(RectSizeI{1920, 1080}));
    Tolvane::SmartPtr<ImageBackgroundPanel> other(new ImageBackgroundPanel(RectSizeI{1920, 1080}));
    first->decodeImage("a.png", IImageDecoder::kImageTypePNG);
    second->decodeImage("a.png", IImageDecoder::kImageTypePNG);
    other->decodeImage("b.png", IImageDecoder::kImageTypePNG);
    EXPECT_EQ(0, CountingDecoder::script().decodes);   // naming decodes nothing

    Tolvane::SmartPtr<IGraphicsBuffer> window = newWindowBuffer();
    first->setBuffer(window);
    second->setBuffer(window);
    // The first panel's setBuffer decodes; the second finds a.png in the cache.
    EXPECT_EQ(1, CountingDecoder::script().decodes);
    ASSERT_NE(nullptr, first->getImage());
    // The same pointer, so the panels share one buffer and not merely equal pictures.
    EXPECT_EQ(first->getImage(), second->getImage());
    EXPECT_EQ(IImageDecoder::kImageTypePNG, CountingDecoder::script().lastType);

    // Taking turns with another background decodes at every hand-over.
    other->setBuffer(window);
    first->setBuffer(window);
    other->setBuffer(window);
    // One decode for the first two panels, then b.png, a.png and b.png again, each evicting the
    // one before: 1 + 3 = 4.
    EXPECT_EQ(4, CountingDecoder::script().decodes);
    EXPECT_NE(first->getImage(), other->getImage());
    // A null buffer drops the image; the cache keeps the last decode.
    first->setBuffer(nullptr);
    EXPECT_EQ(nullptr, first->getImage());
    // b.png was decoded last and is still cached, so the count stays at 4.
    other->setBuffer(window);
    EXPECT_EQ(4, CountingDecoder::script().decodes);
    EXPECT_EQ(0, CountingDecoder::script().loadsNotAtStart);

    // The image stretched over the panel, the clipped part drawn: a
    // 960 x 540 image, the lower half visible.
    CountingDecoder::script().size = RectSize{960, 540};
    // Forces a new decode, so that the picture has the size just scripted.
    ImageBackgroundPanel::clearAllCachedImages();
    Tolvane::SmartPtr<ImageBackgroundPanel> stretched(new ImageBackgroundPanel(RectSizeI{1920, 1080}));
    stretched->decodeImage("a.png", IImageDecoder::kImageTypePNG);
    stretched->setVisibleRect(RectI{0, 540, 1920, 540});
    // The source follows the visible part in proportion: y 540 of 1080 becomes 270 of 540, and the
    // width 1920 becomes 960. As a root the panel overwrites, hence a plain resize.
    EXPECT_EQ(std::vector<std::string>{"resize (0, 540, 1920, 540) from (0, 270, 960, 270)"}, recordDraw(*stretched));
    useWindowSize(false);
    Tolvane::SmartPtr<Container> root = container("root");
    root->addWidget(stretched);
    root->setVisibleRect(RectI{0, 0, 1920, 1080});
    // The window is now 1280 x 720, two thirds of the layout size, so y 540 becomes 360 and the
    // width 1920 becomes 1280. The source rectangle is in image pixels and stays as it was. Having
    // a parent, the panel now blends.
    EXPECT_EQ(std::vector<std::string>{"resizeAndBlend (0, 360, 1280, 360) from (0, 270, 960, 270)"},
              recordDraw(*root));
    const Picture picture = drawTree(*root);
    EXPECT_TRUE(allPixelsAre(picture, Rect{0, 360, 1280, 360}, kRed));
    // The half outside the visible rectangle must stay untouched.
    EXPECT_TRUE(allPixelsAre(picture, Rect{0, 0, 1280, 360}, Color{0, 0, 0, 0}));

    // A panel of no height holds its image and draws nothing.
    Tolvane::SmartPtr<ImageBackgroundPanel> flat(new ImageBackgroundPanel(RectSizeI{1920, 0}));
    flat->decodeImage("a.png", IImageDecoder::kImageTypePNG);
    EXPECT_TRUE(recordDraw(*flat).empty());
    EXPECT_NE(nullptr, flat->getImage());
}

TEST_F(PanelTest, DecodesAreRetriedFromTheFileStartUpToTenTimes)
{
    using O = CountingDecoder::Outcome;
    // nullMessages counts the attempts that gave no picture; a failed load is an attempt too, but
    // logs no such message.
    struct Case {
        const char* what;
        std::deque<O> outcomes;
        bool decoded;
        int nullMessages;
        std::string last;   // the message that ends the decode, at its level
        int level;
    };
    // An attempt with no outcome left in the script succeeds, as the first case shows. The last
    // case therefore proves the limit: it scripts exactly ten failures, and an eleventh attempt
    // would have produced a picture.
    const Case cases[] = {
        {"at once", {}, true, 0, "", 0},
        {"fourth attempt", {O::NoPicture, O::NoPicture, O::NoPicture}, true, 3,
         "3 failed attempts before successful background image decode", 2},
        {"after failed loads", {O::LoadFails, O::LoadFails}, true, 0,
         "2 failed attempts before successful background image decode", 2},
        {"never", std::deque<O>(10, O::NoPicture), false, 10, "failed to decode: a.png", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CountingDecoder::install();
        image("a.png");
        CountingDecoder::script().outcomes = c.outcomes;
        // The cases share one file name, so without this a picture decoded by one case would serve
        // the next and its script would go unused.
        ImageBackgroundPanel::clearAllCachedImages();
        Tolvane::SmartPtr<ImageBackgroundPanel> panel(new ImageBackgroundPanel(RectSizeI{1920, 1080}));
        panel->decodeImage("a.png", IImageDecoder::kImageTypePNG);
        // The log runs on across the cases; remembering its length lets the count below see only
        // this case's warnings.
        const size_t before = loggedAt(2).size();
        panel->setBuffer(newWindowBuffer());
        EXPECT_EQ(c.decoded, panel->getImage() != nullptr);
        std::vector<std::string> warnings = loggedAt(2);
        warnings.erase(warnings.begin(), warnings.begin() + before);
        EXPECT_EQ(c.nullMessages, std::count(warnings.begin(), warnings.end(), "Decoder returned null buffer"));
        if (!c.last.empty()) {
            EXPECT_TRUE(logged(c.level, c.last));
        }
        EXPECT_EQ(0, CountingDecoder::script().loadsNotAtStart) << "a load began inside the file";
    }
    // Ten failures: the panel paints itself transparent.
    Tolvane::SmartPtr<ImageBackgroundPanel> panel(new ImageBackgroundPanel(RectSizeI{1920, 1080}));
    // No image was named for this panel, so it has none to draw and covers its whole area with one
    // fill.
    EXPECT_EQ(std::vector<std::string>{"fill (0, 0, 1920, 1080)"}, recordDraw(*panel));
    EXPECT_TRUE(logged(0, "findImage failed for: "));   // no name
}

TEST_F(PanelTest, MpegStillsGoToTheStillDecoderAndARootDrawsItIntoTheWindow)
{
    const std::string still = mImages + "/still.m2v";
    // Nothing below means anything without the file, so a failing ffmpeg ends the test here. The
    // colour is red 32, green 80, blue 192.
    ASSERT_EQ(0, system(("ffmpeg -v error -y -f lavfi -i color=c=0x2050C0:size=176x144 -frames:v 1 "
                         "-c:v mpeg2video -q:v 2 " + still).c_str()));
    // TearDown unregisters once more, so a second call has to be harmless.
    CountingDecoder::unregister();   // stills never reach the image class
    // The message looked for below is logged at level 6. The destructor puts level 5 back even
    // when an ASSERT leaves the test early.
    struct TraceLevel {
        TraceLevel() { EXPECT_LT(0, logging_set_level("kzwidgets", 6)); }
        ~TraceLevel() { logging_set_level("kzwidgets", 5); }
    } trace;
    useWindowSize(false);

    // Inside a tree: decoded once, into a buffer of its own.
    Tolvane::SmartPtr<Container> root = container("root");
    // A quarter of the screen: 640 x 360 pixels in the 1280 x 720 window, so (100, 100) lies
    // inside it and the right half must stay clear.
    Tolvane::SmartPtr<ImageBackgroundPanel> inner(new ImageBackgroundPanel(RectSizeI{960, 540}, PointI{0, 0}));
    inner->decodeImage("still.m2v", IImageDecoder::kImageTypeIFrame);
    root->addWidget(inner);
    Picture picture = drawTree(*root);
    ASSERT_NE(nullptr, inner->getImage());
    EXPECT_FALSE(inner->isDrawingDirectly());
    const Color blue = picture.at(100, 100);
    EXPECT_EQ(255, blue.alpha);
    // The source has 160 more blue than red; half of that is asked for, as MPEG's colour
    // conversion and compression shift the values.
    EXPECT_GT(blue.blue, blue.red + 80) << describe(blue);
    EXPECT_TRUE(allPixelsAre(picture, Rect{640, 0, 640, 720}, Color{0, 0, 0, 0}));

    // As a root: no image held; the still decoded into the window at every draw.
    ImageBackgroundPanel::clearAllCachedImages();
    Tolvane::SmartPtr<ImageBackgroundPanel> screen(new ImageBackgroundPanel(RectSizeI{1920, 1080}));
    screen->decodeImage("still.m2v", IImageDecoder::kImageTypeIFrame);
    picture = drawTree(*screen);
    EXPECT_TRUE(logged(6, "We will draw the root iframe directly to the background later"));
    EXPECT_TRUE(screen->isDrawingDirectly());
    EXPECT_EQ(nullptr, screen->getImage());
    // Compared with the colour sampled from the panel in the tree, within 8 a channel, since the
    // two pictures reach the window by different routes.
    EXPECT_TRUE(allPixelsAre(picture, Rect{0, 0, 1280, 720}, blue, 8));
    EXPECT_FALSE(logged(0, "FAILED TO DRAW BACKGROUND PANEL"));
}

TEST_F(PanelTest, APairNamesSelectsAndEnablesItsWidgetsTogether)
{
    EventLog log;
    Tolvane::SmartPtr<SelectionPair> pair(new SelectionPair(RectSizeI{400, 80}, PointI{100, 100}));
    pair->setForeground(probe("f", &log));
    pair->setBackground(probe("b", &log));
    // Naming the pair renames the widgets it already holds: "f" and "b" become the pair's name and
    // their role.
    pair->setName("row1");
    EXPECT_EQ("row1:Foreground", pair->getForeground()->getName());
    EXPECT_EQ("row1:Background", pair->getBackground()->getName());
    // Empties the log, so that the strings below hold only what follows.
    log.take();

    Tolvane::SmartPtr<Container> root = container("root");
    root->addWidget(pair);
    root->setBuffer(newWindowBuffer());
    root->draw();
    // The background comes first, so the foreground is painted over it; the other operations keep
    // the same order.
    EXPECT_EQ("row1:Background:draw row1:Foreground:draw ", log.take());
    pair->select();
    EXPECT_EQ("row1:Background:select row1:Foreground:select ", log.take());
    EXPECT_EQ(pair->getForeground(), pair->getFocusedChild());
    pair->deselect();
    pair->disableWidget();
    pair->enableWidget();
    EXPECT_EQ("row1:Background:deselect row1:Foreground:deselect row1:Background:disable row1:Foreground:disable "
              "row1:Background:enable row1:Foreground:enable ",
              log.take());

    // A clone: the size and clones of both widgets, nothing else.
    Tolvane::SmartPtr<SelectionPair> copy(pair->clone());
    EXPECT_EQ(400, copy->getWidth());
    EXPECT_EQ(0, copy->getParentOrigin().x);
    // The name is not cloned, so the copies of the widgets are left with an empty prefix before
    // their role.
    EXPECT_EQ("", copy->getName());
    EXPECT_EQ(":Foreground", copy->getForeground()->getName());
    EXPECT_NE(pair->getForeground(), copy->getForeground());

    // A new foreground replaces the old one among the children; null leaves
    // only the background.
    pair->setForeground(probe("g", &log));
    // Two, not three: the old foreground has left the children.
    EXPECT_EQ(2u, pair->getChildrenNames().size());
    pair->setForeground(nullptr);
    EXPECT_EQ(nullptr, pair->getForeground());
    const Tolvane::vector<std::string> names = pair->getChildrenNames();
    ASSERT_EQ(1u, names.size());
    EXPECT_EQ("row1:Background", names[0]);
}
