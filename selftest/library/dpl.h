/*
 * Declares the C interface, also callable from C++, through which a client drives the self-test
 * server. The link calls come first and work on a DPL_LINK handle that DPL_Open gives out. The
 * operations after them take no handle, so a caller can't pick a link per command. Results come
 * back through pointers and fixed-size arrays. Longer jobs are split into a start call and, where
 * declared, a _Read call that polls and a _Stop call that ends the job.
 */
#ifndef BIST_DPL_H
#define BIST_DPL_H

/* The client command API: one function per operation of the self-test
 * server. Each builds one command packet, runs it through the packet layer
 * and decodes the answer into the caller's variables; the result is the
 * command's status (0, 180 while a test runs, or the failure). A null
 * result pointer gives 1 before anything is sent. Answers are untrusted:
 * every value is taken only when the answer holds it, and nothing is copied
 * beyond the caller's buffer.
 *
 * Threads: the packet layer serialises the exchanges; the three texts the
 * library keeps (TV name, middleware name, model text) are shared. */

#include "library/bist_types.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DPL_LINK_PARAMS {
    u32 type;   /* 0: named pipes */
    u32 param1;
    u32 param2;
} DPL_LINK_PARAMS;

/* The three waits stand in the same order as the arguments of DPL_SetDefaultTimeout. The single
   byte at the end usually leaves padding after it, so clear the whole structure before filling it
   if it will be compared or copied as raw bytes. */
typedef struct DPL_CONFIG {
    u32 ackMs;
    u32 responseMs;
    u32 asyncMs;
    u32 print;
    u32 behaviour;
    u8 background;
} DPL_CONFIG;

/* Incomplete on purpose of the interface: callers can hold a pointer but can't allocate, copy or
   measure the structure, so its layout can change without touching them. */
typedef struct DPL_LINK DPL_LINK;

/* Six bytes as two hex digits each with five separators make 17 characters, and the terminator
   brings text to 18. */
typedef struct DPL_MAC {
    u8 bytes[6];
    char text[18];
} DPL_MAC;

/* One character per digit plus the terminator: 12 + 1 = 13. */
typedef struct DPL_RID {
    u8 digits[12];
    char text[13];
} DPL_RID;

/* Counts characters without the terminator, so the text array below has 101 bytes. */
#define DPL_IMAGE_TEXT_MAX 100u
typedef struct DPL_IMAGE_INFO {
    u32 number;
    char text[DPL_IMAGE_TEXT_MAX + 1];
} DPL_IMAGE_INFO;

typedef struct DPL_VIDEO_PARAMS {
    u16 first;
    u16 second;
    u32 fields[3];
} DPL_VIDEO_PARAMS;

/* The value is split into two u32 halves; joined, it is ((u64)valueHigh << 32) | valueLow. Clear
   the structure before a call if it will be compared or logged whole, because reserved keeps
   whatever it held. */
typedef struct DPL_KEY_EVENT {
    u32 keyType;
    u32 keyCode;
    u32 timeMs;
    u32 reserved;   /* not written */
    u32 valueLow;
    u32 valueHigh;
} DPL_KEY_EVENT;

/* Excludes the terminator: the buffer for DPL_LOG_Copy needs 256 bytes, not 255. */
#define DPL_TEXT_MAX 255u
#define DPL_TV_NAME_MAX 20u
#define DPL_HD_FORMATS 25u
/* Equals the size of one u64 entry, so a table of 5 pairings takes 40 bytes. */
#define DPL_PAIRING_ENTRY 8u

/* --- the link */
u32 DPL_Init(const DPL_CONFIG* configuration);
u32 DPL_Term(void);
/* The handle comes back through the second argument; keep it, since the connect, send, receive and
   close calls all need it. */
u32 DPL_Open(const DPL_LINK_PARAMS* link, DPL_LINK** handle);
u32 DPL_Close(DPL_LINK* handle);
/* The bound in reply[4], like every array bound in these prototypes, is only documentation: C
   passes a pointer, so the caller must supply at least that many elements. */
u32 DPL_Connect(DPL_LINK* handle, u32 timeoutMs, u8 reply[4]);
u32 DPL_Disconnect(DPL_LINK* handle);
u32 DPL_SetRS232Speed(DPL_LINK* handle, u32 speed);
u32 DPL_Send(DPL_LINK* handle, const char* data, u32 length);
/* Capacity and result are separate here, so length survives the call, unlike
   DPL_SERIALIZATION_Get, where one variable carries both and must be set again before each call. */
u32 DPL_Receive(DPL_LINK* handle, u8* buffer, u32 length, u32* count, u32 timeoutMs);
u32 DPL_LastOperation(DPL_LINK* handle, u32* timeMs);
u32 DPL_ReceiveKey(DPL_LINK* handle, DPL_KEY_EVENT* key, u32 timeoutMs);
/* All three arguments are u32, so swapping two of them compiles without a warning. */
u32 DPL_SetDefaultTimeout(u32 ackMs, u32 responseMs, u32 asyncMs);
u32 DPL_GenericRead(u32 command);

