#pragma once

#include "GridPoint.h"
#include "Interface708.h"

#include "kz/RefCount.h"
#include "kz/SmartPtr.h"
#include "pavocommon/NameValuePairs.h"

#include <cstdint>
#include <string>

namespace pavo_cc {

// The CEA-708 closed-caption decoder: puts the caption-channel packets back
// together from the record's triplets, takes the service blocks of the
// selected service and turns their characters and commands into text on
// the caption renderer, whose buffers 0 to 7 are the caption windows. Pen
// and window styles, delays and the extended code sets are accepted and
// have no visible effect (the extended ones show a space). It also notes
// which services the stream carries and publishes them as
// "Display.CC.AvailableCCServices".
//
// A check of the renderer that fails while a packet is decoded resets the
// renderer and drops the rest of the record; nothing thrown leaves
// processCCData.
//
// Threads: every call on the handler's "Caption Handler" thread; no lock
// of its own.
class CC708 final : public Interface708, public Tolvane::RefCount
{
public:
    // A packet after its header byte: at most 127 bytes.
    static constexpr uint32_t kPacketBytes = 128;

    CC708();

    // Always true: without a renderer every later call only logs.
    bool init(CCRenderer* renderer) override;
    void shutdown() override;
    void processCCData(const pavo_rendering::CCData& data) override;
    void reset() override;
    void start() override;
    void stop() override;
    bool setService(CCService service) override;
    void setWindow(pavo_windowmanager::IWindow* window) override;
    void notifyServiceFound(int32_t serviceNumber) override;
    bool handleCodingLayer(uint8_t* data, uint32_t length) override;
    int32_t handleServiceLayer(const uint8_t* packet, uint32_t length, uint8_t* destination,
                               uint32_t& destinationLength) override;
    void setAvailableServices(const std::string& text) override;

    // The bytes a control code takes with its parameters, and its name.
    static uint32_t commandLength(uint8_t code, const char** name);
    // The control codes both CEA-708 decoders apply to the renderer alike
    // (cursor, buffers, italics). False for a code this does not take.
    // Spaces the renderer cannot draw as such are logged at spaceLogLevel.
    static bool applyRendererCommand(CCRenderer& renderer, const uint8_t* code, int spaceLogLevel);
    // The anchor point's share of a window's size that lies left of and
    // above the anchor, in 255ths, for anchor points 0 to 8.
    static const int32_t kAnchorFactors[9][2];

    // For tests and tools.
    bool isRunning() const { return mRunning; }
    CCService getService() const { return mService; }
    GridPoint getWindowOrigin() const { return mWindowOrigin; }

private:
    ~CC708() override;   // only Release() deletes

    // One command at `code`, `remaining` bytes from it to the end of the
    // service data; the bytes it took, 0 when its parameters are missing.
    uint32_t handleControlCode(const uint8_t* code, uint32_t remaining);
    void defineWindow(const uint8_t* command);
    void setPenLocation(const uint8_t* command);
    void clearPacket();
    // A completed packet; false when the rest of the record is to be dropped.
    bool consumePacket();
    void recover(const char* failure);

    uint32_t mPacketSize = 0;       // bytes expected after the header byte
    uint32_t mPacketReceived = 0;
    int32_t mLastSequence = -1;     // -1 before the first header
    uint8_t mPacket[kPacketBytes] = {};
    uint8_t mServiceData[kPacketBytes] = {};
    uint32_t mServiceDataLength = 0;
    CCService mService = kCCServiceNone;
    bool mRunning = false;
    GridPoint mWindowOrigin{0, 0};  // of the last window defined; moved by each pen location
    Tolvane::SmartPtr<CCRenderer> mRenderer;
    NameValuePairs mAvailableServices;
};

} // namespace pavo_cc
