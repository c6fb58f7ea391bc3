/*
 * Opens one menu document at a time, draws the blocks of its entries and performs the actions
 * behind them. A load request changes the stack of names first; reload then closes the old menu,
 * opens the name on top, draws it and performs its load blocks. Executing an entry calls one
 * handler, walks the run and end blocks of the whole page, or loads another document. Meanwhile a
 * control task may read the keys and a progress task tick the bar, both steered by atomic flags.
 * GUI_RT_Start must come first, since it creates the semaphores the others wait on.
 */
#include "menus/gui_runtime.h"

#include "menus/gui_draw.h"
#include "menus/gui_keys.h"
#include "menus/gui_results.h"
#include "menus/gui_state.h"
#include "menus/gui_text.h"

#include "library/debug.h"
#include "library/osal_sem.h"
#include "library/osal_task.h"
#include "library/osal_time.h"

#include <stdio.h>
#include <string.h>

#define TASK_END_BOUND_MS 30000u
#define TICK_MS 1000u
/* Flags are looked at between slices, so a sleeping task notices a change within about 50 ms
   instead of a whole tick. */
#define SLEEP_SLICE_MS 50u
#define CONTROL_POLL_MS 100u
/* Position 0 is the main document itself, so "NEXT" can reach positions 1 to 15; from 15 it falls
   back to the main document. */
#define GUIDED_LENGTH 16u

/* What "load(NEXT)" walks, from the main document on. */
static const char* const kGuided[GUIDED_LENGTH] = {
    "GUI_MNU_Main.xml",      "GUI_MNU_Chip.xml",     "GUI_MNU_VideoOutputs.xml", "GUI_MNU_FlashMemory.xml",
    "GUI_MNU_KeyFP.xml",     "GUI_MNU_LED.xml",      "GUI_MNU_HDMI.xml",         "GUI_MNU_AudioTone.xml",
    "GUI_MNU_KeyIR.xml",     "GUI_MNU_RF4CEPairing.xml", "GUI_MNU_MoCA.xml",     "GUI_MNU_USB.xml",
    "GUI_MNU_Playback.xml",  "GUI_MNU_FlashReset.xml", "GUI_MNU_RF4CEReset.xml", "GUI_MNU_EndSequence.xml",
};

/* Named so that a lock report says whose semaphore it is. semKeys hands the
 * keys between the control task and a confirmation dialog: the task checks
 * that no dialog owns them and reads under it, and a dialog takes them under
 * it, so that no read of the task is under way once a dialog owns the keys.
 * semAction holds what the control task reads when the action ends (the
 * entry running, the page's stop hook); semProgress the bar, which the
 * progress task ticks while the handler raises it. semAction comes before
 * semProgress. */
static struct {
    OSAL_SEM* semAction;
    OSAL_SEM* semKeys;
    OSAL_SEM* semProgress;
} MAIN_Control;

static struct {
    char names[GUI_STACK_LEVELS][MENU_TEXT_SIZE];
    /* Per level, the index into kGuided. A document opened by name inherits the index of the one
       below it, so "NEXT" goes on from there. */
    u8 positions[GUI_STACK_LEVELS];
    u8 depth;
    MENU_Menu menu;
    /* Index into menu.entries. 0 also means that nothing is chosen yet, see chooseCurrent. */
    u32 current;
    u32 generation;   /* grows with every opening: entries of an older one are gone */
} gRt;

/* Shared with the control task. The flags are single bytes read and
 * written atomically; running and stopHook are set by the main thread and
 * read by the task, both under semAction. */
static struct {
    /* Set only around a run action. During a single exec it is NULL, and the control task then
       draws no stop text but still calls the hook. */
    MENU_Entry* running;
    /* 1 from startControl until endControl, or until the control task has noticed a stop. */
    u8 busy;
    u8 stopRequested;
    u8 dialogOwnsKeys;
    MENU_StopHook stopHook;
    OSAL_TASK* task;
} gAction;

/* The bar's place and value, under semProgress: the progress task ticks it
 * while the handler on the main thread raises and finishes it. The place is
 * set only on the main thread. stop and task are atomic. */
static struct {
    u16 x, y, width;
    u8 full;
    /* 0 to GUI_PROGRESS_FULL. Ticks end one short of full; the last step belongs to the handler. */
    u32 value;
    /* The value as the last tick left it. A difference from value means that the handler raised
       the bar in between. */
    u32 lastTick;
    u32 durationMs;
    u8 stop;
    OSAL_TASK* task;
} gProgress;

/* The digits typed so far. It outlives the call, because GUI_RT_Numeric handles one key each time. */
static u32 gNumericValue;

/* --- small helpers */

u8 GUI_RT_Flag(const u8* flag)
{
    /* Pairs with the release store in GUI_RT_SetFlag: whoever sees the new value also sees what
       the other thread wrote before setting it. */
    return __atomic_load_n(flag, __ATOMIC_ACQUIRE);
}

void GUI_RT_SetFlag(u8* flag, u8 value)
{
    __atomic_store_n(flag, value, __ATOMIC_RELEASE);
}

