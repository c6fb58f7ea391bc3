#pragma once

#include "Drawable.h"

#include "kz/RefCount.h"

#include <string>

namespace kz_widgets {

class Animation;
class Container;

// A node of the widget tree: a named, reference-counted drawable with
// selection, visibility and enabled state, the container it was added to,
// and the animation driving it, if any.
//
// getX and getY answer absolute canvas coordinates (the positions along the
// parent chain added up), so every drawable operation that goes through them
// sees the widget where it is on the screen; the setters work in the
// parent's space.
//
// A new widget has count 0; every holder (a container, a screen) adds a
// reference, and the widget deletes itself when the last one goes. The
// parent and the animation are not held. A container that lets a child go
// clears its parent, so a widget kept after its container walks no freed
// parent.
//
// State changes take effect only on a real transition, so each hook runs
// once per transition.
//
// Threads: the local UI's event thread, like the whole tree.
class Widget : public Drawable, public Tolvane::RefCount
{
public:
    Widget(RectSizeI size, PointI origin, RectSizeI canvas);
    Widget(RectSizeI size, PointI origin);   // default canvas
    explicit Widget(RectSizeI size);          // default canvas, origin (0, 0)
    ~Widget() override;

    int32_t getX() const override;
    int32_t getY() const override;
    void draw() override;

    // A copy with count 0 that the caller takes over: geometry, buffer (one
    // more reference), name, animation and state; no parent until it is
    // added to a container.
    virtual Widget* clone();
    virtual void setName(std::string name);
    virtual Widget* findWidget(const std::string& name);   // this, or null
    virtual Container* getTreeRoot();                      // null without a parent
    virtual void expose();
    virtual void enableWidget();
    virtual void disableWidget();
    virtual void hide();
    // Text widgets render their label again (a language change); others
    // have nothing to do.
    virtual void damageLabels();
    virtual void setParent(Container* parent);
    virtual Container* getParent() const;
    // This widget is its parent's focused child, up through sub-containers.
    virtual bool isFocused() const;
    virtual void onSelect() {}
    virtual void onDeselect() {}
    virtual void onExpose() {}
    virtual void onHide() {}
    virtual void onEnable() {}
    virtual void onDisable() {}

    const std::string& getName() const { return mName; }
    void setAnimation(Animation* animation) { mAnimation = animation; }
    void clearAnimation() { mAnimation = nullptr; }
    Animation* getAnimation() const { return mAnimation; }

    // select also brings the widget to the focus of its parent; selection
    // and focus are otherwise separate.
    void select();
    void deselect();
    void setSelected(bool selected);
    void toggleSelect();
    void setHidden(bool hidden);
    void setWidgetDisabled(bool disabled);
    bool isSelected() const { return mSelected; }
    bool isExposed() const { return mExposed; }
    bool isEnabled() const { return mEnabled; }

protected:
    // Every class's clone goes through here: count 0, the same fields but
    // the parent.
    Widget(const Widget& other);

    void onDraw() override {}
    const char* logName() const override { return mName.c_str(); }

private:
    Container* mParent;       // not held: the parent holds us
    std::string mName;
    Animation* mAnimation;    // not held
    bool mSelected;
    bool mExposed;
    bool mEnabled;
};

} // namespace kz_widgets
