#pragma once

#include "Icon.h"
#include "StateFontColors.h"
#include "TextRenderer.h"

#include "kz/SmartPtr.h"

#include <cstdint>
#include <string>

namespace kz_widgets {

// An icon with a text on top, drawn in the font colour, or while focused in
// the highlight font colour, or while disabled (which wins) in the disabled
// font colour, each when set. While focused it may wear a glow frame: eight
// pieces of the glow image around the button, a glow radius wide, outside
// the button's own rectangle.
//
// The text is rendered again only when a state change changes its colour.
// A glow image that cannot be loaded (or is too small for its pieces) means
// no frame; the button works as before.
//
// Threads: the local UI's event thread, like the whole tree.
class Button : public Icon, public TextRenderer
{
public:
    static const char kGlowImage[];   // "kez_icon_square_hl.png"

    Button(RectSizeI size, PointI origin, RectSizeI canvas);
    Button(RectSizeI size, PointI origin);
    explicit Button(RectSizeI size);
    ~Button() override;

    // A null buffer also drops the render cache; the text is rendered again.
    void internalSetBuffer(IGraphicsBuffer* buffer) override;
    // Every field; images and the glow image shared, the text rendered anew.
    Button* clone() override;
    void onSelect() override;
    void onDeselect() override;
    void onEnable() override;
    void onDisable() override;

    void setWText(std::wstring text) override;
    IBlitter* getBlitter() override;
    RectSizeI getTextOutputSize() const override;
    RectSizeI getTextDisplaySize() const override;

    void setHighlightFontColor(Color color);
    void setDisabledFontColor(Color color);
    // true and the colour when it was set; else false and color untouched.
    bool getHighlightFontColor(Color& color) const;
    bool getDisabledFontColor(Color& color) const;
    // 0 lets the glow image go; another radius loads it when none is held.
    void setGlowRadius(uint32_t radius);
    uint32_t getGlowRadius() const { return mGlowRadius; }
    IGraphicsBuffer* getGlowImage() const { return mGlowImage.get(); }   // no reference added

protected:
    Button(const Button& other) = default;

    void onDraw() override;

private:
    // The colour the text is drawn in for the present state.
    void drawGlowFrame();

    StateFontColors mStateColors;
    Tolvane::SmartPtr<IGraphicsBuffer> mGlowImage;
    uint32_t mGlowRadius;
};

} // namespace kz_widgets
