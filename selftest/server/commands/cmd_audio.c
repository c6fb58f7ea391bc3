/*
 * Runs the audio commands: fixed and alternating test tones, stopping them, and muting. The table
 * at the end ties command numbers and parameter forms to handlers, which check their values, take
 * the audio group, drive the hardware layer and release the group. The alternating tone differs:
 * audioTone takes the group, and the task it starts releases it when it ends. Stopping therefore
 * means setting the stop flag and waiting until the group can be locked. CMD_AUDIO_Init has to
 * come before the commands, as it sets up the group they lock.
 */
#include "server/commands/cmd_common.h"

#include "server/hal/hal_audio.h"
#include "server/hal/hal_hdmi.h"

#include "library/bist_status.h"
#include "library/debug.h"
#include "library/group.h"
#include "library/osal_task.h"
#include "library/osal_time.h"

#include <string.h>

/* The Audio module (number 0x04): test tones and muting. One audio command
 * at a time holds the group "AUDIO"; the alternating tone's task holds it
 * for as long as it plays. */

#define TONE_PERIOD_MS 2000u
#define TONE_STEP_MS 100u
/* The tone task looks at its stop flag every 100 ms, so this wait spans about twenty of its steps. */
#define TONE_STOP_WAIT_MS 2000u
#define MENU_APPLICATION_TYPE 4u

static GROUP AudioGroup;

static struct {
    u8 stop;      /* set by AudioToneStop, read by the task every step */
    u8 running;
    u32 lowFrequency;
    u32 highFrequency;
    u32 path;
} AUDIO_CMD_Tone;

static const char kOwnerTone[] = "AUDIO_CMD_Tone";
static const char kOwnerToneStop[] = "AUDIO_CMD_ToneStop";
static const char kOwnerMute[] = "AUDIO_CMD_SetMuteState";
static const char kOwnerLogicMute[] = "LOGIC_AUDIO_SetMuteState";

static u8 stopRequested(void)
{
    return __atomic_load_n(&AUDIO_CMD_Tone.stop, __ATOMIC_ACQUIRE);
}

static u8 toneRunning(void)
{
    return __atomic_load_n(&AUDIO_CMD_Tone.running, __ATOMIC_ACQUIRE);
}

/* The low tone on the left and the high one on the right take turns; the
 * first low period, which the start began, lasts two turns. */
static void audioToneTask(void* argument)
{
    (void)argument;
    u32 phase = 0;
    while (!stopRequested()) {
        phase ^= 1u;
        /* The two seconds are slept in short steps so that a stop is noticed after about 100 ms
           instead of a whole period. */
        for (u32 waited = 0; waited < TONE_PERIOD_MS && !stopRequested(); waited += TONE_STEP_MS)
            OSAL_TIME_SleepMs(TONE_STEP_MS);
        if (stopRequested())
            break;
        /* The volume is taken to zero before the old tone ends and raised only after the new one
           has started, so the change of frequency happens in silence. */
        u32 status = HAL_AUDIO_SetAnalogVolume(0, 0);
        if (status == BIST_OK)
            status = HAL_AUDIO_ToneStop();
        if (status == BIST_OK)
            status = HAL_AUDIO_ToneStart(phase ? AUDIO_CMD_Tone.lowFrequency : AUDIO_CMD_Tone.highFrequency,
                                         AUDIO_CMD_Tone.path);
        if (status == BIST_OK)
            status = phase ? HAL_AUDIO_SetAnalogVolume(100, 0) : HAL_AUDIO_SetAnalogVolume(0, 100);
        if (status != BIST_OK) {
            DEBUG_PRINT("audioToneTask: tone change failed (%u)\n", status);
            break;
        }
    }
    HAL_AUDIO_ToneStop();
    HAL_AUDIO_SetAnalogVolume(100, 100);
    /* Cleared before the group is released: a stop command waits for the group, and once it
       returns a new AudioTone must not be refused as still busy. The group was locked by
       audioTone, not by this task. */
    __atomic_store_n(&AUDIO_CMD_Tone.running, 0, __ATOMIC_RELEASE);
    GROUP_Unlock(&AudioGroup);
}

