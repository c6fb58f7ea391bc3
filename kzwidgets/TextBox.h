#pragma once

#include "FillWidget.h"
#include "TextRenderer.h"

#include <cstdint>
#include <string>

namespace kz_widgets {

// A filled rectangle with a text on it, in separate colours while focused
// and while disabled (the disabled ones win), and with an optional border
// that insets the text. The border is only a margin: no line is drawn.
//
// The state colours are chosen at draw time; a state change that changes
// the text's colour damages the text, so it is rendered once per change and
// otherwise blended from its cache.
//
// Threads: the local UI's event thread, like the whole tree.
class TextBox : public FillWidget, public TextRenderer
{
public:
    TextBox(RectSizeI size, PointI origin, RectSizeI canvas);
    TextBox(RectSizeI size, PointI origin);
    explicit TextBox(RectSizeI size);
    ~TextBox() override;

    void internalSetBuffer(IGraphicsBuffer* buffer) override;   // a new buffer renders the text again
    // Every field; the copy renders its text into a cache of its own.
    TextBox* clone() override;
    void onSelect() override;
    void onDeselect() override;
    void onEnable() override;
    void onDisable() override;

    void setWText(std::wstring text) override;
    IBlitter* getBlitter() override { return getBlitterInterface(); }
    // The widget less the border, in its own canvas units.
    virtual RectI getTextBoundingBox() const;
    RectSizeI getTextOutputSize() const override { return getOutputSize(); }
    RectSizeI getTextDisplaySize() const override { return getDisplaySize(); }

    void setHighlightFontColor(Color color);   // damages a focused box's text
    void setDisabledFontColor(Color color);    // damages a disabled box's text
    void setHighlightBackgroundColor(Color color);
    void setDisabledBackgroundColor(Color color);
    // Once a width above 0 and a colour other than transparent black are
    // both given, the border is on for good. A width above half the box's
    // smaller side is cut to that half.
    void setBorderColor(Color color);
    void setBorderWidth(int32_t width);
    // Each false, leaving color alone, until its setter was called.
    bool getHighlightFontColor(Color& color) const;
    bool getDisabledFontColor(Color& color) const;
    bool getHighlightBackgroundColor(Color& color) const;
    bool getDisabledBackgroundColor(Color& color) const;
    Color getBorderColor() const { return mBorderColor; }
    bool isBorderEnabled() const { return mBorderEnabled; }
    int32_t getBorderWidth() const { return mBorderWidth; }

protected:
    TextBox(const TextBox& other) = default;

    void onDraw() override;

private:
    void enableBorderIfComplete();
    // The font colour of the current state, if it is not the plain one.
    bool stateFontColor(Color& color) const;

    Color mHighlightBackgroundColor;
    Color mDisabledBackgroundColor;
    Color mBorderColor;
    int32_t mBorderWidth;
    Color mHighlightFontColor;
    Color mDisabledFontColor;
    bool mBorderEnabled;
    bool mHighlightFontColorSet;
    bool mHighlightBackgroundColorSet;
    bool mDisabledFontColorSet;
    bool mDisabledBackgroundColorSet;
};

} // namespace kz_widgets
