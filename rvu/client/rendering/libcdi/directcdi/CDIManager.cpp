/*
 * Builds the six device managers of the process, and opens and initialises them in fixed sequences
 * that stop at the first failure. The low-power manager has its own calls and fails on its own,
 * apart from the other five. A failed open deletes its managers, and the null pointers left behind
 * make later calls fail or do nothing instead of reaching a deleted object.
 */
#include "directcdi/CDIManager.h"

#include "directcdi/backend/Backend.h"
#include "directcdi/decode/Decode.h"
#include "directcdi/demux/Demux.h"
#include "directcdi/LowPower.h"
#include "directcdi/Peripherals.h"
#include "directcdi/presentation/Presentation.h"

#include "kz/Log.h"

KZ_LOG_MODULE()

namespace DirectCDI {

CDIManager::CDIManager()
    : mLowPower(nullptr),
      mPeripherals(nullptr),
      mBackend(nullptr),
      mPresentation(nullptr),
      mDecode(nullptr),
      mDemux(nullptr),
      mDecodeHdmiMutex(true)
{
    mLowPower = new LowPower(this);
    mPeripherals = new Peripherals(this);
    mBackend = new Backend(this);
    mPresentation = new Presentation(this);
    mDecode = new Decode(this);
    mDemux = new Demux(this);
    // The backend and the decode manager share one mutex that lives in this object.
    // destroyManagers runs in the destructor's body, before the members are destroyed, so neither
    // manager outlives the mutex.
    mBackend->setDecodeHdmiMutex(&mDecodeHdmiMutex);
    mDecode->setDecodeHdmiMutex(&mDecodeHdmiMutex);
}

CDIManager::~CDIManager()
{
    destroyManagers();
    delete mLowPower;
    mLowPower = nullptr;
}

// Deleting null does nothing, so this can run after a failed open and again in the destructor.
void CDIManager::destroyManagers()
{
    delete mPeripherals;
    mPeripherals = nullptr;
    delete mBackend;
    mBackend = nullptr;
    delete mPresentation;
    mPresentation = nullptr;
    delete mDecode;
    mDecode = nullptr;
    delete mDemux;
    mDemux = nullptr;
}

bool CDIManager::open()
{
    // If the backend fails, for instance, demux, decode and presentation are already open and the
    // peripherals were never tried; destroyManagers removes them all alike.
    const bool opened = mDemux && mDemux->open() && mDecode && mDecode->open() && mPresentation &&
                        mPresentation->open() && mBackend && mBackend->open() && mPeripherals &&
                        mPeripherals->open();
    if (!opened) {
        KZ_LOG(1, "Couldn't open CDI Manager sequence");
        destroyManagers();
        return false;
    }
    return true;
}

bool CDIManager::initialize()
{
    // A missing manager (after a failed open) counts as a failure rather
    // than being called through.
    const bool initialized = mDemux && mDemux->initialize() && mDecode && mDecode->initialize() &&
                             mBackend && mBackend->initialize() && mPresentation &&
                             mPresentation->initialize() && mPeripherals && mPeripherals->initialize();
    if (!initialized) {
        KZ_LOG(1, "Couldn't initialize CDI Manager seqence");
        return false;
    }
    return true;
}

void CDIManager::shutdown()
{
    if (mDecode)
        mDecode->shutdown();
    if (mBackend)
        mBackend->shutdown();
    if (mPeripherals)
        mPeripherals->shutdown();
}

bool CDIManager::openLowPower()
{
    if (!mLowPower || !mLowPower->open()) {
        KZ_LOG(1, "Couldn't open low power devices");
        // From here on initializeLowPower and closeLowPower return false; the other five managers
        // are untouched.
        delete mLowPower;
        mLowPower = nullptr;
        return false;
    }
    return true;
}

bool CDIManager::initializeLowPower()
{
    if (!mLowPower || !mLowPower->initialize()) {
        KZ_LOG(1, "Couldn't initialize Low Power devices");
        return false;
    }
    return true;
}

bool CDIManager::closeLowPower()
{
    if (!mLowPower || !mLowPower->close()) {
        KZ_LOG(1, "Couldn't close Low Power devices");
        return false;
    }
    return true;
}

} // namespace DirectCDI