static u32 audioTone(PARSER_ENTRY* e, uintptr_t* p)
{
    /* While the task plays it reads the frequencies and the path without a lock, so this return
       must come before anything below changes them. */
    if (toneRunning())
        return BIST_ERR_BUSY;
    const u32 count = e->currentForm.paramCount;
    u32 channel = 0, frequency = 0;
    u8 alternating = 0;
    __atomic_store_n(&AUDIO_CMD_Tone.stop, 0, __ATOMIC_RELEASE);
    AUDIO_CMD_Tone.path = 0;
    if (e->requesterType == MENU_APPLICATION_TYPE) {
        AUDIO_CMD_Tone.lowFrequency = 400;
        AUDIO_CMD_Tone.highFrequency = 2000;
    } else {
        AUDIO_CMD_Tone.lowFrequency = 1000;
        AUDIO_CMD_Tone.highFrequency = 2500;
    }
    /* Parameters start at p[1]. None or one (the path) asks for the alternating tone; two or three
       give channel, frequency and perhaps a path. */
    if (count <= 1) {
        alternating = 1;
        if (count == 1)
            AUDIO_CMD_Tone.path = (u32)p[1];
    } else {
        channel = (u32)p[1];
        frequency = (u32)p[2];
        /* Two forms have two parameters and only the type of the second tells them apart. As a U8
           it picks the low (0) or high (1) tone: from a requester of type 4, a 1 becomes 2000. As
           a U16 it is the frequency itself. */
        if (count == 2 && e->currentForm.paramTypes[1] == PARSER_U8) {
            if (frequency > 1)
                return BIST_ERR_PARAMETER;
            frequency = frequency ? AUDIO_CMD_Tone.highFrequency : AUDIO_CMD_Tone.lowFrequency;
        }
        if (count == 3)
            AUDIO_CMD_Tone.path = (u32)p[3];
    }
    /* The channel indexes the three rows of kVolume below, so it must be checked before use.
       Returning here is still simple because the group is not yet held. */
    if (AUDIO_CMD_Tone.path > 3 || channel > 2)
        return BIST_ERR_PARAMETER;

    u32 status = GROUP_Lock(&AudioGroup, kOwnerTone);
    if (status != BIST_OK)
        return status;
    HAL_AUDIO_SetMuteState(HAL_AUDIO_OUTPUT_ALL, 0);
    if (alternating) {
        status = HAL_AUDIO_ToneStart(AUDIO_CMD_Tone.lowFrequency, AUDIO_CMD_Tone.path);
        if (status == BIST_OK)
            status = HAL_AUDIO_SetAnalogVolume(100, 0);
        if (status == BIST_OK) {
            /* Set before the task starts, since the task clears it when it ends; set afterwards,
               it could stay 1 with no task left. If the start fails, it is taken back below. */
            __atomic_store_n(&AUDIO_CMD_Tone.running, 1, __ATOMIC_RELEASE);
            status = OSAL_TASK_Run("audioToneTask", audioToneTask, OSAL_TASK_ARG_NONE, NULL, 0);
            if (status == BIST_OK)
                return BIST_OK;   /* the task releases the group */
            __atomic_store_n(&AUDIO_CMD_Tone.running, 0, __ATOMIC_RELEASE);
            HAL_AUDIO_ToneStop();
        }
    } else {
        /* A fixed tone needs no task: it goes on sounding after the group is released, until
           AudioToneStop finds the group free and ends it. Channel 1 gives volumes 100 and 0,
           channel 0 gives 100 on both. */
        status = HAL_AUDIO_ToneStart(frequency, AUDIO_CMD_Tone.path);
        if (status == BIST_OK) {
            static const u32 kVolume[3][2] = {{100, 100}, {100, 0}, {0, 100}};
            status = HAL_AUDIO_SetAnalogVolume(kVolume[channel][0], kVolume[channel][1]);
        }
    }
    GROUP_Unlock(&AudioGroup);
    return status;
}

static u32 audioToneStop(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)e;
    (void)p;
    if (GROUP_IsLocked(&AudioGroup)) {
        if (!toneRunning())
            return BIST_OK;   /* another audio command is busy; no tone to end */
        __atomic_store_n(&AUDIO_CMD_Tone.stop, 1, __ATOMIC_RELEASE);
        /* Getting the group proves that the task has silenced the tone and finished, so it is
           released again at once. */
        if (GROUP_LockTimeout(&AudioGroup, kOwnerToneStop, TONE_STOP_WAIT_MS) != BIST_OK)
            return BIST_ERR_TIMEOUT;
        GROUP_Unlock(&AudioGroup);
        return BIST_OK;
    }
    /* With the group free there is no alternating tone, but a fixed one may still be sounding, so
       the hardware is told to stop directly. */
    u32 status = GROUP_Lock(&AudioGroup, kOwnerToneStop);
    if (status != BIST_OK)
        return status;
    status = HAL_AUDIO_ToneStop();
    GROUP_Unlock(&AudioGroup);
    return status;
}

