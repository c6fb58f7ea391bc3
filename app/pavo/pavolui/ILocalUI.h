#pragma once

#include "ILocalUICallback.h"
#include "InputEvent.h"

#include "kz/Vector.h"

#include <cstdint>
#include <string>

namespace pavo_localui {

// The local UI as the remote-UI client sees it: the elements the server may
// call up, started, stopped and waited for by name, and the callback the
// local UI reports its own starts and stops through.
//
// Threads: any. Starts and stops run on the local UI's thread; the waits
// block their caller.
class ILocalUI
{
public:
    // The elements the server may call up, in the order the providers were
    // registered.
    virtual bool listLocalUIElements(Tolvane::vector<std::string>& elements) = 0;
    // Queues the start and returns; the outcome shows in waitForElementStarted.
    virtual bool startProvider(std::string element, pavo_rendering::InputEvent event) = 0;
    // False when the element still runs after the time; 0 waits without limit.
    virtual bool waitForElementClosed(const std::string& element, int32_t timeoutMs) = 0;
    // False when the element did not run within the time (0: no limit), and
    // at once while the local UI hibernates or closes, when nothing starts;
    // true at once on the local UI's own thread, where a start cannot be
    // awaited.
    virtual bool waitForElementStarted(const std::string& element, int32_t timeoutMs) = 0;
    // (sync) The element ends; the one below it, if any, comes back.
    virtual bool stopProvider(const std::string& element, pavo_rendering::InputEvent event) = 0;
    virtual void setLocalUICallback(ILocalUICallback* callback) = 0;   // borrowed; null clears it
    // The remote UI's video window changed.
    virtual void handleRuiVideoWindowUpdate() {}

protected:
    virtual ~ILocalUI() {}
};

} // namespace pavo_localui
