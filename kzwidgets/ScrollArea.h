#pragma once

#include "Container.h"
#include "GridContainer.h"

#include "kz/SmartPtr.h"

#include <cstdint>
#include <string>

namespace kz_widgets {

class Icon;
class ScrollBar;

// A window onto a taller contents container: widgets added to the area go
// into the contents, which is moved up and down by pixel offsets and shows
// only through the area's visible rect. A scroll bar and two fade overlays
// follow the position: the lower fade while content lies below the window,
// the upper one while content lies above it.
//
// The content height only grows (the lowest bottom edge of all widgets
// ever added); the scroll position stays between 0 and the content height
// less the area's height.
//
// An area named "info" names its children "info:ScrollBar" and
// "info:Contents".
//
// Threads: the local UI's event thread, like the whole tree.
class ScrollArea : public Container
{
public:
    ScrollArea(RectSizeI size, PointI origin, RectSizeI canvas);
    ScrollArea(RectSizeI size, PointI origin);
    explicit ScrollArea(RectSizeI size);
    ~ScrollArea() override;

    // Clips the children to the visible rect, whatever the ancestors clip.
    void draw() override;
    void setName(std::string name) override;
    void onSelect() override;     // highlights the scroll bar
    void onDeselect() override;   // unhighlights it
    // Into the contents; a lower bottom edge grows the content height.
    void addWidget(Widget* widget) override;

    // Empties the contents; height and position stay.
    void clearContents();
    void scrollY(int delta);
    void setYScrollPos(int position);
    int getMaxYScrollPos() const;   // never below 0
    int getYScrollPos() const { return mScrollPos; }
    int32_t getContentHeight() const { return mContentHeight; }
    // Up and Down scroll by the amount; always false, so the caller's
    // focus handling goes on.
    bool scroll(GridContainer::GridDirection direction, int32_t amount);
    // Places the scroll bar; the fades take the room right of it.
    void setScrollBarRect(RectI rect);
    void setScrollBarHidden(bool hidden);

    ScrollBar* getScrollBar() const { return mScrollBar.get(); }   // no reference added
    Container* getContents() const { return mContents.get(); }     // no reference added
    Icon* getLowerFade() const { return mLowerFade.get(); }        // no reference added
    Icon* getUpperFade() const { return mUpperFade.get(); }        // no reference added

private:
    void createWidgets();
    // Where the position puts the slider, after its travel changed.
    void placeSlider();

    Tolvane::SmartPtr<Icon> mLowerFade;   // shown while content lies below the window
    Tolvane::SmartPtr<Icon> mUpperFade;   // shown while content lies above it
    Tolvane::SmartPtr<ScrollBar> mScrollBar;
    Tolvane::SmartPtr<Container> mContents;
    int32_t mContentHeight;
    int32_t mScrollPos;   // pixels from the top
    int32_t mScrollBarWidth;
    int32_t mScrollBarHeight;
};

} // namespace kz_widgets
