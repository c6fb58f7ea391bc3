#pragma once

#include "InputEventEnums.h"

#include <cstdint>

namespace pavo_rendering {

// One key press or release, passed by value: eight 32-bit words.
struct InputEvent {
    static constexpr uint32_t kPressBit = 0x10000;

    // The device key code; bit 16 set for a press, the low 16 bits the
    // device's code for the key. Injected events may carry 0.
    uint32_t rawCode = 0;
    InputEventEnums::Keys key = InputEventEnums::kKeyNone;
    uint32_t released = 0;           // 1 when bit 16 of the raw code is clear
    uint16_t reserved = 0;
    uint16_t unused = 0;
    InputEventEnums::UserInputSource source = InputEventEnums::kInputSourceRemote;
    uint32_t reserved1 = 0;
    uint32_t reserved2 = 0;
    int32_t pairedDeviceId = -1;     // the RF remote that sent it; -1 for none
};
static_assert(sizeof(InputEvent) == 32, "an input event is eight words");

} // namespace pavo_rendering
