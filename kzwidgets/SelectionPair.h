#pragma once

#include "Container.h"

#include "kz/SmartPtr.h"

namespace kz_widgets {

// A foreground widget shown over a background widget, selected, enabled and
// named together: row1 names its children row1:Foreground and
// row1:Background. Both are children of the pair; the pair paints nothing
// itself and draws the background, then the foreground.
//
// Threads: the local UI's event thread, like the whole tree.
class SelectionPair : public Container
{
public:
    SelectionPair(RectSizeI size, PointI origin, RectSizeI canvas);
    SelectionPair(RectSizeI size, PointI origin);
    explicit SelectionPair(RectSizeI size);
    // Only the size is taken over; the copy gets clones of both widgets.
    SelectionPair(SelectionPair& other);
    ~SelectionPair() override;

    void draw() override;
    // Placed at (0, 0), unnamed: the caller positions and names the copy.
    SelectionPair* clone() override;
    void setName(std::string name) override;
    void onSelect() override;
    void onDeselect() override;
    void onEnable() override;
    void onDisable() override;

    // Replaces (and lets go) the previous one; null leaves none.
    void setForeground(Widget* widget);
    void setBackground(Widget* widget);
    Widget* getForeground() const { return mForeground.get(); }   // no reference added
    Widget* getBackground() const { return mBackground.get(); }   // no reference added

private:
    void replace(Tolvane::SmartPtr<Widget>& slot, Widget* widget, const char* suffix);

    Tolvane::SmartPtr<Widget> mForeground;
    Tolvane::SmartPtr<Widget> mBackground;
};

} // namespace kz_widgets