/* Sleeps up to ms in slices while the flag keeps the given value. 120 ms become 50, 50 and 20; a
   flag that changes during the first slice ends the sleep after 50. */
static void sleepWhile(const u8* flag, u8 whileValue, u32 ms)
{
    for (u32 slept = 0; slept < ms && GUI_RT_Flag(flag) == whileValue; slept += SLEEP_SLICE_MS)
        OSAL_TIME_SleepMs(ms - slept < SLEEP_SLICE_MS ? ms - slept : SLEEP_SLICE_MS);
}

static void setRunning(MENU_Entry* entry)
{
    OSAL_SEM_Wait(MAIN_Control.semAction);
    gAction.running = entry;
    OSAL_SEM_Signal(MAIN_Control.semAction);
}

/* The hook belongs to the page, not to the entry. A menu without a record clears it, so that the
   hook of an earlier page is not called. */
static void setStopHook(void)
{
    const MENU_StopHook hook = gRt.menu.record ? gRt.menu.record->stop : NULL;
    OSAL_SEM_Wait(MAIN_Control.semAction);
    gAction.stopHook = hook;
    OSAL_SEM_Signal(MAIN_Control.semAction);
}

/* Kinds whose result stands in the result column. The full-width progress kind is not among them:
   it gets no placeholder and does not count for the column's place. */
static u8 isTextResult(u8 kind)
{
    return kind == MENU_RESULT_TEXT || kind == MENU_RESULT_PROGRESS || kind == MENU_RESULT_VALUE ||
           kind == MENU_RESULT_NUMERIC;
}

/* NULL for an empty menu or an index past its end; callers use that to do nothing. */
static MENU_Entry* entryAt(u32 index)
{
    return index < gRt.menu.entryCount && gRt.menu.entries ? &gRt.menu.entries[index] : NULL;
}

/* --- start and stop */

u32 GUI_RT_Start(void)
{
    /* A bar left from an earlier run must end before the screen is reset, or its task could still
       draw on it. */
    GUI_RT_ProgressStop();
    /* The menu is zeroed, not closed, so an earlier run has to end with GUI_RT_Stop first. */
    memset(&gRt, 0, sizeof(gRt));
    snprintf(gRt.names[0], MENU_TEXT_SIZE, "%s", GUI_MAIN_DOCUMENT);
    GUI_DRAW_Reset();
    /* The count of 1 makes each semaphore a lock. One that exists already is kept; when a later
       one cannot be made, those before it are destroyed in reverse order and the start returns 10. */
    if (!MAIN_Control.semAction && OSAL_SEM_Create(&MAIN_Control.semAction, 1) != 0) {
        DEBUG_PRINT("selftest_gui: no action semaphore\n");
        return 10;
    }
    if (!MAIN_Control.semKeys && OSAL_SEM_Create(&MAIN_Control.semKeys, 1) != 0) {
        DEBUG_PRINT("selftest_gui: no key semaphore\n");
        OSAL_SEM_Destroy(&MAIN_Control.semAction);
        return 10;
    }
    if (!MAIN_Control.semProgress && OSAL_SEM_Create(&MAIN_Control.semProgress, 1) != 0) {
        DEBUG_PRINT("selftest_gui: no progress semaphore\n");
        OSAL_SEM_Destroy(&MAIN_Control.semKeys);
        OSAL_SEM_Destroy(&MAIN_Control.semAction);
        return 10;
    }
    return 0;
}

/* The progress task uses semProgress, so it is stopped before the semaphores go. */
void GUI_RT_Stop(void)
{
    GUI_RT_ProgressStop();
    MENU_Close(&gRt.menu);
    OSAL_SEM_Destroy(&MAIN_Control.semProgress);
    OSAL_SEM_Destroy(&MAIN_Control.semKeys);
    OSAL_SEM_Destroy(&MAIN_Control.semAction);
}

/* The address stays the same over all loads while the contents are replaced. Pointers to entries
   do not survive a load. */
MENU_Menu* GUI_RT_Menu(void)
{
    return &gRt.menu;
}

u32 GUI_RT_CurrentEntry(void)
{
    return gRt.current;
}

/* --- drawing the blocks */

