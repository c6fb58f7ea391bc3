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
class IFrontPanelBehavior : public virtual Tolvane::RefCount,
                            public pavo_rendering::IInputDispatcherListener,
                            public pavo_rui::IRuiClientConnectionListener
{
protected:
    ~IFrontPanelBehavior() override {}
};

// The behaviour of this platform's model; the dispatcher is borrowed.
Tolvane::SmartPtr<IFrontPanelBehavior> createFrontPanelBehavior(pavo_rendering::IInputDispatcher* dispatcher);

} // namespace pavo