static u32 audioSetMuteState(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)e;
    const u32 mute = (u32)p[1], output = (u32)p[2];
    if (mute > 1 || output > 2)
        return BIST_ERR_PARAMETER;
    u32 status = GROUP_Lock(&AudioGroup, kOwnerMute);
    if (status != BIST_OK)
        return status;
    status = HAL_AUDIO_SetMuteState(output, mute);
    /* Outputs other than the analog one are also muted in the HDMI layer, but only if the first
       step worked. LOGIC_AUDIO_SetMuteState leaves this step out and takes its arguments in the
       opposite order. */
    if (status == BIST_OK && output != HAL_AUDIO_OUTPUT_ANALOG)
        status = HAL_HDMI_SetAudioMute(mute);
    GROUP_Unlock(&AudioGroup);
    return status;
}

u32 LOGIC_AUDIO_SetMuteState(u32 output, u32 mute)
{
    if (output > 2 || mute > 1)
        return BIST_ERR_PARAMETER;
    u32 status = GROUP_Lock(&AudioGroup, kOwnerLogicMute);
    if (status != BIST_OK)
        return status;
    status = HAL_AUDIO_SetMuteState(output, mute);
    GROUP_Unlock(&AudioGroup);
    return status;
}

u32 CMD_AUDIO_Init(void)
{
    /* A repeated call changes nothing, so it cannot wipe the state of a tone that is playing. */
    if (GROUP_IsInit(&AudioGroup))
        return BIST_OK;
    memset(&AUDIO_CMD_Tone, 0, sizeof AUDIO_CMD_Tone);
    return GROUP_Init(&AudioGroup);
}

u32 CMD_AUDIO_Term(void)
{
    if (!GROUP_IsInit(&AudioGroup))
        return BIST_OK;
    /* A tone still playing would release a group that is gone. */
    if (toneRunning()) {
        __atomic_store_n(&AUDIO_CMD_Tone.stop, 1, __ATOMIC_RELEASE);
        if (GROUP_LockTimeout(&AudioGroup, kOwnerToneStop, TONE_STOP_WAIT_MS) == BIST_OK)
            GROUP_Unlock(&AudioGroup);
    }
    return GROUP_Term(&AudioGroup);
}

static u32 audioCapOutputs(PARSER_ENTRY* e, uintptr_t* parameters)
{
    (void)parameters;
    static const u8 kOutputs[] = {1, 1, 1, 0, 0};
    return CMD_AddBytes(e, kOutputs, sizeof kOutputs);
}

#define U8 PARSER_U8
#define U16 PARSER_U16

/* audioTone tells its forms apart by parameter count and by the type of the second parameter, so a
   change to these forms must be matched there, and formCount must equal the number of forms
   listed. */
static PARSER_ENTRY gEntries[] = {
    CMD_ENTRY(0x0401, audioCapOutputs, 0, 0),             /* AudioCapOutputs */
    CMD_ENTRY(0x0411, audioSetMuteState, 2, U8, U8),      /* AudioSetMuteState */
    CMD_ENTRY(0x0430, audioToneStop, 0, 0),               /* AudioToneStop */
    {.command = 0x0431, .run = audioTone, .formCount = 5,   /* AudioTone */
     .forms = {{.paramCount = 0}, {.paramCount = 1, .paramTypes = {U8}}, {.paramCount = 2, .paramTypes = {U8, U8}},
               {.paramCount = 2, .paramTypes = {U8, U16}}, {.paramCount = 3, .paramTypes = {U8, U16, U8}}}},
};

u32 CMD_AUDIO_GetTable(PARSER_TABLE* table)
{
    if (!table)
        return 1;
    /* The caller gets a pointer to the static table itself, not a copy; it stays valid for the
       life of the program. */
    table->entries = gEntries;
    table->count = CMD_COUNT(gEntries);
    return 0;
}