void GUI_RT_ApplyOne(MENU_Entry* entry, u32 k, u8 refresh)
{
    if (!entry || k >= MENU_BLOCK_COUNT)
        return;
    const MENU_Block* b = &entry->blocks[k];
    u8 drawn = 0;
    if (b->text[0]) {
        /* The exec text of a chosen entry gets style 4 when the action can be stopped or the text
           is program text 101, and style 5 otherwise. */
        if (k == MENU_ON_EXEC && entry->blocks[MENU_ON_EXEC].selected) {
            const u8 plain = !b->stoppable && strcmp(b->text, GUI_TEXT_Get(101)) != 0;
            GUI_DRAW_EntryText(b->text, entry->row, plain ? 5 : 4);
        } else if (b->resultKind != MENU_RESULT_NONE || entry->selectable) {
            GUI_DRAW_EntryText(b->text, entry->row, b->selected ? 3 : entry->selectable ? 2 : 1);
        } else {
            /* A row that has no result and cannot be selected is plain text and takes the whole
               line. */
            GUI_DRAW_FullLine(entry->row, b->text);
        }
        drawn = 1;
    }
    if (isTextResult(b->resultKind)) {
        /* A run starts with a dash in every text result, whatever the block itself holds; the
           handlers fill the column afterwards. */
        if (k == MENU_ON_RUN) {
            GUI_DRAW_Result(entry->row, 2, "-");
            drawn = 1;
        } else if (!b->result[0]) {
            /* An end block without a result leaves the column alone, so what the run wrote there
               stays readable. */
            if (k != MENU_ON_END) {
                GUI_DRAW_Result(entry->row, 2, "-");
                drawn = 1;
            }
        } else {
            if (b->resultKind == MENU_RESULT_VALUE)
                GUI_DRAW_Value(entry->row, b->result);
            else if (b->resultKind == MENU_RESULT_NUMERIC)
                GUI_DRAW_Numeric(entry->row, 0, b->result);
            else
                GUI_DRAW_Result(entry->row, 2, b->result);
            drawn = 1;
        }
    }
    if (refresh && drawn)
        GUI_DRAW_Refresh();
}

/* Settles which entry is current and leaves its flag as the only one set in block k among the
   selectable entries. A page without selectable entries is left as it is. */
static void chooseCurrent(u32 k)
{
    u32 flagged = 0;
    long firstFlagged = -1, firstSelectable = -1, only = -1;
    for (u32 i = 0; i < gRt.menu.entryCount; ++i) {
        MENU_Entry* e = &gRt.menu.entries[i];
        if (!e->selectable)
            continue;
        if (firstSelectable < 0)
            firstSelectable = (long)i;
        if (e->blocks[k].selected) {
            e->blocks[k].selected = 0;
            if (firstFlagged < 0)
                firstFlagged = (long)i;
            only = (long)i;
            ++flagged;
        }
    }
    if (firstSelectable < 0)
        return;
    /* A single flag wins over the current index. With flags on 2 and 5 the current index stays if
       it is not 0, otherwise 2 is taken; with no flag at all an index of 0 becomes the first
       selectable entry. */
    if (flagged == 1)
        gRt.current = (u32)only;
    else if (gRt.current == 0)
        gRt.current = (u32)(firstFlagged >= 0 ? firstFlagged : firstSelectable);
    if (gRt.current < gRt.menu.entryCount)
        gRt.menu.entries[gRt.current].blocks[k].selected = 1;
}

void GUI_RT_ApplyAll(u8 first, u32 k)
{
    if (k >= MENU_BLOCK_COUNT)
        return;
    if (first)
        GUI_DRAW_Header();
    /* Before the rows are drawn, since ApplyOne picks the text style by the selected flag. */
    chooseCurrent(k);
    if (k == MENU_ON_LOAD) {
        u16 widest = 0;
        /* The result column is placed by the widest text that has a result beside it, and before a
           row is drawn, as the rows put their results there. */
        for (u32 i = 0; i < gRt.menu.entryCount; ++i) {
            const MENU_Block* b = &gRt.menu.entries[i].blocks[MENU_ON_LOAD];
            if (isTextResult(b->resultKind)) {
                const u16 w = GUI_DRAW_TextWidth(b->text);
                if (w > widest)
                    widest = w;
            }
        }
        GUI_DRAW_PlaceResultColumn(gRt.menu.fileName, widest);
        if (first)
            GUI_DRAW_NumberTitle(gRt.menu.number, gRt.menu.title);
    }
    for (u32 i = 0; i < gRt.menu.entryCount; ++i)
        GUI_RT_ApplyOne(&gRt.menu.entries[i], k, 0);
    /* The page's own load hook comes after the rows, so that they do not overwrite what it draws,
       and before the one refresh that shows everything. */
    if (first && k == MENU_ON_LOAD && gRt.menu.record && gRt.menu.record->load)
        gRt.menu.record->load(&gRt.menu);
    GUI_DRAW_Refresh();
}

/* Moves the highlight by redrawing just the two rows. Choosing the current entry again is
   harmless: its flag is cleared and set once more. An index out of range changes nothing. */
void GUI_RT_SelectEntry(u32 index)
{
    MENU_Entry* next = entryAt(index);
    if (!next)
        return;
    MENU_Entry* previous = entryAt(gRt.current);
    if (previous) {
        previous->blocks[MENU_ON_LOAD].selected = 0;
        GUI_DRAW_EntryText(previous->blocks[MENU_ON_LOAD].text, previous->row, 2);
    }
    next->blocks[MENU_ON_LOAD].selected = 1;
    GUI_DRAW_EntryText(next->blocks[MENU_ON_LOAD].text, next->row, 3);
    gRt.current = index;
    GUI_DRAW_Refresh();
}

/* --- navigation */

/* One block of every entry in order. A block that opens another document
 * ends the walk: the entries it walked are gone. */
