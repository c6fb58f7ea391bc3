#pragma once

#include "RenderingTypes.h"

#include "kz/RefCount.h"

#include <cstdint>
#include <string>

namespace kz_widgets {

class ScreenManager;

// Something on the current screen that changes over time: a widget moving,
// revealed, hidden or cycling through images. A screen creates it,
// configures it and hands it to the screen manager, which starts it and then
// steps it with the current time until it no longer runs.
//
// Times are milliseconds of a monotonic clock given by the caller (the
// screen manager passes the foundation's clock, tests their own numbers), so
// a step computes how far along it is from the time elapsed since start, not
// from how many steps came before: the movement keeps its duration whatever
// the drawing speed.
//
// Lifecycle: not started -> running (start) -> stopped (stop, or a timed
// animation reaching its end). A stopped animation stays marked as started;
// screens refuse to take one that has started, so an animation is used once.
//
// Reference counted: a new animation has count 0; the screen's list holds it
// while it runs. The screen manager is borrowed: it outlives its screens and
// their animations.
//
// Threads: the local UI's event thread (screen manager steps and screens'
// key handling); no locks.
class Animation : public Tolvane::RefCount
{
public:
    explicit Animation(pavo_rendering::RectSizeI size);

    // Starts once: a running animation ignores a second start.
    void start(uint64_t nowMs);
    // Stops a running animation; a stopped one ignores it.
    void stop();
    // A time before the start time is ignored (a caller's clock read before
    // start was called).
    void stepTo(uint64_t nowMs);

    bool isRunning() const { return mRunning; }
    bool hasStarted() const { return mStarted; }
    void setScreenManager(ScreenManager* screenManager) { mScreenManager = screenManager; }
    // Sent to the current screen through the screen manager (queued there)
    // when the animation starts and when it stops; empty sends nothing, and
    // so does an animation no screen manager took.
    void setStartScreenEvent(std::string event);
    void setStopScreenEvent(std::string event);

    pavo_rendering::RectSizeI getSize() const { return mSize; }
    uint64_t getStartTime() const { return mStartTime; }
    ScreenManager* getScreenManager() const { return mScreenManager; }

protected:
    ~Animation() override;   // only Release() deletes

    // onStart runs before running is set, onStop after it is cleared; the
    // base versions send the start and stop screen events.
    virtual void onStart();
    virtual void onStop();
    // Only called while running, with the time since the start time.
    virtual void onStepTo(uint64_t elapsedMs) = 0;

    void setSize(pavo_rendering::RectSizeI size) { mSize = size; }
    // Animations that run in passes or segments move their start forward.
    void setStartTime(uint64_t startMs) { mStartTime = startMs; }
    // For an animation that may be handed to its screen again after it ends.
    void clearStarted() { mStarted = false; }

private:
    void sendScreenEvent(const std::string& event);

    bool mRunning;
    bool mStarted;
    uint64_t mStartTime;
    pavo_rendering::RectSizeI mSize;
    std::string mStartScreenEvent;
    std::string mStopScreenEvent;
    ScreenManager* mScreenManager;   // borrowed: set by the screen manager that steps us
};

} // namespace kz_widgets
