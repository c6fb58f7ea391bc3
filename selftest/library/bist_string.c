/*
 * Turns numbers into display text for status codes, command ids, caller-built lists and the value
 * numbers of the self test. STRING_Init copies the two constant tables for statuses and commands
 * into heap arrays, and the lookups search only those copies, so they find nothing before it runs
 * or after STRING_Term. Value names need no such setup, because they are read straight from
 * constant tables by position. One shared language setting steers list texts and value names,
 * while the status lookup takes its language as a parameter. The lookups answer with a placeholder
 * text when a number has no entry.
 */
#include "library/bist_string.h"

#include "library/bist_status.h"
#include "library/osal_mem.h"

#include <string.h>

/* Texts use C escapes for the ISO 8859-1 letters, so the source stays ASCII
 * and no editor can turn them into UTF-8. */
#define U_ACUTE "\xFA"
/* A hex escape in C runs on for as many hex digits as follow it. Keeping the letter in a literal
   of its own ends the escape there, since adjacent literals are joined only after escapes are
   converted. Written in one piece, a following letter from a to f would be swallowed into the
   number. */
#define E_ACUTE "\xE9"

/* One status code with its texts. Both pointers must be non-null in each row, because the lookup
   reads the first character of the Spanish text to decide whether there is one. */
typedef struct {
    u32 code;
    const char* english;
    const char* spanish;   /* "" where there is none */
} StatusText;

/* One command id with its name. There is no Spanish member: command names read the same whatever
   the language setting. */
typedef struct {
    u32 id;
    const char* name;
} CommandName;

/* The two texts of one list position. Here a null pointer means "not set", unlike the status rows,
   where an empty string has that role. The pointers are borrowed from whoever added the text and
   are not freed by this code. */
typedef struct {
    const char* english;
    const char* spanish;
} ListEntry;

/* A list made at run time. Its id is its index in gLists, and the slot counts as usable only while
   the flag is set and the entry array is present. */
typedef struct {
    u8 active;
    /* The caller's pointer, kept as it is, so the string has to outlive the list. */
    const char* name;
    /* Number of entries allocated, not the number filled in; valid positions run from 0 to
       capacity - 1. */
    u32 capacity;
    /* Heap array owned by the list, released by STRING_ListDestroy or STRING_Term. */
    ListEntry* entries;
} TextList;

/* The numbers of bist_status.h appear here again as decimal literals, for example 57005 for
   BIST_ERR_CRASH (0xDEAD). A code added to the header therefore needs a row here too, or it is
   shown as "-". The search takes the first match, so a code should stand in one row only; the
   order of the rows does not otherwise matter. */
static const StatusText kStatusTexts[] = {
    {0, "Success", ""},
    {1, "Bad parameter", ""},
    {2, "Command length", ""},
    {3, "Bad packet", ""},
    {4, "Operation timeout", ""},
    {5, "Unexpected driver error", ""},
    {6, "Not supported", ""},
    {7, "Stopped", ""},
    {8, "Hardware restriction", ""},
    {9, "File Not Found", ""},
    {10, "Not started or failed to initialize", ""},
    {11, "No memory", ""},
    {12, "Unexpected operative system error", ""},
    {13, "Checksum", ""},
    {14, "BIST is busy", ""},
    {15, "Not Run", ""},
    {16, "Filesystem Mount", ""},
    {17, "Filesystem Umount", ""},
    {18, "Port busy", ""},
    {26, "ACK timeout", ""},
    {27, "Response timeout", ""},
    {28, "Async timeout", ""},
    {180, "In Progress", ""},
    {181, "Log", ""},
    {182, "Command not supported", ""},
    {183, "Unknown error", ""},
    {238, "Extended error", ""},
    {256, "Unknown driver error", ""},
    {257, "Driver command not supported", ""},
    {258, "Driver returned invalid argument", ""},
    {259, "Not supported by driver capabilities", ""},
    {260, "Driver operation not permitted", ""},
    {261, "Driver return unexpected response", ""},
    {262, "Driver configuration failed", ""},
    {263, "Driver timeout", ""},
    {272, "Driver open", ""},
    {273, "Driver close", ""},
    {274, "Driver read", ""},
    {275, "Driver write", ""},
    {276, "Driver mmap", ""},
    {277, "Driver msync", ""},
    {278, "Driver poll error", ""},
    {279, "Driver poll invalid request", ""},
    {1024, "Audio start", ""},
    {1025, "Audio configuration", ""},
    {2048, "AVS is disabled", ""},
    {4096, "Multiple chip comms", ""},
    {4097, "Tuner chip", ""},
    {4098, "Demod chip", ""},
    {4099, "LNB chip", ""},
    {4100, "EEPROM chip", ""},
    {4101, "HDMI chip", ""},
    {4102, "Frontpanel chip", ""},
    {4103, "ZEL chip", ""},
    {4104, "Temperature sensor chip", ""},
    {5120, "Client flash write", ""},
    {5121, "Client boot variables", ""},
    {5122, "Client invalid image", ""},
    {10240, "Flash unlocked", ""},
    {10241, "Flash erase", ""},
    {10242, "Flash read", ""},
    {10243, "Flash write", ""},
    {10244, "Flash verify", ""},
    {10256, "Flash filesystem magic corrupted", ""},
    {10257, "Flash filesystem files corrupted", ""},
    {10258, "Flash filesystem unformatted", ""},
    {10272, "Flash update not required", ""},
    {10273, "Flash update file", ""},
    {11264, "GFX initialization", ""},
    {11265, "GFX context set", ""},
    {11266, "GFX context release", ""},
    {11267, "GFX iframe render", ""},
    {13328, "HDMI enable", ""},
    {13329, "HDMI disable", ""},
    {13330, "HDMI EEDID not available", ""},
    {13331, "HDMI EEDID name not available", ""},
    {13332, "HDMI not attached", ""},
    {13333, "HDMI CEC no ACK", ""},
    {14336, "Invalid remote pairing", ""},
    {14337, "Low remote battery", ""},
    {17408, "Backup create", ""},
    {17409, "Backup restore", ""},
    {19456, "MoCA driver init", ""},
    {19457, "MoCA app init", ""},
    {19458, "MoCA driver not init", ""},
    {19459, "MoCA link down", ""},
    {19460, "TORB not present", ""},
    {19461, "MoCA RST_FAIL", ""},
    {19462, "MoCA NETWORK_FAIL", ""},
    {21504, "Network connect", ""},
    {21505, "Network disconnected", ""},
    {21506, "Network bridge operation", ""},
    {21507, "Port not attached to bridge", ""},
    {21520, "Network HTTP header", ""},
    {21521, "Network HTTP data", ""},
    {21536, "Network ping loopback", ""},
    {21537, "Network ping protocol", ""},
    {21538, "Network ping header", ""},
    {21539, "Network ping sequence", ""},
    {21540, "Network ping packet length", ""},
    {21541, "Network ping receive", ""},
    {21542, "Network ping timeout", ""},
    {21543, "Network ping send", ""},
    {21552, "Network IP DHCP", ""},
    {21553, "Network Interface", ""},
    {25600, "RF4CE not paired", ""},
    {25601, "RF4CE pairing unknown", ""},
    {25602, "RF4CE no pairing device", ""},
    {25603, "RF4CE multiple devices", ""},
    {25604, "RF4CE key not received", ""},
    {27648, "SDRAM verify", ""},
    {28672, "Signature library init", ""},
    {28673, "Signature read", ""},
    {28674, "Invalid signature", ""},
    {29696, "Invalid MAC", ""},
    {29697, "MAC repaired", ""},
    {29698, "Invalid manufacture date", ""},
    {29699, "Manufacture date repaired", ""},
    {29700, "Invalid CAM pairing ID", ""},
    {29701, "CAM pairing ID repaired", ""},
    {29702, "Invalid manufacturer ID", ""},
    {29703, "Manufacturer ID repaired", ""},
    {29704, "Invalid model ID", ""},
    {29705, "Model ID repaired", ""},
    {29706, "Invalid VAZ serial", ""},
    {29707, "VAZ serial repaired", ""},
    {29708, "Invalid ESN", ""},
    {31744, "Temperature read", ""},
    {31745, "Over-temperature", ""},
    {33280, "Transcoder stop", ""},
    {33792, "USB not found", ""},
    {33793, "USB file copy", ""},
    {33794, "USB file compare", ""},
    {33808, "USB loopback send", ""},
    {33809, "USB loopback receive", ""},
    {33810, "USB loopback data match", ""},
    {33824, "USB bulk initialization", ""},
    {33825, "USB bulk in", ""},
    {33826, "USB bulk out", ""},
    {35840, "Video configuration", ""},
    {35841, "Video start", ""},
    {35842, "No video frames", ""},
    {35843, "Video resolution", ""},
    {57005, "Crash detected", ""},
};

