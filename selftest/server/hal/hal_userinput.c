/*
 * Turns key words read from the front panel and remote nodes into key events for one callback.
 * Init opens the nodes and starts a task that polls them, decodes each record and either calls the
 * callback or wakes a test waiting for a particular key. The callback pointer doubles as the
 * task's run flag: Term clears it and waits for the task before it takes down the semaphores and
 * nodes. Callback, wait flags and remote id pass between tasks as atomics.
 */
#include "server/hal/hal_userinput.h"

#include "library/bist_status.h"
#include "library/debug.h"
#include "library/osal_sem.h"
#include "library/osal_task.h"
#include "library/osal_time.h"
#include "library/posix.h"

#include "cdi/cdi_userinput.h"

#include <string.h>

#define MAX_ENTRIES 4u
#define POLL_MS 500u
/* Slightly longer than one poll, so that a task sitting in a poll of 500 ms can return and see the
   cleared callback in time. */
#define TERM_WAIT_MS 600u
#define TERM_LATE_WAIT_MS 10000u
#define SELECT_WAIT_MS 10000u
#define LOW_BATTERY_WAIT_MS 1000u
#define REQUEST_INPUT POSIX_POLL_IN
#define REQUEST_ANY (POSIX_POLL_PRI | POSIX_POLL_IN)

MODULE_RECORD MODULE_HAL_USERINPUT = {0, "HAL_USERINPUT"};

static struct {
    CDI_POLL_ENTRY entries[MAX_ENTRIES];
    u32 count;
    HAL_KEY_CALLBACK keyCallback;   /* the task runs while it is set */
    OSAL_TASK* task;
    u32 generation;   /* a task of an earlier start never serves a later one */
    u32 remoteId;
    u8 waitingForSelect;
    u8 waitingForLowBattery;
    OSAL_SEM* selectSem;
    OSAL_SEM* lowBatterySem;
} UI;

static int initialised(void)
{
    return __atomic_load_n(&MODULE_HAL_USERINPUT.initialised, __ATOMIC_ACQUIRE) != 0;
}

static HAL_KEY_CALLBACK callback(void)
{
    return __atomic_load_n(&UI.keyCallback, __ATOMIC_ACQUIRE);
}

/* Remote instances other than 0 all report as REMOTE1, so instance 2 does too. */
static u32 sourceOf(const CDI_POLL_ENTRY* entry)
{
    if (entry->device == CDI_DEVICE_FRONT_PANEL_INPUT)
        return HAL_KEY_SOURCE_FRONT_PANEL;
    return entry->instance == 0 ? HAL_KEY_SOURCE_REMOTE0 : HAL_KEY_SOURCE_REMOTE1;
}

/* Decodes one word into key, direction and source, then routes it. The SELECT wait comes first and
   swallows everything, low-battery keys included; the low-battery wait takes only its own key,
   pressed or released, and lets the others through to the callback. */
static void handleRecord(const CDI_POLL_ENTRY* entry, u32 record)
{
    HAL_KEY_EVENT event = {0};
    event.pressed = (record & USER_INPUT_KEY_PRESSED) != 0;
    event.source = sourceOf(entry);
    event.timeMs = OSAL_TIME_CurrentMs();
    if (CDI_KeyCodeToKey(record & USER_INPUT_KEY_CODE_MASK, &event.key) != BIST_OK) {
        DEBUG_PRINT("userinputKeysTask: unknown key code 0x%X\n", record & USER_INPUT_KEY_CODE_MASK);
        return;
    }
    const int remote0Select = event.source == HAL_KEY_SOURCE_REMOTE0 && event.key == HAL_KEY_SELECT;
    /* The press fetches the remote's id and the release ends the SELECT wait, so the id has been
       asked for before the waiting test goes on. If the request fails, the earlier id stays. */
    if (remote0Select && event.pressed) {
        u32 id = 0;
        if (CDI_IOCTL(CDI_DEVICE_REMOTE_INPUT, 0, USER_INPUT_GET_RCMID, &id, CDI_STATE_UNCHANGED) == BIST_OK)
            __atomic_store_n(&UI.remoteId, id, __ATOMIC_RELEASE);
    }
    if (__atomic_load_n(&UI.waitingForSelect, __ATOMIC_ACQUIRE)) {
        /* While a test waits for SELECT, every other key is dropped. */
        if (remote0Select && !event.pressed)
            OSAL_SEM_Signal(UI.selectSem);
        return;
    }
    if (__atomic_load_n(&UI.waitingForLowBattery, __ATOMIC_ACQUIRE) && event.key == HAL_KEY_LOW_BATTERY) {
        OSAL_SEM_Signal(UI.lowBatterySem);
        return;
    }
    /* Read once into a local: Term may clear the pointer between the check and the call. A last
       event can therefore still be delivered after Term has cleared it. */
    HAL_KEY_CALLBACK cb = callback();
    if (cb)
        cb(&event);
}

