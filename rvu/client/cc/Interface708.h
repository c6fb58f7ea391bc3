#pragma once

#include "CCService.h"

#include <cstdint>
#include <string>

namespace pavo_rendering {
struct CCData;
}
namespace pavo_windowmanager {
class IWindow;
}

namespace pavo_cc {

class CCRenderer;

// What the caption rendering handler drives of a CEA-708 decoder: the
// closed-caption decoder and the subtitle decoder that reads the same
// caption-channel packets.
//
// Threads: every call on the handler's "Caption Handler" thread.
class Interface708
{
public:
    // Attach to a renderer (a reference is kept); false for null.
    virtual bool init(CCRenderer* renderer) = 0;
    virtual void shutdown() = 0;   // stop and detach
    // One record of caption triplets; those of type 2 and 3 are the
    // caption-channel packet bytes.
    virtual void processCCData(const pavo_rendering::CCData& data) = 0;
    virtual void reset() = 0;      // the renderer and the default colours
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool setService(CCService service) = 0;
    virtual void setWindow(pavo_windowmanager::IWindow* window) = 0;
    // A service block was seen: note it and publish the services found.
    virtual void notifyServiceFound(int32_t serviceNumber) = 0;
    // The collected bytes of the selected service.
    virtual bool handleCodingLayer(uint8_t* data, uint32_t length) = 0;
    // Splits a packet into service blocks and collects the selected
    // service's bytes into destination (destinationLength in: its room,
    // out: what was written).
    virtual int32_t handleServiceLayer(const uint8_t* packet, uint32_t length, uint8_t* destination,
                                       uint32_t& destinationLength) = 0;
    // The last published "Display.CC.AvailableCCServices" ("key=value;..."),
    // so that this decoder adds to what every decoder found.
    virtual void setAvailableServices(const std::string& text) = 0;

protected:
    ~Interface708() {}   // not deleted through the interface: decoders are counted
};

} // namespace pavo_cc
