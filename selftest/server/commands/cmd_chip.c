#include "server/commands/cmd_common.h"

#include "server/hal/hal_hdmi.h"
#include "server/hal/hal_smalldevices.h"

#include "library/bist_status.h"

/* The Chip module (number 0x10): the communication test of each chip on
 * the board, or of all of them at once. */

#define CHIP_LAST 21u
#define CHIP_ERR_MULTIPLE 4096u      /* "Multiple chip comms" */
#define CHIP_ERR_TEMPERATURE 4104u   /* "Temperature sensor chip" */

/* A sensor the board does not have, or cannot be asked about, is no fault
 * of the sensor chip. */
static u32 temperatureChip(u32 sensor)
{
    u8 degrees = 0;
    const u32 status = HAL_TEMPERATURE_Get(sensor, &degrees);
    switch (status) {
    case BIST_OK:
    case BIST_ERR_HW_RESTRICTION:
    case BIST_ERR_NOT_SUPPORTED:
    case HAL_ERR_DRV_NO_CAPS:
        return status;
    default:
        return CHIP_ERR_TEMPERATURE;
    }
}

static u32 chipTestOne(u32 chip)
{
    switch (chip) {
    case 3:
        return HAL_HDMI_I2CTest();
    case 6:
    case 7:
    case 8:
        return temperatureChip(chip - 5);
    default:
        return BIST_ERR_HW_RESTRICTION;
    }
}

static int ignoredInAll(u32 code)
{
    return code == BIST_OK || code == BIST_ERR_NOT_SUPPORTED || code == BIST_ERR_HW_RESTRICTION ||
           code == 259u;
}

static u32 chipTest(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)e;
    const u32 chip = (u32)p[1];
    if (chip > CHIP_LAST)
        return BIST_ERR_PARAMETER;
    if (chip != 0)
        return chipTestOne(chip);
    u32 kept = BIST_OK;
    for (u32 c = 1; c <= CHIP_LAST; ++c) {
        if (c == 3)
            continue;
        const u32 code = chipTestOne(c);
        if (ignoredInAll(code))
            continue;
        kept = kept == BIST_OK ? code : CHIP_ERR_MULTIPLE;
    }
    return kept;
}

static PARSER_ENTRY gEntries[] = {
    CMD_ENTRY(0x1030, chipTest, 1, PARSER_U8),   /* ChipTest */
};

u32 CMD_CHIP_GetTable(PARSER_TABLE* table)
{
    if (!table)
        return 1;
    table->entries = gEntries;
    table->count = CMD_COUNT(gEntries);
    return 0;
}