/* Command id = module number x 0x400 + group x 16 + n; ids below 0x100 are
 * the older protocol's. */
static const CommandName kCommandNames[] = {
    /* Legacy commands */
    {1, "LegacyCardGetID"},
    {2, "LegacyVersionGetHW"},
    {3, "LegacyVersionGetRID"},
    {4, "LegacyVersionGetModelManufacturer"},
    {6, "LegacyVersionGetBIST"},
    {7, "LegacyVersionGetMW"},
    {8, "LegacyVersionGetBSL"},
    {9, "LegacyVersionGetSpec"},
    {16, "LegacyEEPROMWrite"},
    {17, "LegacyEEPROMRead"},
    {20, "LegacyNVRAMReset"},
    {22, "LegacyFlashGetLockState"},
    {24, "LegacyFlashUpdate"},
    {25, "LegacyNVRAMTest"},
    {26, "LegacyFlashGetFSProgress"},
    {27, "LegacySDRAMTest"},
    {28, "LegacySerializationProg"},
    {31, "LegacyFlashLock"},
    {33, "LegacyModemInternal"},
    {34, "LegacyModemDialTone"},
    {36, "LegacyModemGetTestStatus"},
    {48, "LegacyChipTestDevice"},
    {49, "LegacyChipTestCategory"},
    {64, "LegacySatConfigure"},
    {65, "LegacyLNBTest"},
    {66, "LegacySatTune"},
    {69, "LegacyTerrTune"},
    {70, "LegacyTerrGetSS"},
    {72, "LegacyZELRegister"},
    {73, "LegacySatGetSQ"},
    {74, "LegacyTerrGetSQ"},
    {75, "LegacyZELUnregister"},
    {82, "LegacyUSBLoopback"},
    {85, "LegacyClientGetImageInfo"},
    {97, "LegacyNetworkGetMAC"},
    {98, "LegacyNetworkGetIP"},
    {100, "LegacyNetworkDownloadFile"},
    {101, "LegacyEthernetLoopback"},
    {102, "LegacyMoCAGetLinkStatus"},
    {104, "LegacyNetworkPing"},
    {113, "LegacyTemperatureGetCurrent"},
    {114, "LegacyFanSetState"},
    {115, "LegacyFanGetSpeed"},
    {116, "LegacyHDDGetSerialNumber"},
    {117, "LegacyHDDGetData"},
    {118, "LegacyHDDSMARTShortTest"},
    {119, "LegacyHDDSMARTLongTest"},
    {120, "LegacyHDDFormat"},
    {121, "LegacyHDDGetLog"},
    {123, "LegacyHDDGetTestStatus"},
    {124, "LegacyHDDStopTest"},
    {126, "LegacyHDDGetTestProgress"},
    {127, "LegacyHDDSetPowerMode"},
    {129, "LegacyHDDGetModelID"},
    {130, "LegacyHDDSurface"},
    {134, "LegacyNVConfigGetHDDError"},
    {135, "LegacyNVConfigResetHDDError"},
    {137, "LegacyHDDActuator"},
    {149, "LegacyHDMISetState"},
    {152, "LegacyHDSetResolution"},
    {162, "LegacyGFXDrawColorBar"},
    {163, "LegacyPlayFile"},
    {164, "LegacyPlayStart"},
    {165, "LegacyPlayStop"},
    {166, "LegacyGFXDrawText"},
    {167, "LegacyGFXScreen"},
    {168, "LegacyGFXDrawProgress"},
    {177, "LegacyAudioToneAnalog"},
    {178, "LegacyAudioToneDigital"},
    {179, "LegacyAudioTone"},
    {193, "LegacyLEDSetState"},
    {194, "LegacyKetSetForwardStateOn"},
    {195, "LegacyKetSetForwardStateOff"},
    {196, "LegacyKeySetRFPairing"},
    {197, "LegacyCardTest"},
    {199, "LegacyLEDSetPattern"},
    {214, "LegacyBoxReboot"},
    {221, "LegacyNVConfigSetForceSWDL"},
    /* Internal */
    {0x0210, "InternalSetCUIWait"},
    {0x0211, "InternalSetBackground"},
    {0x0220, "InternalGetUIStart"},
    {0x0230, "InternalDisconnect"},
    {0x0231, "InternalCmdReset"},
    {0x0232, "InternalCloseBIST"},
    /* Audio */
    {0x0401, "AudioCapOutputs"},
    {0x0410, "AudioSetDigitalConfig"},
    {0x0411, "AudioSetMuteState"},
    {0x0412, "AudioSetAC3CompressionMode"},
    {0x0430, "AudioToneStop"},
    {0x0431, "AudioTone"},
    /* Box */
    {0x0800, "BoxCapAVS"},
    {0x0820, "BoxGetCPUUsage"},
    {0x0822, "BoxGetAVSVoltage"},
    {0x0830, "BoxReboot"},
    /* Card */
    {0x0C00, "CardCapPresent"},
    {0x0C01, "CardCapBoxVoltage"},
    {0x0C10, "CardSetVoltage"},
    {0x0C20, "CardGetID"},
    {0x0C21, "CardGetATR"},
    {0x0C22, "CardGetVoltages"},
    {0x0C23, "CardGetInserted"},
    {0x0C30, "CardTest"},
    /* Chip */
    {0x1030, "ChipTest"},
    /* Client */
    {0x1410, "ClientSetBootedFlag"},
    {0x1420, "ClientGetImageInfo"},
    /* Control */
    {0x1800, "ControlCapBuild"},
    {0x1810, "ControlSetRunLevel"},
    {0x1811, "ControlSetRS232Speed"},
    {0x1820, "ControlGetPluginsList"},
    {0x1831, "ControlRunGUI"},
    {0x1832, "ControlPluginsInstall"},
    {0x1833, "ControlRunScript"},
    {0x1834, "ControlMWPurgeCache"},
    {0x1835, "ControlUpdateBIST"},
    /* EEPROM */
    {0x1C00, "EEPROMCapPresent"},
    {0x1C20, "EEPROMGetSize"},
    {0x1C30, "EEPROMRead"},
    {0x1C31, "EEPROMWrite"},
    {0x1C32, "EEPROMReset"},
    {0x1C33, "EEPROMWalkingOnes"},
    {0x1C34, "EEPROMSurface"},
    /* Ethernet */
    {0x2000, "EthernetCapPresent"},
    {0x2030, "EthernetLoopback"},
    /* Fan */
    {0x2400, "FanCapPresent"},
    {0x2401, "FanCapSensor"},
    {0x2410, "FanSetState"},
    {0x2411, "FanSetSpeed"},
    {0x2420, "FanGetSpeed"},
    /* Flash */
    {0x2800, "FlashCapFSPresent"},
    {0x2801, "FlashCapNAND"},
    {0x2810, "FlashSetUpdateFile"},
    {0x2820, "FlashGetBlockData"},
    {0x2821, "FlashGetID"},
    {0x2822, "FlashGetLockState"},
    {0x2823, "FlashGetBlockOpTime"},
    {0x2824, "FlashGetLog"},
    {0x2830, "FlashLock"},
    {0x2831, "FlashUpdate"},
    {0x2832, "FlashBlockTest"},
    {0x2833, "FlashFSReset"},
    {0x2834, "FlashFSTest"},
    /* GFX */
    {0x2C20, "GFXGetBitmap"},
    {0x2C30, "GFXBuffer"},
    {0x2C31, "GFXScreen"},
    {0x2C32, "GFXDrawRectangle"},
    {0x2C33, "GFXDrawProgress"},
    {0x2C34, "GFXDrawText"},
    {0x2C35, "GFXDrawMsgBox"},
    {0x2C36, "GFXDrawColorBar"},
    /* HDD */
    {0x3000, "HDDCapPresent"},
    {0x3010, "HDDSetPower"},
    {0x3011, "HDDSetSimulateError"},
    {0x3020, "HDDGetLog"},
    {0x3021, "HDDGetIdleImmediateUnload"},
    {0x3022, "HDDGetManufacturerID"},
    {0x3023, "HDDGetSerialNumber"},
    {0x3024, "HDDGetModelID"},
    {0x3025, "HDDGetModelName"},
    {0x3026, "HDDGetFirmwareVersion"},
    {0x3027, "HDDGetPOH"},
    {0x3028, "HDDGetLBATotal"},
    {0x3029, "HDDGetLBAPending"},
    {0x302A, "HDDGetTemperatureCurrent"},
    {0x302B, "HDDGetTemperatureWorst"},
    {0x302C, "HDDGetAttributesCount"},
    {0x302D, "HDDGetAttributeByID"},
    {0x302E, "HDDGetAttributeByIndex"},
    {0x302F, "HDDGetSize"},
    {0x3030, "HDDActuator"},
    {0x3031, "HDDSurface"},
    {0x3032, "HDDLBAFix"},
    {0x3033, "HDDLBACorrupt"},
    {0x3034, "HDDFormat"},
    {0x3035, "HDDErasePartitionTable"},
    {0x3036, "HDDXFSRepair"},
    {0x3037, "HDDSmartShortTest"},
    {0x3038, "HDDSmartLongTest"},
    {0x3039, "HDDSmartThresholds"},
    {0x303A, "HDDFirmwareDownload"},
    {0x303B, "HDDSpeedTest"},
    {0x303C, "HDDDownloadIFHMLog"},
    {0x303D, "HDDDownloadDRMLog"},
    /* HD */
    {0x3400, "HDCapPresent"},
    {0x3401, "HDCapVIC"},
    {0x3410, "HDSetVIC"},
    {0x3412, "HDMISetState"},
    {0x3413, "HDSetBackground"},
    {0x3415, "HDMIResetHotplugCount"},
    {0x3416, "HDMISetPixelFormat"},
    {0x3417, "HDMISetComponentDepth"},
    {0x3418, "HDMISetColorimetry"},
    {0x3420, "HDGetTVVIC"},
    {0x3421, "HDGetTVName"},
    {0x3422, "HDMIGetHotplugCount"},
    {0x3423, "HDGetCECVendorID"},
    {0x3424, "HDGetVIC"},
    {0x3425, "HDGetPixelFormat"},
    {0x3426, "HDGetComponentDepth"},
    {0x3427, "HDGetColorimetry"},
    {0x3431, "HDMII2CTest"},
    /* Key */
    {0x3800, "KeyCapFPKeys"},
    {0x3801, "KeyCapFPCableTest"},
    {0x3802, "KeyCapFPKeyIndex"},
    {0x3810, "KeySetRFPairing"},
    {0x3811, "KeySetForwardState"},
    {0x3812, "KeyResetPressedCount"},
    {0x3813, "KeySetCapSenseConfig"},
    {0x3814, "KeyResetMID"},
    {0x3820, "KeyGetFPKeyMask"},
    {0x3821, "KeyGetRFValidPairing"},
    {0x3822, "KeyGetPressedCount"},
    {0x3823, "KeyGetCapSenseConfig"},
    {0x3824, "KeyGetMID"},
    {0x3830, "KeySimulate"},
    {0x3831, "KeyWait"},
    {0x3832, "KeyFPCableTest"},
    {0x3833, "KeyFPCapSenseTest"},
    /* LED */
    {0x3C00, "LEDCapLEDs"},
    {0x3C10, "LEDSetState"},
    {0x3C11, "LEDSetLuminosity"},
    {0x3C12, "LEDSetPattern"},
    /* LNB */
    {0x4000, "LNBCapPresent"},
    {0x4010, "LNBSetPower"},
    {0x4011, "LNBSetConfiguration"},
    {0x4030, "LNBTest"},
    {0x4031, "LNBDiSEqCSend"},
    /* Log */
    {0x4411, "LogSetBackupConfig"},
    {0x4430, "LogCopy"},
    {0x4431, "LogBackup"},
    /* MoCA */
    {0x4C00, "MoCACapPresent"},
    {0x4C20, "MoCAGetLinkStatus"},
    {0x4C21, "MoCAGetLog"},
    {0x4C22, "MoCAGetRemoteMAC"},
    {0x4C23, "MoCAGetNodeCount"},
    {0x4C24, "MoCAGetTORBPresent"},
    {0x4C25, "MoCAGetVersions"},
    {0x4C26, "MoCAGetNodeStatus"},
    {0x4C30, "MoCaStart"},
    {0x4C31, "MoCAStop"},
    {0x4C40, "MoCAGetNetworkVersion"},
    {0x4C41, "MoCAResetFactoryDefaults"},
    {0x4C42, "MoCASendReset"},
    {0x4C43, "MoCASetChannelOperation"},
    {0x4C44, "MoCAGetChannelOperation"},
    {0x4C45, "MoCASetLOF"},
    {0x4C46, "MoCAGetLOF"},
    {0x4C47, "MoCASetPreferredNC"},
    {0x4C48, "MoCAGetNC"},
    {0x4C49, "MoCAGetBackupNC"},
    {0x4C4A, "MoCASetContinuousPowerTXMode"},
    {0x4C4B, "MoCASetCWMode"},
    {0x4C4C, "MoCASetDisableTXMode"},
    {0x4C4D, "MoCASetMACLoopbackMode"},
    {0x4C4E, "MoCASetSAPMControl"},
    {0x4C4F, "MoCASetRLAPMState"},
    {0x4C50, "MoCAGetPHYRates"},
    {0x4C51, "MoCASetPERMode"},
    {0x4C52, "MoCAGetPERMode"},
    {0x4C53, "MoCASetTPCEn"},
    {0x4C54, "MoCAGetTPCEn"},
    {0x4C55, "MoCASetRXLNAGainAttenuation"},
    {0x4C56, "MoCASetTLP"},
    {0x4C57, "MoCAGetTLP"},
    {0x4C58, "MoCASetTurboModeEn"},
    {0x4C59, "MoCAGetTurboModeEn"},
    {0x4C5A, "MoCASetPolicingEn"},
    {0x4C5B, "MoCAGetPolicingEn"},
    {0x4C5C, "MoCAPowerStateCap"},
    {0x4C5D, "MoCASetPowerState"},
    {0x4C5E, "MoCASetSeqNumMR"},
    {0x4C5F, "MoCAGetSeqNumMR"},
    {0x4C60, "MoCASetLOFUpdateEn"},
    {0x4C61, "MoCAGetLOFUpdateEn"},
    {0x4C62, "MoCASetUPFRetransEn"},
    {0x4C63, "MoCAGetUPFRetransEn"},
    {0x4C64, "MoCAGetPowerStateEvents"},
    {0x4C65, "MoCAGetRXPower"},
    /* Modem */
    {0x5000, "ModemCapPresent"},
    {0x5010, "ModemSetConfiguration"},
    {0x5030, "ModemDialTone"},
    /* Network */
    {0x5400, "NetworkCapPresent"},
    {0x5401, "NetworkCapSwitch"},
    {0x5410, "NetworkSetIP"},
    {0x5420, "NetworkGetIP"},
    {0x5421, "NetworkGetDHCPServerIP"},
    {0x5422, "NetworkGetInterfaceFlags"},
    {0x5423, "NetworkGetMAC"},
    {0x5424, "NetworkGetPortName"},
    {0x5425, "NetworkGetIperfStatus"},
    {0x5426, "NetworkGetIperfLog"},
    {0x5430, "NetworkDownloadFile"},
    {0x5431, "NetworkPing"},
    {0x5432, "NetworkBridgeCreate"},
    {0x5433, "NetworkBridgeDestroy"},
    {0x5434, "NetworkBridgeAddPort"},
    {0x5435, "NetworkBridgeRemovePort"},
    {0x5436, "NetworkBridgeHasPort"},
    {0x5437, "NetworkIperfStart"},
    {0x5438, "NetworkIperfStop"},
    {0x5439, "NetworkHTTPServerStart"},
    {0x543A, "NetworkHTTPServerStop"},
    /* NVConfig */
    {0x5810, "NVConfigSetForceSWDL"},
    {0x5811, "NVConfigGetHDResolution"},
    {0x5812, "NVConfigSetHDResolution"},
    {0x5813, "NVConfigGetStandby"},
    {0x5814, "NVConfigSetStandby"},
    {0x5820, "NVConfigGetRID"},
    {0x5821, "NVConfigSetRID"},
    {0x5830, "NVConfigGetLanguage"},
    {0x5840, "NVConfigGetHDDError"},
    {0x5841, "NVConfigAddHDDError"},
    {0x5842, "NVConfigResetHDDError"},
    {0x5843, "NVConfigGetHDDMaintenance"},
    {0x5844, "NVConfigSetHDDMaintenance"},
    {0x5850, "NVConfigGetModelConversion"},
    {0x5851, "NVConfigSetModelConversion"},
    {0x5860, "NVConfigSetSkipSetup"},
    {0x5870, "NVConfigGetMW"},
    {0x5880, "NVConfigGetWatchdogReboot"},
    {0x5881, "NVConfigSetWatchdogReboot"},
    {0x5890, "NVConfigSetDisableSWUpdate"},
    /* Play */
    {0x5C00, "PlayCapMPEGH"},
    {0x5C20, "PlayGetRunning"},
    {0x5C30, "PlayStop"},
    {0x5C31, "PlayLive"},
    {0x5C32, "PlayFile"},
    /* RF4CE */
    {0x6400, "RF4CECapPresent"},
    {0x6410, "RF4CESetAntenna"},
    {0x6411, "RF4CESetMode"},
    {0x6420, "RF4CEGetDeviceCount"},
    {0x6421, "RF4CEGetPairingTable"},
    {0x6422, "RF4CEGetChannelAgility"},
    {0x6423, "RF4CEGetLinkQuality"},
    {0x6424, "RF4CEGetTXPower"},
    {0x6425, "RF4CEGetLatency"},
    {0x6426, "RF4CEGetTestStats"},
    {0x6427, "RF4CEGetTestInputRange"},
    {0x6430, "RF4CEReset"},
    {0x6431, "RF4CEPair"},
    {0x6432, "RF4CEUnpair"},
    {0x6433, "RF4CEResetTestStats"},
    {0x6434, "RF4CEEnergyDetectScan"},
    {0x6435, "RF4CECWStart"},
    {0x6436, "RF4CECWStop"},
    {0x6437, "RF4CEEchoStart"},
    {0x6438, "RF4CEEchoStop"},
    {0x6439, "RF4CETransmitStart"},
    {0x643A, "RF4CETransmitStop"},
    {0x643B, "RF4CEReceiveStart"},
    {0x643C, "RF4CEReceiveStop"},
    {0x643D, "RF4CELatencyTestStart"},
    /* Sat */
    {0x6800, "SatCapCount"},
    {0x6801, "SatCapPowerControl"},
    {0x6802, "SatCapBondCount"},
    {0x6810, "SatSetPower"},
    {0x6811, "SatSetHWBER"},
    {0x6812, "SatSetSWBER"},
    {0x6813, "SatSetBondConfig"},
    {0x6814, "SatResetBondStats"},
    {0x6820, "SatGetLog"},
    {0x6821, "SatGetLockState"},
    {0x6822, "SatGetSQ"},
    {0x6823, "SatGetSS"},
    {0x6824, "SatGetCNR"},
    {0x6825, "SatGetBERTestStatus"},
    {0x6826, "SatGetBondCaps"},
    {0x6827, "SatGetBondStats"},
    {0x6830, "SatTuneFrequency"},
    {0x6831, "SatTuneTX"},
    {0x6832, "SatBERTestStart"},
    {0x6833, "SatBERTestStop"},
    {0x6834, "SatReset"},
    {0x6835, "SatChipTest"},
    {0x6836, "SatBondCreate"},
    {0x6837, "SatBondDestroy"},
    {0x6838, "SatBondStart"},
    {0x6839, "SatBondStop"},
    /* SDRAM */
    {0x6C00, "SDRAMCapAVTest"},
    {0x6C30, "SDRAMTest"},
    /* Security */
    {0x7030, "SecuritySignatureTest"},
    /* Serialization */
    {0x7410, "SerializationSet"},
    {0x7420, "SerializationGet"},
    {0x7430, "SerializationVerify"},
    {0x7431, "SerializationRepair"},
    /* ZEL */
    {0x7800, "ZELCapPresent"},
    {0x7801, "ZELCapPowerControl"},
    {0x7802, "ZELCapPowerTest"},
    {0x7810, "ZELSetPower"},
    {0x7820, "ZELGetPresent"},
    {0x7821, "ZELGetInfo"},
    {0x7822, "ZELGetRegistrationInfo"},
    {0x7830, "ZELReset"},
    {0x7831, "ZELRegister"},
    {0x7832, "ZELUnregister"},
    {0x7833, "ZELChipTest"},
    {0x7834, "ZELSelfTest"},
    {0x7835, "ZELTune"},
    /* Temperature */
    {0x7C00, "TemperatureCapSensors"},
    {0x7C20, "TemperatureGetCurrent"},
    /* Terr */
    {0x8000, "TerrCapCount"},
    {0x8001, "TerrCapPowerControl"},
    {0x8010, "TerrSetPower"},
    {0x8011, "TerrSetSpurSuppression"},
    {0x8020, "TerrGetLog"},
    {0x8021, "TerrGetLockState"},
    {0x8022, "TerrGetSQ"},
    {0x8023, "TerrGetSS"},
    {0x8024, "TerrGetCNR"},
    {0x8025, "TerrGetBERTestStatus"},
    {0x8028, "TerrGetType"},
    {0x8030, "TerrTuneFrequency"},
    {0x8031, "TerrTuneChannel"},
    {0x8032, "TerrBERTestStart"},
    {0x8033, "TerrBERTestStop"},
    {0x8034, "TerrChipTest"},
    /* Transcoder */
    {0x8200, "TranscoderCapCount"},
    {0x8210, "TranscoderSetAudioConfig"},
    {0x8211, "TranscoderSetVideoConfig"},
    {0x8212, "TranscoderSetTSMuxConfig"},
    {0x8220, "TranscoderGetCaps"},
    {0x8221, "TranscoderGetAudiFormatCaps"},
    {0x8222, "TranscoderGetVideoFormatCaps"},
    {0x8223, "TranscoderGetVideoMaxBitRate"},
    {0x8224, "TranscoderGetStatus"},
    {0x8230, "TranscoderStart"},
    {0x8231, "TranscoderStop"},
    /* USB */
    {0x8400, "USBCapCount"},
    {0x8420, "USBGetBulkPresent"},
    {0x8430, "USBRS232Loopback"},
    {0x8431, "USBMemoryFSTest"},
    {0x8432, "USBBulkTest"},
    /* Version */
    {0x8820, "VersionGetBIST"},
    {0x8821, "VersionGetMW"},
    {0x8822, "VersionGetMWName"},
    {0x8823, "VersionGetBSL"},
    {0x8824, "VersionGetHW"},
    {0x8825, "VersionGetRID"},
    {0x8826, "VersionGetModelManufacturer"},
    {0x8827, "VersionGetModelString"},
    {0x8828, "VersionGetSpec"},
    {0x8829, "VersionGetDriver"},
    {0x882A, "VersionGetBISTCandidate"},
    {0x882B, "VersionGetOriginalModelMan"},
    {0x882C, "VersionGetTag"},
    {0x882D, "VersionGetTagsLog"},
    {0x882E, "VersionGetComponent"},
    {0x882F, "VersionGetComponentsLog"},
    /* Video */
    {0x8C00, "VideoCapDecoders"},
    {0x8C01, "VideoCapOutputs"},
    {0x8C10, "VideoSetStandard"},
    {0x8C11, "VideoSetMuteState"},
    {0x8C12, "VideoSetWindow"},
    {0x8C13, "VideoSet3DMode"},
    {0x8C14, "VideoSetCGMSState"},
    {0x8C15, "VideoSetRFConfiguration"},
    {0x8C20, "VideoGetParams"},
    {0x8C21, "VideoGetHasPIP"},
    {0x8C22, "VideoGetRFChannel"},
    {0x8C23, "VideoGetStandard"},
    /* WiFi */
    {0x9000, "WiFiCapPresent"},
    {0x9001, "WiFiCapAntennaCount"},
    {0x9010, "WiFiSetPassword"},
    {0x9011, "WiFiSetAntenna"},
    {0x9012, "WiFiSetPowerState"},
    {0x9020, "WiFiGetVersions"},
    {0x9021, "WiFiGetSSIDCount"},
    {0x9022, "WiFiGetSSIDInfoByIndex"},
    {0x9023, "WiFiGetConnectionInfo"},
    {0x9024, "WiFiGetStats"},
    {0x9025, "WiFiGetReceiveRSSI"},
    {0x9026, "WiFiGetMAC"},
    {0x9030, "WiFiStart"},
    {0x9031, "WiFiStop"},
    {0x9032, "WiFiConfigReset"},
    {0x9033, "WiFiConnect"},
    {0x9034, "WiFiDisconnect"},
    {0x9035, "WiFiScan"},
    {0x9036, "WiFiResetStats"},
    {0x9037, "WiFiTransmitStart"},
    {0x9038, "WiFiTransmitStop"},
    {0x9039, "WiFiReceiveStart"},
    {0x903A, "WiFiReceiveStop"},
    {0x903B, "WiFiCWStart"},
    {0x903C, "WiFiCWStop"},
    {0x903D, "WiFiEnableAdvanced"},
    /* XMP2 */
    {0x9400, "XMP2CapPresent"},
    {0x9420, "XMP2GetRemoteXMP2"},
    {0x9430, "XMP2Test"},
};

