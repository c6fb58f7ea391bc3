#pragma once

#include "kz/RefCount.h"

#include <cstdint>

namespace pavo_rendering {
class IRenderingService;
}
namespace pavo_windowmanager {
class IWindow;
}

namespace pavo_cc {

class GCRenderer;

// What the caption rendering handler drives of the DVB subtitle decoder.
//
// Threads: every call on the handler's "Caption Handler" thread.
class IDvbDecoder : public Tolvane::RefCount
{
public:
    // The services it draws with (references kept).
    virtual bool init(pavo_rendering::IRenderingService* renderingService, GCRenderer* renderer) = 0;
    virtual void setWindow(pavo_windowmanager::IWindow* window) = 0;
    // Subtitle PES data of the caption PID; the bytes stay the caller's.
    virtual void handleData(uint8_t* data, int length) = 0;
    virtual void reset() = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
};

} // namespace pavo_cc
