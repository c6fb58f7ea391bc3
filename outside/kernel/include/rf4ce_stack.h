#ifndef RF4CE_STACK_H
#define RF4CE_STACK_H

/* The RF4CE host stack and its chip driver, a kit linked into the board
 * module, as far as the board module meets it: the porting layer the kit
 * reaches the chip and the flash through (provided by the board module),
 * and the kit's own calls the board module makes.
 *
 * On this machine outside/kernel/rf4ce stands in for the kit (scriptable
 * from tests through kmodhost/Rf4ceModel.h). Results are 0 or a negative
 * number unless a call says otherwise. */

#include "kprim.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- the porting layer (board module) ---- */
int gp510_oem_init(void);
void gp510_oem_cleanup(void);
int gp510_oem_open(void);
int gp510_oem_release(void);
/* One chip-select frame: write_length bytes out, then the first non-zero
 * answer byte and read_length - 1 more into read_buffer (may be null). */
int gp510_oem_WriteReadSPI(u32 write_length, const u8* write_buffer, u32 read_length, u8* read_buffer);
int gp510_oem_get_int_state(void);   /* the interrupt line's level; 1 when unknown */
void gp510_oem_wakeup(void);
void gp510_oem_reset(void);
void gp510_oem_resetCompleted(void);
/* The kit's non-volatile image: 0 or -1. */
int gpNvm_oem_ReadBlock(u32 offset, u32 length, u8* buffer);
int gpNvm_oem_WriteBlock(u32 offset, u32 length, const u8* buffer);

/* ---- the kit's chip driver ---- */
/* Brings the porting layer up (gp510_oem_init) and down. */
int gp510_Init(void);
void gp510_DeInit(void);
/* Every chip interrupt, from the porting layer's interrupt callback. */
void gp510_cbIsrCallback(void);
/* A byte of the chip's one-time programmable area. */
u8 gpTest_WbOtpReadByte(u32 address);
/* Register access framed on gp510_oem_WriteReadSPI: 0, or -1 when the
 * transfer fails or the chip's answer is not the expected one. */
int gpHal_ReadReg(u16 address, u8* value);
int gpHal_WriteReg(u16 address, u8 value);

/* ---- the kit's scheduler: one thread runs every scheduled function and
 * every callback below, in order ---- */
int gpSched_ScheduleEvent(u32 delay_us, void (*function)(void));   /* 0, or -ENOMEM */
void gpSched_UnscheduleEvent(void (*function)(void));              /* every pending run of it */

/* ---- the stack's lifetime ---- */
/* The hardware layer, the base components and the stack; the scheduler
 * runs from here to gpRf4ce_Close. */
int gpRf4ce_Open(void);
void gpRf4ce_Close(void);
/* Starts the chip: gpRf4ce_cbChipStarted, and after the module's reset
 * request gpRf4ce_cbResetConfirm and gpRf4ce_cbStartConfirm. */
void gpRf4ce_StartRequest(void);
/* gpRf4ce_cbResetConfirm follows; a factory reset also forgets every
 * pairing and clears the non-volatile image. */
void gpRf4ce_ResetRequest(int cold);
void gpRf4ce_FactoryReset(void);
#define GP_RF4CE_INTERFACE_1_1_0_0 0x01010000u
#define GP_RF4CE_INTERFACE_1_4_0_0 0x01040000u
u32 gpRf4ce_InterfaceVersion(void);   /* what the last initialisation reported */

/* ---- the network ---- */
#define GP_RF4CE_MAX_PAIRINGS 6
struct gpRf4ce_PairingEntry {
    u8 channel;              /* 15, 20 or 25 in a used entry */
    u8 ieee[8];              /* the remote's address, least significant byte first */
    u16 dst_pan_id;
    u16 dst_short_address;
    u16 src_short_address;   /* ours on that link */
};
int gpRf4ce_GetPairingEntry(u8 index, struct gpRf4ce_PairingEntry* entry);   /* 0, -EINVAL */
struct gpRf4ce_NetworkInfo {
    u8 ieee[8];
    u16 short_address;
    u16 pan_id;
};
void gpRf4ce_GetNetworkInfo(struct gpRf4ce_NetworkInfo* info);
u8 gpRf4ce_GetChannel(void);   /* the base channel now */
int gpRf4ce_SetTxPower(s8 dbm);
int gpRf4ce_SetKeyExchangeTxPower(s8 dbm);
/* 1, 2, or -1 for both (diversity); the chip's current choice, read back. */
int gpRf4ce_SelectAntenna(int antenna);
int gpRf4ce_GetAntenna(void);
void gpRf4ce_EnableRxPermanently(int on);

