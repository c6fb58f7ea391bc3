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

// What the caption rendering handler drives of a CEA-608 decoder: the
// closed-caption decoder and the subtitle decoder that reads the same byte
// pairs.
//
// Threads: every call on the handler's "Caption Handler" thread.
class Interface608
{
public:
    // Attach to a renderer (a reference is kept); false for null.
    virtual bool init(CCRenderer* renderer) = 0;
    virtual void shutdown() = 0;
    // One record of caption byte pairs from the video decoder.
    virtual void processCCData(const pavo_rendering::CCData& data) = 0;
    // The XOR of all eight bits is 1.
    virtual bool hasOddParity(uint8_t byte) = 0;
    virtual void reset() = 0;   // erases every caption memory
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool setService(CCService service) = 0;
    virtual void setWindow(pavo_windowmanager::IWindow* window) = 0;

    // One pair, parity bits removed; field 1 or 2 (3 and 4 stand for the
    // CEA-708 data that shares the record and are ignored).
    virtual void handleField(uint8_t field, uint8_t b1, uint8_t b2) = 0;
    // Each true when the pair was of its kind (and so was taken care of).
    virtual bool handleMRC(uint8_t b1, uint8_t b2) = 0;
    virtual bool handlePreambleAddressCode(uint8_t b1, uint8_t b2) = 0;
    virtual bool handleMCC(uint8_t b1, uint8_t b2) = 0;
    virtual bool handleCharacters(uint8_t b1, uint8_t b2) = 0;
    // Notes the caption channel of a control code and publishes the
    // channels seen so far.
    virtual void notifyServiceFound(uint8_t field, uint8_t b1, uint8_t b2) = 0;
    // The last published "Display.CC.AvailableCCServices" ("key=value;..."),
    // so that this decoder adds to what every decoder found.
    virtual void setAvailableServices(const std::string& text) = 0;

protected:
    ~Interface608() {}   // not deleted through the interface: decoders are counted
};

} // namespace pavo_cc
