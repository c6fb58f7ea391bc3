#pragma once

#include "directcdi/Device.h"
#include "directcdi/ITempListener.h"

#include "cdi/cdi_temperature.h"
#include "kz/Selector.h"

namespace DirectCDI {

// The temperature sensor ("/dev/vaz/temperaturesensors"). Opening it picks
// the sensor, chooses between the driver's threshold events and the alarm
// temperature of the platform, and subscribes; the events then reach the
// listener on the sensor's own selector thread.
//
// Threads: requests and setTempListener hold the device lock; events and
// listener calls run on "pavodirectcdi::tempsensor".
class TempSensor : public Device, public Tolvane::SelectorListener
{
public:
    TempSensor();
    ~TempSensor() override;   // unsubscribes, then ends the selector

    void setTempListener(ITempListener* listener);   // borrowed; null for none
    // Removes the node from the selector and ends its thread.
    void shutdown();

    bool subscribe(int mask);
    bool getEvents(int& events);
    bool getCaps(uint32_t& caps);
    bool getTemperatureRange(TemperatureSensorRange_cdi& range);
    bool getTemperature(uint32_t& temperature);   // of the chosen sensor

    void onOpen() override;
    void onClose() override;
    void processFileEvents(int fd, short events, void* data) override;

    uint32_t getSensorType() const { return mSensorType; }
    uint32_t getEventMask() const { return mMask; }
    bool isThresholdMode() const { return mThresholdMode; }

private:
    Tolvane::Selector mSelector;
    ITempListener* mListener;
    uint32_t mSensorType;
    uint32_t mMask;
    uint32_t mAlarmBit;
    uint32_t mSafeBit;
    uint32_t mWarnBit;
    uint32_t mShutdownBit;
    bool mThresholdMode;
};

} // namespace DirectCDI