/* Works on true arrays only: given a pointer, sizeof would measure the pointer and the result
   would be meaningless. That is why it is applied to the constant tables, while the heap copies
   carry counters of their own. */
#define COUNT(table) ((u32)(sizeof(table) / sizeof((table)[0])))

/* Zero at program start. Neither STRING_Init nor STRING_Term touches it, so a chosen language
   survives a shutdown and a new start of this layer. */
static u32 gLanguage;
/* Heap copy of the status table, null until the first record is appended. Growing it can move it,
   so a pointer into the array must not be kept across an append. */
static StatusText* gStatus;
/* Number of filled records, and the bound of the search in STRING_ErrorLanguage. It goes up only
   after the array has grown. */
static u32 gStatusCount;
/* Heap copy of the command table, under the same rules as gStatus. */
static CommandName* gCommands;
static u32 gCommandCount;
/* Fixed table of list slots. Static storage starts out zeroed, so a slot that was never created
   has its flag clear and no entries. */
static TextList gLists[STRING_LIST_MAX];
/* Index of the next slot to hand out, and so also the number of ids given so far. Destroying a
   list does not lower it; only STRING_Term sets it back. */
static u32 gListCount;

/* Grows the status array by one record and copies the record to its end. The copy is shallow: the
   text pointers still refer to the string literals of the constant table, so releasing the array
   later needs no work for each text. */
