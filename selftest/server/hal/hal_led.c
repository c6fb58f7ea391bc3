/*
 * Switches front-panel indicators through the CDI node and plays timed patterns on them. The
 * setters and the pattern start run LED_Init first, which asks the driver once for its indicators
 * and their levels. A pattern is converted up front into ready control entries, which a task then
 * sends step by step. gPatternState is how a stop reaches that task, and the task itself switches
 * the pattern off, frees the steps and lights the resting LED.
 */
#include "server/hal/hal_led.h"

#include "library/bist_status.h"
#include "library/debug.h"
#include "library/osal_mem.h"
#include "library/osal_sem.h"
#include "library/osal_task.h"
#include "library/osal_time.h"

#include "cdi/cdi_fpindicator.h"

#include <string.h>

#define MAX_INDICATORS 32u
#define NO_INDICATOR 0xFFu
#define ERR_NO_DRIVER_CAPS 259u   /* "Not supported by driver capabilities" */
#define STOP_WAIT_MS 2000u
#define STEP_SLICE_MS 50u
#define RESTING_LED 20u
#define RESTING_PERCENT 30u
#define DEV CDI_DEVICE_FRONT_PANEL_INDICATOR

MODULE_RECORD MODULE_LED = {0, "LED"};

/* Self-test LED number to indicator index. */
#define X NO_INDICATOR
/* Indexed by LED number: LED 15 drives indicator 12, and LED 20 drives indicator 18, the one
   HAL_LED_SetLuminosityAll can leave out. */
static const u8 kIndicatorOf[HAL_LED_NUMBERS] = {
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,
    12, 13, 14, 15, 19, 18, 16, X, 21, 20, 22, 23, 26, 25, 24, X, X, X,
};
#undef X

/* Holds just the indicators a step changes; "count" entries are valid, up to MAX_INDICATORS. */
typedef struct LED_STEP {
    u32 count;
    FPIndicatorControlEntry_cdi entries[MAX_INDICATORS];
} LED_STEP;

/* The steps belong to the module from HAL_LED_PatternStart until ledPatternStop frees them. The
   semaphore covers requests to the node, not these fields, which are filled before the task
   exists. */
static struct {
    LED_STEP* steps;   /* the running pattern's, or null */
    u32 stepMs;
    u32 stepCount;
    u8 repeat;
    OSAL_SEM* sem;
    OSAL_TASK* task;
} LEDData;

/* Filled by LED_Init before the module counts as initialised and read without a lock afterwards. */
static struct {
    u32 count;
    FPIndicatorCaps_cdi caps[MAX_INDICATORS];
} gIndicators;

/* Written by the stopper, read by the task between steps. */
static u32 gPatternState = HAL_LED_STATE_STOPPED;

static u32 patternState(void)
{
    return __atomic_load_n(&gPatternState, __ATOMIC_ACQUIRE);
}

static void setPatternState(u32 state)
{
    __atomic_store_n(&gPatternState, state, __ATOMIC_RELEASE);
}

static int initialised(void)
{
    return __atomic_load_n(&MODULE_LED.initialised, __ATOMIC_ACQUIRE) != 0;
}

/* The levels of the LED's indicator, 0 when it has none or no indicator. */
static u32 levelsOf(u32 indicator)
{
    for (u32 i = 0; i < gIndicators.count; ++i)
        if (gIndicators.caps[i].index == indicator)
            return gIndicators.caps[i].levels;
    return 0;
}

/* Callers hold LEDData.sem, since the open, the request and the close must not mix with another
   thread's. The node is closed whether or not the request succeeded, and the request's status is
   what comes back. */
static u32 sendControl(const FPIndicatorControlEntry_cdi* entries, u32 count)
{
    FPIndicatorControl_cdi control = {count, entries};
    u32 status = CDI_Open(DEV, 0);
    if (status != BIST_OK)
        return status;
    status = CDI_IOCTL(DEV, 0, FP_INDICATOR_CONTROL, &control, CDI_STATE_UNCHANGED);
    CDI_Close(DEV, 0);
    return status;
}

