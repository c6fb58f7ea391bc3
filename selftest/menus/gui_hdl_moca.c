/*
 * Starts the coax link, waits for it, then reads the remote node, the adapter and the addresses,
 * drawing each answer on the row that was looked up when the page was entered. MOCA_Enter must
 * come first, because it stores in gMoca the rows that a run draws to. A run goes from
 * DPL_MOCA_Start through MOCA_WaitLink to afterLink, and its waits watch the stop flag that
 * MOCA_Stop sets. Errors are recorded as they occur, while MOCA_OnRun settles the one status that
 * is recorded for the entry.
 */
#include "menus/gui_hdl_moca.h"

#include "menus/gui_draw.h"
#include "menus/gui_results.h"
#include "menus/gui_runtime.h"
#include "menus/gui_state.h"
#include "menus/gui_text.h"

#include "library/bist_status.h"
#include "library/dpl.h"
#include "library/osal_time.h"

#include <string.h>

#define TEXT_CANCELLED 12u
#define TEXT_COMMS_TEST 14u
#define TEXT_LINK_UP 45u
#define TEXT_ESTABLISHING 125u

/* The rows are filled in MOCA_Enter and only read after that. stop can be set while a run is under
   way, so the run reads it through GUI_RT_Flag each time instead of keeping a copy. */
static struct {
    u16 status;
    u16 result;
    u16 routerIp;
    u16 stbIp;
    u16 mac;
    u16 devCount;
    u8 stop;
} gMoca;

/* The first of the ids the page has; the page's first (empty) line when
 * it has none of them. */
static u16 rowOf(const MENU_Menu* menu, const char* id, const char* other)
{
    /* A valid index alone does not prove a match, so the id is compared as well before the second
       id is tried. */
    u32 index = MENU_FindEntry(menu, id);
    if (other && (index >= menu->entryCount || strcmp(menu->entries[index].id, id) != 0))
        index = MENU_FindEntry(menu, other);
    return index < menu->entryCount ? menu->entries[index].row : 0;
}

/* Sleeping in slices lets a stop take effect after the current slice instead of after the full ms.
   The loop ends when no slice is left. */
void MOCA_Sleep(u32 ms, const u8* stop)
{
    const u32 start = OSAL_TIME_CurrentMs();
    for (u32 slice = OSAL_TIME_NextSlice(start, ms); slice && !(stop && GUI_RT_Flag(stop));
         slice = OSAL_TIME_NextSlice(start, ms))
        OSAL_TIME_SleepMs(slice);
}

/* A link that is already up is answered at once, with nothing drawn. After the first retry only
   MOCA_LINK_DOWN keeps the wait going; another error ends it early. A stop during the sleep
   returns the previous answer, which is not BIST_OK, so a caller that passes a flag must check the
   flag itself. */
u32 MOCA_WaitLink(u16 statusRow, const u8* stop)
{
    u32 status = DPL_MOCA_GetLinkStatus();
    if (status == BIST_OK)
        return status;
    const u32 start = OSAL_TIME_CurrentMs();
    do {
        MOCA_Sleep(MOCA_STEP_MS, stop);
        if (stop && GUI_RT_Flag(stop))
            break;
        /* The unsigned difference stays right when the clock wraps: start 0xFFFFFF00 and now 0x100
           give 512 ms. */
        const u32 elapsed = OSAL_TIME_CurrentMs() - start;
        /* After 12500 ms the row shows (80000 - 12500) / 1000 = 67 s; past the limit it shows 0
           instead of a wrapped value. */
        const u32 left = elapsed < MOCA_LINK_WAIT_MS ? (MOCA_LINK_WAIT_MS - elapsed) / 1000u : 0;
        GUI_DRAW_ResultF(statusRow, 9, "%s %us", GUI_TEXT_Get(TEXT_ESTABLISHING), left);
        GUI_DRAW_Refresh();
        status = DPL_MOCA_GetLinkStatus();
    } while (!(stop && GUI_RT_Flag(stop)) && status == MOCA_LINK_DOWN && OSAL_TIME_CurrentMs() - start < MOCA_LINK_WAIT_MS);
    return status;
}

void MOCA_Enter(MENU_Menu* menu)
{
    memset(&gMoca, 0, sizeof gMoca);
    if (!menu)
        return;
    gMoca.status = rowOf(menu, "status", NULL);
    gMoca.result = rowOf(menu, "result", NULL);
    gMoca.routerIp = rowOf(menu, "routerIP", NULL);
    gMoca.stbIp = rowOf(menu, "stbIP", NULL);
    gMoca.mac = rowOf(menu, "mac", "remoteMAC");
    /* In guided mode the row stays 0, and the run leaves out the node count there too. */
    if (!GUI_GetMode(GUI_MODE_GUIDED))
        gMoca.devCount = rowOf(menu, "devCount", "nodes");
    GUI_RES_Coverage(menu->record, "onEnter", 0);
}

void MOCA_Stop(void)
{
    GUI_RT_SetFlag(&gMoca.stop, 1);
}

static void showAddress(u16 row, const u8 address[4])
{
    GUI_DRAW_ResultF(row, 3, "%u.%u.%u.%u", address[0], address[1], address[2], address[3]);
}

/* After the link: the remote node, the node count, the adapter and the
 * addresses. The last answer. */
