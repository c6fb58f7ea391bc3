#pragma once

#include "Widget.h"

#include "kz/List.h"
#include "kz/SmartPtr.h"
#include "kz/Vector.h"

#include <cstdint>
#include <string>

namespace kz_widgets {

// A widget that owns child widgets in two orders: the children list, in
// the order they were added (navigation, indexes, find, expose and hide,
// buffer hand-over, cloning), and the draw list, in painting order, whose
// last widget is painted on top and is the focused child.
//
// Each child is held once in each list. Focus moves a child to the end of
// the draw list and runs up to the root, bringing every container on the
// way to the top of its parent. A container lets go of a child by
// removeWidget, removeAllWidgets, replaceWidgetAtIndex or its own end, and
// then clears the child's parent (unless the child has moved on to another
// container since).
//
// Threads: the local UI's event thread, like the whole tree.
class Container : public Widget
{
public:
    Container(RectSizeI size, PointI origin, RectSizeI canvas);
    Container(RectSizeI size, PointI origin);
    explicit Container(RectSizeI size);
    Container();   // 0 x 0
    ~Container() override;

    // The own clip, then every child's clip inside it.
    void updateClipRect(const RectI& parentClip) override;
    // Clips from here when no ancestor clips, draws itself, then its
    // children from the bottom of the draw list up; a hidden container
    // draws no child, whatever the child's own state.
    void draw() override;
    void internalSetBuffer(IGraphicsBuffer* buffer) override;   // and to every child
    // A Container with clones of the children (first child focused).
    Container* clone() override;
    // This, else the first match depth first in children order.
    Widget* findWidget(const std::string& name) override;
    Container* getTreeRoot() override;                           // this without a parent
    void expose() override;                                      // and every child
    void hide() override;                                        // and every child
    void damageLabels() override;                                // and every child

    // Takes a reference; the new child goes to the bottom of the draw list,
    // so the focused child stays on top (the first child of an empty
    // container is its focused child). Null is ignored.
    virtual void addWidget(Widget* widget);
    // Focuses an immediate child, or asks the child containers in children
    // order; the answer comes from the parent's setFocus(this) up to the
    // root, so a root container that already had this focus says false.
    virtual bool setFocus(Widget* widget);
    virtual void selectAndFocusWidget(Widget* widget);
    virtual Widget* getCurrentFocus();
    virtual Widget* getFocusedChild();
    // A sub-container's focus counts only while it is focused itself.
    virtual void setSubContainer(bool subContainer);
    virtual bool isSubContainer() const;

    void setAutoWrap(bool autoWrap) { mAutoWrap = autoWrap; }
    bool getAutoWrap() const { return mAutoWrap; }
    Widget* getFirstWidget() const;
    Widget* getLastWidget() const;
    Widget* getWidgetAtIndex(uint32_t index) const;   // null past the end
    bool getWidgetIndex(Widget* widget, uint32_t& index) const;
    bool isImmediateChild(Widget* widget) const;
    // Neighbours in children order: null for a widget that is no child;
    // past either end the other end with auto wrap, else the widget itself.
    Widget* getNextWidget(Widget* widget) const;
    Widget* getPrevWidget(Widget* widget) const;
    // Selects (and focuses) the neighbour of the current focus and returns
    // it; the current focus unchanged when there is no other to go to.
    Widget* selectAndGetNextWidget(bool deselectCurrent);
    Widget* selectAndGetPrevWidget(bool deselectCurrent);
    void addWidgetToDrawList(Widget* widget);   // on top
    bool removeWidgetFromDrawList(Widget* widget);
    bool replaceWidgetInDrawlist(Widget* oldWidget, Widget* newWidget);
    void setTopWidget(Widget* widget);
    bool removeWidget(Widget* widget);
    void removeAllWidgets();
    // The new child takes the old one's place in both lists and its
    // position; the old one is let go.
    bool replaceWidgetAtIndex(uint32_t index, Widget* widget);
    void cloneChildrenTo(Container* target);
    // This container and the widgets under it, counted up to limit (a
    // larger tree gives limit): what a clone of it makes.
    uint64_t countWidgets(uint64_t limit) const;
    // Children's names in children order, each container's followed by its
    // own list as "(name)->[entry]".
    Tolvane::vector<std::string> getChildrenNames() const;

protected:
    // Widget fields, auto wrap and sub-container; no children.
    Container(const Container& other);

    void onDraw() override {}

private:
    typedef Tolvane::list<Tolvane::SmartPtr<Widget>> WidgetList;

    static WidgetList::iterator find(const WidgetList& list, Widget* widget);
    // Clears the parent of a child let go, unless it belongs elsewhere now.
    void letGo(Widget* widget);

    WidgetList mChildren;
    WidgetList mDrawList;
    bool mAutoWrap;
    bool mSubContainer;
};

} // namespace kz_widgets
