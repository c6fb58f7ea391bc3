#pragma once

#include "InputEventEnums.h"

#include "kz/Map.h"

#include <cstdint>
#include <map>

namespace pavo_rendering {

// Device key codes: the low 16 bits of a code read from a key-input device
// (bit 16 of the raw code marks a press).
enum CDIKeys : uint32_t {
    kCDIPower = 0xE000,
    kCDISelect = 0xE001,
    kCDIBack = 0xE002,
    kCDIVolumeUp = 0xE003,
    kCDIVolumeDown = 0xE004,
    kCDIMute = 0xE005,
    kCDIChannelUp = 0xE006,
    kCDIChannelDown = 0xE007,
    kCDIGuide = 0xE00B,
    kCDIInfo = 0xE00E,
    kCDITV = 0xE010,
    kCDIUnprogrammed = 0xE011,
    kCDIRM90PowerOff = 0xE013,
    kCDIRM90PowerOn = 0xE014,
    kCDIUpArrow = 0xE100,
    kCDIDownArrow = 0xE101,
    kCDILeftArrow = 0xE102,
    kCDIRightArrow = 0xE103,
    kCDIRed = 0xE200,
    kCDIGreen = 0xE201,
    kCDIYellow = 0xE202,
    kCDIBlue = 0xE203,
    kCDINumeric0 = 0xE300,
    kCDINumeric1 = 0xE301,
    kCDINumeric2 = 0xE302,
    kCDINumeric3 = 0xE303,
    kCDINumeric4 = 0xE304,
    kCDINumeric5 = 0xE305,
    kCDINumeric6 = 0xE306,
    kCDINumeric7 = 0xE307,
    kCDINumeric8 = 0xE308,
    kCDINumeric9 = 0xE309,
    kCDIPlay = 0xE400,
    kCDIPause = 0xE401,
    kCDIStop = 0xE402,
    kCDIRecord = 0xE403,
    kCDIFastForward = 0xE405,
    kCDIReverse = 0xE406,
    kCDIFastReverse = 0xE407,
    kCDIStepForward = 0xE408,
    kCDIStepBack = 0xE409,
    kCDIActive = 0xE500,
    kCDIList = 0xE501,
    kCDIExit = 0xE502,
    kCDIMenu = 0xE503,
    kCDIPrevious = 0xE504,
    kCDIEnter = 0xE505,
    kCDIDash = 0xE506,
    kCDIPowerOn = 0xE507,
    kCDIPowerOff = 0xE508,
    kCDIGuideRepeat = 0xE520,
    kCDIInfoRepeat = 0xE521,
    kCDIListRepeat = 0xE522,
    kCDIRedRepeat = 0xE523,
    kCDIGreenRepeat = 0xE524,
    kCDIYellowRepeat = 0xE525,
    kCDIBlueRepeat = 0xE526,
    kCDIPlayRepeat = 0xE527,
    kCDIPauseRepeat = 0xE528,
    kCDIRecordRepeat = 0xE529,
    kCDIFastForwardRepeat = 0xE52A,
    kCDIFastReverseRepeat = 0xE52B,
    kCDIStepForwardRepeat = 0xE52C,
    kCDIStepBackRepeat = 0xE52D,
    kCDIAV1SatelliteKey = 0xE600,
    kCDIAV2SatelliteKey = 0xE602,
    kCDILowBattery = 0xE604,
    kCDISatTVKeyUnprogrammed = 0xE605,
    kCDITVSatelliteKey = 0xE606,
    kCDITVAVTVKeyUnprogrammed = 0xE608,
    kCDITVAVUniversalKey = 0xE609,
    kCDIFormat = 0xE60A,
    kCDILowBatteryPairing = 0xE60B,
    kCDIRF4CEProgram = 0xE60C,    kCDIUnknown = 0xFFFF,
};

// The three key tables of the input dispatcher: device code to key, key to
// device code, and the display names of the device codes for log texts.
// Filled in the constructor and never changed, so lookups may come from any
// thread.
class KeyCodeTables
{
public:
    static constexpr uint32_t kPressBit = 0x10000;

    KeyCodeTables();

    // The key of a raw device code; kKeyNone when the code has none.
    InputEventEnums::Keys keyOf(uint32_t rawCode) const;
    // The device code that stands for a key, with the press bit when the key
    // is pressed; a key without a code gives 0 (0x10000 pressed).
    uint32_t cdiKeyCode(InputEventEnums::Keys key, bool released) const;
    // The display name of a raw code, "Unknown" when it has none.
    const char* nameOf(uint32_t rawCode) const;

    size_t forwardSize() const { return mForward.size(); }
    size_t reverseSize() const { return mReverse.size(); }
    unsigned nameCount() const { return mNames.size(); }

private:
    std::map<CDIKeys, InputEventEnums::Keys> mForward;
    std::map<InputEventEnums::Keys, CDIKeys> mReverse;
    Tolvane::map<CDIKeys, const char*> mNames;
};

} // namespace pavo_rendering
