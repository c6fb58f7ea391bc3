#pragma once

#include "Animation.h"
#include "Container.h"
#include "IGraphicsBuffer.h"
#include "UIEventHandler.h"

#include "kz/List.h"
#include "kz/RefCount.h"
#include "kz/SmartPtr.h"

#include <cstdint>
#include <string>

namespace kz_widgets {

// One full-screen page of the local UI: a named tree of widgets (the
// foreground), the animations running on it, and the keys it takes. The
// screen manager registers screens by name, keeps a stack of them and draws
// and feeds keys to the top one only. The hooks below do nothing here; the
// local UI's screens fill them in.
//
// Reference counted: a new screen has count 0; the screen manager's registry
// holds it.
//
// Threads: the screen manager's thread, which calls every hook.
class Screen : public Tolvane::RefCount, public UIEventHandler
{
public:
    explicit Screen(std::string name);

    virtual std::string getProviderName();
    // Draw what lies behind the foreground into the background window:
    // when the screen becomes the top one, and for an overlay laid over it.
    virtual void prerenderBackground(IGraphicsBuffer* background);
    virtual void prerenderBackgroundFade(IGraphicsBuffer* background);
    virtual void screenEnabled();
    virtual void screenDisabled();
    virtual void resetFocus();
    // The screen's own time-out ran out (only screens with a positive
    // getTimeoutSec get it).
    virtual void screenTimeout();
    virtual bool hasPiG();
    virtual bool isOverlay();
    // Seconds of idleness before screenTimeout; 0 the screen manager's
    // default (the screen saver's), negative never.
    virtual int getTimeoutSec();
    virtual void handleScreenEvent(const std::string& event);

    // Refuses null and an animation that has started already: each is run
    // once, by one screen.
    virtual void addAnimation(Animation* animation);
    // Steps every running animation and lets go of those that ended.
    virtual void stepAnimations(uint64_t nowMs);
    // Starts those added since the last start.
    virtual void startAnimations(uint64_t nowMs);
    // Stops and drops the running ones; those not started yet stay.
    virtual void stopAnimations();
    virtual uint32_t getNumAnimationsRunning();

    std::string getScreenName() const { return mScreenName; }
    Container* getForeground() const { return mForeground.get(); }   // no reference added

protected:
    ~Screen() override;   // only Release() deletes

    // Built by the subclass; null until then.
    Tolvane::SmartPtr<Container> mForeground;

private:
    const std::string mScreenName;
    Tolvane::list<Tolvane::SmartPtr<Animation>> mAnimations;   // in the order added
};

} // namespace kz_widgets
