#pragma once

#include "IInputDispatcherListener.h"
#include "InputEvent.h"
#include "InputEventEnums.h"

#include "kz/RefCount.h"

#include <cstdint>
#include <string>

namespace pavo_rendering {

// The one road by which remote-control and front-panel keys reach the rest
// of the system. Keys are read on the dispatcher's own thread and offered to
// the listeners in ascending order of priority number (equal numbers in
// order of registration) until one consumes the key.
//
// Threads: every call may come from any thread. Listeners run on the
// "rendering::inputdispatcher" thread, with no lock of the dispatcher's held;
// injectEvent from another thread is queued there and returns at once. The
// remote operations (programRemote, pairRemote...) run on the caller's
// thread and may block as long as the device does (programming up to 15 s).
//
// A dispatcher reads devices that belong to the rendering service: release
// it before the service closes the device set it was made over.
class IInputDispatcher : public Tolvane::RefCount
{
public:
    // Selects the inputs for the remote type "IR" or "RF"; false, and the
    // inputs unchanged, while RF remotes are paired.
    virtual bool updateRemote(std::string remoteType) = 0;
    // A listener already added only takes the new priority and keeps its place.
    virtual void addListener(IInputDispatcherListener* listener, int priority) = 0;   // borrowed
    // Returns once no call to the listener is under way, so that the caller
    // may free it; from inside that call (the listener removing itself or
    // another one on the dispatcher's thread) it returns at once.
    virtual void removeListener(IInputDispatcherListener* listener) = 0;
    // The input type of the source of the last key (DirectCDI::KeyInputType); 0 before any.
    virtual int getKeyInputType() = 0;
    virtual InputEvent getLastEvent() = 0;
    virtual bool programRemote(uint8_t* data, uint16_t length, uint8_t* reply,
                               uint16_t& replyLength) = 0;
    virtual bool pairRemote() = 0;
    virtual bool unpairRemote() = 0;
    virtual uint32_t getNumberOfPairedDevices() = 0;
    virtual uint32_t getPairingTableMax() = 0;
    // The device code of the event's key, with the press bit for a press.
    virtual uint32_t getCDIKeyCode(InputEvent event) = 0;
    virtual bool resetRemote(int mode) = 0;
    // Only keys of this remote id are accepted by the first remote input.
    virtual bool setInputFilter(uint32_t filter) = 0;
    // Offers an event to the listeners as if it had been read, on the
    // dispatcher's thread; a raw code of 0 is made from the key.
    virtual void injectEvent(InputEvent event) = 0;
    // level: percent of the LED's range, -1 for full.
    virtual void setIndicatorLevel(InputEventEnums::FPIndicators indicator, bool on, int level) = 0;
    // Holds back every delivery until unlockListeners, which the same thread
    // calls; a delivery under way on another thread ends first. Nests.
    virtual void lockListeners() = 0;
    virtual void unlockListeners() = 0;
};

} // namespace pavo_rendering
