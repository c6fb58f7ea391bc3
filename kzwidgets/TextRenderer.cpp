/*
 * Holds a widget's text and look and turns them into pixels on demand. Setters store a value and
 * mark the text damaged; the host's draw then calls renderText(widget), which does nothing unless
 * there is damage. That call settles the cache's size, takes the margins off and scales the area
 * to pixels, then passes to the buffer overload, which fetches the font, breaks the text into
 * lines, places them and draws them one by one. A label is resolved into the same text field as a
 * literal, so everything after the setters treats both alike.
 */
#include "TextRenderer.h"

#include "Saturate.h"
#include "TextRendererHelper.h"
#include "Widget.h"
#include "WideString.h"

#include "IFontManager.h"
#include "pavocommon/PavoAssets.h"
#include "pavocommon/StringManager.h"

#include "kz/ComponentManagerUtils.h"
#include "kz/Log.h"
#include "kz/Path.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <set>
#include <utility>

KZ_LOG_MODULE()

namespace kz_widgets {

using pavo_rendering::IFont;

const char TextRenderer::kDefaultFont[] = "ui/TovrKEZ-Light.otf";

// Null until a helper is installed; with none, a render logs an error and stops at its first line.
TextRendererHelper* TextRenderer::sTextRendererHelper = nullptr;
Tolvane::Mutex TextRenderer::mTextRendererHelperMutex(true);

namespace {

bool isBlank(wchar_t c)
{
    return c == L' ' || c == L'\t';
}

// Works on the half-open range from..to and cuts spaces and tabs only, so line feeds survive. The
// from < to tests stop the two ends from crossing: a range of blanks gives an empty string.
std::wstring trimmed(const std::wstring& text, size_t from, size_t to)
{
    while (from < to && isBlank(text[from]))
        ++from;
    while (to > from && isBlank(text[to - 1]))
        --to;
    return text.substr(from, to - from);
}

// The first unit of a UTF-16 pair. The line breaker asks this when it forces a single character
// onto a line, so that both halves stay together.
bool isHighSurrogate(wchar_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}

// Font names whose file was not found: each is logged once, not at every
// draw of every text that names it.
std::mutex gMissingFontsLock;
std::set<std::string> gMissingFonts;

} // namespace

TextRenderer::TextRenderer()
    : mFontColor{255, 255, 255, 255},
      mSecondaryFontColor{255, 255, 255, 255},
      mFontSize(10),
      mRenderDamaged(false),
      mHasText(false),
      mVAlign(VAlignType::Center),
      mHAlign(HAlignType::Center),
      mLeftMargin(0),
      mRightMargin(0),
      mTopMargin(0),
      mBottomMargin(0),
      mFontPath(kDefaultFont),
      mSecondaryFontPath(kDefaultFont),
      mStringManager(pavo_common::StringManager::getSingleton()),
      mWordWrap(true),
      mUseSecondaryFont(false),
      mUseSecondaryFontColor(false)
{
}

TextRenderer::TextRenderer(const TextRenderer& other)
    : mText(other.mText),
      mLabel(other.mLabel),
      mPreLabel(other.mPreLabel),
      mPostLabel(other.mPostLabel),
      mFontColor(other.mFontColor),
      mSecondaryFontColor(other.mSecondaryFontColor),
      mFontSize(other.mFontSize),
      mRenderDamaged(other.mHasText),   // the copy has no cache yet
      mHasText(other.mHasText),
      mVAlign(other.mVAlign),
      mHAlign(other.mHAlign),
      mLeftMargin(other.mLeftMargin),
      mRightMargin(other.mRightMargin),
      mTopMargin(other.mTopMargin),
      mBottomMargin(other.mBottomMargin),
      mFontPath(other.mFontPath),
      mSecondaryFontPath(other.mSecondaryFontPath),
      mStringManager(other.mStringManager),
      mWordWrap(other.mWordWrap),
      mUseSecondaryFont(other.mUseSecondaryFont),
      mUseSecondaryFontColor(other.mUseSecondaryFontColor)
{
}

TextRenderer::~TextRenderer() {}

// This class has no Widget base, so the name is reached by a cast across to the host object's
// other base. A host that is not a widget is logged with an empty name.
const char* TextRenderer::rendererName() const
{
    const Widget* widget = dynamic_cast<const Widget*>(this);
    return widget ? widget->getName().c_str() : "";
}

// Takes the lock that drawing holds for each line, so a change waits for a line being drawn on
// another thread.
void TextRenderer::setTextRendererHelper(TextRendererHelper* helper)
{
    Tolvane::AutoLock lock(mTextRendererHelperMutex);
    sTextRendererHelper = helper;
}

// Leaves the label fields alone because damageLabel stores its resolved text through here.
// mHasText has to be set before damageText, which ignores a renderer without text.
void TextRenderer::setWText(std::wstring text)
{
    mText = std::move(text);
    mHasText = true;
    damageText();
}

void TextRenderer::setText(const std::string& utf8)
{
    std::wstring wide = toWideString(utf8);
    // A label left in place would replace this literal at the next damageLabel.
    mLabel.clear();
    mPreLabel.clear();
    mPostLabel.clear();
    setWText(std::move(wide));
}

// With an empty label the strings are stored, but damageLabel returns at once and the text stays
// as it was.
void TextRenderer::setLabel(std::string label, std::string preLabel, std::string postLabel)
{
    mLabel = std::move(label);
    mPreLabel = std::move(preLabel);
    mPostLabel = std::move(postLabel);
    damageLabel();
}

void TextRenderer::damageLabel()
{
    if (!isUsingLabel())
        return;
    // Without a string manager the label id itself becomes the text, and the texts before and
    // after it are left out.
    if (!mStringManager) {
        KZ_LOG(2, "StringMan inetrface is NULL, no translations are possible");
        setWText(toWideString(mLabel));
        return;
    }
    std::wstring text = toWideString(mStringManager->requestString(mLabel));
    if (!mPreLabel.empty())
        text = toWideString(mPreLabel) + text;
    if (!mPostLabel.empty())
        text += toWideString(mPostLabel);
    setWText(std::move(text));
}

void TextRenderer::getLabelAttributes(std::string& label, std::string& preLabel, std::string& postLabel) const
{
    label = mLabel;
    preLabel = mPreLabel;
    postLabel = mPostLabel;
}

void TextRenderer::setFont(const char* fontPath)
{
    // A std::string must not be built from a null pointer, so null is stored as an empty name.
    mFontPath = fontPath ? fontPath : "";
    damageText();
}

void TextRenderer::setSecondaryFont(const char* fontPath)
{
    mSecondaryFontPath = fontPath ? fontPath : "";
    // While the primary font is in use the cached pixels remain right; setUseSecondaryFont does
    // its own damage when it switches over.
    if (mUseSecondaryFont)
        damageText();
}

void TextRenderer::setFontSize(uint32_t size)
{
    mFontSize = size;
    damageText();
}

void TextRenderer::setFontColor(const Color& color)
{
    mFontColor = color;
    damageText();
}

void TextRenderer::setSecondaryFontColor(const Color& color)
{
    mSecondaryFontColor = color;
    if (mUseSecondaryFontColor)
        damageText();
}

void TextRenderer::setTextLeftMargin(int32_t margin)
{
    mLeftMargin = margin;
    damageText();
}

void TextRenderer::setTextTopMargin(int32_t margin)
{
    mTopMargin = margin;
    damageText();
}

void TextRenderer::setTextRightMargin(int32_t margin)
{
    mRightMargin = margin;
    damageText();
}

void TextRenderer::setTextBottomMargin(int32_t margin)
{
    mBottomMargin = margin;
    damageText();
}

void TextRenderer::setVerticalAlign(VAlignType align)
{
    mVAlign = align;
    damageText();
}

void TextRenderer::setHorizontalAlign(HAlignType align)
{
    mHAlign = align;
    damageText();
}

void TextRenderer::setWordWrap(bool wrap)
{
    if (wrap == mWordWrap)
        return;
    mWordWrap = wrap;
    damageText();
}

void TextRenderer::setUseSecondaryFont(bool use)
{
    if (use == mUseSecondaryFont)
        return;
    mUseSecondaryFont = use;
    damageText();
}

void TextRenderer::setUseSecondaryFontColor(bool use)
{
    if (use == mUseSecondaryFontColor)
        return;
    mUseSecondaryFontColor = use;
    damageText();
}

uint32_t TextRenderer::getScaledFontSize(const Widget* widget) const
{
    if (!widget) {
        KZ_LOG(0, "Widget cannot be NULL.");
        return mFontSize;
    }
    // The size is capped before the cast because a larger unsigned value would turn negative. A
    // scaled result of zero or less is returned as 0.
    const int32_t scaled = widget->scaleToVerticalDisplay(int32_t(std::min<uint32_t>(mFontSize, INT32_MAX)));
    return scaled > 0 ? uint32_t(scaled) : 0;
}

void TextRenderer::damageText()
{
    if (mHasText)
        mRenderDamaged = true;
}

void TextRenderer::renderText(Widget* widget)
{
    if (!widget)
        return;
    renderText(widget, RectI{0, 0, widget->getWidth(), widget->getHeight()});
}

void TextRenderer::renderText(Widget* widget, const RectI& area)
{
    // The size is looked at only after this test, so a change of size alone does not rebuild the
    // cache; the text must be damaged too.
    if (!widget || !mHasText || !mRenderDamaged)
        return;
    const RectSizeI size = getTextDisplaySize();
    if (size.width <= 0 || size.height <= 0) {
        // Nothing to render into yet: the text stays damaged, so it is
        // rendered once the host has a size in pixels.
        mRenderCache = nullptr;
        return;
    }
    const RectSize cacheSize = mRenderCache ? mRenderCache->getSize() : RectSize{0, 0};
    if (mRenderCache && int64_t(cacheSize.width) == size.width && int64_t(cacheSize.height) == size.height) {
        mRenderCache->clear();
    } else {
        // Drops our reference to the old buffer before asking for the new one, so the renderer
        // does not hold both at once.
        mRenderCache = nullptr;
        mRenderCache = widget->allocBackBuffer(size);
        if (!mRenderCache) {
            KZ_LOG(0, "Text of [%s]: no %dx%d render cache, text not drawn", widget->getName().c_str(), size.width,
                   size.height);
            // Cleared although nothing was drawn, so a failed allocation is not tried and logged
            // again at each draw. The next change to the text tries again.
            mRenderDamaged = false;
            return;
        }
    }
    // Margins are in canvas units, like area, and come off before scaling. The sums are made in 64
    // bits so that extreme margins cannot overflow.
    const int64_t x = int64_t(area.x) + mLeftMargin, y = int64_t(area.y) + mTopMargin;
    const int64_t w = int64_t(area.width) - (int64_t(mLeftMargin) + mRightMargin);
    const int64_t h = int64_t(area.height) - (int64_t(mTopMargin) + mBottomMargin);
    const int32_t sx = widget->scaleToHorizontalDisplay(saturate32(x));
    const int32_t sy = widget->scaleToVerticalDisplay(saturate32(y));
    // Scales both edges and subtracts, rather than scaling the width, so areas that touch on the
    // canvas still touch in pixels. At a factor of 1.5 rounded down, x = 1 and w = 5 give edges 1
    // and 9, thus 8 pixels; scaling w alone would give 7.
    const RectI scaled{sx, sy, saturate32(int64_t(widget->scaleToHorizontalDisplay(saturate32(x + w))) - sx),
                       saturate32(int64_t(widget->scaleToVerticalDisplay(saturate32(y + h))) - sy)};
    if (w > 0 && h > 0 && scaled.width > 0 && scaled.height > 0)
        renderText(mRenderCache, scaled, getScaledFontSize(widget));
    else
        KZ_LOG(5, "Text of [%s] has no area inside its margins, nothing drawn", widget->getName().c_str());
    mRenderDamaged = false;
}

Tolvane::SmartPtr<IFont> TextRenderer::getFont(uint32_t fontSize) const
{
    Tolvane::SmartPtr<IFont> font;
    const std::string& name = mUseSecondaryFont ? mSecondaryFontPath : mFontPath;
    {
        // A name that was once not found is not looked up again while the process runs, since
        // nothing removes it from the set. The lock is not held during the search itself, so two
        // threads may both miss; insert().second lets just one of them log.
        std::lock_guard<std::mutex> guard(gMissingFontsLock);
        if (gMissingFonts.count(name))
            return font;
    }
    std::string path;
    if (!pavo_common::PavoAssets::getSingleton()->findFont(name, path)) {
        std::lock_guard<std::mutex> guard(gMissingFontsLock);
        if (gMissingFonts.insert(name).second)
            KZ_LOG(0, "findFont failed for: %s", name.c_str());
        return font;
    }
    Tolvane::SmartPtr<pavo_rendering::IFontManager> fonts;
    fonts = KZCOM::GetServiceHelper("KZFontManager");
    if (!fonts) {
        KZ_LOG(0, "No KZFontManager, text of [%s] not drawn", rendererName());
        return font;
    }
    font = fonts->findFont(path, double(fontSize));
    if (!font) {
        KZ_LOG(2, "Font %s at size %u could not be loaded, text of [%s] not drawn", path.c_str(), fontSize,
               rendererName());
        return font;
    }
    // Done before the font is handed out, so the measuring that breaks the lines and the drawing
    // use the same scaling.
    const RectSizeI output = getTextOutputSize();
    if (output.width == 720 && output.height == 480)
        font->setScaling(84, 100);
    return font;
}

// Without word wrap this gives at most one line. With it, each pass takes what fits from start,
// moves back to a blank if the cut falls inside a word, and goes on from there. For "red green"
// with 6 characters fitting, the cut after "red gr" moves back to 4, giving "red" and then
// "green".
void TextRenderer::getOverflowLines(const std::wstring& paragraph, IFont* font, int width,
                                    Tolvane::vector<std::wstring>& lines) const
{
    if (!font)
        return;
    const size_t length = paragraph.size();
    if (!mWordWrap) {
        int fitWidth = 0;
        uint32_t count = 0;
        if (!font->getFittingLength(paragraph, 0, width, fitWidth, count))
            return;
        const size_t n = std::min<size_t>(count, length);
        std::wstring line = paragraph.substr(0, n);
        // The dots replace the last three fitting characters: "Settings" with 6 fitting becomes
        // "Set...". With fewer than three fitting they are added instead, so 2 give "Se...".
        if (n < length) {
            if (line.size() >= 3)
                line.replace(line.size() - 3, 3, L"...");
            else
                line += L"...";
        }
        lines.push_back(line);
        return;
    }
    size_t start = 0;
    while (start < length) {
        int fitWidth = 0;
        uint32_t count = 0;
        const bool ok = font->getFittingLength(paragraph, uint32_t(start), width, fitWidth, count);
        size_t n = std::min<size_t>(count, length - start);
        // Each path below either returns or moves start on by at least one, which is what ends the
        // loop.
        if (n == 0) {
            if (!ok) {
                KZ_LOG(2, "Couldn't fit text line [%ls], rest of the paragraph not drawn", paragraph.c_str());
                return;
            }
            // Not even one character fits: it gets a line of its own rather
            // than the rest of the paragraph being lost.
            n = (isHighSurrogate(paragraph[start]) && start + 1 < length) ? 2 : 1;
            KZ_LOG(2, "Not enough space to render even one character of [%ls] in %d pixels, one per line",
                   paragraph.c_str(), width);
            lines.push_back(paragraph.substr(start, n));
            start += n;
            continue;
        }
        if (start + n >= length) {
            lines.push_back(trimmed(paragraph, start, length));
            return;
        }
        if (!isBlank(paragraph[start + n - 1]) && !isBlank(paragraph[start + n])) {
            // The boundary falls inside a word: break before the word.
            const size_t hard = n;
            // Stops just after the last blank in the piece, or at 0 if it has none.
            // "extraordinary" with 5 fitting reaches 0 and is cut at 5 again, giving "extra" and
            // leaving "ordinary" for the next pass.
            while (n >= 1 && !isBlank(paragraph[start + n - 1]))
                --n;
            if (n == 0) {
                // The word alone is wider than the line: cut it.
                KZ_LOG(2, "Not enough space to render full text line [%ls]", paragraph.c_str());
                n = hard;
            }
        }
        lines.push_back(trimmed(paragraph, start, start + n));
        // The font reported a failure but some characters did fit: that piece is kept and the rest
        // of the paragraph dropped.
        if (!ok)
            return;
        start += n;
    }
}

void TextRenderer::getTextLines(IFont* font, int width, Tolvane::vector<std::wstring>& lines) const
{
    const std::wstring text = trimmed(mText, 0, mText.size());
    // An empty text still counts as one empty line.
    if (text.empty()) {
        lines.push_back(std::wstring());
        return;
    }
    size_t from = 0;
    for (;;) {
        const size_t feed = text.find(L'\n', from);
        const size_t end = feed == std::wstring::npos ? text.size() : feed;
        if (feed == std::wstring::npos) {
            const std::wstring last = text.substr(from);
            // Nothing follows the last line feed. "a" and a feed give one line with word wrap, but
            // "a" and an empty line without it. An empty paragraph in the middle keeps its line in
            // both modes.
            if (last.empty() && !mWordWrap)
                lines.push_back(std::wstring());
            else if (!last.empty())
                getOverflowLines(last, font, width, lines);
            return;
        }
        if (end == from)
            lines.push_back(std::wstring());
        else
            getOverflowLines(text.substr(from, end - from), font, width, lines);
        from = feed + 1;
    }
}

void TextRenderer::renderText(IGraphicsBuffer* target, const RectI& area, uint32_t fontSize)
{
    if (!target)
        return;
    // Cleared before anything can fail, so each early return below leaves an empty buffer, not the
    // previous text.
    target->clear();
    Tolvane::SmartPtr<IFont> font = getFont(fontSize);
    if (!font)
        return;
    int lineSpace = 0;
    if (!font->getLineSpace(lineSpace))
        return;
    // Line space plus an eighth, in whole pixels: 24 gives 27. It must be positive because the
    // area's height is divided by it.
    const int pitch = lineSpace + (lineSpace >> 3);
    if (pitch <= 0) {
        KZ_LOG(2, "Text of [%s]: font line space %d, nothing drawn", rendererName(), lineSpace);
        return;
    }
    Tolvane::vector<std::wstring> lines;
    getTextLines(font, area.width, lines);
    if (lines.empty())
        return;
    // Each line needs its full pitch, the last one too: with a pitch of 27 a height of 100 holds 3
    // lines and a height of 26 none. Lines beyond that are dropped from the end.
    const int fitting = area.height / pitch;
    uint32_t count = lines.size();
    if (count > uint32_t(std::max(fitting, 0))) {
        count = uint32_t(std::max(fitting, 0));
        KZ_LOG(2, "Not enough space in textbox to draw entire string! Only able to draw %u lines of text", count);
        KZ_LOG(2, "box height = %d lineSpace = %d", area.height, pitch);
        KZ_LOG(2, "First line: [%ls]", lines[0].c_str());
        if (dynamic_cast<const Widget*>(this))
            KZ_LOG(2, "Widget too small for string on TextRenderer [%s]", rendererName());
    }
    // count - 1 is unsigned and would wrap round at 0, indexing far outside lines.
    if (count == 0)
        return;
    RectSizeI firstSize{0, 0}, lastSize{0, 0};
    int firstAscent = 0, lastAscent = 0;
    if (!font->getStringSize(lines[0], firstSize, firstAscent) ||
        !font->getStringSize(lines[count - 1], lastSize, lastAscent)) {
        KZ_LOG(2, "Couldn't get string size");
        return;
    }
    // These are baselines for the first line; later lines add i * pitch. For a height of 100 at y
    // 0, two lines, pitch 27, ascent 20 and string height 25, the descent is 5, top is 20, bottom
    // 100 - 5 - 27 = 68 and center 2 + 44 = 46. Center thus sits half a descent below the midpoint
    // of the other two.
    const int64_t descent = int64_t(lastSize.height) - lastAscent;
    const int64_t top = int64_t(area.y) + firstAscent;
    const int64_t bottom = int64_t(area.y) + area.height - descent - int64_t(count - 1) * pitch;
    const int64_t center = descent / 2 + (top + bottom) / 2;
    const Color color = mUseSecondaryFontColor ? mSecondaryFontColor : mFontColor;
    for (uint32_t i = 0; i < count; ++i) {
        RectSizeI size{0, 0};
        int ascent = 0;
        if (!font->getStringSize(lines[i], size, ascent)) {
            KZ_LOG(2, "Couldn't get string size");
            return;
        }
        // Each line is measured and aligned by itself; Left keeps this start value.
        int64_t x = area.x;
        if (mHAlign == HAlignType::Center)
            x = area.x + (int64_t(area.width) - size.width) / 2;
        else if (mHAlign == HAlignType::Right)
            x = int64_t(area.x) + area.width - size.width;
        int64_t y = 0;
        if (mVAlign == VAlignType::Top)
            y = top;
        else if (mVAlign == VAlignType::Center)
            y = center;
        else if (mVAlign == VAlignType::Bottom)
            y = bottom;
        y += int64_t(i) * pitch;
        // A line wider than its area can get a negative x when centred: 130 pixels in 100 give
        // -15. It is moved to 0 and so runs over on the right only.
        const Point at{int32_t(std::max<int64_t>(std::min<int64_t>(x, INT32_MAX), 0)),
                       int32_t(std::max<int64_t>(std::min<int64_t>(y, INT32_MAX), 0))};
        // Held for one line at a time, so other renderers can draw in between. The helper may
        // change between two lines, which is why it is tested inside the loop.
        Tolvane::AutoLock lock(mTextRendererHelperMutex);
        if (!sTextRendererHelper) {
            KZ_LOG(0, "TextRendererHelper is NULL, can't draw string (%ls)", lines[i].c_str());
            return;
        }
        sTextRendererHelper->drawLine(target, lines[i], color, at, font, getBlitter());
    }
}

} // namespace kz_widgets
