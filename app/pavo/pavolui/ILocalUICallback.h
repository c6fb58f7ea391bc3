#pragma once

#include "InputEvent.h"

#include <string>

namespace pavo_localui {

// How the local UI tells the remote UI about its elements: one callback,
// called on the local UI's own thread when an element starts or stops, when
// it wants an element shown, and on standby.
class ILocalUICallback
{
public:
    virtual bool Request(const std::string& element) = 0;
    virtual void Start(const std::string& element, pavo_rendering::InputEvent event) = 0;
    virtual void Stop(const std::string& element, pavo_rendering::InputEvent event) = 0;
    virtual void Shutdown() = 0;
    virtual ~ILocalUICallback() {}
};

} // namespace pavo_localui