static void userinputKeysTask(void* argument)
{
    (void)argument;
    const u32 generation = __atomic_load_n(&UI.generation, __ATOMIC_ACQUIRE);
    /* The task works on its own copy of the list, because the poll writes its results into the
       entries and a later Init refills the shared ones. */
    const u32 count = UI.count;
    CDI_POLL_ENTRY entries[MAX_ENTRIES];
    memcpy(entries, UI.entries, sizeof entries);
    while (callback() && __atomic_load_n(&UI.generation, __ATOMIC_ACQUIRE) == generation) {
        if (CDI_PollList(entries, count, POLL_MS) != BIST_OK)
            continue;
        for (u32 i = 0; i < count; ++i) {
            if (entries[i].events & POSIX_POLL_IN) {
                u32 record = 0, read = 0;
                if (CDI_Read(entries[i].device, entries[i].instance, &record, sizeof record, &read) == BIST_OK &&
                    read == sizeof record)
                    handleRecord(&entries[i], record);
            }
            /* The poll's results replaced the request bits, so they have to be set again before
               the next turn. */
            entries[i].events = REQUEST_ANY;
        }
    }
    OSAL_TASK_Destroy(&UI.task);
}

static u32 openAndConfigure(u32 device, u8 instance)
{
    u32 status = CDI_Open(device, instance);
    if (status != BIST_OK)
        return status;
    u32 mode = USER_INPUT_MODE_KEY_WORDS;
    status = CDI_IOCTL(device, instance, USER_INPUT_CONFIGURE, &mode, CDI_STATE_CONFIGURED);
    if (status != BIST_OK)
        CDI_Close(device, instance);
    return status;
}

/* Succeeds if at least one key node could be opened and configured. When already initialised it
   returns success and keeps the earlier callback, ignoring the new one. callback must not be null,
   since the task would then end at its first loop check. */
u32 HAL_USERINPUT_Init(HAL_KEY_CALLBACK callback)
{
    if (initialised())
        return BIST_OK;
    UI.count = 0;
    UI.waitingForSelect = 0;
    UI.waitingForLowBattery = 0;
    if (OSAL_SEM_Create(&UI.selectSem, 0) != BIST_OK || OSAL_SEM_Create(&UI.lowBatterySem, 0) != BIST_OK) {
        OSAL_SEM_Destroy(&UI.selectSem);
        return BIST_ERR_OS;
    }
    u32 status = openAndConfigure(CDI_DEVICE_FRONT_PANEL_INPUT, 0);
    if (status == BIST_OK)
        UI.entries[UI.count++] = (CDI_POLL_ENTRY){CDI_DEVICE_FRONT_PANEL_INPUT, 0, REQUEST_INPUT};
    u8 remotes = 0;
    CDI_GetInstanceCount(CDI_DEVICE_REMOTE_INPUT, &remotes);
    for (u8 instance = 0; instance < remotes && UI.count < MAX_ENTRIES; ++instance) {
        /* Remote node 1 is not watched by the self test. */
        if (instance == 1)
            continue;
        status = openAndConfigure(CDI_DEVICE_REMOTE_INPUT, instance);
        if (status == BIST_OK)
            UI.entries[UI.count++] = (CDI_POLL_ENTRY){CDI_DEVICE_REMOTE_INPUT, instance, REQUEST_ANY};
    }
    if (UI.count == 0) {
        DEBUG_PRINT("HAL_USERINPUT_Init: no key node (%u)\n", status);
        OSAL_SEM_Destroy(&UI.selectSem);
        OSAL_SEM_Destroy(&UI.lowBatterySem);
        return status != BIST_OK ? status : BIST_ERR_NOT_STARTED;
    }
    /* The new generation and the callback are both in place before the task is created, as it
       reads them as soon as it runs. */
    __atomic_add_fetch(&UI.generation, 1, __ATOMIC_ACQ_REL);
    __atomic_store_n(&UI.keyCallback, callback, __ATOMIC_RELEASE);
    status = OSAL_TASK_Create(&UI.task, "userinputKeysTask", userinputKeysTask, OSAL_TASK_ARG_NONE, NULL, 0);
    if (status != BIST_OK) {
        __atomic_store_n(&UI.keyCallback, NULL, __ATOMIC_RELEASE);
        return status;
    }
    __atomic_store_n(&MODULE_HAL_USERINPUT.initialised, 1, __ATOMIC_RELEASE);
    return BIST_OK;
}

