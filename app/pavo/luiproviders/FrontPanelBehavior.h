#pragma once

#include "IInputDispatcher.h"
#include "IInputDispatcherListener.h"
#include "IRuiClientConnectionListener.h"

#include "kz/RefCount.h"
#include "kz/SmartPtr.h"

namespace pavo {

// What the box's front panel does with keys and with the remote-UI
// connection. It listens to every key and never consumes one.
//
// Threads: keys on the dispatcher's thread, connection reports on the
// remote-UI manager's.
class IFrontPanelBehavior : public pavo_rendering::IInputDispatcherListener,
                            public pavo_rui::IRuiClientConnectionListener,
                            public virtual Tolvane::RefCount
{
public:
    bool handleEvent(pavo_rendering::InputEvent event) override = 0;
    void clientConnected(const Tolvane::Socket::Address&) override {}
    void clientDisconnected(const Tolvane::Socket::Address&) override {}

protected:
    ~IFrontPanelBehavior() override {}
};

// The behaviour of this platform's model on that dispatcher; the caller's
// smart pointer takes the first reference.
IFrontPanelBehavior* createFrontPanelBehavior(pavo_rendering::IInputDispatcher* dispatcher);

} // namespace pavo