static u32 afterLink(u8 guided)
{
    DPL_MAC mac;
    /* A failed remote address or node count is recorded and shown but does not end the run; the
       status returned comes from the later steps. */
    u32 status = DPL_MOCA_GetRemoteMAC(&mac);
    if (status == BIST_OK) {
        GUI_DRAW_ResultF(gMoca.mac, 3, "%02X:%02X:%02X:%02X:%02X:%02X", mac.bytes[0], mac.bytes[1], mac.bytes[2],
                         mac.bytes[3], mac.bytes[4], mac.bytes[5]);
    } else {
        GUI_RES_RecordError(MOCA_CMD_REMOTE_MAC, status, NULL);
        GUI_RES_Show(gMoca.mac, status);
    }
    if (GUI_RT_Flag(&gMoca.stop))
        return BIST_ERR_STOPPED;
    if (!guided) {
        u8 count = 0;
        status = DPL_MOCA_GetNodeCount(&count);
        if (status == BIST_OK) {
            GUI_DRAW_ResultF(gMoca.devCount, 3, "%u", count);
        } else {
            GUI_RES_RecordError(MOCA_CMD_NODE_COUNT, status, NULL);
            GUI_RES_Show(gMoca.devCount, status);
        }
    }
    if (GUI_RT_Flag(&gMoca.stop))
        return BIST_ERR_STOPPED;
    GUI_DRAW_Result(gMoca.status, 3, GUI_TEXT_Get(TEXT_COMMS_TEST));
    GUI_DRAW_Refresh();
    const u32 start = OSAL_TIME_CurrentMs();
    u32 adapter = DPL_MOCA_GetTORBPresent();
    /* One request per 500 ms step within 5000 ms makes about ten retries before the last error is
       accepted. */
    while (adapter != BIST_OK && !GUI_RT_Flag(&gMoca.stop) && OSAL_TIME_CurrentMs() - start <= MOCA_ADAPTER_WAIT_MS) {
        MOCA_Sleep(MOCA_STEP_MS, &gMoca.stop);
        if (!GUI_RT_Flag(&gMoca.stop))
            adapter = DPL_MOCA_GetTORBPresent();
    }
    if (GUI_RT_Flag(&gMoca.stop))
        return BIST_ERR_STOPPED;
    /* MOCA_NO_ADAPTER is let through, as the addresses can still be read. When both are, the
       answer is BIST_OK even without the adapter. */
    if (adapter != BIST_OK && adapter != MOCA_NO_ADAPTER) {
        GUI_RES_RecordError(MOCA_CMD_TORB_PRESENT, adapter, NULL);
        GUI_DRAW_Result(gMoca.result, 8, GUI_TEXT_Get(TEXT_LINK_UP));
        GUI_RES_Show(gMoca.stbIp, adapter);
        GUI_RES_Show(gMoca.routerIp, adapter);
        return adapter;
    }
    u8 address[4] = {0};
    u8 both = 0;
    status = DPL_NETWORK_GetDHCPServerIP_Port(1, address);
    if (status == BIST_OK) {
        /* Drawn before the next call reuses the buffer. If that call fails, this row keeps its
           address and the stbIp row keeps its dash. */
        showAddress(gMoca.routerIp, address);
        status = DPL_NETWORK_GetIP_Type(1, 0, address);
        if (status == BIST_OK) {
            showAddress(gMoca.stbIp, address);
            both = 1;
        } else {
            GUI_RES_RecordError(MOCA_CMD_GET_IP, status, NULL);
        }
    } else {
        /* Without the adapter a missing address is the adapter's fault. */
        if (adapter != BIST_OK && status == MOCA_NETWORK_DHCP)
            status = MOCA_NO_ADAPTER;
        GUI_RES_RecordError(MOCA_CMD_DHCP_SERVER, status, NULL);
        GUI_RES_Show(gMoca.stbIp, status);
        GUI_RES_Show(gMoca.routerIp, status);
    }
    GUI_DRAW_Result(gMoca.result, both ? 7 : 8, GUI_TEXT_Get(TEXT_LINK_UP));
    return status;
}

void MOCA_OnRun(MENU_Entry* entry)
{
    if (!entry)
        return;
    /* A stop left over from an earlier run would otherwise cancel this one at its first check. */
    GUI_RT_SetFlag(&gMoca.stop, 0);
    const u8 guided = GUI_GetMode(GUI_MODE_GUIDED);
    GUI_DRAW_Result(gMoca.stbIp, 3, "-");
    GUI_DRAW_Result(gMoca.routerIp, 3, "-");
    GUI_DRAW_Result(gMoca.mac, 3, "-");
    if (!guided)
        GUI_DRAW_Result(gMoca.devCount, 3, "-");
    GUI_DRAW_Refresh();
    u32 status = DPL_MOCA_Start();
    if (status != BIST_OK) {
        GUI_RES_RecordError(MOCA_CMD_START, status, NULL);
        GUI_RES_Show(gMoca.result, status);
    } else {
        status = MOCA_WaitLink(gMoca.status, &gMoca.stop);
        /* After a stop the status may just be the last link-down answer, so it is not recorded as
           a link error. */
        if (status != BIST_OK && !GUI_RT_Flag(&gMoca.stop))
            GUI_RES_RecordError(MOCA_CMD_LINK_STATUS, status, NULL);
        if (!GUI_RT_Flag(&gMoca.stop)) {
            if (status == BIST_OK)
                status = afterLink(guided);
            else
                GUI_RES_Show(gMoca.result, status);
        }
    }
    /* A stop overrides whatever the steps returned, even BIST_OK, so a cancelled run is never
       recorded as a pass. */
    if (GUI_RT_Flag(&gMoca.stop)) {
        status = BIST_ERR_STOPPED;
        GUI_RES_RecordError(MOCA_CMD_LINK_STATUS, status, NULL);
        GUI_DRAW_Result(gMoca.result, 9, GUI_TEXT_Get(TEXT_CANCELLED));
    }
    GUI_DRAW_Refresh();
    GUI_RT_Record(entry, "onRun", status);
}
