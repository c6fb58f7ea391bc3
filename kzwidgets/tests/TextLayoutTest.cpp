// The text renderer's layout with a font of fixed advances: lines, word
// wrap, cut words, ellipsis, alignments, vertical placement, replacement
// texts and icons, damage and the render cache.

#include "RecordingBlitter.h"
#include "TestWidgets.h"
#include "TextHost.h"
#include "WidgetBox.h"

#include "TextRendererHelper.h"
#include "WideString.h"

#include "IFontManager.h"
#include "kz/Supports.h"

#include <memory>

using namespace kz_widgets;
using namespace kz_widgets_test;

namespace {

// The font service, answering the fixed font for every file and size.
class FixedFonts final : public KZCOM::Supports<pavo_rendering::IFontManager>
{
public:
    explicit FixedFonts(FixedFont* font) : mFont(font) {}
    // The name is ignored and the result is not null, so a failed font lookup seen by a test
    // arises outside this service.
    pavo_rendering::IFont* findFont(const std::string&, double size) override
    {
        // One entry for each call, so a test can tell both which size was asked for and how often
        // the service was asked.
        sizes.push_back(size);
        // A raw pointer goes out; mFont here and the fixture's own mFont keep the font alive.
        return mFont.get();
    }
    std::vector<double> sizes;

private:
    Tolvane::SmartPtr<FixedFont> mFont;
};

// Turns the wide lines back into UTF-8, so a whole layout compares with a list of plain literals
// and a mismatch prints readably.
std::vector<std::string> narrow(const Tolvane::vector<std::wstring>& lines)
{
    std::vector<std::string> out;
    for (const std::wstring& line : lines)
        out.push_back(fromWideString(line));
    return out;
}

} // namespace

class TextLayoutTest : public WidgetBox
{
protected:
    // The base fixture comes first because the steps below need its services. If the ASSERT fails,
    // the test body is skipped but TearDown still runs, with mHelper empty, which its reset()
    // accepts.
    void SetUp() override
    {
        WidgetBox::SetUp();
        installAssets();
        mFont = new FixedFont();
        mFonts = new FixedFonts(mFont);
        ASSERT_EQ(KZCOM::kOk, KZCOM::getComponentManager()->registerService("KZFontManager", mFonts.get()));
        mHelper.reset(new TextRendererHelper());
        // The renderer gets a bare pointer shared by all text widgets, while mHelper stays the
        // owner. TearDown must therefore clear it before destroying the helper.
        TextRenderer::setTextRendererHelper(mHelper.get());
    }

    void TearDown() override
    {
        TextRenderer::setTextRendererHelper(nullptr);
        mHelper.reset();   // its icons are buffers of the display service, which goes next
        // The service is taken out while mFonts still holds it; the fixture's members go only
        // after TearDown has returned.
        KZCOM::getComponentManager()->unregisterService("KZFontManager");
        WidgetBox::TearDown();
    }

    // The label has no parent and no buffer until a test gives it one. Its fixed name is the one
    // expected in the "Widget too small" log line.
    Tolvane::SmartPtr<TextLabel> label(RectSizeI size = RectSizeI{400, 200})
    {
        return Tolvane::SmartPtr<TextLabel>(new TextLabel("label", size, PointI{0, 0}));
    }

    std::unique_ptr<TextRendererHelper> mHelper;
    Tolvane::SmartPtr<FixedFont> mFont;
    Tolvane::SmartPtr<FixedFonts> mFonts;
};

