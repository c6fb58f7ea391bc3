/*
 * Answers the video commands by passing their parameters on to the blender, HDMI, decoder and
 * video output layers. Changes of the standard and of a window happen between a stop and a start
 * of the blender, and the start is tried even when the change failed. Queries add their values to
 * the response in a fixed order. LOGIC_VIDEO_SetMuteState does the routing of mute requests and
 * can be called from outside the command table.
 */
#include "server/commands/cmd_common.h"

#include "server/hal/hal_blender.h"
#include "server/hal/hal_hdmi.h"
#include "server/hal/hal_viddec.h"
#include "server/hal/hal_vidout.h"

#include "library/bist_status.h"

/* The Video module (number 0x8C): the SD standard, the video windows,
 * muting of the outputs, CGMS and the decoded picture's parameters. */

#define VIDEO_OUTPUT_ALL 0u
#define VIDEO_OUTPUT_HDMI 4u

/* Output 0 stands for all outlets, 4 goes to the HDMI layer, and 1, 2, 3 and 5 go to the video
   output layer under the same number. Anything above 5, or a mute value above 1, is refused before
   an outlet is touched. */
u32 LOGIC_VIDEO_SetMuteState(u32 output, u32 mute)
{
    if (output > 5 || mute > 1)
        return BIST_ERR_PARAMETER;
    if (output == VIDEO_OUTPUT_HDMI)
        return HAL_HDMI_SetOutputEnable(mute);
    if (output != VIDEO_OUTPUT_ALL)
        return HAL_VIDOUT_SetMuteState(output, mute);
    /* Every outlet is set even when one fails: a half-muted picture is
     * worse than the error. */
    u32 status = HAL_VIDOUT_SetMuteState(HAL_VIDOUT_OUTLET_COMPOSITE, mute);
    u32 next = HAL_VIDOUT_SetMuteState(HAL_VIDOUT_OUTLET_COMPONENT, mute);
    /* The first error is kept: if component fails and HDMI then succeeds, the component's status
       is answered. */
    if (status == BIST_OK)
        status = next;
    next = HAL_HDMI_SetOutputEnable(mute);
    if (status == BIST_OK)
        status = next;
    return status;
}

static u32 videoSetMuteState(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)e;
    /* The client sends the mute value first and the output second, the reverse of the function's
       own order. */
    return LOGIC_VIDEO_SetMuteState((u32)p[2], (u32)p[1]);
}

static u32 videoSetStandard(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)e;
    const u32 standard = (u32)p[1];
    /* The steps form a chain in which a failure skips the remaining ones, so the blender takes the
       new standard only after the video output did. */
    u32 status = HAL_BLENDER_Stop();
    if (status == BIST_OK)
        status = HAL_VIDOUT_SetStandard(standard);
    if (status == BIST_OK)
        status = HAL_BLENDER_SetSDStandard(standard);
    /* Outside the chain on purpose of the error path: without it a failed change would leave the
       blender stopped. An earlier error takes precedence over that of the start. */
    const u32 start = HAL_BLENDER_Start();
    return status != BIST_OK ? status : start;
}

static u32 videoSetWindow(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)e;
    const u32 window = (u32)p[1], mode = (u32)p[2];
    /* Both checks come before the stop, so a refused request does not interrupt the picture. */
    if (mode > 7)
        return BIST_ERR_PARAMETER;
    if (window == 1 && !HAL_VIDDEC_HasSecondDecoder())
        return BIST_ERR_HW_RESTRICTION;
    HAL_BLENDER_Stop();
    const u32 status = HAL_BLENDER_SetVideoWindowConfig(window, mode);
    const u32 start = HAL_BLENDER_Start();
    /* The configuration's error is answered before the start's. */
    return status != BIST_OK ? status : start;
}

static u32 videoSetCGMSState(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)e;
    return HAL_VIDOUT_SetCGMSControl((u32)p[1]);
}

/* Adds width and height as 16-bit values and then three single bytes. The structure is read only
   after the decoder layer reported success, as it holds nothing defined before that. */
static u32 videoGetParams(PARSER_ENTRY* e, uintptr_t* p)
{
    HAL_VIDDEC_VideoParams params;
    u32 status = HAL_VIDDEC_GetVideoParams((u32)p[1], &params);
    if (status != BIST_OK)
        return status;
    status = MAIN_PARSER_ResponseAdd(e, PARSER_RESP_U16, params.width, 0, 2);
    if (status == BIST_OK)
        status = MAIN_PARSER_ResponseAdd(e, PARSER_RESP_U16, params.height, 0, 2);
    /* The client reads the three bytes back into aspect, scan and frame
     * rate as third, first and second. */
    const u8 bytes[3] = {(u8)params.frameRate, (u8)params.aspect, (u8)params.scan};
    if (status == BIST_OK)
        status = CMD_AddBytes(e, bytes, 3);
    return status;
}

static u32 videoGetStandard(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)p;
    u32 standard = 0;
    const u32 status = HAL_VIDOUT_GetStandard(&standard);
    if (status != BIST_OK)
        return status;
    return MAIN_PARSER_ResponseAdd(e, PARSER_RESP_U8, standard, 0, 1);
}

static u32 videoCapDecoders(PARSER_ENTRY* e, uintptr_t* parameters)
{
    (void)parameters;
    return MAIN_PARSER_ResponseAdd(e, PARSER_RESP_U8, 1, 0, 1);
}

static u32 videoCapOutputs(PARSER_ENTRY* e, uintptr_t* parameters)
{
    (void)parameters;
    /* A fixed answer of five bytes; no outlet is asked. */
    static const u8 kOutputs[] = {1, 0, 1, 1, 0};
    return CMD_AddBytes(e, kOutputs, sizeof kOutputs);
}

#define U8 PARSER_U8

/* The numbers of U8 in a row have to match the parameter count before them, and the handlers read
   them from p[1] onwards. Three rows point to the shared CMD_RunHwRestriction instead of a handler
   of this module. */
static PARSER_ENTRY gEntries[] = {
    CMD_ENTRY(0x8C00, videoCapDecoders, 0, 0),                 /* VideoCapDecoders */
    CMD_ENTRY(0x8C01, videoCapOutputs, 0, 0),                  /* VideoCapOutputs */
    CMD_ENTRY(0x8C10, videoSetStandard, 1, U8),                /* VideoSetStandard */
    CMD_ENTRY(0x8C11, videoSetMuteState, 2, U8, U8),           /* VideoSetMuteState */
    CMD_ENTRY(0x8C12, videoSetWindow, 2, U8, U8),              /* VideoSetWindow */
    CMD_ENTRY(0x8C14, videoSetCGMSState, 1, U8),               /* VideoSetCGMSState */
    CMD_ENTRY(0x8C15, CMD_RunHwRestriction, 1, U8),            /* VideoSetRFConfiguration */
    CMD_ENTRY(0x8C20, videoGetParams, 1, U8),                  /* VideoGetParams */
    CMD_ENTRY(0x8C21, CMD_RunHwRestriction, 0, 0),             /* VideoGetHasPIP */
    CMD_ENTRY(0x8C22, CMD_RunHwRestriction, 0, 0),             /* VideoGetRFChannel */
    CMD_ENTRY(0x8C23, videoGetStandard, 0, 0),                 /* VideoGetStandard */
};

u32 CMD_VIDEO_GetTable(PARSER_TABLE* table)
{
    if (!table)
        return 1;
    table->entries = gEntries;
    table->count = CMD_COUNT(gEntries);
    return 0;
}
