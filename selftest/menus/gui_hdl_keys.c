/*
 * Runs the infrared remote test and the front panel button test. Both drop keys already queued,
 * name the key they want, and read events until the sequence is complete, a read fails or time
 * runs out. The remote test judges the code in each event, while the panel test goes by the mask
 * of buttons held and falls back on the event's code when the mask is empty. Each page's enter
 * function must have run first, as it looks up rows the tests draw in.
 */
#include "menus/gui_hdl_keys.h"

#include "menus/gui_draw.h"
#include "menus/gui_keys.h"
#include "menus/gui_results.h"
#include "menus/gui_runtime.h"
#include "menus/gui_state.h"
#include "menus/gui_text.h"

#include "library/osal_time.h"

#include <stddef.h>

#define SOURCE_FRONT_PANEL 1u
#define SOURCE_IR_NODE0 2u
#define SOURCE_IR_OTHER 3u
#define KEY_LOW_BATTERY 29u
#define OUTCOME_USER_FAILED 5u
#define OUTCOME_BAD_KEY 1u
#define OUTCOME_LOW_BATTERY 0x3801u
#define OUTCOME_TIMEOUT 4u
#define HELD_POLL_MS 500u
#define PASS_PAUSE_MS 250u

/* --- IR remote */

static const struct {
    /* Asked in this order; the name is what the operator sees and the code is what must arrive. */
    const char* name;
    u32 code;
} kIrExpected[] = {{"1", 1}, {"2", 2}, {"3", 3}};
#define IR_EXPECTED (sizeof(kIrExpected) / sizeof(kIrExpected[0]))

static struct {
    u16 statusRow;
    u16 resultRow;
} gIr;

static u16 rowOf(const MENU_Menu* menu, const char* id)
{
    const u32 index = MENU_FindEntry(menu, id);
    return index < menu->entryCount ? menu->entries[index].row : 0;
}

void KEYIR_Enter(MENU_Menu* menu)
{
    if (!menu)
        return;
    gIr.statusRow = rowOf(menu, "status");
    gIr.resultRow = rowOf(menu, "result");
    GUI_RES_Coverage(menu->record, "onEnter", 0);
}

/* Both infrared nodes are the IR remote; anything else that is not the
 * panel (an RF4CE remote) is the wrong remote. */
static u8 isInfrared(u32 source)
{
    return source == SOURCE_IR_NODE0 || source == SOURCE_IR_OTHER;
}

/* Asks for the expected keys one by one. A wrong infrared key is passed over: it neither advances
   the test nor fails it. */
void KEYIR_OnExecIR(MENU_Entry* entry)
{
    /* Keys pressed before the test began would otherwise be taken as answers. */
    GUI_KEYS_Drain();
    GUI_DRAW_Result(gIr.resultRow, 6, kIrExpected[0].name);
    GUI_DRAW_Refresh();
    u32 next = 0;
    u32 wrongRemote = 0;
    u32 outcome = 0;
    while (next < IR_EXPECTED) {
        DPL_KEY_EVENT key;
        /* Each read gets the full timeout, so any key that arrives, even an ignored one, starts
           the wait afresh. */
        const u32 status = GUI_RT_ReadKey(&key, KEYS_ASK_TIMEOUT_MS);
        if (status != 0) {
            GUI_RES_RecordError(KEYS_CMD_KEY_WAIT, status, NULL);
            GUI_RES_Show(gIr.resultRow, status);
            outcome = status;
            break;
        }
        if (key.keyType == SOURCE_FRONT_PANEL)
            continue;
        if (!isInfrared(key.keyType)) {
            /* The first two keys from a wrong remote bring up a notice for a second; the third
               ends the test. Correct keys in between do not reset the count. */
            if (++wrongRemote < 3) {
                GUI_DRAW_Result(gIr.statusRow, 9, GUI_TEXT_Get(120));
                GUI_DRAW_Refresh();
                OSAL_TIME_SleepMs(1000);
                GUI_DRAW_Result(gIr.statusRow, 4, GUI_TEXT_Get(37));
                GUI_DRAW_Refresh();
                continue;
            }
            GUI_DRAW_Result(gIr.resultRow, 8, GUI_TEXT_Get(122));
            GUI_DRAW_Refresh();
            outcome = OUTCOME_USER_FAILED;
            break;
        }
        if (key.keyCode == kIrExpected[next].code) {
            if (++next < IR_EXPECTED) {
                GUI_DRAW_Result(gIr.resultRow, 6, kIrExpected[next].name);
                GUI_DRAW_Refresh();
            }
        } else if (key.keyCode == KEY_LOW_BATTERY) {
            GUI_RES_Show(gIr.resultRow, OUTCOME_LOW_BATTERY);
            GUI_DRAW_Refresh();
            outcome = OUTCOME_LOW_BATTERY;
            break;
        }
    }
    /* True only when all the keys were matched, since each break above leaves next short of the
       end. */
    if (next == IR_EXPECTED) {
        GUI_DRAW_ResultF(gIr.resultRow, 7, "%s - %s", GUI_TEXT_Get(39), GUI_TEXT_Get(70));
        GUI_DRAW_Refresh();
    }
    GUI_RT_Record(entry, "onExecIR", outcome);
}

