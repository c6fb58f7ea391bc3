#ifndef BIST_HAL_MOCA_H
#define BIST_HAL_MOCA_H

/* The MoCA interface through the MoCA control libraries, which are loaded
 * at run time and stay loaded for the life of the process. The link, the
 * nodes and the management results follow the library's callback; the
 * questions are answered from what it reported.
 *
 * Threads: every call from any thread. The callback runs on the library's
 * thread; it and the queries share "MOCAData.semProtection", and the waits
 * for the link, a test adapter or a management result happen outside it. */

#include "server/hal/cdi.h"

#ifdef __cplusplus
extern "C" {
#endif

extern MODULE_RECORD MODULE_HAL_MOCA;

#define HAL_MOCA_NODES 16u
#define HAL_MOCA_ERR_LINK_DOWN 0x4C03u     /* "MoCA link down" */
#define HAL_MOCA_ERR_NO_TORB 0x4C04u       /* "TORB not present" */
#define HAL_MOCA_ERR_RST_FAIL 0x4C05u      /* "MoCA RST_FAIL" */
#define HAL_MOCA_ERR_NETWORK_FAIL 0x4C06u  /* "MoCA NETWORK_FAIL" */
#define HAL_MOCA_ERR_LIBRARY 0x110u

/* One node as the commands read it (29 bytes). */
typedef struct HAL_MOCA_NODE_INFO {
    u8 valid;
    u8 local;        /* the node's local flag */
    u8 mac[6];
    char macText[18];
    u8 adapter;      /* 0 for a test adapter (TORB) */
    u8 nc;           /* network coordinator */
    u8 backupNc;
} HAL_MOCA_NODE_INFO;

typedef struct HAL_MOCA_VERSION {
    u8 present;
    u8 major;
    u8 minor;
    u16 build;
    const char* name;
} HAL_MOCA_VERSION;

#define HAL_MOCA_VERSIONS 4u
#define HAL_MOCA_PHY_RECORD 128u

u32 HAL_MOCA_Init(void);
u32 HAL_MOCA_IsStarted(u8* started);
u32 HAL_MOCA_Start(const char* interfaceName);
u32 HAL_MOCA_Stop(u32 ignored, u32 how);
/* mode 0 report, 1 wait for the link, 2 wait for a test adapter. */
u32 HAL_MOCA_GetLinkStatus(u32 mode, u32 timeoutSeconds);
u32 HAL_MOCA_GetNodeCount(u8* count);
u32 HAL_MOCA_GetNodeInfo(u32 node, HAL_MOCA_NODE_INFO* info);
u32 HAL_MOCA_GetVersions(HAL_MOCA_VERSION components[HAL_MOCA_VERSIONS]);
u32 HAL_MOCA_GetLog(void);
u32 HAL_MOCA_GetRXPower(void);
/* table: HAL_MOCA_NODES records of HAL_MOCA_PHY_RECORD bytes. */
u32 HAL_MOCA_GetPHYRates(u8* table);
u32 HAL_MOCA_SetChannelOperation(u32 a, u32 b, u32 c, u8 flagA, u8 flagB);
u32 HAL_MOCA_SetContinuousPowerTXMode(u32 a, u32 b, u8 flagA);
u32 HAL_MOCA_SetLOF(u16 lof, u8 flagA, u8 flagB);
u32 HAL_MOCA_GetLOF(u16* lof);
u32 HAL_MOCA_GetChannelOperation(u16* a, u16* b, u16* c);
u32 HAL_MOCA_ResetFactoryDefaults(void);
u32 HAL_MOCA_GetNetworkVersion(u8* major, u8* minor);
u32 HAL_MOCA_SetPreferredNC(u8 value, u8 flagA, u8 flagB);
u32 HAL_MOCA_SetCWMode(u8 value, u8 flagA, u8 flagB);
u32 HAL_MOCA_SendReset(u16 a, u16 b, u32 timeoutSeconds);
u32 HAL_MOCA_SetDisableTXMode(u8 value, u8 flagA, u8 flagB);
u32 HAL_MOCA_SetRLAPMState(u8 value, u8 flagA, u8 flagB);
u32 HAL_MOCA_SetMACLoopbackMode(u8 value, u8 flagA, u8 flagB);
u32 HAL_MOCA_SetSAPMControl(u8 a, s8 b, u8 flagA);
u32 HAL_MOCA_SetTurboModeEn(u8 enable);

#ifdef __cplusplus
}
#endif

#endif
