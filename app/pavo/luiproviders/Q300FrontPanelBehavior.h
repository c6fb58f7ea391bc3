#pragma once

#include "FrontPanelBehavior.h"

#include "IStatusUpdateListener.h"

#include "kz/EventAgent.h"
#include "kz/EventDispatcher.h"
#include "kz/Mutex.h"

#include <string>

namespace pavo {

// The model's LEDs: indicator 1 lit while we live and dark for a moment on
// each key press; indicators 2 and 3 show the coaxial home-network link
// ("MoCA Check Status"): 3 blinks every 500 ms while the link is down, 3 is
// lit on a low-rate link and 2 on a high-rate one. Destruction darkens all
// three.
//
// Threads: keys arrive on the dispatcher's thread and only post; the blinks
// and the status notifications run one after another on our "frontpanel"
// thread. The LED lock keeps LED writes of that thread apart from those of
// the constructor and destructor.
class Q300FrontPanelBehavior final : public IFrontPanelBehavior, public IStatusUpdateListener
{
public:
    static constexpr unsigned kInputBlinkMs = 50;
    static constexpr unsigned kDisconnectBlinkMs = 500;

    explicit Q300FrontPanelBehavior(pavo_rendering::IInputDispatcher* dispatcher);   // holds a reference

    bool handleEvent(pavo_rendering::InputEvent event) override;   // never consumes
    void notifyStatusChanged(StatusMap values) override;

    Tolvane::EventThread* getThread() { return &mThread; }

private:
    ~Q300FrontPanelBehavior() override;   // only Release() deletes

    using Blink = Tolvane::AsyncEventAgent0<Q300FrontPanelBehavior>;

    void resetInputBlink();
    void relightAfterInputBlink();
    void disconnectBlink();
    void lit(pavo_rendering::InputEventEnums::FPIndicators indicator);
    void dark(pavo_rendering::InputEventEnums::FPIndicators indicator);

    Tolvane::SmartPtr<pavo_rendering::IInputDispatcher> mDispatcher;
    bool mBlinkPhase;          // frontpanel thread: true lights indicator 3 next
    std::string mLinkState;    // frontpanel thread
    Tolvane::Mutex mLedLock;
    Tolvane::EventThread mThread;
    Tolvane::SmartPtr<Blink> mInputBlink;
    Tolvane::SmartPtr<Blink> mInputRelight;
    Tolvane::SmartPtr<Blink> mDisconnectBlink;
    bool mListening;
};

} // namespace pavo
