#pragma once

#include "ILocalUICallback.h"
#include "InputEvent.h"

#include "kz/Vector.h"

#include <cstdint>
#include <string>

namespace pavo_localui {

// The local UI as the remote-UI client sees it: its elements, started and
// stopped by name, and the callback it reports them through.
//
// Threads: any; the local UI runs its elements on its own thread.
class ILocalUI
{
public:
    // The elements the server may call up.
    virtual bool listLocalUIElements(Tolvane::vector<std::string>& elements) = 0;
    // Starts the element on the local UI's thread; true at once when it runs.
    virtual bool startProvider(std::string element, pavo_rendering::InputEvent event) = 0;
    virtual bool stopProvider(const std::string& element, pavo_rendering::InputEvent event) = 0;
    // False when the element did not run within the time; true at once on
    // the local UI's own thread.
    virtual bool waitForElementStarted(const std::string& element, int32_t timeoutMs) = 0;
    virtual void setLocalUICallback(ILocalUICallback* callback) = 0;   // borrowed; null clears it
    // The remote UI's video window changed.
    virtual void handleRuiVideoWindowUpdate() = 0;

protected:
    virtual ~ILocalUI() {}
};

} // namespace pavo_localui