static void performAll(u32 k)
{
    /* Compared before each entry is touched. The count alone would not do, since after a load it
       is the count of the new document. */
    const u32 generation = gRt.generation;
    for (u32 i = 0; i < gRt.menu.entryCount && gRt.generation == generation; ++i)
        GUI_RT_PerformEvent(&gRt.menu.entries[i], k, 0);
}

/* Back to the main document at level 0, which also ends the guided sequence. */
static void resetStack(void)
{
    gRt.depth = 0;
    gRt.positions[0] = 0;
    snprintf(gRt.names[0], MENU_TEXT_SIZE, "%s", GUI_MAIN_DOCUMENT);
    GUI_SetMode(GUI_MODE_GUIDED, 0);
}

/* Opens the name on top of the stack in place of the open document. All pointers to entries and
   blocks are stale afterwards. */
static void reload(void)
{
    const char* name = gRt.names[gRt.depth];
    if (strcmp(name, GUI_MAIN_DOCUMENT) == 0 || strcmp(name, GUI_ADVANCED_DOCUMENT) == 0)
        GUI_SetMode(GUI_MODE_GUIDED, 0);
    /* The leave hook is given the menu, so it has to run before MENU_Close. */
    if (gRt.menu.record && gRt.menu.record->leave)
        gRt.menu.record->leave(&gRt.menu);
    DPL_INT_CmdReset();
    MENU_Close(&gRt.menu);
    /* Raised before the new document performs its load blocks, so that each walk still under way
       over the old entries ends when control returns to it. */
    ++gRt.generation;
    setRunning(NULL);
    MENU_SetGuided(GUI_GetMode(GUI_MODE_GUIDED));
    const u32 status = MENU_Open(name, GUI_GetLanguage(), &gRt.menu);
    if (status != 0) {
        DEBUG_PRINT("selftest_gui: %s does not open (%u), back to the main document\n", name, status);
        /* A document that does not open leads to the main one; the stack is reset with it, so that
           its top names what is on screen. */
        resetStack();
        MENU_SetGuided(0);
        MENU_Open(GUI_MAIN_DOCUMENT, GUI_GetLanguage(), &gRt.menu);
    }
    /* Whichever way the main document was reached, nothing stays below it. */
    if (strcmp(gRt.menu.fileName, GUI_MAIN_DOCUMENT) == 0)
        resetStack();
    /* Lets chooseCurrent pick the entry anew. */
    gRt.current = 0;
    DEBUG_PRINT("selftest_gui: %s open, %u entries\n", gRt.menu.fileName, gRt.menu.entryCount);
    if (gRt.menu.entryCount > 0) {
        /* The whole page is on screen before the first load handler runs. */
        GUI_RT_ApplyAll(1, MENU_ON_LOAD);
        performAll(MENU_ON_LOAD);
    }
    /* Keys pressed while the page was opening are dropped and do not act on it. */
    GUI_KEYS_Drain();
}

/* Whether the open document came back by the back action; a page keeps
 * what the operator set in the documents it opened. */
static u8 gLoadedBack;

u8 GUI_RT_LoadedBack(void)
{
    return gLoadedBack;
}

/* Turns the target into a change of the stack and has reload open the new top. The early returns
   leave the stack and the document as they are. */
void GUI_RT_Load(const char* target, u8 forced)
{
    if (!target)
        return;
    /* Set before reload, so that the load handlers of the page can already ask for it. */
    gLoadedBack = strcmp(target, "LAST") == 0;
    if (strcmp(target, "LAST") == 0) {
        /* From level 1 or 0 the way back ends at the main document, and guided mode with it. */
        if (gRt.depth <= 1)
            resetStack();
        else
            --gRt.depth;
    } else if (strcmp(target, "NEXT") == 0) {
        /* The highest level is GUI_STACK_LEVELS - 1; a full stack ignores the request. */
        if (gRt.depth + 1u >= GUI_STACK_LEVELS)
            return;
        /* From the main document, position 0, this gives 1 and so GUI_MNU_Chip.xml; from position
           15 it gives 16, past the end, and the sequence is over. */
        const u32 position = gRt.positions[gRt.depth] + 1u;
        if (position >= GUIDED_LENGTH) {
            resetStack();
        } else {
            ++gRt.depth;
            gRt.positions[gRt.depth] = (u8)position;
            snprintf(gRt.names[gRt.depth], MENU_TEXT_SIZE, "%s", kGuided[position]);
            GUI_SetMode(GUI_MODE_GUIDED, 1);
        }
    } else if (strcmp(target, gRt.names[gRt.depth]) == 0) {
        /* The document already on top is read again at the same level if forced, so a redraw does
           not deepen the stack. */
        if (!forced)
            return;
    } else if (strcmp(target, GUI_MAIN_DOCUMENT) == 0) {
        resetStack();
    } else if (gRt.depth + 1u >= GUI_STACK_LEVELS) {
        return;
    } else if (strcmp(gRt.names[gRt.depth], GUI_EXIT_DOCUMENT) == 0 && strcmp(target, GUI_ERRORS_DOCUMENT) == 0) {
        /* The exit question stays until it is answered. */
        return;
    } else {
        ++gRt.depth;
        gRt.positions[gRt.depth] = gRt.positions[gRt.depth - 1];
        snprintf(gRt.names[gRt.depth], MENU_TEXT_SIZE, "%s", target);
    }
    /* The target is not read after this point, so it may lie in the menu that reload closes, as
       the one from PerformEvent does. */
    reload();
}

