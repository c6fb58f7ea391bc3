#pragma once

#include "kz/RefCount.h"

#include <cstdint>

namespace pavo_windowmanager {
class IWindow;
}

namespace pavo_cc {

// What the caption rendering handler drives of the ISDB-Tb caption decoder.
//
// Threads: every call on the handler's "Caption Handler" thread.
class ISbtvdDecoder : public Tolvane::RefCount
{
public:
    virtual void setWindow(pavo_windowmanager::IWindow* window) = 0;
    // Caption PES data; the bytes stay the caller's. Returns the bytes
    // consumed.
    virtual int handleData(uint8_t* data, int length) = 0;
    virtual void reset() = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void shutdown() = 0;
};

} // namespace pavo_cc