static void appendStatus(const StatusText* record)
{
    /* The result goes into a separate pointer so that gStatus still refers to the old array if the
       call yields null. The size is for the new count: with 5 records of 24 bytes, as on a usual
       64-bit target, 6 x 24 = 144 bytes are requested. */
    StatusText* grown = OSAL_MEM_Realloc(gStatus, (gStatusCount + 1) * (u32)sizeof *grown);
    /* Leaving here keeps the array and its count as they were, so the two still agree and a search
       cannot run past the filled records. */
    if (!grown)
        return;
    gStatus = grown;
    /* The old count is the index of the new last record; the increment afterwards makes that
       record visible to the lookups. */
    gStatus[gStatusCount++] = *record;
}

/* The same growth by one record for the command array, with its own pointer and counter. Keep the
   two functions in step when the growth scheme changes. */
static void appendCommand(const CommandName* record)
{
    CommandName* grown = OSAL_MEM_Realloc(gCommands, (gCommandCount + 1) * (u32)sizeof *grown);
    if (!grown)
        return;
    /* Must come before the write below, because the old address may no longer be valid once the
       array has moved. */
    gCommands = grown;
    gCommands[gCommandCount++] = *record;
}

/* Fills both lookup arrays from the constant tables, one append for each row. It should finish
   before another thread looks up a status or a command, since each append may move the array being
   searched. A later start needs STRING_Term first: that resets the counters, so the rows are then
   loaded once again from an empty array. */
