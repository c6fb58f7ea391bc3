/*
 * Turns remote and front-panel keys into menu operations. A pass waits for one key, discards what
 * is queued behind it and hands the key over to be handled. Outside numeric entry it first goes
 * through the two hidden-sequence trackers, which may consume it; otherwise it moves the
 * selection, changes a value, runs an entry or loads a document. The key source and the progress
 * of both sequences are kept in static variables, so a source must be set before keys can arrive.
 */
#include "menus/gui_keys.h"

#include "menus/gui_runtime.h"
#include "menus/gui_state.h"

#include "library/osal_time.h"

#include <stddef.h>

/* The hidden sequences are the factory's; they are never logged, so that
 * a log handed out of the factory does not give them away. */
static const u8 kKeyLockDigits[] = {7, 3, 9, 1};     /* then STANDBY on the panel */
static const u8 kClearErrorsDigits[] = {2, 5, 8, 0, 4};
/* One more than the digits, for the STANDBY that ends the sequence: 4 + 1 = 5 steps. */
#define KEY_LOCK_STEPS (sizeof(kKeyLockDigits) + 1)
#define CLEAR_STEPS sizeof(kClearErrorsDigits)

static GUI_KeySource gSource = NULL;
static u32 gLockStep = 0;
static u32 gClearStep = 0;

void GUI_KEYS_SetSource(GUI_KeySource source)
{
    gSource = source;
}

void GUI_KEYS_ResetSequences(void)
{
    gLockStep = 0;
    gClearStep = 0;
}

u32 GUI_KEYS_Read(DPL_KEY_EVENT* key, u32 timeoutMs)
{
    /* Without a source, or without a place for the key, the answer is 1, which callers take as no
       key read. */
    return gSource && key ? gSource(key, timeoutMs) : 1;
}

void GUI_KEYS_Drain(void)
{
    DPL_KEY_EVENT key;
    /* A timeout of 0 takes only what is already queued. The loop ends at the first nonzero status,
       so a source must report an empty queue that way. */
    while (gSource && gSource(&key, 0) == 0) {
    }
}

static int lockKeyExpected(const DPL_KEY_EVENT* key, u32 step)
{
    if (step < sizeof(kKeyLockDigits))
        return key->keyCode == kKeyLockDigits[step];
    return key->keyCode == GUI_KEY_STANDBY && key->keyType == GUI_KEY_SOURCE_FRONT_PANEL;
}

u8 GUI_KEYS_TrackLock(const DPL_KEY_EVENT* key)
{
    /* While locked, each key is consumed here and so reaches neither the clear sequence nor the
       menus; STANDBY on the front panel lifts the lock and is consumed as well. */
    if (GUI_GetMode(GUI_MODE_KEY_LOCK)) {
        if (key->keyCode == GUI_KEY_STANDBY && key->keyType == GUI_KEY_SOURCE_FRONT_PANEL) {
            GUI_SetMode(GUI_MODE_KEY_LOCK, 0);
            DPL_LED_SetState(0, 0);
            DPL_LED_SetState(20, 2);
        }
        return 1;
    }
    /* A wrong key restarts the sequence but is then tried as its first step. After three correct
       digits, pressing the first digit again leaves the progress at 1, not 0. */
    if (!lockKeyExpected(key, gLockStep))
        gLockStep = 0;
    /* Digits on the way return 0 and pass on as ordinary keys; the closing STANDBY returns 1, so
       that it does not also execute the current entry. */
    if (lockKeyExpected(key, gLockStep) && ++gLockStep == KEY_LOCK_STEPS) {
        gLockStep = 0;
        GUI_SetMode(GUI_MODE_KEY_LOCK, 1);
        DPL_LED_SetPattern(6);
        return 1;
    }
    return 0;
}

static u8 trackClear(const DPL_KEY_EVENT* key)
{
    /* Same restart rule as for the lock: the key that breaks the sequence may begin it anew. */
    if (key->keyCode != kClearErrorsDigits[gClearStep])
        gClearStep = 0;
    if (key->keyCode == kClearErrorsDigits[gClearStep] && ++gClearStep == CLEAR_STEPS) {
        gClearStep = 0;
        GUI_RT_ClearErrors();
        /* Reloads the page on top of the stack, so that it is built again after the errors are
           gone. */
        GUI_RT_Load(GUI_RT_StackTop(), 1);
        return 1;
    }
    return 0;
}

static u8 filter(const DPL_KEY_EVENT* key)
{
    if (GUI_KEYS_TrackLock(key))
        return 1;
    return trackClear(key);
}

static u32 entryCount(void)
{
    const MENU_Menu* menu = GUI_RT_Menu();
    return menu && menu->entries ? menu->entryCount : 0;
}

static int selectable(u32 index)
{
    return GUI_RT_Menu()->entries[index].selectable;
}

/* The first selectable entry from `from` stepping by `step`, stopping
 * before `end`; -1 when none. */
