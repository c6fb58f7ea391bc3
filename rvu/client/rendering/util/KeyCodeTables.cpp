/*
 * Turns raw device key codes into the system's own keys and back, and names the codes for log
 * texts. One static table of rows drives it all: the constructor walks the rows once and fills a
 * forward map, a reverse map and a name map, with two flags in each row deciding which maps it
 * enters. The three lookups then only read those maps. Codes coming in are cut to their low 16
 * bits first, so a press and a release of one key find the same row.
 */
#include "KeyCodeTables.h"

namespace pavo_rendering {

using namespace InputEventEnums;

namespace {

// One line of the table. The key is a plain number that the constructor casts to Keys, so it has
// to match a value of that enum; 0 is kKeyNone.
struct Row {
    CDIKeys code;
    const char* name;
    int32_t key;
    bool mapped;    // has a forward entry; the others only have a name
    bool reverse;   // the code a key maps back to
};

// Repeat variants give their plain key; of several codes sharing a key the
// marked one answers for it in the other direction.
const Row kRows[] = {
    {kCDIPower, "Power", 1033, true, true},
    {kCDISelect, "Select", 1026, true, true},
    {kCDIBack, "Back", 1019, true, true},
    {kCDIVolumeUp, "Volume Up", 0, true, false},
    {kCDIVolumeDown, "Volume Down", 0, true, false},
    {kCDIMute, "Mute", 0, true, false},
    {kCDIChannelUp, "Channel Up", 1013, true, true},
    {kCDIChannelDown, "Channel Down", 1014, true, true},
    {kCDIGuide, "Guide", 1027, true, true},
    {kCDIInfo, "Info", 1021, true, true},
    {kCDITV, "TV", 0, true, false},
    {kCDIUnprogrammed, "Unprogrammed", 0, false, false},
    {kCDIRM90PowerOff, "RM90 Power Off", 1032, true, true},
    {kCDIRM90PowerOn, "RM90 Power On", 1031, true, true},
    {kCDIUpArrow, "Up Arrow", 1022, true, true},
    {kCDIDownArrow, "Down Arrow", 1023, true, true},
    {kCDILeftArrow, "Left Arrow", 1024, true, true},
    {kCDIRightArrow, "Right Arrow", 1025, true, true},
    {kCDIRed, "Red", 1015, true, true},
    {kCDIGreen, "Green", 1016, true, true},
    {kCDIYellow, "Yellow", 1017, true, true},
    {kCDIBlue, "Blue", 1018, true, true},
    {kCDINumeric0, "Numeric 0", 1000, true, true},
    {kCDINumeric1, "Numeric 1", 1001, true, true},
    {kCDINumeric2, "Numeric 2", 1002, true, true},
    {kCDINumeric3, "Numeric 3", 1003, true, true},
    {kCDINumeric4, "Numeric 4", 1004, true, true},
    {kCDINumeric5, "Numeric 5", 1005, true, true},
    {kCDINumeric6, "Numeric 6", 1006, true, true},
    {kCDINumeric7, "Numeric 7", 1007, true, true},
    {kCDINumeric8, "Numeric 8", 1008, true, true},
    {kCDINumeric9, "Numeric 9", 1009, true, true},
    {kCDIPlay, "Play", 1034, true, true},
    {kCDIPause, "Pause", 1035, true, true},
    {kCDIStop, "Stop", 1036, true, true},
    {kCDIRecord, "Record", 1039, true, true},
    {kCDIFastForward, "Fast Forward", 1037, true, true},
    {kCDIReverse, "Reverse", 1038, true, false},
    {kCDIFastReverse, "Fast Reverse", 1038, true, true},
    {kCDIStepForward, "Step Forward", 1041, true, true},
    {kCDIStepBack, "Step Back", 1040, true, true},
    {kCDIActive, "Active", 1028, true, true},
    {kCDIList, "List", 1029, true, true},
    {kCDIExit, "Exit", 1030, true, true},
    {kCDIMenu, "Menu", 1020, true, true},
    {kCDIPrevious, "Previous", 1012, true, true},
    {kCDIEnter, "Enter", 1010, true, true},
    {kCDIDash, "Dash", 1011, true, true},
    {kCDIPowerOn, "Power On", 1031, true, false},
    {kCDIPowerOff, "Power Off", 1032, true, false},
    {kCDIGuideRepeat, "Guide Repeat", 1027, true, false},
    {kCDIInfoRepeat, "Info Repeat", 1021, true, false},
    {kCDIListRepeat, "List Repeat", 1029, true, false},
    {kCDIRedRepeat, "Red Repeat", 1015, true, false},
    {kCDIGreenRepeat, "Green Repeat", 1016, true, false},
    {kCDIYellowRepeat, "Yellow Repeat", 1017, true, false},
    {kCDIBlueRepeat, "Blue Repeat", 1018, true, false},
    {kCDIPlayRepeat, "Play Repeat", 1034, true, false},
    {kCDIPauseRepeat, "Pause Repeat", 1035, true, false},
    {kCDIRecordRepeat, "Record Repeat", 1039, true, false},
    {kCDIFastForwardRepeat, "Fast Forward Repeat", 1037, true, false},
    {kCDIFastReverseRepeat, "Fast Reverse Repeat", 1038, true, false},
    {kCDIStepForwardRepeat, "Step Forward Repeat", 1041, true, false},
    {kCDIStepBackRepeat, "Step Back Repeat", 1040, true, false},
    {kCDIAV1SatelliteKey, "AV1 Satellite Key", 0, false, false},
    {kCDIAV2SatelliteKey, "AV2 Satellite Key", 0, false, false},
    {kCDILowBattery, "Low Battery", 1043, true, true},
    {kCDISatTVKeyUnprogrammed, "Sat TVKey Unprogrammed", 1056, true, false},
    {kCDITVSatelliteKey, "TV Satellite Key", 0, false, false},
    {kCDITVAVTVKeyUnprogrammed, "TVAV TVKey Unprogrammed", 1056, true, true},
    {kCDITVAVUniversalKey, "TVAV Universal Key", 0, false, false},
    {kCDIFormat, "Format", 1042, true, true},
    {kCDILowBatteryPairing, "Low Battery Pairing", 1044, true, true},
    {kCDIRF4CEProgram, "RF4CEProgram", 1055, true, true},    {kCDIUnknown, "Unknown", 0, true, true},
};

} // namespace

// Each row gives a name, while the forward and reverse entries depend on its flags. The names stay
// pointers to string literals, which live as long as the program.
KeyCodeTables::KeyCodeTables()
{
    for (const Row& row : kRows) {
        mNames.add(row.code, row.name);
        // Volume, mute and TV rows are mapped to key 0, so keyOf gives kKeyNone for them just as
        // for a code with no entry, yet they count in forwardSize().
        if (row.mapped)
            mForward[row.code] = static_cast<Keys>(row.key);
        // A later row would overwrite an earlier one with the same key, so at most one row per key
        // may carry the flag. Key 1038 comes from Reverse and Fast Reverse, and only the latter is
        // marked.
        if (row.reverse)
            mReverse[static_cast<Keys>(row.key)] = row.code;
    }
}

Keys KeyCodeTables::keyOf(uint32_t rawCode) const
{
    // The mask drops the press bit: 0x1E001 and 0xE001 both become 0xE001, which is Select, key
    // 1026.
    const auto it = mForward.find(static_cast<CDIKeys>(rawCode & 0xFFFF));
    return it == mForward.end() ? kKeyNone : it->second;
}

uint32_t KeyCodeTables::cdiKeyCode(Keys key, bool released) const
{
    // kKeyNone does have an entry here, from the Unknown row, so it gives 0xFFFF and not 0.
    const auto it = mReverse.find(key);
    const uint32_t code = it == mReverse.end() ? 0u : uint32_t(it->second);
    // Select pressed gives 0xE001 + 0x10000 = 0x1E001; released it stays 0xE001.
    return released ? code : code + kPressBit;
}

const char* KeyCodeTables::nameOf(uint32_t rawCode) const
{
    // The lookup yields a pointer to the stored name pointer, null when the code has no row, hence
    // the double indirection.
    const char* const* name = mNames.getValue(static_cast<CDIKeys>(rawCode & 0xFFFF));
    return name ? *name : "Unknown";
}

} // namespace pavo_rendering
