/*
 * Turns requests to the clock sync driver into calls that answer true or false, logging a failure
 * where it happens. No state is kept here between calls: what is subscribed, attached or set lives
 * in the driver.
 */
#include "directcdi/decode/ClockSync.h"

#include "kz/Log.h"

#include <cstring>

KZ_LOG_MODULE()

namespace DirectCDI {

ClockSync::ClockSync() : Device(CDI_NODE_CLOCK_SYNC, -1) {}

bool ClockSync::subscribeEvents(int mask)
{
    Tolvane::AutoLock lock(mLock);
    if (requestValue(CLOCK_SYNC_SUBSCRIBE_EVENTS, static_cast<uint32_t>(mask)) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool ClockSync::getEvents(int* events)
{
    Tolvane::AutoLock lock(mLock);
    uint32_t word = 0;
    // A null pointer is refused before the driver is asked, and *events is left untouched on
    // either failure.
    if (!events || request(CLOCK_SYNC_GET_EVENTS, &word) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    *events = static_cast<int>(word);
    return true;
}

bool ClockSync::getValue(ClockValue_cdi* value)
{
    Tolvane::AutoLock lock(mLock);
    if (request(CLOCK_SYNC_GET_VALUE, value) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool ClockSync::setEventValue(ClockValue_cdi* value)
{
    Tolvane::AutoLock lock(mLock);
    if (request(CLOCK_SYNC_SET_EVENT_VALUE, value) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool ClockSync::setSource(const char* deviceName)
{
    Tolvane::AutoLock lock(mLock);
    // The length counts the terminating zero: a path of 6 characters is passed as 7. A null name
    // gives a null pointer with length 0.
    CDIAttachSource_cdi source{deviceName, deviceName ? static_cast<uint32_t>(strlen(deviceName) + 1) : 0};
    if (request(CLOCK_SYNC_SET_SOURCE, &source) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

} // namespace DirectCDI