/* --- operations */
u32 DPL_INT_SetCUIWait(u8 wait);
u32 DPL_INT_SetBackground(u8 on);
u32 DPL_INT_GetUIMode(u8* mode);
u32 DPL_INT_Disconnect(void);
u32 DPL_INT_CmdReset(void);
u32 DPL_INT_CloseBIST(void);
u32 DPL_AUDIO_ToneStop(void);
u32 DPL_AUDIO_Tone_AlternatePath(u8 path);
u32 DPL_BOX_GetCPUUsage(u8* usage);
u32 DPL_BOX_GetAVSVoltage(u32* voltage);
u32 DPL_BOX_Reboot(void);
u32 DPL_CHIP_Test(u8 chip);
u32 DPL_CLIENT_GetImageInfo(u8 image, u8 field, DPL_IMAGE_INFO* info);
u32 DPL_CONTROL_CapBuild(u8* a, u8* b, u8* c);
u32 DPL_CONTROL_SetRunLevel(u8 run, u8 av, u8 keys);
u32 DPL_CONTROL_MWPurgeCache(u8 what);
u32 DPL_CONTROL_UpdateBIST(void);
u32 DPL_FLASH_SetUpdateFile(const char* path, u16* value);
u32 DPL_FLASH_GetBlockData_Device(u8 device, u16* blocks, u16* badBlocks);
u32 DPL_FLASH_GetId(u32* a, u32* b);
u32 DPL_FLASH_GetId_Device(u8 device, u32* a, u32* b);
u32 DPL_FLASH_Update(u32 t);
u32 DPL_FLASH_Update_File(u32 t, const char* path);
u32 DPL_FLASH_Update_Read(u16* progress);
u32 DPL_FLASH_BlockTest_PatternCount(u32 t, u8 pattern, u32 delay, u32 rounds);
/* Progress comes through the pointer while the running state is the return value, so a polling
   loop should continue on status 180 rather than wait for a particular progress figure. */
u32 DPL_FLASH_BlockTest_Read(u16* progress);
u32 DPL_FLASH_BlockTest_Stop(void);
u32 DPL_FLASH_FSReset(u32 t);
u32 DPL_FLASH_FSReset_Read(u16* progress);
u32 DPL_FLASH_FSTest(u32 t);
u32 DPL_FLASH_FSTest_Stop(void);
u32 DPL_GFX_GetBitmap(void);
u32 DPL_GFX_Buffer(u8 buffer);
u32 DPL_GFX_Screen(u8 screen);
u32 DPL_GFX_Screen_Color(u8 screen, u8 colour);
u32 DPL_GFX_DrawRectangle(u8 colour, const u16 rectangle[4]);
u32 DPL_GFX_DrawProgress(const u16 values[4]);
u32 DPL_GFX_DrawProgress_Text(const u16 values[4], const char* text);
u32 DPL_GFX_DrawMsgBox(const u16 rectangle[4], const u8 values[9], const char* text);
/* Takes ten values where DPL_GFX_DrawMsgBox takes nine; an array sized for that call is one byte
   short here. */
u32 DPL_GFX_DrawMsgBox_Type(const u16 rectangle[4], const u8 values[10], const char* text);
u32 DPL_GFX_DrawColorBar(void);
u32 DPL_HIGHDEF_CapVIC(u8 flags[DPL_HD_FORMATS]);
u32 DPL_HIGHDEF_SetVIC(u8 format);
u32 DPL_HIGHDEF_SetVIC_Output(u8 format, u8 output);
u32 DPL_HIGHDEF_SetBackground(u8 mode, const char* path);
u32 DPL_HIGHDEF_SetBackground_Default(u8 mode);
u32 DPL_HIGHDEF_SetPixelFormat(u8 format);
/* Gives a pointer to text the library keeps and shares, so don't free it, and copy it if it must
   outlive later calls. The middleware name and the model text work the same way. */
u32 DPL_HIGHDEF_GetTVName(const char** text);
u32 DPL_HIGHDEF_GetCECVendorID(u8* vendor, u32* cecId);
u32 DPL_HIGHDEF_GetVIC(u8* format, u8* b);
u32 DPL_HIGHDEF_GetPixelFormat(u8* format);
u32 DPL_HIGHDEF_HDMII2CTest(void);
u32 DPL_KEY_SetForwardState(u8 on);
u32 DPL_KEY_ResetPressedCount(void);
u32 DPL_KEY_SetCapSenseConfiguration(u8 key, u8 value, u8 global);
u32 DPL_KEY_SetCapSenseConfiguration_All(u8 value, u8 global);
u32 DPL_KEY_ResetMID(void);
u32 DPL_KEY_GetFPKeyMask(u16* mask);
u32 DPL_KEY_GetPressedCount(u8 source, u8 key, u32* count);
u32 DPL_KEY_Simulate(u8 source, u8 key);
u32 DPL_KEY_Wait(u16 timeout, u8* source, u8* key, u64* data);
u32 DPL_KEY_Wait_KeyCode(u16 timeout, u8 key);
u32 DPL_LED_SetState(u8 led, u8 state);
u32 DPL_LED_SetPattern(u8 pattern);
/* path holds DPL_TEXT_MAX + 1 characters. */
u32 DPL_LOG_Copy(char* path);
/* With no output parameter, the answer can only be the returned status; DPL_MOCA_GetTORBPresent,
   DPL_PLAY_CapMPEGH and DPL_VIDEO_GetHasPIP have the same shape. */
