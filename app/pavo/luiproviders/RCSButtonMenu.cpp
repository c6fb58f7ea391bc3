/*
 * Keeps one column of a menu grid as a list of buttons and moves the focus through it. find fills
 * the grid and the list and has to succeed before the rest is of use; navigate and focus then
 * update the grid's selection and mLastFocused together, which lets a screen give the focus back
 * later. The free functions log missing widgets and run the bar of a waiting screen.
 */
#include "RCSButtonMenu.h"

#include "ScreenManager.h"
#include "SlideThroughAnimation.h"

#include "InputEventEnums.h"
#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_localui {

using kz_widgets::GridContainer;
namespace Keys = pavo_rendering::InputEventEnums;

namespace {

const unsigned kThinkBarMs = 2400;

} // namespace

void logMissingRCSWidget(const char* name)
{
    KZ_LOG(1, "Unable to obtain reference to %s Widget!", name);
}

void logMissingRCSCell(uint32_t row, uint32_t column)
{
    KZ_LOG(1, "Unable to obtain reference to Widget at row %u col %u!", row, column);
}

bool RCSButtonMenu::find(kz_widgets::Container* tree, const char* name, uint32_t rows, uint32_t column)
{
    mGrid = findRCSWidget<GridContainer>(tree, name);
    if (!mGrid)
        return false;
    // Cleared so that a repeated find does not append to the old rows: the index in mButtons must
    // equal the grid row. On a missing cell the rows found so far stay stored.
    mButtons.clear();
    for (uint32_t row = 0; row < rows; ++row) {
        kz_widgets::Button* button = dynamic_cast<kz_widgets::Button*>(mGrid->getWidgetAtRowColumn(row, column));
        if (!button) {
            logMissingRCSCell(row, column);
            return false;
        }
        mButtons.push_back(button);
    }
    return true;
}

bool RCSButtonMenu::direction(uint32_t key, GridContainer::GridDirection& direction)
{
    switch (key) {
    case Keys::kKeyUp:
        direction = GridContainer::kUp;
        return true;
    case Keys::kKeyDown:
        direction = GridContainer::kDown;
        return true;
    case Keys::kKeyChannelUp:
        direction = GridContainer::kTop;
        return true;
    case Keys::kKeyChannelDown:
        direction = GridContainer::kBottom;
        return true;
    default:
        return false;
    }
}

bool RCSButtonMenu::navigate(uint32_t key, kz_widgets::ScreenManager* screens)
{
    GridContainer::GridDirection where;
    // where has no value until direction() returns true, so it is used only past this check. Other
    // keys leave the focus and mLastFocused as they are.
    if (!mGrid || !direction(key, where))
        return false;
    mLastFocused = mGrid->selectAndGetNextWidget(where, true, false);
    if (screens)
        screens->update();
    return true;
}

void RCSButtonMenu::focus(uint32_t row)
{
    if (!mGrid || row >= mButtons.size())
        return;
    // The remembered button is deselected first so that it does not stay selected beside the new
    // one.
    if (mLastFocused)
        mLastFocused->deselect();
    mGrid->selectAndFocusWidget(mButtons[row].get());
    mLastFocused = mButtons[row].get();
}

int RCSButtonMenu::focusedRow() const
{
    if (!mGrid)
        return -1;
    // Rows are matched by pointer, so focus on a cell outside our column gives -1, as does no
    // focus; focus on the third button gives 2.
    kz_widgets::Widget* focused = mGrid->getCurrentFocus();
    for (size_t row = 0; row < mButtons.size(); ++row)
        if (focused && focused == mButtons[row].get())
            return int(row);
    return -1;
}

void startRCSThinkBar(kz_widgets::ScreenManager* screens, kz_widgets::Icon* thinkBar,
                      const pavo_rendering::PointI& restingOrigin)
{
    if (!screens || !thinkBar)
        return;
    // Resting place first, measurement second: the slot is taken from the bar's current absolute
    // corner, so a restart in mid-slide would otherwise shift it. A bar 300 wide gets a slot 150
    // wide.
    thinkBar->setParentOrigin(restingOrigin);
    const pavo_rendering::PointI corner = thinkBar->getAbsoluteOrigin();
    const pavo_rendering::RectSizeI size = thinkBar->getSize();
    Tolvane::SmartPtr<kz_widgets::SlideThroughAnimation> slide(new kz_widgets::SlideThroughAnimation(
        pavo_rendering::RectI{corner.x, corner.y, int32_t(size.width / 2), int32_t(size.height)}));
    slide->setDuration(kThinkBarMs);
    slide->setEasingCurve(kz_widgets::TimeDurationAnimation::kInOutCurve);
    slide->setWidget(thinkBar);
    screens->addAnimation(slide.get());
    screens->startAnimations(false);
}

} // namespace pavo_localui
