/*
 * Turns the raw E-EDID blocks of a TV into a table of accepted formats, a name and a pixel format.
 * A caller clears the record, parses block 0 to learn how many blocks there are, then passes each
 * extension in turn. Both parsers only add marks to the same record, so what one block found
 * survives the next.
 */
#include "server/hal/hal_hdmi_edid.h"

#include "server/hal/cdi.h"

#include "library/bist_status.h"
#include "library/debug.h"

#include <string.h>

#define DESCRIPTOR_SIZE 18u
#define NAME_TAG 0xFCu
#define NAME_TEXT 13u
#define EXTENSION_COUNT 126u
#define CEA_TAG 2u
#define VIDEO_DATA_BLOCK 2u

/* Numbers outside the table are dropped here, so callers may pass on a converted format unchecked. */
static void mark(HDMI_EDID_TV* tv, u32 format)
{
    if (format < HDMI_EDID_FORMATS)
        tv->formats[format] = 1;
}

static void readName(HDMI_EDID_TV* tv, const u8* text)
{
    /* Padding is trimmed from the end: "ABC", a line feed and nine spaces make 13 bytes and leave
       a length of 3. */
    u32 length = NAME_TEXT;
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == ' ' || text[length - 1] == '\r'))
        --length;
    if (length >= HDMI_EDID_NAME_SIZE)
        length = HDMI_EDID_NAME_SIZE - 1;
    memcpy(tv->name, text, length);
    tv->name[length] = '\0';
}

static void readTiming(HDMI_EDID_TV* tv, const u8* d)
{
    /* The low eight bits have a byte of their own and the upper four sit in a high nibble: 0x80
       and 0x70 give 0x780, which is 1920. */
    const u32 h = d[2] | ((u32)(d[4] & 0xF0) << 4);
    const u32 v = d[5] | ((u32)(d[7] & 0xF0) << 4);
    const int interlaced = (d[17] & 0x80) != 0;
    /* Interlaced modes may state the lines of a field or of a frame, so 540 and 1080 both count. */
    if (h == 720 && v == 480 && !interlaced)
        mark(tv, 3);
    else if (h == 720 && (v == 480 || v == 240) && interlaced)
        mark(tv, 1);
    else if (h == 1280 && (v == 720 || v == 768) && !interlaced)
        mark(tv, 12);
    else if (h == 1920 && v == 1080 && !interlaced)
        mark(tv, 15);
    else if (h == 1920 && (v == 1080 || v == 540) && interlaced)
        mark(tv, 14);
}

void HDMI_EDID_Clear(HDMI_EDID_TV* tv)
{
    memset(tv, 0, sizeof *tv);
    mark(tv, 2);
    mark(tv, 3);
}

u32 HDMI_EDID_ParseBaseBlock(const u8* block, u32 length, HDMI_EDID_TV* tv, u32* blockCount)
{
    if (!block || !tv || !blockCount)
        return BIST_ERR_PARAMETER;
    if (length < HDMI_EDID_BLOCK_SIZE) {
        DEBUG_PRINT("HAL_HDMI: E-EDID block 0 of %u bytes\n", length);
        return BIST_ERR_PARAMETER;
    }
    *blockCount = (u32)block[EXTENSION_COUNT] + 1u;
    /* Four descriptors start at 54, 72, 90 and 108; the last ends at byte 125, just before the
       extension count. */
    for (u32 offset = 54; offset <= 108; offset += DESCRIPTOR_SIZE) {
        const u8* d = block + offset;
        if (d[0] == 0 && d[1] == 0 && d[2] == 0 && d[4] == 0) {
            const u8 tag = d[3];
            if (tag == NAME_TAG) {
                readName(tv, d + 5);
                continue;
            }
            /* An unlisted tag goes on to readTiming, where bytes 2 and 4 being zero make the width
               0, so it marks nothing. */
            if (tag == 0xFA || tag == 0xFB || tag == 0xFD || tag == 0xFE || tag == 0xFF)
                continue;
        }
        readTiming(tv, d);
    }
    return BIST_OK;
}

/* A short video descriptor's code as a VIC: native flags dropped where
 * they can stand, reserved codes none. */
static u32 svdToVic(u8 c)
{
    if (c == 0x80 || c >= 0xFE)
        return 0;
    /* 0x90 becomes 16, while 0xC1 and above keep all eight bits as their code. */
    if (c >= 0x81 && c <= 0xC0)
        return c & 0x7Fu;
    return c;
}

u32 HDMI_EDID_ParseExtension(const u8* block, u32 length, HDMI_EDID_TV* tv, u32* pixelFormat)
{
    if (!block || !tv || !pixelFormat)
        return BIST_ERR_PARAMETER;
    if (length < HDMI_EDID_BLOCK_SIZE) {
        DEBUG_PRINT("HAL_HDMI: E-EDID extension of %u bytes\n", length);
        return BIST_ERR_PARAMETER;
    }
    if (block[0] != CEA_TAG)
        return BIST_OK;
    /* Data blocks lie between byte 4 and this offset; a value of 4 or less means there are none. */
    const u32 timings = block[2];
    /* 4:4:4 is preferred when both bits are set, and a choice made by an earlier extension stands. */
    if (*pixelFormat == HDMI_PIXEL_FORMAT_AUTO) {
        if (block[3] & 0x20)
            *pixelFormat = 3;
        else if (block[3] & 0x10)
            *pixelFormat = 2;
    }
    u32 offset = 4;
    while (offset < timings && offset < HDMI_EDID_BLOCK_SIZE) {
        /* 0x47 splits into tag 2 and size 7, so the next block starts 8 bytes on. */
        const u32 tag = block[offset] >> 5;
        const u32 size = block[offset] & 0x1Fu;
        if (size == 0)
            break;
        if (tag == VIDEO_DATA_BLOCK)
            /* A block that claims to run past the extension is read up to its end. */
            for (u32 i = 1; i <= size && offset + i < HDMI_EDID_BLOCK_SIZE; ++i) {
                const u32 vic = svdToVic(block[offset + i]);
                u32 format = 0;
                if (vic != 0 && CDI_VicToVideoFormat(vic, &format) == BIST_OK)
                    mark(tv, format);
            }
        offset += 1 + size;
    }
    return BIST_OK;
}