static long findSelectable(long from, long end, long step)
{
    /* The end is compared with !=, so it must lie on the path of the step. Signed indexes let an
       upward search use -1 as its end. */
    for (long i = from; i != end; i += step)
        if (selectable((u32)i))
            return i;
    return -1;
}

static void moveUp(int down)
{
    const long count = (long)entryCount();
    if (count == 0)
        return;
    const long current = (long)GUI_RT_CurrentEntry();
    long next = down ? findSelectable(current + 1, count, 1) : findSelectable(current - 1, -1, -1);
    /* Wraps round. On the last of 5 entries, moving down searches from 5 to 5, finds nothing, and
       starts again at 0. This second search also covers the current entry, so a lone selectable
       entry is found again. */
    if (next < 0)
        next = down ? findSelectable(0, count, 1) : findSelectable(count - 1, -1, -1);
    GUI_RT_SelectEntry(next < 0 ? (u32)current : (u32)next);
}

static void changeValue(u32 block)
{
    if (entryCount() == 0)
        return;
    MENU_Entry* entry = &GUI_RT_Menu()->entries[GUI_RT_CurrentEntry()];
    /* LEFT and RIGHT act just on entries whose load block yields a value; on others they do
       nothing. */
    if (entry->blocks[MENU_ON_LOAD].resultKind == MENU_RESULT_VALUE)
        GUI_RT_PerformEvent(entry, block, 0);
}

void GUI_KEYS_Handle(const DPL_KEY_EVENT* key)
{
    const u8 numeric = GUI_GetMode(GUI_MODE_NUMERIC);
    /* Numeric entry bypasses the filter, so digits typed into a field do not advance a hidden
       sequence. */
    if (!numeric && filter(key))
        return;
    const u32 code = key->keyCode;
    /* Stored before anything is executed, so it is already set when an entry's handler runs. */
    GUI_SetLastKey(code);
    if (numeric) {
        /* The numeric field's handler takes the digit or the SELECT. */
        if (code <= GUI_KEY_SELECT)
            GUI_RT_ExecuteCurrent();
        return;
    }
    /* The range test relies on the four arrow codes being adjacent, with UP lowest and RIGHT
       highest. */
    if (code >= GUI_KEY_UP && code <= GUI_KEY_RIGHT)
        GUI_RT_RestoreStatusLine();
    switch (code) {
    case GUI_KEY_SELECT:
    case GUI_KEY_STANDBY:
        GUI_RT_ExecuteCurrent();
        /* Keys pressed while the action ran are dropped, so that they do not act on whatever page
           it left behind. */
        GUI_KEYS_Drain();
        break;
    case GUI_KEY_UP:
        moveUp(0);
        break;
    case GUI_KEY_DOWN:
        moveUp(1);
        break;
    case GUI_KEY_LEFT:
        changeValue(MENU_ON_DECREASE);
        break;
    case GUI_KEY_RIGHT:
        changeValue(MENU_ON_INCREASE);
        break;
    case GUI_KEY_BACK:
    case GUI_KEY_PREVIOUS:
        if (GUI_RT_StackDepth() > 0)
            GUI_RT_Load("LAST", 1);
        break;
    case GUI_KEY_EXIT:
        GUI_RT_Load(GUI_EXIT_DOCUMENT, 0);
        break;
    case GUI_KEY_MENU:
        GUI_RT_Load(GUI_MAIN_DOCUMENT, 0);
        break;
    case GUI_KEY_INFO:
        GUI_RT_Load(GUI_ERRORS_DOCUMENT, 0);
        break;
    case GUI_KEY_GUIDE:
    case GUI_KEY_RECORD:
        GUI_RT_SaveLogs();
        GUI_KEYS_Drain();
        break;
    case GUI_KEY_FORMAT:
        GUI_RT_SaveScreenshot();
        GUI_KEYS_Drain();
        break;
    case GUI_KEY_CHANNEL_UP: {
        const long first = entryCount() ? findSelectable(0, (long)entryCount(), 1) : -1;
        if (first >= 0)
            GUI_RT_SelectEntry((u32)first);
        break;
    }
    case GUI_KEY_CHANNEL_DOWN: {
        /* The first line is the page's heading: never chosen from here. */
        const long last = entryCount() > 1 ? findSelectable((long)entryCount() - 1, 0, -1) : -1;
        if (last >= 0)
            GUI_RT_SelectEntry((u32)last);
        break;
    }
    default:
        break;
    }
}

u32 GUI_KEYS_Pass(void)
{
    DPL_KEY_EVENT key;
    const u32 status = gSource ? gSource(&key, GUI_KEYS_NO_TIMEOUT) : 1;
    if (status != 0)
        return status;
    /* Drained before the key is handled: the first key of a burst counts and the rest are lost. */
    GUI_KEYS_Drain();
    GUI_KEYS_Handle(&key);
    return 0;
}

void GUI_KEYS_Loop(void)
{
    for (;;) {
        /* A key channel that fails without waiting (the server went away)
         * would otherwise spin the processor until the process is killed. */
        if (GUI_KEYS_Pass() != 0)
            OSAL_TIME_SleepMs(100);
    }
}