u32 HAL_USERINPUT_Term(void)
{
    if (!initialised())
        return BIST_OK;
    __atomic_store_n(&UI.keyCallback, NULL, __ATOMIC_RELEASE);
    OSAL_TASK_WaitClose(&UI.task, TERM_WAIT_MS);
    /* The task may still be inside a slow poll; the semaphores and nodes
     * it uses must outlive it. */
    if (__atomic_load_n(&UI.task, __ATOMIC_ACQUIRE)) {
        DEBUG_PRINT("HAL_USERINPUT_Term: the key task is late\n");
        OSAL_TASK_WaitClose(&UI.task, TERM_LATE_WAIT_MS);
    }
    /* Cleared before the semaphores are destroyed, so that a wait begun from here on returns not
       started instead of using them. */
    __atomic_store_n(&MODULE_HAL_USERINPUT.initialised, 0, __ATOMIC_RELEASE);
    OSAL_SEM_Destroy(&UI.selectSem);
    OSAL_SEM_Destroy(&UI.lowBatterySem);
    CDI_Close(CDI_DEVICE_FRONT_PANEL_INPUT, 0);
    u8 remotes = 0;
    CDI_GetInstanceCount(CDI_DEVICE_REMOTE_INPUT, &remotes);
    for (u8 instance = 0; instance < remotes; ++instance)
        CDI_Close(CDI_DEVICE_REMOTE_INPUT, instance);
    return BIST_OK;
}

u32 HAL_USERINPUT_GetFPButtonStatus(u16* status)
{
    if (!initialised())
        return BIST_ERR_NOT_STARTED;
    if (!status)
        return BIST_ERR_PARAMETER;
    u32 word = 0;
    const u32 result =
        CDI_IOCTL(CDI_DEVICE_FRONT_PANEL_INPUT, 0, USER_INPUT_GET_FP_BUTTON_STATUS, &word, CDI_STATE_UNCHANGED);
    if (result == BIST_OK)
        *status = (u16)(word & 0xFFFFu);
    return result;
}

/* Gives 0 until SELECT has been pressed on remote 0 since the last clear. The id is kept across
   Term and Init. */
u32 HAL_USERINPUT_GetRemoteId(u32* id)
{
    if (!id)
        return BIST_ERR_PARAMETER;
    *id = __atomic_load_n(&UI.remoteId, __ATOMIC_ACQUIRE);
    return BIST_OK;
}

u32 HAL_USERINPUT_ClearRemoteId(void)
{
    __atomic_store_n(&UI.remoteId, 0, __ATOMIC_RELEASE);
    return BIST_OK;
}

/* Lets the key task signal sem by raising flag for the length of the wait, and returns the
   semaphore's status. Each flag has room for one waiter: the first of two to finish would lower it
   for the other. */
static u32 waitFor(OSAL_SEM* sem, u8* flag, u32 timeoutMs)
{
    if (!initialised())
        return BIST_ERR_NOT_STARTED;
    /* Drops a signal left over from an earlier wait that had already timed out. It has to come
       before the flag is raised, or it could discard the very key being waited for. */
    OSAL_SEM_Reset(sem);
    __atomic_store_n(flag, 1, __ATOMIC_RELEASE);
    const u32 status = OSAL_SEM_WaitTimeout(sem, timeoutMs);
    __atomic_store_n(flag, 0, __ATOMIC_RELEASE);
    return status;
}

u32 HAL_USERINPUT_WaitForSelect(void)
{
    return waitFor(UI.selectSem, &UI.waitingForSelect, SELECT_WAIT_MS);
}

u32 HAL_USERINPUT_WaitForLowBattery(void)
{
    return waitFor(UI.lowBatterySem, &UI.waitingForLowBattery, LOW_BATTERY_WAIT_MS);
}

u8 HAL_USERINPUT_Waiting(void)
{
    return __atomic_load_n(&UI.waitingForSelect, __ATOMIC_ACQUIRE) ||
           __atomic_load_n(&UI.waitingForLowBattery, __ATOMIC_ACQUIRE);
}
