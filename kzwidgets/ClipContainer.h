#pragma once

#include "Container.h"

namespace kz_widgets {

// A container that always clips its children to its own visible rect,
// whatever its ancestors clip: a window within the screen whose content
// scrolls or slides under its edges. Cloning one yields a plain Container.
//
// Threads: the local UI's event thread, like the whole tree.
class ClipContainer : public Container
{
public:
    ClipContainer(RectSizeI size, PointI origin, RectSizeI canvas);
    ClipContainer(RectSizeI size, PointI origin);
    explicit ClipContainer(RectSizeI size);
    ~ClipContainer() override;

    void draw() override;
};

} // namespace kz_widgets
