/*
 * Carries a widget across a clip rectangle in repeated passes. Each step turns the elapsed time
 * into progress and places the widget from it; when progress reaches its end, the start time is
 * moved on so that a new pass begins.
 */
#include "SlideThroughAnimation.h"

#include "GeometryText.h"
#include "Saturate.h"

#include "kz/Log.h"

KZ_LOG_MODULE()

namespace kz_widgets {

SlideThroughAnimation::SlideThroughAnimation(pavo_rendering::RectI clip)
    : SimpleWidgetAnimation(pavo_rendering::RectSizeI{clip.width, clip.height}), SlideAnimationSettings(kRight),
      mClip(clip)
{
}

SlideThroughAnimation::~SlideThroughAnimation() {}

void SlideThroughAnimation::onStart()
{
    // Hidden so that it does not show at its resting place before a step has positioned it.
    if (Widget* widget = getWidget())
        widget->hide();
    SimpleWidgetAnimation::onStart();
}

void SlideThroughAnimation::onStepTo(uint64_t elapsedMs)
{
    if (!isRunning())
        return;
    const uint32_t progress = progressAt(elapsedMs);
    // Runs before the start time moves on, so the closing position of a pass is still applied.
    updateAnimationVars(progress);
    // A pass is complete: the next one starts now, so its progress counts
    // from this step.
    if (progress >= kProgressEnd - 1)
        setStartTime(getStartTime() + elapsedMs);
}

void SlideThroughAnimation::updateAnimationVars(uint32_t progress)
{
    KZ_LOG(7, "slide through at %u (x100 percent)", progress);
    determineNextDrawParams(progress);
}

void SlideThroughAnimation::determineNextDrawParams(uint32_t progress)
{
    Widget* widget = getWidget();
    if (!widget)
        return;
    const PointI rest = getRestingOrigin();
    // From one length before the resting place to one length past it.
    const int64_t dx = widget->getWidth() - share(2 * int64_t(widget->getWidth()), progress);
    // A widget 40 high resting at y 100 has dy 40, 0 and -40 at progress 0, 5000 and 10000, so
    // kDown takes it from 60 through 100 to 140. The cast keeps the doubling from overflowing.
    const int64_t dy = widget->getHeight() - share(2 * int64_t(widget->getHeight()), progress);
    bool moved = true;
    switch (mDirection) {
    case kRight: moveWidget(*widget, rest, PointI{saturate32(rest.x - dx), rest.y}); break;
    case kLeft: moveWidget(*widget, rest, PointI{saturate32(rest.x + dx), rest.y}); break;
    case kDown: moveWidget(*widget, rest, PointI{rest.x, saturate32(rest.y - dy)}); break;
    case kUp: moveWidget(*widget, rest, PointI{rest.x, saturate32(rest.y + dy)}); break;
    default: moved = false; break;
    }
    // The clip is given again on each step that moved the widget; an unlisted direction leaves the
    // clip alone too.
    if (moved) {
        KZ_LOG(6, "SlideThroughAnimation applying full clip rect [%s]", text(mClip).s);
        widget->updateClipRect(mClip);
    }
    widget->expose();
}

} // namespace kz_widgets
