#pragma once

#include "SelectionPair.h"
#include "StateFontColors.h"
#include "TextRenderer.h"

#include <cstdint>
#include <string>

namespace kz_widgets {

// A selection pair with a text over both of its widgets, drawn in the font
// colour, or while focused in the highlight font colour, or while disabled
// (which wins) in the disabled font colour, each when set.
//
// Threads: the local UI's event thread, like the whole tree.
class PairButton : public SelectionPair, public TextRenderer
{
public:
    PairButton(RectSizeI size, PointI origin, RectSizeI canvas);
    PairButton(RectSizeI size, PointI origin);
    explicit PairButton(RectSizeI size);
    // A pair of the same size with clones of both widgets, the text and
    // the colours; placed at (0, 0), unnamed, as the pair's copy is.
    PairButton(PairButton& other);
    ~PairButton() override;

    // The background, the foreground, then the text above both.
    void draw() override;
    // A null buffer also drops the render cache; the text is rendered again.
    void internalSetBuffer(IGraphicsBuffer* buffer) override;
    PairButton* clone() override;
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

private:

    StateFontColors mStateColors;
};

} // namespace kz_widgets
