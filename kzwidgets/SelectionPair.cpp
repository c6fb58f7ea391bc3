/*
 * Keeps two child widgets, one drawn over the other, in step: a new name or a change of selected
 * or enabled state is passed on to whichever of them is set. Both setters go through replace,
 * which keeps the owning slot, the container's children and the child's name in agreement. Either
 * slot may be empty, so each forwarding method tests it first.
 */
#include "SelectionPair.h"


#include <utility>


namespace kz_widgets {

namespace {

const char kForeground[] = ":Foreground";
const char kBackground[] = ":Background";

} // namespace

SelectionPair::SelectionPair(RectSizeI size, PointI origin, RectSizeI canvas) : Container(size, origin, canvas) {}

SelectionPair::SelectionPair(RectSizeI size, PointI origin) : SelectionPair(size, origin, getDefaultCanvasSize()) {}

SelectionPair::SelectionPair(RectSizeI size) : SelectionPair(size, PointI{0, 0}, getDefaultCanvasSize()) {}

SelectionPair::SelectionPair(SelectionPair& other) : SelectionPair(other.getSize())
{
    // The clones go through the setters so that each is named and added as a child of this pair.
    if (other.mForeground)
        setForeground(other.mForeground->clone());
    if (other.mBackground)
        setBackground(other.mBackground->clone());
}

SelectionPair::~SelectionPair() {}

void SelectionPair::replace(Tolvane::SmartPtr<Widget>& slot, Widget* widget, const char* suffix)
{
    // Setting the same widget again must end here: going on would let go of the slot's reference,
    // perhaps the last one, and then store the pointer again.
    if (slot.get() == widget)
        return;
    if (slot) {
        // The old child leaves the container while the slot still holds it, so the pointer stays
        // valid during the call.
        removeWidget(slot.get());
        slot = nullptr;
    }
    slot = widget;
    if (!widget)
        return;
    widget->setName(getName() + suffix);
    addWidget(widget);
}

void SelectionPair::setForeground(Widget* widget)
{
    replace(mForeground, widget, kForeground);
}

void SelectionPair::setBackground(Widget* widget)
{
    replace(mBackground, widget, kBackground);
}

void SelectionPair::setName(std::string name)
{
    // Comes first because the children's names are built from getName().
    Widget::setName(std::move(name));
    if (mBackground)
        mBackground->setName(getName() + kBackground);
    if (mForeground)
        mForeground->setName(getName() + kForeground);
}

void SelectionPair::draw()
{
    if (mBackground)
        mBackground->draw();
    if (mForeground)
        mForeground->draw();
}

SelectionPair* SelectionPair::clone()
{
    return new SelectionPair(*this);
}

void SelectionPair::onSelect()
{
    if (mBackground)
        mBackground->select();
    if (mForeground)
        mForeground->select();
}

void SelectionPair::onDeselect()
{
    if (mBackground)
        mBackground->deselect();
    if (mForeground)
        mForeground->deselect();
}

void SelectionPair::onEnable()
{
    if (mBackground)
        mBackground->enableWidget();
    if (mForeground)
        mForeground->enableWidget();
}

void SelectionPair::onDisable()
{
    if (mBackground)
        mBackground->disableWidget();
    if (mForeground)
        mForeground->disableWidget();
}

} // namespace kz_widgets
