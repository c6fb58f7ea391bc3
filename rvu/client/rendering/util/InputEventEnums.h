#pragma once

#include <cstdint>

namespace pavo_rendering {
namespace InputEventEnums {

// The system's own key numbers, carried in every input event; device key
// codes are mapped to them (KeyCodeTables).
enum Keys : int32_t {
    kKeyNone = 0,
    kKeyNumeric0 = 1000,
    kKeyNumeric1 = 1001,
    kKeyNumeric2 = 1002,
    kKeyNumeric3 = 1003,
    kKeyNumeric4 = 1004,
    kKeyNumeric5 = 1005,
    kKeyNumeric6 = 1006,
    kKeyNumeric7 = 1007,
    kKeyNumeric8 = 1008,
    kKeyNumeric9 = 1009,
    kKeyEnter = 1010,
    kKeyDash = 1011,
    kKeyPrevious = 1012,
    kKeyChannelUp = 1013,
    kKeyChannelDown = 1014,
    kKeyRed = 1015,
    kKeyGreen = 1016,
    kKeyYellow = 1017,
    kKeyBlue = 1018,
    kKeyBack = 1019,
    kKeyMenu = 1020,
    kKeyInfo = 1021,
    kKeyUp = 1022,
    kKeyDown = 1023,
    kKeyLeft = 1024,
    kKeyRight = 1025,
    kKeySelect = 1026,
    kKeyGuide = 1027,
    kKeyActive = 1028,
    kKeyList = 1029,
    kKeyExit = 1030,
    kKeyPowerOn = 1031,
    kKeyPowerOff = 1032,
    kKeyPower = 1033,
    kKeyPlay = 1034,
    kKeyPause = 1035,
    kKeyStop = 1036,
    kKeyFastForward = 1037,
    kKeyReverse = 1038,
    kKeyRecord = 1039,
    kKeyStepBack = 1040,
    kKeyStepForward = 1041,
    kKeyFormat = 1042,
    kKeyLowBattery = 1043,
    kKeyLowBatteryPairing = 1044,
    kKeyRF4CEProgram = 1055,
    kKeyUnprogrammed = 1056,   // a TV/AV key the remote has not been programmed for
};

// Which key sources a dispatcher reads, as a bit set; also the source of
// one event (remote or front panel).
enum UserInputSource : int32_t {
    kInputSourceRemote = 1,          // IR and RF remotes
    kInputSourceFrontPanel = 2,
    kInputSourceAll = 3,
};

// The front-panel LEDs a dispatcher drives (setIndicatorLevel).
enum FPIndicators : int32_t {
    kFPIndicator1 = 1,               // the power/activity LED
    kFPIndicator2 = 2,
    kFPIndicator3 = 3,
    kFPIndicatorRed = 4,             // only on boxes with Wi-Fi
};

} // namespace InputEventEnums
} // namespace pavo_rendering