u32 DPL_MOCA_GetLinkStatus(void);
u32 DPL_MOCA_GetLinkStatus_Wait(u8 mode, u8 seconds);
u32 DPL_MOCA_GetRemoteMAC(DPL_MAC* mac);
u32 DPL_MOCA_GetRemoteMAC_Node(u8 node, DPL_MAC* mac);
u32 DPL_MOCA_GetNodeCount(u8* count);
u32 DPL_MOCA_GetTORBPresent(void);
u32 DPL_MOCA_Start(void);
/* Four bytes hold one IPv4 address in binary, with no room for dotted text. */
u32 DPL_NETWORK_GetIP_Type(u8 port, u8 type, u8 address[4]);
u32 DPL_NETWORK_GetDHCPServerIP_Port(u8 port, u8 address[4]);
u32 DPL_NETWORK_GetMAC(DPL_MAC* mac);
u32 DPL_NETWORK_GetMAC_Port(u8 port, DPL_MAC* mac);
u32 DPL_NETWORK_DownloadFile(u32 t, u8 interface, const char* resource);
u32 DPL_NETWORK_HTTPServerStart(void);
u32 DPL_PLAY_CapMPEGH(void);
u32 DPL_PLAY_GetRunning(u8 decoder, u8 b, u32 c);
u32 DPL_PLAY_File(const char* resource, u8 mode, u8 flag, u8 videoType, u8 audioType, u32 pids, u16 pcrPid);
u32 DPL_PLAY_Stop(void);
u32 DPL_PLAY_Stop_Decoder(u8 decoder);
u32 DPL_RF4CE_SetAntenna(u8 antenna);
u32 DPL_RF4CE_GetDeviceCount(u8* count);
/* count: in, the entries that fit; out, the entries read. */
u32 DPL_RF4CE_GetPairingTable(u8* count, u64* entries);
u32 DPL_RF4CE_Reset(u32 t);
u32 DPL_RF4CE_Reset_Read(void);
u32 DPL_RF4CE_Pair(void);
u32 DPL_SDRAM_Test_Options(u32 t, u8 kind, u8 pattern, u32 loops);
/* The u16 limits the reserve to 65535 MiB, just under 64 GiB. */
u32 DPL_SDRAM_Test_Advanced(u32 t, u8 kind, u8 pattern, u32 loops, u16 reserveMiB, u8 share, u16 pause);
u32 DPL_SDRAM_Test_Read(u16* progress, u32* x, u32* y);
u32 DPL_SDRAM_Test_Stop(void);
/* signature: 40 bytes. */
u32 DPL_SECURITY_SignatureTest(const u8* signature, const char* resource);
/* length: in, the buffer's size; out, the bytes copied. */
u32 DPL_SERIALIZATION_Get(u8 item, u8* buffer, u32* length);
u32 DPL_SERIALIZATION_Repair(u8 item);
u32 DPL_TEMPERATURE_CapSensors(u8 sensors[8]);
/* The unsigned byte covers 0 to 255 degrees, so a reading below zero can't be expressed. */
u32 DPL_TEMPERATURE_GetCurrent_Sensor(u8 sensor, u8* celsius);
u32 DPL_USB_MemoryFSTest(void);
u32 DPL_USB_RS232Loopback(void);
u32 DPL_VERSION_GetMW(u32* version);
u32 DPL_VERSION_GetMWName(const char** text);
u32 DPL_VERSION_GetBSL(u32* a, u8* b);
u32 DPL_VERSION_GetHW(u16* a, u16* b);
u32 DPL_VERSION_GetRID(DPL_RID* rid);
u32 DPL_VERSION_GetModelString(const char** text);
u32 DPL_VERSION_GetBISTCandidate(u8* major, u8* minor, u16* candidate);
u32 DPL_VIDEO_CapOutputs(u8 outputs[5]);
u32 DPL_VIDEO_SetWindow(u8 window, u8 mode);
u32 DPL_VIDEO_GetParams(u8 decoder, DPL_VIDEO_PARAMS* parameters);
u32 DPL_VIDEO_GetHasPIP(void);
u32 DPL_VIDEO_GetRFChannel(u8* channel);
u32 DPL_VIDEO_GetStandard(u8* standard);

#ifdef __cplusplus
}
#endif

#endif
