#pragma once

#include "directcdi/Device.h"

#include "cdi/cdi_userinput.h"
#include "kz/Selector.h"

#include <string>

namespace pavo_rendering {
class IKeyInputListener;
}

namespace DirectCDI {

// A batch of key events: on entry the count is the caller's capacity, on
// return the number of entries filled.
typedef UserInputKeyEvents_cdi UserInputKeyEvents;

// Key-input types (getInputType).
enum KeyInputType {
    kKeyInputFrontPanel = 0,
    kKeyInputLegacyIR = 1,
    kKeyInputLegacyRF = 2,
    kKeyInputXMP2IR = 3,
    kKeyInputXMP2RF = 4,
    kKeyInputRF4CE = 5,
    kKeyInputTwoWayIR = 6,
};

// A source of key codes that the input dispatcher reads: the infrared
// remote, the front-panel keypad or the RF remote. The default of each
// operation is what a source without that feature answers.
//
// Threads: configure, getKey, getKeyEvents and setListener hold the device
// lock; the dispatcher reads from its own selector thread.
class KeyInput : public Device, public Tolvane::SelectorListener
{
public:
    KeyInput(const std::string& name, int index);
    ~KeyInput() override;

    virtual bool configure();
    // One key word (bits 0-15 the code, bit 16 set for a press).
    virtual bool getKey(uint32_t& key);
    // False when the driver fails or has no key.
    virtual bool getKeyEvents(UserInputKeyEvents& events);
    virtual bool isAutoProgrammable();
    virtual bool programRemote(uint8_t* message, uint16_t length, uint8_t* answer, uint16_t& answerLength);
    virtual bool isPairable();
    virtual bool supportsGetKeyEvents();
    virtual bool hasNonBlockingPoll();
    virtual bool pairRemote();
    virtual bool unpairRemote();
    virtual bool resetRemote(int mode);
    virtual int getPairedDeviceId();
    virtual uint32_t getNumberOfPairedDevices();
    virtual int getPairingTableMax();
    virtual int getInputType();
    virtual bool isRemote();
    virtual bool setInputFilter(uint32_t filter);
    virtual void shutdown();
    virtual bool getRemoteControlModelId(int& id);
    virtual void setListener(pavo_rendering::IKeyInputListener* listener);
    virtual void notifyVendorData();
    virtual std::string getRemoteType();
    void processFileEvents(int fd, short events, void* data) override;

protected:
    pavo_rendering::IKeyInputListener* mListener;   // borrowed
};

} // namespace DirectCDI
