/* The kit's chip driver as far as the board module meets it: bring-up of
 * the porting layer, register access framed on its SPI transaction, the
 * one-time programmable bytes and the interrupt callback. */

#include "rf4ce_stack.h"
#include "rf4ce_sim.h"

#define GP510_REG_READ_ANSWER 3
#define GP510_REG_WRITE_ANSWER 1
#define GP510_REG_WRITE_FLAG 0x40
#define GP510_OTP_WINDOW 0x2000u

int gp510_Init(void)
{
    return gp510_oem_init();
}

void gp510_DeInit(void)
{
    gp510_oem_cleanup();
}

void gp510_cbIsrCallback(void)
{
    rf4ce_sim_chip_interrupt();
}

int gpHal_ReadReg(u16 address, u8* value)
{
    const u8 out[2] = {(u8)(address >> 8), (u8)(address & 0xFF)};
    u8 in[2] = {0, 0};
    if (gp510_oem_WriteReadSPI(2, out, 2, in) != 0 || in[0] != GP510_REG_READ_ANSWER)
        return -1;
    *value = in[1];
    return 0;
}

int gpHal_WriteReg(u16 address, u8 value)
{
    const u8 out[3] = {(u8)((address >> 8) | GP510_REG_WRITE_FLAG), (u8)(address & 0xFF), value};
    u8 in = 0;
    if (gp510_oem_WriteReadSPI(3, out, 1, &in) != 0 || in != GP510_REG_WRITE_ANSWER)
        return -1;
    return 0;
}

u8 gpTest_WbOtpReadByte(u32 address)
{
    u8 value = 0;
    if (gpHal_ReadReg((u16)(GP510_OTP_WINDOW + (address & 0x7FF)), &value) != 0)
        return 0;
    return value;
}
