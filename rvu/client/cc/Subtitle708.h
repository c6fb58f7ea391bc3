#pragma once

#include "GridPoint.h"
#include "Interface708.h"

#include "kz/RefCount.h"
#include "kz/SmartPtr.h"
#include "pavocommon/NameValuePairs.h"

#include <cstdint>
#include <string>

namespace pavo_cc {

// Language subtitles carried as CEA-708 services 3 to 6 (English, Spanish,
// other, Portuguese): the caption-channel packets and commands of CC708,
// drawn in a fixed subtitle style (yellow, centred) in windows on the
// bottom rows of the screen, with the windows' fill colour as background.
// Sequence numbers are not checked. It publishes the subtitle languages it
// finds as "Display.CC.AvailableCCServices".
//
// A check of the renderer that fails while a packet is decoded drops the
// rest of the record and starts the decoder afresh in its style; nothing
// thrown leaves processCCData.
//
// Threads: every call on the handler's "Caption Handler" thread; no lock
// of its own.
class Subtitle708 final : public Interface708, public Tolvane::RefCount
{
public:
    Subtitle708();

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

    // For tests and tools.
    bool isRunning() const { return mRunning; }
    CCService getService() const { return mService; }
    GridPoint getWindowOrigin() const { return mWindowOrigin; }

private:
    ~Subtitle708() override;   // only Release() deletes; shuts down first

    uint32_t handleControlCode(const uint8_t* code, uint32_t remaining);
    void defineWindow(const uint8_t* command);
    void setPenLocation(const uint8_t* command);
    void setWindowAttributes(const uint8_t* command);
    void clearPacket();
    bool consumePacket();
    void recover(const char* failure);

    uint32_t mPacketSize = 0;
    uint32_t mPacketReceived = 0;
    uint8_t mPacket[128] = {};
    uint8_t mServiceData[128] = {};
    uint32_t mServiceDataLength = 0;
    CCService mService = kCCServiceNone;
    bool mRunning = false;
    GridPoint mWindowOrigin{0, 0};   // grid cell of the last window defined
    Tolvane::SmartPtr<CCRenderer> mRenderer;
    NameValuePairs mAvailableServices;
};

} // namespace pavo_cc
