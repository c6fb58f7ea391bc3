/*
 * Lets remote-control code run against a key dispatcher with no device behind it. Pairing, the
 * input filter and the key input type go through the std::function hooks, which the owner fills
 * in, and an empty hook gives a fixed answer. Listeners and injected events are dropped, so no key
 * ever comes out of this object.
 */
#pragma once

#include "IInputDispatcher.h"

#include <functional>

namespace pavo_rcs {

// A key dispatcher with no keys, whose remote answers as a test scripts:
// the remote operations ask the hooks, the rest answers success.
class ScriptedRemote final : public pavo_rendering::IInputDispatcher
{
public:
    // The fallbacks differ: without onPair pairing fails, while without onFilter setting a filter
    // succeeds.
    std::function<bool()> onPair;
    std::function<bool(uint32_t)> onFilter;
    std::function<int()> onKeyInputType;
    uint32_t pairingTableMax = 1;

    bool updateRemote(std::string) override { return true; }
    void addListener(pavo_rendering::IInputDispatcherListener*, int) override {}
    void removeListener(pavo_rendering::IInputDispatcherListener*) override {}
    int getKeyInputType() override { return onKeyInputType ? onKeyInputType() : 0; }
    pavo_rendering::InputEvent getLastEvent() override { return pavo_rendering::InputEvent(); }
    bool programRemote(uint8_t*, uint16_t, uint8_t*, uint16_t& replyLength) override
    {
        // Programming fails whatever is asked, and the length is zeroed so a caller that ignores
        // the result reads no reply bytes.
        replyLength = 0;
        return false;
    }
    bool pairRemote() override { return onPair ? onPair() : false; }
    bool unpairRemote() override { return true; }
    uint32_t getNumberOfPairedDevices() override { return 0; }
    uint32_t getPairingTableMax() override { return pairingTableMax; }
    uint32_t getCDIKeyCode(pavo_rendering::InputEvent) override { return 0; }
    bool resetRemote(int) override { return true; }
    bool setInputFilter(uint32_t filter) override { return onFilter ? onFilter(filter) : true; }
    void injectEvent(pavo_rendering::InputEvent) override {}
    void setIndicatorLevel(pavo_rendering::InputEventEnums::FPIndicators, bool, int) override {}
    void lockListeners() override {}
    void unlockListeners() override {}

private:
    ~ScriptedRemote() override = default;   // only Release() deletes
};

} // namespace pavo_rcs