void GUI_RT_SwitchLanguage(u32 language, u8 redraw)
{
    GUI_SetLanguage(language);
    if (!redraw)
        return;
    char name[MENU_TEXT_SIZE];
    /* The copy equals the top of the stack, so the forced load reopens the document at its level.
       GUI_RT_LoadedBack reads 0 afterwards. */
    snprintf(name, sizeof name, "%s", gRt.names[gRt.depth]);
    GUI_RT_Load(name, 1);
}

u32 GUI_RT_StackDepth(void)
{
    return gRt.depth;
}

/* Points into the stack itself; a later load may change the text behind it. */
const char* GUI_RT_StackTop(void)
{
    return gRt.names[gRt.depth];
}

/* --- the stop control */

static void controlTask(void* argument)
{
    (void)argument;
    /* No key is read during the first second. An action that ends within it lets the task go
       without touching the key source. */
    sleepWhile(&gAction.busy, 1, TICK_MS);
    while (!GUI_RT_Flag(&gAction.stopRequested) && GUI_RT_Flag(&gAction.busy)) {
        /* Held over the whole read, so a dialog that wants the keys waits about one poll at most. */
        OSAL_SEM_Wait(MAIN_Control.semKeys);
        if (GUI_RT_Flag(&gAction.dialogOwnsKeys)) {
            OSAL_SEM_Signal(MAIN_Control.semKeys);
            OSAL_TIME_SleepMs(10);
            continue;
        }
        DPL_KEY_EVENT key;
        const u32 status = GUI_KEYS_Read(&key, CONTROL_POLL_MS);
        OSAL_SEM_Signal(MAIN_Control.semKeys);
        if (status != 0)
            continue;
        /* While the keys are locked they only feed the lock's tracking, so SELECT does not stop
           the action. */
        if (GUI_GetMode(GUI_MODE_KEY_LOCK)) {
            GUI_KEYS_TrackLock(&key);
            continue;
        }
        switch (key.keyCode) {
        case GUI_KEY_SELECT:
            GUI_RT_SetFlag(&gAction.stopRequested, 1);
            break;
        case GUI_KEY_FORMAT:
            GUI_RES_SaveScreenshot();
            /* Drops what was pressed while the picture was being saved. */
            GUI_KEYS_Drain();
            break;
        case GUI_KEY_INFO:
            GUI_DRAW_SetUpdates(2);
            break;
        default:
            GUI_KEYS_TrackLock(&key);
            break;
        }
    }
    /* Waits until PerformEvent has finished its own drawing, so the stop text is not mixed with
       it. The handler itself runs without this semaphore, which lets the hook reach it while it
       works. */
    OSAL_SEM_Wait(MAIN_Control.semAction);
    GUI_RT_SetFlag(&gAction.busy, 0);
    if (GUI_RT_Flag(&gAction.stopRequested)) {
        MENU_Entry* running = gAction.running;
        if (running) {
            GUI_DRAW_EntryText(GUI_TEXT_Get(103), running->row, 6);
            GUI_DRAW_Refresh();
        }
        if (gAction.stopHook)
            gAction.stopHook();
    }
    OSAL_SEM_Signal(MAIN_Control.semAction);
    OSAL_TASK_Destroy(&gAction.task);
}

static void startControl(void)
{
    /* Set before the task exists: a task that found busy at 0 would end at once. If no task can be
       made, the action runs on without a stop control. */
    GUI_RT_SetFlag(&gAction.busy, 1);
    GUI_RT_SetFlag(&gAction.stopRequested, 0);
    GUI_RT_SetFlag(&gAction.dialogOwnsKeys, 0);
    if (OSAL_TASK_Create(&gAction.task, "guiTaskActionCancel", controlTask, OSAL_TASK_ARG_NONE, NULL, 0) != 0) {
        DEBUG_PRINT("selftest_gui: no stop control for this action\n");
    }
}

/* The task ends within one key poll once busy is clear; it must be gone
 * before the key loop reads keys again. */
static void endControl(void)
{
    GUI_RT_SetFlag(&gAction.busy, 0);
    OSAL_TASK_WaitClose(&gAction.task, TASK_END_BOUND_MS);
}

/* Stays 1 after the control task has gone, until ExecuteCurrent clears it, so the later entries of
   a run see the stop too. */
u8 GUI_RT_StopRequested(void)
{
    return GUI_RT_Flag(&gAction.stopRequested);
}

/* Falls to 0 as soon as the control task acts on a stop, which may be before the handler has
   returned. */
u8 GUI_RT_Busy(void)
{
    return GUI_RT_Flag(&gAction.busy);
}

/* --- actions */

