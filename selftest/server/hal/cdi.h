#ifndef BIST_CDI_H
#define BIST_CDI_H

/* The CDI device nodes under "/dev/vaz" as the hardware modules see them:
 * one handle per (device class, instance), opened, asked and polled only
 * through here, with a state word per node that the modules keep so that
 * each can check a node has reached the stage its next request needs.
 * Calls that take longer than a second are logged, not failed.
 *
 * Threads: no lock of its own; each hardware module serialises the use of
 * its own nodes. */

#include "library/bist_types.h"
#include "library/posix.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum CDI_DEVICE {
    CDI_DEVICE_TUNER,
    CDI_DEVICE_RF_MICRO,
    CDI_DEVICE_FRONTEND_CONTROL,
    CDI_DEVICE_TUNER_BONDING,
    CDI_DEVICE_DEMUX_CONTROL,
    CDI_DEVICE_TS_CHANNEL,
    CDI_DEVICE_TPID_FILTER,
    CDI_DEVICE_ELEMENTARY_FILTER,
    CDI_DEVICE_CLOCK_FILTER,
    CDI_DEVICE_REMUX,
    CDI_DEVICE_DEMUX_INPUT,
    CDI_DEVICE_DEMUX_OUTPUT,
    CDI_DEVICE_FRAME_FILTER,
    CDI_DEVICE_VIDEO_DECODER,
    CDI_DEVICE_IFRAME_DECODER,
    CDI_DEVICE_AUDIO_DECODER,
    CDI_DEVICE_AUDIO_MIXER,
    CDI_DEVICE_CLOCK_SYNC,
    CDI_DEVICE_SMARTCARD_READER,
    CDI_DEVICE_SURFACE,
    CDI_DEVICE_BLITTER,
    CDI_DEVICE_BLENDER,
    CDI_DEVICE_DENC,
    CDI_DEVICE_HD_DAC,
    CDI_DEVICE_AUDIO_OUTPUT,
    CDI_DEVICE_AV_MIXER,
    CDI_DEVICE_RF_REMODULATOR,
    CDI_DEVICE_COMPOSITE_OUTLET,
    CDI_DEVICE_STEREO_AUDIO_OUTLET,
    CDI_DEVICE_USHIDEN_OUTLET,
    CDI_DEVICE_COMPONENT_OUTLET,
    CDI_DEVICE_NVRAM,
    CDI_DEVICE_CONTIGUOUS_MEMORY,
    CDI_DEVICE_REMOTE_INPUT,
    CDI_DEVICE_FRONT_PANEL_INPUT,
    CDI_DEVICE_FRONT_PANEL_INDICATOR,
    CDI_DEVICE_IR_BLASTER,
    CDI_DEVICE_TEMPERATURE_SENSORS,
    CDI_DEVICE_VERSION_INFORMATION,
    CDI_DEVICE_RESET_CONTROL,
    CDI_DEVICE_POWER,
    CDI_DEVICE_FANS,
    CDI_DEVICE_SELF_TEST,
    CDI_DEVICE_MODEM,
    CDI_DEVICE_HDMI,
    CDI_DEVICE_SPDIF_FORMATTER,
    CDI_DEVICE_RF4CE_CONTROL,
    CDI_DEVICE_RF4CE_KEY_INPUT,
    CDI_DEVICE_VIDEO_ENCODER,
    CDI_DEVICE_AUDIO_ENCODER,
    CDI_DEVICE_MUXER,
    CDI_DEVICE_TRANSCODE_OUTPUT,
    CDI_DEVICE_CA_CARD_READER,
    CDI_DEVICE_COUNT
} CDI_DEVICE;

#define CDI_MAX_INSTANCES 10u

/* Node states: one bit each. */
#define CDI_STATE_CLOSED 0x1u
#define CDI_STATE_OPEN 0x2u
#define CDI_STATE_ATTACHED 0x8u
#define CDI_STATE_DIMENSIONED 0x10u
#define CDI_STATE_CONFIGURED 0x20u
#define CDI_STATE_HDMI_CONNECTED 0x40u
#define CDI_STATE_DECODER_CONFIGURED 0x80u
#define CDI_STATE_PLAYING 0x100u
#define CDI_STATE_PLAYING_WITH_TONE 0x200u
#define CDI_STATE_TRANSCODE_MAPPED 0x400u
#define CDI_STATE_TONE_ONLY 0x800u
#define CDI_STATE_MAPPED 0x1000u
#define CDI_STATE_SPDIF_UNMUTED 0x4000u
#define CDI_STATE_OUTPUT_MUTED 0x8000u
/* As a new state: keep the current one. Never a state itself. */
#define CDI_STATE_UNCHANGED 0x80001u
/* As a mask: any state but closed. */
#define CDI_STATE_ANY_OPEN 0xFFFFFFFEu

typedef struct CDI_NODE {
    POSIX_Handle handle;
    POSIX_MemoryMap map;
    u32 state;
} CDI_NODE;

/* One node of a poll list. */
typedef struct CDI_POLL_ENTRY {
    u32 device;
    u8 instance;
    u32 events;   /* POSIX_POLL_* wanted in, happened out */
} CDI_POLL_ENTRY;

typedef struct MODULE_RECORD {
    u32 initialised;
    const char* name;
} MODULE_RECORD;

extern MODULE_RECORD MODULE_CDI;

u32 CDI_Init(void);
u32 CDI_Term(void);
u32 CDI_NodeExists(u32 device, u32 instance);
u32 CDI_GetNodePath(u32 device, u32 instance, const char** path);
u32 CDI_GetInstanceCount(u32 device, u8* count);
u32 CDI_GetState(u32 device, u32 instance, u32* state);
u32 CDI_SetState(u32 device, u32 instance, u32 state);
u32 CDI_CheckState(u32 device, u32 instance, u32 mask);
u32 CDI_Open(u32 device, u32 instance);
u32 CDI_Close(u32 device, u32 instance);
u32 CDI_Ioctl(u32 device, u32 instance, u32 request, const char* requestName, void* argument, u32 newState,
              u8 logErrors);
u32 CDI_Mmap(u32 device, u32 instance, u32 length, u8 readOnly);
u32 CDI_Munmap(u32 device, u32 instance);
u32 CDI_GetMapAddress(u32 device, u32 instance, void** address);
u32 CDI_GetMapLength(u32 device, u32 instance, u32* length);
u32 CDI_Read(u32 device, u32 instance, void* buffer, u32 length, u32* count);
u32 CDI_Write(u32 device, u32 instance, const void* buffer, u32 length, u32* count);
u32 CDI_Seek(u32 device, u32 instance, u32 offset);
u32 CDI_Poll(u32 device, u32 instance, u32 timeoutMs, u32* events);
/* Only the first five entries are polled and written back. */
u32 CDI_PollList(CDI_POLL_ENTRY* entries, u32 count, u32 timeoutMs);

u32 CDI_VideoFormatToResolution(u32 format, u32* resolution, u32* aspect);
u32 CDI_VicToVideoFormat(u32 vic, u32* format);
u32 CDI_IsHDFormat(u32 format, u8* isHD);
u32 CDI_KeyCodeToKey(u32 cdiKey, u32* key);

/* A request with its name for the logs. */
#define CDI_IOCTL(device, instance, request, argument, newState) \
    CDI_Ioctl((device), (instance), (request), #request, (argument), (newState), 1)

#ifdef __cplusplus
}
#endif

#endif
