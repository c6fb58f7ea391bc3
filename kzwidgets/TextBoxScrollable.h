#pragma once

#include "GridContainer.h"
#include "TextBox.h"

#include <cstdint>

namespace kz_widgets {

// A text box that shows the window of its display lines starting at a
// first visible line, moved by direction. Every damage of the text brings
// the first visible line back into range, so a shorter text never leaves
// the box scrolled past its end.
//
// Threads: the local UI's event thread, like the whole tree.
class TextBoxScrollable : public TextBox
{
public:
    TextBoxScrollable(RectSizeI size, PointI origin, RectSizeI canvas);
    TextBoxScrollable(RectSizeI size, PointI origin);
    explicit TextBoxScrollable(RectSizeI size);
    ~TextBoxScrollable() override;

    TextBoxScrollable* clone() override;

    using TextRenderer::renderText;
    // Lays out the lines from the first visible one on, as many as fit.
    void renderText(IGraphicsBuffer* target, const RectI& area, uint32_t fontSize) override;
    void damageText() override;

    // 0 without a usable font.
    uint32_t getMaxDisplayLines();
    uint32_t getTextLineCount();
    // Up, Down, Top and Bottom move the first visible line; true when it
    // moved. Other directions do nothing.
    bool scrollTextBox(GridContainer::GridDirection direction, uint32_t amount);
    uint32_t getFirstVisibleLine() const { return mFirstVisibleLine; }

protected:
    TextBoxScrollable(const TextBoxScrollable& other) = default;

private:
    // The text area less the margins, in pixels of the buffer.
    RectI textAreaInPixels() const;

    uint32_t mFirstVisibleLine;
};

} // namespace kz_widgets