u32 LED_Init(void)
{
    if (initialised())
        return BIST_OK;
    memset(&LEDData, 0, sizeof LEDData);
    memset(&gIndicators, 0, sizeof gIndicators);
    u32 status = OSAL_SEM_Create(&LEDData.sem, 1);
    if (status != BIST_OK)
        return status;
    status = CDI_Open(DEV, 0);
    if (status == BIST_OK) {
        u32 count = 0;
        status = CDI_IOCTL(DEV, 0, FP_INDICATOR_GET_COUNT, &count, CDI_STATE_UNCHANGED);
        if (status == BIST_OK) {
            /* Indicators beyond the fixed arrays are ignored. */
            gIndicators.count = count > MAX_INDICATORS ? MAX_INDICATORS : count;
            for (u32 i = 0; i < gIndicators.count; ++i) {
                /* Until the driver answers, an indicator is taken to have 100 levels. */
                gIndicators.caps[i] = (FPIndicatorCaps_cdi){i, 2, 100};
                FPIndicatorCaps_cdi caps = {i, 0, 0};
                /* A refused request keeps the defaults. */
                if (CDI_IOCTL(DEV, 0, FP_INDICATOR_GET_CAPS, &caps, CDI_STATE_UNCHANGED) == BIST_OK)
                    gIndicators.caps[i] = (FPIndicatorCaps_cdi){i, caps.caps, caps.levels};
            }
        }
        CDI_Close(DEV, 0);
    }
    if (status != BIST_OK) {
        DEBUG_PRINT("LED_Init: the indicator node failed (%u)\n", status);
        /* The flag is still 0 here, so the next call starts the whole initialisation again. */
        OSAL_SEM_Destroy(&LEDData.sem);
        return status;
    }
    /* Set last and with release order: a thread that sees the flag also sees the semaphore and the
       capabilities. */
    __atomic_store_n(&MODULE_LED.initialised, 1, __ATOMIC_RELEASE);
    return BIST_OK;
}

/* Levels run from 0 to levels - 1: 30 percent of 100 levels gives 30 * 99 / 100 = 29. With 16
   levels 1 percent would round down to 0, so it is raised to 1 and the LED stays lit. Callers rule
   out levels of 0, for which the subtraction would wrap. */
static u32 levelFor(u32 percent, u32 levels)
{
    u32 level = percent * (levels - 1) / 100;
    if (level == 0 && percent != 0)
        level = 1;
    return level;
}

u32 HAL_LED_SetLuminosity(u32 led, u32 percent)
{
    u32 status = LED_Init();
    if (status != BIST_OK)
        return status;
    /* The range test comes first because the LED number indexes the table in the last test. */
    if (led >= HAL_LED_NUMBERS || percent > 100 || kIndicatorOf[led] == NO_INDICATOR)
        return BIST_ERR_PARAMETER;
    const u32 indicator = kIndicatorOf[led];
    const u32 levels = levelsOf(indicator);
    if (levels == 0)
        return BIST_ERR_PARAMETER;
    const u32 level = levelFor(percent, levels);
    FPIndicatorControlEntry_cdi entry = {indicator, level != 0, level};
    OSAL_SEM_Wait(LEDData.sem);
    status = sendControl(&entry, 1);
    OSAL_SEM_Signal(LEDData.sem);
    return status;
}

u32 HAL_LED_SetLuminosityAll(u32 percent, u8 includeIndicator18)
{
    u32 status = LED_Init();
    if (status != BIST_OK)
        return status;
    if (gIndicators.count == 0)
        return ERR_NO_DRIVER_CAPS;
    if (percent > 100)
        return BIST_ERR_PARAMETER;
    /* A running pattern would overwrite the new levels at its next step. The stop comes before the
       semaphore is taken, because stopping needs that semaphore too. */
    HAL_LED_PatternStop();
    FPIndicatorControlEntry_cdi entries[MAX_INDICATORS];
    u32 count = 0;
    for (u32 i = 0; i < gIndicators.count; ++i) {
        const FPIndicatorCaps_cdi* c = &gIndicators.caps[i];
        if (c->levels == 0 || (c->index == 18 && !includeIndicator18))
            continue;
        const u32 level = levelFor(percent, c->levels);
        entries[count++] = (FPIndicatorControlEntry_cdi){c->index, level != 0, level};
    }
    OSAL_SEM_Wait(LEDData.sem);
    status = sendControl(entries, count);
    OSAL_SEM_Signal(LEDData.sem);
    return status;
}

/* Switches off what the first step lit and forgets the pattern. */
static u32 ledPatternStop(void)
{
    if (!LEDData.steps)
        return BIST_OK;
    LED_STEP* first = &LEDData.steps[0];
    /* The entries are rewritten in place to serve as the switch-off request; the table is freed
       right after. */
    for (u32 i = 0; i < first->count; ++i) {
        first->entries[i].on = 0;
        first->entries[i].level = 0;
    }
    OSAL_SEM_Wait(LEDData.sem);
    const u32 status = sendControl(first->entries, first->count);
    OSAL_SEM_Signal(LEDData.sem);
    OSAL_MEM_Free(&LEDData.steps);
    LEDData.stepMs = 0;
    LEDData.stepCount = 0;
    LEDData.repeat = 0;
    return status;
}

/* Plays at least one pass. The state is looked at before each step and each slice of sleep, so a
   120 ms step sleeps 50, 50 and 20 ms and a stop is noticed in between. */
