#pragma once

#include "IInputDispatcher.h"

namespace boot_test {

// An input dispatcher with no devices behind it: it reads no keys and every
// operation answers as without a remote; a test overrides what it watches.
// Counted as the real one is: the last reference frees it.
class QuietDispatcher : public pavo_rendering::IInputDispatcher
{
public:
    bool updateRemote(std::string) override { return false; }
    void addListener(pavo_rendering::IInputDispatcherListener*, int) override {}
    void removeListener(pavo_rendering::IInputDispatcherListener*) override {}
    int getKeyInputType() override { return 0; }
    pavo_rendering::InputEvent getLastEvent() override { return {}; }
    bool programRemote(uint8_t*, uint16_t, uint8_t*, uint16_t&) override { return false; }
    bool pairRemote() override { return false; }
    bool unpairRemote() override { return false; }
    uint32_t getNumberOfPairedDevices() override { return 0; }
    uint32_t getPairingTableMax() override { return 0; }
    uint32_t getCDIKeyCode(pavo_rendering::InputEvent) override { return 0; }
    bool resetRemote(int) override { return false; }
    bool setInputFilter(uint32_t) override { return false; }
    void injectEvent(pavo_rendering::InputEvent) override {}
    void setIndicatorLevel(pavo_rendering::InputEventEnums::FPIndicators, bool, int) override {}
    void lockListeners() override {}
    void unlockListeners() override {}
};

} // namespace boot_test
