/*
 * Sets a sliding widget's origin in its parent; the resting origin is only logged, and exposing is
 * left to the caller.
 */
#include "SlideAnimationSettings.h"

#include "GeometryText.h"
#include "Widget.h"

#include "kz/Log.h"

KZ_LOG_MODULE()

namespace kz_widgets {

void SlideAnimationSettings::moveWidget(Widget& widget, pavo_rendering::PointI resting, pavo_rendering::PointI origin)
{
    widget.setParentOrigin(origin);
    KZ_LOG(6, "Animation State: default offset: [%s] current offset: [%s]", text(resting).s, text(origin).s);
}

} // namespace kz_widgets