u32 STRING_Init(void)
{
    gLists[0].active = 0;
    for (u32 i = 0; i < COUNT(kStatusTexts); ++i)
        appendStatus(&kStatusTexts[i]);
    /* Appending in table order keeps the first-match rule of the constant table valid for the
       copy. */
    for (u32 i = 0; i < COUNT(kCommandNames); ++i)
        appendCommand(&kCommandNames[i]);
    return BIST_OK;
}

/* Releases the arrays and the lists and sets the counters back. Status and command texts handed
   out earlier stay readable, since they are string literals and not part of the freed arrays. List
   texts were never owned here, so their lifetime stays the caller's matter. */
u32 STRING_Term(void)
{
    /* The address of the pointer variable is passed, not the pointer itself; the same holds for
       the other calls of this function. */
    OSAL_MEM_Free(&gStatus);
    OSAL_MEM_Free(&gCommands);
    /* With a count of 0 the search loops do not run at all, so a lookup after this point answers
       "-" without touching the array. */
    gStatusCount = 0;
    gCommandCount = 0;
    /* Walks the whole table and not just the first gListCount slots, so the cleanup does not
       depend on which lists were created or already destroyed. */
    for (u32 i = 0; i < STRING_LIST_MAX; ++i) {
        OSAL_MEM_Free(&gLists[i].entries);
        /* Besides the flag this drops the borrowed name and the old capacity, leaving the slot as
           it was at program start. */
        memset(&gLists[i], 0, sizeof gLists[i]);
    }
    /* Numbering starts again at 0. An id kept from before this call must be dropped, as it would
       name whichever list next takes that slot. */
    gListCount = 0;
    return BIST_OK;
}

