#include "server/commands/cmd_common.h"

#include "server/hal/hal_smalldevices.h"

#include "library/bist_status.h"

/* The Temperature module (number 0x7C): which sensors the board has, and
 * the reading of one of them. */

#define TEMPERATURE_DEFAULT_SENSOR 2u
#define TEMPERATURE_MISSING_SENSOR 4u   /* no board has a sensor at this index */

static u32 temperatureCapSensors(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)p;
    u8 flags[HAL_TEMPERATURE_SENSORS];
    const u32 status = HAL_TEMPERATURE_GetCaps(flags);
    return status == BIST_OK ? CMD_AddBytes(e, flags, HAL_TEMPERATURE_SENSORS) : status;
}

static u32 temperatureGetCurrent(PARSER_ENTRY* e, uintptr_t* p)
{
    const u32 sensor = e->selectedForm == 0 ? TEMPERATURE_DEFAULT_SENSOR : (u32)p[1];
    if (sensor >= HAL_TEMPERATURE_SENSORS)
        return BIST_ERR_PARAMETER;
    if (sensor == TEMPERATURE_MISSING_SENSOR)
        return BIST_ERR_HW_RESTRICTION;
    u8 degrees = 0;
    const u32 status = HAL_TEMPERATURE_Get(sensor, &degrees);
    /* Below zero goes out as the signed byte's pattern (-5 is 0xFB). */
    return status == BIST_OK ? CMD_AddBytes(e, &degrees, 1) : status;
}

static PARSER_ENTRY gEntries[] = {
    CMD_ENTRY(0x7C00, temperatureCapSensors, 0, 0),   /* TemperatureCapSensors */
    {.command = 0x7C20, .run = temperatureGetCurrent, .formCount = 2,   /* TemperatureGetCurrent */
     .forms = {{.paramCount = 0}, {.paramCount = 1, .paramTypes = {PARSER_U8}}}},
};

u32 CMD_TEMPERATURE_GetTable(PARSER_TABLE* table)
{
    if (!table)
        return 1;
    table->entries = gEntries;
    table->count = CMD_COUNT(gEntries);
    return 0;
}