void GUI_RT_PerformEvent(MENU_Entry* entry, u32 k, u8 stoppable)
{
    if (!entry || k >= MENU_BLOCK_COUNT)
        return;
    const MENU_Block* b = &entry->blocks[k];
    /* Before startControl, so that the new task finds the hook of the open page. */
    setStopHook();
    if (stoppable)
        startControl();
    OSAL_SEM_Wait(MAIN_Control.semAction);
    const u8 exec = b->actionKind == MENU_ACTION_EXEC && b->handler;
    /* Once a stop is requested, the remaining exec entries of a run show text 12. Their handlers
       are called all the same and can ask GUI_RT_StopRequested. */
    if (GUI_RT_Flag(&gAction.stopRequested) && exec) {
        GUI_DRAW_Result(entry->row, 9, GUI_TEXT_Get(12));
        GUI_DRAW_Refresh();
    } else if ((k == MENU_ON_EXEC || k == MENU_ON_RUN) &&
               (b->actionKind == MENU_ACTION_NONE || b->actionKind == MENU_ACTION_EXEC) &&
               b->resultKind == MENU_RESULT_TEXT) {
        /* An empty result shows text 37, a dash leaves the column untouched, and other text is
           drawn as it stands. */
        if (!b->result[0])
            GUI_DRAW_Result(entry->row, 9, GUI_TEXT_Get(37));
        else if (strcmp(b->result, "-") != 0)
            GUI_DRAW_Result(entry->row, 2, b->result);
        GUI_DRAW_Refresh();
    }
    if (exec) {
        if (b->resultKind == MENU_RESULT_PROGRESS || b->resultKind == MENU_RESULT_FULL_PROGRESS)
            GUI_RT_ProgressStart(entry->row, b->progressSeconds, b->resultKind == MENU_RESULT_FULL_PROGRESS);
        /* Released before the handler runs. Otherwise the control task could not reach the stop
           hook, and a handler that loads a document would wait for ever in setRunning. */
        OSAL_SEM_Signal(MAIN_Control.semAction);
        b->handler(entry);
    } else {
        OSAL_SEM_Signal(MAIN_Control.semAction);
        /* A later block may lead elsewhere (a page that reloads itself when
         * a run ends); the first drawing never does. */
        if (b->actionKind == MENU_ACTION_LOAD && k != MENU_ON_LOAD && k != MENU_ON_EXEC)
            GUI_RT_Load(b->target, 1);
    }
    /* Asks the argument, not the block: the handler may have closed the menu the block lies in. */
    if (stoppable)
        endControl();
}

void GUI_RT_ExecuteCurrent(void)
{
    MENU_Entry* entry = entryAt(gRt.current);
    if (!entry)
        return;
    const MENU_Block* b = &entry->blocks[MENU_ON_EXEC];
    switch (b->actionKind) {
    case MENU_ACTION_EXEC:
        /* Drawn and refreshed first, so that the screen shows the action before its handler takes
           over. */
        GUI_RT_ApplyOne(entry, MENU_ON_EXEC, 1);
        GUI_RT_PerformEvent(entry, MENU_ON_EXEC, b->stoppable);
        GUI_RT_SetFlag(&gAction.stopRequested, 0);
        break;
    case MENU_ACTION_RUN: {
        /* A handler may open another document and free this entry. */
        const u8 stoppable = b->stoppable;
        const u32 generation = gRt.generation;
        GUI_RT_ApplyOne(entry, MENU_ON_EXEC, 1);
        GUI_RT_ApplyAll(0, MENU_ON_RUN);
        setRunning(entry);
        setStopHook();
        /* One control task serves the whole run; performAll passes 0 for stoppable, so the entries
           start none of their own. */
        if (stoppable)
            startControl();
        performAll(MENU_ON_RUN);
        setRunning(NULL);
        if (stoppable)
            endControl();
        GUI_RT_SetFlag(&gAction.stopRequested, 0);
        GUI_RT_SetFlag(&gAction.busy, 0);
        /* The end blocks now on hand would be those of another document. */
        if (gRt.generation != generation)
            break;
        GUI_RT_ApplyAll(0, MENU_ON_END);
        performAll(MENU_ON_END);
        break;
    }
    case MENU_ACTION_LOAD: {
        char target[MENU_TEXT_SIZE];
        snprintf(target, sizeof target, "%s", b->target);   /* the menu goes away with the load */
        GUI_RT_Load(target, 1);
        break;
    }
    default:
        break;
    }
}

/* --- results and savers */

void GUI_RT_RestoreStatusLine(void)
{
    GUI_DRAW_Status(NULL);
}

void GUI_RT_SaveLogs(void)
{
    GUI_RES_SaveLogs();
}

void GUI_RT_SaveScreenshot(void)
{
    GUI_RES_SaveScreenshot();
}

void GUI_RT_ClearErrors(void)
{
    GUI_RES_ClearErrors();
}

void GUI_RT_Record(const MENU_Entry* entry, const char* handler, u32 outcome)
{
    /* An entry without a menu has no record to count in and is passed over. */
    if (entry && entry->menu)
        GUI_RES_Coverage(entry->menu->record, handler, outcome);
}

