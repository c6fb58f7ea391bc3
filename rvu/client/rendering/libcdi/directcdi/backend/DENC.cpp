/*
 * Controls the composite encoder. initialize() queries it and sends the signal and output
 * settings; setAnalogStandard() reopens the node and replays signal, standard, output and captions
 * in that order. signalSetup() and outputSetup() take no lock and rely on their callers holding
 * it.
 */
#include "directcdi/backend/DENC.h"

#include "cdi/cdi_avoutput.h"
#include "kz/Log.h"

#include <fcntl.h>

KZ_LOG_MODULE()

namespace DirectCDI {

DENC::DENC() : Device(CDI_NODE_DENC, -1), mClosedCaptions(false) {}

DENC::~DENC()
{
    close();
}

bool DENC::signalSetup()
{
    DENCSignal_cdi signal{{0, 0}};
    if (request(DENC_SET_SIGNAL, &signal) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool DENC::outputSetup()
{
    uint8_t output = 0;
    if (request(DENC_SET_OUTPUT, &output) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool DENC::initialize()
{
    Tolvane::AutoLock lock(mLock);
    DENCCaps_cdi caps{};
    DENCConfiguration_cdi configuration{};
    uint32_t scratch = 0;
    // The answers are discarded; only the success of the three requests counts.
    if (request(DENC_GET_CAPS, &caps) < 0 || request(DENC_GET_CONFIGURATION, &configuration) < 0 ||
        request(DENC_GET_STATUS, &scratch) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return signalSetup() && outputSetup();
}

bool DENC::setCvbsStandard(pavo_rendering::AnalogStandard standard)
{
    Tolvane::AutoLock lock(mLock);
    if (standard < 1 || standard > 7) {
        KZ_LOG(1, "Unsupported standard %d", int(standard));
        return false;
    }
    // One bit per standard: 1 gives 1, 3 gives 1 << 2 = 4 and 7 gives 64, so the range check above
    // keeps the bit inside the byte.
    DENCStandard_cdi record{static_cast<uint8_t>(1u << (standard - 1)), 1, {0, 0}};
    if (request(DENC_SET_CVBS_STANDARD, &record) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool DENC::enableVBICC(bool on)
{
    Tolvane::AutoLock lock(mLock);
    // Stored before the request, so that setAnalogStandard() sends the choice again even if this
    // request fails.
    mClosedCaptions = on;
    KZ_LOG(7, "setting vbi control %d", on ? 1 : 0);
    DENCVBIControl_cdi control{0, 16, on ? 1u : 0u};
    if (request(DENC_SET_VBI_CONTROL, &control) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool DENC::setAnalogStandard(pavo_rendering::AnalogStandard standard)
{
    Tolvane::AutoLock lock(mLock);
    // The encoder takes a new standard only on a fresh open; a failed
    // reopen shows in the requests that follow.
    const int index = mIndex;
    close();
    open(index, O_RDWR);
    if (!signalSetup())
        return false;
    // This call and enableVBICC() take mLock again while it is held here, which works only because
    // the device lock is recursive.
    if (!setCvbsStandard(standard)) {
        KZ_LOG(1, "Error setting cvbs standard");
        return false;
    }
    if (!outputSetup())
        return false;
    if (!enableVBICC(mClosedCaptions)) {
        KZ_LOG(1, "Error setting CC");
        return false;
    }
    return true;
}

} // namespace DirectCDI