/* Sets the language for list texts and value names. The change shows at the next lookup; pointers
   returned earlier go on showing the text they were given for. */
u32 STRING_SetLanguage(u32 language)
{
    /* The maximum itself is a valid language. A larger number is refused and the previous language
       stays in force; the type is unsigned, so no lower check is needed. */
    if (language > STRING_LANGUAGE_MAX)
        return BIST_ERR_PARAMETER;
    gLanguage = language;
    return BIST_OK;
}

u32 STRING_GetLanguage(void)
{
    return gLanguage;
}

/* Counts the records loaded into the heap copy, not the rows of the constant table: 0 before
   STRING_Init and after STRING_Term. */
u32 STRING_StatusCount(void)
{
    return gStatusCount;
}

/* Like STRING_StatusCount, this reports what has been loaded and is therefore 0 outside the span
   between STRING_Init and STRING_Term. */
u32 STRING_CommandCount(void)
{
    return gCommandCount;
}

/* Finds the text for a status code by a linear search. The language comes from the parameter and
   gLanguage is not consulted, so a caller that wants the current setting has to pass
   STRING_GetLanguage(). With the table loaded, code 263 in English gives "Driver timeout" and code
   19, which has no row, gives "-". */
const char* STRING_ErrorLanguage(u32 code, u32 language)
{
    for (u32 i = 0; i < gStatusCount; ++i) {
        if (gStatus[i].code != code)
            continue;
        /* Looks at the first character, not at the pointer: an empty Spanish text falls through to
           the English one below. */
        if (language == STRING_LANGUAGE_SPANISH && gStatus[i].spanish[0])
            return gStatus[i].spanish;
        return gStatus[i].english;
    }
    /* A real string and not null, so the result can go straight into a formatted message. */
    return "-";
}

/* Finds a command's name by its full id, with the same linear search and the same "-" for an
   unknown one. For example 0x5431 is module 21 (21 x 0x400 = 0x5400), group 3 (0x30) and n = 1,
   and yields "NetworkPing". The id is compared as a whole; its parts are not used in the search. */
const char* STRING_CommandID(u32 id)
{
    for (u32 i = 0; i < gCommandCount; ++i)
        if (gCommands[i].id == id)
            return gCommands[i].name;
    return "-";
}

/* Claims the next slot and gives it an empty entry array of fixed size. The checks and the
   allocation come before the first change to the slot, so a failed call leaves the slot, the
   counter and *listId untouched. The name is kept as a pointer, not copied. */
u32 STRING_ListCreate(u32* listId, const char* name, u32 capacity)
{
    /* A list without entries is refused, since no index could ever be valid for it. */
    if (!listId || !name || capacity == 0)
        return BIST_ERR_PARAMETER;
    /* Slots are not reused; the menu program makes one list. */
    if (gListCount >= STRING_LIST_MAX)
        return BIST_ERR_PARAMETER;
    /* The slot is only chosen here. It is not claimed until gListCount is raised at the end, so an
       early return below leaves it free for the next call. */
    TextList* list = &gLists[gListCount];
    /* Guards the 32-bit multiplication below. With 16-byte entries the largest capacity allowed is
       268435455; one more would make the product 2^32, which wraps to 0 and would allocate far too
       little. */
    if (capacity > 0xFFFFFFFFu / (u32)sizeof(ListEntry))
        return BIST_ERR_PARAMETER;
    /* The product is computed in 32 bits, which is sound only because of the check above. */
    ListEntry* entries = OSAL_MEM_Alloc(capacity * (u32)sizeof *entries);
    if (!entries)
        return BIST_ERR_NO_MEMORY;
    /* Zeroed entries have null text pointers, and that is how STRING_Text recognises a position
       nobody has filled. */
    memset(entries, 0, capacity * sizeof *entries);
    list->entries = entries;
    list->capacity = capacity;
    list->name = name;
    /* From here on usableList accepts the slot, as soon as the counter below covers it too. */
    list->active = 1;
    *listId = gListCount++;
    return BIST_OK;
}

/* Releases the entries of a list and retires its id. gListCount is left alone, so the id is not
   given to another list before STRING_Term, and a late use of it is refused instead of reaching a
   different list. */
u32 STRING_ListDestroy(u32 listId)
{
    /* Compares against the size of the table, which is what keeps the array access in bounds. */
    if (listId >= STRING_LIST_MAX)
        return BIST_ERR_PARAMETER;
    /* Only the array goes. The texts and the name were borrowed and remain the caller's. */
    OSAL_MEM_Free(&gLists[listId].entries);
    /* The capacity keeps its old value, so it is this flag that makes usableList turn the slot
       away from now on. */
    gLists[listId].active = 0;
    return BIST_OK;
}

/* The common gate for reading and writing a list entry: it returns the list only if the id was
   handed out, the list is still alive and the index lies within its capacity. Callers can use
   entries[index] without further checks after a non-null result. */