/* --- progress bar */

/* Under semProgress. */
static void drawProgress(const char* text)
{
    /* Only a full-width bar shows the text; one in the result column drops it. */
    GUI_DRAW_ProgressBar(gProgress.x, gProgress.y, gProgress.width, (u16)gProgress.value,
                         gProgress.full ? text : NULL);
}

/* One tick of the bar unless it stands at its last step; 0 once it does. */
static u8 tickProgress(u32 step)
{
    OSAL_SEM_Wait(MAIN_Control.semProgress);
    const u8 ticked = gProgress.value < GUI_PROGRESS_FULL - 1;
    if (ticked) {
        /* A step is added only if the handler has not moved the bar since the last tick. With a
           step of 1000, 3000 becomes 4000; had the handler raised it to 3500 meanwhile, it stays
           there for this tick and reaches 4500 with the next. */
        if (gProgress.value == gProgress.lastTick)
            gProgress.value += step;
        if (gProgress.value > GUI_PROGRESS_FULL - 1)
            gProgress.value = GUI_PROGRESS_FULL - 1;   /* only the handler says it is done */
        gProgress.lastTick = gProgress.value;
        drawProgress(NULL);
    }
    OSAL_SEM_Signal(MAIN_Control.semProgress);
    return ticked;
}

static void progressTask(void* argument)
{
    (void)argument;
    OSAL_SEM_Wait(MAIN_Control.semProgress);
    const u32 seconds = gProgress.durationMs / TICK_MS;
    OSAL_SEM_Signal(MAIN_Control.semProgress);
    /* 20 seconds give 500 a tick: 19 ticks reach 9500 and the next is held at 9999. With 0 seconds
       the step is 0 and the bar moves by the handler alone. */
    const u32 step = seconds ? GUI_PROGRESS_FULL / seconds : 0;
    sleepWhile(&gProgress.stop, 0, TICK_MS);
    while (!GUI_RT_Flag(&gProgress.stop) && tickProgress(step)) {
        GUI_DRAW_Refresh();
        sleepWhile(&gProgress.stop, 0, TICK_MS);
    }
    OSAL_TASK_Destroy(&gProgress.task);
}

/* Callers draw after this, so it waits for the task to close; a late tick would paint over their
   text. */
void GUI_RT_ProgressStop(void)
{
    GUI_RT_SetFlag(&gProgress.stop, 1);
    OSAL_TASK_WaitClose(&gProgress.task, TASK_END_BOUND_MS);
}

void GUI_RT_ProgressRowDrawn(u16 y)
{
    if (__atomic_load_n(&gProgress.task, __ATOMIC_ACQUIRE) && gProgress.y == y)
        GUI_RT_ProgressStop();
}

void GUI_RT_ProgressStart(u16 y, u32 seconds, u8 fullWidth)
{
    /* There is one bar record for all rows, so the old task must be gone before the fields change. */
    GUI_RT_ProgressStop();
    const u16 x = fullWidth ? 60 : GUI_DRAW_ResultX();
    OSAL_SEM_Wait(MAIN_Control.semProgress);
    gProgress.full = fullWidth ? 1 : 0;
    gProgress.y = y;
    gProgress.x = x;
    gProgress.width = (u16)(GUI_DRAW_RIGHT_EDGE - x);
    gProgress.value = 0;
    gProgress.lastTick = 0;
    gProgress.durationMs = seconds * TICK_MS;
    drawProgress(NULL);
    OSAL_SEM_Signal(MAIN_Control.semProgress);
    GUI_DRAW_Refresh();
    /* Not before the old task has ended, or it would tick on, and not after the new one is made,
       or that would end at once. */
    GUI_RT_SetFlag(&gProgress.stop, 0);
    OSAL_TASK_Create(&gProgress.task, "&ProgressBar.handle", progressTask, OSAL_TASK_ARG_NONE, NULL, 0);
}

/* Moves the bar only upwards: if the ticks have brought it to 5000, a raise to 4000 changes
   nothing. */
void GUI_RT_ProgressRaise(u32 value)
{
    if (value > GUI_PROGRESS_FULL)
        value = GUI_PROGRESS_FULL;
    OSAL_SEM_Wait(MAIN_Control.semProgress);
    const u8 raised = value > gProgress.value;
    if (raised) {
        gProgress.value = value;
        drawProgress(NULL);
    }
    OSAL_SEM_Signal(MAIN_Control.semProgress);
    if (raised)
        GUI_DRAW_Refresh();
}

/* Includes the ticks, so it may be above the value the handler last raised. */
u32 GUI_RT_ProgressValue(void)
{
    OSAL_SEM_Wait(MAIN_Control.semProgress);
    const u32 value = gProgress.value;
    OSAL_SEM_Signal(MAIN_Control.semProgress);
    return value;
}

