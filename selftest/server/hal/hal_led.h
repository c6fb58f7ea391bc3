#ifndef BIST_HAL_LED_H
#define BIST_HAL_LED_H

/* The front-panel LEDs: one LED or all of them at a brightness in percent,
 * and LED patterns (timed steps, repeated) played on a task of their own.
 * LED numbers 0 to 32 are the self test's; only some have an indicator, and
 * only indicators with brightness levels are ever switched. The indicator
 * node is opened for each request and closed again.
 *
 * Threads: every call from any thread; "LEDData.sem" serialises the node. */

#include "server/hal/cdi.h"

#ifdef __cplusplus
extern "C" {
#endif

extern MODULE_RECORD MODULE_LED;

#define HAL_LED_NUMBERS 33u
#define HAL_LED_NOT_IN_STEP 255u
/* Pattern states: 0 to 6 run, 7 is stopped. */
#define HAL_LED_STATE_STOPPED 7u

typedef struct HAL_LED_PATTERN {
    u32 reserved;
    u32 mode;       /* 0 to 6 */
    u32 stepMs;
    u8 repeat;      /* 0: until stopped */
    u16 stepCount;  /* the low 8 bits are played */
    const u8* steps;   /* HAL_LED_NUMBERS percentages per step */
} HAL_LED_PATTERN;

u32 LED_Init(void);
u32 HAL_LED_SetLuminosity(u32 led, u32 percent);
u32 HAL_LED_SetLuminosityAll(u32 percent, u8 includeIndicator18);
u32 HAL_LED_PatternStart(const HAL_LED_PATTERN* pattern);
u32 HAL_LED_PatternStop(void);
u32 HAL_LED_Term(void);

#ifdef __cplusplus
}
#endif

#endif
