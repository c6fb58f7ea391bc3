/*
 * Sets and reports the HD video output for the client. LOGIC_HD_SetFormat does the one change that
 * spans several devices: it takes the component output, the HDMI output, the blender and the
 * graphics plane to a new format while the picture is muted. The other setters check one value and
 * pass it to the HDMI HAL, and the getters read from the HAL first and add to the response only
 * when that succeeded. gEntries binds the handlers to their command numbers, and CMD_HD_GetTable
 * hands it out.
 */
#include "server/commands/cmd_common.h"

#include "server/hal/hal_blender.h"
#include "server/hal/hal_gfx.h"
#include "server/hal/hal_hdmi.h"
#include "server/hal/hal_vidout.h"

#include "library/bist_status.h"

#include <string.h>

/* The HD module (number 0x34): the HD output formats, the HDMI settings and
 * what the TV tells about itself. */

#define HD_OUTPUT_BOTH 0u
#define HD_OUTPUT_HDMI 1u
#define HD_OUTPUT_COMPONENT 2u
/* Highest format number accepted, inclusive. */
#define HD_LAST_FORMAT 24u
#define TV_NAME_MAX 19u

MODULE_RECORD MODULE_LL_HIGHDEF = {0, "LOGIC_HIGHDEF"};

/* Switches one or both outputs to a format. The result is that of the output settings; what the
   blender and graphics calls return does not reach the caller. */
u32 LOGIC_HD_SetFormat(u32 output, u32 format)
{
    if (output > HD_OUTPUT_COMPONENT || format > HD_LAST_FORMAT)
        return BIST_ERR_PARAMETER;
    /* Asked for a component-only change too, and before the mute, so a refused format leaves the
       running picture untouched. */
    u32 status = hdmiIsFormatSupported(format);
    if (status != BIST_OK)
        return status;
    /* From here on there is no early return: whatever the outputs answer, the blender must be
       started again and the mute lifted at the end. */
    LOGIC_VIDEO_SetMuteState(0, 1);
    HAL_BLENDER_Stop();
    status = BIST_OK;
    /* Output 0 passes both tests, 1 skips the component output and 2 skips HDMI. If the component
       output fails, HDMI is not tried. */
    if (output != HD_OUTPUT_HDMI)
        status = HAL_VIDOUT_SetYUVResolution(format);
    if (status == BIST_OK && output != HD_OUTPUT_COMPONENT)
        status = HAL_HDMI_SetVideoConfiguration(format, HAL_HDMI_KEEP, HAL_HDMI_KEEP, HAL_HDMI_KEEP);
    HAL_BLENDER_SetHDResolution(format);
    u16 width = 0, height = 0;
    /* The canvas is read after the blender has its new format, since the graphics plane takes its
       size from it. A failed read or a zero side keeps the old size. */
    if (HAL_BLENDER_GetHDCanvas(&width, &height) == BIST_OK && width && height) {
        HAL_GFX_SetHDSize(width, height);
        HAL_GFX_Update();
    }
    HAL_BLENDER_Start();
    LOGIC_VIDEO_SetMuteState(0, 0);
    return status;
}

/* The short form names only the format and means both outputs; in the long form the output comes
   first and the format moves to p[2]. */
static u32 hdSetVIC(PARSER_ENTRY* e, uintptr_t* p)
{
    if (e->currentForm.paramCount == 1)
        return LOGIC_HD_SetFormat(HD_OUTPUT_BOTH, (u32)p[1]);
    return LOGIC_HD_SetFormat((u32)p[1], (u32)p[2]);
}

/* Answers one byte per format number, 1 where the format is offered: bytes 0 to 3, 12, 14, 15 and
   17 are set. The list is fixed and does not depend on the TV. */
