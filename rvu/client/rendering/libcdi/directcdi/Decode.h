#pragma once

#include "kz/Mutex.h"

namespace DirectCDI {

class CDIManager;

// The decode manager. It has no devices yet: opening, initialising and
// shutting down succeed without a driver call.
class Decode
{
public:
    explicit Decode(CDIManager* owner);
    ~Decode();

    Decode(const Decode&) = delete;
    Decode& operator=(const Decode&) = delete;

    bool open();
    bool initialize();
    void shutdown();
    // The lock that orders decoding against HDMI changes; owned by the CDI manager.
    void setDecodeHdmiMutex(Tolvane::Mutex* mutex) { mDecodeHdmiMutex = mutex; }
    Tolvane::Mutex* getDecodeHdmiMutex() const { return mDecodeHdmiMutex; }

private:
    CDIManager* mOwner;
    Tolvane::Mutex* mDecodeHdmiMutex;   // borrowed
};

} // namespace DirectCDI
