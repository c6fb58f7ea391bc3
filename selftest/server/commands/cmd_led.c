/*
 * Keeps a table of LED patterns in memory and turns client commands into LED HAL calls.
 * LOGIC_LED_Init builds the step tables once and takes out the LEDs the platform lacks;
 * ledSetPattern calls it on first use and hands a stored pattern to the HAL. Levels for single
 * LEDs bypass the table and go through ledLevelSet. CMD_LED_Term shuts the HAL down before
 * LOGIC_LED_Term frees the step memory, because the patterns handed out point into it.
 */
#include "server/commands/cmd_common.h"

#include "server/hal/hal_led.h"

#include "library/bist_status.h"
#include "library/osal_mem.h"
#include "library/platform.h"

#include <string.h>

/* The LED module (number 0x3C): the front-panel LEDs and the built-in LED
 * patterns through the LED HAL. */

#define PATTERNS 7u

/* The steps form a flat table of stepCount rows, each HAL_LED_NUMBERS bytes long: the byte of an
   LED in step s is at s * HAL_LED_NUMBERS + led. The pattern holds the same pointer, so both go
   stale together when the memory is freed. */
typedef struct LED_PATTERN_RECORD {
    u8 defined;
    HAL_LED_PATTERN pattern;
    u8* steps;
} LED_PATTERN_RECORD;

MODULE_RECORD MODULE_LL_LED = {0, "LOGIC_LED"};

/* Slots 4 to 6 are filled by LOGIC_LED_Init. Slots 0 to 3 stay undefined, and ledSetPattern
   answers them with a hardware restriction. */
static LED_PATTERN_RECORD gPatterns[PATTERNS];

static u8* definePattern(u32 number, u32 mode, u32 stepMs, u16 stepCount, u8 fill)
{
    u8* steps = OSAL_MEM_AllocInit((u32)stepCount * HAL_LED_NUMBERS, fill);
    if (!steps)
        return NULL;
    gPatterns[number] = (LED_PATTERN_RECORD){1, {0, mode, stepMs, 0, stepCount, steps}, steps};
    return steps;
}

u32 LOGIC_LED_Term(void)
{
    if (!MODULE_LL_LED.initialised)
        return BIST_OK;
    for (u32 i = 0; i < PATTERNS; ++i)
        OSAL_MEM_Free(&gPatterns[i].steps);
    memset(gPatterns, 0, sizeof gPatterns);
    MODULE_LL_LED.initialised = 0;
    return BIST_OK;
}

u32 LOGIC_LED_Init(void)
{
    if (MODULE_LL_LED.initialised)
        return BIST_OK;
    memset(gPatterns, 0, sizeof gPatterns);
    static const u8 kRamp[14] = {100, 90, 70, 50, 30, 20, 10, 0, 10, 20, 30, 50, 70, 90};
    u8* blink = definePattern(4, 4, 1000, 2, 100);
    u8* ramp = definePattern(5, 5, 100, 14, 0);
    u8* power = definePattern(6, 6, 500, 2, HAL_LED_NOT_IN_STEP);
    if (!blink || !ramp || !power) {
        /* LOGIC_LED_Term returns at once while the flag is clear, so it is raised first to get the
           tables that were allocated freed again. */
        MODULE_LL_LED.initialised = 1;
        LOGIC_LED_Term();
        return BIST_ERR_NO_MEMORY;
    }
    blink[HAL_LED_NUMBERS + 21] = 0;
    for (u32 s = 0; s < 14; ++s) {
        memset(ramp + s * HAL_LED_NUMBERS, kRamp[s], HAL_LED_NUMBERS);
        /* The level falls from 100 to 10 over steps 0 to 6, reaches 0 at step 7 and climbs to 90
           at step 13. LED 25 is held at 0 in the first half, LED 26 in the second. */
        if (s < 7)
            ramp[s * HAL_LED_NUMBERS + 25] = 0;
        else
            ramp[s * HAL_LED_NUMBERS + 26] = 0;
    }
    power[20] = 100;
    power[HAL_LED_NUMBERS + 20] = 0;
    const u8* fitted = PLATFORM_LED();
    for (u32 led = 0; fitted && led < HAL_LED_NUMBERS; ++led) {
        if (fitted[led])
            continue;
        for (u32 p = 0; p < PATTERNS; ++p)
            for (u32 s = 0; gPatterns[p].defined && s < gPatterns[p].pattern.stepCount; ++s)
                gPatterns[p].steps[s * HAL_LED_NUMBERS + led] = HAL_LED_NOT_IN_STEP;
    }
    MODULE_LL_LED.initialised = 1;
    return BIST_OK;
}

u32 CMD_LED_Term(void)
{
    HAL_LED_Term();
    return LOGIC_LED_Term();
}

static u32 ledLevelSet(u32 led, u32 percent)
{
    if (led >= HAL_LED_NUMBERS)
        return BIST_ERR_PARAMETER;
    /* Numbers 0 and 1 address all LEDs at once, so they are handled before the check for a fitted
       LED. */
    if (led == 0)
        return HAL_LED_SetLuminosityAll(percent, 1);
    if (led == 1)
        return HAL_LED_SetLuminosityAll(percent, 0);
    const u8* fitted = PLATFORM_LED();
    if (!fitted || !fitted[led])
        return BIST_ERR_HW_RESTRICTION;
    return HAL_LED_SetLuminosity(led, percent);
}

static u32 ledCaps(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)p;
    u8 none[HAL_LED_NUMBERS] = {0};
    const u8* fitted = PLATFORM_LED();
    return CMD_AddBytes(e, fitted ? fitted : none, HAL_LED_NUMBERS);
}

static u32 ledSetState(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)e;
    static const u8 kPercent[3] = {0, 100, 30};
    if (p[2] > 2)
        return BIST_ERR_PARAMETER;
    return ledLevelSet((u32)p[1], kPercent[p[2]]);
}

static u32 ledSetLuminosity(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)e;
    return ledLevelSet((u32)p[1], (u32)p[2]);
}

static u32 ledSetPattern(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)e;
    if (!MODULE_LL_LED.initialised && LOGIC_LED_Init() != BIST_OK)
        return BIST_ERR_NOT_STARTED;
    const u32 number = (u32)p[1];
    if (number >= PATTERNS)
        return BIST_ERR_PARAMETER;
    if (!gPatterns[number].defined)
        return BIST_ERR_HW_RESTRICTION;
    return HAL_LED_PatternStart(&gPatterns[number].pattern);
}

static PARSER_ENTRY gEntries[] = {
    CMD_ENTRY(0x3C00, ledCaps, 0, 0),                                 /* LEDCapLEDs */
    CMD_ENTRY(0x3C10, ledSetState, 2, PARSER_U8, PARSER_U8),          /* LEDSetState */
    CMD_ENTRY(0x3C11, ledSetLuminosity, 2, PARSER_U8, PARSER_U8),     /* LEDSetLuminosity */
    CMD_ENTRY(0x3C12, ledSetPattern, 1, PARSER_U8),                   /* LEDSetPattern */
};

u32 CMD_LED_GetTable(PARSER_TABLE* table)
{
    if (!table)
        return 1;
    table->entries = gEntries;
    table->count = CMD_COUNT(gEntries);
    return 0;
}
