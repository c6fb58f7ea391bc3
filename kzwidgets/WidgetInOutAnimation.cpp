/*
 * Connects the timed progress to the subclass's placement step, with no state of its own and no
 * change to the value.
 */
#include "WidgetInOutAnimation.h"

#include "kz/Log.h"

KZ_LOG_MODULE()

namespace kz_widgets {

WidgetInOutAnimation::WidgetInOutAnimation(pavo_rendering::RectSizeI size) : SimpleWidgetAnimation(size) {}

WidgetInOutAnimation::~WidgetInOutAnimation() {}

void WidgetInOutAnimation::updateAnimationVars(uint32_t progress)
{
    KZ_LOG(6, "Animation In Percent Done (x100): %u", progress);
    determineNextDrawParams(progress);
}

} // namespace kz_widgets
