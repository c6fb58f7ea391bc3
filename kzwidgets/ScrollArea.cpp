/*
 * Shows a tall contents container through a fixed window by moving the contents up and down, while
 * a scroll bar and two fades follow the position. Added widgets go into the contents and may raise
 * the content height, from which the scroll range and the slider's length are worked out. Relative
 * and absolute moves both end in scrollY, which cuts them to the range. When the content height or
 * the bar's rect changes, the slider is sized first, then placed, and scrollY(0) last brings the
 * fades up to date.
 */
#include "ScrollArea.h"

#include "GeometryText.h"
#include "Icon.h"
#include "Saturate.h"
#include "ScrollBar.h"

#include "IImageDecoder.h"
#include "kz/Log.h"

#include <algorithm>
#include <utility>

KZ_LOG_MODULE()

namespace kz_widgets {

namespace {

const char kScrollBar[] = ":ScrollBar";
const char kContents[] = ":Contents";

} // namespace

ScrollArea::ScrollArea(RectSizeI size, PointI origin, RectSizeI canvas)
    : Container(size, origin, canvas),
      mContentHeight(0),
      mScrollPos(0),
      mScrollBarWidth(15),
      mScrollBarHeight(553)
{
    // Needs the member initializers above to have run: the bar's width and height size the
    // children.
    createWidgets();
}

ScrollArea::ScrollArea(RectSizeI size, PointI origin) : ScrollArea(size, origin, getDefaultCanvasSize()) {}

ScrollArea::ScrollArea(RectSizeI size) : ScrollArea(size, PointI{0, 0}, getDefaultCanvasSize()) {}

ScrollArea::~ScrollArea() {}

void ScrollArea::createWidgets()
{
    const pavo_rendering::IImageDecoder::ImageType png = pavo_rendering::IImageDecoder::kImageTypePNG;
    const RectSizeI fadeSize{saturate32(int64_t(getWidth()) - mScrollBarWidth), getHeight()};
    mLowerFade = new Icon(fadeSize);
    mLowerFade->loadIconAsset("kez_gradient_OSD.png", png);
    mLowerFade->setFadeOverlay(true);
    // Called on Container by name, here and below: the override in this class would put the child
    // into mContents, which does not exist yet.
    Container::addWidget(mLowerFade.get());

    mUpperFade = new Icon(fadeSize);
    mUpperFade->loadIconAsset("kez_gradient_OSD_inverted.png", png);
    mUpperFade->setFadeOverlay(true);
    Container::addWidget(mUpperFade.get());

    mScrollBar = new ScrollBar(RectSizeI{mScrollBarWidth, mScrollBarHeight});
    mScrollBar->setName(getName() + kScrollBar);
    Container::addWidget(mScrollBar.get());

    // Added last, so it is drawn first and the bar and fades lie over it.
    mContents = new Container(getSize());
    mContents->setName(getName() + kContents);
    Container::addWidget(mContents.get());
}

void ScrollArea::setName(std::string name)
{
    Container::setName(std::move(name));
    // Both children carry the area's name as a prefix, so a rename has to rebuild theirs.
    mScrollBar->setName(getName() + kScrollBar);
    mContents->setName(getName() + kContents);
}

void ScrollArea::draw()
{
    // The contents reach far below the window: only the visible rect may
    // show, whatever the ancestors would allow.
    const RectI vis = getVisibleRect();
    const PointI origin = getAbsoluteOrigin();
    // Moves the visible rect from the area's own coordinates to absolute ones; the sums are made
    // in 64 bits and saturated.
    const RectI full{saturate32(int64_t(vis.x) + origin.x), saturate32(int64_t(vis.y) + origin.y), vis.width,
                     vis.height};
    KZ_LOG(7, "ScrollArea [%s] applying clip rect [%s]", getName().c_str(), text(full).s);
    updateClipRect(full);
    Container::draw();
}

void ScrollArea::onSelect()
{
    mScrollBar->highlight();
}

void ScrollArea::onDeselect()
{
    mScrollBar->unhighlight();
}

void ScrollArea::addWidget(Widget* widget)
{
    if (!widget)
        return;
    mContents->addWidget(widget);
    // The bottom edge is read once, at this call: moving or enlarging the widget later does not
    // change the content height. A widget at y 700 that is 200 high gives 900.
    const int64_t bottom = int64_t(widget->getParentOrigin().y) + widget->getHeight();
    if (bottom <= mContentHeight)
        return;
    mContentHeight = saturate32(bottom);
    mContents->setHeight(saturate32(int64_t(mScrollBarHeight) + mContentHeight));
    mScrollBar->setContentHeight(mContentHeight, getVisibleRect().height);
    // scrollY(0) below returns before it reaches the slider when nothing moves, so the slider is
    // placed for its new travel here.
    placeSlider();
    KZ_LOG(6, "ScrollArea [%s] content height %d after [%s], window %d", getName().c_str(), mContentHeight,
           widget->getName().c_str(), getVisibleRect().height);
    scrollY(0);
}

void ScrollArea::clearContents()
{
    mContents->removeAllWidgets();
}

int ScrollArea::getMaxYScrollPos() const
{
    // Content shorter than the window has nothing to scroll, not a negative
    // range.
    return std::max<int64_t>(int64_t(mContentHeight) - getHeight(), 0);
}

// Moves by delta pixels, cut so that the position stops at 0 or at the maximum. With 900 pixels of
// content in an area 600 high the maximum is 300: from 250, a delta of 100 aims at 350, hides the
// lower fade and moves only 50. A delta of 0 within the range just refreshes the fades.
void ScrollArea::scrollY(int delta)
{
    const int max = getMaxYScrollPos();
    const int64_t target = int64_t(mScrollPos) + delta;
    int64_t move = delta;
    if (target >= max) {
        mLowerFade->hide();
        move = int64_t(max) - mScrollPos;
    } else {
        mLowerFade->expose();
    }
    if (target <= 0) {
        mUpperFade->hide();
        move = -int64_t(mScrollPos);
    } else {
        mUpperFade->expose();
    }
    // Also keeps the division below from dividing by a maximum of 0.
    if (move == 0 || max == 0)
        return;
    mScrollPos = int32_t(mScrollPos + move);
    // Whole percent, rounded down: position 250 of 300 gives 83. The product is formed in 64 bits
    // because position times 100 can exceed 32.
    mScrollBar->setScrollPercent(uint32_t(int64_t(mScrollPos) * 100 / max));
    // The contents move against the scroll direction: scrolling down by 50 shifts them up by 50.
    mContents->shiftVert(int32_t(-move));
    KZ_LOG(7, "ScrollArea [%s] scrolled by %d to %d of %d", getName().c_str(), int32_t(move), mScrollPos, max);
}

void ScrollArea::placeSlider()
{
    const int max = getMaxYScrollPos();
    mScrollBar->setScrollPercent(max > 0 ? uint32_t(int64_t(mScrollPos) * 100 / max) : 0);
}

void ScrollArea::setYScrollPos(int position)
{
    // Turned into a delta so that scrollY does the range check: 900 asked for at position 250
    // becomes 650 and ends at the maximum.
    scrollY(saturate32(int64_t(position) - mScrollPos));
}

bool ScrollArea::scroll(GridContainer::GridDirection direction, int32_t amount)
{
    // Negated in 64 bits, since the lowest 32-bit value has no positive counterpart.
    if (direction == GridContainer::kUp)
        scrollY(saturate32(-int64_t(amount)));
    else if (direction == GridContainer::kDown)
        scrollY(amount);
    return false;
}

void ScrollArea::setScrollBarRect(RectI rect)
{
    // Comes before setContentHeight, which measures the slider against the region height set here.
    mScrollBar->setRect(rect.x, rect.y, rect.width, rect.height);
    // The slider was sized and placed for the bar's former region (the
    // screen descriptions add the widgets before they place the bar).
    mScrollBar->setContentHeight(mContentHeight, getVisibleRect().height);
    placeSlider();
    const RectI vis = getVisibleRect();
    const int32_t right = saturate32(int64_t(rect.x) + rect.width);
    // The fades start at the bar's right edge and run to the area's: a bar at x 0 and 15 wide in
    // an area of 800 leaves them 785.
    const int32_t width = saturate32(int64_t(getWidth()) - right);
    for (Icon* fade : {mLowerFade.get(), mUpperFade.get()}) {
        fade->setWidth(width);
        fade->setHeight(vis.height);
    }
    mLowerFade->setParentOrigin(PointI{right, saturate32(int64_t(vis.y) + vis.height / 16)});
    mUpperFade->setParentOrigin(PointI{right, saturate32(int64_t(vis.y) - vis.height / 4)});
    scrollY(0);
}

void ScrollArea::setScrollBarHidden(bool hidden)
{
    if (hidden)
        mScrollBar->hide();
    else
        mScrollBar->expose();
}

} // namespace kz_widgets
