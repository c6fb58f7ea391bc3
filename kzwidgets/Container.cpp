/*
 * Keeps a widget's children in two lists and carries what happens to the widget through the tree.
 * Buffers, expose, hide and label damage travel along mChildren, while clipping and painting
 * travel along mDrawList, so a widget held only in the draw list is painted but gets no buffer
 * from here. Focus runs the other way: setFocus searches downwards, and the container that has the
 * widget climbs back up through getParent. The lists hold references and each child points back to
 * its parent, so taking a child out of mChildren goes together with letGo.
 */
#include "Container.h"

#include "GeometryText.h"
#include "Saturate.h"

#include "kz/Log.h"

#include <algorithm>

KZ_LOG_MODULE()

namespace kz_widgets {

// Auto wrap starts on, so navigation runs in a circle until setAutoWrap(false).
Container::Container(RectSizeI size, PointI origin, RectSizeI canvas)
    : Widget(size, origin, canvas), mAutoWrap(true), mSubContainer(false)
{
}

Container::Container(RectSizeI size, PointI origin) : Container(size, origin, getDefaultCanvasSize()) {}

Container::Container(RectSizeI size) : Container(size, PointI{0, 0}, getDefaultCanvasSize()) {}

Container::Container() : Container(RectSizeI{0, 0}) {}

// The lists start empty: a child has one parent, so copying the references would put the same
// widgets under two containers. clone adds clones of them afterwards.
Container::Container(const Container& other)
    : Widget(other), mAutoWrap(other.mAutoWrap), mSubContainer(other.mSubContainer)
{
}

Container::~Container()
{
    // A child can outlive this container through a reference held elsewhere; clearing its parent
    // now keeps it from pointing at a destroyed object.
    removeAllWidgets();
}

Container::WidgetList::iterator Container::find(const WidgetList& list, Widget* widget)
{
    // Compares addresses, not names, and gives end() when there is no match. Callers check for a
    // null widget themselves.
    WidgetList::iterator it = list.begin();
    while (it != list.end() && it->get() != widget)
        ++it;
    return it;
}

void Container::letGo(Widget* widget)
{
    // Reads the widget, so it must run while a reference to it is still held.
    if (widget && widget->getParent() == this)
        widget->setParent(nullptr);
}

void Container::updateClipRect(const RectI& parentClip)
{
    // The own clip has to be settled first, because getAbsClipRect below reads it and the children
    // are cut to that result in absolute coordinates.
    Drawable::updateClipRect(parentClip);
    const RectI clip = getAbsClipRect();
    for (WidgetList::iterator it = mDrawList.begin(); it != mDrawList.end(); ++it)
        (*it)->updateClipRect(clip);
}

void Container::draw()
{
    // A parent that clips passes its rectangle down through updateClipRect before it draws its
    // children; starting afresh here would undo that cut.
    if (isClipEnabled() && (!getParent() || !getParent()->isClipEnabled())) {
        // Nothing above clips us: start from our own visible rect.
        const RectI vis = getVisibleRect();
        const PointI origin = getAbsoluteOrigin();
        // A visible rect {10, 0, 300, 200} at origin (100, 50) becomes {110, 50, 300, 200}. The
        // sum is made in 64 bits so that it cannot overflow before it is narrowed.
        const RectI full{saturate32(int64_t(vis.x) + origin.x), saturate32(int64_t(vis.y) + origin.y), vis.width,
                         vis.height};
        KZ_LOG(7, "Container applying full clip rect [%s]", text(full).s);
        updateClipRect(full);
    }
    // All zeroes is what updateClipRect stores when nothing overlaps, so the whole subtree is
    // skipped.
    if (isClipEnabled() && getClipRect() == RectI{0, 0, 0, 0}) {
        KZ_LOG(7, "Container [%s] has no visible clip area", getName().c_str());
        return;
    }
    Widget::draw();
    if (!getAssignedBuffer() || !isExposed())
        return;
    for (WidgetList::iterator it = mDrawList.begin(); it != mDrawList.end(); ++it) {
        KZ_LOG(7, "Drawing child widget [%s]", (*it)->getName().c_str());
        (*it)->draw();
    }
}

void Container::internalSetBuffer(IGraphicsBuffer* buffer)
{
    Widget::internalSetBuffer(buffer);
    for (WidgetList::iterator it = mChildren.begin(); it != mChildren.end(); ++it)
        (*it)->internalSetBuffer(buffer);
}

Container* Container::clone()
{
    // Each child's own clone decides the type of its copy; a subclass that does not override clone
    // comes back as a plain Container.
    Container* copy = new Container(*this);
    cloneChildrenTo(copy);
    return copy;
}

Widget* Container::findWidget(const std::string& name)
{
    if (getName() == name)
        return this;
    for (WidgetList::iterator it = mChildren.begin(); it != mChildren.end(); ++it)
        if (Widget* found = (*it)->findWidget(name))
            return found;
    return nullptr;
}

Container* Container::getTreeRoot()
{
    return getParent() ? getParent()->getTreeRoot() : this;
}

void Container::expose()
{
    Widget::expose();
    // A child hidden on its own before is exposed with the rest; its earlier state is not
    // remembered here.
    for (WidgetList::iterator it = mChildren.begin(); it != mChildren.end(); ++it)
        (*it)->expose();
}

void Container::hide()
{
    Widget::hide();
    for (WidgetList::iterator it = mChildren.begin(); it != mChildren.end(); ++it)
        (*it)->hide();
}

void Container::damageLabels()
{
    Widget::damageLabels();
    for (WidgetList::iterator it = mChildren.begin(); it != mChildren.end(); ++it)
        (*it)->damageLabels();
}

void Container::addWidget(Widget* widget)
{
    if (!widget)
        return;
    widget->setParent(this);
    mChildren.push_back(widget);
    // Adding A, B and C gives the draw list C, B, A, so A stays on top.
    mDrawList.push_front(widget);
    // Without a buffer yet, the child gets one when internalSetBuffer next runs over mChildren.
    if (getAssignedBuffer())
        widget->internalSetBuffer(getAssignedBuffer());
}

bool Container::setFocus(Widget* widget)
{
    if (!widget)
        return false;
    if (!isImmediateChild(widget)) {
        // The container that has the widget does the work and then calls setFocus on its parent,
        // so when true comes back here this container and those above it have already been brought
        // forward.
        for (WidgetList::iterator it = mChildren.begin(); it != mChildren.end(); ++it) {
            Container* child = dynamic_cast<Container*>(it->get());
            if (child && child->setFocus(widget)) {
                KZ_LOG(6, "Container[%s] successfully informed child container [%s] to focus widget [%s]",
                       getName().c_str(), child->getName().c_str(), widget->getName().c_str());
                return true;
            }
        }
        return false;
    }
    Widget* current = getCurrentFocus();
    if (current == widget) {
        KZ_LOG(7, "Container[%s] already has focus [%s]", getName().c_str(), widget->getName().c_str());
        // The widget may be on top here while this container lies beneath a sibling, so the climb
        // goes on.
        return getParent() ? getParent()->setFocus(this) : false;
    }
    KZ_LOG(7, "Container[%s] changing focus from [%s] to [%s]", getName().c_str(),
           current ? current->getName().c_str() : "NULL", widget->getName().c_str());
    Tolvane::SmartPtr<Widget> hold(widget);   // the draw list may hold the only other reference
    // Fails for a child that was taken off the draw list, which cannot be focused until it is put
    // back.
    if (!removeWidgetFromDrawList(widget))
        return false;
    mDrawList.push_back(widget);
    return getParent() ? getParent()->setFocus(this) : true;
}

void Container::selectAndFocusWidget(Widget* widget)
{
    // The result is not looked at, so the widget is selected even when it could not be focused.
    setFocus(widget);
    if (widget)
        widget->select();
}

Widget* Container::getCurrentFocus()
{
    return getFocusedChild();
}

Widget* Container::getFocusedChild()
{
    if (mDrawList.empty())
        return nullptr;
    WidgetList::iterator last = mDrawList.end();
    --last;
    return *last;
}

void Container::setSubContainer(bool subContainer)
{
    mSubContainer = subContainer;
}

bool Container::isSubContainer() const
{
    return mSubContainer;
}

Widget* Container::getFirstWidget() const
{
    return mChildren.empty() ? nullptr : mChildren.begin()->get();
}

Widget* Container::getLastWidget() const
{
    if (mChildren.empty())
        return nullptr;
    WidgetList::iterator last = mChildren.end();
    --last;
    return *last;
}

Widget* Container::getWidgetAtIndex(uint32_t index) const
{
    uint32_t at = 0;
    for (WidgetList::iterator it = mChildren.begin(); it != mChildren.end(); ++it, ++at)
        if (at == index)
            return *it;
    return nullptr;
}

bool Container::getWidgetIndex(Widget* widget, uint32_t& index) const
{
    // The caller's index is written only when the widget is found.
    uint32_t at = 0;
    for (WidgetList::iterator it = mChildren.begin(); it != mChildren.end(); ++it, ++at) {
        if (it->get() == widget) {
            index = at;
            return true;
        }
    }
    return false;
}

bool Container::isImmediateChild(Widget* widget) const
{
    return widget && find(mChildren, widget) != mChildren.end();
}

Widget* Container::getNextWidget(Widget* widget) const
{
    WidgetList::iterator it = find(mChildren, widget);
    if (!widget || it == mChildren.end())
        return nullptr;
    ++it;
    // With children A, B, C the widget after C is A with auto wrap and C without. A lone child is
    // its own neighbour either way.
    if (it == mChildren.end())
        return mAutoWrap ? getFirstWidget() : widget;
    return *it;
}

Widget* Container::getPrevWidget(Widget* widget) const
{
    WidgetList::iterator it = find(mChildren, widget);
    if (!widget || it == mChildren.end())
        return nullptr;
    if (it == mChildren.begin())
        return mAutoWrap ? getLastWidget() : widget;
    --it;
    return *it;
}

Widget* Container::selectAndGetNextWidget(bool deselectCurrent)
{
    Widget* current = getCurrentFocus();
    if (!current)
        return nullptr;
    Widget* next = getNextWidget(current);
    // Null means the focused widget is in the draw list but not among the children. The same
    // widget back means there is nowhere to go, so it is neither deselected nor selected again.
    if (!next || next == current)
        return next;
    if (deselectCurrent)
        current->deselect();
    next->select();
    return next;
}

Widget* Container::selectAndGetPrevWidget(bool deselectCurrent)
{
    Widget* current = getCurrentFocus();
    if (!current)
        return nullptr;
    Widget* prev = getPrevWidget(current);
    if (!prev || prev == current)
        return prev;
    if (deselectCurrent)
        current->deselect();
    prev->select();
    return prev;
}

void Container::addWidgetToDrawList(Widget* widget)
{
    // Sets no parent, hands over no buffer and leaves mChildren alone. Being last, the widget
    // becomes the focused child.
    if (widget)
        mDrawList.push_back(widget);
}

bool Container::removeWidgetFromDrawList(Widget* widget)
{
    WidgetList::iterator it = find(mDrawList, widget);
    if (!widget || it == mDrawList.end())
        return false;
    it.erase();
    return true;
}

bool Container::replaceWidgetInDrawlist(Widget* oldWidget, Widget* newWidget)
{
    // The place in the painting order is kept, so replacing the last entry also makes the new
    // widget the focused child.
    WidgetList::iterator it = find(mDrawList, oldWidget);
    if (!oldWidget || !newWidget || it == mDrawList.end())
        return false;
    *it = newWidget;
    return true;
}

void Container::setTopWidget(Widget* widget)
{
    Tolvane::SmartPtr<Widget> hold(widget);   // the draw list may hold the only other reference
    // Reorders this container only; unlike setFocus it does not climb to the parent.
    if (removeWidgetFromDrawList(widget))
        mDrawList.push_back(widget);
}

bool Container::removeWidget(Widget* widget)
{
    Tolvane::SmartPtr<Widget> hold(widget);   // let go last, after both lists are done with it
    // Counts on its own: a widget that was only in the draw list gives true, and its parent is
    // left as it is.
    const bool drawn = removeWidgetFromDrawList(widget);
    WidgetList::iterator it = find(mChildren, widget);
    if (!widget || it == mChildren.end())
        return drawn;
    letGo(widget);
    it.erase();
    return true;
}

void Container::removeAllWidgets()
{
    // Parents are cleared before clear() drops the references, which may destroy the widgets. The
    // second loop catches those held only in the draw list; for the others the parent is already
    // null and letGo does nothing.
    for (WidgetList::iterator it = mChildren.begin(); it != mChildren.end(); ++it)
        letGo(*it);
    for (WidgetList::iterator it = mDrawList.begin(); it != mDrawList.end(); ++it)
        letGo(*it);
    mChildren.clear();
    mDrawList.clear();
}

bool Container::replaceWidgetAtIndex(uint32_t index, Widget* widget)
{
    if (!widget) {
        KZ_LOG(2, "Container[%s] refusing to put no widget at index %u", getName().c_str(), index);
        return false;
    }
    WidgetList::iterator it = mChildren.begin();
    for (uint32_t at = 0; it != mChildren.end() && at < index; ++it, ++at) {
    }
    if (it == mChildren.end())
        return false;
    Tolvane::SmartPtr<Widget> old = *it;   // let go last
    // The result is ignored: when the old child is not in the draw list, only mChildren changes.
    replaceWidgetInDrawlist(old, widget);
    widget->setParentOrigin(old->getParentOrigin());
    *it = widget;
    widget->setParent(this);
    if (getAssignedBuffer())
        widget->internalSetBuffer(getAssignedBuffer());
    // Putting a child back in its own place must not clear the parent set just above.
    if (old.get() != widget)
        letGo(old);
    return true;
}

void Container::cloneChildrenTo(Container* target)
{
    if (!target)
        return;
    // addWidget puts each clone at the bottom, so the copy's painting order follows from the
    // children order, not from the source's focus history.
    for (WidgetList::iterator it = mChildren.begin(); it != mChildren.end(); ++it)
        target->addWidget((*it)->clone());
}

uint64_t Container::countWidgets(uint64_t limit) const
{
    uint64_t count = 1;
    for (WidgetList::iterator it = mChildren.begin(); it != mChildren.end() && count < limit; ++it) {
        const Container* child = dynamic_cast<const Container*>(it->get());
        // limit - count is at least 1 here and a child container answers no more than that, so
        // count cannot pass limit. With limit 3 and five plain children it goes 1, 2, 3 and stops.
        // The min below matters only for a limit of 0.
        count += child ? child->countWidgets(limit - count) : 1;
    }
    return std::min(count, limit);
}

Tolvane::vector<std::string> Container::getChildrenNames() const
{
    Tolvane::vector<std::string> names;
    for (WidgetList::iterator it = mChildren.begin(); it != mChildren.end(); ++it) {
        const std::string& name = (*it)->getName();
        names.push_back(name);
        if (const Container* child = dynamic_cast<const Container*>(it->get())) {
            const Tolvane::vector<std::string> inner = child->getChildrenNames();
            // A container "menu" holding "ok" gives "menu" and "(menu)->[ok]"; one level further
            // up, inside "main", the latter becomes "(main)->[(menu)->[ok]]".
            for (unsigned i = 0; i < inner.size(); ++i)
                names.push_back("(" + name + ")->[" + inner[i] + "]");
        }
    }
    return names;
}

} // namespace kz_widgets
