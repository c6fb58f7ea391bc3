#pragma once

#include "Drawable.h"

#include "IFont.h"

#include "kz/Mutex.h"
#include "kz/SmartPtr.h"
#include "kz/Vector.h"

#include <cstdint>
#include <string>

namespace pavo_common {
class StringManager;
}

namespace kz_widgets {

class TextRendererHelper;
class Widget;

// The text of a widget: a literal text, or a label (a string id of the
// current language with an optional text before and after it), with its
// font, size, colours, margins and alignment. A widget class inherits it
// beside its widget base, calls renderText from its draw and blends the
// render cache onto its window.
//
// The text is laid out (word-wrapped, or one line per paragraph cut with
// "...") and drawn into the render cache only after something changed it:
// an unchanged text costs its host one blend per draw. The cache is kept
// (and cleared) while the host's size in pixels stays; a text area of no
// size gets none.
//
// Text is held as UTF-16 code units, one per wchar_t.
//
// Threads: the thread that owns the host's widget tree. Lines of every
// renderer are drawn one at a time through the process-wide helper, under
// its lock.
class TextRenderer
{
public:
    enum class VAlignType { Top = 0, Center = 1, Bottom = 2 };
    enum class HAlignType { Left = 0, Center = 1, Right = 2 };

    static const char kDefaultFont[];   // "ui/TovrKEZ-Light.otf"

    TextRenderer();

    virtual void setWText(std::wstring text);
    virtual ~TextRenderer();
    // The host's Drawable::getOutputSize() and getDisplaySize().
    virtual RectSizeI getTextOutputSize() const = 0;
    virtual RectSizeI getTextDisplaySize() const = 0;
    // Lays the text out in area (pixels of target) at fontSize (pixels) and
    // draws it into target, cleared first.
    virtual void renderText(IGraphicsBuffer* target, const RectI& area, uint32_t fontSize);
    virtual void damageText();
    // The host answers Drawable's blitter.
    virtual IBlitter* getBlitter() = 0;

    // A literal text; the label, if any, is forgotten.
    void setText(const std::string& utf8);
    void setLabel(std::string label, std::string preLabel, std::string postLabel);
    // Resolves the label into the text again (a language change).
    void damageLabel();
    bool isUsingLabel() const { return !mLabel.empty(); }
    void getLabelAttributes(std::string& label, std::string& preLabel, std::string& postLabel) const;
    void getText(std::wstring& text) const { text = mText; }

    void setFont(const char* fontPath);
    void setSecondaryFont(const char* fontPath);
    void setFontSize(uint32_t size);
    uint32_t getFontSize() const { return mFontSize; }
    const Color& getFontColor() const { return mFontColor; }
    void setFontColor(const Color& color);
    void setSecondaryFontColor(const Color& color);
    void setTextLeftMargin(int32_t margin);
    void setTextTopMargin(int32_t margin);
    void setTextRightMargin(int32_t margin);
    void setTextBottomMargin(int32_t margin);
    void setVerticalAlign(VAlignType align);
    void setHorizontalAlign(HAlignType align);
    void setWordWrap(bool wrap);
    void setUseSecondaryFont(bool use);
    void setUseSecondaryFontColor(bool use);
    const std::string& getFontPath() const { return mFontPath; }
    bool isWordWrap() const { return mWordWrap; }
    // The font size in the host's pixels; unscaled (and logged) for null.
    uint32_t getScaledFontSize(const Widget* widget) const;
    // The layout, for a host that lays the lines out on its own.
    int32_t getTextLeftMargin() const { return mLeftMargin; }
    int32_t getTextTopMargin() const { return mTopMargin; }
    int32_t getTextRightMargin() const { return mRightMargin; }
    int32_t getTextBottomMargin() const { return mBottomMargin; }
    VAlignType getVerticalAlign() const { return mVAlign; }
    HAlignType getHorizontalAlign() const { return mHAlign; }
    // Set for a test's own string manager; may be null.
    void setStringManager(pavo_common::StringManager* strings) { mStringManager = strings; }

    bool isRenderDamaged() const { return mRenderDamaged; }
    IGraphicsBuffer* getRenderCache() const { return mRenderCache.get(); }   // no reference added

    // Renders into the cache when damaged: the whole widget, or area (the
    // widget's canvas units) less the margins.
    void renderText(Widget* widget);
    void renderText(Widget* widget, const RectI& area);
    // The font file at that size, or null (a missing file logged once).
    Tolvane::SmartPtr<pavo_rendering::IFont> getFont(uint32_t fontSize) const;
    void clearTextRenderCache() { mRenderCache = nullptr; }
    // Appends the lines of one paragraph broken to width pixels.
    void getOverflowLines(const std::wstring& paragraph, pavo_rendering::IFont* font, int width,
                          Tolvane::vector<std::wstring>& lines) const;
    // The lines of the whole text: trimmed, split at line feeds, broken.
    void getTextLines(pavo_rendering::IFont* font, int width, Tolvane::vector<std::wstring>& lines) const;

    static void setTextRendererHelper(TextRendererHelper* helper);

protected:
    TextRenderer(const TextRenderer& other);   // for the hosts' clones: no cache
    // The colour the next render draws with, for a host that draws in a
    // colour of its state: the text is not damaged by it. Returns the
    // colour it replaced, for the host to put back.
    Color exchangeFontColor(const Color& color)
    {
        const Color old = mFontColor;
        mFontColor = color;
        return old;
    }

private:
    TextRenderer& operator=(const TextRenderer&) = delete;

    const char* rendererName() const;

    std::wstring mText;
    std::string mLabel;
    std::string mPreLabel;
    std::string mPostLabel;
    Color mFontColor;
    Color mSecondaryFontColor;
    uint32_t mFontSize;
    bool mRenderDamaged;
    bool mHasText;
    VAlignType mVAlign;
    HAlignType mHAlign;
    int32_t mLeftMargin;
    int32_t mRightMargin;
    int32_t mTopMargin;
    int32_t mBottomMargin;
    Tolvane::SmartPtr<IGraphicsBuffer> mRenderCache;
    std::string mFontPath;
    std::string mSecondaryFontPath;
    pavo_common::StringManager* mStringManager;   // borrowed: process-wide
    bool mWordWrap;
    bool mUseSecondaryFont;
    bool mUseSecondaryFontColor;

    static TextRendererHelper* sTextRendererHelper;   // borrowed: the screen manager's
    static Tolvane::Mutex mTextRendererHelperMutex;
};

} // namespace kz_widgets
