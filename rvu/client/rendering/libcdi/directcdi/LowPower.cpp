/*
 * Owns five device objects and drives them as one set: the constructor allocates them, and
 * separate calls then open, configure and close them, in that order. A device that fails to open
 * makes the whole set be deleted and its pointers nulled. From then on the getters return null,
 * initialize and another open return false, and close finds nothing to do and returns true, so the
 * object is good only for destruction.
 */
#include "directcdi/LowPower.h"

#include "directcdi/FrontPanel.h"
#include "directcdi/FrontPanelIndicator.h"
#include "directcdi/Power.h"
#include "directcdi/RF4CERemote.h"
#include "directcdi/Remote.h"

#include "kz/Log.h"

#include <fcntl.h>

KZ_LOG_MODULE()

namespace DirectCDI {

LowPower::LowPower(CDIManager* owner)
    : mCDI(owner),
      mRemote(nullptr),
      mRF4CERemote(nullptr),
      mFrontPanel(nullptr),
      mPower(nullptr),
      mFrontPanelIndicator(nullptr)
{
    mRemote = new Remote();
    mFrontPanel = new FrontPanel();
    mPower = new Power();
    mFrontPanelIndicator = new FrontPanelIndicator();
    mRF4CERemote = new RF4CERemote();
}

LowPower::~LowPower()
{
    destroyDevices();
    mCDI = nullptr;
}

// Nulling each pointer lets this run twice, as it does when open fails and the destructor follows:
// the second round deletes null, which does nothing.
void LowPower::destroyDevices()
{
    delete mPower;
    mPower = nullptr;
    delete mFrontPanel;
    mFrontPanel = nullptr;
    delete mRemote;
    mRemote = nullptr;
    delete mRF4CERemote;
    mRF4CERemote = nullptr;
    delete mFrontPanelIndicator;
    mFrontPanelIndicator = nullptr;
}

KeyInput* LowPower::getRF4CEKeyInput() const
{
    return mRF4CERemote;
}

bool LowPower::open()
{
    if (!mCDI)
        KZ_LOG(1, "Assertion failed: %s", "mCDI");

    struct Step {
        Device* device;
        int index;
        const char* failure;
    };
    const Step steps[] = {
        {mRemote, 0, "Couldn't open Remote 0"},
        {mRF4CERemote, -1, "Couldn't open RF4CE Remote"},
        {mFrontPanel, -1, "Couldn't open Front Panel"},
        {mPower, -1, "Couldn't open Low Power"},
        {mFrontPanelIndicator, -1, "Couldn't open Front Panel Indicator"},
    };
    // The table holds copies of the pointers, which dangle once destroyDevices has run, so a
    // failed step has to leave the loop at once.
    for (const Step& step : steps) {
        if (!step.device || !step.device->open(step.index, O_RDWR)) {
            KZ_LOG(1, "%s", step.failure);
            destroyDevices();
            return false;
        }
    }
    return true;
}

bool LowPower::initialize()
{
    // Unlike in open, a failure here leaves the devices allocated. A null RF4CE remote is skipped,
    // while a null in the other three tests counts as a failure.
    if (!mRemote || !mRemote->configure()) {
        KZ_LOG(1, "Couldn't initialize Remote 0");
        return false;
    }
    if (mRF4CERemote && !mRF4CERemote->configure()) {
        KZ_LOG(1, "Couldn't initialize Remote 0");
        return false;
    }
    if (!mFrontPanel || !mFrontPanel->configure()) {
        KZ_LOG(1, "Couldn't initialize Front Panel");
        return false;
    }
    if (!mFrontPanelIndicator || !mFrontPanelIndicator->configure()) {
        KZ_LOG(1, "Couldn't initialize Front Panel Indicator");
        return false;
    }
    return true;
}

bool LowPower::close()
{
    if (mRemote && !mRemote->close()) {
        KZ_LOG(1, "Couldn't close Remote 0");
        destroyDevices();
        return false;
    }
    if (mRF4CERemote && !mRF4CERemote->close()) {
        KZ_LOG(1, "Couldn't close Remote 1");
        return false;
    }
    Device* const rest[] = {mFrontPanel, mPower, mFrontPanelIndicator};
    for (Device* device : rest) {
        if (device && !device->close()) {
            KZ_LOG(1, "Couldn't close LowPower");
            destroyDevices();
            return false;
        }
    }
    return true;
}

} // namespace DirectCDI
