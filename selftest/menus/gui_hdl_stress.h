#ifndef GUI_HDL_STRESS_H
#define GUI_HDL_STRESS_H

/* The stress test: a configuration record says what a run plays and which
 * background tests and readings it keeps going; presets fill it, the two
 * stress pages let the operator pick and adjust one, and a run executes it
 * until the operator stops it. */

#include "menus/menu_doc.h"

#include "library/platform.h"

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define STRESS_CONFIG_AUTO 0u
#define STRESS_CONFIG_NONE 1u
#define STRESS_CONFIG_LAST_PRESET 6u
#define STRESS_CONFIG_CUSTOM 7u
#define STRESS_MAP_PLATFORM 3u
#define STRESS_VIC_COUNT 25u
#define STRESS_VIC_DEFAULT 3u
#define STRESS_REFRESH_DEFAULT_MS 100u
#define STRESS_NAME_MAX 39u
#define STRESS_REPORT_MAX 2048u

#define STRESS_CMD_AVS 0x822u
#define STRESS_CMD_FLASH 0x2832u
#define STRESS_CMD_SET_VIC 0x3410u
#define STRESS_CMD_MOCA_LINK 0x4C20u
#define STRESS_CMD_MOCA_START 0x4C30u
#define STRESS_CMD_DHCP_SERVER 0x5421u
#define STRESS_CMD_DOWNLOAD 0x5430u
#define STRESS_CMD_GET_RUNNING 0x5C20u
#define STRESS_CMD_PLAY_FILE 0x5C32u
#define STRESS_CMD_SDRAM 0x6C30u
#define STRESS_CMD_TEMPERATURE 0x7C20u

/* One decoder's stream. */
typedef struct STRESS_Stream {
    u32 mapSource;                 /* 0 to 2: the registry's map; 3: a platform map */
    u32 platformIndex;
    const AVMAP* map;
    u8 contentIndex;               /* the map's count: no content */
    u8 reserved[3];
    const AVMAP_ENTRY* content;
    u8 disableTuning;
    u8 disablePlayback;
    u8 disableVerify;
    u8 showName;
} STRESS_Stream;

/* The layout is that of the record other tools of the box know (96 bytes
 * where pointers are 32 bits); bytes not named are kept clear. */
typedef struct STRESS_Config {
    u32 number;                    /* 0 automatic, 1 to 6 presets, 7 custom */
    u32 refreshMs;
    u8 stopOnError;
    u8 reserved9[3];
    STRESS_Stream main;
    STRESS_Stream pip;
    u8 commandLine;                /* started from the program's command line, without menus */
    u8 changeVic;
    u8 reserved62[2];
    u32 vic;
    u8 reserved68[13];
    u8 displayInputFormat;
    u8 disableMoca;
    u8 reserved83[5];
    u8 disableFlash;
    u8 disableSdram;
    u8 disableCard;
    u8 disableTemperature;
    u8 disableFan;
    u8 disableAvs;
    u8 disableWifi;
    u8 disableCpu;
} STRESS_Config;

#ifndef __cplusplus
_Static_assert(sizeof(void*) != 4 || sizeof(STRESS_Config) == 96, "the stress record is 96 bytes");
_Static_assert(sizeof(void*) != 4 || offsetof(STRESS_Config, pip) == 36, "secondary stream at 36");
_Static_assert(sizeof(void*) != 4 || offsetof(STRESS_Config, commandLine) == 60, "the command-line mark at 60");
_Static_assert(sizeof(void*) != 4 || offsetof(STRESS_Config, disableCpu) == 95, "last flag ends the record");
#endif

/* 0, or 1 for an unknown number or a preset whose map or first content is
 * missing (the record is then left as it was). */
u32 STRESS_Configure(u32 number, STRESS_Config* config);
/* The record of a run started with the program's option -stress: preset 0,
 * marked as started from the command line. */
void STRESS_CommandLine(STRESS_Config* config);
/* Makes the record consistent before a run. */
void STRESS_Finish(STRESS_Config* config);
void STRESS_Name(const STRESS_Config* config, char* name, u32 size);
/* The configuration report as text, and written to the debug output and
 * the system log. */
void STRESS_ReportText(const STRESS_Config* config, char* text, u32 size);
void STRESS_Report(const STRESS_Config* config);

/* Whether the box has a picture-in-picture decoder, asked once. */
u8 STRESS_HasPip(void);
/* Where the registry's maps come from (tests play boxes without maps);
 * null restores the registry. */
void STRESS_SetMapSource(const AVMAP* (*getMap)(u32 index));
/* Forgets what is kept for the program's run (tests start afresh). */
void STRESS_ResetProgram(void);

/* The run: 0 stopped without error, 1 without a record or with a VIC above
 * 24, else the latest failed measurement's code. */
u32 STRESS_Run(STRESS_Config* config, u16 statusRow);
void STRESS_RequestStop(void);
/* The run's part of STRESS_ResetProgram. */
void STRESS_ForgetRun(void);

/* The configuration the stress page shows. */
STRESS_Config* STRESS_Current(void);

void STRESS_Enter(MENU_Menu* menu);
void STRESS_Stop(void);
void STRESS_OnRun(MENU_Entry* entry);
void STRESS_OnIncConfig(MENU_Entry* entry);
void STRESS_OnDecConfig(MENU_Entry* entry);
void STRESS_OnIncContentMain(MENU_Entry* entry);
void STRESS_OnDecContentMain(MENU_Entry* entry);

void STRESSSET_Enter(MENU_Menu* menu);
void STRESSSET_OnToggleSDRAM(MENU_Entry* entry);
void STRESSSET_OnToggleFlash(MENU_Entry* entry);
void STRESSSET_OnToggleMoCA(MENU_Entry* entry);
void STRESSSET_OnToggleAVS(MENU_Entry* entry);
void STRESSSET_OnIncVIC(MENU_Entry* entry);
void STRESSSET_OnDecVIC(MENU_Entry* entry);

#ifdef __cplusplus
}
#endif

#endif
