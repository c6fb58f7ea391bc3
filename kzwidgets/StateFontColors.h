#pragma once

#include "RenderingTypes.h"

namespace kz_widgets {

// The font colours of a text that follows its widget's state: the highlight
// colour while focused and the disabled colour while disabled (which wins),
// each only once it has been set; otherwise the text's own colour.
// A value held by the buttons, which differ only in the widget they draw
// the text over.
class StateFontColors
{
public:
    using Color = pavo_rendering::Color;

    void setHighlight(Color color)
    {
        mHighlight = color;
        mHighlightSet = true;
    }
    void setDisabled(Color color)
    {
        mDisabled = color;
        mDisabledSet = true;
    }
    // true and the colour when it was set; else false and color untouched.
    bool getHighlight(Color& color) const
    {
        if (mHighlightSet)
            color = mHighlight;
        return mHighlightSet;
    }
    bool getDisabled(Color& color) const
    {
        if (mDisabledSet)
            color = mDisabled;
        return mDisabledSet;
    }

    // Whether focus or enabled state changes what the text looks like
    // against its own colour, so that a change must render it again.
    bool focusChangesColor(Color own) const { return mHighlightSet && mHighlight != own; }
    bool enableChangesColor(Color own) const { return mDisabledSet && mDisabled != own; }

    Color pick(Color own, bool focused, bool enabled) const
    {
        if (mDisabledSet && !enabled)
            return mDisabled;
        if (mHighlightSet && focused)
            return mHighlight;
        return own;
    }

private:
    Color mHighlight{};
    bool mHighlightSet = false;
    Color mDisabled{};
    bool mDisabledSet = false;
};

} // namespace kz_widgets
