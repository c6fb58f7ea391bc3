#pragma once

#include <cstdint>

#include "kz/RefCount.h"

namespace pavo_upnp {

// Hears the error code of every failed blocking invocation it was handed to
// (RemoteBlockingInvoke), on the stack's user-callback thread.
class IUPnPErrorHandler : public virtual Tolvane::RefCount
{
public:
    virtual void handleUPnPError(uint32_t code) = 0;
    ~IUPnPErrorHandler() override {}
};

} // namespace pavo_upnp