/* Recipient pairing; gpRf4ce_cbPairConfirm tells how it ended. */
void gpRf4ce_PairRequest(u16 search);
void gpRf4ce_UnpairRequest(u8 index);    /* gpRf4ce_cbUnpairConfirm follows */
void gpRf4ce_UnpairResponse(u8 index);   /* answers gpRf4ce_cbUnpairIndication */

/* Packet descriptors: -1 when none is free. */
int gpPd_Get(void);
void gpPd_WriteByteStream(int pd, u32 offset, u32 length, const u8* data);
#define GP_PD_PAYLOAD_OFFSET 31
void gpRf4ce_DataRequest(u8 index, u8 profile, u16 vendor, u8 options, int pd, u32 length, u32 timeout_us);
#define GP_RF4CE_RX_VENDOR_SPECIFIC 0x04u

/* The remote-control profile: frames of profile 1 the module does not take
 * itself go here, and come back as user-control indications. */
void gpZrc_HandleDataIndication(u8 index, u8 profile, u32 length, const u8* payload);
#define GP_ZRC_ACTION_PRESSED 1
#define GP_ZRC_ACTION_REPEATED 2
#define GP_ZRC_ACTION_RELEASED 3
void gpZrc_CommandDiscoveryResponse(u8 index, const u8 supported[32]);

/* ---- the stack's non-volatile blocks, cached from the porting layer's
 * image ---- */
int gpNvm_Read(u8 block, u32 length, u8* data);          /* 0, -EINVAL */
int gpNvm_Write(u8 block, u32 length, const u8* data);   /* 0, -EINVAL */
int gpNvm_Flush(void);                                   /* the porting layer's result */

/* ---- the test component: the radio under direct control ---- */
/* Packet descriptors, hardware layer, scheduler, chip communication and
 * the component; gpTest_Start then ends in gpTest_cbStarted. */
int gpTest_Open(void);
void gpTest_Close(void);
void gpTest_Start(void);
int gpTest_SetChannel(u8 channel);
u8 gpTest_GetChannel(void);
int gpTest_SetTxPower(s8 dbm);
s8 gpTest_GetTxPower(void);   /* what the radio reports */
#define GP_TEST_CW_UNMODULATED 'U'
#define GP_TEST_CW_MODULATED 'M'
#define GP_TEST_CW_OFF 'O'
int gpTest_SetContinuousWave(u8 mode);
u8 gpTest_GetContinuousWave(void);
void gpTest_SetRxOn(int on);
/* A burst of count packets (0 stops a running one); gpTest_cbTxDone at
 * its end. */
void gpTest_TxPackets(u16 count, u16 interval_ms, u8 length, const u8* frame);
int gpTest_IsTransmitting(void);
/* count measurements of duration_ms each, one gpTest_cbEdConfirm each. */
void gpTest_EdScan(u8 count, u8 duration_ms);

/* ---- callbacks into the board module, on the scheduler ---- */
void gpTest_cbStarted(void);
void gpTest_cbRxIndication(u8 rssi, u8 link_quality, u8 length, const u8* frame);
void gpTest_cbTxDone(u32 sent, u32 failed);
void gpTest_cbEdConfirm(u8 result, int end);
void gpRf4ce_cbChipStarted(int advise_cold);
void gpRf4ce_cbResetConfirm(u8 status);
void gpRf4ce_cbStartConfirm(u8 status);
void gpRf4ce_cbAssert(void);
void gpRf4ce_cbPairConfirm(u8 status, u8 index);
void gpRf4ce_cbUnpairConfirm(u8 status, u8 index);
void gpRf4ce_cbUnpairIndication(u8 index);
void gpRf4ce_cbDataIndication(u8 index, u8 profile, u16 vendor, u8 rx_flags, u8 link_quality, u32 length,
                              const u8* payload);
void gpRf4ce_cbDataConfirm(u8 status, u8 index);
void gpZrc_cbUserControlIndication(u8 index, u8 action, u8 command);
void gpZrc_cbCommandDiscoveryIndication(u8 index);

#ifdef __cplusplus
}
#endif

#endif
