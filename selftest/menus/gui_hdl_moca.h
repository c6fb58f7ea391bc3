#ifndef GUI_HDL_MOCA_H
#define GUI_HDL_MOCA_H

/* The MoCA link test: start the coax interface, wait for the link, then
 * show the remote node, the node count and the two IP addresses. The link
 * wait is shared with the playback test. */

#include "menus/menu_doc.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MOCA_CMD_LINK_STATUS 0x4C20u
#define MOCA_CMD_REMOTE_MAC 0x4C22u
#define MOCA_CMD_NODE_COUNT 0x4C23u
#define MOCA_CMD_TORB_PRESENT 0x4C24u
#define MOCA_CMD_START 0x4C30u
#define MOCA_CMD_GET_IP 0x5420u
#define MOCA_CMD_DHCP_SERVER 0x5421u
#define MOCA_LINK_DOWN 0x4C03u
#define MOCA_NO_ADAPTER 0x4C04u
#define MOCA_NETWORK_DHCP 0x5430u
#define MOCA_LINK_WAIT_MS 80000u
#define MOCA_STEP_MS 500u
#define MOCA_ADAPTER_WAIT_MS 5000u

void MOCA_Enter(MENU_Menu* menu);
void MOCA_Stop(void);
void MOCA_OnRun(MENU_Entry* entry);

/* Asks for the link until it is up, for at most 80 s of the program's
 * clock, counting down on the status row; a set *stop (when given) ends
 * the wait. The last answer of the link request. */
u32 MOCA_WaitLink(u16 statusRow, const u8* stop);
/* Sleeps ms on the program's clock; a set *stop (when given) ends it
 * early. */
void MOCA_Sleep(u32 ms, const u8* stop);

#ifdef __cplusplus
}
#endif

#endif
