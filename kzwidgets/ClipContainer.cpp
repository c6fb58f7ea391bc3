#include "ClipContainer.h"

#include "GeometryText.h"
#include "Saturate.h"

#include "kz/Log.h"

KZ_LOG_MODULE()

namespace kz_widgets {

ClipContainer::ClipContainer(RectSizeI size, PointI origin, RectSizeI canvas) : Container(size, origin, canvas) {}

ClipContainer::ClipContainer(RectSizeI size, PointI origin) : Container(size, origin) {}

ClipContainer::ClipContainer(RectSizeI size) : Container(size) {}

ClipContainer::~ClipContainer() {}

void ClipContainer::draw()
{
    // The stored visible rect, not the one the ancestors left: this
    // container is a clipping root of its own.
    const RectI vis = getVisibleRect();
    const PointI origin = getAbsoluteOrigin();
    const RectI full{saturate32(int64_t(vis.x) + origin.x), saturate32(int64_t(vis.y) + origin.y), vis.width,
                     vis.height};
    KZ_LOG(7, "ClipContainer applying full clip rect [%s]", text(full).s);
    updateClipRect(full);
    Container::draw();
}

} // namespace kz_widgets