static TextList* usableList(u32 listId, u32 index)
{
    /* Testing against the number of ids handed out also keeps the access inside gLists, because
       STRING_ListCreate never raises that number above STRING_LIST_MAX. */
    if (listId >= gListCount)
        return NULL;
    TextList* list = &gLists[listId];
    /* For a capacity of 10, index 9 is the last one accepted and index 10 is refused. */
    if (!list->active || !list->entries || index >= list->capacity)
        return NULL;
    return list;
}

/* Sets one language's text at one position, replacing whatever pointer was there. The string is
   not copied, so it must stay valid and unchanged for as long as the list may be read; a literal
   is the simplest choice. Passing null makes the position unset again for that language. */
u32 STRING_ListAddString(u32 listId, u32 index, u32 language, const char* text)
{
    TextList* list = usableList(listId, index);
    if (!list)
        return BIST_ERR_PARAMETER;
    /* Only the Spanish number selects the Spanish member; any other language value writes the
       English one. */
    if (language == STRING_LANGUAGE_SPANISH)
        list->entries[index].spanish = text;
    else
        list->entries[index].english = text;
    return BIST_OK;
}

/* Returns a list text in the current language. A position with only an English text shows that
   text under Spanish too, but not the other way round: with only a Spanish text, English gives
   "-". A bad id or index gives the same "-" as an unset position, so the result does not tell the
   cases apart. */
const char* STRING_Text(u32 listId, u32 index)
{
    const TextList* list = usableList(listId, index);
    if (!list)
        return "-";
    const ListEntry* entry = &list->entries[index];
    /* This tests the pointer and not the first character, so an empty Spanish string counts as set
       and is returned as it is. STRING_ErrorLanguage treats the empty string the opposite way. */
    if (gLanguage == STRING_LANGUAGE_SPANISH && entry->spanish)
        return entry->spanish;
    return entry->english ? entry->english : "-";
}

/* --- value names */

typedef struct {
    /* Null marks a gap in a table's numbering; valueName then uses the fallback entry instead. */
    const char* english;
    const char* spanish;   /* null: the same as the English name */
} ValueName;

/* Shared lookup behind the value name functions. It picks the row at the index, or the fallback
   entry if the index is past the table or the row is a gap, and then applies the language to
   whichever was picked. For kHDOutputs under Spanish, index 2 gives "Componente", index 1 gives
   "HDMI" because that row has no Spanish name, and index 3 gives the fallback. The fallback must
   have an English name, since that is returned without a check. */
static const char* valueName(const ValueName* table, u32 count, u32 index, const ValueName* other)
{
    /* The range test comes first, so a row past the end of the table is not read. */
    const ValueName* name = index < count && table[index].english ? &table[index] : other;
    /* Any language other than English selects the Spanish name here, whereas the list and status
       lookups test for Spanish itself. */
    if (gLanguage != STRING_LANGUAGE_ENGLISH && name->spanish)
        return name->spanish;
    return name->english;
}

/* Fallback for tables without an "unknown" text of their own. With no Spanish name it reads "-" in
   both languages. */
static const ValueName kNone = {"-", NULL};

/* The position of a row is the number it stands for, here and in the tables below. A row put in
   the middle would shift the meaning of those after it, so new values belong at the end. */
static const ValueName kHDOutputs[] = {
    {"ALL", "Todas"},
    {"HDMI", NULL},
    {"Component", "Componente"},
};

/* Numbered differently from kHDOutputs although names recur: "HDMI" is 4 here and 1 there,
   "Component" is 3 here and 2 there. An index for one table must not be used with the other. */
static const ValueName kVideoOutputs[] = {
    {"ALL", "Todas"},
    {"Composite", "Compuesto"},
    {"S-Video", NULL},
    {"Component", "Componente"},
    {"HDMI", NULL},
    {"RF", NULL},
};

/* Index = the self test's HD format number; the text names its video
 * identification code. */
static const ValueName kHDVICs[] = {
    {"VIC 6, 720x480i @ 59.94Hz/60Hz 4:3", NULL},
    {"VIC 7, 720x480i @ 59.94Hz/60hz 16:9", NULL},
    {"VIC 2, 720x480p @ 59.94Hz/60Hz 4:3", NULL},
    {"VIC 3, 720x480p @ 59.94Hz/60Hz 16:9", NULL},
    {"VIC 21, 720x576i @ 50Hz 4:3", NULL},
    {"VIC 22, 720x576i @ 50Hz 16:9", NULL},
    {"VIC 17, 720x576p @ 50Hz 4:3", NULL},
    {"VIC 18, 720x576p @ 50Hz 16:9", NULL},
    {"VIC 60, 1280x720p @ 23.98Hz/24Hz 16:9", NULL},
    {"VIC 61, 1280x720p @ 25Hz 16:9", NULL},
    {"VIC 62, 1280x720p @ 29.97Hz/30Hz 16:9", NULL},
    {"VIC 19, 1280x720p @ 50Hz 16:9", NULL},
    {"VIC 4, 1280x720p @ 59.94Hz/60Hz 16:9", NULL},
    {"VIC 20, 1920x1080i @ 50Hz 16:9", NULL},
    {"VIC 5, 1920x1080i @ 59.94Hz/60Hz 16:9", NULL},
    {"VIC 32, 1920x1080p @ 23.98Hz/24Hz 16:9", NULL},
    {"VIC 33, 1920x1080p @ 25Hz 16:9", NULL},
    {"VIC 34, 1920x1080p @ 29.97Hz/30Hz 16:9", NULL},
    {"VIC 31, 1920x1080p @ 50Hz 16:9", NULL},
    {"VIC 16, 1920x1080p 59.94Hz/60Hz 16:9", NULL},
    {"VIC 93, 3840x2160p @ 23.98Hz/24hz 16:9", NULL},
    {"VIC 94, 3840x2160p @ 25Hz 16:9", NULL},
    {"VIC 95, 3840x2160p @ 29.98Hz/30Hz 16:9", NULL},
    {"VIC 96, 3840x2160p @ 50Hz 16:9", NULL},
    {"VIC 97, 3840x2160p @ 59.94Hz/60Hz 16:9", NULL},
};

/* Three rows, so index 2 gives "PAL-N" and 3 falls back to "-". */
static const ValueName kVideoStandards[] = {
    {"NTSC-M", NULL},
    {"PAL-M", NULL},
    {"PAL-N", NULL},
};

/* The index counts rows and has nothing to do with the digits in the names: 1 is 4:2:0 and 3 is
   4:4:4. */
static const ValueName kHDPixelFormats[] = {
    {"RGB", NULL},
    {"YCbCr 4:2:0", NULL},
    {"YCbCr 4:2:2", NULL},
    {"YCbCr 4:4:4", NULL},
};

/* Valid indexes are 0 to 4; 4 gives "ITU-R BT.2020" and 5 gives "-". */
static const ValueName kHDColorimetries[] = {
    {"SMPTE 170M", NULL},
    {"ITU-R BT.709", NULL},
    {"xvYCC 601", NULL},
    {"xvYCC 709", NULL},
    {"ITU-R BT.2020", NULL},
};

/* Indexed by choice, not by bit count: 0 gives "8bit" and 1 gives "10bit", while passing 8 or 10
   gives "-". */
static const ValueName kHDComponentDepths[] = {
    {"8bit", NULL},
    {"10bit", NULL},
};

