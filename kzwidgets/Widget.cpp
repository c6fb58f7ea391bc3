/*
 * Implements the state and tree queries of a widget. Position, tree root and focus are worked out
 * on demand by asking the parent, which asks its own in turn, so nothing has to be refreshed when
 * an ancestor moves. The state setters test their flag, change it and then run the hook, while
 * draw passes a series of checks before it reaches onDraw.
 */
#include "Widget.h"

#include "Container.h"
#include "Saturate.h"
#include "TextRenderer.h"

#include "kz/Log.h"

#include <cstdint>
#include <utility>

KZ_LOG_MODULE()

namespace kz_widgets {

namespace {

// Positions added up along a chain of any depth stay within 32 bits.
int32_t addPositions(int32_t own, int32_t parent)
{
    // The clamp applies at each level, not to the final sum. Positions 2000000000, 2000000000 and
    // -1000000000 from the root down give 2147483647 for the middle one and 1147483647 for the
    // last.
    return saturate32(int64_t(own) + parent);
}

} // namespace

Widget::Widget(RectSizeI size, PointI origin, RectSizeI canvas)
    : Drawable(size, origin, canvas),
      mParent(nullptr),
      mAnimation(nullptr),
      mSelected(false),
      mExposed(true),
      mEnabled(true)
{
}

Widget::Widget(RectSizeI size, PointI origin) : Widget(size, origin, getDefaultCanvasSize()) {}

Widget::Widget(RectSizeI size) : Widget(size, PointI{0, 0}, getDefaultCanvasSize()) {}

// A clone belongs to no tree until it is added to one: the source's parent
// does not hold it and may be gone long before the clone is placed, drawn or
// asked where it is.
Widget::Widget(const Widget& other)
    : Drawable(other),
      Tolvane::RefCount(other),
      mParent(nullptr),
      mName(other.mName),
      mAnimation(other.mAnimation),
      mSelected(other.mSelected),
      mExposed(other.mExposed),
      mEnabled(other.mEnabled)
{
}

Widget::~Widget() {}

int32_t Widget::getX() const
{
    // Drawable::getX is the position within the parent; calling the virtual getX here instead
    // would recurse without end.
    const int32_t x = mParent ? addPositions(Drawable::getX(), mParent->getX()) : Drawable::getX();
    KZ_LOG(6, "Widget[%s] getX = %d", mName.c_str(), x);
    return x;
}

int32_t Widget::getY() const
{
    const int32_t y = mParent ? addPositions(Drawable::getY(), mParent->getY()) : Drawable::getY();
    KZ_LOG(6, "Widget[%s] getY = %d", mName.c_str(), y);
    return y;
}

void Widget::draw()
{
    // Only the exact rectangle 0, 0, 0, 0 ends the draw here; the comparison includes the position
    // as well as the size.
    if (isClipEnabled() && getClipRect() == RectI{0, 0, 0, 0}) {
        KZ_LOG(7, "Widget [%s] has no visible clip area", mName.c_str());
        return;
    }
    // onDraw is reached only with a buffer assigned, so this check comes before the others that
    // lead to it.
    if (!getAssignedBuffer()) {
        if (mExposed)
            KZ_LOG(7, "Widget [%s] has null buffer", mName.c_str());
        else
            KZ_LOG(7, "Widget [%s] is not exposed", mName.c_str());
        return;
    }
    if (!mExposed) {
        KZ_LOG(7, "Widget [%s] is not exposed", mName.c_str());
        return;
    }
    // Without an area there is nothing of this widget to paint; a
    // container's children are drawn by the container all the same.
    if (getWidth() <= 0 || getHeight() <= 0) {
        KZ_LOG(7, "Widget [%s] has no area (%dx%d), nothing to draw", mName.c_str(), getWidth(), getHeight());
        return;
    }
    KZ_LOG(7, "Triggering onDraw for widget [%s]", mName.c_str());
    onDraw();
}

Widget* Widget::clone()
{
    return new Widget(*this);
}

void Widget::setName(std::string name)
{
    mName = std::move(name);
}

Widget* Widget::findWidget(const std::string& name)
{
    // Compares this widget alone. An empty name matches a widget that was not given one.
    return mName == name ? this : nullptr;
}

Container* Widget::getTreeRoot()
{
    return mParent ? mParent->getTreeRoot() : nullptr;
}

void Widget::expose()
{
    if (mExposed)
        return;
    // The flag changes before the hook runs, so onExpose sees the new state and a nested expose
    // returns at once. hide, enableWidget and disableWidget keep the same order.
    mExposed = true;
    onExpose();
}

void Widget::enableWidget()
{
    if (mEnabled)
        return;
    mEnabled = true;
    onEnable();
}

void Widget::disableWidget()
{
    if (!mEnabled)
        return;
    mEnabled = false;
    onDisable();
}

void Widget::hide()
{
    if (!mExposed)
        return;
    mExposed = false;
    onHide();
}

void Widget::damageLabels()
{
    // The cast is decided by the object's real class at run time, so a subclass that is also a
    // TextRenderer needs no override.
    if (TextRenderer* text = dynamic_cast<TextRenderer*>(this))
        text->damageLabel();
}

void Widget::setParent(Container* parent)
{
    mParent = parent;
}

Container* Widget::getParent() const
{
    return mParent;
}

bool Widget::isFocused() const
{
    if (!mParent)
        return false;
    Widget* focus = mParent->getFocusedChild();
    KZ_LOG(6, "Widget[%s]: checking whether Parent[%s] focus[%s] is us", mName.c_str(), mParent->getName().c_str(),
           focus ? focus->getName().c_str() : "NULL");
    if (focus != this)
        return false;
    // Being the focused child of a sub-container is not enough: the sub-container must have the
    // focus in its own parent too. The walk ends with true at the first parent that is not a
    // sub-container, and with false at a missing parent or another focused child.
    if (mParent->isSubContainer()) {
        KZ_LOG(6, "Widget[%s]: Parent[%s] is subcontainer, so we need to check up the chain...", mName.c_str(),
               mParent->getName().c_str());
        return mParent->isFocused();
    }
    return true;
}

void Widget::select()
{
    // Comes before the early return, so selecting a widget that is already selected still asks for
    // the focus but does not run onSelect again. deselect leaves the focus alone.
    if (mParent)
        mParent->setFocus(this);
    if (mSelected)
        return;
    mSelected = true;
    onSelect();
}

void Widget::deselect()
{
    if (!mSelected)
        return;
    mSelected = false;
    onDeselect();
}

void Widget::setSelected(bool selected)
{
    if (selected)
        select();
    else
        deselect();
}

void Widget::toggleSelect()
{
    setSelected(!mSelected);
}

void Widget::setHidden(bool hidden)
{
    if (hidden)
        hide();
    else
        expose();
}

void Widget::setWidgetDisabled(bool disabled)
{
    if (disabled)
        disableWidget();
    else
        enableWidget();
}

} // namespace kz_widgets