static u32 hdCapVIC(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)p;
    u8 formats[HAL_HDMI_FORMATS] = {0};
    /* Used as indexes into formats, so each value must stay below HAL_HDMI_FORMATS. */
    static const u8 kOffered[] = {0, 1, 2, 3, 12, 14, 15, 17};
    for (u32 i = 0; i < sizeof kOffered; ++i)
        formats[kOffered[i]] = 1;
    return CMD_AddBytes(e, formats, HAL_HDMI_FORMATS);
}

static u32 hdmiSetState(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)e;
    if (p[1] > 1)
        return BIST_ERR_PARAMETER;
    /* The command's value is the reverse of the HAL's: 0 enables the output and 1 disables it. The
       check above keeps the subtraction from wrapping. */
    return HAL_HDMI_SetOutputEnable(1u - (u32)p[1]);
}

static u32 hdmiResetHotplugCount(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)e;
    (void)p;
    return HAL_HDMI_ResetHotplugCounters();
}

static u32 hdmiSetPixelFormat(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)e;
    if (p[1] > 3)
        return BIST_ERR_PARAMETER;
    /* HAL_HDMI_SetVideoConfiguration takes format, pixel format, depth and colorimetry in this
       order; HAL_HDMI_KEEP stands in the places this command does not set. */
    return HAL_HDMI_SetVideoConfiguration(HAL_HDMI_KEEP, (u32)p[1], HAL_HDMI_KEEP, HAL_HDMI_KEEP);
}

static u32 hdmiSetComponentDepth(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)e;
    if (p[1] > 1)
        return BIST_ERR_PARAMETER;
    return HAL_HDMI_SetVideoConfiguration(HAL_HDMI_KEEP, HAL_HDMI_KEEP, (u32)p[1], HAL_HDMI_KEEP);
}

static u32 hdmiSetColorimetry(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)e;
    if (p[1] > 4)
        return BIST_ERR_PARAMETER;
    return HAL_HDMI_SetVideoConfiguration(HAL_HDMI_KEEP, HAL_HDMI_KEEP, HAL_HDMI_KEEP, (u32)p[1]);
}

static u32 hdGetTVVIC(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)p;
    u8 formats[HAL_HDMI_FORMATS] = {0};
    const u32 status = HAL_HDMI_GetTVVIC(formats);
    if (status != BIST_OK)
        return status;
    return CMD_AddBytes(e, formats, HAL_HDMI_FORMATS);
}

static u32 hdGetTVName(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)p;
    char name[TV_NAME_MAX + 1];
    memset(name, 0, sizeof name);
    const u32 status = HAL_HDMI_GetTVName(name, sizeof name);
    if (status != BIST_OK)
        return status;
    /* Bounds the strlen below even if the HAL has filled the whole buffer. */
    name[TV_NAME_MAX] = '\0';
    return MAIN_PARSER_ResponseAdd(e, PARSER_RESP_TEXT, (uintptr_t)name, 0, (u32)strlen(name));
}

static u32 hdmiGetHotplugCount(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)p;
    u8 counts[2] = {0, 0};
    const u32 status = HAL_HDMI_GetHotplugCounters(&counts[0], &counts[1]);
    if (status != BIST_OK)
        return status;
    return CMD_AddBytes(e, counts, 2);
}

/* The answer is four bytes: the low byte of the index, then the low 24 bits of the vendor number. */
static u32 hdGetCECVendorID(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)p;
    u32 index = 0, vendor = 0;
    u32 status = HAL_HDMI_GetCECVendorID(&index, &vendor);
    if (status == BIST_OK)
        status = MAIN_PARSER_ResponseAdd(e, PARSER_RESP_U8, index & 0xFFu, 0, 1);
    if (status == BIST_OK)
        status = MAIN_PARSER_ResponseAdd(e, PARSER_RESP_U24, vendor & 0xFFFFFFu, 0, 3);
    return status;
}

/* Both formats are read before the first byte is added, so a failed read gives no half answer. The
   component format comes first, then HDMI. */
