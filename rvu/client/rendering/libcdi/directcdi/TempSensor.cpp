/*
 * Picks a temperature sensor when the node opens and reports its events to an ITempListener.
 * onOpen derives the event bits from the sensor type, then chooses between threshold mode, with
 * safe, warn and shutdown events, and alarm mode, with a single alarm temperature. After that
 * processFileEvents runs on the selector, reads the event word and calls the listener according to
 * the mode. onClose unsubscribes and stops the watching.
 */
#include "directcdi/TempSensor.h"

#include "platform/Q600BcmPlatformSettings.h"

#include "kz/Log.h"

#include <poll.h>

KZ_LOG_MODULE()

namespace DirectCDI {

namespace {

Tolvane::Q600BcmPlatformSettings gPlatform;

// Sensor kinds in the order they are preferred.
const uint32_t kSensorTypes[] = {0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x40, 0x10000, 0x20000};

} // namespace

TempSensor::TempSensor()
    : Device(CDI_NODE_TEMPERATURE, -1),
      mSelector("pavodirectcdi::tempsensor"),
      mListener(nullptr),
      mSensorType(0),
      mMask(0),
      mAlarmBit(0),
      mSafeBit(0),
      mWarnBit(0),
      mShutdownBit(0),
      mThresholdMode(false)
{
}

TempSensor::~TempSensor()
{
    if (mFd > 0)
        subscribe(0);
    if (mFd >= 0)
        mSelector.removeListener(mFd, this);
    mSelector.shutdown();
}

void TempSensor::setTempListener(ITempListener* listener)
{
    // Null turns the reports off. The call does not wait for a callback under way, so the old
    // listener must stay alive until that one has returned.
    Tolvane::AutoLock lock(mLock);
    mListener = listener;
}

void TempSensor::shutdown()
{
    if (mFd >= 0)
        mSelector.removeListener(mFd, this);
    mSelector.shutdown();
}

bool TempSensor::subscribe(int mask)
{
    Tolvane::AutoLock lock(mLock);
    if (requestValue(TEMPERATURE_SENSORS_SUBSCRIBE_EVENTS, static_cast<uint32_t>(mask)) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool TempSensor::getEvents(int& events)
{
    Tolvane::AutoLock lock(mLock);
    uint32_t word = 0;
    if (request(TEMPERATURE_SENSORS_GET_EVENTS, &word) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    events = static_cast<int>(word);
    return true;
}

bool TempSensor::getCaps(uint32_t& caps)
{
    Tolvane::AutoLock lock(mLock);
    if (request(TEMPERATURE_SENSORS_GET_CAPS, &caps) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool TempSensor::getTemperatureRange(TemperatureSensorRange_cdi& range)
{
    Tolvane::AutoLock lock(mLock);
    if (request(TEMPERATURE_SENSORS_GET_RANGE, &range) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool TempSensor::getTemperature(uint32_t& temperature)
{
    Tolvane::AutoLock lock(mLock);
    // The record carries the sensor type in and the temperature out, so the reading depends on the
    // type onOpen chose; until then the type is 0.
    TemperatureSensorReading_cdi reading{mSensorType, 0};
    if (request(TEMPERATURE_SENSORS_GET_TEMPERATURE, &reading) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    temperature = reading.temperature;
    return true;
}

void TempSensor::onOpen()
{
    // The early returns below leave the device open but unwatched: no listener is added and no
    // events are subscribed.
    uint32_t caps = 0;
    if (!getCaps(caps)) {
        KZ_LOG(1, "Unable to get temp sensor caps");
        return;
    }
    mSensorType = 0;
    // The first match in the table's order wins: caps of 0x6 select type 0x2.
    for (uint32_t type : kSensorTypes) {
        if (caps & type) {
            mSensorType = type;
            break;
        }
    }
    if (mSensorType == 0) {
        KZ_LOG(1, "No supported temperature sensor types detected! Reported temp sensor caps: [0x%x]", caps);
        return;
    }

    mAlarmBit = mSensorType;
    mSafeBit = mWarnBit = mShutdownBit = 0;
    // Types 0x1 to 0x40 own four event bits apiece, of which three are used. Type 0x4 is k = 2, so
    // safe, warn and shutdown are bits 8, 9 and 10, or 0x100, 0x200 and 0x400.
    for (unsigned k = 0; k <= 6; ++k) {
        if (mSensorType == (1u << k)) {
            mSafeBit = 1u << (4 * k);
            mWarnBit = 1u << (4 * k + 1);
            mShutdownBit = 1u << (4 * k + 2);
        }
    }
    // This type does not fit the shift pattern and takes the group after k = 6, which starts at
    // bit 28.
    if (mSensorType == 0x10000) {
        mSafeBit = 1u << 28;
        mWarnBit = 1u << 29;
        mShutdownBit = 1u << 30;
    }
    // Type 0x20000 matches neither case above, so its bits stay 0 and it can only use alarm mode.
    const bool hasThresholdBits = mSafeBit != 0;

    mThresholdMode = false;
    TemperatureSensorLimits_cdi probe{mSensorType, {0, 0, 0}};
    // Only the success of the request matters here; the limits it returns are not used.
    if (request(TEMPERATURE_SENSORS_GET_LIMITS, &probe) != 0) {
        KZ_LOG(3, "ioctl failed");
        KZ_LOG(5, "Drivers do not support temperature threshold events");
    } else if (hasThresholdBits) {
        mThresholdMode = true;
        KZ_LOG(5, "Drivers support temperature threshold events");
    } else {
        KZ_LOG(2, "Drivers support temperature threshold events but sensor type does not have threshold events");
    }
    if (mThresholdMode && gPlatform.forceTempAlarmMonitoring()) {
        mThresholdMode = false;
        KZ_LOG(5, "Temperature threshold events supported but this platform forces alarm monitoring");
    }

    const uint32_t alarm = gPlatform.getTemperatureSensorAlarmTemp();
    // A missing alarm temperature stops the setup only in alarm mode, since threshold mode never
    // sends one.
    if (alarm == 0 && !mThresholdMode) {
        KZ_LOG(1, "Invalid alarm temp platform setting, cannot configure alarm temperature!");
        return;
    }

    if (mThresholdMode) {
        mMask = mSafeBit | mWarnBit | mShutdownBit;
        KZ_LOG(5, "Temperature monitoring mode: Temperature Thresholds");
    } else {
        mMask = mAlarmBit;
        KZ_LOG(5, "Temperature monitoring mode: Alarm Temperature");
    }
    // The listener is added before the subscription, so the first event already has a handler.
    mSelector.addListener(mFd, POLLPRI, this, nullptr);
    subscribe(static_cast<int>(mMask));

    if (!mThresholdMode) {
        // The setting is in kelvin: 373 is logged as 100 C.
        KZ_LOG(5, "Setting alarm temperature to %uK (%uC)", alarm, alarm - 273);
        TemperatureSensorAlarm_cdi record{mSensorType, alarm};
        if (request(TEMPERATURE_SENSORS_SET_ALARM, &record) < 0)
            KZ_LOG(3, "ioctl failed");
    }
}

void TempSensor::onClose()
{
    // Also called on a closed device: there is nothing to unsubscribe then.
    if (mFd < 0)
        return;
    // Unsubscribing needs the descriptor, so it happens here while mFd is still valid.
    subscribe(0);
    mSelector.removeListener(mFd, this);
}

void TempSensor::processFileEvents(int, short events, void*)
{
    if (!(events & POLLPRI))
        return;
    int word = 0;
    if (!getEvents(word)) {
        KZ_LOG(2, "failed to get temperature sensor events");
        return;
    }
    const uint32_t pending = static_cast<uint32_t>(word) & mMask;
    ITempListener* listener;
    {
        // The pointer is copied under the lock and called after its release, so a listener that
        // asks for the temperature does not do so with the lock already held by this method.
        Tolvane::AutoLock lock(mLock);
        listener = mListener;
    }
    if (!listener) {
        KZ_LOG(2, "No temperature event listener configured!");
        return;
    }
    // Only the mode's own bits count: for sensor type 0x1 the alarm bit and
    // the safe threshold bit are the same bit.
    if (!mThresholdMode) {
        if (pending & mAlarmBit)
            listener->handleTempExceeded();
        return;
    }
    // One word can carry several threshold bits. Each one set gets its call, with shutdown last.
    if (pending & mSafeBit)
        listener->handleSafeTemp();
    if (pending & mWarnBit)
        listener->handleWarnTemp();
    if (pending & mShutdownBit)
        listener->handleShutdownTemp();
}

} // namespace DirectCDI