void GUI_RT_ProgressFinish(u32 code)
{
    GUI_RT_ProgressStop();
    char text[GUI_DRAW_TEXT_MAX + 1];
    GUI_RES_Text(code, text, sizeof text, NULL);
    OSAL_SEM_Wait(MAIN_Control.semProgress);
    /* These codes fill the bar; with others it stays where it stood, and only the text tells the
       outcome. */
    if (code == 0 || code == 6 || code == 0x101)
        gProgress.value = GUI_PROGRESS_FULL;
    drawProgress(text);
    OSAL_SEM_Signal(MAIN_Control.semProgress);
    GUI_DRAW_Refresh();
}

void GUI_RT_ProgressFinishText(const char* text)
{
    GUI_RT_ProgressStop();
    OSAL_SEM_Wait(MAIN_Control.semProgress);
    drawProgress(text);
    OSAL_SEM_Signal(MAIN_Control.semProgress);
    GUI_DRAW_Refresh();
}

/* --- numeric input and the dialog */

static void drawNumeric(u16 y, const char* suffix)
{
    char text[GUI_DRAW_TEXT_MAX + 1] = "";
    const u8 editing = GUI_GetMode(GUI_MODE_NUMERIC);
    /* An open field that holds 0 is drawn empty; a finished 0 is shown as a number. */
    if (!(editing && gNumericValue == 0))
        snprintf(text, sizeof text, "%u%s", gNumericValue, suffix ? suffix : "");
    GUI_DRAW_Numeric(y, editing, text);
    GUI_DRAW_Refresh();
}

/* Handles the last key and returns; the caller repeats it for each key until it gives 0. With a
   maximum of 255, typing 2 and 5 gives 25, a 6 is then refused as 256 is too large, and a 5 gives
   255 and closes the field. */
u32 GUI_RT_Numeric(u32 minimum, u32 maximum, const char* suffix, u16 y, u32* value)
{
    const u32 key = GUI_LastKey();
    /* SELECT opens the field with 0; before that, other keys neither draw nor change anything. */
    if (!GUI_GetMode(GUI_MODE_NUMERIC)) {
        if (key != GUI_KEY_SELECT)
            return GUI_OUTCOME_IN_PROGRESS;
        gNumericValue = 0;
        GUI_SetMode(GUI_MODE_NUMERIC, 1);
    } else if (key == GUI_KEY_SELECT) {
        /* Below the minimum SELECT is ignored and the input goes on. */
        if (gNumericValue >= minimum)
            GUI_SetMode(GUI_MODE_NUMERIC, 0);
    } else if (key <= 9) {
        /* A leading 0 is a complete answer where the minimum allows it, and otherwise is not
           taken. */
        if (gNumericValue == 0 && key == 0) {
            if (minimum == 0)
                GUI_SetMode(GUI_MODE_NUMERIC, 0);
        } else {
            /* Wide enough that ten times the old value plus a digit cannot wrap before it is
               compared. */
            const unsigned long long typed = (unsigned long long)gNumericValue * 10u + key;
            if (typed <= 0xFFFFFFFFull && typed <= maximum) {
                gNumericValue = (u32)typed;
                /* No further digit could fit: the value is complete. */
                if (typed * 10u > maximum)
                    GUI_SetMode(GUI_MODE_NUMERIC, 0);
            }
        }
    }
    drawNumeric(y, suffix);
    if (GUI_GetMode(GUI_MODE_NUMERIC))
        return GUI_OUTCOME_IN_PROGRESS;
    if (value)
        *value = gNumericValue;
    return 0;
}

static void ownKeys(u8 dialog)
{
    /* Waiting here lets a read of the control task finish; from then on that task sees the flag
       before it reads again. */
    OSAL_SEM_Wait(MAIN_Control.semKeys);
    GUI_RT_SetFlag(&gAction.dialogOwnsKeys, dialog);
    OSAL_SEM_Signal(MAIN_Control.semKeys);
}

u8 GUI_RT_DialogOwnsKeys(void)
{
    return GUI_RT_Flag(&gAction.dialogOwnsKeys);
}

u8 GUI_RT_Confirm(u32 textId)
{
    /* The keys are the dialog's before it shows: an answer pressed as it
     * opens must not reach the stop control of the action behind it. */
    ownKeys(1);
    DPL_GFX_Buffer(0);
    GUI_DRAW_Dialog(textId);
    GUI_DRAW_Refresh();
    u8 yes = 0;
    for (;;) {
        DPL_KEY_EVENT key;
        const u32 status = GUI_KEYS_Read(&key, GUI_KEYS_NO_TIMEOUT);
        /* Status 4 only repeats the read. Another failure closes the dialog with 0, the same
           answer as DOWN, and keys besides UP and DOWN are ignored. */
        if (status == 4)
            continue;
        if (status != 0)
            break;
        if (key.keyCode == GUI_KEY_UP) {
            yes = 1;
            break;
        }
        if (key.keyCode == GUI_KEY_DOWN)
            break;
    }
    ownKeys(0);
    DPL_GFX_Buffer(1);
    GUI_DRAW_Refresh();
    return yes;
}

u32 GUI_RT_ReadKey(DPL_KEY_EVENT* key, u32 timeoutMs)
{
    return GUI_KEYS_Read(key, timeoutMs);
}