static void ledpatternTask(void* argument)
{
    (void)argument;
    u32 passes = 0;
    do {
        for (u32 s = 0; s < LEDData.stepCount && patternState() <= 6; ++s) {
            /* Held for the request alone, so that single LEDs can still be set while a step lasts. */
            OSAL_SEM_Wait(LEDData.sem);
            sendControl(LEDData.steps[s].entries, LEDData.steps[s].count);
            OSAL_SEM_Signal(LEDData.sem);
            /* In slices, so that a stop never waits for a long step. */
            for (u32 slept = 0; slept < LEDData.stepMs && patternState() <= 6; slept += STEP_SLICE_MS)
                OSAL_TIME_SleepMs(LEDData.stepMs - slept < STEP_SLICE_MS ? LEDData.stepMs - slept : STEP_SLICE_MS);
        }
        /* With a repeat of 2 the loop goes on after pass 1 and ends after pass 2; 0 leaves only a
           stop to end it. */
        ++passes;
    } while (patternState() <= 6 && (LEDData.repeat == 0 || passes < LEDData.repeat));
    /* Both ways out of the loop come here. The pattern goes dark before the resting LED is lit, or
       a pattern using that LED would leave it off. */
    ledPatternStop();
    HAL_LED_SetLuminosity(RESTING_LED, RESTING_PERCENT);
    setPatternState(HAL_LED_STATE_STOPPED);
    OSAL_TASK_Destroy(&LEDData.task);
}

/* Converts the percentages into entries of its own, so the caller's pattern is not needed once
   this returns. */
u32 HAL_LED_PatternStart(const HAL_LED_PATTERN* pattern)
{
    u32 status = LED_Init();
    if (status != BIST_OK)
        return status;
    if (!pattern || !pattern->steps)
        return BIST_ERR_PARAMETER;
    /* The old task must be done with LEDData.steps before the pointer is replaced below. */
    HAL_LED_PatternStop();
    /* A count of 257 plays one step; 256 plays none and still succeeds. */
    const u32 stepCount = pattern->stepCount & 0xFFu;
    if (stepCount == 0)
        return BIST_OK;
    LED_STEP* steps = OSAL_MEM_AllocInit(stepCount * (u32)sizeof *steps, 0);
    if (!steps)
        return BIST_ERR_NO_MEMORY;
    u32 entries = 0;
    for (u32 s = 0; s < stepCount; ++s) {
        /* One row of 33 bytes per step, so step 2 starts at byte 66. */
        const u8* values = pattern->steps + (size_t)s * HAL_LED_NUMBERS;
        for (u32 led = 0; led < HAL_LED_NUMBERS; ++led) {
            const u32 indicator = kIndicatorOf[led];
            /* An LED skipped here keeps what an earlier step gave it, while a value of 0 switches
               it off. */
            if (values[led] >= HAL_LED_NOT_IN_STEP || indicator == NO_INDICATOR)
                continue;
            const u32 levels = levelsOf(indicator);
            /* Percentages above 100 are held at full brightness. */
            const u32 percent = values[led] > 100 ? 100 : values[led];
            if (levels == 0 || steps[s].count >= MAX_INDICATORS)
                continue;
            const u32 level = percent * (levels - 1) / 100;
            steps[s].entries[steps[s].count++] = (FPIndicatorControlEntry_cdi){indicator, level != 0, level};
            ++entries;
        }
    }
    /* Nothing to switch, so no task is started. */
    if (entries == 0) {
        OSAL_MEM_Free(&steps);
        return BIST_OK;
    }
    /* Everything the task reads, the state included, is in place before it is created, as it may
       run at once. */
    LEDData.steps = steps;
    LEDData.stepMs = pattern->stepMs;
    LEDData.stepCount = stepCount;
    LEDData.repeat = pattern->repeat;
    setPatternState(pattern->mode);
    status = OSAL_TASK_Create(&LEDData.task, "ledpatternTask", ledpatternTask, OSAL_TASK_ARG_NONE, NULL, 0);
    if (status != BIST_OK) {
        /* No task exists to free the steps, so it is done here. */
        OSAL_MEM_Free(&LEDData.steps);
        LEDData.stepCount = 0;
        setPatternState(HAL_LED_STATE_STOPPED);
    }
    return status;
}

/* With a task running, this only flips the state and waits, leaving the switch-off to the task;
   without one, leftover steps are cleaned up here. */
u32 HAL_LED_PatternStop(void)
{
    /* A pattern of mode 0 is stopped too: left running, it would outlive
     * the module. */
    if (!initialised())
        return BIST_OK;
    if (__atomic_load_n(&LEDData.task, __ATOMIC_ACQUIRE)) {
        setPatternState(HAL_LED_STATE_STOPPED);
        OSAL_TASK_WaitClose(&LEDData.task, STOP_WAIT_MS);
    } else {
        ledPatternStop();
    }
    setPatternState(HAL_LED_STATE_STOPPED);
    return BIST_OK;
}

u32 HAL_LED_Term(void)
{
    if (initialised()) {
        /* The pattern must end before the semaphore goes, since its task and its switch-off both
           use it. */
        HAL_LED_PatternStop();
        __atomic_store_n(&MODULE_LED.initialised, 0, __ATOMIC_RELEASE);
    }
    OSAL_SEM_Destroy(&LEDData.sem);
    return BIST_OK;
}
