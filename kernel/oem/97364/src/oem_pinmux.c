/* The board's pin functions and pads: register sequences on the chip's
 * pin-control block, with the pins that lead nowhere handed to the board
 * GPIOs, which drive them low. */

#include "oem_board.h"

#include "chip_kernel.h"

/* Writes fixed register sequences through small helpers: set replaces a whole register, change and
   set_low16 replace part of one. oem_pinmux works in blocks, each writing its registers first and
   then registering the block's unconnected pins with nc or nc_range. oem_pads_configure uses the
   same helpers and registers no pins. Several registers are filled piece by piece across blocks,
   so the masks must not overlap. */
static void set(u32 reg, u32 value)
{
    chip_reg_write(reg, value);
}

/* reg &= ~mask, |= value */
static void change(u32 reg, u32 mask, u32 value)
{
    /* The value is not limited to the mask. A mask of 0 therefore just sets bits, and a value of 0
       just clears the masked ones. */
    chip_reg_write(reg, (chip_reg_read(reg) & ~mask) | value);
}

static void set_low16(u32 reg, u32 value)
{
    change(reg, 0xFFFFu, value & 0xFFFFu);
}

static void nc(int type, unsigned pin)
{
    oem_gpio_register_nc_pin(type, pin);
}

/* Both ends are included: 4 to 7 registers four pins. */
static void nc_range(int type, unsigned first, unsigned last)
{
    for (unsigned pin = first; pin <= last; ++pin)
        nc(type, pin);
}

void oem_pinmux(void)
{
    const int aon = CHIP_GPIO_TYPE_AON;
    const int special = CHIP_GPIO_TYPE_AON_SPECIAL;
    const int std = CHIP_GPIO_TYPE_STANDARD;

    set(0x410700, 0);
    /* The mask covers bits 6 to 13, four two-bit fields, and 0x1540 puts 01 in each of them. */
    change(0x41070C, 0x3FC0, 0x1540);
    nc_range(aon, 0, 2);
    nc_range(aon, 4, 7);

    set(0x410704, 0x500000);
    /* Unlike its neighbours, the field at bits 24 and 25 becomes 00 here; the other three get 01. */
    change(0x41070C, 0x3FC00000, 0x14400000);
    change(0x410710, 0xF3, 0x52);
    nc(aon, 8);
    nc(aon, 10);
    nc(aon, 14);
    nc(aon, 15);

    set_low16(0x410708, 0x0022);
    nc(special, 2);
    nc(special, 3);

    change(0x404108, 0xF0000000, 0);
    change(0x404140, 0x00C00000, 0x00400000);
    set(0x40410C, 0);
    change(0x404140, 0x3F000000, 0x15000000);
    /* 0x404144 is filled by three blocks: bits 0 to 9 here, 10 to 25 and 26 to 29 in the next two.
       A plain set would wipe the others' fields. */
    change(0x404144, 0x3FF, 0x155);
    nc_range(std, 5, 8);

    set(0x404110, 0);
    change(0x404144, 0x03FFFC00, 0x01555400);
    nc_range(std, 10, 16);

    set(0x404114, 0);
    change(0x404144, 0x3C000000, 0x14000000);
    change(0x404148, 0xFFF, 0x555);
    nc(std, 17);
    nc_range(std, 19, 24);

    set(0x404118, 0);
    change(0x404148, 0x0FFFF000, 0x05555000);
    nc_range(std, 25, 32);

    set(0x40411C, 0);
    change(0x404148, 0x30000000, 0x10000000);
    change(0x40414C, 0x3FFF, 0x1555);
    nc_range(std, 33, 40);

    set(0x404120, 0);
    change(0x40414C, 0x3FFF0000, 0x15550000);
    nc_range(std, 44, 48);

    set(0x404124, 0);
    change(0x404150, 0x300F, 0x1005);
    nc(std, 49);
    nc(std, 50);
    nc_range(std, 82, 87);

    set(0x404128, 0);
    change(0x404150, 0x33F00000, 0x11500000);
    change(0x404154, 0x3, 0x1);
    nc(std, 88);
    nc(std, 89);

    set(0x40412C, 0);
    change(0x404154, 0x3FFFC, 0x15554);
    nc_range(std, 100, 102);
    nc_range(std, 104, 107);

    set(0x404130, 0x2020000);
    change(0x404154, 0x3FFC0000, 0x15540000);
    change(0x404158, 0xF, 0x5);
    nc_range(std, 108, 111);
    nc(std, 115);

    set_low16(0x404134, 0x0112);
    change(0x404158, 0x3F0, 0x150);
    /* Bits 16 to 23 of the register whose top four bits were cleared earlier; the rest must
       survive. */
    change(0x404108, 0x00FF0000, 0x00110000);
}

void oem_pads_configure(void)
{
    change(0x4E04E8, 0, 0xC);
    set(0x4E04F0, 0);
    set(0x4D1870, 1);
    set(0x4E03FC, 0);
    change(0x4E0098, 0, 0x401);
    set(0x4D18B8, 1);
    set(0x4E059C, 0);
    change(0x4E0094, 0, 0x401);
    set(0x4D18C0, 1);
    set(0x4E05A4, 1);
    set(0x4E05AC, 0);
    change(0x4E0090, 0, 0x401);
    set(0x4D1868, 1);
    set(0x4E03F4, 0);
    change(0x4E008C, 0, 0x401);
    set(0x4D18E8, 1);
    set(0x4E047C, 0);
    change(0x4E00E0, 0, 0x401);
    set(0x4E0474, 1);
    set(0x4D18F0, 1);
    change(0x4E0420, 0xC, 0);
    change(0x4E0160, 0, 0x401);
    set(0x4D18F8, 1);
    set(0x4E0560, 0);
    change(0x4E040C, 0, 0x3);
    change(0x4E0414, 0xF, 0);
    change(0x4E0420, 0x3, 0);
    set(0x4D18E0, 1);
    set(0x4E03B0, 0);
    set(0x4E03BC, 0);
    set(0x4E03C4, 0);
    set(0x4E057C, 0);
    /* Together with the first step of this function, the low four bits of 0x4E04E8 are now set. */
    change(0x4E04E8, 0, 0x3);
    change(0x4E01A0, 0, 0x401);
    change(0x4E01A4, 0, 0x401);
    change(0x4E01A8, 0, 0x401);
}
