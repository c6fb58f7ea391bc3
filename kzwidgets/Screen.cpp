/*
 * Supplies the default behaviour of a screen and looks after its animations. An animation is added
 * unstarted, started by startAnimations, moved by stepAnimations and dropped once it no longer
 * runs; the list holds a reference to it all that time. Most hooks are empty, and the queries
 * answer false, 0 or an empty name until a subclass overrides them.
 */
#include "Screen.h"

#include "kz/Log.h"

#include <utility>

KZ_LOG_MODULE()

namespace kz_widgets {

Screen::Screen(std::string name) : mScreenName(std::move(name)) {}

Screen::~Screen() {}

std::string Screen::getProviderName()
{
    return std::string();
}

void Screen::prerenderBackground(IGraphicsBuffer*) {}

void Screen::prerenderBackgroundFade(IGraphicsBuffer*) {}

void Screen::screenEnabled() {}

void Screen::screenDisabled() {}

void Screen::resetFocus() {}

void Screen::screenTimeout() {}

bool Screen::hasPiG()
{
    return false;
}

bool Screen::isOverlay()
{
    return false;
}

int Screen::getTimeoutSec()
{
    return 0;
}

void Screen::handleScreenEvent(const std::string&) {}

void Screen::addAnimation(Animation* animation)
{
    if (!animation) {
        KZ_LOG(0, "Did you really think you could add a NULL animation?");
        return;
    }
    if (animation->hasStarted()) {
        KZ_LOG(0, "No Animation Reuse allowed, please instantiate a new animation before adding and don't keep a "
                  "reference to it");
        return;
    }
    mAnimations.push_back(Tolvane::SmartPtr<Animation>(animation));
}

void Screen::stepAnimations(uint64_t nowMs)
{
    auto it = mAnimations.begin();
    while (it != mAnimations.end()) {
        // Held across the step: a stop may hand the last outside reference back.
        Tolvane::SmartPtr<Animation> animation = *it;
        // Not started is not the same as ended: such an animation stays in the list for the next
        // startAnimations.
        if (!animation->hasStarted()) {
            ++it;
            continue;
        }
        if (animation->isRunning())
            animation->stepTo(nowMs);
        // Asked again because the step itself may have ended the animation. One that was already
        // stopped before this pass is dropped here as well, without another step.
        if (animation->isRunning())
            ++it;
        else
            it = it.erase();
    }
}

void Screen::startAnimations(uint64_t nowMs)
{
    for (auto it = mAnimations.begin(); it != mAnimations.end(); ++it)
        if (!(*it)->hasStarted())
            (*it)->start(nowMs);
}

void Screen::stopAnimations()
{
    auto it = mAnimations.begin();
    while (it != mAnimations.end()) {
        // Keeps the animation alive through stop and the erase that follows.
        Tolvane::SmartPtr<Animation> animation = *it;
        if (animation->isRunning()) {
            animation->stop();
            it = it.erase();
        } else {
            ++it;
        }
    }
}

uint32_t Screen::getNumAnimationsRunning()
{
    // Counts running animations only, so ones waiting for their start do not keep a step timer
    // going.
    uint32_t running = 0;
    for (auto it = mAnimations.begin(); it != mAnimations.end(); ++it)
        if ((*it)->isRunning())
            ++running;
    return running;
}

} // namespace kz_widgets
