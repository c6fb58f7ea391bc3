/*
 * Owns the seven output devices and runs them as a group. open() comes first and initialize()
 * second; both leave out the analogue devices on a digital-only platform and stop at the first
 * failure. A failed open() deletes every device, so the other methods test each pointer before
 * using it. The switching methods work on the same objects and ignore the results of their steps.
 */
#include "directcdi/backend/Backend.h"

#include "directcdi/backend/AVMixer.h"
#include "directcdi/backend/AudioOutput.h"
#include "directcdi/backend/DENC.h"
#include "directcdi/backend/DVIHDMI.h"
#include "directcdi/backend/HDDAC.h"
#include "directcdi/backend/Outlets.h"
#include "directcdi/backend/SPDIF.h"

#include "kz/Log.h"
#include "platform/Q600BcmPlatformSettings.h"

#include <fcntl.h>

KZ_LOG_MODULE()

namespace DirectCDI {

namespace {

Tolvane::Q600BcmPlatformSettings gPlatform;

} // namespace

Backend::Backend(CDIManager* owner)
    : mOwner(owner),
      mOutlets(new Outlets()),
      mAVMixer(new AVMixer()),
      mAudioOutput(new AudioOutput()),
      mSPDIF(new SPDIF()),
      mDENC(new DENC()),
      mHDDAC(new HDDAC()),
      mDVIHDMI(new DVIHDMI()),
      mDecodeHdmiMutex(nullptr)
{
}

Backend::~Backend()
{
    destroyDevices();
    mOwner = nullptr;
}

// May run twice, after a failed open() and again from the destructor: each pointer is cleared, and
// deleting null does nothing.
void Backend::destroyDevices()
{
    delete mOutlets;
    mOutlets = nullptr;
    delete mDVIHDMI;
    mDVIHDMI = nullptr;
    delete mAVMixer;
    mAVMixer = nullptr;
    delete mAudioOutput;
    mAudioOutput = nullptr;
    delete mSPDIF;
    mSPDIF = nullptr;
    delete mDENC;
    mDENC = nullptr;
    delete mHDDAC;
    mHDDAC = nullptr;
}

void Backend::setDecodeHdmiMutex(Tolvane::Mutex* mutex)
{
    mDecodeHdmiMutex = mutex;
    // After a failed open() there is no HDMI device left to hand the mutex to.
    if (mDVIHDMI)
        mDVIHDMI->setDecodeHdmiMutex(mutex);
}

bool Backend::open()
{
    // Holds the first failure's message and doubles as the stop flag: once it is set, the S/PDIF
    // and HDMI steps are skipped.
    const char* failure = nullptr;
    if (!gPlatform.hasOnlyDigitalOutputs()) {
        if (!mHDDAC || !mHDDAC->open(0, O_RDWR))
            failure = "Couldn't open HDDAC!";
        else if (!mDENC || !mDENC->open(0, O_RDWR))
            failure = "Couldn't open DENC!";
        else if (!mOutlets || !mOutlets->open())
            failure = "Couldn't open analog outputs!";
        else if (!mAudioOutput || !mAudioOutput->open(0, O_RDWR))
            failure = "Couldn't open analog audio outputs!";
        else if (!mAVMixer || !mAVMixer->open(0, O_RDWR))
            failure = "Couldn't open analog AV mixer!";
    }
    if (!failure && (!mSPDIF || !mSPDIF->open(0, O_RDWR)))
        failure = "Couldn't open SPDIF";
    if (!failure && (!mDVIHDMI || !mDVIHDMI->open(-1, O_RDWR)))
        failure = "Couldn't open DVIHDMI";
    if (failure) {
        KZ_LOG(1, "%s", failure);
        destroyDevices();
        return false;
    }
    return true;
}

bool Backend::initialize()
{
    const char* failure = nullptr;
    if (!gPlatform.hasOnlyDigitalOutputs()) {
        if (!mHDDAC || !mHDDAC->initialize(pavo_rendering::kVideoResolution_480p))
            failure = "Couldn't initialize HDDAC";
        else if (!mDENC || !mDENC->initialize())
            failure = "Couldn't initialize DENC";
        else if (!mAVMixer || !mAVMixer->initialize())
            failure = "Couldn't initialize AVMixer";
    }
    if (!failure && (!mDVIHDMI || !mDVIHDMI->initialize()))
        failure = "Couldn't initialize Backend";
    // Unlike open(), a failure here leaves all devices in place.
    if (failure) {
        KZ_LOG(1, "%s", failure);
        return false;
    }
    return true;
}

void Backend::shutdown()
{
    if (mDVIHDMI)
        mDVIHDMI->shutdown();
}

// Closes nodes but keeps the objects, so that enableAVOutputs() can open them again. The encoder,
// the HD DAC, the A/V mixer and the analogue audio output are not touched.
void Backend::disableAVOutputs()
{
    if (mOutlets) {
        KZ_LOG(2, "Disabling Component and Composite Outs");
        mOutlets->close();
    }
    if (mSPDIF) {
        KZ_LOG(2, "Disabling Digital Out");
        mSPDIF->close();
    }
    if (mDVIHDMI) {
        KZ_LOG(2, "Disabling HDMI");
        mDVIHDMI->close();
    }
}

void Backend::enableAVOutputs()
{
    if (mOutlets) {
        KZ_LOG(5, "Enabling Component and Composite Outs");
        mOutlets->open();
    }
    if (mSPDIF) {
        KZ_LOG(5, "Enabling Digital Out");
        mSPDIF->open(0, O_RDWR);
        mSPDIF->reattach();
        mSPDIF->mute(false);
    }
    if (mDVIHDMI) {
        KZ_LOG(5, "Enabling HDMI");
        // The HDMI node has no index: reopened by the path it was opened with.
        mDVIHDMI->open(-1, O_RDWR);
        // Repeats the attach and the event subscription on the new descriptor and, with a display
        // present, connects and starts it.
        mDVIHDMI->initialize();
    }
}

// Leaves the nodes open: S/PDIF is only muted and HDMI only stopped, so unblinding needs neither a
// reopen nor a new EDID read.
void Backend::blindAVOutputs()
{
    if (mSPDIF) {
        KZ_LOG(5, "Muting Digital Out");
        mSPDIF->mute(true);
    }
    if (mDVIHDMI) {
        KZ_LOG(5, "Blinding HDMI");
        mDVIHDMI->stop();
    }
}

void Backend::unblindAVOutputs()
{
    if (mSPDIF) {
        KZ_LOG(5, "Unmuting Digital Out");
        mSPDIF->mute(false);
    }
    if (mDVIHDMI) {
        KZ_LOG(5, "Unblinding HDMI");
        mDVIHDMI->start();
    }
}

void Backend::disableAnalogOutputs()
{
    if (mOutlets) {
        KZ_LOG(2, "Disabling Component and Composite Outs");
        mOutlets->close();
    }
}

void Backend::enableAnalogOutputs()
{
    // On such a box open() did not open the outlets, so they stay closed here too.
    if (gPlatform.hasOnlyDigitalOutputs())
        return;
    if (mOutlets) {
        KZ_LOG(5, "Enabling Component and Composite Outs");
        mOutlets->open();
    }
}

} // namespace DirectCDI
