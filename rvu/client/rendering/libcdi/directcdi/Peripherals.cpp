/*
 * Creates seven device objects, opens them in a fixed order, configures four of them and stops
 * three at the end. The constructor only allocates, so open has to come before initialize, and the
 * destructor deletes what is left. The contiguous memory, the version text and the temperature
 * sensor are opened but have no configure step. After a failed open the pointers are null:
 * initialize then returns false at its first test and shutdown does nothing.
 */
#include "directcdi/Peripherals.h"

#include "directcdi/ContigMem.h"
#include "directcdi/FrontPanel.h"
#include "directcdi/FrontPanelIndicator.h"
#include "directcdi/RF4CERemote.h"
#include "directcdi/Remote.h"
#include "directcdi/TempSensor.h"
#include "directcdi/VersionInfo.h"

#include "kz/Log.h"

#include <fcntl.h>

KZ_LOG_MODULE()

namespace DirectCDI {

Peripherals::Peripherals(CDIManager* owner)
    : mCDI(owner),
      mContigMem(nullptr),
      mRemote(nullptr),
      mRF4CERemote(nullptr),
      mFrontPanel(nullptr),
      mVersionInfo(nullptr),
      mTempSensor(nullptr),
      mFrontPanelIndicator(nullptr)
{
    mContigMem = new ContigMem();
    mRemote = new Remote();
    mFrontPanel = new FrontPanel();
    mVersionInfo = new VersionInfo();
    mTempSensor = new TempSensor();
    mFrontPanelIndicator = new FrontPanelIndicator();
    mRF4CERemote = new RF4CERemote();
}

Peripherals::~Peripherals()
{
    destroyDevices();
    mCDI = nullptr;
}

// Pointers are nulled because the getters still hand them out and the destructor comes through
// here again after a failed open.
void Peripherals::destroyDevices()
{
    delete mTempSensor;
    mTempSensor = nullptr;
    delete mFrontPanel;
    mFrontPanel = nullptr;
    delete mRemote;
    mRemote = nullptr;
    delete mContigMem;
    mContigMem = nullptr;
    delete mFrontPanelIndicator;
    mFrontPanelIndicator = nullptr;
    delete mVersionInfo;
    mVersionInfo = nullptr;
    delete mRF4CERemote;
    mRF4CERemote = nullptr;
}

// The conversion to the base class needs the full definition of RF4CERemote, which the header only
// forward-declares, so this getter cannot be inline there.
KeyInput* Peripherals::getRF4CEKeyInput() const
{
    return mRF4CERemote;
}

bool Peripherals::open()
{
    if (!mCDI)
        KZ_LOG(1, "Assertion failed: %s", "mCDI");

    struct Step {
        Device* device;
        int index;
        int mode;
        const char* failure;
    };
    // Rows are opened from top to bottom. If the third one fails, the two already open and the
    // four not yet tried are all deleted.
    const Step steps[] = {
        {mContigMem, 0, O_RDWR, "Couldn't open contigmem!"},
        {mRemote, 0, O_RDWR, "Couldn't open remote!"},
        {mVersionInfo, -1, O_RDONLY, "Couldn't open version info!"},
        {mTempSensor, -1, O_RDWR, "Couldn't open temp sensor!"},
        {mFrontPanel, -1, O_RDWR, "Couldn't open front panel!"},
        {mFrontPanelIndicator, -1, O_RDWR, "Couldn't open front panel indicator!"},
        {mRF4CERemote, -1, O_RDWR, "Couldn't open rf4ce remote!"},
    };
    for (const Step& step : steps) {
        if (!step.device || !step.device->open(step.index, step.mode)) {
            KZ_LOG(1, "%s", step.failure);
            destroyDevices();
            return false;
        }
    }
    return true;
}

bool Peripherals::initialize()
{
    if (!mRemote || !mRemote->configure()) {
        KZ_LOG(1, "Couldn't initialize remote!");
        return false;
    }
    if (!mFrontPanel || !mFrontPanel->configure()) {
        KZ_LOG(1, "Couldn't initialize front panel!");
        return false;
    }
    if (!mFrontPanelIndicator || !mFrontPanelIndicator->configure()) {
        KZ_LOG(1, "Couldn't initialize front panel indicator!");
        return false;
    }
    if (mRF4CERemote && !mRF4CERemote->configure()) {
        KZ_LOG(1, "Couldn't initialize rf remote!");
        return false;
    }
    return true;
}

// Deletes nothing: the getters still return the three devices until the destructor runs.
void Peripherals::shutdown()
{
    if (mTempSensor)
        mTempSensor->shutdown();
    if (mRF4CERemote)
        mRF4CERemote->shutdown();
    if (mRemote)
        mRemote->shutdown();
}

} // namespace DirectCDI
