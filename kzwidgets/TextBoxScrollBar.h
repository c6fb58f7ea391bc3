#pragma once

#include "Container.h"

#include "kz/SmartPtr.h"

#include <cstdint>
#include <string>

namespace kz_widgets {

class Button;
class TextBoxScrollable;

// A scrollable text box of the bar's full size with a small scroll mark
// over its left edge: the mark's length is the shown share of the lines,
// its place the first shown line's share of the track between the top and
// bottom margins. The mark is hidden while every line fits.
//
// A bar named "help" names its children "help:TextBox" and
// "help:ScrollBar". The owner calls updateScrollBar after it changed or
// scrolled the text.
//
// Threads: the local UI's event thread, like the whole tree.
class TextBoxScrollBar : public Container
{
public:
    TextBoxScrollBar(RectSizeI size, PointI origin, RectSizeI canvas);
    TextBoxScrollBar(RectSizeI size, PointI origin);
    explicit TextBoxScrollBar(RectSizeI size);
    ~TextBoxScrollBar() override;

    // Same size, fresh children: neither the text nor a setting is copied.
    TextBoxScrollBar* clone() override;
    void setName(std::string name) override;
    void onSelect() override;     // selects the mark
    void onDeselect() override;   // deselects the mark

    void updateScrollBar();
    void setScrollBarWidth(int32_t width);
    void setScrollBarTopMargin(int32_t margin);
    void setScrollBarBottomMargin(int32_t margin);

    TextBoxScrollable* getTextBox() const { return mTextBox.get(); }   // no reference added
    Button* getScrollMark() const { return mScrollMark.get(); }       // no reference added

private:
    void createWidgets();

    int32_t mBottomMargin;
    int32_t mTopMargin;
    Tolvane::SmartPtr<Button> mScrollMark;
    Tolvane::SmartPtr<TextBoxScrollable> mTextBox;
};

} // namespace kz_widgets
