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

#ifdef __cplusplus
}
#endif

#endif
