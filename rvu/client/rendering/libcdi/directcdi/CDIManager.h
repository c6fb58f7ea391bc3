#pragma once

#include "kz/Mutex.h"

namespace DirectCDI {

class Backend;
class Decode;
class Demux;
class LowPower;
class Peripherals;
class Presentation;

// Owns every device manager of the process. The client application opens
// and initialises the full set (open, initialize, use, shutdown, destroy);
// the updater only the low-power set (openLowPower, initializeLowPower,
// use, closeLowPower, destroy). After a failed open() only the low-power
// set is left; initialize() must not follow it.
//
// Threads: the rendering service's calling thread, during start-up and
// shutdown; no lock of its own.
class CDIManager
{
public:
    CDIManager();
    ~CDIManager();

    CDIManager(const CDIManager&) = delete;
    CDIManager& operator=(const CDIManager&) = delete;

    bool open();
    bool initialize();
    void shutdown();

    bool openLowPower();
    bool initializeLowPower();
    bool closeLowPower();

    LowPower* getLowPower() const { return mLowPower; }
    Peripherals* getPeripherals() const { return mPeripherals; }
    Backend* getBackend() const { return mBackend; }
    Presentation* getPresentation() const { return mPresentation; }
    Decode* getDecode() const { return mDecode; }
    Demux* getDemux() const { return mDemux; }

private:
    void destroyManagers();

    LowPower* mLowPower;
    Peripherals* mPeripherals;
    Backend* mBackend;
    Presentation* mPresentation;
    Decode* mDecode;
    Demux* mDemux;
    // Orders decoding changes against HDMI output changes; the decode
    // manager and the HDMI output hold its address.
    Tolvane::Mutex mDecodeHdmiMutex;
};

} // namespace DirectCDI
