/*
 * Joins a scrollable text box with a button that serves as its scroll mark. The constructor
 * creates both, and the other methods use them without a null test. updateScrollBar works out the
 * mark's height and position from the text box's line counts and first visible line; changes of
 * width or margin run it again.
 */
#include "TextBoxScrollBar.h"

#include "Button.h"
#include "Saturate.h"
#include "TextBoxScrollable.h"

#include "IImageDecoder.h"
#include "kz/Log.h"

#include <algorithm>
#include <utility>

KZ_LOG_MODULE()

namespace kz_widgets {

namespace {

const char kTextBox[] = ":TextBox";
const char kScrollMark[] = ":ScrollBar";
const RectSizeI kMarkSize{8, 16};

} // namespace

TextBoxScrollBar::TextBoxScrollBar(RectSizeI size, PointI origin, RectSizeI canvas)
    : Container(size, origin, canvas), mBottomMargin(0), mTopMargin(0)
{
    createWidgets();
}

TextBoxScrollBar::TextBoxScrollBar(RectSizeI size, PointI origin)
    : TextBoxScrollBar(size, origin, getDefaultCanvasSize())
{
}

TextBoxScrollBar::TextBoxScrollBar(RectSizeI size) : TextBoxScrollBar(size, PointI{0, 0}, getDefaultCanvasSize()) {}

TextBoxScrollBar::~TextBoxScrollBar() {}

void TextBoxScrollBar::createWidgets()
{
    mTextBox = new TextBoxScrollable(getSize());
    mTextBox->setName(getName() + kTextBox);
    addWidget(mTextBox.get());

    const pavo_rendering::IImageDecoder::ImageType png = pavo_rendering::IImageDecoder::kImageTypePNG;
    mScrollMark = new Button(kMarkSize);
    mScrollMark->loadIconAsset("mark_bg.png", png);
    mScrollMark->loadHighlightIconAsset("mark_bg_hl.png", png);
    mScrollMark->setName(getName() + kScrollMark);
    addWidget(mScrollMark.get());
    setFocus(mScrollMark.get());
    mScrollMark->select();
}

TextBoxScrollBar* TextBoxScrollBar::clone()
{
    // Only the size is carried over; name, margins and text are for the caller to set on the copy.
    return new TextBoxScrollBar(getSize());
}

void TextBoxScrollBar::setName(std::string name)
{
    Container::setName(std::move(name));
    mTextBox->setName(getName() + kTextBox);
    mScrollMark->setName(getName() + kScrollMark);
}

void TextBoxScrollBar::onSelect()
{
    mScrollMark->select();
}

void TextBoxScrollBar::onDeselect()
{
    mScrollMark->deselect();
}

void TextBoxScrollBar::setScrollBarWidth(int32_t width)
{
    mScrollMark->setWidth(width);
    updateScrollBar();
}

void TextBoxScrollBar::setScrollBarTopMargin(int32_t margin)
{
    mTopMargin = margin;
    updateScrollBar();
}

void TextBoxScrollBar::setScrollBarBottomMargin(int32_t margin)
{
    mBottomMargin = margin;
    updateScrollBar();
}

void TextBoxScrollBar::updateScrollBar()
{
    const uint32_t lines = mTextBox->getTextLineCount();
    const uint32_t visible = mTextBox->getMaxDisplayLines();
    // Past this return lines is above visible, so lines and steps are both at least 1 and the
    // divisions below are defined.
    if (lines <= visible) {
        mScrollMark->hide();
        return;
    }
    // Margins that leave no track give the mark no length rather than a
    // negative one.
    const uint64_t track = uint64_t(std::max<int64_t>(int64_t(getHeight()) - mTopMargin - mBottomMargin, 0));
    const uint32_t steps = lines - visible;
    // The mark covers the visible share of the track: with a track of 200 and 10 of 30 lines shown
    // it is 66 high, leaving room 134 for 20 steps.
    const uint64_t markHeight = uint64_t(visible) * track / lines;
    const uint64_t room = track - markHeight;
    // A first line beyond the last step counts as the last step, which keeps the mark on its
    // track.
    const uint32_t first = std::min(mTextBox->getFirstVisibleLine(), steps);
    // Whole-number steps lose the remainder, so the last one takes all the room. With room 134 and
    // 20 steps each step is 6: step 5 gives 30, and step 20 gives 134 rather than 120, so the mark
    // reaches the end.
    const uint64_t offset = first == steps ? room : first * (room / steps);
    const int32_t y = saturate32(int64_t(mTopMargin) + int64_t(offset));
    mScrollMark->setHeight(int32_t(markHeight));
    // An earlier call, when all lines fitted, may have hidden the mark.
    mScrollMark->expose();
    mScrollMark->setParentOrigin(PointI{0, y});
    KZ_LOG(7, "TextBoxScrollBar [%s] line %u of %u steps, %u shown of %u: mark %u high at %d", getName().c_str(),
           first, steps, visible, lines, unsigned(markHeight), y);
}

} // namespace kz_widgets