TEST_F(TextLayoutTest, TextBreaksIntoLinesByWidthWrapAndLineFeeds)
{
    struct Case {
        const char* what;
        std::string text;
        int width;   // pixels: ten per character
        bool wrap;
        std::vector<std::string> lines;
    };
    // At ten pixels a character, width 80 takes eight: "hello wo" goes back to the blank and gives
    // "hello". Width 50 takes "ab cd" whole, since the next character is a blank, which is
    // dropped. Unwrapped at 60, six fit and the last three give way to dots: "abc...". At 20 only
    // two fit, too few to give way, so the dots are added after them and the line is wider than
    // asked.
    const Case cases[] = {
        {"only blanks", " \t  \t", 100, true, {""}},
        {"an empty line between", "a\n\nb", 100, true, {"a", "", "b"}},
        {"leading feed", "\na", 100, true, {"", "a"}},
        {"trailing feed, wrapped", "a\n", 100, true, {"a"}},
        {"trailing feed, not wrapped", "a\n", 100, false, {"a", ""}},
        {"words kept whole", "hello world foo", 80, true, {"hello", "world", "foo"}},
        {"break at the blank that does not fit", "ab cd ef", 50, true, {"ab cd", "ef"}},
        {"break after a blank that fits", "abcd efgh", 50, true, {"abcd", "efgh"}},
        {"a word wider than the line is cut", "abcdefghijkl mn", 50, true, {"abcde", "fghij", "kl mn"}},
        {"blanks inside a line stay", "a  b", 100, true, {"a  b"}},
        {"not wrapped, six of ten fit", "abcdefghij", 60, false, {"abc..."}},
        {"not wrapped, two fit", "abcdefghij", 20, false, {"ab..."}},
        {"not wrapped, all fit", "abcdefghij", 100, false, {"abcdefghij"}},
        {"not wrapped, blanks kept", "ab \ncd", 100, false, {"ab ", "cd"}},
        {"no character fits: one per line", "abc", 5, true, {"a", "b", "c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tolvane::SmartPtr<TextLabel> text = label();
        text->setWordWrap(c.wrap);
        text->setText(c.text);
        Tolvane::vector<std::wstring> lines;
        // The font and the width are passed in directly, so neither the font service nor the
        // label's own 400 pixels decide these breaks.
        text->getTextLines(mFont, c.width, lines);
        EXPECT_EQ(c.lines, narrow(lines));
    }
    // Read after the loop, so the counts cover the whole table. The word of twelve is cut twice,
    // after "abcde" and after "fghij", hence two warnings, both naming the whole text and not the
    // rest still to be placed.
    const std::vector<std::string> warnings = loggedAt(2);
    EXPECT_EQ(2, std::count(warnings.begin(), warnings.end(),
                            "Not enough space to render full text line [abcdefghijkl mn]"));
    EXPECT_TRUE(logged(2, "Not enough space to render even one character of [abc] in 5 pixels, one per line"));

    // A character beyond U+FFFF is not split when it gets a line of its own.
    Tolvane::SmartPtr<TextLabel> text = label();
    // Where wchar_t has 16 bits this character takes two units. Five pixels hold none, so the rule
    // of one per line applies, and taking a single unit would leave half a pair on each line.
    text->setText("\xF0\x9F\x98\x80x");
    Tolvane::vector<std::wstring> lines;
    text->getTextLines(mFont, 5, lines);
    EXPECT_EQ((std::vector<std::string>{"\xF0\x9F\x98\x80", "x"}), narrow(lines));
}

TEST_F(TextLayoutTest, LinesArePlacedByAlignmentInsideTheArea)
{
    // Area (10, 20, 200, 100); pitch 16 + 16/8 = 18; ascent 12, descent 4.
    using V = TextRenderer::VAlignType;
    using H = TextRenderer::HAlignType;
    struct Case {
        const char* what;
        std::string text;
        V v;
        H h;
        std::vector<std::string> drawn;
    };
    // Top: 20 + 12 = 32, then 18 more for each line. Bottom: the last baseline is 120 - 4 = 116
    // and the earlier ones count back by 18. Across, "ab" is 20 wide: centred 10 + (200 - 20) / 2
    // = 100, right 10 + 200 - 20 = 190. Three centred lines put the middle one at 76, where a
    // single line would be. Of ten lines, 100 / 18 = 5 fit.
    const Case cases[] = {
        {"top left", "ab", V::Top, H::Left, {"ab@10,32"}},
        {"centre", "ab", V::Center, H::Center, {"ab@100,76"}},   // 4/2 + (32 + 116)/2
        {"bottom right", "ab", V::Bottom, H::Right, {"ab@190,116"}},
        {"three lines from the top", "ab\ncd\nef", V::Top, H::Left, {"ab@10,32", "cd@10,50", "ef@10,68"}},
        {"three lines at the bottom", "ab\ncd\nef", V::Bottom, H::Left, {"ab@10,80", "cd@10,98", "ef@10,116"}},
        {"three lines centred", "ab\ncd\nef", V::Center, H::Left, {"ab@10,58", "cd@10,76", "ef@10,94"}},
        {"five fit of ten", "a\nb\nc\nd\ne\nf\ng\nh\ni\nj", V::Top, H::Left,
         {"a@10,32", "b@10,50", "c@10,68", "d@10,86", "e@10,104"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tolvane::SmartPtr<TextLabel> text = label();
        text->setText(c.text);
        text->setVerticalAlign(c.v);
        text->setHorizontalAlign(c.h);
        Tolvane::SmartPtr<IGraphicsBuffer> target = newWindowBuffer();
        // All cases share one font, so the notes of the case before must go first.
        mFont->drawn.clear();
        text->renderText(target, RectI{10, 20, 200, 100}, 16);
        EXPECT_EQ(c.drawn, mFont->drawn);
    }
    // These four lines come from the case of ten lines, the one that does not fit its area.
    EXPECT_TRUE(logged(2, "Not enough space in textbox to draw entire string! Only able to draw 5 lines of text"));
    EXPECT_TRUE(logged(2, "box height = 100 lineSpace = 18"));
    EXPECT_TRUE(logged(2, "First line: [a]"));
    EXPECT_TRUE(logged(2, "Widget too small for string on TextRenderer [label]"));

    // Lower than one pitch: nothing. A centred line wider than the area
    // would start left of it: drawn at 0.
    Tolvane::SmartPtr<TextLabel> text = label();
    text->setText("ab");
    // Without wrap the long text below becomes one shortened line instead of many short ones.
    text->setWordWrap(false);
    Tolvane::SmartPtr<IGraphicsBuffer> target = newWindowBuffer();
    mFont->drawn.clear();
    text->renderText(target, RectI{10, 20, 200, 17}, 16);
    EXPECT_TRUE(mFont->drawn.empty());
    text->setText("abcdefghijklmnopqrstuvwxyz");
    text->setVerticalAlign(V::Top);
    text->renderText(target, RectI{0, 0, 9, 100}, 16);
    // Nine pixels hold no character of ten, so only the dots are left. They are 30 wide, more than
    // the area, and the start is held at 0; the baseline is 0 + 12.
    EXPECT_EQ(std::vector<std::string>{"...@0,12"}, mFont->drawn);
}

TEST_F(TextLayoutTest, MarkedPiecesAreReplacedByTextsAndIcons)
{
    // A text box of 30 with 24 above the baseline: for the baseline at 100 it spans 76 to 106,
    // which gives the icons' place and height below.
    mFont->height = 30;
    mFont->ascent = 24;
    Tolvane::SmartPtr<IGraphicsBuffer> icon(display()->allocateGfxBuffer(RectSize{40, 20},
                                                                          pavo_rendering::PixelFormatEnum::kPixelFormatARGB32));
    ASSERT_TRUE(icon);
    // A prefix of the next mark, added before it: if the first match added were taken, "never"
    // would be drawn and "K]" left over.
    mHelper->addTextReplacement(L"[O", L"never");
    mHelper->addTextReplacement(L"[OK]", L"Select");
    mHelper->addTextReplacement(L"[B]", TextReplacerIcon{icon, 1.0f});
    Tolvane::SmartPtr<RecordingBlitter> recorder(new RecordingBlitter(blitter()));
    Tolvane::SmartPtr<IGraphicsBuffer> target = newWindowBuffer();

    // The longer match at one place wins; the icon is as high as the text's
    // box and keeps its proportions (40 x 20 beside 30: 60 x 30).
    mHelper->drawLine(target, L"Press [OK] then [B] now", Color{255, 255, 255, 255}, Point{0, 100}, mFont, recorder);
    // Each piece starts where the one before ended: 6 characters to 60, "Select" to 120, " then "
    // to 180, the icon's 60 pixels to 240. The marks themselves take no room.
    EXPECT_EQ((std::vector<std::string>{"Press @0,100", "Select@60,100", " then @120,100", " now@240,100"}),
              mFont->drawn);
    EXPECT_EQ(std::vector<std::string>{"resize (180, 76, 60, 30) from (0, 0, 40, 20)"}, recorder->calls);

    // A scaled icon stays centred on the text's box.
    mFont->drawn.clear();
    recorder->calls.clear();
    // Adding a mark again replaces its earlier icon; both marks below come out at the new scale.
    mHelper->addTextReplacement(L"[B]", TextReplacerIcon{icon, 0.5f});
    mHelper->drawLine(target, L"[B][B]", Color{255, 255, 255, 255}, Point{10, 100}, mFont, recorder);
    // Marks side by side leave no text between them, and no empty string is drawn for it.
    EXPECT_TRUE(mFont->drawn.empty());
    // Half of 60 x 30 is 30 x 15, and the top is 76 + (30 - 15) / 2 = 83 in whole pixels. The
    // second icon starts at 10 + 30 = 40, so the scaled width moves the pen.
    EXPECT_EQ((std::vector<std::string>{"resize (10, 83, 30, 15) from (0, 0, 40, 20)",
                                        "resize (40, 83, 30, 15) from (0, 0, 40, 20)"}),
              recorder->calls);
}

TEST_F(TextLayoutTest, DamageRendersOnceIntoACacheKeptWhileItsSizeStays)
{
    Tolvane::SmartPtr<Container> root = container("root");
    Tolvane::SmartPtr<TextLabel> text = label();
    root->addWidget(text);
    EXPECT_FALSE(text->isRenderDamaged());   // nothing before a text
    text->setFontSize(20);
    EXPECT_FALSE(text->isRenderDamaged());
    text->setText("ab");
    EXPECT_TRUE(text->isRenderDamaged());

    root->setBuffer(newWindowBuffer());
    root->draw();
    EXPECT_FALSE(text->isRenderDamaged());
    IGraphicsBuffer* cache = text->getRenderCache();
    ASSERT_NE(nullptr, cache);
    EXPECT_EQ(400u, cache->getSize().width);
    // The service was asked once in all, at the draw, with the size set before there was a text.
    EXPECT_EQ(std::vector<double>{20}, mFonts->sizes);

    struct Step {
        const char* what;
        std::function<void(TextLabel&)> change;
        bool damaged;
    };
    // The steps run in order on one label and build on each other: "use it again" and "word wrap
    // as it is" expect no damage because the value is already set, by the step before or by
    // default.
    const Step steps[] = {
        {"secondary font while unused", [](TextLabel& t) { t.setSecondaryFont("other.ttf"); }, false},
        {"secondary colour while unused", [](TextLabel& t) { t.setSecondaryFontColor(Color{255, 1, 2, 3}); }, false},
        {"use the secondary font", [](TextLabel& t) { t.setUseSecondaryFont(true); }, true},
        {"use it again", [](TextLabel& t) { t.setUseSecondaryFont(true); }, false},
        {"word wrap as it is", [](TextLabel& t) { t.setWordWrap(true); }, false},
        {"word wrap off", [](TextLabel& t) { t.setWordWrap(false); }, true},
        {"a colour", [](TextLabel& t) { t.setFontColor(Color{255, 9, 9, 9}); }, true},
        {"a margin", [](TextLabel& t) { t.setTextLeftMargin(4); }, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.change(*text);
        EXPECT_EQ(s.damaged, text->isRenderDamaged());
        // Drawn after undamaged steps too, so every step starts from a clean label and a plain
        // redraw is seen to keep the cache.
        root->draw();
        EXPECT_FALSE(text->isRenderDamaged());
        EXPECT_EQ(cache, text->getRenderCache());   // same size: the same cache
    }

    // A window of another size: a new cache of that size.
    useWindowSize(false);
    text->damageText();
    root->setBuffer(newWindowBuffer());
    root->draw();
    ASSERT_NE(nullptr, text->getRenderCache());
    // 400 x 1280 / 1920 is 266.67, cut to whole pixels. The cache has the size on the display, not
    // the size in layout units.
    EXPECT_EQ(266u, text->getRenderCache()->getSize().width);

    // No area: no cache, and the text waits for one.
    Tolvane::SmartPtr<TextLabel> flat = label(RectSizeI{400, 0});
    root->addWidget(flat);
    flat->setText("ab");
    flat->renderText(flat);
    EXPECT_EQ(nullptr, flat->getRenderCache());
    EXPECT_TRUE(flat->isRenderDamaged());
}

TEST_F(TextLayoutTest, LabelsResolveThroughTheStringsAndSetTextForgetsThem)
{
    Tolvane::SmartPtr<Container> root = container("root");
    Tolvane::SmartPtr<TextLabel> text = label();
    root->addWidget(text);
    text->setLabel("NO_SUCH_KEY", "<", ">");
    std::wstring shown;
    text->getText(shown);
    // An unknown key resolves to NO_STRING, still set between the texts given before and after the
    // label.
    EXPECT_EQ(L"<NO_STRING>", shown);
    EXPECT_TRUE(text->isUsingLabel());

    // Without strings the label id itself shows.
    text->setStringManager(nullptr);
    // Called on the root to reach the label below it, which then resolves its id again. With no
    // strings the id comes out bare, without "<" and ">".
    root->damageLabels();
    text->getText(shown);
    EXPECT_EQ(L"NO_SUCH_KEY", shown);
    EXPECT_TRUE(logged(2, "StringMan inetrface is NULL, no translations are possible"));

    text->setText("plain");
    EXPECT_FALSE(text->isUsingLabel());
    // Had setText kept the old id, this would bring NO_SUCH_KEY back over "plain".
    root->damageLabels();
    text->getText(shown);
    EXPECT_EQ(L"plain", shown);
}

TEST_F(TextLayoutTest, AMissingFontIsLoggedOnceAndNoHelperDrawsNothing)
{
    Tolvane::SmartPtr<TextLabel> text = label();
    // A name no other test should use: a font once found missing may be remembered beyond this
    // label, and the single log line counted below would then not appear.
    text->setFont("fonts-that-are-not.ttf");
    text->setText("ab");
    Tolvane::SmartPtr<IGraphicsBuffer> window = newWindowBuffer();
    text->setBuffer(window);
    for (int i = 0; i < 3; ++i) {
        // Each draw must try to render again; otherwise one log line would prove nothing about the
        // second and third attempt.
        text->damageText();
        text->draw();
    }
    const std::vector<std::string> errors = loggedAt(0);
    EXPECT_EQ(1, std::count(errors.begin(), errors.end(), "findFont failed for: fonts-that-are-not.ttf"));
    EXPECT_TRUE(mFont->drawn.empty());

    text->setFont(TextRenderer::kDefaultFont);
    // Only the renderer's pointer is cleared. The fixture still owns the helper, and TearDown
    // clearing the pointer again does no harm.
    TextRenderer::setTextRendererHelper(nullptr);
    text->draw();
    EXPECT_TRUE(logged(0, "TextRendererHelper is NULL, can't draw string (ab)"));
    EXPECT_TRUE(mFont->drawn.empty());
}
