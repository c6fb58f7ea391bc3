#pragma once

#include "kz/Mutex.h"

namespace DirectCDI {

class CDIManager;

// The output back end. It has no devices yet: opening, initialising and
// shutting down succeed without a driver call.
class Backend
{
public:
    explicit Backend(CDIManager* owner);
    ~Backend();

    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    bool open();
    bool initialize();
    void shutdown();
    // For the HDMI output: the lock that orders its changes against decoding.
    void setDecodeHdmiMutex(Tolvane::Mutex* mutex) { mDecodeHdmiMutex = mutex; }
    Tolvane::Mutex* getDecodeHdmiMutex() const { return mDecodeHdmiMutex; }

private:
    CDIManager* mOwner;
    Tolvane::Mutex* mDecodeHdmiMutex;   // borrowed
};

} // namespace DirectCDI