/* --- front panel */

typedef struct Button {
    /* Code carried by a key event, matched by byKey. */
    u32 key;
    /* This button's bit in the panel's mask of held buttons. */
    u16 bit;
    u32 textId;
    u32 position;   /* in the test's order; 0 not asked */
} Button;

/* Only the standby button has a position, so the test asks for that one alone. To ask for more,
   number them 2, 3 and so on without gaps, because the first missing position ends the test as
   passed. */
static const Button kButtons[12] = {
    {GUI_KEY_STANDBY, 0x800, 74, 1}, {20, 0x080, 31, 0},            {GUI_KEY_MENU, 0x008, 51, 0},
    {GUI_KEY_RECORD, 0x400, 81, 0},  {GUI_KEY_LEFT, 0x040, 43, 0},  {GUI_KEY_UP, 0x002, 118, 0},
    {GUI_KEY_RIGHT, 0x004, 90, 0},   {GUI_KEY_DOWN, 0x200, 22, 0},  {GUI_KEY_SELECT, 0x020, 95, 0},
    {22, 0x100, 0, 0},               {GUI_KEY_INFO, 0x010, 36, 0},  {GUI_KEY_FORMAT, 0x001, 85, 0},
};
#define BUTTONS (sizeof(kButtons) / sizeof(kButtons[0]))

static struct {
    u16 buttonRow;
} gFp;

void KEYFP_Enter(MENU_Menu* menu)
{
    if (!menu)
        return;
    gFp.buttonRow = rowOf(menu, "button");
    GUI_RES_Coverage(menu->record, "onEnter", 0);
}

static const Button* atPosition(u32 position)
{
    for (u32 i = 0; i < BUTTONS; ++i)
        if (kButtons[i].position == position)
            return &kButtons[i];
    return NULL;
}

static const Button* byKey(u32 key)
{
    for (u32 i = 0; i < BUTTONS; ++i)
        if (kButtons[i].key == key)
            return &kButtons[i];
    return NULL;
}

/* Names one button or a pair, in table order; an empty mask or three or more buttons gives text
   55. Mask 0x006 holds bits 0x002 and 0x004 and so shows texts 118 and 90 joined by a plus. */
static void showPressed(u16 mask)
{
    const char* names[2] = {NULL, NULL};
    u32 count = 0;
    for (u32 i = 0; i < BUTTONS; ++i)
        if (mask & kButtons[i].bit) {
            if (count < 2)
                names[count] = GUI_TEXT_Get(kButtons[i].textId);
            ++count;
        }
    if (count == 1)
        GUI_DRAW_Result(gFp.buttonRow, 3, names[0]);
    else if (count == 2)
        GUI_DRAW_ResultF(gFp.buttonRow, 3, "%s + %s", names[0], names[1]);
    else
        GUI_DRAW_Result(gFp.buttonRow, 3, GUI_TEXT_Get(55));
    GUI_DRAW_Refresh();
}

static void clearPressed(void)
{
    GUI_DRAW_Result(gFp.buttonRow, 2, "-");
    GUI_DRAW_Refresh();
}

