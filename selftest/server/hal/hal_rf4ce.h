#ifndef BIST_HAL_RF4CE_H
#define BIST_HAL_RF4CE_H

/* The RF4CE radio: the control node (network, pairing, events, radio test
 * modes) and the key node of the paired remotes. Keys reach the callback
 * given to HAL_RF4CE_Init in the self test's key-event form.
 *
 * Threads: an event task and a key task while started, a receive task
 * while a receive test runs; the commands may come from any task. */

#include "library/bist_types.h"
#include "server/hal/cdi.h"
#include "server/hal/hal_userinput.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HAL_RF4CE_MAX_PAYLOAD 124u
#define HAL_RF4CE_LATENCY_BYTES 60u
#define HAL_RF4CE_RECEIVE_RECORD 148u

#define HAL_RF4CE_ERR_NOT_SUPPORTED 259u   /* "Not supported by driver capabilities" */
#define HAL_RF4CE_PENDING 261u
#define HAL_RF4CE_ERR_NOT_PAIRED 25600u
#define HAL_RF4CE_ERR_PAIRING_UNKNOWN 25601u
#define HAL_RF4CE_ERR_NO_PAIRING_DEVICE 25602u
#define HAL_RF4CE_ERR_MULTIPLE_DEVICES 25603u

typedef struct HAL_RF4CE_LINK_QUALITY {
    u64 address;
    u8 quality;
} HAL_RF4CE_LINK_QUALITY;

typedef struct HAL_RF4CE_RECEIVE_FILTER {
    u8 f0, f1, f2, f3;   /* nonzero: match a, b, address1, address2 */
    u16 a;
    u16 b;
    u64 address1;
    u64 address2;
} HAL_RF4CE_RECEIVE_FILTER;

typedef void (*HAL_RF4CE_TX_DONE_CALLBACK)(void);

extern MODULE_RECORD MODULE_HAL_RF4CE;

u32 HAL_RF4CE_Init(HAL_KEY_CALLBACK callback);
u32 HAL_RF4CE_Term(void);
/* The callback of the last start, kept across a stop. */
HAL_KEY_CALLBACK HAL_RF4CE_GetKeyCallback(void);
u32 HAL_RF4CE_SetMode(u32 mode);
u32 HAL_RF4CE_Pair(void);
u32 HAL_RF4CE_Unpair(u32 low, u32 high);
u32 HAL_RF4CE_GetDeviceCount(u8* count);
u32 HAL_RF4CE_GetPairingTable(u64* addresses);   /* room for the device count */
u32 HAL_RF4CE_SetAntenna(u32 antenna);
u32 HAL_RF4CE_SetTestChannel(u8 channel);
u32 HAL_RF4CE_SetTestTXPower(s8 power);
u32 HAL_RF4CE_Reset(void);
u32 HAL_RF4CE_GetChannelAgility(u16 slots[7]);
u32 HAL_RF4CE_GetLinkQuality(HAL_RF4CE_LINK_QUALITY* quality);
u32 HAL_RF4CE_GetTXPower(u8 power[3]);
u32 HAL_RF4CE_GetLatency(u8 record[HAL_RF4CE_LATENCY_BYTES]);
u32 HAL_RF4CE_GetTestInputRange(u8 range[4]);
u32 HAL_RF4CE_GetTestStats(u8 result[20]);
u32 HAL_RF4CE_ResetTestStats(void);
u32 HAL_RF4CE_EnergyDetectScan(u8 samples, u8 duration, u8* result);
u32 HAL_RF4CE_ReceiveStart(const HAL_RF4CE_RECEIVE_FILTER* filter);
u32 HAL_RF4CE_ReceiveStop(void);
u32 HAL_RF4CE_TransmitStart(u32 count, u16 value, const u8* payload, u32 length,
                            HAL_RF4CE_TX_DONE_CALLBACK done);
u32 HAL_RF4CE_TransmitStop(void);
u32 HAL_RF4CE_CWStart(u32 wave);
u32 HAL_RF4CE_CWStop(void);
u32 HAL_RF4CE_EchoStart(void);
u32 HAL_RF4CE_EchoStop(void);
u32 HAL_RF4CE_LatencyTestStart(u32 low, u32 high, u16 a, u16 b, u32 waitMs, u8 result[HAL_RF4CE_LATENCY_BYTES]);

#ifdef __cplusplus
}
#endif

#endif