static u32 hdGetVIC(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)p;
    u32 component = 0, hdmi = 0;
    u32 status = HAL_VIDOUT_GetYUVResolution(&component);
    if (status == BIST_OK)
        status = HAL_HDMI_GetVideoFormat(&hdmi);
    if (status == BIST_OK)
        status = MAIN_PARSER_ResponseAdd(e, PARSER_RESP_U8, component, 0, 1);
    if (status == BIST_OK)
        status = MAIN_PARSER_ResponseAdd(e, PARSER_RESP_U8, hdmi, 0, 1);
    return status;
}

/* The HDMI getters of one byte. */
static u32 answerByte(PARSER_ENTRY* e, u32 (*get)(u32*))
{
    u32 value = 0;
    const u32 status = get(&value);
    if (status != BIST_OK)
        return status;
    /* Only the low byte is sent, whatever else the getter put into the value. */
    return MAIN_PARSER_ResponseAdd(e, PARSER_RESP_U8, value & 0xFFu, 0, 1);
}

static u32 hdGetPixelFormat(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)p;
    return answerByte(e, HAL_HDMI_GetPixelFormat);
}

static u32 hdGetComponentDepth(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)p;
    return answerByte(e, HAL_HDMI_GetComponentDepth);
}

static u32 hdGetColorimetry(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)p;
    return answerByte(e, HAL_HDMI_GetColorimetry);
}

static u32 hdmiI2CTest(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)e;
    (void)p;
    return HAL_HDMI_I2CTest();
}

#define U8 PARSER_U8

static PARSER_ENTRY gEntries[] = {
    CMD_ENTRY(0x3400, CMD_RunPass, 0, 0),              /* HDCapPresent */
    CMD_ENTRY(0x3401, hdCapVIC, 0, 0),                 /* HDCapVIC */
    {.command = 0x3410, .run = hdSetVIC, .formCount = 2,   /* HDSetVIC */
     .forms = {{.paramCount = 1, .paramTypes = {U8}}, {.paramCount = 2, .paramTypes = {U8, U8}}}},
    CMD_ENTRY(0x3412, hdmiSetState, 1, U8),            /* HDMISetState */
    CMD_ENTRY(0x3415, hdmiResetHotplugCount, 0, 0),    /* HDMIResetHotplugCount */
    CMD_ENTRY(0x3416, hdmiSetPixelFormat, 1, U8),      /* HDMISetPixelFormat */
    CMD_ENTRY(0x3417, hdmiSetComponentDepth, 1, U8),   /* HDMISetComponentDepth */
    CMD_ENTRY(0x3418, hdmiSetColorimetry, 1, U8),      /* HDMISetColorimetry */
    CMD_ENTRY(0x3420, hdGetTVVIC, 0, 0),               /* HDGetTVVIC */
    CMD_ENTRY(0x3421, hdGetTVName, 0, 0),              /* HDGetTVName */
    CMD_ENTRY(0x3422, hdmiGetHotplugCount, 0, 0),      /* HDMIGetHotplugCount */
    CMD_ENTRY(0x3423, hdGetCECVendorID, 0, 0),         /* HDGetCECVendorID */
    CMD_ENTRY(0x3424, hdGetVIC, 0, 0),                 /* HDGetVIC */
    CMD_ENTRY(0x3425, hdGetPixelFormat, 0, 0),         /* HDGetPixelFormat */
    CMD_ENTRY(0x3426, hdGetComponentDepth, 0, 0),      /* HDGetComponentDepth */
    CMD_ENTRY(0x3427, hdGetColorimetry, 0, 0),         /* HDGetColorimetry */
    CMD_ENTRY(0x3431, hdmiI2CTest, 0, 0),              /* HDMII2CTest */
};

/* Returns 1 for a null table and 0 otherwise. The table points at the static entries, so they are
   shared, not copied. */
u32 CMD_HD_GetTable(PARSER_TABLE* table)
{
    if (!table)
        return 1;
    table->entries = gEntries;
    table->count = CMD_COUNT(gEntries);
    return 0;
}