void KEYFP_OnRun(MENU_Entry* entry)
{
    const Button* asked = atPosition(1);
    if (!asked || !entry)
        return;
    GUI_KEYS_Drain();
    GUI_DRAW_Result(entry->row, 3, GUI_TEXT_Get(asked->textId));
    GUI_DRAW_Refresh();
    u32 askedAt = OSAL_TIME_CurrentMs();
    u32 askedCount = 1;
    u8 showing = 0;
    u8 done = 0;
    u32 outcome = 0;
    while (!done) {
        u32 wait = HELD_POLL_MS;
        /* With nothing on display the read may wait for all the time left to the asked button, and
           0 once that is used up, so the subtraction cannot wrap. While a button is shown the wait
           is a short poll, so that its release is noticed. */
        if (!showing) {
            const u32 elapsed = OSAL_TIME_CurrentMs() - askedAt;
            wait = elapsed < KEYS_ASK_TIMEOUT_MS ? KEYS_ASK_TIMEOUT_MS - elapsed : 0;
        }
        DPL_KEY_EVENT key;
        const u32 status = GUI_RT_ReadKey(&key, wait);
        /* A timeout is no failure here; the held buttons still have to be looked at. */
        if (status != 0 && status != OUTCOME_TIMEOUT) {
            outcome = status;
            GUI_RES_Show(entry->row, status);
            break;
        }
        const u8 panelKey = status == 0 && key.keyType == SOURCE_FRONT_PANEL;
        u16 mask = 0;
        /* Asked after timeouts too, because it tells what is held now, including several buttons
           at once, where an event carries one code. */
        const u32 maskStatus = DPL_KEY_GetFPKeyMask(&mask);
        if (maskStatus != 0) {
            GUI_RES_RecordError(KEYS_CMD_FP_MASK, maskStatus, NULL);
            mask = 0;
        }
        if (mask == 0 && panelKey) {
            /* A quick press can be over before the mask is read, so the event's code supplies the
               bit: GUI_KEY_UP gives 0x002. A code missing from the table ends the test. */
            const Button* b = byKey(key.keyCode);
            if (!b) {
                outcome = OUTCOME_BAD_KEY;
                GUI_RES_Show(entry->row, outcome);
                break;
            }
            mask = b->bit;   /* released before the panel was asked */
        }
        if (mask == 0) {
            if (!panelKey && showing) {
                clearPressed();
                showing = 0;
            }
        } else if (status == 0) {
            /* Needs a fresh event; a button merely held through a timeout keeps its display as it
               is. */
            showPressed(mask);
            showing = 1;
            /* The asked button must be down alone. Held together with another it is shown but does
               not pass. */
            if (mask == asked->bit) {
                OSAL_TIME_SleepMs(PASS_PAUSE_MS);
                clearPressed();
                showing = 0;
                ++askedCount;
                asked = atPosition(askedCount);
                /* No button at the next position means that all have been pressed, which is the
                   pass. */
                if (!asked || askedCount > BUTTONS) {
                    outcome = 0;
                    GUI_RES_Show(entry->row, 0);
                    GUI_DRAW_Refresh();
                    done = 1;
                    break;
                }
                /* Events left over from the last button must not count for the next one, whose
                   time starts only after its name is drawn. */
                GUI_KEYS_Drain();
                GUI_DRAW_Result(entry->row, 2, GUI_TEXT_Get(asked->textId));
                GUI_DRAW_Refresh();
                askedAt = OSAL_TIME_CurrentMs();
            }
        }
        /* Checked on each full pass, so wrong buttons that keep arriving cannot stretch the time
           allowed for the asked one. */
        if (OSAL_TIME_CurrentMs() - askedAt >= KEYS_ASK_TIMEOUT_MS) {
            outcome = OUTCOME_TIMEOUT;
            GUI_RES_RecordError(KEYS_CMD_KEY_WAIT, outcome, NULL);
            GUI_RES_Show(entry->row, outcome);
            GUI_DRAW_Refresh();
            break;
        }
    }
    GUI_RT_Record(entry, "onRun", outcome);
}