/* Index = the self test's vendor number, not the vendor id on the bus. */
static const ValueName kCECVendors[] = {
    {NULL, NULL},
    {"TOSHIBA", NULL},
    {"VARNELL", NULL},
    {"DENON", NULL},
    {"MARANTZ", NULL},
    {"LOEWE", NULL},
    {"ONKYO", NULL},
    {"MEDION", NULL},
    {"TOSHIBA2", NULL},
    {"AKAI", NULL},
    {"AOC", NULL},
    {"PANASONIC", NULL},
    {"PHILIPS", NULL},
    {"DAEWOO", NULL},
    {"YAMAHA", NULL},
    {"GRUNDIG", NULL},
    {"PIONEER", NULL},
    {"NORVIK", NULL},
    {"SHARP", NULL},
    {"SONY", NULL},
    {"BROADCOM", NULL},
    {"VIZIO", NULL},
    {"BENQ", NULL},
    {"HARMAN_KARDON", NULL},
};
/* Serves both the gap at index 0 and numbers past the last row, 23. Having both languages, it
   follows the language setting like any other row. */
static const ValueName kUnknownVendor = {"UNKNOWN", "DECONOCIDO"};

/* Index = the chip number of the chip test. */
static const ValueName kChips[] = {
    {NULL, NULL},
    {"LNB", NULL},
    {"EEPROM", NULL},
    {"HDMI", NULL},
    {"Front panel", "Panel frontal"},
    {"ZEL", NULL},
    {"Case temperature sensor", "Sensor de temperatura caja"},
    {"CPU temperature sensor", "Sensor de temperatura CPU"},
    {"Tuner temperature sensor", "Sensor de temperatura t" U_ACUTE "ner"},
    {"Modem", NULL},
    {"Terrestrial tuner 1", "T" U_ACUTE "ner terrestre 1"},
    {"Terrestrial tuner 2", "T" U_ACUTE "ner terrestre 2"},
    {"Satellite tuner NET", "T" U_ACUTE "ner sat" E_ACUTE "lite NET"},
    {"Satellite tuner 1", "T" U_ACUTE "ner sat" E_ACUTE "lite 1"},
    {"Satellite tuner 2", "T" U_ACUTE "ner sat" E_ACUTE "lite 2"},
    {"Satellite tuner 3", "T" U_ACUTE "ner sat" E_ACUTE "lite 3"},
    {"Satellite tuner 4", "T" U_ACUTE "ner sat" E_ACUTE "lite 4"},
    {"Satellite tuner 5", "T" U_ACUTE "ner sat" E_ACUTE "lite 5"},
    {"Terrestrial tuner 3", "T" U_ACUTE "ner terrestre 3"},
    {"Terrestrial tuner 4", "T" U_ACUTE "ner terrestre 4"},
    {"Satellite tuner 6", "T" U_ACUTE "ner sat" E_ACUTE "lite 6"},
    {"Satellite tuner 7", "T" U_ACUTE "ner sat" E_ACUTE "lite 7"},
};

/* Index = the self test's key number; the names are the same in both
 * languages. */
static const ValueName kKeyCodes[] = {
    {"ZERO", NULL},
    {"ONE", NULL},
    {"TWO", NULL},
    {"THREE", NULL},
    {"FOUR", NULL},
    {"FIVE", NULL},
    {"SIX", NULL},
    {"SEVEN", NULL},
    {"EIGHT", NULL},
    {"NINE", NULL},
    {"SELECT", NULL},
    {"UP", NULL},
    {"DOWN", NULL},
    {"LEFT", NULL},
    {"RIGHT", NULL},
    {"BACK", NULL},
    {"EXIT", NULL},
    {"STANDBY", NULL},
    {"MENU", NULL},
    {"INFO", NULL},
    {"GUIDE", NULL},
    {"RECORD", NULL},
    {"ACTIVE", NULL},
    {"RED", NULL},
    {"GREEN", NULL},
    {"YELLOW", NULL},
    {"BLUE", NULL},
    {"FORMAT", NULL},
    {"REPLAY", NULL},
    {"LOW BATTERY", NULL},
    {"PLAY", NULL},
    {"STOP", NULL},
    {"CHANNEL UP", NULL},
    {"CHANNEL DOWN", NULL},
    {"PREVIOUS", NULL},
    {"PAUSE", NULL},
    {"FAST FORWARD", NULL},
    {"VOLUME_UP", NULL},
    {"VOLUME_DOWN", NULL},
    {"MUTE", NULL},
    {"30s SKIP", NULL},
    {"DASH", NULL},
    {"ENTER", NULL},
    {"POWER ON", NULL},
    {"POWER OFF", NULL},
    {"RF4CE PAIRING", NULL},
    {"UNPROGRAMMED", NULL},
    {"LIST", NULL},
    {"FAST REVERSE", NULL},
};
/* Fallback for key numbers from 49 up, as the table ends at 48. The parentheses set it apart from
   the name of a real key. */
static const ValueName kUnknownKey = {"(Unknown)", "(Desconocida)"};

/* Like the functions after it, this returns a pointer to constant text: the caller must not free
   or change it, and it stays valid for the life of the program. */
const char* STRING_HDOutput(u32 index)
{
    return valueName(kHDOutputs, COUNT(kHDOutputs), index, &kNone);
}

const char* STRING_VideoOutput(u32 index)
{
    return valueName(kVideoOutputs, COUNT(kVideoOutputs), index, &kNone);
}

/* Takes the self test's format number, not the video identification code in the text. Index 12
   gives the "VIC 4" line, whereas passing 4 gives the "VIC 21" line. */
const char* STRING_HDVIC(u32 index)
{
    return valueName(kHDVICs, COUNT(kHDVICs), index, &kNone);
}

const char* STRING_VideoStandard(u32 index)
{
    return valueName(kVideoStandards, COUNT(kVideoStandards), index, &kNone);
}

const char* STRING_HDPixelFormat(u32 index)
{
    return valueName(kHDPixelFormats, COUNT(kHDPixelFormats), index, &kNone);
}

const char* STRING_HDColorimetry(u32 index)
{
    return valueName(kHDColorimetries, COUNT(kHDColorimetries), index, &kNone);
}

/* A caller holding a depth in bits has to turn it into the row number first. */
const char* STRING_HDComponentDepth(u32 index)
{
    return valueName(kHDComponentDepths, COUNT(kHDComponentDepths), index, &kNone);
}

/* Index 0 is a gap in the table and so reads as unknown, just like 24, the first number past the
   end. */
const char* STRING_HDMICECVendorID(u32 index)
{
    return valueName(kCECVendors, COUNT(kCECVendors), index, &kUnknownVendor);
}

/* Tuner names are not in one run: satellite tuners 1 to 5 are at 13 to 17, but 6 and 7 are at 20
   and 21, after terrestrial tuners 3 and 4. A chip number therefore cannot be computed from a
   tuner number by one offset. Spanish names may hold single ISO 8859-1 bytes, so output that
   expects UTF-8 has to convert them. */
const char* STRING_Chip(u32 index)
{
    return valueName(kChips, COUNT(kChips), index, &kNone);
}

/* For the digit keys the index equals the digit, so 7 gives "SEVEN"; from 10 ("SELECT") on, the
   numbers are simply table positions. */
const char* STRING_KeyCode(u32 index)
{
    return valueName(kKeyCodes, COUNT(kKeyCodes), index, &kUnknownKey);
}
