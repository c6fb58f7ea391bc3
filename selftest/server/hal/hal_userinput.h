#ifndef BIST_HAL_USERINPUT_H
#define BIST_HAL_USERINPUT_H

/* The front-panel keys and the infrared remotes, read on one key task and
 * handed as self-test key events to one callback. Besides: waits for the
 * remote's SELECT or low-battery key (which the callback then does not
 * see), the identifier of the remote that last pressed SELECT, and the
 * front-panel button status.
 *
 * Threads: the callback runs on the key task; the rest from any task. */

#include "server/hal/cdi.h"

#ifdef __cplusplus
extern "C" {
#endif

extern MODULE_RECORD MODULE_HAL_USERINPUT;

/* Key sources. */
#define HAL_KEY_SOURCE_FRONT_PANEL 1u
#define HAL_KEY_SOURCE_REMOTE0 2u
#define HAL_KEY_SOURCE_REMOTE1 3u
#define HAL_KEY_SOURCE_RF4CE 5u
#define HAL_KEY_SOURCES 6u

/* Self-test key numbers. */
#define HAL_KEY_SELECT 10u
#define HAL_KEY_LOW_BATTERY 29u
#define HAL_KEY_LAST 48u

typedef struct HAL_KEY_EVENT {
    u8 pressed;
    u32 key;
    u32 source;
    u32 timeMs;
    u64 address;   /* an RF4CE remote's; 0 otherwise */
} HAL_KEY_EVENT;

typedef void (*HAL_KEY_CALLBACK)(const HAL_KEY_EVENT* event);

u32 HAL_USERINPUT_Init(HAL_KEY_CALLBACK callback);
u32 HAL_USERINPUT_Term(void);
u32 HAL_USERINPUT_GetFPButtonStatus(u16* status);
u32 HAL_USERINPUT_GetRemoteId(u32* id);
u32 HAL_USERINPUT_ClearRemoteId(void);
/* 0 when remote 0's SELECT came within 10 s, else 4. */
u32 HAL_USERINPUT_WaitForSelect(void);
/* 0 when a low-battery key came within 1 s, else 4. */
u32 HAL_USERINPUT_WaitForLowBattery(void);
/* 1 while one of the two waits above is under way: from then on the key it
 * waits for is the wait's, not the callback's. */
u8 HAL_USERINPUT_Waiting(void);

#ifdef __cplusplus
}
#endif

#endif
